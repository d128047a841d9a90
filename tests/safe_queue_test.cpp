/*
 * Checks a blocking queue, first from one thread and then with takers and adders on separate
 * threads. The threaded cases share locals by reference; the plain ones are read only after
 * join(), which makes the other thread's writes visible, while the flag read during the run is
 * atomic.
 */
#include "safe_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(SafeQueue, LengthOrderAndClear) {
  Safe_queue::queue<int> q;
  EXPECT_EQ(Safe_queue::length(q), 0u);
  for (int i : {1, 2, 3}) Safe_queue::add(i, q);
  EXPECT_EQ(Safe_queue::length(q), 3u);
  EXPECT_EQ(Safe_queue::take(q), 1);
  EXPECT_EQ(Safe_queue::length(q), 2u);
  Safe_queue::clear(q);
  EXPECT_EQ(Safe_queue::length(q), 0u);
}

TEST(SafeQueueThreads, TakeBlocksUntilAnAdd) {
  Safe_queue::queue<int> q;
  std::atomic<bool> taken{false};
  int value = 0;
  std::thread taker([&] {
    value = Safe_queue::take(q);
    taken = true;
  });
  // Gives the taker time to reach take(). If it starts late, taken is still false, so a slow
  // machine cannot fail the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  Safe_queue::add(42, q);
  taker.join();
  EXPECT_EQ(value, 42);
}

TEST(SafeQueueThreads, ManyProducersOneConsumerLoseAndDuplicateNothing) {
  Safe_queue::queue<int> q;
  const int producers = 4, each = 5000;
  std::vector<int> seen(producers * each, 0);
  std::vector<int> last(producers, -1);
  bool in_order = true;
  std::thread consumer([&] {
    for (int i = 0; i < producers * each; ++i) {
      int item = Safe_queue::take(q);
      ++seen[item];
      int producer = item / each;
      if (item <= last[producer]) in_order = false;  // one producer's items keep their order
      last[producer] = item;
    }
  });
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      // Producer p adds p * 5000 up to p * 5000 + 4999, so the consumer recovers it by division:
      // 12345 / 5000 is producer 2.
      for (int i = 0; i < each; ++i) Safe_queue::add(p * each + i, q);
    });
  for (auto& t : threads) t.join();
  consumer.join();
  for (int count : seen) ASSERT_EQ(count, 1);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(Safe_queue::length(q), 0u);
}

}  // namespace
