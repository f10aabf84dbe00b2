/*
 * Compares Stream with first_error, which serves as the reference: each text is checked whole,
 * then cut in two at every position, then handed over byte by byte. A second test makes sure that
 * reset drops both a recorded fault and carried bytes.
 */
#include "utf8/stream.h"

#include <gtest/gtest.h>

#include "utf8/check.h"

namespace utf8 {
namespace {

// The cuts must be ascending and within the text, since each piece is the span from the previous
// cut to the next.
std::optional<std::string> check(std::string_view text, const std::vector<std::size_t>& cuts) {
  Stream stream;
  stream.reset();
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    stream.write(text.substr(at, cut - at));
    at = cut;
  }
  stream.write(text.substr(at));
  return stream.finish();
}

// Split anywhere, inside characters too, a text gets the answer of the whole-text check: the
// same fault at the same position, or none.
TEST(Utf8Stream, AnswersAsTheWholeTextCheckWhereverItIsCut) {
  const std::string texts[] = {
      "plain ascii",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
      "\xf0\x9f\x98\x80",
      "ab\xff",
      "ab\xc3",
      "ab\xe2\x82",
      "ab\xf0\x9f\x98",
      "ab\xe2\x41x",
      "ab\xf0\xe2\x82\xac",
      "\xe0\x80\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xc0\xaf",
      "x\x80y",
      "ok \xc3\xa9 then \xe2\x82 broken",
      "",
  };
  for (const std::string& text : texts) {
    const std::optional<std::string> whole = first_error(text);
    EXPECT_EQ(check(text, {}), whole) << text;
    // Cuts at 0 and at text.size() also cover an empty first or last piece.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(check(text, {cut}), whole) << text << " cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < text.size(); ++cut) every.push_back(cut);
    EXPECT_EQ(check(text, every), whole) << text;
  }
}

TEST(Utf8Stream, ResetStartsAFreshText) {
  Stream stream;
  stream.write("bad \xff");
  EXPECT_TRUE(stream.failed());
  stream.reset();
  // Leaves c3 waiting for its continuation; if reset kept it, "fine" would be joined to it and
  // fail.
  stream.write("caf\xc3");
  stream.reset();
  stream.write("fine");
  EXPECT_EQ(stream.finish(), std::nullopt);
}

}  // namespace
}  // namespace utf8
