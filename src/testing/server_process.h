#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/process.h"

namespace testing_support {

// A server process, started from `argv` (found on PATH) in a process group of its own, with
// standard input on /dev/null and its output appended to `log`; its group is terminated (SIGTERM,
// then SIGKILL after a bound) when destroyed.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                const std::filesystem::path& working_dir = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running();
  void stop();

 private:
  std::unique_ptr<Process> process_;
};

// Finds `program` on PATH; empty when absent.
std::string find_program(const std::string& program);

// Runs a command to completion (bounded by `bound`), its output appended to `log`, and returns
// its exit status, -1 when it had to be killed or a signal ended it.
int run_logged(const std::vector<std::string>& argv, const std::filesystem::path& log,
               std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace testing_support
