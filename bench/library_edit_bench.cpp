// Playlist edits and repair on the 100,000-track tree.
// - Repair map of the whole library (goal: under 1 s on one thread) next to its reference, the
//   search keys of the same base names without the rewrite rules.
// - One edit cycle on a 10,000-entry playlist shown sorted by title (goal: each edit under
//   50 ms, the file on tmpfs so that its sync costs nothing): insert 100 rows, remove them,
//   undo, redo; next to its reference, one synchronous refill of the three panes.
// Figures: taskset -c 5 build/bench/library_edit_bench --benchmark_repetitions=5
//   --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_data_dir.hpp"
#include "bench_tree.hpp"
#include "file.hpp"
#include "library.hpp"
#include "track.hpp"
#include "unicode.hpp"

namespace {

constexpr int playlist_length = 10'000;

struct Bench_library {
  Bench_data_dir data{"vesk_edit_bench"};
  Library::library lib;
  std::shared_ptr<Data::dir> list;
  std::vector<std::shared_ptr<Data::track>> to_insert;

  Bench_library() {
    auto all = Bench_tree::build_tree();
    std::vector<std::shared_ptr<Data::track>> library_tracks;
    Data::iter_dir(
        [&](const std::shared_ptr<Data::dir>& d) {
          d->set_views(Library::make_views_for(lib, d->path.str()));
          const Data::track_array ts = d->tracks();
          for (const auto& t : *ts) library_tracks.push_back(t);
        },
        all);
    std::vector<std::shared_ptr<Data::track>> entries;
    for (int i = 0; i < playlist_length; ++i) {
      auto e = std::make_shared<Data::track>(*library_tracks[static_cast<std::size_t>(i) * 7]);
      e->pos = i;
      entries.push_back(std::move(e));
    }
    for (int i = 0; i < 100; ++i) to_insert.push_back(library_tracks[static_cast<std::size_t>(i) * 13 + 1]);
    list = Data::make_dir(data.path + "/bench.m3u", "", 0, Library::make_views_for(lib, data.path + "/bench.m3u"));
    list->set_tracks(Bench_tree::array_of(std::move(entries)));
    std::vector<std::shared_ptr<Data::dir>> roots(*all->children());
    roots.push_back(list);
    all->set_children(Bench_tree::array_of(std::move(roots)));
    all->set_name("All");
    lib.root.store(all);
    Library::refresh_browser(lib);
    Library::set_dir_opt(lib, list);
    list->views()->tracks.sort = {{Data::attr::Title, Data::order::Asc}};
    Library::refresh_artists_albums_tracks_sync(lib);
  }
};

Bench_library& shared_library() {
  static Bench_library b;
  return b;
}

void BM_RepairMap(benchmark::State& state) {
  auto& lib = shared_library().lib;
  std::size_t keys = 0;
  for (auto _ : state) {
    const Library::repair_index map = Library::repair_map(lib, [](const auto&) {});
    keys = map.size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_RepairMap)->Unit(benchmark::kMillisecond);

void BM_RepairMapReference(benchmark::State& state) {
  auto all = Library::root(shared_library().lib);
  for (auto _ : state) {
    std::size_t n = 0;
    Data::iter_dir(
        [&n](const std::shared_ptr<Data::dir>& d) {
          if (!Data::is_dir(*d)) return;
          const Data::track_array ts = d->tracks();
          for (const auto& t : *ts)
            n += Audio_file::Unicode::search_key_utf_8(Audio_file::File::basename(t->path)).size();
        },
        all);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_RepairMapReference)->Unit(benchmark::kMillisecond);

// Four edits per iteration; the playlist ends as it began.
void BM_EditCycle(benchmark::State& state) {
  auto& b = shared_library();
  for (auto _ : state) {
    Library::insert(b.lib, 0, b.to_insert);
    Library::remove_selected(b.lib);
    Library::undo(b.lib);
    Library::redo(b.lib);
  }
  state.counters["edits"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows"] = Library::length(b.lib);
}
BENCHMARK(BM_EditCycle)->Unit(benchmark::kMillisecond);

// The part of each edit that writes the playlist's text, without the write.
void BM_PlaylistText(benchmark::State& state) {
  auto& b = shared_library();
  const Data::track_array entries = b.list->tracks();
  for (auto _ : state) {
    std::vector<std::string> left_out;
    benchmark::DoNotOptimize(Track::m3u_text(*entries, left_out));
  }
}
BENCHMARK(BM_PlaylistText)->Unit(benchmark::kMillisecond);

void BM_EditCycleReference(benchmark::State& state) {
  auto& b = shared_library();
  for (auto _ : state) Library::refresh_artists_albums_tracks_sync(b.lib);
}
BENCHMARK(BM_EditCycleReference)->Unit(benchmark::kMillisecond);

}  // namespace
