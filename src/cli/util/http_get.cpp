#include "cli/util/http_get.h"

#include <curl/curl.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Handle {
  Handle() : curl(curl_easy_init()) {
    if (!curl) throw HttpGetError("Unable to create an HTTP client handle");
  }
  ~Handle() { curl_easy_cleanup(curl); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* curl;
};

// What one attempt collects while it runs.
struct Attempt {
  CURL* curl = nullptr;
  std::string body;
  // Where the body goes when it is not held, and what the sink threw.
  BodySink* sink = nullptr;
  std::exception_ptr sink_error;
  std::optional<std::string> retry_after;
  bool reserved = false;
  // Idle timer: the answer must keep moving once the connection is made.
  long timeout_seconds = 0;
  bool connected = false;
  bool idle_timed_out = false;
  curl_off_t moved = -1;
  Clock::time_point last_move;
};

// Asks the kernel to back a large body's memory with huge pages: filling tens of megabytes
// through ordinary pages costs a page fault per 4 KiB, which took longer than the transfer.
void back_with_huge_pages(std::string& body) {
  constexpr std::size_t kHuge = 2 * 1024 * 1024;
  if (body.capacity() < 4 * kHuge) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(body.data());
  std::uintptr_t end = begin + body.capacity();
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* attempt = static_cast<Attempt*>(user);
  std::size_t n = size * count;
  if (attempt->sink != nullptr) {
    try {
      attempt->sink->write(std::string_view(data, n));
    } catch (...) {
      attempt->sink_error = std::current_exception();
      return 0;  // ends the transfer with a write error
    }
    return n;
  }
  if (!attempt->reserved) {
    // Size the body once from the announced length, with room for the JSON reader.
    attempt->reserved = true;
    curl_off_t length = -1;
    curl_easy_getinfo(attempt->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      attempt->body.reserve(static_cast<std::size_t>(length) + simdjson::SIMDJSON_PADDING);
      back_with_huge_pages(attempt->body);
    }
  }
  attempt->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* attempt = static_cast<Attempt*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view NAME = "retry-after:";
  if (line.size() > NAME.size()) {
    bool match = true;
    for (std::size_t i = 0; i < NAME.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(line[i])) == NAME[i];
    }
    if (match) {
      std::string_view value = line.substr(NAME.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      attempt->retry_after = std::string(value);
    }
  } else if (line.rfind("HTTP/", 0) == 0) {
    attempt->retry_after.reset();  // a new header block
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* attempt = static_cast<Attempt*>(user);
  Clock::time_point now = Clock::now();
  if (!attempt->connected) {
    // Connecting and the TLS handshake are bounded by the connect time-out; the idle timer
    // starts when the request is about to go out.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(attempt->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer <= 0) return 0;
    attempt->connected = true;
    attempt->last_move = now;
  }
  if (dlnow + ulnow != attempt->moved) {
    attempt->moved = dlnow + ulnow;
    attempt->last_move = now;
    return 0;
  }
  if (now - attempt->last_move >= std::chrono::seconds(attempt->timeout_seconds)) {
    attempt->idle_timed_out = true;
    return 1;
  }
  return 0;
}

// Failures of the request itself: nothing reached the server, or the answer broke off.
bool is_retryable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_ABORTED_BY_CALLBACK:  // the idle timer
      return true;
    default:
      return false;
  }
}

// The wait a Retry-After value asks for: seconds, or an HTTP date.
std::chrono::seconds retry_after_wait(const std::string& value) {
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
    return std::chrono::seconds(std::stoll(value.substr(0, 12)));
  }
  time_t when = curl_getdate(value.c_str(), nullptr);
  if (when < 0) return std::chrono::seconds(-1);
  time_t now = time(nullptr);
  return std::chrono::seconds(when > now ? when - now : 0);
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  Origin origin;
  for (auto [part, field, flags] :
       {std::tuple{CURLUPART_SCHEME, &origin.scheme, 0u},
        std::tuple{CURLUPART_HOST, &origin.host, 0u},
        std::tuple{CURLUPART_PORT, &origin.port, unsigned(CURLU_DEFAULT_PORT)}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return {};
    *field = text;
    curl_free(text);
  }
  for (auto* field : {&origin.scheme, &origin.host}) {
    for (char& c : *field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return origin;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace {

HttpAnswer get(const std::string& start_url, const HttpGetOptions& options, BodySink* sink) {
  if (options.timeout_seconds <= 0) {
    throw HttpGetError("Timeout value must be greater than 0, not " +
                       std::to_string(options.timeout_seconds));
  }
  // Longer waits than this are no waits at all, and keep the clock arithmetic in range.
  const long timeout = std::min(options.timeout_seconds, 1'000'000'000L);
  global_init();
  Handle handle;
  CURL* curl = handle.curl;
  char error[CURL_ERROR_SIZE];
  Attempt attempt;
  attempt.curl = curl;
  attempt.sink = sink;
  attempt.timeout_seconds = timeout;

  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &attempt);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &attempt);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());

  std::string url = start_url;
  bool send_credentials = options.credentials.has_value();
  int remaining = options.retries;
  for (;;) {
    attempt.body.clear();
    if (sink != nullptr) sink->reset();
    attempt.reserved = false;
    attempt.retry_after.reset();
    attempt.connected = false;
    attempt.idle_timed_out = false;
    attempt.moved = -1;
    error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (send_credentials) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_USERNAME, options.credentials->username.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, options.credentials->password.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    }

    CURLcode code = curl_easy_perform(curl);
    if (attempt.sink_error) std::rethrow_exception(attempt.sink_error);
    if (code != CURLE_OK) {
      if (is_retryable(code) && remaining > 0) {
        --remaining;
        continue;
      }
      if (attempt.idle_timed_out) {
        throw HttpGetError("Read timed out: no data for " +
                           std::to_string(options.timeout_seconds) + " seconds");
      }
      throw HttpGetError(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location != nullptr) {
      if (remaining <= 0) {
        throw HttpGetError("Exceeded " + std::to_string(options.retries) + " redirects");
      }
      --remaining;
      std::string next = location;
      if (send_credentials && origin_of(next) != origin_of(url)) send_credentials = false;
      url = std::move(next);
      continue;
    }
    if ((status == 413 || status == 429 || status == 503) && attempt.retry_after && remaining > 0) {
      std::chrono::seconds wait = retry_after_wait(*attempt.retry_after);
      if (wait.count() >= 0) {
        --remaining;
        std::this_thread::sleep_for(wait);
        continue;
      }
    }
    return HttpAnswer{status, std::move(attempt.body)};
  }
}

}  // namespace

HttpAnswer http_get(const std::string& url, const HttpGetOptions& options) {
  return get(url, options, nullptr);
}

HttpAnswer http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink) {
  return get(url, options, &sink);
}

std::string program_ca_bundle() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path bundle = program.parent_path() / "cacert.pem";
  return std::filesystem::is_regular_file(bundle, ec) ? bundle.string() : std::string();
}

}  // namespace cli
