#pragma once

// Test support: child processes that are always killed and reaped, and a running master and
// agent started from the build tree, on the shared temporary directories and free ports.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/free_port.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace zorva_cluster::testing {

using testing_support::free_port;
using testing_support::Process;
using testing_support::Stdio;
using testing_support::TempDir;

// A child process with standard input on /dev/null and standard output and error on a pipe
// that is read once the child has ended, on the tests' one child-process helper. The destructor
// kills and reaps a child still running.
class Child {
 public:
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return process_.pid(); }
  bool running();
  void signal(int number);
  // Waits at most `timeout` for the child to end; its wait status.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Kills (SIGKILL) and reaps the child.
  void kill_and_reap();
  // Everything the child wrote, once it has ended.
  std::string output();

 private:
  static Stdio stdio();

  int null_input_;
  Process process_;
  std::optional<int> status_;
  std::string output_;
};

// Polls `condition` every 10 ms until it holds or `timeout` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};
HttpAnswer http_get(int port, const std::string& path);

std::string cluster_path(const std::string& relative);  // inside the cluster build tree

// A master and an agent on free ports with private directories.
class TestCluster {
 public:
  TestCluster();
  ~TestCluster();

  int master_port() const { return master_port_; }
  int agent_port() const { return agent_port_; }
  std::string master_address() const { return "127.0.0.1:" + std::to_string(master_port_); }
  const std::string& agent_work_dir() const { return agent_work_dir_; }
  const std::string& root() const { return root_.path(); }
  Child& master() { return *master_; }
  Child& agent() { return *agent_; }

  void start_master();
  void start_master_with(const std::vector<std::string>& extra_flags);
  void start_agent();
  // Starts a launcher and waits until the agent lists the task's container.
  std::unique_ptr<Child> launch(const std::string& name, const std::string& command,
                                bool tty = false);
  // The container id of the task named `name` on the agent, or "".
  std::string container_of(const std::string& name);

 private:
  TempDir root_;
  int master_port_;
  int agent_port_;
  std::string agent_work_dir_;
  std::unique_ptr<Child> master_;
  std::unique_ptr<Child> agent_;
};

}  // namespace zorva_cluster::testing
