/*
 * Produces JSON text by appending to a caller's string. Each token of the Writer first passes
 * before_value, which decides from the innermost entry of levels_ and from after_key_ whether a
 * separator or a new line is due. Decoded elements are walked recursively through the same public
 * calls, so they take on the current depth and style. Strings go through append_escaped and
 * doubles through append_double, neither of which depends on the Writer's state.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "utf8/decode.h"

namespace json {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Writes exactly four hex digits from the low 16 bits of the unit, so a code point above U+FFFF
// must be split by the caller first.
void append_u_escape(std::string& out, unsigned unit) {
  char buf[6] = {
      '\\',           'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF],
      HEX[unit & 0xF]};
  out.append(buf, sizeof buf);
}

// The escape of an ASCII byte, or nothing when it stands for itself.
bool append_ascii_escape(std::string& out, unsigned char c, bool ensure_ascii) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    default:
      if (c < 0x20 || (c == 0x7F && ensure_ascii)) {
        append_u_escape(out, c);
        return true;
      }
      return false;
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of bytes that need no escape in one go.
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      // These conditions must match append_ascii_escape: a byte below 0x80 that stops the run but
      // gets no escape there would vanish from the output, because its result is ignored below.
      if (c < 0x20 || c == '"' || c == '\\' || (ensure_ascii && c >= 0x7F)) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      append_ascii_escape(out, c, ensure_ascii);
      ++i;
      continue;
    }
    // A byte that is not UTF-8 is written as U+FFFD.
    const utf8::Sequence sequence = utf8::decode(s, i);
    i += sequence.size;
    char32_t cp = sequence.fault == utf8::Fault::NONE ? sequence.code_point : 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600: the upper ten bits 0x3D give D83D, the lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Shortest round-trip digits in scientific form, "d.ddde±XX", laid out again below.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, result.ptr - buf);
  // The sign is taken from the text and not from a comparison with zero, so -0.0 keeps it.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign, and would leave the exponent at 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // For 123456.789 the digits are 123456789 and the exponent is 5, so point is 6 and count is 9:
  // the decimal point goes after the sixth digit.
  int point = exponent + 1;  // the value is 0.DIGITS times 10 to the `point`
  int count = static_cast<int>(digits.size());

  if (negative) out += '-';
  // Plain notation covers points from -3 to 16. 0.0001 has point -3 and gets three zeros after
  // "0."; 0.00001 has point -4 and falls through to the exponent form, as does 1e16 with point 17.
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(-point, '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(point - count, '0');
      out += ".0";
    } else {
      out.append(digits, 0, point);
      out += '.';
      out.append(digits, point);
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits, 1);
  }
  int shown = point - 1;
  out += shown < 0 ? "e-" : "e+";
  // The exponent has at least two digits: 1e-05, but 1e+100.
  if (std::abs(shown) < 10) out += '0';
  out += std::to_string(std::abs(shown));
}

// Indents by the number of open levels, so callers must push or pop a level before or after this
// call according to the depth they want.
void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * static_cast<std::size_t>(style_.indent), ' ');
}

// Runs once before every key, value and opening bracket. A value right after its key only clears
// the flag, because the key has already written the separator and marked the level as non-empty.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += style_.indent > 0 ? "," : ", ";
  level.empty = false;
  if (style_.indent > 0) newline_indent();
}

void Writer::open(char bracket, bool object) {
  before_value();
  out_ += bracket;
  // Pushed after before_value, so that the separator is judged by the enclosing level and not by
  // the new one.
  levels_.push_back({object, true});
}

// Needs an open level. The level is popped before the new line, which puts the bracket at the
// depth of the line that opened the container.
void Writer::close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && style_.indent > 0) newline_indent();
  out_ += bracket;
}

Writer& Writer::begin_object() {
  open('{', true);
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  open('[', false);
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_escaped(out_, name, style_.ensure_ascii);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  before_value();
  append_escaped(out_, text, style_.ensure_ascii);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::value(double d) {
  before_value();
  append_double(out_, d);
  return *this;
}

Writer& Writer::integer(std::int64_t n) {
  before_value();
  // The longest 64-bit integer, sign included, takes 20 characters, so the conversion cannot run
  // out of room.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, result.ptr);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, result.ptr);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::value(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      simdjson::dom::object object = element;
      begin_object();
      std::vector<std::pair<std::string_view, simdjson::dom::element>> fields;
      for (auto field : object) fields.emplace_back(field.key, field.value);
      // Maps each key to the index of its last occurrence. It stays empty for objects of at most
      // one field, which cannot hold a repeat.
      std::unordered_map<std::string_view, std::size_t> last;
      if (fields.size() > 1) {
        for (std::size_t i = 0; i < fields.size(); ++i) last[fields[i].first] = i;
      }
      // Fewer distinct keys than fields means that some key is repeated.
      if (last.size() == fields.size() || fields.size() <= 1) {
        for (auto& [name, inner] : fields) key(name).value(inner);
      } else {
        std::unordered_set<std::string_view> written;
        for (auto& [name, inner] : fields) {
          // For a=1, b=2, a=3 the first a is written with the value at index 2, then b, and the
          // second a is skipped.
          if (!written.insert(name).second) continue;
          key(name).value(fields[last[name]].second);
        }
      }
      return end_object();
    }
    case element_type::ARRAY: {
      simdjson::dom::array array = element;
      begin_array();
      for (simdjson::dom::element inner : array) value(inner);
      return end_array();
    }
    case element_type::STRING:
      return value(std::string_view(element));
    case element_type::INT64:
      return integer(int64_t(element));
    case element_type::UINT64:
      return unsigned_integer(uint64_t(element));
    case element_type::DOUBLE:
      return value(double(element));
    case element_type::BOOL:
      return value(bool(element));
    case element_type::NULL_VALUE:
      return null();
  }
  return *this;
}

std::string dumps(simdjson::dom::element element, bool ensure_ascii) {
  std::string out;
  Writer(out, Style{0, ensure_ascii}).value(element);
  return out;
}

}  // namespace json
