#pragma once

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/exceptions.h"

namespace cli::tests {

// Puts an in-memory buffer in the place of std::cout's while it lives.
class StdoutCapture {
 public:
  StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(saved_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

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
