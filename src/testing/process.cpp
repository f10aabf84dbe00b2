/*
 * Starts a child with fork and exec, wires its standard streams to pipes or given descriptors, and
 * collects its output and exit status. The constructor returns only once exec has succeeded or
 * failed, which it learns through a fourth, private pipe. Every wait ends in reap(), which sets
 * returncode_; from then on the signalling methods do nothing, since the pid may belong to another
 * process. The free functions at the end drain pipes with poll() and leave closing them to the
 * caller.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace testing_support {

namespace {

std::system_error os_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// Resetting to -1 makes a second call harmless, so the close methods and the destructor can
// overlap.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child: puts `fd` at `target` (clearing close-on-exec when it is there already).
void place(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// Exit status 3 gives 3; death by SIGKILL gives -9, so the two cases cannot be confused.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

int millis_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  // A deadline already past gives 0, because a negative timeout would make poll() wait for ever.
  return left < 0 ? 0 : static_cast<int>(left);
}

// The file that exec would run for `program` with the search path `path` (the program itself
// when it names a directory or nothing on the path fits).
std::string find_on_path(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  // `<=` lets the loop see an empty last entry: for "/bin:" the second round starts at 5, the size
  // of the string, and yields the current directory.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Stdio& stdio,
                 const std::optional<std::vector<std::string>>& env) {
  // `report` carries the errno of a failed start from the child to the parent.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* pair : {in, out, err, report}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  if ((stdio.input == Stdio::Input::pipe && pipe2(in, O_CLOEXEC) != 0) ||
      (stdio.pipe_output && pipe2(out, O_CLOEXEC) != 0) ||
      (stdio.error == Stdio::Error::pipe && pipe2(err, O_CLOEXEC) != 0) ||
      pipe2(report, O_CLOEXEC) != 0) {
    // errno is captured before close_all(), whose close() calls could change it.
    auto failure = os_error("cannot make the child's pipes");
    close_all();
    throw failure;
  }
  std::vector<char*> args;
  // The pointers refer into `argv`, which outlives the exec; exec does not write through them.
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  std::string program = argv.at(0);
  // The arrays and the path lookup are finished before the fork, as allocating memory in the child
  // could deadlock on a lock that another thread held.
  if (env) {
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : *env) {
      envp.push_back(const_cast<char*>(entry.c_str()));
      if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    }
    program = find_on_path(program, path);
  }
  envp.push_back(nullptr);
  // Taken before the fork so that the child can compare it with its own parent.
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    auto failure = os_error("cannot start '" + argv.at(0) + "'");
    close_all();
    throw failure;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal would come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    if (stdio.new_session) setsid();
    // setsid() already makes the child a group leader, so setpgid() is needed only without it.
    if (stdio.new_process_group && !stdio.new_session) setpgid(0, 0);
    if (!stdio.working_dir.empty() && chdir(stdio.working_dir.c_str()) != 0) {
      int code = errno;
      [[maybe_unused]] ssize_t ignored = write(report[1], &code, sizeof code);
      _exit(127);
    }
    if (stdio.input == Stdio::Input::pipe) place(in[0], 0);
    if (stdio.input == Stdio::Input::fd) place(stdio.input_fd, 0);
    // Comes after setsid() and after the terminal is on descriptor 0: only a session leader
    // without a terminal can acquire one.
    if (stdio.controlling_terminal) ioctl(0, TIOCSCTTY, 0);
    if (stdio.pipe_output) place(out[1], 1);
    if (!stdio.pipe_output && stdio.output_fd >= 0) place(stdio.output_fd, 1);
    if (stdio.error == Stdio::Error::pipe) place(err[1], 2);
    // Standard output must be in place by now, as this copies whatever descriptor 1 refers to.
    if (stdio.error == Stdio::Error::to_output) dup2(1, 2);
    if (stdio.error == Stdio::Error::fd) place(stdio.error_fd, 2);
    // Closes everything above the standard streams except the report pipe, in two ranges around
    // it. With report[1] at 7 these are 3 to 6 and 8 upwards.
    if (report[1] > 3) close_range(3, report[1] - 1, 0);
    close_range(report[1] + 1, ~0U, 0);
    // An ignored signal stays ignored across exec, so a SIGPIPE ignored by the test process would
    // otherwise carry over to the program.
    signal(SIGPIPE, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (env) {
      execve(program.c_str(), args.data(), envp.data());
    } else {
      execvp(args[0], args.data());
    }
    // Reached only when exec failed.
    int code = errno;
    [[maybe_unused]] ssize_t ignored = write(report[1], &code, sizeof code);
    _exit(127);
  }

  pid_ = pid;
  leads_group_ = stdio.new_session || stdio.new_process_group;
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // The parent must drop its own write end, or the read below would never see the end of the pipe.
  close_fd(report[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  int code = 0;
  ssize_t n;
  do {
    // Blocks until the child execs, which closes the close-on-exec write end and gives 0 bytes, or
    // until it writes an errno.
    n = read(report[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n == static_cast<ssize_t>(sizeof code)) {
    // The destructor does not run for a constructor that throws, so the child is reaped and the
    // pipes are closed here.
    wait();
    close_input();
    close_output();
    close_error();
    throw std::system_error(code, std::generic_category(), "cannot execute '" + argv.at(0) + "'");
  }
}

Process::~Process() {
  close_input();
  close_output();
  close_error();
  // With no return code yet the child may still run; the kill makes the wait() that follows short.
  if (!returncode_) {
    send_group(SIGKILL);
    wait();
  }
}

void Process::close_input() { close_fd(in_); }
void Process::close_output() { close_fd(out_); }
void Process::close_error() { close_fd(err_); }

pid_t Process::reap(int options) {
  int status = 0;
  rusage usage{};
  pid_t done = wait4(pid_, &status, options, &usage);
  // With WNOHANG, wait4() returns 0 for a running child, which leaves both results unset.
  if (done == pid_) {
    returncode_ = decode(status);
    peak_memory_kib_ = usage.ru_maxrss;
  }
  return done;
}

std::optional<int> Process::poll() {
  if (!returncode_) reap(WNOHANG);
  return returncode_;
}

std::optional<int> Process::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) {
    while (!returncode_) {
      if (reap(0) < 0 && errno != EINTR) {
        throw os_error("cannot wait for process " + std::to_string(pid_));
      }
    }
    return returncode_;
  }
  while (!poll()) {
    // Checked after poll(), so a child that has already ended is reported even when the deadline
    // has passed.
    if (std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return returncode_;
}

void Process::send(int signal) {
  if (returncode_) return;
  if (::kill(pid_, signal) != 0 && errno != ESRCH) {
    throw os_error("cannot signal process " + std::to_string(pid_));
  }
}

void Process::send_group(int signal) {
  if (returncode_) return;
  // A negative pid addresses the whole process group whose id is that pid.
  if (::kill(leads_group_ ? -pid_ : pid_, signal) != 0 && errno != ESRCH) {
    throw os_error("cannot signal process " + std::to_string(pid_));
  }
}

std::string read_to_end(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out, unused;
  // The -1 stands for no second stream: it is not counted as open, and poll() skips negative
  // descriptors.
  read_both(fd, out, -1, unused, deadline);
  return out;
}

bool read_both(int out_fd, std::string& out, int err_fd, std::string& err,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (out_fd >= 0) + (err_fd >= 0);
  while (open > 0) {
    int timeout = deadline ? millis_until(*deadline) : -1;
    if (deadline && timeout == 0) return false;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw os_error("cannot poll the child's pipes");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up without POLLIN too, since the read is what reports
      // the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of the stream (the caller closes the descriptor)
        --open;
      }
    }
  }
  return true;
}

}  // namespace testing_support
