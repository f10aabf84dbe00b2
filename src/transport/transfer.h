#pragma once

// One HTTP/1.1 exchange on libcurl, the layer below the endpoint reader and the HTTP resource.
// It sends one request and reads one answer; it follows no redirect and tries nothing again:
// those rules belong to its users. The calling thread drives the exchange, so every wait is
// bounded exactly:
// - connecting (the TLS handshake included) by the time-out;
// - then each wait for data, from the moment the connection is made: every byte received counts
//   as data (a header line need not be complete), and so does every piece of the request body
//   that goes out;
// - the header blocks of one answer hold at most `max_header_bytes`, and one header line at most
//   MAX_HEADER_LINE_BYTES.
// An answer's body is either pulled (wait_for_headers(), then next_piece()), which pauses the
// exchange while nobody reads, or handed to a sink chosen from the headers (exchange()), which
// never pauses it. A redirect answer ends the exchange with its headers: its body is never read.
// No proxy is used, whatever the environment names; only http and https URLs are accepted.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "transport/auth.h"

namespace transport {

// Failures of the HTTP transport itself; what() carries the transport's own detail.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Connecting failed: refused, unreachable, TLS handshake, name resolution of a proxy and the like;
// also an answer that broke off or never came.
class ConnectionError : public TransportError {
 public:
  using TransportError::TransportError;
};
// Connecting, or a wait for data, took longer than the time-out.
class TimeoutError : public TransportError {
 public:
  using TransportError::TransportError;
};
// The answer broke off before its announced end, or was not HTTP.
class BrokenAnswerError : public TransportError {
 public:
  using TransportError::TransportError;
};

// Wakes a transfer whose body producer said "nothing yet" (BodyPiece::not_yet). The producer's
// owner calls wake() from any thread whenever a piece may have become ready; a wake that comes
// before the transfer waits is kept, so none is lost. One waker serves one transfer at a time.
class BodyWaker {
 public:
  void wake();
  // For the transfer: `notify` interrupts its wait (empty: the transfer is over), and
  // take_wake() tells whether wake() was called since it was last asked.
  void attach(std::function<void()> notify);
  bool take_wake();

 private:
  std::mutex mutex_;
  std::function<void()> notify_;
  bool woken_ = false;
};

// What a body producer hands over: a piece, the end of the body, or nothing yet.
class BodyPiece {
 public:
  // A piece, or std::nullopt: the end of the body.
  BodyPiece(std::optional<std::string> piece) : piece_(std::move(piece)) {}  // NOLINT(implicit)
  // Nothing yet: the transfer keeps reading the answer meanwhile and asks again once `waker` has
  // been woken.
  BodyPiece(std::nullopt_t) {}  // NOLINT(implicit): the end of the body
  static BodyPiece not_yet(std::shared_ptr<BodyWaker> waker) {
    BodyPiece piece(std::nullopt);
    piece.waker_ = std::move(waker);
    return piece;
  }
  bool is_end() const noexcept { return !piece_ && !waker_; }
  const std::shared_ptr<BodyWaker>& waker() const noexcept { return waker_; }
  std::optional<std::string>& data() noexcept { return piece_; }

 private:
  std::optional<std::string> piece_;
  std::shared_ptr<BodyWaker> waker_;
};

// A request body: none, a text sent whole with its length, or a producer of pieces sent with
// chunked transfer encoding, one chunk per piece. The producer runs on the thread that drives the
// exchange; it may block until its next piece is ready, or say "nothing yet" so that the answer
// is read while it has none. Once the final answer has arrived the producer is not asked again:
// the body ends there (the server wants no more of it).
using BodyProducer = std::function<BodyPiece()>;
using Body = std::variant<std::monostate, std::string, BodyProducer>;

// Takes an answer's body piece by piece as it arrives (decoded; pieces are receive-sized, not
// HTTP chunks). An exception it throws ends the exchange and reaches the caller unchanged.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void write(std::string_view piece) = 0;
};

// The most header bytes one answer may send, interim blocks included.
inline constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;
// The longest header line, its line end included, that libcurl reads (it gathers a line in a
// buffer of 100 KiB that keeps one byte for a terminating NUL); a longer one fails the exchange.
inline constexpr std::size_t MAX_HEADER_LINE_BYTES = 100 * 1024 - 1;

struct TransferRequest {
  std::string method = "GET";
  std::string url{};
  // Sent in this order after the transport's own. A header with an empty value is sent with no
  // value.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Seconds; must be greater than 0. None: no bound at all, as for a producer body, which is
  // always sent, and its answer awaited, without one.
  std::optional<double> timeout{};
  std::optional<BasicAuth> auth{};  // HTTP Basic
  Body data{};
  bool verify = true;  // verify the server's certificate and that it names the URL's host
  // The certificate bundle to verify against; empty: program_ca_bundle(), or when that is empty
  // the system's.
  std::string ca_file{};
  // The codings to ask for with Accept-Encoding, which the transport then decodes. None: the
  // transport asks for nothing of its own (the headers may) and decodes whatever coding it knows.
  std::optional<std::string> accept_encoding{};
  std::size_t max_header_bytes = MAX_HEADER_BYTES;
  // The size of one read from the connection; 0: libcurl's default (16 KiB). Larger reads make
  // long bodies cheaper, but a pulled body that nobody reads holds everything one read decodes to
  // (a read of gzip can expand about a thousandfold, so 16 KiB reads hold at most some 17 MB), so
  // only bodies handed to a sink by exchange(), which never pause, should ask for more.
  std::size_t receive_buffer_bytes = 0;
};

// Whether an answer with this status is followed as a redirect (when its Location is not empty).
bool is_followed_redirect(int status);
// Throws TransportError unless a redirect's target `location` is an http or https URL that can be
// requested.
void check_redirect_target(const std::string& location);

class Transfer {
 public:
  // Checks the request and sets the exchange up; nothing is sent before wait_for_headers().
  // Throws TransportError for a time-out that is not positive or a URL that is not http(s).
  explicit Transfer(TransferRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives the exchange until the first header block that is not interim (1xx) has arrived, and
  // returns its status. Throws TransportError (TimeoutError, ConnectionError) when that fails.
  // The body is then pulled with next_piece().
  int wait_for_headers();

  // Chooses, once the final header block has arrived and before any byte of the body is
  // delivered, the sink that takes the whole body as it arrives, or nullptr to end the exchange
  // there without reading the body. Runs on the thread that drives the exchange; what it throws
  // ends the exchange and reaches the caller of exchange().
  using BodyChoice = std::function<PieceSink*(const Transfer&)>;
  // Drives the whole exchange, the body going where `choose` says (it is not asked for a redirect
  // answer), and returns the status. Throws as wait_for_headers() and next_piece() do.
  int exchange(const BodyChoice& choose);

  // The status of the final header block, once it has arrived.
  int status() const noexcept;
  // The URL requested.
  const std::string& url() const noexcept { return request_.url; }
  // The value of the answer's header `name` (any case), the last when it came more than once.
  std::optional<std::string> header(std::string_view name) const;
  // For a redirect answer (is_followed_redirect, with a non-empty Location), its target: the
  // Location resolved against url() as libcurl resolves a redirect it follows, or as written when
  // it cannot be resolved. Known as soon as the headers are in.
  std::optional<std::string> redirect_url() const;
  // The body length the answer announces, or -1.
  std::int64_t content_length() const;

  // Moves the next piece of the body into `piece`, waiting for data first when none is there; each
  // call is a wait for data of its own. Returns false once the body has ended.
  bool next_piece(std::string& piece);

 private:
  struct Impl;
  TransferRequest request_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace transport
