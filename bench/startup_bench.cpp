// Start-up to the first frame: the real program started headless (dummy video and audio
// drivers) in a folder of its own, with the library pane open, timed from the spawn to the
// "[first frame]" line that "--dperf" prints once the first frame has been drawn. The
// reference is the same start with no "library.bin"; the other case has the 100,000-track
// tree's "library.bin", written again before each start (so it is in the page cache, as a file
// just saved is, and whatever the last start changed is gone). Each started program is killed
// once its first frame is drawn.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/startup_bench
// --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app.hpp"
#include "bench_tree.hpp"
#include "bin.hpp"
#include "data.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string first_frame_line = "    [first frame] ";

// A folder of its own on the disk: "data" (XDG_DATA_HOME), "config" (XDG_CONFIG_HOME), "home".
struct Start_dir {
  std::string root;
  Start_dir() {
    root = fs::temp_directory_path().string() + "/vesk_startup_bench_XXXXXX";
    if (!::mkdtemp(root.data())) std::abort();
  }
  ~Start_dir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Start_dir(const Start_dir&) = delete;
  Start_dir& operator=(const Start_dir&) = delete;
  std::string data_dir() const { return root + "/data/" + std::string(App::name); }
};

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

const std::string& library_bytes() {
  static const std::string bytes =
      Bin::encode(Data::Encode::dir(), *Bench_tree::build_tree());
  return bytes;
}

// The data folder as a user with the library pane open left it, with or without the library.
void prepare(const Start_dir& d, bool library) {
  std::error_code ec;
  fs::remove_all(d.root, ec);
  for (const char* sub : {"/data", "/config", "/home"}) fs::create_directories(d.root + sub);
  fs::create_directories(d.data_dir());
  write_file(d.data_dir() + "/state.conf", "{layout = {lib_open = true}}");
  if (library) write_file(d.data_dir() + "/library.bin", library_bytes());
}

struct started {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

started start(const Start_dir& d) {
  auto replaced = [](std::string_view v) {
    for (const char* name : {"XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "HOME=", "SDL_VIDEODRIVER=",
                             "SDL_AUDIODRIVER=", "VESK_TEST_SCRIPT="})
      if (v.starts_with(name)) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  env.push_back("XDG_DATA_HOME=" + d.root + "/data");
  env.push_back("XDG_CONFIG_HOME=" + d.root + "/config");
  env.push_back("HOME=" + d.root + "/home");
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  std::vector<std::string> args{VESK_BINARY, "--dperf"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, d.root.c_str());
  started s;
  const int error = posix_spawn(&s.pid, VESK_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    s.pid = -1;
    return s;
  }
  s.out = pipe_fds[0];
  return s;
}

// Reads the program's output up to the end of the first-frame line: its own figure in ms
// (from its entry point), or a negative number when the program ended without one or drew
// none within a minute (a program that hangs must not hang the run).
double wait_first_frame(int fd) {
  std::string text;
  char buffer[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const auto at = text.find(first_frame_line);
    if (at != std::string::npos) {
      const auto end = text.find('\n', at);
      if (end != std::string::npos)
        return std::strtod(text.c_str() + at + first_frame_line.size(), nullptr);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1.0;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return -1.0;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1.0;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

void stop(const started& s) {
  ::kill(s.pid, SIGKILL);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  ::close(s.out);
}

// 0: no "library.bin"; 1: the 100,000-track library.
void BM_StartToFirstFrame(benchmark::State& state) {
  const bool library = state.range(0) == 1;
  if (library) library_bytes();
  const Start_dir d;
  double in_program = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(d, library);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const started s = start(d);
    if (s.pid < 0) {
      state.SkipWithError("the program could not be started");
      break;
    }
    const double own = wait_first_frame(s.out);
    const auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    stop(s);
    state.ResumeTiming();
    if (own < 0) {
      state.SkipWithError("the program drew no first frame");
      break;
    }
    in_program += own;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["from_entry_ms"] =
      benchmark::Counter(in_program, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToFirstFrame)
    ->ArgName("library")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
