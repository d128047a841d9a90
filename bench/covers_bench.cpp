// Paging through the tracks pane of a real library, with the Cover column shown and without
// it: the library pane of the program (Run_library::run) in a 1280 × 800 window on SDL's dummy
// driver, over a library made by /work/shared/tools/make_library.py, all its tracks in the
// pane. After the scan, PageDown is pressed every third frame until the last row shows, at 60
// frames per second (the covers load meanwhile, as for a user); then the covers are purged and a
// second of frames runs. Reported, in MB: RSS before paging (`rss_start`), the peak while
// paging (`peak`: the high-water mark reset after the scan, or the largest RSS read after a
// frame if that is more), RSS a second after the purge
// (`after_purge`); the distinct pictures held and their bytes with their textures as the last
// page shows (`pictures`, `cover_mb`); and the work of one frame in ms, without the frame-rate
// sleep (`frame_median`, `frame_p95`, `frame_max`).
//
// Memory figures need a process per run: the heap that one run leaves would count in the next.
//   VESK_BENCH_LIBRARY=/tmp/lib20k taskset -c 5 build/bench/covers_bench
//     --benchmark_filter='covers:1/'
// and 'covers:0/' for the run without covers; repeat each a few times, take medians.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "api_audio.hpp"
#include "bench_data_dir.hpp"
#include "library.hpp"
#include "run_library.hpp"
#include "state.hpp"
#include "ui.hpp"

namespace {

const bool headless = [] {
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();

const char* library_folder() {
  static const char* folder = [] {
    const char* env = std::getenv("VESK_BENCH_LIBRARY");
    if (!env || !std::filesystem::is_directory(env)) {
      std::fprintf(stderr,
                   "covers_bench: set VESK_BENCH_LIBRARY to a library folder, made with\n"
                   "  /work/shared/tools/make_library.py /tmp/lib20k 20000\n");
      return static_cast<const char*>(nullptr);
    }
    return env;
  }();
  return folder;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0.0;
}

// The high-water mark starts again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Ui::t& ui() {
  static Ui::t context = [] {
    Ui::assets = VESK_ASSETS;
    Api::window win = Api::Window::init(0, 0, 1280, 800, "Vesk bench");
    Api::Window::set_target_fps(win, 0);
    return Ui::make(win);
  }();
  return context;
}

std::shared_ptr<Api::Audio::state> audio() {
  static std::shared_ptr<Api::Audio::state> engine = [] {
    Api::Audio::assets_dir() = VESK_ASSETS;
    return Api::Audio::init();
  }();
  return engine;
}

void BM_Paging(benchmark::State& state) {
  const char* folder = library_folder();
  if (!folder) {
    state.SkipWithError("VESK_BENCH_LIBRARY not set");
    return;
  }
  const bool covers = state.range(0) != 0;
  Bench_data_dir data("vesk_covers_bench");
  Ui::t& context = ui();
  const Api::window win = Ui::window(context);
  auto st = State::make(context, audio());
  Library::library& lib = st->library;
  Geometry::t& g = st->geometry;
  g.lib_open = true;
  g.lib_side = Geometry::side::Left;
  g.lib_width = 920;
  g.play_open = true;
  g.play_height = 640;
  Api::Window::set_size(win, 1280, 800);

  std::string root = folder;
  if (root.back() != '/') root += '/';
  Library::insert_roots(lib, {root}, 0);
  Library::wait_idle(lib);
  auto dir = Library::find_dir(lib, root);
  auto row = dir ? Library::find_entry_dir(lib, *dir) : std::nullopt;
  if (!row) {
    state.SkipWithError("the library's root has no browser row");
    return;
  }
  Library::select_dir(lib, *row);
  Library::wait_idle(lib);
  std::shared_ptr<Library::views> views = lib.current->views();
  if (!covers)
    std::erase_if(views->tracks.columns, [](const Library::column& c) { return c.first == Data::attr::Cover; });
  auto length = [&] {
    std::lock_guard lock(lib.tracks.mutex);
    return Table::length(lib.tracks);
  };

  auto frame = [&] {
    const auto start = std::chrono::steady_clock::now();
    Ui::start(context);
    Run_library::run(*st);
    Ui::finish(context, 0, {0, 0}, {-1, -1});
    const auto end = std::chrono::steady_clock::now();
    // 60 frames per second, as the program runs.
    std::this_thread::sleep_until(start + std::chrono::microseconds(16667));
    return std::chrono::duration<double, std::milli>(end - start).count();
  };
  // Until the tracks pane holds the whole library.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (length() == 0 && std::chrono::steady_clock::now() < deadline) frame();
  Library::wait_idle(lib);
  for (int i = 0; i < 10; ++i) frame();
  const int rows = length();
  {
    std::lock_guard lock(lib.tracks.mutex);
    Table::focus(lib.tracks);
  }

  const double rss_start = status_mb("VmRSS");
  reset_peak();
  std::vector<double> times;
  double sampled = 0.0;  // RSS after each frame: the kernel's mark is updated lazily
  int pages = 0;
  for (auto _ : state) {
    int before = -1;
    for (int i = 0;; ++i) {
      if (i % 3 == 0) {
        int vscroll;
        {
          std::lock_guard lock(lib.tracks.mutex);
          vscroll = lib.tracks.vscroll;
        }
        // The last page shows: the page key moves the view no further.
        if (vscroll == before || pages > rows) break;
        before = vscroll;
        Api::Script::feed("0 key PageDown\n");
        ++pages;
      }
      times.push_back(frame());
      sampled = std::max(sampled, status_mb("VmRSS"));
    }
  }
  const double peak = std::max(sampled, status_mb("VmHWM"));
  {
    std::lock_guard lock(lib.cover_pictures.mutex);
    state.counters["pictures"] = static_cast<double>(lib.cover_pictures.pictures.size());
    state.counters["cover_mb"] = static_cast<double>(lib.cover_pictures.bytes) / (1 << 20);
  }
  Library::purge_covers(lib);
  for (int i = 0; i < 60; ++i) frame();
  const double after_purge = status_mb("VmRSS");
  Api::Script::clear();

  state.counters["tracks"] = rows;
  state.counters["pages"] = pages;
  state.counters["rss_start"] = rss_start;
  state.counters["peak"] = peak;
  state.counters["after_purge"] = after_purge;
  state.counters["frame_median"] = percentile(times, 0.5);
  state.counters["frame_p95"] = percentile(times, 0.95);
  state.counters["frame_max"] = percentile(times, 1.0);
  Library::stop(lib);
}
BENCHMARK(BM_Paging)->ArgName("covers")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
