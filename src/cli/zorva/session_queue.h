#pragma once

// The two primitives the threads of a container session meet through: a FIFO queue that counts
// the items not yet marked done, and a one-shot event.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace cli::zorva {

// A thread-safe FIFO queue. Every put() adds one unfinished item; task_done() marks one finished,
// and join() waits until none is left.
//
// With a capacity, put() waits while that many items are queued, so a producer that runs ahead of
// its consumer is held back instead of piling up data. put_urgent() never waits: it is for the
// few small items (control records, end markers) whose producer must not be held up; they still
// take their place in the order.
//
// A consumer that must not wait takes items with try_get() and learns of new ones through the
// `on_put` callback. A consumer that stops for good calls close(): from then on nothing is taken
// in, a put() that waits for room gives up, and close() tells how many items put with put() (the
// data, as opposed to the urgent control items) were left untaken.
template <typename T>
class SessionQueue {
 public:
  // `capacity` 0: no limit. `on_put` runs after each item put in, outside the queue's lock.
  explicit SessionQueue(std::size_t capacity = 0, std::function<void()> on_put = nullptr)
      : capacity_(capacity), on_put_(std::move(on_put)) {}

  // Returns false, the item dropped, once the queue is closed.
  bool put(T item) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
      flags_.push_back(true);
      ++unfinished_;
    }
    added();
    return true;
  }

  bool put_urgent(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
      flags_.push_back(false);
      ++unfinished_;
    }
    added();
    return true;
  }

  // The oldest item, or none at once when the queue is empty.
  std::optional<T> try_get() {
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item = std::move(items_.front());
      items_.pop_front();
      flags_.pop_front();
    }
    room_.notify_one();
    return item;
  }

  // Ends the intake for good; puts waiting for room return false. Returns the number of items
  // put with put() that are still queued.
  std::size_t close() {
    std::size_t left = 0;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left = static_cast<std::size_t>(std::count(flags_.begin(), flags_.end(), true));
    }
    room_.notify_all();
    return left;
  }

  // The oldest item, waiting while the queue is empty.
  T get() {
    T item;
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [this] { return !items_.empty(); });
      item = std::move(items_.front());
      items_.pop_front();
      flags_.pop_front();
    }
    room_.notify_one();
    return item;
  }

  // Marks one item taken with get() as handled.
  void task_done() {
    std::lock_guard lock(mutex_);
    if (unfinished_ > 0 && --unfinished_ == 0) finished_.notify_all();
  }

  // Waits until every item put so far has been marked done.
  void join() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return unfinished_ == 0; });
  }

 private:
  void added() {
    available_.notify_one();
    if (on_put_) on_put_();
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable room_;
  std::condition_variable finished_;
  const std::size_t capacity_;
  const std::function<void()> on_put_;
  bool closed_ = false;
  std::deque<T> items_;
  std::deque<bool> flags_;  // per item: put with put()
  std::size_t unfinished_ = 0;
};

// An event that is set once and never cleared. Threads wait on it with wait(); a thread that must
// also watch other file descriptors polls fd(), which becomes readable once the event is set.
class SessionEvent {
 public:
  SessionEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~SessionEvent() { close(fd_); }
  SessionEvent(const SessionEvent&) = delete;
  SessionEvent& operator=(const SessionEvent&) = delete;

  void set() {
    {
      std::lock_guard lock(mutex_);
      if (set_) return;
      set_ = true;
      const std::uint64_t one = 1;
      // The counter cannot overflow with a single write; nothing to handle.
      [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
    }
    changed_.notify_all();
  }

  bool is_set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

  int fd() const noexcept { return fd_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  int fd_;
};

}  // namespace cli::zorva
