/*
 * Runs a program on a pseudo-terminal and collects what it prints. Two threads drain its output
 * and error pipes into strings under one mutex and announce each piece, which is what
 * wait_for_output sleeps on. Typing, resizing and attributes go through the terminal instead. wait
 * joins the threads, so after it returns the collected texts are complete and no longer change.
 */
#include "testing/terminal_child.h"

#include "testing/environment.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

// Runs until the pipe's end, which comes when the last holder of its write end closes it, or until
// an error other than an interrupted read.
void read_all(int fd, std::string* sink, std::mutex* mutex, std::condition_variable* changed) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      std::lock_guard lock(*mutex);
      sink->append(buffer, static_cast<std::size_t>(n));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed->notify_all();
  }
}

}  // namespace

// The attributes are saved in the initializer list, before the child exists and can change them;
// this relies on terminal_ being declared before initial_.
TerminalChild::TerminalChild(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, unsigned short rows,
                             unsigned short columns, bool read_output)
    : terminal_(rows, columns), initial_(terminal_.attributes()) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<Process>(argv,
                                       Stdio{.input = Stdio::Input::fd,
                                             .input_fd = terminal_.terminal(),
                                             .pipe_output = true,
                                             .error = Stdio::Error::pipe,
                                             .new_session = true,
                                             .controlling_terminal = true},
                                       environment_with(env));
  if (read_output) {
    out_reader_ =
        std::thread(read_all, process_->output(), &out_, &output_mutex_, &output_changed_);
  } else {
    // With no reader, out_ stays empty, so wait_for_output runs to its bound for any non-empty
    // text.
    process_->close_output();
  }
  err_reader_ = std::thread(read_all, process_->error(), &err_, &output_mutex_, &output_changed_);
}

TerminalChild::~TerminalChild() {
  // The order matters: a living child would keep the pipes open and the joins waiting, and the
  // readers use descriptors obtained from process_, so it goes last.
  if (!process_->returncode()) {
    process_->send(SIGKILL);
    process_->wait();
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  process_.reset();
}

termios TerminalChild::attributes() const { return terminal_.attributes(); }

void TerminalChild::type(const std::string& bytes) const {
  // A partial write counts as a failure too.
  if (write(terminal_.master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool TerminalChild::type_and_wait_until_read(const std::string& bytes,
                                             std::chrono::milliseconds bound) const {
  type(bytes);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int pending = 0;
    // Counts the typed bytes still queued on the child's side; zero means that it has taken them
    // all.
    if (ioctl(terminal_.terminal(), FIONREAD, &pending) != 0)
      throw std::runtime_error("FIONREAD failed");
    if (pending == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TerminalChild::wait_for_output(const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock lock(output_mutex_);
  // Searches everything printed since the start, so text that came before the call is found at
  // once.
  return output_changed_.wait_for(lock, bound,
                                  [&] { return out_.find(text) != std::string::npos; });
}

void TerminalChild::signal(int signum) const { process_->send(signum); }

void TerminalChild::resize(unsigned short rows, unsigned short columns) const {
  terminal_.resize(rows, columns);
}

int TerminalChild::wait(std::chrono::milliseconds bound) {
  std::optional<int> code = process_->wait(std::chrono::steady_clock::now() + bound);
  if (!code) {
    process_->send(SIGKILL);
    // Reaps the killed child before throwing; the readers are then joined by the destructor.
    process_->wait();
    throw std::runtime_error("the program did not end in time");
  }
  // The pipes close when the program and its children have gone.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  // A negative code is a signal: -9 becomes 128 + 9 = 137, while an exit status of 3 stays 3.
  return *code >= 0 ? *code : 128 - *code;
}

// Compares the four flag words and the control characters; line speeds do not count.
bool same_attributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testing_support
