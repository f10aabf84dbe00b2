#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// Whether the whole of `s` is well-formed UTF-8 (the rules of decode, vectorised).
bool is_valid(std::string_view s);

// Describes the first ill-formed byte of `s`, or nothing when the whole text is valid:
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte", with "unexpected end
// of data" or "invalid continuation byte" as the other reasons. Positions are counted from
// `offset`: the place of `s` in a longer text it was taken from.
std::optional<std::string> first_error(std::string_view s, std::size_t offset = 0);

}  // namespace utf8
