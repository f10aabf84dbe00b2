#include "agent/output_stream.h"

namespace zorva_cluster {

void OutputStream::push(std::string record) {
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  ready_.notify_all();
}

void OutputStream::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ready_.notify_all();
}

OutputStream::Next OutputStream::next(std::string* record, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return !records_.empty() || ended_; });
  if (!records_.empty()) {
    *record = std::move(records_.front());
    records_.pop_front();
    return Next::RECORD;
  }
  return ended_ ? Next::ENDED : Next::TIMEOUT;
}

}  // namespace zorva_cluster
