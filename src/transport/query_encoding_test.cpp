#include "transport/query_encoding.h"

#include <gtest/gtest.h>

namespace transport {
namespace {

// One encoder for both query forms: only the blank differs.
TEST(QueryEncoding, BlankAsPercentOrPlus) {
  const struct {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string percent, plus;
  } cases[] = {
      {{{"a b", "c+d/e"}}, "a%20b=c%2Bd%2Fe", "a+b=c%2Bd%2Fe"},
      {{{"k", "_.-~\xc3\xa9"}, {"x", ""}}, "k=_.-~%C3%A9&x=", "k=_.-~%C3%A9&x="},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(encode_query(c.pairs, Blank::percent), c.percent);
    EXPECT_EQ(encode_query(c.pairs, Blank::plus), c.plus);
  }
}

}  // namespace
}  // namespace transport
