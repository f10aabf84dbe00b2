#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Where the text made visible is written, which decides what layout characters it may keep.
enum class VisibleAs {
  // A message on its own lines: tab and line feed are sent as they are.
  MESSAGE,
  // A table entry, which must stay on its line and in its column: tab, line feed and carriage
  // return are shown like the other control characters ("^I", "^J", "^M").
  TABLE_ENTRY,
};

// `text` with its control characters shown instead of sent, for writing cluster data to a
// terminal: C0 controls (but for what `as` keeps) in caret form ("^[" for ESC, "^@" for NUL),
// DEL as "^?", C1 controls (U+0080..U+009F) as "\u0080"-style escapes, and a byte that is not
// part of valid UTF-8 as "\xff"-style escapes. Everything else is kept.
std::string make_visible(std::string_view text, VisibleAs as);

// The same, appended to `out`.
void append_visible(std::string& out, std::string_view text, VisibleAs as);

// The size of make_visible(text, as), found without building it.
std::size_t visible_size(std::string_view text, VisibleAs as);

}  // namespace cli
