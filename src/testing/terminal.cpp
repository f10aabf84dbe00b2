/*
 * Swaps descriptor 1 for a pseudo-terminal while a callback runs, yet collects its std::cout text
 * in memory, not from the terminal.
 */
#include "testing/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/stdout_capture.h"

namespace testing_support {

std::string stdout_on_terminal(const std::function<void()>& fn) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  // This duplicate is the way back to the previous standard output, on both the normal and the
  // throwing path.
  int saved = dup(STDOUT_FILENO);
  dup2(terminal, STDOUT_FILENO);
  std::string text;
  try {
    StdoutCapture capture;
    fn();
    text = capture.text();
  } catch (...) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(terminal);
    close(master);
    throw;
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(terminal);
  close(master);
  return text;
}

}  // namespace testing_support
