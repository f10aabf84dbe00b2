#pragma once

#include <string>

namespace testing_support {

// Creates a new directory with a unique name in the system's location for temporary files,
// accessible to the current user alone, and returns its absolute path. Fails with
// std::system_error.
std::string make_temp_directory(const std::string& prefix = "zorva-test-");

// A private temporary directory, removed with everything in it at the end of its life (errors
// of that removal are ignored). Neither copied nor moved: one owner removes it once.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to the file `name` (its directories made) in the directory and returns its
  // path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testing_support
