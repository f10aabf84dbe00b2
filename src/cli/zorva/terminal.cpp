#include "cli/zorva/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace cli::cluster {
namespace {

// What the signal handlers put back: written on the main thread before `interrupt_armed` is
// set, read by a handler only after seeing it set.
termios interrupt_attributes;
std::atomic<bool> interrupt_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The signals besides SIGINT (which the program itself handles) whose default action ends the
// program while a session may hold the terminal.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

// Puts the terminal back, then lets the signal end the program as it would have: the default
// action is restored and the signal raised again; it is blocked while this handler runs, so it
// takes effect as soon as the handler returns.
extern "C" void on_ending_signal(int signum) {
  restore_terminal_after_interrupt();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, nullptr);
  raise(signum);
}

// The SIGWINCH handler writes one byte here; the session's main thread reads the other end.
int resize_pipe[2] = {-1, -1};

extern "C" void on_window_change(int) {
  const int saved_errno = errno;
  const char byte = 0;
  // A full pipe already says that the size changed.
  [[maybe_unused]] ssize_t n = write(resize_pipe[1], &byte, 1);
  errno = saved_errno;
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class StandardInputTerminal : public Terminal {
 public:
  bool is_terminal() override { return isatty(STDIN_FILENO) == 1; }

  termios attributes() override {
    termios attributes{};
    if (tcgetattr(STDIN_FILENO, &attributes) != 0) fail("tcgetattr");
    return attributes;
  }

  void set_attributes(const termios& attributes, int when) override {
    if (tcsetattr(STDIN_FILENO, when, &attributes) != 0) fail("tcsetattr");
  }

  void restore_on_interrupt(const termios* saved) override {
    interrupt_armed.store(false);
    if (saved == nullptr) return;
    interrupt_attributes = *saved;
    interrupt_armed.store(true);
    static std::once_flag once;
    std::call_once(once, [] {
      for (const int signum : ENDING_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : ENDING_SIGNALS) sigaddset(&action.sa_mask, other);
        sigaddset(&action.sa_mask, SIGINT);
        if (sigaction(signum, &action, nullptr) != 0) fail("sigaction");
      }
    });
  }

  std::string size_command_output() override {
    FILE* command = popen("stty size", "r");
    if (command == nullptr) fail("stty size");
    std::string output;
    std::array<char, 256> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), command)) > 0)
      output.append(buffer.data(), n);
    pclose(command);
    return output;
  }

  int install_resize_handler() override {
    static std::once_flag once;
    std::call_once(once, [] {
      if (pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
    });
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGWINCH, &action, nullptr) != 0) fail("sigaction");
    return resize_pipe[0];
  }

  void drain_resizes() override {
    char buffer[64];
    while (read(resize_pipe[0], buffer, sizeof buffer) > 0) {
    }
  }
};

}  // namespace

std::shared_ptr<Terminal> standard_input_terminal() {
  return std::make_shared<StandardInputTerminal>();
}

termios raw_mode(termios attributes) {
  attributes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  attributes.c_cflag |= CS8;
  attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  return attributes;
}

std::pair<long, long> parse_terminal_size(std::string_view stty_output) {
  std::vector<std::string_view> words;
  constexpr std::string_view blanks = " \t\n\r\v\f";
  std::size_t pos = 0;
  while ((pos = stty_output.find_first_not_of(blanks, pos)) != std::string_view::npos) {
    std::size_t end = stty_output.find_first_of(blanks, pos);
    if (end == std::string_view::npos) end = stty_output.size();
    words.push_back(stty_output.substr(pos, end - pos));
    pos = end;
  }
  if (words.size() != 2) {
    throw std::runtime_error("expected 2 values from 'stty size', got " +
                             std::to_string(words.size()));
  }
  std::pair<long, long> size;
  long* values[2] = {&size.first, &size.second};
  for (int i = 0; i < 2; ++i) {
    std::string_view word = words[i];
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *values[i]);
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) {
      throw std::runtime_error("invalid terminal size '" + std::string(words[i]) +
                               "' from 'stty size'");
    }
  }
  return size;
}

void restore_terminal_after_interrupt() noexcept {
  if (interrupt_armed.load()) tcsetattr(STDIN_FILENO, TCSAFLUSH, &interrupt_attributes);
}

}  // namespace cli::cluster
