// Time and peak memory of reading hostile files (tests/hostile_shapes.hpp) through
// Format::read and Meta::load, and through the analysis of their kind, at 1 and 16 MiB. Each
// read runs in a child process: the time is the child's own, and peak_MB is its maximum resident
// set (what it inherits from this process included, a few MB). A scanner must never stall on
// one file: every shape should stay under 0.5 s and 64 MB at 16 MiB and grow linearly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

void hostile(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1)) << 20;
  const Hostile::shape& shape = Hostile::shapes[index];
  const std::string path = File::temp(std::nullopt, "vesk-hostile-", shape.extension);
  File::save(File::Mode::Bin, path, Hostile::make(index, size));
  Meta::warn_hook = [](const std::string&, const std::string&) {};
  long peak_kb = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const auto start = std::chrono::steady_clock::now();
      read_all(path, shape.extension);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const bool written = ::write(pipe_fds[1], &seconds, sizeof seconds) == sizeof seconds;
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    double seconds = 0;
    const bool got = ::read(pipe_fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the reading child failed");
      break;
    }
    state.SetIterationTime(seconds);
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  File::delete_file(path);
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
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
