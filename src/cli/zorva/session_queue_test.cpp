#include "cli/zorva/session_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace cli::cluster {
namespace {

using namespace std::chrono_literals;

TEST(SessionQueue, HandsItemsOverInOrderAcrossThreads) {
  SessionQueue<int> queue;
  std::vector<int> taken;
  std::thread consumer([&] {
    for (int i = 0; i < 1000; ++i) taken.push_back(queue.get());
  });
  for (int i = 0; i < 1000; ++i) queue.put(i);
  consumer.join();
  ASSERT_EQ(taken.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(taken[i], i);
}

TEST(SessionQueue, JoinWaitsUntilEveryItemIsMarkedDone) {
  SessionQueue<int> queue;
  queue.join();  // nothing put: returns at once
  queue.put(1);
  queue.put(2);
  std::atomic<int> done{0};
  std::thread consumer([&] {
    for (int i = 0; i < 2; ++i) {
      queue.get();
      std::this_thread::sleep_for(20ms);
      // Counted before task_done, so a join that returned too early would read less than 2 below.
      ++done;
      queue.task_done();
    }
  });
  queue.join();
  EXPECT_EQ(done.load(), 2);
  consumer.join();
}

TEST(SessionQueue, ABoundedQueueHoldsItsProducerBackButNotUrgentItems) {
  SessionQueue<int> queue(2);
  queue.put(1);
  queue.put(2);
  std::atomic<bool> third_put{false};
  std::thread producer([&] {
    queue.put(3);
    third_put = true;
  });
  // The producer waits for room; an urgent item goes in at once, after what is queued.
  queue.put_urgent(9);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third_put.load());
  EXPECT_EQ(queue.get(), 1);
  EXPECT_EQ(queue.get(), 2);
  producer.join();
  EXPECT_TRUE(third_put.load());
  // 9 was queued while the producer was still held back, so it comes out ahead of 3.
  EXPECT_EQ(queue.get(), 9);
  EXPECT_EQ(queue.get(), 3);
}

// A weighed queue holds back an item that would make the items not yet done weigh too much,
// counting the ones taken but not yet marked done; one heavier than the bound goes in alone.
TEST(SessionQueue, AWeighedQueueBoundsTheWeightOfTheItemsNotYetDone) {
  SessionQueue<std::string> queue(10, 8, [](const std::string& item) { return item.size(); });
  queue.put("aaaa");
  queue.put("bbb");
  std::atomic<int> puts_done{0};
  std::thread producer([&] {
    queue.put("cc");  // 4 + 3 + 2 > 8
    ++puts_done;
    queue.put(std::string(20, 'h'));  // heavier than the bound
    ++puts_done;
  });
  auto settles_at = [&](int n) {
    for (int i = 0; i < 200 && puts_done.load() < n; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    return puts_done.load();
  };
  EXPECT_EQ(settles_at(1), 0);
  EXPECT_EQ(queue.get(), "aaaa");
  EXPECT_EQ(settles_at(1), 0);  // taken, not done: it still counts
  queue.task_done();
  EXPECT_EQ(settles_at(1), 1);
  EXPECT_EQ(queue.get(), "bbb");
  queue.task_done();
  EXPECT_EQ(settles_at(2), 1);  // "cc" is not done yet
  EXPECT_EQ(queue.get(), "cc");
  queue.task_done();
  producer.join();
  EXPECT_EQ(puts_done.load(), 2);
  queue.put_urgent("urgent");  // never waits, even over the bound
  EXPECT_EQ(queue.get(), std::string(20, 'h'));
  EXPECT_EQ(queue.get(), "urgent");
}

TEST(SessionQueue, ClosingReleasesAWaitingProducerAndCountsTheDataLeft) {
  int puts_seen = 0;
  SessionQueue<int> queue(2, [&] { ++puts_seen; });
  EXPECT_EQ(queue.try_get(), std::nullopt);
  queue.put(1);
  queue.put_urgent(7);
  EXPECT_EQ(puts_seen, 2);
  EXPECT_EQ(queue.try_get(), 1);
  queue.put(2);
  // -1 means the put has not returned, 0 that it was refused and 1 that it was accepted.
  std::atomic<int> blocked_put = -1;
  std::thread producer([&] { blocked_put = queue.put(3) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(blocked_put.load(), -1);  // waiting for room
  // Left: the urgent 7 and the data item 2; the waiting put gives up without adding its item.
  EXPECT_EQ(queue.close(), 1u);
  producer.join();
  EXPECT_EQ(blocked_put.load(), 0);
  EXPECT_FALSE(queue.put(4));
  EXPECT_FALSE(queue.put_urgent(5));
  // Only 1, 7 and 2 ran the callback; the refused 3, 4 and 5 did not.
  EXPECT_EQ(puts_seen, 3);
  EXPECT_EQ(queue.try_get(), 7);
  EXPECT_EQ(queue.try_get(), 2);
  EXPECT_EQ(queue.try_get(), std::nullopt);
}

TEST(SessionEvent, WakesWaitersAndItsDescriptorOnceSet) {
  SessionEvent event;
  EXPECT_FALSE(event.is_set());
  pollfd fd{event.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 0);

  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    event.wait();
    woken = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woken.load());
  event.set();
  event.set();  // setting again changes nothing
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_TRUE(event.is_set());
  // The waiter has already returned, yet the descriptor is still readable: waiting does not use
  // the event up.
  EXPECT_EQ(poll(&fd, 1, 1000), 1);
  event.wait();  // a set event does not block
}

}  // namespace
}  // namespace cli::cluster
