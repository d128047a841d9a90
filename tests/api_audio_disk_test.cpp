// What reaches the device, read back: SDL's disk driver writes the device output to a file.
// The ramp fixtures tell the time of any stretch of their samples by the ratio of the two
// channels, so a test can hear where the sound is, whatever the codec did to its level.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "api_audio.hpp"
#include "audio_files.hpp"
#include "file.hpp"
#include "storage.hpp"
#include "temp_dir.hpp"

namespace Audio = Api::Audio;
namespace File = Audio_file::File;
using namespace std::chrono_literals;

namespace {

constexpr double device_rate = 44100.0;
constexpr double ramp_seconds = 1.2;  // tools/make-test-audio.sh

// One engine per process, writing to a file; the device runs about five times faster than
// real time.
struct Engine {
  std::string root = Test_support::program_temp_dir("vesk-disk-");
  std::string output = File::concat(root, "device.raw");
  std::shared_ptr<Audio::state> s;
  Engine() {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "5", 1);  // milliseconds per pass of 1024 frames
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Storage::init();
    Audio::assets_dir() = VESK_ASSETS;
    s = Audio::init();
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

// The device output from frame `first` on.
std::vector<frame> output_from(std::size_t first) {
  std::ifstream in(engine().output, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * sizeof(frame)));
  std::vector<frame> out;
  frame f;
  while (in.read(reinterpret_cast<char*>(&f), sizeof f)) out.push_back(f);
  return out;
}

bool sounding(const frame& f) { return f.left != 0.0f || f.right != 0.0f; }

// The ramp time at the middle of a stretch of samples.
double ramp_time(std::span<const frame> stretch) {
  double left = 0.0, right = 0.0;
  for (const frame& f : stretch) {
    left += f.left;
    right += f.right;
  }
  return ((left - right) / (left + right) + 0.8) / 1.6 * ramp_seconds;
}

constexpr std::size_t window = 256;  // frames averaged: 6 ms

// The ramp time of the first sounding frame from `mark` on, once enough has been written.
double first_heard(std::size_t mark) {
  std::vector<frame> out;
  auto begin = out.begin();
  const auto limit = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < limit) {
    out = output_from(mark);
    begin = std::find_if(out.begin(), out.end(), sounding);
    if (out.end() - begin >= static_cast<std::ptrdiff_t>(window)) break;
    std::this_thread::sleep_for(5ms);
  }
  if (out.end() - begin < static_cast<std::ptrdiff_t>(window)) {
    ADD_FAILURE() << "no sound after frame " << mark;
    return -1.0;
  }
  return ramp_time({&*begin, window}) - window / 2 / device_rate;
}

// The ramp time at the end of the last sounding frame before `end`.
double last_heard(std::size_t mark, std::size_t end) {
  std::vector<frame> out = output_from(mark);
  out.resize(std::min(out.size(), end - mark));
  auto last = std::find_if(out.rbegin(), out.rend(), sounding);
  if (out.rend() - last < static_cast<std::ptrdiff_t>(window)) {
    ADD_FAILURE() << "no sound between frames " << mark << " and " << end;
    return -1.0;
  }
  return ramp_time({&*(last + window - 1), window}) + window / 2 / device_rate;
}

// Lets the passes mixed so far reach the file.
void settle() { std::this_thread::sleep_for(40ms); }

void wait_until_played(Audio::state& s, double seconds) {
  for (auto limit = std::chrono::steady_clock::now() + 3s;
       Audio::played(s) < seconds && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(2ms);
}

TEST(ApiAudioDiskThreads, VolumeZeroSilencesTheOutputButNotTheProcessors) {
  Audio::state& s = *engine().s;
  std::string path = File::concat(engine().root, "dc.wav");
  Test_audio::write_float_wav(path, 44100, 2, 44100 * 2, [](int, int) { return 0.5f; });
  std::atomic<float> heard{0.0f};
  auto p = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) {
        for (float v : pass) heard = std::max(heard.load(), v);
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
  wait_until_played(s, 0.6);
  Audio::stop(s);
  // Detached before `heard` goes out of scope: the device thread calls processors until then.
  Audio::remove_processor(s, p);
  ASSERT_GT(muted_end - start, 44100u / 10);
  // The driver's file can trail the mixer on a loaded machine: wait for the unmuted passes.
  float loudest_muted = 0.0f, loudest_after = 0.0f;
  for (auto limit = std::chrono::steady_clock::now() + 3s;;) {
    std::vector<frame> written = output_from(start);
    loudest_muted = loudest_after = 0.0f;
    for (std::size_t i = 0; i < written.size(); ++i) {
      float& loudest = i < muted_end - start ? loudest_muted : loudest_after;
      loudest = std::max({loudest, std::abs(written[i].left), std::abs(written[i].right)});
    }
    if (loudest_after > 0.0f || std::chrono::steady_clock::now() >= limit) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(loudest_muted, 0.0f);
  EXPECT_NEAR(loudest_after, 0.5f, 1e-3);
  Audio::free(s, t);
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

  // Seeking while playing: muted around the seek, so the first sound after it marks it.
  Audio::volume(s, 0.0);
  settle();
  std::size_t mark = frames_written();
  Audio::seek(s, 0.7);
  Audio::volume(s, 1.0);
  EXPECT_NEAR(first_heard(mark), 0.7, 0.03);
  wait_until_played(s, 0.85);
  Audio::pause(s);
  settle();
  double clock = Audio::played(s);
  EXPECT_NEAR(last_heard(mark, frames_written()), clock, 0.03);

  // Seeking while paused: the sound resumes at the sought time.
  mark = frames_written();
  Audio::seek(s, 0.3);
  EXPECT_DOUBLE_EQ(Audio::played(s), 0.3);
  Audio::resume(s);
  EXPECT_NEAR(first_heard(mark), 0.3, 0.03);
  wait_until_played(s, 0.45);
  Audio::pause(s);
  settle();
  clock = Audio::played(s);
  EXPECT_NEAR(last_heard(mark, frames_written()), clock, 0.03);

  Audio::stop(s);
  Audio::free(s, t);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, ApiAudioDiskSeekThreads,
                         ::testing::Values("mp3_ramp_22k.mp3", "mp3_ramp_32k.mp3",
                                           "mp3_ramp_44k.mp3", "mp3_ramp_48k.mp3",
                                           "ogg_ramp_48k.ogg", "flac_ramp_48k.flac",
                                           "wav_ramp_48k.wav"),
                         [](const auto& info) {
                           std::string name = File::remove_extension(info.param);
                           return name;
                         });

}  // namespace
