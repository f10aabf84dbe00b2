#include "zorva/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace zorva {

// ---------------------------------------------------------------------------------------------
// Header map, URL helpers

HeaderMap::HeaderMap(std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void HeaderMap::set(const std::string& name, const std::string& value) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(name, value);
}

const std::string* HeaderMap::find(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

std::string simple_urljoin(std::string_view base, std::string_view other) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!other.empty() && other.front() == '/') other.remove_prefix(1);
  std::string joined(base);
  joined += '/';
  joined += other;
  return joined;
}

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// Schemes whose URLs carry a network location, and those whose paths carry ";params".
bool uses_netloc(std::string_view scheme) {
  return one_of(scheme, {"",     "ftp",     "http",  "gopher", "nntp",    "telnet", "imap",
                         "wais", "file",    "mms",   "https",  "shttp",   "snews",  "prospero",
                         "rtsp", "rtspu",   "rsync", "svn",    "svn+ssh", "sftp",   "nfs",
                         "git",  "git+ssh", "ws",    "wss"});
}

bool uses_params(std::string_view scheme) {
  return one_of(scheme, {"", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp",
                         "rtspu", "sip", "sips", "mms", "sftp", "tel"});
}

Resource::UrlParts split_url(std::string_view url) {
  Resource::UrlParts parts;
  std::string_view rest = url;
  const std::size_t colon = rest.find(':');
  auto is_scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(rest[0])) &&
      std::all_of(rest.begin(), rest.begin() + colon, is_scheme_char)) {
    parts.scheme.assign(rest.substr(0, colon));
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    const std::size_t end = rest.find_first_of("/?#", 2);
    parts.netloc.assign(rest.substr(2, end == std::string_view::npos ? end : end - 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (uses_params(parts.scheme) && rest.find(';') != std::string_view::npos) {
    const std::size_t slash = rest.rfind('/');
    const std::size_t semicolon = rest.find(';', slash == std::string_view::npos ? 0 : slash);
    if (semicolon != std::string_view::npos) {
      parts.params.assign(rest.substr(semicolon + 1));
      rest = rest.substr(0, semicolon);
    }
  }
  parts.path.assign(rest);
  return parts;
}

std::string join_url(const Resource::UrlParts& parts) {
  std::string url = parts.path;
  if (!parts.params.empty()) url += ";" + parts.params;
  if (!parts.netloc.empty() ||
      (!parts.scheme.empty() && uses_netloc(parts.scheme) && !url.starts_with("//"))) {
    if (!url.empty() && url.front() != '/') url.insert(0, "/");
    url = "//" + parts.netloc + url;
  }
  if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
  if (!parts.query.empty()) url += "?" + parts.query;
  if (!parts.fragment.empty()) url += "#" + parts.fragment;
  return url;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HeaderMap& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return iequals(entry.first, name); });
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transfer: one libcurl exchange driven through a multi handle by the thread that reads it.

struct TransferRequest {
  std::string method;
  std::string url;
  HeaderMap headers;
  std::optional<double> timeout;  // none: no time-out at all
  std::optional<BasicAuth> auth;
  Body data;
  bool verify = true;
};

class Transfer {
 public:
  explicit Transfer(TransferRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives the exchange until the final header block has arrived.
  void run_until_headers();
  // Moves the body received so far into `piece`, waiting for data first when there is none.
  // Returns false once the body has ended.
  bool next_piece(std::string& piece);

  int status_code() const { return status_code_; }
  std::string effective_url() const;

 private:
  using Clock = std::chrono::steady_clock;

  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                         curl_off_t uploaded);

  template <typename Ready>
  void drive(Ready ready);
  [[noreturn]] void fail(CURLcode code);
  void touch() { last_activity_ = Clock::now(); }

  TransferRequest request_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  std::optional<Clock::duration> idle_limit_;
  Clock::time_point last_activity_;
  curl_off_t uploaded_ = 0;  // bytes sent, as last reported by the transport
  curl_off_t downloaded_ = 0;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool headers_done_ = false;
  int status_code_ = 0;
  bool block_has_location_ = false;
  std::string received_;

  std::string upload_piece_;
  std::size_t upload_offset_ = 0;
  std::exception_ptr producer_error_;
};

Transfer::Transfer(TransferRequest request) : request_(std::move(request)) {
  ensure_curl_initialised();
  if (request_.timeout && !(*request_.timeout > 0)) {
    throw TransportError("Invalid time-out " + std::to_string(*request_.timeout) +
                         ": it must be greater than 0 seconds");
  }
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) {
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    throw TransportError("Unable to initialise the HTTP transport");
  }

  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  // HTTP/1.1 throughout: chunked request bodies carry one record per chunk.
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Decode every content coding the transport knows; what is asked for is the header below.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, request_.verify ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, request_.verify ? 2L : 0L);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // Progress of either direction counts as activity for the idle timer (a whole body going out
  // slowly is not a silent server).
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

  if (request_.auth) {
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy_, CURLOPT_USERNAME, request_.auth->username.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, request_.auth->password.c_str());
  }

  const std::string& method = request_.method;
  const bool producer = std::holds_alternative<BodyProducer>(request_.data);
  if (method == METHOD_HEAD) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method != METHOD_GET || !std::holds_alternative<std::monostate>(request_.data)) {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (const auto* text = std::get_if<std::string>(&request_.data)) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, text->data());
  } else if (producer) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    // Large enough that each piece the session sends goes out as one chunk.
    curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
  } else if (method == METHOD_POST || method == METHOD_PUT || method == METHOD_PATCH) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
  }

  // The headers go out in the map's order. Empty entries remove what the transport would add of
  // itself: no "Expect: 100-continue" wait, no invented content type, and no Accept-Encoding the
  // request did not ask for.
  auto append = [this](const std::string& line) {
    curl_slist* list = curl_slist_append(header_list_, line.c_str());
    if (!list) throw TransportError("Out of memory building the request headers");
    header_list_ = list;
  };
  try {
    for (const auto& [name, value] : request_.headers) {
      // An empty value would remove the header: "Name;" sends it with no value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");
    if (!has_header(request_.headers, "Accept-Encoding")) append("Accept-Encoding:");
    if (!has_header(request_.headers, "Content-Type") && method != METHOD_GET &&
        method != METHOD_HEAD) {
      append("Content-Type:");
    }
  } catch (...) {
    curl_slist_free_all(header_list_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    throw;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  // A producer body has no time-out at all; otherwise the time-out bounds connecting and each wait
  // for data, never the whole exchange.
  if (request_.timeout && !producer) {
    // Clamped so that a huge (or infinite) time-out stays representable.
    const auto ms = static_cast<long>(std::ceil(std::min(*request_.timeout, 1e9) * 1000));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, ms);
    idle_limit_ = std::chrono::milliseconds(ms);
  }

  curl_multi_add_handle(multi_, easy_);
  touch();
}

Transfer::~Transfer() {
  curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

std::string Transfer::effective_url() const {
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : request_.url;
}

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->received_.append(data, size * count);
  t->touch();
  return size * count;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t total = size * count;
  t->touch();
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->block_has_location_ = false;
  } else if (line.empty()) {
    // End of a header block: it is the final one unless it is interim (1xx) or a redirect that the
    // transport follows.
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = code >= 300 && code < 400 && t->block_has_location_;
    if (code >= 200 && !followed && !t->headers_done_) {
      t->headers_done_ = true;
      t->status_code_ = static_cast<int>(code);
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (iequals(line.substr(0, colon), "Location")) t->block_has_location_ = true;
  }
  return total;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(self);
  if (uploaded != t->uploaded_ || downloaded != t->downloaded_) {
    t->uploaded_ = uploaded;
    t->downloaded_ = downloaded;
    t->touch();
  }
  return 0;
}

size_t Transfer::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t capacity = size * count;
  if (t->upload_offset_ == t->upload_piece_.size()) {
    try {
      // Empty pieces are skipped: a zero-length chunk would end the body early.
      for (;;) {
        std::optional<std::string> piece = std::get<BodyProducer>(t->request_.data)();
        if (!piece) return 0;
        if (!piece->empty()) {
          t->upload_piece_ = std::move(*piece);
          t->upload_offset_ = 0;
          break;
        }
      }
    } catch (...) {
      t->producer_error_ = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }
  const size_t n = std::min(capacity, t->upload_piece_.size() - t->upload_offset_);
  std::memcpy(buffer, t->upload_piece_.data() + t->upload_offset_, n);
  t->upload_offset_ += n;
  t->touch();
  return n;
}

void Transfer::fail(CURLcode code) {
  if (producer_error_) std::rethrow_exception(producer_error_);
  std::string detail = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TimeoutError(detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw ConnectionError(detail);
    default:
      throw TransportError(detail);
  }
}

template <typename Ready>
void Transfer::drive(Ready ready) {
  for (;;) {
    if (ready()) return;
    // A failure that came with data still unread waits until that data has been taken.
    if (done_) {
      if (result_ != CURLE_OK) fail(result_);
      return;
    }
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) throw TransportError(curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (ready() || done_) continue;

    int wait_ms = 1000;
    if (idle_limit_) {
      const auto idle = Clock::now() - last_activity_;
      if (idle >= *idle_limit_) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*idle_limit_);
        throw TimeoutError("Timed out: no data moved for " + std::to_string(ms.count()) + " ms");
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*idle_limit_ - idle);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
}

void Transfer::run_until_headers() {
  drive([this] { return headers_done_; });
  if (!headers_done_) {
    throw TransportError("The connection ended before a complete answer arrived");
  }
}

bool Transfer::next_piece(std::string& piece) {
  // Each call is one wait for data: the idle timer starts afresh.
  if (received_.empty()) touch();
  drive([this] { return !received_.empty(); });
  if (received_.empty()) return false;
  piece.clear();
  piece.swap(received_);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Response

Response::~Response() = default;

std::shared_ptr<Response> perform_transfer(std::unique_ptr<Transfer> transfer, bool stream) {
  transfer->run_until_headers();
  std::shared_ptr<Response> response(new Response());
  response->status_code_ = transfer->status_code();
  response->url_ = transfer->effective_url();
  response->transfer_ = std::move(transfer);
  if (!stream || !Resource::is_success(response->status_code_)) {
    // Read the whole body. An error answer keeps what could be read of it.
    try {
      response->text();
    } catch (const TransportError&) {
      if (Resource::is_success(response->status_code_)) throw;
      response->text_complete_ = true;
      response->transfer_.reset();
    }
  }
  return response;
}

const std::string& Response::text() {
  if (!text_complete_) {
    if (transfer_) {
      std::string piece;
      while (transfer_->next_piece(piece)) text_ += piece;
      transfer_.reset();
    }
    text_complete_ = true;
  }
  return text_;
}

std::optional<std::string> Response::next_piece() {
  if (transfer_) {
    std::string piece;
    if (transfer_->next_piece(piece)) return piece;
    transfer_.reset();
    text_complete_ = true;
    return std::nullopt;
  }
  if (!handed_out_ && !text_.empty()) {
    handed_out_ = true;
    return text_;
  }
  handed_out_ = true;
  return std::nullopt;
}

void Response::close() {
  transfer_.reset();
  text_complete_ = true;
  handed_out_ = true;
}

// ---------------------------------------------------------------------------------------------
// Retry waits

namespace {

class SystemSleeper : public Sleeper {
 public:
  void sleep_for(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

template <typename Error>
void raise(std::shared_ptr<Response> response) {
  throw Error(std::move(response));
}

[[noreturn]] void raise_status_error(const std::shared_ptr<Response>& response) {
  const auto it = Resource::ERROR_CODE_MAP.find(response->status_code());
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
  std::string query;
  if (const auto* text = std::get_if<std::string>(&*params)) {
    query = *text;
  } else {
    CURL* escaper = curl_easy_init();
    if (!escaper) throw TransportError("Unable to initialise the HTTP transport");
    for (const auto& [name, value] : std::get<QueryParams>(*params)) {
      char* n = curl_easy_escape(escaper, name.data(), static_cast<int>(name.size()));
      char* v = curl_easy_escape(escaper, value.data(), static_cast<int>(value.size()));
      if (!query.empty()) query += '&';
      query += std::string(n ? n : "") + "=" + (v ? v : "");
      curl_free(n);
      curl_free(v);
    }
    curl_easy_cleanup(escaper);
  }
  if (query.empty()) return url;
  const std::size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  base += base.find('?') == std::string::npos ? '?' : '&';
  return base + query + fragment;
}

}  // namespace

std::shared_ptr<Sleeper> system_sleeper() {
  static const std::shared_ptr<Sleeper> sleeper = std::make_shared<SystemSleeper>();
  return sleeper;
}

std::chrono::seconds retry_wait(int attempt) {
  constexpr long long kLongest = 1073741823;
  if (attempt >= 30) return std::chrono::seconds(kLongest);
  if (attempt < 0) attempt = 0;
  return std::chrono::seconds(std::min(kLongest, 1LL << attempt));
}

// ---------------------------------------------------------------------------------------------
// Resource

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
                   double default_timeout, std::optional<BasicAuth> default_auth,
                   bool default_use_gzip_encoding, int default_max_attempts,
                   std::shared_ptr<Sleeper> sleeper)
    : url_(split_url(url)),
      default_timeout_(default_timeout),
      default_auth_(std::move(default_auth)),
      default_use_gzip_encoding_(default_use_gzip_encoding),
      default_max_attempts_(default_max_attempts),
      default_headers_(default_headers.value_or(HeaderMap())),
      sleeper_(sleeper ? std::move(sleeper) : system_sleeper()) {}

std::string Resource::url_text() const { return join_url(url_); }

HeaderMap Resource::default_headers() const { return default_headers_; }

std::unique_ptr<Resource> Resource::subresource(std::string_view subpath) const {
  return std::make_unique<Resource>(simple_urljoin(url_text(), subpath), default_headers(),
                                    default_timeout_, default_auth_, default_use_gzip_encoding_,
                                    default_max_attempts_, sleeper_);
}

std::shared_ptr<Response> Resource::_request(const std::string& method,
                                             const RequestArgs& args) const {
  HeaderMap headers = default_headers();
  if (args.additional_headers) {
    for (const auto& [name, value] : *args.additional_headers) headers.set(name, value);
  }
  const double timeout = args.timeout.value_or(default_timeout_);
  const std::optional<BasicAuth>& auth = args.auth ? args.auth : default_auth_;
  const bool use_gzip = args.use_gzip_encoding.value_or(default_use_gzip_encoding_);
  if (!headers.empty() && use_gzip) {
    for (const auto& [name, value] : REQUEST_GZIP_HEADERS) headers.set(name, value);
  }

  TransferRequest request;
  request.method = method;
  request.url = with_query(url_text(), args.params);
  request.headers = std::move(headers);
  request.timeout = timeout;
  request.auth = auth;
  request.data = args.data;
  request.verify = args.verify;

  std::shared_ptr<Response> response =
      perform_transfer(std::make_unique<Transfer>(std::move(request)), args.stream);
  if (!is_success(response->status_code())) raise_status_error(response);
  return response;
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
    } catch (const TimeoutError&) {
      if (last) throw ZorvaException("Request failed", std::current_exception());
    } catch (const ConnectionError&) {
      if (last) throw ZorvaException("Request failed", std::current_exception());
    } catch (const TransportError&) {
      throw ZorvaException("Request failed", std::current_exception());
    }
    sleeper_->sleep_for(retry_wait(attempt));
  }
}

JsonDocument Resource::request_json(const std::string& method, const JsonRequestArgs& args) const {
  RequestArgs request_args;
  request_args.additional_headers = REQUEST_JSON_HEADERS;
  if (args.payload) {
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

  const std::shared_ptr<Response> response = request(method, request_args);
  const std::string& text = response->text();
  auto document = std::make_shared<simdjson::dom::document>();
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  const simdjson::error_code error = parser.parse_into_document(*document, padded).error();
  if (error) {
    throw ZorvaException(
        "could not load JSON from \"" + text + "\"",
        std::make_exception_ptr(std::runtime_error(simdjson::error_message(error))));
  }
  return JsonDocument(std::move(document));
}

JsonDocument Resource::get_json(const JsonCallArgs& args) const {
  return request_json(METHOD_GET,
                      {.timeout = args.timeout, .auth = args.auth, .params = args.params});
}

JsonDocument Resource::post_json(const std::optional<std::string>& payload,
                                 const JsonCallArgs& args) const {
  return request_json(
      METHOD_POST,
      {.timeout = args.timeout, .auth = args.auth, .payload = payload, .params = args.params});
}

}  // namespace zorva
