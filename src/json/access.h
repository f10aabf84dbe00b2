#pragma once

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

// The failure of a value of type `type_name` where `wanted` was expected:
// "'id' is a number, not a string", "'tasks' is an object, not an array".
TypeError type_error(std::string_view what, std::string_view type_name, std::string_view wanted);

// The member `key` of an object, or nothing when `value` is not an object or has no such
// member. With repeated keys the last one counts, as it does when the object is written out.
std::optional<simdjson::dom::element> find(simdjson::dom::element value, std::string_view key);

// The JSON type's name as messages show it: "object", "array", "string", "number" ...
std::string_view type_name(simdjson::dom::element value);

// The text of a JSON string; TypeError naming `what` for any other type.
std::string_view as_text(simdjson::dom::element value, std::string_view what);

// Truth of a value as a condition: false for null, false, zero, "", [] and {}.
bool truthy(simdjson::dom::element value);

// A value's text form: a string unchanged, any other value as its compact JSON text.
std::string scalar_text(simdjson::dom::element value);

}  // namespace json
