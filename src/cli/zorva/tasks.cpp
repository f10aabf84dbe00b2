#include "cli/zorva/tasks.h"

#include <string>

#include "cli/http.h"
#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::cluster {

Query default_task_query() { return {{"order", "asc"}, {"limit", "-1"}}; }

namespace {

const std::string ENDPOINT = "tasks";
const std::string KEY = "tasks";

// Reads the endpoint with `read`, turning its failures into the lookup's own.
template <class Read>
auto read_tasks(const Query& sent, Read read) {
  // Only the read runs inside the try, so the missing-key error, thrown later by the callers, is
  // not wrapped as a failure to open.
  try {
    return read();
  } catch (const std::exception& e) {
    throw CLIException("Could not open '/" + ENDPOINT + "' with query parameters: " +
                       render_query(sent) + "on master: " + full_message(e));
  }
}

[[noreturn]] void missing_tasks(const Query& sent) {
  throw CLIException("Missing '" + KEY + "' key in data retrieved from master on '/" + ENDPOINT +
                     "' with query parameters: " + render_query(sent));
}

}  // namespace

json::Value get_tasks(std::string_view master, const Config& config,
                      const std::optional<Query>& query) {
  // A given query replaces the default whole; {task_id: t1} goes out without order or limit.
  const Query sent = query ? *query : default_task_query();
  json::Value data = read_tasks(sent, [&] { return get_json(master, ENDPOINT, config, sent); });
  auto tasks = json::find(*data, KEY);
  if (!tasks) missing_tasks(sent);
  return data.at(*tasks);
}

json::Member get_task_list(std::string_view master, const Config& config,
                           json::ElementSink& elements, const std::optional<Query>& query) {
  const Query sent = query ? *query : default_task_query();
  json::Member tasks = read_tasks(
      sent, [&] { return get_json_elements(master, ENDPOINT, config, sent, KEY, elements); });
  if (!tasks.found()) missing_tasks(sent);
  return tasks;
}

}  // namespace cli::cluster
