// Any header line splits into a trimmed name and value found in the line, and any Retry-After
// value asks for a wait between 0 and 60 seconds or for none; whole seconds are read exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/response_headers.h"

namespace {

// Blanks before the text, or blanks and line ends after it.
bool untrimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() &&
         (blank(text.front()) || blank(text.back()) || text.back() == '\r' || text.back() == '\n');
}

// The whole-seconds reading of `value`, or -1 when it is not all digits or exceeds 60.
long long reference_seconds(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return -2;
  const std::size_t first = value.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  value.remove_prefix(first);
  if (value.size() > 2) return -1;
  const long long seconds = std::stoll(std::string(value));
  return seconds > 60 ? -1 : seconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (const auto field = transport::parse_header_line(line)) {
    if (field->name.find(':') != std::string_view::npos) std::abort();
    if (untrimmed(field->name) || untrimmed(field->value)) std::abort();
    if (field->name.data() < line.data() ||
        field->value.data() + field->value.size() > line.data() + line.size()) {
      std::abort();
    }
  }
  const std::time_t now = 1445412480;
  const auto wait = transport::retry_after_wait(line, now);
  if (wait && (wait->count() < 0 || wait->count() > 60)) std::abort();
  const long long expected = reference_seconds(line);
  if (expected >= 0 && (!wait || wait->count() != expected)) std::abort();
  if (expected == -1 && wait) std::abort();
  // A smaller bound never asks for a longer wait.
  if (wait && transport::retry_after_wait(line, now, *wait) != wait) std::abort();
  return 0;
}
