#pragma once

// TaskIO: one interactive session between the local terminal and a process in the container of
// a running task, through the HTTP API of the agent that runs the task.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config.h"
#include "cli/zorva/session.h"

namespace cli::cluster {

class TaskIO {
 public:
  static constexpr int HEARTBEAT_INTERVAL = Session::HEARTBEAT_INTERVAL;
  static constexpr std::int64_t HEARTBEAT_INTERVAL_NANOSECONDS =
      Session::HEARTBEAT_INTERVAL_NANOSECONDS;

  // Finds the running task `task_id` through the leading master `master`, the agent that runs
  // it and its container id. Starts no thread and leaves the terminal alone. Fails with a
  // CLIException when the task cannot be used.
  TaskIO(std::string_view master, const Config& config, std::string_view task_id,
         SessionIo io = standard_session_io());

  // Attaches to the task's own container (its standard input too, unless `no_stdin`) and returns
  // the exit status: 0 after a detach or for a container that is not nested, else the waited
  // status of the task's process.
  int attach(bool no_stdin = false);

  // Runs `cmd` with `args` in a new container nested in the task's and returns its exit status.
  int exec(const std::string& cmd, const std::vector<std::string>& args = {},
           bool interactive = false, bool tty = false);

  // The session's state, for inspection (the agent URL, the container id ...).
  const Session& session() const { return *session_; }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace cli::cluster
