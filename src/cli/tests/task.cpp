// The task plugin against a live cluster: commands run in a task's container by the program
// itself, and the listings.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/config.h"
#include "cli/docopt.h"
#include "cli/http.h"
#include "cli/plugins/task/main.h"
#include "cli/tests/base.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"
#include "cli/util/table.h"
#include "json/access.h"

namespace cli::tests {
namespace {

using TaskPlugin = cli::plugins::task::Task;

// The sample text.
const std::string LOREM_IPSUM = (std::filesystem::path(TEST_DATA_DIRECTORY) / "lorem-ipsum.txt");

// Bounds each run of the program, so that a session that never ends fails the scenario.
constexpr double PROGRAM_TIMEOUT = 30;

// Adds nothing to CLITestCase but a name to group these scenarios under.
class TestTaskPlugin : public CLITestCase {};

// Waits for `task` to reach `state`; CLIException naming both otherwise.
void await_state(const Master& master, const Task& task, const std::string& state) {
  try {
    // Uses the default delay, so the task has about one second from here to reach the state.
    wait_for_task(master, task.name, state);
  } catch (const std::exception& e) {
    throw CLIException("Error waiting for task '" + task.name + "' to reach state '" + state +
                       "': " + e.what());
  }
}

// The master's task objects, straight from its "tasks" endpoint.
json::Value read_tasks(const Master& master) {
  const std::string endpoint = "tasks";
  try {
    json::Value answer = get_json(master.addr, endpoint, Config(nullptr));
    return answer.at(json::member(*answer, "tasks"));
  } catch (const std::exception& e) {
    throw CLIException("Could not get tasks from '/" + endpoint + "' on master: " + e.what());
  }
}

// A fresh launcher flag map whose only entry is the task's command.
std::shared_ptr<Flags> command_flags(const std::string& command) {
  return std::make_shared<Flags>(Flags{{"command", command}});
}

// Reads the file whole, line ends included, since the scenarios compare it with a program's output
// exactly. A file that cannot be opened reads as an empty text.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for `task` to run, then reads the master's tasks: there must be exactly one, whose id
// is returned in `id`.
void only_task_running(const Master& master, const Task& task, std::string* id) {
  await_state(master, task, "TASK_RUNNING");
  json::Value tasks = read_tasks(master);
  // A failed ASSERT only leaves the function it stands in, and that function must return void.
  // That is why the id goes out through a pointer and why callers wrap this call in
  // ASSERT_NO_FATAL_FAILURE, without which they would go on with an empty id.
  ASSERT_TRUE((*tasks).is_array());
  ASSERT_EQ(simdjson::dom::array(*tasks).size(), 1u);
  *id = json::text_member(simdjson::dom::array(*tasks).at(0), "id");
}

// What the task plugin's `list` prints with `--all` set as given, read back as a table.
Table list_table(bool all) {
  // Calls the plugin inside the test process, unlike the exec scenarios, which run the program
  // itself; the printed text is captured and parsed back into cells.
  Config test_config(nullptr);
  TaskPlugin plugin(nullptr, &test_config);
  Arguments argv{{"--all", docopt::value(all)}};
  std::string output = capture_output([&](const Arguments& args) { plugin.list(args); }, argv);
  return Table::parse(output);
}

// Start-up goes master, agent, task, because each needs the one before it, and the scenarios shut
// down in reverse: killing a task waits for its container to leave the agent's list, so master and
// agent must still answer then.
TEST_F(TestTaskPlugin, test_exec) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  std::string content = read_text(LOREM_IPSUM);
  // The sample goes into a single-quoted shell word that is also the format of printf, so it must
  // hold no single quote, percent sign or backslash. The sleep keeps the container alive for the
  // exec that follows.
  Task task(command_flags("printf '" + content + "' > a.txt && sleep 1000"));
  task.launch();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(only_task_running(master, task, &id));

  CommandResult result =
      exec_command({"zorva", "task", "exec", id, "cat", "a.txt"}, {}, {}, PROGRAM_TIMEOUT);
  EXPECT_EQ(result.returncode, 0);
  // The relative name a.txt is found only if the exec session starts in the directory where the
  // task wrote the file.
  EXPECT_EQ(result.out, content);
  EXPECT_EQ(result.err, "");

  task.kill();
  agent.kill();
  master.kill();
}

// The program must end with the status of the remote command: 0 for true, and 10 for the shell, a
// value that a general failure of the program is unlikely to give by chance.
TEST_F(TestTaskPlugin, test_exec_exit_status) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  Task task(command_flags("sleep 1000"));
  task.launch();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(only_task_running(master, task, &id));

  EXPECT_EQ(exec_command({"zorva", "task", "exec", id, "true"}, {}, {}, PROGRAM_TIMEOUT).returncode,
            0);
  EXPECT_EQ(
      exec_command({"zorva", "task", "exec", id, "bash", "-c", "exit 10"}, {}, {}, PROGRAM_TIMEOUT)
          .returncode,
      10);

  task.kill();
  agent.kill();
  master.kill();
}

// Here cat gets no file name, so it copies its input. Output equal to the sample shows that the
// input reached the container in full, and a normal end shows that end of file was passed on too.
TEST_F(TestTaskPlugin, test_exec_interactive) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  Task task(command_flags("sleep 1000"));
  task.launch();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(only_task_running(master, task, &id));

  // Close-on-exec keeps this descriptor itself from leaking into the programs started; the session
  // is handed it explicitly as its input.
  int input = open(LOREM_IPSUM.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0) << LOREM_IPSUM;
  CommandResult result;
  try {
    result = exec_command({"zorva", "task", "exec", "-i", id, "cat"}, {}, input, PROGRAM_TIMEOUT);
  } catch (...) {
    close(input);
    throw;
  }
  close(input);
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.out, read_text(LOREM_IPSUM));
  EXPECT_EQ(result.err, "");

  task.kill();
  agent.kill();
  master.kill();
}

// Compares the plugin's table cell by cell with the master's own answer, read separately.
TEST_F(TestTaskPlugin, test_list) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  Task task(command_flags("sleep 1000"));
  task.launch();
  await_state(master, task, "TASK_RUNNING");

  json::Value tasks = read_tasks(master);
  ASSERT_TRUE((*tasks).is_array());
  ASSERT_EQ(simdjson::dom::array(*tasks).size(), 1u);

  Table table = list_table(false);
  // Two rows are the heading and the one task.
  EXPECT_EQ(table.dimensions().first, 2u);
  EXPECT_EQ(table.dimensions().second, 4u);

  EXPECT_EQ(table[0][0], "ID");
  EXPECT_EQ(table[0][1], "State");
  EXPECT_EQ(table[0][2], "Framework ID");
  EXPECT_EQ(table[0][3], "Executor ID");

  // This element points into the document that tasks holds, so tasks has to stay alive while first
  // and statuses are used.
  simdjson::dom::element first = simdjson::dom::array(*tasks).at(0);
  simdjson::dom::array statuses = json::elements(json::member(first, "statuses"), "statuses");
  EXPECT_EQ(table[1][0], json::text_member(first, "id"));
  // The expected state is that of the last entry in statuses, not the task's own state member.
  EXPECT_EQ(table[1][1], json::text_member(statuses.at(statuses.size() - 1), "state"));
  EXPECT_EQ(table[1][2], json::text_member(first, "framework_id"));
  EXPECT_EQ(table[1][3], json::text_member(first, "executor_id"));

  task.kill();
  agent.kill();
  master.kill();
}

// One finished and one running task: with --all set, both must be listed.
TEST_F(TestTaskPlugin, test_list_all) {
  Master master;
  master.launch();
  Agent agent;
  agent.launch();
  Task task1(command_flags("true"));
  task1.launch();
  const std::string task1_state = "TASK_FINISHED";
  await_state(master, task1, task1_state);
  // Built only after the first task was launched, because the default name comes from the count at
  // construction. Built earlier, both would be called task-0 and the wait by name could not tell
  // them apart.
  Task task2(command_flags("sleep 1000"));
  task2.launch();
  const std::string task2_state = "TASK_RUNNING";
  await_state(master, task2, task2_state);

  json::Value tasks = read_tasks(master);
  ASSERT_TRUE((*tasks).is_array());
  ASSERT_EQ(simdjson::dom::array(*tasks).size(), 2u);

  Table table = list_table(true);
  // Three rows are the heading and the two tasks.
  EXPECT_EQ(table.dimensions().first, 3u);
  EXPECT_EQ(table.dimensions().second, 4u);

  task1.kill();
  task2.kill();
  agent.kill();
  master.kill();
}

}  // namespace
}  // namespace cli::tests
