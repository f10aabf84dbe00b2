#include "cli/util/utf8_stream.h"

#include <simdjson.h>

#include "cli/util/utf8.h"

namespace cli::utf8 {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a character that starts with `lead` takes; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Where the character that the end of `text` cuts begins, or text.size() when none is cut.
std::size_t cut_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto c = static_cast<unsigned char>(text[text.size() - back]);
    if (is_continuation(c)) continue;
    return sequence_length(c) > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

void Stream::reset() {
  carry_.clear();
  offset_ = 0;
  error_.reset();
}

void Stream::write(std::string_view piece) {
  if (error_) return;
  std::string joined;
  std::string_view text = piece;
  std::size_t start = offset_;
  if (!carry_.empty()) {
    joined = carry_;
    joined += piece;
    text = joined;
    start -= carry_.size();
  }
  offset_ += piece.size();
  std::size_t cut = cut_character(text);
  if (!simdjson::validate_utf8(text.data(), cut)) {
    // The bytes after the cut are given too: they decide how a fault just before it reads.
    error_ = first_error(text, start).value_or("invalid UTF-8");
    return;
  }
  carry_.assign(text.substr(cut));
}

std::optional<std::string> Stream::finish() {
  if (!error_ && !carry_.empty()) error_ = first_error(carry_, offset_ - carry_.size());
  carry_.clear();
  return error_;
}

}  // namespace cli::utf8
