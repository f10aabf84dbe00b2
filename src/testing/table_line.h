#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A line of a table as the shell prints it: each entry padded with blanks to its column's width
// plus two.
std::string table_line(const std::vector<std::pair<std::string, std::size_t>>& cells);

}  // namespace testing_support
