// Scanning speed: the stream summary and the tags of every audio file of a library, one thread,
// next to TagLib reading the same files (tags and audio properties), when TagLib was found.
// The library is the folder named by VESK_SCAN_LIBRARY, e.g. 20,000 files made by the shared
// tools' make_library.py; its files should sit in the page cache (a first pass warms it).
// Run pinned and interleaved, e.g. VESK_SCAN_LIBRARY=/tmp/lib taskset -c 3 build/bench/scan_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file.hpp"
#include "format.hpp"
#include "meta.hpp"

#if VESK_HAVE_TAGLIB
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#endif

namespace {

namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;

// The audio files of the library in path order; empty without VESK_SCAN_LIBRARY.
const std::vector<std::string>& library_files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> found;
    const char* root = std::getenv("VESK_SCAN_LIBRARY");
    if (!root) return found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && Format::is_known_ext(it->path().string()))
        found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    return found;
  }();
  return files;
}

bool have_files(benchmark::State& state) {
  if (!library_files().empty()) return true;
  state.SkipWithError("no library: set VESK_SCAN_LIBRARY to a folder of audio files");
  return false;
}

// What a scanner keeps of one file, so that nothing read is optimised away.
struct Scan_result {
  double seconds = 0.0;
  std::size_t text_bytes = 0;
  int failures = 0;
};

void count_files(benchmark::State& state, const Scan_result& r) {
  const auto files = static_cast<std::int64_t>(library_files().size());
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["failures"] = r.failures;
  state.counters["text_bytes"] = static_cast<double>(r.text_bytes);
}

void add(Scan_result& r, const Format::format& f, const Meta::meta& m) {
  r.seconds += f.time;
  r.text_bytes += m.artist.size() + m.title.size() + m.album.size() + m.date.size() +
                  (m.cover ? m.cover->data.size() : 0);
}

// Reads every file of the library with read(path, r) once per round; a file counts as failed
// where read returns false or throws.
template <class Read>
void scan(benchmark::State& state, Read&& read) {
  if (!have_files(state)) return;
  Scan_result r;
  for (auto _ : state) {
    r = Scan_result{};
    for (const std::string& path : library_files()) {
      try {
        if (!read(path, r)) ++r.failures;
      } catch (const std::exception&) {
        ++r.failures;
      }
    }
    benchmark::DoNotOptimize(r);
  }
  count_files(state, r);
}

// As the track updater reads a file: one open for the format and the tags.
void BM_Vesk_FormatAndMeta(benchmark::State& state) {
  scan(state, [](const std::string& path, Scan_result& r) {
    Audio_file::File::with_open_in(
        Audio_file::File::Mode::Bin, path, [&](Audio_file::File::In_channel& channel) {
          const Format::format f = Format::read_from(channel, path);
          add(r, f, Meta::load_from(channel, path));
        });
    return true;
  });
}
BENCHMARK(BM_Vesk_FormatAndMeta)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two calls that open the file each.
void BM_Vesk_FormatReadThenMetaLoad(benchmark::State& state) {
  scan(state, [](const std::string& path, Scan_result& r) {
    const Format::format f = Format::read(path);
    add(r, f, Meta::load(path));
    return true;
  });
}
BENCHMARK(BM_Vesk_FormatReadThenMetaLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

#if VESK_HAVE_TAGLIB
void BM_TagLib_TagAndProperties(benchmark::State& state) {
  scan(state, [](const std::string& path, Scan_result& r) {
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
    if (file.isNull() || !file.tag() || !file.audioProperties()) return false;
    const TagLib::Tag& tag = *file.tag();
    r.seconds += file.audioProperties()->lengthInMilliseconds() / 1000.0;
    r.text_bytes += tag.artist().size() + tag.title().size() + tag.album().size() +
                    (tag.year() != 0 ? 4 : 0);
    return true;
  });
}
BENCHMARK(BM_TagLib_TagAndProperties)->Unit(benchmark::kMillisecond)->Iterations(1);
#else
void BM_TagLib_TagAndProperties(benchmark::State& state) {
  state.SkipWithError("TagLib not found at build time (libtag1-dev): reference skipped");
}
BENCHMARK(BM_TagLib_TagAndProperties)->Iterations(1);
#endif

}  // namespace
