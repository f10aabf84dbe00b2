// Checks the RecordIO length conversion on arbitrary bytes: it either rejects them with
// std::invalid_argument or returns a value that its own decimal text converts back to; plain ASCII
// input agrees with a direct reading of the rules.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zorva/recordio.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips blanks, takes at most one sign, drops single underscores between digits and converts the
// rest: " -1_000\n" gives -1000.
std::optional<std::int64_t> reference_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Requiring a digit at both ends also keeps the neighbour lookups at i - 1 and i + 1 below
  // inside the text.
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return std::nullopt;
  // The minus goes into the digits because the smallest 64-bit value has no positive counterpart;
  // a plus is dropped because std::from_chars does not accept one.
  std::string digits = negative ? "-" : "";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (!is_digit(text[i - 1]) || !is_digit(text[i + 1])) return std::nullopt;
    } else if (!is_digit(text[i])) {
      return std::nullopt;
    } else {
      digits += text[i];
    }
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number outside 64 bits sets `ec` and counts as rejected.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::optional<std::int64_t> value;
  try {
    value = zorva::parse_record_length(line);
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()).empty()) std::abort();
  }
  // This call stands outside the try, so a refusal of the decimal text ends the run too.
  if (value && zorva::parse_record_length(std::to_string(*value)) != *value) std::abort();

  bool ascii = true;
  for (const char c : line) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // An empty `value` must meet an empty reference, so wrongly accepted and wrongly rejected lines
  // both abort. Lines with other bytes get only the round-trip check above.
  if (ascii && value != reference_ascii(line)) std::abort();
  return 0;
}
