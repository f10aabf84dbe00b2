#include "transport/url.h"

#include <gtest/gtest.h>

namespace transport {
namespace {

// Credentials go along a redirect only to the same origin: scheme, host and port, the scheme's
// default port when the URL names none.
TEST(SameOrigin, ComparesSchemeHostAndPort) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"http://master1/a", "http://master1/b", true},
      {"http://master1", "http://master1:80/x", true},
      {"https://master1", "https://master1:443/x", true},
      {"HTTP://Master1/", "http://master1/", true},
      {"http://user:pw@master1/", "http://master1/", true},
      {"http://master1", "http://master1:8080", false},
      {"https://master1", "http://master1:443", false},
      {"http://master1", "http://master2", false},
      // Two "@" in the authority: not a URL the transport requests, so never the same origin.
      {"http://u@v@master1/a", "http://master1/a", false},
      {"not a url", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_origin(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(ResolveReference, ResolvesAsARedirectIsFollowed) {
  const std::string base = "http://127.0.0.1:9/a/b?q=1";
  const struct {
    std::string reference;
    std::optional<std::string> resolved;
  } cases[] = {
      {"/x", "http://127.0.0.1:9/x"},
      {"c?d=1", "http://127.0.0.1:9/a/c?d=1"},
      {"../up", "http://127.0.0.1:9/up"},
      {"?other", "http://127.0.0.1:9/a/b?other"},
      // A fragment alone names the document just requested: its path and query stay.
      {"#x", "http://127.0.0.1:9/a/b?q=1#x"},
      {"?q#x", "http://127.0.0.1:9/a/b?q#x"},
      {"", "http://127.0.0.1:9/a/b?q=1"},
      {"//master1:1/y", "http://master1:1/y"},
      {"https://master1/z", "https://master1/z"},
      {"/with space", "http://127.0.0.1:9/with%20space"},
      {"ftp://master1/f", "ftp://master1/f"},
      {"http://", std::nullopt},
      {"mailto:x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_reference(base, c.reference), c.resolved) << c.reference;
  }
}

}  // namespace
}  // namespace transport
