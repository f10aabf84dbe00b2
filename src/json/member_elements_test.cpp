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
  e.is_array = !member->get(array);
  if (e.is_array) {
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
    ASSERT_EQ(elements.size(), expected.elements.size()) << text;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      EXPECT_EQ(dumps(elements.at(i)), expected.elements[i]) << text;
    }
  }
}

TEST(MemberElements, RefusesTextThatIsNotJsonAnywhereAndKeepsIt) {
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
