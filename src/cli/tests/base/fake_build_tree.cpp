/*
 * Makes a temporary directory the harness's build root until destruction, so that harness objects
 * built meanwhile take their launcher paths from it.
 */
#include "cli/tests/base/fake_build_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/base/cli_test_case.h"
#include "cli/tests/base/temp_dir.h"

namespace cli::tests {

FakeBuildTree::FakeBuildTree()
    : root_(make_temp_directory()), saved_root_(CLITestCase::ZORVA_BUILD_DIR) {
  CLITestCase::ZORVA_BUILD_DIR = root_;
}

FakeBuildTree::~FakeBuildTree() {
  CLITestCase::ZORVA_BUILD_DIR = saved_root_;
  std::error_code ec;
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::filesystem::remove_all(root_, ec);
}

void FakeBuildTree::launcher(const std::string& name, const std::string& body) const {
  std::filesystem::path path =
      name == "execute" ? std::filesystem::path(root_) / "src" / "zorva-execute"
                        : std::filesystem::path(root_) / "bin" / ("zorva-" + name + ".sh");
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  // A file written by ofstream is not executable until its mode is set.
  chmod(path.c_str(), 0700);
}

}  // namespace cli::tests
