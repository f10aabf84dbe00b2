// The small pieces of the test support: temporary directories, free ports, stdout capture, the
// splits of an answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/free_port.h"
#include "testing/raw_http_server.h"
#include "testing/stdout_capture.h"
#include "testing/temp_dir.h"

namespace testing_support {
namespace {

// Follows one directory from creation to removal; the inner scope ends its life before the last
// check.
TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
  std::string path;
  {
    TempDir dir;
    // A copy, because the string inside dir is gone when the path is checked after the scope.
    path = dir.path();
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    auto perms = std::filesystem::status(path).permissions();
    // The mask drops the set-id and sticky bits, so only the access bits count: they must be
    // exactly 0700.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // Neither a nor a/b exists yet, so write has to make both, and the removal has to cope with a
    // tree.
    std::string file = dir.write("a/b/c.txt", "content");
    std::stringstream read;
    read << std::ifstream(file).rdbuf();
    EXPECT_EQ(read.str(), "content");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FreePort, IsBindableAndShowsOpenOnlyWhileListenedOn) {
  int port = free_port();
  // Nothing listens yet: a port that was merely picked must not count as open.
  EXPECT_FALSE(port_open(port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Binding also shows that free_port does not keep the port occupied itself. A failure ends the
  // test, as the later checks need this socket.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections to a listening socket by itself, so no accept is needed.
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_TRUE(port_open(port));
  close(fd);
}

TEST(StdoutCapture, NestsAndRestoresTheStream) {
  // Kept to compare the buffer's identity at the end, which the captured texts alone would not
  // prove.
  std::streambuf* original = std::cout.rdbuf();
  {
    StdoutCapture outer;
    std::cout << "a";
    {
      StdoutCapture inner;
      std::cout << "b";
      EXPECT_EQ(inner.text(), "b");
    }
    std::cout << "c";
    // outer misses the "b" written while inner was in place, and receives text again once inner is
    // gone.
    EXPECT_EQ(outer.text(), "ac");
  }
  EXPECT_EQ(std::cout.rdbuf(), original);
}

// Each split gives the whole answer back, in the writes it names.
TEST(SplitAnswer, CutsWhereItSays) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";  // 39 bytes
  const std::string body = "0123456789";
  const struct {
    AnswerSplit split;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {AnswerSplit::whole, {49}},
      {AnswerSplit::head_then_body, {39, 10}},
      {AnswerSplit::trickled_body, {39, 3, 3, 3, 1}},
      {AnswerSplit::trickled, {7, 7, 7, 7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    // Names the split in a failure message, since all cases share the same two expectations.
    SCOPED_TRACE(split_name(c.split));
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const std::string& write : split_answer(head, body, c.split)) {
      joined += write;
      sizes.push_back(write.size());
    }
    // The sizes alone would not notice bytes that were swapped or repeated.
    EXPECT_EQ(joined, head + body);
    EXPECT_EQ(sizes, c.sizes);
  }
}

}  // namespace
}  // namespace testing_support
