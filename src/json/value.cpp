/*
 * Turns JSON text into simdjson elements. parse_copy pads a copy and hands it to parse, which
 * calls try_parse and turns an error code into a ParseError; Reader::parse throws the same way but
 * decodes with its one member parser.
 */
#include "json/value.h"

#include <utility>

namespace json {

namespace {

[[noreturn]] void fail(simdjson::error_code code) {
  throw ParseError(simdjson::error_message(code));
}

}  // namespace

void reserve_padding(std::string& text, std::size_t expected_size) {
  std::size_t wanted = std::max(expected_size, text.size()) + simdjson::SIMDJSON_PADDING;
  if (text.capacity() < wanted) text.reserve(wanted);
}

std::optional<Value> try_parse(std::string&& text, simdjson::error_code& error) {
  // The root element points into the parser's document, so the Value shares ownership of the
  // parser.
  auto parser = std::make_shared<simdjson::dom::parser>();
  simdjson::dom::element root;
  // Reads the text in place when it has the spare capacity; otherwise the parser copies it.
  error = parser->parse(text).get(root);
  if (error) return std::nullopt;
  std::string().swap(text);
  return Value(std::move(parser), root);
}

Value parse(std::string&& text) {
  simdjson::error_code error;
  std::optional<Value> value = try_parse(std::move(text), error);
  if (!value) fail(error);
  return std::move(*value);
}

Value parse_copy(std::string_view text) {
  std::string copy;
  reserve_padding(copy, text.size());
  copy.assign(text);
  return parse(std::move(copy));
}

simdjson::dom::element Reader::parse(std::string_view text) {
  simdjson::dom::element root;
  // With true, the parser makes its own padded copy, since a string_view promises no readable
  // bytes past its end.
  auto error = parser_.parse(text.data(), text.size(), true).get(root);
  if (error) fail(error);
  return root;
}

}  // namespace json
