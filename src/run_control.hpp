// The control pane's controller, the transport commands behind its buttons, keys and menu, and
// the window, pane and display commands with the toggle panel (the right-hand column and its
// menu). Main thread only; the sample buffer that the audio thread fills is touched only through
// `Control::update_display` and `cycle_visual`, both under the buffer's lock.
//
// Sections: [Helpers] [Transport] [Window and display] [Menus] [Pane] (transport and window
// commands in run_control.cpp, the pane and the toggle panel in run_control_pane.cpp)
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "menu.hpp"
#include "state.hpp"

namespace Run_control {

// =============================================================================================
// [Helpers]

double float_of_bool(bool b) noexcept;
// Seconds since the module was initialised: the clock of the blinking time display.
double time();
// "m:ss" of the seconds truncated toward zero; minutes are not limited.
std::string fmt_time(double t);
// "Show " or "Hide " before the text; called with the opposite of the thing's shown flag.
std::string show(const std::string& text, bool b);

// =============================================================================================
// [Transport]

// The playback situation that a frame's commands are bound to; a menu keeps the one of the frame
// in which it opened.
struct snapshot {
  bool playing = false;
  bool paused = false;
  bool stopped = true;  // stopped or ejected
  double length = 0.0;
  int queue_length = 0;
  int page_rows = 1;
  std::optional<int> start_pos;     // the queue's position before the frame's commands
  bool playing_after_play = false;  // playing, or the play button was released this frame
};

// Status and length now; the queue's values as `take_queue` gives them.
snapshot take_snapshot(State::state& st);
// Queue length, page rows and position, taken right before the transport buttons.
void take_queue(State::state& st, snapshot& snap);

void skip(State::state& st, const snapshot& snap, int step);
void play(State::state& st, const snapshot& snap);
void pause(State::state& st, const snapshot& snap, bool wanted);
void stop(State::state& st, const snapshot& snap);
void start_stop(State::state& st, const snapshot& snap);
void toggle_shuffle(State::state& st, const snapshot& snap);
void eject(State::state& st);
void cycle_repeat(State::state& st);
void cycle_loop(State::state& st);
// The fraction that seeks step from: the playing position while a stream is loaded, else the
// fraction last sought.
double seek_base(const State::state& st);
void seek(State::state& st, double step);
void shift_volume(State::state& st, double step);
void toggle_mute(State::state& st);

// The end-of-track rule, once a frame after the transport row: advances past a track that ends
// within 0.2 s or that the engine already started over. A run of advances that only found
// silence stops (stopped on the entry) after one advance under repeat one, after a queue's
// length of them otherwise, so entries that never play are not reopened every frame.
void advance(State::state& st, const snapshot& snap);

// =============================================================================================
// [Window and display]

// Saves everything and ends the program with code 0.
[[noreturn]] void quit(State::state& st);
// Deferred to the end of the frame, as every change of which panes are shown.
void minimize(State::state& st);
void toggle_playlist(State::state& st);
void toggle_library(State::state& st);
void toggle_side(State::state& st);
// The side the library opens on: away from a screen edge the control pane touches.
Geometry::side library_side(Geometry::side side, int px, int control_w, int min_x, int max_w) noexcept;

void cycle_visual(State::state& st);
void toggle_fps(State::state& st);
void dirty_all(State::state& st);
void toggle_sdf(State::state& st);
void cycle_color(State::state& st, int d);

// Each `_avail` test: whether the step changes the value.
bool resize_text_avail(const State::state& st, int d);
void resize_text(State::state& st, int d);
bool resize_pad_avail(const State::state& st, int d);
void resize_pad(State::state& st, int d);
bool resize_grid_avail(const State::state& st, int d);
void resize_grid(State::state& st, int d);
bool resize_popup_avail(const State::state& st, int d);
void resize_popup(State::state& st, int d);
// A grid size stepped by d steps that grow with the size.
int inc(int d, int g) noexcept;

// =============================================================================================
// [Menus] built from the frame's values; the commands capture them by value.

std::vector<Menu::menu_command> control_menu(State::state& st, const snapshot& snap);
std::vector<Menu::menu_command> toggle_menu(State::state& st);

// =============================================================================================
// [Pane]

// The seven-segment display: sign, four digits, and whether the colon shows.
struct lcd_text {
  std::array<char, 5> chars{};
  bool colon = true;
  friend bool operator==(const lcd_text&, const lcd_text&) = default;
};
// Blank in even seconds while paused; a value below zero shows as zero.
lcd_text lcd_chars(bool paused, double now, Control::timemode mode, double elapsed, double remaining);
// "EXT  n KBPS  n.n KHZ  n BIT  CHANNELS" of the loaded stream.
std::string info_line(const std::string& path, double bitrate, int rate, int channels);

struct bars {
  int bw = 0;   // from one bar's left edge to the next
  int gap = 0;  // between bars
  friend bool operator==(const bars&, const bars&) = default;
};
bars bar_geometry(int w, int bands) noexcept;

// The control pane, once a frame (also while the window is minimised).
void run(State::state& st);
// The PLAYLIST and LIBRARY toggles, the minimize click and the toggle menu, once a frame.
void run_toggle_panel(State::state& st);

}  // namespace Run_control
