// Time and peak memory of reading hostile files (tests/hostile_shapes.hpp) through
// Format::read and Meta::load, and through the analysis of their kind, at 1 and 16 MiB. Each
// read runs in a child process: the time is the child's own processor time, and peak_MB is its
// maximum resident set (what it inherits from this process included, a few MB). A scanner must
// never stall on one file: every shape should stay under 0.5 s and 64 MB at 16 MiB and grow
// linearly. reference_ms: the same file read once plainly, in the same child (read_plainly).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/hostile_shapes.hpp"
#include "file.hpp"
#include "flac.hpp"
#include "format.hpp"
#include "meta.hpp"
#include "mp3.hpp"
#include "ogg.hpp"

namespace {

using namespace Audio_file;

// Every reader that the shape's file reaches; failures are expected results, not errors here.
void read_all(const std::string& path, const char* extension) {
  const std::string ext = extension;
  const auto attempt = [](auto read) {
    try {
      benchmark::DoNotOptimize(read());
    } catch (const std::exception&) {
    }
  };
  attempt([&] { return Format::read(path); });
  attempt([&] { return Meta::load(path); });
  if (ext == ".flac") {
    attempt([&] { return Flac::analyze(path); });
    attempt([&] { return Ogg::analyze(path); });  // a file without "fLaC" has no "OggS" either
  }
  if (ext == ".ogg") attempt([&] { return Ogg::analyze(path); });
  if (ext == ".mp3") attempt([&] { return Mp3::analyze(path); });
}

// The reference in the same child: the file read once with a plain buffered read, every byte
// summed. The machine is shared, so only the readers' time as a multiple of it means much.
void read_plainly(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t sum = 0;
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
    for (std::size_t i = 0; i < got; ++i) sum += buffer[i];
  std::fclose(file);
  benchmark::DoNotOptimize(sum);
}

// The processor time the child spent in f: on a shared machine, the time it waited for its core
// would otherwise swamp what it did.
double seconds_of(auto&& f) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  f();
  return now() - start;
}

void hostile(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1)) << 20;
  const Hostile::shape& shape = Hostile::shapes[index];
  const std::string path = File::temp(std::nullopt, "vesk-hostile-", shape.extension);
  File::save(File::Mode::Bin, path, Hostile::make(index, size));
  Meta::warn_hook = [](const std::string&, const std::string&) {};
  long peak_kb = 0;
  double reference_seconds = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const double times[2] = {seconds_of([&] { read_all(path, shape.extension); }),
                               seconds_of([&] { read_plainly(path); })};
      const bool written = ::write(pipe_fds[1], times, sizeof times) == sizeof times;
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    double times[2] = {0, 0};
    const bool got = ::read(pipe_fds[0], times, sizeof times) == sizeof times;
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the reading child failed");
      break;
    }
    state.SetIterationTime(times[0]);
    reference_seconds += times[1];
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  File::delete_file(path);
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  const auto rounds =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["reference_ms"] = 1000 * reference_seconds / rounds;
  state.SetLabel(shape.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void shapes_and_sizes(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < Hostile::shape_count; ++i)
    for (int mib : {1, 16}) b->Args({static_cast<std::int64_t>(i), mib});
}
BENCHMARK(hostile)->Apply(shapes_and_sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
