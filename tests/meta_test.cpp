/*
 * Checks how tags become metadata records, from the parsing of single numbers and dates up to
 * whole files. The early tests build ID3v2 and Vorbis tags in memory and pass them to meta_of_tag;
 * the later ones write or copy small files and go through load, where the extension chooses the
 * reader. Warnings leave through a global hook, so a capture object must exist before the call it
 * observes, and many tests compare the exact messages. Dates are local midnights, so tests with
 * absolute values set the time zone first. The last parts compare fixtures with a manifest, with
 * cut-off copies and with files of awkward shapes.
 */
#include "meta.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "file.hpp"
#include "format.hpp"
#include "hostile_shapes.hpp"
#include "manifest.hpp"

namespace Meta = Audio_file::Meta;
namespace Id3v2 = Audio_file::Id3v2;
namespace Vorbis = Audio_file::Vorbis;

namespace {

const std::string data_dir = VESK_TEST_DATA;

using Warnings = std::vector<std::string>;

// Collects the warnings of the calls made while it lives.
class Warnings_capture {
 public:
  // The hook keeps a pointer to this object, so it must stay where it was made. A second capture
  // takes over from the first, which then receives nothing more.
  Warnings_capture() {
    Meta::warn_hook = [this](const std::string& path, const std::string& message) {
      paths.push_back(path);
      messages.push_back(message);
    };
  }
  // Installs a silent hook instead of putting the previous one back, so after a nested capture
  // ends the outer one stays deaf.
  ~Warnings_capture() { Meta::warn_hook = [](const std::string&, const std::string&) {}; }
  Warnings messages;
  Warnings paths;
};

Id3v2::frame frame(std::string id, std::vector<std::string> texts) {
  Id3v2::frame f;
  f.id = std::move(id);
  f.texts = std::move(texts);
  return f;
}

Id3v2::frame apic(std::string mime, std::string data, int type = 3) {
  Id3v2::frame f;
  f.id = "APIC";
  f.picture = Id3v2::apic{type, std::move(mime), "", std::move(data)};
  return f;
}

// Builds the parsed tag directly, with no bytes involved. The version is 4 even where tests use
// the year and day frames of ID3v2.3: the lookup goes by frame ids.
Meta::tag id3v2(std::vector<Id3v2::frame> frames) {
  Id3v2::tag t;
  t.header.version = 4;
  t.frames = std::move(frames);
  return t;
}

Meta::tag vorbis(std::vector<std::pair<std::string, std::string>> comments,
                 std::vector<Vorbis::flac_picture> pictures = {}) {
  Vorbis::tag t;
  t.vendor = "test";
  for (auto& [key, value] : comments) t.comments.push_back(Vorbis::comment{0, key, value});
  t.pictures = std::move(pictures);
  return t;
}

// Most significant byte first, the order that PNG chunks and FLAC picture blocks use.
std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The signature and IHDR chunk of a PNG picture; nothing after them is read.
std::string png(std::uint32_t width, std::uint32_t height) {
  // Lengths are passed for the literals because one holds zero bytes, where a plain conversion
  // would stop. The 13 is IHDR's data size: 4 for the width, 4 for the height and 5 more. The
  // checksum is simply 0, so the reader under test must not depend on it.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

// Start of image, then a frame header of the given kind (C0 baseline, C2 progressive).
std::string jpeg(unsigned char sof, int width, int height) {
  // Height comes before width, each in two bytes with the high one first: a width of 640 is 02 80.
  // The zeros at the end fill up the rest of the header.
  std::string s = "\xFF\xD8\xFF";
  s += static_cast<char>(sof);
  s += std::string("\x00\x11\x08", 3);
  s += static_cast<char>(height >> 8);
  s += static_cast<char>(height);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(width);
  return s + std::string(12, '\0');
}

// The stated width and height are independent of the picture data, which lets tests make the two
// disagree.
Vorbis::flac_picture flac_picture(std::string mime, int width, int height, std::string data) {
  Vorbis::flac_picture p;
  p.picture_type = 3;
  p.mime = std::move(mime);
  p.width = width;
  p.height = height;
  p.data = std::move(data);
  return p;
}

// Dates are local midnight; pin the zone for the absolute values.
void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(MetaParse, NumbersAndTotals) {
  struct Case {
    const char* text;
    int number, total;
  };
  // Both sides of the slash are judged on their own and a bad one gives 0: "99999999999/1"
  // overflows on the left but keeps its total 1. In "3/12/1" the total is the text "12/1", which
  // is no number. Prefixes and underscores are accepted, so "1_0/0b11" is 10 and 3, but spaces are
  // not.
  const Case cases[] = {{"3/12", 3, 12},  {"3", 3, 0},     {"/12", 0, 12},    {"0x0A", 10, 0},
                        {" 3", 0, 0},     {"3/ 12", 3, 0}, {"1_0/0b11", 10, 3}, {"", 0, 0},
                        {"3/12/1", 3, 0}, {"-2/+4", -2, 4}, {"99999999999/1", 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Meta::int_of_total_string(c.text), c.number) << c.text;
    EXPECT_EQ(Meta::total_of_total_string(c.text), c.total) << c.text;
  }
}

TEST(MetaParse, YearsAndDates) {
  use_utc();
  struct Year {
    const char* text;
    int year;
  };
  const Year years[] = {{"????", 1}, {"2001-05-03", 2001}, {"abc", 0}, {"2001", 2001},
                        {"", 0},     {"???\?-01-01", 1},   {"19xx", 0}, {"0x7D1", 2001}};
  for (const auto& c : years) EXPECT_EQ(Meta::year_of_string(c.text), c.year) << c.text;

  // From the start of 1970 to 2001-05-03 there are 11445 days, times 86400 seconds.
  EXPECT_DOUBLE_EQ(Meta::date(2001, 5, 3), 988'848'000.0);
  EXPECT_DOUBLE_EQ(Meta::date(1970, 1, 1), 0.0);
  struct Date {
    const char* text;
    int year, month, day;
  };
  // A missing or unreadable month or day becomes 1, and a bad month takes the day with it:
  // "2001-x-5" is the first of January. "2001-02-30" is passed on as it stands, so the expectation
  // only says that both ways to the date agree.
  const Date dates[] = {
      {"2001-05-03", 2001, 5, 3}, {"2001", 2001, 1, 1},     {"", 1, 1, 1},
      {"19xx", 0, 1, 1},          {"2001-?\?-?\?", 2001, 1, 1}, {"2001-x-5", 2001, 1, 1},
      {"2001-07", 2001, 7, 1},    {"1969-12-31", 1969, 12, 31}, {"2001-02-30", 2001, 2, 30},
  };
  for (const auto& c : dates)
    EXPECT_DOUBLE_EQ(Meta::date_of_string(c.text), Meta::date(c.year, c.month, c.day)) << c.text;
  // Numbers beyond the calendar record give no date instead of a wrapped one.
  EXPECT_EQ(Meta::date_of_string("2001-9999999999-1"), Meta::invalid_date);
}

// A search's texts of a stored date ask whether it converts to 0.0 only when it may.
TEST(MetaParse, DatesThatMayBeTheEpoch) {
  // Texts close to the epoch matter because local midnight moves with the zone. In TZ notation a
  // plus sign means behind UTC, so under XXX+24 the midnight of 1969-12-31 falls on second 0.
  const char* const texts[] = {"1970-01-01", "1970",       "1969-12-31", "1971-00-00", "1971",
                               "1971-01-01", "1970-13-01", "1970-00-00", "????",       "",
                               "19xx",       "0x7B3",      "1970-1-1",   "2001-05-03", "0-0-0"};
  // Zones as far from UTC as they go, and one with an offset in seconds.
  for (const char* zone : {"UTC", "XXX-14", "XXX+12", "XXX-5:49:12", "XXX+24"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (const char* text : texts) {
      // The promise is one-sided: "false" must be right in each zone, while "true" may be a false
      // alarm that only costs the caller a conversion.
      if (!Meta::date_may_be_epoch(text)) {
        EXPECT_NE(Meta::date_of_string(text), 0.0) << text << " in " << zone;
      }
    }
  }
  // The zone belongs to the process, so it is set back before the checks that expect UTC.
  use_utc();
  EXPECT_EQ(Meta::date_of_string("1970-01-01"), 0.0);
  EXPECT_TRUE(Meta::date_may_be_epoch("1970-01-01"));
  EXPECT_TRUE(Meta::date_may_be_epoch("????"));
  EXPECT_FALSE(Meta::date_may_be_epoch("1971-00-00"));
  EXPECT_FALSE(Meta::date_may_be_epoch("2001-05-03"));
}

TEST(MetaParse, ArtistsOfArtist) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // The text is cut at " & " and " feat. ", spaces included, and the parts come out last first. A
  // cut needs text on both sides, so " & Y" gives nothing. In "A &  & B" the rest after the first
  // cut is " & B", which has nothing before its separator and stays whole.
  const Case cases[] = {
      {"X & Y", {"Y", "X"}},
      {"X & Y feat. Z", {"Z", "Y", "X"}},
      {"X feat. Y", {"Y", "X"}},
      {"X &Y", {}},
      {"X & ", {}},
      {"Abba", {}},
      {"", {}},
      {" & Y", {}},
      {"A &  & B", {" & B", "A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Meta::artists_of_artist(c.text), c.want) << c.text;
}

TEST(MetaRecord, NoTag) {
  Warnings_capture w;
  Meta::meta m = Meta::meta_of_tag("a.mp3", std::nullopt);
  Meta::meta want = Meta::unknown;
  // A file that was read but had no tag differs from the unknown record in this one field: unknown
  // holds 0.0, a file without a date holds invalid_date.
  want.date_secs = Meta::invalid_date;
  EXPECT_EQ(m, want);
  EXPECT_TRUE(w.messages.empty());
  EXPECT_FALSE(Meta::unknown.loaded);
  EXPECT_EQ(Meta::unknown.date_secs, 0.0);
}

TEST(MetaRecord, Id3v2Lookup) {
  Warnings_capture w;
  // Frames without a usable text are passed over: the first "TPE1" is empty, so the artist is the
  // first text of the second one. Likewise the first "COUNTRY" user text has a description but no
  // value, so the next one supplies "Iceland".
  Meta::meta m = Meta::meta_of_tag(
      "a.mp3", id3v2({frame("TPE1", {}), frame("TPE1", {"Second", "x"}), frame("TPE1", {"Third"}),
                      frame("TIT2", {"Title"}), frame("TXXX", {"COUNTRY"}),
                      frame("TXXX", {"COUNTRY", "Iceland"}), frame("TXXX", {"TPUB", "Label"}),
                      frame("TALB", {"Album"}), frame("TPE2", {"Band"}), frame("TRCK", {"3/12"}),
                      frame("TPOS", {"1/2"}), frame("TYER", {"2001"}), frame("TLEN", {"215000"})}));
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.artist, "Second");
  EXPECT_EQ(m.title, "Title");
  EXPECT_EQ(m.country, "Iceland");
  EXPECT_EQ(m.label, "Label");  // the user-text fallback serves every key
  EXPECT_EQ(m.album, "Album");
  EXPECT_EQ(m.aartist, "Band");
  EXPECT_EQ(m.track, "3/12");
  EXPECT_EQ(m.track_no, 3);
  EXPECT_EQ(m.track_total, 12);
  EXPECT_EQ(m.disc, "1/2");
  EXPECT_EQ(m.disc_no, 1);
  EXPECT_EQ(m.disc_total, 2);
  EXPECT_EQ(m.year, 2001);
  EXPECT_EQ(m.date, "2001");  // no "TDAT": the first of January
  EXPECT_EQ(m.date_secs, Meta::date(2001, 1, 1));
  // "TLEN" counts milliseconds: 215000 becomes 215 seconds.
  EXPECT_DOUBLE_EQ(m.length, 215.0);
  EXPECT_FALSE(m.cover);
  // The streamed message is evaluated only when the expectation fails, that is when there is a
  // first message to index.
  EXPECT_TRUE(w.messages.empty()) << w.messages[0];
}

TEST(MetaRecord, InvalidValuesWarnInOrder) {
  use_utc();
  Warnings_capture w;
  Meta::meta m = Meta::meta_of_tag(
      "/m/a.mp3", id3v2({frame("TRCK", {" 3"}), frame("TPOS", {"/2"}), frame("TYER", {"abc"}),
                         frame("TDAT", {"x\"\\\n\x01\xC3\xA9"}), frame("TLEN", {"215 s"}),
                         frame("POPM", {std::string("a@b\0", 4)}),
                         apic("image/jpg", "data")}));
  EXPECT_EQ(m.track_no, 0);
  // In "/2" the number is missing, which gives 0 and a warning, but the total is still read.
  EXPECT_EQ(m.disc_no, 0);
  EXPECT_EQ(m.disc_total, 2);
  EXPECT_EQ(m.year, 0);
  // A bad year part gives year 0, whose first day is the date of no date in this zone.
  EXPECT_EQ(m.date_secs, Meta::invalid_date);
  EXPECT_EQ(m.length, 0.0);
  EXPECT_EQ(m.rating, 0);
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->width, -1);
  // The warnings come in the reverse of the order in which the frames stand above. Values are
  // quoted with escapes, and bytes without a printable form appear as three decimal digits: C3 A9
  // becomes \195\169. The "POPM" text ends at its zero byte, so the rating byte is missing.
  const Warnings want = {
      "unrecognized JPEG format in Id3v2 tag",
      "invalid POPM value \"a@b\\000\" in Id3v2 tag",
      "invalid TLEN value \"215 s\" in Id3v2 tag",
      "invalid TDAT value \"x\\\"\\\\\\n\\001\\195\\169\" in Id3v2 tag",
      "invalid TYER value \"abc\" in Id3v2 tag",
      "invalid TPOS value \"/2\" in Id3v2 tag",
      "invalid TRCK value \" 3\" in Id3v2 tag",
  };
  EXPECT_EQ(w.messages, want);
  EXPECT_EQ(w.paths, Warnings(want.size(), "/m/a.mp3"));

  w.messages.clear();
  // One "DATE" comment serves both the year and the date, and the number is too large for either,
  // hence the same warning twice.
  Meta::meta_of_tag("p", vorbis({{"DATE", "9999999999999"}, {"???", "1"}}));
  EXPECT_EQ(w.messages, (Warnings{"invalid DATE value \"9999999999999\" in Vorbis tag",
                                  "invalid DATE value \"9999999999999\" in Vorbis tag"}));
  w.messages.clear();
  Meta::meta_of_tag("p", vorbis({{"TRACKNUMBER", "x\"\\\n\t\r\b\x01\xC3"}}));
  EXPECT_EQ(w.messages,
            (Warnings{"invalid TRACKNUMBER value \"x\\\"\\\\\\n\\t\\r\\b\\001\\195\" in Vorbis tag"}));

  // An empty path silences the invalid-value warnings, not the cover warnings.
  w.messages.clear();
  Meta::meta_of_tag("", id3v2({frame("TRCK", {"x"}), frame("TYER", {"abc"}),
                               frame("TLEN", {"?"}), apic("image/gif", "")}));
  EXPECT_EQ(w.messages, (Warnings{"unrecognized cover mime type image/gif in Id3v2 tag"}));
}

TEST(MetaRecord, Ratings) {
  struct Case {
    std::string body;
    int rating;
    bool warns;
  };
  // ID3v2 "POPM": the byte after the e-mail text.
  auto popm = [](int byte) { return std::string("a@b\0", 4) + static_cast<char>(byte) + "xyz"; };
  // The values sit on both sides of each limit: 1 to 31 is one star, then up to 95 two, up to 159
  // three, up to 223 four and from 224 five. A body without a zero byte gives 0 quietly, while a
  // zero with no byte after it warns.
  const Case popm_cases[] = {{popm(255), 5, false}, {popm(0), 0, false},  {popm(1), 1, false},
                             {popm(31), 1, false},  {popm(32), 2, false}, {popm(95), 2, false},
                             {popm(96), 3, false},  {popm(159), 3, false}, {popm(160), 4, false},
                             {popm(223), 4, false}, {popm(224), 5, false}, {"no zero", 0, false},
                             {std::string("a\0", 2), 0, true}};
  for (const auto& c : popm_cases) {
    Warnings_capture w;
    EXPECT_EQ(Meta::meta_of_tag("p", id3v2({frame("POPM", {c.body})})).rating, c.rating);
    EXPECT_EQ(w.messages.size(), c.warns ? 1u : 0u);
  }
  // Vorbis: the same number from 0 to 255 as decimal text.
  const Case vorbis_cases[] = {{"0", 0, false},   {"1", 1, false},    {"31", 1, false},
                               {"32", 2, false},  {"196", 4, false},  {"224", 5, false},
                               {"255", 5, false}, {"256", 0, true},   {"-1", 0, true},
                               {"4.5", 0, true},  {"", 0, true},      {popm(255), 0, true}};
  for (const auto& c : vorbis_cases) {
    Warnings_capture w;
    EXPECT_EQ(Meta::meta_of_tag("p", vorbis({{"RATING WMP", c.body}})).rating, c.rating) << c.body;
    EXPECT_EQ(Meta::meta_of_tag("p", vorbis({{"RATING", c.body}})).rating, c.rating) << c.body;
    // Both keys were read with the same text while this capture lived, so an invalid value gives
    // two warnings.
    EXPECT_EQ(w.messages.size(), c.warns ? 2u : 0u) << c.body;
  }
  // "RATING WMP" wins over "RATING".
  EXPECT_EQ(Meta::meta_of_tag("p", vorbis({{"RATING", "255"}, {"RATING WMP", "40"}})).rating, 2);
  Warnings_capture w;
  Meta::meta_of_tag("p", vorbis({{"RATING", "x"}}));
  EXPECT_EQ(w.messages, (Warnings{"invalid RATING value \"x\" in Vorbis tag"}));
}

TEST(MetaRecord, Lengths) {
  struct Case {
    const char* text;
    double length;
    bool warns;
  };
  // The text is a number of milliseconds and may have a fraction or an exponent: "2.5e3" is 2500,
  // so 2.5 seconds. "nan" and "inf" are refused although a float parser would take them, which
  // keeps lengths finite.
  const Case cases[] = {{"215000", 215.0, false}, {"1_500", 1.5, false}, {"2.5e3", 2.5, false},
                        {"215 s", 0.0, true},     {"", 0.0, true},      {"nan", 0.0, true},
                        {"inf", 0.0, true}};
  for (const auto& c : cases) {
    Warnings_capture w;
    EXPECT_DOUBLE_EQ(Meta::meta_of_tag("p", id3v2({frame("TLEN", {c.text})})).length, c.length)
        << c.text;
    EXPECT_EQ(w.messages.size(), c.warns ? 1u : 0u) << c.text;
  }
}

TEST(MetaRecord, YearAndDateOfId3v2_4) {
  use_utc();
  Warnings_capture w;
  // ID3v2.4 keeps year and date in the recording time.
  Meta::meta m = Meta::meta_of_tag("p", id3v2({frame("TDRC", {"1999-06-12"})}));
  EXPECT_EQ(m.year, 1999);
  EXPECT_EQ(m.date, "1999-06-12");
  EXPECT_DOUBLE_EQ(m.date_secs, Meta::date(1999, 6, 12));
  // The ID3v2.3 frames win when present.
  m = Meta::meta_of_tag("p", id3v2({frame("TDRC", {"1999-06-12"}), frame("TYER", {"2001"})}));
  // Year and date are settled separately. "TYER" gives the year, but a year alone is no whole
  // date, so the date still comes from the recording time and the two may differ.
  EXPECT_EQ(m.year, 2001);
  EXPECT_EQ(m.date, "1999-06-12");
  m = Meta::meta_of_tag("p", id3v2({frame("TYER", {"????"})}));
  EXPECT_EQ(m.year, 1);
  // A whole date in ID3v2.3 frames beats the recording time.
  m = Meta::meta_of_tag("p", id3v2({frame("TDRC", {"1999-06-12"}), frame("TYER", {"2001"}),
                                    frame("TDAT", {"0305"})}));
  EXPECT_EQ(m.date, "2001-05-03");
  m = Meta::meta_of_tag("p", vorbis({{"DATE", "2001-?\?-?\?"}}));
  EXPECT_EQ(m.year, 2001);
  EXPECT_DOUBLE_EQ(m.date_secs, Meta::date(2001, 1, 1));
  EXPECT_TRUE(w.messages.empty());
}

TEST(MetaRecord, DateOfId3v2_3FromYearAndDay) {
  use_utc();
  struct Case {
    std::vector<Id3v2::frame> frames;
    const char* date;
    int year, month, day;  // year 0: no date
    std::vector<std::string> messages;
  };
  // "TDAT" is day then month, so "0305" with 2019 is the third of May. It counts only as four
  // digits with a possible day and month: day 32, month 13 and the text with a space each give a
  // warning and leave the plain year. The second case puts "TDAT" first to show that frame order
  // does not matter.
  const Case cases[] = {
      {{frame("TYER", {"2019"}), frame("TDAT", {"0305"})}, "2019-05-03", 2019, 5, 3, {}},
      {{frame("TDAT", {"3112"}), frame("TYER", {"1987"})}, "1987-12-31", 1987, 12, 31, {}},
      {{frame("TYER", {"2019"})}, "2019", 2019, 1, 1, {}},
      {{frame("TYER", {"2019"}), frame("TDAT", {"3205"})}, "2019", 2019, 1, 1,
       {"invalid TDAT value \"3205\" in Id3v2 tag"}},
      {{frame("TYER", {"2019"}), frame("TDAT", {"0513"})}, "2019", 2019, 1, 1,
       {"invalid TDAT value \"0513\" in Id3v2 tag"}},
      {{frame("TYER", {"2019"}), frame("TDAT", {"5 03"})}, "2019", 2019, 1, 1,
       {"invalid TDAT value \"5 03\" in Id3v2 tag"}},
      // A year frame that holds a whole date keeps it.
      {{frame("TYER", {"2019-07-08"}), frame("TDAT", {"0305"})}, "2019-07-08", 2019, 7, 8, {}},
      // "TDAT" alone is no date; "0305" is no year either.
      {{frame("TDAT", {"0305"})}, "", 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    Warnings_capture w;
    Meta::meta m = Meta::meta_of_tag("p", id3v2(c.frames));
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.date_secs, c.year ? Meta::date(c.year, c.month, c.day) : Meta::invalid_date)
        << c.date;
    EXPECT_EQ(m.year, c.year);
    EXPECT_EQ(w.messages, c.messages) << c.date;
  }
}

TEST(MetaRecord, VorbisTotalsInCommentsOfTheirOwn) {
  Warnings_capture w;
  struct Case {
    std::vector<std::pair<std::string, std::string>> comments;
    const char* track;
    int no, total;
  };
  // A total from a comment of its own is joined to the number, so "3" and "12" read as "3/12". A
  // total already inside the number wins over it, a total that is no number is ignored, and a
  // total without any track number gives nothing.
  const Case cases[] = {
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, "3/12", 3, 12},
      {{{"TRACKNUMBER", "3"}, {"TOTALTRACKS", "9"}}, "3/9", 3, 9},
      {{{"TRACKNUMBER", "3/10"}, {"TRACKTOTAL", "12"}}, "3/10", 3, 10},
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "many"}}, "3", 3, 0},
      {{{"TRACKTOTAL", "12"}}, "", 0, 0},
  };
  for (const auto& c : cases) {
    Meta::meta m = Meta::meta_of_tag("p", vorbis(c.comments));
    EXPECT_EQ(m.track, c.track);
    EXPECT_EQ(m.track_no, c.no);
    EXPECT_EQ(m.track_total, c.total);
  }
  Meta::meta m = Meta::meta_of_tag("p", vorbis({{"DISCNUMBER", "1"}, {"DISCTOTAL", "2"}}));
  EXPECT_EQ(m.disc, "1/2");
  EXPECT_EQ(m.disc_total, 2);
  // Keys repeat: the first one counts.
  m = Meta::meta_of_tag("p", vorbis({{"ARTIST", "A"}, {"ARTIST", "B"}}));
  EXPECT_EQ(m.artist, "A");
}

// The cover is held out of line, but the record stays a plain value: a copy has a picture of
// its own, and records compare by the pictures' contents.
TEST(MetaRecord, CoverIsAValue) {
  Meta::meta a;
  a.title = "t";
  Meta::meta b = a;
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.cover == std::nullopt);
  // The cover behaves like std::optional here: asking an empty one for its value throws.
  EXPECT_THROW((void)a.cover.value(), std::bad_optional_access);

  a.cover = Meta::picture{"image/png", 1, 2, false, "one"};
  EXPECT_NE(a, b);
  b.cover = Meta::picture{"image/png", 1, 2, false, "one"};
  EXPECT_EQ(a, b);  // equal pictures, not the same one
  // b was copied from a before either had a picture; now equal contents must compare equal and one
  // changed byte string must not.
  b.cover->data = "two";
  EXPECT_NE(a, b);

  Meta::meta c = a;  // copy construction
  c.cover->data = "three";
  EXPECT_EQ(a.cover->data, "one");
  c = b;  // copy assignment over a picture
  c.cover->width = 9;
  EXPECT_EQ(b.cover->width, 1);
  const Meta::meta& same = c;
  // An assignment that dropped the old picture before copying the new one would lose it here.
  c = same;  // self-assignment keeps the picture
  ASSERT_TRUE(c.cover);
  EXPECT_EQ(c.cover->width, 9);

  // c took "two" from b and then a width of 9 of its own, so this picture has both. Moving out of
  // it leaves the cover holding an emptied picture, which is why reset follows.
  const Meta::picture moved = std::move(*c.cover);  // as the scanner takes it out
  EXPECT_EQ(moved.data, "two");
  c.cover.reset();
  EXPECT_FALSE(c.cover);
  c.cover = std::optional<Meta::picture>{};
  EXPECT_FALSE(c.cover.has_value());
  c.cover = std::optional<Meta::picture>(moved);
  EXPECT_EQ(c.cover.value(), moved);
  Meta::meta d = std::move(c);
  EXPECT_EQ(d.cover.value(), moved);
}

TEST(MetaRecord, Covers) {
  Warnings_capture w;
  // Only the first APIC frame counts, whatever its picture type.
  Meta::meta m = Meta::meta_of_tag(
      "p", id3v2({apic("image/png", png(96, 64), 4), apic("image/jpeg", jpeg(0xC0, 10, 20))}));
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->mime, "image/png");
  EXPECT_EQ(m.cover->width, 96);
  EXPECT_EQ(m.cover->height, 64);
  EXPECT_FALSE(m.cover->progressive);
  // The picture's bytes are kept exactly as the tag holds them; the dimensions are read from them
  // without changing anything.
  EXPECT_EQ(m.cover->data, png(96, 64));

  m = Meta::meta_of_tag("p", id3v2({apic("image/jpeg", jpeg(0xC2, 640, 480))}));
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->width, 640);
  EXPECT_EQ(m.cover->height, 480);
  EXPECT_TRUE(m.cover->progressive);
  EXPECT_TRUE(w.messages.empty());

  // An APIC frame without its picture gives no cover.
  EXPECT_FALSE(Meta::meta_of_tag("p", id3v2({frame("APIC", {})})).cover);

  // The tag claims 600 by 600 and the image itself says 500 by 500: the image wins and the
  // difference is reported. The second picture is ignored, for its empty data would have caused
  // another warning.
  m = Meta::meta_of_tag("p", vorbis({}, {flac_picture("image/png", 600, 600, png(500, 500)),
                                        flac_picture("image/jpeg", 1, 1, "")}));
  ASSERT_TRUE(m.cover);
  EXPECT_EQ(m.cover->width, 500);
  EXPECT_EQ(m.cover->height, 500);
  EXPECT_EQ(w.messages, (Warnings{"inconsistent cover dimensions in Vorbis tag (600x600 in tag "
                                  "vs 500x500 in image)"}));

  w.messages.clear();
  // When the image cannot be read, the dimensions stated in the tag stand in for it. An "APIC"
  // frame states none, so the same failure there leaves -1.
  m = Meta::meta_of_tag("p", vorbis({}, {flac_picture("image/jpeg", 7, 8, "not a jpeg")}));
  EXPECT_EQ(m.cover->width, 7);
  EXPECT_EQ(m.cover->height, 8);
  m = Meta::meta_of_tag("p", id3v2({apic("image/png", "not a png")}));
  EXPECT_EQ(m.cover->width, -1);
  EXPECT_EQ(w.messages, (Warnings{"unrecognized JPEG format in Vorbis tag",
                                  "unrecognized PNG format in Id3v2 tag"}));

  // Taggers write "image/jpg"; an empty or unknown type goes by the picture's signature.
  w.messages.clear();
  struct Kind_case {
    const char* mime;
    std::string data;
    int width, height;
  };
  // Neither an odd spelling of the JPEG type nor an unknown type causes a warning as long as the
  // data carries a JPEG or PNG signature.
  const Kind_case kinds[] = {{"image/jpg", jpeg(0xC0, 10, 20), 10, 20},
                             {"", png(3, 4), 3, 4},
                             {"", jpeg(0xC2, 5, 6), 5, 6},
                             {"image/x-unknown", png(7, 8), 7, 8},
                             {"IMAGE/JPEG", jpeg(0xC0, 9, 9), 9, 9}};
  for (const auto& k : kinds) {
    m = Meta::meta_of_tag("p", id3v2({apic(k.mime, k.data)}));
    ASSERT_TRUE(m.cover);
    EXPECT_EQ(m.cover->mime, k.mime);  // kept as the tag states it
    EXPECT_EQ(m.cover->width, k.width) << k.mime;
    EXPECT_EQ(m.cover->height, k.height) << k.mime;
  }
  EXPECT_TRUE(w.messages.empty());
  // GIF data matches neither known signature, so the dimensions stay unknown and the warning names
  // the type.
  m = Meta::meta_of_tag("p", id3v2({apic("image/gif", "GIF89a")}));
  EXPECT_EQ(m.cover->width, -1);
  EXPECT_EQ(w.messages, (Warnings{"unrecognized cover mime type image/gif in Id3v2 tag"}));

  // Stated -1 means unknown: no comparison with the image.
  w.messages.clear();
  m = Meta::meta_of_tag("p", vorbis({}, {flac_picture("image/png", -1, 5, png(3, 4))}));
  EXPECT_EQ(m.cover->width, 3);
  EXPECT_TRUE(w.messages.empty());
}

// Builders of small files for the loader.
std::string syncsafe(std::uint32_t n) {
  // Seven bits go into each byte and the top bit stays clear, as ID3v2 sizes require: 257 becomes
  // 00 00 02 01. Four such bytes hold 28 bits.
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
          static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}
std::string id3v2_bytes(const std::string& title) {
  // The body starts with the byte for UTF-8, and the frame's size counts it along with the title.
  std::string body = std::string("\x03", 1) + title;
  std::string frames = "TIT2" + syncsafe(static_cast<std::uint32_t>(body.size())) +
                       std::string(2, '\0') + body;
  // The size in the tag header covers the frames alone, not the ten bytes of the header itself.
  return std::string("ID3\x04\x00\x00", 6) + syncsafe(static_cast<std::uint32_t>(frames.size())) +
         frames;
}
std::string flac_streaminfo_only() {
  // The top bit in 0x80 marks the last metadata block, the type in the low bits is 0 for
  // STREAMINFO, and 0x22 is its fixed size of 34 bytes.
  return "fLaC" + std::string("\x80\x00\x00\x22", 4) + std::string(34, '\0');
}

class MetaFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("meta_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // A test may leave a hook that refers to its local variables; replacing it here prevents a
    // later load from calling into a finished test.
    Meta::progress_hook = [] {};
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // caller gets the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string copy(const std::string& fixture, const std::string& name) {
    std::string path = (dir_ / name).string();
    // copy_file throws when the target exists, so a test must give each copy a new name.
    std::filesystem::copy_file(data_dir + "/" + fixture, path);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(MetaFiles, ExtensionChoosesTheReaderExactly) {
  Warnings_capture w;
  // The content is a proper MP3 file; only the capital letters in the extension keep it from being
  // read.
  Meta::meta m = Meta::load(copy("mp3_cbr128_stereo_id3v23.mp3", "a.MP3"));
  EXPECT_FALSE(m.loaded);
  EXPECT_EQ(m.artist, "");
  EXPECT_EQ(m.date_secs, Meta::invalid_date);
  EXPECT_EQ(w.messages, (Warnings{"unknown file type .MP3"}));

  w.messages.clear();
  EXPECT_FALSE(Meta::load(data_dir + "/wav_pcm16_stereo.wav").loaded);
  EXPECT_EQ(w.messages, (Warnings{"unknown file type .wav"}));

  w.messages.clear();
  EXPECT_FALSE(Meta::load(write("noext", "x")).loaded);
  EXPECT_EQ(w.messages, (Warnings{"unknown file type "}));
}

TEST_F(MetaFiles, NoTagFound) {
  Warnings_capture w;
  int loads = 0;
  // Counts progress calls: a load reports exactly once even when it finds no tag.
  Meta::progress_hook = [&loads] { ++loads; };
  EXPECT_FALSE(Meta::load(data_dir + "/mp3_no_tag.mp3").loaded);
  EXPECT_EQ(w.messages, (Warnings{"no tag found"}));
  EXPECT_EQ(w.paths, (Warnings{data_dir + "/mp3_no_tag.mp3"}));
  EXPECT_EQ(loads, 1);
}

TEST_F(MetaFiles, FlacFallsBackToId3v2) {
  Warnings_capture w;
  // The ID3v2 tag stands before the FLAC signature, so the reader has to get past it to look for a
  // Vorbis tag and then come back to it.
  Meta::meta m = Meta::load(write("a.flac", id3v2_bytes("Fallback") + flac_streaminfo_only()));
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.title, "Fallback");
  EXPECT_EQ(w.messages, (Warnings{"no Vorbis tag in .flac file, falling back to Id3v2"}));

  // A Vorbis tag, even an empty one with a warning, leaves the ID3v2 tag alone.
  w.messages.clear();
  // 0x84 marks a last block of type 4, the Vorbis comment. Its stated length is 2, but the empty
  // vendor text and the comment count of zero take 4 bytes each, so the tag reads as empty and the
  // length as inconsistent.
  std::string bad_block = "fLaC" + std::string("\x84\x00\x00\x02", 4) + std::string(8, '\0');
  m = Meta::load(write("b.flac", id3v2_bytes("Fallback") + bad_block));
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.title, "");
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_TRUE(w.messages[0].starts_with("inconsistent block length")) << w.messages[0];
}

TEST_F(MetaFiles, EndOfFileInsideATag) {
  Warnings_capture w;
  std::string whole = id3v2_bytes("Cut off");
  // The sizes in the headers still promise the whole title, so the reader runs into the end of the
  // file. That becomes a warning and an empty record, not an exception.
  Meta::meta m = Meta::load(write("a.mp3", whole.substr(0, whole.size() - 3)));
  EXPECT_FALSE(m.loaded);
  EXPECT_EQ(w.messages, (Warnings{"unexpected end of file"}));

  w.messages.clear();
  std::ifstream in(data_dir + "/ogg_vorbis_cover.ogg", std::ios::binary);
  std::string ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(Meta::load(write("a.ogg", ogg.substr(0, 200))).loaded);
  EXPECT_EQ(w.messages, (Warnings{"unexpected end of file"}));
}

TEST_F(MetaFiles, OpenFailuresPassThrough) {
  Warnings_capture w;
  EXPECT_THROW(Meta::load((dir_ / "missing.mp3").string()), std::exception);
  // The missing ".wav" throws instead of warning about its type, so the file is opened before the
  // extension is judged.
  EXPECT_THROW(Meta::load((dir_ / "missing.wav").string()), std::exception);
  EXPECT_TRUE(w.messages.empty());
}

// Cut-off files end in a reader's error or in a record, never in a crash or a hang.
TEST_F(MetaFiles, TruncatedFixtures) {
  Warnings_capture w;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = Audio_file::File::extension(name);
    if (ext != ".mp3" && ext != ".flac" && ext != ".ogg" && ext != ".opus") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The steps grow with the length: 0, 1, 2, 3, 5, 7, 10, 14 and so on. Cuts are therefore dense
    // among the headers at the start, and the number of loads stays small for large files.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 3) {
      const std::string path = write("cut" + ext, bytes.substr(0, length));
      try {
        Meta::meta m = Meta::load(path);
        if (!m.loaded) {
          EXPECT_EQ(m.artist, "") << name << " " << length;
        }
      } catch (const std::exception&) {
      }
    }
  }
}

// One open channel for the format and then the tags reads what the two calls read with their
// own opens: the same records, failures and warnings, also for every cut-off fixture.
TEST_F(MetaFiles, OneOpenFileReadsAsTwoOpens) {
  namespace Format = Audio_file::Format;
  Warnings_capture w;
  // The format and the tags as text, or the failure of each step.
  auto outcome = [&w](const std::function<Format::format()>& format,
                      const std::function<Meta::meta()>& tags) {
    w.messages.clear();
    std::string text;
    try {
      const Format::format f = format();
      text += f.codec + " " + std::to_string(f.channels) + " " + std::to_string(f.rate) + " " +
              std::to_string(f.time) + " " + std::to_string(f.size) + " " +
              std::to_string(f.bitrate) + "\n";
      const Meta::meta m = tags();
      text += m.artist + "|" + m.title + "|" + m.date + "|" + std::to_string(m.loaded) + "|" +
              std::to_string(m.date_secs) + "|" + (m.cover ? m.cover->data : "-") + "\n";
    } catch (const std::exception& e) {
      text += std::string("failed: ") + e.what() + "\n";
    }
    for (const auto& message : w.messages) text += message + "\n";
    return text;
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = Audio_file::File::extension(name);
    if (!Format::is_known_ext(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Halves the length from the whole file down to 0. The loop has to end inside its body,
    // because half of 0 is 0 again and the unsigned length never drops below it.
    for (std::size_t length = bytes.size();; length /= 2) {
      const std::string path = write("cut" + ext, bytes.substr(0, length));
      const std::string two = outcome([&] { return Format::read(path); },
                                      [&] { return Meta::load(path); });
      // Declared outside the two functions so that the second reads through the channel the first
      // opened. Opening it inside the first puts a failure to open among the caught outcomes, as
      // with the separate opens.
      std::optional<Audio_file::File::In_channel> channel;
      const std::string one = outcome(
          [&] {
            channel.emplace(Audio_file::File::open_in(Audio_file::File::Mode::Bin, path));
            // This leaves the channel wherever the format reader stopped. The tag reader has to
            // cope with that position, and the comparison below would show it if it did not.
            return Format::read_from(*channel, path);
          },
          [&] { return Meta::load_from(*channel, path); });
      EXPECT_EQ(one, two) << name << " cut to " << length;
      ++files;
      if (length == 0) break;
    }
  }
  // Without this, a missing or nearly empty fixture folder would let the test pass having compared
  // next to nothing.
  EXPECT_GT(files, 100);
}

// Every fixture against the values that an independent tag reader reports.
TEST(MetaManifest, EveryFixture) {
  use_utc();
  auto rows = Test_manifest::load(data_dir + "/manifest.tsv");
  ASSERT_FALSE(rows.empty());
  Warnings_capture w;
  for (const auto& row : rows) {
    auto get = [&](const char* column) { return Test_manifest::field(row, column); };
    const std::string name = get("file");
    SCOPED_TRACE(name);
    Meta::meta m;
    // One capture serves all the rows, so the messages of the previous file have to go first.
    w.messages.clear();
    ASSERT_NO_THROW(m = Meta::load(data_dir + "/" + name));
    const std::string ext = Audio_file::File::extension(name);
    if (ext == ".wav")
      EXPECT_EQ(w.messages, Warnings{"unknown file type .wav"});
    else if (get("expect") == "warned")  // malformed frames passed over, the rest read
      EXPECT_FALSE(w.messages.empty());
    else
      EXPECT_TRUE(w.messages.empty() || w.messages == Warnings{"no tag found"}) << w.messages[0];
    const std::string types = get("tag_types");
    // Loading reads ID3v2 and Vorbis comments only; ID3v1 serves diagnosis alone.
    const bool readable = types.find("ID3v2") != std::string::npos ||
                          types.find("VorbisComment") != std::string::npos;
    EXPECT_EQ(m.loaded, readable);
    if (!readable) {
      Meta::meta want = Meta::unknown;
      want.date_secs = Meta::invalid_date;
      EXPECT_EQ(m, want);
      continue;
    }
    EXPECT_EQ(m.artist, get("artist"));
    EXPECT_EQ(m.title, get("title"));
    EXPECT_EQ(m.album, get("album"));
    EXPECT_EQ(m.aartist, get("albumartist"));
    // Numbers: "n/total" in one text, or the total in a column of its own.
    auto number = [](const std::string& text) {
      // Without a slash, find gives npos and substr takes the whole text, so "3" and "3/12" both
      // give 3.
      return text.empty() ? 0 : std::stoi(text.substr(0, text.find('/')));
    };
    auto total = [](const std::string& text, const std::string& own) {
      auto slash = text.find('/');
      // A total inside the number's own text goes before the separate column, the same precedence
      // the records follow.
      if (slash != std::string::npos) return std::stoi(text.substr(slash + 1));
      return own.empty() ? 0 : std::stoi(own);
    };
    EXPECT_EQ(m.track_no, number(get("track")));
    EXPECT_EQ(m.track_total, total(get("track"), get("tracktotal")));
    EXPECT_EQ(m.disc_no, number(get("disc")));
    EXPECT_EQ(m.disc_total, total(get("disc"), get("disctotal")));
    const std::string date = get("date");
    EXPECT_EQ(m.year, date.empty() ? 0 : std::stoi(date.substr(0, 4)));
    // ID3v2.3's year and day frames make the date as the reference reader joins them.
    EXPECT_EQ(m.date, date);
    EXPECT_EQ(m.date_secs, date.empty() ? Meta::invalid_date : Meta::date_of_string(date));
    const std::string tlen = get("tlen");
    EXPECT_DOUBLE_EQ(m.length, tlen.empty() ? 0.0 : std::stod(tlen) / 1000.0);
    // The rating byte of "POPM", or the same number as a Vorbis comment's text.
    const std::string rating = get("rating");
    const int byte = rating.empty() ? 0 : std::stoi(rating);
    // Turns the byte into stars with the same limits as the ratings test: 196 lies between 160 and
    // 223 and gives 4.
    EXPECT_EQ(m.rating,
              byte == 0 ? 0 : byte < 32 ? 1 : byte < 96 ? 2 : byte < 160 ? 3 : byte < 224 ? 4 : 5);
    if (get("cover_count") == "0") {
      EXPECT_FALSE(m.cover);
    } else {
      ASSERT_TRUE(m.cover);
      EXPECT_EQ(m.cover->mime, get("cover_mime"));
      EXPECT_EQ(m.cover->width, std::stoi(get("cover_width")));
      EXPECT_EQ(m.cover->height, std::stoi(get("cover_height")));
      EXPECT_EQ(m.cover->data.size(), std::stoul(get("cover_bytes")));
      // The fixtures embed one of the source pictures unchanged.
      bool embedded = false;
      // The manifest does not say which source picture was embedded, so it is enough that one of
      // them equals the cover byte for byte.
      for (const auto& entry : std::filesystem::directory_iterator(data_dir + "/covers")) {
        std::ifstream in(entry.path(), std::ios::binary);
        embedded = embedded || m.cover->data == std::string(std::istreambuf_iterator<char>(in), {});
      }
      EXPECT_TRUE(embedded);
      EXPECT_FALSE(m.cover->progressive);
    }
  }
}

// Without the cover, a load gives the same record less the picture, gives no warning about
// pictures, and leaves the next load on the thread reading pictures again.
TEST_F(MetaFiles, LoadWithoutCover) {
  // A FLAC file whose only metadata besides STREAMINFO is a PICTURE block still has a tag.
  auto picture_only_flac = [] {
    std::string streaminfo(34, '\0');
    std::string jpeg;
    std::ifstream in(data_dir + "/covers/cover.jpg", std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(in), {});
    auto be32 = [](std::size_t n) {
      return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    // The layout of a FLAC PICTURE block: type, length of the MIME text, the text, an empty
    // description, then width, height, depth and colour count all 0, and at last the data with its
    // length. "image/jpeg" has the 10 characters stated before it.
    std::string body = be32(3) + be32(10) + "image/jpeg" + be32(0) + be32(0) + be32(0) +
                       be32(0) + be32(0) + be32(jpeg.size()) + jpeg;
    // A block header has one byte for the type and the last-block flag, then three for the length.
    // 0x80 | 6 below marks the picture as the last block.
    auto header = [](int type, std::size_t n) {
      return std::string{static_cast<char>(type), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    return "fLaC" + header(0, 34) + streaminfo + header(0x80 | 6, body.size()) + body;
  };
  std::vector<std::string> paths{write("picture_only.flac", picture_only_flac())};
  for (const auto& entry : std::filesystem::directory_iterator(data_dir))
    if (entry.is_regular_file() && entry.path().extension() != ".tsv")
      paths.push_back(entry.path().string());
  int with_cover = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Warnings_capture full_warnings;
    Meta::meta full = Meta::load(path);
    // From here on the hook feeds this second capture, so the first keeps exactly the warnings of
    // the full load.
    Warnings_capture bare_warnings;
    Meta::meta bare = Meta::load(path, {.cover = false});
    EXPECT_FALSE(bare.cover);
    if (full.cover) ++with_cover;
    // With its picture taken out, the full record must equal the bare one in each remaining field.
    full.cover.reset();
    EXPECT_EQ(bare, full);
    Warnings without_pictures;
    for (const auto& m : full_warnings.messages)
      if (m.find("cover") == std::string::npos) without_pictures.push_back(m);
    EXPECT_EQ(bare_warnings.messages, without_pictures);
  }
  // Guards against a run in which no file had a cover and the comparison of records therefore
  // proved little.
  EXPECT_GE(with_cover, 6) << "the fixtures with covers and the hand-made FLAC";
  EXPECT_TRUE(Meta::load(data_dir + "/ogg_vorbis_cover.ogg").cover);
}

}  // namespace

// Small files of the shapes that once made the readers slow and hungry (bench/hostile_bench
// reads them at 16 MiB): the stream summary, the tag and the warnings stay what the readers
// give, and the warnings of one file are bounded.
TEST(MetaHostile, SmallShapesGiveTheirTagsAndBoundedWarnings) {
  struct expected {
    int rate;  // 0: Format::read fails
    bool loaded;
    std::size_t warnings;
    const char* first_warning;  // nullptr: none
    const char* last_warning;
  };
  // The rows follow the order of Hostile::shapes. Where a file would give 1048 warnings, the first
  // 64 are kept and one line sums up the other 984, which makes 65.
  const expected table[Hostile::shape_count] = {
      {0, true, 0, nullptr, nullptr},
      {44100, true, 65, "comment 0: not an equation", "984 more warnings"},
      {0, false, 1, "unknown file type .wav", "unknown file type .wav"},
      {44100, false, 1, "unexpected end of file", "unexpected end of file"},
      {44100, false, 1, "no Vorbis tag in .flac file, falling back to Id3v2",
       "no Vorbis tag in .flac file, falling back to Id3v2"},
      {0, false, 1, "no Vorbis tag in .flac file, falling back to Id3v2",
       "no Vorbis tag in .flac file, falling back to Id3v2"},
      {0, true, 0, nullptr, nullptr},
  };
  for (std::size_t i = 0; i < Hostile::shape_count; ++i) {
    const Hostile::shape& shape = Hostile::shapes[i];
    SCOPED_TRACE(shape.name);
    const std::string path = Audio_file::File::temp(std::nullopt, "vesk-hostile-", shape.extension);
    // Deletes the file at the end of each round, also when an ASSERT leaves the test early. It
    // holds a reference, so the path must be declared before it.
    struct remove_at_end {
      const std::string& path;
      ~remove_at_end() { std::filesystem::remove(path); }
    } remove{path};
    Audio_file::File::save(Audio_file::File::Mode::Bin, path, Hostile::make(i, 4256));
    // Stays 0 when the read throws, which is how the table marks a format that cannot be read.
    int rate = 0;
    try {
      rate = Audio_file::Format::read(path).rate;
    } catch (const std::exception&) {
    }
    EXPECT_EQ(rate, table[i].rate);
    // Installed after the format has been read, so that the warnings of the load alone are
    // counted.
    Warnings_capture capture;
    const Meta::meta m = Meta::load(path);
    EXPECT_EQ(m.loaded, table[i].loaded);
    EXPECT_EQ(m.title, "");
    // The size is asserted first because front and back on an empty list are undefined.
    ASSERT_EQ(capture.messages.size(), table[i].warnings);
    if (table[i].first_warning) {
      EXPECT_EQ(capture.messages.front(), table[i].first_warning);
      EXPECT_EQ(capture.messages.back(), table[i].last_warning);
    }
  }
  // Empty frames past the first 64 are passed over; a frame with content after them is kept.
  // One of them with an invalid id (at 810) still gives its warning.
  std::string tag = Hostile::make(0, 1010);
  // Byte 9 is the lowest of the size's four seven-bit bytes. The frame appended below has 15
  // bytes, and 1010 less the header is 1000, whose low seven bits are 104: adding 15 gives 119,
  // which needs no carry.
  tag[9] = static_cast<char>(tag[9] + 15);
  // Empty frames are ten bytes each after a ten-byte header, so one begins at 810 and this is the
  // last letter of its id.
  tag[813] = '\x01';
  // Ten bytes of frame header and five of body: the text encoding byte and "Five". The length is
  // explicit because of the zeros.
  tag += std::string("TIT2\0\0\0\x05\0\0\0Five", 15);
  auto channel = Audio_file::File::In_channel::of_string(tag);
  const auto [read, ws] = Id3v2::input_tag(channel);
  ASSERT_TRUE(read);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].pos, 810);
  EXPECT_EQ(ws[0].message.rfind("invalid frame id", 0), 0u) << ws[0].message;
  // The 64 empty frames that are kept and the title make 65, so the title has index 64.
  ASSERT_EQ(read->frames.size(), 65u);
  EXPECT_EQ(read->frames[63].id, "PRIV");
  EXPECT_EQ(read->frames[64].texts, std::vector<std::string>{"Five"});
}
