/*
 * Opens a pseudo-terminal, starts the command with the slave side as its input, and hands the
 * master side to the caller, who then owns it. If the start fails, both sides are closed here.
 */
#include "cli/tests/base/popen_tty.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace cli::tests {

std::pair<std::unique_ptr<Process>, int> popen_tty(const std::string& cmd, bool shell) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open a pseudo-terminal");
  }
  // Close-on-exec keeps stray copies of either side out of the child, which could hold the
  // terminal open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> argv =
      shell ? std::vector<std::string>{"/bin/sh", "-c", cmd} : std::vector<std::string>{cmd};
  Stdio stdio{.input = Stdio::Input::fd,
              .input_fd = slave,
              .pipe_output = true,
              .error = Stdio::Error::pipe,
              .new_session = true};
  std::unique_ptr<Process> process;
  try {
    process = std::make_unique<Process>(argv, stdio);
  } catch (...) {
    close(master);
    close(slave);
    throw;
  }
  // The child has its own copy as standard input; the parent's is no longer needed.
  close(slave);
  return {std::move(process), master};
}

}  // namespace cli::tests
