/*
 * Validates UTF-8 by hand and words the first fault as a message. The scan skips whole valid
 * sequences, so a fault is reported at the lead byte of its sequence.
 */
#include "cli/util/utf8.h"

#include <cstdio>

namespace cli::utf8 {
namespace {

std::string describe(std::string_view s, std::size_t pos, std::size_t offset, const char* reason) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(s[pos]));
  return std::string("'utf-8' codec can't decode byte ") + byte + " in position " +
         std::to_string(offset + pos) + ": " + reason;
}

}  // namespace

std::optional<std::string> first_error(std::string_view s, std::size_t offset) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = at(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; the narrowed
    // second-byte ranges below exclude the other overlongs and values above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return describe(s, i, offset, "invalid start byte");
    }
    // Bytes are checked in order: E2 28 is an invalid continuation even at the end of the text,
    // while E2 82 alone is an unexpected end.
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) return describe(s, i, offset, "unexpected end of data");
      unsigned char b = at(i + k);
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) return describe(s, i, offset, "invalid continuation byte");
    }
    i += extra + 1;
  }
  return std::nullopt;
}

}  // namespace cli::utf8
