/*
 * Builds and reads the byte strings of big-endian records. int32 is the base: int64, the length
 * prefixes and the composite records are concatenations of its output, so byte order is settled in
 * one place. The readers go the other way from an offset into received bytes, read_int64 being two
 * calls of read_int32.
 */
#include "testing/jute_records.h"

#include <stdexcept>

namespace testing_support::jute {

std::string int32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 8), static_cast<char>(bits)};
}

std::string int64(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  // High half first; the narrowing casts keep all 32 bits of each half.
  return int32(static_cast<std::int32_t>(bits >> 32)) + int32(static_cast<std::int32_t>(bits));
}

std::string buffer(std::string_view bytes) {
  return buffer(static_cast<std::int32_t>(bytes.size()), bytes);
}

std::string buffer(std::int32_t length, std::string_view bytes) {
  return int32(length) + std::string(bytes);
}

std::string string(std::string_view text) { return buffer(text); }

std::string strings(const std::vector<std::string>& texts) {
  std::string out = int32(static_cast<std::int32_t>(texts.size()));
  for (const auto& text : texts) out += string(text);
  return out;
}

std::string stat(std::int32_t data_length, std::int32_t children) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += int64(i + 1);  // czxid, mzxid, ctime, mtime
  out += int32(0) + int32(0) + int32(0);            // version, cversion, aversion
  out += int64(0);                                  // ephemeralOwner
  out += int32(data_length) + int32(children);
  out += int64(1);  // pzxid
  return out;
}

std::string reply_header(std::int32_t xid, std::int32_t error) {
  return int32(xid) + int64(1) + int32(error);
}

std::string handshake_answer(std::int32_t timeout, std::int32_t password_length) {
  // The password is 16 bytes whatever `password_length` says, so a test can announce a length that
  // does not match.
  return int32(0) + int32(timeout) + int64(0x5a) + buffer(password_length, std::string(16, '\0')) +
         std::string(1, '\0');
}

std::string frame(std::string_view body) {
  return int32(static_cast<std::int32_t>(body.size())) + std::string(body);
}

std::int32_t read_int32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::out_of_range("jute: record too short for an int");
  std::uint32_t bits = 0;
  // Going through unsigned char keeps a byte such as 0xff from being sign-extended over the bits
  // already gathered: 00 00 01 ff gives 511.
  for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(bits);
}

std::int64_t read_int64(std::string_view bytes, std::size_t at) {
  const auto high = static_cast<std::uint32_t>(read_int32(bytes, at));
  // Unsigned, so that a low half with its top bit set does not spread ones into the high half.
  const auto low = static_cast<std::uint32_t>(read_int32(bytes, at + 4));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}

}  // namespace testing_support::jute
