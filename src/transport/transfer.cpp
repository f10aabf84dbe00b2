#include "transport/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "transport/ca_bundle.h"
#include "transport/response_headers.h"
#include "transport/url.h"

namespace transport {

namespace {

using Clock = std::chrono::steady_clock;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_header(const TransferRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& entry) { return header_name_is(entry.first, name); });
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

void BodyWaker::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  if (notify_) notify_();
}

void BodyWaker::attach(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

bool BodyWaker::take_wake() {
  std::lock_guard lock(mutex_);
  return std::exchange(woken_, false);
}

// ---------------------------------------------------------------------------------------------
// The libcurl side: an easy handle driven through a multi handle by the calling thread.

struct Transfer::Impl {
  Impl(TransferRequest& request, const Transfer& owner);
  ~Impl();

  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
  static int on_connected(void* self, char*, char*, int, int);

  template <typename Ready>
  void drive(Ready ready);
  [[noreturn]] void fail(CURLcode code);
  void touch() { last_activity_ = Clock::now(); }
  // Lets a paused transfer go on; what it held is delivered at once.
  void resume();
  // At the end of the final header block: decides what becomes of the body. Returns false to end
  // the exchange there.
  bool headers_complete(long status);

  TransferRequest& request_;
  const Transfer& owner_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // The idle timer runs once the connection is made; connecting has libcurl's own bound.
  std::optional<Clock::duration> idle_limit_;
  bool connected_ = false;
  Clock::time_point last_activity_;
  curl_off_t uploaded_ = 0;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool headers_done_ = false;
  int status_ = 0;
  std::size_t header_bytes_ = 0;
  std::vector<std::pair<std::string, std::string>> block_;  // fields of the latest header block
  std::optional<std::string> redirect_url_;
  // Set by exchange(): asked where the body goes once the headers are in.
  const BodyChoice* choose_ = nullptr;
  // The exchange was ended after the headers on purpose (a redirect, or no sink chosen): the
  // transport's write error that follows is no failure.
  bool ended_after_headers_ = false;

  // Pieces that arrived while nobody was reading, in order. Receiving pauses once one piece
  // waits, so what arrives after it is what libcurl has already decoded from its latest read
  // from the connection: a bounded amount.
  std::deque<std::string> received_;
  bool paused_ = false;    // pieces wait in libcurl: resume() before waiting for more
  bool resuming_ = false;  // resume() is handing over what waited in libcurl
  PieceSink* sink_ = nullptr;
  std::exception_ptr callback_error_;  // thrown by the producer or the sink, or a limit broken

  std::string upload_piece_;
  std::size_t upload_offset_ = 0;
  // Set while the producer has nothing yet and the upload is paused; woken through `waker_`.
  bool upload_paused_ = false;
  std::shared_ptr<BodyWaker> waker_;
};

Transfer::Impl::Impl(TransferRequest& request, const Transfer& owner)
    : request_(request), owner_(owner) {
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
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  // HTTP/1.1 throughout: chunked request bodies carry one record per chunk.
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // With no codings named, decode every one the transport knows; what is asked for is then the
  // request's own header, or none (see below).
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING,
                   request_.accept_encoding ? request_.accept_encoding->c_str() : "");
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, request_.verify ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, request_.verify ? 2L : 0L);
  if (request_.verify) {
    if (request_.ca_file.empty()) request_.ca_file = program_ca_bundle();
    if (!request_.ca_file.empty()) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, request_.ca_file.c_str());
    }
  }
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Impl::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (request_.receive_buffer_bytes != 0) {
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(request_.receive_buffer_bytes));
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Impl::on_connected);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  // Request bytes leaving count as activity for the idle timer (a whole body going out slowly is
  // not a silent server).
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

  if (request_.auth) {
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy_, CURLOPT_USERNAME, request_.auth->username.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, request_.auth->password.c_str());
  }

  const std::string& method = request_.method;
  const bool producer = std::holds_alternative<BodyProducer>(request_.data);
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !std::holds_alternative<std::monostate>(request_.data)) {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  if (const auto* text = std::get_if<std::string>(&request_.data)) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, text->data());
  } else if (producer) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Impl::on_read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    // Large enough that each piece a session sends goes out as one chunk.
    curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
  }

  // The headers go out in the request's order. Empty entries remove what the transport would add
  // of itself: no "Expect: 100-continue" wait, no invented content type, and no Accept-Encoding
  // the request did not ask for.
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
    if (!request_.accept_encoding && !has_header(request_, "Accept-Encoding")) {
      append("Accept-Encoding:");
    }
    if (!has_header(request_, "Content-Type") && method != "GET" && method != "HEAD") {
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
}

Transfer::Impl::~Impl() {
  if (waker_) waker_->attach(nullptr);
  curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

int Transfer::Impl::on_connected(void* self, char*, char*, int, int) {
  auto* t = static_cast<Impl*>(self);
  t->connected_ = true;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

size_t Transfer::Impl::on_write(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Impl*>(self);
  const size_t n = size * count;
  t->touch();
  if (!t->headers_done_) {
    // Only an answer's own body follows its final header block; anything else is no answer.
    t->callback_error_ = std::make_exception_ptr(
        BrokenAnswerError("The answer's body came before its final header block"));
    return 0;
  }
  if (t->sink_ == nullptr) {
    // Nobody reads yet: one piece is kept, and receiving pauses at the next, which waits in
    // libcurl with what else it decoded from the same read (the rest waits in the connection)
    // until it is asked for, so a fast peer cannot fill the client's memory. On resuming, all
    // that waited in libcurl is taken at once: pausing again at each piece would have libcurl
    // copy the rest of its read every time.
    if (!t->received_.empty() && !t->resuming_) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->received_.emplace_back(data, n);
    return n;
  }
  try {
    t->sink_->write(std::string_view(data, n));
  } catch (...) {
    t->callback_error_ = std::current_exception();
    return 0;  // ends the exchange with a write error
  }
  return n;
}

size_t Transfer::Impl::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Impl*>(self);
  const size_t total = size * count;
  t->touch();
  t->header_bytes_ += total;
  if (t->header_bytes_ > t->request_.max_header_bytes) {
    t->callback_error_ = std::make_exception_ptr(TransportError(
        "The answer's headers exceed " + std::to_string(t->request_.max_header_bytes) + " bytes"));
    return 0;
  }
  if (t->headers_done_) return total;  // trailers of a chunked body
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    t->block_.clear();
  } else if (line == "\r\n" || line == "\n") {
    // The end of a header block: the answer's own unless it is interim (1xx).
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code < 100 || code > 999) {
      // libcurl took the head for HTTP but found no status in it: no final header block would
      // ever come, and the body would wait for one.
      t->callback_error_ =
          std::make_exception_ptr(BrokenAnswerError("The answer's head holds no HTTP status"));
      return 0;
    }
    if (code >= 200 && !t->headers_complete(code)) {
      t->ended_after_headers_ = !t->callback_error_;
      return 0;  // ends the exchange before any of the body
    }
  } else if (std::optional<HeaderField> field = parse_header_line(line)) {
    t->block_.emplace_back(field->name, field->value);
  }
  return total;
}

bool Transfer::Impl::headers_complete(long status) {
  headers_done_ = true;
  status_ = static_cast<int>(status);
  if (is_followed_redirect(status_)) {
    const std::optional<std::string> location = owner_.header("Location");
    if (location && !location->empty()) {
      redirect_url_ = resolve_reference(request_.url, *location).value_or(*location);
      return false;  // the redirect is followed, if at all, by another exchange
    }
  }
  if (choose_ == nullptr) return true;
  try {
    sink_ = (*choose_)(owner_);
  } catch (...) {
    callback_error_ = std::current_exception();
    return false;
  }
  return sink_ != nullptr;
}

int Transfer::Impl::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t,
                                curl_off_t uploaded) {
  auto* t = static_cast<Impl*>(self);
  if (uploaded != t->uploaded_) {
    t->uploaded_ = uploaded;
    t->touch();
  }
  return 0;
}

size_t Transfer::Impl::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<Impl*>(self);
  const size_t capacity = size * count;
  if (t->upload_offset_ == t->upload_piece_.size()) {
    try {
      // Empty pieces are skipped: a zero-length chunk would end the body early.
      for (;;) {
        // A final answer that came while the body was still being produced ends the body: the
        // server wants no more of it, and the producer keeps what it has not handed over.
        if (t->headers_done_) return 0;
        BodyPiece piece = std::get<BodyProducer>(t->request_.data)();
        if (piece.is_end()) return 0;
        if (const std::shared_ptr<BodyWaker>& waker = piece.waker()) {
          if (waker != t->waker_) {
            if (t->waker_) t->waker_->attach(nullptr);
            t->waker_ = waker;
            t->waker_->attach([multi = t->multi_] { curl_multi_wakeup(multi); });
          }
          t->upload_paused_ = true;
          return CURL_READFUNC_PAUSE;
        }
        if (!piece.data()->empty()) {
          t->upload_piece_ = std::move(*piece.data());
          t->upload_offset_ = 0;
          break;
        }
      }
    } catch (...) {
      t->callback_error_ = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }
  const size_t n = std::min(capacity, t->upload_piece_.size() - t->upload_offset_);
  std::memcpy(buffer, t->upload_piece_.data() + t->upload_offset_, n);
  t->upload_offset_ += n;
  t->touch();
  return n;
}

void Transfer::Impl::fail(CURLcode code) {
  if (callback_error_) std::rethrow_exception(callback_error_);
  // Our own callbacks refuse data only with a reason of their own (or once the headers have ended
  // the exchange on purpose), so these two come from libcurl's reading of the answer, and its
  // words for them ("Out of memory", "Failed writing received data to disk/application") would
  // name the wrong fault.
  if (code == CURLE_OUT_OF_MEMORY && !headers_done_) {
    // What libcurl fails a header line longer than its buffer with.
    throw TransportError("The answer has a header line of more than " +
                         std::to_string(MAX_HEADER_LINE_BYTES) + " bytes");
  }
  if (code == CURLE_WRITE_ERROR) {
    // What libcurl's decoder fails bytes after the end of a compressed stream with: a second gzip
    // member, say, which it does not decode.
    throw TransportError("The compressed answer has data after its end");
  }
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
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    // What libcurl ends some answers it cannot read with, such as a chunked body whose trailers
    // hold a line that is no header field (every option was set before the exchange began).
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      throw BrokenAnswerError(detail);
    default:
      throw TransportError(detail);
  }
}

void Transfer::Impl::resume() {
  if (!paused_) return;
  paused_ = false;
  resuming_ = true;
  const CURLcode code = curl_easy_pause(easy_, CURLPAUSE_CONT);
  resuming_ = false;
  if (callback_error_) std::rethrow_exception(callback_error_);
  // An exchange that failed while paused refuses to go on; its own failure is reported once what
  // was received before it has been taken.
  if (code != CURLE_OK && !done_) fail(code);
}

template <typename Ready>
void Transfer::Impl::drive(Ready ready) {
  for (;;) {
    if (ready()) return;
    // A failure that came with data still unread waits until that data has been taken.
    if (done_) {
      if (result_ != CURLE_OK && !ended_after_headers_) fail(result_);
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
    if (callback_error_) std::rethrow_exception(callback_error_);
    if (ready() || done_) continue;
    // A paused upload goes on once its producer may have a piece, or once the answer has come
    // (which ends the body).
    if (upload_paused_ && (headers_done_ || waker_->take_wake())) {
      upload_paused_ = false;
      const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT);
      if (callback_error_) std::rethrow_exception(callback_error_);
      if (resumed != CURLE_OK && !done_) fail(resumed);
      continue;
    }

    // Wake up when the idle time-out is due, so that it is noticed on time.
    int wait_ms = 1000;
    if (idle_limit_ && connected_) {
      const auto idle = Clock::now() - last_activity_;
      if (idle >= *idle_limit_) {
        throw TimeoutError("Read timed out: no data for " + seconds_text(*request_.timeout) +
                           " seconds");
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*idle_limit_ - idle);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
    }
    // An event on a socket of the exchange is bytes received (or the peer's end, which ends the
    // exchange), or room to send request bytes that are waiting: data either way, whether or not
    // it completes a header line or a piece.
    int events = 0;
    curl_multi_poll(multi_, nullptr, 0, wait_ms, &events);
    if (events > 0) touch();
  }
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void check_redirect_target(const std::string& location) {
  if (!is_http_url(location)) {
    throw TransportError("Refused to follow the redirect to '" + location +
                         "': only http and https URLs are requested");
  }
  if (!origin_of(location)) {
    throw TransportError("Refused to follow the redirect to '" + location +
                         "': it is not a URL that can be requested");
  }
}

// ---------------------------------------------------------------------------------------------
// Transfer

Transfer::Transfer(TransferRequest request) : request_(std::move(request)) {
  if (request_.timeout && !(*request_.timeout > 0)) {
    throw TransportError("Invalid time-out " + seconds_text(*request_.timeout) +
                         ": it must be greater than 0 seconds");
  }
  if (!is_http_url(request_.url)) {
    throw TransportError("Refused to request '" + request_.url +
                         "': only http and https URLs are requested");
  }
  ensure_curl_initialised();
  impl_ = std::make_unique<Impl>(request_, *this);
}

Transfer::~Transfer() = default;

int Transfer::wait_for_headers() {
  impl_->drive([this] { return impl_->headers_done_; });
  if (!impl_->headers_done_) {
    throw ConnectionError("The connection ended before a complete answer arrived");
  }
  return impl_->status_;
}

int Transfer::exchange(const BodyChoice& choose) {
  impl_->choose_ = &choose;
  try {
    wait_for_headers();
    impl_->drive([] { return false; });
  } catch (...) {
    impl_->choose_ = nullptr;
    impl_->sink_ = nullptr;
    throw;
  }
  impl_->choose_ = nullptr;
  impl_->sink_ = nullptr;
  return impl_->status_;
}

int Transfer::status() const noexcept { return impl_->status_; }

std::optional<std::string> Transfer::header(std::string_view name) const {
  for (auto it = impl_->block_.rbegin(); it != impl_->block_.rend(); ++it) {
    if (header_name_is(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> Transfer::redirect_url() const { return impl_->redirect_url_; }

std::int64_t Transfer::content_length() const {
  curl_off_t length = -1;
  curl_easy_getinfo(impl_->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

bool Transfer::next_piece(std::string& piece) {
  // Each call is one wait for data: the idle timer starts afresh.
  if (impl_->received_.empty()) {
    impl_->touch();
    impl_->resume();
  }
  impl_->drive([this] { return !impl_->received_.empty(); });
  if (impl_->received_.empty()) return false;
  piece = std::move(impl_->received_.front());
  impl_->received_.pop_front();
  return true;
}

}  // namespace transport
