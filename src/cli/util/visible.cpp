#include "cli/util/visible.h"

namespace cli {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence that starts at s[i], or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  std::size_t length = b0 < 0x80   ? 1
                       : b0 < 0xC2 ? 0
                       : b0 < 0xE0 ? 2
                       : b0 < 0xF0 ? 3
                       : b0 < 0xF5 ? 4
                                   : 0;
  if (length <= 1 || i + length > s.size()) return length == 1 ? 1 : 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  unsigned char b1 = at(i + 1);
  if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
  if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
  if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
  if (b0 == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

std::string make_visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n') {
      out += '^';
      out += static_cast<char>(c + 0x40);
      ++i;
      continue;
    }
    if (c == 0x7F) {
      out += "^?";
      ++i;
      continue;
    }
    std::size_t length = sequence_length(text, i);
    if (length == 0) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
      ++i;
      continue;
    }
    unsigned char next = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += HEX[next >> 4];
      out += HEX[next & 0xF];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace cli
