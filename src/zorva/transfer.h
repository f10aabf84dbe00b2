#pragma once

// One HTTP/1.1 exchange on libcurl, the layer below the endpoint reader and the HTTP resource.
// It sends one request and reads one answer; it follows no redirect and tries nothing again:
// those rules belong to its users. The calling thread drives the exchange, so every wait is
// bounded exactly:
// - connecting (the TLS handshake included) by the time-out;
// - then each wait for data, from the moment the connection is made: a whole header line and
//   every piece of the request or answer body count as data, so a peer that trickles bytes which
//   never complete a line or a piece (an endless chunk-size line) is silent;
// - the header blocks of one answer hold at most `max_header_bytes`.
// No proxy is used, whatever the environment names; only http and https URLs are accepted.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/auth.h"

namespace zorva {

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

// A request body: none, a text sent whole with its length, or a producer of pieces sent with
// chunked transfer encoding, one chunk per piece (std::nullopt ends the body). The producer runs on
// the thread that drives the exchange and may block until its next piece is ready.
using BodyProducer = std::function<std::optional<std::string>()>;
using Body = std::variant<std::monostate, std::string, BodyProducer>;

// Takes an answer's body piece by piece as it arrives (decoded; pieces are receive-sized, not
// HTTP chunks). An exception it throws ends the exchange and reaches the caller unchanged.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void write(std::string_view piece) = 0;
};

// The most header bytes one answer may send, interim blocks included.
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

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
  std::size_t max_header_bytes = kMaxHeaderBytes;
};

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
  int wait_for_headers();

  int status() const noexcept { return status_; }
  // The URL requested.
  const std::string& url() const noexcept { return request_.url; }
  // The value of the answer's header `name` (any case), the last when it came more than once.
  std::optional<std::string> header(std::string_view name) const;
  // For an answer with a non-empty Location, that location resolved against url().
  std::optional<std::string> redirect_url() const;
  // The body length the answer announces, or -1.
  std::int64_t content_length() const;

  // Moves the next piece of the body into `piece`, waiting for data first when none is there; each
  // call is a wait for data of its own. Returns false once the body has ended.
  bool next_piece(std::string& piece);
  // Hands the rest of the body to `sink` as it arrives, until it ends.
  void read_body(PieceSink& sink);

 private:
  struct Impl;
  TransferRequest request_;
  int status_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva
