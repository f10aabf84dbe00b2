// Checks of the scenario harness itself.
#include <iostream>
#include <string>
#include <vector>

#include "cli/tests/base.h"

namespace cli::tests {
namespace {

// Adds nothing to CLITestCase but the name of the group.
class TestInfrastructure : public CLITestCase {};

// Has no expectations of its own: it passes when no launch or kill throws, each of them waiting
// for its own part of the cluster.
TEST_F(TestInfrastructure, test_launch_binaries) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  Task task(std::make_shared<Flags>(Flags{{"command", "sleep 1000"}}));
  task.launch();

  task.kill();
  agent.kill();
  master.kill();
}

// The text form of a list of texts: ['a', 'b'].
std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  // The separator goes in front of every item but the first, so an empty list gives []. Quotes
  // inside an item are not escaped.
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i] + "'";
  return text + "]";
}

TEST_F(TestInfrastructure, test_capture_output) {
  const std::string template_text = "Arguments: {args}";
  auto fill = [&](const std::vector<std::string>& args) {
    std::string text = template_text;
    // The 6 is the length of the placeholder {args}.
    return text.replace(text.find("{args}"), 6, list_text(args));
  };
  std::vector<std::string> arguments{"argument1", "argument2"};
  auto command = [&](const std::vector<std::string>& args) { std::cout << fill(args) << "\n"; };

  std::string output = capture_output(command, arguments);

  // The command ends its line with a newline that the expected text lacks, so capture_output has
  // to drop it.
  EXPECT_EQ(output, fill(arguments));
}

}  // namespace
}  // namespace cli::tests
