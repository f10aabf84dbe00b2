#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/util/http_get.h"

namespace cli {

// A BodySink that hands the pieces (and resets) to another sink on a thread of its own, in the
// order they came, so that decoding a body overlaps its transfer. At most `max_bytes` of pieces
// wait at a time (or one larger piece), and at most as much again is being handed on: write()
// blocks while the queue is full, so memory stays bounded however fast the body arrives.
//
// What the inner sink throws is thrown by the next write(), reset() or finish(); the pieces
// after it are dropped until a reset(). finish() returns once the inner sink took everything
// written; only then may the inner sink be used by the caller's thread. Destroying the pipe
// without finish() drops what is still queued and stops the thread.
class BodyPipe : public BodySink {
 public:
  static constexpr std::size_t DEFAULT_MAX_BYTES = 512u << 10;

  explicit BodyPipe(BodySink& inner, std::size_t max_bytes = DEFAULT_MAX_BYTES);
  ~BodyPipe() override;
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  void reset() override;
  void write(std::string_view piece) override;
  void finish();

 private:
  struct Item {
    bool reset = false;
    std::string piece;
  };

  void run();
  // Waits (lock held) until `room` bytes fit in the queue, then rethrows the inner failure.
  void wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t room);
  void rethrow_failure();

  BodySink& inner_;
  const std::size_t max_bytes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> queue_;  // waiting, oldest first
  std::vector<Item> spare_;  // taken items, kept so their buffers are used again
  std::size_t queued_bytes_ = 0;
  bool busy_ = false;  // the thread is handing items to the inner sink
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace cli
