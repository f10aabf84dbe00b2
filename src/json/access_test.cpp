#include "json/access.h"

#include <gtest/gtest.h>

#include "json/value.h"

namespace json {
namespace {

TEST(JsonAccess, FindsMembersOfObjectsOnly) {
  Value v = parse(R"({"a":1,"b":{"c":"x"},"a":2})");
  ASSERT_TRUE(find(*v, "a"));
  EXPECT_EQ(int64_t(*find(*v, "a")), 2);
  EXPECT_FALSE(find(*v, "c"));
  EXPECT_FALSE(find(*parse("[1]"), "a"));
  EXPECT_FALSE(find(*parse("\"a\""), "a"));
}

TEST(JsonAccess, TextOfAStringOrATypeError) {
  Value v = parse(R"(["s", 1, null])");
  simdjson::dom::array a = *v;
  EXPECT_EQ(as_text(a.at(0), "'id'"), "s");
  try {
    as_text(a.at(1), "'id'");
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'id' is a number, not a string");
  }
  try {
    as_text(a.at(2), "'id'");
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'id' is null, not a string");
  }
  EXPECT_STREQ(type_error("'tasks'", "object", "array").what(),
               "'tasks' is an object, not an array");
}

TEST(JsonAccess, TruthOfValuesAsConditions) {
  for (const char* t : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(truthy(*parse(t))) << t;
  }
  for (const char* t : {"true", "1", "-1", "0.5", "\"x\"", "[0]", "{\"a\":0}"}) {
    EXPECT_TRUE(truthy(*parse(t))) << t;
  }
}

TEST(JsonAccess, ScalarTextKeepsStringsAndWritesOthersAsJson) {
  EXPECT_EQ(scalar_text(*parse("\"10.0.0.1\"")), "10.0.0.1");
  EXPECT_EQ(scalar_text(*parse("5050")), "5050");
  EXPECT_EQ(scalar_text(*parse("5050.0")), "5050.0");
  EXPECT_EQ(scalar_text(*parse("true")), "true");
  EXPECT_EQ(scalar_text(*parse("[1,\"a\"]")), "[1, \"a\"]");
}

}  // namespace
}  // namespace json
