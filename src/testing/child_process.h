#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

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

// Runs a command to completion (bounded by `bound`) and returns its exit status, -1 when it
// had to be killed.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log,
        std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace testing_support
