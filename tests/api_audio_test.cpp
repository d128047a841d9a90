#include "api_audio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "api_internal.hpp"
#include "audio_files.hpp"
#include "eventually.hpp"
#include "file.hpp"
#include "manifest.hpp"
#include "storage.hpp"
#include "temp_dir.hpp"

namespace Audio = Api::Audio;
namespace File = Audio_file::File;
using Test_support::eventually;
using namespace std::chrono_literals;

namespace {

const std::string data = VESK_TEST_DATA;

// One engine per process; a private data directory for its temporary copies. Every suite here
// ends in "Threads": the device and refill threads run behind every test, so CI runs them all
// under ThreadSanitizer.
struct Engine {
  std::string root;
  std::shared_ptr<Audio::state> s;
  Engine() {
    root = Test_support::program_temp_dir("vesk-audio-");
    s = Test_audio::start_engine(root);
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

Audio::state& S() { return *engine().s; }

std::string scratch(const std::string& name) { return File::concat(engine().root, name); }

void sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Waits until the clock passes `seconds`: on a loaded machine the device thread may play late,
// and this thread may come back late, so the clock can only be held to never running ahead of
// the wall clock.
bool played_past(Audio::state& s, double seconds) {
  return eventually([&] { return Audio::played(s) > seconds; });
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ApiAudioThreads, MissingAndUnreadableFilesGiveTheSilenceTrack) {
  Audio::state& s = S();
  File::save(File::Mode::Bin, scratch("noise.mp3"), "this is no audio");
  File::save(File::Mode::Bin, scratch("noise.opus"), "this is no audio either");
  const std::string paths[] = {"/no/such/file.mp3", scratch("noise.mp3"), scratch("noise.opus")};
  for (const auto& path : paths) EXPECT_EQ(Audio::load(s, path), Audio::silence()) << path;
  EXPECT_EQ(Audio::silence(), Audio::silence());
  // Stopping with nothing loaded is harmless.
  Audio::stop(s);
  EXPECT_FALSE(Audio::is_playing(s));
  EXPECT_EQ(Audio::played(s), 0.0);
  Audio::free(s, Audio::silence());  // never freed
  EXPECT_EQ(Audio::channels(s, Audio::silence()), 0);
}

// A FIFO named like an audio file loads as silence at once, as does a folder: the mixer's own
// open of a FIFO would wait for a writer, with the frame loop behind it.
TEST(ApiAudioThreads, FilesThatAreNotRegularLoadAsSilenceWithoutWaiting) {
  Audio::state& s = S();
  const std::string fifo = scratch("pipe.mp3");
  const std::string folder = scratch("folder.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  for (const std::string& path : {fifo, folder}) {
    auto loading = std::async(std::launch::async, [&s, path] { return Audio::load(s, path); });
    const bool back = loading.wait_for(30s) == std::future_status::ready;
    if (!back) {
      // Stuck in the open: a writer lets it go, so that the test can end.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(back) << path;
    EXPECT_EQ(loading.get(), Audio::silence()) << path;
  }
  std::filesystem::remove(fifo);
  std::filesystem::remove(folder);
}

struct Format_case {
  const char* file;
  double length;
  double length_tolerance;
  int channels;
  int rate;
};

class ApiAudioFormatsThreads : public ::testing::TestWithParam<Format_case> {};

TEST_P(ApiAudioFormatsThreads, PlayPauseResumeSeekStop) {
  Audio::state& s = S();
  Format_case c = GetParam();
  std::string path = c.file[0] == '/' ? c.file : data + "/" + c.file;
  if (std::string(c.file) == "module.mod") {
    path = scratch("module.mod");
    Test_audio::write_module(path);
  }
  Audio::track t = Audio::load(s, path);
  ASSERT_NE(t, Audio::silence()) << path;
  EXPECT_FALSE(t->temp_copy);
  EXPECT_EQ(Audio::channels(s, t), c.channels);
  EXPECT_EQ(Audio::rate(s, t), c.rate);

  auto started = std::chrono::steady_clock::now();
  Audio::play(s, t);
  EXPECT_NEAR(Audio::length(s), c.length, c.length_tolerance);
  EXPECT_TRUE(Audio::is_playing(s));
  EXPECT_TRUE(played_past(s, 0.2));
  EXPECT_LT(Audio::played(s), seconds_since(started) + 0.05);

  Audio::pause(s);
  EXPECT_FALSE(Audio::is_playing(s));
  double frozen = Audio::played(s);
  sleep(150ms);
  EXPECT_NEAR(Audio::played(s), frozen, 1e-9);

  Audio::resume(s);
  EXPECT_TRUE(Audio::is_playing(s));
  EXPECT_TRUE(played_past(s, frozen + 0.08));

  started = std::chrono::steady_clock::now();
  Audio::seek(s, 0.5);
  const double sought = Audio::played(s);
  EXPECT_GE(sought, 0.5);
  EXPECT_LT(sought, 0.5 + seconds_since(started) + 0.05);
  EXPECT_TRUE(played_past(s, 0.6));
  EXPECT_LT(Audio::played(s), 0.5 + seconds_since(started) + 0.05);

  Audio::stop(s);
  EXPECT_FALSE(Audio::is_playing(s));
  EXPECT_EQ(Audio::played(s), 0.0);
  Audio::free(s, t);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPlayableFormat, ApiAudioFormatsThreads,
    ::testing::Values(Format_case{"mp3_cbr128_stereo_id3v23.mp3", 2.04, 0.1, 2, 44100},
                      Format_case{"flac_16bit_44k_stereo_png.flac", 1.0, 0.01, 2, 44100},
                      Format_case{"ogg_vorbis_cover.ogg", 2.0, 0.01, 2, 44100},
                      Format_case{"opus_cover.opus", 2.0, 0.01, 2, 48000},
                      Format_case{"wav_pcm16_stereo.wav", 1.0, 0.01, 2, 11025},
                      // 64 rows of 0.12 s; the module decoder reports whole seconds
                      Format_case{"module.mod", 7.68, 0.4, 0, 0}),
    [](const auto& info) {
      std::string name = File::remove_extension(info.param.file);
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The sound itself, not only the clock, must be where a seek put it: each sample of this file
// tells its own time.
TEST(ApiAudioThreads, WavSeekLandsOnTheSampleAndTheClockFollows) {
  Audio::state& s = S();
  const int rate = 48000;  // resampled to the device rate on the way
  const double seconds = 4.0;
  std::string path = scratch("ramp.wav");
  Test_audio::write_float_wav(path, rate, 1, static_cast<int>(rate * seconds),
                              [&](int frame, int) { return static_cast<float>(frame / (rate * seconds)); });
  std::atomic<float> heard{-1.0f};
  auto listen = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) { heard = pass.empty() ? -1.0f : pass.back(); });
  Audio::add_processor(s, listen);
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  for (double target : {2.37, 0.8, 3.1}) {
    const auto seek_started = std::chrono::steady_clock::now();
    Audio::seek(s, target);
    EXPECT_TRUE(played_past(s, target + 0.1));
    // The clock and the last sample of one pass: read again if a pass came in between.
    float before, after;
    double clock;
    do {
      before = heard.load();
      clock = Audio::played(s);
      after = heard.load();
    } while (before != after);
    EXPECT_NEAR(after * seconds, clock, 0.05) << target;
    EXPECT_GT(clock, target);
    EXPECT_LT(clock, target + seconds_since(seek_started) + 0.05);
  }
  Audio::remove_processor(s, listen);
  Audio::stop(s);
  Audio::free(s, t);
}

TEST(ApiAudioThreads, ProcessorsSeeMonoFramesAtTheDeviceRate) {
  Audio::state& s = S();
  std::string path = scratch("balanced.wav");
  Test_audio::write_float_wav(path, 44100, 2, 44100 * 2, [](int, int channel) { return channel == 0 ? 0.5f : -0.5f; });
  std::atomic<long> frames{0};
  std::atomic<float> loudest{0.0f};
  std::atomic<int> second_calls{0};
  auto count = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) {
        frames += static_cast<long>(pass.size());
        for (float v : pass) loudest = std::max(loudest.load(), std::abs(v));
      });
  auto second = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float>) { ++second_calls; });
  Audio::add_processor(s, count);
  Audio::add_processor(s, second);
  Audio::remove_processor(s, std::make_shared<const std::function<void(std::span<const float>)>>());
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  // Frames seen by the processors and the clock, with no pass in between.
  auto counts = [&] {
    long seen;
    double clock;
    do {
      seen = frames;
      clock = Audio::played(s);
    } while (seen != frames);
    return std::pair{seen, clock};
  };
  EXPECT_TRUE(played_past(s, 0.1));
  const auto started = std::chrono::steady_clock::now();
  const auto [start, start_clock] = counts();
  EXPECT_TRUE(played_past(s, start_clock + 0.5));
  const auto [end, end_clock] = counts();
  const long counted = end - start;
  const double length = Audio::length(s);  // the clock starts over when the file loops
  const double clocked = std::fmod(end_clock - start_clock + length, length);
  // One mono value per frame the device played, as many as the clock counted (a pass of
  // difference at each end: the clock counts a pass before the processors see it), and never
  // more than the wall clock allows.
  EXPECT_NEAR(static_cast<double>(counted), clocked * 44100, 2 * 1024);
  EXPECT_LT(counted, seconds_since(started) * 44100 + 2 * 1024);
  EXPECT_LT(loudest.load(), 1e-6f);  // left 0.5 and right -0.5 average to silence
  EXPECT_GT(second_calls.load(), 0);

  Audio::remove_processor(s, second);
  int calls = second_calls;
  sleep(100ms);
  EXPECT_EQ(second_calls.load(), calls);  // detached: never called again
  Audio::remove_all_processors(s);
  long after = frames;
  sleep(100ms);
  EXPECT_EQ(frames.load(), after);
  Audio::stop(s);
  Audio::free(s, t);
}

TEST(ApiAudioThreads, NonAsciiPathsPlayThroughATemporaryCopy) {
  Audio::state& s = S();
  std::string path = scratch("Sigur Rós – ágætis.wav");
  File::copy(data + "/wav_pcm16_stereo.wav", path);
  Audio::track t = Audio::load(s, path);
  ASSERT_NE(t, Audio::silence());
  ASSERT_TRUE(t->temp_copy);
  EXPECT_EQ(File::dirname(*t->temp_copy), Storage::temp_dir());
  EXPECT_EQ(File::extension(*t->temp_copy), ".wav");
  EXPECT_TRUE(File::exists(*t->temp_copy));
  Audio::play(s, t);
  EXPECT_TRUE(played_past(s, 0.03));
  Audio::stop(s);
  Audio::free(s, t);
  EXPECT_FALSE(File::exists(*t->temp_copy));
}

// Hand-made headers with absurd values: the engine must neither crash nor hand them to a decoder
// that trusts them.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}
std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}
std::string riff_wave(int tag, int channels, int rate, int depth, const std::string& extra,
                      std::uint32_t data_size, std::size_t data_bytes) {
  std::string body = "WAVEfmt " + le(16, 4) + le(tag, 2) + le(channels, 2) + le(rate, 4) +
                     le(rate * channels * depth / 8, 4) + le(channels * depth / 8, 2) + le(depth, 2) +
                     extra + "data" + le(data_size, 4) + std::string(data_bytes, 'U');
  return "RIFF" + le(body.size(), 4) + body;
}

TEST(ApiAudioThreads, AbsurdWaveHeadersGiveSilenceAndNeverCrash) {
  Audio::state& s = S();
  // A sampler chunk that claims far more loops than it holds.
  std::string sampler = "smpl" + le(36, 4) + std::string(28, '\0') + le(0x7fffffff, 4) + le(0, 4);
  std::string aiff_body = "AIFFCOMM" + be(18, 4) + be(0, 2) + be(100, 4) + be(16, 2) +
                          std::string("\x40\x0e\xac\x44\0\0\0\0\0\0", 10) + "SSND" +
                          be(208, 4) + std::string(208, 'x');
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"no-channels.wav", riff_wave(1, 0, 44100, 16, "", 100, 100)},
      {"no-channels.xyz", riff_wave(1, 0, 44100, 16, "", 100, 100)},
      {"sampler.wav", riff_wave(6, 1, 8000, 8, sampler, 100, 100)},
      {"sampler", riff_wave(6, 1, 8000, 8, sampler, 100, 100)},
      {"no-channels.aiff", "FORM" + be(aiff_body.size(), 4) + aiff_body},
  };
  for (const auto& r : rows) {
    std::string path = scratch(r.name);
    File::save(File::Mode::Bin, path, r.bytes);
    EXPECT_EQ(Audio::load(s, path), Audio::silence()) << r.name;
  }
  // No samples at all: the stream has no length, and a seek anywhere stays at its start.
  std::string empty = scratch("empty.wav");
  File::save(File::Mode::Bin, empty, riff_wave(1, 2, 44100, 16, "", 0, 0));
  Audio::track t = Audio::load(s, empty);
  ASSERT_NE(t, Audio::silence());
  Audio::play(s, t);
  for (double to : {1e30, -1e30, 5.0}) Audio::seek(s, to);
  EXPECT_EQ(Audio::length(s), 0.0);
  Audio::stop(s);
  Audio::free(s, t);
}

TEST(ApiAudioThreads, FreeingATrackThatIsNotCurrentLeavesPlaybackAlone) {
  Audio::state& s = S();
  Audio::track a = Audio::load(s, data + "/mp3_cbr128_stereo_id3v23.mp3");
  Audio::track b = Audio::load(s, data + "/ogg_vorbis_cover.ogg");
  Audio::play(s, a);
  EXPECT_TRUE(played_past(s, 0.02));
  Audio::free(s, b);
  EXPECT_TRUE(Audio::is_playing(s));
  EXPECT_TRUE(played_past(s, 0.05));
  Audio::stop(s);
  Audio::free(s, a);
}

// The format reader's time, not the mixer's estimate: an MP3 without a Xing frame is estimated
// from its size, its cover included. MP3 times count the encoder delay and padding, as the
// reader does; others are what a full decode gives (a streamed WAV's header claims far more,
// a chained Ogg file's format counts its last link alone).
TEST(ApiAudioThreads, LengthIsTheFixtureDuration) {
  Audio::state& s = S();
  int checked = 0;
  for (const std::string& dir : {data, data + "/engine"}) {
    for (const Test_manifest::row& row : Test_manifest::load(dir + "/manifest.tsv")) {
      const std::string file = Test_manifest::field(row, "file");
      const std::string codec = Test_manifest::field(row, "codec");
      const std::string ext = File::extension(file);
      // The mixer picks its decoder by the name: a FLAC stream named .mp3 does not play.
      const bool named_for_codec = codec == "mp3"      ? ext == ".mp3"
                                   : codec == "flac"   ? ext == ".flac"
                                   : codec == "vorbis" ? ext == ".ogg"
                                   : codec == "opus"   ? ext == ".opus"
                                                       : ext == ".wav";
      if (!named_for_codec) continue;
      const char* column = codec == "mp3" ? "duration_stream" : "duration_decoded";
      const double want = std::stod(Test_manifest::field(row, column));
      Audio::track t = Audio::load(s, dir + "/" + file);
      ASSERT_NE(t, Audio::silence()) << file;
      Audio::play(s, t);
      EXPECT_NEAR(Audio::length(s), want, 0.05) << file;
      Audio::stop(s);
      Audio::free(s, t);
      ++checked;
    }
  }
  EXPECT_GE(checked, 31);
}

// Stop leaves nothing playing, even after the silence track was played (a file that could not
// be loaded) and a real track took its place.
TEST(ApiAudioThreads, StopAfterTheSilencePlayedLeavesNothingPlaying) {
  Audio::state& s = S();
  Audio::play(s, Audio::silence());
  EXPECT_TRUE(Audio::is_playing(s));  // so the frame loop moves past what would not load
  Audio::track t = Audio::load(s, data + "/wav_pcm16_stereo.wav");
  Audio::play(s, t);
  Audio::pause(s);
  Audio::seek(s, 0.4);
  Audio::resume(s);
  EXPECT_TRUE(Audio::is_playing(s));
  Audio::stop(s);
  EXPECT_FALSE(Audio::is_playing(s));
  EXPECT_EQ(Audio::played(s), 0.0);
  Audio::free(s, t);
  // The silence track paused and resumed, then stopped.
  Audio::play(s, Audio::silence());
  Audio::pause(s);
  EXPECT_FALSE(Audio::is_playing(s));
  Audio::resume(s);
  EXPECT_TRUE(Audio::is_playing(s));
  Audio::stop(s);
  EXPECT_FALSE(Audio::is_playing(s));
}

// A seek to the length or beyond rests at the end, silent and still playing, so that the frame
// loop's end-of-track rule sees it; a seek back plays on from there.
TEST(ApiAudioThreads, SeekingToTheEndRestsThere) {
  Audio::state& s = S();
  std::atomic<float> loudest{0.0f};
  auto listen = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) {
        for (float v : pass) loudest = std::max(loudest.load(), std::abs(v));
      });
  Audio::add_processor(s, listen);
  for (const char* file : {"wav_pcm16_stereo.wav", "ogg_vorbis_cover.ogg"}) {
    Audio::track t = Audio::load(s, data + "/" + file);
    Audio::play(s, t);
    const double length = Audio::length(s);
    for (double to : {length, length + 5.0}) {
      Audio::seek(s, to);
      loudest = 0.0f;  // a pass under way finished before the seek silenced the stream
      sleep(60ms);
      EXPECT_EQ(Audio::played(s), length) << file;
      EXPECT_TRUE(Audio::is_playing(s)) << file;
      EXPECT_EQ(loudest.load(), 0.0f) << file;
    }
    Audio::pause(s);
    Audio::resume(s);
    EXPECT_EQ(Audio::played(s), length) << file;
    Audio::seek(s, 0.2);
    EXPECT_TRUE(played_past(s, 0.21)) << file;
    EXPECT_TRUE(eventually([&] { return loudest.load() > 0.01f; })) << file;
    Audio::stop(s);
    Audio::free(s, t);
  }
  Audio::remove_processor(s, listen);
}

// A stream whose decoder cannot go on rests at its end, still playing, as after a seek there, so
// that the frame loop's end-of-track rule moves on: an MP3 with noise in its middle, which the
// decoder gives up on, and a WAV cut short while it plays. Until then it plays as any other.
TEST(ApiAudioThreads, AStreamWhoseDecoderStopsRestsAtItsEnd) {
  Audio::state& s = S();
  const std::string wav = scratch("cut.wav");
  Test_audio::write_float_wav(wav, 44100, 1, 44100 * 3, [](int, int) { return 0.1f; });
  for (const std::string& path : {data + "/engine/mp3_vbr_garbage_middle.mp3", wav}) {
    Audio::track t = Audio::load(s, path);
    ASSERT_NE(t, Audio::silence()) << path;
    Audio::play(s, t);
    const double length = Audio::length(s);
    EXPECT_NEAR(length, 3.0, 0.05) << path;
    EXPECT_TRUE(played_past(s, 0.3)) << path;
    EXPECT_FALSE(Audio::gave_up_after(s).has_value()) << path;
    if (path == wav) std::filesystem::resize_file(wav, 0);
    EXPECT_TRUE(eventually([&] { return Audio::played(s) == length; })) << path;
    EXPECT_TRUE(Audio::is_playing(s)) << path;
    EXPECT_EQ(Audio::wraps(s), 0) << path;
    // It tells how long it sounded before the decoder gave up, so that the frame loop can tell
    // a track that played from one that found nothing.
    const std::optional<double> sounded = Audio::gave_up_after(s);
    ASSERT_TRUE(sounded.has_value()) << path;
    EXPECT_GE(*sounded, 0.3) << path;
    EXPECT_LT(*sounded, length) << path;
    // A seek back plays again from there.
    if (path != wav) {
      Audio::seek(s, 0.1);
      EXPECT_FALSE(Audio::gave_up_after(s).has_value()) << path;
      EXPECT_TRUE(played_past(s, 0.2)) << path;
      EXPECT_LT(Audio::played(s), length) << path;
    }
    Audio::stop(s);
    Audio::free(s, t);
  }
}

// Streams loop in the engine; the frame loop learns from the wrap count that a track ended while
// it was not looking (a long stall), so it must count every pass over the end and restart from
// zero with a seek or a new stream.
TEST(ApiAudioThreads, WrapsCountPassesOverTheEndUntilTheNextSeek) {
  Audio::state& s = S();
  std::string path = scratch("blip.wav");
  Test_audio::write_float_wav(path, 44100, 1, 44100 / 10, [](int, int) { return 0.1f; });
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  EXPECT_EQ(Audio::wraps(s), 0);
  auto limit = std::chrono::steady_clock::now() + 5s;
  while (Audio::wraps(s) < 2 && std::chrono::steady_clock::now() < limit) sleep(5ms);
  EXPECT_GE(Audio::wraps(s), 2);
  EXPECT_LT(Audio::played(s), 0.1 + 1e-9);  // the clock itself stays inside the track
  Audio::seek(s, 0.01);
  EXPECT_EQ(Audio::wraps(s), 0);
  Audio::seek(s, 0.1);  // resting at the end is no wrap
  EXPECT_EQ(Audio::wraps(s), 0);
  Audio::stop(s);
  EXPECT_EQ(Audio::wraps(s), 0);
  Audio::free(s, t);
}

// The exit handler pauses the engine and the process ends: the refill thread must not outlive
// what it uses. A slow exit handler, which runs after the engine's statics are gone, gives it
// the time to try; under AddressSanitizer any use after free ends the child with an error.
TEST(ApiAudioThreads, ExitWhilePausedIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::this_thread::sleep_for(50ms); });
        // No data directory: the child ends without the test program's clean-up.
        Audio::assets_dir() = VESK_ASSETS;
        const std::shared_ptr<Audio::state> audio = Audio::init();
        Audio::state& s = *audio;
        Audio::track t = Audio::load(s, data + "/wav_pcm16_stereo.wav");
        Audio::play(s, t);
        sleep(30ms);
        Audio::pause(s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ApiAudioThreads, ControlWhileTheDeviceAndRefillThreadsRun) {
  Audio::state& s = S();
  std::atomic<long> seen{0};
  auto p = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) { seen += static_cast<long>(pass.size()); });
  Audio::add_processor(s, p);
  std::string path = scratch("tone.wav");
  Test_audio::write_float_wav(path, 22050, 1, 22050, [](int f, int) { return std::sin(f * 0.1f) * 0.3f; });
  for (int round = 0; round < 5; ++round) {
    Audio::track t = Audio::load(s, round % 2 ? path : data + "/flac_16bit_44k_stereo_png.flac");
    Audio::play(s, t);
    sleep(30ms);
    Audio::seek(s, 0.3);
    Audio::pause(s);
    Audio::volume(s, 0.5);
    Audio::resume(s);
    sleep(30ms);
    Audio::stop(s);
    Audio::free(s, t);
  }
  Audio::remove_all_processors(s);
  EXPECT_GT(seen.load(), 0);
}

std::atomic<bool> reader_held{false};
std::atomic<bool> reader_waited{false};

void hold_reader() {
  reader_waited = true;
  while (reader_held.load()) std::this_thread::sleep_for(1ms);
}

// A decode that reads a slow disk never holds up the interface: while the WAV reader is stuck in
// a read, the calls that need only the engine's state answer. (A pause or seek may still wait for
// the device thread, which waits for the decode when it has nothing left to play.)
TEST(ApiAudioThreads, ControlCallsNeverWaitForASlowRead) {
  Audio::state& s = S();
  std::string path = scratch("held.wav");
  Test_audio::write_float_wav(path, 48000, 2, 48000, [](int, int) { return 0.25f; });
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  reader_held = true;
  reader_waited = false;
  Api::Internal::wav_read_hook = hold_reader;
  // The refill thread (or the device thread, once the decoded sound runs out) reads next.
  ASSERT_TRUE(eventually([] { return reader_waited.load(); }));
  std::atomic<bool> answered{false};
  std::thread interface([&] {
    Audio::volume(s, 0.5);
    EXPECT_TRUE(Audio::is_playing(s));
    EXPECT_GE(Audio::played(s), 0.0);
    EXPECT_NEAR(Audio::length(s), 1.0, 1e-9);
    Audio::volume(s, 1.0);
    answered = true;
  });
  const bool in_time = eventually([&] { return answered.load(); });
  reader_held = false;  // also when the calls are stuck behind the read, so that they end
  interface.join();
  Api::Internal::wav_read_hook = nullptr;
  EXPECT_TRUE(in_time) << "an engine call waited for the read";
  Audio::stop(s);
  Audio::free(s, t);
}

}  // namespace
