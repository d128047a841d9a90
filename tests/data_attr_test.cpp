#include "data_attr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bin.hpp"
#include "file.hpp"

namespace {

using Strings = std::vector<std::string>;

TEST(DataFormat, Durations) {
  struct Case { double t; const char* want; };
  const Case cases[] = {
      {0.0, "0:00"},          {59.9, "0:59"},          {60.0, "1:00"},
      {3599.0, "59:59"},      {3600.0, "1:00:00"},     {86399.0, "23:59:59"},
      {86400.0, "1d 00:00:00"}, {90061.0, "1d 01:01:01"}, {10 * 86400.0 + 5, "10d 00:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::string_of_time(c.t), c.want) << c.t;
}

TEST(DataFormat, DurationsOfBadValuesStayBounded) {
  EXPECT_EQ(Data::string_of_time(std::nan("")), "0:00");
  EXPECT_FALSE(Data::string_of_time(1e300).empty());
  EXPECT_FALSE(Data::string_of_time(-1e300).empty());
}

TEST(DataFormat, DatesInLocalTime) {
  Audio_file::File::Tm r = Audio_file::File::zero_time();
  r.tm_year = 2024 - 1900;
  r.tm_mon = 2;
  r.tm_mday = 5;
  r.tm_hour = 7;
  r.tm_min = 8;
  r.tm_sec = 9;
  r.tm_isdst = -1;
  const double t = Audio_file::File::make_time(r);
  EXPECT_EQ(Data::string_of_date(t), "2024-03-05");
  EXPECT_EQ(Data::string_of_date_time(t), "2024-03-05 07:08:09");
}

TEST(DataFormat, SizesAndRates) {
  EXPECT_EQ(Data::size_text(0), "");
  EXPECT_EQ(Data::size_text(1572864), "1.5 MB");
  EXPECT_EQ(Data::size_text(12 * 1048576LL), "12.0 MB");
  EXPECT_EQ(Data::sample_rate_text(0), "");
  EXPECT_EQ(Data::sample_rate_text(44100), "44.1 KHz");
  EXPECT_EQ(Data::sample_rate_text(8000), "8.0 KHz");
  EXPECT_EQ(Data::bit_rate_text(0.0), "");
  EXPECT_EQ(Data::bit_rate_text(320000.0), " 320 kbps");
  EXPECT_EQ(Data::bit_rate_text(1411200.0), "1411 kbps");
  EXPECT_EQ(Data::bit_rate_text(12345678.0), "12346 kbps");

  struct Case { const char* codec; const char* want; };
  const Case cases[] = {{"MP3", " 320 kbps"}, {"OGG", " 320 kbps"}, {"OPUS", " 320 kbps"},
                        {"FLAC", "44.1 KHz"},  {"WAV", "44.1 KHz"},  {"mp3", "44.1 KHz"},
                        {"", "44.1 KHz"}};
  for (const auto& c : cases) {
    Audio_file::Format::format f;
    f.codec = c.codec;
    f.rate = 44100;
    f.bitrate = 320000.0;
    EXPECT_EQ(Data::rate_text(f), c.want) << c.codec;
  }
}

TEST(DataFormat, Depths) {
  struct Case { double bitrate; int rate; int channels; int depth; const char* want; };
  const Case cases[] = {
      {1411200.0, 44100, 2, 16, "16"},   // WAV: exact
      {900000.0, 44100, 2, 16, "10.2"},  // FLAC: average coded bits
      {1650.0, 100, 1, 17, "17"},        // 16.5 rounds away from zero to the stored 17
      {1650.0, 100, 1, 16, "16.5"},
      {1025.0, 100, 1, 16, "10.3"},      // 10.25: the decimal half rounds up too
      {-1650.0, 100, 1, -17, "-17"},
      {0.0, 44100, 2, 16, ""},           // no bit rate
      {1411200.0, 0, 2, 16, ""},         // stream not analysed
      {1411200.0, 44100, 0, 16, ""},
  };
  for (const auto& c : cases) {
    Audio_file::Format::format f;
    f.bitrate = c.bitrate;
    f.rate = c.rate;
    f.channels = c.channels;
    f.depth = c.depth;
    EXPECT_EQ(Data::depth_text(f), c.want) << c.bitrate << " " << c.rate;
  }
}

TEST(DataFormat, MissingValues) {
  EXPECT_EQ(Data::nonzero_int(3, 0), "");
  EXPECT_EQ(Data::nonzero_int(3, 1), "  1");
  EXPECT_EQ(Data::nonzero_int(2, 123), "123");
  EXPECT_EQ(Data::nonzero_int(4, -5), "  -5");
  auto twice = [](double x) { return std::to_string(static_cast<int>(2 * x)); };
  EXPECT_EQ(Data::nonzero(0.0, twice, 0.0), "");
  EXPECT_EQ(Data::nonzero(0.0, twice, 2.0), "4");
  auto text = [](const std::string& v, int) { return v; };
  EXPECT_EQ(Data::nonempty(text, std::optional<std::string>(), 0), "");
  EXPECT_EQ(Data::nonempty(text, std::optional<std::string>("x"), 0), "x");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>(), 0), "[unknown]");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>(""), 0), "[unknown]");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>("x"), 0), "x");
  EXPECT_LT(Data::compare_length("ab", "abc"), 0);
  EXPECT_EQ(Data::compare_length("xy", "ab"), 0);
  EXPECT_GT(Data::compare_length("abc", ""), 0);
}

TEST(DataFormat, SprintfGrowsPastItsBuffer) {
  const std::string long_text(1000, 'x');
  EXPECT_EQ(Data::sprintf("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(Data::sprintf("%05.1f", 2.25), "002.2");
}

TEST(DataNames, SeparatorName) {
  EXPECT_EQ(Data::name_separator.size(), 160u);
  EXPECT_EQ(Data::name_separator.substr(0, 2), "\xC2\xB7");
  EXPECT_EQ(Data::name_separator.substr(158), "\xC2\xB7");
}

TEST(DataNames, FieldsOfName) {
  struct Case { std::string in; Strings want; };
  const Case cases[] = {
      {"Artist - Title", {"Artist", "Title"}},
      {"01 - Ann - Bob - Dan", {"01", "Ann", "Bob", "Dan"}},
      {"a-b - x", {"a-b", "x"}},
      {"a -", {"a -"}},
      {"a - ", {"a"}},
      {" - a", {" - a"}},
      {"", {}},
      {"-", {"-"}},
      {"x - - y", {"x", "- y"}},
      {"x -  - y", {"x", " - y"}},
      {"ab - cd - ", {"ab", "cd"}},
      {"x -- y", {"x -- y"}},
      {"Title", {"Title"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::fields_of_name(c.in), c.want) << '"' << c.in << '"';
}

TEST(DataNames, FieldsOfPath) {
  EXPECT_EQ(Data::fields_of_path("/m/07 - Band - Song.flac"), (Strings{"07", "Band", "Song"}));
  EXPECT_EQ(Data::fields_of_path("/m/a - b.c/Song.flac"), (Strings{"Song"}));
  EXPECT_EQ(Data::fields_of_path("Band - Song"), (Strings{"Band", "Song"}));
  EXPECT_EQ(Data::fields_of_path("separator://"),
            (Strings{Data::name_separator, Data::name_separator}));
  EXPECT_EQ(Data::fields_of_path("separator:x - y"),
            (Strings{Data::name_separator, Data::name_separator}));
}

TEST(DataNames, IntOfPos) {
  struct Case { const char* in; std::optional<int> want; };
  const Case cases[] = {
      {"03", 3},          {"CD1.05", 5},      {"1.2.3", 3},        {"-4", -4},
      {"+7", 7},          {"0x1F", 31},       {"0o17", 15},        {"0B101", 5},
      {"0u42", 42},       {"-0U4", -4},       {"1_000", 1000},     {"A1", std::nullopt},
      {"", std::nullopt}, {"3.", std::nullopt}, {" 3", std::nullopt}, {"0u", std::nullopt},
      {"0ux", std::nullopt}, {"0u0x1", std::nullopt}, {"_1", std::nullopt},
      {"2147483647", INT_MAX}, {"2147483648", std::nullopt}, {"-2147483648", INT_MIN},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::int_of_pos(c.in), c.want) << c.in;
}

TEST(DataNames, ArtistTitle) {
  EXPECT_EQ(Data::artist_title({}), std::nullopt);
  EXPECT_EQ(Data::artist_title({"x"}), (Data::artist_title_pair{"[unknown]", "x"}));
  EXPECT_EQ(Data::artist_title({"x", "y"}), (Data::artist_title_pair{"x", "y"}));
  EXPECT_EQ(Data::artist_title({"x", "y", "z"}), (Data::artist_title_pair{"x", "y - z"}));

  struct Case { Strings in; Data::pos_artist_title_triple want; };
  const Case cases[] = {
      {{"03", "A", "T"}, {2, "A", "T"}},
      {{"CD1.05", "A", "T"}, {4, "A", "T"}},
      {{"A1", "B", "T"}, {-1, "B", "T"}},
      {{"A", "T"}, {-1, "A", "T"}},
      {{"03", "T"}, {-1, "03", "T"}},
      {{"T"}, {-1, "[unknown]", "T"}},
      {{"1", "A", "B", "C"}, {0, "A", "B - C"}},
      {{"0", "A", "T"}, {-1, "A", "T"}},
      {{"-2147483648", "A", "T"}, {-2147483649LL, "A", "T"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::pos_artist_title(c.in), c.want) << c.in[0];
  EXPECT_EQ(Data::pos_artist_title({}), std::nullopt);
}

}  // namespace

// =============================================================================================
// Attribute texts of records

namespace {

using Data::attr;

Data::format_ptr make_format(const char* codec, int channels, int depth, int rate, double bitrate,
                             double time) {
  Audio_file::Format::format f;
  f.codec = codec;
  f.channels = channels;
  f.depth = depth;
  f.rate = rate;
  f.bitrate = bitrate;
  f.time = time;
  return std::make_shared<const Audio_file::Format::format>(f);
}

Audio_file::Meta::meta full_meta() {
  Audio_file::Meta::meta m;
  m.loaded = true;
  m.artist = "Ann";
  m.title = "Song";
  m.track_no = 7;
  m.track_total = 12;
  m.disc_no = 2;
  m.disc_total = 3;
  m.aartist = "Band";
  m.album = "Record";
  m.year = 1999;
  m.date = "1999-05-01";
  m.label = "Lab";
  m.country = "NL";
  m.length = 61.0;
  m.rating = 3;
  m.cover = Audio_file::Meta::picture{"image/png", 1, 1, false, std::string("\x89PNG\0x", 6)};
  return m;
}

Data::meta_ptr share(const Audio_file::Meta::meta& m) {
  return std::make_shared<const Audio_file::Meta::meta>(m);
}

}  // namespace

// The cached attributes, each in its own slot; none for the ten track attributes computed every
// time and the five that are not a track's.
TEST(DataAttr, MemoSlots) {
  const attr cached[] = {attr::FileSize,    attr::FileTime,   attr::Artist,   attr::Title,
                         attr::AlbumArtist, attr::AlbumTitle, attr::Length,   attr::Channels,
                         attr::Depth,       attr::SampleRate, attr::BitRate,  attr::Rate,
                         attr::Track,       attr::Tracks,     attr::Disc,     attr::Discs,
                         attr::DiscTrack,   attr::Date,       attr::Year,     attr::Rating};
  std::size_t uncached = 0;
  for (std::size_t i = 0; i < Data::attr_count; ++i) {
    const auto a = static_cast<attr>(i);
    const auto at = std::find(std::begin(cached), std::end(cached), a);
    if (at == std::end(cached)) {
      EXPECT_EQ(Data::memo_slot_of(a), std::nullopt) << i;
      ++uncached;
    } else {
      EXPECT_EQ(Data::memo_slot_of(a), static_cast<std::size_t>(at - std::begin(cached))) << i;
    }
  }
  EXPECT_EQ(uncached, 15u);
  EXPECT_EQ(Data::memo_slot_of(static_cast<attr>(Data::attr_count)), std::nullopt);
}

TEST(DataAttr, TrackTexts) {
  auto t = Data::make_track("/m/x/07 - Other - Name.flac");
  t->file->size = 1572864;
  t->set_format(make_format("FLAC", 2, 16, 44100, 900000.0, 3600.0));
  t->set_meta(share(full_meta()));
  struct Case { attr a; std::string want; };
  const Case cases[] = {
      {attr::Pos, ""},
      {attr::FilePath, "/m/x/07 - Other - Name.flac"},
      {attr::FileDir, "/m/x"},
      {attr::FileName, "07 - Other - Name.flac"},
      {attr::FileExt, ".flac"},
      {attr::FileSize, "1.5 MB"},
      {attr::FileTime, ""},
      {attr::Length, "1:00:00"},
      {attr::Codec, "FLAC"},
      {attr::Channels, " 2"},
      {attr::Depth, "10.2"},
      {attr::SampleRate, "44.1 KHz"},
      {attr::BitRate, " 900 kbps"},
      {attr::Rate, "44.1 KHz"},
      {attr::Artist, "Ann"},
      {attr::Title, "Song"},
      {attr::Track, "  7"},
      {attr::Tracks, " 12"},
      {attr::Disc, " 2"},
      {attr::Discs, " 3"},
      {attr::DiscTrack, " 2.07"},
      {attr::Cover, std::string("\x89PNG\0x", 6)},
      {attr::AlbumArtist, "Band"},
      {attr::AlbumTitle, "Record"},
      {attr::Date, "1999-05-01"},
      {attr::Year, "1999"},
      {attr::Country, "NL"},
      {attr::Label, "Lab"},
      {attr::Rating, "***"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Data::track_attr_string(*t, c.a), c.want) << static_cast<int>(c.a);
    EXPECT_EQ(Data::track_attr_string_(*t, c.a), c.want) << static_cast<int>(c.a);
  }
  // All at once (a sort's keys), on a track with no text cached, then with some cached: the same
  // texts, and each one with a display slot cached as the single reads cache it.
  auto fresh = Data::make_track("/m/x/07 - Other - Name.flac");
  fresh->file->size = 1572864;
  fresh->set_format(make_format("FLAC", 2, 16, 44100, 900000.0, 3600.0));
  fresh->set_meta(share(full_meta()));
  Data::track_attr_string(*fresh, attr::Title);
  std::vector<attr> attrs;
  for (const auto& c : cases) attrs.push_back(c.a);
  attrs.push_back(attr::Year);  // twice
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> texts(attrs.size(), "stale");
    Data::track_attr_strings(*fresh, attrs, texts);
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      EXPECT_EQ(texts[i], Data::track_attr_string_(*t, attrs[i])) << static_cast<int>(attrs[i]);
      if (const auto slot = Data::memo_slot_of(attrs[i])) {
        EXPECT_EQ(fresh->memo_slot(*slot), texts[i]) << static_cast<int>(attrs[i]);
      }
    }
  }
}

TEST(DataAttr, MissingPartsAndFallbacks) {
  // No format, no meta: names come from the file name, numbers are empty.
  auto bare = Data::make_track("/m/07 - Band - Song.flac");
  EXPECT_EQ(Data::track_attr_string(*bare, attr::Artist), "Band");
  EXPECT_EQ(Data::track_attr_string(*bare, attr::Title), "Song");
  EXPECT_EQ(Data::track_attr_string(*bare, attr::AlbumArtist), "[unknown]");
  EXPECT_EQ(Data::track_attr_string(*bare, attr::AlbumTitle), "[unknown]");
  for (attr a : {attr::Length, attr::Codec, attr::Depth, attr::Rate, attr::Track, attr::Date,
                 attr::Rating, attr::Cover, attr::FileSize})
    EXPECT_EQ(Data::track_attr_string(*bare, a), "") << static_cast<int>(a);

  auto plain = Data::make_track("/m/Song.flac");
  EXPECT_EQ(Data::track_attr_string(*plain, attr::Artist), "[unknown]");
  EXPECT_EQ(Data::track_attr_string(*plain, attr::Title), "Song");

  // A tag with empty names falls back to the file name too; the length comes from the tag.
  auto tagged = Data::make_track("/m/A - B.mp3");
  Audio_file::Meta::meta m;
  m.length = 59.9;
  m.year = 1999;
  m.track_no = 5;
  tagged->set_meta(share(m));
  tagged->set_format(make_format("MP3", 2, 0, 44100, 320000.0, 0.0));
  EXPECT_EQ(Data::track_attr_string(*tagged, attr::Artist), "A");
  EXPECT_EQ(Data::track_attr_string(*tagged, attr::Length), "0:59");
  EXPECT_EQ(Data::track_attr_string(*tagged, attr::Date), "1999");
  EXPECT_EQ(Data::track_attr_string(*tagged, attr::DiscTrack), "  5");
  EXPECT_EQ(Data::track_attr_string(*tagged, attr::Rate), " 320 kbps");
  m.year = 0;
  auto undated = Data::make_track("/m/a.mp3");
  undated->set_meta(share(m));
  EXPECT_EQ(Data::track_attr_string(*undated, attr::Date), "");

  // Separator rows: their name as artist and title, no "[unknown]" for the album columns.
  auto sep = Data::make_separator();
  EXPECT_EQ(Data::track_attr_string(*sep, attr::Artist), Data::name_separator);
  EXPECT_EQ(Data::track_attr_string(*sep, attr::Title), Data::name_separator);
  EXPECT_EQ(Data::track_attr_string(*sep, attr::AlbumTitle), "");
  EXPECT_EQ(Data::track_attr_string(*sep, attr::AlbumArtist), "");
  EXPECT_EQ(Data::track_attr_string(*sep, attr::FileExists), "true");

  auto entry = Data::make_track("/m/a.mp3");
  entry->pos = 0;
  EXPECT_EQ(Data::track_attr_string(*entry, attr::Pos), "  1");
  entry->pos = 122;
  EXPECT_EQ(Data::track_attr_string(*entry, attr::Pos), "123");
}

TEST(DataAttr, FileFacts) {
  const std::string here = std::string(VESK_TEST_DATA);
  Data::file f;
  EXPECT_EQ(Data::file_attr_string("/no/such/file.mp3", f, attr::FileExists), "false");
  EXPECT_EQ(Data::file_attr_string(here, f, attr::FileExists), "true");
  EXPECT_EQ(Data::file_attr_string("separator://", f, attr::FileExists), "true");
  EXPECT_EQ(Data::file_attr_string("/m/noext", f, attr::FileExt), "");
  Audio_file::File::Tm r = Audio_file::File::zero_time();
  r.tm_year = 2001 - 1900;
  r.tm_mon = 11;
  r.tm_mday = 31;
  r.tm_hour = 23;
  r.tm_min = 59;
  r.tm_sec = 58;
  r.tm_isdst = -1;
  f.time = Audio_file::File::make_time(r);
  EXPECT_EQ(Data::file_attr_string("/m/a", f, attr::FileTime), "2001-12-31 23:59:58");
}

TEST(DataAttr, AlbumAndArtistRows) {
  auto album = Data::make_album("/m/Record/");
  EXPECT_EQ(Data::album_attr_string(*album, attr::Artist), "");
  EXPECT_EQ(Data::album_attr_string(*album, attr::AlbumTitle), "[unknown]");
  album->meta = share(full_meta());
  album->set_memo(std::nullopt);
  EXPECT_EQ(Data::album_attr_string(*album, attr::Artist), "Ann");
  EXPECT_EQ(Data::album_attr_string(*album, attr::AlbumTitle), "Record");
  EXPECT_EQ(Data::album_attr_string(*album, attr::Length), "1:01");
  EXPECT_THROW(Data::album_attr_string(*album, attr::Pos), std::invalid_argument);

  const Data::artist none{"X", 0, 0};
  const Data::artist many{"Y", 12, 3456};
  EXPECT_EQ(Data::artist_attr_string(none, attr::Albums), "  0");
  EXPECT_EQ(Data::artist_attr_string(none, attr::Tracks), "   0");
  EXPECT_EQ(Data::artist_attr_string(many, attr::Albums), " 12");
  EXPECT_EQ(Data::artist_attr_string(many, attr::Tracks), "3456");
  EXPECT_EQ(Data::artist_attr_string(many, attr::Artist), "Y");
  EXPECT_THROW(Data::artist_attr_string(many, attr::Title), std::invalid_argument);
}

TEST(DataAttr, QueryTexts) {
  auto t = Data::make_track("/m/A - B.mp3");
  EXPECT_EQ(Data::query_attr_string(*t, attr::True), "T");
  EXPECT_EQ(Data::query_attr_string(*t, attr::False), "F");
  EXPECT_EQ(Data::query_attr_string(*t, attr::Title), "B");
  EXPECT_EQ(Data::query_attr_string(*t, attr::Now).size(), 19u);
  const std::string r = Data::query_attr_string(*t, attr::Random);
  ASSERT_FALSE(r.empty());
  EXPECT_LE(std::stoull(r), 4294967295ULL);
  EXPECT_THROW(Data::track_attr_string(*t, attr::Albums), std::invalid_argument);
  EXPECT_THROW(Data::track_attr_string(*t, attr::Now), std::invalid_argument);
}

TEST(DataAttr, CacheKeepsTextsUntilDropped) {
  auto t = Data::make_track("/m/a.mp3");
  EXPECT_FALSE(t->has_memo());
  EXPECT_EQ(Data::track_attr_string(*t, attr::FilePath), "/m/a.mp3");
  EXPECT_FALSE(t->has_memo());  // uncached attributes leave the cache alone
  auto m = full_meta();
  t->set_meta(share(m));
  EXPECT_EQ(Data::track_attr_string(*t, attr::Title), "Song");
  EXPECT_EQ(Data::track_attr_string(*t, attr::Label), "Lab");
  ASSERT_TRUE(Data::get_track_memo(*t));
  EXPECT_EQ(Data::get_track_memo(*t)->slots[3], "Song");

  m.title = "Other";
  m.label = "New";
  m.track_no = 0;
  t->set_meta(share(m));
  EXPECT_EQ(Data::track_attr_string(*t, attr::Title), "Song");  // cached
  EXPECT_EQ(Data::track_attr_string(*t, attr::Label), "New");   // never cached
  EXPECT_EQ(Data::track_attr_string(*t, attr::Track), "");      // empty: computed each time
  Data::set_track_memo(*t, std::nullopt);
  EXPECT_EQ(Data::track_attr_string(*t, attr::Title), "Other");
}

namespace {

// Tracks saved in a folder "/m/a/" of a tree as "library.bin" holds it; each load reads them
// back, their format and tags still in the saved bytes, which the tracks keep.
struct saved_folder {
  std::shared_ptr<const std::string> held;
  explicit saved_folder(std::vector<std::shared_ptr<Data::track>> tracks) {
    auto folder = Data::make_dir("/m/a/", "/m/", 1, nullptr);
    folder->set_tracks(
        std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(std::move(tracks)));
    auto root = Data::make_dir("", std::nullopt, -1, nullptr);
    root->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
        std::vector<std::shared_ptr<Data::dir>>{folder}));
    held = std::make_shared<const std::string>(Bin::encode(Data::Encode::dir(), *root));
  }
  Data::track_array load() const {
    Bin::Decode::State st{*held, 0, 0, held};
    return Data::Decode::dir(nullptr)(st)->children()->at(0)->tracks();
  }
};

}  // namespace

// A track read from "library.bin" and not yet read since gives a sort its texts from a reading
// of its stored bytes that is not kept: the same texts as the track read in full gives, on
// tracks one after another whose records differ in every way (the thread's reading is reused),
// each cached as the track's own, and the track left unread.
TEST(DataAttr, TextsOfTracksStillStoredAreThoseOfTheirRecords) {
  namespace Meta = Audio_file::Meta;
  const auto tags = [](std::string artist, std::string album, std::string track, int year,
                       std::string date) {
    Meta::meta m;
    m.loaded = true;
    m.artist = std::move(artist);
    m.title = "A title long enough to live outside the string itself";
    m.track = std::move(track);
    m.track_no = Meta::int_of_total_string(m.track);
    m.track_total = Meta::total_of_total_string(m.track);
    m.disc = "2/3";
    m.disc_no = 2;
    m.disc_total = 3;
    m.aartist = "Various Artists of a long compilation";
    m.album = std::move(album);
    m.year = year;
    m.date = std::move(date);
    m.date_secs = m.date.empty() ? Meta::invalid_date : Meta::date_of_string(m.date);
    m.label = "Lab";
    m.country = "NL";
    m.length = 61.5;
    m.rating = 4;
    return m;
  };
  struct Case {
    const char* path;
    bool format;
    std::optional<Meta::meta> meta;
  };
  const Case cases[] = {
      {"/m/a/01 - Long Artist Name Here - Song.flac", true,
       tags("An artist whose name is long", "An album whose title is long", "1/12", 1999,
            "1999-05-01")},
      // No records: the names come from the file name, and no earlier reading may show.
      {"/m/a/02 - Band - Other.flac", false, std::nullopt},
      {"/m/a/03 - Band - Third.mp3", true, tags("", "", "", 2004, "")},
      {"/m/a/04.ogg", false, tags("Short", "Rec", "7", 1975, "1975")},
      {"/m/a/05 - X - Y.opus", true, std::nullopt},
      {"/m/a/06.flac", true, tags("Caf\xC3\xA9 \xE6\x9D\xB1", "\xC3\x89t\xC3\xA9", "12/9", 0, "2001-12-24")},
      // Some texts from the tag, the album from the file's folder.
      {"/m/a/07 - Band - Song.flac", true, tags("Band", "", "007/x", 1990, "")},
  };
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (const Case& c : cases) {
    auto t = Data::make_track(c.path);
    t->file->size = 4'000'000;
    if (c.format) t->set_format(make_format("FLAC", 2, 16, 44100, 900000.0, 245.0));
    if (c.meta) t->set_meta(share(*c.meta));
    tracks.push_back(t);
  }
  const saved_folder saved(tracks);
  const auto stored = saved.load();
  const auto read = saved.load();
  ASSERT_EQ(stored->size(), std::size(cases));

  std::vector<attr> attrs;
  for (std::size_t a = 0; a < static_cast<std::size_t>(attr::Albums); ++a)
    attrs.push_back(static_cast<attr>(a));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < stored->size(); ++i) {
      Data::track& t = *stored->at(i);
      std::vector<std::string> texts(attrs.size(), "stale");
      Data::track_attr_strings(t, attrs, texts);
      for (std::size_t k = 0; k < attrs.size(); ++k) {
        EXPECT_EQ(texts[k], Data::track_attr_string_(*read->at(i), attrs[k]))
            << cases[i].path << " " << static_cast<int>(attrs[k]);
        if (const auto slot = Data::memo_slot_of(attrs[k]); slot && !texts[k].empty()) {
          EXPECT_EQ(t.memo_slot(*slot), texts[k]) << cases[i].path << " " << static_cast<int>(attrs[k]);
        }
      }
      // Still its stored bytes: the year is read from them.
      if (cases[i].meta && cases[i].meta->year != 0) {
        EXPECT_EQ(t.stored_year(false), cases[i].meta->year) << cases[i].path;
      }
    }
  }
}

TEST(DataAttrThreads, CacheWhileTagsChange) {
  auto t = Data::make_track("/m/a.mp3");
  auto m = full_meta();
  m.title = "T-first";
  t->set_meta(share(m));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      auto next = m;
      next.title = "T" + std::to_string(i);
      t->set_meta(share(next));
      Data::set_track_memo(*t, std::nullopt);
    }
    done = true;
  });
  std::size_t reads = 0;
  while (!done || reads == 0) {
    EXPECT_EQ(Data::track_attr_string(*t, attr::Title).substr(0, 1), "T");
    ++reads;
  }
  writer.join();
  // Replacing the tag, then dropping the cache, never leaves an old title behind.
  EXPECT_EQ(Data::track_attr_string(*t, attr::Title), "T1999");
}

// Sorts on two threads make the texts of tracks still in their stored bytes, each from its own
// reading, while a third replaces the tags and drops the cache: a text is the old tag's or the
// new one's, and none of the old stays behind.
TEST(DataAttrThreads, TextsOfStoredTracksWhileTagsChange) {
  constexpr int count = 64;
  std::vector<std::shared_ptr<Data::track>> made;
  for (int i = 0; i < count; ++i) {
    auto t = Data::make_track("/m/a/" + std::to_string(i) + ".flac");
    auto m = full_meta();
    m.title = "Old title of track " + std::to_string(i);
    t->set_meta(share(m));
    made.push_back(t);
  }
  const auto tracks = saved_folder(made).load();
  ASSERT_EQ(tracks->size(), static_cast<std::size_t>(count));

  const std::vector<attr> attrs{attr::Artist, attr::Title, attr::Year};
  std::atomic<bool> done{false};
  const auto sort = [&] {
    std::vector<std::string> texts(attrs.size());
    do {
      for (int i = 0; i < count; ++i) {
        Data::track_attr_strings(*tracks->at(static_cast<std::size_t>(i)), attrs, texts);
        EXPECT_EQ(texts[0], "Ann");
        EXPECT_TRUE(texts[1] == "Old title of track " + std::to_string(i) || texts[1] == "New")
            << texts[1];
        EXPECT_EQ(texts[2], "1999");
      }
    } while (!done);
  };
  std::thread first(sort), second(sort);
  for (int i = 0; i < count; ++i) {
    auto m = full_meta();
    m.title = "New";
    tracks->at(static_cast<std::size_t>(i))->set_meta(share(m));
    Data::set_track_memo(*tracks->at(static_cast<std::size_t>(i)), std::nullopt);
  }
  done = true;
  first.join();
  second.join();
  std::vector<std::string> texts(attrs.size());
  for (const auto& t : *tracks) {
    Data::track_attr_strings(*t, attrs, texts);
    EXPECT_EQ(texts[1], "New");
    EXPECT_EQ(t->memo_slot(*Data::memo_slot_of(attr::Title)), "New");
  }
}

// A track of the kept-texts tests: its title, year and tags otherwise full.
std::shared_ptr<Data::track> titled(const std::string& path, const std::string& title, int year = 1999) {
  auto t = Data::make_track(path);
  auto m = full_meta();
  m.title = title;
  m.year = year;
  m.date.clear();
  t->set_meta(share(m));
  return t;
}

void retitle(Data::track& t, const std::string& title, int year = 1999) {
  auto m = *t.meta();
  m.title = title;
  m.year = year;
  t.set_meta(share(m));
}

// Type-ahead keeps a column's texts in row order: after every kind of change to the rows or
// their texts, each row's text is the one the track gives now.
TEST(DataAttr, KeptTextsFollowEveryChange) {
  using rows_t = std::vector<std::shared_ptr<Data::track>>;
  struct Case {
    const char* name;
    attr a;
    std::function<void(rows_t&)> change;
  };
  const Case cases[] = {
      {"nothing changes", attr::Title, [](rows_t&) {}},
      {"tags replaced, cache dropped", attr::Title,
       [](rows_t& r) {
         retitle(*r[1], "Zed");
         Data::set_track_memo(*r[1], std::nullopt);
       }},
      {"tags replaced, cache kept", attr::Title, [](rows_t& r) { retitle(*r[1], "Zed"); }},
      {"cache replaced", attr::Title,
       [](rows_t& r) {
         Data::memo m;
         m.slots[*Data::memo_slot_of(attr::Title)] = "Zed";
         Data::set_track_memo(*r[1], m);
       }},
      {"one cached text replaced", attr::Title,
       [](rows_t& r) { r[1]->set_memo_slot(*Data::memo_slot_of(attr::Title), "Zed"); }},
      {"one cached text dropped", attr::Title,
       [](rows_t& r) {
         retitle(*r[1], "Zed");
         r[1]->set_memo_slot(*Data::memo_slot_of(attr::Title), "");
       }},
      {"another track in a row", attr::Title, [](rows_t& r) { r[1] = titled("/m/other.flac", "Zed"); }},
      {"a track freed, a new one made", attr::Title,
       [](rows_t& r) {
         r[1].reset();  // its memory is likely the new track's
         r[1] = titled("/m/b.flac", "Zed");
       }},
      {"one text replaced, then many more elsewhere", attr::Title,
       [](rows_t& r) {
         r[1]->set_memo_slot(*Data::memo_slot_of(attr::Title), "Zed");
         auto other = titled("/m/other.flac", "Other");
         for (int i = 0; i < 1100; ++i)
           other->set_memo_slot(*Data::memo_slot_of(attr::Title), "Other" + std::to_string(i % 2));
       }},
      {"one text replaced among many tracks", attr::Title,
       [](rows_t& r) {
         r[1]->set_memo_slot(*Data::memo_slot_of(attr::Title), "Zed");
         for (int i = 0; i < 300; ++i) {
           auto other = titled("/m/other.flac", "Other");
           Data::track_attr_string(*other, attr::Title);
         }
       }},
      {"rows reordered", attr::Title, [](rows_t& r) { std::swap(r[0], r[2]); }},
      {"rows removed", attr::Title, [](rows_t& r) { r.erase(r.begin()); }},
      {"rows added", attr::Title, [](rows_t& r) { r.push_back(titled("/m/d.flac", "Zed")); }},
      {"an empty text, not cached", attr::Year, [](rows_t& r) { retitle(*r[1], "Bee", 2001); }},
      {"an attribute without a cache slot", attr::Label,
       [](rows_t& r) {
         auto m = *r[1]->meta();
         m.label = "Zed";
         r[1]->set_meta(share(m));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_t rows{titled("/m/a.flac", "Ant"), titled("/m/b.flac", "Bee", 0), titled("/m/c.flac", "Cat")};
    Data::kept_texts kept;
    std::string text = "stale";
    // Another column read first: the kept texts follow the column asked for.
    for (std::size_t i = 0; i < rows.size(); ++i) kept.text(rows, i, attr::Artist, text);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        kept.text(rows, i, c.a, text);
        EXPECT_EQ(text, Data::track_attr_string(*rows[i], c.a)) << i;
      }
    }
    // A text changed elsewhere moves the epoch: the kept texts, checked against their tracks
    // once, then follow the record of moves.
    auto elsewhere = titled("/m/elsewhere.flac", "Else");
    Data::track_attr_string(*elsewhere, attr::Title);
    elsewhere->set_memo_slot(*Data::memo_slot_of(attr::Title), "Elsewhere");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      kept.text(rows, i, c.a, text);
      EXPECT_EQ(text, Data::track_attr_string(*rows[i], c.a)) << i;
    }
    c.change(rows);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        kept.text(rows, i, c.a, text);
        EXPECT_EQ(text, Data::track_attr_string(*rows[i], c.a)) << i;
      }
    }
  }
}

// A long table whose texts outgrow the packing threshold: after the epoch moves, part of it is
// read again and then reordered over and over, so that the kept bytes are packed while other
// rows still hold texts of the old epoch. Every reading gives the track's text now.
TEST(DataAttr, KeptTextsPackedAfterTheEpochMoved) {
  std::vector<std::shared_ptr<Data::track>> rows;
  for (int i = 0; i < 64; ++i)
    rows.push_back(titled("/m/" + std::to_string(i) + ".flac", std::to_string(i) + std::string(100, 'x')));
  Data::kept_texts kept;
  std::string text;
  auto read = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      kept.text(rows, i, attr::Title, text);
      ASSERT_EQ(text, Data::track_attr_string(*rows[i], attr::Title)) << i;
    }
  };
  read(rows.size());
  const std::uint64_t before = Data::display_text_epoch();
  retitle(*rows[0], "Zed");
  Data::set_track_memo(*rows[0], std::nullopt);
  ASSERT_NE(Data::display_text_epoch(), before);
  for (int round = 0; round < 8; ++round) {
    read(32);
    std::reverse(rows.begin(), rows.begin() + 32);
  }
  read(rows.size());
  read(rows.size());
}

// Rows that moved keep their tracks' texts: a long table reversed, narrowed or shuffled, with
// one track's text changed on the way, gives each row the text its track gives now. The changed
// tracks lie past the first rows, which a key reads before it looks for texts by their tracks.
TEST(DataAttr, KeptTextsFollowRowsThatMoved) {
  using rows_t = std::vector<std::shared_ptr<Data::track>>;
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  struct Case {
    const char* name;
    std::function<void(rows_t&)> change;
  };
  const Case cases[] = {
      {"reversed", [](rows_t& r) { std::reverse(r.begin(), r.end()); }},
      {"reversed, a text replaced",
       [&](rows_t& r) {
         std::reverse(r.begin(), r.end());
         r[100]->set_memo_slot(title, "Zed");
       }},
      {"reversed, a track freed and a new one made",
       [](rows_t& r) {
         std::reverse(r.begin(), r.end());
         r[100].reset();  // its memory is likely the new track's
         r[100] = titled("/m/new.flac", "Zed");
       }},
      {"every other row left, tags replaced and a text dropped",
       [&](rows_t& r) {
         rows_t left;
         for (std::size_t i = 0; i < r.size(); i += 2) left.push_back(r[i]);
         retitle(*r[180], "Zed");
         r[180]->set_memo_slot(title, "");
         r.swap(left);
       }},
      {"shuffled, tags replaced and the cache dropped",
       [](rows_t& r) {
         std::shuffle(r.begin(), r.end(), std::mt19937(7));
         retitle(*r[150], "Zed");
         Data::set_track_memo(*r[150], std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_t rows;
    for (int i = 0; i < 200; ++i) rows.push_back(titled("/m/" + std::to_string(i) + ".flac", "T" + std::to_string(i)));
    Data::kept_texts kept;
    std::string text;
    auto read = [&] {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        kept.text(rows, i, attr::Title, text);
        EXPECT_EQ(text, Data::track_attr_string(*rows[i], attr::Title)) << i;
      }
    };
    read();
    c.change(rows);
    read();
    read();
  }
}

// A table read for the first time takes the cached texts of the rows ahead in batches: rows
// whose texts were cached or not, empty texts, rows that kept a text already, a track in two
// rows, and rows ahead that change after the batch took them but before they are asked for,
// each row gives the text its track gives now.
TEST(DataAttr, KeptTextsReadAhead) {
  using rows_t = std::vector<std::shared_ptr<Data::track>>;
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  struct Case {
    const char* name;
    attr a;
    std::function<void(rows_t&)> before;  // before the first row is asked for
    std::function<void(rows_t&)> ahead;   // once the first rows were asked for
  };
  const auto cache_every = [](std::size_t step, attr a) {
    return [step, a](rows_t& r) {
      for (std::size_t i = 0; i < r.size(); i += step) Data::track_attr_string(*r[i], a);
    };
  };
  const auto nothing = [](rows_t&) {};
  const Case cases[] = {
      {"every text cached", attr::Title, cache_every(1, attr::Title), nothing},
      {"no text cached", attr::Title, nothing, nothing},
      {"every third text cached", attr::Title, cache_every(3, attr::Title), nothing},
      {"empty texts", attr::Year, cache_every(1, attr::Year), nothing},
      {"a track in two rows", attr::Title,
       [&](rows_t& r) {
         r[20] = r[5];
         r[90] = r[5];
         cache_every(1, attr::Title)(r);
       },
       nothing},
      {"a cached text replaced ahead", attr::Title, cache_every(1, attr::Title),
       [&](rows_t& r) { r[20]->set_memo_slot(title, "Zed"); }},
      {"tags replaced and the cache dropped ahead", attr::Title, cache_every(1, attr::Title),
       [](rows_t& r) {
         retitle(*r[30], "Zed");
         Data::set_track_memo(*r[30], std::nullopt);
       }},
      {"another track ahead", attr::Title, cache_every(1, attr::Title),
       [](rows_t& r) { r[40] = titled("/m/other.flac", "Zed"); }},
      {"a track ahead freed, a new one made", attr::Title, cache_every(1, attr::Title),
       [](rows_t& r) {
         r[40].reset();  // its memory is likely the new track's
         r[40] = titled("/m/new.flac", "Zed");
         Data::track_attr_string(*r[40], attr::Title);
       }},
      {"rows ahead swapped", attr::Title, cache_every(1, attr::Title),
       [](rows_t& r) { std::swap(r[20], r[50]); }},
      {"rows ahead removed", attr::Title, cache_every(1, attr::Title),
       [](rows_t& r) { r.erase(r.begin() + 20, r.begin() + 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_t rows;
    for (int i = 0; i < 150; ++i)
      rows.push_back(
          titled("/m/" + std::to_string(i) + ".flac", "T" + std::to_string(i), i % 4 ? 1999 : 0));
    c.before(rows);
    Data::kept_texts kept;
    std::string text = "stale";
    auto read = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        kept.text(rows, i, c.a, text);
        EXPECT_EQ(text, Data::track_attr_string(*rows[i], c.a)) << i;
      }
    };
    read(0, 10);
    c.ahead(rows);
    read(10, rows.size());
    read(0, rows.size());
    read(0, rows.size());
  }
}

// What moves the display text epoch: a cached text that a reader may have seen changing or
// going, not a slot filled for the first time (rows drawn then leave kept texts standing).
TEST(DataAttr, DisplayTextEpoch) {
  auto t = titled("/m/a.flac", "Ant");
  auto moves = [](auto&& f) {
    const std::uint64_t before = Data::display_text_epoch();
    f();
    return Data::display_text_epoch() != before;
  };
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  EXPECT_FALSE(moves([&] { Data::set_track_memo(*t, std::nullopt); }));  // none to drop
  EXPECT_FALSE(moves([&] { Data::track_attr_string(*t, attr::Title); }));
  EXPECT_FALSE(moves([&] { Data::track_attr_string(*t, attr::Artist); }));
  EXPECT_FALSE(moves([&] { t->set_memo_slot(title, "Ant"); }));
  EXPECT_TRUE(moves([&] { t->set_memo_slot(title, "Bee"); }));
  EXPECT_TRUE(moves([&] { t->set_memo_slot(title, ""); }));
  EXPECT_TRUE(moves([&] { Data::set_track_memo(*t, std::nullopt); }));
  Data::track_attr_string(*t, attr::Title);
  EXPECT_TRUE(moves([&] { t.reset(); }));
  EXPECT_FALSE(moves([&] { titled("/m/b.flac", "Bee").reset(); }));  // no cache made
  auto album = Data::make_album("/m/x.m3a");
  album->set_memo_slot(title, "Ant");
  EXPECT_TRUE(moves([&] { album->set_memo(std::nullopt); }));
  album->set_memo_slot(title, "Ant");
  EXPECT_TRUE(moves([&] { album.reset(); }));
}

// Whether a track's display texts as read at an epoch still stand: only a change of the track's
// own cache, or a new track (it may lie where another was), says no.
TEST(DataAttr, MemoKeptSince) {
  using ptr = std::shared_ptr<Data::track>;
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  struct Case {
    const char* name;
    bool kept;
    std::function<void(ptr&, Data::track& other)> change;
  };
  const Case cases[] = {
      {"nothing", true, [](ptr&, Data::track&) {}},
      {"a slot filled", true, [](ptr& t, Data::track&) { Data::track_attr_string(*t, attr::Artist); }},
      {"a text set as it was", true, [&](ptr& t, Data::track&) { t->set_memo_slot(title, "Ant"); }},
      {"another track's text replaced", true, [&](ptr&, Data::track& o) { o.set_memo_slot(title, "Zed"); }},
      {"tags replaced, cache kept", true, [](ptr& t, Data::track&) { retitle(*t, "Zed"); }},
      {"a text replaced", false, [&](ptr& t, Data::track&) { t->set_memo_slot(title, "Zed"); }},
      {"a text dropped", false, [&](ptr& t, Data::track&) { t->set_memo_slot(title, ""); }},
      {"the cache dropped", false, [](ptr& t, Data::track&) { Data::set_track_memo(*t, std::nullopt); }},
      {"the cache replaced", false, [](ptr& t, Data::track&) { Data::set_track_memo(*t, Data::memo{}); }},
      {"a track freed, a new one made", false,
       [](ptr& t, Data::track&) {
         t.reset();  // its memory is likely the new track's
         t = titled("/m/a.flac", "Ant");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = titled("/m/a.flac", "Ant");
    auto other = titled("/m/b.flac", "Bee");
    Data::track_attr_string(*t, attr::Title);
    Data::track_attr_string(*other, attr::Title);
    const std::uint64_t at = Data::display_text_epoch();
    c.change(t, *other);
    // The epoch moves on, as other records change.
    other->set_memo_slot(title, "Other");
    EXPECT_EQ(t->memo_kept_since(at), c.kept);
  }
}

// The record of moves names the tracks whose display texts changed between two epochs, as far
// back as it reaches.
TEST(DataAttr, DisplayTextChanges) {
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  auto a = titled("/m/a.flac", "Ant");
  auto b = titled("/m/b.flac", "Bee");
  auto c = titled("/m/c.flac", "Cat");
  for (auto* t : {&a, &b, &c}) Data::track_attr_string(**t, attr::Title);
  auto album = Data::make_album("/m/x.m3a");
  album->set_memo_slot(title, "Ant");
  const Data::track* freed = b.get();
  const std::uint64_t from = Data::display_text_epoch();
  a->set_memo_slot(title, "Zed");
  album->set_memo(std::nullopt);
  b.reset();
  c->set_memo_slot(title, "Cat");  // the same text: no move
  const std::uint64_t to = Data::display_text_epoch();
  std::vector<const Data::track*> changed;
  ASSERT_TRUE(Data::display_text_changes(from, to, changed));
  EXPECT_EQ(changed, (std::vector<const Data::track*>{a.get(), freed}));
  changed.clear();
  EXPECT_TRUE(Data::display_text_changes(to, to, changed));
  EXPECT_TRUE(changed.empty());
  EXPECT_FALSE(Data::display_text_changes(to, from, changed));
  EXPECT_FALSE(Data::display_text_changes(from, to + 1, changed));
  for (int i = 0; i < 1100; ++i) a->set_memo_slot(title, std::to_string(i));
  EXPECT_FALSE(Data::display_text_changes(from, to, changed));
}

// Type-ahead reads kept texts on the main thread while the updater retitles tracks: once the
// writer is done, every row reads the title it was given last.
TEST(DataAttrThreads, KeptTextsWhileTagsChange) {
  std::vector<std::shared_ptr<Data::track>> rows;
  for (int i = 0; i < 8; ++i) rows.push_back(titled("/m/" + std::to_string(i) + ".flac", "T-first"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; n < 2000; ++n) {
      Data::track& t = *rows[static_cast<std::size_t>(n % 8)];
      retitle(t, "T" + std::to_string(n));
      Data::set_track_memo(t, std::nullopt);
    }
    done = true;
  });
  Data::kept_texts kept;
  std::string text;
  std::size_t reads = 0;
  while (!done || reads == 0) {
    for (std::size_t i = 0; i < rows.size(); ++i, ++reads) {
      kept.text(rows, i, attr::Title, text);
      EXPECT_EQ(text.substr(0, 1), "T");
    }
  }
  writer.join();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kept.text(rows, i, attr::Title, text);
    EXPECT_EQ(text, "T" + std::to_string(1992 + i));
  }
}

// Tables read for the first time, their rows' texts taken in batches, while another thread
// replaces and drops those texts: every text read is one the track had, and once the changes
// stop, fresh and long-kept texts alike are the tracks' texts.
TEST(DataAttrThreads, KeptTextsReadAheadWhileTextsChange) {
  const std::size_t title = *Data::memo_slot_of(attr::Title);
  std::vector<std::shared_ptr<Data::track>> rows;
  for (int i = 0; i < 200; ++i) {
    rows.push_back(titled("/m/" + std::to_string(i) + ".flac", "T-first"));
    Data::track_attr_string(*rows.back(), attr::Title);
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; n < 3000; ++n) {
      Data::track& t = *rows[static_cast<std::size_t>(n * 7 % 200)];
      if (n % 5 == 0) {
        retitle(t, "T" + std::to_string(n));
        Data::set_track_memo(t, std::nullopt);
      } else {
        t.set_memo_slot(title, "T" + std::to_string(n));
      }
    }
    done = true;
  });
  Data::kept_texts kept;
  std::string text;
  std::size_t rounds = 0;
  while (!done || rounds == 0) {
    Data::kept_texts fresh;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      fresh.text(rows, i, attr::Title, text);
      EXPECT_EQ(text.substr(0, 1), "T");
      kept.text(rows, i, attr::Title, text);
      EXPECT_EQ(text.substr(0, 1), "T");
    }
    ++rounds;
  }
  writer.join();
  Data::kept_texts fresh;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string want = Data::track_attr_string(*rows[i], attr::Title);
    fresh.text(rows, i, attr::Title, text);
    EXPECT_EQ(text, want) << i;
    kept.text(rows, i, attr::Title, text);
    EXPECT_EQ(text, want) << i;
  }
}

TEST(DataAttr, CompareDirToleratesMalformedNames) {
  auto a = Data::make_dir("/m/\xFF" "a/", std::string("/m/"), 1, nullptr);
  auto b = Data::make_dir("/m/b/", std::string("/m/"), 1, nullptr);
  auto c = Data::make_dir("/m/\xC3\xA1/", std::string("/m/"), 1, nullptr);  // á
  EXPECT_NO_THROW(Data::compare_dir(*a, *b));
  EXPECT_EQ(Data::compare_dir(*b, *b), 0);
  EXPECT_LT(Data::compare_dir(*c, *b), 0);
  EXPECT_GT(Data::compare_dir(*b, *c), 0);
}
