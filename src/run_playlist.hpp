// The playlist pane's controller: the play queue as a table of number, name and duration with
// the totals under it; the rows coloured by the entries' metadata state, stale entries queued
// for a refresh; the table's answers turned into queue operations (focus, double click to play,
// moves by keys, reordering by dragging as one undo step, dragging entries out to the library,
// the context menu) and files dropped from the desktop. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state.hpp"
#include "ui.hpp"

namespace Run_playlist {

using track_ptr = std::shared_ptr<Data::track>;

void run(State::state& st);

// ---- Formats
// "m:ss" of the whole seconds; minutes are not capped.
std::string fmt_time(double t);
// fmt_time below an hour, else "h:mm:ss".
std::string fmt_time3(double t);
// fmt_time3 of the seconds, with "+" when some entries have no known length.
std::string fmt_total(const Playlist::total& t);
// The integer part of the decimal logarithm of n ≥ 1 (0 below 10).
int log10(int n) noexcept;
// Seconds since the program started.
double time();
// The totals line: "selected/total" while entries are selected, else the total.
std::string totals_line(const Playlist::total& total, const Playlist::total& selected);

// ---- Rows
// What a row needs besides the state: the frame's time in whole seconds and the number column's
// digit count.
struct row_context {
  double now = 0.0;
  int digits = 1;
};
// Row i: its colour and the cells number, name and time. Queues the entry for a metadata refresh
// when its last check is older than the configured delay.
std::pair<Api::color, std::vector<Ui::cell>> pp_row(State::state& st, const row_context& c, int i);
// The colour alone.
Api::color row_color(State::state& st, int i);

// ---- The table's answers
// The input of the frame that the answers are read with.
struct frame_input {
  bool modifier = false;      // Shift, Alt or Command held
  bool left_pressed = false;  // the left button went down this frame
  bool double_click = false;  // and it is the second press of a series
  bool inside = false;        // the pointer is over the table's area
};
frame_input read_input(State::state& st);

// Where entries dragged out of the pane can land: the library's tracks pane and its browser.
// Tests replace them with recorders.
struct outside_targets {
  std::function<void(State::state&)> drag;  // the markers, in every frame outside the pane
  std::function<void(State::state&, const std::vector<track_ptr>&)> drop;
  std::function<void(State::state&)> cursor;  // the pointer's shape while dragging
};
extern outside_targets outside;

void act(State::state& st, const Ui::table_result& result, const frame_input& in);

}  // namespace Run_playlist
