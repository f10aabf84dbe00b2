#include "cli/util/text.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include <locale.h>

namespace cli::text {

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  // Eight ASCII bytes at a time while there are some.
  for (std::uint64_t word; pos + 8 <= s.size(); pos += 8, n += 8) {
    std::memcpy(&word, s.data() + pos, 8);
    if (word & 0x8080808080808080u) break;
  }
  for (; pos < s.size(); ++n) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
    } else {
      next(s, pos);
    }
  }
  return n;
}

char32_t next(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  unsigned c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // Well-formed sequences only: no overlong forms, no surrogates, nothing above U+10FFFF.
  std::size_t extra = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  bool ok = extra > 0 && byte(pos + 1) >= lo && byte(pos + 1) <= hi;
  for (std::size_t i = 2; ok && i <= extra; ++i) ok = (byte(pos + i) & 0xC0) == 0x80;
  if (!ok) {
    ++pos;
    return kInvalid + c;
  }
  char32_t cp = c & (0x3F >> extra);
  for (std::size_t i = 1; i <= extra; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  pos += extra + 1;
  return cp;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_word(char32_t c) {
  if (c >= kInvalid && c < kInvalid + 0x100) return false;
  if (c < 0x80)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

std::string_view lstrip(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!is_space(next(s, pos))) return s.substr(at);
  }
  return s.substr(s.size());
}

std::string_view rstrip(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended.
  std::size_t pos = 0, end = 0;
  while (pos < s.size()) {
    if (!is_space(next(s, pos))) end = pos;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

}  // namespace cli::text
