#include "cli/query.h"

#include "transport/query_encoding.h"

namespace cli {

namespace {

void append_quoted(std::string& out, const std::string& text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '\'';
  // Unsigned bytes keep UTF-8 text out of the control range below; as negative chars they would be
  // escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          // Two hex digits, high half first: byte 27 gives \x1b.
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

}  // namespace

std::string form_encode(const Query& query) {
  return transport::encode_query(query, transport::Blank::plus);
}

std::string render_query(const Query& query) {
  std::string out = "{";
  for (const auto& [name, value] : query) {
    // The opening brace already counts as one character.
    if (out.size() > 1) out += ", ";
    append_quoted(out, name);
    out += ": ";
    append_quoted(out, value);
  }
  out += '}';
  return out;
}

}  // namespace cli
