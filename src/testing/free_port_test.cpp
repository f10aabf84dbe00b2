/*
 * Takes a port from free_port(), then binds and listens on it with plain sockets to check
 * port_open() before and during listening.
 */
#include "testing/free_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {
namespace {

TEST(FreePort, IsBindableAndShowsOpenOnlyWhileListenedOn) {
  int port = free_port();
  EXPECT_FALSE(port_open(port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A successful bind is the proof that the port was really free.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // No accept() is needed: the kernel completes connections into the listen backlog by itself.
  EXPECT_TRUE(port_open(port));
  close(fd);
}

}  // namespace
}  // namespace testing_support
