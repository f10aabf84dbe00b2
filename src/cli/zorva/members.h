#pragma once

#include <string_view>

#include <simdjson.h>

namespace cli::zorva {

// The member `key` of a master object read without a test: MissingMember ('key') when it is
// absent or the value is not an object.
simdjson::dom::element member(simdjson::dom::element object, std::string_view key);

// The text of the member `key`: MissingMember when absent, json::TypeError when no string.
std::string_view text_member(simdjson::dom::element object, std::string_view key);

// The elements of an array; json::TypeError naming `what` for any other value.
simdjson::dom::array elements(simdjson::dom::element value, std::string_view what);

}  // namespace cli::zorva
