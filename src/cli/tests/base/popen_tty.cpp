/*
 * Starts a command with its input on a new pseudo-terminal and hands the terminal's other end to
 * the caller.
 */
#include "cli/tests/base/popen_tty.h"

#include <vector>

#include "testing/pseudo_terminal.h"

namespace cli::tests {

std::pair<std::unique_ptr<Process>, int> popen_tty(const std::string& cmd, bool shell) {
  testing_support::PseudoTerminal terminal;
  // Without the shell, the whole string is the program's name, spaces included.
  std::vector<std::string> argv =
      shell ? std::vector<std::string>{"/bin/sh", "-c", cmd} : std::vector<std::string>{cmd};
  auto process = std::make_unique<Process>(argv, Stdio{.input = Stdio::Input::fd,
                                                       .input_fd = terminal.terminal(),
                                                       .pipe_output = true,
                                                       .error = Stdio::Error::pipe,
                                                       .new_session = true});
  // Released because the local terminal object ends here while the caller still writes.
  return {std::move(process), terminal.release_master()};
}

}  // namespace cli::tests
