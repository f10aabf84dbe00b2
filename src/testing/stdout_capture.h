#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace testing_support {

// Puts an in-memory buffer in the place of std::cout's while it lives, and puts the previous
// buffer back when destroyed. Captures nest when destroyed in reverse order of creation. Neither
// copied nor moved: std::cout points into this object's buffer, so it must stay where it is.
class StdoutCapture {
 public:
  StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(saved_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written to std::cout since the capture began.
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;  // not owned: std::cout's buffer before the capture
};

}  // namespace testing_support
