#include "agent/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cluster_json.h"
#include "common/process_alive.h"
#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace zorva_cluster {

std::string output_record(const char* type, std::string_view bytes) {
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object().key("type").value("DATA").key("data").begin_object();
  json.key("type").value(type).key("data").value(zorva::base64_encode(bytes));
  json.end_object().end_object();
  return zorva::frame_record(text);
}

std::string heartbeat_record(std::chrono::nanoseconds interval) {
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object().key("type").value("CONTROL").key("control").begin_object();
  json.key("type").value("HEARTBEAT").key("heartbeat").begin_object();
  json.key("interval")
      .begin_object()
      .key("nanoseconds")
      .value(static_cast<int64_t>(interval.count()));
  json.end_object().end_object().end_object().end_object();
  return zorva::frame_record(text);
}

namespace {

// Resetting the variable to -1 makes a second call harmless and keeps a reused descriptor number
// from being closed by mistake.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Only async-signal-safe calls from here on: the agent has many threads when it forks.
[[noreturn]] void run_child(const SpawnRequest& request, char* const* argv, int in, int out,
                            int err, int terminal, int go, pid_t parent, const char* failure) {
  sigset_t none;
  sigemptyset(&none);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  if (terminal >= 0) ioctl(terminal, TIOCSCTTY, 0);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  char byte;
  // The agent lets the process run once its group is known to the guard.
  if (read(go, &byte, 1) != 1) _exit(126);
  close_range(3, ~0U, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(126);
  if (chdir(request.cwd.c_str()) != 0) _exit(126);
  execvp(request.program.c_str(), argv);
  // The reason comes from the C library's static table of texts (no locale, no allocation).
  const char* reason = strerrordesc_np(errno);
  if (reason == nullptr) reason = "unknown error";
  for (const char* part : {failure, reason, "\n"}) {
    ssize_t ignored = write(2, part, std::strlen(part));
    (void)ignored;
  }
  _exit(127);
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const SpawnRequest& request, GroupGuard& guard,
                                                  std::shared_ptr<OutputStream> first_reader,
                                                  std::string* error) {
  // The pointers refer to the strings in `request`, and execvp needs the closing null pointer.
  std::vector<char*> argv;
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::string failure = "zorva-agent: cannot run '" + request.program + "': ";

  // Reads errno, so it has to run before cleanup calls that might change it; hence the failure
  // paths below build the result before they call close_all.
  auto fail = [error](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return nullptr;
  };
  // Descriptors for the child (in, out, err) and those the agent keeps.
  int child_in = -1, child_out = -1, child_err = -1, terminal_slave = -1;
  int keep_in = -1, keep_out = -1, keep_err = -1;
  auto close_all = [&] {
    // A terminal's slave side stands for all three of the child's descriptors: close it once.
    std::vector<int> fds{child_in, child_out, child_err, terminal_slave,
                         keep_in,  keep_out,  keep_err};
    std::sort(fds.begin(), fds.end());
    fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
    child_in = child_out = child_err = terminal_slave = keep_in = keep_out = keep_err = -1;
  };
  if (request.tty) {
    struct winsize size {};
    // A terminal starts with 24 rows and 80 columns until resize is called.
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    if (openpty(&master, &terminal_slave, nullptr, nullptr, &size) != 0) {
      return fail("cannot open a pseudo-terminal");
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal_slave, F_SETFD, FD_CLOEXEC);
    keep_in = master;
    child_in = child_out = child_err = terminal_slave;
    // The slave side now belongs to the child's three names, so this one gives it up.
    terminal_slave = -1;
  } else if (request.pipes) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail("cannot create a pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return fail("cannot create a pipe");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      return fail("cannot create a pipe");
    }
    child_in = in[0];
    keep_in = in[1];
    child_out = out[1];
    keep_out = out[0];
    child_err = err[1];
    keep_err = err[0];
  } else {
    // Without a terminal or pipes, input is empty and output is appended to files in the working
    // directory, so earlier contents stay.
    child_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    child_out =
        open((request.cwd + "/stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    child_err =
        open((request.cwd + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (child_in < 0 || child_out < 0 || child_err < 0) {
      auto result = fail("cannot open the task's standard streams in '" + request.cwd + "'");
      close_all();
      return result;
    }
  }
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    auto result = fail("cannot create a pipe");
    close_all();
    return result;
  }

  std::shared_ptr<ChildProcess> process(new ChildProcess());
  process->tty_ = request.tty;
  process->guard_ = &guard;
  // Registered before the pump thread exists, so this reader misses no output.
  if (first_reader) process->readers_.push_back(first_reader);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    auto result = fail("cannot fork");
    close(go[0]);
    close(go[1]);
    close_all();
    return result;
  }
  if (pid == 0) {
    run_child(request, argv.data(), child_in, child_out, child_err, request.tty ? child_in : -1,
              go[0], parent, failure.c_str());
  }
  close(go[0]);
  // The child is still waiting on the `go` pipe. Adding its group before the byte is written means
  // the program cannot start unknown to the guard.
  guard.add(pid);
  ssize_t ignored = write(go[1], "x", 1);
  (void)ignored;
  close(go[1]);
  // The child's ends: a terminal's slave side is one descriptor used three times.
  if (request.tty) {
    // The agent must not keep the child's ends: while it held a writing end, the pump would never
    // see the output end.
    close(child_in);
  } else {
    close(child_in);
    close(child_out);
    close(child_err);
  }
  process->pid_ = pid;
  process->input_fd_ = keep_in;
  if (request.tty) {
    process->terminal_fd_ = keep_in;
    // A terminal merges both outputs, so all of it is labelled STDOUT, and the same descriptor
    // serves input and output.
    process->outputs_.push_back({keep_in, "STDOUT"});
  } else if (request.pipes) {
    process->outputs_.push_back({keep_out, "STDOUT"});
    process->outputs_.push_back({keep_err, "STDERR"});
  }
  // Output to files has nothing to pump, so it counts as ended from the start and a reader is not
  // left waiting.
  if (process->outputs_.empty()) {
    process->output_ended_ = true;
    if (first_reader) first_reader->end();
  } else {
    // The thread takes a raw pointer because a shared one would keep the object alive for as long
    // as the pump runs. The destructor joins the thread, so the pointer stays valid.
    process->pump_thread_ = std::thread([raw = process.get()] { raw->pump(); });
  }
  return process;
}

ChildProcess::~ChildProcess() {
  // The pump is stopped and joined before any descriptor is closed, so it cannot read from a
  // closed or reused one. Its poll times out after 200 ms, which bounds the wait.
  stop_pump_ = true;
  if (pump_thread_.joinable()) pump_thread_.join();
  for (auto& output : outputs_) {
    // The terminal's descriptor is also `input_fd_` and is closed once, below.
    if (output.fd != terminal_fd_) close_fd(output.fd);
  }
  close_fd(input_fd_);
  if (guard_ && pid_ > 0) guard_->remove(pid_);
}

void ChildProcess::pump() {
  // The loop shrinks its own copy, while `outputs_` keeps the entries for the destructor.
  std::vector<Output> open_outputs = outputs_;
  char buffer[16384];
  while (!open_outputs.empty() && !stop_pump_) {
    std::vector<pollfd> fds;
    for (const auto& output : open_outputs) fds.push_back({output.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Going backwards keeps `fds` and `open_outputs` aligned: erasing entry 1 leaves entry 0 in
    // place, whereas a forward loop would shift entries it had not yet visited.
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // End of output (a terminal reports EIO once its last user is gone).
        if (fds[i].fd != terminal_fd_) {
          // Marking the entry -1 keeps the destructor from closing the number again.
          std::lock_guard lock(mutex_);
          for (auto& output : outputs_) {
            if (output.fd == fds[i].fd) output.fd = -1;
          }
          close(fds[i].fd);
        }
        open_outputs.erase(open_outputs.begin() + static_cast<long>(i));
        continue;
      }
      // Encoded once, outside the lock, and then pushed to every live reader.
      std::string record =
          output_record(open_outputs[i].type, std::string_view(buffer, static_cast<size_t>(n)));
      std::lock_guard lock(mutex_);
      for (auto& weak : readers_) {
        if (auto reader = weak.lock()) reader->push(record);
      }
    }
  }
  // The end is set under the lock that attach_output takes, so a new reader is either in the list
  // and ended here, or sees the flag and is ended there.
  std::lock_guard lock(mutex_);
  output_ended_ = true;
  for (auto& weak : readers_) {
    if (auto reader = weak.lock()) reader->end();
  }
  readers_.clear();
}

std::shared_ptr<OutputStream> ChildProcess::attach_output() {
  auto reader = std::make_shared<OutputStream>();
  std::lock_guard lock(mutex_);
  if (output_ended_) {
    reader->end();
  } else {
    // Readers whose clients have left are dropped here, so the list does not grow with each
    // attachment.
    std::erase_if(readers_, [](const auto& weak) { return weak.expired(); });
    readers_.push_back(reader);
  }
  return reader;
}

bool ChildProcess::write_input(const std::string& bytes) {
  std::lock_guard lock(input_mutex_);
  if (input_fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from `done`. Empty input
    // succeeds without writing; closed input or an error gives false.
    ssize_t n = write(input_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::close_input() {
  std::lock_guard lock(input_mutex_);
  // A terminal's descriptor also carries the output, so closing it would cut that off.
  if (tty_) return;
  close_fd(input_fd_);
}

bool ChildProcess::resize(int rows, int columns) {
  std::lock_guard lock(input_mutex_);
  if (!tty_ || terminal_fd_ < 0) return false;
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  return ioctl(terminal_fd_, TIOCSWINSZ, &size) == 0;
}

bool ChildProcess::poll_exit() {
  {
    std::lock_guard lock(mutex_);
    if (status_) return true;
  }
  int status = 0;
  // Returns at once if the child still runs. A child can be reaped only once, so the stored status
  // answers all later calls.
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return false;
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  exited_.notify_all();
  return true;
}

std::optional<int> ChildProcess::exit_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition guards against spurious wakeups and returns at once if the status is known;
  // after a timeout the result is nullopt.
  exited_.wait_for(lock, timeout, [this] { return status_.has_value(); });
  return status_;
}

void ChildProcess::kill_group() {
  killed_ = true;
  // A negative pid addresses the whole group, so children of the program that stayed in it are
  // killed too.
  kill(-pid_, SIGKILL);
}

// A group can outlive its leader, so an exit status alone does not mean that this is true.
bool ChildProcess::group_gone() const { return !group_alive(pid_); }

}  // namespace zorva_cluster
