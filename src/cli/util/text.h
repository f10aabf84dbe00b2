#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli::text {

// Number of characters (code points) of UTF-8 text. A byte that does not begin a code point
// (a continuation byte) is not counted, so invalid text still gives a stable count.
std::size_t length(std::string_view s);

// Decodes the code point at `pos` and advances `pos` past it; an invalid byte decodes as
// itself (U+0080..U+00FF range) and advances by one.
char32_t next(std::string_view s, std::size_t& pos);

// Unicode white space: what a text's strip and split treat as blank (ASCII blanks and line
// ends, the separators U+001C..U+001F, U+0085, the no-break space and the other space
// characters).
bool is_space(char32_t c);

// Letters and digits of any script, and the underscore.
bool is_word(char32_t c);

// The text without leading and/or trailing white space.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

}  // namespace cli::text
