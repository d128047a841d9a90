// The library tree of 100,000 tracks: memory per track, and encode and decode speed of
// "library.bin".
#include <benchmark/benchmark.h>

#include <string>

#include "bench_tree.hpp"
#include "data.hpp"
#include "query.hpp"

namespace {

using Bench_tree::build_tree;
using Bench_tree::heap_in_use;
using Bench_tree::track_count;

const std::shared_ptr<Data::dir>& tree() {
  static const auto t = build_tree();
  return t;
}

const std::string& encoded() {
  static const std::string s = Bin::encode(Data::Encode::dir(), *tree());
  return s;
}

// Heap bytes per track of the whole tree (folders included), without and with display caches.
void BM_TreeMemory(benchmark::State& state) {
  double bytes = 0.0, with_memo = 0.0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto t = build_tree();
    const std::size_t built = heap_in_use();
    for (const auto& artist : *t->children()->at(0)->children())
      for (const auto& album : *artist->children())
        for (const auto& track : *album->tracks())
          for (std::size_t slot = 0; slot < Data::memo_slots; ++slot)
            track->set_memo_slot(slot, "text 12");
    const std::size_t cached = heap_in_use();
    bytes = static_cast<double>(built - before) / track_count;
    with_memo = static_cast<double>(cached - before) / track_count;
    benchmark::DoNotOptimize(t);
  }
  state.counters["bytes_per_track"] = bytes;
  state.counters["bytes_per_track_with_memo"] = with_memo;
}
BENCHMARK(BM_TreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes per track of the tree as "library.bin" gives it back, then with the search keys
// that a plain search makes for every track, then with every display text cached too ("text
// 12" in all 20 slots, more than any pane shows): records, memo and key caches together.
void BM_LoadedTreeMemory(benchmark::State& state) {
  double loaded = 0.0, with_keys = 0.0, with_memo = 0.0;
  const std::string& bytes = encoded();
  const auto search = Query::parse_query("zzz");
  const Query::want_function tracks_only = [](const Data::track&) {
    return Query::want{false, false, true};
  };
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto t = Bin::decode(Data::Decode::dir(nullptr), bytes);
    const std::size_t decoded = heap_in_use();
    Query::exec(*search.ok, tracks_only, *t);
    const std::size_t keyed = heap_in_use();
    Query::iter_dir(
        [](const std::shared_ptr<Data::track>& track) {
          for (std::size_t slot = 0; slot < Data::memo_slots; ++slot)
            track->set_memo_slot(slot, "text 12");
        },
        *t);
    const std::size_t cached = heap_in_use();
    loaded = static_cast<double>(decoded - before) / track_count;
    with_keys = static_cast<double>(keyed - before) / track_count;
    with_memo = static_cast<double>(cached - before) / track_count;
    benchmark::DoNotOptimize(t);
  }
  state.counters["bytes_per_track"] = loaded;
  state.counters["with_search_keys"] = with_keys;
  state.counters["with_search_keys_and_memo"] = with_memo;
}
BENCHMARK(BM_LoadedTreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const auto& root = tree();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string s = Bin::encode(Data::Encode::dir(), *root);
    size = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const std::string& s = encoded();
  for (auto _ : state) {
    auto root = Bin::decode(Data::Decode::dir(nullptr), s);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

}  // namespace
