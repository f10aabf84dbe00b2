#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace cli {

// The one failure the program reports to the user as a message: the entry point prints
// "Error: {message()}." on standard error and exits with status 1.
class CLIException : public std::runtime_error {
 public:
  explicit CLIException(const std::string& message)
      : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}
  explicit CLIException(const char* message) : CLIException(std::string(message)) {}

  // The whole message. Unlike what(), which ends at the first NUL, it keeps every byte of
  // texts taken from the configuration file or the cluster.
  const std::string& message() const { return *message_; }

 private:
  std::shared_ptr<const std::string> message_;  // shared, so copies cannot fail
};

// The text of a failure for embedding in another message: a CLIException's whole message,
// else what().
inline std::string full_message(const std::exception& e) {
  if (const auto* cli = dynamic_cast<const CLIException*>(&e)) return cli->message();
  return e.what();
}

// A member read without a test that was missing raises json::MissingMember (json/access.h).

// Ends the program with an exit status, unwinding every caller (the argument parser's help,
// version and usage exits). Not derived from std::exception, so ordinary handlers let it pass.
struct ProgramExit {
  int status;
};

}  // namespace cli
