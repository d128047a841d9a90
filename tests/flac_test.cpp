/*
 * Builds FLAC streams byte by byte in memory and checks what the reader reports for them: format
 * fields, warnings, audio size and the exception type on bad input. The helpers stack: a table row
 * changes the default field values, these are packed into a STREAMINFO body, the body is wrapped
 * in a metadata block, and blocks are joined after the "fLaC" marker. The result is read from
 * memory, or saved to a temporary directory where a test needs a path. The last two tests use real
 * fixture files instead, one cut and scrambled, the others compared with the manifest.
 */
#include "flac.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixture_manifest.hpp"
#include "temp_dir.hpp"

namespace File = Audio_file::File;
namespace Flac = Audio_file::Flac;
using Audio_file::warnings;

namespace {

// Writes the low n bytes of v, most significant first, as FLAC stores its numbers. Higher bits are
// dropped without notice: be(0x1234, 2) gives 12 34, but be(0x1234, 1) gives only 34.
std::string be(std::uint64_t v, int n) {
  std::string out;
  for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

// The defaults describe a valid stream that gives no warnings, ten seconds long (441000 samples at
// 44100 Hz), so a test changes only the fields it is about.
struct Fields {
  std::uint64_t min_block = 4096, max_block = 4096, min_frame = 14, max_frame = 12000;
  std::uint64_t rate = 44100, channels = 2, depth = 16, samples = 441000;
};

std::string streaminfo_body(const Fields& f) {
  // Packs 20 bits of rate, 3 of channels, 5 of depth and 36 of samples into one 64-bit word.
  // Channels and depth are stored less one, so 2 channels become 1 and 16 bits become 15. Nothing
  // is masked: a value too wide for its field would spill into the one above it.
  const std::uint64_t packed = (f.rate << 44) | ((f.channels - 1) << 41) | ((f.depth - 1) << 36) |
                               f.samples;
  // The sizes add up to 2 + 2 + 3 + 3 + 8 + 16 = 34 bytes, the fixed length of STREAMINFO. The 16
  // characters at the end stand in the place of the MD5 sum.
  return be(f.min_block, 2) + be(f.max_block, 2) + be(f.min_frame, 3) + be(f.max_frame, 3) +
         be(packed, 8) + "0123456789abcdef";
}

// The header is four bytes: the top bit of the first marks the last block, its low seven bits hold
// the type, and three bytes give the length. A non-negative length is written in place of the
// body's true size, which lets a test state a false one.
std::string block(int type, bool last, const std::string& body, long length = -1) {
  const auto stated = static_cast<std::uint64_t>(length < 0 ? static_cast<long>(body.size()) : length);
  return std::string(1, static_cast<char>((last ? 0x80 : 0) | type)) + be(stated, 3) + body;
}

// The marker has to be consumed first, because reading the format starts at the first block
// header.
std::pair<Flac::streaminfo, warnings> read_from(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  Flac::read_magic(channel);
  return Flac::read_format_from(channel);
}

std::string write_temp(const Test_support::Temp_dir& dir, const std::string& name,
                       const std::string& bytes) {
  const std::string path = dir / name;
  File::save(File::Mode::Bin, path, bytes);
  return path;
}

TEST(FlacStreaminfo, UnpacksFieldsAndChecksThem) {
  struct Case {
    Fields in;
    std::vector<std::string> want;
  };
  // Takes the default fields, lets the lambda change some of them, and returns the copy, so each
  // row shows only what differs.
  const auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  // Frame sizes are compared only when both are non-zero, since 0 means unknown in FLAC: 3000
  // against 0 gives no warning, 3000 against 2000 does. The order of the messages counts too, as
  // the row with blocks 8 and 4 expects three in sequence. The highest rate accepted is 655350.
  const Case cases[] = {
      {Fields{}, {}},
      {with([](Fields& f) { f.min_frame = f.max_frame = 2000; }), {}},
      {with([](Fields& f) { f.min_frame = 3000, f.max_frame = 2000; }),
       {"min frame size larger than max"}},
      {with([](Fields& f) { f.min_frame = 3000, f.max_frame = 0; }), {}},
      {with([](Fields& f) { f.min_frame = 0, f.max_frame = 2000; }), {}},
      {with([](Fields& f) { f.min_block = 8; }), {"invalid min block size"}},
      {with([](Fields& f) { f.min_block = 4096, f.max_block = 1152; }),
       {"min block size larger than max"}},
      {with([](Fields& f) { f.min_block = 8, f.max_block = 4; }),
       {"invalid min block size", "invalid max block size", "min block size larger than max"}},
      {with([](Fields& f) { f.rate = 655350; }), {}},
      {with([](Fields& f) { f.rate = 655351; }), {"invalid sample rate"}},
      {with([](Fields& f) { f.rate = 0; }), {"invalid sample rate"}},
  };
  for (const auto& c : cases) {
    // Two bytes of padding put the body at offset 2, so the position check below proves that
    // warnings carry the place where the body starts and not a constant 0.
    auto channel = File::In_channel::of_string("xx" + streaminfo_body(c.in));
    channel.seek(2);
    const auto [info, ws] = Flac::read_streaminfo_from(channel);
    std::vector<std::string> messages;
    for (const auto& w : ws) {
      EXPECT_EQ(w.pos, 2);
      messages.push_back(w.message);
    }
    EXPECT_EQ(messages, c.want) << c.in.min_block << " " << c.in.rate;
    EXPECT_EQ(info.rate, static_cast<std::int64_t>(c.in.rate));
    EXPECT_EQ(info.min_block_size, static_cast<std::int64_t>(c.in.min_block));
    EXPECT_EQ(info.max_frame_size, static_cast<std::int64_t>(c.in.max_frame));
    // This call sees only the STREAMINFO body and cannot know where the audio starts, so the size
    // stays 0.
    EXPECT_EQ(info.size, 0);
  }
}

TEST(FlacStreaminfo, BitFieldsAtTheirLimits) {
  struct Case {
    std::uint64_t rate, channels, depth, samples;
  };
  // The second row sets every bit of all four fields, so a wrong shift or mask shows up in a
  // neighbour. The fourth needs bit 32 of the sample count, which a 32-bit variable would lose.
  const Case cases[] = {{1, 1, 1, 0}, {0xFFFFF, 8, 32, 0xFFFFFFFFFull}, {96000, 1, 24, 96000},
                        {44100, 2, 16, 0x100000000ull}, {48000, 6, 17, 1}};
  for (const auto& c : cases) {
    Fields f;
    f.rate = c.rate, f.channels = c.channels, f.depth = c.depth, f.samples = c.samples;
    auto channel = File::In_channel::of_string(streaminfo_body(f));
    // Warnings are left out on purpose: 0xFFFFF fits the 20 bits but lies above the accepted rate
    // of 655350.
    const auto info = Flac::read_streaminfo_from(channel).first;
    EXPECT_EQ(info.rate, static_cast<std::int64_t>(c.rate));
    EXPECT_EQ(info.channels, static_cast<std::int64_t>(c.channels));
    EXPECT_EQ(info.depth, static_cast<std::int64_t>(c.depth));
    EXPECT_EQ(info.samples, static_cast<std::int64_t>(c.samples));
    EXPECT_EQ(info.md5, "0123456789abcdef");
  }
}

TEST(FlacFormat, MeasuresTheAudioAfterTheBlocks) {
  const std::string info = streaminfo_body(Fields{});
  const std::string audio(1000, 'a');
  struct Case {
    std::string bytes;
    std::int64_t size;
  };
  // The size is what remains after the block flagged as last, wherever STREAMINFO stands among the
  // blocks. In the final row the stated 37 bytes are the 34 of STREAMINFO and 3 more; starting the
  // audio after 34 would give 1003.
  const Case cases[] = {
      {"fLaC" + block(0, true, info) + audio, 1000},
      {"fLaC" + block(0, false, info) + block(4, false, std::string(40, 'c')) +
           block(1, true, std::string(8192, '\0')) + audio,
       1000},
      {"fLaC" + block(1, false, std::string(10, '\0')) + block(0, true, info) + audio, 1000},
      // STREAMINFO is read as 34 bytes whatever its length says; the length finds the audio.
      {"fLaC" + block(0, true, info + "pad", 37) + audio, 1000},
  };
  for (const auto& c : cases) {
    const auto [got, ws] = read_from(c.bytes);
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(got.rate, 44100);
    EXPECT_TRUE(ws.empty());
  }
}

// Blocks passed over in bulk: empty ones and long ones, their headers across every border of the
// bytes read at a time, a comment block among them, from memory and from a file.
TEST(FlacFormat, PassesOverManyBlocksOfAnyLength) {
  std::string bytes = "fLaC" + block(0, false, streaminfo_body(Fields{}));
  // Each empty block is a bare four-byte header, so these add 12000 bytes that hold nothing but
  // headers.
  for (int k = 0; k < 3000; ++k) bytes += block(1, false, "");
  // Types alternate between 2 and 1, and lengths run from 0 to below 5000, so headers fall at
  // irregular offsets.
  for (int k = 0; k < 300; ++k) bytes += block(2 - k % 2, false, std::string(k * 37 % 5000, 'p'));
  // A comment: "v" as vendor, one comment "A=1".
  bytes += block(4, false, std::string("\x01\0\0\0v\x01\0\0\0\x03\0\0\0A=1", 16));
  // Lengths of 0, 1 and 2 in turn shift the following headers by a byte or two.
  for (int k = 0; k < 1000; ++k) bytes += block(1, false, std::string(k % 3, '\0'));
  bytes += block(1, true, std::string(100, '\0')) + std::string(1000, 'a');
  const Test_support::Temp_dir dir;
  const std::string path = write_temp(dir, "blocks.flac", bytes);
  const auto [got, ws] = read_from(bytes);
  EXPECT_EQ(got.size, 1000);
  EXPECT_TRUE(ws.empty());
  EXPECT_EQ(Flac::read_format(path).size, 1000);
  const auto [analysis, analysis_ws] = Flac::analyze(path);
  EXPECT_EQ(analysis.info.size, 1000);
  EXPECT_TRUE(analysis_ws.empty());
  // The tag must be present before it is dereferenced. It also shows that passing over blocks in
  // bulk does not pass over the comment block among them.
  ASSERT_TRUE(analysis.tag);
  EXPECT_EQ(analysis.tag->vendor, "v");
  ASSERT_EQ(analysis.tag->comments.size(), 1u);
  EXPECT_EQ(analysis.tag->comments[0].value, "1");
}

TEST(FlacFormat, FailsWithoutMarkerOrStreaminfo) {
  const std::string info = streaminfo_body(Fields{});
  const std::string no_streaminfo = "fLaC" + block(1, false, "") + block(2, true, "appl");
  const Test_support::Temp_dir dir;
  // Wrong marker, empty file, and a complete block list without STREAMINFO all end in the same
  // failure, not in an end-of-file error.
  for (const std::string& bytes : {std::string("RIFF"), std::string(), no_streaminfo}) {
    const std::string path = write_temp(dir, "bad.flac", bytes);
    try {
      Flac::read_format(path);
      ADD_FAILURE() << bytes.size();
    } catch (const Audio_file::Failure& e) {
      EXPECT_STREQ(e.what(), "Flac.read_format");
    }
  }
  // The file ends inside a block header or inside STREAMINFO.
  for (const std::string& bytes :
       {std::string("fLaC\x00\x00", 6), "fLaC" + block(0, true, info.substr(0, 20)),
        "fLaC" + block(1, false, "", 100)}) {
    // The third input states 100 bytes that are not there and is not flagged as last, so the
    // reader still needs another header and meets the end of the input.
    EXPECT_THROW(read_from(bytes), File::End_of_file) << bytes.size();
  }
}

TEST(FlacFormat, ANegativeAudioSizeBecomesZeroWithAWarning) {
  const std::string info = streaminfo_body(Fields{});
  // Both inputs flag their final block as last, so no further header is needed and only the size
  // goes wrong. In the first, the audio would start at 8 + 5000 = 5008 in a file of 42 bytes,
  // which gives -4966 and is reported as 0.
  const std::string cases[] = {
      "fLaC" + block(0, true, info, 5000),  // STREAMINFO's own length past the end
      "fLaC" + block(0, false, info) + block(1, true, "", 0xFFFFFF),
  };
  for (const auto& bytes : cases) {
    const auto [got, ws] = read_from(bytes);
    EXPECT_EQ(got.size, 0);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0].message, "metadata blocks extend beyond the end of the file");
  }
}

TEST(FlacFormat, FindsTheMarkerAfterJunk) {
  const std::string flac = "fLaC" + block(0, true, streaminfo_body(Fields{})) + "audio";
  // An ID3v2 tag before the marker, and junk ending in a broken partial match ("fL", "f").
  const Test_support::Temp_dir dir;
  // The ID3v2 header states 16 bytes but only "Golf" follows, so a jump by that length would land
  // beyond the marker. "Golf" also ends in an "f" right before "fLaC": the search has to start a
  // new match at the second "f".
  for (const std::string& junk : {std::string("ID3\x04\x00\x00\x00\x00\x00\x10", 10) + "Golf",
                                 std::string("xfLfLafLx"), std::string()}) {
    const std::string path = write_temp(dir, "junk.flac", junk + flac);
    EXPECT_EQ(Flac::read_format(path).size, 5) << junk;
    const auto [a, ws] = Flac::analyze(path);
    EXPECT_EQ(a.info.size, 5);
    if (junk.empty())
      EXPECT_TRUE(ws.empty());
    else
      EXPECT_EQ(ws, (warnings{{0, "junk before stream marker"}}));
  }
  // With no marker anywhere, the search runs to the end of the input, hence the end-of-file error
  // here.
  auto channel = File::In_channel::of_string("no marker here");
  EXPECT_THROW(Flac::analyze_from(channel), File::End_of_file);
}

TEST(FlacHostile, TruncatedAndRandomInputGiveOnlyTheKnownErrors) {
  const std::string whole = File::load(File::Mode::Bin, VESK_TEST_DATA "/flac_16bit_44k_stereo_png.flac");
  // A fixed seed makes the scrambled bytes the same on every run, so a failing n can be
  // reproduced.
  std::uint32_t state = 7;
  // Even lengths test plain truncation, odd ones truncation plus one changed byte. A length beyond
  // the end of the fixture is harmless, since substr then returns the whole.
  for (std::size_t n = 0; n < 1300; n += 1) {
    std::string bytes = whole.substr(0, n);
    if (n % 2 == 1) {  // scramble one byte of the metadata as well
      state = state * 1664525u + 1013904223u;
      if (!bytes.empty()) bytes[(state >> 8) % bytes.size()] = static_cast<char>(state >> 24);
    }
    auto channel = File::In_channel::of_string(bytes);
    // Success with a size of at least 0 and the two caught exceptions are the accepted outcomes;
    // any other exception leaves the test body and fails it.
    try {
      const auto [a, ws] = Flac::analyze_from(channel);
      EXPECT_GE(a.info.size, 0);
    } catch (const File::End_of_file&) {
    } catch (const Audio_file::Failure& e) {
      EXPECT_STREQ(e.what(), "Flac.read_format");
    }
  }
}

TEST(FlacFixtures, AgreeWithTheManifest) {
  for (const char* file : {"flac_16bit_44k_stereo_png.flac", "flac_24bit_96k_mono.flac"}) {
    SCOPED_TRACE(file);
    const auto& row = Fixture_manifest::lookup(file);
    const std::string path = std::string(VESK_TEST_DATA "/") + file;
    const auto info = Flac::read_format(path);
    EXPECT_EQ(info.channels, Fixture_manifest::number(row, "channels"));
    EXPECT_EQ(info.rate, Fixture_manifest::number(row, "sample_rate"));
    EXPECT_EQ(info.depth, Fixture_manifest::number(row, "bits_per_sample"));
    EXPECT_EQ(info.samples, Fixture_manifest::number(row, "decoded_samples"));
    EXPECT_DOUBLE_EQ(static_cast<double>(info.samples) / static_cast<double>(info.rate),
                     Fixture_manifest::number(row, "duration_mutagen"));
    // The audio bit rate counts the frames alone, as the manifest's mutagen column does.
    EXPECT_NEAR(8.0 * static_cast<double>(info.size) * static_cast<double>(info.rate) /
                    static_cast<double>(info.samples),
                Fixture_manifest::number(row, "mutagen_bitrate"), 1.0);
    const auto [a, ws] = Flac::analyze(path);
    EXPECT_TRUE(ws.empty());
    ASSERT_TRUE(a.tag);
    // The short path and the full analysis must agree on the whole record, audio size included.
    EXPECT_EQ(a.info, info);
    EXPECT_EQ(a.tag->pictures.size(), Fixture_manifest::number(row, "cover_count"));
  }
}

}  // namespace
