#include "cli/zorva/container_id.h"

#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::cluster {

json::Value get_container_id(const json::Value& task) {
  auto statuses = json::find(*task, "statuses");
  if (!statuses) throw CLIException("Unable to obtain status information for task");
  // Catches null and an empty list alike, so the first element below exists.
  if (!json::truthy(*statuses)) throw CLIException("No status updates available for task");
  simdjson::dom::element first = json::elements(*statuses, "'statuses'").at(0);
  auto container_status = json::find(first, "container_status");
  if (!container_status) {
    throw CLIException("Task status does not contain container information");
  }
  auto container_id = json::find(*container_status, "container_id");
  // An id without "value" counts as not there yet, even if it has a "parent".
  if (container_id && json::find(*container_id, "value")) return task.at(*container_id);
  throw CLIException(
      "No container found for the specified task. It might still be spinning up. Please try "
      "again.");
}

}  // namespace cli::cluster
