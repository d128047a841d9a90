// Scanning a real-sized library: a thorough scan of one root into an empty library until the
// workers are idle, with the folder-tracks job's reader threads and with one reader; a quick
// scan of the unchanged library (stat only); and, as the references, the bare loop that reads
// every file's stream format and tags with nothing of the library around it, the same loop over
// threads, and TagLib reading the files on one thread (when it was found).
// The library is the folder named by VESK_BENCH_LIBRARY (make one with
// /work/shared/tools/make_library.py OUT_DIR 20000). Files are read from the page cache after
// the first pass. Run interleaved, e.g.
//   VESK_BENCH_LIBRARY=/tmp/lib20k taskset -c 4-7 build/bench/library_scan_bench
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format.hpp"
#include "library.hpp"
#include "meta.hpp"
#include "storage.hpp"

#if VESK_HAVE_TAGLIB
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#endif

namespace {

const char* library_folder() {
  static const char* folder = [] {
    const char* env = std::getenv("VESK_BENCH_LIBRARY");
    if (!env || !std::filesystem::is_directory(env)) {
      std::fprintf(stderr,
                   "library_scan_bench: set VESK_BENCH_LIBRARY to a library folder, made with\n"
                   "  /work/shared/tools/make_library.py /tmp/lib20k 20000\n");
      return static_cast<const char*>(nullptr);
    }
    return env;
  }();
  return folder;
}

// The error log goes to a data directory of its own.
struct Data_dir {
  std::string path;
  Data_dir() {
    namespace fs = std::filesystem;
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    path = base + "/vesk_scan_bench_XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    Storage::init();
  }
  ~Data_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void data_dir() { static const Data_dir d; }

const std::vector<std::string>& audio_files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(library_folder()))
      if (e.is_regular_file() && Data::is_track_path(e.path().string()))
        out.push_back(e.path().string());
    return out;
  }();
  return files;
}

std::unique_ptr<Library::library> new_library(int readers) {
  Library::options o;
  o.saver_period = 1e6;
  o.readers = readers;
  auto lib = std::make_unique<Library::library>(o);
  std::string path = Audio_file::File::normalize_dir(library_folder());
  auto root = Data::make_dir(path, std::string(), 0, Library::make_views_for(*lib, path));
  Library::root(*lib)->set_children(
      std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(1, root));
  return lib;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Processor time of every thread of the process, in seconds: on a busy machine the threads'
// wall time shows the share they got, their processor time what the work cost.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void count(benchmark::State& state, double cpu_start) {
  state.counters["cpu_ms_per_round"] =
      (cpu_seconds() - cpu_start) * 1000.0 / static_cast<double>(state.iterations());
  const auto files = static_cast<std::int64_t>(audio_files().size());
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

bool ready(benchmark::State& state) {
  if (!library_folder()) {
    state.SkipWithError("VESK_BENCH_LIBRARY is not set");
    return false;
  }
  data_dir();
  audio_files();
  return true;
}

// readers: the folder-tracks job's reader threads; 1 = on the folder scanner alone.
void BM_ThoroughScan(benchmark::State& state) {
  if (!ready(state)) return;
  const int readers = static_cast<int>(state.range(0));
  const double cpu = cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = new_library(readers);
    state.ResumeTiming();
    Library::rescan_root(*lib, Library::scan_mode::Thorough);
    Library::wait_idle(*lib);
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  count(state, cpu);
}
BENCHMARK(BM_ThoroughScan)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuickScanUnchanged(benchmark::State& state) {
  if (!ready(state)) return;
  auto lib = new_library(static_cast<int>(state.range(0)));
  Library::rescan_root(*lib, Library::scan_mode::Thorough);
  Library::wait_idle(*lib);
  Library::rescan_done(*lib);
  const double cpu = cpu_seconds();
  for (auto _ : state) {
    Library::rescan_root(*lib, Library::scan_mode::Quick);
    Library::wait_idle(*lib);
  }
  count(state, cpu);
  // What the quick scans found changed: nothing, for an unchanged library.
  state.counters["reported"] = static_cast<double>(Library::rescan_done(*lib).size());
}
BENCHMARK(BM_QuickScanUnchanged)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: every file's format and tags read one after the other, nothing else. With the
// cover as the library reads it (off), and with it (the readers' default).
void BM_BareReaderLoop(benchmark::State& state) {
  if (!ready(state)) return;
  const bool cover = state.range(0) != 0;
  int failed = 0;
  const double cpu = cpu_seconds();
  for (auto _ : state) {
    failed = 0;
    for (const auto& path : audio_files()) {
      try {
        benchmark::DoNotOptimize(Audio_file::Meta::load(path, {.cover = cover}));
        benchmark::DoNotOptimize(Audio_file::Format::read(path));
      } catch (const std::exception&) {
        ++failed;
      }
    }
  }
  count(state, cpu);
  state.counters["failed"] = failed;
}
BENCHMARK(BM_BareReaderLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop (cover off) split over threads, files taken in turn: what the machine gives
// when nothing but reading is parallel.
void BM_BareReaderThreads(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& files = audio_files();
  const double cpu = cpu_seconds();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < state.range(0); ++t)
      threads.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          try {
            benchmark::DoNotOptimize(Audio_file::Meta::load(files[i], {.cover = false}));
            benchmark::DoNotOptimize(Audio_file::Format::read(files[i]));
          } catch (const std::exception&) {
          }
        }
      });
    for (auto& t : threads) t.join();
  }
  count(state, cpu);
}
BENCHMARK(BM_BareReaderThreads)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal's reference: TagLib reading every file's tags and audio properties on one thread.
void BM_TagLibLoop(benchmark::State& state) {
#if VESK_HAVE_TAGLIB
  if (!ready(state)) return;
  int failed = 0;
  const double cpu = cpu_seconds();
  for (auto _ : state) {
    failed = 0;
    for (const auto& path : audio_files()) {
      TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
      if (file.isNull() || !file.tag() || !file.audioProperties()) {
        ++failed;
        continue;
      }
      benchmark::DoNotOptimize(file.tag()->title().size());
      benchmark::DoNotOptimize(file.audioProperties()->lengthInMilliseconds());
    }
  }
  count(state, cpu);
  state.counters["failed"] = failed;
#else
  state.SkipWithError("TagLib not found at build time (libtag1-dev): reference skipped");
#endif
}
BENCHMARK(BM_TagLibLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
