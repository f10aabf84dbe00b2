// The cluster programs, started from the build tree as the scenarios start them: master
// endpoints, task launching and cleanup, and sessions through the agent's API.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "agent/agent_api.h"
#include "common/ids.h"
#include "common/process_alive.h"
#include "json/writer.h"
#include "tests/agent_api_client.h"
#include "tests/cluster_process.h"

namespace zorva_cluster::testing {
namespace {

using namespace std::chrono_literals;

// A parsed endpoint answer that stays valid as long as this object.
class Json {
 public:
  // The elements handed out point into parser_, so a Json must be kept in a variable for as long
  // as they are used. Asking a temporary one for a mere count is fine.
  explicit Json(const std::string& text) : text_(text) {
    auto result = parser_.parse(text_);
    ok_ = !result.error();
    if (ok_) root_ = result.value_unsafe();
  }
  bool ok() const { return ok_; }
  simdjson::dom::element root() const { return root_; }
  // The elements of the array under `key`; none when the answer is not such an object.
  std::vector<simdjson::dom::element> array(const char* key) const {
    std::vector<simdjson::dom::element> items;
    simdjson::dom::array list;
    // ok_ is tested first because root_ is still a default element after a failed parse and must
    // not be indexed.
    if (!ok_ || root_[key].get(list)) return items;
    for (auto item : list) items.push_back(item);
    return items;
  }

 private:
  std::string text_;
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
  bool ok_ = false;
};

// A missing or non-string field gives a visible placeholder instead of an exception, so a failed
// comparison names the key that was absent.
std::string text(simdjson::dom::element element, const char* key) {
  std::string_view value;
  if (element[key].get(value)) return "<missing " + std::string(key) + ">";
  return std::string(value);
}

// The result includes the surrounding quotes, so it can be pasted into JSON as a value.
std::string quoted(const std::string& value) {
  std::string out;
  json::append_escaped(out, value);
  return out;
}

// A file that cannot be opened reads as "". The tests rely on this when they poll for a file that
// a task has yet to write.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_.start_master();
    cluster_.start_agent();
    // Registration happens some time after the agent process starts, so the tests begin only once
    // the master lists it. Launching a task earlier would find no agent to run it.
    ASSERT_TRUE(eventually([this] { return agents().size() == 1; })) << cluster_.agent().output();
  }

  std::vector<simdjson::dom::element> agents() {
    // Kept in a member because the returned elements point into its parser. The next call replaces
    // it, so elements from an earlier call must not be used after that; callers copy the strings
    // they need.
    slaves_ = std::make_unique<Json>(http_get(cluster_.master_port(), "/slaves").body);
    return slaves_->array("slaves");
  }

  // The master's task object of the task named `name`, as text, or "".
  std::string task_state(const std::string& name) {
    // Fetched anew on each call, which is what lets reaches() poll it. The result is the state of
    // the first task with that name, so tests give their tasks distinct names.
    Json tasks(http_get(cluster_.master_port(), "/tasks").body);
    for (auto task : tasks.array("tasks")) {
      if (text(task, "name") == name) return text(task, "state");
    }
    return "";
  }

  bool reaches(const std::string& name, const std::string& state) {
    return eventually([&] { return task_state(name) == state; }, 1s);
  }

  TestCluster cluster_;
  std::unique_ptr<Json> slaves_;
};

TEST_F(ClusterTest, AgentRegistersAndIsGoneOnceItsProcessIsReaped) {
  auto list = agents();
  ASSERT_EQ(list.size(), 1u);
  auto agent = list.at(0);
  EXPECT_EQ(text(agent, "pid"), "slave(1)@127.0.0.1:" + std::to_string(cluster_.agent_port()));
  EXPECT_EQ(text(agent, "hostname"), host_name());
  EXPECT_TRUE(agent["active"].get_bool().value());
  EXPECT_FALSE(text(agent, "id").empty());
  EXPECT_TRUE(agent["resources"]["cpus"].is_number());

  // The script replaced itself with the program, so the harness's signal reaches it.
  EXPECT_EQ(
      std::filesystem::read_symlink("/proc/" + std::to_string(cluster_.agent().pid()) + "/exe")
          .filename(),
      "zorva-agent");
  // SIGKILL leaves the agent no chance to sign off, so the master has to notice the loss by
  // itself.
  cluster_.agent().kill_and_reap();
  // Checked once, at once: no grace period.
  EXPECT_EQ(agents().size(), 0u);
}

TEST_F(ClusterTest, TasksReachTheirStatesAndKeepTheirContainersWhileTheLauncherRuns) {
  struct Case {
    const char* name;
    const char* command;
    const char* state;
    const char* final_state;  // after the launcher has been killed
  };
  // The first task runs until its launcher is killed and so ends as TASK_KILLED. The other two
  // have already ended by themselves, and killing their launchers must not change the state they
  // reached.
  const Case cases[] = {
      {"sleeper", "sleep 1000", "TASK_RUNNING", "TASK_KILLED"},
      {"quick", "true", "TASK_FINISHED", "TASK_FINISHED"},
      {"failing", "exit 3", "TASK_FAILED", "TASK_FAILED"},
  };
  std::vector<std::unique_ptr<Child>> launchers;
  for (const auto& c : cases) {
    // The launchers are kept in the vector because the destructor of Child kills the process. Each
    // launch is complete before the next begins, which fixes the order in which the master lists
    // the tasks.
    launchers.push_back(cluster_.launch(c.name, c.command));
    EXPECT_TRUE(reaches(c.name, c.state)) << c.name << " is " << task_state(c.name);
  }
  std::string agent_id = text(agents().at(0), "id");
  Json tasks(http_get(cluster_.master_port(), "/tasks").body);
  Json frameworks(http_get(cluster_.master_port(), "/master/frameworks/").body);
  ASSERT_EQ(tasks.array("tasks").size(), 3u);
  ASSERT_EQ(frameworks.array("frameworks").size(), 3u);
  size_t index = 0;
  for (auto task : tasks.array("tasks")) {
    // Pairs tasks with cases by position: /tasks without a query lists them in launch order.
    const Case& c = cases[index++];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(task, "name"), c.name);
    EXPECT_EQ(text(task, "executor_id"), c.name);
    EXPECT_EQ(text(task, "slave_id"), agent_id);
    EXPECT_EQ(text(task["container"], "type"), "ZORVA");
    simdjson::dom::array statuses = task["statuses"].get_array();
    ASSERT_GE(statuses.size(), 1u);
    // TASK_RUNNING comes first even for a command as short as `true`. For "sleeper" the first and
    // the last status may be the same entry.
    EXPECT_EQ(text(statuses.at(0).value(), "state"), "TASK_RUNNING");
    EXPECT_EQ(text(statuses.at(statuses.size() - 1).value(), "state"), c.state);
    double previous = 0;
    for (auto status : statuses) {
      // The finished tasks are compared as well: their containers stay listed on the agent as long
      // as the launcher runs.
      EXPECT_EQ(text(status["container_status"]["container_id"], "value"),
                cluster_.container_of(c.name));
      // Time stamps may be equal but must not go back from one status to the next.
      EXPECT_GE(status["timestamp"].get_double().value(), previous);
      previous = status["timestamp"].get_double().value();
    }
    bool found = false;
    for (auto framework : frameworks.array("frameworks")) {
      // Each launcher is a framework of its own, so exactly one entry should match the task's
      // framework_id; `found` catches the case where none does.
      if (text(framework, "id") != text(task, "framework_id")) continue;
      found = true;
      EXPECT_EQ(text(framework, "name"), c.name);
      EXPECT_TRUE(framework["active"].get_bool().value());
      EXPECT_TRUE(framework["webui_url"].is_string());
      // An ended task moves from "tasks" to "completed_tasks". For "quick" the sizes are therefore
      // 0 and 1, for "sleeper" 1 and 0.
      bool done = std::string(c.state) != "TASK_RUNNING";
      EXPECT_EQ(framework["tasks"].get_array().size(), done ? 0u : 1u);
      EXPECT_EQ(framework["completed_tasks"].get_array().size(), done ? 1u : 0u);
      EXPECT_EQ(framework["unreachable_tasks"].get_array().size(), 0u);
    }
    EXPECT_TRUE(found);
  }

  for (size_t i = 0; i < launchers.size(); ++i) {
    launchers[i]->kill_and_reap();
    const Case& c = cases[i];
    // The launcher's death has to remove the container, also for a task that ended long before.
    EXPECT_TRUE(eventually([&] { return cluster_.container_of(c.name).empty(); }, 2s)) << c.name;
    EXPECT_TRUE(reaches(c.name, c.final_state)) << c.name << " is " << task_state(c.name);
  }
  Json after(http_get(cluster_.master_port(), "/master/frameworks/").body);
  for (auto framework : after.array("frameworks")) {
    EXPECT_FALSE(framework["active"].get_bool().value()) << text(framework, "name");
  }
}

TEST_F(ClusterTest, TasksQueriesSelectOrderAndLimit) {
  std::vector<std::unique_ptr<Child>> launchers;
  for (const char* name : {"first", "second", "third"}) {
    launchers.push_back(cluster_.launch(name, "sleep 1000"));
  }
  auto names = [this](const std::string& query) {
    HttpAnswer answer = http_get(cluster_.master_port(), "/tasks" + query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    Json json(answer.body);
    std::vector<std::string> result;
    for (auto task : json.array("tasks")) result.push_back(text(task, "name"));
    return result;
  };
  using Names = std::vector<std::string>;
  // Without a query the order is ascending, oldest first, and a limit of -1 means no limit.
  EXPECT_EQ(names(""), (Names{"first", "second", "third"}));
  EXPECT_EQ(names("?order=asc&limit=-1"), (Names{"first", "second", "third"}));
  // Ordering comes before limiting: the newest two of the three are returned, not the oldest two
  // reversed.
  EXPECT_EQ(names("?order=desc&limit=2"), (Names{"third", "second"}));
  EXPECT_EQ(names("?limit=0"), Names{});

  Json all(http_get(cluster_.master_port(), "/tasks").body);
  std::string second_id = text(all.array("tasks").at(1), "id");
  EXPECT_EQ(names("?task_id=" + second_id), Names{"second"});
  // A task id has to match as a whole; its first eight characters select nothing.
  EXPECT_EQ(names("?task_id=" + second_id.substr(0, 8)), Names{});

  // -1 is the one negative limit accepted, so -2 is an error, and so is a limit that is present
  // but empty.
  for (const char* bad : {"?order=up", "?limit=x", "?limit=-2", "?limit="}) {
    HttpAnswer answer = http_get(cluster_.master_port(), std::string("/tasks") + bad);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_NE(answer.body.find("Failed to parse query parameter"), std::string::npos) << bad;
  }
}

TEST_F(ClusterTest, KillingTheLauncherKillsEveryProcessOfTheTask) {
  // `$!` is the background sleep and `$$` the shell itself; `wait` keeps the shell alive. bg.pid
  // is written before sh.pid, so once sh.pid has content bg.pid can be read too.
  auto launcher = cluster_.launch("group", "sleep 1000 & echo $! > bg.pid; echo $$ > sh.pid; wait");
  std::string sandbox = cluster_.agent_work_dir() + "/containers/" + cluster_.container_of("group");
  ASSERT_TRUE(eventually([&] { return !read_file(sandbox + "/sh.pid").empty(); }));
  pid_t background = std::stoi(read_file(sandbox + "/bg.pid"));
  pid_t shell = std::stoi(read_file(sandbox + "/sh.pid"));
  ASSERT_TRUE(process_alive(background));
  launcher->kill_and_reap();
  EXPECT_TRUE(eventually([&] { return cluster_.container_of("group").empty(); }, 2s));
  // Checked once, without polling: by the time the container is no longer listed, its processes
  // must be gone and its sandbox removed.
  EXPECT_FALSE(process_alive(background));
  EXPECT_FALSE(process_alive(shell));
  EXPECT_FALSE(std::filesystem::exists(sandbox));
}

// A nested session in the container of a running task; the agent's answers as a client sees
// them.
class SessionTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    // The file `where` records the task's working directory. A nested session prints it to show
    // that it runs in the same directory as its parent task.
    launcher_ = cluster_.launch("host", "pwd > where; sleep 1000");
    parent_ = cluster_.container_of("host");
  }

  // `argv` must not be empty. Its first element is sent twice, as the command's value and as the
  // first argument: {"sh", "-c", "x"} gives the value "sh" and the arguments "sh", "-c", "x". With
  // "shell" false the program is run directly, not through a shell.
  std::string launch_body(const std::string& value, const std::vector<std::string>& argv,
                          bool tty = false) {
    std::string arguments;
    for (const auto& arg : argv) {
      if (!arguments.empty()) arguments += ", ";
      json::append_escaped(arguments, arg);
    }
    return R"({"type": "LAUNCH_NESTED_CONTAINER_SESSION", "launch_nested_container_session": )"
           R"({"container_id": )" +
           nested_container_id(value, parent_) + R"(, "command": {"value": )" + quoted(argv[0]) +
           R"(, "arguments": [)" + arguments + R"(], "shell": false})" +
           (tty ? R"(, "container": {"type": "ZORVA", "tty_info": {}})" : "") + "}}";
  }

  ApiAnswer wait_container(const std::string& value) {
    return post_call(cluster_.agent_port(),
                     R"({"type": "WAIT_CONTAINER", "wait_container": {"container_id": )" +
                         nested_container_id(value, parent_) + "}}");
  }

  // Returns the raw wait status, not the exit code: a process that ended with `exit 7` gives 7 <<
  // 8, which is 1792. An answer that is not JSON, or has no such number, gives -1 along with a
  // failed expectation.
  int exit_status(const std::string& value) {
    ApiAnswer answer = wait_container(value);
    EXPECT_EQ(answer.status, 200) << answer.body;
    Json json(answer.body);
    EXPECT_TRUE(json.ok()) << answer.body;
    if (!json.ok()) return -1;
    EXPECT_EQ(text(json.root(), "type"), "WAIT_CONTAINER");
    int64_t status = -1;
    EXPECT_FALSE(json.root()["wait_container"]["exit_status"].get(status)) << answer.body;
    return static_cast<int>(status);
  }

  // Held for the whole test: its destructor kills the launcher, and with it the task in whose
  // container the sessions run. As a member of the derived class it is destroyed before cluster_.
  std::unique_ptr<Child> launcher_;
  std::string parent_;
};

TEST_F(SessionTest, OutputIsStreamedPerStreamAndTheWaitStatusIsReturned) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int status;
  };
  // The second script sends a byte that is not valid UTF-8, which must come through unchanged, and
  // then kills itself. Its status is the bare signal number 9, whereas an exit code stands in the
  // next higher byte.
  const Case cases[] = {
      {"printf out; printf err >&2; cat where; exit 7", "out", "err", 7 << 8},
      {"printf 'x\\377y'; kill -9 $$", "x\xffy", "", 9},
      {"exec true", "", "", 0},
  };
  std::string sandbox = cluster_.agent_work_dir() + "/containers/" + parent_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case needs an id of its own, since the agent refuses one that has been used before.
    std::string value = new_uuid();
    ApiAnswer answer = post_call(cluster_.agent_port(), launch_body(value, {"sh", "-c", c.script}));
    ASSERT_EQ(answer.status, 200) << answer.body << answer.error;
    EXPECT_EQ(answer.error, "");
    std::string expected_out = c.out;
    // `where` is looked up relative to the session's directory, so the expected text is the
    // parent's sandbox path and a newline, after "out".
    if (c.script.find("cat where") != std::string::npos) expected_out += sandbox + "\n";
    EXPECT_EQ(output_of(answer.records, "STDOUT"), expected_out);
    EXPECT_EQ(output_of(answer.records, "STDERR"), c.err);
    // Asked after the stream has ended, so the agent must still know the status of a process that
    // is already gone.
    EXPECT_EQ(exit_status(value), c.status);
  }
}

// A program that cannot be run says why on a line of its own, and ends as it would in a shell.
TEST_F(SessionTest, AProgramThatCannotRunSaysWhy) {
  const std::string not_executable = cluster_.root() + "/not-executable";
  // A file created through ofstream has no execute permission, which is what makes running it
  // fail.
  std::ofstream(not_executable) << "echo never\n";
  struct Case {
    std::string program;
    std::string reason;
  };
  const Case cases[] = {
      {"/no/such/program", "No such file or directory"},
      {"zorva-no-such-command", "No such file or directory"},  // looked up on PATH
      {not_executable, "Permission denied"},
      {cluster_.root(), "Permission denied"},  // a directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::string value = new_uuid();
    ApiAnswer answer = post_call(cluster_.agent_port(), launch_body(value, {c.program}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(output_of(answer.records, "STDERR"),
              "zorva-agent: cannot run '" + c.program + "': " + c.reason + "\n");
    EXPECT_EQ(output_of(answer.records, "STDOUT"), "");
    // The launch is still answered with 200 and a stream; the failure shows in the text on STDERR
    // and in the exit code. 127 << 8 is 32512, the wait status of exit code 127, for the refused
    // files as well as the missing ones.
    EXPECT_EQ(exit_status(value), 127 << 8);
  }
}

// A session's output stream, read on a thread of its own so that a test can wait for its end a
// bounded time. The stream carries heartbeats, so its idle time-out never ends a session that
// goes on for good; the thread is then released by the agent's end at tear-down.
class SessionStream {
 public:
  SessionStream(int port, std::string launch) : state_(std::make_shared<State>()) {
    // The detached thread holds its own reference to the state, not to this object. A
    // SessionStream can thus be destroyed while its thread still reads, and whichever of the two
    // lasts longer frees the state.
    std::thread([state = state_, port, launch = std::move(launch)] {
      ApiAnswer answer = post_call(port, launch, [&state](const std::string& record) {
        std::lock_guard lock(state->mutex);
        state->output += output_of({record}, "STDOUT");
        return true;
      });
      // Taken only after post_call has returned: the callback above locks the same mutex, which is
      // not recursive, so holding it during the call would deadlock at the first record.
      std::lock_guard lock(state->mutex);
      state->answer = std::move(answer);
      state->ended.notify_all();
    }).detach();
  }

  // The answer once the stream has ended; nothing when it still goes on after `bound`.
  std::optional<ApiAnswer> wait_for_end(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    // The predicate covers an answer that arrived before the wait began as well as spurious
    // wake-ups. After a time-out `answer` is still empty, and that is what is returned.
    state_->ended.wait_for(lock, bound, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }

  std::string output() {
    std::lock_guard lock(state_->mutex);
    return state_->output;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    std::string output;  // what came on standard output so far
    std::optional<ApiAnswer> answer;
  };
  std::shared_ptr<State> state_;
};

TEST_F(SessionTest, ASessionThatNoInputStreamAttachesToReadsAnEmptyInput) {
  // As for `task exec T cat` without -i: nothing streams input, so cat must see its end.
  std::string value = new_uuid();
  SessionStream session(cluster_.agent_port(), launch_body(value, {"cat"}));
  std::optional<ApiAnswer> answer = session.wait_for_end(12s);
  ASSERT_TRUE(answer) << "cat still waits for its input";
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->error, "");
  EXPECT_EQ(output_of(answer->records, "STDOUT"), "");
  // `cat` exits with 0 when it reads the end of its input, so this tells a closed input from a
  // process that was killed.
  EXPECT_EQ(exit_status(value), 0);
}

// Once the input stream has ended, without its end marker, or broken, as when the client is gone
// ("task exec -i T cat < /dev/zero | head -c 100"), nothing can reach the process's standard
// input any more: the agent closes it, so cat ends. The probe, the opening record alone, leaves
// it open for the stream that follows.
TEST_F(SessionTest, AnInputStreamThatEndsOrBreaksClosesStandardInput) {
  struct Case {
    const char* what;
    bool complete;
  };
  // Broken off, the connection is closed without the final chunk; otherwise the HTTP body is
  // complete but holds no empty STDIN record. Both have to end `cat`.
  const Case cases[] = {{"broken off", false}, {"ended without its end marker", true}};
  const int port = cluster_.agent_port();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string value = new_uuid();
    SessionStream session(port, launch_body(value, {"cat"}));
    std::string id = nested_container_id(value, parent_);
    // Asked again until the launch has made the container known.
    ASSERT_TRUE(
        eventually([&] { return upload_records(port, {opening_record(id)}, true) == 200; }));
    long status = upload_records(port, {opening_record(id), stdin_record("hello\n")}, c.complete);
    // The 0 is upload_records' own value for an upload it breaks off, not something the agent
    // sent.
    EXPECT_EQ(status, c.complete ? 200 : 0);
    std::optional<ApiAnswer> answer = session.wait_for_end(10s);
    ASSERT_TRUE(answer) << "cat still waits for its input, after " << session.output();
    EXPECT_EQ(answer->error, "");
    // Input that arrived before the break is still delivered, not thrown away with the stream.
    EXPECT_EQ(session.output(), "hello\n");
    EXPECT_EQ(exit_status(value), 0);
  }
}

TEST_F(SessionTest, InputIsAppliedAsItArrivesAndItsEndClosesStandardInput) {
  std::string value = new_uuid();
  // Guards `output`, which the reader thread appends to while the test waits on it. `stream` needs
  // no lock because it is read only after the join.
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  ApiAnswer stream;
  std::thread reader([&] {
    stream = post_call(cluster_.agent_port(), launch_body(value, {"cat"}),
                       [&](const std::string& record) {
                         std::lock_guard lock(mutex);
                         output += output_of({record}, "STDOUT");
                         changed.notify_all();
                         return true;
                       });
  });
  std::string id = nested_container_id(value, parent_);
  // The probe: the opening record alone.
  ApiAnswer probe;
  // The launch runs on another thread, so the container may be unknown at first and the probe is
  // repeated. Each attempt needs a new queue, because sending one empties it.
  ASSERT_TRUE(eventually([&] {
    RecordQueue records;
    records.push(opening_record(id));
    // Without the end marker the probe would sit in pop() for 20 seconds before its body ended.
    records.finish();
    probe = post_records(cluster_.agent_port(), records);
    return probe.status == 200;
  })) << probe.status
      << probe.body;

  RecordQueue upload;
  ApiAnswer upload_answer;
  // On a thread of its own because post_records returns only when the upload is over, while this
  // test has to see output in the middle of it.
  std::thread uploader([&] { upload_answer = post_records(cluster_.agent_port(), upload); });
  upload.push(opening_record(id));
  upload.push(input_heartbeat_record());
  upload.push(stdin_record("hello\n"));
  {
    std::unique_lock lock(mutex);
    // The first line comes back while the upload is still open.
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return output == "hello\n"; })) << output;
  }
  upload.push(stdin_record("world\n"));
  // The empty STDIN record is the end marker that closes the process's standard input. finish()
  // then ends the HTTP body, which is a separate matter.
  upload.push(stdin_record(""));
  upload.finish();
  uploader.join();
  // Comes back once `cat` has seen the end of its input and its output stream has closed, so
  // `output` and `stream` can be read without the lock from here on.
  reader.join();
  EXPECT_EQ(upload_answer.status, 200) << upload_answer.body;
  EXPECT_EQ(output, "hello\nworld\n");
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(exit_status(value), 0);
}

TEST_F(SessionTest, TerminalSessionGetsItsWindowSizeAndAttachableOutput) {
  std::string value = new_uuid();
  std::mutex mutex;
  std::string output;
  ApiAnswer stream;
  std::thread reader([&] {
    stream = post_call(cluster_.agent_port(),
                       launch_body(value, {"sh", "-c", "read line; stty size; tty"}, true),
                       [&](const std::string& record) {
                         std::lock_guard lock(mutex);
                         output += output_of({record}, "STDOUT");
                         return true;
                       });
  });
  std::string id = nested_container_id(value, parent_);
  ApiAnswer attached;
  // 404 means that the launch has not made the container known yet. The callback stops at the
  // first record, and on a silent terminal the limit of one second ends the call; the status is
  // set from the headers in either case.
  ASSERT_TRUE(eventually([&] {
    attached = post_call(
        cluster_.agent_port(),
        R"({"type": "ATTACH_CONTAINER_OUTPUT", "attach_container_output": {"container_id": )" + id +
            "}}",
        [](const std::string&) { return false; }, 1);
    return attached.status != 404;
  }));
  EXPECT_EQ(attached.status, 200) << attached.body;
  RecordQueue upload;
  upload.push(opening_record(id));
  // Sent before the line that `read` is waiting for, so the size is in place when `stty size`
  // runs. That command prints rows, then columns: "33 77".
  upload.push(window_record(33, 77));
  upload.push(stdin_record("go\n"));
  upload.finish();
  ApiAnswer upload_answer = post_records(cluster_.agent_port(), upload);
  EXPECT_EQ(upload_answer.status, 200) << upload_answer.body;
  reader.join();
  // Searched for rather than compared, since a terminal's output can also hold the echoed input
  // and its own line ends.
  EXPECT_NE(output.find("33 77"), std::string::npos) << output;
  EXPECT_NE(output.find("/dev/pts/"), std::string::npos) << output;
  // Under a terminal the process has a single output, so nothing arrives as STDERR.
  EXPECT_EQ(output_of(stream.records, "STDERR"), "");
  EXPECT_EQ(exit_status(value), 0);
}

TEST_F(SessionTest, AttachingToATaskWithoutATerminalIsRefused) {
  // Prints all the time, so that an attachment made at any moment soon receives something.
  auto tty_launcher = cluster_.launch("with-tty", "while :; do echo tick; sleep 0.1; done", true);
  // Names a top-level container, an id without a parent. The callback reads on past records
  // without standard output, such as heartbeats, and stops at the first that has some.
  auto attach = [&](const std::string& container) {
    return post_call(
        cluster_.agent_port(),
        R"({"type": "ATTACH_CONTAINER_OUTPUT", "attach_container_output": {"container_id": {"value": ")" +
            container + "\"}}}",
        [](const std::string& record) { return output_of({record}, "STDOUT").empty(); }, 5);
  };
  ApiAnswer refused = attach(parent_);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, SWITCHBOARD_DISABLED);

  ApiAnswer ticking = attach(cluster_.container_of("with-tty"));
  EXPECT_EQ(ticking.status, 200) << ticking.body;
  EXPECT_NE(output_of(ticking.records, "STDOUT").find("tick"), std::string::npos);

  // The same refusal applies to input: the opening record alone is enough to get it.
  RecordQueue input;
  input.push(opening_record(R"({"value": ")" + parent_ + "\"}"));
  input.finish();
  ApiAnswer no_input = post_records(cluster_.agent_port(), input);
  EXPECT_EQ(no_input.status, 500);
  EXPECT_EQ(no_input.body, SWITCHBOARD_DISABLED);
}

TEST_F(SessionTest, QuietStreamsCarryHeartbeats) {
  std::string value = new_uuid();
  bool heartbeat = false;
  auto started = std::chrono::steady_clock::now();
  // `sleep` writes nothing, so whatever arrives comes from the agent itself. The callback stops at
  // the first heartbeat; if none came, the default idle limit of 15 seconds would end the call and
  // leave `heartbeat` false.
  ApiAnswer answer = post_call(cluster_.agent_port(), launch_body(value, {"sleep", "30"}),
                               [&](const std::string& record) {
                                 heartbeat = record.find("\"HEARTBEAT\"") != std::string::npos &&
                                             record.find("\"CONTROL\"") != std::string::npos;
                                 return !heartbeat;
                               });
  EXPECT_TRUE(heartbeat);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SessionTest, MalformedCallsGetClientErrorsWithAMessage) {
  struct Case {
    std::string body;
    long status;
    std::string message;
  };
  // Neither the id nor its parent exists on the agent.
  std::string missing = nested_container_id(new_uuid(), new_uuid());
  std::string taken = new_uuid();
  // Runs to its end before the cases start, so the 409 shows that an id stays taken after its
  // process has finished.
  ASSERT_EQ(post_call(cluster_.agent_port(), launch_body(taken, {"true"})).status, 200);
  const Case cases[] = {
      {launch_body(taken, {"true"}), 409, "is already in use"},
      {"not json", 400, "Failed to parse body"},
      {"[1]", 400, "Failed to parse body"},
      {R"({"kind": "WAIT_CONTAINER"})", 400, "Expecting 'type'"},
      {R"({"type": "GET_STATE"})", 400, "Unsupported call type 'GET_STATE'"},
      {R"({"type": "WAIT_CONTAINER"})", 400, "wait_container"},
      {R"({"type": "WAIT_CONTAINER", "wait_container": {"container_id": )" + missing + "}}", 404,
       "not found"},
      {R"({"type": "LAUNCH_NESTED_CONTAINER_SESSION", "launch_nested_container_session": {"container_id": )" +
           missing + R"(, "command": {"value": "true"}}})",
       404, "not found"},
      {R"({"type": "LAUNCH_NESTED_CONTAINER_SESSION", "launch_nested_container_session": {"container_id": )" +
           nested_container_id(new_uuid(), parent_) + R"(, "command": {"arguments": 5}}})",
       400, "command.value"},
  };
  for (const auto& c : cases) {
    ApiAnswer answer = post_call(cluster_.agent_port(), c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_NE(answer.body.find(c.message), std::string::npos) << c.body << " -> " << answer.body;
  }
  // The bodies are sent as they stand. A record is its length in decimal, a newline and that many
  // bytes: "2\n{}" is framed correctly and fails only for its missing type, while "x" is no length
  // and 99999999999 is more than the 67108864 bytes (64 MiB) allowed.
  const std::pair<std::string, std::string> uploads[] = {
      {"x\n{}", "Invalid RecordIO framing"},
      {"99999999999\n{}", "the record length 99999999999 is above the limit of 67108864 bytes"},
      {"2\n{}", "Expecting 'type'"},
      {stdin_record("a"), "first input record to be of type CONTAINER_ID"},
      {"", "begin with a CONTAINER_ID record"},
  };
  for (const auto& [body, message] : uploads) {
    RecordQueue records;
    // The empty case queues nothing but the end, so it sends a body without any records.
    if (!body.empty()) records.push(body);
    records.finish();
    ApiAnswer answer = post_records(cluster_.agent_port(), records);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_NE(answer.body.find(message), std::string::npos) << body << " -> " << answer.body;
  }
  // The agent still serves after all of these.
  EXPECT_EQ(http_get(cluster_.agent_port(), "/containers").status, 200);
}

TEST_F(SessionTest, NoProcessOutlivesAKilledAgent) {
  std::string value = new_uuid();
  std::thread reader([&] {
    post_call(cluster_.agent_port(),
              launch_body(value, {"sh", "-c", "echo $$ > session.pid; sleep 1000"}));
  });
  std::string sandbox = cluster_.agent_work_dir() + "/containers/" + parent_;
  ASSERT_TRUE(eventually([&] { return !read_file(sandbox + "/session.pid").empty(); }));
  pid_t session = std::stoi(read_file(sandbox + "/session.pid"));
  std::vector<pid_t> children;
  // Collects the agent's direct children before it is killed: once it is dead they get another
  // parent and could no longer be found this way.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state parent ...", and the name may itself contain spaces or
    // parentheses, so the last ')' is the one that counts. From "12 (a) b) S 7" the rest is "S 7":
    // state S, parent 7.
    auto close_paren = line.rfind(')');
    // A process that ended since the directory was listed leaves an empty line and is skipped
    // here.
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    int parent;
    rest >> state >> parent;
    if (parent == cluster_.agent().pid()) children.push_back(std::stoi(name));
  }
  ASSERT_GE(children.size(), 3u);  // the task, the session and the guard of process groups
  ASSERT_TRUE(process_alive(session));
  // With SIGKILL the agent cannot clean up after itself, so its children have to be ended by
  // something that outlives it.
  cluster_.agent().kill_and_reap();
  // The agent's end breaks the connection, which makes post_call return in the reader thread.
  reader.join();
  for (pid_t child : children) EXPECT_TRUE(eventually([&] { return !process_alive(child); }, 2s));
  EXPECT_TRUE(eventually([&] { return !process_alive(session); }, 2s));
  // Nothing was created beside the directories the agent was given.
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(cluster_.root())) {
    entries.insert(entry.path().filename());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"agent-runtime", "agent-work", "master-work"}));
}

TEST(ClusterStartTest, AgentStartedBeforeTheMasterRegistersOnceItIsUp) {
  TestCluster cluster;
  cluster.start_agent();
  // Long enough for the agent to start and find no master, which must not make it exit.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(cluster.agent().running());
  cluster.start_master();
  EXPECT_TRUE(eventually([&] {
    return http_get(cluster.master_port(), "/slaves").body.find("slave(1)@") != std::string::npos;
  }));
}

TEST(ClusterStartTest, ProgramsThatCannotStartSayWhyAndFailAtOnce) {
  // Declared before `busy`, so the master using the directory is killed before `dir` is destroyed.
  TempDir dir;
  int port = free_port();
  Child busy({"/bin/sh", cluster_path("bin/zorva-master.sh"), "--ip=127.0.0.1",
              "--port=" + std::to_string(port), "--work_dir=" + dir.path() + "/a"});
  // The port must really be taken before the cases that try to listen on it are started.
  ASSERT_TRUE(eventually([&] { return http_get(port, "/slaves").status == 200; }));
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // Two cases collide with the port that `busy` holds, one as a master and one as an agent. The
  // others fail on their flags: an unknown one, a port above 65535 and a missing command.
  const Case cases[] = {
      {{"/bin/sh", cluster_path("bin/zorva-master.sh"), "--ip=127.0.0.1",
        "--port=" + std::to_string(port), "--work_dir=" + dir.path() + "/b"},
       "cannot listen on 127.0.0.1:" + std::to_string(port)},
      {{"/bin/sh", cluster_path("bin/zorva-master.sh"), "--ip=127.0.0.1", "--port=1",
        "--work_dir=" + dir.path(), "--colour=blue"},
       "unknown flag '--colour'"},
      {{"/bin/sh", cluster_path("bin/zorva-agent.sh"), "--ip=127.0.0.1", "--port=80000",
        "--master=127.0.0.1:1", "--work_dir=" + dir.path()},
       "flag '--port'"},
      {{"/bin/sh", cluster_path("bin/zorva-agent.sh"), "--ip=127.0.0.1",
        "--port=" + std::to_string(port), "--master=127.0.0.1:1", "--work_dir=" + dir.path()},
       "cannot listen on"},
      {{cluster_path("src/zorva-execute"), "--master=127.0.0.1:1", "--name=x"},
       "missing required flag '--command'"},
  };
  for (const auto& c : cases) {
    Child child(c.argv);
    auto status = child.wait(2s);
    ASSERT_TRUE(status.has_value()) << c.message;
    // An exit with a code other than 0 is required; death by a signal does not count.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << c.message;
    EXPECT_NE(child.output().find(c.message), std::string::npos) << child.output();
  }
}

TEST(ClusterStartTest, PreloadedClusterIsServedBesideRealAgents) {
  TestCluster cluster;
  cluster.start_master_with(
      {"--synthetic_agents=50", "--synthetic_frameworks=7", "--synthetic_tasks=5000"});
  ASSERT_TRUE(eventually([&] { return http_get(cluster.master_port(), "/slaves").status == 200; }));
  Json tasks(http_get(cluster.master_port(), "/tasks?order=asc&limit=-1").body);
  EXPECT_EQ(tasks.array("tasks").size(), 5000u);
  Json frameworks(http_get(cluster.master_port(), "/master/frameworks/").body);
  EXPECT_EQ(frameworks.array("frameworks").size(), 7u);
  // Without a limit in the query, 100 of the 5000 tasks are returned; the request above got them
  // all with a limit of -1.
  EXPECT_EQ(Json(http_get(cluster.master_port(), "/tasks").body).array("tasks").size(), 100u);

  // A real agent registers beside the preloaded ones and is the one that runs real tasks.
  cluster.start_agent();
  ASSERT_TRUE(eventually([&] {
    // 50 synthetic agents and the real one.
    return Json(http_get(cluster.master_port(), "/slaves").body).array("slaves").size() == 51;
  }));
  auto launcher = cluster.launch("real", "sleep 1000");
  // container_of asks the real agent, so a task placed on a synthetic one would not be found.
  EXPECT_FALSE(cluster.container_of("real").empty());
}

TEST(ClusterStartTest, UnknownEndpointsAreAnsweredWithAMessage) {
  TestCluster cluster;
  cluster.start_master();
  ASSERT_TRUE(eventually([&] { return http_get(cluster.master_port(), "/slaves").status == 200; }));
  HttpAnswer answer = http_get(cluster.master_port(), "/nothing/here");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "No endpoint '/nothing/here' for GET");
}

TEST(LocalClusterScriptTest, TasksCanRunUnderATerminal) {
  // The agent attaches output only to a task under a terminal; the command asks it to.
  Child helper({"/bin/sh", cluster_path("bin/zorva-local-cluster.sh"), "--task=plain:sleep 1000",
                "--tty-task=shell:sleep 1000", "--", "python3", "-c", R"(
import json, os, sys, urllib.error, urllib.request
master = os.environ["ZORVA_MASTER"]
def get(path):
    with urllib.request.urlopen(f"http://{master}/{path}", timeout=5) as answer:
        return json.load(answer)
agent = get("slaves")["slaves"][0]["pid"].split("@")[1]
codes = []
for task in sorted(get("tasks?limit=-1")["tasks"], key=lambda t: t["name"]):
    container = task["statuses"][0]["container_status"]["container_id"]
    body = json.dumps({"type": "ATTACH_CONTAINER_OUTPUT",
                       "attach_container_output": {"container_id": container}}).encode()
    request = urllib.request.Request(f"http://{agent}/api/v1", data=body, headers={
        "Content-Type": "application/json", "Accept": "application/recordio"})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            codes.append(f"{task['name']} {answer.status}")
    except urllib.error.HTTPError as error:
        codes.append(f"{task['name']} {error.code}")
print(" ".join(codes))
)"});
  auto status = helper.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << helper.output();
  // The Python command sorts the tasks by name, so "plain" comes first. Its 500 is the refusal for
  // a task without a terminal, and 200 is the stream of the one that has it. The comparison is
  // exact, so the script may not print anything of its own.
  EXPECT_EQ(helper.output(), "plain 500 shell 200\n");
}

TEST(LocalClusterScriptTest, RunsACommandAgainstAClusterAndStopsItAfterwards) {
  TempDir dir;
  Child helper({"/bin/sh", cluster_path("bin/zorva-local-cluster.sh"),
                "--task=napper:echo $$ > " + dir.path() + "/task.pid; sleep 1000", "--", "/bin/sh",
                "-c",
                "cat \"$ZORVA_CLI_CONFIG\" > " + dir.path() +
                    "/config; echo $ZORVA_CLUSTER_PIDS > " + dir.path() + "/pids; exit 4"});
  auto status = helper.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  // The script passes on the exit code of the command it ran, here the 4 of `exit 4`.
  EXPECT_EQ(WEXITSTATUS(*status), 4) << helper.output();
  // rfind with position 0 can match only at the start, so the result 0 means that the file begins
  // with this text.
  EXPECT_EQ(read_file(dir.path() + "/config").rfind("[master]\naddress = \"127.0.0.1:", 0), 0u)
      << read_file(dir.path() + "/config");
  std::istringstream pids(read_file(dir.path() + "/pids"));
  std::vector<pid_t> cluster;
  for (pid_t pid; pids >> pid;) cluster.push_back(pid);
  EXPECT_EQ(cluster.size(), 3u);  // the launcher, the agent and the master
  std::string task = read_file(dir.path() + "/task.pid");
  ASSERT_FALSE(task.empty());
  cluster.push_back(std::stoi(task));
  // The task's own shell is checked too, although it is not in the list the script hands to the
  // command.
  for (pid_t pid : cluster) EXPECT_TRUE(eventually([&] { return !process_alive(pid); }, 2s)) << pid;
  EXPECT_EQ(helper.output(), "");
}

// SIGTERM to the script (as `timeout` or a service manager sends it) stops the command, the
// agent and the master at once, as an interrupt from the keyboard does.
TEST(LocalClusterScriptTest, StopsEverythingOnSigterm) {
  TempDir dir;
  const std::string pids_file = dir.path() + "/pids";
  Child helper({"/bin/sh", cluster_path("bin/zorva-local-cluster.sh"), "--", "/bin/sh", "-c",
                "echo $ZORVA_CLUSTER_PIDS $$ > " + pids_file + ".new; mv " + pids_file + ".new " +
                    pids_file + "; exec sleep 1000"});
  // The command writes the list under another name and then renames it, so the file is complete as
  // soon as it exists.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids_file); }, 20s))
      << helper.output();
  std::istringstream listed(read_file(pids_file));
  std::vector<pid_t> pids;  // the agent, the master and the command
  for (pid_t pid; listed >> pid;) pids.push_back(pid);
  // No task was asked for, so there is no launcher in the list. The command's shell replaces
  // itself with `sleep` and keeps its process id, which makes the third entry the sleep.
  EXPECT_EQ(pids.size(), 3u);
  helper.signal(SIGTERM);
  auto status = helper.wait(10s);
  EXPECT_TRUE(status.has_value());
  if (status) {
    EXPECT_TRUE(WIFEXITED(*status));
    // The shell convention for an end by signal: 128 + 15 = 143. The script exits with this code
    // itself and is not killed by the signal, hence WIFEXITED above.
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
  }
  // Checked without polling: the script may not end before the processes it started have.
  for (pid_t pid : pids) EXPECT_FALSE(process_alive(pid)) << pid;
  for (pid_t pid : pids) {
    if (process_alive(pid)) kill(pid, SIGKILL);  // what a failed stop left behind
  }
}

TEST(ClusterStartTest, AgentAndLauncherGiveUpOnAMasterThatNeverAnswers) {
  TempDir dir;
  // A port that was free a moment ago, so nothing is expected to answer there.
  std::string nowhere = "--master=127.0.0.1:" + std::to_string(free_port());
  Child agent({"/bin/sh", cluster_path("bin/zorva-agent.sh"), "--ip=127.0.0.1",
               "--port=" + std::to_string(free_port()), nowhere, "--work_dir=" + dir.path()});
  Child launcher({cluster_path("src/zorva-execute"), nowhere, "--name=x", "--command=true"});
  // Both programs are already running when the first wait begins, so the time each needs to give
  // up overlaps. The pairs hold pointers because a Child cannot be copied.
  for (auto [child, message] : {std::pair{&agent, "cannot register with the master at"},
                                std::pair{&launcher, "cannot submit the task to the master at"}}) {
    auto status = child->wait(20s);
    ASSERT_TRUE(status.has_value()) << message;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << message;
    EXPECT_NE(child->output().find(message), std::string::npos) << child->output();
  }
}

TEST(ClusterStartTest, MasterStopsOnSigtermSentToItsScript) {
  TestCluster cluster;
  cluster.start_master();
  // Waits until the master serves requests, so the signal does not hit it while it is still
  // starting.
  ASSERT_TRUE(eventually([&] { return http_get(cluster.master_port(), "/slaves").status == 200; }));
  cluster.master().signal(SIGTERM);
  auto status = cluster.master().wait(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  // SIGTERM is an orderly stop for the master: it exits with 0, is not killed by the signal, and
  // prints nothing.
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(cluster.master().output(), "");
}

}  // namespace
}  // namespace zorva_cluster::testing
