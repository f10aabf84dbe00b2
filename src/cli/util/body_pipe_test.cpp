#include "cli/util/body_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "testing/wait_for.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

// Records what it is handed, as text: "|" for a reset, then the pieces' bytes. Throws when a
// piece holds `poison`; waits while `held` is set.
struct Recorder : BodySink {
  void reset() override { text += '|'; }
  void write(std::string_view piece) override {
    while (held) std::this_thread::sleep_for(1ms);
    if (!poison.empty() && piece.find(poison) != std::string_view::npos) {
      throw std::runtime_error("refused " + std::string(piece));
    }
    text += piece;
    ++pieces;
  }
  std::string text;
  int pieces = 0;
  std::string poison;
  std::atomic<bool> held = false;
};

TEST(BodyPipe, HandsOnPiecesAndResetsInOrder) {
  Recorder inner;
  std::string expected;
  {
    BodyPipe pipe(inner, 64);
    for (int attempt = 0; attempt < 3; ++attempt) {
      pipe.reset();
      expected += '|';
      for (int i = 0; i < 500; ++i) {
        // Pieces of every size up to beyond the bound; empty ones are nothing.
        std::string piece(static_cast<std::size_t>(i % 90), static_cast<char>('a' + i % 26));
        pipe.write(piece);
        expected += piece;
      }
    }
    pipe.finish();
    EXPECT_EQ(inner.text, expected);
  }
}

TEST(BodyPipe, HoldsAtMostItsBoundWhileTheSinkIsBusy) {
  Recorder inner;
  inner.held = true;
  BodyPipe pipe(inner, 100);
  std::atomic<int> written = 0;
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      pipe.write(std::string(10, 'x'));
      ++written;
    }
  });
  // The bound's worth goes in without the sink taking anything ...
  EXPECT_TRUE(testing_support::wait_for([&] { return written.load() >= 10; }, 10s));
  // ... and then, given time to go on, the writer waits for room: at most the bound taken by the
  // pipe's thread (the first of them in the sink's hands) and the bound waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(written.load(), 20);
  inner.held = false;
  writer.join();
  pipe.finish();
  EXPECT_EQ(inner.text, std::string(500, 'x'));
}

TEST(BodyPipe, TheSinksFailureReachesTheWriterUntilAReset) {
  Recorder inner;
  inner.poison = "bad";
  BodyPipe pipe(inner, 1000);
  pipe.write("one ");
  pipe.write("bad ");
  pipe.write("after ");  // dropped: the sink failed before it
  try {
    pipe.finish();
    FAIL() << "the failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "refused bad ");
  }
  EXPECT_THROW(pipe.write("more"), std::runtime_error);
  pipe.reset();
  pipe.write("again");
  pipe.finish();
  EXPECT_EQ(inner.text, "one |again");
}

TEST(BodyPipe, StopsWithoutFinishing) {
  Recorder inner;
  {
    BodyPipe pipe(inner, 1000);
    for (int i = 0; i < 100; ++i) pipe.write("piece ");
  }
  // What was queued may or may not have been handed on, but only whole pieces, in order.
  EXPECT_EQ(inner.text, [&] {
    std::string text;
    for (int i = 0; i < inner.pieces; ++i) text += "piece ";
    return text;
  }());
}

}  // namespace
}  // namespace cli
