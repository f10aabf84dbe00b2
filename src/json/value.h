#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace json {

// A text that is not one JSON value; what() is the reader's description of the fault.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A decoded JSON value that owns the document it lives in, so it can be handed around freely.
// Copies share the document; `at` gives another value of the same document (a member, an
// element) that keeps the document alive as well.
class Value {
 public:
  Value() = default;

  simdjson::dom::element element() const { return element_; }
  simdjson::dom::element operator*() const { return element_; }
  Value at(simdjson::dom::element inner) const { return Value(document_, inner); }

 private:
  friend std::optional<Value> try_parse(std::string&& text, simdjson::error_code& error);
  Value(std::shared_ptr<const simdjson::dom::parser> document, simdjson::dom::element element)
      : document_(std::move(document)), element_(element) {}

  std::shared_ptr<const simdjson::dom::parser> document_;
  simdjson::dom::element element_;
};

// Decodes `text` as one JSON value (white space around it allowed). The text is released once
// it has been decoded, and left as it was when it is not JSON; give it SIMDJSON_PADDING bytes
// of spare capacity to spare the decoder a copy of it.
Value parse(std::string&& text);

// The same, for a reader that keeps the decoder's own code of a fault: the value, or nothing
// with `error` set (the text then left as it was).
std::optional<Value> try_parse(std::string&& text, simdjson::error_code& error);

// The same for a text the caller keeps: decodes a copy of it, released once decoded.
Value parse_copy(std::string_view text);

// A parser re-used for a series of short-lived decodes: each result stays valid until the next
// call of `parse` on the same reader.
class Reader {
 public:
  simdjson::dom::element parse(std::string_view text);

 private:
  simdjson::dom::parser parser_;
};

// Reserves what the decoder needs beyond the end of a text it reads in place.
void reserve_padding(std::string& text, std::size_t expected_size = 0);

}  // namespace json
