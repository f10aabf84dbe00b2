/*
 * Listens on a kernel-chosen loopback port and, on one background thread, takes connections in
 * turn, reads once from each and closes it. The constructor throws if it cannot listen; the
 * destructor sets stopping_ and joins the thread.
 */
#include "testing/dropping_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

DroppingServer::DroppingServer() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname reads back which.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("dropping server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout makes the loop look at stopping_ about every 20 ms while no client
      // comes.
      if (poll(&p, 1, 20) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      // Read the request (bounded), then hang up without a word.
      pollfd c{client, POLLIN, 0};
      char buf[4096];
      if (poll(&c, 1, 1000) > 0) (void)!read(client, buf, sizeof buf);
      close(client);
    }
  });
}

DroppingServer::~DroppingServer() {
  stopping_ = true;
  // The thread still polls fd_, so it has to end before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

}  // namespace testing_support
