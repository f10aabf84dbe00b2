// Reading one array member element by element, from a text cut into pieces anywhere, answers
// exactly as decoding the whole document does: the same texts are refused, and the same member
// and elements are found. The first two bytes of the input choose where the pieces are cut.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "json/access.h"
#include "json/member_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

struct Collect : json::ElementSink {
  void reset() override { texts.clear(); }
  void element(simdjson::dom::element element) override { texts.push_back(json::dumps(element)); }
  std::vector<std::string> texts;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Piece lengths cycle through 1 + (seed bits), so cuts fall everywhere, inside tokens too.
  const unsigned seed = data[0] | (static_cast<unsigned>(data[1]) << 8);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  json::Value whole;
  bool valid = true;
  try {
    whole = json::parse(std::string(text));
  } catch (const json::ParseError&) {
    valid = false;
  }

  Collect sink;
  json::MemberReader reader("tasks", sink, std::numeric_limits<std::size_t>::max());
  std::size_t at = 0;
  for (unsigned turn = 0; at < text.size(); ++turn) {
    std::size_t piece = 1 + ((seed >> (turn % 13)) & 0x7);
    reader.write(std::string_view(text).substr(at, piece));
    at += piece;
  }
  try {
    json::Member member = reader.finish();
    if (!valid) std::abort();
    auto found = json::find(*whole, "tasks");
    if (member.found() != found.has_value()) std::abort();
    if (!found) return 0;
    simdjson::dom::array array;
    bool is_array = !found->get(array);
    if (member.is_array() != is_array || member.truthy() != json::truthy(*found) ||
        member.type_name() != json::type_name(*found)) {
      std::abort();
    }
    if (!is_array) return 0;
    if (member.size() != array.size() || sink.texts.size() != array.size()) std::abort();
    std::size_t i = 0;
    for (simdjson::dom::element element : array) {
      if (sink.texts[i++] != json::dumps(element)) std::abort();
    }
  } catch (const json::ParseError&) {
    if (valid) std::abort();
  }
  return 0;
}
