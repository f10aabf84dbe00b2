// Where the harness finds its own files.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/temp_dir.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"

namespace cli::tests {
namespace {

// The first path need not exist, as it is only computed. The last check does need the sample text
// to lie below the directory of the built test program.
TEST(HarnessLocation, below_the_program_directory) {
  EXPECT_EQ(test_directory("/opt/x/program"), "/opt/x/cli/tests");
  EXPECT_EQ(TEST_DIRECTORY, running_program().parent_path().string() + "/cli/tests");
  EXPECT_EQ(TEST_DATA_DIRECTORY, TEST_DIRECTORY + "/data");
  EXPECT_TRUE(std::filesystem::exists(TEST_DATA_DIRECTORY + "/lorem-ipsum.txt"));
}

// The program directory is root/a/b/c/d. Its ancestors are c, b, a and then root, so the build
// directory looked for is root/build.
TEST(DefaultBuildDir, build_beside_the_fourth_ancestor_of_the_program_directory) {
  std::string root = make_temp_directory();
  std::string harness = root + "/a/b/c/d/cli/tests";
  // The first call has to come before the directory is created, since it checks the error for a
  // missing one.
  try {
    zorva_build_dir_for(harness);
    ADD_FAILURE() << "found a build directory that is not there";
  } catch (const CLIException& e) {
    EXPECT_EQ(e.what(), "The Zorva build directory does not exist: " + root + "/build");
  }
  std::filesystem::create_directory(root + "/build");
  EXPECT_EQ(zorva_build_dir_for(harness), root + "/build");
  remove_tree(root);
}

// The program directory /opt/x/bin has only three ancestors, /opt/x, /opt and the root. The fourth
// step stays at the root, which gives /build.
TEST(DefaultBuildDir, the_ancestors_stop_at_the_root) {
  if (std::filesystem::exists("/build")) GTEST_SKIP() << "/build exists on this machine";
  try {
    zorva_build_dir_for("/opt/x/bin/cli/tests");
    ADD_FAILURE() << "found /build";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "The Zorva build directory does not exist: /build");
  }
}

}  // namespace
}  // namespace cli::tests
