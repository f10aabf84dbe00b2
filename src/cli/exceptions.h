#pragma once

#include <stdexcept>
#include <string>

namespace cli {

// The one failure the program reports to the user as a message: the entry point prints
// "Error: {what()}." on standard error and exits with status 1.
class CLIException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member read from a decoded object without a test was missing; the text is the member's
// name in single quotes. It is not a CLIException: callers that want a message wrap it.
class MissingMember : public std::runtime_error {
 public:
  explicit MissingMember(const std::string& name) : std::runtime_error("'" + name + "'") {}
};

// Ends the program with an exit status, unwinding every caller (the argument parser's help,
// version and usage exits). Not derived from std::exception, so ordinary handlers let it pass.
struct ProgramExit {
  int status;
};

}  // namespace cli
