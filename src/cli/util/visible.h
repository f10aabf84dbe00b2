#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with its control characters shown instead of sent, for writing cluster data to a
// terminal: C0 controls other than tab and line feed in caret form ("^[" for ESC, "^@" for
// NUL), DEL as "^?", C1 controls (U+0080..U+009F) as "\u0080"-style escapes, and a byte that
// is not part of valid UTF-8 as "\xff"-style escapes. Everything else is kept.
std::string make_visible(std::string_view text);

}  // namespace cli
