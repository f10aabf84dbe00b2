#pragma once

#include <string>

namespace cli::tests {

// A build tree whose launchers are shell scripts given by the test, for checks of the harness's
// own rules; it is made the harness's build root while the object lives.
class FakeBuildTree {
 public:
  FakeBuildTree();
  ~FakeBuildTree();
  FakeBuildTree(const FakeBuildTree&) = delete;
  FakeBuildTree& operator=(const FakeBuildTree&) = delete;

  // Writes bin/zorva-{name}.sh (or src/zorva-execute for "execute") with `body`.
  void launcher(const std::string& name, const std::string& body) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string saved_root_;
};

}  // namespace cli::tests
