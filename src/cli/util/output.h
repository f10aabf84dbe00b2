#pragma once

#include <string>
#include <string_view>

namespace cli {

// Writes `text` and one line feed to standard output with a single write, then flushes.
void print_line(std::string text);

// Whether standard output is a terminal: cluster text in tables is then made visible.
bool stdout_is_terminal();

// A table entry as it is written: `text` itself, or with its control characters made visible
// as a table entry's are (see make_visible) when `visible`.
std::string table_entry(std::string_view text, bool visible);

}  // namespace cli
