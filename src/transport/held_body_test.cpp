#include "transport/held_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace transport {
namespace {

// Pieces written to a held body: kept up to the bound (equality included); past it the body
// fails or keeps its beginning, counting the rest.
TEST(HeldBody, KeepsUpToItsBound) {
  const struct {
    std::vector<std::string> pieces;
    PastBound past_bound;
    std::string kept;
    std::size_t total;
    bool fails;
  } cases[] = {
      {{"abc", "de"}, PastBound::fail, "abcde", 5, false},
      {{"abc", "def"}, PastBound::fail, "abc", 6, true},
      {{"abcdef"}, PastBound::cut, "abcde", 6, false},
      {{"ab", "cdef", "gh"}, PastBound::cut, "abcde", 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.size());
    std::string body;
    HeldBody held(body, 5, c.past_bound, "too long");
    std::optional<std::string> failure;
    try {
      for (const auto& piece : c.pieces) held.write(piece);
    } catch (const TransportError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.fails ? std::optional<std::string>("too long") : std::nullopt);
    EXPECT_EQ(body, c.kept);
    EXPECT_EQ(held.total_bytes(), c.total);
    EXPECT_EQ(held.was_cut(), c.total > 5);
  }
}

// A cut text ends where a character begins and tells the whole size, or that it was not read
// to its end.
TEST(HeldBody, CutTextSaysItWasCut) {
  const struct {
    std::string text;
    std::size_t shown;
    std::size_t total;
    bool read_to_end;
    std::string cut;
  } cases[] = {
      {"abcdef", 3, 6, true, "abc... (6 bytes in all)"},
      {"ab\xc3\xa9z", 3, 5, true, "ab... (5 bytes in all)"},  // inside "é"
      {"ab\xc3\xa9z", 4, 5, true, "ab\xc3\xa9... (5 bytes in all)"},
      {"abc", 3, 4096, false, "abc... (more than 4096 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    EXPECT_EQ(cut_text(c.text, c.shown, c.total, c.read_to_end), c.cut);
  }
}

}  // namespace
}  // namespace transport
