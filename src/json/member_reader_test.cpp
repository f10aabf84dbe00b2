#include "json/member_reader.h"

#include <limits>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "json/access.h"
#include "json/writer.h"

namespace json {
namespace {

// A bound on one value that no text of these tests reaches.
constexpr std::size_t NO_BOUND = std::numeric_limits<std::size_t>::max();

// What the reader told: the elements in the order handed (as their JSON text), and what it
// found of the member, or the refusal.
struct Outcome {
  bool refused = false;
  bool found = false;
  bool is_array = false;
  bool truthy = false;
  std::string type_name;
  std::vector<std::string> elements;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.refused ? "refused" : "accepted") << " found=" << o.found << " array=" << o.is_array
      << " truthy=" << o.truthy << " type=" << o.type_name << " [";
  for (const std::string& e : o.elements) out << e << "; ";
  return out << "]";
}

// Keeps the elements it is handed; throws on the element `throw_at` (counted from 0) and on
// every element whose text is in `refused`, naming the element.
class Collect : public ElementSink {
 public:
  void reset() override {
    elements.clear();
    ++resets;
  }
  void element(simdjson::dom::element element) override {
    std::string text = dumps(element);
    if (elements.size() == throw_at || refused.count(text)) {
      throw std::runtime_error("refused " + text);
    }
    elements.push_back(std::move(text));
  }
  std::vector<std::string> elements;
  std::size_t throw_at = static_cast<std::size_t>(-1);
  std::set<std::string> refused;
  int resets = 0;
};

// What decoding the whole document says about the member "tasks".
Outcome from_document(const std::string& text) {
  Outcome o;
  Value whole;
  try {
    whole = parse(std::string(text));
  } catch (const ParseError&) {
    o.refused = true;
    return o;
  }
  auto member = find(*whole, "tasks");
  o.found = member.has_value();
  o.type_name = member ? std::string(json::type_name(*member)) : "value";
  if (!member) return o;
  o.truthy = json::truthy(*member);
  simdjson::dom::array array;
  o.is_array = !member->get(array);
  if (o.is_array) {
    for (auto element : array) o.elements.push_back(dumps(element));
  }
  return o;
}

// What `reader`, handing its elements to `sink`, found at the end of its text.
Outcome finish(MemberReader& reader, const Collect& sink) {
  Outcome o;
  try {
    Member member = reader.finish();
    o.found = member.found();
    o.is_array = member.is_array();
    o.truthy = member.truthy();
    o.type_name = member.type_name();
    if (member.is_array()) {
      EXPECT_EQ(member.size(), sink.elements.size());
    }
    o.elements = sink.elements;
  } catch (const ParseError&) {
    o.refused = true;
  }
  return o;
}

// Reads `text` in the pieces that start at the offsets `cuts` (ascending).
Outcome read_in_pieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  Collect sink;
  MemberReader reader("tasks", sink, NO_BOUND);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    reader.write(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  reader.write(std::string_view(text).substr(at));
  return finish(reader, sink);
}

const char* const TEXTS[] = {
    // Accepted.
    R"({"tasks": [{"id": "t1", "s": [{"state": "TASK_RUNNING"}]}, 2, "s", [1, {}], null],
        "unreachable_tasks": [], "n": 1.5, "x": {"y": ["z", {"tasks": [9]}]}})",
    R"(  {"tasks": []}  )",
    R"({"tasks": [1], "other": true, "tasks": [{"b": 2}, {"a": 1}]})",
    R"({"tasks": [1, 2], "tasks": {"id": "t"}})",
    R"({"tasks": {"id": "t"}, "tasks": [3]})",
    R"({"other": [1, 2]})",
    R"({"tasks": {"id": "t"}})",
    R"({"tasks": null})",
    R"({"tasks": "text"})",
    R"({"tasks": 0})",
    R"({"tasks": -12.5e3})",
    R"([{"tasks": [1]}])",
    R"("tasks")",
    R"(17)",
    R"(true)",
    R"({"t\u0061sks": [7], "k\"ey": "\u00e9\\", "e": "caf\u00e9"})",
    R"({"tasks": ["\"]}", "\\", "a\\\"b", "\u005d"]})",
    "{\"tasks\":[\"caf\xc3\xa9\",\"\xe2\x82\xac\"]}",
    R"({})",
    R"([])",
    // Refused.
    R"({"tasks": [{"id": "x"}], "b": tru})",
    R"({"tasks": [{"id": "x",}]})",
    R"({"tasks": [{"id": "x"} {"id": "y"}]})",
    R"({"tasks": [1, 2]} {"x": 1})",
    R"({"tasks": [1, 2]} x)",
    R"({"tasks": [1, 2])",
    R"({"tasks": [1, 2)",
    R"({"tasks": [{"id": "x")",
    R"({"tasks": ["x)",
    R"({"a": 1 "tasks": []})",
    R"({"tasks": [{"ie": "c"}, 2, "x"], "b":"b": Znulrue]})",
    R"({"tasks": [1 2]})",
    R"({"tasks": [1,, 2]})",
    R"({"tasks": [1,]})",
    R"({"tasks": [,1]})",
    R"({"tasks" [1]})",
    R"({"tasks": [1], })",
    R"({"tasks": [01]})",
    R"({"tasks": [1e999]})",
    R"({"tasks": [18446744073709551616]})",
    R"({"tasks": ["a	b"]})",
    R"({"tasks": {"a": 1,}})",
    R"({"tasks": [1]}])",
    R"({"tasks": [1]]})",
    R"({1: [1]})",
    R"({"tasks": [nul]})",
    R"({"tasks": [1]}1)",
    R"(tasks)",
    "{\"tasks\": [\"\xff\"]}",
    "",
    "   ",
    "<html>Bad Gateway</html>",
};

TEST(MemberReader, AnswersAsTheWholeDocumentWhateverThePieces) {
  for (const char* text : TEXTS) {
    const std::string body = text;
    const Outcome expected = from_document(body);
    EXPECT_EQ(read_in_pieces(body, {}), expected) << body;
    // Two pieces, split at every offset.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      ASSERT_EQ(read_in_pieces(body, {cut}), expected) << body << " cut at " << cut;
    }
    // One byte at a time.
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < body.size(); ++cut) every.push_back(cut);
    EXPECT_EQ(read_in_pieces(body, every), expected) << body;
  }
}

TEST(MemberReader, RefusesWhatIsNestedTooDeeply) {
  for (std::size_t depth : {1023u, 1024u, 1025u}) {
    // The member's own brackets count: two levels above its elements' content.
    std::string element = std::string(depth - 2, '[') + std::string(depth - 2, ']');
    for (const std::string& body :
         {"{\"tasks\": [" + element + "]}", "{\"other\": [" + element + "]}",
          std::string(depth, '[') + std::string(depth, ']')}) {
      EXPECT_EQ(read_in_pieces(body, {body.size() / 2}), from_document(body)) << depth;
    }
  }
}

// Long lists are decoded in batches: elements on both sides of every batch boundary, whatever
// separates them, are read as the whole document's, wherever the pieces are cut.
TEST(MemberReader, LongListsReadAsTheWholeDocumentAcrossBatches) {
  const char* separators[] = {",", ", ", " ,", "\n,\t", ",\r\n  "};
  std::string text = "{\"before\": [1, {\"a\": \"]\"}], \"tasks\": [";
  for (int i = 0; i < 40000; ++i) {
    if (i > 0) text += separators[i % 5];
    switch (i % 5 == 4 ? 4 : i % 4) {
      case 4:
        // Longer than a block of the scan, with runs of backslashes and brackets within
        // strings falling on every offset of a block.
        text += "{\"k\": \"" + std::string(i % 67, ' ') + "\\\\\\\"]}" + std::string(i % 3, '\\') +
                std::string(i % 3, '\\') + "\", \"a\": [[1], {\"b\": \"]}[{\\\\\"}, \"" +
                std::string(60, '.') + "\"], \"t\": \"x\"}";
        break;
      case 0:
        text += "{\"id\": \"t" + std::to_string(i) + "\", \"s\": [{\"state\": \"x\\\"]}\"}]}";
        break;
      case 1:
        text += std::to_string(i * 1.5);
        break;
      case 2:
        text += "[\"a\\\\\", [], {}, null, true]";
        break;
      default:
        text += "\"caf\\u00e9 " + std::to_string(i) + "\"";
    }
  }
  text += " ] , \"after\": \"z\"}";
  ASSERT_GT(text.size(), 10 * MemberReader::BATCH_BYTES);
  const Outcome expected = from_document(text);
  ASSERT_FALSE(expected.refused);
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 7; cut < text.size(); cut += 1 + cut % 4093) cuts.push_back(cut);
  EXPECT_EQ(read_in_pieces(text, cuts), expected);

  // One bad element or separator anywhere refuses the whole text.
  for (std::size_t at : {text.find("t39000"), text.find("t20000"), text.find("t8")}) {
    for (const char* bad : {"\"\x01", ",,"}) {
      std::string broken = text;
      broken.replace(at - 1, std::string_view(bad).size(), bad);
      EXPECT_TRUE(read_in_pieces(broken, cuts).refused) << at << bad;
    }
  }
}

// Values larger than the buffers the reader keeps (an element, a key, the member itself, a value
// beside it), between small ones, read as the whole document's, also when one reader reads one
// text after another and after a refused one.
TEST(MemberReader, ValuesLargerThanTheKeptBuffersReadAsTheWholeDocument) {
  const std::string large(MemberReader::KEPT_BUFFER_BYTES + 4321, 'x');
  const std::string texts[] = {
      R"({"tasks": [{"id": "a"}, {"id": ")" + large + R"(", "n": [1, 2]}, {"id": "b"}, 3]})",
      R"({"tasks": [")" + large + R"(", ")" + large + R"("], "after": [")" + large + R"("]})",
      R"({")" + large + R"(": 1, "tasks": [{"id": "c"}]})",
      R"({"before": ")" + large + R"(", "tasks": [{"id": "d"}]})",
      R"({"tasks": {"id": ")" + large + R"("}})",
      R"({"tasks": [{"id": ")" + large + R"("}, 1,, 2]})",
      R"({"tasks": [{"id": "e"}, ")" + large + R"("]})",
  };
  Collect sink;
  MemberReader reader("tasks", sink, NO_BOUND);
  for (const std::string& text : texts) {
    const Outcome expected = from_document(text);
    reader.reset();
    for (std::size_t at = 0; at < text.size(); at += 65521) {
      reader.write(std::string_view(text).substr(at, 65521));
    }
    const Outcome got = finish(reader, sink);
    EXPECT_TRUE(got == expected) << text.substr(0, 40) << ": " << got.elements.size() << " vs "
                                 << expected.elements.size() << " elements, refused " << got.refused
                                 << " vs " << expected.refused;
  }
}

// No value's text is held past the reader's bound: a value of exactly the bound is read as the
// whole document's, and one a byte longer is refused by the write that brings that byte, whatever
// the value is and however the text is cut into pieces.
TEST(MemberReader, HoldsNoValueLongerThanItsBound) {
  constexpr std::size_t BOUND = 1000;
  struct Case {
    const char* what;
    std::string before, open, close, after;  // the text: before, open, filler, close, after
  };
  const Case cases[] = {
      {"an object element", R"({"tasks": [{"id": "a"}, )", R"({"id": ")", R"("})", ", 2]}"},
      {"a text element", R"({"tasks": [1, )", "\"", "\"", "]}"},
      {"a number element", R"({"tasks": [)", "0.", "", ", 1]}"},
      {"a number that is the whole text", "", "0.", "", ""},
      {"the member's value", R"({"tasks": )", R"({"id": ")", R"("})", "}"},
      {"a key", "{", "\"", "\"", R"(: 1, "tasks": [1]})"},
      {"a value beside the member", R"({"tasks": [1], "other": )", "\"", "\"", "}"},
      {"a value within another array", R"({"other": [1, )", "\"", "\"", R"(], "tasks": [1]})"},
  };
  for (const Case& c : cases) {
    for (std::size_t size : {BOUND, BOUND + 1}) {
      const char fill = c.open == "0." ? '0' : 'x';
      const std::string text = c.before + c.open +
                               std::string(size - c.open.size() - c.close.size(), fill) + c.close +
                               c.after;
      // Where the byte past the bound is.
      const std::size_t past = c.before.size() + BOUND;
      for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{333}, text.size()}) {
        Collect sink;
        MemberReader reader("tasks", sink, BOUND);
        std::size_t at = 0;
        try {
          for (; at < text.size(); at += piece)
            reader.write(std::string_view(text).substr(at, piece));
        } catch (const ValueTooLarge& e) {
          EXPECT_EQ(size, BOUND + 1) << c.what << ", pieces of " << piece;
          EXPECT_STREQ(e.what(), "The JSON text holds a value of more than 1000 bytes") << c.what;
          EXPECT_TRUE(at <= past && past < at + piece)
              << c.what << ": refused by the piece at " << at << " of " << piece;
          EXPECT_TRUE(reader.failed()) << c.what;
          continue;
        }
        if (size == BOUND) {
          const Outcome expected = from_document(text);
          EXPECT_FALSE(expected.refused) << c.what;
          EXPECT_EQ(finish(reader, sink), expected) << c.what << ", pieces of " << piece;
        } else {
          ADD_FAILURE() << c.what << ", pieces of " << piece << ": a value of " << size
                        << " bytes was not refused";
        }
      }
    }
  }
}

TEST(MemberReader, ResetForgetsTheTextSoFar) {
  const std::string text = R"({"tasks": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})";
  Collect sink;
  MemberReader reader("tasks", sink, NO_BOUND);
  // A first attempt that breaks off after two elements, then a whole second one.
  reader.write(std::string_view(text).substr(0, text.find("{\"id\": \"c")));
  reader.reset();
  reader.write(text);
  Member member = reader.finish();
  EXPECT_EQ(sink.elements,
            (std::vector<std::string>{R"({"id": "a"})", R"({"id": "b"})", R"({"id": "c"})"}));
  EXPECT_EQ(member.size(), 3u);

  // A refused text is forgotten too.
  reader.reset();
  reader.write("{\"tasks\": [1,,");
  EXPECT_TRUE(reader.failed());
  reader.reset();
  reader.write(R"({"tasks": [5]})");
  EXPECT_EQ(reader.finish().size(), 1u);
  EXPECT_EQ(sink.elements, std::vector<std::string>{"5"});
}

TEST(MemberReader, KeepsWhatTheSinkThrowsAndStopsHandingElements) {
  Collect sink;
  sink.throw_at = 1;
  MemberReader reader("tasks", sink, NO_BOUND);
  reader.write(R"({"tasks": [1, 2, 3]})");
  Member member = reader.finish();
  EXPECT_EQ(sink.elements, std::vector<std::string>{"1"});
  EXPECT_THROW(member.rethrow_sink_failure(), std::runtime_error);

  // Of two elements the sink refuses, the first one's failure is kept, and no element after it
  // is handed, in the batch or in the next one.
  reader.reset();
  sink.throw_at = static_cast<std::size_t>(-1);
  sink.refused = {R"("bad a")", R"("bad b")"};
  const std::string after_batch(MemberReader::BATCH_BYTES, 'z');
  reader.write(R"({"tasks": [1, "bad a", 2, "bad b", 3, ")" + after_batch + R"(", 4]})");
  member = reader.finish();
  EXPECT_EQ(member.size(), 7u);
  // Counted, not compared: a long element would fill the failure's message.
  EXPECT_EQ(sink.elements.size(), 1u);
  EXPECT_EQ(sink.elements.at(0), "1");
  try {
    member.rethrow_sink_failure();
    ADD_FAILURE() << "the sink's failure was not kept";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), R"(refused "bad a")");
  }
  sink.refused.clear();

  // A repeated key starts the member again: the failure of the first one no longer counts.
  reader.reset();
  sink.throw_at = 2;
  reader.write(R"({"tasks": [1, 2, 3], "tasks": [4, 5]})");
  member = reader.finish();
  EXPECT_NO_THROW(member.rethrow_sink_failure());
  EXPECT_EQ(sink.elements, (std::vector<std::string>{"4", "5"}));

  // A text that is not JSON is refused whatever the sink did.
  reader.reset();
  sink.throw_at = 0;
  reader.write(R"({"tasks": [1, 2], x})");
  EXPECT_THROW(reader.finish(), ParseError);
}

}  // namespace
}  // namespace json
