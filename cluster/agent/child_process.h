#pragma once

// A process the agent starts for a task or a session: its own process group (and session),
// optionally a pseudo-terminal, its input, and a pump thread that turns its output into
// "DATA" records for the readers attached to it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/group_guard.h"
#include "agent/output_stream.h"

namespace zorva_cluster {

struct SpawnRequest {
  std::string program;  // looked up on PATH when it has no "/"
  std::vector<std::string> argv;
  std::string cwd;
  bool tty = false;
  // Without a terminal: true gives pipes for all three standard streams (a session), false
  // gives /dev/null as input and the files "stdout" and "stderr" in `cwd` (a task).
  bool pipes = false;
};

class ChildProcess {
 public:
  // Starts the process. `first_reader`, when given, is attached before the process runs, so it
  // sees all of the output.
  static std::shared_ptr<ChildProcess> spawn(const SpawnRequest& request, GroupGuard& guard,
                                             std::shared_ptr<OutputStream> first_reader,
                                             std::string* error);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool has_tty() const { return tty_; }
  bool has_input() const { return input_fd_ >= 0; }

  // A new reader of the output from now on (already ended when the output has ended).
  std::shared_ptr<OutputStream> attach_output();
  bool write_input(const std::string& bytes);
  // An input stream has named this process; it keeps its standard input open.
  void mark_input_attached() { input_attached_ = true; }
  bool input_attached() const { return input_attached_; }
  // Ends the input of a process without a terminal; a terminal stays open.
  void close_input();
  bool resize(int rows, int columns);

  // Reaps the process if it has ended; true once it has been reaped.
  bool poll_exit();
  std::optional<int> exit_status();
  // Waits until the process has been reaped or `timeout` has passed.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Kills the whole process group.
  void kill_group();
  bool killed() const { return killed_; }
  // True when no process of the group is left.
  bool group_gone() const;

 private:
  ChildProcess() = default;
  void pump();

  pid_t pid_ = -1;
  bool tty_ = false;
  GroupGuard* guard_ = nullptr;
  std::mutex input_mutex_;
  int input_fd_ = -1;     // the terminal, or the input pipe
  int terminal_fd_ = -1;  // the terminal's master side (owned through input_fd_)
  struct Output {
    int fd;
    const char* type;
  };
  std::vector<Output> outputs_;
  std::thread pump_thread_;
  std::atomic<bool> stop_pump_{false};
  std::atomic<bool> killed_{false};
  std::atomic<bool> input_attached_{false};

  std::mutex mutex_;
  std::condition_variable exited_;
  std::optional<int> status_;
  bool output_ended_ = false;
  std::vector<std::weak_ptr<OutputStream>> readers_;
};

// The "DATA" record that carries output bytes, RecordIO-encoded.
std::string output_record(const char* type, std::string_view bytes);
// The "CONTROL" heartbeat record that keeps a quiet stream alive, RecordIO-encoded.
std::string heartbeat_record(std::chrono::nanoseconds interval);

}  // namespace zorva_cluster
