#include "cli/zorva/tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/util/exceptions.h"
#include "json/writer.h"
#include "testing/config_file.h"
#include "testing/free_port.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace cli::cluster {
namespace {

using ::testing::StartsWith;

TEST(GetTasks, SendsTheQueryAndReturnsTheTasks) {
  testing_support::HttpServer server;
  std::string body = R"({"tasks": [{"id": "t1"}]})";
  // The handler holds body by reference, so assigning to it later changes the next answer without
  // a restart.
  server.get("/tasks", [&](const auto&, auto& res) { res.set_content(body, "application/json"); });
  server.start();
  testing_support::TempDir dir;
  Config config = testing_support::config_for_master(dir, server.address());
  unsetenv("ZORVA_CLI_CONFIG");

  EXPECT_EQ(json::dumps(*get_tasks(server.address(), config)), R"([{"id": "t1"}])");
  EXPECT_EQ(server.requests().back().target, "/tasks?order=asc&limit=-1");
  get_tasks(server.address(), config, Query{{"task_id", "t1"}});
  EXPECT_EQ(server.requests().back().target, "/tasks?task_id=t1");

  // The only member's name merely ends in "tasks", so the key has to match as a whole for the
  // error to appear.
  body = R"({"unreachable_tasks": []})";
  try {
    get_tasks(server.address(), config, Query{{"task_id", "t1"}});
    FAIL() << "no error";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(),
                 "Missing 'tasks' key in data retrieved from master on '/tasks' with query "
                 "parameters: {'task_id': 't1'}");
  }
  std::string closed = "127.0.0.1:" + std::to_string(testing_support::free_port());
  try {
    get_tasks(closed, config);
    FAIL() << "no error";
  } catch (const CLIException& e) {
    // Only the start is compared, since the text after the URL is the connection's own error.
    EXPECT_THAT(e.what(), StartsWith("Could not open '/tasks' with query parameters: {'order': "
                                     "'asc', 'limit': '-1'}on master: Unable to open url 'http://" +
                                     closed + "/tasks?order=asc&limit=-1': "));
  }
}

// Keeps the elements it is handed, as JSON text.
struct Elements : json::ElementSink {
  void reset() override { texts.clear(); }
  // A simdjson element only refers to its parser's document, so its text is taken at once instead
  // of keeping the element.
  void element(simdjson::dom::element element) override { texts.push_back(json::dumps(element)); }
  std::vector<std::string> texts;
};

TEST(GetTaskList, SameReadAndFailuresAsGetTasks) {
  testing_support::HttpServer server;
  std::string body;
  server.get("/tasks", [&](const auto&, auto& res) { res.set_content(body, "application/json"); });
  server.start();
  testing_support::TempDir dir;
  Config config = testing_support::config_for_master(dir, server.address());
  unsetenv("ZORVA_CLI_CONFIG");
  // Turns a result or a CLIException into one string, so success and failure compare alike; an
  // exception of another type still fails the test.
  auto outcome = [&](auto lookup) {
    try {
      return lookup();
    } catch (const CLIException& e) {
      return std::string("Error: ") + e.what();
    }
  };

  // In the fifth body the tasks array is well formed and the error comes after it, so a listing
  // that stopped at the array's end would wrongly succeed.
  const char* bodies[] = {
      R"({"tasks": [{"id": "t1", "statuses": []}, {"id": "t2"}], "completed_tasks": []})",
      R"({"tasks": []})",
      R"({"tasks": {"id": "t1"}})",
      R"({"completed_tasks": [{"id": "t1"}]})",
      R"({"tasks": [{"id": "t1"}], "completed_tasks": [}})",
      "<html>502</html>",
  };
  for (const char* b : bodies) {
    body = b;
    std::string whole = outcome([&] { return json::dumps(*get_tasks(server.address(), config)); });
    std::string listed = outcome([&] {
      Elements elements;
      json::Member tasks = get_task_list(server.address(), config, elements);
      if (!tasks.is_array()) return std::string("not an array: ") + std::string(tasks.type_name());
      std::string out = "[";
      for (std::size_t i = 0; i < elements.texts.size(); ++i) {
        // Joins with the separator dumps uses, so two elements read "[{...}, {...}]" just as the
        // whole array does.
        out += (i ? ", " : "") + elements.texts[i];
      }
      return out + "]";
    });
    // An object under the key is no failure for either lookup: get_tasks returns it as it is,
    // while the listing can only report the type it met.
    if (whole == "{\"id\": \"t1\"}") {
      EXPECT_EQ(listed, "not an array: object");
    } else {
      EXPECT_EQ(listed, whole) << b;
    }
  }
  EXPECT_EQ(server.requests().back().target, "/tasks?order=asc&limit=-1");
}

}  // namespace
}  // namespace cli::cluster
