// What the resource puts on the wire, and how it reads answers shaped byte by byte.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "testing/allocated_bytes.h"
#include "testing/raw_http_server.h"
#include "zorva/http.h"
#include "zorva/recordio.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::Signal;

// A complete answer without a body. The zero length lets the client finish at once, and
// "Connection: close" tells it to open a new connection for any further request, which handlers
// that read a single request per call depend on.
constexpr std::string_view EMPTY_ANSWER =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Headers are kept as a list of pairs, not a map, so that their order on the wire and any repeated
// name stay visible to the checks. Names keep the case in which they were sent.
struct Request {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Splits a raw request at the first blank line, which `raw` must contain. The body is whatever
// follows, with any chunk framing left in. For example "GET / HTTP/1.1\r\nA: b\r\n\r\nxy" gives
// the line "GET / HTTP/1.1", the header {"A", "b"} and the body "xy".
Request parse_request(const std::string& raw) {
  Request request;
  const std::size_t head_end = raw.find("\r\n\r\n");
  std::string_view head = std::string_view(raw).substr(0, head_end);
  request.body = raw.substr(head_end + 4);
  std::size_t pos = head.find("\r\n");
  request.request_line = std::string(head.substr(0, pos));
  // `pos` stands at the CRLF in front of the next header line. The head was cut before the blank
  // line, so its last line has no CRLF: the search then yields npos, that line is still stored,
  // and the loop ends. A request without headers starts with npos and skips the loop.
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    const std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    // Takes off a single space, the one usually written after the colon. Further padding would
    // stay in the value and show up in a comparison.
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

// The entries of `expected`, in this order, among the request's headers; no name appears twice.
void expect_headers_in_order(const Request& request,
                             const std::vector<std::pair<std::string, std::string>>& expected) {
  std::vector<std::pair<std::string, std::string>> found;
  // The request's headers drive the outer loop, so `found` comes out in wire order, not in the
  // order of `expected`. Matching is by name alone: a wrong value or a second header of the same
  // name is collected as well and makes the comparison fail, while headers not named in `expected`
  // are ignored.
  for (const auto& header : request.headers) {
    for (const auto& want : expected) {
      if (header.first == want.first) found.push_back(header);
    }
  }
  EXPECT_EQ(found, expected);
}

// The match is exact, including case, so a check for absence covers just the spelling it is given.
bool has_header(const Request& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return true;
  }
  return false;
}

// Frames data as one HTTP chunk: the size in hexadecimal, CRLF, the data, CRLF. 70000 bytes get
// the size line "11170". Empty data would give "0\r\n\r\n", which is the chunk that closes a body,
// so pass something non-empty for an ordinary chunk.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// The message function returns its text unchanged, so tests can give payloads as plain strings and
// compare the encoded bytes directly.
const Encoder<std::string> ENCODER([](const std::string& message) { return message; });

TEST(Wire, ProducerBodyIsOneChunkPerRecordThenTheClosingChunk) {
  // Declared before the server because the handler holds a reference to it: locals are destroyed
  // in reverse order, so the string outlives the server. The same order is kept in the other
  // tests.
  std::string raw;
  RawHttpServer server([&](RawConnection& connection) {
    // The leading CRLF ties the zero to the start of a line, so that the last digit of a longer
    // chunk size cannot be taken for the closing chunk. The answer goes out after this read, which
    // means `raw` is filled before the client can see a final status.
    raw = connection.read_until("\r\n0\r\n\r\n");
    connection.send(EMPTY_ANSWER);
  });
  // A plain ASCII record, one with a character outside ASCII, where bytes and characters differ in
  // number, and one larger than 64 KiB, which must still travel as a single chunk.
  const std::vector<std::string> records = {ENCODER.encode(R"({"type": "ATTACH_CONTAINER_INPUT"})"),
                                            ENCODER.encode("é"),
                                            ENCODER.encode(std::string(70000, 'x'))};
  std::size_t next = 0;
  const Resource resource(simple_urljoin(server.url(), "api/v1"));
  const auto response = resource.request(
      METHOD_POST, {.additional_headers = HeaderMap{{"Content-Type", "application/recordio"},
                                                    {"Message-Content-Type", "application/json"},
                                                    {"Accept", "application/json"},
                                                    {"Connection", "close"},
                                                    {"Transfer-Encoding", "chunked"}},
                    .retry = false,
                    .auth = transport::BasicAuth{"principal", "secret"},
                    .data = transport::BodyProducer([&]() -> std::optional<std::string> {
                      // An empty optional ends the body. Up to then each call hands out one
                      // record, and that is what ties one piece to one chunk.
                      if (next == records.size()) return std::nullopt;
                      return records[next++];
                    }),
                    .verify = false});
  EXPECT_EQ(response->status_code(), 200);
  EXPECT_EQ(server.handler_error(), "");

  const Request request = parse_request(raw);
  EXPECT_EQ(request.request_line, "POST /api/v1 HTTP/1.1");
  // The last entry, Accept-Encoding, is not among the headers passed in: the client adds it
  // itself, after the caller's.
  expect_headers_in_order(request, {{"Content-Type", "application/recordio"},
                                    {"Message-Content-Type", "application/json"},
                                    {"Accept", "application/json"},
                                    {"Connection", "close"},
                                    {"Transfer-Encoding", "chunked"},
                                    {"Accept-Encoding", "gzip"}});
  EXPECT_TRUE(has_header(request, "Authorization"));
  // libcurl can add "Expect: 100-continue" to an upload by itself and then hold the body back for
  // an interim answer. This handler sends none, so such a header would mean a delay before the
  // body.
  EXPECT_FALSE(has_header(request, "Expect"));
  // A chunked body must not carry a Content-Length as well, since the two would give competing
  // ends for the same body.
  EXPECT_FALSE(has_header(request, "Content-Length"));
  // Compared byte for byte, so records merged into one chunk or split over several would fail here
  // even though the decoded body would be the same.
  EXPECT_EQ(request.body, chunk(records[0]) + chunk(records[1]) + chunk(records[2]) + "0\r\n\r\n");
}

// Pieces put in by other threads, handed to the transfer by a producer that never waits.
class PieceQueue {
 public:
  // Queues a piece, or the end of the body when given nullopt. The piece is stored before the
  // wake, so a producer asked again because of that wake finds it. The lock is released first, so
  // the woken side need not wait for this thread.
  void put(std::optional<std::string> piece) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(piece));
    }
    waker_->wake();
  }
  // The returned function captures `this`, so the queue must outlive the transfer that uses it.
  transport::BodyProducer producer() {
    return [this]() -> transport::BodyPiece {
      std::lock_guard lock(mutex_);
      // An empty queue means "ask again later", which is different from a queued nullopt, which
      // means "the body ends here". Mixing up the two would either cut the upload short or leave
      // it open for good.
      if (pieces_.empty()) {
        ++not_yet_;
        return transport::BodyPiece::not_yet(waker_);
      }
      std::optional<std::string> piece = std::move(pieces_.front());
      pieces_.pop_front();
      return piece;
    };
  }
  std::size_t left() {
    std::lock_guard lock(mutex_);
    return pieces_.size();
  }
  int not_yet() {
    std::lock_guard lock(mutex_);
    return not_yet_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> pieces_;
  int not_yet_ = 0;
  // Held by shared_ptr because it is handed out with every not-yet answer while the queue goes on
  // using it in put().
  std::shared_ptr<transport::BodyWaker> waker_ = std::make_shared<transport::BodyWaker>();
};

// The common part of the uploads fed from a PieceQueue; tests copy it and set their own data.
// Retrying is off because the queue gives up each piece once, so a second attempt could not send
// the same body again.
const RequestArgs UPLOAD = {.additional_headers = HeaderMap{{"Transfer-Encoding", "chunked"}},
                            .retry = false};

TEST(Wire, ProducerWithNothingYetIsAskedAgainWhenWoken) {
  std::string raw;
  RawHttpServer server([&](RawConnection& connection) {
    raw = connection.read_until("\r\n0\r\n\r\n");
    connection.send(EMPTY_ANSWER);
  });
  const std::vector<std::string> records = {ENCODER.encode("one"), ENCODER.encode("two"),
                                            ENCODER.encode("three")};
  PieceQueue queue;
  std::thread feeder([&] {
    // Each piece comes while the upload waits for one.
    for (const std::string& record : records) {
      std::this_thread::sleep_for(50ms);
      queue.put(record);
    }
    std::this_thread::sleep_for(50ms);
    queue.put(std::nullopt);
  });
  RequestArgs args = UPLOAD;
  args.data = queue.producer();
  const auto response = Resource(server.url()).request(METHOD_POST, args);
  // The request cannot have returned normally before the closing chunk was sent, which takes the
  // feeder's last put, so this join is short. It is needed all the same: destroying a joinable
  // thread ends the program.
  feeder.join();
  EXPECT_EQ(response->status_code(), 200);
  EXPECT_EQ(server.handler_error(), "");
  // One wait before each of the three records and one before the end mark make four. The bound is
  // a minimum because the producer may be asked more often than it is woken.
  EXPECT_GE(queue.not_yet(), 4);
  EXPECT_EQ(parse_request(raw).body,
            chunk(records[0]) + chunk(records[1]) + chunk(records[2]) + "0\r\n\r\n");
}

// The server answers after the first chunk while the producer has nothing more to give and has not
// ended the body. The request must come back with that answer by itself, whether the server
// closes, reads on or refuses.
TEST(Wire, FinalAnswerWhileTheBodyIsProducedEndsTheUpload) {
  const struct {
    const char* name;
    bool server_closes;  // otherwise it reads on until the body has ended
    int status;
    // What the server reads after its answer: the closing chunk, or a refusal makes the client
    // close the connection instead of ending the body.
    std::string after_answer;
  } cases[] = {{"answer, then close", true, 200, ""},
               {"answer, then read on", false, 200, "0\r\n\r\n"},
               {"refusal, then read on", false, 400, "(closed)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = ENCODER.encode("first");
    std::string after_answer;
    Signal handled;  // after_answer is written until the handler returns
    RawHttpServer server([&](RawConnection& connection) {
      // The destructor sets the signal on every way out of the handler: the early return, the
      // normal end and an exception. As the object is made first, it is destroyed after the last
      // write to `after_answer`.
      const struct Done {
        Signal& signal;
        ~Done() { signal.set(); }
      } done{handled};
      // Waiting for the whole first chunk makes sure the upload is under way and still open when
      // the answer goes out.
      connection.read_until(chunk(first));
      connection.send("HTTP/1.1 " + std::to_string(c.status) +
                      " Answer\r\nContent-Length: 4\r\n\r\ndone");
      if (c.server_closes) return;
      // received() holds everything since the start of the connection, request head included. Its
      // size now marks where the bytes sent after the answer begin, and substr(seen) cuts off the
      // rest.
      const std::size_t seen = connection.received().size();
      try {
        after_answer = connection.read_until("0\r\n\r\n").substr(seen);
      } catch (const std::runtime_error&) {
        after_answer = connection.received().substr(seen) + "(closed)";
      }
    });
    PieceQueue queue;
    queue.put(first);
    // The producer holds nothing more; a body that only the producer could end would hang here.
    // The fallback ends it after a bound so that such a fault fails the test instead.
    std::atomic<bool> returned = false;
    std::atomic<bool> fell_back = false;
    std::thread fallback([&] {
      // 500 rounds of 10 ms give the request about five seconds. The flag is looked at in each
      // round, so a passing case does not sit through the whole bound.
      for (int i = 0; i < 500 && !returned; ++i) std::this_thread::sleep_for(10ms);
      if (returned) return;
      fell_back = true;
      queue.put(std::nullopt);
    });
    RequestArgs args = UPLOAD;
    args.data = queue.producer();
    int status = 0;
    // The 400 case arrives as an exception and the 200 cases as a response. Both are reduced to a
    // status so that one check serves all three.
    try {
      status = Resource(server.url()).request(METHOD_POST, args)->status_code();
    } catch (const ZorvaHTTPException& e) {
      status = e.response()->status_code();
    }
    // Set before the join, or the fallback would run to its full bound and then put an end mark
    // into the queue, failing the check on `fell_back`.
    returned = true;
    fallback.join();
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(fell_back) << "only the fallback ended the body";
    // Must come before `after_answer` is read: the client can return while the handler is still
    // reading. It is an ASSERT because going on would read the string while another thread may be
    // writing it.
    ASSERT_TRUE(handled.wait()) << "the server still handles the request";
    EXPECT_EQ(server.handler_error(), "");
    EXPECT_EQ(after_answer, c.after_answer);
  }
}

TEST(Wire, WholeBodyGoesWithItsLengthAndTheHeadersInOrder) {
  std::string raw;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    // The body below has "}}" just once, at its very end, thanks to the nested empty object. That
    // makes it a usable end mark without working out the length.
    raw = connection.read_until("}}");
    connection.send(EMPTY_ANSWER);
  });
  const std::string body = R"({"type": "ATTACH_CONTAINER_OUTPUT", "x": {}})";
  Resource(server.url())
      .request(METHOD_POST,
               {.additional_headers = HeaderMap{{"Content-Type", "application/json"},
                                                {"Accept", "application/recordio"},
                                                {"Message-Accept", "application/json"}},
                .retry = false,
                .data = body});
  const Request request = parse_request(raw);
  EXPECT_EQ(request.request_line, "POST / HTTP/1.1");
  expect_headers_in_order(request, {{"Content-Type", "application/json"},
                                    {"Accept", "application/recordio"},
                                    {"Message-Accept", "application/json"},
                                    {"Accept-Encoding", "gzip"},
                                    {"Content-Length", std::to_string(body.size())}});
  EXPECT_FALSE(has_header(request, "Authorization"));
  EXPECT_FALSE(has_header(request, "Expect"));
  EXPECT_EQ(request.body, body);
}

// A gzip-compressed, chunked answer whose second part is sent only after the first was read:
// each decoded piece reaches the caller as soon as it arrives.
TEST(Wire, GzipStreamIsDecodedPieceByPiece) {
  // The second piece holds two records, so a single next_piece() can yield several messages and
  // the caller has to loop over what the decoder returns.
  const std::vector<std::string> plain = {ENCODER.encode("first record"),
                                          ENCODER.encode("second") + ENCODER.encode("third")};
  const std::vector<std::string> compressed = testing_support::gzip_pieces(plain);
  Signal first_read;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send(
        "HTTP/1.1 200 OK\r\nContent-Type: application/recordio\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        chunk(compressed[0]));
    // The second part is held back until the test has the first one in hand. A client that
    // collected the answer before decoding it would leave both sides waiting, and this wait would
    // then give up with an error.
    if (!first_read.wait()) throw std::runtime_error("the client never read the first piece");
    connection.send(chunk(compressed[1]) + "0\r\n\r\n");
  });
  const auto response =
      Resource(server.url())
          .request(METHOD_POST,
                   {.additional_headers = HeaderMap{{"Accept", "application/recordio"}},
                    .retry = false,
                    .data = std::string("{}"),
                    .stream = true});
  Decoder<std::string> decoder([](std::string_view payload) { return std::string(payload); });
  std::vector<std::string> messages;
  const auto first = response->next_piece();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, plain[0]);
  messages = decoder.decode(*first);
  // Released after the first piece has been checked, so that piece cannot contain anything of the
  // second part.
  first_read.set();
  while (auto piece = response->next_piece()) {
    for (auto& message : decoder.decode(*piece)) messages.push_back(message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first record", "second", "third"}));
  EXPECT_EQ(server.handler_error(), "");
}

// A gzip stream that expands a thousandfold, read by a consumer that is slow to start: while it
// waits, the client holds what one read from the connection decodes to, not the stream; and every
// byte arrives. A read takes at most 16 KiB, which gzip expands at most about 1032 times: some
// 17 MB, in a buffer that libcurl may have grown to 32 MiB.
TEST(Wire, HighlyCompressedStreamSurvivesASlowConsumer) {
  // At about 1032 to 1, 128 MiB compress to no less than some 130 KB, or about eight reads of 16
  // KiB. A client that decoded without pausing would soon hold far more than the 40 MiB allowed,
  // which leaves a margin above the 32 MiB buffer.
  constexpr std::size_t PLAIN = std::size_t{128} << 20;
  constexpr std::size_t MOST_HELD = std::size_t{40} << 20;
  std::string compressed;
  {
    // The block frees the plain text before the baseline below is taken. If it lived on, 128 MiB
    // would be part of the baseline, and freeing it later would hide what the client holds.
    const std::string plain(PLAIN, '\0');
    compressed = testing_support::gzip_pieces({plain}).at(0);
  }
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(compressed.size()) + "\r\nConnection: close\r\n\r\n" +
                    compressed);
  });
  const std::size_t before = testing_support::allocated_bytes();
  const auto response = Resource(server.url()).request(METHOD_GET, {.stream = true});
  std::size_t total = 0;
  auto piece = response->next_piece();
  ASSERT_TRUE(piece);
  total += piece->size();
  std::this_thread::sleep_for(200ms);  // the whole compressed body is in by now
  // A difference from the baseline, so the compressed body and the server set up earlier do not
  // count. The piece already handed out does.
  const std::size_t held = testing_support::allocated_bytes() - before;
  EXPECT_LT(held, MOST_HELD) << "a paused stream holds more than one read decodes to";
  std::size_t most_held = held;
  // Counting starts at 1 because the first piece was read above. Memory is sampled at every 64th
  // piece, which watches the whole stream without measuring after each read.
  for (int pieces = 1; (piece = response->next_piece()); ++pieces) {
    total += piece->size();
    if (pieces % 64 == 0) {
      most_held = std::max(most_held, testing_support::allocated_bytes() - before);
    }
  }
  // Guards the pausing itself: a piece dropped or repeated when the transfer resumes would change
  // the total.
  EXPECT_EQ(total, PLAIN);
  EXPECT_LT(most_held, MOST_HELD) << "the stream was held while it was read";
  EXPECT_EQ(server.handler_error(), "");
}

// A streamed request returns once the final header block is in (after an interim 1xx block),
// before any of the body has been sent.
TEST(Wire, StreamedRequestReturnsWithTheHeaders) {
  Signal returned;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    // The interim block also ends in a blank line. A client that took it for the final one would
    // report status 100 instead of 200.
    connection.send("HTTP/1.1 100 Continue\r\n\r\n");
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The body is withheld until the request has returned, so a client that waited for the first
    // body bytes would make this wait run out.
    if (!returned.wait()) throw std::runtime_error("request did not return before the body");
    connection.send(chunk("late body") + "0\r\n\r\n");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto response = Resource(server.url()).request(METHOD_GET, {.stream = true});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(response->status_code(), 200);
  returned.set();
  // text() on a streamed response reads what is still to come, here the body sent after `returned`
  // was set.
  EXPECT_EQ(response->text(), "late body");
}

TEST(Wire, BrokenAnswersAreTransportFailures) {
  // Each answer has a well-formed head and a fault in its body: "zz" is not a hexadecimal size,
  // "abcd" does not start with the gzip magic bytes, and three bytes arrive where ten were
  // announced before the handler returns.
  const struct {
    std::string name;
    std::string answer;
  } cases[] = {
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"},
      {"bad gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      connection.send(c.answer);
    });
    // Not wrapped in an expectation: with streaming the request returns on the headers, so the
    // fault must surface later, from next_piece(), and as the transport's own exception type.
    const auto response = Resource(server.url()).request(METHOD_GET, {.stream = true});
    EXPECT_THROW(
        {
          while (response->next_piece()) {
          }
        },
        transport::TransportError)
        << c.name;
    // Read whole, the same answers fail the request itself.
    RawHttpServer again([&](RawConnection& connection) {
      connection.read_head();
      connection.send(c.answer);
    });
    EXPECT_THROW(Resource(again.url()).request(METHOD_GET, {.retry = false}), ZorvaException)
        << c.name;
  }
}

TEST(Wire, NoAnswerAtAllIsAConnectionFailureAndIsRetried) {
  std::atomic<int> connections = 0;
  RawHttpServer server([&](RawConnection& connection) {
    ++connections;
    connection.read_head();  // then close without a word
  });
  // Stands in for the pause between attempts, so the retry happens at once and the test does not
  // have to sit through it.
  class NoWait : public transport::Sleeper {
    void sleep_for(std::chrono::seconds) override {}
  };
  // The 2 covers the attempts altogether, the first one included: the server sees two connections,
  // not three.
  const Resource resource(server.url(), std::nullopt, DEFAULT_TIMEOUT, std::nullopt, true, 2,
                          std::make_shared<NoWait>());
  try {
    resource.request(METHOD_GET);
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: ", 0), 0u) << e.what();
    // The outer exception carries the message, while the cause is kept as an exception_ptr.
    // Rethrowing it is the way to check its type.
    EXPECT_THROW(std::rethrow_exception(e.original_exception()), transport::ConnectionError);
  }
  EXPECT_EQ(connections.load(), 2);
}

// What a redirect answer to a request leads to. The server answers the first request with the
// case's status and Location and any later one with 200; each request's line and body are
// recorded.
TEST(Wire, RedirectRules) {
  // In the table 301, 302 and 303 turn a POST into a GET without a body, while 307 and 308 repeat
  // the method and the body. A DELETE keeps its method on a 302, so the change to GET there is
  // particular to POST. An empty Location, or a status of 300, 304 or 305, is not followed and
  // counts as a status error.
  const struct {
    const char* name;
    std::string method;
    transport::Body data;
    int status;
    std::string location;
    // The requests seen ("METHOD path body"), or empty with the status error expected.
    std::vector<std::string> requests;
    // Zero means that the redirect is expected to be followed; a case with a status here expects
    // that status as an exception.
    int error_status = 0;
  } cases[] = {
      {"303 after a POST",
       METHOD_POST,
       std::string("{\"a\": 1}"),
       303,
       "/next",
       {"POST /start {\"a\": 1}", "GET /next "}},
      {"302 after a POST",
       METHOD_POST,
       std::string("x"),
       302,
       "/next",
       {"POST /start x", "GET /next "}},
      {"301 after a POST",
       METHOD_POST,
       std::string("x"),
       301,
       "/next",
       {"POST /start x", "GET /next "}},
      {"307 after a POST",
       METHOD_POST,
       std::string("x"),
       307,
       "/next",
       {"POST /start x", "POST /next x"}},
      {"308 after a PUT",
       METHOD_PUT,
       std::string("y"),
       308,
       "/next",
       {"PUT /start y", "PUT /next y"}},
      {"302 after a DELETE",
       METHOD_DELETE,
       std::monostate(),
       302,
       "/next",
       {"DELETE /start ", "DELETE /next "}},
      {"302 with an empty Location", METHOD_GET, std::monostate(), 302, "", {}, 302},
      {"300 with a Location", METHOD_GET, std::monostate(), 300, "/next", {}, 300},
      {"304 with a Location", METHOD_GET, std::monostate(), 304, "/next", {}, 304},
      {"305 with a Location", METHOD_GET, std::monostate(), 305, "/next", {}, 305},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    RawHttpServer server([&](RawConnection& connection) {
      const std::string& raw = connection.read_head();
      const Request head = parse_request(raw);
      // Stays zero for a request without the header, such as the GET after a 303. The read below
      // then asks for nothing beyond the head and does not block.
      std::size_t length = 0;
      for (const auto& [name, value] : head.headers) {
        if (name == "Content-Length") length = std::stoul(value);
      }
      const std::size_t body_start = raw.find("\r\n\r\n") + 4;
      const std::string body = connection.read_size(body_start + length).substr(body_start, length);
      // Cuts off the HTTP version: "POST /start HTTP/1.1" becomes "POST /start". With the body
      // added the entry reads "POST /start x", and without one it keeps a trailing space, as in
      // "GET /next ".
      const std::string target = head.request_line.substr(0, head.request_line.rfind(' '));
      seen.push_back(target + " " + body);
      if (seen.size() == 1) {
        // The handler deals with one request per call, so "Connection: close" makes the client
        // bring the follow-up on a new connection, which calls the handler again with `seen`
        // already at one entry.
        connection.send("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " +
                        c.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      } else {
        connection.send(EMPTY_ANSWER);
      }
    });
    const Resource resource(server.url() + "/start");
    try {
      const auto response = resource.request(c.method, {.retry = false, .data = c.data});
      EXPECT_EQ(c.error_status, 0) << "answered " << response->status_code();
      // The response reports the URL that finally answered, not the one first asked for.
      EXPECT_EQ(response->url(), server.url() + "/next");
      EXPECT_EQ(seen, c.requests);
    } catch (const ZorvaHTTPException& e) {
      EXPECT_EQ(e.status(), c.error_status);
      EXPECT_EQ(seen.size(), 1u) << "the redirect was followed";
    }
  }
}

TEST(Wire, RedirectsThatCannotBeFollowedFailTheRequest) {
  std::atomic<int> elsewhere = 0;
  // Counts connections without answering. The ftp address below points at its port, so a client
  // that did follow that redirect would be noticed here.
  RawHttpServer other([&](RawConnection&) { ++elsewhere; });
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(other.port()) + "/x";
  RawHttpServer server([&](RawConnection& connection) {
    const std::string head = connection.read_head();
    // The request's path picks the kind of redirect. "/stream" falls through to "/again", a
    // perfectly good target, so that case can fail on its body alone: a 307 requires the same body
    // to be sent again.
    const std::string location = head.starts_with("GET /ftp")      ? ftp
                                 : head.starts_with("GET /nohost") ? "http://"
                                                                   : "/again";
    connection.send("HTTP/1.1 307 Temporary\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\n\r\n");
  });
  const struct {
    const char* name;
    std::string path;
    std::string method;
    transport::Body data;
    std::string failure;
  } cases[] = {
      {"another scheme", "/ftp", METHOD_GET, std::monostate(),
       "Request failed: Refused to follow the redirect to '" + ftp +
           "': only http and https URLs are requested"},
      {"no host", "/nohost", METHOD_GET, std::monostate(),
       "Request failed: Refused to follow the redirect to 'http://': it is not a URL that can be "
       "requested"},
      {"a streamed body", "/stream", METHOD_POST,
       transport::BodyProducer([n = 0]() mutable -> std::optional<std::string> {
         if (n++) return std::nullopt;
         return "piece";
       }),
       "Request failed: Unable to follow the redirect to '" + server.url() +
           "/again': the request body was a stream, which cannot be sent again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Resource(server.url() + c.path).request(c.method, {.retry = false, .data = c.data});
      // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const ZorvaException& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }
  // Gives a connection that was opened in spite of the refusal time to reach the other server's
  // handler before the count is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(Wire, CredentialsStayWithTheirOrigin) {
  std::vector<std::string> there;
  RawHttpServer other([&](RawConnection& connection) {
    there.push_back(connection.read_head());
    connection.send(EMPTY_ANSWER);
  });
  std::vector<std::string> here;
  RawHttpServer server([&](RawConnection& connection) {
    here.push_back(connection.read_head());
    // The first request is sent on to the same server and the second to the other one, so a single
    // call covers both a redirect within the origin and one that leaves it.
    const std::string location = here.size() == 1 ? "/same" : other.url() + "/other";
    connection.send("HTTP/1.1 302 Found\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\n\r\n");
  });
  Resource(server.url() + "/first")
      .request(METHOD_GET, {.additional_headers = HeaderMap{{"Accept", "*/*"}},
                            .auth = transport::BasicAuth{"a", "b"}});
  // These are ASSERTs because there[0] is read below and would be out of range if the last
  // redirect had not arrived.
  ASSERT_EQ(here.size(), 2u);
  ASSERT_EQ(there.size(), 1u);
  for (const std::string& head : here)
    EXPECT_TRUE(has_header(parse_request(head), "Authorization"));
  EXPECT_FALSE(has_header(parse_request(there[0]), "Authorization"));
  // Ordinary headers still go along to the other origin, which shows that the credentials were
  // dropped by themselves and not with the rest.
  EXPECT_TRUE(has_header(parse_request(there[0]), "Accept"));
}

// Connecting takes about a second here; the answer comes 1.5 s after the request. Neither is
// longer than the time-out of 2 s, together they are.
TEST(Wire, ConnectingIsNotCountedAgainstTheFirstWaitForData) {
  testing_support::SlowToConnectServer server([](RawConnection& connection) {
    connection.read_head();
    std::this_thread::sleep_for(1500ms);
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto response =
      Resource(server.url(), std::nullopt, 2).request(METHOD_GET, {.retry = false});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(response->text(), "late");
  // The answer accounts for 1.5 s, so more than 2.2 s in all means that connecting took a good
  // part of a second. It also puts the whole above the 2 s time-out, so one clock running over
  // both phases would have expired.
  EXPECT_GT(took, 2200ms) << "connecting was not slow: the case proves nothing here";
  EXPECT_EQ(server.handler_error(), "");
}

// A consumer that takes longer than the time-out between pieces: each read is a wait of its own.
TEST(Wire, ConsumerPausingBetweenPiecesDoesNotTimeOut) {
  Signal resumed;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("one"));
    if (!resumed.wait()) throw std::runtime_error("the client never came back");
    // Makes the second read wait on the network for real, but well inside the 0.5 s time-out. Had
    // the clock run on since the first piece, it would stand at about 1.2 s by now.
    std::this_thread::sleep_for(200ms);
    connection.send(chunk("two") + "0\r\n\r\n");
  });
  const auto response =
      Resource(server.url(), std::nullopt, 0.5).request(METHOD_GET, {.stream = true});
  EXPECT_EQ(response->next_piece(), "one");
  std::this_thread::sleep_for(1s);
  resumed.set();
  EXPECT_EQ(response->next_piece(), "two");
  EXPECT_EQ(response->next_piece(), std::nullopt);
}

// The bounds on held bodies hold at equality: a body of exactly the bound is read whole, one byte
// more fails the request (or, in an error answer, is cut at the bound and says so). An error
// answer is counted up to the bound of a whole answer: one of exactly that size tells its size,
// one byte more is "more than" the bound.
TEST(Wire, HeldBodyBoundsHoldAtEquality) {
  const BodyBounds bounds{.max_body_bytes = 1000, .max_error_body_bytes = 100};
  const struct {
    std::string status;
    std::size_t size;
    std::string outcome;  // the text read, or the failure
  } cases[] = {
      {"200 OK", 1000, std::string(1000, 'b')},
      {"200 OK", 1001, "Request failed: The answer's body exceeds 1000 bytes"},
      {"500 Oops", 100, std::string(100, 'b')},
      {"500 Oops", 101, std::string(100, 'b') + "... (101 bytes in all)"},
      {"500 Oops", 1000, std::string(100, 'b') + "... (1000 bytes in all)"},
      {"500 Oops", 1001, std::string(100, 'b') + "... (more than 1000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + ", " + std::to_string(c.size) + " bytes");
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      connection.send("HTTP/1.1 " + c.status + "\r\nContent-Length: " + std::to_string(c.size) +
                      "\r\n\r\n" + std::string(c.size, 'b'));
    });
    try {
      // Three ways out, one per kind of case: a body within its bound is returned, an error status
      // carries its shortened text in the response, and a body over the bound leaves nothing but
      // the failure message.
      EXPECT_EQ(
          Resource(server.url()).request(METHOD_GET, {.retry = false, .bounds = bounds})->text(),
          c.outcome);
    } catch (const ZorvaHTTPException& e) {
      EXPECT_EQ(e.response()->text(), c.outcome);
    } catch (const ZorvaException& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
  }
}

// Thirty redirects are followed; the thirty-first fails the request.
TEST(Wire, AtMostThirtyRedirectsAreFollowed) {
  std::atomic<int> requests = 0;
  RawHttpServer server([&](RawConnection& connection) {
    const std::string head = connection.read_head();
    ++requests;
    // "GET /hop/N HTTP/1.1": N redirects to go.
    const int left = std::stoi(head.substr(std::string_view("GET /hop/").size()));
    connection.send(left == 0 ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived")
                              : "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(left - 1) +
                                    "\r\nContent-Length: 0\r\n\r\n");
  });
  const struct {
    int hops;
    std::string outcome;
  } cases[] = {{30, "arrived"}, {31, "Request failed: Exceeded 30 redirects"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    // One server serves both cases, so the count has to start afresh for each.
    requests = 0;
    const Resource resource(server.url() + "/hop/" + std::to_string(c.hops));
    try {
      EXPECT_EQ(resource.request(METHOD_GET, {.retry = false})->text(), c.outcome);
    } catch (const ZorvaException& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
    // The same number for different reasons. From /hop/30 the requests run down to /hop/0, which
    // is 31 with the final answer. From /hop/31 they end at /hop/1, also the 31st, whose redirect
    // is refused, so /hop/0 is not asked for.
    EXPECT_EQ(requests.load(), 31);
  }
  EXPECT_EQ(server.handler_error(), "");
}

// Bodies held whole are bounded by their decoded size: a small gzip body that expands past the
// bound fails the request; an error answer keeps the beginning of its body for its message.
TEST(Wire, HeldBodiesAreBounded) {
  const std::string expanded(8 << 20, ' ');
  const std::string bomb = testing_support::gzip_pieces({expanded}).at(0);
  // Keeps the test meaningful: the announced Content-Length must lie far below the 1 MiB bound, so
  // that counting compressed bytes would let the answer through and just the decoded size can trip
  // it.
  ASSERT_LT(bomb.size(), 64u << 10);
  RawHttpServer server([&](RawConnection& connection) {
    const std::string head = connection.read_head();
    const std::string status = head.starts_with("GET /error") ? "500 Oops" : "200 OK";
    connection.send("HTTP/1.1 " + status + "\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(bomb.size()) + "\r\nConnection: close\r\n\r\n" + bomb);
  });
  // 1 << 20 is the 1048576 named in the messages below. The decoded body is eight times that.
  const BodyBounds bounds{.max_body_bytes = 1 << 20, .max_error_body_bytes = 100};
  try {
    Resource(server.url() + "/ok").request(METHOD_GET, {.retry = false, .bounds = bounds});
    FAIL() << "the body passed its bound";
  } catch (const ZorvaException& e) {
    EXPECT_STREQ(e.what(), "Request failed: The answer's body exceeds 1048576 bytes");
  }
  // Streamed, the same body passes piece by piece; held whole afterwards, it is bounded again.
  const auto streamed =
      Resource(server.url() + "/ok").request(METHOD_GET, {.stream = true, .bounds = bounds});
  std::size_t total = 0;
  while (auto piece = streamed->next_piece()) total += piece->size();
  EXPECT_EQ(total, expanded.size());
  const auto held =
      Resource(server.url() + "/ok").request(METHOD_GET, {.stream = true, .bounds = bounds});
  // The request has already returned, so nothing wraps the failure: text() throws the transport's
  // exception itself, where the unstreamed request above threw a ZorvaException.
  EXPECT_THROW(held->text(), transport::TransportError);
  try {
    Resource(server.url() + "/error").request(METHOD_GET, {.retry = false, .bounds = bounds});
    FAIL() << "no status error";
  } catch (const ZorvaInternalServerErrorException& e) {
    // Counted up to the bound of a whole answer, not to its end.
    EXPECT_EQ(e.response()->text(), std::string(100, ' ') + "... (more than 1048576 bytes)");
  }
}

}  // namespace
}  // namespace zorva
