/*
 * Checks that decoded values stay readable once the text and the first handle are gone, which
 * texts are refused with ParseError, and that one Reader serves several texts in turn.
 */
#include "json/value.h"

#include <gtest/gtest.h>

namespace json {
namespace {

TEST(JsonParse, ValuesOutliveTheHandleTheyCameFrom) {
  Value inner;
  {
    std::string text = R"({"tasks":[{"id":"a"},{"id":"b"}]})";
    reserve_padding(text);
    Value root = parse(std::move(text));
    simdjson::dom::array tasks = (*root)["tasks"];
    // `at` shares ownership of the document, so `inner` stays readable when `root` and `text` end
    // with this block.
    inner = root.at(tasks.at(1));
  }
  EXPECT_EQ(std::string_view((*inner)["id"]), "b");
}

TEST(JsonParse, CopiesATextTheCallerKeeps) {
  std::string text = R"({"id":"a","tags":["x"]})";
  Value value = parse_copy(text);
  // Blanks of the same length overwrite the caller's buffer in place, so a value still reading
  // from it would show blanks.
  text.assign(text.size(), ' ');
  EXPECT_EQ(std::string_view((*value)["id"]), "a");
  EXPECT_EQ(std::string_view((*value)["tags"].at(0)), "x");
  EXPECT_THROW(parse_copy("{\"a\":"), ParseError);
  EXPECT_THROW(parse_copy(""), ParseError);
}

TEST(JsonParse, RefusesTextThatIsNotOneJsonValue) {
  for (std::string text :
       {"", "   ", "<html>", "{\"a\":1", "[1] [2]", "{\"a\":1,}", "nul", "\"\xff\""}) {
    EXPECT_THROW(parse(std::string(text)), ParseError) << text;
  }
  try {
    parse("");
    FAIL() << "no error";
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}

TEST(JsonParse, AcceptsEveryKindOfValueAtTheTop) {
  // The temporary Value lives until the end of the full expression, long enough for the element to
  // be read.
  EXPECT_TRUE((*parse(" null ")).is_null());
  EXPECT_EQ(int64_t(*parse("12")), 12);
  EXPECT_EQ(std::string_view(*parse("\"x\"")), "x");
}

TEST(JsonReader, ReusesOneParserForASeriesOfTexts) {
  Reader reader;
  EXPECT_EQ(int64_t(reader.parse(R"({"port":5050})")["port"]), 5050);
  // This decode ends the validity of the first result, which was read before it.
  EXPECT_EQ(std::string_view(reader.parse(R"({"ip":"10.0.0.1"})")["ip"]), "10.0.0.1");
  EXPECT_THROW(reader.parse("not json"), ParseError);
}

}  // namespace
}  // namespace json
