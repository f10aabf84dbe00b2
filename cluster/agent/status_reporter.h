#pragma once

// Sends task status updates to the master, one at a time and in the order they happened, from
// a thread of its own so that no request handler waits for the master.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/address.h"

namespace zorva_cluster {

class StatusReporter {
 public:
  explicit StatusReporter(Address master);
  ~StatusReporter();

  void report(const std::string& task_id, const std::string& state,
              const std::string& container_id);
  // Waits (at most `seconds`) until every queued update has been sent.
  void flush(int seconds);

 private:
  void run();

  Address master_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool sending_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zorva_cluster
