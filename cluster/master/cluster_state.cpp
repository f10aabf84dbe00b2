#include "master/cluster_state.h"

#include <cstdio>

#include "common/cluster_json.h"
#include "common/ids.h"
#include "common/process_alive.h"

namespace zorva_cluster {

// The comparison is exact and case-sensitive; a state not listed here counts as unfinished, so its
// task can still become TASK_LOST.
bool is_terminal_state(const std::string& state) {
  return state == "TASK_FINISHED" || state == "TASK_FAILED" || state == "TASK_KILLED" ||
         state == "TASK_LOST" || state == "TASK_ERROR" || state == "TASK_DROPPED" ||
         state == "TASK_GONE";
}

namespace {

void write_agent(json::Writer& json, const AgentInfo& agent) {
  json.begin_object();
  json.key("id").value(agent.id);
  // The number here is one higher than the one in the id: the first agent is slave(1) but its id
  // ends in -S0.
  json.key("pid").value("slave(" + std::to_string(agent.number) + ")@" + agent.ip + ":" +
                        std::to_string(agent.port));
  json.key("hostname").value(agent.hostname);
  json.key("port").value(agent.port);
  json.key("active").value(true);
  json.key("registered_time").value(agent.registered_time);
  // Both objects carry the same fixed amounts, so running tasks do not reduce what is reported as
  // unreserved.
  for (const char* name : {"resources", "unreserved_resources"}) {
    json.key(name).begin_object();
    json.key("cpus").value(4.0).key("mem").value(15360.0).key("disk").value(102400.0);
    json.key("gpus").value(0.0).key("ports").value("[31000-32000]");
    json.end_object();
  }
  json.key("attributes").begin_object().end_object();
  json.end_object();
}

// A fixed id of UUID shape for preloaded objects, so that benchmark runs see the same data.
std::string synthetic_uuid(unsigned kind, unsigned long number) {
  char text[40];
  // The leading field is the number itself, which keeps ids of one kind distinct, and the kind
  // separates tasks from containers. The remainder keeps the last field within 12 hex digits. Kind
  // 1, number 1 gives 00000001-0001-4000-8000-00009e3779b1.
  std::snprintf(text, sizeof text, "%08lx-%04x-4000-8000-%012lx", number, kind & 0xffff,
                number * 2654435761ul % 0xffffffffffful);
  return text;
}

}  // namespace

ClusterState::ClusterState(std::string master_id) : master_id_(std::move(master_id)) {}

// Only the state's own references are dropped: a request still sending an old answer holds its
// shared pointer, so that text lives until the request is done.
void ClusterState::changed() {
  slaves_cache_.reset();
  frameworks_cache_.reset();
  tasks_cache_.clear();
}

AgentInfo ClusterState::register_agent(const std::string& ip, int port, const std::string& hostname,
                                       pid_t pid) {
  std::lock_guard lock(mutex_);
  AgentInfo agent;
  agent.number = next_agent_number_++;
  // The counter was already advanced, but agent.number holds the value before that, so number 1
  // yields the suffix -S0. Numbers are not reused after an agent is dropped.
  agent.id = master_id_ + "-S" + std::to_string(agent.number - 1);
  agent.ip = ip;
  agent.port = port;
  agent.hostname = hostname;
  agent.pid = pid;
  agent.registered_time = now_seconds();
  agents_.push_back(agent);
  changed();
  // A copy is returned, since a reference into agents_ could dangle once the lock is released and
  // the vector changes.
  return agent;
}

std::optional<AgentInfo> ClusterState::pick_agent() {
  std::lock_guard lock(mutex_);
  // Ended agents are removed first, so the loop below needs to look only at whether an agent is
  // watched.
  if (check_processes_locked()) changed();
  for (const auto& agent : agents_) {
    // Agents are appended and erased without reordering, so the first match is the earliest
    // registered. Preloaded agents have pid 0 and are passed over.
    if (agent.pid > 0) return agent;
  }
  return std::nullopt;
}

// Creates one framework holding exactly one task. The task starts without a status, which its JSON
// shows as TASK_STAGING until add_status is called.
ClusterState::Submitted ClusterState::submit(const std::string& name, const std::string& hostname,
                                             pid_t launcher_pid, bool tty, const AgentInfo& agent) {
  std::lock_guard lock(mutex_);
  char suffix[16];
  // Pads to four digits and grows beyond them: 7 gives -0007 and 12345 gives -12345.
  std::snprintf(suffix, sizeof suffix, "-%04d", next_framework_number_++);
  Framework framework;
  framework.id = master_id_ + suffix;
  framework.name = name;
  framework.hostname = hostname;
  framework.pid = launcher_pid;
  framework.registered_time = now_seconds();
  Task task;
  task.id = new_uuid();
  task.name = name;
  task.framework_id = framework.id;
  task.slave_id = agent.id;
  task.tty = tty;
  rebuild_task_json(task);
  // The size before the push_back below is the index the new task will get; the framework and the
  // index map must both record it before the task is appended.
  framework.tasks.push_back(tasks_.size());
  task_index_[task.id] = tasks_.size();
  // The ids are copied out here because the moves below leave task and framework without their
  // contents.
  Submitted submitted{framework.id, task.id};
  tasks_.push_back(std::move(task));
  frameworks_.push_back(std::move(framework));
  changed();
  return submitted;
}

bool ClusterState::add_status(const std::string& task_id, const TaskStatus& status) {
  std::lock_guard lock(mutex_);
  auto it = task_index_.find(task_id);
  if (it == task_index_.end()) return false;
  Task& task = tasks_[it->second];
  task.statuses.push_back(status);
  // The task's stored JSON must be renewed before the answers are dropped, as later answers paste
  // that text instead of reading the statuses.
  rebuild_task_json(task);
  changed();
  return true;
}

void ClusterState::check_processes() {
  std::lock_guard lock(mutex_);
  if (check_processes_locked()) changed();
}

// Needs mutex_ held and returns whether anything changed; the caller must then call changed(),
// since the caches are not dropped here.
bool ClusterState::check_processes_locked() {
  bool any = false;
  for (size_t i = 0; i < agents_.size();) {
    const AgentInfo& agent = agents_[i];
    // The index moves on only when the agent stays. After an erase the next agent slides into
    // position i, so stepping forward would skip it.
    if (agent.pid <= 0 || process_alive(agent.pid)) {
      ++i;
      continue;
    }
    for (auto& task : tasks_) {
      if (task.slave_id != agent.id) continue;
      // A finished task keeps its final state; only the newest status decides this.
      if (!task.statuses.empty() && is_terminal_state(task.statuses.back().state)) continue;
      TaskStatus lost;
      lost.state = "TASK_LOST";
      lost.timestamp = now_seconds();
      // The container id is carried over so that the newest status still names the container. A
      // task that never had a status gets an empty id.
      if (!task.statuses.empty()) lost.container_id = task.statuses.back().container_id;
      task.statuses.push_back(lost);
      rebuild_task_json(task);
    }
    // Erased only after the task loop, because agent refers to this very element and its id is
    // compared there.
    agents_.erase(agents_.begin() + static_cast<long>(i));
    any = true;
  }
  for (auto& framework : frameworks_) {
    // Inactive frameworks are not checked again, so one ended launcher reports a change once and
    // does not drop the caches on every later check. Its tasks keep their states.
    if (framework.active && framework.pid > 0 && !process_alive(framework.pid)) {
      framework.active = false;
      any = true;
    }
  }
  return any;
}

void ClusterState::rebuild_task_json(Task& task) {
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object();
  json.key("id").value(task.id);
  json.key("name").value(task.name);
  json.key("framework_id").value(task.framework_id);
  json.key("executor_id").value(task.name);
  json.key("slave_id").value(task.slave_id);
  json.key("state").value(task.statuses.empty() ? "TASK_STAGING" : task.statuses.back().state);
  json.key("resources").begin_object();
  json.key("cpus").value(0.1).key("mem").value(32.0).key("disk").value(0.0).key("gpus").value(0.0);
  json.end_object();
  json.key("statuses").begin_array();
  for (const auto& status : task.statuses) {
    json.begin_object();
    json.key("state").value(status.state);
    json.key("timestamp").value(status.timestamp);
    json.key("container_status").begin_object();
    json.key("container_id").begin_object().key("value").value(status.container_id).end_object();
    json.end_object();
    json.end_object();
  }
  json.end_array();
  json.key("container").begin_object().key("type").value("ZORVA");
  if (task.tty) json.key("tty_info").begin_object().end_object();
  json.end_object();
  json.end_object();
  task.json = std::move(text);
}

std::shared_ptr<const std::string> ClusterState::slaves_json() {
  std::lock_guard lock(mutex_);
  if (check_processes_locked()) changed();
  if (slaves_cache_) return slaves_cache_;
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object().key("slaves").begin_array();
  for (const auto& agent : agents_) write_agent(json, agent);
  json.end_array().end_object();
  slaves_cache_ = std::make_shared<const std::string>(std::move(text));
  return slaves_cache_;
}

std::shared_ptr<const std::string> ClusterState::frameworks_json() {
  std::lock_guard lock(mutex_);
  if (check_processes_locked()) changed();
  if (frameworks_cache_) return frameworks_cache_;
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_object().key("frameworks").begin_array();
  for (const auto& framework : frameworks_) {
    json.begin_object();
    json.key("id").value(framework.id);
    json.key("name").value(framework.name);
    json.key("hostname").value(framework.hostname);
    json.key("active").value(framework.active);
    json.key("connected").value(framework.active);
    json.key("webui_url").value("");
    json.key("registered_time").value(framework.registered_time);
    for (bool completed : {false, true}) {
      json.key(completed ? "completed_tasks" : "tasks").begin_array();
      for (size_t index : framework.tasks) {
        const Task& task = tasks_[index];
        bool terminal = !task.statuses.empty() && is_terminal_state(task.statuses.back().state);
        if (terminal == completed) write_raw(json, text, task.json);
      }
      json.end_array();
    }
    json.key("unreachable_tasks").begin_array().end_array();
    json.end_object();
  }
  json.end_array().end_object();
  frameworks_cache_ = std::make_shared<const std::string>(std::move(text));
  return frameworks_cache_;
}

std::shared_ptr<const std::string> ClusterState::tasks_json(const TasksQuery& query) {
  std::lock_guard lock(mutex_);
  if (check_processes_locked()) changed();
  if (query.task_id) {
    std::string text;
    json::Writer json(text, JSON_STYLE);
    json.begin_object().key("tasks").begin_array();
    auto it = task_index_.find(*query.task_id);
    if (it != task_index_.end() && query.limit != 0) write_raw(json, text, tasks_[it->second].json);
    json.end_array().end_object();
    return std::make_shared<const std::string>(std::move(text));
  }
  std::string key = (query.descending ? "desc:" : "asc:") + std::to_string(query.limit);
  auto cached = tasks_cache_.find(key);
  if (cached != tasks_cache_.end()) return cached->second;
  size_t count =
      query.limit < 0 ? tasks_.size() : std::min(tasks_.size(), static_cast<size_t>(query.limit));
  size_t bytes = 16;
  for (size_t i = 0; i < count; ++i) bytes += tasks_[i].json.size() + 2;
  std::string text;
  text.reserve(bytes);
  json::Writer json(text, JSON_STYLE);
  json.begin_object().key("tasks").begin_array();
  for (size_t i = 0; i < count; ++i) {
    write_raw(json, text, tasks_[query.descending ? tasks_.size() - 1 - i : i].json);
  }
  json.end_array().end_object();
  auto shared = std::make_shared<const std::string>(std::move(text));
  tasks_cache_[key] = shared;
  return shared;
}

void ClusterState::preload(int agents, int frameworks, int tasks) {
  std::lock_guard lock(mutex_);
  double base_time = 1700000000.0;
  for (int i = 0; i < agents; ++i) {
    AgentInfo agent;
    agent.number = next_agent_number_++;
    agent.id = master_id_ + "-S" + std::to_string(agent.number - 1);
    agent.ip = "127.0.0.1";
    // Ports wrap after 40000 agents and so stay within 20000 to 59999.
    agent.port = 20000 + i % 40000;
    char hostname[48];
    std::snprintf(hostname, sizeof hostname, "agent-%05d.synthetic", i);
    agent.hostname = hostname;
    agent.registered_time = base_time + i;
    agents_.push_back(agent);
  }
  // Remembers where the new frameworks begin, so the tasks below are spread over these and not
  // over earlier ones.
  size_t first_framework = frameworks_.size();
  for (int i = 0; i < frameworks; ++i) {
    Framework framework;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%04d", next_framework_number_++);
    framework.id = master_id_ + suffix;
    framework.name = "synthetic-framework-" + std::to_string(i);
    framework.hostname = "scheduler.synthetic";
    framework.registered_time = base_time + i;
    frameworks_.push_back(std::move(framework));
  }
  tasks_.reserve(tasks_.size() + static_cast<size_t>(tasks));
  // Without a framework or an agent no task is made, which also keeps the remainders below from
  // dividing by zero.
  for (int i = 0; i < tasks && frameworks > 0 && agents > 0; ++i) {
    Task task;
    task.id = synthetic_uuid(1, static_cast<unsigned long>(i));
    char name[48];
    std::snprintf(name, sizeof name, "synthetic-task-%07d", i);
    task.name = name;
    // Tasks are dealt out in turn: with 4 frameworks, task 7 goes to the fourth. The reference
    // stays valid because frameworks_ does not grow in this loop.
    Framework& framework = frameworks_[first_framework + static_cast<size_t>(i % frameworks)];
    task.framework_id = framework.id;
    // Counts back from the end to reach the agents added by this call, then deals them out in turn
    // as well.
    task.slave_id =
        agents_[agents_.size() - static_cast<size_t>(agents) + static_cast<size_t>(i % agents)].id;
    std::string container = synthetic_uuid(2, static_cast<unsigned long>(i));
    double start = base_time + i * 0.001;
    task.statuses.push_back({"TASK_RUNNING", start, container});
    // Every third task, starting with i = 2, gets a second status and is therefore listed as
    // completed.
    if (i % 3 == 2) task.statuses.push_back({"TASK_FINISHED", start + 60, container});
    rebuild_task_json(task);
    framework.tasks.push_back(tasks_.size());
    task_index_[task.id] = tasks_.size();
    tasks_.push_back(std::move(task));
  }
  changed();
}

}  // namespace zorva_cluster
