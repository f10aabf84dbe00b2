#pragma once

// Base64 in the standard alphabet (RFC 4648), with padding and without line breaks.

#include <stdexcept>
#include <string>
#include <string_view>

namespace zorva {

// A Base64 text that cannot be decoded: wrong padding, or a count of data characters that is one
// more than a multiple of four.
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string base64_encode(std::string_view bytes);

// Lenient decoding: bytes outside the alphabet (line breaks, blanks, anything else) are skipped.
// Padding ends the data once it completes a group of four; an unfinished group without enough
// padding raises Base64Error "Incorrect padding", a lone data character in the last group raises
// Base64Error "Invalid base64-encoded string: number of data characters (N) cannot be 1 more than
// a multiple of 4".
std::string base64_decode(std::string_view text);

}  // namespace zorva
