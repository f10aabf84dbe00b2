#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "json/value.h"

namespace json {

// Takes the elements of an array member one at a time, as a MemberReader decodes them.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // Forget every element handed so far: the member starts again (its key is repeated, or the
  // reader was reset for a new text).
  virtual void reset() = 0;
  // The next element, decoded; valid only during the call. What it throws is kept by the
  // reader (see Member::rethrow_sink_failure) and no further element of this member is handed.
  virtual void element(simdjson::dom::element element) = 0;
};

// What a MemberReader found of its member once the whole text was known to be one JSON value:
// the last occurrence of the key counts, as when the whole document is decoded.
class Member {
 public:
  // Whether the top-level value is an object that has the member.
  bool found() const { return found_; }
  // Whether the member is an array (its elements went to the sink).
  bool is_array() const { return found_ && !value_; }
  // Truth of the member as a condition (an array: whether it has elements).
  bool truthy() const;
  // The member's JSON type name ("array", "object", ...); "value" when not found.
  std::string_view type_name() const;
  // The number of elements, when the member is an array.
  std::size_t size() const { return size_; }
  // Rethrows what the sink threw while it took the member's elements; nothing when it threw
  // nothing.
  void rethrow_sink_failure() const;

 private:
  friend class MemberReader;
  bool found_ = false;
  std::size_t size_ = 0;
  // The member's value when it is not an array.
  std::optional<Value> value_;
  std::exception_ptr sink_failure_;
};

// A value of a text read by a MemberReader that is longer than the reader holds.
class ValueTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a JSON text handed piece by piece (split anywhere) and finds the member `key` of its
// top-level object: when that member is an array, each element is checked and decoded as soon
// as it is complete and handed to the sink; the rest of the text is checked as it passes.
// Memory is a buffer of about BATCH_BYTES plus the largest element or other single value,
// never the text. Of such a value, its text and its decoded form are held together while it is
// decoded, and its decoded form alone while the sink takes it. The text of one value (an
// element, the member's value, a key, any other value) is held up to `max_value_bytes`: the
// write that brings a longer one throws ValueTooLarge, which names the bound, before that
// write's bytes are kept, and the text is failed. The text is accepted and refused
// exactly as a whole-document decode would (UTF-8 included), but the fault's description may
// differ from that decode's.
class MemberReader {
 public:
  // Elements are decoded in batches of about this much text, one decode per batch.
  static constexpr std::size_t BATCH_BYTES = 64 * 1024;
  // The text buffers and the decoder keep their memory for the next value up to this much; a
  // larger value's is given back once it has been decoded and handed on.
  static constexpr std::size_t KEPT_BUFFER_BYTES = 16 * BATCH_BYTES;

  MemberReader(std::string key, ElementSink& sink, std::size_t max_value_bytes);

  // A new text starts: everything read so far is forgotten, and the sink is reset.
  void reset();
  // The next piece of the text. Once the text is known not to be JSON, the rest is ignored.
  // Throws ValueTooLarge when the piece makes one value longer than `max_value_bytes`.
  void write(std::string_view piece);
  // Whether the text read so far is already known not to be one JSON value.
  bool failed() const { return state_ == State::Failed; }
  // The end of the text: what was found of the member, or ParseError when the text is not
  // one JSON value. The reader must be reset before it reads another text.
  Member finish();

 private:
  enum class State { Value, Key, Colon, AfterValue, End, Capture, Failed };
  // What a captured value is, which decides what is done with it once complete.
  enum class Captured { Scalar, Key, MemberValue, Element };

  void fail(simdjson::error_code code);
  // Moves past one structural character or the start of a value at piece[at]; returns where
  // to go on.
  std::size_t step(std::string_view piece, std::size_t at);
  std::size_t skip_space(std::string_view piece, std::size_t at) const;
  void start_capture(Captured what, char first);
  // Scans the captured value from piece[at]; returns the position just past its end, or
  // piece.size() when the piece ended first. The scanned text is kept.
  std::size_t scan_capture(std::string_view piece, std::size_t at);
  // Scans the 64 bytes at `block` (piece position `i`) of a captured container; moves `i`
  // past them, or just past the container's end and returns true.
  bool scan_block(const char* block, std::size_t& i);
  void end_capture();
  // The member's value starts: what an earlier occurrence gave is forgotten.
  void begin_member();
  void open(char bracket);
  void close();
  // Decodes the batch of elements and hands them to the sink.
  void flush_batch();
  // Gives back what the value buffer and the decoder hold beyond KEPT_BUFFER_BYTES.
  void release_large_buffers();
  std::string& capture_buffer() { return captured_ == Captured::Element ? batch_ : value_; }

  std::string key_;
  ElementSink& sink_;
  std::size_t max_value_bytes_;
  simdjson::dom::parser parser_;

  State state_ = State::Value;
  simdjson::error_code error_ = simdjson::SUCCESS;
  std::vector<char> containers_;  // the open '{' and '[' outside captured values
  bool first_ = true;             // just after an opening bracket: it may close at once
  bool at_member_ = false;        // the next value is the member's
  bool in_member_array_ = false;  // values at depth 2 are the member's elements

  // The value being captured.
  Captured captured_ = Captured::Scalar;
  bool in_string_ = false;
  bool fresh_ = false;    // its first character is still to be passed
  bool escaped_ = false;  // the previous piece ended just after a backslash in a string
  bool bare_ = false;     // a number or a literal, which ends at the next delimiter
  std::size_t depth_ = 0;

  std::size_t capture_begin_ = 0;  // where the captured value starts in its buffer
  std::string value_;              // a captured value other than an element
  std::string batch_;              // "[" and the complete elements of the batch, comma-separated
  std::size_t batch_size_ = 0;     // elements in batch_, the one being captured included

  Member member_;
  bool sink_failed_ = false;
};

}  // namespace json
