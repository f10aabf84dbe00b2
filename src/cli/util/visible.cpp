#include "cli/util/visible.h"

#include "utf8/decode.h"

namespace cli {

namespace {

constexpr char HEX[] = "0123456789abcdef";

bool kept_control(unsigned char c, VisibleAs as) {
  return as == VisibleAs::MESSAGE && (c == '\t' || c == '\n');
}

// Walks `text` once, handing `emit` each piece of its visible form: a run of the text itself
// (as a view into it) or a short replacement. Both make_visible and visible_size follow it, so
// the size always matches the text.
template <class Emit>
void each_visible_piece(std::string_view text, VisibleAs as, Emit&& emit) {
  std::size_t i = 0;
  std::size_t kept_from = 0;  // the start of the run of text kept as it is
  auto replace = [&](std::size_t at, std::size_t size, std::string_view shown) {
    if (kept_from < at) emit(text.substr(kept_from, at - kept_from));
    emit(shown);
    i = kept_from = at + size;
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 && !kept_control(c, as)) {
        const char caret[2] = {'^', static_cast<char>(c + 0x40)};
        replace(i, 1, std::string_view(caret, 2));
      } else if (c == 0x7F) {
        replace(i, 1, "^?");
      } else {
        ++i;
      }
      continue;
    }
    const utf8::Sequence sequence = utf8::decode(text, i);
    if (sequence.fault != utf8::Fault::NONE) {
      const char escape[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
      replace(i, 1, std::string_view(escape, 4));
    } else if (sequence.code_point >= 0x80 && sequence.code_point <= 0x9F) {
      const char escape[6] = {
          '\\', 'u', '0', '0', HEX[sequence.code_point >> 4], HEX[sequence.code_point & 0xF]};
      replace(i, sequence.size, std::string_view(escape, 6));
    } else {
      i += sequence.size;
    }
  }
  if (kept_from < text.size()) emit(text.substr(kept_from));
}

}  // namespace

void append_visible(std::string& out, std::string_view text, VisibleAs as) {
  each_visible_piece(text, as, [&](std::string_view piece) { out += piece; });
}

std::size_t visible_size(std::string_view text, VisibleAs as) {
  std::size_t size = 0;
  each_visible_piece(text, as, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

std::string make_visible(std::string_view text, VisibleAs as) {
  std::string out;
  out.reserve(visible_size(text, as));
  append_visible(out, text, as);
  return out;
}

}  // namespace cli
