#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`, the given variables added to (or, with an empty value, removed
// from) the environment, and `input` on standard input. Kills it after `timeout_seconds`.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "", int timeout_seconds = 30);

// The zorva program built with the tests.
ProgramResult run_zorva(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});

// A private temporary directory, removed with everything in it at the end of its life.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to the file `name` in the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Captures what is written to std::cout while it lives.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  std::string text() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace testing_support
