/*
 * Runs one command to its end and hands back its status and both outputs as text. The child's
 * pipes are drained first and its status collected afterwards, both under one optional deadline.
 * When that passes, the child is killed, its pipes are emptied for a bounded time, and it is
 * reaped before the exception leaves.
 */
#include "cli/tests/base/exec_command.h"

#include <signal.h>

#include <chrono>
#include <sstream>

#include "cli/tests/base/process.h"
#include "cli/util/exceptions.h"

namespace cli::tests {

namespace {

// Bounds the collection of what a killed child left in its pipes (a descendant of it may
// still hold them open).
constexpr auto LEFTOVER_BOUND = std::chrono::seconds(5);

// Builds the list form used in the time-out message: sh and -c become ['sh', '-c']. Quotes inside
// an argument are not escaped.
std::string render(const std::vector<std::string>& command) {
  std::string text = "[";
  for (std::size_t i = 0; i < command.size(); ++i) {
    text += (i ? ", '" : "'") + command[i] + "'";
  }
  return text + "]";
}

}  // namespace

std::string universal_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the "\n" of a pair, so "\r\n" yields one line end, while "\n\r" yields two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

CommandResult exec_command(const std::vector<std::string>& command,
                           const std::optional<std::map<std::string, std::string>>& env,
                           std::optional<int> stdin_fd, std::optional<double> timeout) {
  Stdio stdio{.input = stdin_fd ? Stdio::Input::fd : Stdio::Input::inherit,
              .input_fd = stdin_fd.value_or(-1),
              .pipe_output = true,
              .error = Stdio::Error::pipe};
  std::optional<std::vector<std::string>> environment;
  if (env) {
    environment.emplace();
    for (const auto& [key, value] : *env) environment->push_back(key + "=" + value);
  }
  Process child(command, stdio, environment);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) {
    // The clock starts once the child has been created, so the time taken to start it is not
    // counted.
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(*timeout));
  }
  CommandResult result;
  // Reading comes before waiting, since a child blocked on a full pipe would never exit.
  bool finished = read_both(child.output(), result.out, child.error(), result.err, deadline) &&
                  child.wait(deadline).has_value();
  if (!finished) {
    child.send(SIGKILL);
    // What is read here is dropped; the exception carries only the command and the limit.
    std::string rest_out, rest_err;
    read_both(child.output(), rest_out, child.error(), rest_err,
              std::chrono::steady_clock::now() + LEFTOVER_BOUND);
    child.wait();
    // A stream prints 0.3 as "0.3", where std::to_string would give "0.300000".
    std::ostringstream text;
    text << "Command '" << render(command) << "' timed out after " << *timeout << " seconds";
    throw CLIException("Timeout expired: " + text.str());
  }
  result.returncode = *child.returncode();
  // Converted only when the text is complete, so a "\r\n" split between two reads still counts as
  // one line end.
  result.out = universal_newlines(result.out);
  result.err = universal_newlines(result.err);
  return result;
}

}  // namespace cli::tests
