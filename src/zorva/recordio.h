#pragma once

// RecordIO framing: each record is the payload's length in decimal ASCII digits, a line feed, then
// the payload. Encoder turns one message into one record; Decoder is fed a byte stream in pieces of
// any size and returns the messages of the records that each piece completes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/exceptions.h"

namespace zorva {

// One record for `payload`: its length in decimal digits, a line feed, the payload.
std::string frame_record(std::string_view payload);

// Reads a length line the way a base-10 text-to-integer conversion does: strict UTF-8; white space
// (ASCII and Unicode) around the number; an optional sign; decimal digits of any script, leading
// zeros allowed, single underscores between digits. Throws std::invalid_argument describing the
// fault, also for a value outside the 64-bit range.
std::int64_t parse_record_length(std::string_view line);

template <typename Message>
class Encoder {
 public:
  using Serialize = std::function<std::string(const Message&)>;

  explicit Encoder(Serialize serialize) : serialize_(std::move(serialize)) {}

  // One complete record for `message`; a failure of the serialising function passes unchanged.
  // Safe to call from several threads at once when the serialising function is.
  std::string encode(const Message& message) const { return frame_record(serialize_(message)); }

 private:
  Serialize serialize_;
};

// The longest length line a decoder collects (its line feed not counted): room for any 64-bit
// value written with digits of any script (up to 4 bytes each), an underscore between every two
// digits and a sign, which take at most 95 bytes, plus white space or leading zeros around them. A
// longer line fails as soon as its 257th byte arrives, so a stream without line feeds (a download
// in place of a record stream) is refused at once instead of being collected.
inline constexpr std::size_t MAX_LENGTH_LINE_BYTES = 256;

// The largest payload a decoder accepts: 64 MiB, far above any record the agent's streams carry. A
// length line declaring more fails as a length that cannot be used, before any payload byte is
// kept.
inline constexpr std::int64_t MAX_RECORD_BYTES = std::int64_t{64} << 20;

// A completed record's payload as RecordFramer::feed hands it over, valid during that call.
struct RecordPayload {
  std::string_view bytes;
  // When the payload came in several pieces: the framer's buffer that holds it (with the spare
  // capacity the framer was built with), which the receiver may move from to keep the bytes
  // without a copy. Null when the payload lies in the piece being fed.
  std::string* collected = nullptr;
};

// The framing state machine shared by every Decoder, independent of the message type.
class RecordFramer {
 public:
  enum State : int { HEADER = 0, RECORD = 1, FAILED = 2 };

  // `spare_capacity`: the capacity a collected payload's buffer has beyond the payload, for a
  // parser that reads a little past the end of its text.
  explicit RecordFramer(std::size_t spare_capacity = 0) : spare_capacity_(spare_capacity) {}

  State state() const noexcept { return state_; }
  // HEADER: the length line read so far; RECORD: the payload read so far; FAILED: the rejected
  // length line (at most MAX_LENGTH_LINE_BYTES + 1 bytes of it).
  const std::string& buffer() const noexcept { return buffer_; }
  // The value of the last length line converted.
  std::int64_t length() const noexcept { return length_; }

  // Consumes `data`, calling on_record(RecordPayload&) for every record it completes, in order. A
  // payload that lies whole inside `data` is handed over without a copy; one collected from
  // several pieces is held in a buffer of exactly its size (plus the spare capacity), released
  // once it has been handed over. Throws ZorvaException when the framer has failed before or a
  // length line cannot be used: not a number, longer than MAX_LENGTH_LINE_BYTES or declaring more
  // than MAX_RECORD_BYTES (the framer is then FAILED for good). A failure of on_record passes
  // unchanged and leaves the framer at the next length line.
  template <typename OnRecord>
  void feed(std::string_view data, OnRecord&& on_record);

  // Declares the end of the stream. Throws ZorvaException when it ended inside a record: bytes of
  // a length line, or fewer payload bytes than the length line declared. Changes nothing.
  void finish() const;

 private:
  void check_not_failed() const;
  // Appends `part` to the length line; enters FAILED and throws when the line grows too long.
  void append_to_length_line(std::string_view part);
  void finish_length_line();  // converts buffer_; on failure enters FAILED and throws

  template <typename OnRecord>
  void deliver(RecordPayload payload, OnRecord& on_record);
  // Empties buffer_ after a payload, giving back the memory of a large one.
  void reset_buffer();

  std::size_t spare_capacity_;
  State state_ = HEADER;
  std::string buffer_;
  std::int64_t length_ = 0;
};

template <typename Message>
class Decoder {
 public:
  using Deserialize = std::function<Message(std::string_view)>;
  static constexpr int HEADER = RecordFramer::HEADER;
  static constexpr int RECORD = RecordFramer::RECORD;
  static constexpr int FAILED = RecordFramer::FAILED;

  explicit Decoder(Deserialize deserialize) : deserialize_(std::move(deserialize)) {}

  // The messages of the records that `data`, the next piece of the stream, completes, in stream
  // order. On any failure the messages already collected from this piece are dropped.
  std::vector<Message> decode(std::string_view data) {
    std::vector<Message> messages;
    framer_.feed(data, [&](const RecordPayload& payload) {
      messages.push_back(deserialize_(payload.bytes));
    });
    return messages;
  }

  // Declares the end of the stream; throws ZorvaException when it ended inside a record.
  void finish() const { framer_.finish(); }

  int state() const noexcept { return framer_.state(); }
  const std::string& buffer() const noexcept { return framer_.buffer(); }
  std::int64_t length() const noexcept { return framer_.length(); }

 private:
  Deserialize deserialize_;
  RecordFramer framer_;
};

template <typename OnRecord>
void RecordFramer::deliver(RecordPayload payload, OnRecord& on_record) {
  state_ = HEADER;
  try {
    on_record(payload);
  } catch (...) {
    reset_buffer();
    throw;
  }
  reset_buffer();
}

template <typename OnRecord>
void RecordFramer::feed(std::string_view data, OnRecord&& on_record) {
  check_not_failed();
  std::size_t pos = 0;
  const std::size_t size = data.size();
  while (pos < size) {
    if (state_ == HEADER) {
      const std::size_t newline = data.find('\n', pos);
      if (newline == std::string_view::npos) {
        append_to_length_line(data.substr(pos));
        return;
      }
      append_to_length_line(data.substr(pos, newline - pos));
      pos = newline + 1;
      finish_length_line();
      if (length_ <= 0) {
        // An empty payload still points at real bytes: parsers may not be handed a null pointer.
        deliver(RecordPayload{std::string_view("", 0)}, on_record);
      } else {
        state_ = RECORD;
      }
      continue;
    }
    // RECORD: buffer_ holds fewer than length_ payload bytes.
    const auto missing = static_cast<std::size_t>(length_) - buffer_.size();
    const std::size_t available = size - pos;
    if (available < missing) {
      // The payload spans pieces: its buffer is made its full size at once, so that it is never
      // copied while it grows.
      if (buffer_.empty()) buffer_.reserve(static_cast<std::size_t>(length_) + spare_capacity_);
      buffer_.append(data.substr(pos));
      return;
    }
    if (buffer_.empty()) {
      const std::string_view payload = data.substr(pos, missing);
      pos += missing;
      deliver(RecordPayload{payload}, on_record);
    } else {
      buffer_.append(data.substr(pos, missing));
      pos += missing;
      deliver(RecordPayload{buffer_, &buffer_}, on_record);
    }
  }
}

}  // namespace zorva
