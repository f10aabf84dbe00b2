/*
 * Validates text with simdjson's fast check and, only when that fails, walks it again with the
 * scalar decoder to find and word the first fault.
 */
#include "utf8/check.h"

#include <simdjson.h>

#include "utf8/decode.h"

namespace utf8 {
namespace {

const char* reason(Fault fault) {
  switch (fault) {
    case Fault::INVALID_START:
      return "invalid start byte";
    case Fault::UNEXPECTED_END:
      return "unexpected end of data";
    case Fault::INVALID_CONTINUATION:
    case Fault::NONE:
      // NONE is listed to keep the switch complete; first_error asks for a reason only when there
      // is a fault.
      break;
  }
  return "invalid continuation byte";
}

std::string describe(unsigned char byte, std::size_t position, Fault fault) {
  static constexpr char HEX[] = "0123456789abcdef";
  return std::string("'utf-8' codec can't decode byte 0x") + HEX[byte >> 4] + HEX[byte & 0xF] +
         " in position " + std::to_string(position) + ": " + reason(fault);
}

}  // namespace

bool is_valid(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::optional<std::string> first_error(std::string_view s, std::size_t offset) {
  if (is_valid(s)) return std::nullopt;
  for (std::size_t pos = 0; pos < s.size();) {
    const Sequence sequence = decode(s, pos);
    if (sequence.fault != Fault::NONE) {
      // `pos` indexes this piece, while the message needs the place in the longer text: index 3
      // with offset 10 reads "position 13".
      return describe(static_cast<unsigned char>(s[pos]), offset + pos, sequence.fault);
    }
    pos += sequence.size;
  }
  return std::nullopt;
}

}  // namespace utf8
