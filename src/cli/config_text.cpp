#include "cli/config_text.h"

#include <stdexcept>

namespace cli {
namespace {

bool continues_key(char c) {
  // Bytes of a bare key, the white space allowed around its dots, and any non-ASCII byte (so
  // that no reading of such bytes as part of a key escapes the count).
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
}

// Counts the parts of every key as the TOML reader joins them: bare words and quoted strings
// separated by dots, with white space around the dots. Any other character ends a run of parts;
// strings are skipped whole and comments to their line's end, so the dots inside them are not
// counted. Values are counted too, which only matters for a value with dozens of dots in a row,
// which is not TOML.
class KeyPartCounter {
 public:
  explicit KeyPartCounter(std::string_view text) : text_(text) {}

  void check() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skip_string(c);  // a quoted part: the run goes on
      } else if (c == '.') {
        if (++parts_ > CONFIG_MAX_KEY_PARTS) {
          throw std::runtime_error("a key or table header has more than " +
                                   std::to_string(CONFIG_MAX_KEY_PARTS) + " parts (line " +
                                   std::to_string(line_) + ")");
        }
        ++at_;
      } else if (continues_key(c)) {
        ++at_;
      } else {
        if (c == '#') {
          while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        } else {
          next();
        }
        parts_ = 1;
      }
    }
  }

 private:
  // Moves past one byte, counting lines.
  void next() {
    if (text_[at_] == '\n') ++line_;
    ++at_;
  }

  bool at(std::string_view s) const { return text_.substr(at_, s.size()) == s; }

  // Moves past the string that begins here: basic ("...", with backslash escapes) or literal
  // ('...'), on one line or, tripled, on several (their closing quotes may follow two more).
  // A string left open on its line ends there; one left open on several lines ends the text.
  void skip_string(char quote) {
    const std::string triple(3, quote);
    const bool multi_line = at(triple);
    at_ += multi_line ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (multi_line ? at(triple) : c == quote) {
        at_ += multi_line ? 3 : 1;
        for (int extra = 0; multi_line && extra < 2 && at_ < text_.size() && text_[at_] == quote;
             ++extra) {
          ++at_;
        }
        return;
      }
      if (c == '\n' && !multi_line) return;
      if (c == '\\' && quote == '"' && at_ + 1 < text_.size() &&
          (multi_line || text_[at_ + 1] != '\n')) {
        ++at_;
      }
      next();
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t parts_ = 1;
};

}  // namespace

std::string config_too_large() {
  return "the file holds more than " + std::to_string(CONFIG_MAX_BYTES) +
         " bytes, the most that is read";
}

toml::table parse_config_text(std::string_view text, std::string_view path) {
  KeyPartCounter(text).check();
  return toml::parse(text, path);
}

}  // namespace cli
