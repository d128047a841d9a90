/*
 * Checks the WAV header reader against byte strings built in memory and against fixture files
 * described by a manifest. Small builders nest into a whole file: fields go into a fmt chunk,
 * chunks are joined, and a RIFF header is put in front. The result is read through an in-memory
 * channel, giving a format record plus a list of warnings. Odd but readable input is expected to
 * produce warnings, while input that ends before the data chunk's header is complete must throw
 * End_of_file.
 */
#include "wav.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "file.hpp"
#include "support/fixture_manifest.hpp"

namespace Wav = Audio_file::Wav;
namespace File = Audio_file::File;
using Audio_file::warnings;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Byte builders

std::string le16(std::uint32_t n) { return {static_cast<char>(n), static_cast<char>(n >> 8)}; }
// Low half first, so 0x04030201 becomes the bytes 01 02 03 04.
std::string le32(std::uint32_t n) { return le16(n & 0xFFFF) + le16(n >> 16); }

// The size field counts the body alone, not the 8 header bytes, and no pad byte is added. A caller
// with an odd-sized body that is followed by another chunk must append the '\0' itself.
std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The defaults agree with each other: align 4 is 2 channels * 16 bits / 8, and byte_rate 176400 is
// 44100 * 4. Tests fill the fields by position, so reordering them would silently change the
// cases.
struct Fmt {
  std::uint32_t tag = 1, channels = 2, rate = 44100, byte_rate = 176400, align = 4, bits = 16;
  std::string extra;  // bytes after the 16 bytes of fields, counted in the chunk size
};

std::string fmt_chunk(const Fmt& f) {
  return chunk("fmt ", le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.byte_rate) +
                           le16(f.align) + le16(f.bits) + f.extra);
}

// RIFF header with the size computed from the chunks.
std::string riff(const std::string& chunks) {
  // The 4 counts the "WAVE" tag. A 24-byte fmt chunk and a 1008-byte data chunk state 4 + 1032 =
  // 1036, which is 8 less than the 1044-byte file.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::pair<Wav::fmt, warnings> read(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return Wav::read_format_from(channel);
}

// Keeps the order of the warnings, so comparing the result with a list checks the sequence as well
// as the texts.
std::vector<std::string> messages(const warnings& ws) {
  std::vector<std::string> out;
  for (auto& w : ws) out.push_back(w.message);
  return out;
}

std::string data_path(const std::string& name) { return std::string(VESK_TEST_DATA) + "/" + name; }

// A sub-format GUID of the extensible format: its first two bytes are the format tag.
std::string extensible_extra(std::uint32_t sub_tag) {
  // The 22 counts the bytes after itself: 2 + 4 + 2 + 14. The s suffix is needed because the
  // literal starts with zero bytes; as a plain C string it would add nothing.
  return le16(22) + le16(24) + le32(3) + le16(sub_tag) +
         "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"s;
}

// ---------------------------------------------------------------------------------------------
// Format chunk

TEST(WavFormat, CanonicalPcm) {
  std::string bytes = riff(fmt_chunk({}) + chunk("data", std::string(1000, '\x11')));
  ASSERT_EQ(bytes.size(), 1044u);
  auto channel = File::In_channel::of_string(bytes);
  auto [f, ws] = Wav::read_format_from(channel);
  EXPECT_TRUE(ws.empty());
  EXPECT_FALSE(f.float_);
  EXPECT_EQ(f.rate, 44100);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.depth, 16);
  EXPECT_EQ(f.size, 1000);
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header.
  EXPECT_EQ(channel.pos(), 44);  // at the samples
}

TEST(WavFormat, VariantsAndTheirWarnings) {
  struct Case {
    const char* name;
    std::string bytes;
    bool float_;
    int depth;
    std::vector<std::string> messages;
  };
  Fmt float32{3, 1, 8000, 32000, 4, 32, ""};
  // Align 3 breaks two relations at once: 44100 * 3 is 132300, not 176400, and 2 channels of 16
  // bits need 4 bytes, not 3.
  Fmt bad_align{1, 2, 44100, 176400, 3, 16, ""};
  Fmt adpcm{2, 1, 8000, 16000, 2, 16, le16(2) + "xy"};
  Fmt cb_size{3, 1, 8000, 32000, 4, 32, le16(0)};
  Fmt extensible_pcm{0xFFFE, 2, 8000, 48000, 6, 24, extensible_extra(1)};
  Fmt extensible_float{0xFFFE, 2, 8000, 64000, 8, 32, extensible_extra(3)};
  std::string data = chunk("data", std::string(100, '\0'));
  // A warning does not stop the reading: each case still expects a depth and a size. The "not
  // WAVE" bytes are joined by hand because riff() writes "WAVE" itself.
  const Case cases[] = {
      {"float", riff(fmt_chunk(float32) + data), true, 32, {}},
      {"no samples", riff(fmt_chunk({}) + chunk("data", "")), false, 16,
       {"invalid master chunk or size"}},
      {"bad align", riff(fmt_chunk(bad_align) + data), false, 16,
       {"inconsistent byte rate", "inconsistent depth"}},
      {"adpcm", riff(fmt_chunk(adpcm) + data), true, 16,
       {"invalid data format chunk size", "unknown data type"}},
      {"cb size", riff(fmt_chunk(cb_size) + data), true, 32, {"invalid data format chunk size"}},
      {"extensible pcm", riff(fmt_chunk(extensible_pcm) + data), false, 24,
       {"invalid data format chunk size", "unknown data type"}},
      {"extensible float", riff(fmt_chunk(extensible_float) + data), true, 32,
       {"invalid data format chunk size", "unknown data type"}},
      {"not WAVE", "RIFF" + le32(1000) + "AVI " + fmt_chunk({}) + data, false, 16,
       {"invalid master chunk or size"}},
      {"junk first", riff(chunk("JUNK", std::string(28, '\0')) + fmt_chunk({}) + data), false,
       16, {"invalid data format chunk"}},
  };
  for (const auto& c : cases) {
    auto [f, ws] = read(c.bytes);
    EXPECT_EQ(f.float_, c.float_) << c.name;
    EXPECT_EQ(f.depth, c.depth) << c.name;
    // The s suffix makes this compare text; two plain const char* would be compared as pointers.
    EXPECT_EQ(f.size, c.name == "no samples"s ? 0 : 100) << c.name;
    EXPECT_EQ(messages(ws), c.messages) << c.name;
    for (auto& w : ws) EXPECT_EQ(w.pos, 0) << c.name;
  }
}

TEST(WavFormat, WarningsCarryTheStartingPosition) {
  auto channel = File::In_channel::of_string(riff(fmt_chunk({}) + chunk("data", "")));
  channel.seek(7);
  auto [f, ws] = Wav::read_format_from(channel);
  // The position is where the channel stood when the call began, not where the trouble was found.
  EXPECT_EQ(ws, (warnings{{7, "invalid master chunk or size"}}));
}

// ---------------------------------------------------------------------------------------------
// Chunks up to "data"

TEST(WavChunks, ChunksBeforeDataAreSkipped) {
  struct Case {
    const char* name;
    std::string chunks;
  };
  const Case cases[] = {
      {"list 26", chunk("LIST", std::string(26, 'l'))},
      // An odd-sized chunk is followed by its pad byte.
      {"list 25", chunk("LIST", std::string(25, 'l')) + '\0'},
      {"fact and list", chunk("fact", le32(100)) + chunk("LIST", "INFOabc") + '\0'},
      {"none", ""},
  };
  for (const auto& c : cases) {
    auto [f, ws] = read(riff(fmt_chunk({}) + c.chunks + chunk("data", std::string(64, 'd'))));
    EXPECT_TRUE(ws.empty()) << c.name;
    EXPECT_EQ(f.size, 64) << c.name;
  }
}

TEST(WavChunks, EndingBeforeTheDataIsEndOfFile) {
  std::string whole = riff(fmt_chunk({}) + chunk("LIST", "abcd") + chunk("data", "xyz"));
  // The data header ends at 12 + 24 + 12 + 8 = 56, so 55 is one byte short. The other cuts fall
  // inside or at the edges of the earlier headers and chunks.
  for (std::size_t cut : {0, 3, 11, 12, 20, 35, 36, 44, 48, 52, 55}) {
    EXPECT_THROW(read(whole.substr(0, cut)), File::End_of_file) << cut;
  }
  EXPECT_NO_THROW(read(whole.substr(0, 56)));  // the data header is complete
  // A chunk size pointing far past the end, and the largest size: no allocation, no hang.
  for (std::uint32_t size : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // The data chunk behind the LIST header must not be found, as the stated size covers it.
    // 0xFFFFFFFF is odd, so adding the pad byte in 32 bits would wrap to 0 and land right on that
    // chunk.
    std::string bytes = riff(fmt_chunk({}) + "LIST" + le32(size) + chunk("data", "x"));
    EXPECT_THROW(read(bytes), File::End_of_file) << size;
  }
}

// Streamed files state 0xFFFFFFFF, cut files more than they hold: the size is what is there.
TEST(WavChunks, DataSizeIsAtMostTheBytesPresent) {
  struct Case {
    std::uint32_t stated;
    std::size_t present;
    std::int64_t size;
  };
  const Case cases[] = {{1000, 1000, 1000}, {1000, 1200, 1000}, {1000, 10, 10},
                        {0xFFFFFFFF, 4000, 4000}, {0x7FFFF000, 0, 0}};
  for (const auto& c : cases) {
    // The samples are appended outside riff(), so the stated size and the bytes present can differ
    // freely. The expected size is the smaller of the two: 1000 stated with 10 present gives 10.
    const std::string bytes =
        riff(fmt_chunk({}) + "data" + le32(c.stated)) + std::string(c.present, 'x');
    EXPECT_EQ(read(bytes).first.size, c.size) << c.stated << " " << c.present;
  }
}

TEST(WavChunks, Readers) {
  // The literal is split before "data" because a hex escape takes every hex digit that follows,
  // and d and a are hex digits.
  auto channel = File::In_channel::of_string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF" "data"s);
  EXPECT_EQ(Wav::input_int2(channel), 0x0201u);
  channel.seek(0);
  EXPECT_EQ(Wav::input_int4(channel), 0x04030201u);
  EXPECT_EQ(Wav::input_int4(channel), 0xFFFFFFFFu);
  EXPECT_TRUE(Wav::input_4cc("data", channel));
  channel = File::In_channel::of_string("RIFF" + le32(40) + "WAVE");
  // 40 less the 4 bytes of "WAVE".
  EXPECT_EQ(Wav::read_wave_header(channel), 36);
  channel = File::In_channel::of_string("RIFX" + le32(40) + "WAVE");
  EXPECT_EQ(Wav::read_wave_header(channel), 0);
  EXPECT_EQ(channel.pos(), 4);  // stops at the first mismatch
}

// ---------------------------------------------------------------------------------------------
// Real files

TEST(WavFiles, AgreeWithTheManifest) {
  // wav_streamed.wav: written to a pipe, its data chunk states 0xFFFFFFFF bytes.
  for (std::string name : {"wav_pcm16_stereo.wav", "wav_pcm24_extensible.wav",
                           "wav_float32_mono.wav", "wav_u8_mono.wav", "wav_streamed.wav"}) {
    const auto& row = Fixture_manifest::lookup(name);
    auto f = Wav::read_format(data_path(name));
    EXPECT_EQ(f.channels, Fixture_manifest::number(row, "channels")) << name;
    EXPECT_EQ(f.rate, Fixture_manifest::number(row, "sample_rate")) << name;
    EXPECT_EQ(f.depth, Fixture_manifest::number(row, "bits_per_sample")) << name;
    // Searching backwards from index 0 can match only at the start, so this tests for the prefix
    // "pcm_f".
    EXPECT_EQ(f.float_, row.at("codec").rfind("pcm_f", 0) == 0) << name;
    // Bytes divided by bytes per frame: 2 channels * 16 bits / 8 is 4. Dividing the result by the
    // rate gives seconds.
    double frames = static_cast<double>(f.size) / (f.channels * f.depth / 8);
    EXPECT_DOUBLE_EQ(frames / f.rate, Fixture_manifest::number(row, "duration_stream")) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile input: cut files and random bytes give a record or the end-of-file error.

TEST(WavHostile, CutFixturesAndRandomBytes) {
  for (std::string name : {"wav_pcm16_stereo.wav", "wav_pcm24_extensible.wav",
                           "wav_float32_mono.wav"}) {
    std::string bytes = File::load(File::Mode::Bin, data_path(name));
    for (std::size_t cut = 0; cut < 90; ++cut) {
      try {
        // The result is ignored; any exception other than End_of_file fails the test.
        read(bytes.substr(0, cut));
      } catch (const File::End_of_file&) {
      }
    }
  }
  // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(108);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 200, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    // Even rounds get a well-formed RIFF header, so the random bytes reach the chunk parsing; odd
    // rounds put them where the header belongs.
    if (round % 2 == 0) bytes = riff(bytes);
    try {
      read(bytes);
    } catch (const File::End_of_file&) {
    }
  }
}

}  // namespace
