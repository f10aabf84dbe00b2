#pragma once

// Reading the header lines of an answer: the fields the transport and its users look at.

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace transport {

// One "Name: value" line of a header block.
struct HeaderField {
  std::string_view name;
  std::string_view value;  // without the blanks around it and without the line end
};

// The field a header line holds, or none for a status line, the blank line that ends a block and
// a line without a colon.
std::optional<HeaderField> parse_header_line(std::string_view line);

// Header names compare without regard to case.
bool header_name_is(std::string_view name, std::string_view wanted);

// The longest wait that an answer's Retry-After is obeyed for.
inline constexpr std::chrono::seconds LONGEST_RETRY_AFTER{60};

// The wait that a Retry-After value asks for: whole seconds, or an HTTP date taken relative to
// `now` (a date already past asks for no wait). None when the value is neither, or asks for longer
// than `longest`, however much longer: such an answer is treated as one without Retry-After.
std::optional<std::chrono::seconds> retry_after_wait(
    std::string_view value, std::time_t now, std::chrono::seconds longest = LONGEST_RETRY_AFTER);

}  // namespace transport
