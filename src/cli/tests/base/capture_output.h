#pragma once

#include <exception>
#include <string>

#include "cli/util/exceptions.h"
#include "testing/stdout_capture.h"

namespace cli::tests {

using testing_support::StdoutCapture;

// `text` without leading and trailing white space.
std::string strip(const std::string& text);

// Calls `command(argv)` with everything written to std::cout going to memory, and returns that
// text without its surrounding white space. The command's result is ignored. Any failure of the
// command becomes CLIException "Could not get command output: {error}", std::cout restored
// first. (Named arguments of the call are bound into `command` by the caller.)
template <class Command, class Argv>
std::string capture_output(Command&& command, const Argv& argv) {
  std::string captured;
  try {
    StdoutCapture capture;
    command(argv);
    captured = capture.text();
  } catch (const std::exception& e) {
    throw CLIException(std::string("Could not get command output: ") + e.what());
  }
  return strip(captured);
}

}  // namespace cli::tests
