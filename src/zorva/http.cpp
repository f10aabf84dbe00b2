#include "zorva/http.h"

#include <algorithm>

#include "transport/query_encoding.h"
#include "transport/response_headers.h"
#include "transport/url.h"

namespace zorva {

std::string simple_urljoin(std::string_view base, std::string_view other) {
  return transport::join_path(base, other);
}

namespace {

bool has_header(const HeaderMap& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) {
    return transport::header_name_is(entry.first, name);
  });
}

// Each instantiation is a plain function with the signature of ErrorRaiser, so the status table
// can store its address.
template <typename Error>
void raise(std::shared_ptr<Response> response) {
  throw Error(std::move(response));
}

[[noreturn]] void raise_status_error(const std::shared_ptr<Response>& response) {
  const auto it = Resource::ERROR_CODE_MAP.find(response->status_code());
  // Every raiser in the table throws, so the plain error below is reached only for an unlisted
  // status such as 404.
  if (it != Resource::ERROR_CODE_MAP.end()) it->second(response);
  throw ZorvaHTTPException(response);
}

std::set<int> make_success_codes() {
  std::set<int> codes;
  for (int code = 200; code < 300; ++code) codes.insert(code);
  return codes;
}

std::string with_query(const std::string& url, const std::optional<Params>& params) {
  if (!params) return url;
  const auto* text = std::get_if<std::string>(&*params);
  return transport::append_query(url, text ? *text
                                           : transport::encode_query(std::get<QueryParams>(*params),
                                                                     transport::Blank::percent));
}

}  // namespace

const std::set<int> Resource::SUCCESS_CODES = make_success_codes();

const std::map<int, Resource::ErrorRaiser> Resource::ERROR_CODE_MAP = {
    {ZorvaBadRequestException::STATUS_CODE, &raise<ZorvaBadRequestException>},
    {ZorvaAuthenticationException::STATUS_CODE, &raise<ZorvaAuthenticationException>},
    {ZorvaAuthorizationException::STATUS_CODE, &raise<ZorvaAuthorizationException>},
    {ZorvaUnprocessableException::STATUS_CODE, &raise<ZorvaUnprocessableException>},
    {ZorvaInternalServerErrorException::STATUS_CODE, &raise<ZorvaInternalServerErrorException>},
    {ZorvaServiceUnavailableException::STATUS_CODE, &raise<ZorvaServiceUnavailableException>},
};

Resource::Resource(const std::string& url, const std::optional<HeaderMap>& default_headers,
                   double default_timeout, std::optional<transport::BasicAuth> default_auth,
                   bool default_use_gzip_encoding, int default_max_attempts,
                   std::shared_ptr<transport::Sleeper> sleeper)
    : url_(transport::split_url(url)),
      default_timeout_(default_timeout),
      default_auth_(std::move(default_auth)),
      default_use_gzip_encoding_(default_use_gzip_encoding),
      default_max_attempts_(default_max_attempts),
      default_headers_(default_headers.value_or(HeaderMap())),
      sleeper_(sleeper ? std::move(sleeper) : transport::system_sleeper()) {}

std::string Resource::url_text() const { return transport::join_url(url_); }

HeaderMap Resource::default_headers() const { return default_headers_; }

// Calls the virtual default_headers(), so headers supplied by an override are fixed into the new
// resource. The result is a plain Resource that shares this one's sleeper.
std::unique_ptr<Resource> Resource::subresource(std::string_view subpath) const {
  return std::make_unique<Resource>(simple_urljoin(url_text(), subpath), default_headers(),
                                    default_timeout_, default_auth_, default_use_gzip_encoding_,
                                    default_max_attempts_, sleeper_);
}

namespace {

// The most redirects one request follows.
constexpr int MAX_REDIRECTS = 30;

void remove_header(std::vector<std::pair<std::string, std::string>>& headers,
                   std::string_view name) {
  std::erase_if(headers,
                [&](const auto& entry) { return transport::header_name_is(entry.first, name); });
}

// The request that follows a redirect answer to `request` towards `location`.
void redirect(transport::TransferRequest& request, int status, const std::string& location) {
  transport::check_redirect_target(location);
  const bool to_get = (status == 303 && request.method != METHOD_HEAD) ||
                      ((status == 301 || status == 302) && request.method == METHOD_POST);
  if (to_get) {
    request.method = METHOD_GET;
    request.data = std::monostate();
    remove_header(request.headers, "Content-Type");
    remove_header(request.headers, "Content-Length");
    remove_header(request.headers, "Transfer-Encoding");
  } else if (std::holds_alternative<transport::BodyProducer>(request.data)) {
    throw transport::TransportError("Unable to follow the redirect to '" + location +
                                    "': the request body was a stream, which cannot be sent again");
  }
  // Credentials stay with the origin they were given for.
  if (!transport::same_origin(request.url, location)) {
    request.auth.reset();
    remove_header(request.headers, "Authorization");
  }
  request.url = location;
}

}  // namespace

std::shared_ptr<Response> Resource::_request(const std::string& method,
                                             const RequestArgs& args) const {
  HeaderMap headers = default_headers();
  if (args.additional_headers) {
    for (const auto& [name, value] : *args.additional_headers) headers.set(name, value);
  }
  const double timeout = args.timeout.value_or(default_timeout_);
  const std::optional<transport::BasicAuth>& auth = args.auth ? args.auth : default_auth_;
  const bool use_gzip = args.use_gzip_encoding.value_or(default_use_gzip_encoding_);
  if (!headers.empty() && use_gzip) {
    for (const auto& [name, value] : REQUEST_GZIP_HEADERS) headers.set(name, value);
  }

  transport::TransferRequest request;
  request.method = method;
  request.url = with_query(url_text(), args.params);
  request.headers.assign(headers.begin(), headers.end());
  request.timeout = timeout;
  request.auth = auth;
  request.data = args.data;
  request.verify = args.verify;

  // Redirects are followed here: only 301, 302, 303, 307 and 308 with a non-empty Location; any
  // other answer is this request's answer.
  for (int redirects = 0;; ++redirects) {
    auto transfer = std::make_unique<transport::Transfer>(request);
    const int status = transfer->wait_for_headers();
    // A redirect is known from its headers; its exchange ended there, its body unread.
    const std::optional<std::string> location = transfer->redirect_url();
    if (!location) {
      std::shared_ptr<Response> response = Response::from_transfer(std::move(transfer), args.stream,
                                                                   is_success(status), args.bounds);
      if (!is_success(response->status_code())) raise_status_error(response);
      return response;
    }
    if (redirects == MAX_REDIRECTS) {
      throw transport::TransportError("Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects");
    }
    transfer.reset();
    redirect(request, status, *location);
  }
}

std::shared_ptr<Response> Resource::request(const std::string& method,
                                            const RequestArgs& args) const {
  const int max_attempts = args.max_attempts.value_or(default_max_attempts_);
  for (int attempt = 1;; ++attempt) {
    const bool last = !args.retry || attempt >= max_attempts;
    try {
      return _request(method, args);
    } catch (const ZorvaServiceUnavailableException&) {
      if (last) throw;
    } catch (const ZorvaInternalServerErrorException&) {
      if (last) throw;
    } catch (const transport::TimeoutError&) {
      if (last) throw ZorvaException("Request failed", std::current_exception());
    } catch (const transport::ConnectionError&) {
      if (last) throw ZorvaException("Request failed", std::current_exception());
    } catch (const transport::TransportError&) {
      throw ZorvaException("Request failed", std::current_exception());
    }
    sleeper_->sleep_for(retry_wait(attempt));
  }
}

json::Value Resource::request_json(const std::string& method, const JsonRequestArgs& args) const {
  RequestArgs request_args;
  request_args.additional_headers = REQUEST_JSON_HEADERS;
  if (args.payload) {
    // The caller's headers would override the defaults in _request(), so the content type is added
    // only when the defaults have none.
    if (!has_header(default_headers(), "Content-Type")) {
      request_args.additional_headers->set("Content-Type", "application/json");
    }
    request_args.data = *args.payload;
  }
  request_args.retry = args.retry;
  request_args.timeout = args.timeout;
  request_args.auth = args.auth;
  request_args.use_gzip_encoding = args.use_gzip_encoding;
  request_args.params = args.params;
  request_args.max_attempts = args.max_attempts;
  request_args.verify = args.verify;

  // The response must stay in a named variable, because `text` refers to a string inside it.
  const std::shared_ptr<Response> response = request(method, request_args);
  const std::string& text = response->text();
  try {
    return json::parse_copy(text);
  } catch (const json::ParseError& error) {
    // The cause is rebuilt as a runtime_error holding the parser's text, so rethrowing it does not
    // give a json::ParseError.
    throw ZorvaException("could not load JSON from \"" + text + "\"",
                         std::make_exception_ptr(std::runtime_error(error.what())));
  }
}

// Retry, gzip and attempt settings are not part of JsonCallArgs, so these calls use the defaults.
json::Value Resource::get_json(const JsonCallArgs& args) const {
  return request_json(METHOD_GET,
                      {.timeout = args.timeout, .auth = args.auth, .params = args.params});
}

// Without a payload, neither a body nor a content type is added; an empty string still counts as a
// payload and gets both.
json::Value Resource::post_json(const std::optional<std::string>& payload,
                                const JsonCallArgs& args) const {
  return request_json(
      METHOD_POST,
      {.timeout = args.timeout, .auth = args.auth, .payload = payload, .params = args.params});
}

}  // namespace zorva
