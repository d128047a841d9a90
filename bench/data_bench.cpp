// The library tree of 100,000 tracks: memory per track, and encode and decode speed of
// "library.bin"; its load (the file read, then decoded; each track's format and meta are read
// when first asked for) next to reading its bytes alone.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/data_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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
    // Handed over as the loader hands it: the input is held until the last track is read.
    auto t = Bin::decode(Data::Decode::dir(nullptr), std::string(bytes));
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

// "library.bin" of the tree in the temporary folder, written once (then in the page cache, as
// a file just saved or read at the previous start is), removed at exit.
const std::string& saved_file() {
  struct saved {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vesk_data_bench_" + std::to_string(::getpid()) + ".bin"))
                           .string();
    saved() {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return;
      std::fwrite(encoded().data(), 1, encoded().size(), f);
      std::fclose(f);
    }
    ~saved() { std::remove(path.c_str()); }
  };
  static const saved file;
  return file.path;
}

// The bytes of a file as the data directory's loader reads them: 64 KB at a time into one
// string of the file's length.
std::string read_bytes(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, f)) text.append(chunk, got);
  std::fclose(f);
  return text;
}

// Frees a decoded tree outside the timing: a load is over once the tree is built. The
// allocator merges freed small blocks only at the next larger request; that request is made
// here too, or the next round's first array would pay for freeing this round's tree.
void drop_untimed(benchmark::State& state, std::shared_ptr<Data::dir>& root) {
  state.PauseTiming();
  root.reset();
  void* larger = std::malloc(65536);
  benchmark::DoNotOptimize(larger);
  std::free(larger);
  state.ResumeTiming();
}

// The reference of the load: reading the bytes of "library.bin".
void BM_ReadBytes(benchmark::State& state) {
  const std::string& path = saved_file();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes = read_bytes(path);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  if (size != encoded().size()) state.SkipWithError("the file could not be written or read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

// Loading "library.bin": the bytes read, then the tree decoded from them.
void BM_Load(benchmark::State& state) {
  const std::string& path = saved_file();
  for (auto _ : state) {
    auto root = Bin::decode(Data::Decode::dir(nullptr), read_bytes(path));
    benchmark::DoNotOptimize(root);
    drop_untimed(state, root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// The load, then every track's format and meta read (as the first search or the panes read
// them): what the load leaves for later, paid at once.
void BM_LoadAndReadAll(benchmark::State& state) {
  const std::string& path = saved_file();
  for (auto _ : state) {
    auto root = Bin::decode(Data::Decode::dir(nullptr), read_bytes(path));
    Query::iter_dir([](const std::shared_ptr<Data::track>& t) { benchmark::DoNotOptimize(t->get_parts()); },
                    *root);
    drop_untimed(state, root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded().size()));
}
BENCHMARK(BM_LoadAndReadAll)->Unit(benchmark::kMillisecond);

// Decoding from a view of the bytes, which the decoder cannot keep: every record read at once.
void BM_Decode(benchmark::State& state) {
  const std::string& s = encoded();
  for (auto _ : state) {
    auto root = Bin::decode(Data::Decode::dir(nullptr), s);
    benchmark::DoNotOptimize(root);
    drop_untimed(state, root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

}  // namespace
