/*
 * Checks the summary of codec, channels, depth, rate, bit rate, time and size that is made for an
 * audio file. The formula tests fill each reader's header structure by hand and need no files, so
 * zero rates, channels and samples are easy to reach. The later tests go through the path: the
 * extension picks the reader, and its errors must come out unchanged. Last, each fixture is
 * compared with the values in the manifest, with tolerances that depend on the codec.
 */
#include "format.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "file.hpp"
#include "manifest.hpp"
#include "warning.hpp"

namespace Format = Audio_file::Format;
namespace File = Audio_file::File;

namespace {

const std::string data_dir = VESK_TEST_DATA;

// Expected values in the order the tables list them: channels, depth, rate, then bit rate in bits
// per second, time in seconds and size in bytes.
struct Expected {
  int channels, depth, rate;
  double bitrate, time;
  std::int64_t size;
};

// Compares all seven members, so a formula cannot disturb a field its row is not about. The name
// tells which row failed.
void expect_format(const Format::format& got, const char* codec, const Expected& want,
                   const std::string& name) {
  EXPECT_EQ(got.codec, codec) << name;
  EXPECT_EQ(got.channels, want.channels) << name;
  EXPECT_EQ(got.depth, want.depth) << name;
  EXPECT_EQ(got.rate, want.rate) << name;
  EXPECT_DOUBLE_EQ(got.bitrate, want.bitrate) << name;
  EXPECT_DOUBLE_EQ(got.time, want.time) << name;
  EXPECT_EQ(got.size, want.size) << name;
}

TEST(FormatFormulas, Wav) {
  struct Case {
    const char* name;
    Audio_file::Wav::fmt in;
    Expected want;
  };
  // The bit rate is 44100 * 2 * 16 = 1411200, or 176400 bytes a second, and 10584000 / 176400 =
  // 60. One byte less gives 59, not 59.99, because the time is in whole seconds. Four bits make no
  // whole byte per sample, and the time expected is 0. Zero channels or rate must give 0 without a
  // division by zero.
  const Case cases[] = {
      {"one minute", {false, 44100, 2, 16, 10'584'000}, {2, 16, 44100, 1'411'200.0, 60.0, 10'584'000}},
      {"one byte short", {false, 44100, 2, 16, 10'583'999}, {2, 16, 44100, 1'411'200.0, 59.0, 10'583'999}},
      {"4 bits per sample", {false, 8000, 1, 4, 16'000}, {1, 4, 8000, 32'000.0, 0.0, 16'000}},
      {"no channels", {false, 8000, 0, 16, 16'000}, {0, 16, 8000, 0.0, 0.0, 16'000}},
      {"no rate", {true, 0, 2, 32, 16'000}, {2, 32, 0, 0.0, 0.0, 16'000}},
  };
  for (const auto& c : cases) expect_format(Format::of_wav(c.in), "WAV", c.want, c.name);
}

TEST(FormatFormulas, Flac) {
  struct Case {
    const char* name;
    std::int64_t rate, channels, depth, samples, size;
    Expected want;
  };
  // The bit rate is the audio size in bits over the time: 31444 * 8 = 251552 for one second, and
  // 1000 * 8 / 0.5 = 16000 for half a second. With no rate or no samples the quotients would be
  // infinite or undefined, and 0 is expected in their place.
  const Case cases[] = {
      {"one second", 44100, 2, 16, 44100, 31'444, {2, 16, 44100, 251'552.0, 1.0, 31'444}},
      {"half a second", 96000, 1, 24, 48000, 1000, {1, 24, 96000, 16'000.0, 0.5, 1000}},
      {"rate 0", 0, 2, 16, 44100, 1000, {2, 16, 0, 0.0, 0.0, 1000}},
      {"no samples", 44100, 2, 16, 0, 1000, {2, 16, 44100, 0.0, 0.0, 1000}},
      {"nothing at all", 0, 2, 16, 0, 1000, {2, 16, 0, 0.0, 0.0, 1000}},
  };
  for (const auto& c : cases) {
    Audio_file::Flac::streaminfo in;
    in.rate = c.rate;
    in.channels = c.channels;
    in.depth = c.depth;
    in.samples = c.samples;
    in.size = c.size;
    expect_format(Format::of_flac(in), "FLAC", c.want, c.name);
  }
}

TEST(FormatFormulas, OpusAndOgg) {
  Audio_file::Opus::identification opus;
  opus.channels = 2;
  opus.rate = 44100;
  opus.samples = 480'000;
  opus.size = 120'000;
  // 96000 / 44100 = 2, / 2 = 1; the time counts 48 kHz samples whatever the input rate.
  expect_format(Format::of_opus(opus), "OPUS", {2, 1, 44100, 96'000.0, 10.0, 120'000}, "opus");
  // Without samples there is no time to divide by, so time, bit rate and the depth derived from it
  // are all 0.
  opus.samples = 0;
  expect_format(Format::of_opus(opus), "OPUS", {2, 0, 44100, 0.0, 0.0, 120'000}, "opus empty");
  // The structure is reused, so the samples are restored before the channels are cleared. Only the
  // depth divides by the channels; bit rate and time keep their values.
  opus.samples = 480'000;
  opus.channels = 0;
  expect_format(Format::of_opus(opus), "OPUS", {0, 0, 44100, 96'000.0, 10.0, 120'000},
                "opus without channels");

  // Here the bit rate is the header's nominal one, not derived from the size, which would give
  // 1000000 * 8 / 60 = 133333. The depth is 160000 / 44100 = 3, then 3 / 2 = 1, in integers. The
  // time is 2646000 / 44100 = 60.
  Audio_file::Ogg::identification ogg;
  ogg.channels = 2;
  ogg.rate = 44100;
  ogg.bitrate_nominal = 160'000;
  ogg.samples = 2'646'000;
  ogg.size = 1'000'000;
  expect_format(Format::of_ogg(ogg), "OGG", {2, 1, 44100, 160'000.0, 60.0, 1'000'000}, "ogg");
  ogg.bitrate_nominal = 0;
  expect_format(Format::of_ogg(ogg), "OGG", {2, 0, 44100, 0.0, 60.0, 1'000'000}, "no bit rate");
  ogg.bitrate_nominal = 160'000;
  ogg.rate = 0;
  expect_format(Format::of_ogg(ogg), "OGG", {2, 0, 0, 160'000.0, 0.0, 1'000'000}, "rate 0");
}

TEST(FormatFormulas, Mp3) {
  Audio_file::Mp3::header h;
  // The header holds kilobits per second, the summary bits, so 128 becomes 128000.
  h.bitrate = 128;
  h.rate = 44100;
  h.time = 62.5;
  h.size = 1'000'044;
  // Channels follow from the mode: a single channel gives 1, joint stereo 2. The depth changes
  // with them, as 128000 / 44100 = 2 is divided by 1 or by 2.
  h.mode.kind = Audio_file::Mp3::channel_mode::Single_channel;
  expect_format(Format::of_mp3(h), "MP3", {1, 2, 44100, 128'000.0, 62.5, 1'000'044}, "mono");
  h.mode.kind = Audio_file::Mp3::channel_mode::Joint_stereo;
  expect_format(Format::of_mp3(h), "MP3", {2, 1, 44100, 128'000.0, 62.5, 1'000'044}, "stereo");
  h.rate = 0;
  expect_format(Format::of_mp3(h), "MP3", {2, 0, 0, 128'000.0, 62.5, 1'000'044}, "no rate");
}

TEST(FormatRead, ExtensionsAndUnknownFiles) {
  struct Case {
    const char* path;
    bool known;
  };
  // Case does not matter and only the last extension counts. A name that starts with its only dot
  // has no extension. A known extension need not be one that is analysed: ".MOD" passes here, yet
  // reading such a file below gives the unknown format.
  const Case cases[] = {{"a.mp3", true},  {"/x/b.FLAC", true}, {"c.Wav", true},
                        {"d.ogg", true},  {"e.opus", true},    {"f.MOD", true},
                        {"g.m4a", false}, {".flac", false},    {"flac", false},
                        {"h.mp3.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(Format::is_known_ext(c.path), c.known) << c.path;

  // None of these exists: an extension that is not analysed never opens the file.
  for (const char* path : {"/nonexistent/a.mod", "/nonexistent/a.txt", "/nonexistent/noext",
                           "/nonexistent/.flac", "/nonexistent/a.m4a"})
    EXPECT_EQ(Format::read(path), Format::unknown) << path;
  // An analysed extension does open the file, so a missing one is an error and not an unknown
  // format.
  EXPECT_THROW(Format::read("/nonexistent/a.mp3"), std::exception);

  // Finite values pass through; NaN and infinities become 0.
  EXPECT_EQ(Format::check(1.5), 1.5);
  EXPECT_EQ(Format::check(std::nan("")), 0.0);
  EXPECT_EQ(Format::check(-INFINITY), 0.0);
}

// Gives each test a directory of its own, made before it and deleted after it together with
// whatever was written there.
class FormatFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from deleting each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("format_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // caller can read the file as soon as it has the path. An existing file of that name is
    // replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(FormatFiles, CapitalExtensionIsRead) {
  std::string path = (dir_ / "X.MP3").string();
  std::filesystem::copy_file(data_dir + "/mp3_no_tag.mp3", path);
  EXPECT_EQ(Format::read(path), Format::read(data_dir + "/mp3_no_tag.mp3"));
  // The comparison above would also hold if both reads gave the unknown format; this line rules
  // that out.
  EXPECT_EQ(Format::read(path).codec, "MP3");
}

// The error type depends on the format: FLAC, Ogg and Opus report a failure, while MP3 and WAV run
// into the end of the file. The 5000 letters hold no MP3 frame, so that search also goes on to the
// end.
TEST_F(FormatFiles, ReaderFailuresPassThrough) {
  EXPECT_THROW(Format::read(write("a.flac", "not a flac file at all")), Audio_file::Failure);
  EXPECT_THROW(Format::read(write("b.ogg", "not an ogg file")), Audio_file::Failure);
  EXPECT_THROW(Format::read(write("c.opus", "not an opus file")), Audio_file::Failure);
  EXPECT_THROW(Format::read(write("d.mp3", "short")), File::End_of_file);
  EXPECT_THROW(Format::read(write("e.wav", "RIFF")), File::End_of_file);
  EXPECT_THROW(Format::read(write("f.mp3", std::string(5000, 'x'))), File::End_of_file);
}

// Cut-off files end in a reader's error or in a summary, never in a crash or a hang.
TEST_F(FormatFiles, TruncatedFixtures) {
  for (const auto& entry : std::filesystem::directory_iterator(data_dir)) {
    const std::string name = entry.path().filename().string();
    // The directory also holds files that are not audio, such as the manifest.
    if (!Format::is_known_ext(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Steps grow with the length: 0, 1, 2, 3, 5, 7, 10, 14 and so on. Cuts are dense in the
    // headers, where most decisions fall, and few in the audio, which keeps the number of reads
    // small for large files.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 3) {
      // The fixture's extension is kept because it selects the reader.
      const std::string path = write("cut" + File::extension(name), bytes.substr(0, length));
      try {
        Format::format f = Format::read(path);
        EXPECT_GE(f.size, 0) << name << " " << length;
      } catch (const std::exception&) {
      }
    }
  }
}

// Every fixture against the values that independent tools report.
TEST(FormatManifest, EveryFixture) {
  auto rows = Test_manifest::load(data_dir + "/manifest.tsv");
  // An empty manifest would skip the loop and let the test pass without checking anything.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    auto get = [&](const char* column) { return Test_manifest::field(row, column); };
    // An empty column counts as 0, since std::stod throws on an empty string. Columns read with
    // std::stoi below have no such default and must be filled.
    auto num = [&](const char* column) {
      return get(column).empty() ? 0.0 : std::stod(get(column));
    };
    const std::string name = get("file");
    SCOPED_TRACE(name);
    if (get("expect") == "refused") {
      // Another format under an audio extension: no stream of that kind is found.
      EXPECT_THROW(Format::read(data_dir + "/" + name), File::End_of_file);
      continue;
    }
    Format::format f;
    ASSERT_NO_THROW(f = Format::read(data_dir + "/" + name));
    const std::string codec = get("codec");
    const double duration = num("duration_mutagen");
    EXPECT_EQ(f.channels, std::stoi(get("channels")));
    EXPECT_EQ(f.rate, std::stoi(get("sample_rate")));
    EXPECT_GT(f.size, 0);
    // The audio can never be larger than the file that holds it; this bound holds for every codec,
    // and the branches below tighten it.
    EXPECT_LE(f.size, std::stoll(get("size")));
    if (codec == "flac") {
      EXPECT_EQ(f.codec, "FLAC");
      EXPECT_EQ(f.depth, std::stoi(get("bits_per_sample")));
      EXPECT_DOUBLE_EQ(f.time, duration);
      EXPECT_NEAR(f.bitrate, num("mutagen_bitrate"), 1.0);
    } else if (codec.starts_with("pcm_")) {
      EXPECT_EQ(f.codec, "WAV");
      EXPECT_EQ(f.depth, std::stoi(get("bits_per_sample")));
      // Whole seconds: the duration is computed in integers. The full decode's, since a
      // streamed file's header states no length.
      EXPECT_DOUBLE_EQ(f.time, std::floor(num("decoded_samples") / f.rate));
      EXPECT_DOUBLE_EQ(f.bitrate, num("bit_rate_stream"));
      // The count is parsed as a 64-bit number first, so the whole product is computed in 64 bits.
      EXPECT_EQ(f.size, std::stoll(get("decoded_samples")) * f.channels * f.depth / 8);
    } else if (codec == "mp3") {
      EXPECT_EQ(f.codec, "MP3");
      // For MP3 the size is that of the whole file, tags included.
      EXPECT_EQ(f.size, std::stoll(get("size")));
      // The header's whole kilobits per second; the stream's rate for CBR, its mean for VBR.
      EXPECT_NEAR(f.bitrate, num("bit_rate_stream"), 1000.0);
      EXPECT_EQ(std::fmod(f.bitrate, 1000.0), 0.0);
      // Encoder delay and padding are counted, as by ffprobe; a trailing ID3v1 tag adds a bit.
      EXPECT_NEAR(f.time, num("duration_stream"), 0.05);
      // Repeats the integer division of the formula tests, truncating at each step, on the bit
      // rate just checked.
      EXPECT_EQ(f.depth, static_cast<int>(f.bitrate) / f.rate / f.channels);
    } else if (codec == "vorbis") {
      EXPECT_EQ(f.codec, "OGG");
      EXPECT_DOUBLE_EQ(f.bitrate, num("bit_rate_stream"));  // the nominal rate
      EXPECT_NEAR(f.time, duration, 0.001);
      EXPECT_EQ(f.depth, static_cast<int>(f.bitrate) / f.rate / f.channels);
    } else if (codec == "opus") {
      EXPECT_EQ(f.codec, "OPUS");
      // The pre-skip is not subtracted, as by ffprobe.
      EXPECT_NEAR(f.time, num("duration_stream"), 0.001);
      // The audio bytes alone: the header pages, which hold the cover, are not counted.
      EXPECT_LT(f.size, num("size") - num("cover_bytes"));
      EXPECT_NEAR(f.bitrate, 8.0 * static_cast<double>(f.size) / f.time, 1e-6);
      EXPECT_EQ(f.depth, static_cast<int>(f.bitrate) / f.rate / f.channels);
    } else {
      // A fixture with a codec that has no branch fails here, so it cannot join the manifest with
      // its values unchecked.
      ADD_FAILURE() << "unexpected codec " << codec;
    }
  }
}

}  // namespace
