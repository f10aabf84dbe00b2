/*
 * Checks MemberElements::read against a plain decode of the same text. One helper decodes the
 * whole document and records what it says of "tasks"; the tests then ask the reader the same
 * questions and compare elements as serialised text. Small texts cover the kinds of member, a
 * generated one of over 8 MiB covers batching, and malformed ones must throw ParseError and leave
 * the caller's string unchanged.
 */
#include "json/member_elements.h"

#include <gtest/gtest.h>

#include "json/access.h"
#include "json/writer.h"

namespace json {
namespace {

// What the whole document says about the member "tasks", for comparison.
struct Expected {
  bool found = false;
  bool is_array = false;
  bool truthy = false;
  // Stays empty unless the member is an array, so its size is also the expected size() for null,
  // objects and absent members.
  std::vector<std::string> elements;
};

Expected from_document(const std::string& text) {
  Value whole = parse(std::string(text));
  Expected e;
  auto member = find(*whole, "tasks");
  e.found = member.has_value();
  if (!member) return e;
  e.truthy = json::truthy(*member);
  simdjson::dom::array array;
  // get() returns an error code, zero on success, so the negation is true just when the member is
  // an array.
  e.is_array = !member->get(array);
  if (e.is_array) {
    // Kept as strings because DOM elements refer to the parsed document, which is gone once this
    // function returns.
    for (auto element : array) e.elements.push_back(dumps(element));
  }
  return e;
}

TEST(MemberElements, AnswersAsTheWholeDocumentWould) {
  const char* texts[] = {
      R"({"tasks": [{"id": "t1", "s": [{"state": "TASK_RUNNING"}]}, 2, "s", [1, {}], null],
          "unreachable_tasks": [], "n": 1.5, "x": {"y": ["z"]}})",
      R"(  {"tasks": []}  )",
      R"({"tasks": [1], "other": true, "tasks": [{"b": 2}, {"a": 1}]})",
      R"({"other": [1, 2]})",
      R"({"tasks": {"id": "t"}})",
      R"({"tasks": null})",
      R"({"tasks": "text"})",
      R"([{"tasks": [1]}])",
      R"("tasks")",
      R"({"t\u0061sks": [7], "k\"ey": "\u00e9"})",
      R"({})",
  };
  for (const char* text : texts) {
    Expected expected = from_document(text);
    std::string body = text;
    MemberElements elements = MemberElements::read(body, "tasks");
    EXPECT_EQ(elements.found(), expected.found) << text;
    EXPECT_EQ(elements.is_array(), expected.is_array) << text;
    EXPECT_EQ(elements.truthy(), expected.truthy) << text;
    // Fatal on mismatch, since the loop below indexes expected.elements by the reader's size.
    ASSERT_EQ(elements.size(), expected.elements.size()) << text;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      EXPECT_EQ(dumps(elements.at(i)), expected.elements[i]) << text;
    }
  }
}

// Long lists are checked and decoded in batches (and checked on several threads): elements on
// both sides of every batch boundary, whatever separates them, read as the whole document's.
TEST(MemberElements, LongListsReadAsTheWholeDocumentAcrossBatches) {
  const char* separators[] = {",", ", ", " ,", "\n,\t", ",\r\n  "};
  std::string text = "{\"before\": [1, {\"a\": \"]\"}], \"tasks\": [";
  for (int i = 0; i < 320000; ++i) {
    // Five separators against four element kinds: 5 and 4 share no factor, so every pairing turns
    // up, over and over.
    if (i > 0) text += separators[i % 5];
    switch (i % 4) {
      case 0:
        // The string value holds an escaped quote followed by ] and }, which must not end the
        // string or close a container.
        text += "{\"id\": \"t" + std::to_string(i) + "\", \"s\": [{\"state\": \"x\\\"]}\"}]}";
        break;
      case 1:
        text += std::to_string(i * 1.5);
        break;
      case 2:
        // In the JSON this is "a\\", an escaped backslash, so the quote after it does close the
        // string.
        text += "[\"a\\\\\", [], {}, null, true]";
        break;
      default:
        text += "\"caf\\u00e9 " + std::to_string(i) + "\"";
    }
  }
  text += " ] , \"after\": \"z\"}";
  ASSERT_GT(text.size(), 8u * 1024 * 1024);  // many batches, more than one thread
  Expected expected = from_document(text);
  std::string body = text;
  MemberElements elements = MemberElements::read(body, "tasks");
  ASSERT_TRUE(elements.found());
  ASSERT_EQ(elements.size(), expected.elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    ASSERT_EQ(dumps(elements.at(i)), expected.elements[i]) << i;
  }
  // Out of order, back and forth across batches.
  for (std::size_t i : {239999u, 0u, 131234u, 1u, 239998u}) {
    EXPECT_EQ(dumps(elements.at(i)), expected.elements[i]) << i;
  }
  EXPECT_THROW(elements.at(elements.size()), std::out_of_range);

  // One bad element or separator anywhere refuses the whole text, which is kept.
  for (std::size_t at : {text.find("t239000"), text.find("t120000"), text.find("t8")}) {
    for (const char* bad : {"\"\x01", ",,"}) {
      std::string broken = text;
      // Overwrites the opening quote and the t of the id with two bytes, so the length is
      // unchanged: either a raw control character inside a string or two stray commas.
      broken.replace(at - 1, std::string_view(bad).size(), bad);
      std::string copy = broken;
      EXPECT_THROW(MemberElements::read(copy, "tasks"), ParseError) << at << bad;
      EXPECT_EQ(copy, broken);
    }
  }
}

TEST(MemberElements, RefusesTextThatIsNotJsonAnywhereAndKeepsIt) {
  // The faults lie before, inside and after the array, so checking the elements of "tasks" alone
  // would not catch them all.
  const char* texts[] = {
      R"({"tasks": [{"id": "x"}], "b": tru})",
      R"({"tasks": [{"id": "x",}]})",
      R"({"tasks": [{"id": "x"} {"id": "y"}]})",
      R"({"tasks": [1, 2]} {"x": 1})",
      R"({"tasks": [1, 2]} x)",
      R"({"tasks": [1, 2])",
      R"({"a": 1 "tasks": []})",
      R"({"tasks": [{"ie": "c"}, 2, "x"], "b":"b": Znulrue]})",
      R"({"tasks": [1 2]})",
      R"({"tasks": [1,, 2]})",
      R"({"tasks" [1]})",
      R"({"tasks": [1], })",
      R"({"tasks": [01]})",
      "",
      "<html>Bad Gateway</html>",
  };
  for (const char* text : texts) {
    std::string body = text;
    EXPECT_THROW(MemberElements::read(body, "tasks"), ParseError) << text;
    EXPECT_EQ(body, text);
  }
}

}  // namespace
}  // namespace json
