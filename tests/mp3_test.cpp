#include "mp3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "byte_builders.hpp"
#include "file.hpp"
#include "support/fixture_manifest.hpp"

namespace Mp3 = Audio_file::Mp3;
namespace File = Audio_file::File;
using Audio_file::warning;
using Audio_file::warnings;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Byte builders

using Test_bytes::be32;
using Test_bytes::syncsafe;

const std::string mpeg1_l3_128_joint = "\xFF\xFB\x90\x64";     // 44100 Hz, side info 32
const std::string mpeg1_l3_128_mono = "\xFF\xFB\x90\xC4";      // side info 17
const std::string mpeg2_l3_64_stereo = "\xFF\xF3\x80\x04";     // 22050 Hz, side info 17
const std::string mpeg1_l3_free = "\xFF\xFB\x00\x04"s;         // free-format bit rate

// Frame lengths of the headers above (no padding bit): 144 x bit rate / rate for MPEG-1 Layer
// III, 72 x bit rate / rate for MPEG-2.
constexpr std::size_t l3_128_length = 417;
constexpr std::size_t mpeg2_l3_64_length = 208;

// `count` frames of the header, each `length` bytes: the start of a stream, since a header
// counts only where the next frame's header agrees (or the file ends with the frame).
// `first_body` goes after the first header (a Xing probe).
std::string frames(const std::string& header, std::size_t length, int count,
                   const std::string& first_body = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string frame = header + (i == 0 ? first_body : "");
    frame.resize(length, '\0');
    out += frame;
  }
  return out;
}

std::string xing(int side_info, std::uint32_t flags, std::uint32_t frames, std::uint32_t bytes,
                 const std::string& id = "Xing") {
  return std::string(static_cast<std::size_t>(side_info), '\0') + id + be32(flags) +
         be32(frames) + be32(bytes);
}

std::string id3v2_tag(std::uint32_t size, std::uint8_t flags = 0) {
  return "ID3\x04\0"s + static_cast<char>(flags) + syncsafe(size) + std::string(size, '\0');
}

Mp3::header format(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return Mp3::read_format_from(channel);
}

std::pair<Mp3::analysis, warnings> analyze(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return Mp3::analyze_from(channel);
}

std::string data_path(const std::string& name) { return std::string(VESK_TEST_DATA) + "/" + name; }

// ---------------------------------------------------------------------------------------------
// Frame headers

TEST(Mp3Header, DecodesEveryField) {
  auto h = Mp3::decode_frame_header(true, 0xFFFB9064);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, Mp3::mpeg_version::Mpeg_1);
  EXPECT_EQ(h->layer, 3);
  EXPECT_EQ(h->bitrate, 128);
  EXPECT_EQ(h->rate, 44100);
  EXPECT_EQ(h->mode.kind, Mp3::channel_mode::Joint_stereo);
  EXPECT_TRUE(h->mode.ms_stereo);
  EXPECT_FALSE(h->mode.intensity_stereo);
  EXPECT_FALSE(h->emphasis);
  EXPECT_TRUE(h->protection_bit);
  EXPECT_TRUE(h->first_generation);
  EXPECT_FALSE(h->private_bit);
  EXPECT_FALSE(h->copy_protected);
  EXPECT_FALSE(h->vbr);
  EXPECT_EQ(h->frames, 0);
  EXPECT_EQ(h->time, 0.0);

  // Bits flipped: no protection, private, copy-protected, intensity stereo, emphasis 11.
  h = Mp3::decode_frame_header(true, 0xFFFA915B);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->protection_bit);
  EXPECT_TRUE(h->private_bit);
  EXPECT_TRUE(h->copy_protected);
  EXPECT_FALSE(h->first_generation);
  EXPECT_FALSE(h->mode.ms_stereo);
  EXPECT_TRUE(h->mode.intensity_stereo);
  EXPECT_EQ(h->emphasis, Mp3::emphasis_mode::Emphasis_ccitt_j17);
}

TEST(Mp3Header, VersionsLayersRatesAndModes) {
  struct Case {
    std::uint32_t word;
    Mp3::mpeg_version version;
    int layer, bitrate, rate;
    Mp3::channel_mode::kind_t mode;
    std::optional<Mp3::emphasis_mode> emphasis;
  };
  using V = Mp3::mpeg_version;
  using M = Mp3::channel_mode;
  using E = Mp3::emphasis_mode;
  const Case cases[] = {
      {0xFFFFE000, V::Mpeg_1, 1, 448, 44100, M::Stereo, std::nullopt},
      {0xFFFDE480, V::Mpeg_1, 2, 384, 48000, M::Dual_channel, std::nullopt},
      {0xFFFB18C1, V::Mpeg_1, 3, 32, 32000, M::Single_channel, E::Emphasis_50_15},
      {0xFFF7E002, V::Mpeg_2, 1, 256, 22050, M::Stereo, E::Emphasis_reserved},
      {0xFFF5E400, V::Mpeg_2, 2, 160, 24000, M::Stereo, std::nullopt},
      {0xFFF31800, V::Mpeg_2, 3, 8, 16000, M::Stereo, std::nullopt},
      {0xFFE3E000, V::Mpeg_2_5, 3, 160, 11025, M::Stereo, std::nullopt},
      {0xFFE39800, V::Mpeg_2_5, 3, 80, 8000, M::Stereo, std::nullopt},
      {0xFFE7E400, V::Mpeg_2_5, 1, 256, 12000, M::Stereo, std::nullopt},
  };
  for (const auto& c : cases) {
    auto h = Mp3::decode_frame_header(true, c.word);
    ASSERT_TRUE(h) << std::hex << c.word;
    EXPECT_EQ(h->version, c.version) << std::hex << c.word;
    EXPECT_EQ(h->layer, c.layer) << std::hex << c.word;
    EXPECT_EQ(h->bitrate, c.bitrate) << std::hex << c.word;
    EXPECT_EQ(h->rate, c.rate) << std::hex << c.word;
    EXPECT_EQ(h->mode.kind, c.mode) << std::hex << c.word;
    EXPECT_EQ(h->emphasis, c.emphasis) << std::hex << c.word;
  }
}

TEST(Mp3Header, InvalidWordsAreRejected) {
  for (std::uint32_t word : {0xFFFBF064u,   // bit-rate index 1111
                             0xFFFB9C64u,   // sample-rate index 11
                             0xFFF99064u,   // layer 00
                             0xFFEB9064u,   // version 01
                             0xFF1B9064u,   // sync bits missing
                             0x7FFB9064u}) {
    EXPECT_FALSE(Mp3::decode_frame_header((word >> 31) != 0, word)) << std::hex << word;
  }
  EXPECT_FALSE(Mp3::decode_frame_header(false, 0xFFFB9064));
}

TEST(Mp3Header, InputIntIsBigEndian) {
  auto channel = File::In_channel::of_string("\x81\x02\x03\x04\x7F\0\0\0"s);
  EXPECT_EQ(Mp3::input_int(channel), (std::pair<bool, std::uint32_t>{true, 0x81020304}));
  EXPECT_EQ(Mp3::input_int(channel), (std::pair<bool, std::uint32_t>{false, 0x7F000000}));
}

// ---------------------------------------------------------------------------------------------
// Leading ID3v2 tag

TEST(Mp3Id3Skip, SizeOfTheLeadingTag) {
  struct Case {
    std::string ten;
    std::int64_t want;
  };
  const Case cases[] = {
      {"ID3\x04\0\0"s + syncsafe(1000), 1010},
      {"ID3\x04\0\x10"s + syncsafe(1000), 1020},
      {"ID3\x03\x01\xFF"s + syncsafe(0x0FFFFFFF), 0x0FFFFFFF + 20},
      {"ID3\xFF\0\0"s + syncsafe(1000), 0},
      {"ID3\x04\xFF\0"s + syncsafe(1000), 0},
      {"ID3\x04\0\0\0\0\x80\0"s, 0},
      {"ID2\x04\0\0"s + syncsafe(1000), 0},
  };
  for (const auto& c : cases) {
    auto channel = File::In_channel::of_string("xxxx" + c.ten);
    channel.seek(4);
    auto with_prefix = Mp3::read_id3_header_size(channel);  // reads at 0, not at 4
    EXPECT_EQ(with_prefix, 0);
    channel = File::In_channel::of_string(c.ten + "abc");
    EXPECT_EQ(Mp3::read_id3_header_size(channel), c.want) << c.ten;
    EXPECT_EQ(Mp3::is_id3_header(c.ten), c.want != 0) << c.ten;
  }
  auto short_input = File::In_channel::of_string("ID3\x04\0\0\0\0\0"s);
  EXPECT_THROW(Mp3::read_id3_header_size(short_input), File::End_of_file);
}

TEST(Mp3Id3Skip, FooterFlagMovesTheSearchStart) {
  std::string bytes = id3v2_tag(1000, 0x10) + std::string(10, '\0') +
                      frames(mpeg1_l3_128_joint, l3_128_length, 5);
  auto h = format(bytes);
  EXPECT_EQ(h.first_frame, 1020);
  auto [a, ws] = analyze(bytes);
  EXPECT_EQ(a.header.first_frame, 1020);
}

// ---------------------------------------------------------------------------------------------
// Frame search

TEST(Mp3Search, FrameAtTheStart) {
  // One frame that ends with the file.
  auto [a, ws] = analyze(frames(mpeg1_l3_128_joint, l3_128_length, 1));
  EXPECT_EQ(a.header.first_frame, 0);
  EXPECT_TRUE(ws.empty());
  EXPECT_FALSE(a.id3v1);
  EXPECT_FALSE(a.id3v2);
}

TEST(Mp3Search, JunkBeforeTheFirstFrame) {
  // Candidates that carry the sync bits but an invalid field are junk too.
  std::string junk = "\xFF\xFB\xF0\x64\xFF\xFB\x9C\x64\xFF\xF9\x90\x64\xFF\xEB\x90\x64"s;
  junk += std::string(417 - junk.size(), '\xFF');
  std::string bytes = id3v2_tag(20) + junk + frames(mpeg1_l3_128_joint, l3_128_length, 2);
  auto [a, ws] = analyze(bytes);
  EXPECT_EQ(a.header.first_frame, 30 + 417);
  EXPECT_EQ(ws, (warnings{{30, "first frame: 0x1a1 (417) bytes of junk at start"}}));
  EXPECT_EQ(format(bytes).first_frame, 30 + 417);

  auto channel = File::In_channel::of_string(bytes);
  channel.seek(30);
  auto [h, frame_ws] = Mp3::read_frame_header(channel);
  EXPECT_EQ(channel.pos(), 30 + 417 + 4);
  EXPECT_EQ(frame_ws.size(), 1u);
}

TEST(Mp3Search, NoFrameIsEndOfFile) {
  for (std::string bytes : {""s, "short"s, std::string(100, '\0'), std::string(3000, '\xFF'),
                            "\xFF\xFB\x90"s + std::string(7, '\0'), id3v2_tag(2000)}) {
    EXPECT_THROW(format(bytes), File::End_of_file) << bytes.size();
  }
}

TEST(Mp3Search, AHeaderCountsOnlyWhereTheNextFrameAgrees) {
  const std::string stream = frames(mpeg1_l3_128_joint, l3_128_length, 3);
  const std::string mpeg1_l3_128_48k = "\xFF\xFB\x94\x64";  // another rate
  const std::string id3v1 = "TAG" + std::string(125, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t first_frame;  // -1: the end-of-file error
  };
  const Case cases[] = {
      {"a stream", stream, 0},
      {"a lone header before the stream", mpeg1_l3_128_joint + std::string(600, '\x55') + stream, 604},
      {"a next header of another rate",
       frames(mpeg1_l3_128_joint, l3_128_length, 1) + frames(mpeg1_l3_128_48k, 384, 2),
       l3_128_length},
      {"one frame", frames(mpeg1_l3_128_joint, l3_128_length, 1), 0},
      {"one frame and an ID3v1 tag", frames(mpeg1_l3_128_joint, l3_128_length, 1) + id3v1, 0},
      {"one frame and a cut header", frames(mpeg1_l3_128_joint, l3_128_length, 1) + "\xFF\xFB", 0},
      {"one frame and junk", frames(mpeg1_l3_128_joint, l3_128_length, 1) + "junk", -1},
      {"a frame cut short", frames(mpeg1_l3_128_joint, l3_128_length, 1).substr(0, 300), -1},
      {"free format and its next header", frames(mpeg1_l3_free, 700, 2), 0},
      {"free format alone", mpeg1_l3_free + std::string(3000, '\0'), -1},
  };
  for (const auto& c : cases) {
    if (c.first_frame < 0) {
      EXPECT_THROW(format(c.bytes), File::End_of_file) << c.name;
    } else {
      EXPECT_EQ(format(c.bytes).first_frame, c.first_frame) << c.name;
    }
  }
}

TEST(Mp3Search, LongJunkIsScannedQuickly) {
  // Megabytes without a frame: bounded by the input, and fast over the buffer.
  std::string bytes(2 << 20, '\xFF');
  EXPECT_THROW(format(bytes), File::End_of_file);
  bytes += frames(mpeg1_l3_128_joint, l3_128_length, 1);
  EXPECT_EQ(format(bytes).first_frame, 2 << 20);
}

// ---------------------------------------------------------------------------------------------
// Duration and bit rate

TEST(Mp3Duration, ConstantBitRateEstimate) {
  std::string bytes = frames(mpeg1_l3_128_joint, l3_128_length, 2);
  bytes.resize(1'000'044, '\0');
  auto h = format(bytes);
  EXPECT_EQ(h.time, 62.5);
  EXPECT_EQ(h.frames, 2393);
  EXPECT_EQ(h.bitrate, 128);
  EXPECT_FALSE(h.vbr);
  EXPECT_EQ(h.size, 1'000'044);
  EXPECT_EQ(h.first_frame, 0);
}

TEST(Mp3Duration, XingCounts) {
  struct Case {
    std::string frame;
    std::size_t length;
    std::string probe;
    double time;
    std::int64_t bitrate;
    std::int64_t frames;
  };
  const Case cases[] = {
      {mpeg1_l3_128_joint, l3_128_length, xing(32, 3, 10'000, 3'900'000), 261.2244897959184, 119,
       10'000},
      {mpeg1_l3_128_mono, l3_128_length, xing(17, 0x0F, 10'000, 3'900'000), 261.2244897959184,
       119, 10'000},
      {mpeg2_l3_64_stereo, mpeg2_l3_64_length, xing(17, 3, 5'000, 1'000'000), 130.6122448979592,
       61, 5'000},
      // No frames: the time is 0 and the infinite bit rate becomes 0.
      {mpeg1_l3_128_joint, l3_128_length, xing(32, 3, 0, 1000), 0.0, 0, 0},
  };
  for (const auto& c : cases) {
    auto h = format(frames(c.frame, c.length, 3, c.probe));
    EXPECT_DOUBLE_EQ(h.time, c.time);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.frames, c.frames);
    EXPECT_TRUE(h.vbr);
  }
}

TEST(Mp3Duration, OtherProbesTakeTheConstantRatePath) {
  for (std::string probe : {xing(32, 1, 10'000, 3'900'000), xing(32, 2, 10'000, 3'900'000),
                            xing(32, 3, 10'000, 3'900'000, "Info"),
                            xing(17, 3, 10'000, 3'900'000)}) {  // Xing at the mono offset
    std::string bytes = frames(mpeg1_l3_128_joint, l3_128_length, 2, probe);
    bytes.resize(1'000'044, '\0');
    auto h = format(bytes);
    EXPECT_FALSE(h.vbr);
    EXPECT_EQ(h.bitrate, 128);
    EXPECT_EQ(h.time, 62.5);
  }
}

TEST(Mp3Duration, FreeFormatWithoutXingIsZero) {
  // A free-format frame ends where the next header of its stream begins.
  std::string bytes = frames(mpeg1_l3_free, 500, 10);
  auto h = format(bytes);
  EXPECT_EQ(h.bitrate, 0);
  EXPECT_EQ(h.time, 0.0);
  EXPECT_EQ(h.frames, 0);
  // The diagnosis keeps the infinite time; the frame count is 0.
  auto [a, ws] = analyze(bytes);
  EXPECT_TRUE(std::isinf(a.header.time));
  EXPECT_EQ(a.header.frames, 0);
}

TEST(Mp3Duration, InputEndingInsideTheProbeIsEndOfFile) {
  for (std::size_t keep : {4u, 20u, 40u, 44u, 50u}) {
    std::string bytes = (mpeg1_l3_128_joint + xing(32, 3, 1, 1)).substr(0, keep);
    EXPECT_THROW(format(bytes), File::End_of_file) << keep;
  }
}

TEST(Mp3Duration, Check) {
  EXPECT_EQ(Mp3::check(1.5), 1.5);
  EXPECT_EQ(Mp3::check(INFINITY), 0.0);
  EXPECT_EQ(Mp3::check(-INFINITY), 0.0);
  EXPECT_EQ(Mp3::check(NAN), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Diagnosis

TEST(Mp3Analyze, BothTagsAndLabelledWarnings) {
  std::string id3 = "ID3\x04\0\0"s + syncsafe(20) + "TIT2"s + syncsafe(2) + "\0\0\x03T"s +
                    std::string(7, '\0') + "x";  // non-zero padding
  std::string id3v1 = "TAG"s + "Title"s + '\0' + 'x' + std::string(23, '\0') +
                      std::string(30 + 30 + 4 + 30, '\0') + '\x05';
  // One frame, then the ID3v1 tag.
  std::string bytes = id3 + "jk" + frames(mpeg1_l3_128_joint, l3_128_length, 1) + id3v1;
  auto [a, ws] = analyze(bytes);
  ASSERT_TRUE(a.id3v2);
  EXPECT_EQ(a.id3v2->frames.at(0).texts, std::vector<std::string>{"T"});
  ASSERT_TRUE(a.id3v1);
  EXPECT_EQ(a.id3v1->title, "Title");
  EXPECT_EQ(a.id3v1->genre, 5);
  EXPECT_EQ(a.header.first_frame, 32);
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[0], (warning{22, "id3v2 tag: invalid padding string \"\\000\\000\\000\\000\\000\\000\\000x\""}));
  EXPECT_EQ(ws[1], (warning{30, "first frame: 0x2 (2) bytes of junk at start"}));
  EXPECT_EQ(ws[2].pos, static_cast<std::int64_t>(bytes.size()) - 125);
  EXPECT_EQ(ws[2].message.rfind("id3v1 tag: title: invalid string \"Title\\000x", 0), 0u);
}

TEST(Mp3Analyze, InputShorterThanATagHasNoId3v1) {
  // MPEG-2 Layer III at 8 kbit/s and 22050 Hz: frames of 26 bytes.
  auto [a, ws] = analyze(frames("\xFF\xF3\x10\x04", 26, 4));
  EXPECT_FALSE(a.id3v1);
  EXPECT_TRUE(ws.empty());
}

// ---------------------------------------------------------------------------------------------
// Real files

// The reference readers count decoded frames; the estimate without a recognised Xing header
// counts every byte after the first frame's Xing area as audio at the first frame's bit rate,
// so lame's "Info" frame (one frame) and a trailing ID3v1 tag (128 bytes) add to it, and frame
// padding makes the byte count differ from whole frames by a few milliseconds. A Xing count
// gives the reference's frame count exactly (the reference readers that give 2.0 s and 3.0 s
// also take off the encoder delay and padding that the LAME tag declares).
TEST(Mp3Files, AgreeWithTheManifest) {
  struct Case {
    const char* file;
    bool vbr;
    double time;  // what the formulas give for these bytes
  };
  const Case cases[] = {
      {"mp3_cbr128_stereo_id3v23.mp3", false, (35085 - 2068 - 4 - 32 - 8) * 0.008 / 128},
      {"mp3_id3v1_only.mp3", false, (12665 - 4 - 32 - 8) * 0.008 / 64},
      {"mp3_mpeg2_22k_mono.mp3", false, (10240 - 1985 - 4 - 9 - 8) * 0.008 / 32},
      {"mp3_no_tag.mp3", false, (25056 - 0 - 4 - 32 - 8) * 0.008 / 96},
      {"mp3_vbr_v4_id3v24_utf8.mp3", true, 3.030204},
  };
  for (const auto& c : cases) {
    const auto& row = Fixture_manifest::lookup(c.file);
    auto h = Mp3::read_format(data_path(c.file));
    int channels = h.mode.kind == Mp3::channel_mode::Single_channel ? 1 : 2;
    EXPECT_EQ(channels, Fixture_manifest::number(row, "channels")) << c.file;
    EXPECT_EQ(h.rate, Fixture_manifest::number(row, "sample_rate")) << c.file;
    EXPECT_EQ(h.size, Fixture_manifest::number(row, "size")) << c.file;
    EXPECT_EQ(h.vbr, c.vbr) << c.file;
    EXPECT_EQ(h.layer, 3) << c.file;
    double reference = Fixture_manifest::number(row, "duration_stream");
    double frame_time = (h.version == Mp3::mpeg_version::Mpeg_1 ? 1152.0 : 576.0) / h.rate;
    double tag_time = 128 * 0.008 / static_cast<double>(h.bitrate);
    EXPECT_NEAR(h.time, reference, frame_time + tag_time + 0.01) << c.file;
    EXPECT_NEAR(h.time, c.time, 0.05) << c.file;
    // Constant rate: the header's bit rate is the stream's; variable: the Xing average.
    EXPECT_NEAR(h.bitrate * 1000.0, Fixture_manifest::number(row, "bit_rate_stream"), 1000)
        << c.file;
  }
}

// A FLAC stream named ".mp3": the sync patterns inside its frames are no MPEG frames.
TEST(Mp3Files, OtherFormatsFindNoFrame) {
  const auto& row = Fixture_manifest::lookup("mp3_flac_named_mp3.mp3");
  EXPECT_EQ(row.at("codec"), "flac");
  EXPECT_EQ(row.at("expect"), "refused");
  EXPECT_THROW(Mp3::read_format(data_path("mp3_flac_named_mp3.mp3")), File::End_of_file);
}

TEST(Mp3Files, AnalyzeFindsTheTags) {
  auto [cbr, cbr_ws] = Mp3::analyze(data_path("mp3_cbr128_stereo_id3v23.mp3"));
  EXPECT_TRUE(cbr.id3v2);
  EXPECT_FALSE(cbr.id3v1);
  EXPECT_TRUE(cbr_ws.empty());
  auto [v1, v1_ws] = Mp3::analyze(data_path("mp3_id3v1_only.mp3"));
  EXPECT_FALSE(v1.id3v2);
  ASSERT_TRUE(v1.id3v1);
  EXPECT_EQ(v1.id3v1->track, 5);
  EXPECT_EQ(v1.header.first_frame, 0);
}

// ---------------------------------------------------------------------------------------------
// Hostile input: cut files and random bytes give a record or the end-of-file error.

TEST(Mp3Hostile, CutFixtures) {
  for (std::string name : {"mp3_cbr128_stereo_id3v23.mp3", "mp3_vbr_v4_id3v24_utf8.mp3",
                           "mp3_mpeg2_22k_mono.mp3", "mp3_no_tag.mp3"}) {
    std::string bytes = File::load(File::Mode::Bin, data_path(name));
    EXPECT_NO_THROW(format(bytes));
    for (std::size_t cut : {0ul, 9ul, 10ul, 100ul, 2000ul, 2070ul, 2100ul, 2130ul,
                            bytes.size() / 2, bytes.size() - 1}) {
      std::string part = bytes.substr(0, std::min(cut, bytes.size()));
      try {
        auto h = format(part);
        EXPECT_TRUE(std::isfinite(h.time)) << name << " " << cut;
        EXPECT_GE(h.time, 0.0);
      } catch (const File::End_of_file&) {
      }
      try {
        analyze(part);
      } catch (const File::End_of_file&) {
      } catch (const std::invalid_argument&) {
      }
    }
  }
}

TEST(Mp3Hostile, RandomFiles) {
  std::mt19937 random(105);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 3000, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
    if (round % 4 == 0 && bytes.size() >= 10) bytes.replace(0, 3, "ID3");
    try {
      auto h = format(bytes);
      EXPECT_TRUE(std::isfinite(h.time));
      EXPECT_GE(h.frames, 0);
    } catch (const File::End_of_file&) {
    }
    try {
      analyze(bytes);
    } catch (const File::End_of_file&) {
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace
