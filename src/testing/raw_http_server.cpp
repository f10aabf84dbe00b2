/*
 * Plays the server side of HTTP over plain sockets, with reads bounded by a deadline and answers
 * cut into chosen writes. Both servers listen on a loopback port picked by the kernel and run the
 * test's handler on their own thread with a RawConnection, which borrows the descriptor; the
 * thread closes it afterwards. Exceptions from a handler are kept as text for the test to read,
 * because one leaving the thread would end the process. gzip_pieces stands apart and prepares
 * compressed bodies.
 */
#include "testing/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

const std::string& RawConnection::read_until(std::string_view marker,
                                             std::chrono::milliseconds limit) {
  // Searches all the bytes received so far, so a marker split between two recv() calls is still
  // found.
  return read_while([&] { return received_.find(marker) == std::string::npos; }, limit);
}

const std::string& RawConnection::read_size(std::size_t size, std::chrono::milliseconds limit) {
  // The result can be longer than `size`, since each recv() takes whatever has arrived.
  return read_while([&] { return received_.size() < size; }, limit);
}

const std::string& RawConnection::read_while(const std::function<bool()>& wanting,
                                             std::chrono::milliseconds limit) {
  // One deadline covers the whole call; a peer that sends a byte now and then does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (wanting()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("test server: timed out reading the request");
    pollfd pfd{fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("test server: peer closed before the request was in");
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  return received_;
}

void RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("test server: send failed");
    // send() may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

const char* split_name(AnswerSplit split) {
  switch (split) {
    case AnswerSplit::whole:
      return "whole";
    case AnswerSplit::head_then_body:
      return "head, then body";
    case AnswerSplit::trickled_body:
      return "head, then body trickled";
    case AnswerSplit::trickled:
      return "all trickled";
  }
  return "?";
}

namespace {

// `bytes` in writes of `size` bytes, appended to `writes`.
void cut(std::string_view bytes, std::size_t size, std::vector<std::string>& writes) {
  // substr() shortens the last piece: 7 bytes cut by 3 give writes of 3, 3 and 1.
  for (std::size_t at = 0; at < bytes.size(); at += size)
    writes.emplace_back(bytes.substr(at, size));
}

}  // namespace

std::vector<std::string> split_answer(std::string_view head, std::string_view body,
                                      AnswerSplit split) {
  std::vector<std::string> writes;
  switch (split) {
    case AnswerSplit::whole:
      writes.push_back(std::string(head) + std::string(body));
      break;
    case AnswerSplit::head_then_body:
      writes.emplace_back(head);
      writes.emplace_back(body);
      break;
    case AnswerSplit::trickled_body:
      writes.emplace_back(head);
      cut(body, 3, writes);
      break;
    case AnswerSplit::trickled:
      // Seven does not divide the usual line lengths: the cuts fall everywhere, between the CR
      // and the LF of a line end too.
      cut(std::string(head) + std::string(body), 7, writes);
      break;
  }
  // Without a body, head_then_body would otherwise hold an empty write and send_split() a pause
  // with nothing after it.
  std::erase_if(writes, [](const std::string& write) { return write.empty(); });
  return writes;
}

void RawConnection::send_split(std::string_view head, std::string_view body, AnswerSplit split) {
  // Small writes go out at once rather than waiting to be joined.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool first = true;
  for (const std::string& write : split_answer(head, body, split)) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first = false;
    send(write);
  }
}

namespace {

// A socket listening on a free port of 127.0.0.1; `address` receives that address.
int listen_on_loopback(int backlog, sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(fd, backlog)) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  // The port was left 0 for bind(), so the kernel chose one; this reads it back into `address`.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return fd;
}

}  // namespace

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  sockaddr_in address;
  listen_fd_ = listen_on_loopback(16, address);
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listening socket at once.
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  // The order matters: the flag ends the loop, the join waits for a running handler, and only then
  // is the socket closed that the thread polls.
  stopping_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::string RawHttpServer::handler_error() const {
  std::lock_guard lock(error_mutex_);
  return handler_error_;
}

void RawHttpServer::serve() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The 50 ms bound is how often an idle server looks at `stopping_`.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    try {
      RawConnection connection(fd);
      handler_(connection);
    } catch (const std::exception& e) {
      std::lock_guard lock(error_mutex_);
      // Appended, one line per failure, so errors from several connections are all kept.
      handler_error_ += e.what();
      handler_error_ += '\n';
    }
    ::close(fd);
  }
}

SlowToConnectServer::SlowToConnectServer(RawHttpServer::Handler handler) {
  // A backlog of 0 queues one connection: the filler's.
  sockaddr_in address;
  listen_fd_ = listen_on_loopback(0, address);
  port_ = ntohs(address.sin_port);
  filler_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes this connection without an accept(), so it stays in the queue and takes
  // the only place.
  if (::connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("test server: cannot fill the accept queue");
  }
  thread_ = std::thread([this, handler = std::move(handler)] {
    // Room for the client's retransmitted SYN, made well before it is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::close(::accept(listen_fd_, nullptr, nullptr));
    pollfd pfd{listen_fd_, POLLIN, 0};
    // Bounded, so that the join in the destructor returns even when no client ever connects.
    if (::poll(&pfd, 1, 10000) <= 0) {
      fail("test server: no client connected");
      return;
    }
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    try {
      RawConnection connection(fd);
      handler(connection);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    ::close(fd);
  });
}

void SlowToConnectServer::fail(const std::string& error) {
  std::lock_guard lock(error_mutex_);
  // One client is served at most, so there is a single error to keep.
  handler_error_ = error;
}

SlowToConnectServer::~SlowToConnectServer() {
  // The thread uses both the listening socket and the handler's errors, so it must end before
  // anything is closed or destroyed.
  thread_.join();
  ::close(filler_fd_);
  ::close(listen_fd_);
}

std::vector<std::string> gzip_pieces(const std::vector<std::string>& pieces) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
    stream.avail_in = static_cast<uInt>(pieces[i].size());
    std::string compressed;
    int rc;
    do {
      char buffer[16384];
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      // Z_SYNC_FLUSH pushes out all the input so far on a byte boundary and keeps the stream open;
      // Z_FINISH writes the trailer. With three pieces, the first two are flushed and the third
      // finishes.
      rc = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
      compressed.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || (last && rc != Z_STREAM_END));
    out.push_back(std::move(compressed));
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace testing_support
