/*
 * Checks the writer's exact output, mostly by decoding a JSON text and writing it again through
 * one of the two helpers, indented or compact. Escapes are also tested directly on append_escaped,
 * and the last tests drive a Writer token by token, alone and mixed with decoded elements.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/value.h"

namespace json {
namespace {

// The layout the inspect commands write: four blanks per level, ASCII only.
std::string indented(std::string text) {
  std::string out;
  // The temporary Value lives until the end of this statement, so the element's document outlasts
  // the writing.
  Writer(out, Style{4, true}).value(*parse(std::move(text)));
  return out;
}
std::string compact(std::string text, bool ensure_ascii = true) {
  return dumps(*parse(std::move(text)), ensure_ascii);
}

TEST(IndentedJson, LaysOutNestedValuesFourBlanksPerLevel) {
  EXPECT_EQ(indented(R"({"id":"t1","n":[1,{"a":null,"b":[]}],"e":{},"ok":true,"no":false})"),
            "{\n"
            "    \"id\": \"t1\",\n"
            "    \"n\": [\n"
            "        1,\n"
            "        {\n"
            "            \"a\": null,\n"
            "            \"b\": []\n"
            "        }\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"ok\": true,\n"
            "    \"no\": false\n"
            "}");
  EXPECT_EQ(indented("{}"), "{}");
  EXPECT_EQ(indented("[]"), "[]");
  // An empty inner array still counts as an element: the outer one gets its line breaks while the
  // inner one stays closed up.
  EXPECT_EQ(indented("[[]]"), "[\n    []\n]");
  EXPECT_EQ(indented(" \"x\" "), "\"x\"");
}

TEST(IndentedJson, KeepsTheMastersMemberOrder) {
  // The keys are in neither ascending nor descending order, so sorting them either way would fail
  // the test.
  EXPECT_EQ(indented(R"({"z":1,"a":2,"m":3})"), "{\n    \"z\": 1,\n    \"a\": 2,\n    \"m\": 3\n}");
}

TEST(IndentedJson, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  EXPECT_EQ(compact(R"({"a":1,"b":2,"a":3})"), R"({"a": 3, "b": 2})");
}

TEST(JsonNumbers, IntegersAndDoublesAsTheirShortestText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The two large integers are the greatest signed and unsigned 64-bit values, which take
  // different paths through the writer. The doubles sit on both sides of each notation change:
  // 0.0001 against 0.00001, and 9999999999999998.0 against 1e16. 5e-324 is the smallest positive
  // double.
  const Case cases[] = {
      {"0", "0"},
      {"-17", "-17"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"3.14159", "3.14159"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"0.000012345", "1.2345e-05"},
      {"1e-9", "1e-09"},
      {"1.5e-10", "1.5e-10"},
      {"1e10", "10000000000.0"},
      {"1e15", "1000000000000000.0"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1e16", "1e+16"},
      {"1.5e16", "1.5e+16"},
      {"1e100", "1e+100"},
      {"-2.5e-300", "-2.5e-300"},
      {"123456.789", "123456.789"},
      {"5e-324", "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.in), c.out) << c.in;
  }
}

TEST(JsonStrings, EscapesForAsciiOutput) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control character case passes its length, as a plain literal would end at the leading zero
  // byte. The literal with \xff is split because the hex escape would otherwise take in the letter
  // a. Truncated and surrogate sequences give one U+FFFD per byte.
  const Case cases[] = {
      {"plain / text", "\"plain / text\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"\xc2\x80", R"("\u0080")"},
      {"\xe2\x82\xac", R"("\u20ac")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      // Low bits set in both halves of the pair, so every bit of each half's mask counts.
      {"\xf0\x9f\x98\x81", R"("\ud83d\ude01")"},
      {"\xf0\x90\x80\x80", R"("\ud800\udc00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
      {"\xff"
       "a",
       R"("\ufffda")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Called directly, because simdjson rejects input that is not valid UTF-8 before it could
    // reach the writer.
    append_escaped(out, c.in, true);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonStrings, Utf8OutputEscapesOnlyQuotesBackslashesAndC0) {
  std::string out;
  append_escaped(out, "caf\xc3\xa9 \x7f \x1b \"\\", false);
  EXPECT_EQ(out, "\"caf\xc3\xa9 \x7f \\u001b \\\"\\\\\"");
  // The parser has already decoded the escape into two UTF-8 bytes, which are then copied
  // unchanged.
  EXPECT_EQ(compact(R"({"k":"\u00e9"})", false), "{\"k\": \"\xc3\xa9\"}");
}

TEST(JsonWriter, CompactFormUsesCommaBlankAndColonBlank) {
  EXPECT_EQ(compact(R"({"a":[1,2,{"b":"c"}],"d":{}})"), R"({"a": [1, 2, {"b": "c"}], "d": {}})");

  std::string out;
  Writer w(out);
  // Goes through the overloads for text, signed and unsigned integers, doubles, booleans and null.
  // The final empty object follows -1 in the list, so the separator before an opening bracket is
  // covered too.
  w.begin_object()
      .key("type")
      .value("ATTACH_CONTAINER_INPUT")
      .key("n")
      .value(42)
      .key("u")
      .value(std::uint64_t{18446744073709551615u})
      .key("f")
      .value(0.5)
      .key("t")
      .value(true)
      .key("nil")
      .null()
      .key("list")
      .begin_array()
      .value(-1)
      .begin_object()
      .end_object()
      .end_array()
      .end_object();
  EXPECT_EQ(out, R"({"type": "ATTACH_CONTAINER_INPUT", "n": 42, "u": 18446744073709551615, )"
                 R"("f": 0.5, "t": true, "nil": null, "list": [-1, {}]})");
}

TEST(JsonWriter, IndentedBuilderMixesDecodedValues) {
  // Must stay in scope during the loop, since the fields refer to its document.
  Value task = parse(R"({"id":"t\u00e9","tasks":[1],"s":[{"x":1}]})");
  std::string out;
  Writer w(out, Style{4, true});
  w.begin_object();
  simdjson::dom::object object = *task;
  for (auto field : object) {
    // Skipped before key is called, so no separator is written for the omitted member.
    if (field.key == "tasks") continue;
    // The nested array is indented from the Writer's current depth: its element starts at eight
    // blanks, not four.
    w.key(field.key).value(field.value);
  }
  w.end_object();
  EXPECT_EQ(out,
            "{\n    \"id\": \"t\\u00e9\",\n    \"s\": [\n        {\n            \"x\": 1\n"
            "        }\n    ]\n}");
}

}  // namespace
}  // namespace json
