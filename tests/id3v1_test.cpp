/*
 * Checks the reader of the 128-byte ID3v1 tag against bytes built in memory and one real file. The
 * builder joins fields of fixed width, so each field has a known offset and warnings can be
 * compared with exact positions. The read helper opens the bytes as a channel, seeks to a start
 * and hands back the tag, the warnings and the place where the channel stopped. Between them the
 * tests compare all three, so a failed lookup that moves the channel shows up too.
 */
#include "id3v1.hpp"

#include <gtest/gtest.h>

#include <string>

#include "file.hpp"

namespace Id3v1 = Audio_file::Id3v1;
namespace File = Audio_file::File;
using Audio_file::warnings;
using namespace std::string_literals;

namespace {

// Cuts the text to n bytes or fills it with NULs; with any other width the later fields would
// shift away from the offsets the tests expect.
std::string field(const std::string& text, std::size_t n) {
  std::string out = text.substr(0, n);
  out.resize(n, '\0');
  return out;
}

// A 128-byte tag; `comment` fills 30 bytes (its last byte is the ID3v1.1 track byte).
std::string tag(const std::string& title, const std::string& year = "1999",
                const std::string& comment = "", std::uint8_t genre = 17) {
  // 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes, which puts the title at 3, the year at 93 and the
  // comment at 97.
  return "TAG" + field(title, 30) + field("Artist", 30) + field("Album", 30) + field(year, 4) +
         field(comment, 30) + static_cast<char>(genre);
}

struct Read {
  std::optional<Id3v1::tag> tag;
  warnings ws;
  std::int64_t end;
};

Read read(const std::string& bytes, std::int64_t start = 0) {
  auto channel = File::In_channel::of_string(bytes);
  channel.seek(start);
  auto [t, ws] = Id3v1::input_tag(channel);
  return {std::move(t), std::move(ws), channel.pos()};
}

TEST(Id3v1Tag, FieldsOfAPlainTag) {
  auto r = read("audio" + tag("Song", "1999", "Nice", 0xFF), 5);
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->position, 5);
  EXPECT_EQ(r.tag->title, "Song");
  EXPECT_EQ(r.tag->artist, "Artist");
  EXPECT_EQ(r.tag->album, "Album");
  EXPECT_EQ(r.tag->year, 1999);
  EXPECT_EQ(r.tag->comment, "Nice");
  EXPECT_FALSE(r.tag->track);
  EXPECT_EQ(r.tag->genre, 255);
  EXPECT_EQ(r.end, 133);
}

TEST(Id3v1Tag, NoTagPutsTheChannelBack) {
  // The last input has the full 128 bytes after "xx", so only the lower case of its marker makes
  // it no tag.
  for (std::string bytes : {"xxTAx"s, "xxTA"s, "xx"s, "xxtag"s + std::string(125, '\0')}) {
    auto r = read(bytes, 2);
    EXPECT_FALSE(r.tag) << bytes;
    EXPECT_TRUE(r.ws.empty());
    EXPECT_EQ(r.end, 2);
  }
}

TEST(Id3v1Tag, TruncatedBodyIsEndOfFile) {
  std::string whole = tag("Song");
  // From "TAG" alone up to a tag that lacks just its genre byte: once the marker matches, missing
  // bytes throw instead of meaning no tag.
  for (std::size_t cut : {3, 4, 60, 127}) {
    auto channel = File::In_channel::of_string(whole.substr(0, cut));
    EXPECT_THROW(Id3v1::input_tag(channel), File::End_of_file) << cut;
  }
}

TEST(Id3v1Tag, PaddedStrings) {
  auto r = read(tag("Song"s + '\0' + "x"));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->title, "Song");
  std::string quoted = "\"Song\\000x";
  // "Song", a NUL and "x" take 6 of the 30 bytes; the other 24 are padding, and the warning quotes
  // them too.
  for (int i = 0; i < 24; ++i) quoted += "\\000";
  quoted += "\"";
  EXPECT_EQ(r.ws, (warnings{{3, "title: invalid string " + quoted}}));

  // A field without NUL is taken whole.
  r = read(tag(std::string(30, 'T')));
  EXPECT_EQ(r.tag->title, std::string(30, 'T'));
  EXPECT_TRUE(r.ws.empty());
}

TEST(Id3v1Tag, Years) {
  struct Case {
    std::string year;
    std::optional<int> want;
    warnings ws;
  };
  // The year takes integer spellings such as hex, underscores and a sign, but "99" is refused.
  // Four NULs mean no year and give no warning. "9\0\0x" warns twice: for the text behind the NUL,
  // then for the "9" that is left.
  const Case cases[] = {
      {"1999", 1999, {}},
      {"\0\0\0\0"s, std::nullopt, {}},
      {"    ", std::nullopt, {{93, "year: invalid string \"    \""}}},
      {"99\0\0"s, std::nullopt, {{93, "year: invalid string \"99\""}}},
      {"19x9", std::nullopt, {{93, "year: invalid string \"19x9\""}}},
      {"0x7D", 125, {}},
      {"1_99", 199, {}},
      {"-999", -999, {}},
      {"0u12", 12, {}},
      {"0u-1", std::nullopt, {{93, "year: invalid string \"0u-1\""}}},
      {"9\0\0x"s, std::nullopt,
       {{93, "year: invalid string \"9\\000\\000x\""}, {93, "year: invalid string \"9\""}}},
  };
  for (const auto& c : cases) {
    auto r = read(tag("Song", c.year));
    ASSERT_TRUE(r.tag);
    EXPECT_EQ(r.tag->year, c.want) << c.year;
    EXPECT_EQ(r.ws, c.ws) << c.year;
  }
}

TEST(Id3v1Tag, TrackByteOfId3v11) {
  struct Case {
    std::string comment;  // 30 bytes with the track byte
    std::string want_comment;
    std::optional<int> want_track;
  };
  // The last byte is a track only when the byte before it is NUL and it is not zero itself;
  // otherwise it belongs to the comment, as the '!' does.
  const Case cases[] = {
      {std::string(28, 'c') + '\0' + '\x07', std::string(28, 'c'), 7},
      {std::string(29, 'c') + '!', std::string(29, 'c') + '!', std::nullopt},
      {"short"s + std::string(24, '\0') + '\xFF', "short", 255},
      {"short"s, "short", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read(tag("Song", "1999", c.comment));
    ASSERT_TRUE(r.tag);
    EXPECT_TRUE(r.ws.empty());
    EXPECT_EQ(r.tag->comment, c.want_comment);
    EXPECT_EQ(r.tag->track, c.want_track);
  }
}

TEST(Id3v1Tag, Quote) {
  // Unprintable bytes become three decimal digits, not octal: 0xE9 is 233.
  EXPECT_EQ(Id3v1::quote("a\"b\\c\n\t\r\b\x01\xE9~"), "\"a\\\"b\\\\c\\n\\t\\r\\b\\001\\233~\"");
}

TEST(Id3v1Files, Id3v11TagOfARealFile) {
  std::string bytes =
      File::load(File::Mode::Bin, std::string(VESK_TEST_DATA) + "/mp3_id3v1_only.mp3");
  auto r = read(bytes, static_cast<std::int64_t>(bytes.size()) - 128);
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->title, "ID3v1 Title");
  EXPECT_EQ(r.tag->artist, "ID3v1 Artist");
  EXPECT_EQ(r.tag->album, "ID3v1 Album");
  EXPECT_EQ(r.tag->year, 1999);
  EXPECT_EQ(r.tag->track, 5);
  EXPECT_EQ(r.tag->genre, 0);  // Blues
}

}  // namespace
