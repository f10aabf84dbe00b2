// The task harness's container waits against a scripted master and agent.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/agent_pid.h"
#include "cli/tests/base/fake_build_tree.h"
#include "cli/util/exceptions.h"
#include "testing/fake_agent.h"
#include "testing/fake_master.h"

namespace cli::tests {
namespace {

using testing_support::AgentScript;
using testing_support::FakeAgent;
using testing_support::FakeMaster;

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string NONE = "[]";
// The other executor comes first, so finding the task takes a scan past the first entry.
const std::string MINE = R"([{"executor_id": "other"}, {"executor_id": "task-0"}])";
const std::string OTHERS = R"([{"executor_id": "other"}])";

// An agent whose "containers" reads get `lists`, one per read, the last one repeating.
AgentScript listing(std::vector<std::string> lists) {
  AgentScript script;
  script.containers = std::move(lists);
  return script;
}

class TaskWait : public ::testing::Test {
 protected:
  // Leaves out "name", so the constructor supplies "task-0" while Task::count is 0, which is the
  // name in MINE. "command" comes first, so it is the launcher's first argument.
  std::shared_ptr<Flags> flags() const {
    return std::make_shared<Flags>(Flags{{"command", "sleep 1000"}, {"master", master.address()}});
  }
  FakeBuildTree tree;
  FakeMaster master;
};

TEST_F(TaskWait, launch_returns_once_the_container_is_there_and_kill_once_it_has_gone) {
  tree.launcher("execute", "exec sleep 1000");
  // Launch polls past NONE and OTHERS and stops at the first MINE, three reads in all. Kill reads
  // the second MINE, still there, then OTHERS, which makes five.
  FakeAgent agent(listing({NONE, OTHERS, MINE, MINE, OTHERS}));
  master.answer("slaves", agent.slaves_answer());
  Task task(flags());

  task.launch();
  EXPECT_EQ(agent.container_reads(), 3u);
  EXPECT_EQ(Task::count, 1);
  // Tasks built meanwhile are numbered on.
  EXPECT_EQ(Task(std::make_shared<Flags>(Flags{{"command", "true"}})).name, "task-1");

  task.kill();
  EXPECT_EQ(agent.container_reads(), 5u);
  // The count falls back only after the fifth read showed the container gone.
  EXPECT_EQ(Task::count, 0);
  EXPECT_EQ(task.proc, nullptr);
}

TEST_F(TaskWait, kill_returns_at_once_when_the_agent_lists_no_container) {
  tree.launcher("execute", "exec sleep 1000");
  // Launch is satisfied by the first read and kill by the second, so neither has to poll again.
  FakeAgent agent(listing({MINE, NONE}));
  master.answer("slaves", agent.slaves_answer());
  Task task(flags());
  task.launch();
  task.kill();
  EXPECT_EQ(agent.container_reads(), 2u);
}

TEST_F(TaskWait, launcher_that_failed_is_shown_and_forgotten) {
  // The short sleep keeps the launcher alive past the launch's own check for an immediate failure,
  // so the failure surfaces in the container wait instead. $1 is a single argument although the
  // command contains a space.
  tree.launcher("execute", "sleep 0.2; echo \"no master at $1\"; exit 1");
  FakeAgent agent(listing({NONE}));
  master.answer("slaves", agent.slaves_answer());
  Task task(flags());

  auto start = std::chrono::steady_clock::now();
  try {
    task.launch();
    ADD_FAILURE() << "the container wait passed";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(),
                 "Waiting for container 'task-0' failed: Could not get '/containers' endpoint as "
                 "JSON subject to condition: the condition still did not hold after 5 seconds\n"
                 "b'no master at --command=sleep 1000\\n'");
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The wait looks at the containers alone, so it lasts the full timeout even though the launcher
  // ended after 0.2 seconds.
  EXPECT_GE(waited, TIMEOUT);
  EXPECT_LT(waited, TIMEOUT + 4);  // room for a loaded machine
  // The launcher had failed, so launch took its output and dropped the process.
  EXPECT_EQ(task.proc, nullptr);
  EXPECT_EQ(Task::count, 1);  // stays raised
  // Left at 1, the count would name the next test's task "task-1" and break its expectations.
  Task::count = 0;
}

// One "slaves" answer of the master for which launch must fail without polling.
struct AgentListCase {
  const char* what;
  std::string slaves;
  std::string message;  // how the failure of the wait in launch begins, after its fixed prefix
};

// GoogleTest finds this by overload and prints the short name instead of the raw bytes of the
// struct.
void PrintTo(const AgentListCase& c, std::ostream* os) { *os << c.what; }

class TaskAgentList : public TaskWait, public ::testing::WithParamInterface<AgentListCase> {};

TEST_P(TaskAgentList, launch_fails_at_once) {
  tree.launcher("execute", "exec sleep 1000");
  // No agent is started, since each case fails before "containers" is read.
  master.answer("slaves", GetParam().slaves);
  Task task(flags());
  try {
    task.launch();
    ADD_FAILURE() << "the container wait passed";
  } catch (const CLIException& e) {
    EXPECT_THAT(e.what(),
                StartsWith("Waiting for container 'task-0' failed: " + GetParam().message));
  }
  EXPECT_NE(task.proc, nullptr);  // the launcher still runs: kill stops it (and fails alike)
  // Kill stops the launcher and then fails on the same "slaves" answer. It never reaches the
  // lowering of the count, hence the reset below.
  EXPECT_THROW(task.kill(), CLIException);
  EXPECT_EQ(task.proc, nullptr);
  Task::count = 0;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The case without an address uses the delimiter J because its text contains a
// parenthesis followed by a quote, which would end a plain raw string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskAgentList,
    ::testing::Values(
        AgentListCase{"no_agent", R"({"slaves": []})",
                      "More than one agent detected when reading from '/slaves' endpoint"},
        AgentListCase{"two_agents", R"({"slaves": [{"pid": "slave(1)@a:1"}, {"pid": "x"}]})",
                      "More than one agent detected when reading from '/slaves' endpoint"},
        AgentListCase{"no_pid", R"({"slaves": [{"id": "S0"}]})",
                      "Unable to parse agent info: 'pid'"},
        AgentListCase{"pid_without_address", R"J({"slaves": [{"pid": "slave(1)"}]})J",
                      "Could not get '/containers' endpoint as JSON subject to condition: 'addr'"},
        AgentListCase{"no_list", R"({"agents": []})", "'slaves'"},
        AgentListCase{"not_json", "<html>",
                      "Could not get '/slaves' endpoint as JSON: Could not load JSON from "
                      "'<html>': "}),
    [](const auto& info) { return std::string(info.param.what); });

// A pid as an agent reports it, with the id and address expected from it, or nullopt when it must
// not match.
struct PidCase {
  std::string pid;
  std::optional<AgentPid> fields;
};

void PrintTo(const PidCase& c, std::ostream* os) { *os << c.pid; }

class AgentPidPattern : public ::testing::TestWithParam<PidCase> {};

TEST_P(AgentPidPattern, matches_whole_pids) {
  // Two empty optionals compare equal, so the same check covers the pids that must be rejected.
  EXPECT_EQ(parse_agent_pid(GetParam().pid), GetParam().fields);
}

// In "slave(a)@b)@c" the id ends at the first ")@", leaving "b)@c" as the address. In
// "slave()@)@x" it cannot end there, as it would be empty, so it takes ")@" and the next ")@"
// closes it. Letter case is ignored, but a leading space is not skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentPidPattern,
    ::testing::Values(PidCase{"slave(1)@127.0.0.1:9091", AgentPid{"1", "127.0.0.1:9091"}},
                      PidCase{"SLAVE(7)@host:1", AgentPid{"7", "host:1"}},
                      PidCase{"slave(a)@b)@c", AgentPid{"a", "b)@c"}},  // shortest id
                      PidCase{"slave()@)@x", AgentPid{")@", "x"}},      // id takes a character
                      PidCase{"slave(1)@", std::nullopt},               // no address
                      PidCase{"slave(1)", std::nullopt}, PidCase{"agent(1)@h:1", std::nullopt},
                      PidCase{" slave(1)@h:1", std::nullopt}));

}  // namespace
}  // namespace cli::tests
