// The library's background workers: three scanners, each the one consumer of its job queue, the
// refresher serving the pane refresh requests, and the saver; how other threads post work to
// them, learn what they did, wait for them and stop them.
#include <chrono>
#include <exception>
#include <utility>

#include "library.hpp"
#include "storage.hpp"

namespace Library {

namespace {

// Work that wait_idle waits for: a queued or running job, a pending or running request.
// False once the workers are stopping: nothing would ever run it. Tested under the lock with
// which stop clears the count, so no work is counted after that.
bool begin_work(scan_state& scan) {
  std::lock_guard lock(scan.idle_mutex);
  if (scan.stopping) return false;
  ++scan.outstanding;
  return true;
}

void end_work(scan_state& scan) {
  bool idle;
  {
    std::lock_guard lock(scan.idle_mutex);
    idle = --scan.outstanding == 0;
  }
  if (idle) scan.idle_cond.notify_all();
}

// What a worker that nothing may end logs when something escapes: the loop goes on.
void log_internal(std::string_view message) {
  Storage::log_exn("internal", std::current_exception(), message);
}

}  // namespace

job_queue& queue_of(library& lib, worker w) {
  switch (w) {
    case worker::Scan: return lib.scan.scan_queue;
    case worker::List: return lib.scan.list_queue;
    case worker::Cover: break;
  }
  return lib.scan.cover_queue;
}

busy_cell& busy_of(library& lib, worker w) {
  switch (w) {
    case worker::Scan: return lib.scan.scan_busy;
    case worker::List: return lib.scan.list_busy;
    case worker::Cover: break;
  }
  return lib.scan.cover_busy;
}

refresh_cell& request_of(library& lib, pane p) {
  switch (p) {
    case pane::Artists: return lib.scan.artists_request;
    case pane::Albums: return lib.scan.albums_request;
    case pane::Tracks: break;
  }
  return lib.scan.tracks_request;
}

void make_scan(library& lib) {
  auto& threads = lib.scan.threads;
  for (worker w : {worker::Scan, worker::List, worker::Cover})
    threads.emplace_back([&lib, w] { scanner(lib, queue_of(lib, w), busy_of(lib, w)); });
  threads.emplace_back([&lib] { refresher(lib); });
}

// ---------------------------------------------------------------------------------------------
// Scanners

void add_job(library& lib, worker w, job j) {
  if (j.background ? lib.scan.stopping.load() : !begin_work(lib.scan)) return;
  Safe_queue::add(std::optional<job>(std::move(j)), queue_of(lib, w));
}

void scanner(library& lib, job_queue& queue, busy_cell& busy) {
  for (;;) {
    std::optional<job> next = Safe_queue::take(queue);
    if (!next) return;
    busy.store(next->name);
    bool completed = false;
    try {
      completed = next->run();
    } catch (...) {
      // The bodies catch their own failures; what escapes them is a fault of the program, and
      // it must not end the thread (nor the process with it).
      log_internal("in job \"" + next->name + "\"");
      completed = false;
    }
    busy.store(std::nullopt);
    if (completed)
      complete(lib.scan, next->refresh ? std::optional<std::string>(next->name) : std::nullopt);
    // What the job holds (a playlist's reread mark) goes before it counts as ended: whoever
    // waited for the workers to be idle must not find it still pending.
    const bool background = next->background;
    next.reset();
    if (!background) end_work(lib.scan);
  }
}

void complete(scan_state& scan, std::optional<std::string> entry) {
  std::lock_guard lock(scan.completed_mutex);
  scan.completed.push_back(std::move(entry));
}

std::vector<std::optional<std::string>> rescan_done(library& lib) {
  std::vector<std::optional<std::string>> done;
  {
    std::lock_guard lock(lib.scan.completed_mutex);
    done.swap(lib.scan.completed);
  }
  return {done.rbegin(), done.rend()};
}

std::optional<std::string> rescan_busy(library& lib) {
  if (auto name = lib.scan.scan_busy.load()) return name;
  return lib.scan.list_busy.load();
}

// ---------------------------------------------------------------------------------------------
// Refresher

void post_refresh(library& lib, pane p, bool clear, std::function<void()> action) {
  scan_state& scan = lib.scan;
  {
    std::lock_guard lock(scan.requests_mutex);
    refresh_cell& cell = request_of(lib, p);
    if (cell.pending) {
      // The panes were emptied for the replaced request; the new one must refill them.
      clear = clear || cell.pending->clear;
    } else if (!begin_work(scan)) {
      return;
    }
    cell.pending = request{clear, std::move(action)};
    if (clear) cell.busy = true;
  }
  scan.requests_cond.notify_all();
}

bool refresh_busy(library& lib, pane p) {
  std::lock_guard lock(lib.scan.requests_mutex);
  return request_of(lib, p).busy;
}

bool try_refresh(library& lib, refresh_cell& cell) {
  scan_state& scan = lib.scan;
  request served;
  {
    std::lock_guard lock(scan.requests_mutex);
    if (!cell.pending) return false;
    served = std::move(*cell.pending);
    cell.pending.reset();
    cell.running = served.clear;
  }
  try {
    std::lock_guard gate(lib.edit_gate);
    served.action();
  } catch (...) {
    log_internal("refreshing view");
  }
  // Released outside the cell's lock: the action may hold the last references to rows.
  served.action = nullptr;
  {
    std::lock_guard lock(scan.requests_mutex);
    cell.running.reset();
    cell.busy = cell.pending && cell.pending->clear;
  }
  end_work(scan);
  return true;
}

void refresher(library& lib) {
  scan_state& scan = lib.scan;
  for (;;) {
    if (scan.stopping) return;
    if (try_refresh(lib, scan.tracks_request)) continue;
    if (try_refresh(lib, scan.albums_request)) continue;
    if (try_refresh(lib, scan.artists_request)) continue;
    std::unique_lock lock(scan.requests_mutex);
    // A post wakes it at once; the timeout is only a safety net.
    scan.requests_cond.wait_for(lock, std::chrono::milliseconds(50), [&] {
      return scan.stopping || scan.tracks_request.pending || scan.albums_request.pending ||
             scan.artists_request.pending;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Saver

void saver(library& lib) {
  scan_state& scan = lib.scan;
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(lib.options.saver_period));
  auto next_save = clock::now() + period;
  for (;;) {
    bool stopping;
    bool asked;
    {
      std::unique_lock lock(scan.saver_mutex);
      scan.saver_cond.wait_until(lock, next_save, [&] {
        return scan.stopping.load() || !scan.deferred_saves.empty() || scan.save_db_now;
      });
      stopping = scan.stopping;
      asked = std::exchange(scan.save_db_now, false);
    }
    // The search field's files go out at once, and the last ones when the workers stop.
    try {
      write_deferred(lib);
    } catch (...) {
      log_internal("saving views");
    }
    if (stopping) return;
    if (!asked && clock::now() < next_save) continue;
    next_save = clock::now() + period;
    try {
      if (lib.options.save_db_fwd) lib.options.save_db_fwd(lib);
      else save_db(lib);
    } catch (...) {
      // An unwritable record (a library track with a playlist position) or a failing encoder
      // must not end the thread; the changes stay marked for the next period.
      log_internal("saving library");
      scan.dirty = true;
    }
  }
}

void save_db_soon(library& lib) {
  {
    std::lock_guard lock(lib.scan.saver_mutex);
    lib.scan.save_db_now = true;
  }
  lib.scan.saver_cond.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Waiting and stopping

void wait_idle(library& lib) {
  std::unique_lock lock(lib.scan.idle_mutex);
  lib.scan.idle_cond.wait(lock, [&] { return lib.scan.outstanding == 0; });
}

void stop(library& lib) {
  scan_state& scan = lib.scan;
  if (scan.stopping.exchange(true)) return;
  for (job_queue* q : {&scan.scan_queue, &scan.list_queue, &scan.cover_queue}) {
    Safe_queue::clear(*q);
    Safe_queue::add(std::optional<job>(), *q);
  }
  // Taking each waiter's mutex once orders the flag before its next test: no wake-up is lost.
  for (auto [mutex, cond] : {std::pair{&scan.requests_mutex, &scan.requests_cond},
                             std::pair{&scan.saver_mutex, &scan.saver_cond}}) {
    { std::lock_guard lock(*mutex); }
    cond->notify_all();
  }
  for (auto& t : scan.threads)
    if (t.joinable()) t.join();
  // The dropped jobs and requests will never end: nothing is outstanding any more.
  {
    std::lock_guard lock(scan.idle_mutex);
    scan.outstanding = 0;
  }
  scan.idle_cond.notify_all();
}

}  // namespace Library
