#include "cli/zorva/task_io.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <regex>

#include "cli/util/exceptions.h"
#include "json/access.h"
#include "json/writer.h"
#include "testing/session_cluster.h"
#include "zorva/exceptions.h"

namespace cli::cluster {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::AgentRequest;
using testing_support::AgentScript;
using testing_support::framed;
using testing_support::output_record;
using testing_support::SessionCluster;
using testing_support::SessionFiles;

// The message of the CLIException that `fn` raises; a failure of the test otherwise.
template <typename Fn>
std::string cli_error(Fn&& fn) {
  try {
    fn();
  } catch (const CLIException& e) {
    return e.what();
  } catch (const std::exception& e) {
    // The prefix keeps other exceptions apart, so an expected message also fixes which kind of
    // error was raised.
    return std::string("not a CLIException: ") + e.what();
  }
  // Matches none of the expected messages, so a call that wrongly succeeds fails the comparison.
  return "no failure";
}

// ---------------------------------------------------------------------------------------------
// Construction: the task lookup, the agent and the container id.

TEST(TaskIOConstructor, FindsTheRunningTaskAndItsAgent) {
  SessionCluster cluster;
  Config config = cluster.config();
  TaskIO session(cluster.master.address(), config, "t1");
  EXPECT_EQ(session.session().agent_url, "http://" + cluster.agent.address() + "/api/v1");
  EXPECT_EQ(json::dumps(*session.session().container_id), R"({"value": "c1"})");
  EXPECT_EQ(cluster.master.server().requests().front().target, "/tasks?task_id=t1");
  // Construction asks only the master; the agent is first contacted when a session runs.
  EXPECT_TRUE(cluster.agent.requests().empty());

  Config ssl = cluster.config("[agent]\nssl = true\n");
  EXPECT_EQ(TaskIO(cluster.master.address(), ssl, "t1").session().agent_url,
            "https://" + cluster.agent.address() + "/api/v1");
}

TEST(TaskIOConstructor, RefusesTasksItCannotUse) {
  SessionCluster cluster;
  const std::string master = cluster.master.address();
  const std::string agent = "http://" + cluster.agent.address();
  const std::string running = SessionCluster::running_task();
  // The cases stop the constructor at different checks. In the first, one task has the right id
  // and another the right state, so both conditions must hold for the same task. The agent a9 case
  // has no statuses either, but the agent is looked up before the container id, so the missing
  // agent is what gets reported.
  struct Case {
    std::string tasks;
    std::string message;
  } cases[] = {
      {R"({"tasks": [{"id": "t1", "state": "TASK_FINISHED"}, {"id": "t2", "state": "TASK_RUNNING",
          "slave_id": "a1"}]})",
       "Unable to find running task 't1' from leading master '" + master + "'"},
      {R"({"tasks": []})", "Unable to find running task 't1' from leading master '" + master + "'"},
      {"{\"tasks\": [" + running + ", " + running + "]}", "More than one task matching id 't1'"},
      {R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING", "slave_id": "a1",
          "container": {"type": "DOCKER"}}]})",
       "This command is only supported for tasks launched by the Native Container Engine (NCE)."},
      {R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING", "slave_id": "a1"}]})",
       "Could not get container ID of task 't1' from agent '" + agent +
           "': Unable to obtain status information for task"},
      {R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING", "slave_id": "a1", "statuses": [],
          "container": {"volumes": []}}]})",
       "Could not get container ID of task 't1' from agent '" + agent +
           "': No status updates available for task"},
      {R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING", "slave_id": "a9",
          "container": {"type": "ZORVA"}}]})",
       "Unable to find agent 'a9'"},
      {R"({"no_tasks": []})",
       "Unable to get task with ID t1 from leading master '" + master +
           "': Missing 'tasks' key in data retrieved from master on '/tasks' with query "
           "parameters: {'task_id': 't1'}"},
  };
  Config config = cluster.config();
  for (const Case& c : cases) {
    // Changes the answer of the same master, so the address inside the expected messages stays
    // valid for every case.
    cluster.serve_tasks(c.tasks);
    EXPECT_EQ(cli_error([&] { TaskIO(master, config, "t1"); }), c.message) << c.tasks;
  }

  // Members read without a test fail with their name, not as a CLIException.
  cluster.serve_tasks(R"({"tasks": [{"id": "t1"}]})");
  EXPECT_EQ(cli_error([&] { TaskIO(master, config, "t1"); }), "not a CLIException: 'state'");
  cluster.serve_tasks(R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING"}]})");
  // This task passes the filter, and having no container is allowed, so the agent id is the first
  // member found missing.
  EXPECT_EQ(cli_error([&] { TaskIO(master, config, "t1"); }), "not a CLIException: 'slave_id'");

  // Only the start is compared, because the rest of the message depends on how the connection
  // fails.
  EXPECT_THAT(cli_error([&] { TaskIO("127.0.0.1:1", config, "t1"); }),
              StartsWith("Unable to get task with ID t1 from leading master '127.0.0.1:1': Could "
                         "not open '/tasks' with query parameters: {'task_id': 't1'}on master: "));
}

// ---------------------------------------------------------------------------------------------
// Sessions run in this process, on files in place of the standard descriptors, with a terminal
// the test plays.

class FakeTerminal : public Terminal {
 public:
  bool terminal = true;
  termios saved{};
  // Plays the resize notification. resize adds 1 to the counter, which makes the descriptor
  // readable, and drain_resizes reads the counter back to 0, so two resizes before a drain are
  // seen as one. It is non-blocking, so draining with nothing pending returns at once.
  int resize_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // What the tests compare of each attribute change: the local flags, and the moment it was to
  // take effect, such as TCSANOW or TCSAFLUSH.
  struct Change {
    tcflag_t lflag;
    int when;
  };
  // Returns a copy made under the lock, so the caller can walk it while a session thread records
  // another change.
  std::vector<Change> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  bool is_terminal() override { return terminal; }
  termios attributes() override { return saved; }
  void set_attributes(const termios& attributes, int when) override {
    std::lock_guard lock(mutex_);
    changes_.push_back({attributes.c_lflag, when});
  }
  void restore_on_interrupt(const termios*) override {}
  std::string size_command_output() override {
    std::lock_guard lock(mutex_);
    return size_output_;
  }
  // Takes effect the next time the session asks for the size, so it has to be called before resize
  // for that resize to report the new value.
  void set_size_output(std::string output) {
    std::lock_guard lock(mutex_);
    size_output_ = std::move(output);
  }
  int install_resize_handler() override { return resize_fd; }
  void drain_resizes() override {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(resize_fd, &count, sizeof count);
  }
  void resize() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(resize_fd, &one, sizeof one);
  }

 private:
  std::mutex mutex_;
  std::vector<Change> changes_;
  // Rows first, then columns: an output of "50 60" is sent to the agent as rows 50 and columns 60.
  std::string size_output_ = "33 101\n";
};

class SessionTest : public ::testing::Test {
 protected:
  // Gives each test a cluster with the default answers, so a test that needs nothing special can
  // call session directly.
  SessionTest() { script(); }

  // A new cluster whose agent answers by the default script as `edit` changes it.
  void script(const std::function<void(AgentScript&)>& edit = {}) {
    AgentScript script;
    if (edit) edit(script);
    cluster_ = std::make_unique<SessionCluster>(std::move(script));
  }
  SessionCluster& cluster() { return *cluster_; }

  // A session over the fake cluster; standard input holds `input`, or is the descriptor
  // `input_fd` when one is given.
  TaskIO session(const std::string& input = "", int input_fd = -1,
                 const std::string& config_extra = "") {
    // Each session gets new files, so files() shows the output of the latest session only.
    files_ = std::make_unique<SessionFiles>(cluster_->dir, input);
    config_ = std::make_unique<Config>(cluster_->config(config_extra));
    // The configuration and the terminal belong to the fixture, so a test can set terminal_ up
    // before the session and read its changes afterwards.
    return TaskIO(
        cluster_->master.address(), *config_, "t1",
        SessionIo{input_fd >= 0 ? input_fd : files_->in, files_->out, files_->err, terminal_});
  }
  SessionFiles& files() { return *files_; }

  std::shared_ptr<FakeTerminal> terminal_ = std::make_shared<FakeTerminal>();

 private:
  // Declared before the files, which are created from its directory, so it is destroyed after
  // them.
  std::unique_ptr<SessionCluster> cluster_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<SessionFiles> files_;
};

TEST_F(SessionTest, ExecPrintsEachStreamByteForByteAndReturnsTheWaitedStatus) {
  // The explicit length of 6 keeps the null byte in the string. With 0xff, which is not valid
  // UTF-8, it shows that output is passed on as raw bytes and not as text.
  const std::string out_record = output_record("STDOUT", std::string("out\xff\x00!", 6));
  script([&](AgentScript& s) {
    s.output_pieces = {
        framed(R"({"type": "CONTROL", "control": {"type": "HEARTBEAT"}})"),
        out_record.substr(0, 7),  // a record split across pieces
        out_record.substr(7) + framed(R"({"data": {"type": "STDOUT", "data": "eA=="}})"),
        output_record("STDERR", "err\n") + output_record("STDOUT", "\r\n"),
    };
  });
  // The wait status carries the exit code in its second byte: 2560 is 10 * 256, so exec returns
  // 10.
  cluster().agent.set_wait_status(2560);
  TaskIO task_io = session();
  EXPECT_EQ(task_io.exec("bash", {"-c", "exit 10"}), 10);
  // The six bytes of the first record and the final "\r\n" make 8. The record without an outer
  // "type" is skipped: its eA== decodes to "x", which does not appear here. The heartbeat prints
  // nothing either.
  EXPECT_EQ(files().out_text(), std::string("out\xff\x00!\r\n", 8));
  EXPECT_EQ(files().err_text(), "err\n");

  std::vector<AgentRequest> requests = cluster().agent.requests();
  // One launch and one wait: without interactive no input request is made.
  ASSERT_EQ(requests.size(), 2u);
  const AgentRequest& launch = requests[0];
  EXPECT_EQ(launch.type, "LAUNCH_NESTED_CONTAINER_SESSION");
  EXPECT_EQ(launch.target, "/api/v1");
  EXPECT_EQ(launch.header("Content-Type"), "application/json");
  EXPECT_EQ(launch.header("Accept"), "application/recordio");
  EXPECT_EQ(launch.header("Message-Accept"), "application/json");
  EXPECT_EQ(launch.header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(launch.headers.count("Message-Content-Type"));
  std::smatch match;
  // The command is repeated as the first argument, as in an argv, and "shell" is false. The group
  // captures the new container's id for the checks below.
  ASSERT_TRUE(std::regex_match(
      launch.body, match,
      std::regex(R"re(\{"type": "LAUNCH_NESTED_CONTAINER_SESSION", )re"
                 R"re("launch_nested_container_session": \{"container_id": \{"parent": )re"
                 R"re(\{"value": "c1"\}, "value": "([0-9a-f-]{36})"\}, "command": \{"value": )re"
                 R"re("bash", "arguments": \["bash", "-c", "exit 10"\], "shell": false\}\}\})re")))
      << launch.body;
  // A random UUID has version digit 4 at the start of its third group and 8, 9, a or b at the
  // start of its fourth.
  EXPECT_TRUE(std::regex_match(match[1].str(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  // The wait has to name the container that was launched, so it is compared with the captured id
  // under the same parent.
  const AgentRequest& wait = requests[1];
  EXPECT_EQ(wait.body, R"({"type": "WAIT_CONTAINER", "wait_container": {"container_id": )"
                       R"({"parent": {"value": "c1"}, "value": ")" +
                           match[1].str() + R"("}}})");
  EXPECT_EQ(wait.header("Content-Type"), "application/json");
  EXPECT_EQ(wait.header("Accept"), "application/json");
  EXPECT_EQ(wait.header("Accept-Encoding"), "gzip");
}

TEST_F(SessionTest, WaitStatusWordsBecomeExitStatuses) {
  struct Case {
    int word;
    int status;
  } cases[] = {{0, 0},    {256, 1},       {2560, 10},  {9, 137},
               {15, 143}, {INT_MAX, 255}, {INT_MIN, 0}};  // the ends of the range a word can have
  for (const Case& c : cases) {
    script();
    cluster().agent.set_wait_status(c.word);
    EXPECT_EQ(session().exec("true"), c.status) << c.word;
  }
  // A number outside that range is no wait status: the answer is malformed, never a success.
  for (const std::string word :
       {"4294967296", "-1099511627776", "2147483648", "-2147483649", "9223372036854775808"}) {
    script([&](AgentScript& s) {
      s.wait_body =
          R"({"type": "WAIT_CONTAINER", "wait_container": {"exit_status": )" + word + "}}";
    });
    EXPECT_EQ(cli_error([&] { session().exec("true"); }),
              "'exit_status' is not an integer from -2147483648 to 2147483647: " + word);
  }
}

TEST_F(SessionTest, PrintsEveryRecordBeforeEndingEvenWhenTheStreamClosesAtOnce) {
  // Every third line goes to standard error, which leaves 2000 lines for standard output. All
  // records arrive in one piece and the stream then ends, so a session that stopped at the end of
  // the stream without printing what it had already queued would lose the last lines.
  std::string stream, expected;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    stream += output_record(i % 3 == 0 ? "STDERR" : "STDOUT", line);
    if (i % 3 != 0) expected += line;
  }
  script([&](AgentScript& s) { s.output_pieces = {stream}; });
  EXPECT_EQ(session().exec("cat"), 0);
  EXPECT_EQ(files().out_text(), expected);

  script();  // an empty stream ends the session at once
  EXPECT_EQ(session().exec("true"), 0);
  EXPECT_EQ(files().out_text(), "");
}

TEST_F(SessionTest, OutputFailuresEndTheSession) {
  // The errors fall into groups. Data that is missing, empty or 0 counts as no data, while 5 is a
  // wrong type. "eA=" lacks one padding character. The later cases fail while a record is being
  // split off or parsed, so they carry the parsing prefix; that includes a DATA message with no
  // "data" member.
  struct Case {
    std::vector<std::string> pieces;
    std::string message;
  } cases[] = {
      {{framed(R"({"type": "DATA", "data": {"type": "STDOUT", "data": ""}})")},
       "Error no 'data' field in output message"},
      {{framed(R"({"type": "DATA", "data": {"type": "STDOUT"}})")},
       "Error no 'data' field in output message"},
      {{framed(R"({"type": "DATA", "data": {"type": "STDOUT", "data": 0}})")},
       "Error no 'data' field in output message"},
      {{framed(R"({"type": "DATA", "data": {"type": "STDOUT", "data": 5}})")},
       "not a CLIException: 'data' is a number, not a string"},
      {{framed(R"({"type": "DATA", "data": "eA=="})")},
       "not a CLIException: output message is a string, not an object"},
      {{framed(R"({"type": "DATA", "data": {"type": "STDOUT", "data": "eA="}})")},
       "not a CLIException: Incorrect padding"},
      {{output_record("STDIN", "x")}, "Unsupported data type in output stream"},
      {{framed(R"({"type": "DATA", "data": {"data": "eA=="}})")},
       "Unsupported data type in output stream"},
      {{"12x\n{}"}, "Error parsing output stream: Failed to decode length'b'12x'': "},
      {{framed("not json")}, "Error parsing output stream: "},
      // Records of length 0 and of a negative length have an empty payload, which is no JSON.
      {{"0\n"}, "Error parsing output stream: "},
      {{"-2\n"}, "Error parsing output stream: "},
      {{framed("[1]")}, "Error parsing output stream: "},
      {{framed(R"({"type": "DATA"})")}, "Error parsing output stream: 'data'"},
  };
  for (const Case& c : cases) {
    script([&](AgentScript& s) { s.output_pieces = c.pieces; });
    // The pieces are printed on failure to identify the case, and only the start is compared
    // because some messages end in the parser's own text.
    EXPECT_THAT(cli_error([&] { session().exec("true"); }), StartsWith(c.message)) << c.pieces[0];
    // A failed output ends the session before the exit status is asked for.
    EXPECT_TRUE(cluster().agent.requests_of("WAIT_CONTAINER").empty());
  }
}

TEST_F(SessionTest, AgentGoneMidStreamIsReportedWithoutHanging) {
  script([](AgentScript& s) {
    s.output_pieces = {output_record("STDOUT", "partial")};
    // Keeps the output stream open after its piece, so that only abort_output can end it.
    s.end_after_pieces = false;
  });
  std::thread drop([&] {
    // Waits for the launch request, since there is no output connection to cut before it. The
    // pause then gives the piece time to reach the session.
    cluster().agent.wait_for([](auto& r) { return !r.empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cluster().agent.abort_output();
  });
  EXPECT_THAT(cli_error([&] { session().exec("sleep"); }),
              StartsWith("Error parsing output stream: "));
  drop.join();
  // What arrived before the connection was lost is still printed.
  EXPECT_EQ(files().out_text(), "partial");
}

TEST_F(SessionTest, RequestFailures) {
  script([](AgentScript& s) {
    s.output_status = 500;
    s.output_error_body = "boom";
  });
  // Read after script, because the URL has to be that of the new cluster's agent.
  const std::string url = "http://" + cluster().agent.address() + "/api/v1";
  EXPECT_EQ(cli_error([&] { session().exec("ls"); }),
            "The url '" + url + "' returned HTTP 500: boom");

  script([](AgentScript& s) {
    s.wait_status_code = 503;
    s.wait_body = "later";
  });
  // A refused launch is reported as it is, while a refused wait gets a prefix that says which step
  // failed.
  EXPECT_EQ(cli_error([&] { session().exec("ls"); }),
            "Error waiting for command to complete: The url 'http://" + cluster().agent.address() +
                "/api/v1' returned HTTP 503: later");
  script();
  EXPECT_EQ(cli_error([&] { session("", -1, "[agent]\nssl_verify = 1\n").exec("ls"); }),
            "The 'agent->ssl_verify' field must be True/False");
  // The bad setting is noticed before anything is sent to the agent.
  EXPECT_TRUE(cluster().agent.requests().empty());

  script([](AgentScript& s) { s.wait_body = "{}"; });
  EXPECT_EQ(cli_error([&] { session().exec("ls"); }), "not a CLIException: 'wait_container'");
}

// Whether no HTTP chunk of `request` holds bytes of two records. (The server hands a chunk over
// in more than one piece when it straddles its receive buffer, so pieces may be smaller.)
bool one_record_per_chunk(const AgentRequest& request) {
  std::string wire;
  std::vector<std::size_t> record_ends;
  for (const std::string& record : request.records) {
    wire += framed(record);
    record_ends.push_back(wire.size());
  }
  std::string received;
  // Index of the record that the next chunk should belong to. With records ending at 10 and 25,
  // chunks of 10, 8 and 7 bytes pass, because the last two both lie inside the second record. A
  // first chunk of 12 bytes fails, since it runs past 10.
  std::size_t record = 0;
  for (const std::string& chunk : request.chunks) {
    const std::size_t start = received.size();
    received += chunk;
    while (record < record_ends.size() && record_ends[record] <= start) ++record;
    // Fails on bytes after the last record as well as on a chunk that crosses the end of its
    // record.
    if (record == record_ends.size() || received.size() > record_ends[record]) return false;
  }
  // The checks above look only at boundaries; this one catches bytes that are missing or changed.
  return received == wire;
}

TEST_F(SessionTest, InteractiveExecUploadsEveryRecordAsOneChunk) {
  script([](AgentScript& s) { s.echo_input = true; });
  std::string input(3000, 'a');
  // The two control bytes have to arrive like any other input, since the echoed output is compared
  // with the whole string.
  input += "\x10\x11 stays data without a terminal";
  // The input ends once the upload has carried it and the first heartbeat, which would otherwise
  // race with the end of the input.
  int keyboard[2];
  ASSERT_EQ(pipe(keyboard), 0);
  // Written before the session reads anything; this much fits in the pipe's buffer, so the write
  // does not block.
  ASSERT_EQ(write(keyboard[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::thread user([&] {
    EXPECT_TRUE(cluster().agent.wait_for([](auto& requests) {
      int seen = 0;
      for (const AgentRequest& r : requests) {
        // Only input requests raise the counter. The first is the probe, so the second is the
        // upload whose records are counted.
        if (r.type != "ATTACH_CONTAINER_INPUT" || ++seen != 2) continue;
        // Four records are awaited: three of input data and one heartbeat. The opening record
        // contains neither word and is not counted.
        int records = 0;
        for (const std::string& record : r.records)
          records += record.find("STDIN") != std::string::npos ||
                     record.find("HEARTBEAT") != std::string::npos;
        return records == 4;
      }
      return false;
    }));
    // Closing the write end is what the session reads as the end of input.
    close(keyboard[1]);
  });
  EXPECT_EQ(session("", keyboard[0]).exec("cat", {}, true), 0);
  user.join();
  EXPECT_EQ(files().out_text(), input);

  std::vector<AgentRequest> inputs = cluster().agent.requests_of("ATTACH_CONTAINER_INPUT");
  ASSERT_EQ(inputs.size(), 2u);
  for (const AgentRequest& r : inputs) {
    EXPECT_EQ(r.header("Content-Type"), "application/recordio");
    EXPECT_EQ(r.header("Message-Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r.headers.count("Message-Accept"));
    EXPECT_TRUE(one_record_per_chunk(r));
    ASSERT_FALSE(r.records.empty());
    EXPECT_THAT(r.records[0],
                StartsWith(R"({"type": "ATTACH_CONTAINER_INPUT", )"
                           R"("attach_container_input": {"type": "CONTAINER_ID", )"
                           R"("container_id": {"parent": {"value": "c1"}, "value": ")"));
  }
  EXPECT_EQ(inputs[0].records.size(), 1u);  // the probe: the opening record alone
  const std::vector<std::string>& upload = inputs[1].records;
  // The probe and the upload open with the same record, so both address the same nested container.
  EXPECT_EQ(upload[0], inputs[0].records[0]);
  const std::string data_prefix =
      R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )"
      R"("process_io": {"type": "DATA", "data": {"type": "STDIN", "data": ")";
  // The end of input is sent as a data record with empty data.
  EXPECT_EQ(upload.back(), data_prefix + "\"}}}}");
  int data_records = 0, heartbeats = 0;
  // Skips the opening record and the closing empty one, which are checked above. Data and
  // heartbeats may come in any order between them.
  for (std::size_t i = 1; i + 1 < upload.size(); ++i) {
    if (upload[i].starts_with(data_prefix)) {
      ++data_records;
    } else {
      EXPECT_EQ(upload[i], R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": )"
                           R"({"type": "PROCESS_IO", "process_io": {"type": "CONTROL", "control": )"
                           R"({"type": "HEARTBEAT", "heartbeat": {"interval": )"
                           R"({"nanoseconds": 30000000000}}}}}})");
      ++heartbeats;
    }
  }
  EXPECT_EQ(data_records, 3);  // reads of at most 1024 bytes: 1024, 1024, 987
  EXPECT_EQ(heartbeats, 1);    // the input stayed open until the first heartbeat was carried
}

TEST_F(SessionTest, InputRequestAnswers) {
  script([](AgentScript& s) {
    s.output_pieces = {output_record("STDOUT", "shown")};
    // A 500 answer to the probe is no obstacle: the output is shown and the upload is still
    // opened.
    s.probe_status = 500;
  });
  EXPECT_EQ(session("x").exec("cat", {}, true), 0);
  EXPECT_EQ(files().out_text(), "shown");
  // The upload is opened after the probe; it may reach the agent after the output has ended.
  EXPECT_TRUE(cluster().agent.wait_for([](auto& requests) {
    return std::count_if(requests.begin(), requests.end(), [](const AgentRequest& r) {
             return r.type == "ATTACH_CONTAINER_INPUT";
           }) == 2;
  }));

  script([](AgentScript& s) {
    s.output_pieces = {output_record("STDOUT", "never shown")};
    // Unlike the 500 above, a 403 on the probe ends the session, and it does so before any output
    // is printed.
    s.probe_status = 403;
  });
  EXPECT_EQ(cli_error([&] { session("x").exec("cat", {}, true); }),
            "not a CLIException: The url 'http://" + cluster().agent.address() +
                "/api/v1' returned HTTP 403: ");
  EXPECT_EQ(files().out_text(), "");

  // The upload is answered once the input has ended; a refusal ends the session.
  script([](AgentScript& s) {
    // Keeps the output open, so the refused upload is the only thing that can end the session.
    s.end_after_pieces = false;
    s.upload_status = 500;
  });
  EXPECT_EQ(cli_error([&] { session("x").exec("cat", {}, true); }),
            "not a CLIException: The url 'http://" + cluster().agent.address() +
                "/api/v1' returned HTTP 500: ");
}

}  // namespace
}  // namespace cli::cluster

namespace cli::cluster {
namespace {

TEST_F(SessionTest, TerminalWithoutInputIsSavedAndRestoredButNotRaw) {
  script([](AgentScript& s) { s.output_pieces = {output_record("STDOUT", "top\r\n")}; });
  // Flags that raw mode would clear, so their presence below shows the original settings were put
  // back.
  terminal_->saved.c_lflag = ECHO | ICANON | ISIG;
  EXPECT_EQ(session().exec("top", {}, false, true), 0);
  EXPECT_EQ(files().out_text(), "top\r\n");
  std::vector<FakeTerminal::Change> changes = terminal_->changes();
  // A single change, the restoring one. Raw mode would have added a change before it, but it is
  // used only when input is sent as well.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].when, TCSAFLUSH);
  EXPECT_EQ(changes[0].lflag, static_cast<tcflag_t>(ECHO | ICANON | ISIG));
  std::vector<AgentRequest> requests = cluster().agent.requests();
  // The tty flag adds a container description with an empty "tty_info" to the launch request.
  EXPECT_THAT(requests.front().body,
              ::testing::EndsWith(R"("shell": false}, "container": {"type": "ZORVA", )"
                                  R"("tty_info": {}}}})"));
  EXPECT_TRUE(cluster().agent.requests_of("ATTACH_CONTAINER_INPUT").empty());

  terminal_->terminal = false;
  EXPECT_EQ(cli_error([&] { session().exec("top", {}, false, true); }),
            "Must be running in a tty to pass the '--tty flag'");
}

TEST_F(SessionTest, ResizeWorkRunsOnTheWaitingThreadAndItsFailureEndsTheSession) {
  // The output never ends by itself, so the session has to end through the failing resize.
  script([](AgentScript& s) { s.end_after_pieces = false; });
  terminal_->saved.c_lflag = ECHO | ICANON | ISIG;
  terminal_->set_size_output("50 60\n");
  // Standard input stays open, so the upload still carries what is queued later.
  int keyboard[2];
  ASSERT_EQ(pipe(keyboard), 0);
  TaskIO task_io = session("", keyboard[0]);
  auto& agent = cluster().agent;
  // The number of 50x60 size records the input upload has carried so far reaches `n`.
  auto sizes_sent = [&](int n) {
    return agent.wait_for([&](auto& requests) {
      int seen = 0;
      for (const AgentRequest& r : requests) {
        // Skips the probe, as only the second input request carries the size records.
        if (r.type != "ATTACH_CONTAINER_INPUT" || ++seen != 2) continue;
        int count = 0;
        for (const std::string& record : r.records) {
          count += record.find(R"({"rows": 50, "columns": 60})") != std::string::npos;
        }
        return count == n;
      }
      return false;
    });
  };
  // The first size is sent without any resize. Each step waits until the agent has the previous
  // record, so two resizes cannot merge into one and the size output is not changed while an
  // earlier resize still needs it. The last resize finds empty output, which has 0 values where 2
  // are needed.
  std::thread user([&] {
    EXPECT_TRUE(sizes_sent(1));
    terminal_->resize();
    EXPECT_TRUE(sizes_sent(2));
    terminal_->set_size_output("");
    terminal_->resize();
  });
  EXPECT_EQ(cli_error([&] { task_io.exec("sh", {}, true, true); }),
            "not a CLIException: expected 2 values from 'stty size', got 0");
  user.join();
  close(keyboard[1]);  // the reader ends; its read end stays open for the detached worker
  std::vector<FakeTerminal::Change> changes = terminal_->changes();
  // One change to raw mode with all local flags cleared, then one back to the saved flags, which
  // happens even though the session failed.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].when, TCSANOW);
  EXPECT_EQ(changes[0].lflag, 0u);
  EXPECT_EQ(changes[1].when, TCSAFLUSH);
  EXPECT_EQ(changes[1].lflag, static_cast<tcflag_t>(ECHO | ICANON | ISIG));
  // The failure is raised without first asking for an exit status.
  EXPECT_TRUE(agent.requests_of("WAIT_CONTAINER").empty());
}

// The output can end while the reader that saw the detach keys has not yet handed the detach to
// the printer (held here as it encodes the end of the input): the session still writes the new
// line before it gives the terminal back.
TEST_F(SessionTest, DetachNewLineIsWrittenWhenTheOutputEndsAsTheUserDetaches) {
  script([](AgentScript& s) {
    s.output_pieces = {output_record("STDOUT", "out")};
    s.end_after_pieces = false;
  });
  int keyboard[2];
  ASSERT_EQ(pipe(keyboard), 0);
  const TaskIO found = session("", keyboard[0]);
  auto s = std::make_shared<Session>(found.session().agent_url, found.session().container_id,
                                     std::make_shared<const Config>(cluster().config()),
                                     SessionIo{keyboard[0], files().out, files().err, terminal_});
  s->interactive = true;
  s->tty = true;
  s->output_thread_entry_point = &Session::_attach_container_output;
  // Shared with the session's reader, which may outlive the test.
  auto held = std::make_shared<SessionEvent>();
  auto release = std::make_shared<SessionEvent>();
  const std::string end_of_input = serialize_record(stdin_data_record(""));
  s->encoder = zorva::Encoder<AgentMessage>([=](const AgentMessage& message) {
    std::string text = serialize_record(message);
    if (text == end_of_input) {
      held->set();
      release->wait();
    }
    return text;
  });
  std::thread user([&] {
    EXPECT_TRUE(cluster().agent.wait_for([](auto& requests) {
      return std::count_if(requests.begin(), requests.end(), [](const AgentRequest& r) {
               return r.type == "ATTACH_CONTAINER_INPUT";
             }) == 2;
    }));
    EXPECT_EQ(write(keyboard[1], "\x10\x11", 2), 2);
    pollfd reader_held{held->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&reader_held, 1, 10000), 1);
    cluster().agent.end_output();
  });
  EXPECT_NO_THROW(s->_run());
  EXPECT_EQ(files().out_text(), "out\r\n");
  release->set();
  user.join();
  close(keyboard[1]);
}

}  // namespace
}  // namespace cli::cluster

namespace cli::cluster {
namespace {

TEST_F(SessionTest, EveryAgentRequestCarriesTheAgentCredentials) {
  script([](AgentScript& s) { s.echo_input = true; });
  EXPECT_EQ(
      session("typed", -1, "[agent]\nprincipal = \"ops\"\nsecret = \"pw\"\n").exec("cat", {}, true),
      0);
  EXPECT_EQ(files().out_text(), "typed");
  // Every request has reached the agent once the upload has been answered.
  ASSERT_TRUE(cluster().agent.wait_for([](auto& requests) {
    // The four are the launch, the probe, the upload and the wait. Their number alone is not
    // enough, since the upload could still be in progress, so each must also be complete.
    return requests.size() == 4 && std::all_of(requests.begin(), requests.end(),
                                               [](const AgentRequest& r) { return r.complete; });
  }));
  for (const AgentRequest& r : cluster().agent.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Basic b3BzOnB3") << r.type;  // ops:pw
  }

  script();
  EXPECT_EQ(session().exec("ls"), 0);
  for (const AgentRequest& r : cluster().agent.requests()) {
    // Without a configured principal the header is left out altogether, not sent empty.
    EXPECT_FALSE(r.headers.count("Authorization")) << r.type;
  }
}

}  // namespace
}  // namespace cli::cluster

namespace cli::cluster {
namespace {

// Streams that are no record stream, or that break off, end the session with one parsing error
// at once: nothing of an unbounded length line or of a record above the bound is collected. The
// output of the records that came before the fault is printed first.
TEST_F(SessionTest, MalformedUnboundedOrCutStreamsAreParsingErrors) {
  const std::string megabyte(1 << 20, 'A');
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string message;
    std::string out;
  } cases[] = {
      {"a length of 2^63-1, then payload",
       {"9223372036854775807\n", megabyte, megabyte},
       "Error parsing output stream: Failed to decode length'b'9223372036854775807'': the record "
       "length 9223372036854775807 is above the limit of 67108864 bytes",
       ""},
      {"a body without a line feed",
       {output_record("STDOUT", "first\n"), megabyte, megabyte},
       "Error parsing output stream: Failed to decode length'b'" + std::string(257, 'A') +
           "'': the length line is longer than 256 bytes",
       "first\n"},
      {"a stream that stops inside a record",
       {output_record("STDOUT", "before\n"), "40\n{\"type\": \"DATA\""},
       "Error parsing output stream: The stream ended inside a record: 15 of its 40 payload "
       "bytes arrived",
       "before\n"},
      {"a stream that stops after a length line",
       {output_record("STDOUT", "a"), output_record("STDERR", "b") + "5\n"},
       "Error parsing output stream: The stream ended inside a record: 0 of its 5 payload bytes "
       "arrived",
       "a"},
      {"an HTML page without a line feed",
       {"<html><body>Not Found</body></html>"},
       "Error parsing output stream: The stream ended inside a length line: "
       "b'<html><body>Not Found</body></html>'",
       ""},
  };
  for (const Case& c : cases) {
    script([&](AgentScript& s) { s.output_pieces = c.pieces; });
    EXPECT_EQ(cli_error([&] { session().exec("cat"); }), c.message) << c.name;
    EXPECT_EQ(files().out_text(), c.out) << c.name;
    EXPECT_TRUE(cluster().agent.requests_of("WAIT_CONTAINER").empty()) << c.name;
  }
}

// Writes at most three bytes at a time, and fails every third call with EINTR.
ssize_t write_in_crumbs(int fd, const void* data, std::size_t size) {
  static std::atomic<int> calls{0};
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  return write(fd, data, std::min<std::size_t>(size, 3));
}

TEST_F(SessionTest, ShortWritesStillWriteEveryByteInOrder) {
  std::string out, err, stream;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(i % 7, '.') + "\n";
    (i % 4 == 0 ? err : out) += line;
    stream += output_record(i % 4 == 0 ? "STDERR" : "STDOUT", line);
  }
  script([&](AgentScript& s) { s.output_pieces = {stream}; });
  session();
  SessionIo io{files().in, files().out, files().err, terminal_, write_in_crumbs};
  Config config = cluster().config();
  EXPECT_EQ(TaskIO(cluster().master.address(), config, "t1", io).exec("cat"), 0);
  EXPECT_EQ(files().out_text(), out);
  EXPECT_EQ(files().err_text(), err);
}

// Output that cannot be written ends the session with the error line of every other command; a
// reader that went away (EPIPE) stays a quiet end, which the program turns into status 141.
TEST_F(SessionTest, FailedWritesOfTheOutputAreErrors) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  const int gone = pipe_fds[1];
  struct Case {
    std::string stream;
    bool to_full;  // else to the pipe without a reader
    std::string message;
  } cases[] = {
      {"STDOUT", true, "Unable to write to standard output: No space left on device"},
      {"STDERR", true, "Unable to write to standard error: No space left on device"},
      {"STDOUT", false, "not a CLIException: write: Broken pipe"},
      {"STDERR", false, "not a CLIException: write: Broken pipe"},
  };
  signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    script([&](AgentScript& s) { s.output_pieces = {output_record(c.stream, "lost\n")}; });
    session();
    const int target = c.to_full ? full : gone;
    SessionIo io{files().in, c.stream == "STDOUT" ? target : files().out,
                 c.stream == "STDERR" ? target : files().err, terminal_};
    Config config = cluster().config();
    EXPECT_EQ(cli_error([&] { TaskIO(cluster().master.address(), config, "t1", io).exec("cat"); }),
              c.message)
        << c.stream << " " << c.to_full;
  }
  close(full);
  close(gone);
}

}  // namespace
}  // namespace cli::cluster
