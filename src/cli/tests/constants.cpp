/*
 * Derives the location of the harness's files from the running executable, so that the scenarios
 * do not depend on the current directory.
 */
#include "cli/tests/constants.h"

namespace cli::tests {

std::string test_directory(const std::filesystem::path& program) {
  // The weak form accepts a path whose last parts do not exist; it resolves links in the part that
  // does.
  return std::filesystem::weakly_canonical(program.parent_path() / "cli" / "tests").string();
}

std::filesystem::path running_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

}  // namespace cli::tests
