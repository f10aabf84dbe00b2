#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` (found on PATH when named without a directory) with `args`, in a process group
// of its own, with the given variables added to (or, with an empty value, removed from) the
// environment and `input` on standard input, and returns its status and output. After
// `timeout_seconds` it kills the group and fails with std::runtime_error, as it does when the
// program cannot be started.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "", int timeout_seconds = 30);

}  // namespace testing_support
