// The task poll against a scripted master.
#include <chrono>

#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/fake_build_tree.h"
#include "cli/util/exceptions.h"
#include "json/access.h"
#include "testing/fake_master.h"
#include "testing/free_port.h"

namespace cli::tests {
namespace {

using testing_support::FakeMaster;

class WaitForTask : public ::testing::Test {
 protected:
  // A master harness (never launched) whose address is the scripted master's.
  std::unique_ptr<Master> harness() const {
    return std::make_unique<Master>(
        std::make_shared<Flags>(Flags{{"port", std::to_string(master.port())}}));
  }
  FakeMaster master;
};

TEST_F(WaitForTask, returns_the_first_task_with_that_name_and_state) {
  master.answer("tasks", R"({"tasks": [{"name": "other"},
                              {"name": "t", "state": "TASK_STAGING", "id": "1"},
                              {"name": "t", "state": "TASK_RUNNING", "id": "2"},
                              {"name": "t", "state": "TASK_RUNNING", "id": "3"}]})");
  json::Value task = wait_for_task(*harness(), "t", "TASK_RUNNING");
  EXPECT_EQ(json::text_member(*task, "id"), "2");
  EXPECT_EQ(master.reads("tasks"), 1u);
}

TEST_F(WaitForTask, asks_again_until_the_state_is_reached) {
  master.answers("tasks", {"{}", R"({"tasks": [{"name": "t", "state": "TASK_STAGING"}]})",
                           R"({"tasks": [{"name": "t", "state": "TASK_RUNNING"}]})"});
  auto start = std::chrono::steady_clock::now();
  wait_for_task(*harness(), "t", "TASK_RUNNING", 5);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(master.reads("tasks"), 3u);
  EXPECT_GE(waited, 0.4);  // two pauses of 0.2 seconds
  EXPECT_LT(waited, 3);    // well below the delay of 5, with room for a loaded machine
}

// The pauses of 0.2 seconds bound the reads from above; from below they are bounded loosely, as
// a loaded machine stretches each attempt.
struct GiveUpCase {
  const char* what;
  std::string tasks;
  double delay;
  std::size_t min_reads, max_reads;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.what; }

class WaitForTaskGivesUp : public WaitForTask, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(WaitForTaskGivesUp, after_the_delay) {
  const GiveUpCase& c = GetParam();
  master.answer("tasks", c.tasks);
  auto start = std::chrono::steady_clock::now();
  try {
    wait_for_task(*harness(), "t", "TASK_RUNNING", c.delay);
    ADD_FAILURE() << "found a task";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Timeout waiting for task expired");
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, c.delay);
  EXPECT_LT(waited, c.delay + 3);
  EXPECT_GE(master.reads("tasks"), c.min_reads);
  EXPECT_LE(master.reads("tasks"), c.max_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForTaskGivesUp,
    ::testing::Values(
        // A delay of 0 makes one attempt.
        GiveUpCase{"single_attempt", R"({"tasks": []})", 0, 1, 1},
        GiveUpCase{"other_state", R"({"tasks": [{"name": "t", "state": "TASK_FAILED"}]})", 1, 3, 6},
        // A task without a state fails the attempt only when its name matches.
        GiveUpCase{"no_state", R"({"tasks": [{"name": "t"}, {"name": "t", "state": "X"}]})", 0.5, 2,
                   4},
        GiveUpCase{"no_tasks_member", "{}", 0.5, 2, 4}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WaitForTask, a_nameless_other_task_does_not_hide_the_match) {
  master.answer("tasks", R"({"tasks": [{"name": "x"}, {"name": "t", "state": "TASK_RUNNING"}]})");
  EXPECT_NO_THROW(wait_for_task(*harness(), "t", "TASK_RUNNING", 0));
}

TEST(WaitForTaskUnreachable, gives_up_after_the_delay) {
  int port = testing_support::free_port();
  Master unreachable(std::make_shared<Flags>(Flags{{"port", std::to_string(port)}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(wait_for_task(unreachable, "t", "TASK_RUNNING", 0.5), CLIException);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.5);
  EXPECT_LT(waited, 3.5);
}

}  // namespace
}  // namespace cli::tests
