#include "cli/util/zookeeper_reply_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zookeeper/proto.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/jute_records.h"

namespace cli {
namespace {

namespace jute = testing_support::jute;
using Clock = std::chrono::steady_clock;

// A loopback connection whose client end the guard follows, as it follows the ZooKeeper
// client's. Both ends have the smallest socket buffers, so that the client's socket takes a
// large request in several pieces.
class GuardedLoopback {
 public:
  GuardedLoopback() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (zorva_zookeeper_connect(client_, reinterpret_cast<sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS) {
      throw std::runtime_error("cannot connect to the listener");
    }
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) throw std::runtime_error("no connection to accept");
    server_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    timeval limit{5, 0};
    ::setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(server_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~GuardedLoopback() {
    zorva_zookeeper_close(client_);
    ::close(server_);
    ::close(listener_);
  }
  GuardedLoopback(const GuardedLoopback&) = delete;
  GuardedLoopback& operator=(const GuardedLoopback&) = delete;

  // Sends `bytes` through the guard as the client does, waiting whenever the socket is full;
  // returns how many send() calls took only part of what they were given.
  int send(std::string_view bytes) {
    int partial = 0;
    while (!bytes.empty()) {
      const ssize_t sent = zorva_zookeeper_send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno != EAGAIN || !await(POLLOUT)) throw std::runtime_error("send failed");
        continue;
      }
      if (static_cast<std::size_t>(sent) < bytes.size()) ++partial;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return partial;
  }

  // Receives through the guard until `size` bytes have reached the client or a receive fails.
  std::string receive(std::size_t size) {
    std::string got;
    char chunk[4096];
    while (got.size() < size && await(POLLIN)) {
      const ssize_t n = zorva_zookeeper_recv(client_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The server's end: reads `size` bytes, then sends `replies`.
  std::thread serve(std::size_t size, std::string replies) {
    return std::thread([this, size, replies] {
      std::string request;
      char chunk[65536];
      while (request.size() < size) {
        const ssize_t n = ::recv(server_, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      ::send(server_, replies.data(), replies.size(), MSG_NOSIGNAL);
    });
  }

 private:
  // Waits up to 5 seconds for the client's socket to be ready for `events`.
  bool await(short events) {
    pollfd ready{client_, events, 0};
    return ::poll(&ready, 1, 5000) == 1;
  }

  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
};

std::string get_data(std::int32_t xid, std::size_t path_size) {
  return jute::frame(jute::int32(xid) + jute::int32(ZOO_GETDATA_OP) +
                     jute::string(std::string(path_size, 'x')) + std::string(1, '\0'));
}

std::string data_reply(std::int32_t xid) {
  return jute::frame(jute::reply_header(xid) + jute::buffer("{}") + jute::stat(2));
}

// The socket may take part of a request: the guard follows only the bytes that went out, so
// the requests after it are matched with their replies.
TEST(ZookeeperReplyGuard, FollowsRequestsThatTheSocketTakesInPieces) {
  std::string refusal;
  RefusalWatch watch([&](const std::string& reason) { refusal = reason; });
  GuardedLoopback connection;
  // Each request goes out in calls of its own, as the client sends them.
  const std::string requests[] = {jute::frame(std::string(45, '\0')), get_data(1, 256 * 1024),
                                  get_data(2, 16)};
  const std::string replies =
      jute::frame(jute::handshake_answer(15000)) + data_reply(1) + data_reply(2);
  std::thread server =
      connection.serve(requests[0].size() + requests[1].size() + requests[2].size(), replies);
  int partial = 0;
  for (const auto& request : requests) partial += connection.send(request);
  const std::string received = connection.receive(replies.size());
  server.join();
  EXPECT_GT(partial, 0) << "the socket took every request whole";
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(received.size(), replies.size());
  EXPECT_TRUE(received == replies);
}

}  // namespace
}  // namespace cli
