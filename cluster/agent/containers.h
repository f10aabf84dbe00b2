#pragma once

// The agent's containers: one per task, holding the task's process and the nested sessions
// started in it. A container lives as long as the launcher that submitted its task; when the
// launcher has ended, its processes are killed and the container goes away.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/child_process.h"
#include "agent/group_guard.h"
#include "agent/status_reporter.h"

namespace zorva_cluster {

struct TaskLaunch {
  std::string task_id;
  std::string framework_id;
  std::string name;
  std::string command;
  bool tty = false;
  pid_t launcher_pid = 0;
};

struct SessionLaunch {
  std::string container_id;
  std::string parent_id;
  std::string program;
  std::vector<std::string> argv;
  bool tty = false;
};

class Containers {
 public:
  Containers(std::string work_dir, GroupGuard& guard, StatusReporter& reporter);
  ~Containers();

  // Starts a task in a new container; its id is returned in `container_id`.
  bool launch_task(const TaskLaunch& launch, std::string* container_id, std::string* error);

  enum class SessionResult { STARTED, NO_PARENT, IN_USE, FAILED };
  SessionResult launch_session(const SessionLaunch& launch, std::shared_ptr<OutputStream> reader,
                               std::string* error);

  // The process of a task container or of a session, by container id.
  std::shared_ptr<ChildProcess> find(const std::string& container_id);

  std::string containers_json();

  // Kills every process and waits (bounded) until they are gone.
  void shutdown();

 private:
  struct Session {
    std::string id;
    std::shared_ptr<ChildProcess> process;
    // When its process was reaped: an ended session is kept a while for WAIT_CONTAINER.
    std::optional<std::chrono::steady_clock::time_point> ended;
    std::chrono::steady_clock::time_point started;
    // Whether it has been decided that the session's standard input stays open (an input
    // stream attached in time) or was closed (none came).
    bool input_settled = false;
  };
  struct Container {
    std::string id;
    TaskLaunch task;
    std::string sandbox;
    std::shared_ptr<ChildProcess> process;
    std::vector<Session> sessions;
    bool task_reported = false;  // the task's final state has been sent
    bool destroying = false;
  };

  void watch();
  // Closes the standard input of a session without a terminal that no input stream attached
  // to within INPUT_GRACE of its launch.
  void settle_input(Session& session, std::chrono::steady_clock::time_point now);
  void report_exit(Container& container, int status);
  // Kills a container's processes; true once they are all gone and it can be removed.
  bool destroy_step(Container& container);

  std::string work_dir_;
  GroupGuard& guard_;
  StatusReporter& reporter_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Container>> containers_;
  std::vector<std::string> order_;  // container ids in launch order
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace zorva_cluster
