/*
 * Runs the cluster's programs as child processes for the tests and asks them for their state over
 * HTTP. TestCluster starts the master and the agent as Child objects and moves to another port
 * when one was taken; launch() starts a task and waits for its container. The waiting goes through
 * eventually(), whose conditions read a failed request as "not yet". A Child keeps its wait status
 * once it is reaped, and its later calls go by that.
 */
#include "tests/cluster_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <simdjson.h>

#include "testing/wait_for.h"

namespace zorva_cluster::testing {

namespace {

// The wait status of an end that Process reports as `code` (an exit status, or minus a signal).
int wait_status(int code) { return code >= 0 ? W_EXITCODE(code, 0) : W_EXITCODE(0, -code); }

// O_CLOEXEC keeps this descriptor from leaking into other programs started meanwhile.
int open_null_input() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open /dev/null");
  return fd;
}

}  // namespace

// null_input_ has to be declared before process_ in the class: members are initialized in that
// order, and process_ uses the descriptor.
Child::Child(std::vector<std::string> argv)
    : null_input_(open_null_input()),
      process_(argv, Stdio{.input = Stdio::Input::fd,
                           .input_fd = null_input_,
                           .pipe_output = true,
                           .error = Stdio::Error::to_output}) {
  // The child has its own copy by now.
  close(null_input_);
  null_input_ = -1;
  // A grandchild may still hold the pipe's write end after the child has ended; without
  // O_NONBLOCK, output() would then block in read().
  fcntl(process_.output(), F_SETFL, O_NONBLOCK);
}

Child::~Child() { kill_and_reap(); }

bool Child::running() {
  if (status_) return false;
  // Turns the code into the form that the W* macros take: exit status 3 becomes 3 << 8 = 768, and
  // -9 for SIGKILL becomes 9.
  if (auto code = process_.poll()) status_ = wait_status(*code);
  return !status_;
}

void Child::signal(int number) {
  // A reaped process's id can be reused, so a signal is sent only while the child has not been
  // reaped.
  if (running()) process_.send(number);
}

// Gives an empty optional when the child is still running after `timeout`.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  eventually([this] { return !running(); }, timeout);
  return status_;
}

void Child::kill_and_reap() {
  if (status_) return;
  process_.send(SIGKILL);
  status_ = wait_status(*process_.wait());
}

std::string Child::output() {
  char buffer[4096];
  ssize_t n;
  // Stops at the end of the pipe (0) or when nothing is there to read (-1). What was read stays in
  // output_, so a later call returns it again.
  while (process_.output() >= 0 && (n = read(process_.output(), buffer, sizeof buffer)) > 0) {
    output_.append(buffer, static_cast<size_t>(n));
  }
  return output_;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return testing_support::wait_for(condition, timeout);
}

HttpAnswer http_get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(10, 0);
  auto result = client.Get(path);
  // No answer leaves status 0 and an empty body, so a test can poll a server that is not up yet.
  if (!result) return {};
  return {result->status, result->body};
}

std::string cluster_path(const std::string& relative) {
  return std::string(ZORVA_CLUSTER_BUILD_DIR) + "/" + relative;
}

namespace {
// True when the program could not bind its port (taken by another test in the meantime).
bool lost_port(Child& child) {
  // A program still running after 100 ms is taken to have its port.
  if (!child.wait(std::chrono::milliseconds(100))) return false;
  return child.output().find("Address already in use") != std::string::npos;
}
}  // namespace

TestCluster::TestCluster()
    : master_port_(free_port()),
      agent_port_(free_port()),
      agent_work_dir_(root_.path() + "/agent-work") {}

TestCluster::~TestCluster() {
  // Both programs are gone before root_, which holds their directories, is destroyed.
  agent_.reset();
  master_.reset();
}

void TestCluster::start_master() { start_master_with({}); }

void TestCluster::start_master_with(const std::vector<std::string>& extra_flags) {
  std::vector<std::string> argv{"/bin/sh", cluster_path("bin/zorva-master.sh"), "--ip=127.0.0.1",
                                "--port=" + std::to_string(master_port_),
                                "--work_dir=" + root_.path() + "/master-work"};
  argv.insert(argv.end(), extra_flags.begin(), extra_flags.end());
  master_ = std::make_unique<Child>(argv);
  // The retry changes master_port_, so the port and address must be read after this returns.
  if (lost_port(*master_)) {
    master_port_ = free_port();
    start_master_with(extra_flags);
  }
}

void TestCluster::start_agent() {
  std::filesystem::create_directories(root_.path() + "/agent-runtime");
  agent_ = std::make_unique<Child>(std::vector<std::string>{
      "/bin/sh", cluster_path("bin/zorva-agent.sh"), "--ip=127.0.0.1",
      "--port=" + std::to_string(agent_port_), "--master=" + master_address(),
      "--work_dir=" + agent_work_dir_, "--runtime_dir=" + root_.path() + "/agent-runtime",
      "--systemd_enable_support=false"});
  if (lost_port(*agent_)) {
    agent_port_ = free_port();
    start_agent();
  }
}

// Any failure gives "", the same as an absent container, so callers can poll. A task is found by
// its executor id, which equals its name.
std::string TestCluster::container_of(const std::string& name) {
  HttpAnswer answer = http_get(agent_port_, "/containers");
  if (answer.status != 200) return "";
  simdjson::dom::parser parser;
  auto parsed = parser.parse(answer.body);
  if (parsed.error()) return "";
  simdjson::dom::array containers;
  if (parsed.get_array().get(containers)) return "";
  for (simdjson::dom::element container : containers) {
    std::string_view executor, id;
    if (!container["executor_id"].get(executor) && executor == name &&
        !container["container_id"].get(id)) {
      return std::string(id);
    }
  }
  return "";
}

// The caller must keep the returned Child: destroying it kills the launcher, and the agent then
// removes the task's container. Throws when the container is not listed within 5 seconds.
std::unique_ptr<Child> TestCluster::launch(const std::string& name, const std::string& command,
                                           bool tty) {
  std::vector<std::string> argv{cluster_path("src/zorva-execute"), "--master=" + master_address(),
                                "--name=" + name, "--command=" + command};
  if (tty) argv.push_back("--tty=true");
  auto child = std::make_unique<Child>(argv);
  if (!eventually([&] { return !container_of(name).empty(); })) {
    throw std::runtime_error(
        "the container of task '" + name + "' did not appear: " +
        (child->running() ? std::string("launcher still running") : child->output()));
  }
  return child;
}

}  // namespace zorva_cluster::testing
