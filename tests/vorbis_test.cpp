/*
 * Builds small FLAC, Ogg Vorbis and Opus byte strings in memory, runs the tag readers over them,
 * and compares the comments, pictures, file positions and warnings that come back. The helpers
 * nest: a comment header or picture body is wrapped in a FLAC block, or put behind a packet
 * signature in an Ogg page. Many expected positions are written as sums of field sizes, so a
 * change to a helper's layout moves them. Hostile input must end in a result or in End_of_file,
 * and the last test checks real files against a manifest.
 */
#include "vorbis.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base64.hpp"
#include "support/fixture_manifest.hpp"
#include "support/ogg_pages.hpp"

namespace File = Audio_file::File;
namespace Vorbis = Audio_file::Vorbis;
using Audio_file::warning;
using Audio_file::warnings;

namespace {

// Vorbis comment lengths are little-endian, so the low byte goes first: le32(8) is 08 00 00 00.
// Each cast keeps just the low eight bits of the shifted value.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// FLAC picture fields are big-endian, the reverse of the comment fields: be32(3) is 00 00 00 03.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// The body length in a FLAC block header has 24 bits, so the top byte of v is dropped and lengths
// must stay at or below 0xFFFFFF.
std::string be24(std::uint32_t v) {
  return {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A comment header: vendor length and text, count, then each comment's length and bytes.
std::string comment_header(const std::string& vendor, const std::vector<std::string>& comments) {
  // Nothing is appended after the last comment. The Vorbis tests that want the closing framing
  // byte add "\x01" themselves, and FLAC blocks and Opus packets go without it.
  std::string out = le32(static_cast<std::uint32_t>(vendor.size())) + vendor +
                    le32(static_cast<std::uint32_t>(comments.size()));
  for (const auto& c : comments) out += le32(static_cast<std::uint32_t>(c.size())) + c;
  return out;
}

// The fields are type 3, MIME, the fixed description "desc", width, height, depth 24, colour count
// 0 and the data, each text or data preceded by its length. Apart from MIME and data they take 36
// bytes, so "image/png" with "PNGDATA" gives 36 + 9 + 7 = 52.
std::string picture_body(const std::string& mime, std::uint32_t w, std::uint32_t h,
                         const std::string& data) {
  return be32(3) + be32(static_cast<std::uint32_t>(mime.size())) + mime + be32(4) + "desc" +
         be32(w) + be32(h) + be32(24) + be32(0) + be32(static_cast<std::uint32_t>(data.size())) +
         data;
}

// A metadata block whose header states `length` (the body's size unless given).
std::string block(int type, bool last, const std::string& body, long length = -1) {
  // A negative length means the true size. An explicit one is written as given, even if the body
  // is shorter, which lets a test state a block that runs past the input.
  const auto stated = static_cast<std::uint32_t>(length < 0 ? body.size() : length);
  // The first byte holds the last-block flag in its high bit and the type in the low seven: a
  // final comment block (type 4) starts with 0x84. With the three length bytes the header is 4
  // bytes long.
  return std::string(1, static_cast<char>((last ? 0x80 : 0) | type)) + be24(stated) + body;
}

// 4 header bytes and 34 body bytes make 38, so after the 4-byte "fLaC" marker the next block
// starts at 42, the position many tests expect.
const std::string streaminfo = block(0, false, std::string(34, '\0'));

// An Ogg page of one packet: the lacing values of RFC 3533 for the body's size.
std::string page(const std::string& body) {
  // A packet ends at the first lacing value below 255, so the remainder is pushed even when it is
  // 0: a 510-byte body gets 255, 255, 0. The count of values is a single byte, which limits a body
  // to 254 * 255 + 254 = 65024 bytes.
  std::string lacing(body.size() / 255, '\xff');
  lacing.push_back(static_cast<char>(body.size() % 255));
  // The fixed header is 4 + 22 + 1 = 27 bytes, then come the lacing values and the body. Flags,
  // serial number, sequence number and checksum all stay zero.
  return "OggS" + std::string(22, '\0') + static_cast<char>(lacing.size()) + lacing + body;
}

// 7 + 23 = 30 bytes. As a page it takes 27 + 1 + 30 = 58 bytes, which is where the second page
// starts in the Ogg tests.
const std::string vorbis_id = "\x01vorbis" + std::string(23, '\0');

// Taking the reader as a function pointer lets the FLAC, Vorbis and Opus readers share this
// helper. Tests that expect an exception often open the channel themselves, so that the reader
// call alone is inside the check.
Vorbis::tag_result read(Vorbis::tag_result (*reader)(File::In_channel&), const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return reader(channel);
}

// Keeps the order and any duplicates but drops the positions, so tests can compare a whole comment
// list at once and check positions separately.
std::vector<std::pair<std::string, std::string>> keys(const Vorbis::tag& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : t.comments) out.emplace_back(c.key, c.value);
  return out;
}

using kv = std::vector<std::pair<std::string, std::string>>;

TEST(VorbisFlac, ReadsTheCommentBlock) {
  const std::string bytes = "fLaC" + streaminfo +
                            block(4, false, comment_header("v", {"title=A", "Artist=B"})) +
                            block(1, true, std::string(16, '\0'));
  const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
  ASSERT_TRUE(tag);
  // The tag's position is that of the block header, not of its body: 4 for the marker plus 38 for
  // the stream info block.
  EXPECT_EQ(tag->pos, 42);
  EXPECT_EQ(tag->vendor, "v");
  EXPECT_EQ(keys(*tag), (kv{{"TITLE", "A"}, {"ARTIST", "B"}}));
  // A comment's position is that of its length field: 42 + 4 (block header) + 4 + 1 (vendor) + 4
  // (count) = 55. The next one follows after a 4-byte length and the 7 bytes of "title=A", at 66.
  EXPECT_EQ(tag->comments[0].pos, 55);
  EXPECT_EQ(tag->comments[1].pos, 55 + 4 + 7);
  EXPECT_TRUE(tag->pictures.empty());
  EXPECT_TRUE(ws.empty());
}

TEST(VorbisFlac, SplitsCommentsAtTheFirstEquals) {
  const std::string bytes =
      "fLaC" + block(4, true, comment_header("v", {"x=y=z", "é=1", "noequals", "=empty key", ""}));
  const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
  ASSERT_TRUE(tag);
  // Later equals signs belong to the value, an empty key is allowed, and the non-ASCII key comes
  // through unchanged while "x" is upper-cased.
  EXPECT_EQ(keys(*tag), (kv{{"X", "y=z"}, {"é", "1"}, {"", "empty key"}}));
  // The length field of comment 2, counting from 0: 17 bytes lead up to the first comment, then 4
  // + 5 for "x=y=z" and 4 + 4 for the second, whose accented letter takes two bytes in UTF-8. That
  // gives 34, and the warning points at the text itself, at 38.
  const std::int64_t third = 4 + 4 + 4 + 1 + 4 + (4 + 5) + (4 + 4);
  // Skips "noequals" (8 bytes) and "=empty key" (10 bytes) with their length fields, giving 60.
  // The last comment is empty, has no equals sign either, and so warns at 64.
  const std::int64_t fifth = third + 4 + 8 + 4 + 10;
  EXPECT_EQ(ws, (warnings{{third + 4, "comment 2: not an equation"},
                          {fifth + 4, "comment 4: not an equation"}}));
}

// Keys and comments of every length around the first bytes a comment is split in, up to
// values much longer than their keys: each splits at its first '=' or warns, wherever that is.
TEST(VorbisFlac, SplitsCommentsAtTheFirstEqualsWhereverItLies) {
  const std::string long_value(70000, 'v');
  struct Case {
    std::string comment;
    bool equation;
  };
  // The key lengths cluster around 64, with the equals sign just before, at and after that offset,
  // and the long values follow both short and long keys. Comments with no equals sign are covered
  // at the same sizes.
  const Case cases[] = {
      {std::string(62, 'k') + "=", true},          {std::string(63, 'k') + "=", true},
      {std::string(63, 'k') + "=x", true},         {std::string(64, 'k') + "=x", true},
      {std::string(65, 'k') + "=", true},          {std::string(200, 'k') + "=x=y", true},
      {"k=" + long_value, true},                   {std::string(100, 'k') + "=" + long_value, true},
      {std::string(63, 'k'), false},               {std::string(64, 'k'), false},
      {std::string(65, 'k'), false},               {std::string(3000, 'k'), false},
      {"=" + std::string(63, 'v'), true},          {std::string(64, 'k') + "=" + long_value, true}};
  std::vector<std::string> comments;
  kv expected;
  warnings expected_ws;
  std::int64_t at = 4 + 4 + 4 + 1 + 4;  // the first comment's length field
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& c = cases[i].comment;
    comments.push_back(c);
    if (cases[i].equation) {
      const std::size_t equals = c.find('=');
      std::string key = c.substr(0, equals);
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      expected.emplace_back(key, c.substr(equals + 1));
    } else {
      expected_ws.push_back({at + 4, "comment " + std::to_string(i) + ": not an equation"});
    }
    // Must advance for valid and invalid comments alike, since a skipped comment still takes up
    // its bytes and shifts the later warning positions.
    at += 4 + static_cast<std::int64_t>(c.size());
  }
  const auto [tag, ws] =
      read(Vorbis::input_flac_tag, "fLaC" + block(4, true, comment_header("v", comments)));
  ASSERT_TRUE(tag);
  EXPECT_EQ(keys(*tag), expected);
  EXPECT_EQ(ws, expected_ws);
  // Cut anywhere in a long value, the comment ends the input.
  const std::string whole = "fLaC" + block(4, true, comment_header("v", {"a=b", "k=" + long_value}));
  // One missing byte is enough to fail: a shortened value must not be returned as if it were
  // whole. The second cut removes 40000 bytes of the 70000-byte value.
  EXPECT_THROW(read(Vorbis::input_flac_tag, whole.substr(0, whole.size() - 1)), File::End_of_file);
  EXPECT_THROW(read(Vorbis::input_flac_tag, whole.substr(0, whole.size() - 40000)),
               File::End_of_file);
}

TEST(VorbisFlac, MergesBlocksInFileOrder) {
  const std::string picture = picture_body("image/png", 2, 3, "PNGDATA");
  // PICTURE before the comment block: the tag takes the comment block's position.
  {
    const std::string bytes = "fLaC" + streaminfo + block(6, false, picture) +
                              block(4, true, comment_header("v", {"A=1"}));
    const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
    ASSERT_TRUE(tag);
    // The picture block comes first and takes 4 + 52 bytes, so the comment block starts at 42 + 56
    // = 98. The picture keeps its own block header position, 42.
    EXPECT_EQ(tag->pos, 42 + 4 + static_cast<std::int64_t>(picture.size()));
    EXPECT_EQ(tag->vendor, "v");
    EXPECT_EQ(keys(*tag), (kv{{"A", "1"}}));
    ASSERT_EQ(tag->pictures.size(), 1u);
    EXPECT_EQ(tag->pictures[0].pos, 42);
    EXPECT_EQ(tag->pictures[0].mime, "image/png");
    EXPECT_EQ(tag->pictures[0].description, "desc");
    EXPECT_EQ(tag->pictures[0].width, 2);
    EXPECT_EQ(tag->pictures[0].height, 3);
    EXPECT_EQ(tag->pictures[0].depth, 24);
    EXPECT_EQ(tag->pictures[0].data, "PNGDATA");
    EXPECT_TRUE(ws.empty());
  }
  // Two comment blocks: both comment lists, the first vendor, one warning at the first body.
  {
    const std::string first = block(4, false, comment_header("one", {"A=1", "bad"}));
    const std::string bytes = "fLaC" + streaminfo + first + block(6, false, picture) +
                              block(4, false, comment_header("two", {"B=2"})) +
                              block(6, true, picture);
    const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->vendor, "one");
    EXPECT_EQ(tag->pos, 42);
    EXPECT_EQ(keys(*tag), (kv{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(tag->pictures.size(), 2u);
    ASSERT_EQ(ws.size(), 2u);
    // The repetition warning points at the first comment block's body, 42 + 4 = 46, and comes
    // before that block's own warning about "bad".
    EXPECT_EQ(ws[0], (warning{46, "multiple comment blocks"}));
    EXPECT_EQ(ws[1].message, "comment 1: not an equation");
  }
  // An empty vendor does not count as a second comment block.
  {
    const std::string bytes = "fLaC" + block(4, false, comment_header("", {"A=1"})) +
                              block(4, true, comment_header("v", {"B=2"}));
    const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
    ASSERT_TRUE(tag);
    // The vendor comes from the second block because the first is empty, but the position stays
    // that of the first comment block, right after the marker.
    EXPECT_EQ(tag->vendor, "v");
    EXPECT_EQ(tag->pos, 4);
    EXPECT_TRUE(ws.empty());
  }
}

TEST(VorbisFlac, StopsAtAnInconsistentBlockLength) {
  const std::string header = comment_header("vendor", {std::string(80, 'a') + "=b"});
  ASSERT_EQ(header.size(), 4 + 6 + 4 + 4 + 82u);
  // The block states 120 bytes, which is its real size, but the comment header inside it uses 100
  // and the other 20 are zeros. Parsing therefore ends before the stated length does.
  const std::string bytes = "fLaC" + streaminfo + block(4, false, header + std::string(20, '\0'), 120) +
                            block(6, true, picture_body("image/png", 1, 1, "x"));
  const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
  ASSERT_TRUE(tag);
  // What was read before the mismatch is kept: the reader stops but does not throw the tag away.
  EXPECT_EQ(tag->comments.size(), 1u);
  EXPECT_TRUE(tag->pictures.empty());  // the blocks after it are not read
  EXPECT_EQ(ws, (warnings{{46, "inconsistent block length (type 4, expected 120, found 100)"}}));
}

TEST(VorbisFlac, FindsTheMarkerAfterJunk) {
  const std::string flac = "fLaC" + block(4, true, comment_header("v", {"A=1"}));
  // The junk ends in "fLa" directly before the real "fLaC". The search must let the byte that
  // breaks one partial match start the next, or it would step over the marker.
  const std::string id3 = "ID3\x03" + std::string(60, 'f') + "fLa";  // near misses first
  const auto [tag, ws] = read(Vorbis::input_flac_tag, id3 + flac);
  ASSERT_TRUE(tag);
  // The junk is 4 + 60 + 3 = 67 bytes, so the comment block lies at 67 + 4 = 71: positions count
  // from the start of the input, not from the marker.
  EXPECT_EQ(tag->pos, static_cast<std::int64_t>(id3.size()) + 4);
  // Empty input, a partial marker and long input with no marker all give no tag and no warning,
  // rather than End_of_file.
  for (const std::string& none : {std::string(), std::string("fLa"), std::string(200000, 'x')}) {
    const auto [t, w] = read(Vorbis::input_flac_tag, none);
    EXPECT_FALSE(t);
    EXPECT_TRUE(w.empty());
  }
}

TEST(VorbisFlac, PictureCommentStaysAComment) {
  const std::string value =
      Audio_file::Base64::encode(picture_body("image/png", 1, 1, "x"));
  const auto [tag, ws] = read(Vorbis::input_flac_tag,
                              "fLaC" + block(4, true, comment_header("v", {"METADATA_BLOCK_PICTURE=" + value})));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->comments.size(), 1u);
  // The FLAC reader takes pictures from PICTURE blocks and leaves this comment undecoded. The Ogg
  // reader does decode it, as DecodesBase64Pictures checks.
  EXPECT_TRUE(tag->pictures.empty());
}

TEST(VorbisFlac, ManyEmptyBlocksDoNotExhaustTheStack) {
  std::string bytes = "fLaC";
  // Each block is a bare 4-byte header with length 0, so a reader that called itself once per
  // block would go 100000 calls deep.
  for (int i = 0; i < 100000; ++i) bytes += block(1, false, "");
  bytes += block(4, true, comment_header("v", {"A=1"}));
  const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->comments.size(), 1u);
}

// Found by fuzzing: the merge used to move everything gathered so far once per block, so a file
// of many small comment blocks (these 50,000 make about 1 MB) took minutes to read.
TEST(VorbisFlac, ManyCommentBlocksMergeInOnePass) {
  constexpr int count = 50000;
  std::string bytes = "fLaC";
  for (int i = 0; i < count; ++i)
    bytes += block(4, i == count - 1, comment_header(i % 2 ? "" : "v", {"K=v", "bad"}));
  const auto [tag, ws] = read(Vorbis::input_flac_tag, bytes);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->vendor, "v");
  EXPECT_EQ(tag->pos, 4);
  ASSERT_EQ(tag->comments.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(tag->comments.back().key, "K");
  // Each block warns of its bad comment, and each vendor but the last of its repetition: the
  // first 64 of them, then their count.
  constexpr int warned = count + count / 2 - 1;
  ASSERT_EQ(ws.size(), 65u);
  // Two blocks give three warnings: the repetition and the bad comment of the even block, then the
  // bad comment of the odd one. The pattern repeats every three entries, so entry 63, a multiple
  // of 3, is a repetition again.
  EXPECT_EQ(ws[0].message, "multiple comment blocks");
  EXPECT_EQ(ws[1].message, "comment 1: not an equation");
  EXPECT_EQ(ws[2].message, "comment 1: not an equation");
  EXPECT_EQ(ws[3].message, "multiple comment blocks");
  EXPECT_EQ(ws[63].message, "multiple comment blocks");
  EXPECT_EQ(ws.back().message, std::to_string(warned - 64) + " more warnings");
}

TEST(VorbisOgg, FindsTheCommentPacketOnTheSecondPage) {
  const std::string comments = comment_header("Xiph", {"TITLE=t", "artist=a"});
  {
    const std::string bytes = page(vorbis_id) + page("\x03vorbis" + comments + "\x01");
    const auto [tag, ws] = read(Vorbis::input_ogg_tag, bytes);
    ASSERT_TRUE(tag);
    // The comment data starts at 58 + 27 + 1 + 7 = 93, after the first page, the page header, one
    // lacing value and the packet signature. The position is 4 less, as in FLAC, where the block
    // header starts 4 bytes before the body.
    EXPECT_EQ(tag->pos, 58 + 27 + 1 + 7 - 4);
    EXPECT_EQ(tag->vendor, "Xiph");
    EXPECT_EQ(keys(*tag), (kv{{"TITLE", "t"}, {"ARTIST", "a"}}));
    EXPECT_TRUE(ws.empty());
  }
  {
    const std::string head = "OpusHead" + std::string(11, '\0');
    const auto [tag, ws] = read(Vorbis::input_opus_tag, page(head) + page("OpusTags" + comments));
    ASSERT_TRUE(tag);
    EXPECT_EQ(keys(*tag), (kv{{"TITLE", "t"}, {"ARTIST", "a"}}));
    // The Vorbis reader does not take the Opus packet, and ends with no tag at the input's end.
    const auto [none, none_ws] = read(Vorbis::input_ogg_tag, page(head) + page("OpusTags" + comments));
    EXPECT_FALSE(none);
    EXPECT_TRUE(none_ws.empty());
  }
}

TEST(VorbisOgg, BodyLengthIsTheSumOfTheLacingValues) {
  // First page: lacing 100, eleven 255s, 195 -> 3100 bytes in two packets.
  std::string lacing = "\x64" + std::string(11, '\xff') + "\xc3";
  // The header is 27 + 13 bytes, so the next page starts at 40 + 3100 = 3140. Stopping at the end
  // of the first packet would look for a page among the filler bytes. The page holds no
  // identification packet, and the comment packet is still expected to be found.
  const std::string first = "OggS" + std::string(22, '\0') + static_cast<char>(lacing.size()) +
                            lacing + std::string(3100, 'z');
  const auto [tag, ws] = read(Vorbis::input_ogg_tag, first + page("\x03vorbis" + comment_header("v", {"A=1"})));
  ASSERT_TRUE(tag);
  EXPECT_EQ(keys(*tag), (kv{{"A", "1"}}));
}

// A comment packet that goes on over later pages (a large cover) is joined from them: pages of
// other streams in between are passed over, and positions stay those of the file.
TEST(VorbisOgg, CommentPacketOverSeveralPages) {
  const std::string picture = picture_body("image/png", 2, 3, std::string(3000, 'P'));
  const std::string packet =
      "\x03vorbis" + comment_header("v", {"TITLE=t", "METADATA_BLOCK_PICTURE=" +
                                                          Audio_file::Base64::encode(picture),
                                          "ARTIST=a"}) + "\x01";
  // The second stream has its own serial number, which is what tells its pages apart from those of
  // the comment packet.
  Test_ogg::stream s, other;
  other.serial = 9;
  const std::string id_page = s.packet(vorbis_id, 0, Test_ogg::first);
  const std::string comment_pages = s.packet(packet, 0, 0, 5);  // 1275 bytes a page
  // The picture is 3045 bytes, or 4060 in Base64, and the whole packet is 4127. That fills three
  // pages of 1275 bytes and runs into a fourth, where the ARTIST comment lies.
  ASSERT_GT(comment_pages.size(), 3 * 1275u);
  // Another stream's page after the first comment page.
  const std::size_t first_page = 27 + 5 + 5 * 255;
  const std::string interleaved = comment_pages.substr(0, first_page) +
                                  other.page(0, "\x03", "xyz") + comment_pages.substr(first_page);
  for (const std::string& pages : {comment_pages, interleaved}) {
    const std::string bytes = id_page + pages;
    const auto [tag, ws] = read(Vorbis::input_ogg_tag, bytes);
    ASSERT_TRUE(tag);
    EXPECT_TRUE(ws.empty());
    EXPECT_EQ(keys(*tag)[0], (std::pair<std::string, std::string>{"TITLE", "t"}));
    EXPECT_EQ(keys(*tag)[2], (std::pair<std::string, std::string>{"ARTIST", "a"}));
    ASSERT_EQ(tag->pictures.size(), 1u);
    EXPECT_EQ(tag->pictures[0].data, std::string(3000, 'P'));
    // The ARTIST comment lies on a later page: its position is where its length field is.
    const auto artist = tag->comments[2].pos;
    // Reading the file at the reported position must give the length field and text of the
    // comment. An offset into the joined packet would miss, since page headers, and in one case a
    // foreign page, lie in between.
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(artist), 12), le32(8) + "ARTIST=a");
    EXPECT_EQ(tag->pos, static_cast<std::int64_t>(id_page.size()) + 27 + 5 + 7 - 4);
  }

  struct Case {
    const char* name;
    std::string bytes;
    warnings want;
  };
  std::string not_continued = comment_pages;
  // Byte 5 of an Ogg page header holds its flags. Zeroing it clears the continuation bit, so the
  // page claims to start a new packet while the comment packet is still incomplete.
  not_continued[first_page + 5] = 0;  // the second page's header type
  const auto second = static_cast<std::int64_t>(id_page.size() + first_page);
  const Case cases[] = {
      {"not continued", id_page + not_continued, {{second, "comment packet not continued"}}},
      {"junk where a page must be", id_page + comment_pages.substr(0, first_page) + "junk",
       {{second, "malformed page header"}}},
  };
  for (const auto& c : cases) {
    const auto [tag, ws] = read(Vorbis::input_ogg_tag, c.bytes);
    EXPECT_FALSE(tag) << c.name;
    EXPECT_EQ(ws, c.want) << c.name;
  }
  // Cut anywhere after the first page of the packet: the end of the file.
  for (std::size_t cut : {first_page, first_page + 3, first_page + 40, comment_pages.size() - 1}) {
    auto channel = File::In_channel::of_string(id_page + comment_pages.substr(0, cut));
    EXPECT_THROW(Vorbis::input_ogg_tag(channel), File::End_of_file) << cut;
  }
}

TEST(VorbisOgg, DecodesBase64Pictures) {
  const std::string picture = picture_body("image/jpeg", 120, 120, "JPEGDATA");
  const std::string good = Audio_file::Base64::encode(picture);
  std::string wrapped = good;
  // A line break within the Base64 text must not spoil the picture, and the lower-case key of that
  // comment must match too.
  wrapped.insert(10, "\n");
  const std::string comments = comment_header(
      "v", {"A=1", "metadata_block_picture=" + wrapped, "METADATA_BLOCK_PICTURE=not base64!",
            "METADATA_BLOCK_PICTURE=" + good});
  const std::string bytes = page(vorbis_id) + page("\x03vorbis" + comments);
  const auto [tag, ws] = read(Vorbis::input_ogg_tag, bytes);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->comments.size(), 4u);  // picture comments stay comments
  ASSERT_EQ(tag->pictures.size(), 2u);  // the invalid one is passed over silently
  EXPECT_TRUE(ws.empty());
  // A decoded picture has no block of its own in the file, so it takes the position of the comment
  // that held it. The invalid comment between the two leaves no gap in the picture list.
  EXPECT_EQ(tag->pictures[0].pos, tag->comments[1].pos);
  EXPECT_EQ(tag->pictures[1].pos, tag->comments[3].pos);
  EXPECT_EQ(tag->pictures[0].mime, "image/jpeg");
  EXPECT_EQ(tag->pictures[0].width, 120);
  EXPECT_EQ(tag->pictures[0].data, "JPEGDATA");

  // Valid Base64 of a picture block that is too short ends the whole tag.
  const std::string short_picture =
      Audio_file::Base64::encode(picture.substr(0, picture.size() - 1));
  auto channel = File::In_channel::of_string(
      page(vorbis_id) + page("\x03vorbis" + comment_header("v", {"METADATA_BLOCK_PICTURE=" + short_picture})));
  EXPECT_THROW(Vorbis::input_ogg_tag(channel), File::End_of_file);
}

TEST(VorbisOgg, BadPagesEndTheScan) {
  struct Case {
    std::string bytes;
    warnings want;
  };
  // 27 zero-filled header bytes after the capture pattern, so the segment count is 0 and no lacing
  // values follow.
  const std::string empty_page = "OggS" + std::string(23, '\0');
  // Four bytes that are not "OggS" are enough for a warning at the page's start, even if no full
  // header follows. An input that ends between pages, or within the capture pattern, gives neither
  // tag nor warning.
  const Case cases[] = {
      {"RIFF....WAVE", {{0, "malformed page header"}}},
      {page(vorbis_id) + "junk", {{58, "malformed page header"}}},
      {page(vorbis_id) + empty_page, {{58, "invalid segment count"}}},
      {"", {}},
      {"Ogg", {}},
      {page(vorbis_id), {}},
      {page(vorbis_id) + "Og", {}},
  };
  for (const auto& c : cases) {
    const auto [tag, ws] = read(Vorbis::input_ogg_tag, c.bytes);
    EXPECT_FALSE(tag) << c.bytes.size();
    EXPECT_EQ(ws, c.want) << c.bytes.size();
  }
}

TEST(VorbisHostile, LengthsBeyondTheInputEndTheRead) {
  // In the comment cases the block header states the true body size, so it is the inner vendor
  // length, count or comment length that reaches past the end. In the last case the header itself
  // states 16777215 bytes for an empty body, and skipping it must notice that the input is too
  // short.
  const std::string cases[] = {
      "fLaC" + block(4, true, le32(0xFFFFFFFF) + "v"),                              // vendor
      "fLaC" + block(4, true, le32(1) + "v" + le32(0xFFFFFFFF)),                    // comment count
      "fLaC" + block(4, true, le32(1) + "v" + le32(1) + le32(0xFFFFFFF0) + "a=b"),  // comment
      "fLaC" + block(6, true, be32(3) + be32(0xFFFFFFFF) + "image/png"),            // MIME
      "fLaC" + block(6, true, picture_body("image/png", 1, 1, "").substr(0, 40) +
                                  be32(0x7FFFFFFF)),                               // data
      "fLaC" + block(1, false, "", 0xFFFFFF),                                       // block skip
  };
  for (const auto& c : cases) {
    auto channel = File::In_channel::of_string(c);
    EXPECT_THROW(Vorbis::input_flac_tag(channel), File::End_of_file) << c.size();
  }
  auto channel = File::In_channel::of_string(page(vorbis_id) + page("\x03vorbis" + le32(0xFFFFFFFF)));
  EXPECT_THROW(Vorbis::input_ogg_tag(channel), File::End_of_file);
}

// Every prefix of a valid file gives a result or the end-of-file error, and nothing else.
TEST(VorbisHostile, TruncationGivesEndOfFileOrATag) {
  const std::string picture = picture_body("image/png", 1, 1, "xyz");
  const std::string flac = "fLaC" + streaminfo + block(4, false, comment_header("v", {"A=1"})) +
                           block(6, true, picture);
  const std::string ogg = page(vorbis_id) +
                          page("\x03vorbis" + comment_header("v", {"A=1", "METADATA_BLOCK_PICTURE=" +
                                                                              Audio_file::Base64::encode(picture)}));
  for (auto reader : {Vorbis::input_flac_tag, Vorbis::input_ogg_tag}) {
    // Pairs each reader with its own format, so that the prefixes get past the marker or page
    // checks and into the parsing.
    const std::string& whole = reader == Vorbis::input_flac_tag ? flac : ogg;
    // Includes the empty prefix and the whole file. Only End_of_file is caught, so an exception of
    // another type fails the test.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
      auto channel = File::In_channel::of_string(whole.substr(0, n));
      try {
        reader(channel);
      } catch (const File::End_of_file&) {
      }
    }
    auto channel = File::In_channel::of_string(whole);
    const auto [tag, ws] = reader(channel);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->pictures.size(), 1u);
  }
}

TEST(VorbisHostile, RandomBytesNeverCrash) {
  // A fixed seed makes every run try the same bytes, so a failure can be repeated. The state lives
  // outside the loop, so the rounds carry on one sequence instead of restarting it.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<char>(state >> 24);
  };
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 in steps of 7 and wrap at 400: round 57 gives 399 and round 58 gives 6.
    std::string bytes(static_cast<std::size_t>(round * 7 % 400), '\0');
    for (char& c : bytes) c = next();
    // The prefixes take turns so that some rounds get past the FLAC marker or into a second Ogg
    // page header, while every third round has nothing but random bytes. All three readers see
    // each input.
    const std::string prefixes[] = {"fLaC", page(vorbis_id) + "OggS", ""};
    const std::string with = prefixes[round % 3] + bytes;
    for (auto reader : {Vorbis::input_flac_tag, Vorbis::input_ogg_tag, Vorbis::input_opus_tag}) {
      auto channel = File::In_channel::of_string(with);
      try {
        reader(channel);
      } catch (const File::End_of_file&) {
      }
    }
  }
}

// A real comment packet over two pages, cut anywhere after its first page: the end of the file,
// never a tag read from the bytes of page headers.
TEST(VorbisHostile, CutMultiPageCommentIsEndOfFile) {
  for (const char* name : {"ogg_vorbis_multipage_cover.ogg", "opus_multipage_cover.opus"}) {
    const std::string whole = File::load(File::Mode::Bin, std::string(VESK_TEST_DATA "/") + name);
    const auto reader =
        std::string(name).ends_with(".opus") ? Vorbis::input_opus_tag : Vorbis::input_ogg_tag;
    // The offsets depend on the fixtures: each must fall before the comment packet ends, or the
    // reader would return a tag. A cut beyond the end of the file would leave it whole, because
    // substr stops there.
    for (std::size_t cut : {66000ul, 65400ul, 70000ul}) {
      auto channel = File::In_channel::of_string(whole.substr(0, cut));
      EXPECT_THROW(reader(channel), File::End_of_file) << name << " " << cut;
    }
  }
}

// A fixture file, the reader for its format, and the image its first picture must equal byte for
// byte. A null cover skips the picture's details, but the number of pictures is still checked.
struct Fixture {
  const char* file;
  Vorbis::tag_result (*reader)(File::In_channel&);
  const char* cover;
};

TEST(VorbisFixtures, AgreeWithTheManifest) {
  const Fixture fixtures[] = {
      {"flac_16bit_44k_stereo_png.flac", Vorbis::input_flac_tag, "covers/cover.png"},
      {"flac_24bit_96k_mono.flac", Vorbis::input_flac_tag, nullptr},
      {"ogg_vorbis_cover.ogg", Vorbis::input_ogg_tag, "covers/cover.jpg"},
      {"opus_cover.opus", Vorbis::input_opus_tag, "covers/cover.png"},
      // Comment packets that go on over a second page.
      {"ogg_vorbis_multipage_cover.ogg", Vorbis::input_ogg_tag, "covers/cover_large.png"},
      {"opus_multipage_cover.opus", Vorbis::input_opus_tag, "covers/cover_large.png"},
      {"opus_chained.opus", Vorbis::input_opus_tag, nullptr},
      {"ogg_vorbis_rating.ogg", Vorbis::input_ogg_tag, nullptr},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    const auto& row = Fixture_manifest::lookup(f.file);
    auto [tag, ws] = File::with_open_in(File::Mode::Bin, std::string(VESK_TEST_DATA "/") + f.file,
                                        [&](File::In_channel& channel) { return f.reader(channel); });
    ASSERT_TRUE(tag);
    EXPECT_TRUE(ws.empty());
    // Returns the first value under the key, which must be in upper case as the readers return it.
    // A missing comment gives an empty string, so an empty manifest entry matches a file without
    // that comment.
    const auto value = [&](const std::string& key) {
      for (const auto& c : tag->comments)
        if (c.key == key) return c.value;
      return std::string();
    };
    EXPECT_EQ(value("ARTIST"), row.at("artist"));
    EXPECT_EQ(value("TITLE"), row.at("title"));
    EXPECT_EQ(value("ALBUM"), row.at("album"));
    EXPECT_EQ(value("ALBUMARTIST"), row.at("albumartist"));
    EXPECT_EQ(value("TRACKNUMBER"), row.at("track"));
    EXPECT_EQ(value("DATE"), row.at("date"));
    EXPECT_EQ(value("GENRE"), row.at("genre"));
    EXPECT_EQ(value("RATING"), row.at("rating"));
    // Asserted rather than expected, because the first picture is accessed below. A fixture that
    // names a cover therefore needs a manifest count of at least 1.
    ASSERT_EQ(tag->pictures.size(), static_cast<std::size_t>(Fixture_manifest::number(row, "cover_count")));
    if (!f.cover) continue;
    const auto& p = tag->pictures[0];
    EXPECT_EQ(p.mime, row.at("cover_mime"));
    EXPECT_EQ(p.picture_type, Fixture_manifest::number(row, "cover_type"));
    // The manifest holds the dimensions written in the picture's own fields as one text, such as
    // "120x120", so both numbers are joined before comparing.
    EXPECT_EQ(std::to_string(p.width) + "x" + std::to_string(p.height), row.at("cover_stated"));
    EXPECT_EQ(p.data.size(), Fixture_manifest::number(row, "cover_bytes"));
    EXPECT_EQ(p.data, File::load(File::Mode::Bin, std::string(VESK_TEST_DATA "/") + f.cover));
  }
}

}  // namespace
