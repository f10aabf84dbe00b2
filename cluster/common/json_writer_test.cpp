#include "common/json_writer.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace zorva_cluster {
namespace {

TEST(JsonWriter, WritesNestedValuesWithCommasInPlace) {
  JsonWriter json;
  json.begin_object();
  json.key("a").value(1).key("b").begin_array().value(true).null().value("x").end_array();
  json.key("c").begin_object().end_object().key("d").value(0.5).key("e").raw("[1,2]");
  json.end_object();
  EXPECT_EQ(json.str(), R"({"a":1,"b":[true,null,"x"],"c":{},"d":0.5,"e":[1,2]})");
}

TEST(JsonWriter, EscapesStringsSoThatAParserReadsThemBack) {
  const std::string texts[] = {"quote \" and backslash \\", "line\nfeed\ttab\r",
                               std::string("nul \0 bell \x07 del \x7f", 18),
                               "caf\xc3\xa9 \xe2\x82\xac"};
  for (const auto& text : texts) {
    JsonWriter json;
    json.begin_array().value(text).end_array();
    simdjson::dom::parser parser;
    auto parsed = parser.parse(json.str());
    ASSERT_FALSE(parsed.error()) << json.str();
    EXPECT_EQ(std::string(parsed.at(0).get_string().value()), text);
  }
}

TEST(JsonWriter, WritesNonFiniteNumbersAsNull) {
  JsonWriter json;
  json.begin_array().value(1.0 / 0.0).value(-1e300 * 1e300).value(int64_t{-9}).end_array();
  EXPECT_EQ(json.str(), "[null,null,-9]");
}

}  // namespace
}  // namespace zorva_cluster
