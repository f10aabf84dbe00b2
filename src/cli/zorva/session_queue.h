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

namespace cli::cluster {

// A thread-safe FIFO queue. Every put() adds one unfinished item; task_done() marks one finished,
// and join() waits until none is left.
//
// With a capacity, put() waits while that many items are queued, so a producer that runs ahead of
// its consumer is held back instead of piling up data. put_urgent() never waits: it is for the
// few small items (control records, end markers) whose producer must not be held up; they still
// take their place in the order.
//
// A queue may also weigh its items (in bytes, say) and bound their weight: put() then also waits
// while the items not yet marked done (queued, or taken and still being handled) weigh too much to
// take the new one in besides them. An item heavier than the bound still goes in once nothing is
// left unfinished, so the weight held is at most the bound or one item's weight, whichever is more.
// Weighing counts on one consumer that takes items with get() and marks them done in order.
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

  // A queue of at most `capacity` items that weigh at most `weight_capacity` together, each
  // weighed by `weigh`.
  SessionQueue(std::size_t capacity, std::size_t weight_capacity,
               std::function<std::size_t(const T&)> weigh)
      : capacity_(capacity), weight_capacity_(weight_capacity), weigh_(std::move(weigh)) {}

  // Returns false, the item dropped, once the queue is closed.
  bool put(T item) {
    const std::size_t weight = weigh_ ? weigh_(item) : 0;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return closed_ || has_room(weight); });
      if (closed_) return false;
      add(std::move(item), true, weight);
    }
    added();
    return true;
  }

  bool put_urgent(T item) {
    const std::size_t weight = weigh_ ? weigh_(item) : 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      add(std::move(item), false, weight);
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
      take_weight();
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
      take_weight();
    }
    room_.notify_one();
    return item;
  }

  // Marks the oldest item taken with get() and not yet marked as handled.
  void task_done() {
    {
      std::lock_guard lock(mutex_);
      if (!taken_weights_.empty()) {
        weight_ -= taken_weights_.front();
        taken_weights_.pop_front();
      }
      if (unfinished_ > 0 && --unfinished_ == 0) finished_.notify_all();
    }
    room_.notify_all();
  }

  // Waits until every item put so far has been marked done.
  void join() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return unfinished_ == 0; });
  }

 private:
  // With mutex_ held.
  bool has_room(std::size_t weight) const {
    if (capacity_ != 0 && items_.size() >= capacity_) return false;
    return weight_ == 0 || weight_ + weight <= weight_capacity_;
  }
  void add(T&& item, bool data, std::size_t weight) {
    items_.push_back(std::move(item));
    flags_.push_back(data);
    if (weigh_) weights_.push_back(weight);
    weight_ += weight;
    ++unfinished_;
  }
  // The front item's weight goes with it when it is taken.
  void take_weight() {
    if (!weigh_) return;
    taken_weights_.push_back(weights_.front());
    weights_.pop_front();
  }
  void added() {
    available_.notify_one();
    if (on_put_) on_put_();
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable room_;
  std::condition_variable finished_;
  const std::size_t capacity_;
  const std::size_t weight_capacity_ = 0;
  const std::function<std::size_t(const T&)> weigh_;
  const std::function<void()> on_put_;
  bool closed_ = false;
  std::deque<T> items_;
  std::deque<bool> flags_;                 // per item: put with put()
  std::deque<std::size_t> weights_;        // per item, when weighed
  std::deque<std::size_t> taken_weights_;  // of the items taken and not yet marked done
  std::size_t weight_ = 0;                 // of the items not yet marked done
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

}  // namespace cli::cluster
