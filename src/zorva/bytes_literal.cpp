/*
 * Builds the literal in one pass after choosing the quote, since that choice decides which quote
 * character needs a backslash.
 */
#include "zorva/bytes_literal.h"

namespace zorva {

std::string to_byte_literal(std::string_view bytes) {
  const bool double_quote =
      bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
  const char quote = double_quote ? '"' : '\'';
  static constexpr char HEX[] = "0123456789abcdef";

  std::string out;
  out.reserve(bytes.size() + 3);
  out += 'b';
  out += quote;
  for (const char c : bytes) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and spoil the HEX
    // index; 0xff gives 15 and 15.
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

}  // namespace zorva
