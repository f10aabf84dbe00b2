/*
 * Pins down the UTF-8 decoder in two ways: single sequences decoded from the start of a short
 * text, and a mixed text walked to its end. The first test fixes the character, size and fault for
 * each input; the second checks that stepping with next and counting with length agree on where
 * characters begin, also around ill-formed bytes.
 */
#include "utf8/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utf8 {
namespace {

// What the decoder reads at the start of a text: the character, the bytes it takes, the fault.
TEST(Utf8Decode, ReadsWellFormedSequencesAndOneByteForAnIllFormedOne) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t size;
    Fault fault;
  };
  // The well-formed rows sit mostly on the edges of each length: U+0080 and U+07FF for two bytes,
  // U+0800 for three, U+10000 and U+10FFFF for four, with U+D7FF and U+E000 on either side of the
  // surrogates. "\xc3\xa9" decodes as 3 << 6 | 0x29, which is 0xE9. The NUL row gives its length
  // because a plain literal would end at the NUL and make an empty string, which decode must not
  // be given.
  const Case cases[] = {
      {"A", U'A', 1, Fault::NONE},
      {std::string("\0", 1), 0, 1, Fault::NONE},
      {"\xc2\x80", 0x80, 2, Fault::NONE},
      {"\xc3\xa9", 0xE9, 2, Fault::NONE},
      {"\xdf\xbf", 0x7FF, 2, Fault::NONE},
      {"\xe0\xa0\x80", 0x800, 3, Fault::NONE},
      {"\xe2\x82\xac", 0x20AC, 3, Fault::NONE},
      {"\xed\x9f\xbf", 0xD7FF, 3, Fault::NONE},
      {"\xee\x80\x80", 0xE000, 3, Fault::NONE},
      {"\xf0\x90\x80\x80", 0x10000, 4, Fault::NONE},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, Fault::NONE},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, Fault::NONE},
      // Bytes that start nothing.
      {"\x80", ILL_FORMED + 0x80, 1, Fault::INVALID_START},
      {"\xbf", ILL_FORMED + 0xBF, 1, Fault::INVALID_START},
      {"\xc0\xaf", ILL_FORMED + 0xC0, 1, Fault::INVALID_START},
      {"\xc1\xbf", ILL_FORMED + 0xC1, 1, Fault::INVALID_START},
      {"\xf5\x80\x80\x80", ILL_FORMED + 0xF5, 1, Fault::INVALID_START},
      {"\xff", ILL_FORMED + 0xFF, 1, Fault::INVALID_START},
      // Overlong forms, surrogates and values beyond U+10FFFF fail at the second byte.
      {"\xe0\x9f\xbf", ILL_FORMED + 0xE0, 1, Fault::INVALID_CONTINUATION},
      {"\xed\xa0\x80", ILL_FORMED + 0xED, 1, Fault::INVALID_CONTINUATION},
      {"\xf0\x8f\xbf\xbf", ILL_FORMED + 0xF0, 1, Fault::INVALID_CONTINUATION},
      {"\xf4\x90\x80\x80", ILL_FORMED + 0xF4, 1, Fault::INVALID_CONTINUATION},
      {"\xe2\x41\x82", ILL_FORMED + 0xE2, 1, Fault::INVALID_CONTINUATION},
      {"\xf0\x9f\x98\x41", ILL_FORMED + 0xF0, 1, Fault::INVALID_CONTINUATION},
      // A bad byte before the end reads as a bad continuation, not as the end.
      {"\xf0\x80", ILL_FORMED + 0xF0, 1, Fault::INVALID_CONTINUATION},
      {"\xc3", ILL_FORMED + 0xC3, 1, Fault::UNEXPECTED_END},
      {"\xe2\x82", ILL_FORMED + 0xE2, 1, Fault::UNEXPECTED_END},
      {"\xf0\x9f\x98", ILL_FORMED + 0xF0, 1, Fault::UNEXPECTED_END},
  };
  for (const Case& c : cases) {
    const Sequence sequence = decode(c.bytes, 0);
    EXPECT_EQ(sequence.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(sequence.size, c.size) << c.bytes;
    EXPECT_EQ(sequence.fault, c.fault) << c.bytes;
    // The marker range lies within the surrogates, which the decoder rejects, so the code point
    // alone must tell a fault from real text.
    EXPECT_EQ(is_ill_formed(sequence.code_point), c.fault != Fault::NONE) << c.bytes;
  }
}

TEST(Utf8Decode, NextWalksATextAndLengthCountsItsCharacters) {
  // Past the ASCII fast run of eight bytes, with ill-formed bytes in between.
  const std::string text = "abcdefghij\xc3\xa9\xff\xe2\x82\xac\xe2\x82z\xf0\x9f\x98\x80";
  // "\xe2\x82z" gives three entries: 0xE2 fails at the "z" and takes one byte, 0x82 is then read
  // by itself as a bad start, and "z" survives.
  const std::vector<char32_t> expected = {U'a',
                                          U'b',
                                          U'c',
                                          U'd',
                                          U'e',
                                          U'f',
                                          U'g',
                                          U'h',
                                          U'i',
                                          U'j',
                                          0xE9,
                                          ILL_FORMED + 0xFF,
                                          0x20AC,
                                          ILL_FORMED + 0xE2,
                                          ILL_FORMED + 0x82,
                                          U'z',
                                          0x1F600};
  std::vector<char32_t> decoded;
  // The loop has no step of its own, since next moves `pos` by at least one byte.
  for (std::size_t pos = 0; pos < text.size();) decoded.push_back(next(text, pos));
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(length(text), expected.size());
  EXPECT_EQ(length(""), 0u);
  // Eight bytes exactly fill one word of the fast run, leaving nothing for the bytewise loop.
  EXPECT_EQ(length("exactly8"), 8u);
  EXPECT_EQ(length("\x80\x80\x80"), 3u);
}

}  // namespace
}  // namespace utf8
