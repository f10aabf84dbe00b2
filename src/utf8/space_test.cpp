#include "utf8/space.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "utf8/decode.h"

namespace utf8 {
namespace {

TEST(Utf8Space, KnowsUnicodeWhiteSpaceAndNothingElse) {
  for (char32_t c :
       {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
        0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Near misses: zero-width and joiner characters, the byte-order mark, the Mongolian vowel
  // separator (no longer white space), and ill-formed bytes whose values would be blanks.
  for (char32_t c : std::initializer_list<char32_t>{
           0x00, 0x08, 0x0E, 0x21, 0x7F, 0x84, 0x86, 0x180E, 0x1FFF, 0x200B, 0x200D, 0x2027, 0x2030,
           0x3001, 0xFEFF, ILL_FORMED + 0x20, ILL_FORMED + 0xA0}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace utf8
