// The agent harness's registration and stop checks against a scripted master.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/fake_build_tree.h"
#include "cli/util/exceptions.h"
#include "testing/fake_master.h"

namespace cli::tests {
namespace {

using testing_support::FakeMaster;

using ::testing::HasSubstr;

const std::string NO_AGENT = R"({"slaves": []})";
const std::string ONE_AGENT = R"({"slaves": [{"id": "S0", "pid": "slave(1)@127.0.0.1:1"}]})";
const std::string TWO_AGENTS = R"({"slaves": [{"id": "S0"}, {"id": "S1"}]})";

std::shared_ptr<Flags> agent_flags(const FakeMaster& master) {
  return std::make_shared<Flags>(Flags{{"master", master.address()}});
}

// The agent registers some time after it has started: the check asks again until it is there,
// also through failed reads and a master that is not up yet.
TEST(AgentLaunch, waits_for_the_registration) {
  FakeBuildTree tree;
  tree.launcher("agent", "exec sleep 1000");
  FakeMaster master;
  master.answers("slaves", {"not json", NO_AGENT, NO_AGENT, ONE_AGENT, NO_AGENT});
  Agent agent(agent_flags(master));

  agent.launch();
  EXPECT_EQ(master.reads("slaves"), 4u);
  EXPECT_EQ(Agent::count, 1);

  agent.kill();  // the master now lists no agent
  EXPECT_EQ(Agent::count, 0);
  EXPECT_EQ(agent.proc, nullptr);
}

struct RegistrationCase {
  const char* what;
  std::string launcher;
  std::string slaves;
  std::string message_end;  // what follows the fixed text of the failure
};

// GoogleTest finds this by its name and prints the case's label instead of the raw bytes of the
// struct.
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.what; }

class AgentRegistrationFailure : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(AgentRegistrationFailure, after_the_timeout) {
  const RegistrationCase& c = GetParam();
  FakeBuildTree tree;
  tree.launcher("agent", c.launcher);
  FakeMaster master;
  master.answer("slaves", c.slaves);
  Agent agent(agent_flags(master));

  auto start = std::chrono::steady_clock::now();
  try {
    agent.launch();
    ADD_FAILURE() << "the registration check passed";
  } catch (const CLIException& e) {
    EXPECT_EQ(e.what(),
              "Could not get '/slaves' endpoint as JSON with only 1 agent in it: " + c.message_end);
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, TIMEOUT);
  EXPECT_LT(waited, TIMEOUT + 4);  // room for a loaded machine
  // The check failed after the start: the child stays recorded and counted.
  EXPECT_EQ(Agent::count, 1);
  EXPECT_NE(agent.proc, nullptr);

  master.answer("slaves", NO_AGENT);
  agent.kill();
  EXPECT_EQ(Agent::count, 0);
}

// In the first case the child is still running, so no output follows the colon. In the second it
// prints a line and the byte 0x01 and ends after 0.2 seconds; launch still polls until the
// time-out, then adds a line break and the output in quoted form.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRegistrationFailure,
    ::testing::Values(RegistrationCase{"two agents listed", "exec sleep 1000", TWO_AGENTS, ""},
                      RegistrationCase{"the agent ended soon after its start",
                                       "sleep 0.2; echo 'port in use'; printf '\\001'; exit 3",
                                       NO_AGENT, "\nb'port in use\\n\\x01'"}),
    [](const auto& info) {
      std::string name = info.param.what;
      // GoogleTest does not accept blanks in parameter names, so "two agents listed" becomes
      // "two_agents_listed".
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(AgentKill, fails_while_the_master_still_lists_the_agent) {
  FakeBuildTree tree;
  tree.launcher("agent", "exec sleep 1000");
  FakeMaster master;
  master.answer("slaves", ONE_AGENT);
  Agent agent(agent_flags(master));
  agent.launch();

  try {
    agent.kill();
    ADD_FAILURE() << "the stop check passed";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Could not get '/slaves' endpoint as JSON with 0 agents in it: ");
  }
  EXPECT_EQ(agent.proc, nullptr);  // the child is gone all the same
  EXPECT_EQ(Agent::count, 1);
  Agent::count = 0;
}

TEST(AgentKill, without_a_child_asks_the_master_all_the_same) {
  FakeMaster master;
  master.answer("slaves", NO_AGENT);
  Agent agent(agent_flags(master));
  agent.kill();
  EXPECT_EQ(master.reads("slaves"), 1u);
  EXPECT_EQ(Agent::count, -1);
  Agent::count = 0;
}

TEST(AgentConstruction, refused_while_a_launched_agent_is_not_killed) {
  // The count alone stands for a launched agent. No master or build tree is needed, as the
  // constructor tests it before anything else.
  Agent::count = 1;
  try {
    Agent agent;
    ADD_FAILURE() << "a second agent was built";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Creating more than one agent is currently not possible");
  }
  Agent::count = 0;
}

}  // namespace
}  // namespace cli::tests
