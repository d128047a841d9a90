/*
 * Drives the player's control record against a real audio engine that all tests in the process
 * share. Each test takes a new record from fresh(), makes a track current with switch_, and then
 * moves it through play, pause, seek, stop and eject, comparing the record's fields with what the
 * engine reports. Sound is delivered on the engine's device thread, so results that depend on it
 * are polled with wait_for, while the effects of direct calls are checked at once. Master volume
 * and the loaded sound belong to the shared engine and outlive a record, which is why tests set
 * the volume they rely on and eject their track at the end. The last two tests exercise the sample
 * buffer between two threads.
 */
#include "control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "audio_files.hpp"
#include "file.hpp"
#include "format.hpp"
#include "spectrum.hpp"
#include "storage.hpp"
#include "temp_dir.hpp"

namespace Audio = Api::Audio;
namespace File = Audio_file::File;
using namespace std::chrono_literals;
using Control::control_status;

namespace {

const std::string data = VESK_TEST_DATA;

// One engine per process, a private data directory, and two generated files: a 20 s tone and a
// 3 s 1 kHz sine at the analyser's rate.
struct Engine {
  std::string root;
  std::shared_ptr<Audio::state> s;
  std::string long_wav;
  std::string sine_wav;
  Engine() {
    root = Test_support::program_temp_dir("vesk-control-");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    // XDG_DATA_HOME has to be set before this call for storage to pick the temporary directory
    // instead of the user's own data directory.
    Storage::init();
    Audio::assets_dir() = VESK_ASSETS;
    s = Audio::init();
    long_wav = File::concat(root, "long.wav");
    // 20 * 8000 = 160000 frames at 8000 per second last 20 s, which makes a seek fraction easy to
    // turn into seconds: 0.25 is 5 s. The step of 0.05 radians per frame is a tone of about 64 Hz.
    Test_audio::write_float_wav(long_wav, 8000, 1, 20 * 8000,
                                [](int f, int) { return 0.2f * std::sin(f * 0.05f); });
    sine_wav = File::concat(root, "sine.wav");
    Test_audio::write_float_wav(sine_wav, 44100, 1, 3 * 44100, [](int f, int) {
      return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * f / 44100.0));
    });
  }
};

Engine& engine() {
  // Built on the first call and kept until the process ends, so the files are generated once and
  // engine settings carry over from one test to the next.
  static Engine e;
  return e;
}

// Only the record is new; the engine behind it is the shared one, in whatever state the last test
// left it.
Control::Control fresh() { return Control::make(engine().s); }

std::shared_ptr<Data::track> track_of(const std::string& path) { return Data::make_track(path); }

// The section as it would come back from "state.conf".
Text::value reread(const Text::value& v) { return Text::parse(Text::print(v)); }

Text::value section(const std::string& text) { return Text::parse(text); }

// Polls until the device thread has done its part; the limit is only for a fault (a loaded
// machine running the sanitizer build may take seconds).
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last try after the deadline, in case the condition came true during the final sleep.
  return pred();
}

TEST(Control, NewRecordIsEjectedAndSendsNothing) {
  // A value other than the record's own default of 0.5. Finding it unchanged at the end proves
  // that making a record does not push its volume to the engine.
  Audio::volume(*engine().s, 0.75);
  Control::Control t = fresh();
  EXPECT_EQ(Control::status(t), control_status::ejected);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(t.volume, 0.5);
  EXPECT_FALSE(t.mute);
  EXPECT_EQ(t.visual, Control::visual::cover);
  EXPECT_EQ(t.spec_bands, 12);
  EXPECT_EQ(t.osc_x, 0.3);
  EXPECT_EQ(t.osc_y, 1.4);
  EXPECT_EQ(Control::length(t), 0.0);
  EXPECT_EQ(Control::elapsed(t), 0.0);
  EXPECT_TRUE(Control::ok(t).empty());
  EXPECT_FLOAT_EQ(Audio::master_volume(*engine().s), 0.75f);
}

TEST(Control, VolumeAndMuteAsTheEngineSeesThem) {
  Control::Control t = fresh();
  Audio::state& s = *engine().s;
  struct Step {
    const char* what;
    std::function<void(Control::Control&)> act;
    // The record's volume and the engine's are listed apart because they differ while muted: the
    // record keeps the wanted value and the engine gets 0.
    double stored;
    float engine;
  };
  // The steps run in order on one record, so each builds on the one before. The 0.8 set while
  // muted reaches the engine only at the unmute step, for example.
  const Step steps[] = {
      {"volume 0.6", [](auto& t) { Control::volume(t, 0.6); }, 0.6, 0.6f},
      {"mute", [](auto& t) { Control::mute(t, true); }, 0.6, 0.0f},
      {"volume while muted", [](auto& t) { Control::volume(t, 0.8); }, 0.8, 0.0f},
      {"unmute", [](auto& t) { Control::mute(t, false); }, 0.8, 0.8f},
      {"too loud", [](auto& t) { Control::volume(t, 1.7); }, 1.0, 1.0f},
      {"below zero", [](auto& t) { Control::volume(t, -0.2); }, 0.0, 0.0f},
      {"not a number", [](auto& t) { Control::volume(t, std::nan("")); }, 0.0, 0.0f},
      {"infinite", [](auto& t) { Control::volume(t, INFINITY); }, 1.0, 1.0f},
  };
  for (const Step& step : steps) {
    Audio::volume(s, 0.123);  // every change is sent, even an unchanged value
    step.act(t);
    EXPECT_EQ(t.volume, step.stored) << step.what;
    EXPECT_FLOAT_EQ(Audio::master_volume(s), step.engine) << step.what;
    EXPECT_TRUE(Control::ok(t).empty()) << step.what;
  }
}

TEST(Control, OscilloscopeScalesAreClamped) {
  Control::Control t = fresh();
  // Each scale is limited separately: 0.05 rises to the floor of 0.2 and 50 drops to the ceiling
  // of 10.
  Control::set_osc(t, 0.05, 50.0);
  EXPECT_EQ(t.osc_x, 0.2);
  EXPECT_EQ(t.osc_y, 10.0);
  // A scale that is not a number must not stop the other from being set: x stays at a valid 0.2
  // while y takes 2.5.
  Control::set_osc(t, std::nan(""), 2.5);
  EXPECT_EQ(t.osc_x, 0.2);
  EXPECT_EQ(t.osc_y, 2.5);
  Control::reset_osc(t);
  EXPECT_EQ(t.osc_x, 0.3);
  EXPECT_EQ(t.osc_y, 1.4);
}

TEST(Control, StatusThroughPlayPauseResumeStopSwitchAndEject) {
  Control::Control t = fresh();
  auto first = track_of(engine().long_wav);
  auto second = track_of(data + "/mp3_cbr128_stereo_id3v23.mp3");

  // Switching makes the track current but loads no sound; that waits for play or seek, so the
  // status is stopped and the record silent.
  Control::switch_(t, first);
  EXPECT_EQ(t.current, first);
  EXPECT_EQ(first->file->age.load(), -1.0);  // queued for a metadata refresh
  EXPECT_EQ(Control::status(t), control_status::stopped);
  EXPECT_TRUE(Control::silent(t));

  Control::play(t);
  EXPECT_EQ(Control::status(t), control_status::playing);
  EXPECT_FALSE(Control::silent(t));
  EXPECT_NEAR(Control::length(t), 20.0, 0.01);
  EXPECT_EQ(Control::rate(t), 8000);
  EXPECT_EQ(Control::channels(t), 1);
  // The position moves only when the device thread mixes, so it is polled instead of read once.
  EXPECT_TRUE(wait_for([&] { return Control::elapsed(t) > 0.0; }));

  Control::pause(t);
  EXPECT_EQ(Control::status(t), control_status::paused);
  Control::resume(t);
  EXPECT_EQ(Control::status(t), control_status::playing);

  t.loop = Control::loop_ab{0.0, 0.05};
  EXPECT_TRUE(Control::ok(t).empty());
  // Stop frees the sound and returns the position to 0 but keeps the current track and its loop,
  // unlike switch_, which clears the loop.
  Control::stop(t);
  EXPECT_EQ(Control::status(t), control_status::stopped);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(t.current, first);
  EXPECT_EQ(t.seek, 0.0);
  EXPECT_EQ(Control::elapsed(t), 0.0);
  EXPECT_EQ(t.loop, Control::loop(Control::loop_ab{0.0, 0.05}));
  // The engine now plays the silence track, which is shorter than the loop; the loop still fits
  // its own track.
  EXPECT_TRUE(Control::ok(t).empty());

  // Seeking a stopped track loads it, paused at the position.
  Control::seek(t, 0.5);
  EXPECT_FALSE(Control::silent(t));
  EXPECT_EQ(Control::status(t), control_status::paused);
  // seek is a fraction of the track, not seconds: 0.5 of 20 s is the 10 s that elapsed reports.
  EXPECT_EQ(t.seek, 0.5);
  EXPECT_NEAR(Control::elapsed(t), 10.0, 0.01);
  // Fractions outside 0 to 1 are clamped to the nearer end: 1.5 becomes 1.0 and -3.0 becomes 0.0.
  Control::seek(t, 1.5);
  EXPECT_EQ(t.seek, 1.0);
  Control::seek(t, -3.0);
  EXPECT_EQ(t.seek, 0.0);
  EXPECT_NEAR(Control::elapsed(t), 0.0, 0.01);

  // Switching while playing frees the old sound and clears the loop.
  Control::resume(t);
  t.loop = Control::loop_a{0.01};
  Control::switch_(t, second);
  EXPECT_EQ(t.current, second);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(t.loop, Control::loop(Control::loop_none{}));
  EXPECT_EQ(Control::status(t), control_status::stopped);

  // With a track already current the call returns false and changes nothing; after the eject
  // further down it returns true and switches.
  EXPECT_FALSE(Control::switch_if_empty(t, first));
  EXPECT_EQ(t.current, second);

  Control::play(t);
  EXPECT_EQ(Control::status(t), control_status::playing);
  EXPECT_NEAR(Control::length(t), 2.04, 0.1);
  Control::eject(t);
  EXPECT_EQ(Control::status(t), control_status::ejected);
  EXPECT_EQ(t.current, nullptr);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_TRUE(Control::ok(t).empty());

  // Seeking with nothing current changes nothing.
  t.seek = 0.3;
  Control::seek(t, 0.5);
  EXPECT_EQ(t.seek, 0.3);
  EXPECT_TRUE(Control::silent(t));

  EXPECT_TRUE(Control::switch_if_empty(t, first));
  EXPECT_EQ(t.current, first);
  EXPECT_EQ(Control::status(t), control_status::stopped);
  Control::eject(t);
}

TEST(Control, LoopBoundsAreCheckedAgainstTheCurrentTrack) {
  Control::Control t = fresh();
  auto track = track_of(engine().long_wav);
  Control::switch_(t, track);
  // While the track is stopped no sound is loaded to give a length, so ok takes the duration from
  // this format. Reading it from the file gives the same 20 s that the engine reports once loaded.
  track->set_format(
      std::make_shared<const Audio_file::Format::format>(Audio_file::Format::read(track->path.str())));
  struct Case {
    Control::loop loop;
    std::vector<std::string> stopped;  // messages while stopped (format's duration)
  };
  // With a 20 s track, a start of 21.0 and an end of 25.0 lie past the track's end. An end of 4.0
  // is inside the track but before the start at 5.0, and is reported as an upper bound error too.
  const Case cases[] = {
      {Control::loop_a{5.0}, {}},
      {Control::loop_ab{5.0, 19.5}, {}},
      {Control::loop_a{-1.0}, {"lower loop boundary in range"}},
      {Control::loop_a{21.0}, {"lower loop boundary in range"}},
      {Control::loop_ab{5.0, 25.0}, {"upper loop boundary in range"}},
      {Control::loop_ab{5.0, 4.0}, {"upper loop boundary in range"}},
  };
  for (const Case& c : cases) {
    t.loop = c.loop;
    EXPECT_EQ(Control::ok(t), c.stopped) << Text::print(Control::print_state(t));
    Control::seek(t, 0.0);  // loaded: the engine's length
    EXPECT_EQ(Control::ok(t), c.stopped) << Text::print(Control::print_state(t));
    // Unloads the sound so that the next case begins with the format's duration again.
    Control::stop(t);
  }
  Control::eject(t);
  // 1.0 would fit the track that was just ejected; with nothing current, having a loop at all is
  // the error.
  t.loop = Control::loop_a{1.0};
  EXPECT_EQ(Control::ok(t), std::vector<std::string>{"no loop when no current track"});
}

TEST(Control, MissingFilePlaysTheSilenceTrack) {
  Control::Control t = fresh();
  // EXPECT_THROW checks only the type, so the inner try compares the message and throws the
  // exception on for the outer check.
  EXPECT_THROW(
      {
        try {
          Control::play(t);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "option is None");
          throw;
        }
      },
      std::invalid_argument);

  Control::switch_(t, track_of(File::concat(engine().root, "gone.mp3")));
  Control::play(t);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(Control::status(t), control_status::playing);
  EXPECT_EQ(Control::length(t), 0.0);
  EXPECT_EQ(Control::elapsed(t), 0.0);
  EXPECT_EQ(Control::bitrate(t), 0.0);
  Control::stop(t);
  Control::seek(t, 0.5);  // the load fails again: nothing is loaded and seek stays
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(t.seek, 0.0);
  Control::eject(t);
  EXPECT_TRUE(Control::ok(t).empty());
}

// A missing file plays as silence; once the file appears a seek loads it. Stop must then leave
// nothing playing, or the end-of-track rule would start the next track after the user's Stop.
TEST(Control, StopAfterTheFileAppearedLeavesItStopped) {
  Control::Control t = fresh();
  const std::string path = File::concat(engine().root, "appears.wav");
  Control::switch_(t, track_of(path));
  Control::play(t);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_EQ(Control::status(t), control_status::playing);

  File::copy(engine().long_wav, path);
  // Loading through a seek leaves the track paused even though the status was playing just before,
  // so resume has to follow. 0.25 of 20 s is 5 s.
  Control::seek(t, 0.25);
  EXPECT_FALSE(Control::silent(t));
  EXPECT_EQ(Control::status(t), control_status::paused);
  EXPECT_NEAR(Control::elapsed(t), 5.0, 0.01);
  Control::resume(t);
  EXPECT_EQ(Control::status(t), control_status::playing);
  // At the very end the track rests there, still playing, for the end-of-track rule to see.
  Control::seek(t, 1.0);
  // Compared without a tolerance: a seek to 1.0 must land exactly on the length.
  EXPECT_EQ(Control::elapsed(t), Control::length(t));
  EXPECT_EQ(Control::status(t), control_status::playing);

  Control::stop(t);
  EXPECT_EQ(Control::status(t), control_status::stopped);
  EXPECT_TRUE(Control::silent(t));
  EXPECT_TRUE(Control::ok(t).empty());
  Control::eject(t);
  // The test needs the file to be missing when it starts, also when gtest repeats it in the same
  // process and directory.
  File::delete_file(path);
}

TEST(Control, SampleBufferGrowsUpToTwoFramesThenRestarts) {
  struct Case {
    std::size_t before, chunk, after;
  };
  // Two frames are 2 * 2048 = 4096 samples. The size before the append decides: at 4096 a chunk of
  // 512 is still added, giving 4608, while at 4097 the old samples are dropped and only the new
  // 512 remain. The buffer therefore never holds more than 4096 samples plus one chunk.
  const Case cases[] = {
      {0, 512, 512},     {100, 512, 612},  {4000, 512, 4512},
      {4096, 512, 4608}, {4097, 512, 512}, {4512, 300, 300},
  };
  for (const Case& c : cases) {
    Control::sample_buffer b;
    b.samples.assign(c.before, 1.0f);
    Control::audio_processor(b, std::vector<float>(c.chunk, 2.0f));
    ASSERT_EQ(b.samples.size(), c.after) << c.before << " + " << c.chunk;
    EXPECT_EQ(b.samples.back(), 2.0f);
    // Old samples are 1 and new ones 2, so the first sample tells whether the old content survived
    // or the buffer restarted.
    EXPECT_EQ(b.samples.front(), c.after == c.chunk ? 2.0f : 1.0f);
  }
}

TEST(Control, DisplayTakesASpectrumFrameOrEveryBufferedSample) {
  Control::Control t = fresh();
  std::vector<float> ramp(3000);
  // Each sample equals its index, so the values left in the buffer show which part was taken.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);

  t.visual = Control::visual::spectrum;  // set directly: no processor feeds this buffer
  t.spec_bands = 7;
  // One sample short of the 2048 that a spectrum frame needs, so update_display must leave the
  // marker 9 in place.
  t.samples->samples.assign(ramp.begin(), ramp.begin() + 2047);
  t.display = {9.0f};
  Control::update_display(t);
  EXPECT_EQ(t.display, std::vector<float>{9.0f});  // not a whole frame yet
  t.samples->samples = ramp;
  Control::update_display(t);
  EXPECT_EQ(t.display.size(), 7u);
  std::vector<float> rest = Control::buffered(t);
  // One frame is taken from the front: 3000 - 2048 = 952 samples stay, starting with the one whose
  // value is 2048.
  ASSERT_EQ(rest.size(), 3000u - Spectrum::size);
  EXPECT_EQ(rest.front(), 2048.0f);

  // The oscilloscope needs no full frame and takes all 952 remaining samples as they are.
  t.visual = Control::visual::oscilloscope;
  Control::update_display(t);
  EXPECT_EQ(t.display, rest);
  EXPECT_TRUE(Control::buffered(t).empty());
  Control::update_display(t);  // nothing new: the last batch stays
  EXPECT_EQ(t.display, rest);
}

TEST(Control, VisualsRegisterAndDetachTheSampleProcessor) {
  Control::Control t = fresh();
  Control::switch_(t, track_of(engine().sine_wav));
  Control::play(t);
  // A marker: going from cover to spectrum starts the feed and must clear old display data, which
  // would otherwise be drawn as spectrum bands.
  t.display = {1.0f};
  Control::set_visual(t, Control::visual::spectrum);
  EXPECT_TRUE(t.display.empty());
  // update_display makes no spectrum from less than a whole frame, so enough samples must arrive
  // from the device first.
  ASSERT_TRUE(wait_for([&] { return Control::buffered(t).size() >= Spectrum::size; }));
  Control::update_display(t);
  ASSERT_EQ(t.display.size(), 12u);
  // The 1 kHz tone, through the device, in its band.
  EXPECT_EQ(std::max_element(t.display.begin(), t.display.end()) - t.display.begin(), 7);

  // Between visuals that both need the feed nothing changes.
  t.display = {3.0f};
  // Spectrum, wave and oscilloscope share one feed, so moving between them keeps both the
  // processor and the marker 3 in the display.
  Control::set_visual(t, Control::visual::wave);
  Control::set_visual(t, Control::visual::oscilloscope);
  EXPECT_EQ(t.display, std::vector<float>{3.0f});
  EXPECT_TRUE(wait_for([&] { return !Control::buffered(t).empty(); }));

  Control::set_visual(t, Control::visual::cover);
  EXPECT_TRUE(t.display.empty());
  EXPECT_TRUE(Control::buffered(t).empty());
  std::this_thread::sleep_for(100ms);  // several mixing passes
  EXPECT_TRUE(Control::buffered(t).empty());
  Control::set_visual(t, Control::visual::none);
  EXPECT_TRUE(Control::buffered(t).empty());
  Control::eject(t);
}

TEST(Control, PrintedStateIsReadBack) {
  Control::Control t = fresh();
  auto track = track_of(engine().long_wav);
  Control::switch_(t, track);
  Control::seek(t, 0.25);  // paused 5 s into 20 s
  Control::volume(t, 0.7);
  Control::mute(t, true);
  t.repeat = Control::repeat::all;
  t.loop = Control::loop_ab{2.5, 7.5};
  t.timemode = Control::timemode::remaining;
  t.visual = Control::visual::oscilloscope;  // printed only: no processor is needed here
  t.spec_bands = 30;
  Control::set_osc(t, 2.0, 0.5);
  t.fps = true;
  // The state goes through text and back, as it does between two runs, so anything lost in
  // printing shows up in the restored record below.
  const Text::value state = reread(Control::print_state(t));
  // The internal form is the saved state with fps appended. fps is missing from the saved keys,
  // which is why the restored record has it false although it was set here.
  EXPECT_EQ(
      Text::print(Control::print_intern(t)),
      Text::print(Text::Print::append(Control::print_state(t),
                                      Text::Print::record({{"fps", Text::Print::bool_(true)}}))));
  const Text::fields& keys = Text::Parse::entries(state);
  std::vector<std::string> names;
  for (const auto& [key, value] : keys) names.push_back(key);
  // The comparison covers the order of the keys as well as their names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"volume", "mute", "play", "seek", "repeat", "loop",
                                      "timemode", "visual", "spec_bands", "osc_x", "osc_y"}));
  // The fraction comes from the engine's position and passes through decimal text, so a small
  // difference is allowed.
  EXPECT_NEAR(Text::Parse::float_(Text::Parse::at(keys, "seek")), 0.25, 0.001);
  Control::eject(t);
  // After a stop the printed position is 0.
  Control::switch_(t, track);
  EXPECT_EQ(
      Text::Parse::float_(Text::Parse::at(Text::Parse::entries(Control::print_state(t)), "seek")),
      0.0);
  Control::eject(t);

  // Starts the engine at full volume, so the 0 read after parse_state can only come from the
  // restored mute.
  Audio::volume(*engine().s, 1.0);
  Control::Control back = fresh();
  Control::parse_state(back, state);
  EXPECT_EQ(back.volume, 0.7);
  EXPECT_TRUE(back.mute);
  EXPECT_FLOAT_EQ(Audio::master_volume(*engine().s), 0.0f);
  ASSERT_NE(back.current, nullptr);
  EXPECT_EQ(back.current->path, track->path);
  // Restoring a position above 0 loads the track and leaves it paused there, so playback does not
  // start by itself.
  EXPECT_EQ(Control::status(back), control_status::paused);
  EXPECT_NEAR(Control::elapsed(back), 5.0, 0.01);
  EXPECT_EQ(back.repeat, Control::repeat::all);
  EXPECT_EQ(back.loop, Control::loop(Control::loop_ab{2.5, 7.5}));
  EXPECT_EQ(back.timemode, Control::timemode::remaining);
  EXPECT_EQ(back.visual, Control::visual::oscilloscope);
  EXPECT_EQ(back.spec_bands, 30);
  EXPECT_EQ(back.osc_x, 2.0);
  EXPECT_EQ(back.osc_y, 0.5);
  EXPECT_FALSE(back.fps);
  EXPECT_TRUE(Control::ok(back).empty());
  Control::set_visual(back, Control::visual::cover);
  Control::eject(back);
}

TEST(Control, SectionKeysAreClampedAndPartialSectionsKeepTheRest) {
  Audio::state& s = *engine().s;
  {
    Control::Control t = fresh();
    Control::parse_state(t, section("{visual = spectrum}"));
    EXPECT_EQ(t.visual, Control::visual::spectrum);
    EXPECT_EQ(t.volume, 0.5);
    EXPECT_EQ(t.current, nullptr);
    EXPECT_EQ(t.spec_bands, 12);
    EXPECT_TRUE(wait_for([&] { return !Control::buffered(t).empty(); }));  // processor attached
    // Reading the section attached the processor to the shared engine; cover needs no samples, so
    // this detaches it before the record goes out of scope.
    Control::set_visual(t, Control::visual::cover);
  }
  {
    Control::Control t = fresh();
    Control::parse_state(t, section("{volume = 0.8, mute = true}"));
    EXPECT_EQ(t.volume, 0.8);
    EXPECT_FLOAT_EQ(Audio::master_volume(s), 0.0f);
    // The volume read together with mute was stored but not sent, and unmuting now delivers it.
    Control::mute(t, false);
    EXPECT_FLOAT_EQ(Audio::master_volume(s), 0.8f);
  }
  {
    Control::Control t = fresh();
    // Out-of-range values are pulled to the nearest limit instead of being refused: 100 bands
    // become 64 and, below, -3 become 4.
    Control::parse_state(t, section("{volume = 7, spec_bands = 100, osc_x = 0.001, osc_y = 50}"));
    EXPECT_EQ(t.volume, 1.0);
    EXPECT_EQ(t.spec_bands, 64);
    EXPECT_EQ(t.osc_x, 0.2);
    EXPECT_EQ(t.osc_y, 10.0);
    Control::parse_state(t, section("{spec_bands = -3}"));
    EXPECT_EQ(t.spec_bands, 4);
  }
  {
    // A missing file is still restored as the current track; its loop end is raised to the start.
    Control::Control t = fresh();
    const std::string gone = File::concat(engine().root, "gone.flac");
    Control::parse_state(
        t, section("{play = \"" + gone + "\", seek = 0.5, loop = {ab = [30.0, 10.0]}}"));
    ASSERT_NE(t.current, nullptr);
    EXPECT_EQ(t.current->path, gone);
    EXPECT_EQ(t.current->status.load(), Data::status::Undet);
    EXPECT_TRUE(Control::silent(t));
    // A missing file gives no length to limit the loop by, so 30.0 stays and only the order of the
    // two bounds is repaired.
    EXPECT_EQ(t.loop, Control::loop(Control::loop_ab{30.0, 30.0}));
    EXPECT_TRUE(Control::ok(t).empty());
    // Later sections replace the loop, and the whole number 4 is accepted as 4.0.
    Control::parse_state(t, section("{loop = {a = 4}}"));
    EXPECT_EQ(t.loop, Control::loop(Control::loop_a{4.0}));
    Control::parse_state(t, section("{loop = {none = null}}"));
    EXPECT_EQ(t.loop, Control::loop(Control::loop_none{}));
    Control::eject(t);
  }
  {
    // A restored loop is kept inside its track, and dropped without one.
    Control::Control t = fresh();
    Control::parse_state(
        t, section("{play = \"" + engine().long_wav + "\", seek = 0, loop = {ab = [-4.0, 90.0]}}"));
    // With a seek of 0 the sound is loaded, so the record is not silent, yet it counts as stopped;
    // a position above 0 would be paused.
    EXPECT_EQ(Control::status(t), control_status::stopped);
    EXPECT_FALSE(Control::silent(t));
    // Each bound is limited separately: -4.0 rises to 0 and 90.0 falls to the loaded length of
    // about 20 s.
    EXPECT_EQ(t.loop, Control::loop(Control::loop_ab{0.0, Control::length(t)}));
    EXPECT_TRUE(Control::ok(t).empty());
    Control::eject(t);
    // A null play key ejects, and the seek and loop that follow have no effect without a track.
    Control::parse_state(t, section("{play = null, seek = 0.5, loop = {a = 3.0}}"));
    EXPECT_EQ(Control::status(t), control_status::ejected);
    EXPECT_EQ(t.loop, Control::loop(Control::loop_none{}));
    EXPECT_TRUE(Control::silent(t));
    EXPECT_TRUE(Control::ok(t).empty());
  }
}

TEST(Control, MalformedSectionsRaiseTheTypeErrorAfterTheKeysBefore) {
  // Each entry breaks one rule: a list in place of the record, a word outside the accepted set, a
  // loop with an unknown key or two keys at once, or a pair with the wrong number of items.
  const char* bad[] = {
      "[1, 2]",
      "{volume = loud}",
      "{repeat = sometimes}",
      "{timemode = elapsed_time}",
      "{visual = bars}",
      "{loop = {b = 3.0}}",
      "{loop = {a = 1.0, ab = [1.0, 2.0]}}",
      "{loop = {ab = [1.0, 2.0, 3.0]}}",
      "{loop = {ab = 3.0}}",
      "{loop = {none = 3}}",
      "{mute = yes}",
      "{play = [x]}",
  };
  for (const char* text : bad) {
    Control::Control t = fresh();
    EXPECT_THROW(Control::parse_state(t, section(text)), Text::Type_error) << text;
  }
  Control::Control t = fresh();
  // Everything up to seek is valid and takes effect, including loading the track; repeat fails, so
  // visual after it is not read and stays cover.
  const std::string text = "{volume = 0.3, mute = true, play = \"" + engine().long_wav +
                           "\", seek = 0.5, repeat = twice, visual = spectrum}";
  EXPECT_THROW(Control::parse_state(t, section(text)), Text::Type_error);
  EXPECT_EQ(t.volume, 0.3);
  EXPECT_TRUE(t.mute);
  ASSERT_NE(t.current, nullptr);
  EXPECT_EQ(Control::status(t), control_status::paused);
  EXPECT_EQ(t.visual, Control::visual::cover);
  Control::eject(t);
}

// The audio thread's appends and the frame loop's takes: every sample arrives once, in order,
// and each batch is made of whole chunks.
TEST(ControlThreads, SampleBufferHandOver) {
  // Only the record's own buffer is used here; a plain thread plays the device's part, so the
  // chunk sizes and contents are known.
  Control::Control t = fresh();
  t.visual = Control::visual::wave;
  constexpr int chunks = 4000;
  constexpr int chunk_size = 64;
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> chunk(chunk_size);
    for (int c = 0; c < chunks; ++c) {
      // Every sample carries its overall index: chunk 3 holds 192 to 255. The largest is 4000 * 64
      // - 1 = 255999, which a float still stores exactly.
      for (int i = 0; i < chunk_size; ++i) chunk[i] = static_cast<float>(c * chunk_size + i);
      Control::audio_processor(*t.samples, chunk);
      if (c % 16 == 0) std::this_thread::yield();
    }
    done = true;
  });
  float last = -1.0f;
  auto check_batch = [&](const std::vector<float>& batch) {
    // Append and take must exclude each other; a take in the middle of an append could leave a
    // size that is not a multiple of 64.
    ASSERT_EQ(batch.size() % chunk_size, 0u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i % chunk_size == 0) {
        ASSERT_GT(batch[i], last);  // later chunks only; a restart may skip some
        ASSERT_EQ(static_cast<long>(batch[i]) % chunk_size, 0);
      } else {
        ASSERT_EQ(batch[i], batch[i - 1] + 1.0f);
      }
      last = batch[i];
    }
  };
  while (!done) {
    // update_display keeps the last batch when nothing new has arrived. Without this clear, that
    // batch would be checked twice and fail the test for later chunks.
    t.display.clear();
    Control::update_display(t);
    check_batch(t.display);
    // A failed ASSERT leaves only the lambda, so the loop has to be ended here. It breaks instead
    // of returning because the thread must be joined before it is destroyed, or the program
    // terminates.
    if (HasFatalFailure()) break;
  }
  device.join();
  // Chunks added after the loop's last take are still in the buffer. With the thread joined, no
  // more can come, so this final take gets the rest.
  t.display.clear();
  Control::update_display(t);
  check_batch(t.display);
}

// Turning the feed on and off while the engine's device thread delivers samples.
TEST(ControlThreads, VisualsSwitchWhileTheDeviceFeedsThem) {
  Control::Control t = fresh();
  Control::switch_(t, track_of(engine().sine_wav));
  Control::play(t);
  for (int round = 0; round < 10; ++round) {
    // Even rounds use wave and odd ones spectrum, so both ways of taking samples meet the live
    // device thread.
    Control::set_visual(t, round % 2 ? Control::visual::spectrum : Control::visual::wave);
    std::this_thread::sleep_for(15ms);
    Control::update_display(t);
    Control::set_visual(t, Control::visual::none);
    // Checked at once, without waiting: when set_visual returns the buffer must be empty, and no
    // late chunk from the device thread may fill it again.
    EXPECT_TRUE(Control::buffered(t).empty());
  }
  Control::eject(t);
}

}  // namespace
