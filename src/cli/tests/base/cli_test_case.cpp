/*
 * Prepares each scenario suite and derives the build tree's path from the harness directory,
 * failing early if that tree does not exist.
 */
#include "cli/tests/base/cli_test_case.h"

#include <filesystem>
#include <iostream>

#include "cli/plugins/builtin.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"

namespace cli::tests {

std::string CLITestCase::ZORVA_BUILD_DIR;

void CLITestCase::SetUpTestSuite() {
  // Scenarios run the built-in plugins in this process too, as the program runs them.
  plugins::add_builtin_modules();
  // Null when no suite is running, in which case an empty name is printed.
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  std::cout << "\n" << (suite != nullptr ? suite->name() : "") << std::endl;
}

std::string CLITestCase::default_zorva_build_dir() { return zorva_build_dir_for(TEST_DIRECTORY); }

std::string zorva_build_dir_for(const std::string& test_directory) {
  std::filesystem::path dir(test_directory);
  // Six steps up: /z/a/b/c/d/e/f leads to /z, and so to /z/build. A trailing slash would use up
  // one step.
  for (int level = 0; level < 6; ++level) dir = dir.parent_path();
  std::string path = (dir / "build").string();
  if (!std::filesystem::is_directory(path)) {
    throw CLIException("The Zorva build directory does not exist: " + path);
  }
  return path;
}

}  // namespace cli::tests
