// Reading one array member element by element answers exactly as decoding the whole document
// does: the same texts are refused, and the same member and elements are found.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/access.h"
#include "json/member_elements.h"
#include "json/value.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json::Value whole;
  bool valid = true;
  try {
    whole = json::parse(std::string(text));
  } catch (const json::ParseError&) {
    valid = false;
  }
  std::string body = text;
  try {
    json::MemberElements elements = json::MemberElements::read(body, "tasks");
    if (!valid) std::abort();
    auto member = json::find(*whole, "tasks");
    if (elements.found() != member.has_value()) std::abort();
    if (!member) return 0;
    simdjson::dom::array array;
    bool is_array = !member->get(array);
    if (elements.is_array() != is_array || elements.truthy() != json::truthy(*member)) std::abort();
    if (!is_array) return 0;
    if (elements.size() != array.size()) std::abort();
    std::size_t i = 0;
    for (simdjson::dom::element element : array) {
      if (json::dumps(elements.at(i++)) != json::dumps(element)) std::abort();
    }
  } catch (const json::ParseError&) {
    if (valid || body != text) std::abort();
  }
  return 0;
}
