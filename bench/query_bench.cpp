// Library searches over 100,000 generated tracks, next to SQLite (in memory, when it was found)
// running the equivalent SQL on the same rows: a typical search (a word, a year range, a sort by
// four keys) for the tracks alone and with the album and artist panes, a search that matches
// nothing, and the sort of every track. Vesk runs with its caches warm (as after the first
// search) and, in the *Cold benchmarks, with every track's caches dropped first.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/query_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "query.hpp"

#if VESK_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

namespace Meta = Audio_file::Meta;
namespace Format = Audio_file::Format;

constexpr int track_count = 100000;

// Words of titles and names: mostly English, some with accents, some CJK; "love" is in about
// 7 % of the tracks' artist, album or title, and nowhere else.
const char* const words[] = {
    "Night",  "River",    "Gold",     "Stone",    "Fire",       "Rain",          "Echo",
    "Sound",  "Light",    "Dream",    "Road",     "Heart",      "Storm",         "Blue",
    "Summer", "Shadow",   "Silver",   "Morning",  "Ocean",      "Garden",        "City",
    "Winter", "Train",    "Mirror",   "Ghost",    "Wild",       "Paper",         "Glass",
    "Caf\xC3\xA9", "S\xC3\xA9" "ance", "\xC3\x89t\xC3\xA9", "M\xC3\xBCnchen", "Bj\xC3\xB6rk",
    "\xC3\x85ngstr\xC3\xB6m", "Ni\xC3\xB1o", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE5\xA4\x9C",
    "\xEC\x82\xAC\xEB\x9E\x91", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "Lux",
};
constexpr int word_count = sizeof words / sizeof *words;
const char* const loves[] = {"Love", "love", "Lovers", "Glove", "Beloved"};
const char* const codecs[] = {"MP3", "FLAC", "OGG", "OPUS"};
const char* const countries[] = {"UK", "US", "DE", "FR", "JP", "SE", "BR", "KR"};

// One row, as both engines store it.
struct Row {
  int id;
  std::string path, artist, title, aartist, album, date, label, country, codec;
  int year, track_no, disc_no;
  double length;
  std::int64_t size;
};

std::vector<Row> make_rows() {
  std::mt19937 random(24);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto phrase = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += pick(100) < 2 ? loves[pick(5)] : words[pick(word_count)];
    }
    return s;
  };
  std::vector<Row> rows;
  rows.reserve(track_count);
  for (int album = 0; static_cast<int>(rows.size()) < track_count; ++album) {
    const std::string artist = phrase(1 + pick(3));
    const bool various = pick(100) < 7;
    const std::string album_title = phrase(1 + pick(4));
    const int year = 1950 + pick(76);
    const std::string date = pick(2) ? std::to_string(year)
                                     : std::to_string(year) + "-0" + std::to_string(1 + pick(9)) +
                                           "-1" + std::to_string(pick(10));
    const std::string label = "Label " + std::to_string(pick(60));
    const std::string country = countries[pick(8)];
    const std::string codec = codecs[pick(4)];
    const int tracks = 6 + pick(14);
    for (int t = 1; t <= tracks && static_cast<int>(rows.size()) < track_count; ++t) {
      Row r;
      r.id = static_cast<int>(rows.size());
      r.artist = various ? phrase(2) : artist;
      r.aartist = various ? "Various Artists" : artist;
      r.album = album_title;
      r.title = phrase(1 + pick(5));
      r.year = year;
      r.date = date;
      r.label = label;
      r.country = country;
      r.codec = codec;
      r.track_no = t;
      r.disc_no = 1;
      r.length = 120.0 + pick(300);
      r.size = 3'000'000 + pick(40'000'000);
      r.path = "/home/listener/Music/" + r.aartist + "/" + album_title + " (" +
               std::to_string(album) + ")/" + std::to_string(t) + " - " + r.title + "." + codec;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = make_rows();
  return r;
}

// The rows as a library tree: one folder per album under one root folder.
struct Library {
  std::shared_ptr<Data::dir> root;
  std::unordered_map<const Data::track*, int> ids;
};

Library make_library() {
  Library l;
  l.root = Data::make_dir("/home/listener/Music/", std::string(), 0, nullptr);
  std::vector<std::shared_ptr<Data::dir>> folders;
  std::vector<std::shared_ptr<Data::track>> tracks;
  auto close_folder = [&](const std::string& path) {
    auto d = Data::make_dir(path, std::string("/home/listener/Music/"), 1, nullptr);
    d->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(
        std::move(tracks)));
    folders.push_back(std::move(d));
    tracks.clear();
  };
  std::string folder;
  for (const Row& r : rows()) {
    const std::string parent = Data::parent_path(r.path);
    if (parent != folder && !tracks.empty()) close_folder(folder);
    folder = parent;
    auto t = Data::make_track(r.path);
    Meta::meta m;
    m.loaded = true;
    m.artist = r.artist;
    m.title = r.title;
    m.aartist = r.aartist;
    m.album = r.album;
    m.year = r.year;
    m.date = r.date;
    m.date_secs = Meta::date_of_string(r.date);
    m.label = r.label;
    m.country = r.country;
    m.track = std::to_string(r.track_no);
    m.track_no = r.track_no;
    m.disc = "1";
    m.disc_no = 1;
    m.length = r.length;
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    t->set_format(std::make_shared<const Format::format>(
        Format::format{r.codec, 2, 16, 44100, 320000.0, r.length, r.size}));
    *t->file = Data::file(r.size, 1.6e9, 1.7e9);
    t->status = Data::status::Det;
    l.ids.emplace(t.get(), r.id);
    tracks.push_back(std::move(t));
  }
  close_folder(folder);
  l.root->set_children(
      std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(std::move(folders)));
  return l;
}

const Library& library() {
  static const Library lib = make_library();
  return lib;
}

// The *Cold benchmarks drop and remake every track's caches many times over, which scatters
// them across the heap: they get a library of their own, so that the others search one whose
// caches lie as a first search made them.
const Library& cold_library() {
  static const Library lib = make_library();
  return lib;
}

// The query texts and their SQL; the word occurs only in artists, albums and titles, so the
// three columns give the rows of the word's seven keys.
const char* const typical = "love #year >= 1970 #year < 2000 ^ #artist -#year #album #track";
const char* const nothing = "xyzzy";
const char* const full_sort = "^ #artist -#year #album #track";
const char* const sql_where =
    "(artist LIKE '%love%' OR album LIKE '%love%' OR title LIKE '%love%') AND year >= 1970 AND "
    "year < 2000";
const char* const sql_order = " ORDER BY artist, year DESC, album, track_no";

const Query::want_function tracks_only = [](const Data::track&) {
  return Query::want{false, false, true};
};
const Query::want_function all_panes = [](const Data::track&) { return Query::want{}; };

// Drops what searches and sorts keep in the tracks, as a rescan does.
void drop_caches(const Library& lib) {
  Query::iter_dir(
      [](const std::shared_ptr<Data::track>& t) {
        t->set_memo(std::nullopt);
        t->set_meta(t->meta());
      },
      *lib.root);
}

void run_vesk(benchmark::State& state, const char* text, const Query::want_function& wanted,
              bool cold) {
  const Library& lib = cold ? cold_library() : library();
  Query::exec_result r;
  if (!cold) {  // the caches as the first search leaves them
    const auto q = Query::parse_query(text);
    if (q.ok) Query::exec(*q.ok, wanted, *lib.root);
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_caches(lib);
      state.ResumeTiming();
    }
    const auto q = Query::parse_query(text);
    if (!q.ok) {
      state.SkipWithError("the query does not parse");
      return;
    }
    r = Query::exec(*q.ok, wanted, *lib.root);
    benchmark::DoNotOptimize(r);
  }
  state.counters["tracks"] = static_cast<double>(r.tracks.size());
  state.counters["albums"] = static_cast<double>(r.albums.size());
  state.counters["artists"] = static_cast<double>(r.artists.size());
}

void BM_Vesk_TypicalSearch_Tracks(benchmark::State& state) {
  run_vesk(state, typical, tracks_only, false);
}
void BM_Vesk_TypicalSearch_TracksAndPanes(benchmark::State& state) {
  run_vesk(state, typical, all_panes, false);
}
void BM_Vesk_TypicalSearch_TracksAndPanesCold(benchmark::State& state) {
  run_vesk(state, typical, all_panes, true);
}
void BM_Vesk_NoMatch_TracksAndPanes(benchmark::State& state) {
  run_vesk(state, nothing, all_panes, false);
}
void BM_Vesk_FullSort_Tracks(benchmark::State& state) {
  run_vesk(state, full_sort, tracks_only, false);
}
void BM_Vesk_FullSort_TracksCold(benchmark::State& state) {
  run_vesk(state, full_sort, tracks_only, true);
}
void BM_Vesk_AccentedSearch_TracksAndPanes(benchmark::State& state) {
  run_vesk(state, "cafe #rating < 3 ^ #title", all_panes, false);
}
BENCHMARK(BM_Vesk_TypicalSearch_Tracks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_TypicalSearch_TracksAndPanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_TypicalSearch_TracksAndPanesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_NoMatch_TracksAndPanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_FullSort_Tracks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_FullSort_TracksCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vesk_AccentedSearch_TracksAndPanes)->Unit(benchmark::kMillisecond);

#if VESK_HAVE_SQLITE

// The rows in an in-memory database, with no index: both engines look at every row.
struct Database {
  sqlite3* db = nullptr;
  Database() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE tracks (id INTEGER PRIMARY KEY, path TEXT, artist TEXT, title TEXT, "
                 "albumartist TEXT, album TEXT, date TEXT, label TEXT, country TEXT, codec TEXT, "
                 "year INTEGER, track_no INTEGER, disc_no INTEGER, length REAL, size INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tracks VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                       &insert, nullptr);
    for (const Row& r : rows()) {
      int column = 0;
      sqlite3_bind_int(insert, ++column, r.id);
      for (const std::string* s : {&r.path, &r.artist, &r.title, &r.aartist, &r.album, &r.date,
                                   &r.label, &r.country, &r.codec})
        sqlite3_bind_text(insert, ++column, s->c_str(), static_cast<int>(s->size()),
                          SQLITE_STATIC);
      sqlite3_bind_int(insert, ++column, r.year);
      sqlite3_bind_int(insert, ++column, r.track_no);
      sqlite3_bind_int(insert, ++column, r.disc_no);
      sqlite3_bind_double(insert, ++column, r.length);
      sqlite3_bind_int64(insert, ++column, r.size);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Database() { sqlite3_close(db); }
};

const Database& database() {
  static const Database d;
  return d;
}

// Prepares, runs and finalises one statement: the rows' first column, or their count when the
// first column is not an integer.
std::vector<std::int64_t> sql(const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  std::vector<std::int64_t> out;
  if (sqlite3_prepare_v2(database().db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return {-1};
  while (sqlite3_step(statement) == SQLITE_ROW)
    out.push_back(sqlite3_column_type(statement, 0) == SQLITE_INTEGER
                      ? sqlite3_column_int64(statement, 0)
                      : static_cast<std::int64_t>(out.size()));
  sqlite3_finalize(statement);
  return out;
}

std::string tracks_sql(const std::string& where) {
  return "SELECT id FROM tracks" + (where.empty() ? "" : " WHERE " + where) + sql_order;
}

// The panes: one row per album key and per artist, as the albums and artists panes hold them.
std::size_t panes_sql(const std::string& where) {
  const std::string w = where.empty() ? "" : " WHERE " + where;
  return sql("SELECT albumartist, album, codec, label, COUNT(*), SUM(length), SUM(size), "
             "MAX(year) FROM tracks" + w + " GROUP BY albumartist, album, codec, label")
             .size() +
         sql("SELECT artist, COUNT(*), COUNT(DISTINCT album) FROM tracks" + w +
             " GROUP BY artist")
             .size();
}

// Skips the benchmark when SQLite's rows are not Vesk's (as sets: the text orders differ,
// SQLite comparing bytes and Vesk by collation).
bool same_rows(benchmark::State& state, const char* vesk_query, const std::string& where) {
  const auto q = Query::parse_query(vesk_query);
  const auto r = Query::exec(*q.ok, tracks_only, *library().root);
  std::vector<std::int64_t> vesk;
  for (const auto& t : r.tracks) vesk.push_back(library().ids.at(t.get()));
  std::vector<std::int64_t> theirs = sql(tracks_sql(where));
  std::sort(vesk.begin(), vesk.end());
  std::sort(theirs.begin(), theirs.end());
  if (vesk == theirs) return true;
  state.SkipWithError("SQLite and Vesk found different rows");
  return false;
}

void run_sqlite(benchmark::State& state, const char* vesk_query, const std::string& where,
                bool panes) {
  database();
  if (!same_rows(state, vesk_query, where)) return;
  std::size_t found = 0, pane_rows = 0;
  for (auto _ : state) {
    const auto ids = sql(tracks_sql(where));
    found = ids.size();
    if (panes) pane_rows = panes_sql(where);
    benchmark::DoNotOptimize(ids);
  }
  state.counters["tracks"] = static_cast<double>(found);
  state.counters["pane_rows"] = static_cast<double>(pane_rows);
}

void BM_SQLite_TypicalSearch_Tracks(benchmark::State& state) {
  run_sqlite(state, typical, sql_where, false);
}
void BM_SQLite_TypicalSearch_TracksAndPanes(benchmark::State& state) {
  run_sqlite(state, typical, sql_where, true);
}
void BM_SQLite_NoMatch_TracksAndPanes(benchmark::State& state) {
  run_sqlite(state, nothing,
             "artist LIKE '%xyzzy%' OR title LIKE '%xyzzy%' OR albumartist LIKE '%xyzzy%' OR "
             "album LIKE '%xyzzy%' OR label LIKE '%xyzzy%' OR country LIKE '%xyzzy%' OR date "
             "LIKE '%xyzzy%'",
             true);
}
void BM_SQLite_FullSort_Tracks(benchmark::State& state) {
  run_sqlite(state, full_sort, "", false);
}
BENCHMARK(BM_SQLite_TypicalSearch_Tracks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_TypicalSearch_TracksAndPanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_NoMatch_TracksAndPanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FullSort_Tracks)->Unit(benchmark::kMillisecond);

#else

void BM_SQLite_Reference(benchmark::State& state) {
  state.SkipWithError("SQLite not found at build time (libsqlite3-dev): references skipped");
}
BENCHMARK(BM_SQLite_Reference);

#endif

}  // namespace
