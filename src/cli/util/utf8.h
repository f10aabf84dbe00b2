#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli::utf8 {

// Describes the first byte sequence of `s` that is not valid UTF-8, or nothing when the whole
// text is valid ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
// Positions are counted from `offset`: the place of `s` in a longer text it was taken from.
std::optional<std::string> first_error(std::string_view s, std::size_t offset = 0);

}  // namespace cli::utf8
