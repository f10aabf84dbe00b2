/*
 * Polls the master's "tasks" answer until a task with the given name and state is listed, or the
 * delay runs out.
 */
#include "cli/tests/base/wait_for_task.h"

#include <chrono>
#include <optional>
#include <thread>

#include "cli/http.h"
#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::tests {

namespace {

std::optional<json::Value> find_task(const Master& master, const std::string& name,
                                     const std::string& state) {
  Config config(nullptr);
  json::Value answer = get_json(master.addr, "tasks", config);
  for (simdjson::dom::element task : json::elements(json::member(*answer, "tasks"), "'tasks'")) {
    // Both must match in one entry; a task of that name in another state is passed over.
    if (json::text_member(task, "name") == name && json::text_member(task, "state") == state) {
      return answer.at(task);
    }
  }
  return std::nullopt;
}

}  // namespace

json::Value wait_for_task(const Master& master, const std::string& name, const std::string& state,
                          double delay) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    // An unreachable master or a malformed answer counts as a miss and is tried again until the
    // delay ends.
    try {
      if (std::optional<json::Value> task = find_task(master, name, state)) return *task;
    } catch (const std::exception&) {
      // A failed attempt, like one that finds no such task.
    }
    // Checked after the attempt, so even a delay of 0 makes one read.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= delay) {
      throw CLIException("Timeout waiting for task expired");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace cli::tests
