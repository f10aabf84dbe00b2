#include "testing/terminal_child.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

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
    changed->notify_all();
  }
  close(fd);
}

}  // namespace

TerminalChild::TerminalChild(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, unsigned short rows,
                             unsigned short columns, bool read_output) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  initial_ = attributes();
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    setsid();
    ioctl(terminal_, TIOCSCTTY, 0);
    dup2(terminal_, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // A child that a test ends with SIGQUIT leaves no core file behind.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (read_output) {
    out_reader_ = std::thread(read_all, out[0], &out_, &output_mutex_, &output_changed_);
  } else {
    close(out[0]);
  }
  err_reader_ = std::thread(read_all, err[0], &err_, &output_mutex_, &output_changed_);
}

TerminalChild::~TerminalChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  close(master_);
  close(terminal_);
}

termios TerminalChild::attributes() const {
  termios attributes{};
  if (tcgetattr(terminal_, &attributes) != 0) throw std::runtime_error("tcgetattr failed");
  return attributes;
}

void TerminalChild::type(const std::string& bytes) const {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool TerminalChild::type_and_wait_until_read(const std::string& bytes,
                                             std::chrono::milliseconds bound) const {
  type(bytes);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int pending = 0;
    if (ioctl(terminal_, FIONREAD, &pending) != 0) throw std::runtime_error("FIONREAD failed");
    if (pending == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TerminalChild::wait_for_output(const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock lock(output_mutex_);
  return output_changed_.wait_for(lock, bound,
                                  [&] { return out_.find(text) != std::string::npos; });
}

void TerminalChild::signal(int signum) const { kill(pid_, signum); }

void TerminalChild::resize(unsigned short rows, unsigned short columns) const {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

int TerminalChild::wait(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("the program did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  // The pipes close when the program and its children have gone.
  if (out_reader_.joinable()) out_reader_.join();
  err_reader_.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool same_attributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testing_support
