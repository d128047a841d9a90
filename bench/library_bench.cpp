// Loading "library.bin" of the 100,000-track tree into a library record, next to reading the
// file's bytes alone and to decoding them alone, and the heap the loaded tree keeps per track.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/library_bench
// --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <string>

#include "bench_data_dir.hpp"
#include "bench_tree.hpp"
#include "library.hpp"
#include "storage.hpp"

namespace {

// A data directory of its own holding the tree's "library.bin".
struct Data_dir {
  Bench_data_dir dir{"vesk_library_bench"};
  Data_dir() {
    const std::string bytes = Bin::encode(Data::Encode::dir(), *Bench_tree::build_tree());
    Storage::save_string(Library::db_file, [&bytes] { return bytes; });
  }
};

const Data_dir& data_dir() {
  static const Data_dir d;
  return d;
}

void BM_ReadBytes(benchmark::State& state) {
  data_dir();
  std::size_t size = 0;
  for (auto _ : state) {
    Storage::load_string(Library::db_file, [&size](std::string bytes) {
      size = bytes.size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

// The decoder alone on the bytes in memory: what load_db adds on top is its own cost.
void BM_DecodeOnly(benchmark::State& state) {
  data_dir();
  std::string bytes;
  Storage::load_string(Library::db_file, [&bytes](std::string b) { bytes = std::move(b); });
  for (auto _ : state) {
    auto tree = Bin::decode(Data::Decode::dir(nullptr), bytes);
    benchmark::DoNotOptimize(tree);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_LoadDb(benchmark::State& state) {
  data_dir();
  Library::library lib;
  const auto empty = Library::root(lib);
  double per_track = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    lib.root.store(empty);  // the previous tree is freed outside the timing
    const std::size_t before = Bench_tree::heap_in_use();
    state.ResumeTiming();
    Library::load_db(lib);
    state.PauseTiming();
    per_track = static_cast<double>(Bench_tree::heap_in_use() - before) / Bench_tree::track_count;
    state.ResumeTiming();
  }
  if (Library::find_dir(lib, "/home/listener/Music/") == nullptr)
    state.SkipWithError("the tree did not load");
  state.counters["heap_bytes_per_track"] = per_track;
}
BENCHMARK(BM_LoadDb)->Unit(benchmark::kMillisecond);

}  // namespace
