// The exchange layer against peers that shape their bytes on purpose: what counts as a wait for
// data, and the bounds on what a peer may make the client wait for or hold.

#include "transport/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "testing/raw_http_server.h"

namespace transport {
namespace {

using namespace std::chrono_literals;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::Signal;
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
// the exchange completes (with the body) or times out. Bytes, pieces and lines come less than a
// time-out apart, so a whole exchange that completes takes several time-outs.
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
      // Every byte received is data, whether or not it completes a line: a status line that
      // takes longer than the time-out to arrive is no silence.
      {"status line trickled a byte at a time",
       [](RawConnection& c) {
         for (char byte : std::string_view("HTTP/1.1 200 OK\r\n")) {
           c.send(std::string(1, byte));
           std::this_thread::sleep_for(60ms);
         }
         c.send("Content-Length: 2\r\n\r\nok");
       },
       "ok"},
      // The same for the body's framing: a chunk-size line trickled is data until it stops.
      {"chunk-size line trickled, then silent",
       [](RawConnection& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=");
         for (int i = 0; i < 20; ++i) {
           std::this_thread::sleep_for(50ms);
           c.send("x");
         }
         std::this_thread::sleep_for(2s);
       },
       std::nullopt, 1.5},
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
      try {
        EXPECT_EQ(transfer.wait_for_headers(), 200);
        EXPECT_EQ(body_of(transfer), *c.body);
      } catch (const TransportError& e) {
        ADD_FAILURE() << e.what();
      }
    } else {
      try {
        transfer.wait_for_headers();
        body_of(transfer);
        ADD_FAILURE() << "no time-out";
      } catch (const TimeoutError& e) {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(waited, c.timed_out_after);
        EXPECT_LT(waited, c.timed_out_after + 0.5) << "the time-out was noticed late";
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

// The header blocks of one answer, interim ones included, may hold max_header_bytes bytes and not
// one more.
TEST(TransferBounds, HeaderBytesAreBoundedExactly) {
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Filler: " + std::string(300, 'f') +
      "\r\nContent-Length: 2\r\n\r\n";
  const struct {
    std::size_t bound;
    std::string outcome;
  } cases[] = {
      {head.size(), "200 ok"},
      {head.size() - 1,
       "The answer's headers exceed " + std::to_string(head.size() - 1) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      connection.send(head + "ok");
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 5, .max_header_bytes = c.bound});
    try {
      const int status = transfer.wait_for_headers();
      EXPECT_EQ(std::to_string(status) + " " + body_of(transfer), c.outcome);
    } catch (const TransportError& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
  }
}

// One header line, its line end included, may hold MAX_HEADER_LINE_BYTES bytes and not one more
// (libcurl's own bound on the line it gathers); a longer one fails the exchange with that bound.
TEST(TransferBounds, OneHeaderLineIsBoundedExactly) {
  const std::string too_long = "The answer has a header line of more than " +
                               std::to_string(MAX_HEADER_LINE_BYTES) + " bytes";
  const struct {
    std::size_t line;  // bytes, "\r\n" included
    std::string outcome;
  } cases[] = {
      {MAX_HEADER_LINE_BYTES, "200 ok"},
      {MAX_HEADER_LINE_BYTES + 1, too_long},
      {150 * 1024, too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      const std::string name = "X-Long: ";
      try {
        connection.send("HTTP/1.1 200 OK\r\n" + name + std::string(c.line - name.size() - 2, 'l') +
                        "\r\nContent-Length: 2\r\n\r\nok");
      } catch (const std::runtime_error&) {
      }
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 5});
    try {
      const int status = transfer.wait_for_headers();
      EXPECT_EQ(std::to_string(status) + " " + body_of(transfer), c.outcome);
    } catch (const TransportError& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
  }
}

// A redirect is known from its status and headers alone, before any of its body has come: its
// target is the Location resolved against the URL requested, and its body is never read.
TEST(TransferRedirect, IsKnownFromTheHeadersAlone) {
  const struct {
    int status;
    std::string location;
    std::optional<std::string> target;  // after the origin, or whole when it starts with a scheme
  } cases[] = {
      {301, "/x", "/x"},
      {302, "c?d=1", "/a/c?d=1"},
      {303, "../up", "/up"},
      {307, "?other", "/a/b?other"},
      {308, "//127.0.0.1:1/y", "http://127.0.0.1:1/y"},
      {302, "https://master1/z", "https://master1/z"},
      {301, "/with space", "/with%20space"},
      // Requested again without the fragment, which is the client's alone.
      {302, "#x", "/a/b?q=1#x"},
      {307, "?q#x", "/a/b?q#x"},
      // Not followed: their bodies are read.
      {302, "", std::nullopt},
      {300, "/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    Signal decided;
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      connection.send("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " + c.location +
                      "\r\nContent-Length: 5\r\n\r\n");
      // The body comes only once the client has told where the redirect goes, or has left.
      decided.wait();
      try {
        connection.send("moved");
      } catch (const std::runtime_error&) {
      }
    });
    Transfer transfer({.url = server.url() + "/a/b?q=1", .timeout = 5});
    EXPECT_EQ(transfer.wait_for_headers(), c.status);
    std::optional<std::string> target = transfer.redirect_url();
    decided.set();
    if (c.target) {
      EXPECT_EQ(target, c.target->starts_with("/") ? server.url() + *c.target : *c.target);
      std::string piece;
      EXPECT_FALSE(transfer.next_piece(piece)) << "a redirect's body was read: " << piece;
    } else {
      EXPECT_EQ(target, std::nullopt);
      EXPECT_EQ(body_of(transfer), "moved");
    }
  }
}

// A head that is not HTTP fails at once, also when its body comes in several pieces, rather than
// leaving the exchange waiting for a final header block that never comes: a head that libcurl
// reads without a status (or with one outside 100 to 999), and a body before the final block.
TEST(TransferBounds, AHeadThatIsNotHttpFailsAtOnce) {
  const struct {
    std::vector<std::string> writes;  // 50 ms apart
    std::string failure;
  } cases[] = {
      {{"HTTP/200 OK1.1 200 OK\r\n", "Content-Length: 8\r\n\r\nfour", "more"},
       "The answer's head holds no HTTP status"},
      // libcurl refuses this one itself.
      {{"HTTP/1.1 000 None\r\n", "Content-Length: 8\r\n\r\nfour", "more"},
       "Unsupported response code in HTTP response"},
      // A switch of protocols nobody asked for, after which libcurl hands over a body.
      {{"HTTP/1.1 101 Switching Protocols\r\n", "Content-Length: 8\r\n\r\nfour", "more"},
       "The answer's body came before its final header block"},
  };
  for (const auto& [writes, failure] : cases) {
    SCOPED_TRACE(failure);
    Signal done;
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      try {
        for (const std::string& write : writes) {
          connection.send(write);
          std::this_thread::sleep_for(50ms);
        }
      } catch (const std::runtime_error&) {
      }
      done.wait(2s);  // the connection stays open: only the client can end the exchange
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 5});
    const auto start = Clock::now();
    try {
      const int status = transfer.wait_for_headers();
      ADD_FAILURE() << "answered " << status << " with " << body_of(transfer);
    } catch (const TransportError& e) {
      EXPECT_EQ(e.what(), failure);
    }
    EXPECT_LT(Clock::now() - start, 1s);
    done.set();
  }
}

// A body that breaks while the exchange is paused (the rest of a read is decoded, and found
// broken, after the piece that paused it): pulled, it fails as it does when handed to a sink, with
// the pieces before the fault.
TEST(TransferFailure, ABreakWhilePausedFailsAsItself) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n"
      "6\r\nsecond\r\nzz\r\n";
  struct Collect : PieceSink {
    void write(std::string_view piece) override { body += piece; }
    std::string body;
  };
  std::string outcomes[2];
  for (int pulled = 0; pulled < 2; ++pulled) {
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      connection.send(answer);
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 5});
    Collect collect;
    try {
      if (pulled) {
        transfer.wait_for_headers();
        std::string piece;
        while (transfer.next_piece(piece)) collect.body += piece;
      } else {
        transfer.exchange([&](const Transfer&) { return &collect; });
      }
      outcomes[pulled] = "no failure";
    } catch (const ConnectionError& e) {
      outcomes[pulled] = std::string("connection failure: ") + e.what();
    } catch (const TransportError& e) {
      outcomes[pulled] = std::string("transport failure: ") + e.what();
    }
    outcomes[pulled] += ", after " + collect.body;
  }
  const std::string failure =
      "connection failure: Illegal or missing hexadecimal sequence in chunked-encoding";
  EXPECT_EQ(outcomes[0], failure + ", after firstsecond");
  // The piece that waited in libcurl when the fault was found is lost with the exchange.
  EXPECT_EQ(outcomes[1], failure + ", after first");
}

// A chunked body whose trailers hold a line that is no header field is a broken answer, as one
// whose trailers are cut short is: libcurl fails the first with a code of its own.
TEST(TransferFailure, TrailersThatAreNoFieldsBreakTheAnswer) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
  const struct {
    std::vector<std::string> writes;  // 50 ms apart
    std::string failure;
  } cases[] = {
      {{head + "A: b\r\nnot a field\r\n"}, "Failed reading the chunked-encoded stream"},
      {{head + "A: b\r\nnot a fie"}, "transfer closed with outstanding read data remaining"},
  };
  for (const auto& [writes, failure] : cases) {
    SCOPED_TRACE(failure);
    RawHttpServer server([&](RawConnection& connection) {
      connection.read_head();
      for (const std::string& write : writes) {
        connection.send(write);
        std::this_thread::sleep_for(50ms);
      }
    });
    Transfer transfer({.url = server.url() + "/x", .timeout = 5});
    try {
      const int status = transfer.wait_for_headers();
      ADD_FAILURE() << "answered " << status << " with " << body_of(transfer);
    } catch (const BrokenAnswerError& e) {
      EXPECT_EQ(e.what(), failure);
    } catch (const TransportError& e) {
      ADD_FAILURE() << "not a broken answer: " << e.what();
    }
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

  std::size_t size = 0;
  std::size_t wrong = 0;
  for (std::string piece; transfer.next_piece(piece);) {
    for (char c : piece) {
      if (c != static_cast<char>(size % 251)) ++wrong;
      ++size;
    }
  }
  EXPECT_EQ(size, BODY);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(server.handler_error(), "");
}

// The CPU time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A pulled body pauses the exchange while a piece waits; what else the same read decodes to (for
// gzip, up to about a thousand times the read: some 33 MB for the 32 KiB reads here) then waits
// in libcurl, and one resume takes all of it. Paused again at every piece of it, libcurl would
// copy what is left of the read each time, a cost that grows with the square of what one read
// decodes to. Measured on the calling thread's clock (the exchange runs there, the peer does
// not), against the same body handed to a sink, which never pauses.
TEST(TransferCost, PullingACompressedBodyCostsAboutWhatASinkDoes) {
  constexpr std::size_t PLAIN = std::size_t{64} << 20;
  const std::string compressed = testing_support::gzip_pieces({std::string(PLAIN, '\0')}).at(0);
  RawHttpServer server([&](RawConnection& connection) {
    connection.read_head();
    connection.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(compressed.size()) + "\r\n\r\n" + compressed);
  });
  struct Count : PieceSink {
    void write(std::string_view piece) override { size += piece.size(); }
    std::size_t size = 0;
  };
  std::chrono::nanoseconds cost[2];
  for (int pulled = 0; pulled < 2; ++pulled) {
    Transfer transfer(
        {.url = server.url() + "/x", .timeout = 10, .receive_buffer_bytes = 32 << 10});
    Count count;
    const auto start = thread_cpu_time();
    if (pulled) {
      ASSERT_EQ(transfer.wait_for_headers(), 200);
      for (std::string piece; transfer.next_piece(piece);) count.write(piece);
    } else {
      ASSERT_EQ(transfer.exchange([&](const Transfer&) { return &count; }), 200);
    }
    cost[pulled] = thread_cpu_time() - start;
    EXPECT_EQ(count.size, PLAIN);
  }
  const auto ms = [](std::chrono::nanoseconds t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  };
  EXPECT_LT(cost[1], 4 * cost[0] + 200ms)
      << "pulled: " << ms(cost[1]) << " ms of CPU, handed to a sink: " << ms(cost[0]) << " ms";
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
}  // namespace transport
