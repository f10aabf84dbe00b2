/*
 * Opens a terminal pair with openpty() and owns both descriptors until they are closed or handed
 * over. A descriptor of -1 marks an end this object no longer holds, which keeps the destructor
 * from closing it again. Attributes are read through the terminal end and the size is set through
 * the master end, so each call needs its own end still open.
 */
#include "testing/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testing_support {
namespace {

std::system_error os_error(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

winsize window(unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  return size;
}

}  // namespace

PseudoTerminal::PseudoTerminal(unsigned short rows, unsigned short columns) {
  winsize size = window(rows, columns);
  if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) {
    throw os_error("cannot open a pseudo-terminal");
  }
  // Without this flag a child started later would inherit the ends, and its copy of the terminal
  // would hold off the EIO on the master.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
  close_terminal();
}

void PseudoTerminal::close_terminal() {
  if (terminal_ >= 0) close(terminal_);
  terminal_ = -1;
}

int PseudoTerminal::release_master() {
  int fd = master_;
  master_ = -1;
  return fd;
}

termios PseudoTerminal::attributes() const {
  termios attributes{};
  if (tcgetattr(terminal_, &attributes) != 0) throw os_error("tcgetattr failed");
  return attributes;
}

void PseudoTerminal::resize(unsigned short rows, unsigned short columns) const {
  winsize size = window(rows, columns);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw os_error("TIOCSWINSZ failed");
}

}  // namespace testing_support
