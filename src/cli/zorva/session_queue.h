#pragma once

// The two primitives the threads of a container session meet through: a FIFO queue that counts
// the items not yet marked done, and a one-shot event.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
template <typename T>
class SessionQueue {
 public:
  // `capacity` 0: no limit.
  explicit SessionQueue(std::size_t capacity = 0) : capacity_(capacity) {}

  void put(T item) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return capacity_ == 0 || items_.size() < capacity_; });
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    available_.notify_one();
  }

  void put_urgent(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    available_.notify_one();
  }

  // The oldest item, waiting while the queue is empty.
  T get() {
    T item;
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [this] { return !items_.empty(); });
      item = std::move(items_.front());
      items_.pop_front();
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
  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable room_;
  std::condition_variable finished_;
  const std::size_t capacity_;
  std::deque<T> items_;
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
