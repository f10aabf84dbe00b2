/*
 * Runs each input through both display modes and compares the text, its computed size and the
 * appending form. All three must agree, because make_visible reserves its buffer from the computed
 * size.
 */
#include "cli/util/visible.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(MakeVisible, ShowsControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string message;  // as a message: tab and line feed kept
    std::string entry;    // as a table entry: on one line
  };
  const Case cases[] = {
      {"task-1 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "task-1 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "task-1 \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\tb\nc\r\n", "a\tb\nc^M\n", "a^Ib^Jc^M^J"},
      {"\n", "\n", "^J"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m", "^[[31mred^[[0m"},
      {std::string("\x00\x01\x07\x08\r\x1f", 6), "^@^A^G^H^M^_", "^@^A^G^H^M^_"},
      {"\x7f", "^?", "^?"},
      {"\xc2\x80 \xc2\x9b \xc2\x9f \xc2\xa0", "\\u0080 \\u009b \\u009f \xc2\xa0",
       "\\u0080 \\u009b \\u009f \xc2\xa0"},
      {"\x9b"
       "2J \xff \xc3",
       "\\x9b2J \\xff \\xc3", "\\x9b2J \\xff \\xc3"},
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_visible(c.in, VisibleAs::MESSAGE), c.message) << c.in;
    EXPECT_EQ(make_visible(c.in, VisibleAs::TABLE_ENTRY), c.entry) << c.in;
    EXPECT_EQ(visible_size(c.in, VisibleAs::MESSAGE), c.message.size()) << c.in;
    EXPECT_EQ(visible_size(c.in, VisibleAs::TABLE_ENTRY), c.entry.size()) << c.in;
    // A non-empty start shows that existing text is kept.
    std::string appended = "x";
    append_visible(appended, c.in, VisibleAs::TABLE_ENTRY);
    EXPECT_EQ(appended, "x" + c.entry) << c.in;
  }
}

}  // namespace
}  // namespace cli
