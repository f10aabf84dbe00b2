/*
 * Trims white space from both ends of a text and leaves the inside untouched.
 */
#include "cli/tests/base/capture_output.h"

namespace cli::tests {

std::string strip(const std::string& text) {
  constexpr const char* blanks = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(blanks);
  // For empty or all-blank text, substr would otherwise throw on the position npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace cli::tests
