#pragma once

// The HTTP layer of the client library: Resource (a URL with the defaults every request to it
// uses), simple_urljoin and the module constants, with the header map (zorva/header_map.h), the
// response type (zorva/response.h) and the retry waits (zorva/retry_wait.h) it includes. Exchanges
// run on the shared transfer layer (transport/transfer.h); the resource adds its status table, its
// redirect rules and its retry policy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "transport/auth.h"
#include "transport/sleeper.h"
#include "transport/transfer.h"
#include "transport/url.h"
#include "zorva/exceptions.h"
#include "zorva/header_map.h"
#include "zorva/response.h"
#include "zorva/retry_wait.h"

namespace zorva {

inline const std::string METHOD_HEAD = "HEAD";
inline const std::string METHOD_GET = "GET";
inline const std::string METHOD_POST = "POST";
inline const std::string METHOD_PUT = "PUT";
inline const std::string METHOD_PATCH = "PATCH";
inline const std::string METHOD_DELETE = "DELETE";
inline const std::set<std::string> METHODS = {METHOD_HEAD, METHOD_GET,   METHOD_POST,
                                              METHOD_PUT,  METHOD_PATCH, METHOD_DELETE};
inline const HeaderMap REQUEST_JSON_HEADERS = {{"Accept", "application/json"}};
inline const HeaderMap REQUEST_GZIP_HEADERS = {{"Accept-Encoding", "gzip"}};
inline const HeaderMap BASE_HEADERS = {};
inline constexpr double DEFAULT_TIMEOUT = 30;
inline const std::optional<transport::BasicAuth> DEFAULT_AUTH = std::nullopt;
inline constexpr bool DEFAULT_USE_GZIP_ENCODING = true;
inline constexpr int DEFAULT_MAX_ATTEMPTS = 3;

// `base` without its trailing slashes, one "/", `other` without its leading slashes.
std::string simple_urljoin(std::string_view base, std::string_view other);

// Query parameters: name/value pairs (form-encoded and appended in order) or a ready query text.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using Params = std::variant<QueryParams, std::string>;

// Arguments of Resource::_request and Resource::request. Empty optionals take the resource's
// defaults. The last three are handed to the transport.
struct RequestArgs {
  std::optional<HeaderMap> additional_headers{};
  bool retry = true;
  std::optional<double> timeout{};  // seconds; bounds connecting and each wait for data
  std::optional<transport::BasicAuth> auth{};
  std::optional<bool> use_gzip_encoding{};
  std::optional<Params> params{};
  std::optional<int> max_attempts{};
  transport::Body data{};  // a producer body disables every time-out of the request
  bool stream = false;     // return once the headers have arrived; pull the body piece by piece
  // Verify the server's TLS certificate, against the bundle beside the program when there is one.
  bool verify = true;
  BodyBounds bounds{};
};

// Arguments of the JSON requests. `payload` is JSON text the caller has already written; it is sent
// with the content type "application/json" unless the headers name one.
struct JsonRequestArgs {
  std::optional<double> timeout{};
  std::optional<transport::BasicAuth> auth{};
  std::optional<std::string> payload{};
  std::optional<Params> params{};
  // Handed on to request.
  bool retry = true;
  std::optional<bool> use_gzip_encoding{};
  std::optional<int> max_attempts{};
  bool verify = true;
};

struct JsonCallArgs {
  std::optional<double> timeout{};
  std::optional<transport::BasicAuth> auth{};
  std::optional<Params> params{};
};

// One HTTP resource. Nothing in it changes after construction, so one resource may serve several
// threads at once; every request opens a connection of its own.
class Resource {
 public:
  // The status codes of a successful answer: 200 to 299.
  static const std::set<int> SUCCESS_CODES;
  static bool is_success(int status_code) { return SUCCESS_CODES.contains(status_code); }
  // The error raised for a status: the status subclasses by their STATUS_CODE; any other status
  // outside SUCCESS_CODES raises the plain ZorvaHTTPException.
  using ErrorRaiser = void (*)(std::shared_ptr<Response> response);
  static const std::map<int, ErrorRaiser> ERROR_CODE_MAP;

  explicit Resource(const std::string& url, const std::optional<HeaderMap>& default_headers = {},
                    double default_timeout = DEFAULT_TIMEOUT,
                    std::optional<transport::BasicAuth> default_auth = DEFAULT_AUTH,
                    bool default_use_gzip_encoding = DEFAULT_USE_GZIP_ENCODING,
                    int default_max_attempts = DEFAULT_MAX_ATTEMPTS,
                    std::shared_ptr<transport::Sleeper> sleeper = transport::system_sleeper());
  virtual ~Resource() = default;

  // The URL split as a URL parser splits it.
  using UrlParts = transport::UrlParts;
  const UrlParts& url() const noexcept { return url_; }
  // The URL text that requests use, rebuilt from the parts.
  std::string url_text() const;
  double default_timeout() const noexcept { return default_timeout_; }
  const std::optional<transport::BasicAuth>& default_auth() const noexcept { return default_auth_; }
  bool default_use_gzip_encoding() const noexcept { return default_use_gzip_encoding_; }
  int default_max_attempts() const noexcept { return default_max_attempts_; }

  // A copy of the resource's default headers.
  virtual HeaderMap default_headers() const;
  // A resource of the same defaults at simple_urljoin(url_text(), subpath).
  virtual std::unique_ptr<Resource> subresource(std::string_view subpath) const;

  // One exchange. Redirects with the status 301, 302, 303, 307 or 308 and a non-empty Location are
  // followed (at most 30, to http and https URLs only): after a 303, and after a 301 or 302 to a
  // POST, with a GET without body; otherwise with the same method and body, which fails for a
  // producer body; credentials go along only to the same scheme, host and port. Returns the
  // response of a 2xx answer; raises the status error of another status
  // (the subclass for 400, 401, 403, 422, 500, 503, else ZorvaHTTPException); transport failures
  // (TransportError) pass unchanged.
  virtual std::shared_ptr<Response> _request(const std::string& method,
                                             const RequestArgs& args = {}) const;
  // The exchange under the retry policy: with `retry`, 500, 503, time-outs and connection failures
  // are tried again, up to max_attempts, after waits of 2, 4, 8 ... seconds. Transport failures
  // reach the caller as ZorvaException "Request failed" with the failure underlying.
  virtual std::shared_ptr<Response> request(const std::string& method,
                                            const RequestArgs& args = {}) const;

  // JSON requests: the body of the answer parsed as JSON (a value that owns its document); a body
  // that is no JSON raises ZorvaException "could not load JSON from "{data}"" with the reader's
  // failure underlying.
  virtual json::Value request_json(const std::string& method,
                                   const JsonRequestArgs& args = {}) const;
  virtual json::Value get_json(const JsonCallArgs& args = {}) const;
  virtual json::Value post_json(const std::optional<std::string>& payload = std::nullopt,
                                const JsonCallArgs& args = {}) const;

  // The same, with `decoder` applied to the parsed value; its failure passes unchanged.
  template <typename Decoder>
  auto request_json(const std::string& method, const JsonRequestArgs& args,
                    Decoder&& decoder) const {
    json::Value document = request_json(method, args);
    return decoder(*document);
  }
  template <typename Decoder>
  auto get_json(const JsonCallArgs& args, Decoder&& decoder) const {
    json::Value document = get_json(args);
    return decoder(*document);
  }
  template <typename Decoder>
  auto post_json(const std::optional<std::string>& payload, const JsonCallArgs& args,
                 Decoder&& decoder) const {
    json::Value document = post_json(payload, args);
    return decoder(*document);
  }

 protected:
  const std::shared_ptr<transport::Sleeper>& sleeper() const noexcept { return sleeper_; }

 private:
  UrlParts url_;
  double default_timeout_;
  std::optional<transport::BasicAuth> default_auth_;
  bool default_use_gzip_encoding_;
  int default_max_attempts_;
  HeaderMap default_headers_;
  std::shared_ptr<transport::Sleeper> sleeper_;
};

}  // namespace zorva
