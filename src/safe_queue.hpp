// Blocking first-in, first-out queue for handing work to one consumer thread.
// Any thread may add; `take` sleeps while the queue is empty. `length` is a hint only.
// A queue is made empty by default construction and is neither copied nor moved (its threads hold
// references to it). A template, so the whole module lives in this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace Safe_queue {

template <class T>
struct queue {
  std::deque<T> items;
  std::mutex mutex;
  std::condition_variable cond;
  std::atomic<std::size_t> count{0};  // mirrors items.size() for lock-free progress reads
};

template <class T, class U>
void add(U&& element, queue<T>& q) {
  bool was_empty;
  {
    std::lock_guard lock(q.mutex);
    was_empty = q.items.empty();
    q.items.push_back(std::forward<U>(element));
    q.count.store(q.items.size(), std::memory_order_relaxed);
  }
  // Only an empty queue can have sleeping takers; they re-test under the lock.
  if (was_empty) q.cond.notify_all();
}

template <class T>
T take(queue<T>& q) {
  std::unique_lock lock(q.mutex);
  q.cond.wait(lock, [&] { return !q.items.empty(); });
  T element = std::move(q.items.front());
  q.items.pop_front();
  q.count.store(q.items.size(), std::memory_order_relaxed);
  return element;
}

template <class T>
void clear(queue<T>& q) {
  std::lock_guard lock(q.mutex);
  q.items.clear();
  q.count.store(0, std::memory_order_relaxed);
}

template <class T>
std::size_t length(const queue<T>& q) noexcept {
  return q.count.load(std::memory_order_relaxed);
}

}  // namespace Safe_queue
