#include "transport/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <tuple>

namespace transport {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

}  // namespace

std::optional<Origin> origin_of(const std::string& url) {
  UrlHandle u(curl_url(), &curl_url_cleanup);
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
  origin.scheme = lower(origin.scheme);
  origin.host = lower(origin.host);
  return origin;
}

bool same_origin(const std::string& a, const std::string& b) {
  const std::optional<Origin> first = origin_of(a);
  return first && first == origin_of(b);
}

std::optional<std::string> resolve_reference(const std::string& base,
                                             const std::string& reference) {
  UrlHandle u(curl_url(), &curl_url_cleanup);
  // Setting a URL on a handle that holds one resolves it against the one held.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved = text;
  curl_free(text);
  return resolved;
}

bool is_http_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lower(std::string(url.substr(0, colon)));
  return scheme == "http" || scheme == "https";
}

}  // namespace transport
