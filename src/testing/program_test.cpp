/*
 * Checks run_program through /bin/sh scripts: a table of runs compares status, output and error
 * text, and two further tests cover the time limit and a program that does not exist.
 */
#include "testing/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {
namespace {

TEST(RunProgram, ReturnsStatusOutputAndErrorOfTheRun) {
  // Set in the test's own environment, so the "[]" case proves that an empty value removes an
  // inherited variable.
  setenv("ZORVA_TESTING_DROPPED", "present", 1);
  struct Case {
    std::string script;
    std::map<std::string, std::string> env;
    std::string input;
    ProgramResult expected;
  };
  const Case cases[] = {
      {"cat; echo err >&2; exit 3", {}, "abc", {3, "abc", "err\n"}},
      {"echo \"$ZORVA_TESTING_ADDED\"", {{"ZORVA_TESTING_ADDED", "yes"}}, "", {0, "yes\n", ""}},
      {"echo \"[$ZORVA_TESTING_DROPPED]\"", {{"ZORVA_TESTING_DROPPED", ""}}, "", {0, "[]\n", ""}},
      {"kill -KILL $$", {}, "", {128 + 9, "", ""}},
  };
  for (const auto& c : cases) {
    ProgramResult result = run_program("/bin/sh", {"-c", c.script}, c.env, c.input, 20);
    EXPECT_EQ(result.status, c.expected.status) << c.script;
    EXPECT_EQ(result.out, c.expected.out) << c.script;
    EXPECT_EQ(result.err, c.expected.err) << c.script;
  }
  unsetenv("ZORVA_TESTING_DROPPED");
}

TEST(RunProgram, ARunPastItsTimeLimitIsKilledWithItsGroupAndFails) {
  // The grandchild holds the output pipes open: only killing the group ends the run.
  auto start = std::chrono::steady_clock::now();
  // The limit is 1 second while both sleeps last 60.
  EXPECT_THROW(run_program("/bin/sh", {"-c", "sleep 60 & sleep 60"}, {}, "", 1),
               std::runtime_error);
  // Staying well under 60 seconds shows that the run was cut short and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(RunProgram, AMissingProgramFails) {
  EXPECT_THROW(run_program("/nonexistent/zorva-testing", {}), std::runtime_error);
}

}  // namespace
}  // namespace testing_support
