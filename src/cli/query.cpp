/*
 * Renders the same list of name and value pairs in two ways, both in the given order: form_encode
 * for use in a URL, and render_query as a quoted, readable form for messages.
 */
#include "cli/query.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace cli {

namespace {

std::string escape(const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw std::runtime_error("Unable to encode the query");
  std::string out;
  for (const char* p = escaped.get(); *p != '\0'; ++p) {
    // curl writes a literal percent sign as %25, so %20 here can only be a space: "a b+c" becomes
    // "a+b%2Bc".
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      out += '+';
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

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
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += escape(name);
    out += '=';
    out += escape(value);
  }
  return out;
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
