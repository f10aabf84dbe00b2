#include "cli/plugins/task/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zookeeper/proto.h>

#include <functional>
#include <limits>

#include "testing/cluster_command.h"
#include "testing/fake_zookeeper.h"
#include "testing/free_port.h"
#include "testing/jute_records.h"

namespace cli::plugins::task {
namespace {

using ::testing::StartsWith;
using testing_support::FakeMaster;
using testing_support::run_against;

const char* const TASKS = R"({"tasks": [
    {"id": "t1", "name": "one", "framework_id": "fw-1", "executor_id": "ex-1",
     "state": "TASK_FINISHED",
     "statuses": [{"state": "TASK_STARTING"}, {"state": "TASK_RUNNING"}]},
    {"id": "t2", "framework_id": "fw-1", "executor_id": "", "state": "TASK_RUNNING",
     "statuses": [{"state": "TASK_RUNNING"}, {"state": "TASK_FINISHED"}]},
    {"id": "task-three", "framework_id": "fw-2", "executor_id": "ex-3", "statuses": []}]})";

TEST(TaskList, RunningTasksByTheirLastStatusUnlessAllAreAsked) {
  FakeMaster master;
  master.answer("tasks", TASKS);
  auto running = run_against(master, {"task", "list"});
  EXPECT_EQ(running.err, "");
  EXPECT_EQ(running.status, 0);
  EXPECT_EQ(running.out,
            "ID  State         Framework ID  Executor ID  \n"
            "t1  TASK_RUNNING  fw-1          ex-1         \n");
  EXPECT_EQ(master.server().requests().back().target, "/tasks?order=asc&limit=-1");

  auto all = run_against(master, {"task", "list", "--all"});
  EXPECT_EQ(all.out,
            "ID          State          Framework ID  Executor ID  \n"
            "t1          TASK_RUNNING   fw-1          ex-1         \n"
            "t2          TASK_FINISHED  fw-1                       \n"
            "task-three  UNKNOWN        fw-2          ex-3         \n");
}

TEST(TaskList, EmptyAndFinishedClusters) {
  FakeMaster master;
  master.answer("tasks", R"({"tasks": []})");
  for (std::vector<std::string> words :
       {std::vector<std::string>{"task", "list"}, {"task", "list", "-a"}}) {
    auto result = run_against(master, words);
    EXPECT_EQ(result.out, "There are no tasks running in the cluster.\n");
    EXPECT_EQ(result.status, 0);
  }
  master.answer("tasks", R"({"tasks": [{"id": "t", "framework_id": "f", "executor_id": "e",
                                        "statuses": [{"state": "TASK_FAILED"}]}]})");
  EXPECT_EQ(run_against(master, {"task", "list"}).out, "ID  State  Framework ID  Executor ID  \n");
}

TEST(TaskList, FailuresEndWithOneErrorLine) {
  FakeMaster master;
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"tasks": [{"id": "t", "framework_id": "f", "statuses": []}]})",
       "Error: Unable to build table of tasks: 'executor_id'.\n"},
      {R"({"tasks": [{"id": "t", "framework_id": "f", "executor_id": "e"}]})",
       "Error: Unable to build table of tasks: 'statuses'.\n"},
      {R"({"tasks": [{"id": "t", "framework_id": "f", "executor_id": "e",
                      "statuses": [{"state": "TASK_RUNNING"}, {}]}]})",
       "Error: Unable to build table of tasks: 'state'.\n"},
      {R"({"tasks": [{"id": 7, "framework_id": "f", "executor_id": "e", "statuses": []}]})",
       "Error: Unable to build table of tasks: 'id' is a number, not a string.\n"},
      {R"({"tasks": {"id": "t"}})",
       "Error: Unable to build table of tasks: 'tasks' is an object, not an array.\n"},
      {R"({"frameworks": []})",
       "Error: Unable to get tasks from leading master 'http://" + master.address() +
           "': Missing 'tasks' key in data retrieved from master on '/tasks' with query "
           "parameters: {'order': 'asc', 'limit': '-1'}.\n"},
  };
  for (const auto& c : cases) {
    master.answer("tasks", c.body);
    auto result = run_against(master, {"task", "list", "--all"});
    EXPECT_EQ(result.err, c.error) << c.body;
    EXPECT_EQ(result.out, "") << c.body;
    EXPECT_EQ(result.status, 1) << c.body;
  }
}

// The program finds the master through a ZooKeeper server that lies about its entry: a size in
// the entry's status that the data does not have is no obstacle, and a reply whose data length
// runs past its end ends the program with one error line.
TEST(TaskList, LeaderEntryOfALyingZookeeperServer) {
  FakeMaster master;
  master.answer("tasks", R"({"tasks": []})");
  const std::string entry =
      R"({"address":{"ip":"127.0.0.1","port":)" + std::to_string(master.server().port()) + "}}";
  const std::string node = "/zorva/json.info_1";
  struct Case {
    std::string name;
    std::function<void(testing_support::FakeZookeeper&)> lie;
    int status;
    std::string err;
  };
  namespace jute = testing_support::jute;
  const Case cases[] = {
      {"largest reported size",
       [&](auto& zk) { zk.add(node, entry, std::numeric_limits<std::int32_t>::max()); }, 0, ""},
      {"data length past the reply's end",
       [&](auto& zk) {
         zk.add(node, entry);
         zk.reply_raw(ZOO_GETDATA_OP, node, [](std::int32_t xid) {
           return jute::frame(jute::reply_header(xid) + jute::buffer(1000, "{}") + jute::stat(2));
         });
       },
       1,
       "Error: Unable to get leading master address: Could not resolve the leading master: "
       "Unable to get the value of '/zorva/json.info_1': the server's reply to getData is "
       "malformed: its data needs 1000 bytes where 70 remain.\n"},
  };
  for (const auto& c : cases) {
    testing_support::FakeZookeeper zk(std::chrono::seconds(20));
    c.lie(zk);
    auto result = testing_support::run_with_config(
        "[master.zookeeper]\naddresses = [\"" + zk.address() + "\"]\npath = \"/zorva\"\n",
        {"task", "list"});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(TaskCommands, UnreachableMasterMessages) {
  std::string closed = "127.0.0.1:" + std::to_string(testing_support::free_port());
  std::string toml = "[master]\naddress = \"" + closed + "\"\n";
  std::string lookup =
      "Could not open '/tasks' with query parameters: {'order': 'asc', "
      "'limit': '-1'}on master: Unable to open url 'http://" +
      closed + "/tasks?order=asc&limit=-1': ";
  auto list = testing_support::run_with_config(toml, {"task", "list"});
  EXPECT_THAT(list.err, StartsWith("Error: Unable to get tasks from leading master 'http://" +
                                   closed + "': " + lookup));
  EXPECT_EQ(list.status, 1);
  auto inspect = testing_support::run_with_config(toml, {"task", "inspect", "t1"});
  EXPECT_THAT(inspect.err, StartsWith("Error: " + lookup));
  EXPECT_EQ(inspect.out, "");
  EXPECT_EQ(inspect.status, 1);
}

TEST(TaskInspect, PrintsEveryTaskWithTheIdAsIndentedJson) {
  FakeMaster master;
  master.answer("tasks", R"({"tasks": [
      {"id": "t1", "n": 1, "labels": [{"key": "k\n\"q\"", "value": "\u00e9\ud83d\ude00"}],
       "resources": {"cpus": 0.1, "mem": 32.0, "tiny": 1e-7}, "container": {}},
      {"id": "t2"},
      {"id": "t1", "second": null}]})");
  auto result = run_against(master, {"task", "inspect", "t1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "{\n"
            "    \"id\": \"t1\",\n"
            "    \"n\": 1,\n"
            "    \"labels\": [\n"
            "        {\n"
            "            \"key\": \"k\\n\\\"q\\\"\",\n"
            "            \"value\": \"\\u00e9\\ud83d\\ude00\"\n"
            "        }\n"
            "    ],\n"
            "    \"resources\": {\n"
            "        \"cpus\": 0.1,\n"
            "        \"mem\": 32.0,\n"
            "        \"tiny\": 1e-07\n"
            "    },\n"
            "    \"container\": {}\n"
            "}\n"
            "{\n"
            "    \"id\": \"t1\",\n"
            "    \"second\": null\n"
            "}\n");
  auto none = run_against(master, {"task", "inspect", "t"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 0);
}

}  // namespace
}  // namespace cli::plugins::task
