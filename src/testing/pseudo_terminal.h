#pragma once

#include <termios.h>

namespace testing_support {

// A new pseudo-terminal pair with the given window size; both ends are close-on-exec and are
// closed when the object goes away. The terminal end is what a program gets as a standard
// stream; the test types on, and reads from, the master end. Neither copied nor moved: one
// owner closes the descriptors once. Fails with std::system_error.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short rows = 24, unsigned short columns = 80);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  int terminal() const { return terminal_; }
  // Closes the terminal end (a child has its own copy), so that reads from the master end fail
  // with EIO once every holder of the terminal has gone.
  void close_terminal();
  // Hands the master end to the caller, who closes it; this object no longer does.
  int release_master();

  // The terminal's attributes right now.
  termios attributes() const;
  // Changes the window size; the kernel signals the terminal's foreground process group.
  void resize(unsigned short rows, unsigned short columns) const;

 private:
  int master_ = -1;
  int terminal_ = -1;
};

}  // namespace testing_support
