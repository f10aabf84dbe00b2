#pragma once

// A helper process that outlives nothing: it holds the list of the process groups the agent
// started and, the moment the agent ends in any way (a SIGKILL included), kills every one of
// them. It learns of the agent's end from the end of a pipe that only the agent writes to.

#include <sys/types.h>

#include <mutex>
#include <string>

namespace zorva_cluster {

class GroupGuard {
 public:
  GroupGuard() = default;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  ~GroupGuard() { stop(); }

  // Forks the helper. Call it while the program has a single thread.
  bool start(std::string* error);
  void add(pid_t group);
  void remove(pid_t group);
  // Ends the helper, which kills the groups still listed, and reaps it.
  void stop();
  pid_t pid() const { return pid_; }
  // The descriptor only the agent may hold (children must not inherit it).
  int write_fd() const { return fd_; }

 private:
  void send(char kind, pid_t group);

  std::mutex mutex_;
  int fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace zorva_cluster
