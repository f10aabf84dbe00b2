#pragma once

#include <optional>
#include <string_view>

#include "cli/config.h"
#include "cli/query.h"
#include "json/member_elements.h"
#include "json/value.h"

namespace cli::zorva {

// The query of a task listing: every task, oldest first.
Query default_task_query();

// The master's task objects (its "tasks" endpoint), read with `query` (by default
// default_task_query()). Failures:
// "Could not open '/tasks' with query parameters: {query}on master: {error}" and
// "Missing 'tasks' key in data retrieved from master on '/tasks' with query parameters: {query}".
json::Value get_tasks(std::string_view master, const Config& config,
                      const std::optional<Query>& query = std::nullopt);

// The same read as get_tasks, with the same failures, for the task listings: the answer is
// checked whole but its tasks are decoded one at a time, so a large cluster's answer needs
// little more memory than its text.
json::MemberElements get_task_list(std::string_view master, const Config& config,
                                   const std::optional<Query>& query = std::nullopt);

}  // namespace cli::zorva
