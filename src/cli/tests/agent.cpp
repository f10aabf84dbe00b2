// The agent plugin's listing against a live cluster.
#include <string>

#include "cli/config.h"
#include "cli/docopt.h"
#include "cli/http.h"
#include "cli/plugins/agent/main.h"
#include "cli/tests/base.h"
#include "cli/util/table.h"
#include "json/access.h"

namespace cli::tests {
namespace {

using AgentPlugin = cli::plugins::agent::Agent;

class TestAgentPlugin : public CLITestCase {};

TEST_F(TestAgentPlugin, test_list) {
  Master master;
  master.launch();
  // The agent comes second because Agent::launch returns only once the master lists it, which is
  // why exactly one entry is expected below.
  Agent agent;
  agent.launch();

  json::Value answer = get_json(master.addr, "slaves", Config(nullptr));
  // simdjson elements point into the parsed document, so `answer` has to outlive `agents` and
  // `first`.
  simdjson::dom::element agents = json::member(*answer, "slaves");
  ASSERT_TRUE(agents.is_array());
  ASSERT_EQ(simdjson::dom::array(agents).size(), 1u);

  Config test_config(nullptr);
  AgentPlugin plugin(nullptr, &test_config);
  std::string output =
      capture_output([&](const Arguments& argv) { plugin.list(argv); }, Arguments{});
  Table table = Table::parse(output);
  // The first number counts rows, the heading line included: one heading and one agent make 2.
  EXPECT_EQ(table.dimensions().first, 2u);
  EXPECT_EQ(table.dimensions().second, 3u);

  EXPECT_EQ(table[0][0], "Agent ID");
  EXPECT_EQ(table[0][1], "Hostname");
  EXPECT_EQ(table[0][2], "Active");

  simdjson::dom::element first = simdjson::dom::array(agents).at(0);
  EXPECT_EQ(table[1][0], json::text_member(first, "id"));
  EXPECT_EQ(table[1][1], json::text_member(first, "hostname"));
  EXPECT_EQ(table[1][2], json::member(first, "active").get_bool().value() ? "True" : "False");

  // The agent goes before the master, since Agent::kill still reads the master's list to check
  // that it is empty.
  agent.kill();
  master.kill();
}

}  // namespace
}  // namespace cli::tests
