#include "utf8/stream.h"

#include "utf8/check.h"
#include "utf8/decode.h"

namespace utf8 {

namespace {

// Where the character that the end of `text` cuts begins, or text.size() when none is cut: the
// last character that starts in the last three bytes and that only the end makes ill-formed.
std::size_t cut_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const std::size_t start = text.size() - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    return decode(text, start).fault == Fault::UNEXPECTED_END ? start : text.size();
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
  if (!is_valid(text.substr(0, cut))) {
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

}  // namespace utf8
