#include "zorva/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace zorva {
namespace {

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\nYmFy\r\n", "foobar"},
      {" Z m 9 v ", "foo"},
      {"Zm9v!*Yg==", "foob"},
      {"Zm\xc3\xa9"
       "8=",
       "fo"},             // bytes of a non-ASCII character are skipped too
      {"Zg==Zm9v", "f"},  // padding that completes a group ends the data
      {"Zg=!=", "f"},     // a character outside the alphabet between pads
      {"Zm9=", "fo"},     // unused low bits are dropped
      {"=Zg==", "f"},     // padding before the group's second character is ignored
      {"", ""},
      {"!!", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << text;
}

TEST(Base64, WrongPaddingOrLengthFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "Incorrect padding"},
      {"Zg=", "Incorrect padding"},
      {"Zm9", "Incorrect padding"},
      {"Z",
       "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a "
       "multiple of 4"},
      {"Zm9vY",
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more "
       "than a multiple of 4"},
      {"Zm9vY===",
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more "
       "than a multiple of 4"},
  };
  for (const auto& [text, message] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << "no failure for " << text;
    } catch (const Base64Error& e) {
      EXPECT_EQ(e.what(), message) << text;
    }
  }
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 random(7);
  for (int size = 0; size < 200; ++size) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(base64_decode(text), bytes);
    // Line breaks every 76 characters, as MIME writes them, decode to the same bytes.
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    EXPECT_EQ(base64_decode(wrapped), bytes);
  }
}

}  // namespace
}  // namespace zorva
