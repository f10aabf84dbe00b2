/*
 * Submits a task through its launcher and ties launch and kill to what the cluster reports, not
 * just to the child process. Both first act on the launcher through the base class, then poll in
 * wait_for_containers: the master's "slaves" answer gives the agent's pid, the pid its address,
 * and the agent's "containers" answer is read until the condition holds. The static count rises
 * after the launcher starts and falls only once the container has gone.
 */
#include "cli/tests/base/task.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/http.h"
#include "cli/tests/base/agent_pid.h"
#include "cli/tests/base/cli_test_case.h"
#include "cli/tests/base/timeout.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::tests {

int Task::count = 0;

namespace {

// Within the 5 seconds of TIMEOUT this allows about 25 reads.
constexpr auto CONTAINER_POLL = std::chrono::milliseconds(200);

}  // namespace

Task::Task(std::shared_ptr<Flags> given) {
  if (!given) given = std::make_shared<Flags>();
  given->set_default("master", TEST_MASTER_IP + ":" + TEST_MASTER_PORT);
  // Only launches raise the count, so two tasks built in a row without a launch both get the name
  // "task-0".
  given->set_default("name", "task-" + std::to_string(count));
  if (!given->contains("command")) throw CLIException("No command supplied when creating task");
  flags = std::move(given);
  name = flags->at("name");
  config = std::make_unique<Config>(nullptr);
  executable =
      (std::filesystem::path(CLITestCase::ZORVA_BUILD_DIR) / "src" / "zorva-execute").string();
}

Task::~Task() { stop_in_destructor(); }

void Task::wait_for_containers(const Condition& condition) {
  json::Value slaves_answer;
  try {
    slaves_answer = get_json(flags->at("master"), "slaves", *config);
  } catch (const std::exception& e) {
    throw CLIException(std::string("Could not get '/slaves' endpoint as JSON: ") + e.what());
  }
  // Outside the try blocks, so a missing list is reported by its own message, without a prefix.
  simdjson::dom::array agents = json::elements(json::member(*slaves_answer, "slaves"), "'slaves'");
  if (agents.size() != 1) {
    throw CLIException("More than one agent detected when reading from '/slaves' endpoint");
  }
  std::optional<AgentPid> pid;
  // A missing "pid" throws here; one that does not match the pattern leaves `pid` empty and fails
  // in the next block.
  try {
    pid = parse_agent_pid(json::text_member(agents.at(0), "pid"));
  } catch (const std::exception& e) {
    throw CLIException(std::string("Unable to parse agent info: ") + e.what());
  }
  try {
    if (!pid) throw json::MissingMember("addr");  // a pid that did not match yields no fields
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TIMEOUT);
    while (true) {
      json::Value containers = get_json(pid->addr, "containers", *config);
      // Tested before the deadline, so a condition that holds on the last read still counts.
      if (condition(*containers)) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        throw CLIException("the condition still did not hold after " + std::to_string(TIMEOUT) +
                           " seconds");
      }
      std::this_thread::sleep_for(CONTAINER_POLL);
    }
  } catch (const std::exception& e) {
    throw CLIException(
        std::string("Could not get '/containers' endpoint as JSON subject to condition: ") +
        e.what());
  }
}

namespace {

// Whether some container of `data` belongs to the executor `name`, scanning in list order.
bool has_container(simdjson::dom::element data, const std::string& name) {
  for (simdjson::dom::element container : json::elements(data, "containers")) {
    if (json::text_member(container, "executor_id") == name) return true;
  }
  return false;
}

}  // namespace

void Task::launch() {
  Executable::launch();
  // Raised before the wait, so it stays raised when the container never appears.
  ++count;
  auto container_exists = [this](simdjson::dom::element data) {
    return has_container(data, flags->at("name"));
  };
  try {
    wait_for_containers(container_exists);
  } catch (const std::exception& e) {
    std::string stdout_text;
    // Only a launcher that has failed yields output and is dropped. One still running keeps proc,
    // so that kill can stop it.
    if (std::optional<std::string> output = failed_child_output()) {
      stdout_text = "\n" + *output;
      proc.reset();
    }
    throw CLIException("Waiting for container '" + flags->at("name") + "' failed: " + e.what() +
                       stdout_text);
  }
}

void Task::kill() {
  // The launcher is stopped first; if the wait then fails, proc is already gone but the count
  // keeps its value.
  Executable::kill();
  auto container_does_not_exist = [this](simdjson::dom::element data) {
    return !has_container(data, flags->at("name"));
  };
  try {
    wait_for_containers(container_does_not_exist);
  } catch (const std::exception& e) {
    throw CLIException("Container with name '" + flags->at("name") +
                       "' still exists after timeout: " + e.what());
  }
  --count;
}

}  // namespace cli::tests
