/*
 * Tests the HTTP resource end to end by sending real requests to servers run inside the test
 * process. Most cases share one loopback server whose handlers log each request under a mutex, so
 * a test compares what the client returned or raised with the hit count and headers the server
 * saw. Retry cases usually inject a sleeper that notes the waits, which keeps them fast while the
 * exact delays can still be checked. The shared server is reset before each test, so a scripted
 * status sequence has to be loaded inside the test that uses it. The TLS cases start a server of
 * their own and are skipped where that is impossible.
 */
#include "zorva/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "testing/free_port.h"
#include "testing/program.h"
#include "testing/raw_http_server.h"
#include "testing/temp_dir.h"
#include "testing/tls_server.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

// Records the waits between attempts instead of sleeping.
class RecordingSleeper : public transport::Sleeper {
 public:
  // Stores the wait in whole seconds and returns at once. There is no lock here, so a sleeper
  // should serve requests from one thread at a time, as it does in these tests.
  void sleep_for(std::chrono::seconds duration) override { waits.push_back(duration.count()); }
  std::vector<long long> waits;
};

using testing_support::Signal;

// The cpp-httplib test server on loopback, shared by the tests of this file.
class TestServer {
 public:
  // Handlers are registered before the listening thread starts, so no request can meet a
  // half-built routing table. They capture `this`, which ties them to this object's address and
  // lifetime.
  TestServer() {
    server_.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The pattern admits digits only, so std::stoi gets a number: "/status/404" answers 404 with
      // the text "body 404".
      res.status = std::stoi(req.matches[1]);
      res.set_content("body " + req.matches[1].str(), "text/plain");
    });
    server_.Post(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = std::stoi(req.matches[1]);
      res.set_content("body " + req.matches[1].str(), "text/plain");
    });
    // Answers with the next status of `sequence`, 200 once it is empty.
    server_.Get("/sequence", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Taken only after record() has returned, because record() locks the same non-recursive
      // mutex; calling it under this lock would deadlock.
      std::lock_guard lock(mutex_);
      res.status = 200;
      if (!sequence_.empty()) {
        // Each request uses up one entry. With {503} loaded, the first request gets 503 and the
        // second finds the queue empty and gets 200.
        res.status = sequence_.front();
        sequence_.pop_front();
      }
      res.set_content("status " + std::to_string(res.status), "text/plain");
    });
    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the sleep, so an attempt the client gives up on still counts as a hit.
      record(req);
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/status/200?from=redirect");
    });
    server_.Get("/json", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(R"({"tasks": [{"id": "a"}, {"id": "b"}], "n": 2})", "application/json");
    });
    server_.Post("/json", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Echoes the body, which lets a test see exactly which JSON text the client sent.
      res.set_content(req.body, "application/json");
    });
    server_.Get("/empty", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // An empty body under a JSON content type: the exchange succeeds and the failure comes only
      // from parsing.
      res.set_content("", "application/json");
    });
    // A streamed answer: the first piece, then the second only once the test has read the first.
    server_.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The server calls the provider repeatedly until it signals the end. `step` lives in the
      // closure made for this request, so each request starts again at 0.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, step = 0](size_t, httplib::DataSink& sink) mutable {
                                         if (step == 0) {
                                           sink.write("first", 5);
                                         } else if (step == 1) {
                                           // If the wait ends without the signal, returning false
                                           // makes the server cancel the response instead of
                                           // sending "second".
                                           if (!first_piece_read_.wait()) return false;
                                           sink.write("second", 6);
                                         } else {
                                           // Ends the chunked body; without it the server would go
                                           // on calling the provider and the client would see no
                                           // end of the stream.
                                           sink.done();
                                         }
                                         ++step;
                                         return true;
                                       });
    });
    // Five pieces 200 ms apart: slower in total than the tests' time-out, never idle that long.
    server_.Get("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_chunked_content_provider("application/octet-stream",
                                       [step = 0](size_t, httplib::DataSink& sink) mutable {
                                         if (step == 5) {
                                           sink.done();
                                           return true;
                                         }
                                         // No pause before the first piece, so five pieces have
                                         // four gaps: 4 x 200 ms = 800 ms in all.
                                         if (step > 0) std::this_thread::sleep_for(200ms);
                                         // The post-increment names the piece by the old value and
                                         // then advances, giving "p0" to "p4"; the following call
                                         // finds step 5 and ends the body.
                                         const std::string piece = "p" + std::to_string(step++);
                                         sink.write(piece.data(), piece.size());
                                         return true;
                                       });
    });
    // One piece, then silence for 1.5 s.
    server_.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_chunked_content_provider("application/octet-stream",
                                       [step = 0](size_t, httplib::DataSink& sink) mutable {
                                         // The increment happens in the test itself: the first
                                         // call sees 0 and writes, the second sees 1, stays silent
                                         // and then ends the body.
                                         if (step++ == 0) {
                                           sink.write("only", 4);
                                         } else {
                                           std::this_thread::sleep_for(1500ms);
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    // Collects a chunked upload, waits 1.2 s, then answers with what it received.
    server_.Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
      record(req);
      std::string body;
      // Returns after the whole body has been received. The receiver may be called many times with
      // partial data, so it appends, and it returns true to ask for more.
      reader([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // The pause starts once the upload is complete, so the client spends it waiting for the
      // answer and not sending.
      std::this_thread::sleep_for(1200ms);
      res.set_content(body, "text/plain");
    });
    server_.set_read_timeout(10, 0);
    // Binding comes before the thread is started: the system picks a free port, and port_ is then
    // fixed before any other thread exists, which is why url() reads it without the mutex.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Polls for at most 500 x 2 ms, about one second, so that tests normally begin once the server
    // is accepting connections.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(2ms);
  }

  ~TestServer() {
    // Stopping makes listen_after_bind() return, which lets the join finish. Joining is required,
    // since destroying a std::thread that is still joinable terminates the program.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Loads the statuses for "/sequence" and clears the request log in one locked step. The signal
  // first_piece_read_ is left as it is; only the "/stream" handler and its one test use it.
  void reset(std::deque<int> sequence = {}) {
    std::lock_guard lock(mutex_);
    sequence_ = std::move(sequence);
    hits_ = 0;
    last_headers_.clear();
  }
  // Locked because the handlers update the counter on the server's own threads.
  int hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  // Returns a copy, so the caller can search it after the lock is released while later requests
  // replace the original.
  httplib::Headers last_headers() {
    std::lock_guard lock(mutex_);
    return last_headers_;
  }
  Signal& first_piece_read() { return first_piece_read_; }

 private:
  // Must be called without mutex_ held. Only the headers of the latest request are kept, so a test
  // reads them before it sends the next one.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ++hits_;
    last_headers_ = req.headers;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards sequence_, hits_ and last_headers_, which handler threads and the test thread both use.
  std::mutex mutex_;
  std::deque<int> sequence_;
  int hits_ = 0;
  httplib::Headers last_headers_;
  Signal first_piece_read_;
};

// Starting a server for every test would be slow, so the suite shares one through a static
// pointer: created before the first test, deleted after the last, and reset before each.
class ResourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  static TestServer* server_;
};
TestServer* ResourceTest::server_ = nullptr;

TEST(SimpleUrljoin, PutsExactlyOneSlashBetween) {
  const struct {
    std::string base, other, joined;
  } cases[] = {
      {"http://h:1/api//", "//v1", "http://h:1/api/v1"},
      {"http://h:1/api", "v1/", "http://h:1/api/v1/"},
      {"http://h:1/api", "", "http://h:1/api/"},
      {"", "", "/"},
      {"", "x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(simple_urljoin(c.base, c.other), c.joined);
}

TEST(Resource, KeepsItsUrlAndDefaults) {
  HeaderMap headers = {{"X-One", "1"}};
  const Resource resource("HTTP://agent:5051/api;p?q=1#f", headers, 7.5,
                          transport::BasicAuth{"u", "p"}, false, 5);
  headers.set("X-Two", "2");  // a later change to the caller's map does not reach the resource
  // Parsing lowercases the scheme ("HTTP" becomes "http"), keeps host and port together, and
  // splits ";p" from the path as a part of its own.
  EXPECT_EQ(resource.url(), (Resource::UrlParts{"http", "agent:5051", "/api", "p", "q=1", "f"}));
  EXPECT_EQ(resource.url_text(), "http://agent:5051/api;p?q=1#f");
  // An empty query and an empty fragment do not survive the rebuild, so the bare "?" and "#"
  // disappear.
  EXPECT_EQ(Resource("http://a:1/x?#").url_text(), "http://a:1/x");
  EXPECT_EQ(Resource("http://127.0.0.1:5051/api/v1").url_text(), "http://127.0.0.1:5051/api/v1");

  HeaderMap copy = resource.default_headers();
  EXPECT_EQ(copy, (HeaderMap{{"X-One", "1"}}));
  // Changing the returned map must leave the resource as it was, because one resource may be
  // shared between threads.
  copy.set("X-One", "changed");
  EXPECT_EQ(resource.default_headers(), (HeaderMap{{"X-One", "1"}}));

  const Resource plain("http://a");
  EXPECT_EQ(plain.default_timeout(), 30);
  EXPECT_EQ(plain.default_auth(), std::nullopt);
  EXPECT_TRUE(plain.default_use_gzip_encoding());
  EXPECT_EQ(plain.default_max_attempts(), 3);
  EXPECT_TRUE(plain.default_headers().empty());
}

TEST(Resource, SubresourceExtendsTheUrlAndKeepsTheDefaults) {
  const Resource resource("http://agent:5051/api", HeaderMap{{"A", "b"}}, 4,
                          transport::BasicAuth{"u", "p"}, false, 9);
  const auto v1 = resource.subresource("v1");
  EXPECT_EQ(v1->url_text(), "http://agent:5051/api/v1");
  // The leading slash is absorbed by the join, while the trailing one is part of the new URL and
  // is kept.
  EXPECT_EQ(resource.subresource("/v1/")->url_text(), "http://agent:5051/api/v1/");
  EXPECT_EQ(v1->default_timeout(), 4);
  EXPECT_EQ(v1->default_auth(), (transport::BasicAuth{"u", "p"}));
  EXPECT_FALSE(v1->default_use_gzip_encoding());
  EXPECT_EQ(v1->default_max_attempts(), 9);
  EXPECT_EQ(v1->default_headers(), resource.default_headers());
}

// The argument is the number of the attempt that just failed, counting from 1, and the wait is 2
// to that power in seconds.
TEST(RetryWait, DoublesUpToTheLimit) {
  EXPECT_EQ(retry_wait(1).count(), 2);
  EXPECT_EQ(retry_wait(2).count(), 4);
  EXPECT_EQ(retry_wait(3).count(), 8);
  EXPECT_EQ(retry_wait(29).count(), 536870912);
  // 2^30 would be 1073741824, one above the limit of 1073741823, so this is the first value that
  // is capped. The input 1000 shows that large attempt numbers also end at the limit and do not
  // overflow.
  EXPECT_EQ(retry_wait(30).count(), 1073741823);
  EXPECT_EQ(retry_wait(1000).count(), 1073741823);
}

// Which class each status raises, and the error's text and status.
TEST_F(ResourceTest, StatusTable) {
  // Covers both ends of the success range, plus 204, an answer without content.
  for (int code : {200, 204, 299}) {
    const Resource resource(server_->url("/status/" + std::to_string(code)));
    EXPECT_EQ(resource.request(METHOD_GET)->status_code(), code);
  }
  const struct {
    int code;
    // Rows for mapped statuses use dynamic_cast to look for their subclass. Those for 404 and 409
    // compare typeid instead, because a cast to the base class would also accept any subclass.
    bool (*is_expected)(const ZorvaHTTPException&);
  } errors[] = {
      {400,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaBadRequestException*>(&e);
       }},
      {401,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaAuthenticationException*>(&e);
       }},
      {403,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaAuthorizationException*>(&e);
       }},
      {422,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaUnprocessableException*>(&e);
       }},
      {500,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaInternalServerErrorException*>(&e);
       }},
      {503,
       [](const ZorvaHTTPException& e) {
         return !!dynamic_cast<const ZorvaServiceUnavailableException*>(&e);
       }},
      {404, [](const ZorvaHTTPException& e) { return typeid(e) == typeid(ZorvaHTTPException); }},
      {409, [](const ZorvaHTTPException& e) { return typeid(e) == typeid(ZorvaHTTPException); }},
  };
  for (const auto& c : errors) {
    const std::string code = std::to_string(c.code);
    const Resource resource(server_->url("/status/" + code));
    try {
      // Retry is off because this resource has the real sleeper, and 500 and 503 would otherwise
      // cost 2 + 4 seconds each. The parameters contain a space and an "&" to show the escaping.
      resource.request(METHOD_GET, {.retry = false, .params = QueryParams{{"a b", "c&d"}}});
      ADD_FAILURE() << "no error for " << code;
    } catch (const ZorvaHTTPException& e) {
      EXPECT_TRUE(c.is_expected(e)) << code << ": " << typeid(e).name();
      EXPECT_EQ(e.status(), c.code);
      // The message quotes the URL as sent, with "a b" written as "a%20b" and "c&d" as "c%26d",
      // followed by the status and the response body.
      EXPECT_EQ(std::string(e.what()), "The url '" + server_->url("/status/" + code) +
                                           "?a%20b=c%26d' returned HTTP " + code + ": body " +
                                           code);
      // The error stems from a complete answer, so there is no underlying failure to carry.
      EXPECT_FALSE(e.original_exception());
    }
  }
}

TEST_F(ResourceTest, ErrorKeepsItsResponseAndSubclassStatusIsItsConstant) {
  // Holds the exception beyond its handler and beyond the temporary Resource that raised it, so
  // the checks below show that the error keeps its response alive by itself.
  std::exception_ptr stored;
  try {
    Resource(server_->url("/status/500")).request(METHOD_GET, {.retry = false});
  } catch (const ZorvaHTTPException&) {
    stored = std::current_exception();
  }
  ASSERT_TRUE(stored);
  try {
    std::rethrow_exception(stored);
  } catch (const ZorvaException& e) {  // a handler for the base catches every HTTP error
    // A cast to a reference throws std::bad_cast when the object is of another type, so a wrong
    // class fails the test here.
    const auto& http = dynamic_cast<const ZorvaHTTPException&>(e);
    EXPECT_EQ(http.response()->status_code(), 500);
    EXPECT_EQ(http.response()->text(), "body 500");
    // A status subclass over a response of another status: status() is the class's constant,
    // the text shows the response's own code.
    const ZorvaBadRequestException bad(http.response());
    EXPECT_EQ(bad.status(), 400);
    EXPECT_NE(std::string(bad.what()).find("returned HTTP 500: body 500"), std::string::npos);
  }
}

TEST_F(ResourceTest, RetryTable) {
  // A wait lies between two attempts, so there is one wait fewer than attempts. In "max_attempts
  // 5" the four queued errors cost 2, 4, 8 and 16 seconds and the fifth attempt finds the queue
  // empty and gets 200. A limit of 0 still makes one attempt, and 404 ends the request with its
  // 503 unused.
  const struct {
    std::string name;
    std::deque<int> sequence;
    bool retry;
    std::optional<int> max_attempts;
    int attempts;
    std::vector<long long> waits;
    int outcome;  // the status returned, or that of the error raised
  } cases[] = {
      {"503 three times", {503, 503, 503}, true, std::nullopt, 3, {2, 4}, 503},
      {"500 three times", {500, 500, 500}, true, std::nullopt, 3, {2, 4}, 500},
      {"503 then 200", {503}, true, std::nullopt, 2, {2}, 200},
      {"404 at once", {404, 503}, true, std::nullopt, 1, {}, 404},
      {"max_attempts 1", {503, 503}, true, 1, 1, {}, 503},
      {"max_attempts 0", {503, 503}, true, 0, 1, {}, 503},
      {"max_attempts 5", {500, 503, 500, 503}, true, 5, 5, {2, 4, 8, 16}, 200},
      {"no retry", {500, 500}, false, 5, 1, {}, 500},
  };
  for (const auto& c : cases) {
    server_->reset(c.sequence);
    // A new sleeper for each case starts with an empty list; the test shares ownership so it can
    // read the waits afterwards.
    auto sleeper = std::make_shared<RecordingSleeper>();
    const Resource resource(server_->url("/sequence"), std::nullopt, DEFAULT_TIMEOUT, std::nullopt,
                            true, DEFAULT_MAX_ATTEMPTS, sleeper);
    int outcome = 0;
    try {
      outcome = resource.request(METHOD_GET, {.retry = c.retry, .max_attempts = c.max_attempts})
                    ->status_code();
    } catch (const ZorvaHTTPException& e) {
      // Takes the code from the response, so a returned status and a raised one are compared
      // through the same variable.
      outcome = e.response()->status_code();
      if (c.outcome == 500) {
        EXPECT_TRUE(dynamic_cast<const ZorvaInternalServerErrorException*>(&e));
      }
      if (c.outcome == 503) {
        EXPECT_TRUE(dynamic_cast<const ZorvaServiceUnavailableException*>(&e));
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // Counted by the server, which confirms that the attempts were really sent and not just that
    // waits were requested.
    EXPECT_EQ(server_->hits(), c.attempts) << c.name;
    EXPECT_EQ(sleeper->waits, c.waits) << c.name;
  }
}

TEST(ResourceTransport, RefusedConnectionIsRetriedThenRequestFailed) {
  auto sleeper = std::make_shared<RecordingSleeper>();
  // Needs a port on which nothing listens, so the connection is refused; that is why this test
  // does without the shared server.
  const Resource resource("http://127.0.0.1:" + std::to_string(testing_support::free_port()) + "/x",
                          std::nullopt, DEFAULT_TIMEOUT, std::nullopt, true, DEFAULT_MAX_ATTEMPTS,
                          sleeper);
  try {
    resource.request(METHOD_GET);
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    // rfind with position 0 can match only at the start of the text, so this is a prefix test; the
    // rest of the message depends on the transport.
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: ", 0), 0u) << e.what();
    // The original failure keeps its type inside the wrapper, so a caller can still tell a refused
    // connection from a time-out.
    EXPECT_THROW(std::rethrow_exception(e.original_exception()), transport::ConnectionError);
  }
  // Three attempts by default, hence two waits; no wait follows the last failure.
  EXPECT_EQ(sleeper->waits, (std::vector<long long>{2, 4}));

  // Without retry: one attempt, and the same wrapping.
  sleeper->waits.clear();
  // Switching retry off changes the number of attempts but not the type of the error the caller
  // sees.
  EXPECT_THROW(resource.request(METHOD_POST, {.retry = false, .data = std::string("x")}),
               ZorvaException);
  EXPECT_TRUE(sleeper->waits.empty());
}

TEST_F(ResourceTest, TimeOutIsRetriedThenRequestFailed) {
  auto sleeper = std::make_shared<RecordingSleeper>();
  // Two attempts of 0.3 s each against a handler that needs 1.5 s, so neither can receive its
  // answer.
  const Resource resource(server_->url("/slow"), std::nullopt, 0.3, std::nullopt, true, 2, sleeper);
  const auto start = std::chrono::steady_clock::now();
  try {
    resource.request(METHOD_GET);
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: ", 0), 0u) << e.what();
    EXPECT_THROW(std::rethrow_exception(e.original_exception()), transport::TimeoutError);
  }
  // The attempts take about 0.6 s together. The bound lies below the handler's 1.5 s, so it would
  // expose a client that waits for the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(sleeper->waits, (std::vector<long long>{2}));
  EXPECT_EQ(server_->hits(), 2);
}

// The one test that really waits: 503, two seconds, then 200.
TEST_F(ResourceTest, RealWaitBeforeTheSecondAttempt) {
  server_->reset({503});
  const auto start = std::chrono::steady_clock::now();
  // No sleeper is passed, so the default one really sleeps.
  EXPECT_EQ(Resource(server_->url("/sequence")).request(METHOD_GET)->status_code(), 200);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 2s);
  // A second retry would bring the total to at least 2 + 4 = 6 seconds, so the upper bound also
  // shows that one retry was enough.
  EXPECT_LT(elapsed, 4s);
}

TEST_F(ResourceTest, InvalidTimeOutIsRefusedByTheTransport) {
  const Resource resource(server_->url("/status/200"));
  // The single exchange lets the transport's own error through, whereas request() below wraps the
  // same failure as "Request failed".
  EXPECT_THROW(resource._request(METHOD_GET, {.timeout = 0}), transport::TransportError);
  try {
    resource.request(METHOD_GET, {.timeout = 0});
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: Invalid time-out", 0), 0u) << e.what();
  }
  // The time-out value is rejected before anything reaches the server.
  EXPECT_EQ(server_->hits(), 0);
}

TEST_F(ResourceTest, GzipHeaderRules) {
  // The rows show the rule: gzip is added only when it is enabled and the default and additional
  // headers together are not empty. A flag on the call overrides the resource's. When gzip is
  // added it replaces the caller's "br"; when it is disabled, "br" is sent unchanged. An empty map
  // counts like no headers.
  const struct {
    std::string name;
    std::optional<HeaderMap> defaults;
    std::optional<HeaderMap> additional;
    bool resource_gzip;
    std::optional<bool> call_gzip;
    std::optional<std::string> accept_encoding;  // as received; nullopt: not sent
  } cases[] = {
      {"no headers at all", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"an additional header", std::nullopt, HeaderMap{{"X", "1"}}, true, std::nullopt, "gzip"},
      {"a default header", HeaderMap{{"X", "1"}}, std::nullopt, true, std::nullopt, "gzip"},
      {"caller's value replaced", std::nullopt, HeaderMap{{"Accept-Encoding", "br"}}, true,
       std::nullopt, "gzip"},
      {"call says false", std::nullopt, HeaderMap{{"Accept-Encoding", "br"}}, true, false, "br"},
      {"resource says false", std::nullopt, HeaderMap{{"X", "1"}}, false, std::nullopt,
       std::nullopt},
      {"empty additional map", std::nullopt, HeaderMap{}, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server_->reset();
    const Resource resource(server_->url("/status/200"), c.defaults, DEFAULT_TIMEOUT, std::nullopt,
                            c.resource_gzip);
    resource.request(METHOD_GET,
                     {.additional_headers = c.additional, .use_gzip_encoding = c.call_gzip});
    const auto headers = server_->last_headers();
    const auto it = headers.find("Accept-Encoding");
    // Keeps "header absent" apart from "header present but empty", which a plain string could not
    // do.
    const std::optional<std::string> got =
        it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
    EXPECT_EQ(got, c.accept_encoding) << c.name;
  }
}

TEST_F(ResourceTest, BasicAuthenticationFromCallOrResource) {
  const Resource with_default(server_->url("/status/200"), std::nullopt, DEFAULT_TIMEOUT,
                              transport::BasicAuth{"principal", "secret"});
  with_default.request(METHOD_GET);
  // "principal:secret" in Base64
  EXPECT_EQ(server_->last_headers().find("Authorization")->second,
            "Basic cHJpbmNpcGFsOnNlY3JldA==");
  // Credentials on the call replace the resource's for this request only; the text encoded is
  // "a:b".
  with_default.request(METHOD_GET, {.auth = transport::BasicAuth{"a", "b"}});
  EXPECT_EQ(server_->last_headers().find("Authorization")->second, "Basic YTpi");

  Resource(server_->url("/status/200")).request(METHOD_GET);
  EXPECT_EQ(server_->last_headers().count("Authorization"), 0u);
}

TEST_F(ResourceTest, FollowsRedirectsAndReportsTheLastUrl) {
  const auto response = Resource(server_->url("/redirect")).request(METHOD_GET);
  EXPECT_EQ(response->status_code(), 200);
  // The redirect names only a path and query, which are resolved against the first URL. The
  // response reports the address that finally answered.
  EXPECT_EQ(response->url(), server_->url("/status/200?from=redirect"));
  EXPECT_EQ(response->text(), "body 200");
}

TEST_F(ResourceTest, JsonRequests) {
  const Resource resource(server_->url("/json"));
  // Kept in a variable because the array and strings read from it below point into the parsed
  // document and would dangle once it is destroyed.
  const json::Value document = resource.get_json();
  simdjson::dom::array tasks = (*document)["tasks"].get_array();
  EXPECT_EQ(tasks.size(), 2u);
  EXPECT_EQ(std::string_view((*document)["tasks"].at(1)["id"].get_string()), "b");
  EXPECT_EQ(server_->last_headers().find("Accept")->second, "application/json");
  // The JSON request adds an Accept header, so its header map is not empty and the gzip rule
  // applies without any header from the caller.
  EXPECT_EQ(server_->last_headers().find("Accept-Encoding")->second, "gzip");

  // The decoder converts to a plain integer, so its result does not depend on the document, which
  // is destroyed when the call returns.
  const int64_t n = resource.get_json(
      {}, [](simdjson::dom::element root) { return int64_t(root["n"].get_int64()); });
  EXPECT_EQ(n, 2);
  // A decoder's exception must not be reported as "could not load JSON": the body was valid and
  // the failure belongs to the caller.
  EXPECT_THROW(
      resource.get_json({}, [](simdjson::dom::element) -> int { throw std::logic_error("d"); }),
      std::logic_error);

  // post_json sends the caller's JSON text with its content type; the server echoes it.
  const std::string echoed = resource.post_json(
      R"({"k": [1, 2]})", {}, [](simdjson::dom::element root) { return simdjson::minify(root); });
  // The sent text has a space after the colon and the comma; minify writes the parsed value
  // without them, so only the spacing differs.
  EXPECT_EQ(echoed, R"({"k":[1,2]})");
  EXPECT_EQ(server_->last_headers().find("Content-Type")->second, "application/json");

  try {
    Resource(server_->url("/empty")).get_json();
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    // The message quotes the body that could not be parsed, here nothing between the quotes,
    // followed by the reader's own text.
    EXPECT_EQ(std::string(e.what()).rfind("could not load JSON from \"\": ", 0), 0u) << e.what();
    EXPECT_TRUE(e.original_exception());
  }
}

TEST_F(ResourceTest, StreamedBodyIsPulledPieceByPiece) {
  const auto response = Resource(server_->url("/stream")).request(METHOD_GET, {.stream = true});
  EXPECT_EQ(response->status_code(), 200);
  // The server sends the second piece only after the first has been read here.
  EXPECT_EQ(response->next_piece(), "first");
  server_->first_piece_read().set();
  EXPECT_EQ(response->next_piece(), "second");
  // Asked for twice because the end must be repeatable: reading past it gives nullopt again and
  // neither blocks nor fails.
  EXPECT_EQ(response->next_piece(), std::nullopt);
  EXPECT_EQ(response->next_piece(), std::nullopt);
}

TEST_F(ResourceTest, TimeOutBoundsEachWaitNotTheWholeStream) {
  const Resource resource(server_->url("/trickle"), std::nullopt, 0.5);
  const auto response = resource.request(METHOD_GET, {.stream = true});
  std::string body;
  while (auto piece = response->next_piece()) body += *piece;
  EXPECT_EQ(body, "p0p1p2p3p4");  // about 0.8 s in all, with a 0.5 s time-out

  // The temporary Resource is gone after this statement, so the response has to keep its own
  // connection open for the reads that follow.
  const auto stalled =
      Resource(server_->url("/stall"), std::nullopt, 0.3).request(METHOD_GET, {.stream = true});
  EXPECT_EQ(stalled->next_piece(), "only");
  const auto start = std::chrono::steady_clock::now();
  // The request has already returned, so no retry or wrapping takes place and the transport's
  // time-out reaches the reader directly.
  EXPECT_THROW(stalled->next_piece(), transport::TimeoutError);
  // Below the server's silence of 1.5 s, so the failure must come from the 0.3 s time-out and not
  // from the end of the stream.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(ResourceTest, StreamedErrorAnswerIsReadWholeForTheError) {
  try {
    // The caller gets no response object to read from when the status is an error, so the body has
    // to be collected before the exception is raised, even though streaming was asked for.
    Resource(server_->url("/status/500")).request(METHOD_POST, {.retry = false, .stream = true});
    FAIL() << "no failure";
  } catch (const ZorvaInternalServerErrorException& e) {
    EXPECT_EQ(e.response()->text(), "body 500");
  }
}

TEST_F(ResourceTest, ProducerBodyHasNoTimeOut) {
  // The empty piece in the middle must not end the upload. In chunked encoding a chunk of length
  // zero marks the end of the body, so it cannot simply be written out; only nullopt finishes the
  // producer.
  std::vector<std::string> pieces = {"abc", "", "defg"};
  std::size_t next = 0;
  const Resource resource(server_->url("/upload"), std::nullopt, 0.3);
  // Retry is off because the producer is used up by the first attempt and could not supply the
  // body again.
  const auto response = resource.request(
      METHOD_POST, {.additional_headers = HeaderMap{{"Content-Type", "application/recordio"}},
                    .retry = false,
                    .data = transport::BodyProducer([&]() -> std::optional<std::string> {
                      if (next == pieces.size()) return std::nullopt;
                      return pieces[next++];
                    })});
  // The server answered 1.2 s after the body, four times the resource's time-out.
  EXPECT_EQ(response->text(), "abcdefg");
}

TEST_F(ResourceTest, ProducerFailurePassesUnchanged) {
  const Resource resource(server_->url("/upload"));
  // The producer runs inside the request, yet its exception keeps its type and is not turned into
  // "Request failed", so callers can recognise their own errors.
  EXPECT_THROW(
      resource.request(
          METHOD_POST,
          {.retry = false, .data = transport::BodyProducer([]() -> std::optional<std::string> {
                             throw std::out_of_range("queue closed");
                           })}),
      std::out_of_range);
}

// The session reads an output stream on one thread while another uploads on its own request.
TEST_F(ResourceTest, StreamAndUploadOnTwoThreads) {
  // Each string is written by one thread and read only after both joins, so no lock is needed.
  std::string streamed, uploaded;
  std::thread reader([&] {
    const auto response = Resource(server_->url("/trickle")).request(METHOD_GET, {.stream = true});
    while (auto piece = response->next_piece()) streamed += *piece;
  });
  std::thread uploader([&] {
    // Declared inside the thread and captured by reference; it outlives the request, which calls
    // the producer only while it runs.
    int left = 50;
    const auto response =
        Resource(server_->url("/upload"))
            .request(METHOD_POST,
                     {.retry = false,
                      .data = transport::BodyProducer([&]() -> std::optional<std::string> {
                        if (left == 0) return std::nullopt;
                        // 50 pauses of 5 ms stretch the upload to at least 250 ms, so it is likely
                        // to overlap the 0.8 s stream.
                        std::this_thread::sleep_for(5ms);
                        // Sends the value before the decrement, so the body counts down "50", "49"
                        // and so on to "1", as the loop below rebuilds it.
                        return std::to_string(left--);
                      })});
    uploaded = response->text();
  });
  reader.join();
  uploader.join();
  EXPECT_EQ(streamed, "p0p1p2p3p4");
  std::string expected;
  for (int i = 50; i > 0; --i) expected += std::to_string(i);
  EXPECT_EQ(uploaded, expected);
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// What the TLS test server answers for "/ok" when no credentials are sent.
const std::string OK_ANSWER = R"({"authorization": "", "uri": "/ok"})";

// Each case has its own TLS test server (self-signed certificate for 127.0.0.1).
class ResourceTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = testing_support::TlsServer::unavailable_reason();
    // Skipping leaves SetUp at once and the test body does not run, so nothing touches server_
    // while it is null.
    if (!reason.empty()) GTEST_SKIP() << reason;
    server_ = std::make_unique<testing_support::TlsServer>();
  }
  std::string url() const { return server_->url() + "/ok"; }

  std::unique_ptr<testing_support::TlsServer> server_;
};

TEST_F(ResourceTls, CertificateVerificationIsSwitchedPerRequest) {
  const Resource resource(url());
  // Retry is off in both calls: a failed handshake counts as a connection failure, and trying
  // again would add real waits of 2 and 4 seconds.
  EXPECT_EQ(resource.request(METHOD_GET, {.retry = false, .verify = false})->text(), OK_ANSWER);
  try {
    // Same resource and same server, with only the flag changed, so the differing outcome is due
    // to verification alone.
    resource.request(METHOD_GET, {.retry = false, .verify = true});
    FAIL() << "a self-signed certificate passed verification";
  } catch (const ZorvaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: ", 0), 0u) << e.what();
    EXPECT_THROW(std::rethrow_exception(e.original_exception()), transport::ConnectionError);
  }
}

// The certificate bundle installed beside the program verifies the server when verification is
// asked for. The test runs a copy of this program that has the server's certificate beside it as
// "cacert.pem"; the copy makes the request (the case below, in the copy's own process).
TEST_F(ResourceTls, VerifiesAgainstTheBundleBesideTheProgram) {
  const testing_support::TempDir dir;
  const std::filesystem::path copy = std::filesystem::path(dir.path()) / "client_tests";
  // On Linux this link names the running executable. Copying it gives a program whose own
  // directory can hold a bundle without altering the build directory.
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::filesystem::copy_file(server_->certificate(),
                             std::filesystem::path(dir.path()) / "cacert.pem");
  const testing_support::ProgramResult run = testing_support::run_program(
      copy.string(),
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=ResourceTlsInstalled.DISABLED_RequestFromTheInstalledCopy"},
      {{"ZORVA_TEST_TLS_URL", url()}}, "", 60);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // A filter that matches no test can also end with status 0, so the summary line is needed to
  // prove that the one case really ran.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
}

// Run only by the case above, in a copy of this program with a bundle beside it.
TEST(ResourceTlsInstalled, DISABLED_RequestFromTheInstalledCopy) {
  const char* url = std::getenv("ZORVA_TEST_TLS_URL");
  ASSERT_NE(url, nullptr) << "the server's URL is not given";
  // Verification is on and the certificate is self-signed, so success here depends on the bundle
  // found beside this copy.
  EXPECT_EQ(Resource(url).request(METHOD_GET, {.retry = false, .verify = true})->text(), OK_ANSWER);
}

}  // namespace
}  // namespace zorva
