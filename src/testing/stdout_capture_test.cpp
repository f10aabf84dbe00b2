/*
 * Checks that nested captures keep their texts apart and hand the stream back in turn.
 */
#include "testing/stdout_capture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace testing_support {
namespace {

TEST(StdoutCapture, NestsAndRestoresTheStream) {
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
    // No "b" here, since inner held the stream; "c" proves that outer got it back.
    EXPECT_EQ(outer.text(), "ac");
  }
  EXPECT_EQ(std::cout.rdbuf(), original);
}

}  // namespace
}  // namespace testing_support
