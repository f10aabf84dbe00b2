#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/config.h"
#include "cli/tests/base/executable.h"
#include "json/value.h"

namespace cli::tests {

// One task on the test cluster, submitted by the launcher src/zorva-execute of the build tree.
// Its container on the cluster's only agent carries the task's name as its "executor_id".
class Task : public Executable {
 public:
  // Tasks launched whose container has not yet gone; numbers the default names.
  static int count;

  // Completes `flags` in place ("master", "name" task-{count}) and keeps it. CLIException
  // "No command supplied when creating task" without a "command" flag.
  explicit Task(std::shared_ptr<Flags> flags = nullptr);
  ~Task() override;

  // Starts the launcher and returns once the task's container is on the agent; CLIException
  // "Waiting for container '{name}' failed: {error}{stdout}".
  void launch() override;
  // Stops the launcher and returns once the container has gone; CLIException "Container with
  // name '{name}' still exists after timeout: {error}".
  void kill() override;

  std::unique_ptr<Config> config;

 private:
  using Condition = std::function<bool(simdjson::dom::element containers)>;
  // Reads the agent's "containers" until `condition` holds; CLIException otherwise.
  void wait_for_containers(const Condition& condition);
};

}  // namespace cli::tests
