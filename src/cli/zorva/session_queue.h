#pragma once

// The two primitives the threads of a container session meet through: an unbounded FIFO queue
// that counts the items not yet marked done, and a one-shot event.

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

// An unbounded, thread-safe FIFO queue. Every put() adds one unfinished item; task_done() marks
// one finished, and join() waits until none is left.
template <typename T>
class SessionQueue {
 public:
  void put(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      ++unfinished_;
    }
    available_.notify_one();
  }

  // The oldest item, waiting while the queue is empty.
  T get() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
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
  std::condition_variable finished_;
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
