// The exchange layer against peers that shape their bytes on purpose: what counts as a wait for
// data, and the bounds on what a peer may make the client wait for or hold.

#include "zorva/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/raw_http_server.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using Clock = std::chrono::steady_clock;

// Sends `lines`, one every `gap`.
void trickle(RawConnection& connection, const std::vector<std::string>& lines,
             std::chrono::milliseconds gap) {
  for (const std::string& line : lines) {
    connection.send(line);
    std::this_thread::sleep_for(gap);
  }
}

std::string body_of(Transfer& transfer) {
  std::string body, piece;
  while (transfer.next_piece(piece)) body += piece;
  return body;
}

// Each case: a peer's behaviour after the request has arrived, a time-out of 0.5 s, and whether
// the exchange completes (with the body) or times out. Pieces and lines come 0.3 s apart, so a
// whole exchange that completes takes several time-outs.
TEST(TransferTimeOut, EachWaitForDataIsBoundedAndCountedExactly) {
  const struct {
    const char* name;
    std::function<void(RawConnection&)> answer;
    std::optional<std::string> body;  // none: a time-out
    double timed_out_after = 0.5;     // seconds from the start
  } cases[] = {
      {"silent peer", [](RawConnection&) { std::this_thread::sleep_for(2s); }, std::nullopt},
      {"silent after the headers",
       [](RawConnection& c) {
         trickle(c, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "part"}, 300ms);
         std::this_thread::sleep_for(2s);
       },
       std::nullopt, 0.8},
      {"header lines trickled",
       [](RawConnection& c) {
         trickle(c,
                 {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 2\r\n", "C: 3\r\n",
                  "Content-Length: 2\r\n", "\r\nok"},
                 300ms);
       },
       "ok"},
      {"body bytes trickled",
       [](RawConnection& c) {
         trickle(c, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "a", "b", "c", "d"}, 300ms);
       },
       "abcd"},
      // A chunk-size line that never ends moves bytes but never data.
      {"endless chunk-size line",
       [](RawConnection& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=");
         for (int i = 0; i < 40; ++i) {
           c.send("x");
           std::this_thread::sleep_for(50ms);
         }
       },
       std::nullopt, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      c.answer(connection);
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 0.5});
    const auto start = Clock::now();
    if (c.body) {
      EXPECT_EQ(transfer.wait_for_headers(), 200);
      EXPECT_EQ(body_of(transfer), *c.body);
    } else {
      try {
        transfer.wait_for_headers();
        body_of(transfer);
        ADD_FAILURE() << "no time-out";
      } catch (const TimeoutError& e) {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(waited, c.timed_out_after);
        EXPECT_LT(waited, c.timed_out_after + 0.25) << "the time-out was noticed late";
        EXPECT_STREQ(e.what(), "Read timed out: no data for 0.5 seconds");
      }
    }
  }
}

TEST(TransferBounds, HeadersThatNeverEndAreCutOff) {
  RawHttpServer server([](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 200 OK\r\n");
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    try {
      for (int i = 0; i < 4000; ++i) connection.send(line);  // 4 MB, until the client leaves
    } catch (const std::exception&) {
    }
  });
  Transfer transfer({.url = server.url() + "/x", .timeout = 5});
  try {
    transfer.wait_for_headers();
    FAIL() << "endless headers were accepted";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(), "The answer's headers exceed 262144 bytes");
  }
}

// A body that arrives faster than it is read waits in the connection, not in the client: after
// the headers, only a few pieces are taken from the peer until the body is read, whole and in
// order.
TEST(TransferBounds, ABodyNotYetReadStaysWithThePeer) {
  constexpr std::size_t BODY = 64u << 20;
  constexpr std::size_t PIECE = 256u << 10;
  std::atomic<std::size_t> sent = 0;
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY) + "\r\n\r\n");
    // Byte i of the body is i % 251; each piece starts where its offset falls in the cycle.
    std::string cycle(PIECE + 251, '\0');
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = static_cast<char>(i % 251);
    for (std::size_t at = 0; at < BODY; at += PIECE) {
      connection.send(std::string_view(cycle).substr(at % 251, PIECE));
      sent += PIECE;
    }
  });
  Transfer transfer({.url = server.url() + "/x", .timeout = 10});
  ASSERT_EQ(transfer.wait_for_headers(), 200);
  // Until the peer is held up (it has sent nothing for 0.3 s) or has sent the whole body.
  const auto deadline = Clock::now() + 5s;
  for (std::size_t before = sent.load(); Clock::now() < deadline && sent.load() < BODY;) {
    std::this_thread::sleep_for(300ms);
    const std::size_t now = sent.load();
    if (now == before) break;
    before = now;
  }
  // The loopback socket buffers hold a few megabytes; the client holds at most a few pieces.
  EXPECT_LT(sent.load(), BODY / 2);

  struct Check : PieceSink {
    void write(std::string_view piece) override {
      for (char c : piece) {
        if (c != static_cast<char>(size % 251)) ++wrong;
        ++size;
      }
    }
    std::size_t size = 0;
    std::size_t wrong = 0;
  } check;
  transfer.read_body(check);
  EXPECT_EQ(check.size, BODY);
  EXPECT_EQ(check.wrong, 0u);
  EXPECT_EQ(server.handler_error(), "");
}

TEST(TransferBounds, OnlyHttpAndHttpsUrlsAreRequested) {
  std::atomic<int> connections = 0;
  RawHttpServer server([&](RawConnection&) { ++connections; });
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  for (const std::string& url :
       std::vector<std::string>{"ftp://" + authority + "/x", "gopher://" + authority + "/x",
                                "file:///etc/hostname", "dict://" + authority + "/x"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(Transfer({.url = url}), TransportError);
  }
  EXPECT_EQ(Transfer({.url = "HTTP://" + authority + "/x", .timeout = 0.2}).url(),
            "HTTP://" + authority + "/x");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(connections.load(), 0);
}

}  // namespace
}  // namespace zorva
