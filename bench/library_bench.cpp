// Loading "library.bin" of the 100,000-track tree with Library::load_db, as the program starts:
// from a data folder on the disk (the file in the page cache, as a file just saved is), with
// every folder's views; into memory fresh from the system, as at start-up, and into the heap
// that the previous round's tree left free. Next to its reference, read(2) of the same file
// into one fresh block of its length: the load as it stands (formats and tags left in their
// stored bytes until first asked for), the load with every track's records read, the load
// followed by the first search, and the decoder alone on bytes in memory; the heap the loaded
// tree keeps per track.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/library_bench
// --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_data_dir.hpp"
#include "bench_tree.hpp"
#include "file.hpp"
#include "library.hpp"
#include "query.hpp"
#include "storage.hpp"

namespace {

// A data directory of its own on the disk, holding the tree's "library.bin".
struct Data_dir {
  Bench_data_dir dir{"vesk_library_bench", true};
  std::string file;
  Data_dir() {
    const std::string bytes = Bin::encode(Data::Encode::dir(), *Bench_tree::build_tree());
    Storage::save_string(Library::db_file, [&bytes] { return bytes; });
    file = Audio_file::File::concat(Storage::data_dir(), std::string(Library::db_file));
  }
};

const Data_dir& data_dir() {
  static const Data_dir d;
  return d;
}

// The reference: read(2) of the file into a block fresh from the allocator.
void BM_ReadBytes(benchmark::State& state) {
  const std::string& path = data_dir().file;
  std::size_t size = 0;
  for (auto _ : state) {
    size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) break;
    const auto length = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> bytes(new char[length]);
    while (size < length) {
      const ssize_t got = ::read(fd, bytes.get() + size, length - size);
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.get());
  }
  if (size == 0) state.SkipWithError("library.bin could not be read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);

// The decoder alone on the bytes in memory, every record read at once.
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

const Query::want_function all_panes = [](const Data::track&) { return Query::want{}; };

// After load_db: 0 nothing more, 1 every track's format and tags read, 2 the first search (a
// word, a year range, a sort by four keys, both panes). fresh 1: into memory fresh from the
// system, as at start-up; 0: into the heap that the previous round's tree left free.
void BM_LoadDb(benchmark::State& state) {
  data_dir();
  const auto then = state.range(0);
  const bool fresh = state.range(1) == 1;
  const auto search = Query::parse_query(
      "song #year >= 1970 #year < 2000 ^ #artist -#year #album #track");
  Library::options o;
  o.saver_period = 1e6;
  Library::library lib(o);
  const auto empty = Library::root(lib);
  double per_track = 0.0;
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lib.root.store(empty);  // the previous tree is freed outside the timing
    void* larger = std::malloc(65536);  // and the allocator's merging of its blocks too
    benchmark::DoNotOptimize(larger);
    std::free(larger);
#if defined(__GLIBC__)
    // The program loads once, at start-up, into memory fresh from the system: the pages the
    // previous tree left free go back to it, or this load would reuse them.
    if (fresh) malloc_trim(0);
#endif
    const std::size_t before = Bench_tree::heap_in_use();
    state.ResumeTiming();
    Library::load_db(lib);
    if (then == 1)
      Query::iter_dir(
          [](const std::shared_ptr<Data::track>& t) { benchmark::DoNotOptimize(t->get_parts()); },
          *Library::root(lib));
    if (then == 2) found = Query::exec(*search.ok, all_panes, *Library::root(lib)).tracks.size();
    state.PauseTiming();
    per_track = static_cast<double>(Bench_tree::heap_in_use() - before) / Bench_tree::track_count;
    state.ResumeTiming();
  }
  if (Library::find_dir(lib, "/home/listener/Music/") == nullptr)
    state.SkipWithError("the tree did not load");
  state.counters["heap_bytes_per_track"] = per_track;
  if (then == 2) state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_LoadDb)
    ->ArgNames({"then", "fresh"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
