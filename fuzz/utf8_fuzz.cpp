// The UTF-8 decoder, the validity check and the streamed check agree on arbitrary bytes: a text
// is valid exactly when the decoder finds no ill-formed byte; the first fault the check describes
// is the first one the decoder meets; well-formed characters encode back to their own bytes; and
// the text fed to a stream in two pieces, cut where the input says, gets the whole-text answer.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "utf8/check.h"
#include "utf8/decode.h"
#include "utf8/stream.h"

namespace {

std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut_at = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::optional<std::size_t> first_fault;
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < text.size(); ++characters) {
    const std::size_t at = pos;
    const utf8::Sequence sequence = utf8::decode(text, at);
    const char32_t cp = utf8::next(text, pos);
    if (cp != sequence.code_point || pos != at + sequence.size) std::abort();
    if (sequence.fault == utf8::Fault::NONE) {
      if (utf8::is_ill_formed(cp) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) std::abort();
      if (encode(cp) != text.substr(at, sequence.size)) std::abort();
    } else {
      if (sequence.size != 1 || !utf8::is_ill_formed(cp)) std::abort();
      if (!first_fault) first_fault = at;
    }
  }
  if (utf8::length(text) != characters) std::abort();

  const std::optional<std::string> error = utf8::first_error(text);
  if (utf8::is_valid(text) != !first_fault || error.has_value() != first_fault.has_value()) {
    std::abort();
  }
  if (error &&
      error->find(" in position " + std::to_string(*first_fault) + ": ") == std::string::npos) {
    std::abort();
  }

  utf8::Stream stream;
  const std::size_t cut = std::min(cut_at, text.size());
  stream.write(text.substr(0, cut));
  stream.write(text.substr(cut));
  if (stream.finish() != error) std::abort();
  return 0;
}
