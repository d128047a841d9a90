/*
 * Checks the ID3v2 reader against tags built byte by byte, fixture files, cut files and random
 * bytes. Small builders make frames and tag headers whose stated size can differ from the real
 * one, and the read helper runs the reader on a channel and returns the tag, the warnings and the
 * final position. Warning positions count from the start of the input: with a 10-byte tag header
 * and a 10-byte frame header, the first frame's body starts at 20 when there is no extended
 * header. The tests fix which damage is only warned about and which throws, and that the walk
 * finds the next frame after an odd one.
 */
#include "id3v2.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_builders.hpp"
#include "file.hpp"
#include "support/fixture_manifest.hpp"

namespace Id3v2 = Audio_file::Id3v2;
namespace File = Audio_file::File;
using Audio_file::warning;
using Audio_file::warnings;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Byte builders

using Test_bytes::be32;
using Test_bytes::syncsafe;

// A frame: version 4 sizes are syncsafe, the others plain. `size` overrides the body length.
std::string frame(int version, const std::string& id, const std::string& body,
                  std::uint8_t status = 0, std::uint8_t format = 0, long size = -1) {
  // A negative size means the body's own length, so 0 can still be stated for a body that is not
  // empty.
  auto n = static_cast<std::uint32_t>(size < 0 ? body.size() : size);
  return id + (version == 4 ? syncsafe(n) : be32(n)) + static_cast<char>(status) +
         static_cast<char>(format) + body;
}

// A tag header followed by `body`; `size` overrides the stated size.
std::string tag(int version, std::uint8_t flags, const std::string& body, long size = -1) {
  // The header takes 3 + 1 + 1 + 1 + 4 = 10 bytes and the stated size leaves them out, so the
  // first frame begins at 10 unless an extended header comes before it.
  auto n = static_cast<std::uint32_t>(size < 0 ? body.size() : size);
  return "ID3"s + static_cast<char>(version) + '\0' + static_cast<char>(flags) + syncsafe(n) +
         body;
}

struct Read {
  std::optional<Id3v2::tag> tag;
  warnings ws;
  std::int64_t end;  // the channel's position afterwards
};

// The start lets a test put other bytes before the tag; the position returned still counts from
// the first byte of the input, not from the start.
Read read(const std::string& bytes, std::int64_t start = 0) {
  auto channel = File::In_channel::of_string(bytes);
  channel.seek(start);
  auto [t, ws] = Id3v2::input_tag(channel);
  return {std::move(t), std::move(ws), channel.pos()};
}

// Drops the positions, for tests that check them separately or compare the wording alone.
std::vector<std::string> messages(const warnings& ws) {
  std::vector<std::string> out;
  for (auto& w : ws) out.push_back(w.message);
  return out;
}

std::string file_bytes(const std::string& name) {
  return File::load(File::Mode::Bin, std::string(VESK_TEST_DATA) + "/" + name);
}

// ---------------------------------------------------------------------------------------------
// Detection and the tag's frame

TEST(Id3v2Tag, NoTagLeavesTheChannelWhereItWas) {
  // An empty input, two cut markers, a marker two bytes late and a wrong one. The reader must put
  // back what it read to find out, so the position stays at 3.
  for (std::string bytes : {""s, "I"s, "ID"s, "xxID3\x04\0\0\0\0\0"s, "ID4\x04\0\0\0\0\0\0"s}) {
    auto r = read("abc" + bytes, 3);
    EXPECT_FALSE(r.tag) << bytes;
    EXPECT_TRUE(r.ws.empty()) << bytes;
    EXPECT_EQ(r.end, 3) << bytes;
  }
}

TEST(Id3v2Tag, Version4TextFrameAndPadding) {
  // The body has 6 bytes (encoding byte and "Title"), the frame 16, and 10 zeros follow: a stated
  // size of 26. The channel must stop at 36, before "after".
  std::string bytes = tag(4, 0, frame(4, "TIT2", "\x03Title") + std::string(10, '\0'));
  auto r = read(bytes + "after");
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->header.version, 4);
  EXPECT_EQ(r.tag->header.size, 26);
  ASSERT_EQ(r.tag->frames.size(), 1u);
  const auto& f = r.tag->frames[0];
  EXPECT_EQ(f.pos, 10);
  EXPECT_EQ(f.id, "TIT2");
  EXPECT_EQ(f.size, 6);
  EXPECT_EQ(f.texts, std::vector<std::string>{"Title"});
  EXPECT_EQ(r.tag->padding, 10);
  EXPECT_EQ(r.end, static_cast<std::int64_t>(bytes.size()));
}

TEST(Id3v2Tag, TagInsideALargerInputStartsAtTheChannelPosition) {
  std::string bytes = "junk" + tag(3, 0, frame(3, "TALB", "\0Al"s));
  auto r = read(bytes, 4);
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->header.pos, 4);
  // 4 bytes of junk and 10 of tag header: frame positions count from the start of the input, not
  // of the tag.
  EXPECT_EQ(r.tag->frames.at(0).pos, 14);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"Al"});
}

// ---------------------------------------------------------------------------------------------
// Text frames

TEST(Id3v2Text, EveryEncoding) {
  // The body starts at 20 (10 bytes of tag header, 10 of frame header).
  struct Case {
    std::string body;
    std::vector<std::string> texts;
    warnings ws;
  };
  // The first byte picks the encoding: 0 Latin-1, 1 UTF-16 with a mark, 2 big-endian UTF-16
  // without one, 3 UTF-8. A NUL splits texts, so a closing NUL in Latin-1 leaves an empty last
  // text. An odd last byte is dropped with a warning at the body's end, 20 + 6 = 26. With no mark,
  // the first two bytes are lost and the rest is read as little-endian, so "A\0B\0" gives "B". A
  // lone surrogate is encoded as it stands. An unknown encoding keeps its bytes whole, NUL
  // included.
  const Case cases[] = {
      {"\0\xE9"s, {"\xC3\xA9"}, {}},
      {"\0A\0B\0"s, {"A", "B", ""}, {}},
      {"\x01\xFF\xFE" "A\0B\0"s, {"AB"}, {}},
      {"\x01\xFE\xFF\0A\0B"s, {"AB"}, {}},
      {"\x02\0A"s, {"A"}, {}},
      {"\x01\xFF\xFE"s, {""}, {}},
      {"\x01\xFF\xFE" "A\0B"s, {"A"}, {{26, "TIT2 text: unicode text has odd length"}}},
      {"\x01\xFF\xFE\x3D\xD8\x00\xDE"s, {"\xF0\x9F\x98\x80"}, {}},
      {"\x01\xFF\xFE\x3D\xD8"s, {"\xED\xA0\xBD"}, {}},
      {"\x01\xFF\xFE" "A\0\xFF\xFE" "B\0"s, {"AB"}, {}},  // an inner BOM vanishes
      {"\x01\xFF\xFE" "A\0\0\0B\0"s, {"A", "B"}, {}},
      {"\x01" "A\0B\0"s, {"B"}, {{20, "TIT2 text: missing BOM in unicode"}}},
      {"\x03\xC3\xA9"s, {"\xC3\xA9"}, {}},
      {"\x03\xE9"s, {"\xE9"}, {{21, "TIT2 text: invalid UTF-8"}}},
      {"\x07" "a\0b"s, {"a\0b"s}, {{20, "TIT2 text: invalid encoding"}}},
  };
  for (const auto& c : cases) {
    auto r = read(tag(4, 0, frame(4, "TIT2", c.body)));
    ASSERT_TRUE(r.tag);
    ASSERT_EQ(r.tag->frames.size(), 1u);
    EXPECT_EQ(r.tag->frames[0].texts, c.texts) << Id3v2::quote(c.body);
    EXPECT_EQ(r.ws, c.ws) << Id3v2::quote(c.body);
  }
}

// Taggers write empty fields as frames too short for their encoding byte, or for the byte-order
// mark of UTF-16: such a frame holds no text, is passed over with a warning, and the next frame
// is read where it begins, unsynchronised or not.
TEST(Id3v2Text, FramesTooShortForTheirEncodingArePassedOver) {
  struct Case {
    int version;
    std::uint8_t flags;
    std::string body;
  };
  // Empty bodies, a lone encoding byte of UTF-16, and that byte with half a mark. In the
  // unsynchronised cases that end in 0xFF, the 'T' of the next identifier follows, so there is no
  // stuffed zero to drop.
  const Case cases[] = {
      {3, 0, ""},         {4, 0, ""},         {3, 0x80, ""},       {4, 0x80, ""},
      {3, 0, "\x01"},     {4, 0, "\x01"},     {4, 0x80, "\x01"},   {3, 0, "\x01\xFF"},
      {4, 0, "\x01\xFE"}, {3, 0x80, "\x01\xFF"}, {4, 0x80, "\x01\xFF"},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.version) + " " + std::to_string(c.flags) + " " +
                             Id3v2::quote(c.body);
    const std::string bytes = tag(c.version, c.flags,
                                  frame(c.version, "TCOM", c.body) +
                                      frame(c.version, "TPE1", "\0Artist"s) + std::string(4, '\0'));
    // Declared outside the macro so that the result is still in scope after the check that nothing
    // throws.
    Read r;
    ASSERT_NO_THROW(r = read(bytes)) << what;
    ASSERT_TRUE(r.tag) << what;
    ASSERT_EQ(r.tag->frames.size(), 2u) << what;
    EXPECT_EQ(r.tag->frames[0].id, "TCOM") << what;
    EXPECT_TRUE(r.tag->frames[0].texts.empty()) << what;
    EXPECT_EQ(r.tag->frames[1].id, "TPE1") << what;
    EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"Artist"}) << what;
    // The warning stands at 20, where the body would begin, even when the body is empty.
    EXPECT_EQ(r.ws, (warnings{{20, "TCOM text: text frame too short"}})) << what;
    EXPECT_EQ(r.tag->padding, 4) << what;
  }
}

// A tag of nothing but such frames keeps the first few, and its warnings count every frame.
TEST(Id3v2Text, ManyFramesTooShortAreCountedAndTheNextFrameRead) {
  constexpr int n = 300;
  std::string frames;
  for (int i = 0; i < n; ++i) frames += frame(3, i % 2 ? "TCOM" : "TIT3", "");
  auto r = read(tag(3, 0, frames + frame(3, "TPE1", "\0Artist"s)));
  ASSERT_TRUE(r.tag);
  // 64 empty frames are kept, the other 236 are dropped, and the artist frame still comes through
  // as the 65th.
  ASSERT_EQ(r.tag->frames.size(), 65u);
  EXPECT_EQ(r.tag->frames.back().texts, std::vector<std::string>{"Artist"});
  ASSERT_EQ(r.ws.size(), 65u);
  // Empty frames are 10 bytes apart, so frame i has its body at 20 + 10 * i: the 64th warning, for
  // i = 63, stands at 650. The summary takes the position of the first warning it replaces, 660.
  EXPECT_EQ(r.ws[63], (warning{10 + 64 * 10, "TCOM text: text frame too short"}));
  EXPECT_EQ(r.ws[64], (warning{10 + 65 * 10, std::to_string(n - 64) + " more warnings"}));
}

TEST(Id3v2Text, UserTextGivesDescriptionThenValue) {
  // The NUL between the two parts splits them as it does in any text frame, so the description is
  // texts[0] and the value texts[1].
  auto r = read(tag(3, 0, frame(3, "TXXX", "\0COUNTRY\0Germany"s)));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->frames.at(0).texts, (std::vector<std::string>{"COUNTRY", "Germany"}));
}

TEST(Id3v2Text, OtherFramesKeepTheirRawBody) {
  auto r = read(tag(3, 0, frame(3, "COMM", "\0eng\0x"s) + frame(3, "TLEN", "\0" "1000"s)));
  ASSERT_TRUE(r.tag);
  ASSERT_EQ(r.tag->frames.size(), 2u);
  // The comment frame keeps its encoding byte, its language and its NULs in a single string; TLEN
  // is decoded as text and loses its encoding byte.
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"\0eng\0x"s});
  EXPECT_FALSE(r.tag->frames[0].picture);
  EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"1000"});
}

// ---------------------------------------------------------------------------------------------
// Frame headers and flags

TEST(Id3v2Frame, InvalidIdentifierIsReadAnyway) {
  auto r = read(tag(4, 0, frame(4, "TIT\0"s, "\x03x")));
  ASSERT_TRUE(r.tag);
  // The warning points at the identifier itself, at 10. The body is still decoded as text, without
  // its encoding byte.
  EXPECT_EQ(r.ws, (warnings{{10, "invalid frame id \"TIT\\000\""}}));
  EXPECT_EQ(r.tag->frames.at(0).texts, std::vector<std::string>{"x"});
}

TEST(Id3v2Frame, SizePastTheTagIsCutAndEndsTheWalk) {
  // The frame claims 50 bytes, but the tag ends at 10 + 18 = 28 and the body starts at 20, so 8
  // are left. The 100 zeros behind the tag show that the tag sets the limit, not the input.
  std::string body = frame(4, "TIT2", "\x03" "abc", 0, 0, 50) + std::string(4, 'z');
  auto r = read(tag(4, 0, body) + std::string(100, '\0'));
  ASSERT_TRUE(r.tag);
  ASSERT_EQ(r.tag->frames.size(), 1u);
  EXPECT_EQ(r.tag->frames[0].size, 8);  // up to the tag's end
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"abczzzz"});
  EXPECT_EQ(r.ws, (warnings{{20, "frame size out of bounds"}}));
  EXPECT_EQ(r.tag->padding, 0);
}

TEST(Id3v2Frame, GroupingAndDataLengthBytesCountInTheSize) {
  // Version 4: grouping 0x40, data length 0x01; the next frame follows where the size says.
  std::string first = frame(4, "TIT2", "\x07" + syncsafe(3) + "\x03" "ab", 0, 0x41);
  std::string second = frame(4, "TALB", "\x03" "cd");
  auto r = read(tag(4, 0, first + second));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  ASSERT_EQ(r.tag->frames.size(), 2u);
  EXPECT_EQ(r.tag->frames[0].group, 7);
  EXPECT_EQ(r.tag->frames[0].data_length, 3);
  EXPECT_EQ(r.tag->frames[0].size, 3);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"ab"});
  EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"cd"});

  // Version 3: grouping is 0x20, and only the group byte comes before the body.
  r = read(tag(3, 0, frame(3, "TIT2", "\x09\0ab"s, 0, 0x20) + frame(3, "TALB", "\0cd"s)));
  ASSERT_TRUE(r.tag);
  ASSERT_EQ(r.tag->frames.size(), 2u);
  EXPECT_EQ(r.tag->frames[0].group, 9);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"ab"});
  EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"cd"});
}

TEST(Id3v2Frame, FlagBytes) {
  struct Case {
    int version;
    std::uint8_t status, format;
    Id3v2::status_flags want_status;
    Id3v2::format_flags want_format;
    std::vector<std::string> messages;
  };
  // The same flag sits on different bits in the two versions: encryption is 0x04 in version 4 and
  // 0x40 in version 3. Unknown bits are warned about and otherwise ignored. In version 4,
  // compression without a data length earns a warning of its own.
  const Case cases[] = {
      {4, 0x70, 0x04, {true, true, true}, {false, false, true, false, false}, {}},
      {4, 0x81, 0x10, {}, {}, {"status flags: invalid flags", "format flags: invalid flags"}},
      {4, 0, 0x08, {}, {false, true, false, false, false}, {"format flags: missing data length"}},
      {3, 0xE0, 0xC0, {true, true, true}, {false, true, true, false, false}, {}},
      {3, 0x01, 0x02, {}, {}, {"status flags: invalid flags", "format flags: invalid flags"}},
  };
  for (const auto& c : cases) {
    // A compressed or encrypted body is read like any other.
    auto r = read(tag(c.version, 0, frame(c.version, "TIT2", "\x03xy", c.status, c.format)));
    ASSERT_TRUE(r.tag);
    const auto& f = r.tag->frames.at(0);
    EXPECT_EQ(f.status.tag_alter, c.want_status.tag_alter);
    EXPECT_EQ(f.status.file_alter, c.want_status.file_alter);
    EXPECT_EQ(f.status.read_only, c.want_status.read_only);
    EXPECT_EQ(f.format.compression, c.want_format.compression);
    EXPECT_EQ(f.format.encryption, c.want_format.encryption);
    // Bit 0x02 is set only in a version 3 row, where it is an invalid flag and not
    // unsynchronisation.
    EXPECT_EQ(f.format.unsync, false);
    EXPECT_EQ(f.texts, std::vector<std::string>{"xy"});
    EXPECT_EQ(messages(r.ws), c.messages) << c.version << " " << int(c.status);
    // The frame starts at 10; 4 bytes of identifier and 4 of size put the status byte at 18 and
    // the format byte at 19. The first letter of the message tells which one is meant.
    for (auto& w : r.ws) EXPECT_EQ(w.pos, w.message[0] == 's' ? 18 : 19);
  }
}

TEST(Id3v2Frame, NegativeBodyLengthIsAnErrorReadDirectlyAndEmptyThroughUnsync) {
  // Size 3 cannot hold the group byte and the data-length indicator.
  std::string f = frame(4, "PRIV", std::string(3, 'x') + std::string(20, 'y'), 0, 0x41, 3);
  EXPECT_THROW(read(tag(4, 0, f)), std::invalid_argument);
  auto r = read(tag(4, 0x80, f));
  ASSERT_TRUE(r.tag);
  ASSERT_FALSE(r.tag->frames.empty());
  // The negative size is kept in the frame as computed, so code that uses it must not take it for
  // a length without a check.
  EXPECT_EQ(r.tag->frames[0].size, -2);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{""});
}

// ---------------------------------------------------------------------------------------------
// Header, extended header, footer and padding

TEST(Id3v2Header, FlagAndVersionWarnings) {
  struct Case {
    int version;
    std::uint8_t flags;
    warnings ws;
  };
  // Position 5 is the flags byte and 3 the version byte. The spelling "expermental" is the
  // reader's own and must match. 0x20 is valid from version 3 on, so that row expects no warning.
  const Case cases[] = {
      {4, 0x0F, {{5, "header: flags: invalid flags"}}},
      {2, 0x60,
       {{5, "header: flags: extended invalid in version"},
        {5, "header: flags: expermental invalid in version"}}},
      {3, 0x20, {}},
      {5, 0, {{3, "header: unknown version 5"}}},
  };
  for (const auto& c : cases) {
    // Extended headers of these versions (not 4) have the 2.3 layout.
    std::string ext = (c.flags & 0x40) ? be32(6) + std::string(6, '\0') : "";
    auto r = read(tag(c.version, c.flags, ext + std::string(10, '\0')));
    ASSERT_TRUE(r.tag) << c.version;
    EXPECT_EQ(r.ws, c.ws) << c.version << " " << int(c.flags);
  }
}

TEST(Id3v2Header, FooterFlagBelowVersion4) {
  // Both sizes are 0, so the footer begins at 10 and its flags byte is at 15. The footer is read
  // and checked although its flag does not belong to version 3.
  std::string bytes = "ID3\x03\0\x10"s + syncsafe(0) + "3DI\x03\0\x10"s + syncsafe(0);
  auto r = read(bytes);
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.ws, (warnings{{5, "header: flags: footer invalid in version"},
                            {15, "footer: flags: footer invalid in version"}}));
}

TEST(Id3v2Header, Version5ReadsSyncsafeFrameSizesWith23FlagLayouts) {
  // 0x20 in the format byte is grouping in the 2.3 layout.
  std::string body = "TIT2"s + syncsafe(4) + '\0' + '\x20' + "\x05\0ab"s;
  auto r = read(tag(5, 0, body));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.ws, (warnings{{3, "header: unknown version 5"}}));
  ASSERT_EQ(r.tag->frames.size(), 1u);
  EXPECT_EQ(r.tag->frames[0].group, 5);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"ab"});
}

TEST(Id3v2Header, SyncsafeByteWithTopBitIsWarnedAndCombinedWhole) {
  // The third size byte, at 8, is 0x81. Used whole it gives 129 * 128 = 16512 bytes; masked to 7
  // bits it would give 128. The input holds as many zeros as the first reading needs.
  std::string bytes = "ID3\x04\0\0\0\0\x81\x00"s + std::string(0x81 * 128, '\0');
  auto r = read(bytes);
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->header.size, 0x81 * 128);
  EXPECT_EQ(r.ws, (warnings{{8, "header: size: invalid byte"}}));
  // The same check inside a version 4 frame size.
  r = read(tag(4, 0, "TIT2\0\0\0\x82\0\0"s + std::string(10, '\0')));
  ASSERT_TRUE(r.tag);
  // Only the first warning is checked, because a size of 0x82 = 130 also runs past the 10 bytes
  // left in the tag. The bad byte is the last of the size, at 10 + 4 + 3 = 17.
  EXPECT_EQ(r.ws.at(0), (warning{17, "frame size: invalid byte"}));
}

TEST(Id3v2Header, ExtendedHeaderVersion3) {
  // Without CRC (size 6): the frames begin 10 bytes after the extended header's start.
  std::string ext = be32(6) + "\0\0"s + be32(0);
  auto r = read(tag(3, 0x40, ext + frame(3, "TIT2", "\0T"s)));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  ASSERT_TRUE(r.tag->extended);
  EXPECT_EQ(r.tag->extended->pos, 10);
  EXPECT_EQ(r.tag->extended->size, 6);
  EXPECT_FALSE(r.tag->extended->crc);
  ASSERT_EQ(r.tag->frames.size(), 1u);
  EXPECT_EQ(r.tag->frames[0].pos, 20);

  // With a CRC, and bad flag bits in both bytes.
  ext = be32(10) + "\x81\x01"s + be32(0) + be32(0xFFFFFFFE);
  r = read(tag(3, 0x40, ext + frame(3, "TIT2", "\0T"s)));
  ASSERT_TRUE(r.tag);
  // The CRC is held as a signed 32-bit value, so 0xFFFFFFFE comes back as -2.
  EXPECT_EQ(r.tag->extended->crc, -2);
  EXPECT_EQ(r.ws, (warnings{{14, "extended header: invalid flags"},
                            {15, "extended header: invalid flags"}}));
  EXPECT_EQ(r.tag->frames.at(0).pos, 24);
}

TEST(Id3v2Header, ExtendedHeaderVersion4) {
  // Update, CRC and restrictions, each with a wrong length byte: read with standard lengths.
  std::string ext = syncsafe(15) + "\x01\x70"s + "\x01" + "\x04\x80\0\0\0\x07"s + "\x02\xB5"s;
  auto r = read(tag(4, 0x40, ext + frame(4, "TIT2", "\x03T")));
  ASSERT_TRUE(r.tag);
  const auto& e = *r.tag->extended;
  EXPECT_TRUE(e.update);
  EXPECT_EQ(e.crc, 7);
  ASSERT_TRUE(e.restrictions);
  // 0xB5 is 10 1 10 1 01 in bits, which gives 2, true, 2, true and 1 for the five fields.
  EXPECT_EQ(e.restrictions->tag_size, 2);
  EXPECT_TRUE(e.restrictions->text_encoding);
  EXPECT_EQ(e.restrictions->text_size, 2);
  EXPECT_TRUE(e.restrictions->image_encoding);
  EXPECT_EQ(e.restrictions->image_size, 1);
  EXPECT_EQ(r.ws, (warnings{{16, "extended header: invalid update data length"},
                            {17, "extended header: invalid CRC data length"},
                            {18, "extended header: crc: invalid byte"},
                            {23, "extended header: invalid restrictions data length"}}));
  EXPECT_EQ(r.tag->frames.at(0).texts, std::vector<std::string>{"T"});

  // The byte at 14 claims two flag bytes, yet one is read, and 0x8F in it has none of the three
  // known bits. The size of 6 puts the frame at 16.
  ext = syncsafe(6) + "\x02\x8F"s;
  r = read(tag(4, 0x40, ext + frame(4, "TIT2", "\x03T")));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.ws, (warnings{{14, "extended header: flags size"},
                            {15, "extended header: invalid flags"}}));
  EXPECT_EQ(r.tag->frames.at(0).pos, 16);
}

TEST(Id3v2Footer, IdenticalFooterEndsTheTagWithoutPadding) {
  std::string frames = frame(4, "TIT2", "\x03T");
  std::string bytes = tag(4, 0x10, frames) + "3DI\x04\0\x10"s + syncsafe(frames.size());
  // The zeros after the footer are not part of the tag, so the channel must stop at 10 + 12 + 10 =
  // 32.
  auto r = read(bytes + std::string(5, '\0'));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->padding, 0);
  EXPECT_EQ(r.end, static_cast<std::int64_t>(bytes.size()));
}

TEST(Id3v2Footer, MismatchesAreWarned) {
  // The stated size is 4 bytes more than the frames; the footer follows the frames.
  std::string bytes = tag(4, 0x10, frame(4, "TIT2", "\x03T"), 16) + "3DX\x04\0\x10"s + syncsafe(3);
  auto r = read(bytes);
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.ws, (warnings{{22, "inconsistent tag size"},
                            {22, "invalid footer tag"},
                            {26, "footer inconsistent"}}));
  EXPECT_EQ(r.end, static_cast<std::int64_t>(bytes.size()));
}

TEST(Id3v2Padding, NonZeroPaddingIsQuotedWhole) {
  // The frame takes 12 bytes, so the padding starts at 22; it has 6 bytes, and the quoted form
  // escapes the NULs, the quote, the backslash and the newline.
  auto r = read(tag(3, 0, frame(3, "TIT2", "\0T"s) + "\0\0x\"\\\n"s));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->padding, 6);
  EXPECT_EQ(r.ws, (warnings{{22, "invalid padding string \"\\000\\000x\\\"\\\\\\n\""}}));
}

TEST(Id3v2Padding, TagSizeBeyondTheInputEndsWithEndOfFile) {
  // The largest syncsafe size on a short input: fails before allocating the padding.
  std::string bytes = tag(4, 0, frame(4, "TIT2", "\x03T"), 0x0FFFFFFF);
  EXPECT_THROW(read(bytes), File::End_of_file);
}

// ---------------------------------------------------------------------------------------------
// Unsynchronisation

TEST(Id3v2Unsync, TagFlagDropsStuffedZeros) {
  // Version 3 plain frame size through unsynchronisation, then FF 00 inside the text.
  std::string body = "TIT2\0\0\0\x04\0\0"s + "\0\xFF\0" "AB"s;
  auto r = read(tag(3, 0x80, body));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->frames.at(0).texts, std::vector<std::string>{"\xC3\xBF" "AB"});

  // A 0xFF not followed by zero is kept with the next byte.
  r = read(tag(3, 0x80, "TIT2\0\0\0\x03\0\0"s + "\0\xFF\xE0"s));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->frames.at(0).texts, std::vector<std::string>{"\xC3\xBF\xC3\xA0"});
}

TEST(Id3v2Unsync, LongBodiesDropStuffedZerosAcrossReadBlocks) {
  // A version 3 raw body of 8293 bytes as read, stored with an FF 00 across the reader's first
  // block border, an FF kept with the byte after it, and a last FF whose stuffed zero lies
  // behind the frame's size. The next frame is read from behind that zero.
  const std::string a(4095, 'a'), b(4094, 'b'), c(100, 'c');
  // The first 0xFF is stored byte number 4096 and its zero number 4097, so the reader must
  // remember the 0xFF from one block to the next. 8295 bytes are stored and 8293 are read, as two
  // zeros go.
  const std::string stored = a + "\xFF\0"s + b + "\xFF\x80"s + c + "\xFF\0"s;
  const std::string read_as = a + "\xFF"s + b + "\xFF\x80"s + c + "\xFF"s;
  // Version 3 states the length after the undoing, so the size of the shorter string is given for
  // the stored one.
  const std::string body = frame(3, "PRIV", stored, 0, 0, static_cast<long>(read_as.size())) +
                           frame(3, "TIT2", "\0X"s);
  auto r = read(tag(3, 0x80, body));
  ASSERT_TRUE(r.tag);
  // The streamed part runs only when the check fails, so at(0) does not meet an empty list.
  EXPECT_TRUE(r.ws.empty()) << messages(r.ws).at(0);
  ASSERT_EQ(r.tag->frames.size(), 2u);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{read_as});
  EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"X"});
}

TEST(Id3v2Unsync, Version4FramesCountStoredBytesAndUndoTheirOwn) {
  // Version 4 counts a frame's body as stored; its unsync flag (0x02), or the tag's, applies to
  // that body alone, and a data-length indicator (0x01) states the length after the undoing.
  struct Case {
    std::uint8_t tag_flags, format;
    std::string body;  // after the indicator, as stored
    std::uint32_t data_length;
    std::vector<std::string> texts;
    std::vector<std::string> messages;
  };
  // "\0\xFF\0A" is 4 bytes stored and 3 after the undoing, so an indicator of 3 fits and one of 4
  // is warned about, while the text is the same in both rows. The UTF-16 row stores its mark as FF
  // 00 FE, which has to be undone before the mark can be recognised. The compressed row states 50
  // and is not compared with its 4 bytes.
  const Case cases[] = {
      {0, 0x02, "\0\xFF\0A"s, 0, {"\xC3\xBF" "A"}, {}},
      {0x80, 0x02, "\0\xFF\0\xFF\0"s, 0, {"\xC3\xBF\xC3\xBF"}, {}},
      {0x80, 0x00, "\0\xFF\0A"s, 0, {"\xC3\xBF" "A"}, {}},  // the tag's flag alone
      {0, 0x03, "\0\xFF\0A"s, 3, {"\xC3\xBF" "A"}, {}},
      {0, 0x03, "\0\xFF\0A"s, 4, {"\xC3\xBF" "A"}, {"inconsistent data length (expected 4, found 3)"}},
      {0, 0x03, "\x01\xFF\0\xFE\xE9\0"s, 5, {"\xC3\xA9"}, {}},  // UTF-16 with its mark
      {0, 0x0B, "xyz\xFF\0"s, 50, {"xyz\xFF"}, {}},  // compressed: a length of its own
  };
  for (const auto& c : cases) {
    const std::string indicator = (c.format & 0x01) ? syncsafe(c.data_length) : "";
    const std::string id = c.format & 0x08 ? "PRIV" : "TIT2";
    std::string first = frame(4, id, indicator + c.body, 0, c.format);
    auto r = read(tag(4, c.tag_flags, first + frame(4, "TALB", "\x03Z")));
    ASSERT_TRUE(r.tag);
    ASSERT_EQ(r.tag->frames.size(), 2u);
    const auto& f = r.tag->frames[0];
    // The field mirrors the frame's own bit; a body undone because of the tag's flag alone still
    // shows false here.
    EXPECT_EQ(f.format.unsync, (c.format & 0x02) != 0);
    // The reported size is the stored length without the 4 bytes of the indicator, not the length
    // after the undoing.
    EXPECT_EQ(f.size, static_cast<std::int64_t>(c.body.size()));
    EXPECT_EQ(f.texts, c.texts) << int(c.format);
    EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"Z"});
    EXPECT_EQ(messages(r.ws), c.messages) << int(c.format);
  }
  // Warnings inside the undone body carry positions in the file.
  auto r = read(tag(4, 0, frame(4, "TIT2", "\x01\xFF\0A\0B"s, 0, 0x02)));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.ws, (warnings{{20, "TIT2 text: missing BOM in unicode"}}));

  // Version 3 keeps the whole-tag rule: the size counts the bytes after the undoing.
  r = read(tag(3, 0x80, "TIT2\0\0\0\x03\0\0"s + "\0\xFF\0A"s + frame(3, "TALB", "\0Z"s)));
  ASSERT_TRUE(r.tag);
  ASSERT_EQ(r.tag->frames.size(), 2u);
  EXPECT_EQ(r.tag->frames[0].texts, std::vector<std::string>{"\xC3\xBF" "A"});
  EXPECT_EQ(r.tag->frames[1].texts, std::vector<std::string>{"Z"});
}

TEST(Id3v2Unsync, Utf8TextIsReadDirectlyInVersion3) {
  // UTF-8 text skips the undoing here, so the NUL stays and works as a terminator: 0xFF, then an
  // empty text.
  auto r = read(tag(3, 0x80, frame(3, "TIT2", "\x03\xFF\0"s)));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->frames.at(0).texts, (std::vector<std::string>{"\xFF", ""}));
  EXPECT_EQ(messages(r.ws), std::vector<std::string>{"TIT2 text: invalid UTF-8"});
  // Version 4 undoes the whole body first, so FF 00 stands for FF there too.
  r = read(tag(4, 0, frame(4, "TIT2", "\x03\xFF\0"s, 0, 0x02)));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->frames.at(0).texts, (std::vector<std::string>{"\xFF"}));
  EXPECT_EQ(messages(r.ws), std::vector<std::string>{"TIT2 text: invalid UTF-8"});
}

// ---------------------------------------------------------------------------------------------
// Pictures

TEST(Id3v2Picture, FieldsAreSplit) {
  struct Case {
    std::string body;
    Id3v2::apic want;
  };
  // The fields are encoding, MIME type up to a NUL, one byte of picture type, description up to
  // its terminator, then data. The description stays undecoded, with the mark FF FE still in it.
  // In the third row the first two zeros in a row begin at offset 1; the search goes in steps of
  // two, takes the pair at 2 and leaves "\0D" as data. Data may be empty.
  const Case cases[] = {
      {"\0image/jpeg\0\x03\0\xFF\xD8\xFF"s, {3, "image/jpeg", "", "\xFF\xD8\xFF"}},
      {"\x01image/png\0\x00\xFF\xFE\0\0\x89PNG"s, {0, "image/png", "\xFF\xFE", "\x89PNG"}},
      // The UTF-16 terminator starts an even number of bytes into the description.
      {"\x01m\0\x03" "a\0\0\0\0D"s, {3, "m", "a\0"s, "\0D"s}},
      {"\x03m\0\x04" "desc\0"s, {4, "m", "desc", ""}},
  };
  for (const auto& c : cases) {
    auto r = read(tag(3, 0, frame(3, "APIC", c.body)));
    ASSERT_TRUE(r.tag);
    EXPECT_TRUE(r.ws.empty());
    const auto& f = r.tag->frames.at(0);
    EXPECT_TRUE(f.texts.empty());
    ASSERT_TRUE(f.picture);
    EXPECT_EQ(f.picture->picture_type, c.want.picture_type);
    EXPECT_EQ(f.picture->mime, c.want.mime);
    EXPECT_EQ(f.picture->description, c.want.description);
    EXPECT_EQ(f.picture->data, c.want.data);
  }
}

TEST(Id3v2Picture, MissingTerminatorsAreErrors) {
  // In order: an empty body, a MIME type without its NUL, no picture type, a description without
  // its NUL, and a UTF-16 description without its two zeros. The bytes stated are all there, so
  // this is invalid_argument and not End_of_file.
  for (std::string body : {""s, "\0image/png"s, "\0image/png\0"s, "\0m\0\x03" "desc"s,
                           "\x01m\0\x03" "d\0"s}) {
    EXPECT_THROW(read(tag(3, 0, frame(3, "APIC", body))), std::invalid_argument)
        << Id3v2::quote(body);
  }
}

// ---------------------------------------------------------------------------------------------
// Real files

TEST(Id3v2Files, Version3Utf16WithJpegCover) {
  auto r = read(file_bytes("mp3_cbr128_stereo_id3v23.mp3"));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->header.version, 3);
  // Gives the first frame with the identifier; a missing one yields a text that shows in the
  // failure message, where an exception would end the test.
  auto text = [&](const std::string& id) {
    for (auto& f : r.tag->frames)
      if (f.id == id) return f.texts.at(0);
    return "(missing)"s;
  };
  EXPECT_EQ(text("TIT2"), "Fixture CBR Stereo");
  EXPECT_EQ(text("TPE1"), "Test Artist");
  EXPECT_EQ(text("TALB"), "Vesk Fixtures");
  EXPECT_EQ(text("TPE2"), "Various Artists");
  EXPECT_EQ(text("TRCK"), "3/12");
  EXPECT_EQ(text("TPOS"), "1/2");
  EXPECT_EQ(text("TYER"), "2021");
  EXPECT_EQ(text("TCON"), "Rock");
  EXPECT_EQ(text("TLEN"), "2000");
  const Id3v2::frame* pic = nullptr;
  for (auto& f : r.tag->frames)
    if (f.id == "APIC") pic = &f;
  // Asserted before the fields are used, as the pointer is still null when the file has no picture
  // frame.
  ASSERT_TRUE(pic && pic->picture);
  EXPECT_EQ(pic->picture->mime, "image/jpeg");
  EXPECT_EQ(pic->picture->picture_type, 0);
  EXPECT_EQ(pic->picture->data, file_bytes("covers/cover.jpg"));
}

TEST(Id3v2Files, Version4Utf8WithPngCover) {
  auto r = read(file_bytes("mp3_vbr_v4_id3v24_utf8.mp3"));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty());
  EXPECT_EQ(r.tag->header.version, 4);
  std::map<std::string, std::string> texts;
  // Points into the tag held by r, so r must not be read into again while it is in use.
  const Id3v2::apic* pic = nullptr;
  for (auto& f : r.tag->frames) {
    // emplace keeps the first value for an identifier. Picture frames hold no texts and would fail
    // on texts[0].
    if (!f.texts.empty()) texts.emplace(f.id, f.texts[0]);
    if (f.picture) pic = &*f.picture;
  }
  EXPECT_EQ(texts["TPE1"], "Bj\xC3\xB6rk");
  EXPECT_EQ(texts["TIT2"], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xBF\xE3\x82"
                           "\xA4\xE3\x83\x88\xE3\x83\xAB (Nihongo)");
  EXPECT_EQ(texts["TALB"], "\xC3\x81g\xC3\xA6tis byrjun");
  EXPECT_EQ(texts["TPE2"], "Sigur R\xC3\xB3s");
  EXPECT_EQ(texts["TRCK"], "7/10");
  EXPECT_EQ(texts["TPOS"], "2/2");
  EXPECT_EQ(texts["TDRC"], "1999-06-12");
  EXPECT_EQ(texts["TCON"], "Post-rock");
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->mime, "image/png");
  EXPECT_EQ(pic->picture_type, 3);
  EXPECT_EQ(pic->data, file_bytes("covers/cover.png"));
}

TEST(Id3v2Files, OtherWritersTags) {
  auto r = read(file_bytes("mp3_mpeg2_22k_mono.mp3"));
  ASSERT_TRUE(r.tag);
  std::map<std::string, std::string> texts;
  for (auto& f : r.tag->frames)
    if (!f.texts.empty()) texts.emplace(f.id, f.texts[0]);
  EXPECT_EQ(texts["TPE1"], "Mono Artist");
  EXPECT_EQ(texts["TIT2"], "MPEG-2 Mono");
  EXPECT_EQ(texts["TRCK"], "4/12");
  // The genre stays as stored: the reader does not turn the number into a name.
  EXPECT_EQ(texts["TCON"], "(52)");
  // An ID3v1 tag sits at the end of a file, so the reader finds nothing at the start and leaves
  // the channel at 0.
  for (std::string name : {"mp3_no_tag.mp3", "mp3_id3v1_only.mp3"}) {
    auto none = read(file_bytes(name));
    EXPECT_FALSE(none.tag) << name;
    EXPECT_EQ(none.end, 0);
  }
}

// Version 4 frames unsynchronised one by one, some with a data-length indicator, read as the
// reference reader reads them (the values are those of the fixture manifest).
TEST(Id3v2Files, Version4FramesUnsynchronisedOneByOne) {
  const auto& row = Fixture_manifest::lookup("mp3_id3v24_unsync.mp3");
  auto r = read(file_bytes("mp3_id3v24_unsync.mp3"));
  ASSERT_TRUE(r.tag);
  EXPECT_TRUE(r.ws.empty()) << r.ws.at(0).message;
  std::map<std::string, std::string> texts;
  const Id3v2::apic* pic = nullptr;
  int unsynchronised = 0;
  for (auto& f : r.tag->frames) {
    if (!f.texts.empty()) texts.emplace(f.id, f.texts[0]);
    if (f.picture) pic = &*f.picture;
    // The flag counts as 0 or 1. The sum proves that the fixture really has frames with a flag of
    // their own, without which the test would show nothing about undoing them.
    unsynchronised += f.format.unsync;
  }
  EXPECT_EQ(unsynchronised, 6);
  EXPECT_EQ(texts["TIT2"], row.at("title"));
  EXPECT_EQ(texts["TPE1"], row.at("artist"));
  EXPECT_EQ(texts["TALB"], row.at("album"));
  EXPECT_EQ(texts["TPE2"], row.at("albumartist"));
  EXPECT_EQ(texts["TRCK"], row.at("track"));
  EXPECT_EQ(texts["TPOS"], row.at("disc"));
  EXPECT_EQ(texts["TDRC"], row.at("date"));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->mime, row.at("cover_mime"));
  EXPECT_EQ(pic->data, file_bytes("covers/cover.jpg"));
  EXPECT_EQ(r.tag->padding, 64);
}

TEST(Id3v2Files, Version3YearAndDay) {
  auto r = read(file_bytes("mp3_id3v23_tyer_tdat.mp3"));
  ASSERT_TRUE(r.tag);
  EXPECT_EQ(r.tag->header.version, 3);
  std::map<std::string, std::string> texts;
  for (auto& f : r.tag->frames)
    if (!f.texts.empty()) texts.emplace(f.id, f.texts[0]);
  // Year and day stay two separate frames as stored; the reader does not join them into a TDRC,
  // which version 4 uses.
  EXPECT_EQ(texts["TYER"], "2019");
  EXPECT_EQ(texts["TDAT"], "0305");
  EXPECT_EQ(texts.count("TDRC"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Hostile input: cut tags and random bytes give a tag, End_of_file or invalid_argument only.

void read_without_crash(const std::string& bytes) {
  // An exception of another type leaves this function and fails the test that called it.
  try {
    read(bytes);
  } catch (const File::End_of_file&) {
  } catch (const std::invalid_argument&) {
  }
}

TEST(Id3v2Hostile, EveryCutOfRealTags) {
  for (std::string name : {"mp3_cbr128_stereo_id3v23.mp3", "mp3_vbr_v4_id3v24_utf8.mp3",
                           "mp3_id3v24_unsync.mp3"}) {
    std::string bytes = file_bytes(name);
    auto whole = read(bytes);
    ASSERT_TRUE(whole.tag);
    std::int64_t end = whole.end;
    // Each cut up to 64, which covers the tag header and the first frame header, then steps of 97
    // so that the long picture data does not make the test slow. A cut is shorter than the tag
    // each time.
    for (std::int64_t cut = 0; cut < end; cut += (cut < 64 ? 1 : 97)) {
      std::string part = bytes.substr(0, static_cast<std::size_t>(cut));
      // Below 3 bytes the marker is incomplete, which means no tag and no exception; from 3 on,
      // the reader has to throw.
      if (cut < 3) {
        EXPECT_FALSE(read(part).tag);
        continue;
      }
      // The padding is read up to the tag's stated end; a cut picture may miss its fields.
      try {
        read(part);
        // Reached when nothing was thrown, which would mean the reader took a cut tag for a
        // complete one.
        ADD_FAILURE() << name << " cut at " << cut << " read as whole";
      } catch (const File::End_of_file&) {
      } catch (const std::invalid_argument&) {
      }
    }
  }
}

TEST(Id3v2Hostile, RandomBytesAfterAHeader) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(4);
  for (int round = 0; round < 300; ++round) {
    std::string body(random() % 400, '\0');
    // At least a quarter of the bytes are 0xFF, which plain random bytes would rarely give, so the
    // unsynchronisation paths get work.
    for (auto& c : body) c = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    int version = 2 + static_cast<int>(random() % 4);
    auto flags = static_cast<std::uint8_t>(random());
    // The stated size runs from 0 to 499 and the body from 0 to 399 bytes, so the tag may claim
    // more or less than is there. The versions 2 to 5 include two that the reader treats as
    // special.
    read_without_crash(tag(version, flags, body, static_cast<long>(random() % 500)));
  }
}

}  // namespace
