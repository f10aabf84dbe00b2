// Feeds arbitrary bytes to the RecordIO decoder in pieces whose sizes come from the input itself,
// and checks the result against the same stream fed one byte at a time: the same messages (a
// prefix of them when the stream fails), the same failure text, and a FAILED state that stays.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/recordio.h"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  std::optional<std::string> failure;
};

using TestDecoder = zorva::Decoder<std::string>;

std::string identity(std::string_view payload) { return std::string(payload); }

void check_failed_for_good(TestDecoder& decoder) {
  if (decoder.state() != TestDecoder::FAILED) std::abort();
  for (std::string_view piece : {std::string_view(), std::string_view("1\nx")}) {
    try {
      decoder.decode(piece);
      std::abort();
    } catch (const zorva::ZorvaException& e) {
      if (std::string_view(e.what()) != "Decoder is in a FAILED state") std::abort();
    }
  }
  if (decoder.state() != TestDecoder::FAILED) std::abort();
}

template <typename NextPieceSize>
Outcome run(std::string_view stream, NextPieceSize next_size) {
  TestDecoder decoder(identity);
  Outcome outcome;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t size = std::min(next_size(), stream.size() - pos);
    try {
      for (auto& message : decoder.decode(stream.substr(pos, size))) {
        outcome.messages.push_back(std::move(message));
      }
    } catch (const zorva::ZorvaException& e) {
      outcome.failure = e.what();
      check_failed_for_good(decoder);
      return outcome;
    }
    pos += size;
  }
  if (decoder.state() == TestDecoder::RECORD &&
      static_cast<std::int64_t>(decoder.buffer().size()) >= decoder.length()) {
    std::abort();  // a complete payload must have been handed on
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece sizes; the rest is the stream.
  const unsigned seed = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome bytewise = run(stream, [] { return std::size_t{1}; });
  unsigned state = seed * 2654435761u + 1;
  const Outcome pieced = run(stream, [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>((state >> 16) % 64);  // empty pieces included
  });
  const Outcome whole = run(stream, [&] { return stream.size(); });

  for (const Outcome* outcome : {&pieced, &whole}) {
    if (outcome->failure != bytewise.failure) std::abort();
    if (outcome->messages.size() > bytewise.messages.size()) std::abort();
    for (std::size_t i = 0; i < outcome->messages.size(); ++i) {
      if (outcome->messages[i] != bytewise.messages[i]) std::abort();
    }
    if (!outcome->failure && outcome->messages.size() != bytewise.messages.size()) std::abort();
  }
  if (whole.failure && !whole.messages.empty())
    std::abort();  // a failure drops the piece's messages
  return 0;
}
