// The application state: one record that owns the settings, the window geometry, the playback
// control, the play queue, the library, the file selector and the context menu, with the cover
// popup's subject, the time of the last save and the actions deferred to the end of the frame.
// Every controller reaches the models through it. This module also moves the keyboard focus (the
// only code that does), checks the invariants across the records, and reads and writes
// "state.conf".
//
// Main thread only. The library's pane tables are filled by its refresher thread: every access
// here to their entries, selections or focus flags takes the table's mutex.
//
// Sections: [Record] [Focus] [Invariants] [State file]
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api.hpp"
#include "api_audio.hpp"
#include "config.hpp"
#include "control.hpp"
#include "data.hpp"
#include "filesel.hpp"
#include "geometry.hpp"
#include "library.hpp"
#include "menu.hpp"
#include "playlist.hpp"
#include "table.hpp"
#include "text.hpp"
#include "ui.hpp"

namespace State {

// =============================================================================================
// [Record]

// What the cover popup shows: whatever plays when it is drawn, an album row or a track. The
// popup owns its subject, since the panes replace their rows.
struct current_track {
  friend bool operator==(const current_track&, const current_track&) = default;
};
using popup_subject = std::variant<current_track, std::shared_ptr<Data::album>, std::shared_ptr<Data::track>>;

using action = std::function<void()>;

// Built on the heap and never copied or moved: its tables hold mutexes, the library's threads and
// the playlist's undo hook refer to their records by address. The members are declared in the
// reverse of the record's order (config … deferred) so that they are made in the making order:
// the time first, then the menu, file selector, library, playlist, control, geometry, settings.
struct state {
  state(Ui::t& ui, std::shared_ptr<Api::Audio::state> audio);
  state(const state&) = delete;
  state& operator=(const state&) = delete;

  std::vector<action> deferred;  // oldest first; the frame runs them newest first
  double last_save;              // seconds since the epoch
  popup_subject popup;
  Menu::menu menu;
  Filesel::t filesel;
  Library::library library;
  Playlist::playlist playlist;
  Control::Control control;
  Geometry::t geometry;
  Config::Config config;

  // Set on the state made after a failed load: until it holds a track in the play queue or a
  // library folder, the playlist and browser files on disk stay the user's, not this empty
  // state's.
  bool keep_user_files = false;
};

std::unique_ptr<state> make(Ui::t& ui, std::shared_ptr<Api::Audio::state> audio);

// Wall-clock seconds for the saves and the reports; tests replace it.
extern std::function<double()> clock;

// Runs the action after every pane of this frame has been drawn (newest first).
void delay(state& st, action a);
// Runs the deferred actions newest first and empties the list; actions deferred meanwhile wait
// for the next frame.
void run_deferred(state& st);

// =============================================================================================
// [Focus] the only way the controllers move the keyboard focus. Focusing the playlist clears the
// library tracks pane's selection, focusing a library table clears the playlist's, focusing a
// file-selector table clears both: at most one of them has a selection.

void defocus_all(state& st);
void deselect_library(state& st);

template <class T>
void focus_table(Table::table<T>& table, state& st) {
  defocus_all(st);
  std::lock_guard lock(table.mutex);
  Table::focus(table);
}
void focus_edit(Edit::edit& edit, state& st);
void focus_playlist(state& st);
template <class T>
void focus_library(Table::table<T>& table, state& st) {
  Playlist::deselect_all(st.playlist);
  focus_table(table, st);
}
template <class T>
void focus_filesel(Table::table<T>& table, state& st) {
  Playlist::deselect_all(st.playlist);
  deselect_library(st);
  focus_table(table, st);
}

// One element of the focus ring: whether it has the focus, and how to give it the focus.
struct focus_item {
  bool focused = false;
  std::function<void(state&)> action;
};

// The ring from the geometry as it is now: the playlist, then the file selector or the library.
std::vector<focus_item> foci(state& st);
// Focuses the successor of the first focused item that has one, else the first item.
void focus_switch(state& st, const std::vector<focus_item>& ring);
void focus_next(state& st);
void focus_prev(state& st);

// The names of the focused elements, in the order playlist, browser, tracks, albums, artists,
// search, directories, files, input.
std::vector<std::pair<std::string, bool>> focus(state& st);

// =============================================================================================
// [Invariants] checked before every frame and after loading; violations are reported in the
// error log with a dump of the state, never raised or repaired.

std::vector<std::string> check(const std::string& message, bool condition);
// The violated invariants, unprefixed: the records' own first (settings, geometry, control,
// playlist, library, file selector, menu), then the cross-record ones. Raises what a check raises.
std::vector<std::string> violations(state& st);
// Reports the violations through `dump`. False when a check raised (reported as "Exception
// during validation: "); exceptions that building the report raises pass through.
bool ok(state& st);
// Writes the report (the messages, then "State:\n" and the dump) to the error log unless the same
// messages were written less than 60 s ago. The run's first report moves the previous log aside
// as "error.log.old"; a failure of that move is reported on standard error and the report is
// written all the same.
void dump(state& st, const std::vector<std::string>& messages);
// Forgets the last report (tests).
void reset_reports();
// A test seam: one more check, run after the others; empty by default.
extern std::function<std::vector<std::string>(state&)> extra_check;

std::string to_string(state& st);
Text::value print_intern(state& st);

// =============================================================================================
// [State file] "state.conf": one record of the sections "layout", "config", "control",
// "playlist", "library", "filesel" and "menu", in this order.

inline constexpr std::string_view state_file = "state.conf";

Text::value print_state(state& st);
// Applies each section present to its record, each under its own handler, so that one bad
// section costs only its own settings. The window position that "layout" gives goes to `cell`.
// Answers whether every section was applied; each failure is logged ("parse").
bool parse_state(state& st, Api::point& cell, const Text::value& v);

// Shows on the library's error line what `Storage` has to tell about the data files (files set
// aside, failed saves).
void tell_file_problems(state& st);
// Tells the file problems, then writes "state.conf" when the last save is strictly older than
// delay seconds (and only when its text changed).
void save_after(state& st, double delay);
// Everything the program keeps: "library.bin" (when changed), "browser.conf", "playlist.m3u"
// and "state.conf".
void save(state& st);
// Loads the library, the browser folds, the play queue and "state.conf", queues a quick rescan
// of the roots and focuses the playlist. Answers whether the check after loading passed, and the
// window position that "state.conf" gave ((0, 0) without one).
std::pair<bool, Api::point> load(state& st);

// Copies a file of the data directory aside as "<name>.bad" (or "<name>.bad.N" when that is
// taken); false after a logged failure, true also when there is no such file.
bool copy_aside(std::string_view name);

}  // namespace State
