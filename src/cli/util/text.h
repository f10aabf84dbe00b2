#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli::text {

// A byte that is not part of a well-formed UTF-8 sequence decodes as kInvalid plus the byte's
// value: a lone surrogate, so it is neither a letter nor white space.
inline constexpr char32_t kInvalid = 0xDC00;

// Number of characters (code points) of UTF-8 text; each invalid byte counts as one.
std::size_t length(std::string_view s);

// Decodes the character at `pos` and advances `pos` past it.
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
