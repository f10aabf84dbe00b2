/*
 * Makes code believe it prints to a terminal while its text is caught in memory. Descriptor 1 is
 * swapped for the call only, and restored on both ways out.
 */
#include "testing/terminal.h"

#include <unistd.h>

#include "testing/pseudo_terminal.h"
#include "testing/stdout_capture.h"

namespace testing_support {

std::string stdout_on_terminal(const std::function<void()>& fn) {
  PseudoTerminal terminal;
  int saved = dup(STDOUT_FILENO);
  dup2(terminal.terminal(), STDOUT_FILENO);
  std::string text;
  try {
    StdoutCapture capture;
    fn();
    // Only std::cout's text arrives here; bytes written straight to descriptor 1 go to the
    // pseudo-terminal.
    text = capture.text();
  } catch (...) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    throw;
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return text;
}

}  // namespace testing_support
