#include "cli/http.h"

#include "cli/config.h"
#include "cli/util/address.h"
#include "cli/util/body_pipe.h"
#include "cli/util/exceptions.h"
#include "cli/util/http_get.h"
#include "cli/util/text.h"
#include "json/member_reader.h"
#include "transport/auth.h"
#include "transport/held_body.h"
#include "utf8/check.h"
#include "utf8/stream.h"

namespace cli {

namespace {

// HTTP Basic sends the credentials as ISO-8859-1 bytes.
std::string latin1(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::next(text, pos);
    if (c > 0xFF) {
      throw std::runtime_error("The credentials hold a character outside ISO-8859-1");
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The master's credentials for HTTP Basic, when the file holds both. Each must be a text: a
// number, list, table, boolean or date has no characters to send, so it fails the read before
// any request.
std::optional<transport::BasicAuth> master_credentials(const Config& config) {
  std::optional<StoredValue> principal = config.principal();
  std::optional<StoredValue> secret = config.secret();
  if (!principal || !secret) return std::nullopt;
  auto text = [](const StoredValue& value, const char* name) {
    if (!value.is_text) {
      throw std::runtime_error(std::string("The 'master->") + name +
                               "' field must be a text to form the authorization header");
    }
    return latin1(value.text);
  };
  return transport::BasicAuth{text(*principal, "principal"), text(*secret, "secret")};
}

// Builds the URL of a read and does `get` with it and the read's options, turning every
// failure into the reader's own.
template <class Get>
auto open_endpoint(std::string_view addr, std::string_view endpoint, const Config& config,
                   const std::optional<Query>& query, Get get) {
  std::string url;
  try {
    url = sanitize_address(addr);
  } catch (const std::exception& e) {
    throw CLIException("Unable to sanitize address '" + std::string(addr) +
                       "': " + full_message(e));
  }
  url += '/';
  url += endpoint;
  try {
    if (query) url += '?' + form_encode(*query);
    HttpGetOptions options;
    options.credentials = master_credentials(config);
    options.timeout_seconds = static_cast<long>(config.agent_timeout());
    return get(url, options);
  } catch (const std::exception& e) {
    throw CLIException("Unable to open url '" + url + "': " + full_message(e));
  }
}

[[noreturn]] void not_json(const std::string& body, const std::string& error) {
  throw CLIException("Could not load JSON from '" + body + "': " + error);
}

// Takes the body of each attempt as it arrives: checks its UTF-8, hands it to the element
// reader and keeps the start of it for the message of a body that is not JSON.
class ElementBody : public BodySink {
  static constexpr std::size_t KEPT_BYTES = SHOWN_BODY_BYTES + 4;

 public:
  ElementBody(std::string_view key, json::ElementSink& elements)
      : reader_(std::string(key), elements, transport::MAX_HELD_BODY_BYTES) {}

  void reset() override {
    utf8_.reset();
    reader_.reset();
    shown_.clear();
    size_ = 0;
  }

  void write(std::string_view piece) override {
    size_ += piece.size();
    // A few bytes more than are shown, to find where the character at the cut begins.
    if (shown_.size() < KEPT_BYTES) shown_.append(piece.substr(0, KEPT_BYTES - shown_.size()));
    if (utf8_.failed()) return;
    utf8_.write(piece);
    if (!utf8_.failed()) reader_.write(piece);
  }

  // The end of the body: its UTF-8 fault, if any, fails the read.
  void check_utf8() {
    if (auto error = utf8_.finish()) throw std::runtime_error(*error);
  }

  // The end of the body, read as JSON.
  json::Member finish() {
    try {
      return reader_.finish();
    } catch (const json::ParseError& e) {
      if (size_ <= SHOWN_BODY_BYTES) {
        // The body is held whole: the message names the fault as decoding it whole does.
        std::string body = shown_;
        json::reserve_padding(body);
        try {
          json::parse(std::move(body));
        } catch (const json::ParseError& whole) {
          not_json(shown_, whole.what());
        }
        not_json(shown_, e.what());
      }
      // The start of a longer body, cut where a character begins, and its size.
      not_json(transport::cut_text(shown_, SHOWN_BODY_BYTES, size_), full_message(e));
    }
  }

 private:
  utf8::Stream utf8_;
  json::MemberReader reader_;
  std::string shown_;
  std::size_t size_ = 0;
};

}  // namespace

std::string read_endpoint(std::string_view addr, std::string_view endpoint, const Config& config,
                          const std::optional<Query>& query) {
  return open_endpoint(addr, endpoint, config, query,
                       [](const std::string& url, const HttpGetOptions& options) {
                         HttpAnswer answer = http_get(url, options);
                         if (auto error = utf8::first_error(answer.body))
                           throw std::runtime_error(*error);
                         return std::move(answer.body);
                       });
}

json::Value get_json(std::string_view addr, std::string_view endpoint, const Config& config,
                     const std::optional<Query>& query) {
  std::string body = read_endpoint(addr, endpoint, config, query);
  json::reserve_padding(body);
  try {
    return json::parse(std::move(body));
  } catch (const json::ParseError& e) {
    not_json(transport::shown_text(body, SHOWN_BODY_BYTES), e.what());
  }
}

json::Member get_json_elements(std::string_view addr, std::string_view endpoint,
                               const Config& config, const std::optional<Query>& query,
                               std::string_view key, json::ElementSink& elements) {
  ElementBody body(key, elements);
  open_endpoint(addr, endpoint, config, query,
                [&](const std::string& url, const HttpGetOptions& options) {
                  // The body is checked and decoded on a thread of its own while it arrives.
                  BodyPipe pipe(body);
                  http_get(url, options, pipe);
                  pipe.finish();
                  body.check_utf8();
                  return 0;
                });
  return body.finish();
}

}  // namespace cli
