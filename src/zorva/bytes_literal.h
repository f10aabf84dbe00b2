#pragma once

#include <string>
#include <string_view>

namespace zorva {

// Writes a byte string in byte-literal notation: the letter b and the bytes between single quotes
// (double quotes when the bytes hold a single quote and no double quote). A backslash and the quote
// in use are escaped with a backslash; tab, line feed and carriage return are written \t, \n, \r;
// every other byte below 0x20 or from 0x7f up is written \xhh (lower-case hex); the rest stand as
// themselves. Examples: "12x" -> b'12x', "" -> b'', "\xff" -> b'\xff', "it's" -> b"it's".
std::string to_byte_literal(std::string_view bytes);

}  // namespace zorva
