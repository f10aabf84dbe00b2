#include "cli/zorva/tasks.h"

#include <string>

#include "cli/exceptions.h"
#include "cli/http.h"
#include "json/access.h"

namespace cli::zorva {

Query default_task_query() { return {{"order", "asc"}, {"limit", "-1"}}; }

json::Value get_tasks(std::string_view master, const Config& config,
                      const std::optional<Query>& query) {
  const std::string endpoint = "tasks";
  const std::string key = "tasks";
  const Query sent = query ? *query : default_task_query();
  json::Value data;
  try {
    data = get_json(master, endpoint, config, sent);
  } catch (const std::exception& e) {
    throw CLIException("Could not open '/" + endpoint +
                       "' with query parameters: " + render_query(sent) + "on master: " + e.what());
  }
  auto tasks = json::find(*data, key);
  if (!tasks) {
    throw CLIException("Missing '" + key + "' key in data retrieved from master on '/" + endpoint +
                       "' with query parameters: " + render_query(sent));
  }
  return data.at(*tasks);
}

}  // namespace cli::zorva
