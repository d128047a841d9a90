// What reaches the device, read back: SDL's disk driver writes the device output to a file.
// The ramp fixtures tell the time of any stretch of their samples by the ratio of the two
// channels, so a test can hear where the sound is, whatever the codec did to its level.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "api_audio.hpp"
#include "audio_files.hpp"
#include "eventually.hpp"
#include "file.hpp"
#include "temp_dir.hpp"

namespace Audio = Api::Audio;
namespace File = Audio_file::File;
using Test_support::eventually;

namespace {

constexpr double device_rate = 44100.0;
constexpr std::size_t pass_frames = 1024;  // the engine's mixing pass
constexpr double ramp_seconds = 1.2;       // tools/make-test-audio.sh

// One engine per process, writing to a file; the device runs about five times faster than
// real time, so a test never assumes that it keeps up with the device: it waits for what the
// device did, not for a time.
struct Engine {
  std::string root = Test_support::program_temp_dir("vesk-disk-");
  std::string output = File::concat(root, "device.raw");
  std::shared_ptr<Audio::state> s;
  Engine() {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "5", 1);  // milliseconds per pass of 1024 frames
    s = Test_audio::start_engine(root);
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

struct frame {
  float left, right;
};

std::size_t frames_written() {
  std::error_code error;
  auto bytes = std::filesystem::file_size(engine().output, error);
  return error ? 0 : static_cast<std::size_t>(bytes / sizeof(frame));
}

// The device output from frame `first` up to `end`, by default as far as it is written now.
// Read in one piece up to a fixed end: the device keeps writing meanwhile, and a slow reader
// (a sanitizer, a loaded machine) chasing the end of the file might never reach it.
std::vector<frame> output_from(std::size_t first, std::size_t end = frames_written()) {
  std::vector<frame> out(end > first ? end - first : 0);
  std::ifstream in(engine().output, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * sizeof(frame)));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(frame)));
  out.resize(static_cast<std::size_t>(in.gcount()) / sizeof(frame));
  return out;
}

bool sounding(const frame& f) { return f.left != 0.0f || f.right != 0.0f; }

// The ramp time at the middle of a stretch of samples, from the channels' levels (the Opus ramp
// scales a tone).
double ramp_time(std::span<const frame> stretch) {
  double left = 0.0, right = 0.0;
  for (const frame& f : stretch) {
    left += std::abs(f.left);
    right += std::abs(f.right);
  }
  return ((left - right) / (left + right) + 0.8) / 1.6 * ramp_seconds;
}

constexpr std::size_t window = 256;  // frames averaged: 6 ms

// The ramp time of the first sounding frame from `mark` on, once enough has been written.
double first_heard(std::size_t mark) {
  std::vector<frame> out;
  auto begin = out.begin();
  if (!eventually([&] {
        out = output_from(mark);
        begin = std::find_if(out.begin(), out.end(), sounding);
        return out.end() - begin >= static_cast<std::ptrdiff_t>(window);
      })) {
    ADD_FAILURE() << "no sound after frame " << mark;
    return -1.0;
  }
  return ramp_time({&*begin, window}) - window / 2 / device_rate;
}

// The ramp time at the end of the last sounding frame before `end`.
double last_heard(std::size_t mark, std::size_t end) {
  std::vector<frame> out = output_from(mark, end);
  auto last = std::find_if(out.rbegin(), out.rend(), sounding);
  if (out.rend() - last < static_cast<std::ptrdiff_t>(window)) {
    ADD_FAILURE() << "no sound between frames " << mark << " and " << end;
    return -1.0;
  }
  return ramp_time({&*(last + window - 1), window}) + window / 2 / device_rate;
}

// The sounding frames from `mark` to `end`, from the first to the last, silent ones included.
std::size_t sounding_span(std::size_t mark, std::size_t end) {
  std::vector<frame> out = output_from(mark, end);
  auto first = std::find_if(out.begin(), out.end(), sounding);
  auto last = std::find_if(out.rbegin(), out.rend(), sounding);
  return first == out.end() ? 0 : static_cast<std::size_t>(last.base() - first);
}

// Waits until every pass mixed before the call is in the driver's file. The device thread
// writes each pass right after mixing it, so once two more passes are there, so is the one that
// was under way.
void settle() {
  const std::size_t mark = frames_written();
  if (!eventually([&] { return frames_written() >= mark + 2 * pass_frames; }))
    ADD_FAILURE() << "the device wrote nothing";
}

void wait_until_played(Audio::state& s, double seconds) {
  if (!eventually([&] { return Audio::played(s) >= seconds; }))
    ADD_FAILURE() << "the clock never reached " << seconds;
}

TEST(ApiAudioDiskThreads, VolumeZeroSilencesTheOutputButNotTheProcessors) {
  Audio::state& s = *engine().s;
  std::string path = File::concat(engine().root, "dc.wav");
  Test_audio::write_float_wav(path, 44100, 2, 44100 * 2, [](int, int) { return 0.5f; });
  std::atomic<float> heard{0.0f};
  std::atomic<int> music_passes{0};  // passes that carried the music, counted before the volume
  auto p = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) {
        float loudest = 0.0f;
        for (float v : pass) loudest = std::max(loudest, v);
        heard = std::max(heard.load(), loudest);
        if (loudest > 0.0f) ++music_passes;
      });
  Audio::add_processor(s, p);
  Audio::volume(s, 0.0);
  const std::size_t start = frames_written();
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  wait_until_played(s, 0.3);
  settle();
  const std::size_t muted_end = frames_written();
  EXPECT_NEAR(heard.load(), 0.5f, 1e-6);
  Audio::volume(s, 1.0);
  // A pass counted from here on reads the volume after it was set. The clock cannot tell: the
  // device may have played past any chosen place while this thread waited for the processor.
  const int unmuted_at = music_passes.load();
  EXPECT_TRUE(eventually([&] { return music_passes.load() >= unmuted_at + 4; }));
  Audio::stop(s);
  // Detached before `heard` goes out of scope: the device thread calls processors until then.
  Audio::remove_processor(s, p);
  settle();
  ASSERT_GT(muted_end - start, 44100u / 10);
  float loudest_muted = 0.0f, loudest_after = 0.0f;
  std::vector<frame> written = output_from(start);
  for (std::size_t i = 0; i < written.size(); ++i) {
    float& loudest = i < muted_end - start ? loudest_muted : loudest_after;
    loudest = std::max({loudest, std::abs(written[i].left), std::abs(written[i].right)});
  }
  EXPECT_EQ(loudest_muted, 0.0f);
  EXPECT_NEAR(loudest_after, 0.5f, 1e-3);
  Audio::free(s, t);
}

// The device thread never waits for a refill reading the file: a WAV resampled on the way, and
// looping, plays without a single silent frame.
TEST(ApiAudioDiskThreads, AWavPlaysWithoutGaps) {
  Audio::state& s = *engine().s;
  std::string path = File::concat(engine().root, "dc48.wav");
  Test_audio::write_float_wav(path, 48000, 2, 48000, [](int, int) { return 0.5f; });
  Audio::volume(s, 1.0);
  const std::size_t start = frames_written();
  Audio::track t = Audio::load(s, path);
  Audio::play(s, t);
  const std::size_t playing = frames_written();  // the sound starts within a pass or two
  EXPECT_TRUE(eventually([&] { return frames_written() >= playing + 4 * 44100; }));
  Audio::stop(s);
  settle();
  std::vector<frame> written = output_from(start);
  auto first = std::find_if(written.begin(), written.end(), sounding);
  auto last = std::find_if(written.rbegin(), written.rend(), sounding).base();
  ASSERT_GT(last - first, 3 * 44100);
  EXPECT_EQ(std::count_if(first, last, [](const frame& f) { return !sounding(f); }), 0);
  Audio::free(s, t);
}

// A stretch of playback from a seek that sounds from frame `mark` on.
struct heard {
  double first;       // the ramp time of its first sound
  double last;        // the ramp time of its last sound
  double clock;       // the clock once paused
  bool started_over;  // it played past the end of the ramp, so it may have looped
};

// Lets the stream play from `from` until the clock passes `until`, pauses it, and reads what was
// heard. A stream loops at its end, where the clock and the sound may part by the decoder's
// padding: when this thread came back that late, the stretch says nothing.
heard play_then_pause(Audio::state& s, std::size_t mark, double from, double until) {
  heard h{};
  h.first = first_heard(mark);
  wait_until_played(s, until);
  Audio::pause(s);
  settle();
  h.clock = Audio::played(s);
  const std::size_t end = frames_written();
  h.last = last_heard(mark, end);
  h.started_over = from + static_cast<double>(sounding_span(mark, end)) / device_rate > ramp_seconds - 0.05;
  return h;
}

// After a seek, playing or paused, the first sound is the sought time, and the clock agrees with
// the sound once it has played on; at every rate the device converts from.
class ApiAudioDiskSeekThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(ApiAudioDiskSeekThreads, TheSoundStartsAtTheSoughtTimeAndTheClockFollowsIt) {
  Audio::state& s = *engine().s;
  std::string path = std::string(VESK_TEST_DATA) + "/engine/" + GetParam();
  if (std::string(GetParam()) == "wav_ramp_48k.wav") {
    path = File::concat(engine().root, GetParam());
    const int frames = static_cast<int>(48000 * ramp_seconds);
    Test_audio::write_float_wav(path, 48000, 2, frames, [&](int f, int channel) {
      const float u = static_cast<float>(f) / static_cast<float>(frames);
      return channel == 0 ? 0.1f + 0.8f * u : 0.9f - 0.8f * u;
    });
  }
  Audio::track t = Audio::load(s, path);
  ASSERT_NE(t, Audio::silence());
  Audio::volume(s, 1.0);
  Audio::play(s, t);
  wait_until_played(s, 0.1);

  // This thread may fall behind the device at any step; a try in which it did is made again.
  constexpr int tries = 10;

  // Seeking while playing: muted around the seek, so the first sound after it marks it.
  for (int attempt = 1;; ++attempt) {
    Audio::resume(s);
    Audio::volume(s, 0.0);
    settle();
    const std::size_t mark = frames_written();
    Audio::seek(s, 0.7);
    Audio::volume(s, 1.0);
    // A pass played after the seek but before the unmute was not heard: no mark then.
    const bool marked = Audio::played(s) == 0.7;
    const heard h = play_then_pause(s, mark, 0.7, 0.85);
    if (marked && !h.started_over) {
      EXPECT_NEAR(h.first, 0.7, 0.03);
      EXPECT_NEAR(h.last, h.clock, 0.03);
      break;
    }
    if (attempt == tries) {
      ADD_FAILURE() << "the device ran ahead in every try";
      break;
    }
  }

  // Seeking while paused: the sound resumes at the sought time.
  for (int attempt = 1;; ++attempt) {
    const std::size_t mark = frames_written();
    Audio::seek(s, 0.3);
    EXPECT_DOUBLE_EQ(Audio::played(s), 0.3);
    Audio::resume(s);
    const heard h = play_then_pause(s, mark, 0.3, 0.45);
    if (!h.started_over) {
      EXPECT_NEAR(h.first, 0.3, 0.03);
      EXPECT_NEAR(h.last, h.clock, 0.03);
      break;
    }
    if (attempt == tries) {
      ADD_FAILURE() << "the device ran ahead in every try";
      break;
    }
  }

  Audio::stop(s);
  Audio::free(s, t);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, ApiAudioDiskSeekThreads,
                         ::testing::Values("mp3_ramp_22k.mp3", "mp3_ramp_32k.mp3",
                                           "mp3_ramp_44k.mp3", "mp3_ramp_48k.mp3",
                                           "ogg_ramp_48k.ogg", "opus_ramp_48k.opus",
                                           "flac_ramp_48k.flac", "wav_ramp_48k.wav"),
                         [](const auto& info) {
                           std::string name = File::remove_extension(info.param);
                           return name;
                         });

}  // namespace
