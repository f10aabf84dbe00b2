#pragma once

// One reader's view of a process's output: encoded records queued by the process's output
// pump, taken by an HTTP answer that streams them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace zorva_cluster {

class OutputStream {
 public:
  enum class Next { RECORD, TIMEOUT, ENDED };

  void push(std::string record);
  // No more records will come.
  void end();
  // Takes the next record, waiting at most `timeout`; ENDED once the end has been reached.
  Next next(std::string* record, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> records_;
  bool ended_ = false;
};

}  // namespace zorva_cluster
