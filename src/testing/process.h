#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// How a child's standard streams are connected.
struct Stdio {
  enum class Input { inherit, pipe, fd };
  enum class Error { inherit, pipe, to_output, fd };
  Input input = Input::inherit;
  int input_fd = -1;  // for Input::fd: the descriptor the child reads from
  bool pipe_output = false;
  int output_fd = -1;  // without pipe_output: the descriptor the child writes to, when given
  Error error = Error::inherit;
  int error_fd = -1;               // for Error::fd: the descriptor the child writes errors to
  bool new_session = false;        // the child leads a session of its own (no controlling terminal)
  bool new_process_group = false;  // the child leads a process group of its own
  // With new_session and a terminal as Input::fd: that terminal becomes the child's controlling
  // terminal (so the child gets its job-control and window-size signals).
  bool controlling_terminal = false;
  std::string working_dir = {};  // the child's working directory, when given
};

// A child process with the caller's ends of its pipes: the one child-process helper of the
// tests. The child is started with every other descriptor closed and is killed when the test
// process dies, so a test that is itself killed leaves no process behind. One still running when
// this object goes away is killed (its whole process group when it leads one) and reaped. Neither
// copied nor moved: the object owns the child and its descriptors. No child leaves a core file.
class Process {
 public:
  // Starts `argv` (a program without a directory is looked up on PATH), with `env`
  // ("NAME=value" entries) as its whole environment when given, else the caller's. Fails with
  // std::system_error when the pipes cannot be made or the program cannot be executed.
  Process(const std::vector<std::string>& argv, const Stdio& stdio,
          const std::optional<std::vector<std::string>>& env = std::nullopt);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return in_; }
  int output() const { return out_; }
  int error() const { return err_; }

  void close_input();
  void close_output();
  void close_error();

  // The exit status once the child has ended (minus the signal number after a signal), checked
  // without waiting; nothing while it runs.
  std::optional<int> poll();
  // Waits for the child to end, at most until `deadline` when one is given.
  std::optional<int> wait(std::optional<std::chrono::steady_clock::time_point> deadline = {});
  // Sends `signal`; fails with std::system_error (a child already reaped is no failure).
  void send(int signal);
  // Sends `signal` to the child's process group when it leads one (new_session or
  // new_process_group), else to the child alone; a child already reaped is no failure.
  void send_group(int signal);

  std::optional<int> returncode() const { return returncode_; }
  // The largest resident set the child had, in KiB, once it has been reaped.
  std::optional<long> peak_memory_kib() const { return peak_memory_kib_; }

 private:
  // One wait4() for the child with `options`; what it returned.
  pid_t reap(int options);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool leads_group_ = false;
  std::optional<int> returncode_;
  std::optional<long> peak_memory_kib_;
};

// Reads `fd` to its end, giving up (with what was read) at `deadline`.
std::string read_to_end(int fd, std::chrono::steady_clock::time_point deadline);

// Reads two descriptors to their ends at once (so neither pipe fills up while the other is
// read); gives up at `deadline` when one is given and then reports false.
bool read_both(int out_fd, std::string& out, int err_fd, std::string& err,
               std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace testing_support
