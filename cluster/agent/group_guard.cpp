#include "agent/group_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zorva_cluster {

namespace {

constexpr size_t MESSAGE = 1 + sizeof(pid_t);

[[noreturn]] void guard_main(int fd) {
  // Leave the agent's process group so that a terminal's signals do not reach the helper, and
  // let only the end of the pipe stop it.
  setpgid(0, 0);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  if (fd != 3) {
    dup2(fd, 3);
    fd = 3;
  }
  close_range(4, ~0U, 0);
  std::vector<pid_t> groups;
  char buffer[MESSAGE * 64];
  size_t held = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    size_t pos = 0;
    for (; pos + MESSAGE <= held; pos += MESSAGE) {
      pid_t group;
      std::memcpy(&group, buffer + pos + 1, sizeof group);
      if (buffer[pos] == '+') {
        groups.push_back(group);
      } else {
        for (auto& g : groups) {
          if (g == group) g = 0;
        }
      }
    }
    std::memmove(buffer, buffer + pos, held - pos);
    held -= pos;
  }
  for (pid_t group : groups) {
    if (group > 0) kill(-group, SIGKILL);
  }
  _exit(0);
}

}  // namespace

bool GroupGuard::start(std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[1]);
    guard_main(fds[0]);
  }
  close(fds[0]);
  fd_ = fds[1];
  pid_ = pid;
  return true;
}

void GroupGuard::send(char kind, pid_t group) {
  char message[MESSAGE];
  message[0] = kind;
  std::memcpy(message + 1, &group, sizeof group);
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  ssize_t ignored = write(fd_, message, sizeof message);
  (void)ignored;
}

void GroupGuard::add(pid_t group) { send('+', group); }
void GroupGuard::remove(pid_t group) { send('-', group); }

void GroupGuard::stop() {
  std::lock_guard lock(mutex_);
  // Closing comes first: the helper exits only at the end of the pipe, so waiting before that
  // would hang.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

}  // namespace zorva_cluster
