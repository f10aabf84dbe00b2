/*
 * Checks that cutting an HTTP answer into separate writes keeps its bytes and their order, and
 * that each cut falls at the expected place.
 */
#include "testing/raw_http_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {
namespace {

// Each split gives the whole answer back, in the writes it names.
TEST(SplitAnswer, CutsWhereItSays) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";  // 39 bytes
  const std::string body = "0123456789";
  const struct {
    AnswerSplit split;
    // In write order: the 10 body bytes go as 3 + 3 + 3 + 1, while all 49 bytes make exactly 7
    // writes of 7.
    std::vector<std::size_t> sizes;
  } cases[] = {
      {AnswerSplit::whole, {49}},
      {AnswerSplit::head_then_body, {39, 10}},
      {AnswerSplit::trickled_body, {39, 3, 3, 3, 1}},
      {AnswerSplit::trickled, {7, 7, 7, 7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(split_name(c.split));
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const std::string& write : split_answer(head, body, c.split)) {
      joined += write;
      sizes.push_back(write.size());
    }
    EXPECT_EQ(joined, head + body);
    EXPECT_EQ(sizes, c.sizes);
  }
}

}  // namespace
}  // namespace testing_support
