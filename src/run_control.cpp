/*
 * Carries out the player's commands: transport, queue movement, window and display settings, and
 * the two menus that offer them. Transport commands work from a snapshot of the player and the
 * queue, so that what one of them changes does not alter how the others judge the same moment.
 * They usually move the queue first, then switch the player to the entry now current, start it,
 * and bring scrolling and track marking up to date. `advance` does the same when a track ends by
 * itself and counts unplayable tracks between calls. Display commands clamp their values, and
 * matching tests tell the menu whether a step would change anything.
 */
#include "run_control.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "layout.hpp"
#include "main.hpp"

namespace Run_control {

namespace {

// The steady clock does not jump when the system time is set, so differences between two readings
// stay valid.
double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const double start_time = wall_seconds();

// The limits for text, padding and popup are applied by both the command and its availability
// test, so an enabled entry always has an effect. The value comes last in the call, after the two
// bounds.
constexpr auto clamp_text = [](int v) { return Geometry::clamp(8, 64, v); };
constexpr auto clamp_pad = [](int v) { return Geometry::clamp(0, 8, v); };
constexpr auto clamp_grid = [](int v) { return Geometry::clamp(32, 1024, v); };
constexpr auto clamp_popup = [](int v) { return Geometry::clamp(Geometry::popup_size_min, Geometry::popup_size_max, v); };

// For the library pane's tables, which the refresher thread writes too.
template <class T>
void dirty_locked(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  Table::dirty(t);
}

// Both library tables redraw the marking of the current track.
void mark_tables(State::state& st) {
  dirty_locked(st.library.tracks);
  Table::dirty(st.library.browser);
}

void scroll_and_mark(State::state& st, const snapshot& snap) {
  // Uses the number of visible rows from the snapshot, then has the tables redraw, since the
  // current track may have changed.
  Playlist::adjust_scroll(st.playlist, snap.page_rows);
  mark_tables(st);
}

bool has_pos(const State::state& st) { return st.playlist.table.pos.has_value(); }

// Consecutive end-of-track advances that found only silence (see `advance`).
int silent_advances = 0;

// A track whose decoder gave up before sounding this long found nothing playable, like one that
// could not be loaded: a queue of such files must not move on every frame forever.
constexpr double playable_sound = 0.5;

bool found_nothing_playable(const Control::Control& c) {
  // Two ways to be unplayable: the player is silent, or the decoder gave up early. No value from
  // gave_up_after means no such failure, so the track counts as playable.
  if (Control::silent(c)) return true;
  const std::optional<double> sounded = Control::gave_up_after(c);
  return sounded && *sounded < playable_sound;
}

}  // namespace

// =============================================================================================
// [Helpers]

double float_of_bool(bool b) noexcept { return b ? 1.0 : 0.0; }

double time() { return wall_seconds() - start_time; }

// Fractions are cut off and minutes are not gathered into hours: 125.9 gives 2:05 and 3700 gives
// 61:40.
std::string fmt_time(double t) {
  const long long s = static_cast<long long>(std::trunc(t));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// True gives "Show", so callers pass the negation of the present visibility.
std::string show(const std::string& text, bool b) { return (b ? "Show " : "Hide ") + text; }

// =============================================================================================
// [Transport]

snapshot take_snapshot(State::state& st) {
  snapshot snap;
  const Control::control_status status = Control::status(st.control);
  snap.playing = status == Control::control_status::playing;
  snap.paused = status == Control::control_status::paused;
  // Whatever is neither playing nor paused counts as stopped, so exactly one of the three flags is
  // set.
  snap.stopped = !snap.playing && !snap.paused;
  snap.length = Control::length(st.control);
  // Starts out equal to `playing`. `pause` reads this field and not `playing` itself.
  snap.playing_after_play = snap.playing;
  take_queue(st, snap);
  return snap;
}

void take_queue(State::state& st, snapshot& snap) {
  // Fills in just the queue's part of the snapshot and leaves the player's flags as they are.
  snap.queue_length = Playlist::length(st.playlist);
  // The queue's height as the pane has it, whether or not it is shown this frame.
  const Ui::area a = Layout::playlist_area(st.geometry);
  // A negative height is measured from the lower edge: with play_height 400, y 30 and h -20 the
  // queue is 400 - 30 - 20 = 350 high.
  const int h = a.h < 0 ? st.geometry.play_height - a.y + a.h : a.h;
  // At 16 per line, 350 gives 21 rows. The inner minimum prevents a division by zero, the outer
  // one keeps at least one row for scrolling.
  snap.page_rows = std::max(1, h / std::max(1, Geometry::line_h(st.geometry)));
  snap.start_pos = st.playlist.table.pos;
}

void skip(State::state& st, const snapshot& snap, int step) {
  if (step == 0) return;
  Control::Control& c = st.control;
  // Both repeat modes let a manual skip wrap around; repeating one track does not hold the user on
  // it.
  const bool wrap = c.repeat != Control::repeat::none;
  // Backwards, entries that do not play are passed over until one plays, the first entry or the
  // entry the frame started from; bounded by the queue so that it always ends.
  for (int tries = 0;; ++tries) {
    // Without a position there is no entry to switch to, as with an empty queue.
    if (!has_pos(st)) return;
    const bool moved = Playlist::skip(st.playlist, step, wrap);
    Control::switch_(c, Playlist::current(st.playlist));
    // At an end of the queue without wrapping nothing moves. The player is still switched to the
    // current entry but not started.
    if (moved) Control::play(c);
    // Going forwards there is one pass only. Backwards, a queue of 5 allows at most 5 passes, as
    // tries + 1 < 5 fails when tries is 4. Repeating one track also rules out passing over
    // entries.
    const bool again = Control::silent(c) && step < 0 && moved && c.repeat != Control::repeat::one &&
                       st.playlist.table.pos != snap.start_pos && tries + 1 < Playlist::length(st.playlist);
    if (!again) break;
    // A larger first step backwards is made once; after that the search goes entry by entry so
    // that none is missed.
    step = -1;
  }
  scroll_and_mark(st, snap);
}

void play(State::state& st, const snapshot& snap) {
  if (!snap.stopped) return;
  Control::Control& c = st.control;
  // The queue's entry has priority. The track already loaded is used only if the queue has no
  // position.
  std::shared_ptr<Data::track> track = has_pos(st) ? Playlist::current(st.playlist) : c.current;
  if (!track) return;
  Control::switch_(c, track);
  Control::play(c);
  scroll_and_mark(st, snap);
}

// `wanted` is the state asked for, not a toggle. Asking for pause while already paused changes
// nothing, and the menu passes false when paused, which resumes.
void pause(State::state& st, const snapshot& snap, bool wanted) {
  Control::Control& c = st.control;
  if (snap.playing_after_play && wanted) Control::pause(c);
  else if (snap.stopped && wanted && snap.length > 0.0) Control::play(c);
  else if (!snap.stopped && !wanted && snap.length > 0.0) Control::resume(c);
}

void stop(State::state& st, const snapshot& snap) {
  // Stopping twice would only scroll and redraw for nothing.
  if (snap.stopped) return;
  Control::stop(st.control);
  scroll_and_mark(st, snap);
}

void eject(State::state& st) {
  // The player lets go of its track and the queue is emptied as well; then the tables redraw,
  // because no track is current any more.
  Control::eject(st.control);
  Playlist::remove_all(st.playlist);
  mark_tables(st);
}

// One key for three cases: playing pauses, paused resumes, stopped starts the queue's entry.
// Unlike `play`, it does not fall back on a loaded track when the queue has no position.
void start_stop(State::state& st, const snapshot& snap) {
  Control::Control& c = st.control;
  if (snap.playing) {
    Control::pause(c);
  } else if (snap.paused) {
    Control::resume(c);
  } else if (snap.queue_length > 0 && has_pos(st)) {
    Control::switch_(c, Playlist::current(st.playlist));
    Control::play(c);
    mark_tables(st);
  }
  Playlist::adjust_scroll(st.playlist, snap.page_rows);
}

void toggle_shuffle(State::state& st, const snapshot& snap) {
  if (st.playlist.shuffle) {
    Playlist::unshuffle(st.playlist);
    return;
  }
  // While something is playing or paused, the shuffle is given the position of that entry; when
  // stopped there is none to respect.
  Playlist::shuffle(st.playlist, snap.stopped ? std::nullopt : st.playlist.table.pos);
  // Once shuffled, another entry may be the current one. A stopped player is switched to it, but
  // one that is playing or paused is left alone, as a switch would interrupt its track.
  if (snap.stopped && has_pos(st)) {
    Control::switch_(st.control, Playlist::current(st.playlist));
    mark_tables(st);
  }
  Playlist::adjust_scroll(st.playlist, snap.page_rows);
}

void cycle_repeat(State::state& st) {
  Control::repeat& r = st.control.repeat;
  r = r == Control::repeat::none ? Control::repeat::one
      : r == Control::repeat::one ? Control::repeat::all
                                  : Control::repeat::none;
}

void cycle_loop(State::state& st) {
  Control::Control& c = st.control;
  if (!c.current) return;
  // The presses set the start, set the end and then remove the loop, using the position at the
  // moment of each press.
  const double e = Control::elapsed(c);
  if (std::holds_alternative<Control::loop_none>(c.loop)) {
    c.loop = Control::loop_a{e};
  } else if (const auto* a = std::get_if<Control::loop_a>(&c.loop)) {
    // With the start at 30, a press at 45 gives the loop 30 to 45. After seeking back to 12 the
    // press cannot be an end, so it becomes the new start.
    if (a->start > e) c.loop = Control::loop_a{e};
    else c.loop = Control::loop_ab{a->start, e};
  } else {
    c.loop = Control::loop_none{};
  }
}

// Gives the position as a fraction from 0 to 1. With no sound or no length the division would be
// meaningless, so the player's stored seek value is used.
double seek_base(const State::state& st) {
  const Control::Control& c = st.control;
  const double length = Control::length(c);
  if (!Control::silent(c) && length > 0.0) return std::clamp(Control::elapsed(c) / length, 0.0, 1.0);
  return c.seek;
}

void seek(State::state& st, double step) {
  if (step == 0.0) return;
  // A step is a twentieth of the track: in one of 200 seconds, a step forward from 50 goes from
  // 0.25 to 0.30, that is to 60 seconds.
  Control::seek(st.control, seek_base(st) + 0.05 * step);
}

void shift_volume(State::state& st, double step) {
  if (step == 0.0) return;
  Control::volume(st.control, st.control.volume + 0.05 * step);
}

void toggle_mute(State::state& st) { Control::mute(st.control, !st.control.mute); }

void advance(State::state& st, const snapshot& snap) {
  Control::Control& c = st.control;
  // Any frame in which the player is not playing ends a run of unplayable tracks, so a later start
  // gets its full number of tries.
  if (Control::status(c) != Control::control_status::playing) {
    silent_advances = 0;
    return;
  }
  const double length = Control::length(c);
  // Calls come at intervals and can miss the last 0.2 seconds. A track that has already wrapped to
  // its beginning is therefore counted as ended too.
  const bool ended = length - Control::elapsed(c) < 0.2 || Control::wraps(c) > 0;
  if (!ended) return;
  if (found_nothing_playable(c)) ++silent_advances;
  else silent_advances = 0;

  // Stays true when one track is repeated: no skip is made and the same entry is started again.
  bool moved = true;
  if (c.repeat == Control::repeat::all) moved = Playlist::skip(st.playlist, 1, true);
  else if (c.repeat == Control::repeat::none) moved = Playlist::skip(st.playlist, 1, false);
  std::shared_ptr<Data::track> t = has_pos(st) ? Playlist::current(st.playlist) : c.current;
  if (!t) return;
  // With 3 entries that all fail, the count reaches 1 and 2 and the next entry is started each
  // time; at 3 playback is not started again, after each had its turn. A single repeated track
  // gets no second try.
  const int limit = c.repeat == Control::repeat::one ? 1 : std::max(1, Playlist::length(st.playlist));
  // The switch happens even if playback is not started, so that at the end of the queue the
  // current entry is loaded and ready.
  Control::switch_(c, t);
  if (moved && silent_advances < limit) Control::play(c);
  else silent_advances = 0;
  scroll_and_mark(st, snap);
}

// =============================================================================================
// [Window and display]

void quit(State::state&) { Main::exit(0); }

void minimize(State::state& st) {
  State::delay(st, [&st] { Api::Window::minimize(Ui::window(st.geometry.ui)); });
}

void toggle_playlist(State::state& st) {
  // The change is handed to State::delay, and the visibility is read when it runs, not when the
  // command was given. A hidden playlist gives up the focus so that it does not take keys.
  State::delay(st, [&st] {
    st.geometry.play_open = !st.geometry.play_open;
    if (!st.geometry.play_open) Playlist::defocus(st.playlist);
  });
}

// With min_x 0, max_w 1920 and control_w 400, a window at px 0 turns Left into Right, and one at
// 1520 turns Right into Left. If both edges are touched, the second test decides and the result is
// Left.
Geometry::side library_side(Geometry::side side, int px, int control_w, int min_x, int max_w) noexcept {
  if (side == Geometry::side::Left && px <= min_x) side = Geometry::side::Right;
  if (side == Geometry::side::Right && px + control_w >= min_x + max_w) side = Geometry::side::Left;
  return side;
}

void toggle_library(State::state& st) {
  State::delay(st, [&st] {
    Geometry::t& g = st.geometry;
    if (g.lib_open) {
      g.lib_open = false;
      Library::defocus(st.library);
    } else {
      g.lib_open = true;
      // The side is chosen afresh only when the pane opens on its own; with the file selector
      // already open, the side in use is kept.
      if (!g.filesel_open) {
        const Api::window w = Ui::window(g.ui);
        g.lib_side = library_side(g.lib_side, Api::Window::pos(w).x, Geometry::control_w(g),
                                  Api::Window::min_pos(w).x, Api::Window::max_size(w).x);
      }
    }
    // With neither the library nor the file selector open, the playlist takes the focus.
    if (!g.lib_open && !g.filesel_open) State::focus_playlist(st);
  });
}

void toggle_side(State::state& st) {
  State::delay(st, [&st] {
    Geometry::side& s = st.geometry.lib_side;
    s = s == Geometry::side::Left ? Geometry::side::Right : Geometry::side::Left;
  });
}

void cycle_visual(State::state& st) {
  Control::Control& c = st.control;
  {
    // The samples have their own mutex and are emptied under it. This and the clearing of the
    // display keep data gathered for the old visual out of the next one.
    std::lock_guard lock(c.samples->mutex);
    c.samples->samples.clear();
  }
  c.display.clear();
  using V = Control::visual;
  const V next = c.visual == V::cover      ? V::spectrum
                 : c.visual == V::spectrum ? V::wave
                 : c.visual == V::wave     ? V::oscilloscope
                 : c.visual == V::oscilloscope ? V::none
                                               : V::cover;
  Control::set_visual(c, next);
}

void toggle_fps(State::state& st) { st.control.fps = !st.control.fps; }

// Needed after changes that affect the look of all text, such as palette or font rendering. The
// three library panes go through the locking helper.
void dirty_all(State::state& st) {
  Table::dirty(st.playlist.table);
  Table::dirty(st.library.browser);
  dirty_locked(st.library.artists);
  dirty_locked(st.library.albums);
  dirty_locked(st.library.tracks);
  Table::dirty(st.filesel.dirs);
  Table::dirty(st.filesel.files);
}

void toggle_sdf(State::state& st) {
  Ui::font_sdf(st.geometry.ui, !Ui::font_is_sdf(st.geometry.ui));
  dirty_all(st);
}

void cycle_color(State::state& st, int d) {
  Ui::t& ui = st.geometry.ui;
  const int n = Ui::num_palette(ui);
  // The remainder of a negative number is negative in C++, hence the second one: with 5 palettes,
  // going back from 0 gives -1, then 4.
  Ui::set_palette(ui, ((Ui::get_palette(ui) + d) % n + n) % n);
  dirty_all(st);
}

bool resize_text_avail(const State::state& st, int d) {
  // Available if the clamped result differs from the present size: at 64 a step up is clamped back
  // to 64, so the entry is disabled.
  return clamp_text(st.geometry.text_size + d) != st.geometry.text_size;
}
void resize_text(State::state& st, int d) { st.geometry.text_size = clamp_text(st.geometry.text_size + d); }

bool resize_pad_avail(const State::state& st, int d) {
  return clamp_pad(st.geometry.text_pad_y + d) != st.geometry.text_pad_y;
}
void resize_pad(State::state& st, int d) { st.geometry.text_pad_y = clamp_pad(st.geometry.text_pad_y + d); }

// Steps grow with the size, so that each press is a visible change. The step is taken from the
// starting size and is not always reversible: 60 goes up to 64, but 64 goes down to 56.
int inc(int d, int g) noexcept {
  const int step = g <= 20 ? 2 : g <= 60 ? 4 : g <= 140 ? 8 : g <= 300 ? 16 : 32;
  return g + d * step;
}

namespace {
bool grid_shown(const std::shared_ptr<Data::dir>& dir, Library::view Library::views::*pane) {
  // The views pointer is checked before use; a folder without views counts as showing no grid.
  std::shared_ptr<Library::views> v = dir->views();
  return v && ((*v).*pane).shown == Library::display::Grid;
}
}  // namespace

bool resize_grid_avail(const State::state& st, int d) {
  const auto& dir = st.library.current;
  if (!dir) return false;
  const Geometry::t& g = st.geometry;
  // One pane that can still change is enough. If the album grid is at its limit, the answer
  // depends on the tracks. Testing with a change of 1 suffices, because the larger real step is
  // clamped to the same limits.
  if (grid_shown(dir, &Library::views::albums) && clamp_grid(g.album_grid + d) != g.album_grid) return true;
  if (grid_shown(dir, &Library::views::tracks)) return clamp_grid(g.track_grid + d) != g.track_grid;
  return false;
}

void resize_grid(State::state& st, int d) {
  const auto& dir = st.library.current;
  if (!dir || d == 0) return;
  Geometry::t& g = st.geometry;
  // Both sizes change if both panes show a grid, each with a step of its own, since the step
  // depends on the size.
  if (grid_shown(dir, &Library::views::albums)) g.album_grid = clamp_grid(inc(d, g.album_grid));
  if (grid_shown(dir, &Library::views::tracks)) g.track_grid = clamp_grid(inc(d, g.track_grid));
}

bool resize_popup_avail(const State::state& st, int d) {
  return clamp_popup(st.geometry.popup_size + 100 * d) != st.geometry.popup_size;
}
void resize_popup(State::state& st, int d) { st.geometry.popup_size = clamp_popup(st.geometry.popup_size + 100 * d); }

// =============================================================================================
// [Menus]

namespace {

Menu::menu_command entry(const State::state& st, std::string label, const Ui::key_spec& key, bool enabled,
                         std::function<void()> action) {
  return {Ui::menu_entry{Ui::text_color(st.geometry.ui), std::move(label), key, enabled}, std::move(action)};
}

Menu::menu_command separator() { return {Ui::Menu_item::Separator{}, [] {}}; }

}  // namespace

std::vector<Menu::menu_command> control_menu(State::state& st, const snapshot& snap) {
  // The commands run after this function has returned. They hold a pointer to the state, which
  // they read as it is then, and their own copy of the snapshot, as the caller's may be gone.
  State::state* s = &st;
  const Control::Control& c = st.control;
  const bool queue = snap.queue_length > 0;
  // Decides whether seeking is offered: not backwards from the very beginning, nor forwards at the
  // end or without a length.
  const double base = seek_base(st);
  // This label and the next two name what the command will do, not the present state: with shuffle
  // on, the entry reads "Shuffle Off".
  const char* shuffle = st.playlist.shuffle ? " Off " : " On ";
  const char* repeat = c.repeat == Control::repeat::none  ? " One"
                       : c.repeat == Control::repeat::one ? " All"
                                                          : " Off";
  const char* loop = std::holds_alternative<Control::loop_none>(c.loop) ? " Start"
                     : std::holds_alternative<Control::loop_a>(c.loop)  ? " End"
                                                                        : " Off";
  return {
      entry(st, "Start/Stop", Layout::key_startstop, snap.paused || queue, [s, snap] { start_stop(*s, snap); }),
      entry(st, "Play", Layout::key_play, snap.stopped && queue, [s, snap] { play(*s, snap); }),
      entry(st, snap.playing ? "Pause" : "Unpause", Layout::key_pause, snap.playing || snap.paused,
            [s, snap] { pause(*s, snap, !snap.paused); }),
      entry(st, "Stop", Layout::key_stop, !snap.stopped, [s, snap] { stop(*s, snap); }),
      entry(st, "Next", Layout::key_fwd, queue, [s, snap] { skip(*s, snap, 1); }),
      entry(st, "Previous", Layout::key_bwd, queue, [s, snap] { skip(*s, snap, -1); }),
      entry(st, "Eject", Layout::key_eject, queue || c.current != nullptr, [s] { eject(*s); }),
      separator(),
      entry(st, "Seek Backwards", Layout::key_rw, base > 0.0, [s] { seek(*s, -1.0); }),
      entry(st, "Seek Forwards", Layout::key_ff, snap.length > 0.0 && base < 1.0, [s] { seek(*s, 1.0); }),
      separator(),
      entry(st, std::string("Shuffle") + shuffle, Layout::key_shuffle, true, [s, snap] { toggle_shuffle(*s, snap); }),
      entry(st, std::string("Repeat") + repeat, Layout::key_repeat, true, [s] { cycle_repeat(*s); }),
      entry(st, std::string("Loop") + loop, Layout::key_loop, true, [s] { cycle_loop(*s); }),
      separator(),
      entry(st, c.mute ? "Unmute" : "Mute", Layout::key_mute, true, [s] { toggle_mute(*s); }),
      entry(st, "Volume Up", Layout::key_volup, c.volume < 1.0, [s] { shift_volume(*s, 1.0); }),
      entry(st, "Volume Down", Layout::key_voldn, c.volume > 0.0, [s] { shift_volume(*s, -1.0); }),
  };
}

std::vector<Menu::menu_command> toggle_menu(State::state& st) {
  // Where a command can run into a limit, the test takes the same direction as the action, so the
  // entry greys out exactly at that end.
  State::state* s = &st;
  const Geometry::t& g = st.geometry;
  return {
      entry(st, "Quit", Layout::key_quit, true, [s] { quit(*s); }),
      entry(st, "Minimize", Layout::key_min, true, [s] { minimize(*s); }),
      separator(),
      entry(st, show("Playlist", !g.play_open), Layout::key_pl, true, [s] { toggle_playlist(*s); }),
      entry(st, show("Library", !g.lib_open), Layout::key_lib, true, [s] { toggle_library(*s); }),
      entry(st, g.lib_side == Geometry::side::Left ? "Expand to Right" : "Expand to Left", Layout::key_side, true,
            [s] { toggle_side(*s); }),
      separator(),
      entry(st, "Cycle Color", Layout::key_color, true, [s] { cycle_color(*s, 1); }),
      entry(st, "Cycle Visual", Layout::key_visual, true, [s] { cycle_visual(*s); }),
      entry(st, show("FPS", !st.control.fps), Layout::key_fps, true, [s] { toggle_fps(*s); }),
      separator(),
      entry(st, "Increase Text Size", Layout::key_textup, resize_text_avail(st, 1), [s] { resize_text(*s, 1); }),
      entry(st, "Decrease Text Size", Layout::key_textdn, resize_text_avail(st, -1), [s] { resize_text(*s, -1); }),
      entry(st, "Increase Text Padding", Layout::key_padup, resize_pad_avail(st, 1), [s] { resize_pad(*s, 1); }),
      entry(st, "Decrease Text Padding", Layout::key_paddn, resize_pad_avail(st, -1), [s] { resize_pad(*s, -1); }),
      entry(st, "Increase Grid Cover Size", Layout::key_gridup, resize_grid_avail(st, 1), [s] { resize_grid(*s, 1); }),
      entry(st, "Decrease Grid Cover Size", Layout::key_griddn, resize_grid_avail(st, -1),
            [s] { resize_grid(*s, -1); }),
      entry(st, "Increase Popup Cover Size", Layout::key_popupup, resize_popup_avail(st, 1),
            [s] { resize_popup(*s, 1); }),
      entry(st, "Decrease Popup Cover Size", Layout::key_popupdn, resize_popup_avail(st, -1),
            [s] { resize_popup(*s, -1); }),
  };
}

}  // namespace Run_control
