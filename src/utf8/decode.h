#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one UTF-8 decoder. Only well-formed sequences decode: no overlong forms, no surrogates,
// nothing above U+10FFFF. A byte that starts no well-formed sequence is one character of its own,
// ill-formed; decoding goes on with the byte after it.
namespace utf8 {

// An ill-formed byte decodes as ILL_FORMED plus the byte's value: a lone surrogate, so it is
// neither a letter nor white space, and no well-formed text holds it.
inline constexpr char32_t ILL_FORMED = 0xDC00;

constexpr bool is_ill_formed(char32_t c) { return c >= ILL_FORMED && c < ILL_FORMED + 0x100; }

// Why the bytes at a position are no well-formed sequence.
enum class Fault : std::uint8_t {
  NONE,
  INVALID_START,         // the byte starts no sequence (a continuation byte, 0xC0, 0xC1, 0xF5..)
  UNEXPECTED_END,        // the text ends inside the sequence
  INVALID_CONTINUATION,  // a later byte of the sequence is out of range
};

// One decoded character.
struct Sequence {
  char32_t code_point;  // ILL_FORMED plus the first byte when `fault` is not NONE
  std::uint8_t size;    // the bytes it takes: 1 for an ill-formed byte
  Fault fault;
};

// Decodes the character at s[pos]; requires pos < s.size(). Inline: the JSON writer, the table
// and the text helpers call it once per character.
inline Sequence decode(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return {lead, 1, Fault::NONE};
  auto ill_formed = [lead](Fault fault) { return Sequence{ILL_FORMED + lead, 1, fault}; };
  std::size_t extra;
  unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong below
    if (lead == 0xED) hi = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong below
    if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
  } else {
    return ill_formed(Fault::INVALID_START);
  }
  char32_t cp = lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    if (pos + k >= s.size()) return ill_formed(Fault::UNEXPECTED_END);
    const auto b = static_cast<unsigned char>(s[pos + k]);
    const bool in_range = k == 1 ? b >= lo && b <= hi : (b & 0xC0) == 0x80;
    if (!in_range) return ill_formed(Fault::INVALID_CONTINUATION);
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<std::uint8_t>(extra + 1), Fault::NONE};
}

// Decodes the character at s[pos] and advances `pos` past it; requires pos < s.size().
inline char32_t next(std::string_view s, std::size_t& pos) {
  const Sequence sequence = decode(s, pos);
  pos += sequence.size;
  return sequence.code_point;
}

// The number of characters (code points) of `s`; each ill-formed byte counts as one.
std::size_t length(std::string_view s);

}  // namespace utf8
