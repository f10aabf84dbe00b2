#pragma once

#include <string>

namespace cli::tests {

// Creates a new directory with a unique name in the system's location for temporary files,
// accessible to the current user alone, and returns its absolute path.
std::string make_temp_directory();

// Removes the directory tree at `path`; fails with std::filesystem::filesystem_error.
void remove_tree(const std::string& path);

}  // namespace cli::tests
