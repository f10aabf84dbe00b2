#include "utf8/decode.h"

#include <cstring>

namespace utf8 {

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
      pos += decode(s, pos).size;
    }
  }
  return n;
}

}  // namespace utf8
