#include "cli/plugins/task/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/cluster_command.h"
#include "testing/config_file.h"
#include "testing/free_port.h"
#include "testing/stdout_capture.h"
#include "testing/temp_dir.h"
#include "testing/terminal.h"

namespace cli::plugins::task {
namespace {

using ::testing::StartsWith;
using testing_support::FakeMaster;
using testing_support::run_against;
using testing_support::table_line;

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

// On a terminal a line feed, carriage return or tab inside an entry is shown like the other
// control characters, so that each task is one line of the table and cannot pass for a row of
// its own; through a pipe every byte is written as the master sent it.
TEST(TaskList, LineBreaksInAnEntryAreShownOnATerminalOnly) {
  FakeMaster master;
  master.answer("tasks", R"({"tasks": [
      {"id": "a\nb", "framework_id": "f\r1", "executor_id": "e\tx",
       "statuses": [{"state": "TASK_RUNNING"}]},
      {"id": "forged  TASK_RUNNING\nc", "framework_id": "f", "executor_id": "e",
       "statuses": [{"state": "TASK_RUNNING"}]}]})");
  testing_support::TempDir dir;
  Config config = testing_support::config_for_master(dir, master.address());
  Task plugin(nullptr, &config);

  const std::string on_terminal = testing_support::stdout_on_terminal([&] { plugin.list({}); });
  EXPECT_EQ(
      on_terminal,
      table_line({{"ID", 23}, {"State", 12}, {"Framework ID", 12}, {"Executor ID", 11}}) + "\n" +
          table_line({{"a^Jb", 23}, {"TASK_RUNNING", 12}, {"f^M1", 12}, {"e^Ix", 11}}) + "\n" +
          table_line(
              {{"forged  TASK_RUNNING^Jc", 23}, {"TASK_RUNNING", 12}, {"f", 12}, {"e", 11}}) +
          "\n");

  testing_support::StdoutCapture capture;
  plugin.list({});
  EXPECT_EQ(
      capture.text(),
      table_line({{"ID", 22}, {"State", 12}, {"Framework ID", 12}, {"Executor ID", 11}}) + "\n" +
          table_line({{"a\nb", 22}, {"TASK_RUNNING", 12}, {"f\r1", 12}, {"e\tx", 11}}) + "\n" +
          table_line(
              {{"forged  TASK_RUNNING\nc", 22}, {"TASK_RUNNING", 12}, {"f", 12}, {"e", 11}}) +
          "\n");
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
