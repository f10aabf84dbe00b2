/*
 * Makes the harness's scratch directories through the shared test helper, under one name prefix,
 * and deletes whole trees; a path already gone is no error.
 */
#include "cli/tests/base/temp_dir.h"

#include <filesystem>

#include "testing/temp_dir.h"

namespace cli::tests {

std::string make_temp_directory() {
  return testing_support::make_temp_directory("zorva-scenario-");
}

void remove_tree(const std::string& path) { std::filesystem::remove_all(path); }

}  // namespace cli::tests
