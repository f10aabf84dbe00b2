#pragma once

// Small URL helpers of the HTTP transport, on libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace transport {

// Scheme and host in lower case, and the port (the scheme's default when the URL names none).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL, or none when it cannot be parsed.
std::optional<Origin> origin_of(const std::string& url);

// Whether both URLs parse and have the same scheme, host and port.
bool same_origin(const std::string& a, const std::string& b);

// `reference` (a redirect's Location: a URL, or a path, query or network path relative to `base`)
// resolved against the absolute URL `base` as libcurl resolves a redirect that it follows, spaces
// and bytes outside ASCII percent-encoded; a fragment alone (or nothing) names `base` itself, its
// fragment replaced. None when either cannot be parsed.
std::optional<std::string> resolve_reference(const std::string& base, const std::string& reference);

// Whether the URL's scheme is "http" or "https" (in any case): the only ones the transport
// talks, for a first request and for a redirect alike.
bool is_http_url(std::string_view url);

// A URL split into its six parts as a generic URL parser splits it: the scheme in lower case,
// ";params" only for the schemes whose paths carry them.
struct UrlParts {
  std::string scheme, netloc, path, params, query, fragment;
  bool operator==(const UrlParts&) const = default;
};
UrlParts split_url(std::string_view url);
// The URL text rebuilt from its parts ("//" before the path for the schemes with a network
// location).
std::string join_url(const UrlParts& parts);

// `base` without its trailing slashes, one "/", `other` without its leading slashes.
std::string join_path(std::string_view base, std::string_view other);

// `url` with `query` appended before its fragment, after "?" or, when it has a query, "&";
// `url` itself when `query` is empty.
std::string append_query(const std::string& url, const std::string& query);

}  // namespace transport
