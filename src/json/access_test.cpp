/*
 * Pins down the JSON access helpers on small parsed documents: which member is found, what the
 * throwing readers report, when the testing readers give nothing, and how values turn into
 * conditions or text. Each named Value stays alive while elements taken from it are used, since
 * they refer to its document.
 */
#include "json/access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/value.h"

namespace json {
namespace {

TEST(JsonAccess, FindsMembersOfObjectsOnly) {
  // The key "a" is repeated to show that the last value counts, and "c" sits one level down to
  // show that find does not descend.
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
  // null is the one type name that takes no article in the message.
  try {
    as_text(a.at(2), "'id'");
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'id' is null, not a string");
  }
  EXPECT_STREQ(type_error("'tasks'", "object", "array").what(),
               "'tasks' is an object, not an array");
}

TEST(JsonAccess, MembersReadWithoutATestNameWhatIsMissingOrWrong) {
  Value v = parse(R"({"id":"x","n":1,"list":[1,2],"id":"last"})");
  EXPECT_EQ(int64_t(member(*v, "n")), 1);
  EXPECT_EQ(text_member(*v, "id"), "last");
  EXPECT_EQ(elements(member(*v, "list"), "'list'").size(), 2u);
  struct Case {
    std::function<void()> read;
    std::string message;
    bool missing;  // MissingMember, else TypeError
  };
  const Case cases[] = {
      {[&] { member(*v, "gone"); }, "'gone'", true},
      {[&] { member(*parse("[1]"), "id"); }, "'id'", true},
      {[&] { text_member(*v, "gone"); }, "'gone'", true},
      {[&] { text_member(*v, "n"); }, "'n' is a number, not a string", false},
      {[&] { elements(member(*v, "id"), "'id'"); }, "'id' is a string, not an array", false},
      {[&] { elements(*parse("{}"), "'tasks'"); }, "'tasks' is an object, not an array", false},
  };
  for (const Case& c : cases) {
    try {
      // The two error classes are siblings under std::runtime_error, so the handler that runs
      // shows which was thrown, and the flag confirms it.
      c.read();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const MissingMember& e) {
      EXPECT_TRUE(c.missing) << e.what();
      EXPECT_EQ(e.what(), c.message);
    } catch (const TypeError& e) {
      EXPECT_FALSE(c.missing) << e.what();
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(JsonAccess, MembersReadWithATestGiveNothingWhenMissingOrOfAnotherType) {
  // max is 2^63-1, the largest int64, and big is 2^64-1, which fits only uint64. whole is written
  // 2.0 and so decodes as a double, which find_int does not accept although its value is integral.
  Value v = parse(R"({"s": "t", "i": -7, "big": 18446744073709551615, "max": 9223372036854775807,
                      "b": true, "d": 1.5, "whole": 2.0, "n": null, "s": "last"})");
  simdjson::dom::element root = *v;
  EXPECT_EQ(find_text(root, "s"), "last");
  EXPECT_EQ(find_text(root, "i"), std::nullopt);
  EXPECT_EQ(find_text(root, "missing"), std::nullopt);
  EXPECT_EQ(find_int(root, "i"), -7);
  EXPECT_EQ(find_int(root, "max"), INT64_MAX);
  EXPECT_EQ(find_int(root, "big"), std::nullopt);
  EXPECT_EQ(find_int(root, "d"), std::nullopt);
  EXPECT_EQ(find_int(root, "whole"), std::nullopt);
  EXPECT_EQ(find_bool(root, "b"), true);
  EXPECT_EQ(find_bool(root, "n"), std::nullopt);
  EXPECT_EQ(find_bool(root, "i"), std::nullopt);
  EXPECT_EQ(find_number(root, "d"), 1.5);
  EXPECT_EQ(find_number(root, "i"), -7.0);
  // 2^64-1 has no exact double; the literal and the converted value both round to 2^64, so they
  // compare equal.
  EXPECT_EQ(find_number(root, "big"), 18446744073709551615.0);
  EXPECT_EQ(find_number(root, "s"), std::nullopt);
  // The object argument here is itself a string, so the lookup gives nothing instead of throwing.
  EXPECT_EQ(find_int(member(root, "s"), "x"), std::nullopt);
  EXPECT_EQ(find_text(*parse(R"(["s"])"), "s"), std::nullopt);
}

TEST(JsonAccess, TruthOfValuesAsConditions) {
  for (const char* t : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(truthy(*parse(t))) << t;
  }
  // Containers are judged by their size alone, so [0] and {"a":0} are true though what they hold
  // is false.
  for (const char* t : {"true", "1", "-1", "0.5", "\"x\"", "[0]", "{\"a\":0}"}) {
    EXPECT_TRUE(truthy(*parse(t))) << t;
  }
}

TEST(JsonAccess, ScalarTextKeepsStringsAndWritesOthersAsJson) {
  EXPECT_EQ(scalar_text(*parse("\"10.0.0.1\"")), "10.0.0.1");
  EXPECT_EQ(scalar_text(*parse("5050")), "5050");
  // The fraction stays, so a double with an integral value still differs in text from the integer
  // 5050.
  EXPECT_EQ(scalar_text(*parse("5050.0")), "5050.0");
  EXPECT_EQ(scalar_text(*parse("true")), "true");
  // The text is written anew from the decoded value, which is why a space follows the comma though
  // the input has none.
  EXPECT_EQ(scalar_text(*parse("[1,\"a\"]")), "[1, \"a\"]");
}

}  // namespace
}  // namespace json
