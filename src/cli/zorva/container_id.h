#pragma once

#include "json/value.h"

namespace cli::cluster {

// The container id (an object with "value" and, when nested, "parent") in the first status of
// a task object. Fails with a CLIException saying what the task lacks.
json::Value get_container_id(const json::Value& task);

}  // namespace cli::cluster
