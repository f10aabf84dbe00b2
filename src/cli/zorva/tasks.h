#pragma once

#include <optional>
#include <string_view>

#include "cli/config.h"
#include "cli/query.h"
#include "json/member_reader.h"
#include "json/value.h"

namespace cli::cluster {

// The query of a task listing: every task, oldest first.
Query default_task_query();

// The master's task objects (its "tasks" endpoint), read with `query` (by default
// default_task_query()). Failures:
// "Could not open '/tasks' with query parameters: {query}on master: {error}" and
// "Missing 'tasks' key in data retrieved from master on '/tasks' with query parameters: {query}".
json::Value get_tasks(std::string_view master, const Config& config,
                      const std::optional<Query>& query = std::nullopt);

// The same read as get_tasks, with the same failures, for the task listings: the tasks go to
// `tasks` one at a time as the answer arrives (cli::get_json_elements), so memory holds what
// `tasks` keeps, never the answer. Fails once the whole answer has been read.
json::Member get_task_list(std::string_view master, const Config& config, json::ElementSink& tasks,
                           const std::optional<Query>& query = std::nullopt);

}  // namespace cli::cluster
