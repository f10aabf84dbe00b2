#pragma once

// The byte forms of the ZooKeeper client protocol's records (big-endian, length-prefixed), for
// tests that write replies by hand or read the client's requests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support::jute {

std::string int32(std::int32_t value);
std::string int64(std::int64_t value);
// A byte buffer: its length, then its bytes.
std::string buffer(std::string_view bytes);
// A length field followed by other bytes: `length` need not be their size.
std::string buffer(std::int32_t length, std::string_view bytes);
std::string string(std::string_view text);
std::string strings(const std::vector<std::string>& texts);
// A node's status record (68 bytes); `data_length` is its Stat.dataLength field.
std::string stat(std::int32_t data_length, std::int32_t children = 0);
// The header of every reply but the session's: xid, zxid, error code.
std::string reply_header(std::int32_t xid, std::int32_t error = 0);
// The answer to the session handshake, without its length: protocol version, `timeout`,
// session id, a password of 16 bytes behind the length `password_length`, read-only flag.
std::string handshake_answer(std::int32_t timeout, std::int32_t password_length = 16);
// `body` with its length in front.
std::string frame(std::string_view body);

// Reads the big-endian integer at `at` of `bytes`; the bytes must be there.
std::int32_t read_int32(std::string_view bytes, std::size_t at);
std::int64_t read_int64(std::string_view bytes, std::size_t at);

}  // namespace testing_support::jute
