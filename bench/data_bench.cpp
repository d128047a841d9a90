// The library tree of 100,000 tracks: memory per track, and encode and decode speed of
// "library.bin"; its load (the file read, then decoded; each track's format and meta are read
// when first asked for), and the load with every record read, next to read(2) of its bytes into
// one fresh block of the file's length. The file lies in the temporary folder (on the disk,
// in the page cache as a file just saved is).
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/data_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_tree.hpp"
#include "file.hpp"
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

// Every display text that a track caches, as the panes make them.
void fill_memo(Data::track& t) {
  for (std::size_t a = 0; a < Data::attr_count; ++a) {
    const auto attr = static_cast<Data::attr>(a);
    if (Data::memo_slot_of(attr)) benchmark::DoNotOptimize(Data::track_attr_string(t, attr));
  }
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
          fill_memo(*track);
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
// that a plain search makes for every track, then with every display text cached too (all 20
// slots, more than any pane shows): records, memo and key caches together.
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
        [](const std::shared_ptr<Data::track>& track) { fill_memo(*track); },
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

// The reference of a load: the bytes of a file read by read(2) into one block of its length,
// fresh from the allocator as a loader's would be.
struct file_bytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};
file_bytes read_bytes(const std::string& path) {
  file_bytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto length = static_cast<std::size_t>(st.st_size);
    out.data.reset(new char[length]);
    while (out.size < length) {
      const ssize_t got = ::read(fd, out.data.get() + out.size, length - out.size);
      if (got <= 0) break;
      out.size += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  return out;
}

// The bytes as the data directory's loader reads them (Storage::load_string).
std::string load_bytes(const std::string& path) {
  std::string text;
  Audio_file::File::with_open_in(Audio_file::File::Mode::Bin, path,
                                 [&](Audio_file::File::In_channel& in) {
                                   if (const std::int64_t length = in.length(); length > 0)
                                     text.reserve(static_cast<std::size_t>(length));
                                   char chunk[65536];
                                   while (std::size_t got = in.input(chunk, sizeof chunk))
                                     text.append(chunk, got);
                                 });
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

// The reference of the load: read(2) of "library.bin".
void BM_ReadBytes(benchmark::State& state) {
  const std::string& path = saved_file();
  std::size_t size = 0;
  for (auto _ : state) {
    file_bytes bytes = read_bytes(path);
    size = bytes.size;
    benchmark::DoNotOptimize(bytes.data.get());
  }
  if (size != encoded().size()) state.SkipWithError("the file could not be written or read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

// Loading "library.bin": the bytes read, then the tree decoded from them.
void BM_Load(benchmark::State& state) {
  const std::string& path = saved_file();
  for (auto _ : state) {
    auto root = Bin::decode(Data::Decode::dir(nullptr), load_bytes(path));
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
    auto root = Bin::decode(Data::Decode::dir(nullptr), load_bytes(path));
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
