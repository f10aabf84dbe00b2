/*
 * Builds one padded table line, the last cell padded like the others.
 */
#include "testing/table_line.h"

namespace testing_support {

std::string table_line(const std::vector<std::pair<std::string, std::size_t>>& cells) {
  std::string line;
  for (const auto& [text, width] : cells) {
    line += text;
    // With width 5, "ab" gets 5 blanks. The text may be at most width + 2 long, as the subtraction
    // is unsigned.
    line.append(width + 2 - text.size(), ' ');
  }
  return line;
}

}  // namespace testing_support
