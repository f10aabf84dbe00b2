#pragma once

// The local terminal as a container session uses it: standard input's terminal attributes, raw
// mode, the size as "stty size" reports it, and SIGWINCH. The session only talks to the Terminal
// interface, so tests can play the terminal.

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace cli::cluster {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether standard input is a terminal.
  virtual bool is_terminal() = 0;
  // Standard input's terminal attributes; throws std::system_error when they cannot be read.
  virtual termios attributes() = 0;
  // Applies `attributes` to standard input (`when` is TCSANOW, TCSAFLUSH ...); throws
  // std::system_error on failure.
  virtual void set_attributes(const termios& attributes, int when) = 0;
  // Attributes to put back if a signal ends the program while the session holds the terminal;
  // nullptr when there is nothing to put back any more. SIGINT is handled by the program (see
  // restore_terminal_after_interrupt); SIGTERM, SIGHUP and SIGQUIT get handlers here, installed
  // the first time, that put the attributes back and then end the program by the signal's
  // default action.
  virtual void restore_on_interrupt(const termios* saved) = 0;
  // Everything the command "stty size" writes on its standard output, run through the shell
  // with the program's standard input.
  virtual std::string size_command_output() = 0;
  // Installs the SIGWINCH handler (it stays installed) and returns a descriptor that becomes
  // readable after each change of the window size; drain_resizes() empties it again.
  virtual int install_resize_handler() = 0;
  virtual void drain_resizes() = 0;
};

// The terminal on the program's standard input (descriptor 0).
std::shared_ptr<Terminal> standard_input_terminal();

// Raw mode derived from `attributes`: no input translation, no flow control, no output
// processing, 8-bit characters, no echo, no canonical mode, no extended input processing, no
// signal keys; reads return after one byte.
termios raw_mode(termios attributes);

// Rows and columns from the output of "stty size": exactly two words, each an integer.
// Throws std::runtime_error otherwise.
std::pair<long, long> parse_terminal_size(std::string_view stty_output);

// Puts back the attributes a session asked to restore on interrupt, if any. Only
// async-signal-safe calls: meant for signal handlers.
void restore_terminal_after_interrupt() noexcept;

}  // namespace cli::cluster
