#include "data.hpp"
#include "bin_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>

#include "text.hpp"

namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;

namespace {

using Data::attr;

// =============================================================================================
// Attributes

TEST(DataAttrs, OrderAndLists) {
  const std::vector<attr> want{
      attr::Channels,   attr::FileDir,    attr::FileExt,     attr::Length,   attr::Codec,
      attr::Cover,      attr::SampleRate, attr::AlbumArtist, attr::Depth,    attr::DiscTrack,
      attr::Country,    attr::Random,     attr::Discs,       attr::Albums,   attr::Artist,
      attr::AlbumTitle, attr::Rating,     attr::Tracks,      attr::Now,      attr::Pos,
      attr::Label,      attr::False,      attr::FileExists,  attr::Title,    attr::Track,
      attr::Date,       attr::Disc,       attr::BitRate,     attr::Rate,     attr::True,
      attr::Year,       attr::FileName,   attr::FilePath,    attr::FileSize, attr::FileTime};
  std::vector<attr> all;
  for (std::size_t i = 0; i < Data::attr_count; ++i) all.push_back(static_cast<attr>(i));
  std::sort(all.begin(), all.end(), Data::attr_less());
  EXPECT_EQ(all, want);
  EXPECT_EQ(Data::compare(attr::Title, attr::Title), 0);
  EXPECT_LT(Data::compare(attr::Channels, attr::FileTime), 0);

  EXPECT_EQ(Data::album_attrs.front(), attr::FileExists);
  EXPECT_EQ(Data::album_attrs[7], attr::Length);
  EXPECT_EQ(Data::album_attrs.back(), attr::Rating);
  EXPECT_EQ(Data::track_attrs.back(), attr::Pos);
  EXPECT_TRUE(std::equal(Data::album_attrs.begin(), Data::album_attrs.end(),
                         Data::track_attrs.begin()));
}

TEST(DataAttrs, DiffAttrs) {
  EXPECT_EQ(Data::diff_attrs({attr::Title, attr::Artist, attr::Title, attr::Length},
                             {attr::Artist}),
            (std::vector<attr>{attr::Length, attr::Title}));
  const std::vector<attr> some{attr::Year, attr::Pos, attr::Codec};
  EXPECT_TRUE(Data::diff_attrs(some, some).empty());
  EXPECT_EQ(Data::diff_attrs(some, {}), (std::vector<attr>{attr::Codec, attr::Pos, attr::Year}));
}

// =============================================================================================
// Records, predicates, paths

TEST(DataRecords, MakeDirNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"/music/rock/", "rock"}, {"/music/a.m3u", "a.m3u"}};
  for (const auto& [path, name] : cases) {
    const auto d = Data::make_dir(path, std::nullopt, -1, nullptr);
    EXPECT_EQ(d->name(), name) << path;
    EXPECT_TRUE(d->children()->empty());
    EXPECT_TRUE(d->tracks()->empty());
    EXPECT_EQ(d->error(), "");
  }
}

TEST(DataRecords, DirPredicates) {
  struct Row {
    const char* path;
    std::optional<std::string> parent;
    bool all, root, dir, album, playlist, viewlist;
  };
  const Row rows[] = {
      {"", std::nullopt, true, false, true, false, false, false},
      {"/music/", "", false, true, true, false, false, false},
      {"/music/rock/", "/music/", false, false, true, false, false, false},
      {"/music", "/", false, false, false, false, false, false},
      {"/music/a.m3u", "/music/", false, false, false, false, true, false},
      {"/music/a.M3U8", "/music/", false, false, false, false, true, false},
      {"/x/Jazz.M3V", "/x/", false, false, false, false, false, true},
      {"/x/a.FLAC", "/x/", false, false, false, true, false, false},
  };
  for (const auto& r : rows) {
    const auto d = Data::make_dir(r.path, r.parent, 0, nullptr);
    EXPECT_EQ(Data::is_all(*d), r.all) << r.path;
    EXPECT_EQ(Data::is_root(*d), r.root) << r.path;
    EXPECT_EQ(Data::is_dir(*d), r.dir) << r.path;
    EXPECT_EQ(Data::is_album(*d), r.album) << r.path;
    EXPECT_EQ(Data::is_playlist(*d), r.playlist) << r.path;
    EXPECT_EQ(Data::is_viewlist(*d), r.viewlist) << r.path;
  }
}

TEST(DataRecords, PathPredicates) {
  EXPECT_FALSE(Data::is_viewlist_path("/x/Jazz.m3u"));
  EXPECT_TRUE(Data::is_known_view_ext("a.m3v"));
  EXPECT_TRUE(Data::is_playlist_path("/x/a.M3U8"));
  EXPECT_TRUE(Data::is_dir_path("/x/"));
  EXPECT_FALSE(Data::is_dir_path("/x"));
  for (const char* p : {"separator://", "separator:", "separator:anything", "/x/a.FLAC"})
    EXPECT_TRUE(Data::is_track_path(p)) << p;
  for (const char* p : {"/x/a.txt", "/x/a.m3u", "/x/"}) EXPECT_FALSE(Data::is_track_path(p)) << p;

  const std::pair<const char*, const char*> parents[] = {
      {"/music/rock/", "/music/"}, {"/music/a.mp3", "/music/"}, {"/music/", "/"},
      {"/", "/"},                  {"a.mp3", "./"}};
  for (const auto& [path, want] : parents) EXPECT_EQ(Data::parent_path(path), want) << path;
}

TEST(DataRecords, TracksAndCopies) {
  const auto sep = Data::make_separator();
  EXPECT_EQ(sep->path, "separator://");
  EXPECT_EQ(sep->status, Data::status::Det);
  EXPECT_EQ(sep->pos, -1);
  EXPECT_FALSE(sep->format() || sep->meta() || sep->has_memo());
  EXPECT_TRUE(Data::is_separator(*sep));

  const auto t = Data::make_track("/m/a.mp3");
  for (auto s : {Data::status::Undet, Data::status::Predet, Data::status::Det}) {
    t->status = s;
    EXPECT_FALSE(Data::is_invalid(*t));
  }
  for (auto s : {Data::status::Invalid, Data::status::Absent}) {
    t->status = s;
    EXPECT_TRUE(Data::is_invalid(*t));
  }
  EXPECT_NE(Data::make_track("x")->file, Data::make_track("x")->file);  // fresh records

  // A playlist copy shares the file facts but not the display cache.
  t->set_memo_slot(3, "Title");
  auto copy = std::make_shared<Data::track>(*t);
  copy->pos = 4;
  t->file->age = -1.0;
  EXPECT_EQ(copy->file->age, -1.0);
  EXPECT_EQ(copy->memo_slot(3), "Title");
  copy->set_memo_slot(3, "Other");
  EXPECT_EQ(t->memo_slot(3), "Title");
  EXPECT_EQ(t->pos, -1);
  // The facts outlive the original while copies share them, also a copy of a copy made after
  // the original is gone.
  {
    auto original = Data::make_track("/m/b.mp3");
    auto first = std::make_shared<Data::track>(*original);
    original.reset();
    auto second = std::make_shared<Data::track>(*first);
    first->file->size = 77;
    first.reset();
    EXPECT_EQ(second->file->size, 77);
    second->file->time = 2.5;
    EXPECT_EQ(second->file->time, 2.5);
  }

  t->set_memo(std::nullopt);
  EXPECT_FALSE(t->has_memo());
  EXPECT_EQ(t->memo_slot(3), "");
  EXPECT_EQ(Data::make_memo().slots.size(), 20u);
}

// One slot of a display cache is read on its own as the whole cache gives it: texts of every
// length around the one- and two-byte length forms, and slots not computed, before and after.
TEST(DataRecords, DisplayCacheSlotReadAlone) {
  const std::size_t lengths[] = {0, 1, 2, 127, 128, 129, 300, 16383, 16384, 70000};
  auto t = Data::make_track("/m/a.flac");
  for (std::size_t slot = 0; slot < Data::memo_slots; ++slot) {
    std::string_view got = "unread";
    t->with_memo_slot([&](std::string_view text) { got = text; }, slot);
    EXPECT_EQ(got, "") << slot;  // no cache at all
  }
  for (std::size_t slot = 1; slot < Data::memo_slots; slot += 2)
    t->set_memo_slot(
        slot, std::string(lengths[slot / 2 % std::size(lengths)], static_cast<char>('a' + slot)));
  for (std::size_t slot = 0; slot < Data::memo_slots; ++slot) {
    std::string got, whole;
    t->with_memo_slot([&](std::string_view text) { got = text; }, slot);
    t->with_memo([&](const Data::track::memo_views& texts) { whole = texts[slot]; });
    EXPECT_EQ(got, whole) << slot;
    EXPECT_EQ(got, t->memo_slot(slot)) << slot;
  }
}

// Display texts made in a pass over many tracks (as a sort makes them), each track's kept in
// its cache: the texts that `make` gives track i, stored through with_records_and_memo.
template <class Make>
void make_texts(const std::vector<std::shared_ptr<Data::track>>& tracks, Make&& make) {
  std::vector<std::pair<std::size_t, std::string>> texts;
  std::vector<std::pair<std::size_t, std::string_view>> made;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    texts = make(i);
    made.clear();
    for (const auto& [slot, text] : texts) made.emplace_back(slot, text);
    tracks[i]->with_records_and_memo(
        [&](const auto&, std::string_view, const Data::track::memo_views&) {
          return Data::track::made_texts(made);
        });
  }
}

std::string text_of(std::size_t i, std::size_t slot) {
  // Now and then one too long to share memory with other tracks' texts.
  const std::size_t length = i % 500 == 7 ? 9'000 + i : 5 + (i * 7 + slot) % 40;
  std::string text(length, static_cast<char>('a' + (i + slot) % 26));
  text.replace(0, std::min(length, std::to_string(i).size()), std::to_string(i));
  return text;
}

std::vector<std::shared_ptr<Data::track>> fresh_tracks(std::size_t n) {
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (std::size_t i = 0; i < n; ++i)
    tracks.push_back(Data::make_track("/m/" + std::to_string(i) + ".mp3"));
  return tracks;
}

// The caches of thousands of tracks made in one pass read back as made, also once others of
// them were replaced, filled further, dropped, copied or freed in any order; a track made while
// an old text of its cache is kept reads the new one. ASan sees a cache read after the memory it
// lay in was let go, and LSan memory never let go.
TEST(DataRecords, DisplayTextsMadeForManyTracksAtOnce) {
  constexpr std::size_t n = 5'000;
  auto tracks = fresh_tracks(n);
  const auto first_texts = [](std::size_t i) {
    return std::vector<std::pair<std::size_t, std::string>>{{2, text_of(i, 2)},
                                                            {18, text_of(i, 18)}};
  };
  make_texts(tracks, first_texts);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(tracks[i]->memo_slot(2), text_of(i, 2)) << i;
    EXPECT_EQ(tracks[i]->memo_slot(18), text_of(i, 18)) << i;
    EXPECT_EQ(tracks[i]->memo_slot(5), "") << i;
  }
  // Some caches change, as a table fills more texts or a rescan drops them; copies keep theirs.
  std::vector<std::shared_ptr<Data::track>> copies;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3 == 0) tracks[i]->set_memo_slot(5, text_of(i, 5));
    if (i % 7 == 0) tracks[i]->set_memo(std::nullopt);
    if (i % 11 == 0) copies.push_back(std::make_shared<Data::track>(*tracks[i]));
  }
  // A second pass over every other track fills another slot.
  std::vector<std::shared_ptr<Data::track>> odd;
  for (std::size_t i = 1; i < n; i += 2) odd.push_back(tracks[i]);
  make_texts(odd, [](std::size_t k) {
    return std::vector<std::pair<std::size_t, std::string>>{{12, text_of(2 * k + 1, 12)}};
  });
  // Freed in an order unlike the one they were made in.
  std::mt19937 random(5);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  odd.clear();
  for (std::size_t k = 0; k < n / 2; ++k) tracks[order[k]].reset();
  for (std::size_t i = 0; i < n; ++i) {
    if (!tracks[i]) continue;
    const bool dropped = i % 7 == 0;
    EXPECT_EQ(tracks[i]->memo_slot(2), dropped ? "" : text_of(i, 2)) << i;
    EXPECT_EQ(tracks[i]->memo_slot(5), i % 3 == 0 && !dropped ? text_of(i, 5) : "") << i;
    EXPECT_EQ(tracks[i]->memo_slot(12), i % 2 ? text_of(i, 12) : "") << i;
  }
  for (std::size_t c = 0; c < copies.size(); ++c) {
    const std::size_t i = c * 11;
    const bool dropped = i % 7 == 0;
    EXPECT_EQ(copies[c]->memo_slot(2), dropped ? "" : text_of(i, 2)) << i;
    EXPECT_EQ(copies[c]->memo_slot(5), i % 3 == 0 && !dropped ? text_of(i, 5) : "") << i;
  }
  tracks.clear();
  for (const auto& c : copies) EXPECT_EQ(c->memo_slot(12), "");  // copied before the pass
}

// A track's path reads as the text it was made from, whichever way the track was made (in the
// track's own block by make_track, in a buffer of its own otherwise), in copies that outlive the
// original (ASan sees a copy that only points at the original's block), and in standalone
// copies, moves and assignments of the path.
TEST(DataRecords, TrackPathsKeepTheirBytes) {
  const std::vector<std::string> paths{
      "",
      "a",
      std::string("/m/nul\0inside.mp3", 18),
      "/m/Bj\xc3\xb6rk/\xff\x80 bytes.flac",
      "/m/" + std::string(5000, 'x') + ".flac",
  };
  const auto expect_text = [](const Data::path_text& got, const std::string& want) {
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.empty(), want.empty());
    EXPECT_EQ(std::string_view(got), want);
    EXPECT_EQ(got.str(), want);
    EXPECT_EQ(got.c_str()[want.size()], '\0');
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.size());
    auto made = Data::make_track(path);
    const Data::track own(path);
    expect_text(made->path, path);
    expect_text(own.path, path);
    // A scanner's snapshot: a copy with file facts of its own, which does not keep the block.
    Data::track snapshot(*made);
    snapshot.file = std::make_shared<Data::file>();
    {
      auto copy = std::make_shared<Data::track>(*made);
      made.reset();
      expect_text(copy->path, path);
      const Data::track copy_of_copy(*copy);
      copy.reset();
      expect_text(copy_of_copy.path, path);

      Data::path_text moved_from(copy_of_copy.path);
      Data::path_text moved(std::move(moved_from));
      expect_text(moved, path);
      Data::path_text assigned("old");
      assigned = moved;
      expect_text(assigned, path);
      assigned = std::move(moved);
      expect_text(assigned, path);
      const Data::path_text& same = assigned;
      assigned = same;
      expect_text(assigned, path);
    }  // the block the path was made in goes with the last copy sharing its facts
    expect_text(snapshot.path, path);
  }
  expect_text(Data::path_text(), "");

  // Every comparison answers as the same comparison of two std::strings: a NUL inside, bytes
  // from 0x80 after ASCII, a prefix before its extensions.
  const std::vector<std::string> texts{"", "a", "b", "ab", std::string("a\0", 2), "\xc3\xa9", "A"};
  for (const std::string& x : texts)
    for (const std::string& y : texts) {
      SCOPED_TRACE(testing::PrintToString(x) + " vs " + testing::PrintToString(y));
      const Data::path_text px(x), py(y);
      EXPECT_EQ(px == py, x == y);
      EXPECT_EQ(px == y, x == y);
      EXPECT_EQ(y == px, x == y);
      EXPECT_EQ(px != std::string_view(y), x != y);
      EXPECT_EQ(px < py, x < y);
      EXPECT_EQ(px < y, x < y);
      EXPECT_EQ(y < px, y < x);
      EXPECT_EQ(px >= y, x >= y);
      EXPECT_EQ((px <=> py) < 0, x.compare(y) < 0);
      EXPECT_EQ(px.compare(y) < 0, x.compare(y) < 0);
      EXPECT_EQ(px + y, x + y);
      EXPECT_EQ(x + py, x + y);
    }
  const Data::path_text p("/m/a.mp3");
  EXPECT_TRUE(p == "/m/a.mp3");
  EXPECT_FALSE(p == "/m/a.mp");
  EXPECT_EQ("dir " + p, "dir /m/a.mp3");
  EXPECT_EQ(p.substr(3), "a.mp3");
  EXPECT_EQ(p.find('a'), 3u);
  EXPECT_EQ(p.rfind("/"), 2u);
  EXPECT_TRUE(p.starts_with("/m/") && p.ends_with(".mp3"));
  // Test failures show the text.
  EXPECT_NE(testing::PrintToString(p).find("/m/a.mp3"), std::string::npos);
}

TEST(DataRecords, PermuteAndDates) {
  const std::vector<std::string> a{"x", "y", "z"};
  EXPECT_EQ(Data::permute({2, 0, 1}, a), (std::vector<std::string>{"z", "x", "y"}));
  EXPECT_THROW(Data::permute({2, 0}, a), std::out_of_range);
  EXPECT_THROW(Data::permute({2, 0, 3}, a), std::out_of_range);
  for (int year : {1970, 2000, 2038, 1899}) EXPECT_EQ(Data::year_of_date(Data::date_of_year(year)), year);
  EXPECT_EQ(Data::make_artist("Abba"), (Data::artist{"Abba", 0, 0}));
}

// =============================================================================================
// A small realistic tree: folders, a playlist holding entries, a viewlist, an album file,
// tracks with and without format and tags, one with a cover.

Format::format flac_format() {
  Format::format f;
  f.codec = "FLAC";
  f.channels = 2;
  f.depth = 16;
  f.rate = 44100;
  f.bitrate = 901234.5;
  f.time = 215.25;
  f.size = 24'000'000;
  return f;
}

Meta::meta tags(std::string artist, std::string title, std::string track) {
  Meta::meta m;
  m.loaded = true;
  m.artist = std::move(artist);
  m.title = std::move(title);
  m.track = std::move(track);
  m.track_no = Meta::int_of_total_string(m.track);
  m.track_total = Meta::total_of_total_string(m.track);
  m.disc = "1/2";
  m.disc_no = Meta::int_of_total_string(m.disc);
  m.disc_total = Meta::total_of_total_string(m.disc);
  m.aartist = "Björk & Friends";
  m.album = "Début \"quoted\"\n";
  m.year = 1993;
  m.date = "1993-07-05";
  m.date_secs = Meta::date_of_string(m.date);
  m.label = "One Little Indian";
  m.country = "IS";
  m.length = 215.0;
  m.rating = 4;
  return m;
}

std::shared_ptr<Data::track> track_of(std::string path, Data::file file, bool with_format,
                                      std::optional<Meta::meta> meta, Data::status status) {
  auto t = Data::make_track(std::move(path));
  *t->file = file;
  if (with_format) t->set_format(std::make_shared<const Format::format>(flac_format()));
  if (meta) t->set_meta(std::make_shared<const Meta::meta>(*meta));
  t->status = status;
  return t;
}

template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> array_of(
    std::vector<std::shared_ptr<T>> items) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(items));
}

std::shared_ptr<Data::dir> sample_tree() {
  auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  root->set_name("All");
  auto music = Data::make_dir("/music/", "", 0, nullptr);
  auto rock = Data::make_dir("/music/rock/", "/music/", 1, nullptr);
  auto list = Data::make_dir("/music/mix.m3u", "/music/", 1, nullptr);
  auto view = Data::make_dir("/music/new.m3v", "/music/", 1, nullptr);
  auto album = Data::make_dir("/music/live.flac", "/music/", 1, nullptr);
  auto broken = Data::make_dir("/other/", "", 0, nullptr);
  broken->set_error("cannot read folder");

  Meta::meta covered = tags("Björk", "Human Behaviour", "1/11");
  covered.cover = Meta::picture{"image/png", 500, 500, false, std::string("\x89PNG\0\0", 6)};
  rock->set_tracks(array_of<Data::track>({
      track_of("/music/rock/01 - Human.flac", Data::file(24'000'123, 1.7e9 + 0.5, 1.7e9 + 9.0),
               true, covered, Data::status::Det),
      track_of("/music/rock/02.mp3", Data::file(300, 0.0, 1.0), false, std::nullopt,
               Data::status::Undet),
      track_of("/music/rock/03.ogg", Data::file(5, 2.0, -1.0), true, std::nullopt,
               Data::status::Predet),
      track_of("/music/rock/gone.wav", Data::file(0, 0.0, 0.0), false,
               tags("", "", ""), Data::status::Absent),
  }));
  auto entry = Data::make_track("/music/rock/02.mp3");
  entry->pos = 0;  // playlist entries are never stored
  list->set_tracks(array_of<Data::track>({entry, Data::make_separator()}));
  music->set_tracks(array_of<Data::track>({track_of("/music/x.mod", Data::file(1, 1.0, 1.0),
                                                    false, std::nullopt,
                                                    Data::status::Invalid)}));
  music->set_children(array_of<Data::dir>({rock, list, view, album}));
  root->set_children(array_of<Data::dir>({music, broken}));
  return root;
}

void expect_same_track(const Data::track& got, const Data::track& want) {
  SCOPED_TRACE(want.path);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(*got.file, *want.file);
  EXPECT_EQ(got.pos, -1);
  EXPECT_EQ(got.status, want.status);
  EXPECT_FALSE(got.has_memo());
  EXPECT_FALSE(got.spare);
  ASSERT_EQ(!got.format(), !want.format());
  if (want.format()) {
    EXPECT_EQ(*got.format(), *want.format());
  }
  ASSERT_EQ(!got.meta(), !want.meta());
  if (want.meta()) {
    Meta::meta expected = *want.meta();
    expected.cover.reset();  // pictures are never stored
    EXPECT_EQ(*got.meta(), expected);
  }
}

// `want` as written, or (as_read) as read from the same bytes: then every folder's tracks are
// compared, whatever the folder is.
void expect_same_tree(const Data::dir& got, const Data::dir& want, bool as_read = false) {
  SCOPED_TRACE(want.path);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.parent, want.parent);
  EXPECT_EQ(got.nest, want.nest);
  EXPECT_EQ(got.name(), want.name());
  EXPECT_EQ(got.error(), want.error());
  const auto tracks = got.tracks();
  if (as_read || Data::is_dir(want)) {
    ASSERT_EQ(tracks->size(), want.tracks()->size());
    for (std::size_t i = 0; i < tracks->size(); ++i)
      expect_same_track(*(*tracks)[i], *(*want.tracks())[i]);
  } else {
    EXPECT_TRUE(tracks->empty());
  }
  const auto children = got.children();
  ASSERT_EQ(children->size(), want.children()->size());
  for (std::size_t i = 0; i < children->size(); ++i)
    expect_same_tree(*(*children)[i], *(*want.children())[i], as_read);
}

// A search filter kept without keys stands for the meta it was made of: not kept over newer tags
// or over kept keys, copied with the track, dropped by new tags, which move the filter epoch.
TEST(DataRecords, FilterKeptWithoutKeys) {
  const auto t = Data::make_track("/m/a.mp3");
  const auto a = std::make_shared<const Meta::meta>(tags("A", "One", "1"));
  const auto b = std::make_shared<const Meta::meta>(tags("B", "Two", "2"));
  const Data::key_filter filter{0x10, 0x2, 0x300, 0x4000};
  t->set_meta(a);
  t->set_text_filter(b, filter);  // made of tags the track no longer has
  EXPECT_EQ(t->filter(), std::nullopt);
  t->set_text_filter(a, filter);
  EXPECT_EQ(t->filter(), filter);
  EXPECT_EQ(t->get_parts().keys, nullptr);
  EXPECT_FALSE(t->filter_has(Data::key_filter{0x20, 0, 0, 0}));
  EXPECT_EQ(Data::track(*t).filter(), filter);
  const std::uint64_t epoch = Data::key_filter_epoch();
  t->set_meta(b);
  EXPECT_GT(Data::key_filter_epoch(), epoch);
  EXPECT_EQ(t->filter(), std::nullopt);
  // Kept keys keep their own filter.
  const Data::key_filter keys_filter{0x40, 0, 0, 0};
  t->set_text_keys(b, std::make_shared<char[]>(8), keys_filter);
  t->set_text_filter(b, filter);
  EXPECT_EQ(t->filter(), keys_filter);
  EXPECT_NE(t->get_parts().keys, nullptr);
}

// A folder's children's filters, kept a row for each bit, give every entry that has all the bits
// wanted, in order, for counts of entries around the 64 of a row's word and the 512 of a line
// that the search reads at a time: entries with every bit, with none, and with a few, and wanted
// bits in every word of the filter, the first and the last bit among them.
TEST(DataRecords, ChildrenFiltersGiveTheEntriesThatHaveTheWantedBits) {
  std::mt19937_64 random(59);
  const auto sparse = [&random] {
    Data::key_filter f{};
    for (auto& word : f) word = random() & random() & random();
    return f;
  };
  const Data::key_filter none{}, all = Data::track_filters::all_bits;
  std::vector<Data::key_filter> wanted_cases = {none, {1}, {0, 0, 0, 0, 0, 1ull << 63},
                                                {0x6, 0, 0x10, 0, 0x8000, 0}};
  for (int i = 0; i < 6; ++i) {
    Data::key_filter w{};
    w[random() % w.size()] |= 1ull << (random() % 64);
    w[random() % w.size()] |= 1ull << (random() % 64);
    wanted_cases.push_back(w);
  }
  for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1500u}) {
    Data::children_filters kept;
    std::vector<Data::key_filter> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back(i % 7 == 0 ? all : i % 11 == 0 ? none : sparse());
    kept.entries = entries;
    kept.set_rows();
    EXPECT_TRUE(kept.entries.empty());
    EXPECT_EQ(kept.count(), count);
    for (const Data::key_filter& wanted : wanted_cases) {
      std::vector<std::uint32_t> expected, found = {7};  // appended to
      for (std::uint32_t i = 0; i < count; ++i)
        if (Data::track_filters::may_have(entries[i], wanted)) expected.push_back(i);
      expected.insert(expected.begin(), 7);
      kept.entries_having(wanted, found);
      EXPECT_EQ(found, expected) << count << " entries, wanted " << wanted[0] << " " << wanted[5];
    }
  }
}

// A folder's path and parent lie in the folder's own block (make_dir, the loader): each reads as
// the text it was made from, NUL-terminated, whether the parent is a prefix of the path or not,
// after every neighbour made before and after it and the input it was read from are gone (ASan
// sees a folder that points at freed bytes).
TEST(DataRecords, DirPathsKeepTheirBytes) {
  struct dir_case {
    std::string path;
    std::optional<std::string> parent;
  };
  const std::string long_name(5000, 'x');
  const std::vector<dir_case> cases{
      {"", std::nullopt},
      {"/m/", ""},
      {"/m/rock/", "/m/"},
      {"/m/lists/mix.m3u", "/elsewhere/not a prefix/"},
      {std::string("/m/nul\0inside/", 15), std::string("/m/nul\0", 7)},
      {"/m/" + long_name + "/", "/m/"},
      {"/m/", "/m/" + long_name + "/longer than the path/"},
  };
  auto check = [](const Data::dir& d, const dir_case& c) {
    EXPECT_EQ(d.path, c.path);
    EXPECT_EQ(d.path.c_str()[c.path.size()], '\0');
    ASSERT_EQ(d.parent.has_value(), c.parent.has_value()) << d.path;
    if (!c.parent) return;
    EXPECT_EQ(*d.parent, *c.parent);
    EXPECT_EQ(d.parent->c_str()[c.parent->size()], '\0');
  };
  std::vector<std::shared_ptr<Data::dir>> made;
  for (const auto& c : cases) {
    auto d = Data::make_dir(c.path, c.parent, 0, nullptr);
    EXPECT_EQ(d->name(), c.path.empty() ? "" : Audio_file::File::basename(c.path));
    made.push_back(std::move(d));
  }
  auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  root->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(made));
  std::string bytes = Bin::encode(Data::Encode::dir(), *root);
  // Every other folder goes before the survivor is read.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::shared_ptr<Data::dir>> copy = made;
    auto kept = copy[i];
    copy.clear();
    check(*kept, cases[i]);
  }
  made.clear();
  root.reset();
  // Read from a view of the input, and handed over; then the input is gone.
  auto from_view = Bin::decode(Data::Decode::dir(nullptr), std::string_view(bytes));
  auto handed = Bin::decode(Data::Decode::dir(nullptr), std::string(bytes));
  std::fill(bytes.begin(), bytes.end(), '\xee');
  bytes = std::string();
  for (const auto& loaded : {from_view, handed}) {
    const auto children = loaded->children();
    ASSERT_EQ(children->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) check(*(*children)[i], cases[i]);
  }
}

// =============================================================================================
// Binary forms

Data::Decode::dir_decoder recording_decoder(std::vector<std::string>* calls) {
  return Data::Decode::dir([calls](const std::string& path) {
    if (calls) calls->push_back(path);
    return std::shared_ptr<Library::views>();
  });
}

// Reads a tree both ways: from a view of the input (every record read at once) and from the
// input handed over (each track's format and meta checked, then read when first asked for).
// Both fail at the same byte or give the same tree, the second encoded before any of its
// tracks is read; the second is returned, with the folders' views made as the first made them.
std::shared_ptr<Data::dir> decode_tree(std::string_view s,
                                       std::vector<std::string>* calls = nullptr) {
  std::vector<std::string> at_once_calls, later_calls;
  std::shared_ptr<Data::dir> at_once;
  const long long at_once_fails =
      fails_at([&] { at_once = Bin::decode(recording_decoder(&at_once_calls), s); });
  std::shared_ptr<Data::dir> later;
  const long long later_fails = fails_at(
      [&] { later = Bin::decode(recording_decoder(&later_calls), std::string(s)); });
  EXPECT_EQ(later_fails, at_once_fails);
  EXPECT_EQ(later_calls, at_once_calls);
  if (calls) *calls = at_once_calls;
  if (at_once_fails != -1) throw Bin::Decode::Decode_error(static_cast<std::size_t>(at_once_fails));
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *later), Bin::encode(Data::Encode::dir(), *at_once));
  expect_same_tree(*later, *at_once, true);
  return later;
}

TEST(DataBin, ByteExactForms) {
  const auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *root), bytes({7, 0, 0, 0, 0, 0, 0, 0}));

  EXPECT_EQ(Bin::encode(Data::Encode::file, Data::file(300, 0.0, 1.0)),
            bytes({0x03, 0xAC, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  const auto t = Data::make_track("a.mp3");
  *t->file = Data::file(5, 0.0, 0.0);
  t->status = Data::status::Det;
  std::string want = bytes({0x05, 0x05, 'a', '.', 'm', 'p', '3', 0x03, 0x05});
  want += std::string(16, '\0') + bytes({0x00, 0x00, 0x02});
  const std::string got = Bin::encode(Data::Encode::track, *t);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 28u);
  const auto back = Bin::decode(Data::Decode::track, got);
  expect_same_track(*back, *t);

  for (const auto& [code, status] : Data::Encode::status_codes)
    EXPECT_EQ(Bin::encode(Data::Encode::status, status), bytes({static_cast<int>(code)}));
}

TEST(DataBin, NestAndPlaylistTracks) {
  const auto folder = Data::make_dir("/m/", "", 0, nullptr);
  const std::string s = Bin::encode(Data::Encode::dir(), *folder);
  EXPECT_EQ(s.substr(0, 9), bytes({7, 3, '/', 'm', '/', 1, 0, 1, 0}));  // path, parent, nest 0
  EXPECT_EQ(decode_tree(s)->nest, 0);
  EXPECT_EQ(decode_tree(Bin::encode(Data::Encode::dir(),
                                    *Data::make_dir("", std::nullopt, -1, nullptr)))->nest,
            -1);

  const auto list = Data::make_dir("/m/a.m3u", "/m/", 1, nullptr);
  list->set_tracks(array_of<Data::track>({Data::make_track("/m/x.mp3")}));
  const auto back = decode_tree(Bin::encode(Data::Encode::dir(), *list));
  EXPECT_TRUE(back->tracks()->empty());
}

TEST(DataBin, RoundTripOfARealisticTree) {
  const auto tree = sample_tree();
  const std::string s = Bin::encode(Data::Encode::dir(), *tree);
  EXPECT_EQ(s[0], 0x07);
  std::vector<std::string> calls;
  const auto back = decode_tree(s, &calls);
  expect_same_tree(*back, *tree);
  // Once per folder, children before their parent.
  EXPECT_EQ(calls, (std::vector<std::string>{"/music/rock/", "/music/mix.m3u", "/music/new.m3v",
                                             "/music/live.flac", "/music/", "/other/", ""}));
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *back), s);
}

// A tree read with its input handed over keeps each track's format and meta as stored bytes
// until first asked for: a copy, a new format or a new meta before that keeps the stored rest,
// the search keys are not taken for the bytes, and the input goes with the last track read.
TEST(DataBin, LoadedTracksReadWhenFirstAskedFor) {
  const auto tree = sample_tree();
  const auto held = std::make_shared<const std::string>(Bin::encode(Data::Encode::dir(), *tree));
  Bin::Decode::State st{*held, 0, 0, held};
  const auto back = Data::Decode::dir(nullptr)(st);
  st.held.reset();
  EXPECT_GT(held.use_count(), 1);
  const auto rock = tree->children()->at(0)->children()->at(0)->tracks();
  const auto read = back->children()->at(0)->children()->at(0)->tracks();
  ASSERT_EQ(read->size(), 4u);

  // Full record: copied first, then both share one format and one meta.
  const Data::track& full = *read->at(0);
  EXPECT_TRUE(full.filter_has(Data::key_filter{~0ull, ~0ull, ~0ull, ~0ull}));
  const Data::track copy(full);
  EXPECT_EQ(copy.meta(), full.meta());
  EXPECT_EQ(copy.format(), full.format());
  EXPECT_EQ(full.get_parts().keys, nullptr);
  expect_same_track(copy, *rock->at(0));
  // Format only: a new meta keeps the stored format.
  Meta::meta other = tags("Other", "New", "2");
  read->at(2)->set_meta(std::make_shared<const Meta::meta>(other));
  ASSERT_TRUE(read->at(2)->format());
  EXPECT_EQ(*read->at(2)->format(), flac_format());
  EXPECT_EQ(read->at(2)->meta()->artist, "Other");
  // Meta only, the last track with stored bytes: a new format keeps the stored meta, read
  // under the same lock.
  EXPECT_GT(held.use_count(), 1);
  read->at(3)->set_format(std::make_shared<const Format::format>(flac_format()));
  read->at(3)->with_parts([&](const Data::track::parts& p) {
    ASSERT_TRUE(p.meta);
    EXPECT_EQ(*p.meta, *rock->at(3)->meta());
    EXPECT_EQ(p.keys, nullptr);
  });
  EXPECT_EQ(held.use_count(), 1);
  expect_same_track(*read->at(1), *rock->at(1));

  // One track alone, handed over: read when asked for.
  const std::string one = Bin::encode(Data::Encode::track, *rock->at(0));
  expect_same_track(*Bin::decode(Data::Decode::track, std::string(one)), *rock->at(0));
}

// Keys kept for a loaded track that a search looked at unread: the track stays unread (its year
// still from its bytes, the thread's reading shown beside the keys), saves the same bytes, and
// keeps the keys when it is read, copied, or saved; the input goes with its last reader. Keys
// for bytes no longer the track's are not kept; new tags drop them and move the filter epoch.
// The sample tree saved and read back, its tracks' records still stored bytes.
struct loaded_sample {
  const std::shared_ptr<Data::dir> tree = sample_tree();
  const std::string saved = Bin::encode(Data::Encode::dir(), *tree);
  const std::shared_ptr<const std::string> held = std::make_shared<const std::string>(saved);
  const std::shared_ptr<Data::dir> back = [this] {
    Bin::Decode::State st{*held, 0, 0, held};
    return Data::Decode::dir(nullptr)(st);
  }();
  const Data::track_array rock = tree->children()->at(0)->children()->at(0)->tracks();
  const Data::track_array read = back->children()->at(0)->children()->at(0)->tracks();
  // The records as a track read in full has them.
  const Data::track_array whole = Bin::decode(Data::Decode::dir(nullptr), std::string(saved))
                                      ->children()->at(0)->children()->at(0)->tracks();
  void same_records(const Data::track::parts& p, std::size_t i) const {
    const Data::track::parts w = whole->at(i)->get_parts();
    ASSERT_EQ(p.meta != nullptr, w.meta != nullptr);
    ASSERT_EQ(p.format != nullptr, w.format != nullptr);
    if (p.meta) {
      EXPECT_EQ(*p.meta, *w.meta);
    }
    if (p.format) {
      EXPECT_EQ(*p.format, *w.format);
    }
  }
};

TEST(DataBin, LoadedTracksKeepKeysUnread) {
  const loaded_sample sample;
  const auto& [tree, saved, held, back, rock, read, whole] = sample;
  ASSERT_EQ(read->size(), 4u);
  const Data::key_filter filter{0x10, 0x20, 0x40, 0x80};
  const auto same_records = [&](const Data::track::parts& p, std::size_t i) {
    sample.same_records(p, i);
  };
  std::vector<const char*> keys_at(read->size());
  std::size_t keyed = 0;
  for (std::size_t i = 0; i < read->size(); ++i) {
    const Data::track& t = *read->at(i);
    std::string_view stored;
    t.with_parts_unread([&](const Data::track::parts& p, std::string_view bytes) {
      stored = bytes;
      EXPECT_EQ(p.keys, nullptr);
      same_records(p, i);
    });
    if (stored.empty()) continue;  // nothing stored to read
    ++keyed;
    // Keys for a part of the bytes are not kept.
    t.set_stored_text_keys(stored.substr(0, stored.size() - 1), std::make_shared<char[]>(8), {});
    EXPECT_EQ(t.filter(), std::nullopt);
    Data::text_keys_ptr keys = std::make_shared<char[]>(8, static_cast<char>('a' + i));
    keys_at[i] = keys.get();
    t.set_stored_text_keys(stored, std::move(keys), filter);
    EXPECT_EQ(t.filter(), filter);
    t.with_parts_unread([&](const Data::track::parts& p, std::string_view bytes) {
      EXPECT_EQ(bytes, stored);
      EXPECT_EQ(p.keys.get(), keys_at[i]);
      same_records(p, i);
    });
    // Another reading's keys are not kept over these.
    t.set_stored_text_keys(stored, std::make_shared<char[]>(8), {});
    EXPECT_EQ(t.filter(), filter);
  }
  ASSERT_GE(keyed, 2u);
  const auto year = [](const Data::track& t) { return t.meta() ? t.meta()->year : 0; };
  for (std::size_t i = 0; i < read->size(); ++i)
    if (keys_at[i] && year(*rock->at(i)) != 0) {
      EXPECT_EQ(read->at(i)->stored_year(false), year(*rock->at(i)));
    }
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *back), saved);
  const Data::track copy(*read->at(0));
  expect_same_track(copy, *rock->at(0));
  EXPECT_EQ(copy.get_parts().keys.get(), keys_at[0]);
  for (std::size_t i = 0; i < read->size(); ++i) {
    expect_same_track(*read->at(i), *rock->at(i));
    same_records(read->at(i)->get_parts(), i);
    if (!keys_at[i]) continue;
    EXPECT_EQ(read->at(i)->get_parts().keys.get(), keys_at[i]);
    EXPECT_EQ(read->at(i)->stored_year(false), std::nullopt);
    EXPECT_EQ(read->at(i)->filter(), filter);
  }
  EXPECT_EQ(held.use_count(), 1);
  // Read now: bytes a search viewed before are no longer the track's.
  const std::size_t k = keys_at[0] ? 0 : 1;
  read->at(k)->set_stored_text_keys(std::string_view(held->data(), 4), std::make_shared<char[]>(8),
                                    {});
  EXPECT_EQ(read->at(k)->get_parts().keys.get(), keys_at[k]);
  const std::uint64_t epoch = Data::key_filter_epoch();
  read->at(k)->set_meta(std::make_shared<const Meta::meta>(tags("Other", "New", "2")));
  EXPECT_EQ(read->at(k)->filter(), std::nullopt);
  EXPECT_EQ(read->at(k)->get_parts().keys, nullptr);
  EXPECT_GT(Data::key_filter_epoch(), epoch);
}

// A loaded track that a search passed over by its filter keeps the filter alone and stays unread
// (its year still from its bytes); keys are kept over that filter later, another filter is not.
// Read, the track keeps the filter and no keys; new tags drop it.
TEST(DataBin, LoadedTracksKeepAFilterAloneUnread) {
  const loaded_sample sample;
  const auto& read = sample.read;
  ASSERT_EQ(read->size(), 4u);
  const Data::key_filter filter{0x10, 0x20, 0x40, 0x80};
  const auto year = [](const Data::track& t) { return t.meta() ? t.meta()->year : 0; };
  std::vector<const char*> keys_at(read->size());
  std::vector<bool> stored_at(read->size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    const Data::track& t = *read->at(i);
    std::string_view stored;
    t.with_parts_unread([&](const Data::track::parts&, std::string_view bytes) { stored = bytes; });
    if (stored.empty()) continue;  // nothing stored to read
    stored_at[i] = true;
    t.set_stored_text_keys(stored.substr(1), nullptr, filter);  // not the track's bytes
    EXPECT_EQ(t.filter(), std::nullopt);
    t.set_stored_text_keys(stored, nullptr, filter);
    EXPECT_EQ(t.filter(), filter);
    t.set_stored_text_keys(stored, nullptr, {});  // not kept over the first
    EXPECT_EQ(t.filter(), filter);
    t.with_parts_unread([&](const Data::track::parts& p, std::string_view bytes) {
      EXPECT_EQ(bytes, stored);
      EXPECT_EQ(p.keys, nullptr);
      sample.same_records(p, i);
    });
    if (year(*sample.rock->at(i)) != 0) {
      EXPECT_EQ(t.stored_year(false), year(*sample.rock->at(i)));
    }
    if (i % 2 == 0) {
      Data::text_keys_ptr keys = std::make_shared<char[]>(8, static_cast<char>('a' + i));
      keys_at[i] = keys.get();
      t.set_stored_text_keys(stored, std::move(keys), filter);
      t.with_parts_unread([&](const Data::track::parts& p, std::string_view bytes) {
        EXPECT_EQ(bytes, stored);
        EXPECT_EQ(p.keys.get(), keys_at[i]);
      });
    }
  }
  ASSERT_GE(std::count(stored_at.begin(), stored_at.end(), true), 2);
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *sample.back), sample.saved);
  for (std::size_t i = 0; i < read->size(); ++i) {
    expect_same_track(*read->at(i), *sample.rock->at(i));
    sample.same_records(read->at(i)->get_parts(), i);
    if (!stored_at[i]) continue;
    EXPECT_EQ(read->at(i)->get_parts().keys.get(), keys_at[i]);
    EXPECT_EQ(read->at(i)->filter(), filter);
    EXPECT_EQ(read->at(i)->stored_year(false), std::nullopt);
  }
  EXPECT_EQ(sample.held.use_count(), 1);
  const std::size_t k = stored_at[1] ? 1 : 3;
  const std::uint64_t epoch = Data::key_filter_epoch();
  read->at(k)->set_meta(std::make_shared<const Meta::meta>(tags("Other", "New", "2")));
  EXPECT_EQ(read->at(k)->filter(), std::nullopt);
  EXPECT_GT(Data::key_filter_epoch(), epoch);
}

// A loaded track's path is its own: it reads the same after the input is gone, also a path with
// a NUL inside, with bytes from 0x80, or longer than a one-byte length.
TEST(DataBin, LoadedPathsOutliveTheInput) {
  auto folder = Data::make_dir("/m/", "", 0, nullptr);
  const std::vector<std::string> paths{std::string("/m/nul\0inside.mp3", 18),
                                       "/m/\xff\x80 bytes.flac", "/m/" + std::string(5000, 'x'),
                                       "/m/" + std::string(127, 'y'), "/m/plain.mp3"};
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (const std::string& path : paths)
    tracks.push_back(track_of(path, Data::file(1, 2.0, 3.0), true, tags("A", "T", "1"),
                              Data::status::Det));
  folder->set_tracks(array_of(std::move(tracks)));
  auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  root->set_children(array_of<Data::dir>({folder}));
  const std::string bytes = Bin::encode(Data::Encode::dir(), *root);

  const auto back = decode_tree(bytes);  // the same tree both ways
  auto held = std::make_shared<const std::string>(bytes);
  Bin::Decode::State st{*held, 0, 0, held};
  const auto loaded = Data::Decode::dir(nullptr)(st);
  st.held.reset();
  const auto read = loaded->children()->at(0)->tracks();
  ASSERT_EQ(read->size(), paths.size());
  for (const auto& t : *read) t->get_parts();  // the last read frees the input
  EXPECT_EQ(held.use_count(), 1);
  held.reset();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(read->at(i)->path, paths[i]);
    EXPECT_EQ(back->children()->at(0)->tracks()->at(i)->path, paths[i]);
  }
  EXPECT_EQ(Bin::encode(Data::Encode::dir(), *loaded), bytes);
}

// A tree of `folders` folders of `per_folder` tracks each, most with tags and a format, and one
// track whose path is too long to share memory with its neighbours: a load of it spans several
// slabs of track blocks. Each path is `pad` bytes longer besides.
std::shared_ptr<Data::dir> many_tracks_tree(int folders, int per_folder, std::size_t pad = 0) {
  auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  std::vector<std::shared_ptr<Data::dir>> children;
  for (int f = 0; f < folders; ++f) {
    const std::string folder = "/music/folder " + std::to_string(f) + "/";
    auto d = Data::make_dir(folder, "", 0, nullptr);
    std::vector<std::shared_ptr<Data::track>> tracks;
    for (int i = 0; i < per_folder; ++i) {
      const std::string name = std::to_string(i);
      std::string path =
          folder + std::string(static_cast<std::size_t>(i % 90) + pad, 'p') + name + ".flac";
      if (f == 0 && i == per_folder / 2) path = folder + std::string(20'000, 'x') + ".flac";
      tracks.push_back(track_of(std::move(path), Data::file(i, 1.5 * f, 2.5 * i), i % 3 != 0,
                                i % 4 ? std::optional(tags("A" + name, "T", name)) : std::nullopt,
                                Data::status::Det));
    }
    d->set_tracks(array_of(std::move(tracks)));
    children.push_back(std::move(d));
  }
  root->set_children(array_of(std::move(children)));
  return root;
}

// Paths this much longer make 1,200 tracks an input of over 8 MiB, which is loaded into slabs
// of 2 MiB pages mapped on their own, several tracks to a page still.
constexpr std::size_t large_pad = 7'500;

// Every track of the tree, folder after folder.
std::vector<std::shared_ptr<Data::track>> tracks_in(const Data::dir& d) {
  std::vector<std::shared_ptr<Data::track>> out(d.tracks()->begin(), d.tracks()->end());
  for (const auto& c : *d.children()) {
    const auto below = tracks_in(*c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// A loaded track's heap block shares memory with its neighbours: still, each track is freed on
// its own (releasing the input it holds) whatever order the tracks go in, and a track, a copy
// sharing its file facts, or a folder reads right after its tree, the input and every
// neighbour are gone; a large input's slabs are unmapped with their last block. ASan sees a
// record read after its memory was freed, LSan memory never freed.
TEST(DataBin, LoadedTracksAreFreedOnTheirOwnInAnyOrder) {
  for (const std::size_t pad : {std::size_t{0}, large_pad}) {
    SCOPED_TRACE(pad);
    const auto tree = many_tracks_tree(3, 400, pad);
    const std::string bytes = Bin::encode(Data::Encode::dir(), *tree);
    const auto want = tracks_in(*tree);
    const std::size_t mapped_before = Data::detail::large_slab_bytes();
    enum order { forward, backward, shuffled };
    for (const order o : {forward, backward, shuffled}) {
      SCOPED_TRACE(o);
      auto held = std::make_shared<const std::string>(bytes);
      Bin::Decode::State st{*held, 0, 0, held};
      auto loaded = Data::Decode::dir(nullptr)(st);
      st.held.reset();
      if (pad == large_pad)
        EXPECT_GE(Data::detail::large_slab_bytes() - mapped_before, bytes.size() / 2);
      else
        EXPECT_EQ(Data::detail::large_slab_bytes(), mapped_before);
      auto got = tracks_in(*loaded);
      ASSERT_EQ(got.size(), want.size());
      auto folder = loaded->children()->at(2);
      folder->set_tracks(array_of<Data::track>({}));
      loaded.reset();
      // A copy of one track (sharing its facts), and another track kept unread, outlive the rest.
      const std::size_t copied = 1 + static_cast<std::size_t>(o) * 500;
      const std::size_t kept_at = got.size() - 1 - copied;
      auto copy = std::make_shared<const Data::track>(*got[copied]);
      auto kept = std::exchange(got[kept_at], nullptr);
      std::vector<std::size_t> at(got.size());
      for (std::size_t i = 0; i < at.size(); ++i) at[i] = o == backward ? at.size() - 1 - i : i;
      if (o == shuffled) std::shuffle(at.begin(), at.end(), std::mt19937(7));
      for (const std::size_t i : at) {
        if (!got[i]) continue;
        if (i % 7 == 0) expect_same_track(*got[i], *want[i]);
        got[i].reset();
      }
      // Every track freed let go of the input it held; only the unread one holds it still.
      EXPECT_EQ(held.use_count(), 2);
      held.reset();
      expect_same_track(*kept, *want[kept_at]);
      kept.reset();
      expect_same_track(*copy, *want[copied]);
      copy.reset();
      EXPECT_EQ(folder->path, "/music/folder 2/");
      EXPECT_EQ(folder->parent, "");
      folder.reset();
      EXPECT_EQ(Data::detail::large_slab_bytes(), mapped_before);
    }
  }
}

// A load that fails half-way, in a track's record, in the long path or in a folder's last field,
// frees every track and slab it made (LSan sees one kept), and the next load on the thread
// starts afresh.
TEST(DataBin, LoadFailingHalfWayFreesItsTracks) {
  for (const std::size_t pad : {std::size_t{0}, large_pad}) {
    SCOPED_TRACE(pad);
    const auto tree = many_tracks_tree(3, 400, pad);
    const std::string bytes = Bin::encode(Data::Encode::dir(), *tree);
    const std::size_t long_path = bytes.find(std::string(100, 'x'));
    ASSERT_NE(long_path, std::string::npos);
    const std::size_t mapped_before = Data::detail::large_slab_bytes();
    for (const std::size_t cut : {bytes.size() / 4, bytes.size() / 2, long_path + 10'000,
                                  bytes.size() - 1}) {
      SCOPED_TRACE(cut);
      EXPECT_NE(fails_at([&] { decode_tree(std::string_view(bytes).substr(0, cut)); }), -1);
      EXPECT_EQ(Data::detail::large_slab_bytes(), mapped_before);
    }
    expect_same_tree(*decode_tree(bytes), *tree);
  }
}

TEST(DataBin, DerivedTagNumbers) {
  Meta::meta m = tags("A", "T", "3/12");
  m.track_no = m.track_total = 0;  // recomputed from the texts, whatever was saved
  m.date_secs = 0.0;
  m.cover = Meta::picture{"image/jpeg", 1, 1, true, "data"};
  const auto back = Bin::decode(Data::Decode::meta, Bin::encode(Data::Encode::meta, m));
  EXPECT_EQ(back.track_no, 3);
  EXPECT_EQ(back.track_total, 12);
  EXPECT_EQ(back.disc_no, 1);
  EXPECT_EQ(back.disc_total, 2);
  EXPECT_EQ(back.date_secs, Meta::date_of_string("1993-07-05"));
  EXPECT_FALSE(back.cover);
}

// Reading keeps the numbers of the last texts per thread: a run of records whose texts repeat,
// change and come back, and the same date read in another zone, give what the texts give.
TEST(DataBin, DerivedNumbersOfRecordsReadInARow) {
  struct Zone {
    std::string saved;
    bool had;
    Zone() : had(std::getenv("TZ") != nullptr) {
      if (had) saved = std::getenv("TZ");
    }
    ~Zone() {
      if (had) {
        ::setenv("TZ", saved.c_str(), 1);
      } else {
        ::unsetenv("TZ");
      }
      ::tzset();
    }
  } restore;
  struct Texts {
    const char* track;
    const char* disc;
    const char* date;
  };
  // Midnight is skipped or comes twice where clocks change at midnight.
  const Texts rows[] = {
      {"", "", ""},          {"1/12", "1/2", "2018-11-04"}, {"2/12", "1/2", "2018-11-04"},
      {"3", "1/2", "2019-02-16"}, {"", "", "2019-02-17"},   {"x/y", "2/2", "2021-03-28"},
      {"x/y", "/3", "2021-10-31"}, {"2/12", "1/2", "2018-11-04"}, {"7/", "7/", "????"},
      {"1/12", "", ""},       {"", "", "x"},                {"9/9", "9/9", "2021-03-28"},
  };
  // The same records as a folder's tracks: a tree is read in the zone of its start.
  const auto folder = Data::make_dir("/m/", "", 0, nullptr);
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (const Texts& row : rows) {
    Meta::meta m = tags("A", "T", row.track);
    m.disc = row.disc;
    m.date = row.date;
    tracks.push_back(Data::make_track("/m/" + std::to_string(tracks.size()) + ".flac"));
    tracks.back()->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
  }
  folder->set_tracks(array_of<Data::track>(tracks));
  const std::string tree = Bin::encode(Data::Encode::dir(), *folder);
  for (const char* zone : {"America/Sao_Paulo", "Europe/London", "UTC", "America/Sao_Paulo"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    const auto read_tree = decode_tree(tree);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const Texts& row = rows[i];
      Meta::meta m = tags("A", "T", row.track);
      m.disc = row.disc;
      m.date = row.date;
      const auto decoded = Bin::decode(Data::Decode::meta, Bin::encode(Data::Encode::meta, m));
      const Meta::meta in_tree = *read_tree->tracks()->at(i)->meta();
      const std::string at = std::string(zone) + " " + row.track + " " + row.disc + " " + row.date;
      EXPECT_EQ(in_tree, decoded) << at;
      const Meta::meta& back = decoded;
      EXPECT_EQ(back.track_no, Meta::int_of_total_string(row.track)) << at;
      EXPECT_EQ(back.track_total, Meta::total_of_total_string(row.track)) << at;
      EXPECT_EQ(back.disc_no, Meta::int_of_total_string(row.disc)) << at;
      EXPECT_EQ(back.disc_total, Meta::total_of_total_string(row.disc)) << at;
      EXPECT_EQ(back.date_secs,
                m.date.empty() ? Meta::invalid_date : Meta::date_of_string(row.date))
          << at;
    }
  }
}

TEST(DataBin, CorruptRecordsFail) {
  // Meta with a field count of 12: fails just after the count.
  std::string meta = Bin::encode(Data::Encode::meta, tags("A", "T", "1"));
  meta[0] = 12;
  EXPECT_EQ(fails_at([&] { Bin::decode(Data::Decode::meta, meta); }), 1);

  // Rating 6: fails at the rating byte, the last one.
  Meta::meta six = tags("A", "T", "1");
  six.rating = 6;
  const std::string rated = Bin::encode(Data::Encode::meta, six);
  EXPECT_EQ(fails_at([&] { Bin::decode(Data::Decode::meta, rated); }),
            static_cast<long long>(rated.size() - 1));

  // Status code 5 inside a whole tree.
  const auto t = Data::make_track("/x/q.mp3");
  t->status = Data::status::Absent;
  const auto folder = Data::make_dir("/x/", "", 0, nullptr);
  folder->set_tracks(array_of<Data::track>({t}));
  std::string with = Bin::encode(Data::Encode::dir(), *folder);
  const auto code = with.size() - 2;  // the track's status code, before the error text
  ASSERT_EQ(with[code], 4);
  with[code] = 5;
  std::vector<std::string> calls;
  EXPECT_EQ(fails_at([&] { decode_tree(with, &calls); }), static_cast<long long>(code));
  EXPECT_TRUE(calls.empty());  // the failing folder gets no views

  // Leftover bytes: the input's length.
  const std::string extra = Bin::encode(Data::Encode::dir(), *folder) + "x";
  EXPECT_EQ(fails_at([&] { decode_tree(extra); }), static_cast<long long>(extra.size()));
}

TEST(DataBin, ViewsOfCompletedSubfoldersBeforeAFailure) {
  const auto tree = sample_tree();
  const std::string s = Bin::encode(Data::Encode::dir(), *tree);
  // Cut inside the second root ("/other/"): the first root and its folders are complete.
  const auto other = s.find("/other/");
  ASSERT_NE(other, std::string::npos);
  std::vector<std::string> calls;
  EXPECT_NE(fails_at([&] { decode_tree(std::string_view(s).substr(0, other + 3), &calls); }), -1);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls.back(), "/music/");
}

TEST(DataBin, EveryTruncationAndCorruptionFailsCleanly) {
  const std::string s = Bin::encode(Data::Encode::dir(), *sample_tree());
  for (std::size_t n = 0; n < s.size(); ++n)
    EXPECT_NE(fails_at([&] { decode_tree(std::string_view(s).substr(0, n)); }), -1) << n;
  // A byte set to 0xFF anywhere, or to a value just past a limit (a rating of 6, field counts
  // one off, a flag of 2, a continuation byte): either still a tree or a Decode_error, never a
  // crash, and the same when the records are read later (decode_tree).
  for (const char value : {'\xFF', '\x02', '\x06', '\x08', '\x0C', '\x0E', '\x80'})
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::string bad = s;
      bad[i] = value;
      try {
        decode_tree(bad);
      } catch (const Bin::Decode::Decode_error&) {
      }
    }
}

TEST(DataBin, HostileCountsAndNesting) {
  // A folder claiming 2^62 children: refused at the count, nothing reserved.
  std::string huge = bytes({7, 0, 0, 0, 0});
  Bin::Encode::nat(std::int64_t{1} << 62, huge);
  EXPECT_EQ(fails_at([&] { decode_tree(huge); }), 5);

  // Folders nested 100,000 deep: a Decode_error, not a stack overflow.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += bytes({7, 0, 0, 0, 0, 1});
  EXPECT_NE(fails_at([&] { decode_tree(deep); }), -1);
}

// A track's record in forms the encoder never writes but the reader accepts (longer naturals),
// wrong just past them, or at the nesting limit: a load reads each as the reader does
// (decode_tree reads both ways), and saves the tree again in the encoder's form.
TEST(DataBin, UnusualTrackFormsLoadAsTheReaderReadsThem) {
  const auto t = Data::make_track("/m/a.flac");
  *t->file = Data::file(300, 1.5, 2.5);
  Format::format f;
  f.codec = "FLAC";
  f.rate = 44100;
  t->set_format(std::make_shared<const Format::format>(f));
  t->set_meta(std::make_shared<const Meta::meta>(tags("A", "T", "1")));
  t->status = Data::status::Det;
  const std::string track = Bin::encode(Data::Encode::track, *t);
  // A folder holding the track's bytes, and one holding that folder.
  const auto folder_with = [](const std::string& tracks, const std::string& children = "") {
    std::string s = bytes({7});
    Bin::Encode::string("/m/", s);
    s += bytes({1, 0, 1, 0});  // parent "", nest 0
    Bin::Encode::string("m", s);
    s += children.empty() ? bytes({0}) : bytes({1}) + children;
    s += tracks.empty() ? bytes({0}) : bytes({1}) + tracks;
    return s + bytes({0});
  };
  const auto folder = Data::make_dir("/m/", "", 0, nullptr);
  folder->set_name("m");
  folder->set_tracks(array_of<Data::track>({t}));
  const std::string plain = folder_with(track);
  ASSERT_EQ(Bin::encode(Data::Encode::dir(), *folder), plain);
  const std::size_t at = plain.size() - 1 - track.size();  // where the track starts
  ASSERT_EQ(track.substr(11, 3), bytes({0x03, 0xAC, 0x02}));  // the file facts, size 300

  struct Case {
    const char* what;
    std::size_t from, length;  // the bytes of the track replaced
    std::string with;
    long long fails;  // offset into the track; -1: reads as the track
  };
  const Case cases[] = {
      {"field count in two bytes", 0, 1, bytes({0x85, 0x00}), -1},
      {"path length in two bytes", 1, 1, bytes({0x89, 0x00}), -1},
      {"file field count in two bytes", 11, 1, bytes({0x83, 0x00}), -1},
      {"size in ten bytes", 12, 2,
       bytes({0xAC, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), -1},
      {"status in two bytes", track.size() - 1, 1, bytes({0x82, 0x00}), -1},
      {"status 5 in two bytes", track.size() - 1, 1, bytes({0x85, 0x00}),
       static_cast<long long>(track.size() - 1)},
      {"six fields", 0, 1, bytes({0x06}), 1},
      {"file with four fields", 11, 1, bytes({0x04}), 12},
      {"path past the end", 1, 1, bytes({0xFF, 0x7F}), 3},
  };
  for (const Case& c : cases) {
    std::string odd = track;
    odd.replace(c.from, c.length, c.with);
    const std::string input = folder_with(odd);
    if (c.fails != -1) {
      EXPECT_EQ(fails_at([&] { decode_tree(input); }), static_cast<long long>(at) + c.fails)
          << c.what;
      continue;
    }
    const auto back = decode_tree(input);
    ASSERT_EQ(back->tracks()->size(), 1u) << c.what;
    expect_same_track(*back->tracks()->at(0), *t);
    EXPECT_EQ(Bin::encode(Data::Encode::dir(), *back), plain) << c.what;
  }

  // The track's file facts at the deepest level the reader allows, then one level deeper.
  std::string deepest = plain;
  for (int level = 1; level < Data::Encode::max_dir_levels; ++level)
    deepest = folder_with("", deepest);
  auto back = decode_tree(deepest);
  for (int level = 1; level < Data::Encode::max_dir_levels; ++level)
    back = back->children()->at(0);
  expect_same_track(*back->tracks()->at(0), *t);
  EXPECT_NE(fails_at([&] { decode_tree(folder_with("", deepest)); }), -1);
}

TEST(DataBin, DeepButLegalTree) {
  auto leaf = Data::make_dir("/d/", "", 0, nullptr);
  for (int i = 0; i < 900; ++i) {
    auto up = Data::make_dir("/d/", "", 0, nullptr);
    up->set_children(array_of<Data::dir>({leaf}));
    leaf = up;
  }
  const auto back = decode_tree(Bin::encode(Data::Encode::dir(), *leaf));
  EXPECT_EQ(back->children()->size(), 1u);
}

TEST(DataBin, EncoderRefusesBadRecords) {
  const auto t = Data::make_track("/m/a.mp3");
  t->pos = 3;
  Bin::Buffer b;
  EXPECT_THROW(Data::Encode::track(*t, b), std::logic_error);
  t->pos = -1;
  t->file->size = -5;
  EXPECT_THROW(Data::Encode::track(*t, b), std::invalid_argument);
}

// =============================================================================================
// Text forms

TEST(DataText, RoundTripThroughTheTextFormat) {
  const auto tree = sample_tree();
  const Text::value printed = Data::Print::dir()(*tree);
  const std::string text = Text::print(printed);
  int views_made = 0;
  const auto back = Data::Parse::dir([&views_made] {
    ++views_made;
    return std::shared_ptr<Library::views>();
  })(Text::parse(text));
  EXPECT_EQ(views_made, 7);
  // The text keeps three decimals of a float: compare with what the tree prints as.
  EXPECT_EQ(Text::print(Data::Print::dir()(*back)), text);
  EXPECT_EQ(back->children()->at(0)->children()->at(0)->tracks()->at(0)->meta()->album,
            "Début \"quoted\"\n");
  EXPECT_TRUE(back->children()->at(0)->children()->at(1)->tracks()->empty());
  EXPECT_EQ(back->nest, -1);
  EXPECT_FALSE(back->parent);
}

TEST(DataText, ReadersCheckShapes) {
  const auto file_text = [](const char* text) { return Data::Parse::file(Text::parse(text)); };
  EXPECT_EQ(file_text("{age = 1, time = 2.5, size = 3, size = 4}"), Data::file(3, 2.5, 1.0));
  EXPECT_THROW(file_text("{size = 3, time = 2.5}"), Text::Type_error);
  EXPECT_THROW(file_text("{size = -3, time = 2.5, age = 0}"), Text::Type_error);
  EXPECT_THROW(file_text("{size = 3.0, time = 2.5, age = 0}"), Text::Type_error);

  EXPECT_EQ(Data::Parse::status(Text::parse("predet")), Data::status::Predet);
  EXPECT_THROW(Data::Parse::status(Text::parse("gone")), Text::Type_error);
  EXPECT_EQ(Text::print(Data::Print::status(Data::status::Absent)), "absent");

  Text::value printed = Data::Print::meta(tags("A", "T", "3/12"));
  std::string text = Text::print(printed);
  const auto with = [&text](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return Data::Parse::meta(Text::parse(t));
  };
  EXPECT_EQ(with("rating = 4", "rating = 9").rating, 5);  // clamped, not rejected
  EXPECT_EQ(with("rating = 4", "rating = -2").rating, 0);
  EXPECT_THROW(with("year = 1993", "year = -1"), Text::Type_error);
  EXPECT_EQ(with("year = 1993", "year = 1993").track_total, 12);

  const auto t = Data::make_track("/m/a.mp3");
  t->pos = 0;
  EXPECT_THROW(Data::Print::track(*t), std::logic_error);
}

// =============================================================================================
// Both forms: what is saved reads back equal

// A track as the readers and the updater build it, from random values that both forms keep
// exactly (floats with at most three decimals). Dates come from tag texts: a date frame whose text
// does or does not convert, an empty one, or none at all.
std::shared_ptr<Data::track> random_track(std::mt19937& rng, int i) {
  const auto pick = [&rng](const auto& options) { return options[rng() % std::size(options)]; };
  const auto eighths = [&rng](int range) { return static_cast<double>(rng() % (8 * range)) / 8.0; };
  static const char* const dates[] = {"",           "2001",       "2001-05-03", "19xx",
                                      "????",       "1969-12-31", "1900-02-29", "0001-01-01",
                                      "2001-?\?-?\?", "-5",         "0x7D0-2-3",  "no date"};
  static const char* const numbers[] = {"", "3", "3/12", "x/y", "0x10/0b11"};
  auto t = Data::make_track("/m/" + std::to_string(i) + ".flac");
  *t->file = Data::file(rng() % 100'000'000, 1.7e9 + eighths(1000), rng() % 2 ? -1.0 : eighths(9));
  if (rng() % 4) {
    Format::format f;
    static const char* const codecs[] = {"FLAC", "MP3", "OGG", "OPUS", "WAV", ""};
    f.codec = pick(codecs);
    f.channels = static_cast<int>(rng() % 9);
    f.depth = static_cast<int>(rng() % 33);
    f.rate = static_cast<int>(rng() % 200'000);
    f.bitrate = eighths(2'000'000);
    f.time = eighths(10'000);
    f.size = rng() % 1'000'000'000;
    t->set_format(std::make_shared<const Format::format>(f));
  }
  if (rng() % 4) {
    Meta::meta m = tags("Artist " + std::to_string(rng() % 10), "Title", pick(numbers));
    m.disc = pick(numbers);
    m.disc_no = Meta::int_of_total_string(m.disc);
    m.disc_total = Meta::total_of_total_string(m.disc);
    m.date = pick(dates);
    const bool frame = !m.date.empty() || rng() % 2;
    m.date_secs = frame ? Meta::date_of_string(m.date) : Meta::invalid_date;
    m.year = static_cast<int>(rng() % 3000);
    m.length = eighths(10'000);
    m.rating = static_cast<int>(rng() % 6);
    m.loaded = rng() % 2;
    t->set_meta(std::make_shared<const Meta::meta>(m));
  }
  t->status = Data::Encode::status_codes[rng() % 5].second;
  return t;
}

TEST(DataForms, RandomTracksReadBackEqualFromBothForms) {
  std::mt19937 rng(22);
  for (int round = 0; round < 20; ++round) {
    auto folder = Data::make_dir("/m/", "", 0, nullptr);
    std::vector<std::shared_ptr<Data::track>> tracks;
    for (int i = 0; i < 25; ++i) tracks.push_back(random_track(rng, i));
    folder->set_tracks(array_of<Data::track>(tracks));

    const auto binary = decode_tree(Bin::encode(Data::Encode::dir(), *folder));
    const auto text = Data::Parse::dir(nullptr)(Text::parse(Text::print(Data::Print::dir()(*folder))));
    for (const auto& back : {binary, text}) {
      SCOPED_TRACE(back == binary ? "binary" : "text");
      expect_same_tree(*back, *folder);
    }
  }
  // The no-date value in particular, in both forms.
  Meta::meta undated = tags("A", "T", "1");
  undated.date.clear();
  undated.date_secs = Meta::invalid_date;
  EXPECT_EQ(Bin::decode(Data::Decode::meta, Bin::encode(Data::Encode::meta, undated)).date_secs,
            Meta::invalid_date);
  EXPECT_EQ(Data::Parse::meta(Data::Print::meta(undated)).date_secs, Meta::invalid_date);
}

TEST(DataForms, TreesDeeperThanTheirReadersTakeAreWrittenSoThatTheyRead) {
  // 1,200 folders in a chain, each with a track whose records nest deepest.
  std::shared_ptr<Data::dir> top;
  for (int i = 0; i < 1200; ++i) {
    auto up = Data::make_dir("/d/", "", 0, nullptr);
    auto t = Data::make_track("/d/a.flac");
    t->set_format(std::make_shared<const Format::format>(flac_format()));
    t->set_meta(std::make_shared<const Meta::meta>(tags("A", "T", "1")));
    up->set_tracks(array_of<Data::track>({t}));
    if (top) up->set_children(array_of<Data::dir>({top}));
    top = up;
  }
  const auto levels = [](std::shared_ptr<Data::dir> d) {
    int n = 1;
    for (; !d->children()->empty(); ++n) d = d->children()->at(0);
    return n;
  };
  const auto binary = decode_tree(Bin::encode(Data::Encode::dir(), *top));
  EXPECT_EQ(levels(binary), Data::Encode::max_dir_levels);
  const auto text = Data::Parse::dir(nullptr)(Text::parse(Text::print(Data::Print::dir()(*top))));
  EXPECT_EQ(levels(text), (Text::max_depth - 1) / 2);
  EXPECT_EQ(text->tracks()->size(), 1u);
}

// =============================================================================================
// Concurrency: the frame loop reads and the saver encodes while scanner threads publish.

TEST(DataThreads, PublishWhileReadingAndEncoding) {
  const auto tree = sample_tree();
  const auto music = tree->children()->at(0);
  const auto rock = music->children()->at(0);
  const auto t = rock->tracks()->at(0);
  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  // Tags are made here: converting dates runs mktime, whose zone reload glibc guards with a lock
  // that the thread sanitizer cannot see.
  std::vector<Data::meta_ptr> metas;
  for (int i = 0; i < 10; ++i)
    metas.push_back(std::make_shared<const Meta::meta>(tags("A", std::to_string(i), "1")));

  std::thread scanner([&] {
    while (!reading) std::this_thread::yield();  // overlap with the reader for certain
    for (int i = 0; i < 2000; ++i) {
      Format::format f = flac_format();
      f.size = i;
      t->set_format(std::make_shared<const Format::format>(f));
      t->set_meta(metas[static_cast<std::size_t>(i) % metas.size()]);
      t->status = i % 2 ? Data::status::Det : Data::status::Predet;
      t->file->size = i;
      t->file->age = static_cast<double>(i);
      t->set_memo_slot(static_cast<std::size_t>(i % 20), std::to_string(i));
      if (i % 100 == 0) t->set_memo(std::nullopt);
      rock->set_tracks(array_of<Data::track>({t, Data::make_track("/music/rock/n.mp3")}));
      music->set_name("music " + std::to_string(i));
      music->set_error(i % 3 ? "" : "error");
    }
    done = true;
  });

  std::size_t seen = 0;
  do {
    reading = true;
    if (auto m = t->meta()) seen += m->title.size();
    if (auto f = t->format()) seen += static_cast<std::size_t>(f->size);
    seen += t->memo_slot(7).size() + music->name().size();
    const std::string s = Bin::encode(Data::Encode::dir(), *tree);
    seen += decode_tree(s)->children()->size();
  } while (!done);
  scanner.join();
  EXPECT_GT(seen, 0u);
}

// Caches made in passes on two threads at once, over tracks of both, and freed on other threads
// than the one that made them, while a third thread reads them: each stretch of memory that a
// pass's caches share goes with its last cache, whichever thread lets that go.
TEST(DataThreads, DisplayTextsMadeAndFreedOnManyThreads) {
  constexpr std::size_t n = 4'000;
  auto tracks = fresh_tracks(n);
  // Thread k makes the texts of the tracks i with i % 2 == k, then of the others' slot 12.
  const auto pass = [&](std::size_t k) {
    std::vector<std::shared_ptr<Data::track>> mine, theirs;
    for (std::size_t i = 0; i < n; ++i) (i % 2 == k ? mine : theirs).push_back(tracks[i]);
    make_texts(mine, [k](std::size_t j) {
      return std::vector<std::pair<std::size_t, std::string>>{{2, text_of(2 * j + k, 2)}};
    });
    make_texts(theirs, [k](std::size_t j) {
      return std::vector<std::pair<std::size_t, std::string>>{{12 + k, text_of(2 * j + 1 - k, 12)}};
    });
  };
  std::atomic<bool> done{false};
  std::size_t seen = 0;
  std::thread reader([&] {
    while (!done)
      for (std::size_t i = 0; i < n; i += 37)
        tracks[i]->with_memo([&seen](const Data::track::memo_views& texts) {
          seen += texts[2].size();
        });
  });
  {
    std::thread other(pass, 1);
    pass(0);
    other.join();
  }
  done = true;
  reader.join();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(tracks[i]->memo_slot(2), text_of(i, 2)) << i;
    EXPECT_EQ(tracks[i]->memo_slot(12 + (1 - i % 2)), text_of(i, 12)) << i;
  }
  // Freed on two more threads, neighbours on different ones.
  std::vector<std::thread> freeing;
  for (std::size_t k = 0; k < 2; ++k)
    freeing.emplace_back([&tracks, k] {
      for (std::size_t i = k; i < n; i += 2) tracks[i].reset();
    });
  for (auto& t : freeing) t.join();
}

// Loaded tracks freed on several threads at once, from two loads made at once on two threads
// (one from a view: its tracks share no count of the input, which would order the threads),
// while copies sharing their facts live on: each slab of track blocks goes with its last block,
// whichever thread frees it.
TEST(DataThreads, LoadedTracksFreedOnManyThreads) {
  for (const std::size_t pad : {std::size_t{0}, large_pad}) {
    SCOPED_TRACE(pad);
    const auto tree = many_tracks_tree(2, pad == 0 ? 300 : 600, pad);
    const std::string bytes = Bin::encode(Data::Encode::dir(), *tree);
    const auto want = tracks_in(*tree);
    std::array<std::shared_ptr<Data::dir>, 2> loaded;
    {
      std::thread first([&] {
        loaded[0] = Bin::decode(Data::Decode::dir(nullptr), std::string_view(bytes));
      });
      loaded[1] = Bin::decode(Data::Decode::dir(nullptr), std::string(bytes));
      first.join();
    }
    std::vector<std::shared_ptr<Data::track>> got;
    for (const auto& l : loaded) {
      const auto ts = tracks_in(*l);
      got.insert(got.end(), ts.begin(), ts.end());
    }
    ASSERT_EQ(got.size(), 2 * want.size());
    loaded = {};
    std::vector<std::shared_ptr<const Data::track>> copies;
    for (std::size_t i = 0; i < got.size(); i += 97)
      copies.push_back(std::make_shared<Data::track>(*got[i]));

    constexpr std::size_t threads = 4;
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> freeing;
    std::array<std::size_t, threads> read{};  // each thread's own: no shared count between them
    for (std::size_t k = 0; k < threads; ++k)
      freeing.emplace_back([&, k] {
        ++ready;
        while (ready < threads) std::this_thread::yield();
        // Neighbouring tracks go on different threads.
        for (std::size_t i = k; i < got.size(); i += threads) {
          if (i % 5 == 0) read[k] += got[i]->get_parts().meta ? 1 : 0;
          if (got[i]->path == want[i % want.size()]->path) ++read[k];
          got[i].reset();
        }
      });
    for (auto& t : freeing) t.join();
    EXPECT_GT(read[0] + read[1] + read[2] + read[3], got.size());
    for (std::size_t c = 0; c < copies.size(); ++c)
      expect_same_track(*copies[c], *want[(c * 97) % want.size()]);
  }
}

}  // namespace
