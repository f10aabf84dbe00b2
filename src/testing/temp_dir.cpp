/*
 * Makes uniquely named directories and ties one to the life of a TempDir, which fills it through
 * write() and deletes the whole tree when destroyed.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace testing_support {

std::string make_temp_directory(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so this string holds the real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary directory");
  }
  return std::filesystem::absolute(pattern).string();
}

TempDir::TempDir() : path_(make_temp_directory()) {}

TempDir::~TempDir() {
  // Passing an error code selects the overload that reports failure without throwing from the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string file = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

}  // namespace testing_support
