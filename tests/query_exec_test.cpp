#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "query.hpp"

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

std::shared_ptr<Data::track> make(const spec& s) {
  auto t = Data::make_track(s.path);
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
  for (auto& t : ts) out.push_back(t->path);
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

}  // namespace
