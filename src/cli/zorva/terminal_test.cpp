#include "cli/zorva/terminal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cli::cluster {
namespace {

TEST(RawMode, ClearsTranslationEchoAndSignalKeysAndReadsByteByByte) {
  termios cooked{};
  // Each flag word mixes bits to clear with one that must survive, here IUTF8, so zeroing the
  // whole word would fail.
  cooked.c_iflag = BRKINT | ICRNL | INPCK | ISTRIP | IXON | IUTF8;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_cflag = CS7 | PARENB | CREAD;
  cooked.c_lflag = ECHO | ICANON | IEXTEN | ISIG | ECHOE;
  cooked.c_cc[VMIN] = 0;
  cooked.c_cc[VTIME] = 5;
  cooked.c_cc[VINTR] = 3;

  termios raw = raw_mode(cooked);
  EXPECT_EQ(raw.c_iflag, static_cast<tcflag_t>(IUTF8));
  EXPECT_EQ(raw.c_oflag, static_cast<tcflag_t>(ONLCR));
  EXPECT_EQ(raw.c_cflag, static_cast<tcflag_t>(CS8 | CREAD));
  EXPECT_EQ(raw.c_lflag, static_cast<tcflag_t>(ECHOE));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VINTR], 3);  // the other control characters stay
}

TEST(TerminalSize, ExactlyTwoIntegersRowsFirst) {
  EXPECT_EQ(parse_terminal_size("24 80\n"), (std::pair<long, long>{24, 80}));
  EXPECT_EQ(parse_terminal_size("  0\t0 "), (std::pair<long, long>{0, 0}));
  // These give 0, 1 and 3 words, then two words with a non-integer ("24.5" stops at the dot), then
  // 4 words.
  for (const char* bad : {"", "24\n", "24 80 1\n", "24 eighty\n", "24.5 80\n", "stty: not a tty"}) {
    EXPECT_THROW(parse_terminal_size(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace cli::cluster
