// The playback state of the player: the current track and the sound loaded for it, volume and
// mute, the repeat, A–B loop and time-display modes, the control pane's visual with its scales,
// and the sample buffer that feeds the visuals; kept as the section "control" of "state.conf".
// Everything runs on the main thread except `audio_processor`, which the audio engine calls on
// its device thread; the sample buffer has its own short lock for that hand-over. Calls into the
// engine take the engine's mutex. C++ name: `switch` is `switch_`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "api_audio.hpp"
#include "data.hpp"
#include "text.hpp"

namespace Control {

enum class timemode { elapsed, remaining };
enum class repeat { none, one, all };
enum class visual { none, cover, spectrum, wave, oscilloscope };
enum class control_status { ejected, playing, paused, stopped };

// The A–B loop: none, a start point, or a start and an end point (seconds).
struct loop_none {
  friend bool operator==(const loop_none&, const loop_none&) = default;
};
struct loop_a {
  double start = 0.0;
  friend bool operator==(const loop_a&, const loop_a&) = default;
};
struct loop_ab {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const loop_ab&, const loop_ab&) = default;
};
using loop = std::variant<loop_none, loop_a, loop_ab>;

// Mono samples delivered by the engine's processor and not yet consumed. Shared with the
// processor by reference count, so a processor still attached never outlives its buffer.
struct sample_buffer {
  std::mutex mutex;
  std::vector<float> samples;
};

struct Control {
  std::shared_ptr<Api::Audio::state> audio;
  bool mute = false;
  double volume = 0.5;                   // kept while muted
  double seek = 0.0;                     // fraction last sought; 0.0 again after a stop
  Api::Audio::track sound;               // the engine's silence track when nothing is loaded
  std::shared_ptr<Data::track> current;  // null: ejected
  // Qualified: the fields share their types' names.
  ::Control::timemode timemode = ::Control::timemode::elapsed;
  ::Control::repeat repeat = ::Control::repeat::none;
  ::Control::loop loop = loop_none{};
  ::Control::visual visual = ::Control::visual::cover;
  bool fps = false;
  int spec_bands = 12;  // 4 to 64
  double osc_x = 0.3;   // 0.2 to 10.0
  double osc_y = 1.4;   // 0.2 to 10.0
  std::shared_ptr<sample_buffer> samples = std::make_shared<sample_buffer>();
  std::vector<float> display;  // what the visual last drew: samples, or band values
};

// The initial record; sends nothing to the engine.
Control make(std::shared_ptr<Api::Audio::state> audio);

// The violated invariants, as short messages. The loop bounds are checked against the current
// track's length: the engine's while it is loaded, else its format's duration when known.
std::vector<std::string> ok(const Control& t);

// Out-of-range and non-numeric inputs are clamped, never rejected.
void mute(Control& t, bool flag);
void volume(Control& t, double v);
void set_visual(Control& t, visual v);
void set_osc(Control& t, double x, double y);
void reset_osc(Control& t);

bool silent(const Control& t);  // nothing loaded
double length(const Control& t);
double elapsed(const Control& t);
double bitrate(const Control& t);
int rate(const Control& t);
int channels(const Control& t);
control_status status(const Control& t);
// How often the loaded stream ran past its end and started over since it was loaded or sought
// (the engine loops streams); 0 when silent.
int wraps(const Control& t);
// The seconds the loaded stream sounded before its decoder gave up, while it rests at its end
// for that reason; empty otherwise.
std::optional<double> gave_up_after(const Control& t);

void pause(Control& t);
void resume(Control& t);
// Loads the current track and starts it; std::invalid_argument "option is None" without one.
// File-system and device errors are swallowed.
void play(Control& t);
void stop(Control& t);
void eject(Control& t);
void switch_(Control& t, std::shared_ptr<Data::track> track);
void seek(Control& t, double fraction);
bool switch_if_empty(Control& t, std::shared_ptr<Data::track> track);

// The engine's processor: appends a chunk, or restarts the buffer with it once it holds more
// than two frames of the analyser. Device thread; holds the buffer's lock only for the append.
void audio_processor(sample_buffer& buffer, std::span<const float> chunk);
// Main thread, once per frame: moves buffered samples into `display` as the visual needs them
// (a spectrum frame's band values, or every buffered sample for wave and oscilloscope).
void update_display(Control& t);
// A copy of the buffered samples (for diagnostics and tests).
std::vector<float> buffered(const Control& t);

Text::value print_state(const Control& t);
Text::value print_intern(const Control& t);  // print_state followed by "fps"
// Applies the keys present, in order; a value of the wrong form raises Text::Type_error with
// the keys before it applied.
void parse_state(Control& t, const Text::value& v);

}  // namespace Control
