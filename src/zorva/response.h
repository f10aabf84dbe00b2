#pragma once

// The answer to one HTTP exchange of the client library, and the bounds on the bodies it holds.
// The resource (zorva/http.h) makes responses; its status errors (zorva/exceptions.h) keep them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "transport/held_body.h"
#include "transport/transfer.h"

namespace zorva {

class Resource;

// Bounds on the decoded size of the answer bodies that the resource holds whole
// (transport/held_body.h).
struct BodyBounds {
  // A successful answer read whole (not streamed): a longer body fails the request.
  std::size_t max_body_bytes = transport::MAX_HELD_BODY_BYTES;
  // An error answer, whose body goes into the error's message: its text is cut there and ends
  // with "... ({N} bytes in all)". The rest is read only to count it, up to max_body_bytes.
  std::size_t max_error_body_bytes = transport::MAX_CUT_ERROR_BODY_BYTES;
};

// An HTTP answer. A whole answer holds its body; a streamed one (`stream` true) holds the open
// connection, and its body is pulled with next_piece(). A Response is used by one thread at a time;
// different responses are independent of one another.
class Response {
 public:
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status_code() const noexcept { return status_code_; }
  // The full URL of the request this answers, as sent (query included; after redirects, the last).
  const std::string& url() const noexcept { return url_; }
  // The whole body (gzip-decoded). For a streamed answer this reads whatever is left of it. Held
  // bodies are bounded (BodyBounds): past the bound an error answer's text is cut (and says so),
  // and any other fails with TransportError.
  const std::string& text();
  // The next piece of a streamed body as it arrives (gzip-decoded; pieces are receive-sized, not
  // HTTP chunks), or std::nullopt once it has ended. Each wait for data is bounded by the
  // request's time-out; throws TransportError (TimeoutError on a time-out) on a broken stream.
  // For a whole answer the first call returns the unread body.
  std::optional<std::string> next_piece();
  // Closes the connection of a streamed answer; the rest of its body is not read.
  void close();

 private:
  friend class Resource;
  Response() = default;
  // The response over an exchange whose headers have arrived; reads the body unless `stream`.
  // `success` tells whether the resource counts the status as a success: an error answer is
  // read whole under its own bound, and a failure while reading it keeps what came.
  static std::shared_ptr<Response> from_transfer(std::unique_ptr<transport::Transfer> transfer,
                                                 bool stream, bool success,
                                                 const BodyBounds& bounds);
  // Reads an error answer's text: past text_limit_ it is cut, and says so.
  void read_cut_text();

  int status_code_ = 0;
  std::string url_;
  std::string text_;
  bool text_complete_ = false;
  bool handed_out_ = false;  // next_piece() already returned the body read so far
  std::size_t text_limit_ = transport::MAX_HELD_BODY_BYTES;
  bool cut_at_limit_ = false;
  std::size_t counted_limit_ = transport::MAX_HELD_BODY_BYTES;  // of a cut body
  std::unique_ptr<transport::Transfer> transfer_;
};

}  // namespace zorva
