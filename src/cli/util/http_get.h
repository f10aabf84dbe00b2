#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transport/auth.h"
#include "transport/ca_bundle.h"
#include "transport/held_body.h"
#include "transport/sleeper.h"
#include "transport/transfer.h"

namespace cli {

// A GET that failed: refused or timed-out connections, TLS failures and broken answers once
// the attempts are spent, too many redirects, a time-out that is not positive. what() is the
// description of the last failure.
class HttpGetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpGetOptions {
  // HTTP Basic credentials (sent as given: ISO-8859-1 bytes), sent until a redirect leaves the
  // scheme, host and port.
  std::optional<transport::BasicAuth> credentials;
  // Bounds connecting (the TLS handshake included) and each wait for data, in seconds.
  long timeout_seconds = 5;
  // Certificate bundle for HTTPS; empty: program_ca_bundle(), or when there is none the
  // system's bundle.
  std::string ca_file;
  // Repeated attempts and redirects together, at most.
  int retries = 3;
  // The most decoded body bytes of an answer held whole: of a 2xx answer, and of any other,
  // whose body goes into messages. A longer body fails the GET. A body handed to a sink is the
  // sink's to bound. Listings stream; what is held whole (an agent list for one address, one
  // task) fits this many times over.
  std::size_t max_body_bytes = transport::MAX_HELD_BODY_BYTES;
  std::size_t max_error_body_bytes = transport::MAX_HELD_ERROR_BODY_BYTES;
  // Takes the waits that Retry-After asks for.
  std::shared_ptr<transport::Sleeper> sleeper = transport::system_sleeper();
};

struct HttpAnswer {
  long status = 0;
  // The decoded body, with spare capacity for the JSON reader to read it in place.
  std::string body;
};

// Takes the body of an answer piece by piece as it arrives (write(), the next piece of the
// decoded body), over every attempt of one GET.
class BodySink : public transport::PieceSink {
 public:
  // A new attempt starts: whatever earlier attempts delivered is to be forgotten.
  virtual void reset() = 0;
};

// One GET of `url`, with the exchange rules of endpoint reads:
// - a redirect (301, 302, 303, 307, 308 with a Location) is followed with another GET;
// - a failure to connect, to complete the TLS handshake, to send or to read, time-outs
//   included, sends the GET again at once;
// - a 413, 429 or 503 answer with Retry-After is asked again after the wait it names, when that
//   is at most 60 seconds; a longer one is not waited for and the answer is returned;
// - redirects and repeated attempts share `retries`; a redirect beyond it fails the GET,
//   other answers beyond it are returned;
// - gzip and deflate bodies are decoded; no proxy is used; only http and https URLs are
//   requested, redirects included;
// - the time-out bounds connecting and then each wait for data (every byte received counts);
// - whether an answer is followed, asked for again or returned is decided from its status and
//   headers alone: the body of a redirect or of an answer asked for again is never read, and
//   the returned answer's body goes to the sink (or is held) as it arrives, never held back by
//   the transport.
// Any status is returned; only the transport fails.
HttpAnswer http_get(const std::string& url, const HttpGetOptions& options);

// The same GET, with the body of every attempt handed to `sink` as it arrives instead of being
// held: reset() before each attempt's first piece. The returned answer's body is empty. An
// exception thrown by the sink ends the GET and propagates.
HttpAnswer http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink);

// The certificate bundle that HTTPS masters are verified against: "cacert.pem" in the
// running program's directory when that file exists, else empty (the system's bundle).
using transport::program_ca_bundle;

}  // namespace cli
