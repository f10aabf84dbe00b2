#pragma once

#include <string>

#include <gtest/gtest.h>

namespace cli::tests {

// The base of every scenario fixture.
class CLITestCase : public ::testing::Test {
 public:
  // The root of the cluster build tree that the launcher paths start from; empty, so that they
  // are relative to the working directory, until whoever runs the scenarios sets it.
  static std::string ZORVA_BUILD_DIR;

  // Once per fixture, before its first scenario: enters the built-in plugins in the module
  // table, as the entry point does, and prints an empty line, then the fixture's name.
  static void SetUpTestSuite();

  // The conventional build tree: "build" beside the fourth ancestor of the program's directory.
  // Fails with CLIException "The Zorva build directory does not exist: {path}".
  static std::string default_zorva_build_dir();
};

// default_zorva_build_dir for the harness location `test_directory`.
std::string zorva_build_dir_for(const std::string& test_directory);

}  // namespace cli::tests
