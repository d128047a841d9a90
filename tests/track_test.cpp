/*
 * Tests tracks from their display names and M3U text to the background reading of their files and
 * their stored form in "library.bin". Plain tests work on tracks in memory, while the fixtures
 * give each test its own data directory, start the updater and wait for it through the age of a
 * track's file. Track::update sets that age to -1, and a value of zero or more means that the
 * update is done and the status, format and meta can be checked. The library tests build on this
 * by saving a small folder of tracks and comparing what comes back.
 */
#include "track.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <thread>

#include "byte_builders.hpp"
#include "file.hpp"
#include "bin.hpp"
#include "storage.hpp"

namespace File = Audio_file::File;
namespace Meta = Audio_file::Meta;
namespace M3u = Audio_file::M3u;
using namespace std::chrono_literals;

namespace {

// The build defines the macro. The value is the directory that fixture names are joined to with
// File::concat.
const std::string data = VESK_TEST_DATA;

// The result is shared and const, so a test that needs other fields has to copy the value, change
// the copy and share that instead. With the default length of 0.0 the meta states no duration.
Data::meta_ptr meta_of(std::string artist, std::string title, double length = 0.0) {
  Meta::meta m;
  m.artist = std::move(artist);
  m.title = std::move(title);
  m.length = length;
  return std::make_shared<const Meta::meta>(std::move(m));
}

// An empty title makes the name fall back to the path, whatever the artist is, while an empty
// artist becomes "[unknown]". The path gives its last part, without the extension only if that is
// a known audio one in either case: "Song.FLAC" becomes "Song", but "notes.txt" stays whole.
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
  // Unlike Track::name, this function has no path to fall back to, so an empty title is replaced
  // by "[unknown]" too.
  EXPECT_EQ(Track::name_of_artist_title("", "T"), "[unknown] - T");
  EXPECT_EQ(Track::name_of_artist_title("A", ""), "A - [unknown]");
}

// Only " - " with both spaces splits, and a part is never empty. "A -  - B" is cut after "A", and
// the rest, " - B", stays in one piece because cutting it again would leave an empty part. A text
// that cannot be cut at all gives an empty vector, not a vector with the text.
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

// A format decides the time by being present, not by having a time above zero: 0.0 from the format
// wins over 215.0 from the meta. The meta's length counts only when there is no format, and
// without either the time is 0.0.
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
  // Seconds are cut, not rounded, so 215.9 is written as 215. Without meta the item has no info at
  // all.
  EXPECT_EQ(Track::to_m3u_item(with_meta), (M3u::item{"/m/a.mp3", M3u::info{215, "X - Y"}}));
  EXPECT_EQ(Track::to_m3u_item(Data::track("/m/b.mp3")), (M3u::item{"/m/b.mp3", std::nullopt}));
}

// The playlist text written without items must be, byte for byte, make_ext of the items.
TEST(TrackM3u, TextOfTracksIsMakeExtOfTheirItems) {
  struct tagged {
    std::string path;
    Data::meta_ptr meta;
    // Empty means that the track gets no format, which differs from a format whose time is 0.0:
    // the latter overrides the length in the meta.
    std::optional<double> format_time;
  };
  const std::vector<tagged> cases = {
      {"/m/a.mp3", meta_of("X", "Y", 215.9), std::nullopt},
      {"/m/b.mp3", meta_of("", "Only title", 3.0), std::nullopt},
      {"/m/Named file.flac", meta_of("Artist only", "", 7.0), std::nullopt},  // name of the path
      {"/m/notes.txt", meta_of("", ""), std::nullopt},
      {"/m/c.ogg", meta_of("A\tB", "T\r\nU  \x01 ", 1.0), 99.5},  // format time wins, cleaned
      {"/m/d.opus", meta_of("A", "   "), 0.0},                     // title of blanks only
      {"/m/e.wav", meta_of("A", "B", 1e300), std::nullopt},         // saturated seconds
      {"/m/f.mp3", nullptr, 12.0},                                  // no tags: no #EXTINF
      {"/m/line\nbreak.mp3", meta_of("A", "B"), std::nullopt},      // left out
      {std::string(M3u::separator), nullptr, std::nullopt},
      {"/m/cr\r.mp3", nullptr, std::nullopt},  // left out
      {"relative/g.mp3", meta_of("Ä", "é"), std::nullopt},
  };
  std::vector<Track::track_ptr> tracks;
  std::vector<M3u::item> items;
  for (const tagged& c : cases) {
    auto t = std::make_shared<Data::track>(c.path);
    if (c.meta) t->set_meta(c.meta);
    if (c.format_time) {
      Audio_file::Format::format f;
      f.time = *c.format_time;
      t->set_format(std::make_shared<const Audio_file::Format::format>(f));
    }
    // The item is taken before the track is moved into the list, since t is empty after the move.
    items.push_back(Track::to_m3u_item(*t));
    tracks.push_back(std::move(t));
  }
  std::vector<std::string> left_out, items_left_out;
  const std::string expected = M3u::make_ext(items, &items_left_out);
  EXPECT_EQ(Track::m3u_text(tracks, left_out), expected);
  EXPECT_EQ(left_out, items_left_out);
  // The two are the paths with a line feed and with a carriage return. The fixed count keeps the
  // comparison above from passing when both ways of writing report nothing.
  EXPECT_EQ(left_out.size(), 2u);
  EXPECT_EQ(Track::m3u_text({}, left_out), "#EXTM3U\n");
}

TEST(TrackM3u, TracksOfItems) {
  // The extension is checked first: a path that is not audio gives an invalid track, and the names
  // from the list are dropped.
  auto invalid = Track::of_m3u_item({"/m/x.txt", M3u::info{200, "X - Y"}});
  EXPECT_EQ(invalid->status, Data::status::Invalid);
  EXPECT_FALSE(invalid->meta());

  auto named = Track::of_m3u_item({"/m/x.mp3", M3u::info{200, "X - Y"}});
  EXPECT_EQ(named->status, Data::status::Undet);
  ASSERT_TRUE(named->meta());
  EXPECT_EQ(named->meta()->artist, "X");
  EXPECT_EQ(named->meta()->title, "Y");
  EXPECT_EQ(named->meta()->length, 200.0);
  // Meta made from a playlist is a placeholder. Not being loaded and having an invalid date tell
  // it apart from tags that were read from the file.
  EXPECT_FALSE(named->meta()->loaded);
  EXPECT_EQ(named->meta()->date_secs, Meta::invalid_date);

  auto single = Track::of_m3u_item({"/m/x.mp3", M3u::info{10, "Just a title"}});
  ASSERT_TRUE(single->meta());
  EXPECT_EQ(single->meta()->artist, "[unknown]");

  EXPECT_TRUE(Data::is_separator(*Track::of_m3u_item({"separator://", std::nullopt})));

  auto tracks = Track::of_m3u("#EXTM3U\n/a.mp3\n#EXTINF:3,A - B\n/b.flac\nseparator://\n");
  ASSERT_EQ(tracks.size(), 3u);
  // Positions count from zero in the order of the text, and the separator takes a place like any
  // other track.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tracks[i]->pos, i);
  std::vector<Track::track_ptr> round = Track::of_m3u(Track::to_m3u(tracks));
  ASSERT_EQ(round.size(), 3u);
  EXPECT_EQ(round[1]->meta()->artist, "A");
  EXPECT_TRUE(Data::is_separator(*round[2]));
}

// No updater is started here, so the track stays in the queue and its length can be checked. The
// first update sets the age to -1, and that mark makes the second one do nothing.
TEST(TrackUpdate, QueuesATrackOnlyOnce) {
  auto t = Data::make_track("/m/a.mp3");
  std::size_t before = Safe_queue::length(Track::queue());
  Track::update(t);
  Track::update(t);
  EXPECT_EQ(Safe_queue::length(Track::queue()), before + 1);
  EXPECT_EQ(t->file->age.load(), -1.0);
  // The queue is shared by the whole process. Emptying it and giving the age a value again leaves
  // nothing pending for an updater started by a later test.
  Safe_queue::clear(Track::queue());
  t->file->age = 5.0;
}

// Each test gets an empty data directory of its own, so counts of log entries start from zero, and
// a running updater that refresh can wait for.
class TrackUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    root = File::temp(std::nullopt, "vesk-track-", "");
    // The temporary name has to be free before a directory can be made under it.
    File::delete_file(root);
    File::create_dir(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    // Comes after XDG_DATA_HOME is set, so that the storage set up here can lie below root, and
    // before the updater starts, because updates write to the error log.
    Storage::init();
    Track::start_updater();
  }
  void TearDown() override {
    // The updater stops first, so that it is not at work in the directory while that is being
    // removed.
    Track::stop_updater();
    std::filesystem::remove_all(root);
  }
  // Queues the track and waits until the updater is done with it.
  void refresh(const Track::track_ptr& t) {
    Track::update(t);
    // Polls for at most 500 * 10 ms, about 5 seconds. The tests read the plain status right after
    // this, so the updater must store the age last, once everything else is in place.
    for (int i = 0; i < 500 && t->file->age.load() < 0.0; ++i) std::this_thread::sleep_for(10ms);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's checks
    // still run after a timeout.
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
  // The age is in seconds since the epoch, on the same scale as the clock read above. One second
  // of slack allows for coarser time stamps.
  EXPECT_GE(t->file->age.load(), before - 1.0);
}

// A file retagged since the entry was shown: the texts the tables show are the new tags', not
// those cached from the old ones.
TEST_F(TrackUpdater, ARetaggedFileShowsItsNewTags) {
  const std::string path = copy("mp3_cbr128_stereo_id3v23.mp3", "retagged.mp3");
  auto t = Data::make_track(path);
  refresh(t);
  // Reading the texts before the file is replaced matters: it makes the old tags' texts exist, so
  // that a stale one would show up after the second refresh.
  EXPECT_EQ(Data::track_attr_string(*t, Data::attr::Artist), "Test Artist");
  EXPECT_EQ(Data::track_attr_string(*t, Data::attr::Title), "Fixture CBR Stereo");
  File::delete_file(path);
  copy("mp3_mpeg2_22k_mono.mp3", "retagged.mp3");
  refresh(t);
  EXPECT_EQ(Data::track_attr_string(*t, Data::attr::Artist), "Mono Artist");
  EXPECT_EQ(Data::track_attr_string(*t, Data::attr::Title), "MPEG-2 Mono");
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
  // These compare pointers, not contents: the update of a missing file must leave the very same
  // objects in place and change only the status.
  EXPECT_EQ(t->format(), format);
  EXPECT_EQ(t->meta(), meta);
}

// The same MP3 fixture gives "Test Artist" under the name "a.mp3", but under "b.MP3" the list's
// "From" stays. The format is read in both rows, so the track still ends as Det.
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
  // The bytes are those of a good WAV file, but the extension decides, so the track is invalid.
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

// Counts the entries of the error log that mention the text.
int log_entries(const std::string& text) {
  const std::string path = Storage::path("error.log");
  // Nothing logged yet means no file, which counts as zero and not as a failure.
  if (!File::exists(path)) return 0;
  const std::string log = File::load(File::Mode::Bin, path);
  int n = 0;
  // The search goes on one character after each hit, so the result is the number of places where
  // the text occurs. A text that stands twice in one entry would count twice.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(TrackUpdater, UnreadableFilesEndInvalidAndAreLoggedOncePerChange) {
  const std::string mp3 = File::load(File::Mode::Bin, File::concat(data, "mp3_cbr128_stereo_id3v23.mp3"));
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"truncated.mp3", mp3.substr(0, 1000)},  // ends inside its tag, before any frame
      {"notes.mp3", "These are notes, not audio.\n"},
  };
  for (const auto& r : rows) {
    const std::string path = File::concat(root, r.name);
    File::save(File::Mode::Bin, path, r.bytes);
    const std::string entry = "updating playlist entry " + path;
    auto t = Data::make_track(path);
    // Repeated refreshes of an unchanged file fail each time but must add only one entry between
    // them.
    for (int round = 0; round < 3; ++round) {
      refresh(t);
      EXPECT_EQ(t->status, Data::status::Invalid) << r.name << " " << round;
    }
    EXPECT_EQ(log_entries(entry), 1) << r.name;
    // Another track of the same file is not logged again; a changed file is.
    refresh(Data::make_track(path));
    EXPECT_EQ(log_entries(entry), 1) << r.name;
    // The added text changes the size as well as the contents, and the file still cannot be read.
    // That makes it a new state of the file, which is logged once more.
    File::save(File::Mode::Bin, path, r.bytes + "more");
    refresh(t);
    EXPECT_EQ(t->status, Data::status::Invalid) << r.name;
    EXPECT_EQ(log_entries(entry), 2) << r.name;
  }
}

// A tag that cannot be read after the format leaves the track playable: read, with its format and
// the meta it had; the log says why once for each state of the file. The format first is what
// decides: a file whose stream cannot be read stays invalid (above).
TEST_F(TrackUpdater, AnUnreadableTagKeepsTheFormatAndIsLoggedOncePerChange) {
  const std::string audio = File::load(File::Mode::Bin, File::concat(data, "mp3_no_tag.mp3"));
  const std::string path = File::concat(root, "broken tag.mp3");
  File::save(File::Mode::Bin, path, Test_bytes::behind_an_unreadable_tag(audio));
  const std::string entry = "updating playlist entry " + path;
  auto t = Track::of_m3u_item({path, M3u::info{2, "From - List"}});
  for (int round = 0; round < 3; ++round) {
    refresh(t);
    EXPECT_EQ(t->status, Data::status::Det) << round;
    ASSERT_TRUE(t->format()) << round;
    EXPECT_EQ(t->format()->codec, "MP3");
    EXPECT_EQ(t->format()->rate, 32000);
    ASSERT_TRUE(t->meta()) << round;
    EXPECT_EQ(t->meta()->artist, "From");
  }
  EXPECT_EQ(log_entries(entry), 1);
  // Doubling the audio gives the file a new state with the same unreadable tag, so a second entry
  // is due while the track stays Det.
  File::save(File::Mode::Bin, path, Test_bytes::behind_an_unreadable_tag(audio + audio));
  refresh(t);
  EXPECT_EQ(t->status, Data::status::Det);
  EXPECT_EQ(log_entries(entry), 2);
}

// =============================================================================================
// Values from files carried into "library.bin" and back

// A WAV header as its fmt fields state them, with 8 bytes of samples.
std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint16_t depth) {
  // Writes the lowest bytes of n, least significant first, as WAV wants them. Higher bytes are
  // dropped: a rate of 0x80000000 with 4 bytes per frame makes 2^33 bytes per second, whose low
  // four bytes are all zero.
  const auto le = [](std::uint64_t n, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
  };
  const std::uint32_t align = channels * depth / 8;
  // The RIFF size of 44 counts what follows it: 4 for "WAVE", 8 + 16 for the fmt chunk and 8 + 8
  // for the data chunk. It has to change with the number of sample bytes.
  return "RIFF" + le(44, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
         le(rate, 4) + le(std::uint64_t{rate} * align, 4) + le(align, 2) + le(depth, 2) + "data" +
         le(8, 4) + std::string(8, '\0');
}

// A FLAC file that is all STREAMINFO: the rate, and the total samples in 36 bits.
std::string flac_bytes(std::uint32_t rate, std::uint64_t samples) {
  std::string info(34, '\0');
  // The rate takes 20 bits: bytes 10 and 11 and the upper half of byte 12. A rate of 1 gives 0, 0
  // and 0x12, where the 2 is the channel count less one, shifted past the first depth bit.
  info[10] = static_cast<char>(rate >> 12);
  info[11] = static_cast<char>(rate >> 4);
  info[12] = static_cast<char>(((rate & 0x0F) << 4) | (1 << 1));  // 2 channels, then depth bits
  // The depth is stored less one in five bits, so 15 has a zero top bit in byte 12 and its other
  // four here. The lower half starts the 36-bit sample count, and the four bytes after it hold the
  // rest.
  info[13] = static_cast<char>((15 << 4) | ((samples >> 32) & 0x0F));  // 16 bits per sample
  for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<char>(samples >> (24 - 8 * i));
  // The zero bytes are added as single characters because a C string would end at the first of
  // them. 0x80 marks STREAMINFO as the last metadata block, and 0x22 is its length, 34.
  return std::string("fLaC") + '\x80' + '\0' + '\0' + '\x22' + info;
}

// Puts the track under test between two ordinary ones, so that a value which spoils the stored
// bytes also shows up in its neighbours.
class TrackLibrary : public TrackUpdater {
 protected:
  // A folder of three tracks, the middle one given the values; saved as "library.bin" and read
  // back. The save must succeed whatever the values are.
  std::shared_ptr<Data::dir> save_and_reload(const Track::track_ptr& middle) {
    auto folder = Data::make_dir(root + "/", "", 0, nullptr);
    folder->set_tracks(std::make_shared<const std::vector<Track::track_ptr>>(
        std::vector<Track::track_ptr>{first, middle, last}));
    auto all = Data::make_dir("", std::nullopt, -1, nullptr);
    all->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
        std::vector<std::shared_ptr<Data::dir>>{folder}));
    EXPECT_TRUE(Storage::save_string(
        "library.bin", [&] { return Bin::encode(Data::Encode::dir(), *all); }));
    std::shared_ptr<Data::dir> back;
    EXPECT_TRUE(Storage::load_string("library.bin", [&](std::string bytes) {
      back = Bin::decode(Data::Decode::dir(nullptr), bytes);
    }));
    return back;
  }
  // The reloaded tracks: the other two must come back as they were saved.
  std::vector<Track::track_ptr> tracks_of(const std::shared_ptr<Data::dir>& back) {
    // An unexpected shape gives an empty list, so callers must assert the size of 3 before they
    // index into it.
    if (!back || back->children()->size() != 1) return {};
    std::vector<Track::track_ptr> tracks = *back->children()->at(0)->tracks();
    if (tracks.size() != 3) return {};
    for (int i : {0, 2}) {
      const Track::track_ptr& want = i == 0 ? first : last;
      EXPECT_EQ(tracks[i]->path, want->path);
      EXPECT_EQ(*tracks[i]->format(), *want->format());
      Meta::meta saved = *want->meta();
      saved.cover.reset();  // pictures are never stored
      EXPECT_TRUE(*tracks[i]->meta() == saved) << want->path;
      EXPECT_EQ(tracks[i]->status, Data::status::Det);
    }
    return tracks;
  }
  void SetUp() override {
    // Has to run first: copy needs root, and refresh needs the running updater.
    TrackUpdater::SetUp();
    first = Data::make_track(copy("mp3_cbr128_stereo_id3v23.mp3", "first.mp3"));
    last = Data::make_track(copy("wav_pcm16_stereo.wav", "last.wav"));
    refresh(first);
    refresh(last);
    // tracks_of dereferences the meta of both outer tracks, so the WAV is given one by hand. This
    // follows the refresh, so the update has no part in it.
    last->set_meta(meta_of("Last", "Track", 1.0));
  }
  Track::track_ptr first, last;
};

// Negative numbers, NaN and both infinities become zero, and a rating of 9 is cut to 5, while
// large finite values are kept as they are.
TEST_F(TrackLibrary, HostileReaderValuesAreStoredAndTheRestOfTheLibraryToo) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  constexpr int big = std::numeric_limits<int>::max();
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* what;
    Audio_file::Format::format given, want;
    int year, rating;
    double length;
    int want_year, want_rating;
    double want_length;
  };
  const Row rows[] = {
      {"negative", {"WAV", -2, -16, -44100, -1.0, -5.0, -7}, {"WAV", 0, 0, 0, 0.0, 0.0, 0},
       -5, -1, -3.0, 0, 0, 0.0},
      {"huge", {"FLAC", big, big, big, 1e308, 6.9e10, huge}, {"FLAC", big, big, big, 1e308, 6.9e10, huge},
       big, 9, 1e300, big, 5, 1e300},
      {"not a number", {"OGG", 2, 1, 44100, nan, nan, 10}, {"OGG", 2, 1, 44100, 0.0, 0.0, 10},
       2000, 3, nan, 2000, 3, 0.0},
      {"infinite", {"OPUS", 2, 1, 48000, inf, -inf, 10}, {"OPUS", 2, 1, 48000, 0.0, 0.0, 10},
       2000, 3, inf, 2000, 3, 0.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto t = Data::make_track(root + "/hostile.flac");
    t->set_format(std::make_shared<const Audio_file::Format::format>(r.given));
    // Copied out of the shared const object, so that the year and rating can be set before it is
    // shared again.
    Meta::meta m = *meta_of("A", "T", r.length);
    m.year = r.year;
    m.rating = r.rating;
    t->set_meta(std::make_shared<const Meta::meta>(m));
    t->status = Data::status::Det;
    const auto tracks = tracks_of(save_and_reload(t));
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(*tracks[1]->format(), r.want);
    // The live track must hold the cleaned values too. A NaN left in it would fail here, since NaN
    // is not equal even to itself.
    EXPECT_EQ(*tracks[1]->format(), *t->format());
    EXPECT_TRUE(*tracks[1]->meta() == *t->meta());
    EXPECT_EQ(tracks[1]->meta()->year, r.want_year);
    EXPECT_EQ(tracks[1]->meta()->rating, r.want_rating);
    EXPECT_EQ(tracks[1]->meta()->length, r.want_length);
  }
}

TEST_F(TrackLibrary, AWavWithAHugeRateIsReadAndStored) {
  File::save(File::Mode::Bin, File::concat(root, "fast.wav"), wav_bytes(0x80000000u, 2, 16));
  auto t = Data::make_track(File::concat(root, "fast.wav"));
  refresh(t);
  EXPECT_EQ(t->status, Data::status::Det);
  ASSERT_TRUE(t->format());
  // The header states 2147483648, one more than an int can hold, and the reader takes the largest
  // int instead of letting it turn negative.
  EXPECT_EQ(t->format()->rate, std::numeric_limits<int>::max());
  const auto tracks = tracks_of(save_and_reload(t));
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(*tracks[1]->format(), *t->format());
}

TEST_F(TrackLibrary, ATrackWithoutAStoredFormIsSavedInvalidAndLoggedOnce) {
  auto t = Data::make_track(copy("wav_pcm16_stereo.wav", "odd.wav"));
  refresh(t);
  // Set after the refresh, so the track has a good format up to the save. The saved entry keeps
  // only the path and comes back invalid, with no format and a size of 0.
  t->file->size = -1;  // no reader gives this; it stands for any value without a stored form
  for (int round = 0; round < 2; ++round) {
    const auto tracks = tracks_of(save_and_reload(t));
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[1]->path, t->path);
    EXPECT_EQ(tracks[1]->status, Data::status::Invalid);
    EXPECT_FALSE(tracks[1]->format());
    EXPECT_EQ(tracks[1]->file->size, 0);
  }
  EXPECT_EQ(t->status, Data::status::Invalid);
  // Two saves make one entry, because the first one already leaves the live track invalid.
  EXPECT_EQ(log_entries("odd.wav"), 1);
}

// =============================================================================================
// Tag texts carried into M3U text and back

TEST_F(TrackUpdater, TagTextsNeverForgePlaylistEntries) {
  struct Row {
    const char* artist;
    const char* title;
    const char* written;  // the title of the "#EXTINF:" line
  };
  const Row rows[] = {
      {"A", "T\n/etc/passwd.mp3", "A - T /etc/passwd.mp3"},
      {"A", "T\r\n#EXTINF:1,X\r\n/x.mp3", "A - T  #EXTINF:1,X  /x.mp3"},
      {"A\rB", "C\x01\x1f\x7f", "A B - C  \x7f"},
      {"Tab\tbed", "ends in a break\n", "Tab bed - ends in a break"},
      {"", "\n", "[unknown] -"},
      {"#A", ",T, \f", "#A - ,T,"},
  };
  std::vector<Track::track_ptr> tracks;
  for (const auto& r : rows) {
    tracks.push_back(Data::make_track("/m/" + std::to_string(tracks.size()) + ".mp3"));
    tracks.back()->set_meta(meta_of(r.artist, r.title, 61.5));
  }
  tracks.push_back(Data::make_separator());
  const std::string text = Track::to_m3u(tracks);
  const std::vector<M3u::item> items = M3u::parse_ext(text);
  ASSERT_EQ(items.size(), tracks.size()) << text;
  // Runs over the rows only, because the separator added after them has no info to check.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(items[i].path, tracks[i]->path);
    ASSERT_TRUE(items[i].info) << i;
    EXPECT_EQ(items[i].info->title, rows[i].written) << i;
    EXPECT_EQ(items[i].info->time, 61);
  }
  EXPECT_EQ(items.back().path, M3u::separator);
  // Read back as tracks: the same paths, in the same places.
  const auto back = Track::of_m3u(text);
  ASSERT_EQ(back.size(), tracks.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i]->path, tracks[i]->path);
  // Breaks in tags are replaced without a report; only those in paths are logged.
  EXPECT_EQ(log_entries("line break"), 0);
}

TEST_F(TrackUpdater, PathsWithLineBreaksAreLeftOutAndReported) {
  std::vector<Track::track_ptr> tracks{Data::make_track("/m/a.mp3"),
                                       Data::make_track("/m/x\n/etc/passwd.mp3"),
                                       Data::make_track("/m/y\r.mp3"), Data::make_track("/m/b.mp3")};
  const auto items = M3u::parse_ext(Track::to_m3u(tracks));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/m/a.mp3");
  EXPECT_EQ(items[1].path, "/m/b.mp3");
  EXPECT_EQ(log_entries("line break"), 2);
  // The break is logged as a backslash and an "n", so the entry shows the path without being split
  // itself.
  EXPECT_EQ(log_entries("/m/x\\n/etc/passwd.mp3"), 1);
}

TEST_F(TrackUpdater, HugeDurationsSaturateTheM3uSeconds) {
  // A FLAC declaring 2^36 - 1 samples at 1 Hz: about 2,180 years.
  const std::string path = File::concat(root, "long.flac");
  File::save(File::Mode::Bin, path, flac_bytes(1, (std::uint64_t{1} << 36) - 1));
  auto read = Data::make_track(path);
  refresh(read);
  ASSERT_TRUE(read->format());
  EXPECT_EQ(read->format()->time, 68719476735.0);
  EXPECT_EQ(Track::to_m3u_item(*Track::of_m3u_item({path, std::nullopt})).info, std::nullopt);
  // The length in this meta is 0.0, so the seconds come from the format: 68719476735 is more than
  // an int holds and is cut to its maximum. Without meta there would be no info to look at.
  read->set_meta(meta_of("A", "T"));
  EXPECT_EQ(Track::to_m3u_item(*read).info->time, std::numeric_limits<int>::max());

  auto tagged = Data::make_track("/m/a.mp3");
  tagged->set_meta(meta_of("A", "T", 1e300));
  EXPECT_EQ(Track::to_m3u_item(*tagged).info->time, std::numeric_limits<int>::max());
}

// Four threads ask 50 times for each of 20 tracks, 4000 calls in all, while the updater takes
// tracks from the same queue. The paths do not exist, so each track has to end as Absent.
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
  // All threads must be done before the ages are polled, or a late update could set one back to -1
  // after it was checked.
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
