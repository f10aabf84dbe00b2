/*
 * Runs one program from start to finish on top of Process and turns the outcome into a
 * ProgramResult or a std::runtime_error. Input is written and closed first, then both outputs are
 * drained together, and only then is the child reaped.
 */
#include "testing/program.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "testing/environment.h"
#include "testing/process.h"

namespace testing_support {

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          int timeout_seconds) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<Process> child;
  try {
    child.emplace(argv,
                  Stdio{.input = Stdio::Input::pipe,
                        .pipe_output = true,
                        .error = Stdio::Error::pipe,
                        .new_process_group = true},
                  environment_with(env));
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot start " + program + ": " + e.code().message());
  }

  // Feed the input, then read both outputs until they close or the time is up.
  signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a child that has already exited fails here instead of killing
  // the test process.
  if (!input.empty() && write(child->input(), input.data(), input.size()) < 0) {
    // The program may exit without reading; that is its business.
  }
  // Without this end of file a program such as `cat` would never finish.
  child->close_input();
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  if (!read_both(child->output(), result.out, child->error(), result.err, deadline)) {
    child->send_group(SIGKILL);
    child->wait();
    throw std::runtime_error(program + " did not finish within the time limit");
  }
  int code = *child->wait();
  // A child ended by signal 9 gives code -9, so the status is 128 + 9 = 137.
  result.status = code >= 0 ? code : 128 - code;
  return result;
}

}  // namespace testing_support
