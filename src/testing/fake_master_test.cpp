/*
 * Checks over real HTTP how scripted answers advance, repeat and are counted.
 */
#include "testing/fake_master.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

namespace testing_support {
namespace {

TEST(FakeMaster, AnswersInTurnTheLastRepeatingAndCountsReadsWhateverTheQuery) {
  FakeMaster master;
  master.answers("tasks", {"1", "2"});
  master.answer("slaves", "s");
  httplib::Client client(master.url());
  std::vector<std::string> got;
  // Three reads against two scripted bodies show the last one repeating, and the query on the
  // second read shows that it neither selects another endpoint nor escapes the count.
  for (const char* target : {"/tasks", "/tasks?all=1", "/tasks", "/slaves", "/nothing"}) {
    auto response = client.Get(target);
    ASSERT_TRUE(response) << target;
    got.push_back(std::to_string(response->status) + " " + response->body);
  }
  EXPECT_EQ(got,
            (std::vector<std::string>{"200 1", "200 2", "200 2", "200 s", "404 no such endpoint"}));
  EXPECT_EQ(master.reads("tasks"), 3u);
  EXPECT_EQ(master.reads("slaves"), 1u);
  // "task" is a prefix of a path that was read, so zero shows that whole paths are compared.
  EXPECT_EQ(master.reads("task"), 0u);
  EXPECT_THROW(master.answers("tasks", {}), std::invalid_argument);
}

}  // namespace
}  // namespace testing_support
