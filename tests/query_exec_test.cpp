#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "query.hpp"
#include "query_reference.hpp"

namespace {

namespace Meta = Audio_file::Meta;
namespace Format = Audio_file::Format;

struct spec {
  const char* path;
  const char* artist;
  const char* aartist;
  const char* album;
  const char* title;
  const char* codec;
  int year;
  double length;
  std::int64_t size;
};

std::shared_ptr<Data::track> make(const spec& s, std::string path = {}) {
  auto t = Data::make_track(path.empty() ? std::string(s.path) : std::move(path));
  Meta::meta m;
  m.loaded = true;
  m.artist = s.artist;
  m.aartist = s.aartist;
  m.album = s.album;
  m.title = s.title;
  m.year = s.year;
  m.track_no = 1;
  m.track = "1";
  m.cover = Meta::picture{};
  t->set_meta(std::make_shared<const Meta::meta>(m));
  Format::format f;
  f.codec = s.codec;
  f.channels = 2;
  f.rate = 44100;
  f.time = s.length;
  t->set_format(std::make_shared<const Format::format>(f));
  t->file->size = s.size;
  t->file->time = s.year;  // stands for a file time
  return t;
}

std::shared_ptr<Data::dir> folder(const std::string& path,
                                  std::vector<std::shared_ptr<Data::track>> tracks,
                                  std::vector<std::shared_ptr<Data::dir>> children = {}) {
  auto d = Data::make_dir(path, std::string(), 0, nullptr);
  d->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(tracks));
  d->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(children));
  return d;
}

Query::query parse(const char* text) {
  auto r = Query::parse_query(text);
  EXPECT_TRUE(r.ok) << text;
  return *r.ok;
}

std::vector<std::string> paths(const std::vector<std::shared_ptr<Data::track>>& ts) {
  std::vector<std::string> out;
  for (auto& t : ts) out.push_back(t->path.str());
  return out;
}

const Query::want_function all = [](const Data::track&) { return Query::want{}; };

struct QueryExecTree : ::testing::Test {
  std::shared_ptr<Data::track> t1 = make({"/m/a/1.flac", "A & B", "A", "X", "One", "FLAC", 1990, 100, 10});
  std::shared_ptr<Data::track> t2 = make({"/m/a/2.flac", "A", "A", "X", "Two", "FLAC", 1995, 50, 5});
  std::shared_ptr<Data::track> t3 = make({"/m/a/3.mp3", "A", "A", "X", "Three", "MP3", 1980, 10, 1});
  std::shared_ptr<Data::track> t4 = make({"/m/c/4.flac", "C", "C", "Y", "Four", "FLAC", 2000, 1, 1});
  std::shared_ptr<Data::dir> root =
      folder("/m/", {t4}, {folder("/m/a/", {t1, t2, t3}), folder("/m/b/", {})});
};

TEST_F(QueryExecTree, WalksChildrenFirstAndSortsStably) {
  EXPECT_EQ(paths(Query::exec(parse(""), all, *root).tracks),
            (std::vector<std::string>{"/m/a/1.flac", "/m/a/2.flac", "/m/a/3.mp3", "/m/c/4.flac"}));
  EXPECT_EQ(paths(Query::exec(parse("^ -#year"), all, *root).tracks),
            (std::vector<std::string>{"/m/c/4.flac", "/m/a/2.flac", "/m/a/1.flac", "/m/a/3.mp3"}));
  // Equal keys fall back to the path.
  EXPECT_EQ(paths(Query::exec(parse("^ #album -#codec"), all, *root).tracks),
            (std::vector<std::string>{"/m/a/3.mp3", "/m/a/1.flac", "/m/a/2.flac", "/m/c/4.flac"}));
  EXPECT_EQ(paths(Query::exec(parse("#year < 1992"), all, *root).tracks),
            (std::vector<std::string>{"/m/a/1.flac", "/m/a/3.mp3"}));
}

TEST_F(QueryExecTree, AlbumRowsMergeByAlbumKey) {
  const auto r = Query::exec(parse(""), all, *root);
  ASSERT_EQ(r.albums.size(), 3u);  // X in FLAC, X in MP3, Y
  const Data::album& x = *r.albums[0];
  EXPECT_EQ(x.path, "/m/a/1.flac");
  EXPECT_EQ(x.meta->track_total, 2);
  EXPECT_EQ(x.meta->length, 0.0);
  EXPECT_EQ(x.format->time, 150.0);
  EXPECT_EQ(x.file.size.load(), 15);
  EXPECT_EQ(x.file.time.load(), 1995.0);
  EXPECT_EQ(x.meta->title, "");
  EXPECT_EQ(x.meta->year, 1995);
  EXPECT_EQ(x.meta->aartist, "A");
  EXPECT_FALSE(x.meta->cover);
  const Data::album& y = *r.albums[2];
  EXPECT_EQ(y.meta->title, "Four");  // one track keeps all its tags
  EXPECT_TRUE(y.meta->cover);
  EXPECT_EQ(y.meta->track_total, 1);
  EXPECT_EQ(Query::album_key(*r.albums[1]),
            (Query::album_key_type{"A", "X", "MP3", ""}));
  EXPECT_EQ(Query::track_album_key(*t4), (Query::album_key_type{"C", "Y", "FLAC", ""}));
  // The tracks' own records are untouched.
  EXPECT_EQ(t1->meta()->title, "One");
  EXPECT_EQ(t1->file->size.load(), 10);
}

// The rows of one search share their memory in batches: a row kept alone outlives the search
// and the other rows, and each row keeps its own display texts.
TEST_F(QueryExecTree, AlbumRowKeptAloneOutlivesItsSearch) {
  std::shared_ptr<Data::album> kept;
  {
    auto r = Query::exec(parse(""), all, *root);
    ASSERT_EQ(r.albums.size(), 3u);
    r.albums[0]->set_memo_slot(0, "first");
    EXPECT_FALSE(r.albums[1]->has_memo());
    kept = std::move(r.albums[1]);
  }
  EXPECT_EQ(kept->path, "/m/a/3.mp3");
  EXPECT_EQ(kept->meta->title, "Three");
  EXPECT_EQ(kept->meta->track_total, 1);
  EXPECT_EQ(kept->format->codec, "MP3");
  EXPECT_EQ(kept->file.size.load(), 1);
  EXPECT_FALSE(kept->has_memo());
  const Data::meta_ptr meta = kept->meta;
  const Data::format_ptr format = kept->format;
  kept.reset();
  EXPECT_EQ(meta->album, "X");  // a record taken out of a row outlives it too
  EXPECT_EQ(format->channels, 2);
}

// An album artist or album left empty counts as the unknown name: neighbours that give it
// either way are one row, as album_key makes them.
TEST(QueryExec, NeighboursNamedUnknownEitherWayAreOneAlbum) {
  auto track = [](std::string path, std::string aartist, std::string album) {
    auto t = Data::make_track(std::move(path));
    Meta::meta m;
    m.aartist = std::move(aartist);
    m.album = std::move(album);
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    return t;
  };
  const std::string unknown(Data::unknown_name);
  const auto root = folder("/u/", {track("/u/1.mp3", "", "x"), track("/u/2.mp3", unknown, "x"),
                                   track("/u/3.mp3", "a", ""), track("/u/4.mp3", "a", unknown),
                                   track("/u/5.mp3", "a", unknown + "x")});
  const auto r = Query::exec(parse(""), all, *root);
  ASSERT_EQ(r.albums.size(), 3u);
  EXPECT_EQ(r.albums[0]->meta->track_total, 2);
  EXPECT_EQ(r.albums[1]->meta->track_total, 2);
  EXPECT_EQ(r.albums[2]->path, "/u/5.mp3");
}

TEST_F(QueryExecTree, ArtistRows) {
  const auto r = Query::exec(parse("#album = X #codec = FLAC"), all, *root);
  ASSERT_EQ(r.artists.size(), 3u);
  EXPECT_EQ(r.artists[0], (Data::artist{"A", 1, 2}));
  EXPECT_EQ(r.artists[1], (Data::artist{"A & B", 1, 1}));
  EXPECT_EQ(r.artists[2], (Data::artist{"B", 1, 1}));
  // An artist first met on a later track of an album counts that album once.
  const auto t5 = make({"/m/a/5.flac", "D", "A", "X", "Five", "FLAC", 1990, 1, 1});
  const auto d = folder("/m/", {t1, t5});
  const auto r2 = Query::exec(parse(""), all, *d);
  EXPECT_EQ(r2.artists.back(), (Data::artist{"D", 1, 1}));
  EXPECT_EQ(r2.artists[0], (Data::artist{"A", 1, 2}));
}

TEST_F(QueryExecTree, WantedPanes) {
  const Query::want_function tracks_only = [](const Data::track&) {
    return Query::want{false, false, true};
  };
  const auto r = Query::exec(parse(""), tracks_only, *root);
  EXPECT_EQ(r.tracks.size(), 4u);
  EXPECT_TRUE(r.albums.empty());
  EXPECT_TRUE(r.artists.empty());
  // The first track of X is wanted for the artists only: its row is not listed, and a later
  // track wanted for the albums merges into it unlisted.
  const Query::want_function later = [this](const Data::track& t) {
    return Query::want{true, &t != t1.get(), true};
  };
  const auto r2 = Query::exec(parse(""), later, *root);
  ASSERT_EQ(r2.albums.size(), 2u);
  EXPECT_EQ(r2.albums[0]->path, "/m/a/3.mp3");
}

TEST_F(QueryExecTree, TimingLineUnderDperf) {
  App::debug_perf = true;
  testing::internal::CaptureStdout();
  Query::exec(parse("x"), all, *root);
  Query::exec(parse("#cover"), all, *root);
  const std::string out = testing::internal::GetCapturedStdout();
  App::debug_perf = false;
  EXPECT_NE(out.find("    [exec ((\"x\" @ #artist) | ((\"x\" @ #ti...] "), std::string::npos) << out;
  EXPECT_NE(out.find("    [exec #cover...] "), std::string::npos) << out;
  EXPECT_NE(out.find(" search ("), std::string::npos);
  EXPECT_NE(out.find(" check), "), std::string::npos);
}

TEST(QueryExec, DeepFoldersAndEmptyOnes) {
  auto d = folder("/deep/", {make({"/deep/t.mp3", "A", "", "", "T", "MP3", 0, 0, 0})});
  for (int i = 0; i < 2000; ++i) d = folder("/deep/", {}, {d});
  EXPECT_EQ(Query::exec(parse(""), all, *d).tracks.size(), 1u);
  EXPECT_TRUE(Query::exec(Query::true_query, all, *folder("/", {})).tracks.empty());
  EXPECT_TRUE(Query::exec(Query::false_query, all, *d).tracks.empty());
}

// The counter keeps what each track counts under between counts: after any change of the list,
// of a track's tags or format (the library drops the display texts with them), its rows must be
// artist_rows' and its album numbers must follow the album keys.
TEST(QueryExec, ArtistCounterCountsAsArtistRowsAcrossChanges) {
  std::mt19937 rng(34);
  auto pick = [&rng](std::initializer_list<const char*> from) {
    return std::string(from.begin()[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)]);
  };
  // The tags, the format or both.
  auto retag = [&](Data::track& t) {
    const unsigned what = 1 + rng() % 3;
    if ((what & 1) && rng() % 8 == 0) {
      t.set_meta(nullptr);  // the artist comes from the file name
    } else if (what & 1) {
      Meta::meta m;
      m.artist = pick({"A", "B", "A & B", "C feat. A", "", "B, C & D"});
      m.aartist = pick({"A", "B", "", "Various"});
      m.album = pick({"X", "Y", ""});
      m.label = pick({"", "L"});
      t.set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    }
    if ((what & 2) && rng() % 4 == 0) {
      t.set_format(nullptr);
    } else if (what & 2) {
      Format::format f;
      f.codec = pick({"FLAC", "MP3"});
      t.set_format(std::make_shared<const Format::format>(f));
    }
    t.set_memo(std::nullopt);
  };
  std::vector<std::shared_ptr<Data::track>> pool;
  for (int i = 0; i < 40; ++i) {
    pool.push_back(Data::make_track("/p/" + pick({"E", "F"}) + " - Song " + std::to_string(i) + ".mp3"));
    retag(*pool.back());
  }
  Query::artist_counter counter;
  std::vector<std::shared_ptr<Data::track>> list;
  auto any = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int step = 0; step < 400; ++step) {
    // Many copies (new records, the same tags) that soon go: what was kept of them goes too.
    if (step % 100 == 50)
      for (int i = 0; i < 400; ++i)
        list.push_back(std::make_shared<Data::track>(*pool[any(pool.size())]));
    switch (rng() % 7) {
      case 0: case 1:  // the same track may be in the list twice
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(any(list.size() + 1)), pool[any(pool.size())]);
        break;
      case 2:
        if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(any(list.size())));
        break;
      case 3:
        retag(*pool[any(pool.size())]);
        break;
      case 4: {  // a new record in place of one: its address is new, or a freed one reused
        const std::size_t k = any(pool.size());
        std::replace(list.begin(), list.end(), pool[k], pool[k] = Data::make_track(pool[k]->path));
        retag(*pool[k]);
        break;
      }
      case 5:
        if (!list.empty()) std::swap(list[any(list.size())], list[any(list.size())]);
        break;
      case 6:
        if (rng() % 8 == 0) list.clear();
        else if (!list.empty()) (void)Data::track_attr_string(*list[any(list.size())], Data::attr::Artist);
        break;
    }
    std::vector<std::uint32_t> albums;
    ASSERT_EQ(counter.rows(list, &albums), Query::artist_rows(list)) << "step " << step;
    ASSERT_EQ(albums.size(), list.size());
    std::map<std::uint32_t, Query::album_key_type> key_of;
    std::map<Query::album_key_type, std::uint32_t> number_of;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Query::album_key_type key = Query::track_album_key(*list[i]);
      ASSERT_EQ(key_of.try_emplace(albums[i], key).first->second, key) << "step " << step;
      ASSERT_EQ(number_of.try_emplace(key, albums[i]).first->second, albums[i]) << "step " << step;
    }
    if (!list.empty()) {
      ASSERT_EQ(counter.album(list.front()), albums.front()) << "step " << step;
    }
  }
  // Albums by the thousand that all go: the next count starts its numbers afresh, and the numbers
  // asked for after it are its own.
  std::vector<std::shared_ptr<Data::track>> many;
  for (int i = 0; i < 1500; ++i) {
    many.push_back(Data::make_track("/q/" + std::to_string(i) + ".mp3"));
    Meta::meta m;
    m.album = "Album " + std::to_string(i);
    many.back()->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
  }
  EXPECT_EQ(counter.rows(many), Query::artist_rows(many));
  list.assign(pool.begin(), pool.begin() + 3);
  std::vector<std::uint32_t> albums;
  for (int count = 0; count < 2; ++count) {  // the second does not meet the many of the last
    EXPECT_EQ(counter.rows(list, &albums), Query::artist_rows(list));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(counter.album(list[i]), albums[i]);
  }
  EXPECT_LT(*std::max_element(albums.begin(), albums.end()), 3u);  // numbered afresh
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Caches: a search, its sort and its panes come out the same whether the tracks have made their
// search keys and display texts yet or not, after tags change, and from a library read back
// from "library.bin". The reference is the plain evaluation: every key read from the tags, the
// sort by key lists, the panes merged row by row with the public merge functions.

namespace {

// The tags of generated tracks: ASCII, accents, ideographs (continuation weights), Cyrillic,
// Hangul, malformed UTF-8, empty texts, and a text whose keys are too long to be kept.
const char* const words[] = {
    "Love",  "love",  "Glove",          "Night",         "River",        "Caf\xC3\xA9",
    "cafe",  "Stone", "\xE6\x9D\xB1\xE4\xBA\xAC",        "\xE4\xBA\xAC", "\xE5\xA4\x9C",
    "X",     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",         "\xEC\x82\xAC\xEB\x9E\x91",
    "Bad\xFF" "Tag", "AC/DC", "a-ha",  "",  "Beloved", "Mr. Big"};
constexpr std::size_t word_count = sizeof words / sizeof *words;

struct Cases {
  std::mt19937 random{24};
  std::size_t pick(std::size_t n) { return random() % n; }
  std::string phrase(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + std::string(words[pick(word_count)]);
    return s;
  }
  Meta::meta tags() {
    Meta::meta m;
    m.loaded = true;
    m.artist = phrase(pick(3));
    m.title = phrase(1 + pick(3));
    m.aartist = pick(3) == 0 ? m.artist : phrase(pick(2));
    m.album = phrase(pick(3));
    m.label = pick(4) == 0 ? "Label " + phrase(1) : "";
    m.country = pick(2) ? "UK" : "";
    m.year = pick(4) == 0 ? 0 : 1960 + static_cast<int>(pick(60));
    m.date = pick(3) == 0 ? "" : std::to_string(1960 + pick(60)) + "-0" + std::to_string(1 + pick(9));
    m.track_no = static_cast<int>(pick(20));
    m.track = std::to_string(m.track_no);
    m.rating = static_cast<int>(pick(6));
    m.length = static_cast<double>(pick(400));
    // As "library.bin" keeps them, so that a library read back holds the same tags.
    return Bin::decode(Data::Decode::meta, Bin::encode(Data::Encode::meta, m));
  }
  std::shared_ptr<Data::track> track(std::size_t i) {
    auto t = Data::make_track("/lib/" + std::to_string(i % 7) + "/" + std::to_string(i) + " - " +
                              phrase(1) + ".flac");
    if (pick(10) != 0) t->set_meta(std::make_shared<const Meta::meta>(tags()));
    if (pick(10) != 0) {
      Format::format f;
      f.codec = pick(2) ? "FLAC" : "MP3";
      f.channels = 2;
      f.rate = 44100;
      f.time = static_cast<double>(pick(500));
      f.size = static_cast<std::int64_t>(pick(1000000));
      t->set_format(std::make_shared<const Format::format>(f));
    }
    t->file->size = static_cast<std::int64_t>(pick(1000));
    return t;
  }
};

// A tree of 7 folders under the root; one track's title has keys too long to be kept.
std::shared_ptr<Data::dir> generated_library(Cases& cases, std::size_t tracks) {
  std::vector<std::vector<std::shared_ptr<Data::track>>> by_folder(7);
  for (std::size_t i = 0; i < tracks; ++i) by_folder[i % 7].push_back(cases.track(i));
  Meta::meta long_title = *by_folder[3][0]->meta();
  for (int i = 0; i < 9000; ++i) long_title.title += "love ";
  by_folder[3][0]->set_meta(std::make_shared<const Meta::meta>(long_title));
  std::vector<std::shared_ptr<Data::dir>> folders;
  for (std::size_t f = 0; f < 7; ++f) {
    auto d = Data::make_dir("/lib/" + std::to_string(f) + "/", std::string("/lib/"), 1, nullptr);
    d->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(by_folder[f]));
    folders.push_back(d);
  }
  auto root = Data::make_dir("/lib/", std::string(), 0, nullptr);
  root->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(folders));
  return root;
}

// The plain evaluation of exec, and the results as text.
Query::exec_result reference_exec(const Query::query& q, const Data::dir& folder) {
  return Query_reference::exec(q, folder);
}

using Query_reference::result_text;

const char* const cache_queries[] = {
    "",
    "love",
    "LOVE",
    "cafe",
    "caf\xC3\xA9",
    "\xE4\xBA\xAC",
    "\xE6\x9D\xB1",
    "\xD0\xBC\xD0\xBE\xD1\x81",
    "x",
    "\"\"",
    "-love",
    "love night",
    "love | stone",
    "~(love | river) #year < 1990",
    "love #year >= 1970 #year < 2000 ^ #artist -#year #album #track",
    "\"1975\" @ #date",
    "\"uk\" ~@ #country ^ #title",
    "#artist",
    "bad",
    "\"ac/dc\" | a-ha ^ -#title #filepath",
    "^ #albumartist #album #disc #title",
    "^ -#rating #length",
    "#year > 1980 ^ #label -#artist",
    "1990 > #year ^ #title",
    "love #rating >= 3 | #track = 2 ^ -#track",
    "#year = 0 | #tracks <= 1 #discs = 0 #disc <> 1 cafe",
};

void expect_as_reference(const Data::dir& root, const std::string& when) {
  for (const char* text : cache_queries) {
    const Query::query q = parse(text);
    EXPECT_EQ(result_text(Query::exec(q, all, root)), result_text(reference_exec(q, root)))
        << "\"" << text << "\", " << when;
  }
}

std::vector<std::shared_ptr<Data::track>> tracks_of(const Data::dir& root) {
  std::vector<std::shared_ptr<Data::track>> tracks;
  Query::iter_dir([&](const std::shared_ptr<Data::track>& t) { tracks.push_back(t); }, root);
  return tracks;
}

}  // namespace

TEST(QueryExecCaches, ColdWarmChangedAndLoadedGiveTheSameResults) {
  Cases cases;
  const auto root = generated_library(cases, 400);
  expect_as_reference(*root, "cold");
  expect_as_reference(*root, "warm");
  // New tags on some tracks (their memos kept, as the library keeps them until a rescan): the
  // searches see the new texts.
  const auto tracks = tracks_of(*root);
  for (std::size_t i = 0; i < tracks.size(); i += 5)
    tracks[i]->set_meta(std::make_shared<const Meta::meta>(cases.tags()));
  tracks[1]->set_meta(nullptr);
  expect_as_reference(*root, "after tags changed");
  for (const auto& t : tracks) t->set_memo(std::nullopt);
  expect_as_reference(*root, "after the memos were dropped");
  // The library as "library.bin" gives it back (each track's format and meta read at its first
  // search), also copied and saved again before any track was read.
  const std::string saved = Bin::encode(Data::Encode::dir(), *root);
  const auto loaded = Bin::decode(Data::Decode::dir(nullptr), std::string(saved));
  const auto copied = Bin::decode(Data::Decode::dir(nullptr), std::string(saved));
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *copied), saved);
  std::vector<std::shared_ptr<Data::track>> copies;
  for (const auto& t : tracks_of(*copied)) copies.push_back(std::make_shared<Data::track>(*t));
  const auto copies_folder = folder("/lib/", copies);
  expect_as_reference(*copies_folder, "copies of tracks never read");
  for (const char* text : cache_queries) {
    const Query::query q = parse(text);
    const auto r = Query::exec(q, all, *loaded);
    EXPECT_EQ(result_text(r), result_text(reference_exec(q, *loaded))) << text << ", loaded";
    EXPECT_EQ(paths(r.tracks), paths(Query::exec(q, all, *root).tracks)) << text << ", loaded";
    EXPECT_EQ(paths(Query::exec(q, all, *copies_folder).tracks), paths(r.tracks)) << text;
  }
}

// Folders nest at several depths, with tracks at every level and siblings with and without
// folders of their own (a search reads a few siblings ahead of the one it walks): every search
// walks them children first and in order, cold and warm (when the folders' kept filters pass
// over most tracks).
TEST(QueryExecCaches, NestedFoldersWalkInTreeOrder) {
  Cases cases;
  std::size_t made = 0;
  std::vector<std::shared_ptr<Data::track>> in_order;  // children first, then a folder's own
  const auto build = [&](const auto& self, int depth) -> std::shared_ptr<Data::dir> {
    std::vector<std::shared_ptr<Data::dir>> children;
    const std::size_t count = depth == 0 ? 7 : depth < 3 ? cases.pick(4) : 0;
    for (std::size_t i = 0; i < count; ++i) children.push_back(self(self, depth + 1));
    std::vector<std::shared_ptr<Data::track>> tracks;
    for (std::size_t i = cases.pick(6); i > 0; --i) tracks.push_back(cases.track(made++));
    in_order.insert(in_order.end(), tracks.begin(), tracks.end());
    return folder("/lib/" + std::to_string(made) + "/", tracks, children);
  };
  const auto root = build(build, 0);
  ASSERT_GT(in_order.size(), 40u);
  EXPECT_EQ(paths(tracks_of(*root)), paths(in_order));
  expect_as_reference(*root, "cold");
  expect_as_reference(*root, "warm");
}

// Folders side by side, more than a line of their parent's children's filters holds (512
// entries, 64 children a word of a row), some without tracks: each search finds what the plain
// evaluation finds, cold, then warm (the parent's filters pick the tracks of the folders below),
// after tags change in the last folders and after a folder's tracks are replaced; also where a
// first search with years left some tracks without a filter.
TEST(QueryExecCaches, ManyFoldersPickedByTheirParentsFilters) {
  for (const char* first : {"", "love #year >= 1990"}) {
    Cases cases;
    std::vector<std::shared_ptr<Data::dir>> folders;
    std::size_t made = 0;
    for (std::size_t f = 0; f < 150; ++f) {
      std::vector<std::shared_ptr<Data::track>> tracks;
      for (std::size_t i = f % 13 == 0 ? 0 : 1 + cases.pick(9); i > 0; --i)
        tracks.push_back(cases.track(made++));
      folders.push_back(folder("/lib/" + std::to_string(f) + "/", tracks));
    }
    ASSERT_GT(made, 600u);
    const auto root = folder("/lib/", {}, folders);
    const std::string after = std::string("after \"") + first + "\"";
    Query::exec(parse(first), all, *root);
    expect_as_reference(*root, after + ", cold");
    expect_as_reference(*root, after + ", warm");
    for (std::size_t f = 140; f < folders.size(); ++f)
      for (const auto& t : *folders[f]->tracks())
        t->set_meta(std::make_shared<const Meta::meta>(cases.tags()));
    expect_as_reference(*root, after + ", tags changed");
    expect_as_reference(*root, after + ", tags changed, warm");
    auto replaced = *folders[146]->tracks();
    std::reverse(replaced.begin(), replaced.end());
    replaced.push_back(cases.track(made++));
    folders[146]->set_tracks(
        std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(replaced));
    expect_as_reference(*root, after + ", tracks replaced");
    expect_as_reference(*root, after + ", tracks replaced, warm");
  }
}

// A folder's children's filters mark, a bit a child, the children whose entries are their tracks'
// own: the first such child may come after many that are not (folders of folders, folders that
// the words ruled out before the filters were made), in any word of those bits.
TEST(QueryExecCaches, ALeafFolderAfterManyOthersIsPickedByItsParentsFilters) {
  for (const bool nested : {false, true}) {
    std::vector<std::shared_ptr<Data::dir>> folders;
    for (int f = 0; f < 200; ++f) {
      const std::string path = "/lib/" + std::to_string(f) + "/";
      const bool leaf = !nested || f >= 150;
      auto t = make({"", "Artist", "Artist", "Album", f == 150 ? "Zebra" : "Stone", "FLAC", 1990,
                     100, 10},
                    path + (leaf ? "" : "in/") + "1.flac");
      folders.push_back(leaf ? folder(path, {t}) : folder(path, {}, {folder(path + "in/", {t})}));
    }
    const auto root = folder("/lib/", {}, folders);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(paths(Query::exec(parse("zebra"), all, *root).tracks),
                std::vector<std::string>{"/lib/150/1.flac"})
          << (nested ? "nested" : "flat") << ", search " << i;
  }
}

// A thread keeps the room its searches' panes used for the next one: searches after one whose
// albums and artists outgrew what a thread keeps, and after one that wanted no album rows, give
// what a fresh search gives.
TEST(QueryExecCaches, SearchesAfterOneThatOutgrewTheKeptRoom) {
  Cases cases;
  const auto small = generated_library(cases, 400);
  expect_as_reference(*small, "first");
  std::vector<std::shared_ptr<Data::track>> many;
  for (int i = 0; i < 40000; ++i) {
    auto t = Data::make_track("/big/" + std::to_string(i) + ".flac");
    Meta::meta m;
    m.artist = "Artist " + std::to_string(i / 2);
    m.album = "Album " + std::to_string(i / 2);
    t->set_meta(std::make_shared<const Meta::meta>(m));
    many.push_back(std::move(t));
  }
  const auto big = folder("/big/", many);
  const Query::query everything = parse("");
  const auto r = Query::exec(everything, all, *big);
  EXPECT_EQ(r.albums.size(), 20000u);
  EXPECT_EQ(result_text(r), result_text(reference_exec(everything, *big)));
  expect_as_reference(*small, "after a search that outgrew the kept room");
  EXPECT_EQ(Query::artist_rows(many).size(), r.artists.size());
  expect_as_reference(*small, "after the artist rows alone");
}

// A big search makes its album rows in batches: rows kept from different batches outlive the
// search, the other rows and one another, each with its own path, tags and format.
TEST(QueryExecCaches, AlbumRowsKeptFromSeveralBatchesOutliveTheirSearch) {
  Cases cases;
  const auto root = generated_library(cases, 400);
  auto text_of = [](const std::shared_ptr<Data::album>& a) {
    Query::exec_result one;
    one.albums.push_back(a);
    return result_text(one);
  };
  std::vector<std::shared_ptr<Data::album>> kept;
  std::vector<std::string> expected;
  {
    auto r = Query::exec(parse(""), all, *root);
    ASSERT_GE(r.albums.size(), 250u);  // more rows than a batch holds
    for (std::size_t i : {std::size_t{0}, r.albums.size() / 2, r.albums.size() - 1}) {
      kept.push_back(r.albums[i]);
      expected.push_back(text_of(r.albums[i]));
    }
  }
  for (std::size_t drop : {1u, 0u, 2u}) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]) continue;
      EXPECT_EQ(text_of(kept[i]), expected[i]) << i;
    }
    kept[drop].reset();
  }
}

// The paths of the tracks in the order their key lists give (stable: the path breaks ties).
std::vector<std::string> key_list_order(const std::vector<std::shared_ptr<Data::track>>& tracks,
                                        const Data::sorting& s) {
  auto text = [](Data::track& t, Data::attr a) { return Data::track_attr_string(t, a); };
  std::vector<std::pair<std::vector<std::string>, std::string>> keyed;
  for (auto& t : tracks) keyed.emplace_back(Data::key_entry(text, s, *t), t->path);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (int c = Data::compare_keys(a.first, b.first)) return c < 0;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& [keys, path] : keyed) out.push_back(path);
  return out;
}

// A sort of more distinct texts than a thread keeps keys of orders as the key lists do, also
// when run again.
TEST(QueryExecCaches, SortsMoreTextsThanAThreadKeeps) {
  const std::size_t n = Data::key_cache_generation + 100;
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (std::size_t i = 0; i < n; ++i) {
    auto t = Data::make_track("/s/" + std::to_string(i) + ".mp3");
    Meta::meta m;
    m.title = (i % 3 ? "Caf\xC3\xA9 " : "cafe ") + std::to_string(i * 7919 % n);
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    tracks.push_back(std::move(t));
  }
  using Data::attr, Data::order;
  // One entry, two whose ranks together take several of a radix sort's 11-bit digits, and
  // entries whose ranks take more than the 64 bits rows are sorted by at once.
  const Data::sorting sortings[] = {
      {{attr::Title, order::Desc}},
      {{attr::Title, order::Asc}, {attr::Title, order::Desc}},
      {{attr::Title, order::Desc}, {attr::Title, order::Asc}, {attr::Title, order::Desc},
       {attr::Title, order::Asc}, {attr::Title, order::Desc}}};
  for (const Data::sorting& s : sortings) {
    const std::vector<std::string> expected = key_list_order(tracks, s);
    for (int round = 0; round < 2; ++round) {
      auto sorted = tracks;
      Query::sort(s, sorted);
      EXPECT_EQ(paths(sorted), expected) << s.size() << " " << round;
    }
  }
}

// Texts whose keys share their first eight bytes or more, end inside them, are prefixes of one
// another, are equal for different texts (case, width) or are equal texts, each way and under a
// second entry: the sort gives the key lists' order, ties by the path.
TEST(QueryExecCaches, SortsKeysThatShareTheirBeginning) {
  using namespace std::string_literals;
  const std::string titles[] = {
      "abcdefghij", "abcdefghik", "abcdefgh", "abcdefg", "abcdefghij", "ABCDEFGHIJ", "", "a",
      "abcdefgh\0"s, "Zo\xC3\xAB and more", "Zoe and more", "zo\xC3\xAB and more",
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE6\x9D\xB1", "\xE6\x9D\xB1\xE4\xBA\xAC", "abcdefghij ",
      "abcdefgXij", "abcdXfghij"};
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    auto t = Data::make_track("/k/" + std::to_string(i % 4) + "-" + std::to_string(i) + ".mp3");
    Meta::meta m;
    m.title = titles[i];
    m.artist = i % 2 ? "Same" : "same";
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    tracks.push_back(std::move(t));
  }
  using Data::attr, Data::order;
  for (const Data::sorting& s :
       {Data::sorting{{attr::Title, order::Asc}}, Data::sorting{{attr::Title, order::Desc}},
        Data::sorting{{attr::Artist, order::Desc}, {attr::Title, order::Asc}}}) {
    auto sorted = tracks;
    Query::sort(s, sorted);
    EXPECT_EQ(paths(sorted), key_list_order(tracks, s)) << s.size();
  }
}

// A text sorted as it is (a date tag's) keys on its raw bytes: zero bytes, bytes from 0x80 and
// 0xFF (read as negative chars on this platform), texts that extend another by a zero byte or
// by 0xFF, many ties; alone, descending, and after and before a second entry. The sort gives
// the key lists' order, ties by the path.
TEST(QueryExecCaches, SortsRawBytesAsTheKeysDo) {
  std::mt19937 random(7);
  const char alphabet[] = {'\0', '\x01', 'a', '\x7f', '\x80', '\xfe', '\xff'};
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    std::string s;
    for (std::size_t k = random() % 12; k > 0; --k) s += alphabet[random() % std::size(alphabet)];
    texts.push_back(s);
    texts.push_back(s + std::string(1, '\0'));
    texts.push_back(s + "\xff");
  }
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (std::size_t i = 0; i < 400; ++i) {
    auto t = Data::make_track("/r/" + std::to_string(random() % 50) + "-" + std::to_string(i));
    Meta::meta m;
    m.date = texts[random() % texts.size()];
    m.title = random() % 2 ? "A" : "b";
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    tracks.push_back(std::move(t));
  }
  using Data::attr, Data::order;
  for (const Data::sorting& s :
       {Data::sorting{{attr::Date, order::Asc}}, Data::sorting{{attr::Date, order::Desc}},
        Data::sorting{{attr::Title, order::Desc}, {attr::Date, order::Asc}},
        Data::sorting{{attr::Date, order::Desc}, {attr::Title, order::Asc}}}) {
    auto sorted = tracks;
    Query::sort(s, sorted);
    EXPECT_EQ(paths(sorted), key_list_order(tracks, s)) << s.size();
  }
}

// Artist texts holding zero bytes: the pair "x<0>y" and "z" is not the pair "x" and "y<0>z".
TEST(QueryExecCaches, ArtistPairsThatShareTheirBytes) {
  auto track = [](const char* path, std::string artist, std::string aartist) {
    auto t = Data::make_track(path);
    Meta::meta m;
    m.artist = std::move(artist);
    m.aartist = std::move(aartist);
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    return t;
  };
  using namespace std::string_literals;
  const auto root = folder("/n/", {track("/n/1.mp3", "x\0y"s, "z"), track("/n/2.mp3", "x", "y\0z"s)});
  for (const char* when : {"cold", "warm"}) {
    const Query::query q = parse("");
    EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)))
        << when;
  }
}

// Album keys whose texts share their bytes ("ab" + "c" and "a" + "bc") are two albums, and
// neighbours in a folder that share an album or an artist pair, or follow one that does not,
// count as the plain evaluation counts them.
TEST(QueryExecCaches, AlbumKeysThatShareTheirBytesAndNeighbours) {
  auto track = [](std::string path, std::string artist, std::string aartist, std::string album,
                  std::string label) {
    auto t = Data::make_track(std::move(path));
    Meta::meta m;
    m.artist = std::move(artist);
    m.aartist = std::move(aartist);
    m.album = std::move(album);
    m.label = std::move(label);
    t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
    return t;
  };
  const auto root = folder(
      "/k/", {track("/k/1.mp3", "x", "ab", "c", ""), track("/k/2.mp3", "x", "a", "bc", ""),
              track("/k/3.mp3", "x", "a", "bc", ""), track("/k/4.mp3", "x", "a", "b", "c"),
              track("/k/5.mp3", "x & y", "a", "b", "c"), track("/k/6.mp3", "x", "ab", "c", ""),
              track("/k/7.mp3", "y", "a", "bc", ""), track("/k/8.mp3", "y", "a", "bc", "")});
  for (const char* when : {"cold", "warm"})
    for (const char* text : {"", "^ #albumartist #album -#artist"}) {
      const Query::query q = parse(text);
      EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)))
          << text << ", " << when;
    }
  EXPECT_EQ(Query::exec(parse(""), all, *root).albums.size(), 3u);
}

// A folder's tracks are passed over by the filters it keeps of them only while those stand:
// after a track's tags change, a track's keys are dropped, or the folder gets other tracks,
// each search finds what the plain evaluation finds, in folders at every depth.
TEST(QueryExecCaches, FolderFiltersFollowTagAndTrackChanges) {
  auto song = [](std::string path, const char* title) {
    return make({"", "Artist", "Artist", "Album", title, "MP3", 1990, 1, 1}, std::move(path));
  };
  std::vector<std::shared_ptr<Data::track>> inner, outer;
  for (int i = 0; i < 12; ++i) {
    inner.push_back(song("/f/in/" + std::to_string(i) + ".mp3", "River"));
    outer.push_back(song("/f/" + std::to_string(i) + ".mp3", i == 3 ? "Zebra Night" : "Stone"));
  }
  const auto sub = folder("/f/in/", inner);
  const auto root = folder("/f/", outer, {sub});
  const auto with_title = [](const Data::track& t, const char* title) {
    Meta::meta m = *t.meta();
    m.title = title;
    return std::make_shared<const Meta::meta>(std::move(m));
  };
  auto found = [&root](const char* text) { return paths(Query::exec(parse(text), all, *root).tracks); };
  using list = std::vector<std::string>;
  EXPECT_EQ(found("zebra"), list{"/f/3.mp3"});  // filters made
  EXPECT_EQ(found("zebra"), list{"/f/3.mp3"});  // and used
  EXPECT_EQ(found("zebra night"), list{"/f/3.mp3"});
  // Tags that now hold the word, in the folder below and in the folder itself.
  inner[7]->set_meta(with_title(*inner[7], "Zebra Crossing"));
  EXPECT_EQ(found("zebra"), (list{"/f/in/7.mp3", "/f/3.mp3"}));
  outer[11]->set_meta(with_title(*outer[11], "zebras"));
  EXPECT_EQ(found("zebra"), (list{"/f/in/7.mp3", "/f/3.mp3", "/f/11.mp3"}));
  // Tags that no longer hold it; keys dropped with the same tags.
  outer[3]->set_meta(with_title(*outer[3], "Night"));
  EXPECT_EQ(found("zebra"), (list{"/f/in/7.mp3", "/f/11.mp3"}));
  inner[7]->set_meta(inner[7]->meta());
  EXPECT_EQ(found("zebra"), (list{"/f/in/7.mp3", "/f/11.mp3"}));
  // Other tracks of the same count in the folder below, then in the folder itself.
  auto others = inner;
  others[2] = song("/f/in/new.mp3", "Zebra");
  sub->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(others));
  EXPECT_EQ(found("zebra"), (list{"/f/in/new.mp3", "/f/in/7.mp3", "/f/11.mp3"}));
  auto mine = outer;
  std::swap(mine[0], mine[11]);
  root->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(mine));
  EXPECT_EQ(found("zebra"), (list{"/f/in/new.mp3", "/f/in/7.mp3", "/f/11.mp3"}));
  for (const char* text : {"zebra", "river", "-zebra", "zebra | stone", "zebra #year = 1990"}) {
    const Query::query q = parse(text);
    EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)))
        << text;
  }
}

namespace {

// A library of nested folders whose subtrees hold different words: "stone" under /s/a/, "river"
// under /s/e/, and under /s/h/ and /s/i/j/ a track whose keys a search keeps no filter of (its
// year lies outside the range of the first search; its keys are too long to be kept).
std::shared_ptr<Data::dir> worded_library() {
  const auto song = [](const std::string& path, const char* title, int year = 1999) {
    return make({"", "Someone", "Someone", "Record", title, "MP3", year, 1, 1}, path);
  };
  const auto songs = [&](const std::string& at, const char* title, int count) {
    std::vector<std::shared_ptr<Data::track>> out;
    for (int i = 0; i < count; ++i) out.push_back(song(at + std::to_string(i) + ".mp3", title));
    return out;
  };
  Meta::meta long_title = *song("", "Quokka")->meta();
  for (int i = 0; i < 9000; ++i) long_title.title += " quokka";
  auto quokka = song("/s/i/j/0.mp3", "");
  quokka->set_meta(std::make_shared<const Meta::meta>(long_title));
  auto h = songs("/s/h/", "Night", 3);
  h.push_back(song("/s/h/yak.mp3", "Yak", 1980));
  return folder(
      "/s/", songs("/s/", "Stone", 2),
      {folder("/s/a/", songs("/s/a/", "Stone", 3),
              {folder("/s/a/b/", songs("/s/a/b/", "Stone Night", 3),
                      {folder("/s/a/b/c/", songs("/s/a/b/c/", "Stone", 3))}),
               folder("/s/a/d/", songs("/s/a/d/", "Stone", 2))}),
       folder("/s/e/", {},
              {folder("/s/e/f/", songs("/s/e/f/", "River", 3),
                      {folder("/s/e/f/g/", songs("/s/e/f/g/", "River Night", 3))})}),
       folder("/s/h/", h), folder("/s/i/", {}, {folder("/s/i/j/", {quokka})})});
}

std::shared_ptr<Data::dir> dir_at(const std::shared_ptr<Data::dir>& from, std::string_view path) {
  if (from->path == path) return from;
  for (const auto& child : *from->children())
    if (path.starts_with(std::string_view(child->path))) return dir_at(child, path);
  return nullptr;
}

std::shared_ptr<Data::track> track_at(const Data::dir& d, std::string_view path) {
  for (const auto& t : *d.tracks())
    if (t->path == path) return t;
  return nullptr;
}

void set_tracks(Data::dir& d, std::vector<std::shared_ptr<Data::track>> tracks) {
  d.set_tracks(
      std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(std::move(tracks)));
}

void set_children(Data::dir& d, std::vector<std::shared_ptr<Data::dir>> children) {
  d.set_children(
      std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(std::move(children)));
}

std::shared_ptr<const Meta::meta> titled(const Data::track& t, const char* title) {
  Meta::meta m = *t.meta();
  m.title = title;
  return std::make_shared<const Meta::meta>(std::move(m));
}

// The first passes over the track of 1980 by its year, its filter still not made.
const char* const worded_queries[] = {"zebra #year >= 1995", "zebra", "stone", "river", "yak",
                                      "quokka", "stone | zebra", "night -river"};

}  // namespace

// Searches pass over a subtree whose tracks lack the words by the one filter its folder keeps of
// it, only while nothing in it changed: after a track deep in it gets tags with the word, a
// track or folder is added, moved or replaced below it, each search finds what the plain
// evaluation finds, on a tree built in memory and on one read from "library.bin". Subtrees with
// a track that kept no filter are never passed over by one.
TEST(QueryExecCaches, SubtreeFiltersFollowTagAndTreeChanges) {
  // What the changes put in the tree, made before the searches (making a folder changes the
  // tree too).
  struct parts {
    std::shared_ptr<Data::track> zebra = make(
        {"", "Someone", "Someone", "Record", "Zebra", "MP3", 1999, 1, 1}, "/s/e/f/g/new.mp3");
    std::shared_ptr<Data::dir> zebra_folder = folder(
        "/s/e/f/k/",
        {make({"", "Someone", "Someone", "Record", "Zebra", "MP3", 1999, 1, 1}, "/s/e/f/k/0.mp3")});
    std::shared_ptr<Data::dir> rescanned = folder(
        "/s/e/f/", {},
        {folder("/s/e/f/g/", {make({"", "Someone", "Someone", "Record", "River Zebra", "MP3", 1999,
                                    1, 1},
                                   "/s/e/f/g/0.mp3")})});
  };
  using change = void (*)(const std::shared_ptr<Data::dir>& root, const parts& made);
  const std::pair<const char*, change> cases[] = {
      {"nothing changed", [](const std::shared_ptr<Data::dir>&, const parts&) {}},
      {"tags of a track three folders down",
       [](const std::shared_ptr<Data::dir>& root, const parts&) {
         const auto t = track_at(*dir_at(root, "/s/e/f/g/"), "/s/e/f/g/1.mp3");
         t->set_meta(titled(*t, "Zebra"));
       }},
      {"a track added three folders down",
       [](const std::shared_ptr<Data::dir>& root, const parts& made) {
         const auto d = dir_at(root, "/s/e/f/g/");
         auto tracks = *d->tracks();
         tracks.push_back(made.zebra);
         set_tracks(*d, tracks);
       }},
      {"a track moved into a subtree that lacked its words",
       [](const std::shared_ptr<Data::dir>& root, const parts&) {
         const auto from = dir_at(root, "/s/a/b/"), to = dir_at(root, "/s/e/f/g/");
         auto left = *from->tracks(), into = *to->tracks();
         into.insert(into.begin(), left.back());
         left.pop_back();
         set_tracks(*from, left);
         set_tracks(*to, into);
       }},
      {"a folder added two folders down",
       [](const std::shared_ptr<Data::dir>& root, const parts& made) {
         const auto d = dir_at(root, "/s/e/f/");
         auto children = *d->children();
         children.push_back(made.zebra_folder);
         set_children(*d, children);
       }},
      {"a subtree replaced, as a rescan does",
       [](const std::shared_ptr<Data::dir>& root, const parts& made) {
         set_children(*dir_at(root, "/s/e/"), {made.rescanned});
       }},
      {"the folders under the root in another order",
       [](const std::shared_ptr<Data::dir>& root, const parts&) {
         auto children = *root->children();
         std::reverse(children.begin(), children.end());
         set_children(*root, children);
       }},
      {"a folder added below one that had none",
       [](const std::shared_ptr<Data::dir>& root, const parts& made) {
         set_children(*dir_at(root, "/s/h/"), {made.zebra_folder});
       }},
  };
  const auto built = worded_library();
  const std::string saved = Bin::encode(Data::Encode::dir(), *built);
  for (const bool loaded : {false, true})
    for (const auto& [what, apply] : cases) {
      const auto root = loaded ? Bin::decode(Data::Decode::dir(nullptr), std::string(saved))
                               : worded_library();
      const parts made;
      const std::string when = std::string(what) + (loaded ? ", loaded" : ", built");
      const auto expect_found = [&](const char* text, const std::string& at) {
        const Query::query q = parse(text);
        EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)))
            << "\"" << text << "\", " << when << ", " << at;
      };
      // The first leaves the track of 1980 without a filter.
      expect_found("yak #year >= 1995", "first");
      for (const char* pass : {"cold", "warm"})
        for (const char* text : worded_queries) expect_found(text, pass);
      apply(root, made);
      for (const char* pass : {"changed", "changed and warm"})
        for (const char* text : worded_queries) expect_found(text, pass);
    }
}

// The years kept beside a folder's filters pass over tracks only where the year range of the
// query says no, and follow the tags: a year that changes, moves into the range or out of it,
// and a year taken from the date (in the local time zone) that is never kept.
TEST(QueryExecCaches, FolderYearsFollowTagChanges) {
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (int year : {0, 1969, 1970, 1971, 1985, 1999, 2000, 2001, 2024})
    tracks.push_back(make({"", "Artist", "Artist", "Album", "Zebra", "MP3", year, 1, 1},
                          "/y/" + std::to_string(year) + ".mp3"));
  const auto with_date = [](const Data::track& t, int year, const char* date) {
    Meta::meta m = *t.meta();
    m.year = year;
    m.date = date;
    m.date_secs = Meta::date_of_string(date);
    return std::make_shared<const Meta::meta>(std::move(m));
  };
  tracks[0]->set_meta(with_date(*tracks[0], 0, "1985-06-01"));
  const auto root = folder("/y/", tracks);
  const char* const queries[] = {
      "zebra #year >= 1970 #year < 2000", "zebra #year > 1970 #year <= 2000",
      "zebra #year = 1985",               "zebra #year <> 1985",
      "zebra 2000 > #year",               "zebra #year < 1970 | #year > 2000",
      "zebra ~(#year < 1990)",            "zebra #year >= 2000 #year < 1970",
      "zebra #year > 9223372036854775807", "zebra #year < 1980 | stone",
      "zebra #year >= 1970 #rating = 0",
  };
  const auto expect_found = [&](const std::string& when) {
    for (int pass = 0; pass < 2; ++pass)  // the first makes the folder's filters, the next uses them
      for (const char* text : queries) {
        const Query::query q = parse(text);
        EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)))
            << text << ", " << when << ", pass " << pass;
      }
  };
  expect_found("at first");
  tracks[1]->set_meta(with_date(*tracks[1], 1990, ""));  // into the range
  tracks[4]->set_meta(with_date(*tracks[4], 1950, ""));  // out of it
  expect_found("after years changed");
  tracks[8]->set_meta(with_date(*tracks[8], 0, "1975-01-01"));  // the date's year
  tracks[0]->set_meta(with_date(*tracks[0], 0, "2010-01-01"));
  expect_found("after dates changed");
}

// A first search with a year range makes the search keys of the tracks inside it alone; later
// searches, with other years or none, find the others as the plain evaluation does, walking the
// folders whose tracks have no keys yet in full.
TEST(QueryExecCaches, AFirstSearchWithYearsLeavesTheOtherTracksToLaterSearches) {
  Cases cases;
  const auto root = generated_library(cases, 400);
  const char* const first = "love #year >= 1970 #year < 2000 ^ #artist -#year #album #track";
  const Query::query q = parse(first);
  EXPECT_EQ(result_text(Query::exec(q, all, *root)), result_text(reference_exec(q, *root)));
  std::size_t without_keys = 0;
  for (const auto& t : tracks_of(*root)) {
    const std::optional<int> year = Query::record_year(t->meta().get());
    if (year && (*year < 1970 || *year >= 2000)) {
      EXPECT_FALSE(t->filter()) << t->path;
      ++without_keys;
    }
  }
  EXPECT_GT(without_keys, 0u);
  for (int pass = 0; pass < 2; ++pass)
    for (const char* text : {first, "love #year < 1970", "love", "stone #year >= 1990", first, "x", "-love"}) {
      const Query::query other = parse(text);
      EXPECT_EQ(result_text(Query::exec(other, all, *root)), result_text(reference_exec(other, *root)))
          << text << ", pass " << pass;
    }
}

// After a load, a first search with a year range reads the stored records of the tracks it finds
// alone: the others keep their bytes, those outside the years passed over by the years read from
// them, those inside by the keys made from a reading of them that is not kept. A track left
// unread whose tags then change is found by the next searches, whose folders kept its year.
TEST(QueryExecCaches, AFirstSearchWithYearsAfterALoadLeavesTheOtherTracksUnread) {
  Cases cases;
  const auto root = generated_library(cases, 400);
  const auto loaded =
      Bin::decode(Data::Decode::dir(nullptr), Bin::encode(Data::Encode::dir(), *root));
  const char* const first = "love #year >= 1970 #year < 2000 ^ #artist -#year #album #track";
  const char* const later[] = {first, "love #year < 1970", "zebra #year >= 1970 #year < 2000",
                               "love", "-love #year > 1990"};
  const Query::exec_result first_found = Query::exec(parse(first), all, *loaded);
  EXPECT_EQ(result_text(first_found), result_text(reference_exec(parse(first), *root)));
  const auto originals = tracks_of(*root);
  const auto tracks = tracks_of(*loaded);
  ASSERT_EQ(tracks.size(), originals.size());
  std::vector<std::size_t> unread;
  std::vector<std::size_t> inside_unread;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::optional<int> year = Query::record_year(originals[i]->meta().get());
    const bool outside = year && *year != 0 && (*year < 1970 || *year >= 2000);
    const bool found = std::find(first_found.tracks.begin(), first_found.tracks.end(),
                                 tracks[i]) != first_found.tracks.end();
    const bool stays = !found && year && *year != 0;
    EXPECT_EQ(tracks[i]->stored_year(false), stays ? year : std::nullopt) << tracks[i]->path;
    if (outside) unread.push_back(i);
    if (stays && !outside) inside_unread.push_back(i);
  }
  ASSERT_GT(unread.size(), 3u);
  ASSERT_GT(inside_unread.size(), 2u);
  // The folders' filters, made of the tracks outside the years by their stored years.
  EXPECT_EQ(result_text(Query::exec(parse(first), all, *loaded)),
            result_text(reference_exec(parse(first), *root)));
  // One of those, the only track whose tags change, moves into the years: the filters that kept
  // its old year no longer serve.
  {
    Meta::meta m = *originals[unread.back()]->meta();
    m.title = "Zebra Love";
    m.year = 1985;
    const auto changed = std::make_shared<const Meta::meta>(m);
    tracks[unread.back()]->set_meta(changed);
    originals[unread.back()]->set_meta(changed);  // the plain evaluation reads every track
    const Query::query q = parse(first);
    EXPECT_EQ(result_text(Query::exec(q, all, *loaded)), result_text(reference_exec(q, *root)));
  }
  // Tracks whose keys were kept unread lose them with their tags: one leaves the years.
  for (std::size_t k = 0; k < 2; ++k) {
    Meta::meta m = *originals[inside_unread[k]]->meta();
    m.title = "Zebra Love";
    m.year = k == 0 ? 1960 : 1985;
    tracks[inside_unread[k]]->set_meta(std::make_shared<const Meta::meta>(m));
  }
  for (std::size_t k = 0; k < 3; ++k) {
    Meta::meta m = *originals[unread[k]]->meta();
    m.title = "Zebra Love";
    m.year = 1985;
    tracks[unread[k]]->set_meta(std::make_shared<const Meta::meta>(m));
  }
  for (int pass = 0; pass < 2; ++pass)
    for (const char* text : later) {
      const Query::query q = parse(text);
      const std::string found = result_text(Query::exec(q, all, *loaded));
      EXPECT_EQ(found, result_text(reference_exec(q, *loaded))) << text << ", pass " << pass;
    }
}

// Tracks of a loaded library whose keys, or whose filter alone, a search kept while leaving them
// unread are found by the searches after it, by their keys or by checks the keys cannot decide,
// with their own records.
TEST(QueryExecCaches, TracksKeyedUnreadAfterALoadAreFoundByLaterSearches) {
  Cases cases;
  const auto root = generated_library(cases, 400);
  const auto loaded =
      Bin::decode(Data::Decode::dir(nullptr), Bin::encode(Data::Encode::dir(), *root));
  // A filter for every track, keys for none; then keys for those with the word. So too on the
  // tree built in memory, whose tracks are read.
  const auto keys_kept = [](const Data::track& t) {
    bool kept = false;
    t.with_parts_unread(
        [&kept](const Data::track::parts& p, std::string_view) { kept = p.keys != nullptr; });
    return kept;
  };
  for (const Data::dir* tree : {root.get(), loaded.get()}) {
    EXPECT_TRUE(Query::exec(parse("qqqzzzx"), all, *tree).tracks.empty());
    const auto searched = tracks_of(*tree);
    for (const auto& t : searched) {
      EXPECT_TRUE(t->filter()) << t->path;
      EXPECT_FALSE(keys_kept(*t)) << t->path;
    }
    EXPECT_TRUE(Query::exec(parse("an -an"), all, *tree).tracks.empty());
    EXPECT_GT(std::count_if(searched.begin(), searched.end(),
                            [&](const auto& t) { return keys_kept(*t); }),
              10);
  }
  const auto tracks = tracks_of(*loaded);
  EXPECT_GT(std::count_if(tracks.begin(), tracks.end(),
                          [](const auto& t) { return t->stored_year(false).has_value(); }),
            100);
  std::vector<const char*> texts{"love #codec = FLAC", "\"uk\" ~@ #country ^ #title", "a",
                                 "love #year > 1980", "e ^ #artist"};
  texts.insert(texts.end(), std::begin(cache_queries), std::end(cache_queries));
  for (const char* text : texts) {
    const Query::query q = parse(text);
    EXPECT_EQ(result_text(Query::exec(q, all, *loaded)), result_text(reference_exec(q, *root)))
        << text;
  }
}

// A tag whose date text falls on the zone's epoch (date_secs 0) beside a year is searched as
// that year's first day, as #date reads it; in another zone as its own text. Also on a tree read
// back from "library.bin", whose tracks are searched in their stored bytes.
TEST(QueryExecCaches, DateTextOfAYearAloneFollowsTheZone) {
  const char* const saved_zone = std::getenv("TZ");
  const std::string saved = saved_zone ? saved_zone : "";
  struct Case {
    const char* zone;
    const char* text;
    bool found;
  };
  for (const Case& c : {Case{"UTC", "\"1985-01-01\" @ #date", true},
                        Case{"UTC", "\"1970\" @ #date", false},
                        Case{"CET-1", "\"1970-01-01\" @ #date", true},
                        Case{"CET-1", "\"1985-01-01\" @ #date", false}}) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    auto t = Data::make_track("/lib/epoch.flac");
    Meta::meta m;
    m.loaded = true;
    m.title = "Epoch";
    m.year = 1985;
    m.date = "1970-01-01";
    m.date_secs = Meta::date_of_string(m.date);
    t->set_meta(std::make_shared<const Meta::meta>(m));
    const auto root = folder("/lib/", {t});
    const auto loaded =
        Bin::decode(Data::Decode::dir(nullptr), Bin::encode(Data::Encode::dir(), *root));
    const Query::query q = parse(c.text);
    EXPECT_EQ(Query::exec(q, all, *root).tracks.size(), c.found ? 1u : 0u) << c.zone << c.text;
    EXPECT_EQ(Query::exec(q, all, *loaded).tracks.size(), c.found ? 1u : 0u) << c.zone << c.text;
    EXPECT_EQ(result_text(Query::exec(q, all, *loaded)), result_text(reference_exec(q, *root)));
  }
  if (saved_zone) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// Searches on three threads while another one changes tags and drops display texts: nothing
// races, and once the tags stay put every search gives the plain evaluation's result.
// On a tree built in memory and on one read back from "library.bin", whose tracks the searches
// look at in their stored bytes.
TEST(QueryExecCachesThreads, SearchesWhileTagsChange) {
  Cases cases;
  const auto built = generated_library(cases, 200);
  std::vector<std::shared_ptr<const Meta::meta>> metas;
  for (int i = 0; i < 50; ++i) metas.push_back(std::make_shared<const Meta::meta>(cases.tags()));
  for (const bool loaded : {false, true}) {
    const auto root = loaded ? Bin::decode(Data::Decode::dir(nullptr),
                                           Bin::encode(Data::Encode::dir(), *built))
                             : built;
    const auto tracks = tracks_of(*root);
    std::atomic<bool> done{false};
    std::vector<std::thread> searchers;
    for (int n = 0; n < 3; ++n)
      searchers.emplace_back([&, n] {
        for (int round = 0; !done; ++round) {
          const auto r = Query::exec(
              parse(cache_queries[(round + n) % std::size(cache_queries)]), all, *root);
          EXPECT_LE(r.tracks.size(), tracks.size());
        }
      });
    for (int round = 0; round < 300; ++round) {
      tracks[round % tracks.size()]->set_meta(metas[round % metas.size()]);
      tracks[(round * 7) % tracks.size()]->set_memo(std::nullopt);
    }
    done = true;
    for (auto& s : searchers) s.join();
    expect_as_reference(*root, loaded ? "after the changes, loaded" : "after the changes");
  }
}

// Searches pick a folder's tracks from its parent's filters while the folder's tracks are
// replaced again and again (reversed, shortened): picks made from one array are never used in
// another, so the one matching track is always found, and only it.
TEST(QueryExecCachesThreads, TracksPickedByTheParentWhileTheFolderChanges) {
  const auto track = [](const std::string& name, const char* title) {
    return make({"", "Artist", "Artist", "Album", title, "FLAC", 1990, 100, 10},
                "/lib/70/" + name + ".flac");
  };
  std::vector<std::shared_ptr<Data::track>> own;
  for (const char* name : {"a", "b", "c", "zebra", "d", "e"})
    own.push_back(track(name, name == std::string("zebra") ? "Zebra" : "Stone"));
  std::vector<std::shared_ptr<Data::dir>> folders;
  for (int f = 0; f < 130; ++f) {
    const std::string path = "/lib/" + std::to_string(f) + "/";
    folders.push_back(folder(path, f == 70 ? own
                                           : std::vector{make({"", "Artist", "Artist", "Album",
                                                               "Stone", "FLAC", 1990, 100, 10},
                                                              path + "1.flac")}));
  }
  const auto root = folder("/lib/", {}, folders);
  using array = std::shared_ptr<const std::vector<std::shared_ptr<Data::track>>>;
  const std::vector<array> arrays{
      std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(own),
      std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(own.rbegin(), own.rend()),
      std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(
          std::vector{own[3], own[0]})};
  const std::vector<std::string> expected{"/lib/70/zebra.flac"};
  std::atomic<int> searching{3};
  std::vector<std::thread> searchers;
  for (int n = 0; n < 3; ++n)
    searchers.emplace_back([&] {
      for (int round = 0; round < 1000; ++round)
        EXPECT_EQ(paths(Query::exec(parse("zebra"), all, *root).tracks), expected);
      --searching;
    });
  for (std::size_t round = 0; searching > 0; ++round) {
    folders[70]->set_tracks(arrays[round % arrays.size()]);
    std::this_thread::sleep_for(std::chrono::microseconds(50 + 100 * (round % 4)));
  }
  for (auto& s : searchers) s.join();
}

// A library just read from "library.bin", its tracks' format and meta not read yet, searched on
// three threads while a fourth copies its tracks and a fifth saves it: each track is read once
// (every thread sees the same records) and every result is the plain evaluation's.
TEST(QueryExecCachesThreads, LoadedTracksFirstReadOnSeveralThreads) {
  Cases cases;
  const auto root = generated_library(cases, 300);
  const std::string saved = Bin::encode(Data::Encode::dir(), *root);
  const auto loaded = Bin::decode(Data::Decode::dir(nullptr), std::string(saved));
  const auto tracks = tracks_of(*loaded);
  std::latch start(5);
  std::vector<std::string> found(3);
  std::vector<std::shared_ptr<Data::track>> copies;
  std::string saved_again;
  std::vector<std::thread> threads;
  for (int n = 0; n < 3; ++n)
    threads.emplace_back([&, n] {
      const Query::query q = parse(cache_queries[n + 12]);
      start.arrive_and_wait();
      found[n] = result_text(Query::exec(q, all, *loaded));
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
      copies.push_back(std::make_shared<Data::track>(**it));
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    saved_again = Bin::encode(Data::Encode::dir(), *loaded);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(saved_again, saved);
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(found[n], result_text(reference_exec(parse(cache_queries[n + 12]), *loaded)))
        << cache_queries[n + 12];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto& copy = copies[tracks.size() - 1 - i];
    EXPECT_EQ(copy->meta(), tracks[i]->meta()) << tracks[i]->path;
    EXPECT_EQ(copy->format(), tracks[i]->format()) << tracks[i]->path;
  }
  const auto originals = tracks_of(*root);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (originals[i]->meta()) {
      ASSERT_TRUE(tracks[i]->meta());
      EXPECT_EQ(*tracks[i]->meta(), *originals[i]->meta()) << tracks[i]->path;
    }
}

// A search that starts after a track's tags changed finds what they hold, while other threads
// search for the same word and so make and keep their folders' filters from the tags before.
TEST(QueryExecCachesThreads, FolderFiltersNeverHideAChangedTrack) {
  std::vector<std::shared_ptr<Data::track>> tracks;
  std::vector<std::shared_ptr<Data::dir>> folders;
  for (int f = 0; f < 4; ++f) {
    std::vector<std::shared_ptr<Data::track>> in;
    for (int i = 0; i < 10; ++i) {
      in.push_back(make({"", "Artist", "Artist", "Album", "Stone", "MP3", 1990, 1, 1},
                        "/g/" + std::to_string(f) + "/" + std::to_string(i) + ".mp3"));
      tracks.push_back(in.back());
    }
    folders.push_back(folder("/g/" + std::to_string(f) + "/", in));
  }
  const auto root = folder("/g/", {}, folders);
  const auto plain = tracks[0]->meta();
  // A word the tags newly hold, and a year that newly lies in the range.
  Meta::meta m = *plain;
  m.title = "Zebra";
  const auto zebra = std::make_shared<const Meta::meta>(m);
  m = *plain;
  m.year = 2005;
  const auto later = std::make_shared<const Meta::meta>(m);
  for (const auto& [text, changed] :
       {std::pair{"zebra", zebra}, std::pair{"stone #year > 2000", later}}) {
    const Query::query q = parse(text);
    std::atomic<bool> done{false};
    std::vector<std::thread> searchers;
    for (int n = 0; n < 2; ++n)
      searchers.emplace_back([&] {
        // A walk meets each track at its own moment: it may see several changed ones.
        while (!done) EXPECT_LE(Query::exec(q, all, *root).tracks.size(), tracks.size());
      });
    for (int round = 0; round < 200; ++round) {
      const auto& t = tracks[(round * 7) % tracks.size()];
      t->set_meta(changed);
      EXPECT_EQ(paths(Query::exec(q, all, *root).tracks), std::vector<std::string>{t->path.str()})
          << text << ", round " << round;
      t->set_meta(plain);
      EXPECT_TRUE(Query::exec(q, all, *root).tracks.empty()) << text << ", round " << round;
    }
    done = true;
    for (auto& s : searchers) s.join();
  }
}

// A search that starts after a track was added deep in a subtree, or a folder holding one was,
// finds it, while other threads search for the same word and so make and keep the subtrees'
// filters from the tree before.
TEST(QueryExecCachesThreads, SubtreeFiltersNeverHideAnAddedTrack) {
  const auto root = worded_library();
  const auto deep = dir_at(root, "/s/e/f/g/"), above = dir_at(root, "/s/e/f/");
  const auto tracks = deep->tracks();
  const auto children = above->children();
  const auto zebra =
      make({"", "Someone", "Someone", "Record", "Zebra", "MP3", 1999, 1, 1}, "/s/e/f/g/z.mp3");
  const auto zebra_folder = folder("/s/e/f/z/", {make(
      {"", "Someone", "Someone", "Record", "Zebra", "MP3", 1999, 1, 1}, "/s/e/f/z/0.mp3")});
  const Query::query q = parse("zebra");
  std::atomic<bool> done{false};
  std::vector<std::thread> searchers;
  using list = std::vector<std::string>;
  // A walk is no snapshot of the whole tree: one that read the folder list holding the new folder
  // may read the deep folder's tracks after the next round added its track again, and find both.
  // It never finds another track, nor one twice.
  for (int n = 0; n < 2; ++n)
    searchers.emplace_back([&] {
      while (!done) {
        auto found = paths(Query::exec(q, all, *root).tracks);
        std::sort(found.begin(), found.end());
        EXPECT_TRUE(found.empty() || found == list{"/s/e/f/g/z.mp3"} ||
                    found == list{"/s/e/f/z/0.mp3"} ||
                    found == (list{"/s/e/f/g/z.mp3", "/s/e/f/z/0.mp3"}))
            << ::testing::PrintToString(found);
      }
    });
  for (int round = 0; round < 100; ++round) {
    auto with = *tracks;
    with.push_back(zebra);
    set_tracks(*deep, with);
    EXPECT_EQ(paths(Query::exec(q, all, *root).tracks), list{"/s/e/f/g/z.mp3"}) << round;
    deep->set_tracks(tracks);
    EXPECT_TRUE(Query::exec(q, all, *root).tracks.empty()) << round;
    auto more = *children;
    more.push_back(zebra_folder);
    set_children(*above, more);
    EXPECT_EQ(paths(Query::exec(q, all, *root).tracks), list{"/s/e/f/z/0.mp3"}) << round;
    above->set_children(children);
    EXPECT_TRUE(Query::exec(q, all, *root).tracks.empty()) << round;
  }
  done = true;
  for (auto& s : searchers) s.join();
}
