// Files per second for reading the stream summary and the tags of the audio fixtures, with the
// files in the page cache; comparable with other tag readers run over the same files.
// The fixtures are taken from VESK_BENCH_DATA when set, else from tests/data beside this file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format.hpp"
#include "meta.hpp"

namespace {

std::vector<std::string> fixture_files() {
  const char* env = std::getenv("VESK_BENCH_DATA");
  std::filesystem::path dir =
      env ? std::filesystem::path(env)
          : std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && Audio_file::Format::is_known_ext(entry.path().string()))
      files.push_back(entry.path().string());
  return files;
}

void format_and_meta(benchmark::State& state) {
  const std::vector<std::string> files = fixture_files();
  if (files.empty()) {
    state.SkipWithError("no audio fixtures found");
    return;
  }
  for (const auto& path : files) {  // warm the cache
    Audio_file::Format::read(path);
    Audio_file::Meta::load(path);
  }
  for (auto _ : state) {
    for (const auto& path : files) {
      benchmark::DoNotOptimize(Audio_file::Format::read(path));
      benchmark::DoNotOptimize(Audio_file::Meta::load(path));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
  state.SetLabel(std::to_string(files.size()) + " files");
}
BENCHMARK(format_and_meta)->Unit(benchmark::kMicrosecond);

void format_only(benchmark::State& state) {
  const std::vector<std::string> files = fixture_files();
  for (auto _ : state)
    for (const auto& path : files) benchmark::DoNotOptimize(Audio_file::Format::read(path));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(format_only)->Unit(benchmark::kMicrosecond);

void meta_only(benchmark::State& state) {
  const std::vector<std::string> files = fixture_files();
  for (auto _ : state)
    for (const auto& path : files) benchmark::DoNotOptimize(Audio_file::Meta::load(path));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(meta_only)->Unit(benchmark::kMicrosecond);

}  // namespace
