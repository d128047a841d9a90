// Library searches over 100,000 generated tracks (VESK_BENCH_TRACKS sets another count), next to
// SQLite (in memory, when it was found) running the equivalent SQL on the same rows: a typical
// search (a word, a year range, a sort by four keys) for the tracks alone and with the album and
// artist panes, the same word restricted to one field, the year range without a word, searches
// that match nothing, and the sort of every track; and the heap bytes per track.
// Each Vesk search runs in three states, side by side: Warm (the caches as an earlier search
// left them), Cold (every track's caches dropped first, as after a rescan) and Loaded (the first
// search on a tree just decoded from "library.bin", as after Library::load_db: formats and tags
// still in their stored bytes); LoadedWarm is Warm on such a tree (the program's own tree after
// start-up, whose tracks and folders lie in the loader's slabs). SQLite runs its statements with
// the year test first, without an index and (SQLiteYearIndex) with an index on the year.
// Before a benchmark's figures count, its last result is checked: Vesk's tracks in order and
// both panes against the plain evaluation (every key read from the tags, the sort by key lists,
// the panes merged row by row), SQLite's rows as a set and its panes' rows against Vesk's.
// Run pinned and interleaved, e.g. taskset -c 3 build/bench/query_bench
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <malloc.h>  // mallinfo2

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "meta.hpp"
#include "query.hpp"
#include "query_reference.hpp"

#if VESK_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

namespace Meta = Audio_file::Meta;
namespace Format = Audio_file::Format;

// 100,000 tracks, or as many as VESK_BENCH_TRACKS says (e.g. 1000000 for the large library).
int track_count() {
  static const int n = [] {
    const char* env = std::getenv("VESK_BENCH_TRACKS");
    const int asked = env ? std::atoi(env) : 0;
    return asked > 0 ? asked : 100000;
  }();
  return n;
}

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
  rows.reserve(static_cast<std::size_t>(track_count()));
  for (int album = 0; static_cast<int>(rows.size()) < track_count(); ++album) {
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
    for (int t = 1; t <= tracks && static_cast<int>(rows.size()) < track_count(); ++t) {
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
std::shared_ptr<Data::dir> make_library() {
  auto root = Data::make_dir("/home/listener/Music/", std::string(), 0, nullptr);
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
    // As "library.bin" keeps them, so that a tree read back holds the same tags.
    t->set_meta(std::make_shared<const Meta::meta>(
        Bin::decode(Data::Decode::meta, Bin::encode(Data::Encode::meta, m))));
    t->set_format(std::make_shared<const Format::format>(
        Format::format{r.codec, 2, 16, 44100, 320000.0, r.length, r.size}));
    *t->file = Data::file(r.size, 1.6e9, 1.7e9);
    t->status = Data::status::Det;
    tracks.push_back(std::move(t));
  }
  close_folder(folder);
  root->set_children(
      std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(std::move(folders)));
  return root;
}

// Each row's id by its path, to compare Vesk's tracks with SQLite's.
const std::unordered_map<std::string, int>& ids() {
  static const std::unordered_map<std::string, int> m = [] {
    std::unordered_map<std::string, int> out;
    for (const Row& r : rows()) out.emplace(r.path, r.id);
    return out;
  }();
  return m;
}

const std::shared_ptr<Data::dir>& library() {
  static const auto lib = make_library();
  return lib;
}

// The Cold benchmarks drop and remake every track's caches many times over, which scatters
// them across the heap: they get a library of their own, so that the Warm ones search one whose
// caches lie as a first search made them.
const std::shared_ptr<Data::dir>& cold_library() {
  static const auto lib = make_library();
  return lib;
}

// "library.bin" of the tree, as the Loaded benchmarks decode it before each search.
const std::string& saved_bytes() {
  static const std::string bytes = Bin::encode(Data::Encode::dir(), *make_library());
  return bytes;
}

// The query texts and their SQL; the word occurs only in artists, albums and titles, so the
// three columns give the rows of the word's seven keys. SQLite tests the year first, as a
// careful writer of the statement would.
const char* const typical = "love #year >= 1970 #year < 2000 ^ #artist -#year #album #track";
const char* const in_title = "love @ #title #year >= 1970 #year < 2000 ^ #artist -#year #album #track";
const char* const years_only = "#year >= 1970 #year < 2000 ^ #artist -#year #album #track";
const char* const nothing = "xyzzy";
const char* const full_sort = "^ #artist -#year #album #track";
const char* const sql_years = "year >= 1970 AND year < 2000";
const char* const sql_typical =
    "year >= 1970 AND year < 2000 AND (artist LIKE '%love%' OR album LIKE '%love%' OR title "
    "LIKE '%love%')";
const char* const sql_in_title = "year >= 1970 AND year < 2000 AND title LIKE '%love%'";
const char* const sql_nothing =
    "artist LIKE '%xyzzy%' OR title LIKE '%xyzzy%' OR albumartist LIKE '%xyzzy%' OR album LIKE "
    "'%xyzzy%' OR label LIKE '%xyzzy%' OR country LIKE '%xyzzy%' OR date LIKE '%xyzzy%'";
const char* const sql_order = " ORDER BY artist, year DESC, album, track_no";

const Query::want_function tracks_only = [](const Data::track&) {
  return Query::want{false, false, true};
};
const Query::want_function all_panes = [](const Data::track&) { return Query::want{}; };

// ---------------------------------------------------------------------------------------------
// The plain evaluation, and the results as text to compare.

Query::exec_result reference_exec(const Query::query& q, const Data::dir& folder, bool panes) {
  return Query_reference::exec(q, folder, panes);
}

using Query_reference::result_text;

// The plain evaluation's result of a query, made once (on a library of its own, so that its
// display texts warm no benchmark's tracks).
const Query::exec_result& reference(const char* text, bool panes) {
  static std::map<std::pair<std::string, bool>, Query::exec_result> made;
  const auto key = std::make_pair(std::string(text), panes);
  if (auto found = made.find(key); found != made.end()) return found->second;
  static const auto lib = make_library();
  return made.emplace(key, reference_exec(*Query::parse_query(text).ok, *lib, panes))
      .first->second;
}

// ---------------------------------------------------------------------------------------------
// Vesk

enum class caches { Warm, Cold, Loaded, LoadedWarm };

// A tree decoded from "library.bin" and searched warm: one for the whole run.
const std::shared_ptr<Data::dir>& loaded_library() {
  static const auto lib = Bin::decode(Data::Decode::dir(nullptr), std::string(saved_bytes()));
  return lib;
}

// Drops what searches and sorts keep in the tracks, as a rescan does.
void drop_caches(const Data::dir& root) {
  Query::iter_dir(
      [](const std::shared_ptr<Data::track>& t) {
        t->set_memo(std::nullopt);
        t->set_meta(t->meta());
      },
      root);
}

void Vesk(benchmark::State& state, const char* text, bool panes, caches c) {
  const auto& wanted = panes ? all_panes : tracks_only;
  const auto q = Query::parse_query(text);
  if (!q.ok) {
    state.SkipWithError("the query does not parse");
    return;
  }
  std::shared_ptr<Data::dir> loaded;
  const Data::dir* root = c == caches::Warm         ? library().get()
                          : c == caches::Cold       ? cold_library().get()
                          : c == caches::LoadedWarm ? loaded_library().get()
                                                    : nullptr;
  if (c == caches::Loaded) saved_bytes();
  const bool warm = c == caches::Warm || c == caches::LoadedWarm;
  if (warm) Query::exec(*q.ok, wanted, *root);  // as the first search leaves them
  Query::exec_result r;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      r = {};
      if (c == caches::Cold) {
        drop_caches(*root);
      } else {
        loaded.reset();
        loaded = Bin::decode(Data::Decode::dir(nullptr), std::string(saved_bytes()));
        root = loaded.get();
      }
      state.ResumeTiming();
    }
    r = Query::exec(*q.ok, wanted, *root);
    benchmark::DoNotOptimize(r);
  }
  state.counters["tracks"] = static_cast<double>(r.tracks.size());
  state.counters["albums"] = static_cast<double>(r.albums.size());
  state.counters["artists"] = static_cast<double>(r.artists.size());
  if (result_text(r) != result_text(reference(text, panes)))
    state.SkipWithError("the result is not the plain evaluation's");
}

#define VESK_BENCH(name, text, panes)                                                 \
  BENCHMARK_CAPTURE(Vesk, name##_Warm, text, panes, caches::Warm)                     \
      ->Unit(benchmark::kMillisecond);                                                \
  BENCHMARK_CAPTURE(Vesk, name##_Cold, text, panes, caches::Cold)                     \
      ->Unit(benchmark::kMillisecond);                                                \
  BENCHMARK_CAPTURE(Vesk, name##_Loaded, text, panes, caches::Loaded)                 \
      ->Unit(benchmark::kMillisecond);                                                \
  BENCHMARK_CAPTURE(Vesk, name##_LoadedWarm, text, panes, caches::LoadedWarm)         \
      ->Unit(benchmark::kMillisecond)

VESK_BENCH(TypicalSearch_Tracks, typical, false);
VESK_BENCH(TypicalSearch_TracksAndPanes, typical, true);
VESK_BENCH(WordInTitle_Tracks, in_title, false);
VESK_BENCH(YearsOnly_Tracks, years_only, false);
VESK_BENCH(NoMatch_TracksAndPanes, nothing, true);
VESK_BENCH(FullSort_Tracks, full_sort, false);
BENCHMARK_CAPTURE(Vesk, AccentedSearch_TracksAndPanes_Warm, "cafe #rating < 3 ^ #title", true,
                  caches::Warm)
    ->Unit(benchmark::kMillisecond);
// A word that matches nothing though every two letters of it in a row occur in the library's
// words ("Storm", "Mirror"), as a mistyped one may: a subtree's filter rarely passes over more
// than one folder.
BENCHMARK_CAPTURE(Vesk, NoMatchOfKnownPairs_TracksAndPanes_Warm, "stormirror", true, caches::Warm)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Vesk, NoMatchOfKnownPairs_TracksAndPanes_LoadedWarm, "stormirror", true,
                  caches::LoadedWarm)
    ->Unit(benchmark::kMillisecond);

// Heap bytes per track of a library of this size: the tree as built, then with the search keys
// of a first search, then with the display texts of a full sort. Run with VESK_BENCH_TRACKS at
// 100,000 and 1,000,000 to compare.
void Vesk_MemoryPerTrack(benchmark::State& state) {
  const auto search = Query::parse_query(nothing);
  const auto sort = Query::parse_query(full_sort);
  double built = 0.0, keyed = 0.0, sorted = 0.0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto lib = make_library();
    const std::size_t made = mallinfo2().uordblks;
    Query::exec(*search.ok, all_panes, *lib);
    const std::size_t with_keys = mallinfo2().uordblks;
    benchmark::DoNotOptimize(Query::exec(*sort.ok, tracks_only, *lib));
    const std::size_t with_texts = mallinfo2().uordblks;
    const auto n = static_cast<double>(track_count());
    built = static_cast<double>(made - before) / n;
    keyed = static_cast<double>(with_keys - before) / n;
    sorted = static_cast<double>(with_texts - before) / n;
  }
  state.counters["tracks"] = track_count();
  state.counters["bytes_per_track"] = built;
  state.counters["with_search_keys"] = keyed;
  state.counters["with_sort_texts"] = sorted;
}
BENCHMARK(Vesk_MemoryPerTrack)->Iterations(1)->Unit(benchmark::kMillisecond);

#if VESK_HAVE_SQLITE

// The rows in an in-memory database: without an index both engines look at every row; with
// the index on the year SQLite looks only at the year range.
struct Database {
  sqlite3* db = nullptr;
  explicit Database(bool year_index) {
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
    if (year_index) {
      sqlite3_exec(db, "CREATE INDEX tracks_year ON tracks (year)", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
    }
  }
  ~Database() { sqlite3_close(db); }
};

sqlite3* database(bool year_index) {
  if (year_index) {
    static const Database d(true);
    return d.db;
  }
  static const Database d(false);
  return d.db;
}

// Prepares, runs and finalises one statement; f(statement) for each row.
template <class F>
bool sql(sqlite3* db, const std::string& text, F&& f) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(statement) == SQLITE_ROW) f(statement);
  sqlite3_finalize(statement);
  return true;
}

std::string tracks_sql(const std::string& where) {
  return "SELECT id FROM tracks" + (where.empty() ? "" : " WHERE " + where) + sql_order;
}

// The panes as the program makes them: one row per album key (album artist, album, codec,
// label) and one per artist, where a track counts under its artist and its album artist (once
// when they are the same). The generated names join no artists with "&" or "feat.".
std::string albums_sql(const std::string& where) {
  return "SELECT albumartist, album, codec, label, COUNT(*), SUM(length), SUM(size), MAX(year) "
         "FROM tracks" + (where.empty() ? "" : " WHERE " + where) +
         " GROUP BY albumartist, album, codec, label";
}
std::string artists_sql(const std::string& where) {
  const std::string w = where.empty() ? "" : " WHERE " + where;
  const std::string album = "albumartist || char(31) || album || char(31) || codec || char(31) || label";
  return "SELECT name, COUNT(*), COUNT(DISTINCT album) FROM (SELECT id, artist AS name, " + album +
         " AS album FROM tracks" + w + " UNION SELECT id, albumartist, " + album +
         " FROM tracks" + w + ") GROUP BY name";
}

// The set of rows and the panes' rows (artists with their track counts, the number of albums)
// when SQLite's statements give what Vesk gives; an empty text when they do.
std::string differences(sqlite3* db, const char* vesk_query, const std::string& where,
                        bool panes) {
  const Query::exec_result& vesk = reference(vesk_query, panes);
  std::vector<std::int64_t> ours, theirs;
  for (const auto& t : vesk.tracks) ours.push_back(ids().at(t->path.str()));
  sql(db, tracks_sql(where), [&](sqlite3_stmt* s) { theirs.push_back(sqlite3_column_int64(s, 0)); });
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  if (ours != theirs) return "SQLite and Vesk found different rows";
  if (!panes) return "";
  std::size_t albums = 0;
  sql(db, albums_sql(where), [&](sqlite3_stmt*) { ++albums; });
  if (albums != vesk.albums.size()) return "SQLite and Vesk made different album rows";
  std::set<std::pair<std::string, int>> our_artists, their_artists;
  for (const auto& a : vesk.artists) our_artists.emplace(a.name, a.tracks);
  sql(db, artists_sql(where), [&](sqlite3_stmt* s) {
    their_artists.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                          sqlite3_column_int(s, 1));
  });
  if (our_artists != their_artists) return "SQLite and Vesk made different artist rows";
  return "";
}

void SQLite(benchmark::State& state, const char* vesk_query, const char* where, bool panes,
            bool year_index) {
  sqlite3* db = database(year_index);
  if (const std::string d = differences(db, vesk_query, where, panes); !d.empty()) {
    state.SkipWithError(d.c_str());
    return;
  }
  std::size_t found = 0, pane_rows = 0;
  for (auto _ : state) {
    found = pane_rows = 0;
    sql(db, tracks_sql(where), [&](sqlite3_stmt* s) {
      benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
      ++found;
    });
    if (panes) {
      sql(db, albums_sql(where), [&](sqlite3_stmt*) { ++pane_rows; });
      sql(db, artists_sql(where), [&](sqlite3_stmt*) { ++pane_rows; });
    }
  }
  state.counters["tracks"] = static_cast<double>(found);
  state.counters["pane_rows"] = static_cast<double>(pane_rows);
}

#define SQLITE_BENCH(name, query, where, panes)                                        \
  BENCHMARK_CAPTURE(SQLite, name, query, where, panes, false)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(SQLite, name##_YearIndex, query, where, panes, true)               \
      ->Unit(benchmark::kMillisecond)

SQLITE_BENCH(TypicalSearch_Tracks, typical, sql_typical, false);
SQLITE_BENCH(TypicalSearch_TracksAndPanes, typical, sql_typical, true);
SQLITE_BENCH(WordInTitle_Tracks, in_title, sql_in_title, false);
SQLITE_BENCH(YearsOnly_Tracks, years_only, sql_years, false);
BENCHMARK_CAPTURE(SQLite, NoMatch_TracksAndPanes, nothing, sql_nothing, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SQLite, FullSort_Tracks, full_sort, "", false, false)
    ->Unit(benchmark::kMillisecond);

#else

void BM_SQLite_Reference(benchmark::State& state) {
  state.SkipWithError("SQLite not found at build time (libsqlite3-dev): references skipped");
}
BENCHMARK(BM_SQLite_Reference);

#endif

}  // namespace
