// Checks the lenient Base64 decoder against a plain one-character-at-a-time reading of the same
// rules, and that encoding round-trips.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base64.h"

namespace {

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The reference: nullopt for a text that must fail.
std::optional<std::string> reference_decode(std::string_view text) {
  std::string out;
  int quad = 0, pads = 0;
  unsigned left = 0;
  for (const char ch : text) {
    if (ch == '=') {
      // Padding ends the text once it completes the quad: two signs after two characters, one
      // after three. Anything behind it is ignored, and a sign earlier in the quad is skipped like
      // a foreign character.
      if (quad >= 2 && quad + ++pads >= 4) return out;
      continue;
    }
    const int v = value_of(static_cast<unsigned char>(ch));
    if (v < 0) continue;
    // A data character voids the signs counted so far, so "QQ=Q" goes on as a quad of three.
    pads = 0;
    // For "TWFu" the values 19, 22, 5 and 46 give 76 + 1 = 77 'M', 96 + 1 = 97 'a' and 64 + 46 =
    // 110 'n'.
    if (quad == 0) {
      left = v;
    } else if (quad == 1) {
      out += static_cast<char>((left << 2) | (v >> 4));
      left = v & 0xf;
    } else if (quad == 2) {
      out += static_cast<char>((left << 4) | (v >> 2));
      left = v & 0x3;
    } else {
      out += static_cast<char>((left << 6) | v);
    }
    quad = (quad + 1) % 4;
  }
  if (quad != 0) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::optional<std::string> decoded;
  try {
    decoded = zorva::base64_decode(input);
  } catch (const zorva::Base64Error&) {
  }
  // A caught error leaves `decoded` empty, so failures are compared as well as bytes.
  if (decoded != reference_decode(input)) std::abort();

  const std::string encoded = zorva::base64_encode(input);
  if (encoded.size() % 4 != 0) std::abort();
  if (zorva::base64_decode(encoded) != input) std::abort();
  return 0;
}
