/*
 * Joins a fake master and a fake agent into one setting that sessions can be run against.
 * Construction gives the master its answers about the agent and one running task, and serve_tasks
 * sets another task answer later. SessionFiles provides descriptors on files, whose text is read
 * back by path.
 */
#include "testing/session_cluster.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "testing/config_file.h"

namespace testing_support {

SessionCluster::SessionCluster(AgentScript script) : agent(std::move(script)) {
  master.answer("slaves", agent.slaves_answer());
  serve_tasks(R"({"tasks": [)" + running_task() + "]}");
}

// The argument is pasted in as raw JSON, so it must be a complete JSON value: {"value": "c1"}, not
// c1.
std::string SessionCluster::running_task(const std::string& container_id) {
  return R"({"id": "t1", "state": "TASK_RUNNING", "slave_id": "a1", "statuses": [)"
         R"({"state": "TASK_RUNNING", "container_status": {"container_id": )" +
         container_id + "}}]}";
}

void SessionCluster::serve_tasks(const std::string& tasks) { master.answer("tasks", tasks); }

cli::Config SessionCluster::config(const std::string& extra) const {
  return config_for_master(dir, master.address(), extra);
}

std::string SessionCluster::config_path() const {
  // Called for its side effect, with no extra TOML; the returned Config is dropped.
  config();
  return dir.path() + "/config.toml";
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

SessionFiles::SessionFiles(const TempDir& dir, const std::string& input) {
  // Shared by all instances, so two in one directory never use the same name. Each takes two
  // numbers: the first gets session-0.out and session-input-1.
  static std::atomic<int> serial{0};
  const std::string stem = dir.path() + "/session-" + std::to_string(serial++);
  const std::string in_path = dir.write("session-input-" + std::to_string(serial++), input);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::string SessionFiles::out_text() const { return slurp(out_path_); }
std::string SessionFiles::err_text() const { return slurp(err_path_); }

}  // namespace testing_support
