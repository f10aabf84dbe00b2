#include "agent/containers.h"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "common/cluster_json.h"
#include "common/ids.h"
#include "common/log.h"
#include "common/process_alive.h"

namespace zorva_cluster {

namespace {
constexpr auto TICK = std::chrono::milliseconds(10);
// How long a container being destroyed waits for stray members of its process groups.
constexpr auto GROUP_GRACE = std::chrono::seconds(2);
// How long an ended session can still be waited for.
constexpr auto SESSION_KEPT = std::chrono::seconds(60);
// How long a session without a terminal may go without an input stream before its standard
// input is closed. A client that streams input opens the stream right after the launch is
// answered, well within this.
constexpr auto INPUT_GRACE = std::chrono::seconds(2);
}  // namespace

// The watcher thread starts here and uses the other members at once, so watcher_ has to stay the
// last member declared in the class. The guard and the reporter are held by reference and must
// outlive this object.
Containers::Containers(std::string work_dir, GroupGuard& guard, StatusReporter& reporter)
    : work_dir_(std::move(work_dir)),
      guard_(guard),
      reporter_(reporter),
      watcher_([this] { watch(); }) {}

Containers::~Containers() { shutdown(); }

bool Containers::launch_task(const TaskLaunch& launch, std::string* container_id,
                             std::string* error) {
  auto container = std::make_shared<Container>();
  container->id = new_uuid();
  container->task = launch;
  container->sandbox = work_dir_ + "/containers/" + container->id;
  std::error_code ec;
  std::filesystem::create_directories(container->sandbox, ec);
  if (ec) {
    *error = "cannot create the sandbox '" + container->sandbox + "': " + ec.message();
    return false;
  }
  SpawnRequest request;
  request.program = "/bin/sh";
  request.argv = {"sh", "-c", launch.command};
  request.cwd = container->sandbox;
  request.tty = launch.tty;
  // Held from the stopping_ test to the insertion. Shutdown sets stopping_ before it takes this
  // mutex, so a launch is either refused or already listed when the teardown walks the map.
  std::lock_guard lock(mutex_);
  if (stopping_) {
    *error = "the agent is stopping";
    return false;
  }
  container->process = ChildProcess::spawn(request, guard_, nullptr, error);
  if (!container->process) {
    std::filesystem::remove_all(container->sandbox, ec);
    return false;
  }
  log_line("task " + launch.task_id + " ('" + launch.name + "') runs in container " +
           container->id + " as process group " + std::to_string(container->process->pid()));
  // Queued while the mutex is held, so the watcher cannot report a short task's final state ahead
  // of TASK_RUNNING.
  reporter_.report(launch.task_id, "TASK_RUNNING", container->id);
  containers_[container->id] = container;
  order_.push_back(container->id);
  *container_id = container->id;
  return true;
}

Containers::SessionResult Containers::launch_session(const SessionLaunch& launch,
                                                     std::shared_ptr<OutputStream> reader,
                                                     std::string* error) {
  std::lock_guard lock(mutex_);
  auto parent = containers_.find(launch.parent_id);
  if (parent == containers_.end() || parent->second->destroying || stopping_) {
    *error = "Container '" + launch.parent_id + "' not found";
    return SessionResult::NO_PARENT;
  }
  bool in_use = containers_.count(launch.container_id) > 0;
  for (const auto& [id, container] : containers_) {
    for (const auto& session : container->sessions)
      in_use = in_use || session.id == launch.container_id;
  }
  if (in_use) {
    *error = "Container ID '" + launch.container_id + "' is already in use";
    return SessionResult::IN_USE;
  }
  SpawnRequest request;
  request.program = launch.program;
  request.argv = launch.argv;
  request.cwd = parent->second->sandbox;
  request.tty = launch.tty;
  request.pipes = true;
  auto process = ChildProcess::spawn(request, guard_, std::move(reader), error);
  if (!process) return SessionResult::FAILED;
  log_line("session " + launch.container_id + " in container " + launch.parent_id + " runs '" +
           launch.program + "' as process group " + std::to_string(process->pid()));
  parent->second->sessions.push_back(Session{launch.container_id, std::move(process), std::nullopt,
                                             std::chrono::steady_clock::now(), launch.tty});
  return SessionResult::STARTED;
}

// The returned pointer keeps the process object alive after its container or session is dropped;
// an unknown id gives null.
std::shared_ptr<ChildProcess> Containers::find(const std::string& container_id) {
  std::lock_guard lock(mutex_);
  auto it = containers_.find(container_id);
  if (it != containers_.end()) return it->second->process;
  for (const auto& [id, container] : containers_) {
    for (const auto& session : container->sessions) {
      if (session.id == container_id) return session.process;
    }
  }
  return nullptr;
}

std::string Containers::containers_json() {
  std::lock_guard lock(mutex_);
  std::string text;
  json::Writer json(text, JSON_STYLE);
  json.begin_array();
  for (const auto& id : order_) {
    const Container& container = *containers_.at(id);
    json.begin_object();
    json.key("container_id").value(container.id);
    json.key("executor_id").value(container.task.name);
    json.key("executor_name").value(container.task.name);
    json.key("framework_id").value(container.task.framework_id);
    json.key("source").value(container.task.name);
    json.key("status").begin_object();
    json.key("executor_pid").value(static_cast<int64_t>(container.process->pid()));
    json.end_object();
    json.end_object();
  }
  json.end_array();
  return text;
}

// A kill by the agent outranks the wait status. Otherwise `exit 0` gives TASK_FINISHED, while
// `exit 3` or death by a signal sent from elsewhere gives TASK_FAILED. Setting task_reported keeps
// the final state from being sent twice.
void Containers::report_exit(Container& container, int status) {
  std::string state;
  if (container.process->killed()) {
    state = "TASK_KILLED";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    state = "TASK_FINISHED";
  } else {
    state = "TASK_FAILED";
  }
  reporter_.report(container.task.task_id, state, container.id);
  container.task_reported = true;
}

// Makes one pass without waiting for processes to die, so it can return false right after a kill
// and callers repeat it. The caller holds mutex_.
bool Containers::destroy_step(Container& container) {
  bool gone = true;
  auto check = [&gone](ChildProcess& process) {
    // The started process may be reaped while a background child lives on in its group, so both
    // are tested, and the kill is repeated on each pass until both are gone.
    if (!process.exit_status() || !process.group_gone()) process.kill_group();
    process.poll_exit();
    gone = gone && process.exit_status() && process.group_gone();
  };
  check(*container.process);
  for (auto& session : container.sessions) check(*session.process);
  if (!container.task_reported && container.process->exit_status()) {
    report_exit(container, *container.process->exit_status());
  }
  return gone;
}

void Containers::settle_input(Session& session, std::chrono::steady_clock::time_point now) {
  if (session.input_settled || now - session.started < INPUT_GRACE) return;
  session.input_settled = true;
  if (session.process->input_attached()) return;
  // Nobody streams input to this process: it gets an empty standard input, so a command that
  // reads it ends instead of waiting for good.
  session.process->close_input();
  log_line("session " + session.id + " has no input stream: its standard input is closed");
}

void Containers::watch() {
  unsigned tick = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> destroy_started;
  while (!stopping_) {
    std::this_thread::sleep_for(TICK);
    std::vector<std::shared_ptr<Container>> removed;
    {
      std::lock_guard lock(mutex_);
      bool check_launchers = ++tick % 5 == 0;
      for (auto& [id, container] : containers_) {
        if (!container->task_reported && container->process->poll_exit()) {
          report_exit(*container, *container->process->exit_status());
        }
        auto now = std::chrono::steady_clock::now();
        for (auto& session : container->sessions) {
          if (!session.ended && session.process->poll_exit()) session.ended = now;
          settle_input(session, now);
        }
        // Forget sessions that ended long ago and left no process behind, with their
        // descriptors.
        std::erase_if(container->sessions, [now](const Session& session) {
          return session.ended && now - *session.ended > SESSION_KEPT &&
                 session.process->group_gone();
        });
        if (!container->destroying && check_launchers &&
            !process_alive(container->task.launcher_pid)) {
          log_line("the launcher of task " + container->task.task_id +
                   " has ended: destroying container " + id);
          container->destroying = true;
          destroy_started[id] = std::chrono::steady_clock::now();
        }
        if (container->destroying &&
            (destroy_step(*container) ||
             std::chrono::steady_clock::now() - destroy_started[id] > GROUP_GRACE)) {
          if (!container->task_reported) {
            reporter_.report(container->task.task_id, "TASK_KILLED", id);
            container->task_reported = true;
          }
          removed.push_back(container);
        }
      }
      for (const auto& container : removed) {
        // The sandbox goes before the container leaves the list, so that a container that is
        // no longer listed has left nothing behind.
        std::error_code ec;
        std::filesystem::remove_all(container->sandbox, ec);
        containers_.erase(container->id);
        std::erase(order_, container->id);
        destroy_started.erase(container->id);
      }
    }
    for (const auto& container : removed) {
      log_line("container " + container->id + " is gone");
    }
  }
}

void Containers::shutdown() {
  if (stopping_.exchange(true)) return;
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    bool all_gone = true;
    for (auto& [id, container] : containers_) all_gone = destroy_step(*container) && all_gone;
    if (all_gone || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(TICK);
  }
  for (auto& [id, container] : containers_) {
    if (!container->task_reported) {
      reporter_.report(container->task.task_id, "TASK_KILLED", id);
      container->task_reported = true;
    }
    std::error_code ec;
    std::filesystem::remove_all(container->sandbox, ec);
  }
  containers_.clear();
  order_.clear();
}

}  // namespace zorva_cluster
