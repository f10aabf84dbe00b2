#pragma once

// A body held in memory whole, up to a bound, and the bounds its holders use.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "transport/transfer.h"

namespace transport {

// The longest decoded body of a successful answer held whole (not streamed): a longer one fails
// the read. A cluster's JSON answers are far smaller; a compressed answer that expands past this
// is refused, not held.
inline constexpr std::size_t MAX_HELD_BODY_BYTES = std::size_t{256} << 20;
// The longest error answer of the client library kept for its error's message: the rest is cut.
inline constexpr std::size_t MAX_CUT_ERROR_BODY_BYTES = 4096;
// The longest error answer that the endpoint reader holds: a longer one fails the read.
inline constexpr std::size_t MAX_HELD_ERROR_BODY_BYTES = 64 * 1024;

// What a held body does past its bound.
enum class PastBound {
  fail,  // the write throws TransportError
  cut,   // the beginning is kept, the rest only counted
};

// Holds the pieces written to it in `body`, up to `limit` bytes.
class HeldBody : public PieceSink {
 public:
  // `failure` is the message of the TransportError that PastBound::fail throws.
  HeldBody(std::string& body, std::size_t limit, PastBound past_bound, std::string failure = {})
      : body_(body), limit_(limit), past_bound_(past_bound), failure_(std::move(failure)) {}

  // Past the bound: with PastBound::fail throws TransportError(failure), with PastBound::cut
  // keeps the body's first `limit` bytes.
  void write(std::string_view piece) override;

  // The bytes written so far, kept or not.
  std::size_t total_bytes() const noexcept { return total_; }
  bool was_cut() const noexcept { return total_ > limit_; }

 private:
  std::string& body_;
  std::size_t limit_;
  PastBound past_bound_;
  std::string failure_;
  std::size_t total_ = 0;
};

// The beginning of a text shown for a longer one: `text` cut at `shown` bytes (moved back to
// where a UTF-8 character begins), then "... ({total} bytes in all)", or, when the text was
// not read to its end, "... (more than {total} bytes)".
std::string cut_text(std::string_view text, std::size_t shown, std::size_t total,
                     bool read_to_end = true);

// `text` whole when it has at most `shown` bytes, else cut_text of it (its size as the total).
std::string shown_text(std::string_view text, std::size_t shown);

}  // namespace transport
