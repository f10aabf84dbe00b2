/*
 * Keeps a body within a byte limit, and shortens long text with a note of its size.
 */
#include "transport/held_body.h"

#include <algorithm>

namespace transport {

void HeldBody::write(std::string_view piece) {
  // The min keeps the unsigned subtraction from wrapping when the string already holds more than
  // the limit.
  const std::size_t room = limit_ - std::min(limit_, body_.size());
  // Counted before the bound is checked, so a refused piece counts too: with limit 5, "abc" then
  // "def" throws with total 6 and body "abc".
  total_ += piece.size();
  if (piece.size() <= room) {
    body_.append(piece);
    return;
  }
  if (past_bound_ == PastBound::fail) {
    throw TransportError(failure_);
  }
  body_.append(piece.substr(0, room));
}

std::string cut_text(std::string_view text, std::size_t shown, std::size_t total,
                     bool read_to_end) {
  std::size_t cut = std::min(shown, text.size());
  // A continuation byte (10xxxxxx) is inside a character: cut before the character.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "... (" + (read_to_end ? "" : "more than ") +
         std::to_string(total) + (read_to_end ? " bytes in all)" : " bytes)");
}

std::string shown_text(std::string_view text, std::size_t shown) {
  return text.size() <= shown ? std::string(text) : cut_text(text, shown, text.size());
}

}  // namespace transport
