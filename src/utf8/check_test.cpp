/*
 * Checks the exact error messages and positions of first_error(), and that is_valid() agrees with
 * it on the same texts.
 */
#include "utf8/check.h"

#include <gtest/gtest.h>

namespace utf8 {
namespace {

TEST(Utf8Check, DescribesTheFirstIllFormedByte) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  const std::string prefix = "'utf-8' codec can't decode byte ";
  // The rows cover valid text of one to four bytes per character, bytes that cannot start a
  // sequence, truncation, and second bytes out of range: 0xed 0xa0 would be a surrogate, 0xe0 0x80
  // overlong, 0xf4 0x90 above U+10FFFF.
  const Case cases[] = {
      {"", std::nullopt},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", std::nullopt},
      {"abc\xff", prefix + "0xff in position 3: invalid start byte"},
      {"\x80", prefix + "0x80 in position 0: invalid start byte"},
      {"\xc0\xaf", prefix + "0xc0 in position 0: invalid start byte"},
      {"ab\xc3", prefix + "0xc3 in position 2: unexpected end of data"},
      {"ab\xf0\x9f\x98", prefix + "0xf0 in position 2: unexpected end of data"},
      {"ab\xe2\x41x", prefix + "0xe2 in position 2: invalid continuation byte"},
      {"\xed\xa0\x80", prefix + "0xed in position 0: invalid continuation byte"},
      {"\xe0\x80\x80", prefix + "0xe0 in position 0: invalid continuation byte"},
      {"\xf4\x90\x80\x80", prefix + "0xf4 in position 0: invalid continuation byte"},
      // The first fault wins, counted in bytes.
      {"\xc3\xa9\xe2\x82 \xff", prefix + "0xe2 in position 2: invalid continuation byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_error(c.text), c.error) << c.text;
    // Ties the vectorised check to the decoder, so a disagreement between them shows up here.
    EXPECT_EQ(is_valid(c.text), !c.error.has_value()) << c.text;
  }
}

TEST(Utf8Check, CountsPositionsFromTheOffset) {
  // The bad byte is at index 2 of the piece, so 40 + 2 = 42 is reported.
  EXPECT_EQ(first_error("ok\xff", 40),
            "'utf-8' codec can't decode byte 0xff in position 42: invalid start byte");
  EXPECT_EQ(first_error("ok", 40), std::nullopt);
}

}  // namespace
}  // namespace utf8
