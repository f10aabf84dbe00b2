/*
 * Runs the scenario cluster's agent as a child process and checks each change of state with the
 * master. The constructor completes the shared flags that the base class turns into the launcher's
 * arguments. Launch and kill let the base class act on the process first, then read the master's
 * agent list. The static count changes along the way and makes the constructor refuse a second
 * agent.
 */
#include "cli/tests/base/agent.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/http.h"
#include "cli/tests/base/cli_test_case.h"
#include "cli/tests/base/temp_dir.h"
#include "cli/tests/base/timeout.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::tests {

int Agent::count = 0;

Agent::Agent(std::shared_ptr<Flags> given) {
  if (count > 0) throw CLIException("Creating more than one agent is currently not possible");
  if (!given) given = std::make_shared<Flags>();
  flags = given;  // stored at once, so that the directories made below are removed on failure
  try {
    given->set_default("ip", TEST_AGENT_IP);
    given->set_default("port", TEST_AGENT_PORT);
    given->set_default("master", TEST_MASTER_IP + ":" + TEST_MASTER_PORT);
    if (!given->contains("work_dir")) given->set("work_dir", make_temp_directory());
    if (!given->contains("runtime_dir")) given->set("runtime_dir", make_temp_directory());
    given->set_default("systemd_enable_support", "false");
    name = "agent";
    addr = flags->at("ip") + ":" + flags->at("port");
    config = std::make_unique<Config>(nullptr);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the directories are removed here. Only
    // flags already set are acted on.
    remove_directory_flag("work_dir");
    remove_directory_flag("runtime_dir");
    throw;
  }
  executable =
      (std::filesystem::path(CLITestCase::ZORVA_BUILD_DIR) / "bin" / ("zorva-" + name + ".sh"))
          .string();
  shell = true;
}

Agent::~Agent() {
  // This has to run here and not only in the base destructor, where the virtual kill would no
  // longer reach Agent::kill. It also ends the child before its directories go.
  stop_in_destructor();
  remove_directory_flag("work_dir");
  remove_directory_flag("runtime_dir");
}

std::size_t Agent::registered_agents() const {
  json::Value answer = get_json(flags->at("master"), "slaves", *config);
  return json::elements(json::member(*answer, "slaves"), "'slaves'").size();
}

void Agent::launch() {
  Executable::launch();
  // Counted before the wait, so an agent that fails to register still blocks another until it is
  // killed.
  ++count;
  // The agent registers some time after it has started (and the master may still be
  // starting): ask again until the master lists it, a failed read included.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TIMEOUT);
  while (true) {
    try {
      if (registered_agents() == 1) return;
    } catch (const std::exception&) {
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Empty while the child still runs or after it exits with 0; the message then ends at the colon.
  std::optional<std::string> output = failed_child_output();
  throw CLIException("Could not get '/slaves' endpoint as JSON with only 1 agent in it: " +
                     (output ? "\n" + *output : std::string()));
}

void Agent::kill() {
  Executable::kill();
  // Asked even when no child was recorded. If this throws, the process is gone but the count stays
  // up.
  if (registered_agents() != 0) {
    throw CLIException("Could not get '/slaves' endpoint as JSON with 0 agents in it: ");
  }
  --count;
}

}  // namespace cli::tests
