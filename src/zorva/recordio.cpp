#include "zorva/recordio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "utf8/check.h"
#include "utf8/decode.h"
#include "utf8/space.h"
#include "zorva/bytes_literal.h"

namespace zorva {

namespace {

// First code point (the digit zero) of every run of ten decimal digits (general category Nd) in
// Unicode 14.0; each run holds the digits 0 to 9 in order.
constexpr std::array<char32_t, 66> DECIMAL_ZEROS = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066,
    0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0,
    0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

// The value of a decimal digit of any script, or -1.
int decimal_value(char32_t cp) {
  auto it = std::upper_bound(DECIMAL_ZEROS.begin(), DECIMAL_ZEROS.end(), cp);
  if (it == DECIMAL_ZEROS.begin()) return -1;
  const char32_t zero = *(it - 1);
  return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// The blanks the integer grammar skips; white space beyond ASCII reaches it as a blank.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text in single quotes with backslash, quote and control characters escaped.
std::string quoted(std::string_view text) {
  std::string literal = to_byte_literal(text);
  if (literal[1] == '"') {
    // Keep single quotes throughout: the byte literal chose double quotes for a lone "'".
    std::string out = "'";
    for (const char c : literal.substr(2, literal.size() - 3)) {
      if (c == '\'') out += '\\';
      out += c;
    }
    return out + "'";
  }
  return literal.substr(1);
}

[[noreturn]] void not_an_integer(std::string_view line) {
  throw std::invalid_argument("invalid literal for a base-10 integer: " + quoted(line));
}

// A buffer at most this large is kept for the next record; a larger one is given back.
constexpr std::size_t KEPT_BUFFER_BYTES = 64 * 1024;

[[noreturn]] void length_failure(std::string_view line, std::string_view error) {
  throw ZorvaException("Failed to decode length'" + to_byte_literal(line) +
                       "': " + std::string(error));
}

}  // namespace

std::string frame_record(std::string_view payload) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, payload.size());
  (void)ec;
  std::string record;
  record.reserve((end - digits) + 1 + payload.size());
  record.append(digits, end);
  record += '\n';
  record.append(payload);
  return record;
}

std::int64_t parse_record_length(std::string_view line) {
  // Map the text onto ASCII: white space beyond ASCII becomes a blank, a digit of another script
  // its ASCII digit; any other character beyond ASCII makes the line invalid.
  std::string ascii;
  const bool all_ascii = std::all_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (all_ascii) {
    ascii.assign(line);
  } else {
    if (auto error = utf8::first_error(line)) throw std::invalid_argument(*error);
    for (std::size_t pos = 0; pos < line.size();) {
      const char32_t cp = utf8::next(line, pos);
      if (cp < 0x7f) {
        ascii += static_cast<char>(cp);
      } else if (utf8::is_space(cp)) {
        ascii += ' ';
      } else if (const int digit = decimal_value(cp); digit >= 0) {
        ascii += static_cast<char>('0' + digit);
      } else {
        not_an_integer(line);
      }
    }
  }

  std::size_t i = 0;
  const std::size_t n = ascii.size();
  while (i < n && is_ascii_space(ascii[i])) ++i;
  bool negative = false;
  if (i < n && (ascii[i] == '+' || ascii[i] == '-')) negative = ascii[i++] == '-';
  // Accumulate as a negative number so that the most negative 64-bit value fits.
  constexpr std::int64_t MIN_LENGTH = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool out_of_range = false;
  std::size_t digits = 0;
  while (i < n) {
    const char c = ascii[i];
    if (c == '_' && digits > 0 && i + 1 < n && ascii[i + 1] >= '0' && ascii[i + 1] <= '9') {
      ++i;
      continue;
    }
    if (c < '0' || c > '9') break;
    const int d = c - '0';
    if (value < (MIN_LENGTH + d) / 10) out_of_range = true;
    if (!out_of_range) value = value * 10 - d;
    ++digits;
    ++i;
  }
  while (i < n && is_ascii_space(ascii[i])) ++i;
  if (digits == 0 || i != n) not_an_integer(line);
  if (!negative && value == MIN_LENGTH) out_of_range = true;
  if (out_of_range) {
    throw std::invalid_argument("length out of the 64-bit range: " + quoted(line));
  }
  return negative ? value : -value;
}

void RecordFramer::check_not_failed() const {
  if (state_ == FAILED) throw ZorvaException("Decoder is in a FAILED state");
}

void RecordFramer::append_to_length_line(std::string_view part) {
  const std::size_t room = MAX_LENGTH_LINE_BYTES - buffer_.size();
  if (part.size() <= room) {
    buffer_.append(part);
    return;
  }
  // One byte past the bound is kept, to show what was refused.
  buffer_.append(part.substr(0, room + 1));
  state_ = FAILED;
  length_failure(buffer_, "the length line is longer than " +
                              std::to_string(MAX_LENGTH_LINE_BYTES) + " bytes");
}

void RecordFramer::finish_length_line() {
  std::int64_t length = 0;
  try {
    length = parse_record_length(buffer_);
  } catch (const std::invalid_argument& e) {
    state_ = FAILED;
    length_failure(buffer_, e.what());
  }
  if (length > MAX_RECORD_BYTES) {
    state_ = FAILED;
    length_failure(buffer_, "the record length " + std::to_string(length) +
                                " is above the limit of " + std::to_string(MAX_RECORD_BYTES) +
                                " bytes");
  }
  length_ = length;
  buffer_.clear();
}

void RecordFramer::finish() const {
  if (state_ == RECORD) {
    throw ZorvaException("The stream ended inside a record: " + std::to_string(buffer_.size()) +
                         " of its " + std::to_string(length_) + " payload bytes arrived");
  }
  if (state_ == HEADER && !buffer_.empty()) {
    throw ZorvaException("The stream ended inside a length line: " + to_byte_literal(buffer_));
  }
}

void RecordFramer::reset_buffer() {
  if (buffer_.capacity() > KEPT_BUFFER_BYTES) {
    std::string().swap(buffer_);
  } else {
    buffer_.clear();
  }
}

}  // namespace zorva
