#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli::tests {

// What a child run by exec_command left: its exit status (minus the signal number when a
// signal ended it) and its standard output and error as text, line ends made "\n".
struct CommandResult {
  int returncode = 0;
  std::string out;
  std::string err;
};

// Runs `command` (the program, found on PATH when named without a directory, then its
// arguments) with `env` as its whole environment when given, standard input from the open
// descriptor `stdin_fd` when given (else the caller's), and waits for it to end, for at most
// `timeout` seconds when given: after that it is killed and reaped and CLIException
// "Timeout expired: {error}" is raised. A child that cannot be started fails unconverted.
CommandResult exec_command(const std::vector<std::string>& command,
                           const std::optional<std::map<std::string, std::string>>& env = {},
                           std::optional<int> stdin_fd = {}, std::optional<double> timeout = {});

// `text` with "\r\n" and a lone "\r" turned into "\n".
std::string universal_newlines(const std::string& text);

}  // namespace cli::tests
