#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"
#include "testing/pseudo_terminal.h"

namespace testing_support {

// A program run as a child (with the variables of `env` set in the caller's environment) whose
// standard input and controlling terminal is a new pseudo-terminal (so it gets SIGWINCH when the
// test resizes it), with its standard output and error on pipes (unless `read_output` is false:
// then nobody reads standard output). The test keeps the terminal's own end open to read its
// attributes. The child is killed when this object goes away.
class TerminalChild {
 public:
  TerminalChild(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, unsigned short rows = 24,
                unsigned short columns = 80, bool read_output = true);
  ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // The attributes the terminal has right now, and had before the child started.
  termios attributes() const;
  const termios& initial_attributes() const { return initial_; }
  // Types `bytes` on the keyboard.
  void type(const std::string& bytes) const;
  // Types `bytes` and waits, at most `bound`, until the child has read all of them, so that
  // what is typed next comes in a read of its own. Meant for a terminal in raw mode (in
  // canonical mode nothing is readable before the end of a line). False when the bound passed.
  bool type_and_wait_until_read(const std::string& bytes,
                                std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // Waits, at most `bound`, until standard output holds `text`; false when the bound passed.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Whether the child has not ended yet.
  bool running() { return !process_->poll(); }
  // Sends `signum` to the child.
  void signal(int signum) const;
  // Changes the window size; the kernel signals the child.
  void resize(unsigned short rows, unsigned short columns) const;

  // Waits for the child to end, at most `bound` (then kills it and throws), and returns its
  // exit status (128 plus the signal number after a signal).
  int wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  PseudoTerminal terminal_;
  termios initial_{};
  std::unique_ptr<Process> process_;
  std::mutex output_mutex_;
  std::condition_variable output_changed_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// Whether two sets of terminal attributes are the same.
bool same_attributes(const termios& a, const termios& b);

}  // namespace testing_support
