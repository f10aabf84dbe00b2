// Text made visible holds no control character but tab and line feed (none at all as a table
// entry), is valid UTF-8, has the size visible_size gives, and is left unchanged when it had
// nothing to show.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/util/visible.h"

namespace {

void check(const std::string& text, cli::VisibleAs as) {
  const bool message = as == cli::VisibleAs::MESSAGE;
  auto kept = [message](unsigned char c) { return message && (c == '\t' || c == '\n'); };
  std::string shown = cli::make_visible(text, as);
  if (shown.size() != cli::visible_size(text, as)) std::abort();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(shown[i]);
    if ((c < 0x20 && !kept(c)) || c == 0x7F) std::abort();
    if (c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0) {
      std::abort();  // a C1 control
    }
  }
  if (!simdjson::validate_utf8(shown.data(), shown.size())) std::abort();
  bool plain = simdjson::validate_utf8(text.data(), text.size()) &&
               text.find_first_of(std::string("\x7f\xc2", 2)) == std::string::npos;
  for (unsigned char c : text) plain = plain && (c >= 0x20 || kept(c));
  if (plain && shown != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  check(text, cli::VisibleAs::MESSAGE);
  check(text, cli::VisibleAs::TABLE_ENTRY);
  return 0;
}
