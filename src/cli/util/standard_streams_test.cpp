#include "cli/util/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace cli {
namespace {

TEST(DescriptorBuffer, WritesOnSyncAndKeepsTheFirstFailure) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  {
    DescriptorBuffer buffer(fds[1]);
    std::ostream out(&buffer);
    out << "held";
    char got[16] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), -1);  // nothing written before the sync
    out.flush();
    EXPECT_EQ(read(fds[0], got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "held");
    EXPECT_EQ(buffer.error(), 0);

    close(fds[0]);  // the reader goes away
    out << "lost" << std::flush;
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(buffer.error(), EPIPE);
  }
  close(fds[1]);

  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  DescriptorBuffer buffer(full);
  std::ostream out(&buffer);
  out << std::string(100000, 'x');  // more than the buffer holds: written at once
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(buffer.error(), ENOSPC);
  out.clear();
  out << "more" << std::flush;  // dropped, the first failure kept
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(buffer.error(), ENOSPC);
  close(full);
}

}  // namespace
}  // namespace cli
