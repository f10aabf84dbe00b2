/*
 * Runs tables of header lines and Retry-After values through the parsers and compares each result
 * with the expected one, nullopt standing for no result.
 */
#include "transport/response_headers.h"

#include <gtest/gtest.h>

namespace transport {
namespace {

TEST(HeaderLine, NameAndValueWithoutBlanksOrLineEnd) {
  const struct {
    std::string_view line;
    std::optional<std::pair<std::string_view, std::string_view>> field;
  } cases[] = {
      {"Retry-After: 120\r\n", std::pair{"Retry-After", "120"}},
      {"location:\t/next \r\n", std::pair{"location", "/next"}},
      {"Empty:\r\n", std::pair{"Empty", ""}},
      {"Odd: a: b\n", std::pair{"Odd", "a: b"}},
      {"HTTP/1.1 503 Busy\r\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"no colon here\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<HeaderField> field = parse_header_line(c.line);
    // An assertion that ends the test, because the checks below dereference c.field whenever a
    // field was parsed.
    ASSERT_EQ(field.has_value(), c.field.has_value()) << c.line;
    if (field) {
      EXPECT_EQ(field->name, c.field->first);
      EXPECT_EQ(field->value, c.field->second);
    }
  }
  EXPECT_TRUE(header_name_is("RETRY-after", "Retry-After"));
  // One character short: std::equal walks only the first name's length, so without the size
  // comparison this prefix would match.
  EXPECT_FALSE(header_name_is("Retry-Afte", "Retry-After"));
}

// Both sides of the 60-second bound, in seconds and as dates, and values that are neither.
TEST(RetryAfter, WaitsUpToTheBoundAndNotBeyond) {
  // A fixed clock keeps the date cases repeatable: 07:29:00 is 60 seconds later and accepted,
  // 07:29:01 is 61 and refused.
  const std::time_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  const struct {
    std::string_view value;
    std::optional<long long> wait;
  } cases[] = {
      {"0", 0},
      {"60", 60},
      {" 0060 ", 60},
      {"61", std::nullopt},
      {"99999999999", std::nullopt},
      {"999999999999999999999999999999", std::nullopt},
      {"Wed, 21 Oct 2015 07:29:00 GMT", 60},
      {"Wed, 21 Oct 2015 07:29:01 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto wait = retry_after_wait(c.value, now);
    EXPECT_EQ(wait.has_value(), c.wait.has_value()) << "'" << c.value << "'";
    // EXPECT_EQ lets the test go on after a mismatch, so both sides are checked before either is
    // dereferenced.
    if (wait && c.wait) {
      EXPECT_EQ(wait->count(), *c.wait) << "'" << c.value << "'";
    }
  }
}

}  // namespace
}  // namespace transport
