#pragma once

#include <string>

#include "cli/tests/base/master.h"
#include "json/value.h"

namespace cli::tests {

// Reads the master's "tasks" every 0.2 seconds until it lists a task named `name` in the
// state `state`, and returns that task object; the first attempt is always made. After `delay`
// seconds without one: CLIException "Timeout waiting for task expired".
json::Value wait_for_task(const Master& master, const std::string& name, const std::string& state,
                          double delay = 1);

}  // namespace cli::tests
