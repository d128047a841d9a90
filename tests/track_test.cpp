#include "track.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "file.hpp"
#include "storage.hpp"

namespace File = Audio_file::File;
namespace Meta = Audio_file::Meta;
namespace M3u = Audio_file::M3u;
using namespace std::chrono_literals;

namespace {

const std::string data = VESK_TEST_DATA;

Data::meta_ptr meta_of(std::string artist, std::string title, double length = 0.0) {
  Meta::meta m;
  m.artist = std::move(artist);
  m.title = std::move(title);
  m.length = length;
  return std::make_shared<const Meta::meta>(std::move(m));
}

TEST(TrackNames, OfPathsAndTags) {
  struct Row {
    const char* path;
    const char* artist;
    const char* title;
    bool has_meta;
    const char* want;
  };
  const Row rows[] = {
      {"/m/a/01 Song.mp3", "X", "Y", true, "X - Y"},
      {"/m/a/01 Song.mp3", "", "Y", true, "[unknown] - Y"},
      {"/m/a/01 Song.mp3", "X", "", true, "01 Song"},
      {"/m/a/01 Song.mp3", "", "", false, "01 Song"},
      {"/m/a/notes.txt", "", "", false, "notes.txt"},
      {"/m/a/Song.FLAC", "", "", false, "Song"},
  };
  for (const auto& r : rows) {
    Data::track t(r.path);
    if (r.has_meta) t.set_meta(meta_of(r.artist, r.title));
    EXPECT_EQ(Track::name(t), r.want) << r.path << " " << r.artist << " " << r.title;
  }
  EXPECT_EQ(Track::name(*Data::make_separator()), Data::name_separator);
  EXPECT_EQ(Track::name_of_artist_title("", "T"), "[unknown] - T");
  EXPECT_EQ(Track::name_of_artist_title("A", ""), "A - [unknown]");
}

TEST(TrackNames, SplitName) {
  struct Row {
    const char* text;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"X - Y - Z", {"X", "Y", "Z"}},
      {"X - Y", {"X", "Y"}},
      {"X-Y", {}},
      {" - X", {}},
      {"X - ", {}},
      {"", {}},
      {"A -  - B", {"A", " - B"}},
  };
  for (const auto& r : rows) EXPECT_EQ(Track::split_name(r.text), r.want) << r.text;
}

TEST(TrackTimes, FormatBeforeMeta) {
  Data::track both("/m/a.mp3"), meta_only("/m/b.mp3"), neither("/m/c.mp3");
  Audio_file::Format::format zero;
  both.set_format(std::make_shared<const Audio_file::Format::format>(zero));
  both.set_meta(meta_of("", "", 215.0));
  meta_only.set_meta(meta_of("", "", 215.0));
  EXPECT_EQ(Track::time(both), 0.0);
  EXPECT_EQ(Track::time(meta_only), 215.0);
  EXPECT_EQ(Track::time(neither), 0.0);
}

TEST(TrackM3u, ItemsOfTracks) {
  Data::track with_meta("/m/a.mp3");
  with_meta.set_meta(meta_of("X", "Y", 215.9));
  EXPECT_EQ(Track::to_m3u_item(with_meta), (M3u::item{"/m/a.mp3", M3u::info{215, "X - Y"}}));
  EXPECT_EQ(Track::to_m3u_item(Data::track("/m/b.mp3")), (M3u::item{"/m/b.mp3", std::nullopt}));
}

TEST(TrackM3u, TracksOfItems) {
  auto invalid = Track::of_m3u_item({"/m/x.txt", M3u::info{200, "X - Y"}});
  EXPECT_EQ(invalid->status, Data::status::Invalid);
  EXPECT_FALSE(invalid->meta());

  auto named = Track::of_m3u_item({"/m/x.mp3", M3u::info{200, "X - Y"}});
  EXPECT_EQ(named->status, Data::status::Undet);
  ASSERT_TRUE(named->meta());
  EXPECT_EQ(named->meta()->artist, "X");
  EXPECT_EQ(named->meta()->title, "Y");
  EXPECT_EQ(named->meta()->length, 200.0);
  EXPECT_FALSE(named->meta()->loaded);
  EXPECT_EQ(named->meta()->date_secs, Meta::invalid_date);

  auto single = Track::of_m3u_item({"/m/x.mp3", M3u::info{10, "Just a title"}});
  ASSERT_TRUE(single->meta());
  EXPECT_EQ(single->meta()->artist, "[unknown]");

  EXPECT_TRUE(Data::is_separator(*Track::of_m3u_item({"separator://", std::nullopt})));

  auto tracks = Track::of_m3u("#EXTM3U\n/a.mp3\n#EXTINF:3,A - B\n/b.flac\nseparator://\n");
  ASSERT_EQ(tracks.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tracks[i]->pos, i);
  std::vector<Track::track_ptr> round = Track::of_m3u(Track::to_m3u(tracks));
  ASSERT_EQ(round.size(), 3u);
  EXPECT_EQ(round[1]->meta()->artist, "A");
  EXPECT_TRUE(Data::is_separator(*round[2]));
}

TEST(TrackUpdate, QueuesATrackOnlyOnce) {
  auto t = Data::make_track("/m/a.mp3");
  std::size_t before = Safe_queue::length(Track::queue());
  Track::update(t);
  Track::update(t);
  EXPECT_EQ(Safe_queue::length(Track::queue()), before + 1);
  EXPECT_EQ(t->file->age.load(), -1.0);
  Safe_queue::clear(Track::queue());
  t->file->age = 5.0;
}

class TrackUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    root = File::temp(std::nullopt, "vesk-track-", "");
    File::delete_file(root);
    File::create_dir(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Storage::init();
    Track::start_updater();
  }
  void TearDown() override {
    Track::stop_updater();
    std::filesystem::remove_all(root);
  }
  // Queues the track and waits until the updater is done with it.
  void refresh(const Track::track_ptr& t) {
    Track::update(t);
    for (int i = 0; i < 500 && t->file->age.load() < 0.0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(t->file->age.load(), 0.0);
  }
  std::string copy(const std::string& fixture, const std::string& name) {
    std::string path = File::concat(root, name);
    File::copy(File::concat(data, fixture), path);
    return path;
  }
  std::string root;
};

TEST_F(TrackUpdater, ReadsFormatAndTags) {
  auto t = Data::make_track(copy("mp3_cbr128_stereo_id3v23.mp3", "a.mp3"));
  double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  refresh(t);
  EXPECT_EQ(t->status, Data::status::Det);
  ASSERT_TRUE(t->format());
  EXPECT_EQ(t->format()->channels, 2);
  EXPECT_EQ(t->format()->rate, 44100);
  ASSERT_TRUE(t->meta());
  EXPECT_TRUE(t->meta()->loaded);
  EXPECT_EQ(t->meta()->artist, "Test Artist");
  EXPECT_GE(t->file->age.load(), before - 1.0);
}

TEST_F(TrackUpdater, MissingFileBecomesAbsentAndKeepsWhatItHad) {
  std::string path = copy("mp3_cbr128_stereo_id3v23.mp3", "gone.mp3");
  auto t = Data::make_track(path);
  refresh(t);
  auto format = t->format();
  auto meta = t->meta();
  File::delete_file(path);
  refresh(t);
  EXPECT_EQ(t->status, Data::status::Absent);
  EXPECT_EQ(t->format(), format);
  EXPECT_EQ(t->meta(), meta);
}

TEST_F(TrackUpdater, FilesWithoutReadableTagsKeepTheirMeta) {
  struct Row {
    const char* fixture;
    const char* name;
  };
  const Row rows[] = {{"wav_pcm16_stereo.wav", "a.wav"}, {"mp3_cbr128_stereo_id3v23.mp3", "b.MP3"}};
  for (const auto& r : rows) {
    auto t = Track::of_m3u_item({copy(r.fixture, r.name), M3u::info{1, "From - List"}});
    refresh(t);
    EXPECT_EQ(t->status, Data::status::Det) << r.name;
    ASSERT_TRUE(t->format()) << r.name;
    EXPECT_EQ(t->format()->channels, 2) << r.name;
    ASSERT_TRUE(t->meta()) << r.name;
    EXPECT_EQ(t->meta()->artist, "From") << r.name;  // the playlist's names stay
  }
  auto unknown = Data::make_track(copy("wav_pcm16_stereo.wav", "c.txt"));
  refresh(unknown);
  EXPECT_EQ(unknown->status, Data::status::Invalid);
}

TEST_F(TrackUpdater, ReadFailuresMarkTheTrackInvalid) {
  std::string path = File::concat(root, "locked.mp3");
  File::create_dir(path);  // exists, but cannot be read as a file
  auto t = Data::make_track(path);
  refresh(t);
  EXPECT_EQ(t->status, Data::status::Invalid);
}

TEST(TrackUpdaterThreads, ManyThreadsQueueWhileTheUpdaterWorks) {
  Track::start_updater();
  std::vector<Track::track_ptr> tracks;
  for (int i = 0; i < 20; ++i) tracks.push_back(Data::make_track("/no/such/" + std::to_string(i) + ".mp3"));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (auto& t : tracks) Track::update(t);
    });
  for (auto& th : threads) th.join();
  for (auto& t : tracks)
    for (int i = 0; i < 500 && t->file->age.load() < 0.0; ++i) std::this_thread::sleep_for(5ms);
  Track::stop_updater();
  for (auto& t : tracks) {
    EXPECT_EQ(t->status, Data::status::Absent);
    EXPECT_GE(t->file->age.load(), 0.0);
  }
}

}  // namespace
