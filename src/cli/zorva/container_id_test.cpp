#include "cli/zorva/container_id.h"

#include <gtest/gtest.h>

#include "cli/util/exceptions.h"
#include "json/writer.h"

namespace cli::cluster {
namespace {

std::string container_of(std::string task) {
  try {
    return json::dumps(*get_container_id(json::parse(std::move(task))));
  } catch (const CLIException& e) {
    return std::string("Error: ") + e.what();
  }
}

TEST(GetContainerId, TakesTheIdFromTheFirstStatus) {
  struct Case {
    std::string task;
    std::string result;
  };
  const std::string spinning =
      "Error: No container found for the specified task. It might still be spinning up. Please "
      "try again.";
  // The later rows remove one level at a time. Where only the second status holds a container id,
  // the lookup must still fail, as it does not search past the first. An id with just a "parent"
  // and a container_status without any id give the same "spinning up" message.
  const Case cases[] = {
      {R"({"statuses": [{"container_status": {"container_id": {"value": "c1"}}}]})",
       R"({"value": "c1"})"},
      {R"({"statuses": [{"container_status": {"container_id":
           {"value": "c2", "parent": {"value": "c1"}}}}, {"state": "x"}]})",
       R"({"value": "c2", "parent": {"value": "c1"}})"},
      {R"({"id": "t"})", "Error: Unable to obtain status information for task"},
      {R"({"statuses": []})", "Error: No status updates available for task"},
      {R"({"statuses": null})", "Error: No status updates available for task"},
      {R"({"statuses": [{"state": "TASK_RUNNING"},
           {"container_status": {"container_id": {"value": "c1"}}}]})",
       "Error: Task status does not contain container information"},
      {R"({"statuses": [{"container_status": {"container_id": {"parent": {"value": "c"}}}}]})",
       spinning},
      {R"({"statuses": [{"container_status": {}}]})", spinning},
  };
  for (const auto& c : cases) EXPECT_EQ(container_of(c.task), c.result) << c.task;
}

}  // namespace
}  // namespace cli::cluster
