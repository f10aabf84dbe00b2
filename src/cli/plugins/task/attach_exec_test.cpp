// The task plugin's attach and exec commands, run as the real program against a fake master and
// agent, on a pseudo-terminal where the command needs one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>

#include <string>
#include <vector>

#include "cli/zorva/terminal.h"
#include "testing/program.h"
#include "testing/session_cluster.h"
#include "testing/temp_dir.h"
#include "testing/terminal_child.h"

namespace cli::plugins::task {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::AgentRequest;
using testing_support::AgentScript;
using testing_support::output_record;
using testing_support::same_attributes;
using testing_support::SessionCluster;
using testing_support::TerminalChild;

// Leaves two objects open, which the builders below close along with their own: size_record() ends
// in six braces, data_record() in four.
const std::string INPUT_PREFIX =
    R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": {"type": "PROCESS_IO", )";

// The tests compare records as whole strings, so spacing and member order here must equal what the
// program sends.
std::string size_record(int rows, int columns) {
  return INPUT_PREFIX +
         R"("process_io": {"type": "CONTROL", "control": {"type": "TTY_INFO", "tty_info": )"
         R"({"window_size": {"rows": )" +
         std::to_string(rows) + R"(, "columns": )" + std::to_string(columns) + "}}}}}}";
}

// Takes text that is already base64. An empty string gives the record that ends the input.
std::string data_record(const std::string& base64) {
  return INPUT_PREFIX + R"("process_io": {"type": "DATA", "data": {"type": "STDIN", "data": ")" +
         base64 + "\"}}}}";
}

// The records of the input upload (the second input request) seen so far.
std::vector<std::string> upload_records(const std::vector<AgentRequest>& requests) {
  // The first input request is the probe made before the upload, so it is counted and passed over.
  // Until a second one arrives the result is empty, which lets wait_for() conditions test its
  // size.
  int seen = 0;
  for (const AgentRequest& r : requests) {
    if (r.type == "ATTACH_CONTAINER_INPUT" && ++seen == 2) return r.records;
  }
  return {};
}

bool upload_has(const std::vector<AgentRequest>& requests, const std::string& record) {
  for (const std::string& r : upload_records(requests)) {
    if (r == record) return true;
  }
  return false;
}

std::size_t count_of(const std::vector<AgentRequest>& requests, const std::string& type) {
  std::size_t n = 0;
  for (const AgentRequest& r : requests) n += r.type == type;
  return n;
}

// Holds the fake cluster and the terminal state for one session. script() must run before the
// other helpers, since they dereference `cluster_`. It may be called again within a test, and each
// call puts a fresh cluster in place of the last, with no requests recorded.
class SessionCommand : public ::testing::Test {
 protected:
  void script(const std::function<void(AgentScript&)>& edit = {}) {
    AgentScript script;
    if (edit) edit(script);
    cluster_ = std::make_unique<SessionCluster>(std::move(script));
  }
  SessionCluster& cluster() { return *cluster_; }
  std::map<std::string, std::string> env() {
    return {{"ZORVA_CLI_CONFIG", cluster_->config_path()}};
  }
  std::unique_ptr<TerminalChild> start(const std::vector<std::string>& args) {
    auto child = std::make_unique<TerminalChild>(ZORVA_BINARY, args, env());
    // Kept so that a test can compare the terminal afterwards. It belongs to the child started
    // last, so a loop must finish its checks before the next start().
    original_ = child->initial_attributes();
    return child;
  }

  termios original_{};
  std::unique_ptr<SessionCluster> cluster_;
};

// The four commands want a terminal and run_program() gives them none, so they must stop with the
// same error.
TEST_F(SessionCommand, TerminalCommandsNeedATerminal) {
  script();
  for (std::vector<std::string> args : {std::vector<std::string>{"task", "attach", "t1"},
                                        {"task", "attach", "--no-stdin", "t1"},
                                        {"task", "exec", "-t", "t1", "ls"},
                                        {"task", "exec", "-i", "-t", "t1", "ls"}}) {
    auto result = testing_support::run_program(ZORVA_BINARY, args, env(), "", 20);
    EXPECT_EQ(result.err, "Error: Must be running in a tty to pass the '--tty flag'.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
  }
  // The refusal comes before the agent is contacted, so nothing has been launched there.
  EXPECT_TRUE(cluster().agent.requests().empty());

  // Without "-t" no terminal is required, so this command gets as far as looking up the task, and
  // fails because "t9" is not running.
  auto missing =
      testing_support::run_program(ZORVA_BINARY, {"task", "exec", "t9", "ls"}, env(), "", 20);
  EXPECT_EQ(missing.err, "Error: Unable to find running task 't9' from leading master 'http://" +
                             cluster().master.address() + "'.\n");
  EXPECT_EQ(missing.status, 1);
}

TEST_F(SessionCommand, ExecWithoutTerminalStreamsAPipeAndExitsWithTheProcessStatus) {
  std::string big;
  // The rows come to 188,890 bytes, more than a Linux pipe holds by default, so input and output
  // must flow at the same time and in many pieces.
  for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i) + "\n";
  script([](AgentScript& s) { s.echo_input = true; });
  // A wait status keeps the exit code in its second byte: 2560 is 10 * 256, hence the exit status
  // 10 below.
  cluster().agent.set_wait_status(2560);
  auto result = testing_support::run_program(ZORVA_BINARY, {"task", "exec", "-i", "t1", "cat"},
                                             env(), big, 60);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, big);
  EXPECT_EQ(result.status, 10);
}

TEST_F(SessionCommand, InteractiveTerminalExec) {
  script([](AgentScript& s) { s.echo_input = true; });
  cluster().agent.set_wait_status(9);
  auto child = start({"task", "exec", "-i", "-t", "t1", "bash"});
  auto& agent = cluster().agent;

  // Raw mode, and the two size records right after the opening record.
  ASSERT_TRUE(agent.wait_for([](auto& r) { return upload_records(r).size() >= 3; }));
  EXPECT_TRUE(same_attributes(child->attributes(), cluster::raw_mode(original_)));
  std::vector<std::string> first = upload_records(agent.requests());
  EXPECT_THAT(first[0], HasSubstr(R"("type": "CONTAINER_ID")"));
  EXPECT_EQ(first[1], size_record(0, 0));
  EXPECT_EQ(first[2], size_record(24, 80));

  child->type("hi\r");
  ASSERT_TRUE(agent.wait_for([](auto& r) { return upload_has(r, data_record("aGkN")); }));
  child->resize(40, 132);
  ASSERT_TRUE(agent.wait_for([](auto& r) { return upload_has(r, size_record(40, 132)); }));

  // The detach sequence split across two reads.
  ASSERT_TRUE(child->type_and_wait_until_read("\x10"));
  child->type("\x11");
  EXPECT_EQ(child->wait(), 137);  // exec still waits for the process: signal 9
  EXPECT_EQ(child->err(), "");
  EXPECT_EQ(child->out(), "hi\r\r\n");
  EXPECT_TRUE(same_attributes(child->attributes(), original_));

  EXPECT_TRUE(agent.wait_for([](auto& r) { return upload_has(r, data_record("")); }));
  std::vector<std::string> upload = upload_records(agent.requests());
  ASSERT_FALSE(upload.empty());
  EXPECT_EQ(upload.back(), data_record(""));
  for (const std::string& record : upload) {
    EXPECT_THAT(record, Not(HasSubstr(R"("data": "EA)"))) << "the detach sequence was sent";
    EXPECT_THAT(record, Not(HasSubstr(R"("data": "EQ)"))) << "the detach sequence was sent";
  }
  EXPECT_EQ(count_of(agent.requests(), "WAIT_CONTAINER"), 1u);
}

TEST_F(SessionCommand, AttachDetachesWithoutAskingForTheStatus) {
  // A nested container would otherwise have its status asked for; after a detach it is not.
  for (bool nested : {false, true}) {
    // Keeping the output stream open after its one piece leaves the detach as the sole reason for
    // the session to end.
    script([](AgentScript& s) {
      s.output_pieces = {output_record("STDOUT", "attached\r\n")};
      s.end_after_pieces = false;
    });
    // 256 stands for exit code 1. The program ending with 0 below thus shows that this status was
    // not used.
    cluster().agent.set_wait_status(256);
    if (nested) {
      cluster().serve_tasks(
          R"({"tasks": [)" +
          SessionCluster::running_task(R"({"value": "c2", "parent": {"value": "c1"}})") + "]}");
    }
    auto child = start({"task", "attach", "t1"});
    auto& agent = cluster().agent;
    ASSERT_TRUE(child->wait_for_output("attached\r\n"));
    // Input and detach sequence arrive together, so the program has to find the sequence inside a
    // longer piece of text.
    child->type("ab\x10\x11");
    EXPECT_EQ(child->wait(), 0);
    // What was received before the detach comes first, then the new line, once.
    EXPECT_EQ(child->out(), "attached\r\n\r\n");
    EXPECT_TRUE(same_attributes(child->attributes(), original_));
    // The agent reads what reached it before the program ended.
    EXPECT_TRUE(agent.wait_for([](auto& r) { return upload_has(r, data_record("")); }));
    std::vector<AgentRequest> requests = agent.requests();
    // The output request comes first, and for a nested container it must name the parent as well.
    EXPECT_EQ(requests.front().body,
              std::string(R"({"type": "ATTACH_CONTAINER_OUTPUT", "attach_container_output": )") +
                  (nested ? R"({"container_id": {"value": "c2", "parent": {"value": "c1"}}}})"
                          : R"({"container_id": {"value": "c1"}}})"));
    EXPECT_EQ(count_of(requests, "WAIT_CONTAINER"), 0u);
    // "YWIQEQ==" is "ab" followed by Ctrl-P and Ctrl-Q. The typed bytes must not be forwarded with
    // the sequence still in them.
    EXPECT_FALSE(upload_has(requests, data_record("YWIQEQ==")));
    EXPECT_EQ(upload_records(requests).back(), data_record(""));
  }
}

// Every way a terminal session can end, on a real pseudo-terminal: the terminal attributes are
// what they were before, the exit status is the one due, and the program ends well within the
// agent requests' 30-second time-out.
TEST_F(SessionCommand, EveryWayOutRestoresTheTerminalPromptly) {
  enum class Ready { RAW, UPLOAD, PROBE, ANSWERED_EARLY };
  struct Case {
    std::string name;
    std::function<void(AgentScript&)> script;
    std::vector<std::string> args;
    Ready ready;
    std::function<void(TerminalChild&)> act;
    int status;
    std::string err;
    std::size_t waits;  // WAIT_CONTAINER requests
  };
  auto sends = [](int signum) { return [signum](TerminalChild& c) { c.signal(signum); }; };
  auto types = [](std::string bytes) { return [bytes](TerminalChild& c) { c.type(bytes); }; };
  auto endless = [](AgentScript& s) { s.end_after_pieces = false; };
  const std::vector<std::string> exec = {"task", "exec", "-i", "-t", "t1", "cat"};
  const std::vector<std::string> attach = {"task", "attach", "t1"};
  const Case cases[] = {
      // Signals that end the program while it holds the terminal.
      {"SIGTERM on exec", endless, exec, Ready::UPLOAD, sends(SIGTERM), 128 + SIGTERM, "", 0},
      {"SIGHUP on exec", endless, exec, Ready::UPLOAD, sends(SIGHUP), 128 + SIGHUP, "", 0},
      {"SIGQUIT on exec", endless, exec, Ready::UPLOAD, sends(SIGQUIT), 128 + SIGQUIT, "", 0},
      {"SIGINT on exec", endless, exec, Ready::UPLOAD, sends(SIGINT), 0, "", 0},
      {"SIGTERM on attach", endless, attach, Ready::UPLOAD, sends(SIGTERM), 128 + SIGTERM, "", 0},
      {"SIGHUP on attach", endless, attach, Ready::UPLOAD, sends(SIGHUP), 128 + SIGHUP, "", 0},
      // Agents that leave a request unanswered: the detach takes effect all the same.
      {"launch never answered", [](AgentScript& s) { s.hold_output_request = true; }, exec,
       Ready::RAW, types("\x10\x11"), 0, "", 1},
      {"input probe never answered",
       [](AgentScript& s) {
         s.end_after_pieces = false;
         s.hold_probe = true;
       },
       attach, Ready::PROBE, types("\x10\x11"), 0, "", 0},
      {"upload answered early, then a detach",
       [](AgentScript& s) {
         s.end_after_pieces = false;
         s.answer_upload_after_records = 3;
       },
       attach, Ready::ANSWERED_EARLY, types("\x10\x11"), 0, "", 0},
      {"upload answered early, then input",
       [](AgentScript& s) {
         s.end_after_pieces = false;
         s.answer_upload_after_records = 3;
       },
       attach, Ready::ANSWERED_EARLY,
       [](TerminalChild& c) {
         // A key typed before the answer has reached the program still goes out on the
         // connection; the first one after it ends the program. Keys go on until it has ended:
         // one left unread for a while proves nothing on a loaded machine.
         for (int keys = 0; keys < 50 && c.running(); ++keys) {
           c.type_and_wait_until_read("x", std::chrono::milliseconds(500));
         }
       },
       1,
       "Error: The agent ended the input stream early; the input typed since could not be "
       "sent.\n",
       0},
      // Detach timings: in one read, split across reads, after a run of Ctrl-P.
      {"detach in one read", endless, exec, Ready::UPLOAD, types("\x10\x11"), 0, "", 1},
      {"detach split across reads", endless, exec, Ready::UPLOAD,
       [](TerminalChild& c) {
         ASSERT_TRUE(c.type_and_wait_until_read("\x10"));
         c.type("\x11");
       },
       0, "", 1},
      {"detach after Ctrl-P Ctrl-P, byte by byte", endless, attach, Ready::UPLOAD,
       [](TerminalChild& c) {
         ASSERT_TRUE(c.type_and_wait_until_read("\x10"));
         ASSERT_TRUE(c.type_and_wait_until_read("\x10"));
         c.type("\x11");
       },
       0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    auto child = start(c.args);
    auto& agent = cluster().agent;
    switch (c.ready) {
      case Ready::RAW:
        ASSERT_TRUE(agent.wait_for([](auto& r) { return !r.empty(); }));
        for (int i = 0; i < 2000 && same_attributes(child->attributes(), original_); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        break;
      case Ready::UPLOAD:
        ASSERT_TRUE(agent.wait_for([](auto& r) { return upload_records(r).size() >= 3; }));
        break;
      case Ready::PROBE:
        ASSERT_TRUE(
            agent.wait_for([](auto& r) { return count_of(r, "ATTACH_CONTAINER_INPUT") >= 1; }));
        break;
      case Ready::ANSWERED_EARLY:
        ASSERT_TRUE(agent.wait_for([](auto& r) {
          for (const AgentRequest& request : r) {
            if (request.answered_early) return true;
          }
          return false;
        }));
        break;
    }
    EXPECT_TRUE(same_attributes(child->attributes(), cluster::raw_mode(original_)));
    c.act(*child);
    int status = -1;
    EXPECT_NO_THROW(status = child->wait(std::chrono::seconds(10)));
    EXPECT_TRUE(same_attributes(child->attributes(), original_));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(child->err(), c.err);
    if (c.status == 0 && c.err.empty() && c.name.find("SIG") == std::string::npos) {
      EXPECT_EQ(child->out(), "\r\n");
    }
    EXPECT_EQ(count_of(agent.requests(), "WAIT_CONTAINER"), c.waits);
  }
}

// After a detach the program gives the upload a moment to carry the end of the input, so that the
// agent learns of the detach: here the upload can start only once the terminal is back.
TEST_F(SessionCommand, DetachWaitsBrieflyForTheUploadToCarryTheEndOfTheInput) {
  script([](AgentScript& s) {
    s.end_after_pieces = false;
    s.hold_probe = true;
  });
  auto child = start({"task", "attach", "t1"});
  auto& agent = cluster().agent;
  ASSERT_TRUE(agent.wait_for([](auto& r) { return count_of(r, "ATTACH_CONTAINER_INPUT") >= 1; }));
  child->type("\x10\x11");
  for (int i = 0; i < 2000 && !same_attributes(child->attributes(), original_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(same_attributes(child->attributes(), original_));
  agent.release_probe();
  EXPECT_EQ(child->wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(child->out(), "\r\n");
  // The upload's last record is the end of the input, and its body has ended.
  EXPECT_TRUE(agent.wait_for([](auto& requests) {
    int seen = 0;
    for (const AgentRequest& r : requests) {
      if (r.type != "ATTACH_CONTAINER_INPUT" || ++seen != 2) continue;
      return r.complete && !r.records.empty() && r.records.back() == data_record("");
    }
    return false;
  }));
}

TEST_F(SessionCommand, DetachEndsTheProgramWhileOutputStillFlows) {
  script([](AgentScript& s) { s.end_after_pieces = false; });
  auto child = start({"task", "attach", "t1"});
  auto& agent = cluster().agent;
  ASSERT_TRUE(agent.wait_for([](auto& r) { return upload_records(r).size() >= 3; }));
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      agent.push_output(output_record("STDOUT", std::string(4000, 'o')));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(child->wait_for_output(std::string(4000, 'o')));  // the output flows
  child->type("\x10\x11");
  int status = child->wait();
  stop = true;
  feeder.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(child->err(), "");
  EXPECT_THAT(child->out(), HasSubstr("\r\n"));
  EXPECT_TRUE(same_attributes(child->attributes(), original_));
}

TEST_F(SessionCommand, AttachWithoutInputWaitsOnlyForNestedContainers) {
  for (bool nested : {false, true}) {
    script([](AgentScript& s) { s.output_pieces = {output_record("STDERR", "done\n")}; });
    // 256 stands for exit code 1. A nested container passes it on as the program's status, while a
    // plain one ends with 0 because it is not asked for.
    cluster().agent.set_wait_status(256);
    if (nested) {
      cluster().serve_tasks(
          R"({"tasks": [)" +
          SessionCluster::running_task(R"({"value": "c2", "parent": {"value": "c1"}})") + "]}");
    }
    auto child = start({"task", "attach", "--no-stdin", "t1"});
    EXPECT_EQ(child->wait(), nested ? 1 : 0);
    // A STDERR record must come out on the program's standard error, not on its standard output.
    EXPECT_EQ(child->err(), "done\n");
    EXPECT_TRUE(same_attributes(child->attributes(), original_));
    std::vector<AgentRequest> requests = cluster().agent.requests();
    // With "--no-stdin" even the probe is left out, so no input request of either kind may appear.
    EXPECT_EQ(count_of(requests, "ATTACH_CONTAINER_INPUT"), 0u);
    EXPECT_EQ(count_of(requests, "WAIT_CONTAINER"), nested ? 1u : 0u);
  }
}

TEST_F(SessionCommand, FailuresRestoreTheTerminalAndAreReported) {
  // The first two cases differ only in the end of the agent's message. The full sentence is turned
  // into advice about the missing TTY, while the shorter text is reported as an unexpected error
  // with its URL and HTTP status.
  struct Case {
    std::function<void(AgentScript&)> script;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {[](AgentScript& s) {
         s.output_status = 500;
         s.output_error_body = "I/O switchboard server was disabled for this container";
       },
       {"task", "attach", "t1"},
       "Error: Unable to attach to a task launched without a TTY.\n"},
      {[](AgentScript& s) {
         s.output_status = 500;
         s.output_error_body = "I/O switchboard server was disabled";
       },
       {"task", "attach", "t1"},
       "zorva: unexpected error: The url "
       "'http://{agent}/api/v1' returned HTTP 500: I/O switchboard server was disabled\n"},
      {[](AgentScript& s) {
         s.output_pieces = {output_record("STDOUT", "x")};
         // The stream is left open so that abort_output() cuts it off in mid-transfer instead of
         // after a proper end.
         s.end_after_pieces = false;
       },
       {"task", "exec", "-i", "-t", "t1", "sh"},
       "Error: Error parsing output stream: transfer closed with outstanding read data "
       "remaining.\n"},
  };
  for (const Case& c : cases) {
    script(c.script);
    auto child = start(c.args);
    // The attach cases fail on the output request itself, so there is no upload to wait for and
    // nothing to abort.
    if (c.args[1] == "exec") {
      // The agent goes away mid-stream once the session holds the terminal in raw mode.
      ASSERT_TRUE(cluster().agent.wait_for([](auto& r) { return upload_records(r).size() >= 3; }));
      cluster().agent.abort_output();
    }
    EXPECT_EQ(child->wait(), 1);
    std::string error = c.error;
    // The agent's address is known once the cluster runs, so the seven characters "{agent}" are
    // replaced here and not in the table.
    if (auto at = error.find("{agent}"); at != std::string::npos) {
      error.replace(at, 7, cluster().agent.address());
    }
    EXPECT_EQ(child->err(), error);
    EXPECT_TRUE(same_attributes(child->attributes(), original_));
    EXPECT_EQ(count_of(cluster().agent.requests(), "WAIT_CONTAINER"), 0u);
  }
}

// A session's output that cannot be written, and an output stream that cannot be unframed, end
// the program with one error line and status 1.
TEST_F(SessionCommand, OutputFailuresEndTheProgramWithOneErrorLine) {
  const struct {
    std::vector<std::string> pieces;
    std::string redirect;
    std::string err;
  } cases[] = {
      {{output_record("STDOUT", "hi\n")},
       ">/dev/full",
       "Error: Unable to write to standard output: No space left on device.\n"},
      {{"9223372036854775807\n", std::string(1 << 20, 'x')},
       ">/dev/null",
       "Error: Error parsing output stream: Failed to decode length'b'9223372036854775807'': the "
       "record length 9223372036854775807 is above the limit of 67108864 bytes.\n"},
      {{output_record("STDOUT", "hi\n"), "10\n{}"},
       ">/dev/null",
       "Error: Error parsing output stream: The stream ended inside a record: 2 of its 10 "
       "payload bytes arrived.\n"},
  };
  for (const auto& c : cases) {
    script([&](AgentScript& s) { s.output_pieces = c.pieces; });
    auto result = testing_support::run_program(
        "/bin/sh", {"-c", "exec \"$0\" task exec t1 echo hi " + c.redirect, ZORVA_BINARY}, env(),
        "", 20);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(count_of(cluster().agent.requests(), "WAIT_CONTAINER"), 0u);
  }
}

// A standard descriptor that is closed when the program starts stays closed for the session: the
// session's own descriptors (sockets, events) never take its number, so nothing is read from
// or written into them in its place.
TEST_F(SessionCommand, ClosedStandardDescriptorsStayClosed) {
  const std::string out = output_record("STDOUT", "out\n");
  const std::string err = output_record("STDERR", "err\n");
  const struct {
    std::string command;
    std::vector<std::string> pieces;  // the output stream
    bool ends;                        // whether the stream ends after them
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"-i t1 cat <&-",
       {},
       false,
       "",
       "Error: Unable to read standard input: Bad file descriptor.\n",
       1},
      // Without -i standard input is not read.
      {"t1 echo hi <&-", {out}, true, "out\n", "", 0},
      {"t1 echo hi >&-",
       {out},
       false,
       "",
       "Error: Unable to write to standard output: Bad file descriptor.\n",
       1},
      // The command's standard error has nowhere to go, and the error line neither.
      {"t1 sh 2>&-", {out, err}, false, "out\n", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    script([&](AgentScript& s) {
      s.output_pieces = c.pieces;
      s.end_after_pieces = c.ends;
    });
    auto result = testing_support::run_program(
        "/bin/sh", {"-c", "exec \"$0\" task exec " + c.command, ZORVA_BINARY}, env(), "", 20);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // Only a session that ends well asks for the command's status.
    EXPECT_EQ(count_of(cluster().agent.requests(), "WAIT_CONTAINER"), c.status == 0 ? 1u : 0u);
  }
}

// Runs once with the terminal in raw mode and once without "-t", since both must end the same way
// when nobody reads their output.
TEST_F(SessionCommand, OutputReaderGoneEndsTheProgramQuietlyWithTheTerminalRestored) {
  // As `zorva task exec T seq 1 1000000 | head -1` does: standard output closes mid-session.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"task", "exec", "-i", "-t", "t1", "sh"},
        std::vector<std::string>{"task", "exec", "t1", "seq", "1", "1000000"}}) {
    SCOPED_TRACE(args[2]);
    script([](AgentScript& s) {
      s.output_pieces = {output_record("STDOUT", "nobody reads this\n")};
      s.end_after_pieces = false;
    });
    // Built directly because start() does not pass the last argument, which here leaves standard
    // output without a reader.
    TerminalChild child(ZORVA_BINARY, args, env(), 24, 80, false);
    termios original = child.initial_attributes();
    // 141 is 128 + 13, the status a shell shows for a program ended by SIGPIPE.
    EXPECT_EQ(child.wait(), 141);
    EXPECT_EQ(child.err(), "");
    EXPECT_TRUE(same_attributes(child.attributes(), original));
  }
}

TEST_F(SessionCommand, UnusableTerminalSizeEndsTheSessionAfterRestoringTheTerminal) {
  script();
  testing_support::TempDir bin;
  // This script stands in for the system's `stty` and prints three numbers where rows and columns
  // are expected.
  std::string stty = bin.write("stty", "#!/bin/sh\necho 24 80 1\n");
  // The script must be executable to be found through PATH.
  chmod(stty.c_str(), 0700);
  // start() passes just the configuration path, so the child is built here with the script's
  // directory ahead of the system ones in PATH.
  auto child = std::make_unique<TerminalChild>(
      ZORVA_BINARY, std::vector<std::string>{"task", "exec", "-i", "-t", "t1", "sh"},
      std::map<std::string, std::string>{{"ZORVA_CLI_CONFIG", cluster().config_path()},
                                         {"PATH", bin.path() + ":/usr/bin:/bin"}});
  termios original = child->initial_attributes();
  EXPECT_EQ(child->wait(), 1);
  EXPECT_THAT(child->err(), HasSubstr("expected 2 values from 'stty size', got 3"));
  EXPECT_TRUE(same_attributes(child->attributes(), original));
  // The session failed on the program's side, so it must not go on to ask for the process's
  // status.
  EXPECT_EQ(count_of(cluster().agent.requests(), "WAIT_CONTAINER"), 0u);
}

}  // namespace
}  // namespace cli::plugins::task
