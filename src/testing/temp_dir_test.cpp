/*
 * Checks a temporary directory through its whole life: private when made, filled through write,
 * and gone with its contents after the scope.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {
namespace {

TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    auto perms = std::filesystem::status(path).permissions();
    // Group and others must have no access bit at all, and the owner all three.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::string file = dir.write("a/b/c.txt", "content");
    std::stringstream read;
    read << std::ifstream(file).rdbuf();
    EXPECT_EQ(read.str(), "content");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace testing_support
