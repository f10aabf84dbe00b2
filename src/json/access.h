#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace json {

// A value of another JSON type than the one asked for.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member read without a test was missing: the text is the member's name in single quotes.
// Members of decoded objects and of the program's modules raise it alike. It is no CLIException:
// callers that want a message wrap it.
class MissingMember : public std::runtime_error {
 public:
  explicit MissingMember(const std::string& name) : std::runtime_error("'" + name + "'") {}
};

// The failure of a value of type `type_name` where `wanted` was expected:
// "'id' is a number, not a string", "'tasks' is an object, not an array".
TypeError type_error(std::string_view what, std::string_view type_name, std::string_view wanted);

// The member `key` of an object, or nothing when `value` is not an object or has no such
// member. With repeated keys the last one counts, as it does when the object is written out.
std::optional<simdjson::dom::element> find(simdjson::dom::element value, std::string_view key);

// Members read without a test, as the program reads the cluster's answers.
// The member `key`: MissingMember ('key') when it is absent or `object` is not an object.
simdjson::dom::element member(simdjson::dom::element object, std::string_view key);
// The text of the member `key`: MissingMember when absent, TypeError ("'key' is ...") when it
// is no string.
std::string_view text_member(simdjson::dom::element object, std::string_view key);
// The elements of an array; TypeError naming `what` for any other value.
simdjson::dom::array elements(simdjson::dom::element value, std::string_view what);

// Members read with a test, as the test cluster reads request bodies: nothing when `object` is
// not an object, has no member `key`, or its value is of another type. The last of repeated
// keys counts, as for find. Texts are views into the document, valid as long as it is.
std::optional<std::string_view> find_text(simdjson::dom::element object, std::string_view key);
// A whole number that fits in 64 signed bits.
std::optional<int64_t> find_int(simdjson::dom::element object, std::string_view key);
std::optional<bool> find_bool(simdjson::dom::element object, std::string_view key);
// Any number, as a double.
std::optional<double> find_number(simdjson::dom::element object, std::string_view key);

// The JSON type's name as messages show it: "object", "array", "string", "number" ...
std::string_view type_name(simdjson::dom::element value);

// The text of a JSON string; TypeError naming `what` for any other type.
std::string_view as_text(simdjson::dom::element value, std::string_view what);

// Truth of a value as a condition: false for null, false, zero, "", [] and {}.
bool truthy(simdjson::dom::element value);

// A value's text form: a string unchanged, any other value as its compact JSON text.
std::string scalar_text(simdjson::dom::element value);

}  // namespace json
