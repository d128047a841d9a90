// The music-stream playback engine: the only code that talks to the audio device.
// One engine per process (`init`, before the window opens). Main-thread operations are serialised
// by the engine's mutex; a refill thread keeps the current stream fed; the device thread hands
// the mixed output to the processors, never taking the mutex. `load` and the format queries run
// outside the mutex, so opening or copying a file never stalls playback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "format.hpp"

namespace Api::Audio {

struct stream;  // the decoder and playback position behind a track

struct track_record {
  std::shared_ptr<stream> music;
  Audio_file::Format::format format;
  std::optional<std::string> temp_copy;  // the copy in "temp" that was opened instead
};
// Tracks are compared by identity: the silence track is always the same record.
using track = std::shared_ptr<const track_record>;

// Takes one mono sample per frame of a mixing pass; runs on the audio device thread.
using processor = std::shared_ptr<const std::function<void(std::span<const float>)>>;

struct state;

// The folder "assets" beside the executable, where "silence.mp3" lies. Tests may change it
// before `init`.
std::string& assets_dir();

std::shared_ptr<state> init();
track silence();
track load(state& s, const std::string& path);
void free(state& s, const track& t);
void play(state& s, const track& t);
void stop(state& s);
void pause(state& s);
void resume(state& s);
void seek(state& s, double seconds);
void volume(state& s, double level);
double master_volume(state& s);  // the level last set; 1.0 before the first `volume`
double length(state& s);
double played(state& s);
bool is_playing(state& s);
// How often the current stream ran past its end and started over (streams loop) since it was
// last loaded, started or sought; 0 for the silence.
int wraps(state& s);
// When the current stream's decoder gave up (a file damaged partway), so that the stream rests
// at its end: the seconds it sounded before that since it was last started. Empty otherwise,
// and again after a seek or stop.
std::optional<double> gave_up_after(state& s);
int channels(const state& s, const track& t);
int depth(const state& s, const track& t);
int rate(const state& s, const track& t);
double bitrate(const state& s, const track& t);
void add_processor(state& s, const processor& p);
void remove_processor(state& s, const processor& p);
void remove_all_processors(state& s);

}  // namespace Api::Audio
