// Frames of the list widgets in a 1280 × 800 window on SDL's dummy driver: a tracks table of
// 100,000 rows × 16 text columns and a grid of 60 covers. Each figure is the CPU time of one
// frame from `Ui::start` to `Ui::finish` (no frame-rate sleep), next to an empty frame as the
// reference:
//   BM_EmptyFrame        the frame alone: background, cursor, present
//   BM_CachedFrame       the table copied from its render buffer (the pointer away, as below)
//   BM_CachedFrameHovered  the same with the pointer over the table: its hover light on top
//   BM_RedrawFrame       the table dirty: 50 rows printed and drawn
//   BM_TenFrames         ten frames in a row with the one scheduled redraw (time ÷ 10 per frame)
//   BM_TypeAheadNoMatch  a typed character that no row reaches: every row's title read (through
//                        the table's text printer, as the library's panes give it) and compared
//   BM_TypeAheadLastRow  a typed character that only the last row reaches
//   BM_TypeAheadLibrary  the no-match key over the library's 100,000 tracks of bench_tree.hpp,
//                        their titles read as the library's tracks pane reads them: /1 a key
//                        after the first (the pane's kept texts serve), /2 every key the first
//                        ever (each title read from its track into fresh kept texts), /3 the
//                        first since one track's cached title was dropped (the epoch moved:
//                        each kept title checked against its track), /4 the first since
//                        the rows were reversed (a sort the other way), /0 each title read
//                        from its track without fetching ahead
//   BM_ScanBytes         the reference: a plain bytewise scan for the first of the same 100,000
//                        titles at or after the typed text, no frame around it
//   BM_ScanSortKeys      the same scan comparing a full collation key of every title
//   BM_GridRedraw        the cover grid dirty: 60 covers and captions
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_tree.hpp"
#include "data_attr.hpp"
#include "query.hpp"
#include "table.hpp"
#include "ui.hpp"
#include "unicode.hpp"

namespace {

const bool headless = [] {
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();

const Api::window win{};
constexpr int rows = 100'000;

// What a track row of the tracks pane shows.
struct track {
  std::string title, artist, album, genre, path, codec, comment;
  int year = 0, number = 0, disc = 0, seconds = 0, bitrate = 0, rate = 0, channels = 0, rating = 0;
  long long size = 0;
  double added = 0.0;
};

std::string word(unsigned seed, int length) {
  static const char* syllables[] = {"ka", "lo", "mi", "ren", "to", "sa", "vel", "dor", "an", "qui"};
  std::string s;
  for (int i = 0; i < length; ++i) s += syllables[(seed >> (3 * i)) % 10];
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::vector<track> make_tracks() {
  std::vector<track> out;
  out.reserve(rows);
  for (unsigned i = 0; i < rows; ++i) {
    unsigned h = i * 2654435761u;
    track t;
    t.title = word(h, 3) + " " + word(h >> 7, 2);
    t.artist = word(i / 120 * 40503u, 3);
    t.album = word(i / 12 * 9176u, 4);
    t.genre = word(i % 17, 2);
    t.path =
        "/home/user/Music/" + t.artist + "/" + t.album + "/" + std::to_string(i % 12 + 1) + " " + t.title + ".flac";
    t.codec = i % 3 == 0 ? "FLAC" : i % 3 == 1 ? "MP3" : "Opus";
    t.comment = i % 5 == 0 ? "remastered" : "";
    t.year = 1960 + static_cast<int>(i % 60);
    t.number = static_cast<int>(i % 12) + 1;
    t.disc = 1;
    t.seconds = 120 + static_cast<int>(h % 400);
    t.bitrate = 128 + static_cast<int>(h % 900);
    t.rate = 44100;
    t.channels = 2;
    t.rating = static_cast<int>(h % 6);
    t.size = 3'000'000 + static_cast<long long>(h % 50'000'000);
    t.added = 1.6e9 + i * 60.0;
    out.push_back(std::move(t));
  }
  // The one title that a typed "z" reaches.
  out.back().title = "Zephyr " + word(7, 2);
  return out;
}

std::string duration(int s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d:%02d", s / 60, s % 60);
  return buffer;
}

std::string date(double t) {
  char buffer[32];
  auto seconds = static_cast<long long>(t);
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld", 1970 + seconds / 31'557'600,
                seconds / 2'629'800 % 12 + 1, seconds / 86'400 % 28 + 1, seconds / 3600 % 24, seconds / 60 % 60);
  return buffer;
}

std::string megabytes(long long bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buffer;
}

struct bench {
  Ui::t ui;
  std::vector<track> tracks = make_tracks();
  Table::table<int> table;
  Table::table<int> albums;
  std::vector<Api::texture> covers;
  std::vector<Ui::column> columns;
  Ui::heading heading;
  Ui::row_printer printer;
  Ui::text_printer text_printer;
  Ui::cell_printer cell_printer;
  Ui::config config{7, 14, 1, 11, 11, 200, true};
  long long printed = 0;  // rows and cells printed, to show what a figure covers
  Ui::grid_config grid_config{7, 110, 14, 1, 11, 200, false};

  bench() {
    Api::Window::init(0, 0, 1280, 800, "Vesk bench");
    Api::Window::set_target_fps(win, 0);
    Api::Window::set_size(win, 1280, 800);
    Ui::assets = VESK_ASSETS;
    ui = Ui::make(win);
    std::vector<int> entries;
    for (int i = 0; i < rows; ++i) entries.push_back(i);
    Table::set(table, entries);
    entries.resize(600);
    Table::set(albums, entries);
    // A decoded 512 × 512 JPEG cover, drawn at 110.
    covers.assign(60, Ui::nocover(ui));

    const int widths[16] = {30, 200, 160, 160, 50, 30, 30, 50, 70, 60, 40, 30, 70, 120, 60, 300};
    const char* titles[16] = {"#",    "Title", "Artist", "Album", "Year", "Disc",  "Rating", "Time",
                              "Rate", "Kbps",  "Codec",  "Ch",    "Size", "Added", "Genre",  "Path"};
    for (int k = 0; k < 16; ++k) {
      columns.push_back(
          {widths[k], k == 0 || k == 4 || k == 7 || k == 9 || k == 12 ? Ui::alignment::Right : Ui::alignment::Left});
      heading.titles.push_back(titles[k]);
    }
    heading.sort = {{1, Ui::order::Asc}};
    printer = [this](int i) {
      ++printed;
      const track& t = tracks[static_cast<std::size_t>(table.entries.at(static_cast<std::size_t>(i)))];
      std::vector<Ui::cell> cells{Ui::Cell::Text{std::to_string(t.number)},
                                  Ui::Cell::Text{t.title},
                                  Ui::Cell::Text{t.artist},
                                  Ui::Cell::Text{t.album},
                                  Ui::Cell::Text{std::to_string(t.year)},
                                  Ui::Cell::Text{std::to_string(t.disc)},
                                  Ui::Cell::Text{std::string(static_cast<std::size_t>(t.rating), '*')},
                                  Ui::Cell::Text{duration(t.seconds)},
                                  Ui::Cell::Text{std::to_string(t.rate / 1000) + " kHz"},
                                  Ui::Cell::Text{std::to_string(t.bitrate)},
                                  Ui::Cell::Text{t.codec},
                                  Ui::Cell::Text{std::to_string(t.channels)},
                                  Ui::Cell::Text{megabytes(t.size)},
                                  Ui::Cell::Text{date(t.added)},
                                  Ui::Cell::Text{t.genre},
                                  Ui::Cell::Text{t.path}};
      return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, std::move(cells)};
    };
    // The one cell that type-ahead reads, as the library's panes give it.
    text_printer = [this](int i, int column, std::string& out) {
      const track& t = tracks[static_cast<std::size_t>(table.entries.at(static_cast<std::size_t>(i)))];
      if (column == 1) {
        out = t.title;
        return true;
      }
      std::vector<Ui::cell> cells = printer(i).second;
      if (column < 0 || static_cast<std::size_t>(column) >= cells.size()) return false;
      out = std::get<Ui::Cell::Text>(cells[static_cast<std::size_t>(column)]).text;
      return true;
    };
    cell_printer = [this](int i) {
      ++printed;
      int e = albums.entries.at(static_cast<std::size_t>(i));
      const track& t = tracks[static_cast<std::size_t>(e) * 12];
      return std::tuple<Api::texture, Api::color, std::string>{covers[static_cast<std::size_t>(e) % covers.size()],
                                                               Api::White, t.album + " - " + t.artist};
    };
    point_at(-10000, -10000);
    for (int k = 0; k < 3; ++k) table_frame();  // fonts, buffer
  }

  // Events are taken when a frame ends: the next frame but one sees the pointer there.
  void point_at(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    empty_frame();
  }

  void table_frame() {
    Ui::start(ui);
    Ui::rich_table(ui, {-1, 0, 0, 1280, 800}, config, columns, heading, table, printer, text_printer);
    Ui::finish(ui, 0, {0, 0}, {-1, -1});
  }
  void grid_frame() {
    Ui::start(ui);
    Ui::grid_table(ui, {-1, 0, 0, 1280, 798}, grid_config, std::nullopt, albums, cell_printer);
    Ui::finish(ui, 0, {0, 0}, {-1, -1});
  }
  void empty_frame() {
    Ui::start(ui);
    Ui::finish(ui, 0, {0, 0}, {-1, -1});
  }
  // Frames numbered 7 modulo 10 redraw every table: the frame `ahead` frames from now is made
  // not to be one of them.
  void skip_scheduled_redraw(int ahead = 0) {
    while ((Api::Draw::frame(win) + ahead) % 10 == 7) empty_frame();
  }
};

bench& context() {
  static bench b;
  return b;
}

// Rows or cells printed per iteration.
void count_printed(benchmark::State& state, long long before) {
  state.counters["printed"] =
      benchmark::Counter(static_cast<double>(context().printed - before), benchmark::Counter::kAvgIterations);
}

// The renderer SDL chose for the window: on the dummy driver, the software one.
std::string renderer_name() {
  SDL_RendererInfo info{};
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id))
      if (SDL_Renderer* r = SDL_GetRenderer(w); r && SDL_GetRendererInfo(r, &info) == 0) return info.name;
  return "none";
}

void BM_EmptyFrame(benchmark::State& state) {
  bench& b = context();
  for (auto _ : state) b.empty_frame();
  state.SetLabel(renderer_name());
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

void BM_CachedFrame(benchmark::State& state) {
  bench& b = context();
  long long before = b.printed;
  for (auto _ : state) {
    state.PauseTiming();
    b.skip_scheduled_redraw();
    state.ResumeTiming();
    b.table_frame();
  }
  count_printed(state, before);
}
BENCHMARK(BM_CachedFrame)->Unit(benchmark::kMillisecond);

// The cached frame with the pointer over the table: its hover light (a gradient disc 400 units
// across, which the software renderer blends pixel by pixel) comes on top.
void BM_CachedFrameHovered(benchmark::State& state) {
  bench& b = context();
  b.point_at(640, 400);
  for (auto _ : state) {
    state.PauseTiming();
    b.skip_scheduled_redraw();
    state.ResumeTiming();
    b.table_frame();
  }
  b.point_at(-10000, -10000);
}
BENCHMARK(BM_CachedFrameHovered)->Unit(benchmark::kMillisecond);

// Frames of a widget over `t`, each with the table dirty.
template <class Frame>
void dirty_frames(benchmark::State& state, Table::table<int>& t, Frame&& frame) {
  long long before = context().printed;
  for (auto _ : state) {
    state.PauseTiming();
    Table::dirty(t);
    state.ResumeTiming();
    frame();
  }
  count_printed(state, before);
}

void BM_RedrawFrame(benchmark::State& state) {
  bench& b = context();
  dirty_frames(state, b.table, [&] { b.table_frame(); });
}
BENCHMARK(BM_RedrawFrame)->Unit(benchmark::kMillisecond);

void BM_TenFrames(benchmark::State& state) {
  bench& b = context();
  long long before = b.printed;
  for (auto _ : state)
    for (int k = 0; k < 10; ++k) b.table_frame();
  count_printed(state, before);
  state.counters["per_frame"] =
      benchmark::Counter(10, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenFrames)->Unit(benchmark::kMillisecond);

// One frame that takes `typed` (UTF-8 of one character) as the focused table's type-ahead.
void type_ahead(benchmark::State& state, const char* typed, int expected) {
  bench& b = context();
  Table::focus(b.table);
  long long before = b.printed;
  for (auto _ : state) {
    state.PauseTiming();
    Table::set_vscroll(b.table, 0, 1, 50);
    // Events are taken when a frame ends, so the typed character reaches the frame after the next.
    b.skip_scheduled_redraw(1);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
    SDL_PushEvent(&e);
    b.empty_frame();
    state.ResumeTiming();
    b.table_frame();
  }
  count_printed(state, before);
  Table::defocus(b.table);
  // The found row comes to the top as far as the clamping allows (the last page's top).
  bool found = expected < 0 ? b.table.vscroll == 0 : b.table.vscroll > expected - 100;
  if (!found) state.SkipWithError("type-ahead found another row");
}

// Greek sorts after every Latin title.
void BM_TypeAheadNoMatch(benchmark::State& state) { type_ahead(state, "\u03C9", -1); }
BENCHMARK(BM_TypeAheadNoMatch)->Unit(benchmark::kMillisecond);

void BM_TypeAheadLastRow(benchmark::State& state) { type_ahead(state, "z", rows - 1); }
BENCHMARK(BM_TypeAheadLastRow)->Unit(benchmark::kMillisecond);

// A tracks pane over the library's records: title, artist, album and year, sorted by title.
struct library_pane {
  Table::table<std::shared_ptr<Data::track>> table;
  std::shared_ptr<Data::dir> root = Bench_tree::build_tree();
  const Data::attr attrs[4] = {Data::attr::Title, Data::attr::Artist, Data::attr::AlbumTitle, Data::attr::Year};
  std::vector<Ui::column> columns{{200, Ui::alignment::Left}, {160, Ui::alignment::Left}, {160, Ui::alignment::Left},
                                  {50, Ui::alignment::Right}};
  Ui::heading heading{{"Title", "Artist", "Album", "Year"}, {{0, Ui::order::Asc}}};
  int mode = 1;  // as BM_TypeAheadLibrary's argument
  Data::kept_texts kept;
  Data::track& track(int i) { return *table.entries.at(static_cast<std::size_t>(i)); }
  Ui::row_printer printer = [this](int i) {
    std::vector<Ui::cell> cells;
    for (Data::attr a : attrs) cells.push_back(Ui::Cell::Text{Data::track_attr_string(track(i), a)});
    return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, std::move(cells)};
  };
  Ui::text_printer text_printer = [this](int i, int column, std::string& out) {
    if (column < 0 || column >= 4) return false;
    // As the pane does.
    if (mode != 0) kept.text(table.entries, static_cast<std::size_t>(i), attrs[column], out);
    else Data::track_attr_string(track(i), attrs[column], out);
    return true;
  };
  library_pane() {
    std::vector<std::shared_ptr<Data::track>> all;
    Query::iter_dir([&all](const std::shared_ptr<Data::track>& t) { all.push_back(t); }, *root);
    // A sorted pane meets its records in another order than the heap holds them.
    std::shuffle(all.begin(), all.end(), std::mt19937(59));
    Table::set(table, all);
  }
  void frame(bench& b) {
    Ui::start(b.ui);
    Ui::rich_table(b.ui, {-1, 0, 0, 1280, 800}, b.config, columns, heading, table, printer, text_printer);
    Ui::finish(b.ui, 0, {0, 0}, {-1, -1});
  }
};

void BM_TypeAheadLibrary(benchmark::State& state) {
  bench& b = context();
  static library_pane pane;
  pane.mode = static_cast<int>(state.range(0));
  Table::focus(pane.table);
  for (int k = 0; k < 3; ++k) pane.frame(b);  // the pane's render buffer
  for (auto _ : state) {
    state.PauseTiming();
    if (pane.mode == 2) pane.kept = Data::kept_texts();
    if (pane.mode == 3) pane.track(0).set_memo_slot(*Data::memo_slot_of(Data::attr::Title), "");
    if (pane.mode == 4) std::reverse(pane.table.entries.begin(), pane.table.entries.end());
    b.skip_scheduled_redraw(1);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "\u03C9");
    SDL_PushEvent(&e);
    b.empty_frame();
    state.ResumeTiming();
    pane.frame(b);
  }
  Table::defocus(pane.table);
}
BENCHMARK(BM_TypeAheadLibrary)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// The same titles in a vector of strings, scanned without a frame: the floor of any search.
const std::vector<std::string>& titles() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> v;
    for (const track& t : context().tracks) v.push_back(t.title);
    return v;
  }();
  return out;
}

void BM_ScanBytes(benchmark::State& state) {
  const std::vector<std::string>& texts = titles();
  const std::string typed = "z";
  for (auto _ : state) {
    std::size_t i = 0;
    while (i < texts.size() && texts[i] < typed) ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_ScanBytes)->Unit(benchmark::kMillisecond);

void BM_ScanSortKeys(benchmark::State& state) {
  namespace Unicode = Audio_file::Unicode;
  const std::vector<std::string>& texts = titles();
  for (auto _ : state) {
    const Unicode::Key key = Unicode::sort_key_utf_8("z");
    std::size_t i = 0;
    while (i < texts.size() && key.compare(Unicode::sort_key_utf_8(texts[i])) > 0) ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_ScanSortKeys)->Unit(benchmark::kMillisecond);

void BM_GridRedraw(benchmark::State& state) {
  bench& b = context();
  dirty_frames(state, b.albums, [&] { b.grid_frame(); });
}
BENCHMARK(BM_GridRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
