/*
 * Controls playback of one current track through the audio engine and keeps the settings around
 * it: volume, loop, display choice and the saved state. A track enters through switch_, which
 * ejects the old one first; play or seek then loads its sound, and stop puts the silence sound
 * back. Most queries test for that silence sound first, so the engine's figures for it are not
 * taken for the track's. Samples travel separately: a processor registered with the engine appends
 * chunks to a mutex-guarded buffer, and update_display takes them out to build what is shown.
 * Restoring saved state runs through the same setters, in an order that matters.
 */
#include "control.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "file.hpp"
#include "spectrum.hpp"
#include "track.hpp"

namespace Control {

namespace File = Audio_file::File;
namespace Audio = Api::Audio;

namespace {

// Not-a-number goes to the lower bound, so no input can leave a field out of range.
double clamp(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  return x <= hi ? x : hi;
}

void check(std::vector<std::string>& out, const char* message, bool condition) {
  if (!condition) out.emplace_back(message);
}

bool needs_feed(visual v) {
  return v == visual::spectrum || v == visual::wave || v == visual::oscilloscope;
}

// Muting sends 0 to the engine but leaves t.volume alone, so unmuting brings the old level back.
// Both setters must end here for the engine to follow the fields.
void apply_volume(Control& t) { Audio::volume(*t.audio, t.mute ? 0.0 : t.volume); }

// How far a loop may reach: the loaded sound's length, else the current track's duration when
// it is known. After a stop the engine plays the silence track, whose length says nothing.
std::optional<double> loop_limit(const Control& t) {
  if (!silent(t)) return Audio::length(*t.audio);
  if (t.current)
    if (Data::format_ptr format = t.current->format(); format && format->time > 0.0)
      return format->time;
  // No value means the limit is unknown, and callers then apply no upper bound.
  return std::nullopt;
}

// This table and the two below serve both printing and parsing, so the saved names and the
// accepted names cannot drift apart.
const std::array<std::pair<const char*, ::Control::repeat>, 3> repeat_names{{
    {"none", repeat::none},
    {"one", repeat::one},
    {"all", repeat::all},
}};
const std::array<std::pair<const char*, ::Control::timemode>, 2> timemode_names{{
    {"elapsed", timemode::elapsed},
    {"remain", timemode::remaining},
}};
const std::array<std::pair<const char*, ::Control::visual>, 5> visual_names{{
    {"none", visual::none},
    {"cover", visual::cover},
    {"spectrum", visual::spectrum},
    {"wave", visual::wave},
    {"oscilloscope", visual::oscilloscope},
}};

Text::value print_loop(const loop& l) {
  namespace Print = Text::Print;
  if (auto a = std::get_if<loop_a>(&l)) return Print::variant("a", Print::float_(a->start));
  if (auto ab = std::get_if<loop_ab>(&l))
    return Print::variant("ab", Print::tuple({Print::float_(ab->start), Print::float_(ab->end)}));
  return Print::variant("none", Print::unit());
}

loop parse_loop(const Text::value& v) {
  namespace Parse = Text::Parse;
  return Parse::variant(
      [](const std::string& name, const Text::value& x) -> loop {
        if (name == "none") {
          Parse::unit(x);
          return loop_none{};
        }
        if (name == "a") return loop_a{Parse::float_(x)};
        if (name == "ab") {
          auto [start, end] = Parse::pair(Parse::float_, Parse::float_, x);
          // An end before its start is raised to the start: (30, 20) becomes a loop from 30 to 30,
          // which keeps start <= end.
          return loop_ab{start, std::max(start, end)};
        }
        throw Text::Type_error();
      },
      v);
}

// A restored loop that no longer fits its track (the file changed, or the section was edited)
// would fail the invariant check at start-up; it is pulled inside the track instead, and
// dropped without a track, as an eject drops it.
loop clamp_loop(const Control& t, loop l) {
  if (!t.current) return loop_none{};
  const double limit = loop_limit(t).value_or(std::numeric_limits<double>::infinity());
  if (auto a = std::get_if<loop_a>(&l)) a->start = clamp(a->start, 0.0, limit);
  // The start is clamped first because it is the lower bound for the end. With a limit of 180, 170
  // to 200 becomes 170 to 180, and 200 to 250 becomes 180 to 180.
  if (auto ab = std::get_if<loop_ab>(&l)) {
    ab->start = clamp(ab->start, 0.0, limit);
    ab->end = clamp(ab->end, ab->start, limit);
  }
  return l;
}

}  // namespace

// The engine pointer must not be null, since the other functions dereference it unchecked.
// Starting on the silence sound makes silent() true until a track is loaded.
Control make(std::shared_ptr<Api::Audio::state> audio) {
  Control t;
  t.audio = std::move(audio);
  t.sound = Audio::silence();
  return t;
}

// Collects every violated rule instead of stopping at the first; an empty list means that all
// hold. The comparisons are written so that a NaN counts as a violation.
std::vector<std::string> ok(const Control& t) {
  std::vector<std::string> out;
  check(out, "volume in range", t.volume >= 0.0 && t.volume <= 1.0);
  if (!t.current) {
    check(out, "silence when no current track", silent(t));
    check(out, "stopped when no current track",
          !Audio::is_playing(*t.audio) && !(Audio::played(*t.audio) > 0.0));
    check(out, "no loop when no current track", std::holds_alternative<loop_none>(t.loop));
  }
  const std::optional<double> limit = loop_limit(t);
  auto within = [&](double x) { return !limit || x <= *limit; };
  if (auto a = std::get_if<loop_a>(&t.loop))
    check(out, "lower loop boundary in range", a->start >= 0.0 && within(a->start));
  if (auto ab = std::get_if<loop_ab>(&t.loop)) {
    check(out, "lower loop boundary in range", ab->start >= 0.0 && within(ab->start));
    check(out, "upper loop boundary in range", ab->start <= ab->end && within(ab->end));
  }
  check(out, "spectrum bands in range", t.spec_bands >= 4 && t.spec_bands <= 64);
  check(out, "oscillator x in range", t.osc_x >= 0.2 && t.osc_x <= 10.0);
  check(out, "oscillator y in range", t.osc_y >= 0.2 && t.osc_y <= 10.0);
  return out;
}

void mute(Control& t, bool flag) {
  t.mute = flag;
  apply_volume(t);
}

void volume(Control& t, double v) {
  t.volume = clamp(v, 0.0, 1.0);
  apply_volume(t);
}

void set_visual(Control& t, visual v) {
  const bool had_feed = needs_feed(t.visual);
  const bool has_feed = needs_feed(v);
  t.visual = v;
  // Going from one sample-fed visual to another, such as spectrum to wave, keeps the registered
  // processor and the samples already gathered.
  if (had_feed == has_feed) return;
  // Detached before the buffer is emptied, so no late chunk is left in it.
  if (!has_feed) Audio::remove_all_processors(*t.audio);
  {
    std::lock_guard lock(t.samples->mutex);
    t.samples->samples.clear();
  }
  t.display.clear();
  if (has_feed) {
    // The callback holds its own reference to the buffer and none to the Control, so the buffer
    // stays alive for as long as the engine keeps the callback.
    std::shared_ptr<sample_buffer> buffer = t.samples;
    Audio::add_processor(
        *t.audio, std::make_shared<const std::function<void(std::span<const float>)>>(
                      [buffer](std::span<const float> chunk) { audio_processor(*buffer, chunk); }));
  }
}

void set_osc(Control& t, double x, double y) {
  t.osc_x = clamp(x, 0.2, 10.0);
  t.osc_y = clamp(y, 0.2, 10.0);
}

void reset_osc(Control& t) {
  t.osc_x = 0.3;
  t.osc_y = 1.4;
}

bool silent(const Control& t) { return t.sound == Audio::silence(); }

double length(const Control& t) { return silent(t) ? 0.0 : Audio::length(*t.audio); }

double elapsed(const Control& t) { return silent(t) ? 0.0 : Audio::played(*t.audio); }

double bitrate(const Control& t) { return Audio::bitrate(*t.audio, t.sound); }
int rate(const Control& t) { return Audio::rate(*t.audio, t.sound); }
int channels(const Control& t) { return Audio::channels(*t.audio, t.sound); }

// The order of tests decides the answer: without a track it is ejected whatever the engine
// reports, and only a position above zero tells paused from stopped. A track paused at exactly 0
// therefore reads as stopped.
control_status status(const Control& t) {
  if (!t.current) return control_status::ejected;
  if (Audio::is_playing(*t.audio)) return control_status::playing;
  if (Audio::played(*t.audio) > 0.0) return control_status::paused;
  return control_status::stopped;
}

int wraps(const Control& t) { return silent(t) ? 0 : Audio::wraps(*t.audio); }

std::optional<double> gave_up_after(const Control& t) {
  return silent(t) ? std::nullopt : Audio::gave_up_after(*t.audio);
}

void pause(Control& t) { Audio::pause(*t.audio); }

void resume(Control& t) { Audio::resume(*t.audio); }

// Calling this without a current track throws, outside the try block. A file that fails to load is
// swallowed instead: t.sound is assigned only after load returns, so it keeps its earlier value,
// and callers can test silent() to learn the outcome.
void play(Control& t) {
  if (!t.current) throw std::invalid_argument("option is None");
  try {
    t.sound = Audio::load(*t.audio, t.current->path.str());
    Audio::play(*t.audio, t.sound);
  } catch (const File::System_error&) {
  } catch (const File::File_error&) {
  } catch (const std::system_error&) {
  }
}

// The engine is stopped before the sound is freed, and the silence sound is never freed. The
// current track and its loop stay, so play can start it again.
void stop(Control& t) {
  Audio::stop(*t.audio);
  t.seek = 0.0;
  if (!silent(t)) {
    Audio::free(*t.audio, t.sound);
    t.sound = Audio::silence();
  }
}

void eject(Control& t) {
  stop(t);
  t.current = nullptr;
  t.loop = loop_none{};
}

// Ejecting first releases the old sound and clears the loop, which belonged to the old track. The
// track is taken by value, so passing the current one survives the eject. Null leaves the player
// ejected; playback is not started here.
void switch_(Control& t, std::shared_ptr<Data::track> track) {
  eject(t);
  t.current = std::move(track);
  if (t.current) Track::update(t.current);
}

void seek(Control& t, double fraction) {
  // A stopped track has no loaded sound to seek in, so it is loaded by playing and paused at once.
  // If loading fails, the sound is still silence and the next test returns with t.seek unchanged.
  if (silent(t) && t.current) {
    play(t);
    Audio::pause(*t.audio);
  }
  if (silent(t)) return;
  const double f = clamp(fraction, 0.0, 1.0);
  // The engine takes a position and not a fraction: 0.25 of a sound of length 200 seeks to 50.
  Audio::seek(*t.audio, f * Audio::length(*t.audio));
  t.seek = f;
}

bool switch_if_empty(Control& t, std::shared_ptr<Data::track> track) {
  if (t.current || !track) return false;
  switch_(t, std::move(track));
  return true;
}

void audio_processor(sample_buffer& buffer, std::span<const float> chunk) {
  std::lock_guard lock(buffer.mutex);
  // Restarting past two frames bounds the buffer while no visual consumes it.
  if (buffer.samples.empty() || buffer.samples.size() > 2 * Spectrum::size)
    buffer.samples.assign(chunk.begin(), chunk.end());
  else
    buffer.samples.insert(buffer.samples.end(), chunk.begin(), chunk.end());
}

void update_display(Control& t) {
  if (t.visual == visual::spectrum) {
    std::vector<float> frame;
    {
      std::lock_guard lock(t.samples->mutex);
      std::vector<float>& samples = t.samples->samples;
      // With less than a full frame waiting, the previous display stays. Otherwise one frame is
      // taken from the front and the rest is left for the next call.
      if (samples.size() < Spectrum::size) return;
      frame.assign(samples.begin(), samples.begin() + Spectrum::size);
      samples.erase(samples.begin(), samples.begin() + Spectrum::size);
    }
    // Computed after the lock is released, so the processor is not kept waiting for the band
    // calculation.
    t.display = Spectrum::bands(frame, t.spec_bands);
  } else if (t.visual == visual::wave || t.visual == visual::oscilloscope) {
    std::vector<float> taken;
    {
      std::lock_guard lock(t.samples->mutex);
      if (t.samples->samples.empty()) return;
      // Swapping takes all the waiting samples and leaves the buffer empty without copying under
      // the lock.
      taken.swap(t.samples->samples);
    }
    t.display = std::move(taken);
  }
}

std::vector<float> buffered(const Control& t) {
  std::lock_guard lock(t.samples->mutex);
  return t.samples->samples;
}

Text::value print_state(const Control& t) {
  namespace Print = Text::Print;
  const double length = Audio::length(*t.audio);
  // The saved position comes from the engine, not from t.seek, which holds only the last seek
  // target. 45 played of 180 gives 0.25; a length of 0 gives 0 and avoids the division.
  const double fraction = length > 0.0 ? clamp(Audio::played(*t.audio) / length, 0.0, 1.0) : 0.0;
  std::optional<std::string> path;
  if (t.current) path = t.current->path;
  return Print::record({
      {"volume", Print::float_(t.volume)},
      {"mute", Print::bool_(t.mute)},
      {"play", Print::option(Print::string, path)},
      {"seek", Print::float_(fraction)},
      {"repeat", Print::enum_(repeat_names, t.repeat)},
      {"loop", print_loop(t.loop)},
      {"timemode", Print::enum_(timemode_names, t.timemode)},
      {"visual", Print::enum_(visual_names, t.visual)},
      {"spec_bands", Print::int_(t.spec_bands)},
      {"osc_x", Print::float_(t.osc_x)},
      {"osc_y", Print::float_(t.osc_y)},
  });
}

// Adds fps to the saved fields; parse_state does not read it back.
Text::value print_intern(const Control& t) {
  namespace Print = Text::Print;
  return Print::append(print_state(t), Print::record({{"fps", Print::bool_(t.fps)}}));
}

void parse_state(Control& t, const Text::value& v) {
  namespace Parse = Text::Parse;
  // The order of the reads matters. "play" must precede "seek" and "loop", because switching
  // tracks resets both and clamp_loop drops a loop that has no track. Fields that the engine must
  // hear about go through their setters, the others are updated directly.
  Parse::record(
      [&](const Text::fields& r) {
        Parse::apply(Parse::find(r, "volume"), Parse::interval(0.0, 1.0),
                     [&](double x) { volume(t, x); });
        Parse::apply(Parse::find(r, "mute"), Parse::bool_, [&](bool x) { mute(t, x); });
        Parse::apply(Parse::find(r, "play"), Parse::option(Parse::string),
                     [&](const std::optional<std::string>& path) {
                       if (path) switch_(t, Data::make_track(*path));
                     });
        // With a track restored, even a stored 0 loads its sound and leaves it paused, so the loop
        // read below is clamped to the real length.
        Parse::apply(Parse::find(r, "seek"), Parse::interval(0.0, 1.0),
                     [&](double x) { seek(t, x); });
        Parse::update(r, "repeat", t.repeat, Parse::enum_(repeat_names));
        Parse::apply(Parse::find(r, "loop"), parse_loop,
                     [&](const loop& l) { t.loop = clamp_loop(t, l); });
        Parse::update(r, "timemode", t.timemode, Parse::enum_(timemode_names));
        Parse::apply(Parse::find(r, "visual"), Parse::enum_(visual_names),
                     [&](visual x) { set_visual(t, x); });
        Parse::update(r, "spec_bands", t.spec_bands, Parse::num<int>(4, 64));
        // A wider range is accepted here than set_osc keeps: a stored 50 is read without error and
        // then clamped to 10.
        Parse::apply(Parse::find(r, "osc_x"), Parse::interval(0.01, 100.0),
                     [&](double x) { set_osc(t, x, t.osc_y); });
        Parse::apply(Parse::find(r, "osc_y"), Parse::interval(0.01, 100.0),
                     [&](double y) { set_osc(t, t.osc_x, y); });
      },
      v);
}

}  // namespace Control
