#pragma once

#include <memory>
#include <string>

#include "cli/config.h"
#include "cli/tests/base/executable.h"

namespace cli::tests {

// The test cluster's agent, started from bin/zorva-agent.sh of the build tree and registered
// with the master named by its flag "master".
class Agent : public Executable {
 public:
  // Agents launched and not yet killed.
  static int count;

  // Completes `flags` in place (ip, port, master, new temporary work_dir and runtime_dir,
  // systemd_enable_support) and keeps it. Fails with CLIException "Creating more than one agent
  // is currently not possible" while a launched agent has not been killed.
  explicit Agent(std::shared_ptr<Flags> flags = nullptr);
  ~Agent() override;

  // Starts the agent and waits, up to TIMEOUT seconds, until the master lists exactly one
  // agent; CLIException "Could not get '/slaves' endpoint as JSON with only 1 agent in it:
  // {stdout}" otherwise.
  void launch() override;
  // Stops the agent; then the master must list no agent: CLIException "Could not get '/slaves'
  // endpoint as JSON with 0 agents in it: " otherwise.
  void kill() override;

  std::string addr;
  std::unique_ptr<Config> config;

 private:
  // The master's agent list (the member "slaves" of its "slaves" endpoint).
  std::size_t registered_agents() const;
};

}  // namespace cli::tests
