/*
 * Pins the exact text that form_encode and render_query give for plain, awkward and empty queries.
 */
#include "cli/query.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Query, FormEncodingKeepsOrderAndEscapesLikeAForm) {
  EXPECT_EQ(form_encode({{"order", "asc"}, {"limit", "-1"}}), "order=asc&limit=-1");
  // The UTF-8 letter at the end takes two bytes and each is escaped by itself, as %C3 and %A9.
  EXPECT_EQ(form_encode({{"task_id", "a b/c+d~e.f_g&h=i\xc3\xa9"}}),
            "task_id=a+b%2Fc%2Bd~e.f_g%26h%3Di%C3%A9");
  EXPECT_EQ(form_encode({}), "");
}

TEST(Query, RendersAsAQuotedMap) {
  EXPECT_EQ(render_query({{"order", "asc"}, {"limit", "-1"}}), "{'order': 'asc', 'limit': '-1'}");
  EXPECT_EQ(render_query({{"task_id", "it's\\\n"}}), "{'task_id': 'it\\'s\\\\\\n'}");
  EXPECT_EQ(render_query({}), "{}");
}

}  // namespace
}  // namespace cli
