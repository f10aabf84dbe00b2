// What the resource puts on the wire, and how it reads answers shaped byte by byte.

#include <gtest/gtest.h>

#include "zorva/http.h"
#include "zorva/recordio.h"
#include "zorva/testing/raw_http_server.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::Signal;

constexpr std::string_view kEmptyAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Request {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Request parse_request(const std::string& raw) {
  Request request;
  const std::size_t head_end = raw.find("\r\n\r\n");
  std::string_view head = std::string_view(raw).substr(0, head_end);
  request.body = raw.substr(head_end + 4);
  std::size_t pos = head.find("\r\n");
  request.request_line = std::string(head.substr(0, pos));
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    const std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

// The entries of `expected`, in this order, among the request's headers; no name appears twice.
void expect_headers_in_order(const Request& request,
                             const std::vector<std::pair<std::string, std::string>>& expected) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& header : request.headers) {
    for (const auto& want : expected) {
      if (header.first == want.first) found.push_back(header);
    }
  }
  EXPECT_EQ(found, expected);
}

bool has_header(const Request& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return true;
  }
  return false;
}

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

const Encoder<std::string> kEncoder([](const std::string& message) { return message; });

TEST(Wire, ProducerBodyIsOneChunkPerRecordThenTheClosingChunk) {
  std::string raw;
  RawHttpServer server([&](RawConnection& connection) {
    raw = connection.read_until("\r\n0\r\n\r\n");
    connection.send(kEmptyAnswer);
  });
  const std::vector<std::string> records = {
      kEncoder.encode(R"({"type": "ATTACH_CONTAINER_INPUT"})"), kEncoder.encode("é"),
      kEncoder.encode(std::string(70000, 'x'))};
  std::size_t next = 0;
  const Resource resource(simple_urljoin(server.url(), "api/v1"));
  const auto response = resource.request(
      METHOD_POST, {.additional_headers = HeaderMap{{"Content-Type", "application/recordio"},
                                                    {"Message-Content-Type", "application/json"},
                                                    {"Accept", "application/json"},
                                                    {"Connection", "close"},
                                                    {"Transfer-Encoding", "chunked"}},
                    .retry = false,
                    .auth = BasicAuth{"principal", "secret"},
                    .data = BodyProducer([&]() -> std::optional<std::string> {
                      if (next == records.size()) return std::nullopt;
                      return records[next++];
                    }),
                    .verify = false});
  EXPECT_EQ(response->status_code(), 200);
  EXPECT_EQ(server.handler_error(), "");

  const Request request = parse_request(raw);
  EXPECT_EQ(request.request_line, "POST /api/v1 HTTP/1.1");
  expect_headers_in_order(request, {{"Content-Type", "application/recordio"},
                                    {"Message-Content-Type", "application/json"},
                                    {"Accept", "application/json"},
                                    {"Connection", "close"},
                                    {"Transfer-Encoding", "chunked"},
                                    {"Accept-Encoding", "gzip"}});
  EXPECT_TRUE(has_header(request, "Authorization"));
  EXPECT_FALSE(has_header(request, "Expect"));
  EXPECT_FALSE(has_header(request, "Content-Length"));
  EXPECT_EQ(request.body, chunk(records[0]) + chunk(records[1]) + chunk(records[2]) + "0\r\n\r\n");
}

TEST(Wire, WholeBodyGoesWithItsLengthAndTheHeadersInOrder) {
  std::string raw;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    raw = connection.read_until("}}");
    connection.send(kEmptyAnswer);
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
  const std::vector<std::string> plain = {kEncoder.encode("first record"),
                                          kEncoder.encode("second") + kEncoder.encode("third")};
  const std::vector<std::string> compressed = testing::gzip_pieces(plain);
  Signal first_read;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send(
        "HTTP/1.1 200 OK\r\nContent-Type: application/recordio\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        chunk(compressed[0]));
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
  first_read.set();
  while (auto piece = response->next_piece()) {
    for (auto& message : decoder.decode(*piece)) messages.push_back(message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first record", "second", "third"}));
  EXPECT_EQ(server.handler_error(), "");
}

// A streamed request returns once the final header block is in (after an interim 1xx block),
// before any of the body has been sent.
TEST(Wire, StreamedRequestReturnsWithTheHeaders) {
  Signal returned;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 100 Continue\r\n\r\n");
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    if (!returned.wait()) throw std::runtime_error("request did not return before the body");
    connection.send(chunk("late body") + "0\r\n\r\n");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto response = Resource(server.url()).request(METHOD_GET, {.stream = true});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(response->status_code(), 200);
  returned.set();
  EXPECT_EQ(response->text(), "late body");
}

TEST(Wire, BrokenAnswersAreTransportFailures) {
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
    const auto response = Resource(server.url()).request(METHOD_GET, {.stream = true});
    EXPECT_THROW(
        {
          while (response->next_piece()) {
          }
        },
        TransportError)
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
  int connections = 0;
  RawHttpServer server([&](RawConnection& connection) {
    ++connections;
    connection.read_head();  // then close without a word
  });
  class NoWait : public Sleeper {
    void sleep_for(std::chrono::seconds) override {}
  };
  const Resource resource(server.url(), std::nullopt, DEFAULT_TIMEOUT, std::nullopt, true, 2,
                          std::make_shared<NoWait>());
  try {
    resource.request(METHOD_GET);
    FAIL() << "no failure";
  } catch (const ZorvaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Request failed: ", 0), 0u) << e.what();
    EXPECT_THROW(std::rethrow_exception(e.original_exception()), ConnectionError);
  }
  EXPECT_EQ(connections, 2);
}

}  // namespace
}  // namespace zorva
