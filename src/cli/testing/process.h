#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cli::testing {

// A loopback TCP port that was free a moment ago.
int free_port();

// Whether something accepts connections on 127.0.0.1:`port`.
bool port_open(int port);

// A child process, started from `argv` with its output sent to `log`, terminated (SIGTERM,
// then SIGKILL after a bound) when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
               const std::filesystem::path& working_dir = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

// Finds `program` on PATH; empty when absent.
std::string find_program(const std::string& program);

// Polls `ready` every few milliseconds until it holds or `bound` passes.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds bound);

// Runs a command to completion (bounded by `bound`) and returns its exit status, -1 when it
// had to be killed.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log,
        std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace cli::testing
