#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one UTF-8 decoder. Only well-formed sequences decode: no overlong forms, no surrogates,
// nothing above U+10FFFF. A byte that starts no well-formed sequence is one character of its own,
// ill-formed; decoding goes on with the byte after it.
namespace utf8 {

// An ill-formed byte decodes as kIllFormed plus the byte's value: a lone surrogate, so it is
// neither a letter nor white space, and no well-formed text holds it.
inline constexpr char32_t kIllFormed = 0xDC00;

constexpr bool is_ill_formed(char32_t c) { return c >= kIllFormed && c < kIllFormed + 0x100; }

// Why the bytes at a position are no well-formed sequence.
enum class Fault : std::uint8_t {
  kNone,
  kInvalidStart,         // the byte starts no sequence (a continuation byte, 0xC0, 0xC1, 0xF5..)
  kUnexpectedEnd,        // the text ends inside the sequence
  kInvalidContinuation,  // a later byte of the sequence is out of range
};

// One decoded character.
struct Sequence {
  char32_t code_point;  // kIllFormed plus the first byte when `fault` is not kNone
  std::uint8_t size;    // the bytes it takes: 1 for an ill-formed byte
  Fault fault;
};

// Decodes the character at s[pos]; requires pos < s.size(). Inline: the JSON writer, the table
// and the text helpers call it once per character.
inline Sequence decode(std::string_view s, std::size_t pos) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned lead = p[0];
  if (lead < 0x80) return {lead, 1, Fault::kNone};
  auto ill_formed = [lead](Fault fault) { return Sequence{kIllFormed + lead, 1, fault}; };
  // The sequence's size, and the range of its second byte: that byte rules out overlong forms
  // (after 0xE0 and 0xF0), surrogates (after 0xED) and values beyond U+10FFFF (after 0xF4).
  std::size_t size;
  unsigned lo = 0x80, hi = 0xBF;
  if (lead < 0xC2) {
    return ill_formed(Fault::kInvalidStart);
  } else if (lead < 0xE0) {
    size = 2;
  } else if (lead < 0xF0) {
    size = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead < 0xF5) {
    size = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return ill_formed(Fault::kInvalidStart);
  }
  if (left < 2) return ill_formed(Fault::kUnexpectedEnd);
  if (p[1] < lo || p[1] > hi) return ill_formed(Fault::kInvalidContinuation);
  char32_t cp = ((lead & (0x7Fu >> size)) << 6) | (p[1] & 0x3Fu);
  for (std::size_t k = 2; k < size; ++k) {
    if (left <= k) return ill_formed(Fault::kUnexpectedEnd);
    if ((p[k] & 0xC0) != 0x80) return ill_formed(Fault::kInvalidContinuation);
    cp = (cp << 6) | (p[k] & 0x3Fu);
  }
  return {cp, static_cast<std::uint8_t>(size), Fault::kNone};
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
