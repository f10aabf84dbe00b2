#include "cli/util/http_get.h"

#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "transport/held_body.h"
#include "transport/response_headers.h"
#include "transport/transfer.h"
#include "transport/url.h"

namespace cli {

namespace {

// Asks the kernel to back a large body's memory with huge pages: filling tens of megabytes
// through ordinary pages costs a page fault per 4 KiB, which took longer than the transfer.
void back_with_huge_pages(std::string& body) {
  constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
  if (body.capacity() < 4 * HUGE_PAGE_BYTES) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(body.data());
  std::uintptr_t end = begin + body.capacity();
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

// Makes room for a whole body from its announced length (never past the bound: the peer names
// it), with room for the JSON reader to read it in place.
void reserve_announced(std::string& body, std::size_t limit, std::int64_t announced) {
  if (announced <= 0) return;
  body.reserve(std::min(static_cast<std::size_t>(announced), limit) + simdjson::SIMDJSON_PADDING);
  back_with_huge_pages(body);
}

bool honours_retry_after(long status) { return status == 413 || status == 429 || status == 503; }

HttpAnswer get(const std::string& start_url, const HttpGetOptions& options, BodySink* sink) {
  if (options.timeout_seconds <= 0) {
    throw HttpGetError("Timeout value must be greater than 0, not " +
                       std::to_string(options.timeout_seconds));
  }
  transport::TransferRequest request;
  request.timeout = static_cast<double>(options.timeout_seconds);
  request.ca_file = options.ca_file;
  request.accept_encoding = "gzip, deflate";
  // Endpoint bodies are taken as they arrive: large reads, fewer callbacks.
  request.receive_buffer_bytes = 256 * 1024;

  std::string url = start_url;
  bool send_credentials = options.credentials.has_value();
  int remaining = options.retries;
  for (;;) {
    if (sink != nullptr) sink->reset();
    request.url = url;
    request.auth = send_credentials ? options.credentials : std::nullopt;
    try {
      transport::Transfer transfer(request);
      HttpAnswer answer;
      std::optional<transport::HeldBody> held;
      std::optional<std::chrono::seconds> wait;  // asked for by Retry-After
      // Decided from the status and headers alone, before any of the body arrives: a body that
      // is not the answer (a redirect's, or one asked for again) is never read, and the body
      // that is goes straight to its sink.
      answer.status = transfer.exchange([&](const transport::Transfer& t) -> transport::PieceSink* {
        if (honours_retry_after(t.status()) && remaining > 0) {
          if (std::optional<std::string> value = t.header("Retry-After")) {
            wait = transport::retry_after_wait(*value, std::time(nullptr));
            if (wait) return nullptr;
          }
        }
        if (sink != nullptr) return sink;
        const bool success = t.status() >= 200 && t.status() < 300;
        const std::size_t limit = success ? options.max_body_bytes : options.max_error_body_bytes;
        reserve_announced(answer.body, limit, t.content_length());
        return &held.emplace(answer.body, limit, transport::PastBound::fail,
                             "The answer (HTTP " + std::to_string(t.status()) +
                                 ") has a body of more than " + std::to_string(limit) + " bytes");
      });
      if (std::optional<std::string> next = transfer.redirect_url()) {
        if (remaining <= 0) {
          throw HttpGetError("Exceeded " + std::to_string(options.retries) + " redirects");
        }
        transport::check_redirect_target(*next);
        --remaining;
        if (send_credentials && !transport::same_origin(*next, url)) send_credentials = false;
        url = std::move(*next);
        continue;
      }
      if (wait) {
        --remaining;
        options.sleeper->sleep_for(*wait);
        continue;
      }
      if (held && answer.body.capacity() < answer.body.size() + simdjson::SIMDJSON_PADDING) {
        answer.body.reserve(answer.body.size() + simdjson::SIMDJSON_PADDING);
      }
      return answer;
    } catch (const transport::TransportError& e) {
      // Failures to connect, to send or to read, time-outs included, are tried again.
      const bool again = dynamic_cast<const transport::ConnectionError*>(&e) != nullptr ||
                         dynamic_cast<const transport::TimeoutError*>(&e) != nullptr ||
                         dynamic_cast<const transport::BrokenAnswerError*>(&e) != nullptr;
      if (again && remaining > 0) {
        --remaining;
        continue;
      }
      throw HttpGetError(e.what());
    }
  }
}

}  // namespace

HttpAnswer http_get(const std::string& url, const HttpGetOptions& options) {
  return get(url, options, nullptr);
}

HttpAnswer http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink) {
  return get(url, options, &sink);
}

}  // namespace cli
