#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utf8/decode.h"
#include "utf8/space.h"

namespace cli::text {

// The shell's text helpers count, decode and classify characters with the UTF-8 module: an
// ill-formed byte is one character, neither a letter nor white space.
using ::utf8::is_space;
using ::utf8::length;
using ::utf8::next;

// Letters and digits of any script, and the underscore.
bool is_word(char32_t c);

// The text without leading and/or trailing white space.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

}  // namespace cli::text
