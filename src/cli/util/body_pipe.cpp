#include "cli/util/body_pipe.h"

#include <algorithm>
#include <utility>

namespace cli {

BodyPipe::BodyPipe(BodySink& inner, std::size_t max_bytes)
    : inner_(inner), max_bytes_(std::max<std::size_t>(max_bytes, 1)), thread_([this] { run(); }) {}

BodyPipe::~BodyPipe() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BodyPipe::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

void BodyPipe::wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t room) {
  // A piece larger than the bound waits for an empty queue rather than for ever.
  changed_.wait(lock,
                [&] { return failure_ || queue_.empty() || queued_bytes_ + room <= max_bytes_; });
  rethrow_failure();
}

void BodyPipe::reset() {
  std::unique_lock lock(mutex_);
  // A reset is a fresh start: the failure of the earlier attempt is forgotten with it.
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  failure_ = nullptr;
  queue_.push_back(Item{true, {}});
  changed_.notify_all();
}

void BodyPipe::write(std::string_view piece) {
  if (piece.empty()) return;
  std::unique_lock lock(mutex_);
  wait_for_room(lock, piece.size());
  Item item;
  if (!spare_.empty()) {
    item = std::move(spare_.back());
    spare_.pop_back();
  }
  item.reset = false;
  item.piece.assign(piece);
  queued_bytes_ += piece.size();
  queue_.push_back(std::move(item));
  changed_.notify_all();
}

void BodyPipe::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  rethrow_failure();
}

void BodyPipe::run() {
  std::vector<Item> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    // The queue is emptied at once, so the transfer can fill it again while these are decoded.
    taken.swap(queue_);
    queued_bytes_ = 0;
    bool failed = failure_ != nullptr;
    busy_ = true;
    changed_.notify_all();
    lock.unlock();
    std::exception_ptr failure;
    for (Item& item : taken) {
      if (failed && !item.reset) continue;
      try {
        if (item.reset) {
          failed = false;
          failure = nullptr;
          inner_.reset();
        } else {
          inner_.write(item.piece);
        }
      } catch (...) {
        failure = std::current_exception();
        failed = true;
      }
    }
    lock.lock();
    if (failure) failure_ = failure;
    for (Item& item : taken) {
      if (!item.reset) spare_.push_back(std::move(item));
    }
    taken.clear();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace cli
