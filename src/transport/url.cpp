/*
 * Compares, resolves, splits and rebuilds URL text without opening a connection. The origin and
 * redirect functions hand the text to libcurl's URL parser through a handle that frees itself on
 * return, and report what libcurl refuses as an empty optional. The split and join functions work
 * on the characters alone, accept whatever text they get, and choose their rules by looking up the
 * scheme in fixed lists. No state is kept between calls.
 */
#include "transport/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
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
    // libcurl allocates the string for the caller, so it is copied into the field before being
    // released with curl_free.
    curl_free(text);
  }
  origin.scheme = lower(origin.scheme);
  origin.host = lower(origin.host);
  return origin;
}

bool same_origin(const std::string& a, const std::string& b) {
  const std::optional<Origin> first = origin_of(a);
  // Two empty optionals compare equal, so without testing `first` two unparsable URLs would count
  // as the same origin.
  return first && first == origin_of(b);
}

std::optional<std::string> resolve_reference(const std::string& base,
                                             const std::string& reference) {
  // A fragment alone, or nothing, names the document at `base` itself. libcurl would take it for
  // a relative path and resolve it against the base's directory ("#x" from "/a/b?q" to "/a/#x").
  std::string same_document;
  if (reference.empty() || reference.front() == '#') {
    same_document = base.substr(0, base.find('#')) + reference;
  }
  UrlHandle u(curl_url(), &curl_url_cleanup);
  // Setting a URL on a handle that holds one resolves it against the one held.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL,
                   same_document.empty() ? reference.c_str() : same_document.c_str(),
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

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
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
  // The fragment is cut before the query because a "?" after "#" belongs to the fragment: "/p#a?b"
  // has the fragment "a?b" and no query.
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

std::string join_url(const UrlParts& parts) {
  std::string url = parts.path;
  if (!parts.params.empty()) url += ";" + parts.params;
  if (!parts.netloc.empty() ||
      (!parts.scheme.empty() && uses_netloc(parts.scheme) && !url.starts_with("//"))) {
    // Without this slash a relative path would run into the host: netloc "h" and path "p" must
    // give "//h/p", not "//hp".
    if (!url.empty() && url.front() != '/') url.insert(0, "/");
    url = "//" + parts.netloc + url;
  }
  if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
  if (!parts.query.empty()) url += "?" + parts.query;
  if (!parts.fragment.empty()) url += "#" + parts.fragment;
  return url;
}

// The fragment is set aside first, since text added after "#" would become part of it. "/a?x=1#f"
// with "y=2" gives "/a?x=1&y=2#f". `query` is inserted as it stands, so it must already be
// encoded.
std::string append_query(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  const std::size_t hash = url.find('#');
  std::string base = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  base += base.find('?') == std::string::npos ? '?' : '&';
  return base + query + fragment;
}

std::string join_path(std::string_view base, std::string_view other) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!other.empty() && other.front() == '/') other.remove_prefix(1);
  // The slash is written even when a side is empty: "" and "x" give "/x". Slashes at the end of
  // `other` stay.
  std::string joined(base);
  joined += '/';
  joined += other;
  return joined;
}

}  // namespace transport
