#include "zorva/bytes_literal.h"

#include <gtest/gtest.h>

namespace zorva {
namespace {

TEST(ByteLiteral, WritesEachKindOfByte) {
  const struct {
    std::string bytes;
    std::string literal;
  } cases[] = {
      {"", "b''"},
      {"12x", "b'12x'"},
      {"\xff", "b'\\xff'"},
      {"12\n", "b'12\\n'"},
      {"a\tb\rc", "b'a\\tb\\rc'"},
      {std::string("\x00\x1f\x7f\x80", 4), "b'\\x00\\x1f\\x7f\\x80'"},
      {"back\\slash", "b'back\\\\slash'"},
      {"it's", "b\"it's\""},            // a single quote alone: double quotes
      {"say \"hi\"", "b'say \"hi\"'"},  // a double quote alone: single quotes, unescaped
      {"'both\"", "b'\\'both\"'"},      // both: single quotes, the single one escaped
      {"~ !", "b'~ !'"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_byte_literal(c.bytes), c.literal) << c.literal;
}

}  // namespace
}  // namespace zorva
