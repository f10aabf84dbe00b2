#include "cli/plugins/task/main.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zookeeper/proto.h>

#include <chrono>
#include <functional>
#include <limits>

#include "testing/config_file.h"
#include "testing/environment.h"
#include "testing/fake_zookeeper.h"
#include "testing/free_port.h"
#include "testing/http_server.h"
#include "testing/jute_records.h"
#include "testing/process.h"
#include "testing/stdout_capture.h"
#include "testing/table_line.h"
#include "testing/temp_dir.h"
#include "testing/terminal.h"
#include "testing/zorva_program.h"
#include "transport/held_body.h"

namespace cli::plugins::task {
namespace {

using ::testing::StartsWith;
using testing_support::FakeMaster;
using testing_support::run_against;
using testing_support::table_line;

// The first two tasks carry a top-level state that contradicts their last status, so reading the
// wrong field would swap them in the results. The third has no status at all and stands for
// UNKNOWN.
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
  // Columns are as wide as their widest cell plus two spaces, the last one included. Only shown
  // rows count: the ID column is 4 wide here and 12 once task-three is listed.
  EXPECT_EQ(running.out,
            "ID  State         Framework ID  Executor ID  \n"
            "t1  TASK_RUNNING  fw-1          ex-1         \n");
  // The newest request shows that the whole list is asked for and that filtering happens in the
  // command.
  EXPECT_EQ(master.server().requests().back().target, "/tasks?order=asc&limit=-1");

  auto all = run_against(master, {"task", "list", "--all"});
  // The empty executor id of t2 still gets its full 13 spaces of padding.
  EXPECT_EQ(all.out,
            "ID          State          Framework ID  Executor ID  \n"
            "t1          TASK_RUNNING   fw-1          ex-1         \n"
            "t2          TASK_FINISHED  fw-1                       \n"
            "task-three  UNKNOWN        fw-2          ex-3         \n");
}

TEST(TaskList, EmptyAndFinishedClusters) {
  FakeMaster master;
  master.answer("tasks", R"({"tasks": []})");
  // The first element spells out its type because a braced list by itself gives the loop nothing
  // to deduce from.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"task", "list"}, {"task", "list", "-a"}}) {
    auto result = run_against(master, words);
    EXPECT_EQ(result.out, "There are no tasks running in the cluster.\n");
    EXPECT_EQ(result.status, 0);
  }
  master.answer("tasks", R"({"tasks": [{"id": "t", "framework_id": "f", "executor_id": "e",
                                        "statuses": [{"state": "TASK_FAILED"}]}]})");
  // The master did return a task, so the sentence about no tasks is not printed; the filter then
  // leaves only the header.
  EXPECT_EQ(run_against(master, {"task", "list"}).out, "ID  State  Framework ID  Executor ID  \n");
}

TEST(TaskList, FailuresEndWithOneErrorLine) {
  FakeMaster master;
  struct Case {
    std::string body;
    std::string error;
  };
  // The first five bodies are fetched but fail while the table is built; the last has no tasks key
  // and fails in the fetch, hence its other prefix. A missing statuses key is an error, unlike an
  // empty list, and a last status without a state is not replaced by the one before it.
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
    // --all is needed here: without it the tasks in state UNKNOWN would be filtered out before
    // their missing or mistyped fields were read.
    auto result = run_against(master, {"task", "list", "--all"});
    EXPECT_EQ(result.err, c.error) << c.body;
    // Stdout stays empty because the table is printed only after every check has passed.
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

// The "tasks" answer `head`, `count` bytes of `fill`, then `tail`, made up while it is sent: the
// test holds none of it, since a child forked from a large test would count the test's memory as
// its own.
class GeneratedTasks {
 public:
  GeneratedTasks() {
    server_.get("/tasks", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/json", [this](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t total = head_.size() + count_ + tail_.size();
            if (offset == total) {
              sink.done();
              return true;
            }
            std::string piece;
            if (offset < head_.size()) {
              piece = head_.substr(offset);
            } else if (offset < head_.size() + count_) {
              piece.assign(std::min(count_ - (offset - head_.size()), PIECE_BYTES), fill_);
            } else {
              piece = tail_.substr(offset - head_.size() - count_);
            }
            return sink.write(piece.data(), piece.size());
          });
    });
    server_.start();
  }

  void set(std::string head, char fill, std::size_t count, std::string tail) {
    head_ = std::move(head);
    fill_ = fill;
    count_ = count;
    tail_ = std::move(tail);
  }
  std::string address() const { return server_.address(); }

 private:
  static constexpr std::size_t PIECE_BYTES = 1 << 20;
  std::string head_, tail_;
  char fill_ = ' ';
  std::size_t count_ = 0;
  // Last, so that it is stopped first: a connection the program dropped may still be sending.
  testing_support::HttpServer server_;
};

// What a run of the program gave, its standard output thrown away.
struct DiscardedRun {
  int status = -1;
  std::string err;
  long peak_memory_kib = 0;
};

DiscardedRun run_discarding_output(const std::string& master_address,
                                   const std::vector<std::string>& args) {
  testing_support::TempDir dir;
  std::string config = dir.write("config.toml", "[master]\naddress = \"" + master_address + "\"\n");
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> argv{ZORVA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::Process child(
      argv,
      {.output_fd = null, .error = testing_support::Stdio::Error::pipe, .new_process_group = true},
      testing_support::environment_with({{"ZORVA_CLI_CONFIG", config}}));
  close(null);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  DiscardedRun run;
  run.err = testing_support::read_to_end(child.error(), deadline);
  run.status = child.wait(deadline).value_or(-1);
  run.peak_memory_kib = child.peak_memory_kib().value_or(0);
  return run;
}

// A task far larger than the others is held about twice at most, its text while it is decoded
// and its decoded form while its row is kept, never once for each stage it passes.
TEST(TaskList, ALargeTaskIsHeldAboutTwiceAtMost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping outweighs the program's memory";
#endif
  constexpr std::size_t LARGE = std::size_t{64} << 20;
  // What the program and its transfer hold beside the task.
  constexpr long SLACK_KIB = 16 << 10;
  const std::string rest =
      R"("framework_id": "f", "executor_id": "e", "statuses": [{"state": "TASK_RUNNING"}])";
  const std::string small = R"({"id": "t0", )" + rest + "}";
  struct Case {
    const char* what;
    std::string head;  // the large task up to its large string's content
    char fill;
  };
  const Case cases[] = {
      {"a large id, kept in its row", R"({"id": ")", 'x'},
      {"a large member no row keeps", R"({"id": "t1", "labels": ")", 'y'},
  };
  GeneratedTasks master;
  master.set(R"({"tasks": [)", ' ', 0, small + "]}");
  const DiscardedRun baseline = run_discarding_output(master.address(), {"task", "list", "-a"});
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  for (const auto& c : cases) {
    master.set(R"({"tasks": [)" + small + ", " + c.head, c.fill, LARGE,
               "\", " + rest + "}, " + small + "]}");
    const DiscardedRun run = run_discarding_output(master.address(), {"task", "list", "-a"});
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_LE(run.peak_memory_kib, baseline.peak_memory_kib + 2 * long{LARGE >> 10} + SLACK_KIB)
        << c.what << ": peak " << run.peak_memory_kib << " KiB, without it "
        << baseline.peak_memory_kib << " KiB";
  }
}

// A task whose text passes the bound of one value (that of an answer held whole) is refused
// while it arrives, with one Error line that names the bound, before the program holds it.
TEST(TaskList, ATaskPastTheBoundOfOneValueIsRefusedBeforeItIsHeld) {
  constexpr std::size_t BOUND = transport::MAX_HELD_BODY_BYTES;
  const std::string rest =
      R"("framework_id": "f", "executor_id": "e", "statuses": [{"state": "TASK_RUNNING"}])";
  GeneratedTasks master;
  master.set(R"({"tasks": [{"id": "t0", )" + rest + R"(}, {"id": ")", 'x', 2 * BOUND,
             "\", " + rest + "}]}");
  const DiscardedRun run = run_discarding_output(master.address(), {"task", "list", "-a"});
  const std::string url = "http://" + master.address();
  EXPECT_EQ(run.err, "Error: Unable to get tasks from leading master '" + url +
                         "': Could not open '/tasks' with query parameters: {'order': 'asc', "
                         "'limit': '-1'}on master: Unable to open url '" +
                         url +
                         "/tasks?order=asc&limit=-1': The JSON text holds a value of more than "
                         "268435456 bytes.\n");
  EXPECT_EQ(run.status, 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' own bookkeeping outweighs the program's memory.
  EXPECT_LE(run.peak_memory_kib, long{5 * (BOUND >> 10) / 2});
#endif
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
  // Both commands are expected to contain this text. The reason after the final colon is left
  // open, which is why the checks match only the start.
  std::string lookup =
      "Could not open '/tasks' with query parameters: {'order': 'asc', "
      "'limit': '-1'}on master: Unable to open url 'http://" +
      closed + "/tasks?order=asc&limit=-1': ";
  auto list = testing_support::run_with_config(toml, {"task", "list"});
  EXPECT_THAT(list.err, StartsWith("Error: Unable to get tasks from leading master 'http://" +
                                   closed + "': " + lookup));
  EXPECT_EQ(list.status, 1);
  auto inspect = testing_support::run_with_config(toml, {"task", "inspect", "t1"});
  // inspect lets the lookup error through as it is, whereas list puts the master's name in front.
  EXPECT_THAT(inspect.err, StartsWith("Error: " + lookup));
  EXPECT_EQ(inspect.out, "");
  EXPECT_EQ(inspect.status, 1);
}

TEST(TaskInspect, PrintsEveryTaskWithTheIdAsIndentedJson) {
  FakeMaster master;
  // In a raw string the backslashes reach the JSON parser untouched, so these are JSON escapes.
  // The id t1 occurs twice on purpose.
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
  // Ids must match in full, so t does not find t1, and finding nothing still counts as success.
  auto none = run_against(master, {"task", "inspect", "t"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 0);
}

}  // namespace
}  // namespace cli::plugins::task
