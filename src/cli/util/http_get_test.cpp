/*
 * Runs http_get over real connections to test servers and checks both ends: the answer, sink
 * content or exception the caller gets, and the requests or connections the server counted. The
 * server's counts are what show attempts, redirects and early refusals, since the caller sees just
 * the final result. Handlers are registered before start(), and many capture variables of the test
 * by reference, so that their answers change with the number of calls or with the case being run.
 * Waits go through a replaceable sleeper where a test would otherwise have to sit them out.
 */
#include "cli/util/http_get.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/allocated_bytes.h"
#include "testing/dropping_server.h"
#include "testing/free_port.h"
#include "testing/http_server.h"
#include "testing/raw_http_server.h"
#include "testing/tls_server.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using testing_support::DroppingServer;
using testing_support::HttpServer;

// Changes nothing but the time-out. The other options keep the defaults of HttpGetOptions, and the
// counts expected below (four attempts, three redirects) rest on those defaults.
HttpGetOptions quick(long timeout = 5) {
  HttpGetOptions options;
  options.timeout_seconds = timeout;
  return options;
}

// A header that is absent gives the same empty string as one sent empty, so tests that need its
// absence ask has_header() instead.
std::string header(const testing_support::RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

TEST(HttpGet, ReturnsBodyAndStatusOfAnyAnswerDecodingGzip) {
  HttpServer server;
  std::string big(100000, 'x');
  server.get("/ok", [&](const auto&, auto& res) {
    res.set_content("{\"data\": \"" + big + "\"}", "application/json");
  });
  server.get("/missing", [](const auto&, auto& res) {
    res.status = 404;
    res.set_content("<html>no</html>", "text/html");
  });
  server.start();

  HttpAnswer ok = http_get(server.url() + "/ok", quick());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"data\": \"" + big + "\"}");
  // A JSON reader may read a little past the end of its text, so the body has to come with at
  // least 64 spare bytes of capacity, not just the right content.
  EXPECT_GE(ok.body.capacity(), ok.body.size() + 64) << "no room for the JSON reader";
  // An error status is an answer like any other: it comes back with its body and does not throw.
  HttpAnswer missing = http_get(server.url() + "/missing", quick());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<html>no</html>");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(header(requests[0], "Accept-Encoding"), HasSubstr("gzip"));
  EXPECT_FALSE(requests[0].has_header("Authorization"));
}

// Records what a streamed GET hands over; throws once `limit` bytes have arrived.
struct RecordingSink : BodySink {
  // Called before the body of an attempt, so what an earlier attempt delivered must be dropped
  // here; otherwise "busy" would stay in front of the real body.
  void reset() override {
    ++resets;
    body.clear();
  }
  void write(std::string_view piece) override {
    body.append(piece);
    ++pieces;
    // Checked after appending: a body of exactly `limit` bytes passes, and a longer one is kept up
    // to the end of the piece that crossed the limit. The type differs from HttpGetError, so a
    // test can tell the sink's failure from one of the GET.
    if (body.size() > limit) throw std::length_error("sink is full");
  }
  std::string body;
  int resets = 0;
  int pieces = 0;
  // The largest std::size_t, so a sink throws only in a test that lowers it.
  std::size_t limit = static_cast<std::size_t>(-1);
};

TEST(HttpGet, StreamedBodyReachesTheSinkWithAResetForEachAttempt) {
  HttpServer server;
  std::string big(1000000, 'y');
  int calls = 0;
  server.get("/again", [&](const auto&, auto& res) {
    // The first request alone is turned away, with a wait of zero seconds; each later one gets the
    // large body.
    if (++calls == 1) {
      res.status = 503;
      res.set_header("Retry-After", "0");
      res.set_content("busy", "text/plain");
      return;
    }
    res.set_content(big, "text/plain");
  });
  server.start();

  RecordingSink sink;
  HttpAnswer answer = http_get(server.url() + "/again", quick(), sink);
  EXPECT_EQ(answer.status, 200);
  // With a sink the body goes there and nowhere else, so the answer carries just the status.
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(sink.body, big) << "the busy answer's body was not forgotten";
  // One reset for the 503 attempt and one for the attempt that succeeded.
  EXPECT_EQ(sink.resets, 2);
  EXPECT_GT(sink.pieces, 1) << "the body was not handed over as it arrived";

  // `calls` is already 2, so this GET receives the large body at its first attempt. The exception
  // thrown by write() must reach the caller with its own type.
  RecordingSink full;
  full.limit = 1000;
  EXPECT_THROW(http_get(server.url() + "/again", quick(), full), std::length_error);
}

TEST(HttpGet, IgnoresProxiesNamedByTheEnvironment) {
  HttpServer server;
  server.get("/", [](const auto&, auto& res) { res.set_content("direct", "text/plain"); });
  server.start();
  // Nothing in this test listens on port 1, so a request sent through the proxy could not bring
  // back "direct". Both spellings are set because HTTP clients differ in which one they read.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  HttpAnswer answer = http_get(server.url() + "/", quick());
  // The environment belongs to the whole process, so the variables are removed before later tests
  // make their own requests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(answer.body, "direct");
}

TEST(HttpGet, RefusesATimeOutThatIsNotPositiveWithoutConnecting) {
  HttpServer server;
  server.start();
  for (long timeout : {0L, -3L}) {
    EXPECT_THROW(http_get(server.url() + "/", quick(timeout)), HttpGetError);
  }
  // No request arrived, so the time-out was rejected before anything was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpGet, RefusedConnectionFailsWithTheClientsDescription) {
  int port = testing_support::free_port();
  try {
    http_get("http://127.0.0.1:" + std::to_string(port) + "/", quick());
    FAIL() << "no error";
  } catch (const HttpGetError& e) {
    // The text comes from the HTTP client library and has to survive into what().
    EXPECT_THAT(e.what(), HasSubstr("Couldn't connect to server"));
  }
}

TEST(HttpGet, ABrokenOffAnswerIsSentAgainThreeTimes) {
  DroppingServer server;
  EXPECT_THROW(http_get(server.url() + "/tasks", quick()), HttpGetError);
  // The first attempt and three more, each on a connection of its own.
  EXPECT_EQ(server.connections(), 4);
}

TEST(HttpGet, SilentServerTimesOutEachOfFourAttempts) {
  HttpServer server;
  server.get("/slow", [&](const auto&, auto& res) {
    // Far longer than the one-second time-out, so no attempt can see "late".
    server.stall(std::chrono::seconds(20));
    res.set_content("late", "text/plain");
  });
  server.start();
  try {
    http_get(server.url() + "/slow", quick(1));
    FAIL() << "no error";
  } catch (const HttpGetError& e) {
    // The message gives the length of the silence that ended an attempt, not the four seconds
    // spent in total.
    EXPECT_STREQ(e.what(), "Read timed out: no data for 1 seconds");
  }
  EXPECT_EQ(server.request_count(), 4u);
}

// /hop/N redirects to /hop/N-1 (relative), /hop/0 answers.
void serve_hops(HttpServer& server) {
  server.get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      // Odd numbers answer 302 and even ones 307, so a chain mixes both: /hop/3 sends 302, /hop/2
      // sends 307, /hop/1 sends 302.
      res.status = n % 2 ? 302 : 307;
      // A bare number replaces the last segment of the path: "2" received from /hop/3 leads to
      // /hop/2.
      res.set_header("Location", std::to_string(n - 1));
    }
  });
}

TEST(HttpGet, FollowsThreeRedirectsAndFailsOnTheFourth) {
  HttpServer server;
  serve_hops(server);
  server.start();
  HttpAnswer answer = http_get(server.url() + "/hop/3", quick());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "arrived");
  // /hop/3, /hop/2, /hop/1 and /hop/0: three redirects and the answer.
  EXPECT_EQ(server.request_count(), 4u);

  try {
    http_get(server.url() + "/hop/4", quick());
    FAIL() << "no error";
  } catch (const HttpGetError& e) {
    EXPECT_STREQ(e.what(), "Exceeded 3 redirects");
  }
  // /hop/4 to /hop/1 are requested. The answer of /hop/1 is the fourth redirect, so the GET fails
  // there and /hop/0 is never asked for.
  EXPECT_EQ(server.request_count(), 4u + 4u);
}

// Redirects and repeated attempts draw on one allowance of three, which is not renewed when the
// URL changes.
TEST(HttpGet, RedirectsLeaveFewerAttemptsAtTheNextUrl) {
  DroppingServer target;
  HttpServer server;
  server.get("/first", [&](const auto&, auto& res) { res.set_redirect("/second"); });
  server.get("/second", [&](const auto&, auto& res) { res.set_redirect(target.url() + "/x"); });
  server.start();
  EXPECT_THROW(http_get(server.url() + "/first", quick()), HttpGetError);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(target.connections(), 2);  // three less two redirects: one more attempt
}

TEST(HttpGet, RetryAfterAsksAgainWithinTheSameCount) {
  HttpServer server;
  int calls = 0;
  server.get("/busy", [&](const auto&, auto& res) {
    // The first two answers ask for another attempt in the two forms of Retry-After: a number of
    // seconds, and a date. The date is long past, so it asks for no wait.
    if (++calls < 3) {
      res.status = calls == 1 ? 503 : 429;
      res.set_header("Retry-After", calls == 1 ? "0" : "Wed, 21 Oct 2015 07:28:00 GMT");
      res.set_content("busy", "text/plain");
    } else {
      res.set_content("ready", "text/plain");
    }
  });
  server.get("/always", [&](const auto&, auto& res) {
    res.status = 503;
    res.set_header("Retry-After", "0");
    res.set_content("still busy", "text/plain");
  });
  server.get("/plain503", [&](const auto&, auto& res) {
    res.status = 503;
    res.set_content("down", "text/plain");
  });
  server.start();

  EXPECT_EQ(http_get(server.url() + "/busy", quick()).body, "ready");
  EXPECT_EQ(server.request_count(), 3u);

  // When the allowance is spent, the last 503 is returned with its body instead of being turned
  // into an exception.
  HttpAnswer spent = http_get(server.url() + "/always", quick());
  EXPECT_EQ(spent.status, 503);
  EXPECT_EQ(spent.body, "still busy");
  EXPECT_EQ(server.request_count(), 3u + 4u);

  // Without Retry-After a 503 is final at once, hence a single request.
  EXPECT_EQ(http_get(server.url() + "/plain503", quick()).body, "down");
  EXPECT_EQ(server.request_count(), 3u + 4u + 1u);
}

TEST(HttpGet, CredentialsStayWithTheFirstOriginOnly) {
  HttpServer other;
  other.get("/back", [](const auto&, auto& res) { res.set_redirect("/dummy"); });
  HttpServer server;
  // Each server redirects to the other, so the URL is filled in after both exist; the handler
  // captures it by reference and reads it when called.
  std::string back;
  other.get("/dummy", [&](const auto&, auto& res) { res.set_redirect(back); });
  server.get("/start", [&](const auto&, auto& res) { res.set_redirect("/same"); });
  server.get("/same", [&](const auto&, auto& res) { res.set_redirect(other.url() + "/back"); });
  server.get("/end", [](const auto&, auto& res) { res.set_content("end", "text/plain"); });
  back = server.url() + "/end";
  other.start();
  server.start();

  HttpGetOptions options = quick();
  // The byte E9 must be encoded as it stands. "6XNz" at the end of the expected header is E9 73
  // 73; a conversion to UTF-8 would put C3 A9 there and change the text.
  options.credentials = transport::BasicAuth{"user", "p\xe9ss"};  // ISO-8859-1 bytes
  // The chain /start, /same, /back, /dummy, /end has four redirects, one more than the default
  // allowance.
  options.retries = 5;
  EXPECT_EQ(http_get(server.url() + "/start", options).body, "end");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header(seen[0], "Authorization"), "Basic dXNlcjpw6XNz");
  EXPECT_EQ(header(seen[1], "Authorization"), "Basic dXNlcjpw6XNz");
  // Returning to the first origin does not bring the credentials back: once dropped, they stay
  // dropped for the rest of the chain.
  EXPECT_FALSE(seen[2].has_header("Authorization")) << "sent again after leaving the origin";
  for (const auto& r : other.requests()) EXPECT_FALSE(r.has_header("Authorization"));
}

class HttpsGet : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the bodies can use tls_ without checking
  // it for null.
  void SetUp() override {
    std::string reason = testing_support::TlsServer::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "no TLS peer: " << reason;
    tls_ = std::make_unique<testing_support::TlsServer>();
  }
  std::unique_ptr<testing_support::TlsServer> tls_;
};

TEST_F(HttpsGet, VerifiesTheServerAgainstTheGivenBundle) {
  HttpGetOptions options = quick();
  options.ca_file = tls_->certificate().string();
  HttpAnswer answer = http_get(tls_->url() + "/tasks", options);
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("\"uri\": \"/tasks\""));
  // The same server reached as localhost: the certificate has to be accepted under this name as
  // well.
  answer = http_get("https://localhost:" + std::to_string(tls_->port()) + "/x", options);
  EXPECT_EQ(answer.status, 200);
}

TEST_F(HttpsGet, RefusesAServerTheBundleDoesNotVouchFor) {
  try {
    http_get(tls_->url() + "/tasks", quick());
    FAIL() << "an unverified server was accepted";
  } catch (const HttpGetError& e) {
    EXPECT_THAT(e.what(), HasSubstr("certificate"));
  }
  // The failure comes during the handshake, before a request is sent, so the server never learns
  // the path or the headers.
  EXPECT_EQ(tls_->request_count(), 0u);
}

TEST_F(HttpsGet, RedirectToHttpsOnAnotherPortDropsTheCredentials) {
  HttpServer server;
  server.get("/tasks", [&](const auto&, auto& res) { res.set_redirect(tls_->url() + "/tasks"); });
  server.start();
  HttpGetOptions options = quick();
  options.ca_file = tls_->certificate().string();
  options.credentials = transport::BasicAuth{"user", "secret"};
  HttpAnswer answer = http_get(server.url() + "/tasks", options);
  // This server answers with the Authorization header it received; the empty value shows that none
  // came.
  EXPECT_EQ(answer.body, R"({"authorization": "", "uri": "/tasks"})");
  // The first server did get the credentials, so their absence above is due to the redirect and
  // not to the option being ignored.
  EXPECT_EQ(header(server.requests().at(0), "Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

// Records the waits that Retry-After asks for instead of sleeping.
struct RecordingSleeper : transport::Sleeper {
  // Returns at once, so the case with a 60-second wait costs no time.
  void sleep_for(std::chrono::seconds duration) override { waits.push_back(duration.count()); }
  std::vector<long long> waits;
};

// Both sides of the 60-second bound: a longer wait is not made, and the answer is returned at
// once as one without Retry-After. Only 413, 429 and 503 answers ask for a wait.
TEST(HttpGet, RetryAfterIsObeyedUpToSixtySeconds) {
  HttpServer server;
  int status = 503;
  std::string retry_after;
  int calls = 0;
  server.get("/busy", [&](const auto&, auto& res) {
    if (++calls == 1) {
      res.status = status;
      res.set_header("Retry-After", retry_after);
      res.set_content("busy", "text/plain");
    } else {
      res.set_content("ready", "text/plain");
    }
  });
  server.start();
  // The handler reads `status` and `retry_after` by reference, so one route serves all cases. An
  // empty `waits` together with the body "busy" means the first answer was final.
  const struct {
    int status;
    std::string retry_after;
    std::vector<long long> waits;
    std::string body;
  } cases[] = {
      {503, "60", {60}, "ready"},
      {503, "61", {}, "busy"},
      {503, "99999999999", {}, "busy"},
      {503, "Fri, 31 Dec 9999 23:59:59 GMT", {}, "busy"},
      {413, "7", {7}, "ready"},
      {413, "61", {}, "busy"},
      // Other statuses do not ask for a wait, whatever the header says.
      {500, "7", {}, "busy"},
      {404, "7", {}, "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + ", Retry-After: " + c.retry_after);
    status = c.status;
    retry_after = c.retry_after;
    // Makes the next request the first of its case, the one that gets the busy answer.
    calls = 0;
    auto sleeper = std::make_shared<RecordingSleeper>();
    HttpGetOptions options = quick();
    options.sleeper = sleeper;
    HttpAnswer answer = http_get(server.url() + "/busy", options);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(sleeper->waits, c.waits);
    // Each wait leads to one more request: {60} means two calls, {} means one.
    EXPECT_EQ(calls, static_cast<int>(c.waits.size()) + 1);
  }
}

// The decoded size of a body held whole is bounded: a small gzip body that expands past it fails
// the GET, for a success (bounded loosely) and for an error answer (bounded tightly) alike; a
// body handed to a sink is the sink's to bound.
TEST(HttpGet, HeldBodiesAreBoundedByTheirDecodedSize) {
  // Four MiB of a single repeated byte shrink to some kilobytes, so for the success case a bound
  // on the received bytes would notice nothing; only counting decoded bytes does.
  const std::string expanded(4 << 20, ' ');
  const std::string bomb = testing_support::gzip_pieces({expanded}).at(0);
  HttpServer server;
  for (int status : {200, 500}) {
    // `status` is captured by value because the loop variable is gone by the time the handler
    // runs.
    server.get("/" + std::to_string(status), [&, status](const auto&, auto& res) {
      res.status = status;
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb, "application/octet-stream");
    });
  }
  server.start();
  HttpGetOptions options = quick();
  options.max_body_bytes = 1 << 20;
  options.max_error_body_bytes = 1000;
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {"/200", "The answer (HTTP 200) has a body of more than 1048576 bytes"},
      {"/500", "The answer (HTTP 500) has a body of more than 1000 bytes"},
  };
  for (const auto& c : cases) {
    try {
      http_get(server.url() + c.path, options);
      ADD_FAILURE() << c.path << ": the body passed its bound";
    } catch (const HttpGetError& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
  }
  EXPECT_EQ(server.request_count(), 2u) << "a body past its bound is not asked for again";

  // The bound is inclusive: a body of exactly 4194304 bytes passes a bound of 4194304.
  options.max_body_bytes = expanded.size();
  EXPECT_EQ(http_get(server.url() + "/200", options).body.size(), expanded.size());
  RecordingSink sink;
  // A bound of one byte would fail a held body at once; with a sink it does not apply.
  options.max_body_bytes = 1;
  EXPECT_TRUE(http_get(server.url() + "/200", options, sink).body.empty());
  EXPECT_EQ(sink.body.size(), expanded.size());
}

// A gzip answer that decodes to 128 MiB (a thousandfold): handed to a sink it is read whole, the
// client holding a few pieces of it at a time; held whole it is refused at its bound, which the
// failure names.
TEST(HttpGet, HighlyCompressedAnswersAreReadOrRefusedAtTheirBound) {
  constexpr std::size_t PLAIN = std::size_t{128} << 20;
  std::string compressed;
  {
    // The inner scope frees the 128 MiB of plain text, so only the compressed form stays allocated
    // during the GETs.
    const std::string plain(PLAIN, ' ');
    compressed = testing_support::gzip_pieces({plain}).at(0);
  }
  testing_support::RawHttpServer server([&](testing_support::RawConnection& connection) {
    connection.read_head();
    try {
      connection.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                      std::to_string(compressed.size()) + "\r\n\r\n" + compressed);
    } catch (const std::runtime_error&) {
      // The client refused the body and left.
    }
  });
  struct Counting : BodySink {
    void reset() override { size = 0; }
    void write(std::string_view piece) override {
      size += piece.size();
      if (++pieces % 64 == 0) {
        most_held = std::max(most_held, testing_support::allocated_bytes() - before);
      }
    }
    // Taken after `compressed` was built, so the test's own copy of the answer does not count as
    // held by the client.
    std::size_t before = testing_support::allocated_bytes();
    std::size_t size = 0;
    std::size_t pieces = 0;
    std::size_t most_held = 0;
  } counting;
  const HttpAnswer answer = http_get(server.url() + "/slaves", quick(), counting);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(counting.size, PLAIN);
  EXPECT_LT(counting.most_held, std::size_t{4} << 20) << "the answer was held while it was read";

  HttpGetOptions options = quick();
  // 64 MiB, half of the decoded size and equal to the 67108864 in the message.
  options.max_body_bytes = std::size_t{64} << 20;
  try {
    http_get(server.url() + "/slaves", options);
    ADD_FAILURE() << "the body passed its bound";
  } catch (const HttpGetError& e) {
    EXPECT_STREQ(e.what(), "The answer (HTTP 200) has a body of more than 67108864 bytes");
  }
  // Leaving early is caught in the handler, so any text here is some other failure on the server's
  // side.
  EXPECT_EQ(server.handler_error(), "");
}

// Every byte received counts as data, whether or not it ends a header line; a silent master is
// given up on when its time-out is due, not later.
TEST(HttpGet, TimeOutCountsEveryByteAndIsNoticedOnTime) {
  testing_support::RawHttpServer trickling([](testing_support::RawConnection& connection) {
    connection.read_head();
    // The status line takes 1.7 s to arrive, the time-out is 1 s.
    for (char byte : std::string_view("HTTP/1.1 200 OK\r\n")) {
      connection.send(std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Each gap is 0.6 s, below the time-out, while the answer as a whole takes over three seconds:
    // the time-out limits silence, not the length of the GET.
    for (std::string line :
         {"Content-Type: text/plain\r\n", "X-One: 1\r\n", "Content-Length: 2\r\n", "\r\nok"}) {
      connection.send(line);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
  });
  EXPECT_EQ(http_get(trickling.url() + "/slaves", quick(1)).body, "ok");

  testing_support::RawHttpServer silent([](testing_support::RawConnection& connection) {
    connection.read_head();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http_get(silent.url() + "/slaves", quick(1)), HttpGetError);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Four attempts, each a wait of one second. Attempts that waited for the silent server to
  // close instead (1.3 s each) would take 5.2 s.
  EXPECT_GE(took, 4.0);
  EXPECT_LT(took, 5.0);
}

TEST(HttpGet, RedirectsGoToHttpAndHttpsOnly) {
  // Atomic because the handler runs on the server's thread while the test reads the count.
  std::atomic<int> elsewhere = 0;
  testing_support::RawHttpServer other([&](testing_support::RawConnection&) { ++elsewhere; });
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(other.port()) + "/slaves";
  HttpServer server;
  server.get("/slaves", [&](const auto&, auto& res) { res.set_redirect(ftp); });
  server.start();
  try {
    http_get(server.url() + "/slaves", quick());
    FAIL() << "the redirect was followed";
  } catch (const HttpGetError& e) {
    EXPECT_EQ(e.what(), "Refused to follow the redirect to '" + ftp +
                            "': only http and https URLs are requested");
  }
  // The rule holds for the URL given by the caller too, not just for redirect targets.
  EXPECT_THROW(http_get(ftp, quick()), HttpGetError);
  // A connection would be counted on the other server's thread, a moment after the client made it;
  // the pause gives it time to show before zero is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
}  // namespace cli
