#pragma once

// The master's view of the cluster: registered agents, frameworks (one per running task
// launcher) and their tasks with every status update. The JSON answers of the read endpoints
// are built once per change and shared by every request until the next change, so a large
// cluster is served without per-request work.

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorva_cluster {

struct AgentInfo {
  std::string id;
  int number = 0;  // the N of "slave(N)@ip:port"
  std::string ip;
  int port = 0;
  std::string hostname;
  pid_t pid = 0;  // 0 for agents that are not watched (a preloaded cluster)
  double registered_time = 0;
};

struct TaskStatus {
  std::string state;
  double timestamp = 0;
  std::string container_id;
};

struct TasksQuery {
  bool descending = false;
  long limit = 100;  // -1: all
  std::optional<std::string> task_id;
};

class ClusterState {
 public:
  explicit ClusterState(std::string master_id);

  const std::string& master_id() const { return master_id_; }

  AgentInfo register_agent(const std::string& ip, int port, const std::string& hostname, pid_t pid);
  // The agent that gets the next task: the earliest registered one still alive.
  std::optional<AgentInfo> pick_agent();

  struct Submitted {
    std::string framework_id;
    std::string task_id;
  };
  Submitted submit(const std::string& name, const std::string& hostname, pid_t launcher_pid,
                   bool tty, const AgentInfo& agent);
  // Appends a status update; false when the task is unknown.
  bool add_status(const std::string& task_id, const TaskStatus& status);

  // Drops agents whose process has ended (their unfinished tasks become TASK_LOST) and marks the
  // frameworks of ended launchers inactive.
  void check_processes();

  std::shared_ptr<const std::string> slaves_json();
  std::shared_ptr<const std::string> frameworks_json();
  std::shared_ptr<const std::string> tasks_json(const TasksQuery& query);

  // Preloads a synthetic cluster (for benchmarks): its agents and launchers are not watched.
  void preload(int agents, int frameworks, int tasks);

 private:
  struct Task {
    std::string id;
    std::string name;
    std::string framework_id;
    std::string slave_id;
    bool tty = false;
    std::vector<TaskStatus> statuses;
    std::string json;  // this task's object, rebuilt on every status update
  };
  struct Framework {
    std::string id;
    std::string name;
    std::string hostname;
    pid_t pid = 0;
    bool active = true;
    double registered_time = 0;
    std::vector<size_t> tasks;  // indexes into tasks_
  };

  void changed();  // drops the built answers; call with mutex_ held
  void rebuild_task_json(Task& task);
  bool check_processes_locked();

  std::mutex mutex_;
  std::string master_id_;
  int next_agent_number_ = 1;
  int next_framework_number_ = 0;
  std::vector<AgentInfo> agents_;
  std::vector<Framework> frameworks_;
  std::vector<Task> tasks_;
  std::unordered_map<std::string, size_t> task_index_;

  std::shared_ptr<const std::string> slaves_cache_;
  std::shared_ptr<const std::string> frameworks_cache_;
  std::map<std::string, std::shared_ptr<const std::string>> tasks_cache_;
};

bool is_terminal_state(const std::string& state);

}  // namespace zorva_cluster
