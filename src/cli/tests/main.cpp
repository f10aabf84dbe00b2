// Runs the scenarios. The cluster build tree that the harness starts its processes from is
// taken from ZORVA_BUILD_DIR when that is set (the test registration sets it).
#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/tests/base/cli_test_case.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* dir = std::getenv("ZORVA_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    cli::tests::CLITestCase::ZORVA_BUILD_DIR = dir;
  }
  return RUN_ALL_TESTS();
}
