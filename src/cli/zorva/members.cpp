/*
 * Turns lookups and conversions that report failure through their result into exceptions, so
 * callers can chain reads without checks.
 */
#include "cli/zorva/members.h"

#include <string>

#include "cli/exceptions.h"
#include "json/access.h"

namespace cli::zorva {

simdjson::dom::element member(simdjson::dom::element object, std::string_view key) {
  auto found = json::find(object, key);
  if (!found) throw MissingMember(std::string(key));
  return *found;
}

// The returned view points into the parsed document and is valid only while that document lives.
std::string_view text_member(simdjson::dom::element object, std::string_view key) {
  return json::as_text(member(object, key), "'" + std::string(key) + "'");
}

simdjson::dom::array elements(simdjson::dom::element value, std::string_view what) {
  simdjson::dom::array array;
  // `get` returns an error code, so true means the value is not an array.
  if (value.get(array)) {
    throw json::type_error(what, json::type_name(value), "array");
  }
  return array;
}

}  // namespace cli::zorva
