/*
 * Classifies and trims text by decoded character rather than by byte. Both strip functions step
 * through the input with next and return views into the caller's string, so that string must
 * outlive the result.
 */
#include "cli/util/text.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

namespace cli::text {

bool is_word(char32_t c) {
  if (::utf8::is_ill_formed(c)) return false;
  if (c < 0x80)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  // Created once and kept, so the answer does not depend on the process locale. Without this
  // locale, non-ASCII characters count as no word characters.
  static const locale_t c_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c_utf8 == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), c_utf8) != 0;
}

std::string_view lstrip(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!is_space(next(s, pos))) return s.substr(at);
  }
  // All white space: an empty view at the end of s.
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
