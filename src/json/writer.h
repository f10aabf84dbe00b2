#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace json {

// Appends `s` as a JSON string, quotes included. The double quote, the backslash and control
// characters are escaped (\n \r \t \b \f by name, others as \u00XX). With `ensure_ascii` the
// character 127 and everything outside ASCII become \uXXXX escapes as well (UTF-16 surrogate
// pairs above U+FFFF; a byte that is not UTF-8 counts as U+FFFD); without it those bytes are
// copied as they are.
void append_escaped(std::string& out, std::string_view s, bool ensure_ascii = true);

// Appends a double as the shortest decimal text that reads back as the same double, always
// with a point or an exponent: 1.0, 0.0001, 1e-05, 1.5e+16, -0.0, Infinity, NaN.
void append_double(std::string& out, double value);

// Layout of the JSON text. Compact: members and elements separated by ", ", keys by ": ", all
// on one line. Indented (indent > 0): one member or element per line, `indent` blanks per
// level, "," at the end of a line that has a successor; empty containers stay {} and [].
struct Style {
  int indent = 0;
  bool ensure_ascii = true;
};

// Writes JSON text into a string, token by token:
//   json::Writer w(out);
//   w.begin_object().key("type").value("ATTACH").key("ids").begin_array().value(1).end_array()
//    .end_object();
// Keys inside objects and values elsewhere; the caller keeps the nesting balanced.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = {}) : out_(out), style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool b);
  Writer& value(double d);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Writer& value(T n) {
    if constexpr (std::is_signed_v<T>) {
      return integer(static_cast<std::int64_t>(n));
    } else {
      return unsigned_integer(static_cast<std::uint64_t>(n));
    }
  }
  Writer& null();
  // A decoded value, written whole. Of repeated keys in an object only the last is written,
  // at the place of the first.
  Writer& value(simdjson::dom::element element);

 private:
  struct Level {
    bool object;
    bool empty;
  };

  Writer& integer(std::int64_t n);
  Writer& unsigned_integer(std::uint64_t n);
  void before_value();
  void open(char bracket, bool object);
  void close(char bracket);
  void newline_indent();

  std::string& out_;
  Style style_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The compact text of a value: ", " and ": " separators, ASCII only unless asked otherwise.
std::string dumps(simdjson::dom::element element, bool ensure_ascii = true);

}  // namespace json
