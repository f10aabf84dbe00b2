/*
 * Converts bytes to padded base64 and back. Encoding takes three bytes at a time and pads the
 * remainder. Decoding looks up whole groups of four characters in tables built at compile time,
 * and drops to a character-by-character state machine when a group holds padding or a foreign
 * character; once that group is complete, the fast path resumes. Text that ends inside a group
 * raises Base64Error.
 */
#include "zorva/base64.h"

#include <array>
#include <cstdint>

namespace zorva {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Alphabet values stop at 63, so this bit is free to mark every other byte.
constexpr std::uint8_t INVALID = 0x80;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = INVALID;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

// For the fast path: each character's six bits already shifted to where they land in the three
// decoded bytes (byte 0 in bits 0-7, byte 1 in bits 8-15, byte 2 in bits 16-23), so that four
// lookups OR-ed together give the group. Characters outside the alphabet set bit 24 and above.
constexpr std::uint32_t BAD_GROUP = 0x01000000;

// For "TWFu" the values 19, 22, 5 and 46 become 0x4C, 0x6001, 0x400100 and 0x2E0000. OR-ed
// together they are 0x6E614D, which store_group writes lowest byte first as "Man".
constexpr std::array<std::uint32_t, 256> make_shifted_table(int position) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = DECODE[c];
    if (v & INVALID) {
      table[c] = 0x01ffffff;
    } else if (position == 0) {
      table[c] = v << 2;
    } else if (position == 1) {
      table[c] = (v >> 4) | ((v & 0x0f) << 12);
    } else if (position == 2) {
      table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    } else {
      table[c] = v << 16;
    }
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> SHIFTED0 = make_shifted_table(0);
constexpr std::array<std::uint32_t, 256> SHIFTED1 = make_shifted_table(1);
constexpr std::array<std::uint32_t, 256> SHIFTED2 = make_shifted_table(2);
constexpr std::array<std::uint32_t, 256> SHIFTED3 = make_shifted_table(3);

inline std::uint32_t decode_group(const unsigned char* in) {
  return SHIFTED0[in[0]] | SHIFTED1[in[1]] | SHIFTED2[in[2]] | SHIFTED3[in[3]];
}

inline void store_group(unsigned char* out, std::uint32_t group) {
  out[0] = static_cast<unsigned char>(group);
  out[1] = static_cast<unsigned char>(group >> 8);
  out[2] = static_cast<unsigned char>(group >> 16);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Rounds up to whole groups: four bytes need (4 + 2) / 3 * 4 = 8 characters.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = ALPHABET[(v >> 6) & 63];
    *o++ = ALPHABET[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits. A single "M" (0x4D) gives the values 19 and 16, hence
    // "TQ==".
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // An upper bound, three bytes for each full group and room for a partial one, so the writes
  // below need no checks. The string is cut to size at the end.
  std::string out(n / 4 * 3 + 3, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  int quad_pos = 0;  // data characters of the current group seen so far
  int pads = 0;      // padding characters seen since the last data character
  // Low bits of the previous character that have not yet filled a byte.
  std::uint32_t left = 0;
  std::size_t i = 0;
  while (i < n) {
    // Fast path: four data characters at a group boundary.
    if (quad_pos == 0) {
      while (i + 8 <= n) {
        const std::uint32_t x = decode_group(in + i), y = decode_group(in + i + 4);
        // Valid groups fit in 24 bits, so one comparison covers all eight characters. Neither
        // group has been stored yet; the loop below still takes the first if it is good.
        if ((x | y) >= BAD_GROUP) break;
        store_group(o, x);
        store_group(o + 3, y);
        o += 6;
        i += 8;
      }
      while (i + 4 <= n) {
        const std::uint32_t x = decode_group(in + i);
        if (x >= BAD_GROUP) break;
        store_group(o, x);
        o += 3;
        i += 4;
      }
      // The fast loops may have used up the input, and the read below would then go past its end.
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
    const std::uint32_t v = DECODE[ch];
    // Foreign characters such as line breaks are skipped before `pads` is cleared, so "TQ=\n="
    // still counts two padding characters.
    if (v & INVALID) continue;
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
  // One leftover character carries six bits, too few for a byte. "TWFuT" has written 3 bytes, so
  // the message reports 3 / 3 * 4 + 1 = 5.
  if (quad_pos == 1) {
    throw Base64Error("Invalid base64-encoded string: number of data characters (" +
                      std::to_string(written / 3 * 4 + 1) +
                      ") cannot be 1 more than a multiple of 4");
  }
  // Two or three characters remain without enough padding: "TQ" is refused although its byte was
  // already written.
  if (quad_pos != 0) throw Base64Error("Incorrect padding");
  out.resize(written);
  return out;
}

}  // namespace zorva
