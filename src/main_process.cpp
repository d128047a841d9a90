// The one way out of the process, the memory housekeeping thread and the main thread's mailbox.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "data.hpp"
#include "main.hpp"
#include "storage.hpp"

namespace Main {

// =============================================================================================
// [Exit]

namespace {

std::mutex exit_mutex;
std::function<void()> pending_exit_handler;
std::atomic<bool> exiting{false};
std::thread::id exit_thread;

}  // namespace

void set_exit_handler(std::function<void()> handler) {
  std::lock_guard lock(exit_mutex);
  pending_exit_handler = std::move(handler);
}

void exit(int code) {
  std::function<void()> handler;
  {
    std::lock_guard lock(exit_mutex);
    if (!exiting.exchange(true)) {
      exit_thread = std::this_thread::get_id();
      handler = std::move(pending_exit_handler);
      pending_exit_handler = nullptr;
    } else if (exit_thread != std::this_thread::get_id()) {
      // Another thread is already ending the process: it saves, and ends us with it.
      while (true) ::pause();
    }
  }
  // A second call from inside the handler ends the process without running it again.
  if (handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      Storage::log_exn("internal", e, "while exiting");
    } catch (...) {
      Storage::log("internal error while exiting");
    }
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

// =============================================================================================
// [Housekeeping]

namespace {

std::atomic<long long> trims{0};

struct housekeeping_state {
  std::mutex mutex;
  std::condition_variable cond;
  bool woken = false;
  bool done = false;
};

housekeeping_state& housekeeping() {
  static housekeeping_state h;
  return h;
}

}  // namespace

memory_stats memory() {
  struct mallinfo2 m = ::mallinfo2();
  return {static_cast<long long>(m.uordblks + m.hblkhd), static_cast<long long>(m.arena + m.hblkhd),
          static_cast<long long>(m.fordblks)};
}

std::string group_digits(long long n) {
  std::string digits = std::to_string(n);
  std::size_t first = digits[0] == '-' ? 1 : 0;
  for (std::size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, "_");
  return digits;
}

std::string memory_line(double t, const memory_stats& m, long long compactions) {
  constexpr long long word = sizeof(void*);
  return "[" + Data::string_of_time(t) + "] GC memory " + group_digits(m.live / word) + " live, " +
         group_digits(m.total / word) + " total, 0 collections, " + std::to_string(compactions) +
         " compactions";
}

bool compact_if_loose(const memory_stats& m) {
  if (m.free <= m.live) return false;
  ::malloc_trim(0);
  trims.fetch_add(1);
  return true;
}

long long compactions() { return trims.load(); }

void start_housekeeping(std::chrono::seconds wait) {
  auto& h = housekeeping();
  {
    std::lock_guard lock(h.mutex);
    h.woken = false;
    h.done = false;
  }
  std::thread([wait, &h] {
    {
      std::unique_lock lock(h.mutex);
      h.cond.wait_for(lock, wait, [&] { return h.woken; });
    }
    compact_if_loose(memory());
    std::lock_guard lock(h.mutex);
    h.done = true;
    h.cond.notify_all();
  }).detach();
}

void wake_housekeeping() {
  auto& h = housekeeping();
  std::unique_lock lock(h.mutex);
  h.woken = true;
  h.cond.notify_all();
  h.cond.wait(lock, [&] { return h.done; });
}

// =============================================================================================
// [Mailbox]

namespace {
Safe_queue::queue<mail>& mailbox() {
  static Safe_queue::queue<mail> q;
  return q;
}
}  // namespace

void post(mail m) { Safe_queue::add(std::move(m), mailbox()); }

void drain_mailbox(State::state& st) {
  // Only this thread takes, so a non-zero length means `take` will not wait. Mail posted while
  // these run waits for the next frame.
  for (std::size_t n = Safe_queue::length(mailbox()); n > 0; --n) Safe_queue::take(mailbox())(st);
}

}  // namespace Main
