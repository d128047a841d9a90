// The master volume silences what reaches the device, while the processors still hear the sound.
// SDL's disk driver writes the device output to a file that the test reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

std::vector<float> samples_of(const std::string& path) {
  std::string bytes = File::load(File::Mode::Bin, path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

TEST(ApiAudioDisk, VolumeZeroSilencesTheOutputButNotTheProcessors) {
  const Test_support::Temp_dir dir("vesk-disk-");
  const std::string& root = dir.path();
  std::string output = File::concat(root, "device.raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  Storage::init();
  Audio::assets_dir() = VESK_ASSETS;
  auto s = Audio::init();

  std::string path = File::concat(root, "dc.wav");
  Test_audio::write_float_wav(path, 44100, 2, 44100 * 2, [](int, int) { return 0.5f; });
  std::atomic<float> heard{0.0f};
  auto p = std::make_shared<const std::function<void(std::span<const float>)>>(
      [&](std::span<const float> pass) {
        for (float v : pass) heard = std::max(heard.load(), v);
      });
  Audio::add_processor(*s, p);
  Audio::volume(*s, 0.0);
  Audio::track t = Audio::load(*s, path);
  Audio::play(*s, t);
  std::this_thread::sleep_for(300ms);
  std::size_t muted_end = samples_of(output).size();
  EXPECT_NEAR(heard.load(), 0.5f, 1e-6);
  Audio::volume(*s, 1.0);
  std::this_thread::sleep_for(300ms);
  Audio::stop(*s);
  std::vector<float> written = samples_of(output);
  ASSERT_GT(muted_end, 44100u / 10);
  float loudest_muted = 0.0f, loudest_after = 0.0f;
  for (std::size_t i = 0; i < written.size(); ++i)
    (i < muted_end ? loudest_muted : loudest_after) =
        std::max(i < muted_end ? loudest_muted : loudest_after, std::abs(written[i]));
  EXPECT_EQ(loudest_muted, 0.0f);
  EXPECT_NEAR(loudest_after, 0.5f, 1e-3);
}

}  // namespace
