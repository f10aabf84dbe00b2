#pragma once

// RecordIO framing: each record is the payload's length in decimal ASCII digits, a line feed, then
// the payload. Encoder turns one message into one record; Decoder is fed a byte stream in pieces of
// any size and returns the messages of the records that each piece completes.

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

// The framing state machine shared by every Decoder, independent of the message type.
class RecordFramer {
 public:
  enum State : int { HEADER = 0, RECORD = 1, FAILED = 2 };

  State state() const noexcept { return state_; }
  // HEADER: the length line read so far; RECORD: the payload read so far; FAILED: the rejected
  // length line.
  const std::string& buffer() const noexcept { return buffer_; }
  // The value of the last length line converted.
  std::int64_t length() const noexcept { return length_; }

  // Consumes `data`, calling on_record(payload) for every record it completes, in order. A payload
  // that lies whole inside `data` is handed over without a copy. Throws ZorvaException when the
  // framer has failed before or a length line cannot be converted (the framer is then FAILED for
  // good). A failure of on_record passes unchanged and leaves the framer at the next length line.
  template <typename OnRecord>
  void feed(std::string_view data, OnRecord&& on_record);

 private:
  void check_not_failed() const;
  void finish_length_line();  // converts buffer_; on failure enters FAILED and throws

  template <typename OnRecord>
  void deliver(std::string_view payload, OnRecord& on_record);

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
    framer_.feed(data,
                 [&](std::string_view payload) { messages.push_back(deserialize_(payload)); });
    return messages;
  }

  int state() const noexcept { return framer_.state(); }
  const std::string& buffer() const noexcept { return framer_.buffer(); }
  std::int64_t length() const noexcept { return framer_.length(); }

 private:
  Deserialize deserialize_;
  RecordFramer framer_;
};

template <typename OnRecord>
void RecordFramer::deliver(std::string_view payload, OnRecord& on_record) {
  state_ = HEADER;
  try {
    on_record(payload);
  } catch (...) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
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
        buffer_.append(data.substr(pos));
        return;
      }
      buffer_.append(data.substr(pos, newline - pos));
      pos = newline + 1;
      finish_length_line();
      if (length_ <= 0) {
        // An empty payload still points at real bytes: parsers may not be handed a null pointer.
        deliver(std::string_view("", 0), on_record);
      } else {
        state_ = RECORD;
      }
      continue;
    }
    // RECORD: buffer_ holds fewer than length_ payload bytes.
    const auto missing = static_cast<std::uint64_t>(length_) - buffer_.size();
    const std::size_t available = size - pos;
    if (available < missing) {
      buffer_.append(data.substr(pos));
      return;
    }
    const std::size_t take = static_cast<std::size_t>(missing);
    if (buffer_.empty()) {
      const std::string_view payload = data.substr(pos, take);
      pos += take;
      deliver(payload, on_record);
    } else {
      buffer_.append(data.substr(pos, take));
      pos += take;
      deliver(buffer_, on_record);
    }
  }
}

}  // namespace zorva
