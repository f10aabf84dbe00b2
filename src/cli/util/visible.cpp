/*
 * Rewrites text byte by byte for display, copying valid sequences whole and replacing control
 * characters and ill-formed bytes with printable escapes.
 */
#include "cli/util/visible.h"

#include "utf8/decode.h"

namespace cli {

namespace {

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

std::string make_visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n') {
      out += '^';
      // Adding 0x40 gives the caret letter: ESC is 0x1B, and 0x5B is '['.
      out += static_cast<char>(c + 0x40);
      ++i;
      continue;
    }
    if (c == 0x7F) {
      out += "^?";
      ++i;
      continue;
    }
    const utf8::Sequence sequence = utf8::decode(text, i);
    if (sequence.fault != utf8::Fault::kNone) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
      // Only one byte is consumed, so decoding resumes at the next one: ED A0 80 yields three
      // escapes.
      ++i;
      continue;
    }
    if (sequence.code_point >= 0x80 && sequence.code_point <= 0x9F) {
      out += "\\u00";
      out += HEX[sequence.code_point >> 4];
      out += HEX[sequence.code_point & 0xF];
    } else {
      out.append(text, i, sequence.size);
    }
    i += sequence.size;
  }
  return out;
}

}  // namespace cli
