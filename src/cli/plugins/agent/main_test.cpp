/*
 * Checks the agent list command from its configuration to its exact output. Most tests run the
 * program against a FakeMaster with a prepared "slaves" reply and compare standard output, the
 * error text and the exit status. Others cover an unreachable default master and a leader found
 * through ZooKeeper, and the last calls the plugin object directly to compare terminal and
 * captured output.
 */
#include "cli/plugins/agent/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/plugins/builtin.h"
#include "testing/free_port.h"
#include "testing/stdout_capture.h"
#include "testing/temp_dir.h"
#include "testing/terminal.h"
#include "testing/zookeeper_server.h"
#include "testing/zorva_program.h"

namespace cli::plugins::agent {
namespace {

using ::testing::StartsWith;
using testing_support::FakeMaster;
using testing_support::run_against;
using testing_support::run_with_config;

TEST(AgentList, OneRowPerAgentInTheMastersOrder) {
  FakeMaster master;
  master.answer("slaves", R"({"slaves": [
      {"id": "a1", "hostname": "host-1", "active": true, "pid": "slave(1)@10.0.0.1:5051"},
      {"id": "agent-2", "hostname": "h2", "active": false}]})");
  auto result = run_against(master, {"agent", "list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Columns are as wide as their longest cell plus two spaces, the last one included: "Agent ID"
  // has 8 characters, so the first column takes 10. The "pid" member does not show up.
  EXPECT_EQ(result.out,
            "Agent ID  Hostname  Active  \n"
            "a1        host-1    True    \n"
            "agent-2   h2        False   \n");
}

TEST(AgentList, EmptyClusterGetsAMessage) {
  FakeMaster master;
  master.answer("slaves", R"({"slaves": []})");
  auto result = run_against(master, {"agent", "list"});
  EXPECT_EQ(result.out, "The cluster does not have any agents.\n");
  EXPECT_EQ(result.status, 0);
}

TEST(AgentList, FailuresEndWithOneErrorLineAndNothingOnStandardOutput) {
  FakeMaster master;
  // The first agent is complete and only the second lacks a hostname, so the empty output below
  // proves that no rows are printed before the whole list is built.
  master.answer("slaves", R"({"slaves": [{"id": "a1", "hostname": "h", "active": true},
                                          {"id": "a2", "active": true}]})");
  auto result = run_against(master, {"agent", "list"});
  EXPECT_EQ(result.err, "Error: Unable to build table of agents: 'hostname'.\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);

  // A reply without the "slaves" key is a failed fetch and has the other message, unlike an empty
  // list, which is a success.
  master.answer("slaves", R"({"agents": []})");
  result = run_against(master, {"agent", "list"});
  EXPECT_EQ(result.err, "Error: Unable to get agents from leading master 'http://" +
                            master.address() +
                            "': Missing 'slaves' key in data retrieved from master on "
                            "'/slaves'.\n");
  EXPECT_EQ(result.out, "");

  // The master is given as a string where a table is expected. The unchanged request count shows
  // that the command stops before it contacts the master.
  std::size_t before = master.server().request_count();
  result = run_with_config("master = \"" + master.address() + "\"\n", {"agent", "list"});
  EXPECT_EQ(result.err,
            "Error: Unable to get leading master address: The 'master' field must be a "
            "dictionary.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(master.server().request_count(), before);
}

TEST(AgentList, DefaultMasterThatIsDownIsNamedInTheError) {
  // The default address is fixed, so the test means something only while nothing listens on that
  // port.
  if (testing_support::port_open(5050)) GTEST_SKIP() << "something listens on 127.0.0.1:5050";
  auto result = run_with_config("", {"agent", "list"});
  // Only the start is compared, which leaves the rest of the connection error open.
  EXPECT_THAT(result.err,
              StartsWith("Error: Unable to get agents from leading master '127.0.0.1:5050': "
                         "Could not open '/slaves' on master: Unable to open url "
                         "'http://127.0.0.1:5050/slaves': Failed to connect to 127.0.0.1 port "
                         "5050"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
}

TEST(AgentList, LeaderFoundThroughZookeeper) {
  std::string reason = testing_support::ZookeeperServer::unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << "no ZooKeeper server: " << reason;
  testing_support::ZookeeperServer zk;
  FakeMaster master;
  master.answer("slaves", R"({"slaves": [{"id": "a1", "hostname": "h", "active": true}]})");
  std::string toml =
      "[master.zookeeper]\naddresses = [\"" + zk.address() + "\"]\npath = \"/zorva\"\n";
  // The path exists but holds only an entry that does not describe a master, so no leader may be
  // found yet.
  zk.create("/zorva/log_replicas", "");
  auto none = run_with_config(toml, {"agent", "list"});
  EXPECT_EQ(none.err,
            "Error: Unable to get leading master address: Could not resolve the leading master: "
            "Unable to resolve the leading master using ZooKeeper.\n");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 1);

  // The entry carries the fake master's real port, so the second run can succeed only by reading
  // the address from ZooKeeper.
  zk.create("/zorva/json.info_0000000003", R"({"address": {"ip": "127.0.0.1", "port": )" +
                                               std::to_string(master.server().port()) + "}}");
  auto found = run_with_config(toml, {"agent", "list"});
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out, "Agent ID  Hostname  Active  \na1        h         True    \n");
  EXPECT_EQ(found.status, 0);
}

TEST(AgentList, ControlCharactersAreMadeVisibleOnATerminalOnly) {
  add_builtin_modules();  // the plugin reads its identity from its module, as in the program
  FakeMaster master;
  master.answer("slaves", R"({"slaves": [
      {"id": "a\u001b[2Jb", "hostname": "h\u0007\u009b", "active": true}]})");
  testing_support::TempDir dir;
  std::string path = dir.write("config.toml", "[master]\naddress = \"" + master.address() + "\"\n");
  // The variable is needed only while Config is constructed; it is removed at once so that later
  // tests in this process do not pick up the temporary file.
  setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
  Config config(nullptr);
  unsetenv("ZORVA_CLI_CONFIG");
  // The plugin is given a pointer to config, which therefore has to be declared first and outlive
  // it.
  Agent plugin(nullptr, &config);

  std::string on_terminal = testing_support::stdout_on_terminal([&] { plugin.list({}); });
  EXPECT_EQ(on_terminal,
            "Agent ID  Hostname   Active  \n"
            "a^[[2Jb   h^G\\u009b  True    \n");

  testing_support::StdoutCapture capture;
  plugin.list({});
  // Captured output keeps the raw characters. U+009B is two bytes but counts as one character, so
  // the hostname has length 3 and gets 7 spaces to fill a column of 10.
  EXPECT_EQ(capture.text(),
            "Agent ID  Hostname  Active  \n"
            "a\x1b[2Jb    h\x07\xc2\x9b       True    \n");
}

}  // namespace
}  // namespace cli::plugins::agent
