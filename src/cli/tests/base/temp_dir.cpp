#include "cli/tests/base/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace cli::tests {

std::string make_temp_directory() {
  std::string pattern =
      (std::filesystem::absolute(std::filesystem::temp_directory_path()) / "zorva-scenario-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary directory");
  }
  return pattern;
}

void remove_tree(const std::string& path) { std::filesystem::remove_all(path); }

}  // namespace cli::tests
