/*
 * Drives the state directly, without HTTP, and reads its JSON answers back through simdjson or
 * plain text searches. The fixture registers one live agent and submits three tasks, so every test
 * that uses it starts from a known order. Process checks run inside the reads, so tests of ended
 * agents need no background thread.
 */
#include "master/cluster_state.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace zorva_cluster {
namespace {

// The names are copied into strings because the parsed document belongs to the local parser and
// ends with it. The order of the answer is kept, so callers can test sorting.
std::vector<std::string> task_names(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::array tasks = parser.parse(json)["tasks"].get_array();
  std::vector<std::string> names;
  for (auto task : tasks) names.emplace_back(task["name"].get_string().value());
  return names;
}

class ClusterStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process stands in for the agent and the launchers, so they count as running.
    agent_ = state_.register_agent("127.0.0.1", 5051, "host", getpid());
    for (const char* name : {"a", "b", "c"}) {
      // Ids are stored in submission order, so ids_[1] belongs to task b.
      ids_.push_back(state_.submit(name, "host", getpid(), false, agent_).task_id);
    }
  }
  ClusterState state_{"master"};
  AgentInfo agent_;
  std::vector<std::string> ids_;
};

TEST_F(ClusterStateTest, TasksQueriesOrderLimitAndSelect) {
  using Names = std::vector<std::string>;
  struct Case {
    bool descending;
    long limit;
    int task;  // index into ids_, -1 for none, -2 for an unknown id
    Names names;
  };
  const Case cases[] = {
      {false, -1, -1, {"a", "b", "c"}},
      {true, -1, -1, {"c", "b", "a"}},
      {true, 2, -1, {"c", "b"}},
      {false, 100, -1, {"a", "b", "c"}},
      {false, 0, -1, {}},
      {false, -1, 1, {"b"}},
      {false, -1, -2, {}},
  };
  // All cases share one state; nothing changes between them, so cached answers are exercised next
  // to freshly built ones.
  for (const auto& c : cases) {
    TasksQuery query;
    query.descending = c.descending;
    query.limit = c.limit;
    if (c.task >= 0) query.task_id = ids_[static_cast<size_t>(c.task)];
    if (c.task == -2) query.task_id = "nope";
    EXPECT_EQ(task_names(*state_.tasks_json(query)), c.names);
  }
}

TEST_F(ClusterStateTest, AnswersAreBuiltOnceUntilSomethingChanges) {
  TasksQuery all{false, -1, std::nullopt};
  auto first = state_.tasks_json(all);
  auto frameworks = state_.frameworks_json();
  // Comparing pointers, not text, proves that the second call returned the same object and built
  // nothing.
  EXPECT_EQ(state_.tasks_json(all).get(), first.get());
  EXPECT_EQ(state_.frameworks_json().get(), frameworks.get());

  ASSERT_TRUE(state_.add_status(ids_[0], TaskStatus{"TASK_RUNNING", 1.5, "container-a"}));
  auto second = state_.tasks_json(all);
  // The first answer is still held here, so its address cannot be reused and a different pointer
  // means a new object.
  EXPECT_NE(second.get(), first.get());
  EXPECT_NE(second->find("\"state\": \"TASK_RUNNING\""), std::string::npos);
  EXPECT_NE(second->find("\"container_id\": {\"value\": \"container-a\"}"), std::string::npos);
  EXPECT_NE(state_.frameworks_json().get(), frameworks.get());
  EXPECT_FALSE(state_.add_status("unknown", TaskStatus{"TASK_RUNNING", 1, ""}));
}

TEST_F(ClusterStateTest, EndedAgentIsDroppedAndItsUnfinishedTasksAreLost) {
  // The child exits at once and is waited for, which leaves a process id that no longer belongs to
  // a running process.
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  AgentInfo gone = state_.register_agent("127.0.0.1", 5052, "other", child);
  auto submitted = state_.submit("orphan", "host", getpid(), false, gone);
  state_.add_status(submitted.task_id, TaskStatus{"TASK_RUNNING", 1, "c"});

  // This read performs the process check: it drops the agent and marks its task before building
  // the answer.
  std::string slaves = *state_.slaves_json();
  EXPECT_EQ(slaves.find("other"), std::string::npos);
  EXPECT_NE(slaves.find("slave(1)@127.0.0.1:5051"), std::string::npos);
  std::string orphan = *state_.tasks_json(TasksQuery{false, -1, submitted.task_id});
  // The task was running, so a newer TASK_LOST status is appended after the TASK_RUNNING one.
  EXPECT_NE(orphan.find("\"state\": \"TASK_LOST\""), std::string::npos) << orphan;
  EXPECT_EQ(state_.pick_agent()->id, agent_.id);
}

TEST(ClusterStatePreload, SyntheticClusterHasTheRequestedSize) {
  ClusterState state("m");
  state.preload(30, 4, 1000);
  simdjson::dom::parser parser;
  EXPECT_EQ(parser.parse(*state.slaves_json())["slaves"].get_array().size(), 30u);
  EXPECT_EQ(task_names(*state.tasks_json(TasksQuery{false, -1, std::nullopt})).size(), 1000u);
  // Parsing again with the same parser invalidates the earlier document, which is no longer needed
  // at this point.
  simdjson::dom::array frameworks = parser.parse(*state.frameworks_json())["frameworks"];
  size_t tasks = 0;
  for (auto framework : frameworks) {
    // Of the 1000 tasks 333 are completed and 667 are running. Adding both arrays shows that each
    // task is listed once.
    tasks +=
        framework["tasks"].get_array().size() + framework["completed_tasks"].get_array().size();
  }
  EXPECT_EQ(frameworks.size(), 4u);
  EXPECT_EQ(tasks, 1000u);
  // No preloaded agent is watched, so none takes real tasks.
  EXPECT_FALSE(state.pick_agent().has_value());
}

}  // namespace
}  // namespace zorva_cluster
