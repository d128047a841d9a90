// Pane refreshes of the 100,000-track tree next to the bare query execution they are built on
// (the figure of query_bench: parse and run with every pane wanted), the longest time a refresh
// holds the tracks table's mutex (what the table widget can wait for on the main thread), and
// one keystroke of the search field with its views file written to disk.
// Figures: taskset -c 5 build/bench/library_panes_bench --benchmark_filter=-Hold
//   --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// Mutex holds need a second core for the watcher: taskset -c 4,5 ... --benchmark_filter=Hold
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_data_dir.hpp"
#include "bench_tree.hpp"
#include "library.hpp"
#include "storage.hpp"

namespace {

constexpr const char* selected_artist = "The Artist Number 500";

// A library holding the tree, "All" current with its default views and the given search.
struct Bench_library {
  Bench_data_dir data;
  Library::library lib;
  explicit Bench_library(bool on_disk = false) : data("vesk_panes_bench", on_disk) {
    auto all = Bench_tree::build_tree();
    Data::iter_dir([this](const std::shared_ptr<Data::dir>& d) {
      d->set_views(Library::make_views_for(lib, d->path.str()));
    }, all);
    all->set_name("All");
    lib.root.store(all);
    Library::refresh_browser(lib);
    Library::select_dir(lib, 0);
  }
  void search(const std::string& text) {
    Library::set_search(lib, text);
    Library::wait_idle(lib);
  }
  // Fills the artists pane and selects one of its rows.
  void select_artist() {
    Library::refresh_artists_albums_tracks_sync(lib);
    std::lock_guard lock(lib.artists.mutex);
    for (int i = 0; i < Table::length(lib.artists); ++i)
      if (lib.artists.entries[static_cast<std::size_t>(i)].name == selected_artist)
        Table::select(lib.artists, i, i);
  }
  void select_track() {
    std::lock_guard lock(lib.tracks.mutex);
    if (Table::length(lib.tracks) > 0) Table::select(lib.tracks, 7, 7);
  }
};

Bench_library& shared_library() {
  static Bench_library b;
  return b;
}

void report_rows(benchmark::State& state, Library::library& lib) {
  std::lock_guard lock(lib.tracks.mutex);
  state.counters["tracks"] = Table::length(lib.tracks);
}

// ---------------------------------------------------------------------------------------------
// The reference: query_bench's measure (parse, then exec wanting every pane) on the same tree.

void exec_reference(benchmark::State& state, const char* text) {
  auto all = Library::root(shared_library().lib);
  const Query::want_function every = [](const Data::track&) { return Query::want{}; };
  std::size_t found = 0;
  for (auto _ : state) {
    const auto q = Query::parse_query(text);
    const auto r = Query::exec(q.ok ? *q.ok : Query::true_query, every, *all);
    found = r.tracks.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["tracks"] = static_cast<double>(found);
}

void BM_Exec_All(benchmark::State& state) { exec_reference(state, ""); }
BENCHMARK(BM_Exec_All)->Unit(benchmark::kMillisecond);

void BM_Exec_Love(benchmark::State& state) { exec_reference(state, "love"); }
BENCHMARK(BM_Exec_Love)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Refreshes

// "All" with the default views: artists, albums and tracks filled and sorted.
void BM_Refresh_All(benchmark::State& state) {
  auto& b = shared_library();
  b.search("");
  for (auto _ : state) Library::refresh_artists_albums_tracks_sync(b.lib);
  report_rows(state, b.lib);
}
BENCHMARK(BM_Refresh_All)->Unit(benchmark::kMillisecond);

// The cascade a typed search posts.
void BM_Refresh_Love(benchmark::State& state) {
  auto& b = shared_library();
  b.search("love");
  for (auto _ : state) Library::refresh_artists_albums_tracks_sync(b.lib);
  report_rows(state, b.lib);
  b.search("");
}
BENCHMARK(BM_Refresh_Love)->Unit(benchmark::kMillisecond);

// The same with one artist selected when it starts.
void put_artist(Library::library& lib) {
  std::lock_guard lock(lib.artists.mutex);
  Table::set(lib.artists, {Data::artist{selected_artist, 10, 100}});
  Table::select(lib.artists, 0, 0);
}

void BM_Refresh_Love_Artist(benchmark::State& state) {
  auto& b = shared_library();
  b.search("love");
  for (auto _ : state) {
    state.PauseTiming();
    put_artist(b.lib);
    state.ResumeTiming();
    Library::refresh_artists_albums_tracks_sync(b.lib);
  }
  report_rows(state, b.lib);
  b.search("");
}
BENCHMARK(BM_Refresh_Love_Artist)->Unit(benchmark::kMillisecond);

// Clicking an artist of "All": the albums and tracks panes below it.
void BM_Refresh_Artist_Click(benchmark::State& state) {
  auto& b = shared_library();
  b.search("");
  b.select_artist();
  for (auto _ : state) Library::refresh_albums_tracks_sync(b.lib);
  report_rows(state, b.lib);
}
BENCHMARK(BM_Refresh_Artist_Click)->Unit(benchmark::kMillisecond);

// The sort of every track by the default tracks sort list, part of BM_Refresh_All.
void BM_Sort_Tracks(benchmark::State& state) {
  auto& b = shared_library();
  std::vector<std::shared_ptr<Data::track>> all;
  Query::iter_dir([&all](const std::shared_ptr<Data::track>& t) { all.push_back(t); },
                  *Library::root(b.lib));
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = all;
    state.ResumeTiming();
    Library::sort(Library::tracks_default_view.sort, rows);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Sort_Tracks)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The longest hold of the tracks table's mutex during one refresh, as a thread that takes the
// mutex again and again sees it (the table widget takes it once per frame).

template <class Setup>
void hold(benchmark::State& state, const char* text, Setup&& setup) {
  auto& b = shared_library();
  b.search(text);
  // The longest wait of each refresh. A wait also grows when the machine preempts either
  // thread, so the median over the refreshes is the figure, and the maximum is shown beside it.
  std::vector<double> longest;
  for (auto _ : state) {
    state.PauseTiming();
    setup(b);
    std::atomic<bool> done{false};
    double waited = 0.0;
    std::thread watcher([&] {
      using clock = std::chrono::steady_clock;
      while (!done.load()) {
        const auto start = clock::now();
        { std::lock_guard lock(b.lib.tracks.mutex); }
        waited = std::max(waited, std::chrono::duration<double>(clock::now() - start).count());
      }
    });
    state.ResumeTiming();
    Library::refresh_artists_albums_tracks_sync(b.lib);
    state.PauseTiming();
    done = true;
    watcher.join();
    longest.push_back(waited * 1000.0);
    state.ResumeTiming();
  }
  std::sort(longest.begin(), longest.end());
  state.counters["hold_ms"] = longest[longest.size() / 2];
  state.counters["hold_max_ms"] = longest.back();
  report_rows(state, b.lib);
  b.search("");
}

void nothing(Bench_library&) {}

void BM_Hold_All(benchmark::State& state) { hold(state, "", nothing); }
BENCHMARK(BM_Hold_All)->Unit(benchmark::kMillisecond)->Iterations(9);

// With a track selected the fill keeps it by key: 100,000 keys, computed outside the mutex.
void BM_Hold_All_Track_Selected(benchmark::State& state) {
  hold(state, "", [](Bench_library& b) { b.select_track(); });
}
BENCHMARK(BM_Hold_All_Track_Selected)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_Hold_Love(benchmark::State& state) { hold(state, "love", nothing); }
BENCHMARK(BM_Hold_Love)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_Hold_Love_Artist(benchmark::State& state) {
  hold(state, "love", [](Bench_library& b) { put_artist(b.lib); });
}
BENCHMARK(BM_Hold_Love_Artist)->Unit(benchmark::kMillisecond)->Iterations(9);

// For comparison, what the fill would do under the mutex if it kept a selection the plain way
// (Table::restore_selection builds the key of every new row while it holds the lock).
void BM_Restore_Selection_Under_Lock(benchmark::State& state) {
  auto& b = shared_library();
  b.search("");
  Library::refresh_artists_albums_tracks_sync(b.lib);
  const auto rows = b.lib.tracks.entries;
  Table::table<std::shared_ptr<Data::track>> t;
  for (auto _ : state) {
    state.PauseTiming();
    Table::set(t, rows);
    Table::select(t, 7, 7);
    auto fresh = rows;
    state.ResumeTiming();
    std::lock_guard lock(t.mutex);
    auto saved = Table::save_selection(t);
    Table::set(t, std::move(fresh));
    Table::restore_selection(t, saved, Library::track_key_of(false));
  }
}
BENCHMARK(BM_Restore_Selection_Under_Lock)->Unit(benchmark::kMillisecond)->Iterations(20);

// The work a fill does while it holds the mutex, on the processor alone (the waits measured
// above also hold whatever the machine's other processes preempt): the selection taken out,
// the new rows swapped in, the rows chosen by key outside the lock selected again.
void BM_Fill_Under_Lock(benchmark::State& state) {
  auto& b = shared_library();
  b.search("");
  Library::refresh_artists_albums_tracks_sync(b.lib);
  const auto rows = b.lib.tracks.entries;
  Table::table<std::shared_ptr<Data::track>> t;
  const Table::IntSet chosen{7};
  for (auto _ : state) {
    state.PauseTiming();
    Table::set(t, rows);
    Table::select(t, 7, 7);
    auto fresh = rows;
    std::vector<std::shared_ptr<Data::track>> old;
    state.ResumeTiming();
    {
      std::lock_guard lock(t.mutex);
      auto saved = Table::save_selection(t);
      old.swap(t.entries);
      Table::set(t, std::move(fresh));
      for (int i : chosen) Table::select(t, i, i);
      benchmark::DoNotOptimize(saved);
    }
    state.PauseTiming();
    old.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Fill_Under_Lock)->Unit(benchmark::kMicrosecond)->Iterations(40);

// ---------------------------------------------------------------------------------------------
// One keystroke of the search field, with the folder's views file on disk: compile, save with
// a synced atomic write, empty the panes and post their refresh.

Bench_library& disk_library() {
  static Bench_library b(true);
  return b;
}

void BM_Keystroke(benchmark::State& state) {
  auto& b = disk_library();
  bool typed = false;
  for (auto _ : state) {
    state.PauseTiming();
    Library::wait_idle(b.lib);  // the panes full again
    typed = !typed;
    state.ResumeTiming();
    Library::set_search(b.lib, typed ? "l" : "");
  }
  Library::wait_idle(b.lib);
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->Iterations(30);

// The views file's write alone.
void BM_Save_Views_File(benchmark::State& state) {
  auto& b = disk_library();
  for (auto _ : state) Library::save_dir(b.lib, *b.lib.current);
}
BENCHMARK(BM_Save_Views_File)->Unit(benchmark::kMillisecond);

}  // namespace
