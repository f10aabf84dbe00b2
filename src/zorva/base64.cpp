#include "zorva/base64.h"

#include <array>
#include <cstdint>

namespace zorva {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0x80;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out(n / 4 * 3 + 3, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  int quad_pos = 0;     // data characters of the current group seen so far
  int pads = 0;         // padding characters seen since the last data character
  std::uint32_t left = 0;
  std::size_t i = 0;
  while (i < n) {
    // Fast path: four data characters at a group boundary.
    if (quad_pos == 0) {
      while (i + 4 <= n) {
        const std::uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                            d = kDecode[in[i + 3]];
        if ((a | b | c | d) & kInvalid) break;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const unsigned char ch = in[i++];
    if (ch == '=') {
      // Padding completes the group once it stands where its missing characters would.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        quad_pos = 0;
        break;
      }
      continue;
    }
    const std::uint32_t v = kDecode[ch];
    if (v & kInvalid) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = v;
        quad_pos = 1;
        break;
      case 1:
        *o++ = static_cast<unsigned char>((left << 2) | (v >> 4));
        left = v & 0x0f;
        quad_pos = 2;
        break;
      case 2:
        *o++ = static_cast<unsigned char>((left << 4) | (v >> 2));
        left = v & 0x03;
        quad_pos = 3;
        break;
      default:
        *o++ = static_cast<unsigned char>((left << 6) | v);
        quad_pos = 0;
        break;
    }
  }
  const std::size_t written = o - reinterpret_cast<unsigned char*>(out.data());
  if (quad_pos == 1) {
    throw Base64Error(
        "Invalid base64-encoded string: number of data characters (" +
        std::to_string(written / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4");
  }
  if (quad_pos != 0) throw Base64Error("Incorrect padding");
  out.resize(written);
  return out;
}

}  // namespace zorva
