#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cli/config.h"
#include "testing/fake_agent.h"
#include "testing/fake_master.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A master that knows one agent, the fake agent, and answers the task lookup with `tasks`
// (the JSON of the "tasks" endpoint); by default one running task "t1" on agent "a1" whose
// container is `container_id`.
class SessionCluster {
 public:
  explicit SessionCluster(AgentScript script = {});

  FakeMaster master;
  FakeAgent agent;
  TempDir dir;

  static std::string running_task(const std::string& container_id = R"({"value": "c1"})");
  void serve_tasks(const std::string& tasks);
  // A configuration naming the master, with `extra` TOML; also set in ZORVA_CLI_CONFIG.
  cli::Config config(const std::string& extra = "") const;
  std::string config_path() const;
};

// Files a session reads and writes in place of the standard descriptors. The descriptors are
// left open on purpose: detached workers of a session may still hold them after a test.
class SessionFiles {
 public:
  explicit SessionFiles(const TempDir& dir, const std::string& input = "");

  int in = -1;
  int out = -1;
  int err = -1;
  std::string out_text() const;
  std::string err_text() const;

 private:
  std::string out_path_, err_path_;
};

}  // namespace testing_support
