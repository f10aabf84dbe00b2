/*
 * Reads members and values of decoded JSON for callers that treat absence either as an error or as
 * an empty result. Both families rest on find, which settles what counts as present; the throwing
 * readers turn its empty result into MissingMember, and the testing ones pass it on. Type errors
 * share one message builder, so their wording stays uniform. Returned elements and string views
 * refer to the parsed document and must not outlive it.
 */
#include "json/access.h"

#include "json/writer.h"

namespace json {

using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

// The article follows the first letter: "object" gives "an object", "number" gives "a number".
// null stands without one.
std::string with_article(std::string_view type) {
  if (type == "null") return "null";
  bool vowel =
      !type.empty() && std::string_view("aeiou").find(type.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(type);
}

}  // namespace

TypeError type_error(std::string_view what, std::string_view type_name, std::string_view wanted) {
  return TypeError(std::string(what) + " is " + with_article(type_name) + ", not " +
                   with_article(wanted));
}

std::optional<element> find(element value, std::string_view key) {
  simdjson::dom::object object;
  // get returns an error code, which is true when the value is not an object.
  if (value.get(object)) return std::nullopt;
  std::optional<element> found;
  // The loop runs to the end instead of returning at the first match, so {"a":1,"a":2} gives 2.
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

element member(element object, std::string_view key) {
  auto found = find(object, key);
  if (!found) throw MissingMember(std::string(key));
  return *found;
}

std::string_view text_member(element object, std::string_view key) {
  // The quotes are added here because as_text puts the name into its message unchanged.
  return as_text(member(object, key), "'" + std::string(key) + "'");
}

simdjson::dom::array elements(element value, std::string_view what) {
  simdjson::dom::array array;
  if (value.get(array)) throw type_error(what, type_name(value), "array");
  return array;
}

std::optional<std::string_view> find_text(element object, std::string_view key) {
  auto value = find(object, key);
  std::string_view text;
  // The empty case is tested first, since value may only be dereferenced when it holds an element.
  if (!value || value->get(text)) return std::nullopt;
  return text;
}

std::optional<int64_t> find_int(element object, std::string_view key) {
  auto value = find(object, key);
  int64_t number = 0;
  // The decoder keeps only numbers beyond the int64 range as uint64; those give no int64.
  if (!value || value->get(number)) return std::nullopt;
  return number;
}

std::optional<bool> find_bool(element object, std::string_view key) {
  auto value = find(object, key);
  bool truth = false;
  if (!value || value->get(truth)) return std::nullopt;
  return truth;
}

std::optional<double> find_number(element object, std::string_view key) {
  auto value = find(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  // is_number has ruled out the other types, so the conversion has no error to check. Integers
  // beyond 2^53 may be rounded.
  return value->get_double().value_unsafe();
}

std::string_view type_name(element value) {
  switch (value.type()) {
    case element_type::OBJECT:
      return "object";
    case element_type::ARRAY:
      return "array";
    case element_type::STRING:
      return "string";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::BOOL:
      return "boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  // A type outside the cases above gets this neutral name.
  return "value";
}

std::string_view as_text(element value, std::string_view what) {
  std::string_view text;
  if (value.get(text)) {
    throw type_error(what, type_name(value), "string");
  }
  return text;
}

bool truthy(element value) {
  switch (value.type()) {
    case element_type::OBJECT:
      return simdjson::dom::object(value).size() != 0;
    case element_type::ARRAY:
      return simdjson::dom::array(value).size() != 0;
    case element_type::STRING:
      return !std::string_view(value).empty();
    case element_type::INT64:
      return int64_t(value) != 0;
    case element_type::UINT64:
      return uint64_t(value) != 0;
    case element_type::DOUBLE:
      // Negative zero compares equal to 0.0, so it counts as false too.
      return double(value) != 0.0;
    case element_type::BOOL:
      return bool(value);
    case element_type::NULL_VALUE:
      return false;
  }
  return false;
}

std::string scalar_text(element value) {
  std::string out;
  switch (value.type()) {
    case element_type::STRING:
      // The string goes out without quotes or escapes, so "5050" and 5050 give the same text.
      out = std::string_view(value);
      break;
    default:
      out = dumps(value);
      break;
  }
  return out;
}

}  // namespace json
