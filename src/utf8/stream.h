#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// Checks a text handed piece by piece, split anywhere (even inside a character), for valid
// UTF-8, with the answer first_error gives for the whole text. Keeps at most the three bytes of
// a character cut by the end of a piece.
class Stream {
 public:
  // A new text starts.
  void reset();
  // The next piece of the text; once a fault is found the rest is ignored.
  void write(std::string_view piece);
  // Whether a fault has been found in the text so far.
  bool failed() const { return error_.has_value(); }
  // The end of the text: the description of its first fault, or nothing when it is valid.
  std::optional<std::string> finish();

 private:
  std::string carry_;       // the start of a character that the last piece cut
  std::size_t offset_ = 0;  // the position in the text of the next piece
  std::optional<std::string> error_;
};

}  // namespace utf8
