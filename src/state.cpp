/*
 * Joins the playlist, library, file selector, menu, control, geometry and configuration records
 * into one state and does the work that spans them. `load` fills the state from the saved files
 * and ends with a check; `save_after` and `save` write it back. `foci` lists the places that can
 * take the focus at the moment, and `focus_next` and `focus_prev` step through that list. `ok`
 * collects broken rules through `violations` and passes them to `dump`, which compares them with
 * the last report of the process to limit repeated log entries.
 */
#include "state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>

#include "file.hpp"
#include "query.hpp"
#include "storage.hpp"

namespace State {

namespace File = Audio_file::File;

// =============================================================================================
// [Record]

std::function<double()> clock = [] {
  // Wall-clock seconds as a fraction, so the value can jump backwards when the system time is set;
  // `dump` allows for that.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
};

// `last_save` starts at the present time, so `save_after` does not write before its delay has
// passed once.
state::state(Ui::t& ui, std::shared_ptr<Api::Audio::state> audio)
    : last_save(clock()),
      popup(current_track{}),
      menu(Menu::make()),
      control(Control::make(std::move(audio))),
      geometry(Geometry::make(ui)),
      config(Config::make()) {}

std::unique_ptr<state> make(Ui::t& ui, std::shared_ptr<Api::Audio::state> audio) {
  return std::make_unique<state>(ui, std::move(audio));
}

void delay(state& st, action a) { st.deferred.push_back(std::move(a)); }

// Runs the actions newest first: A then B queued means B runs, then A. The list is swapped out
// beforehand, so an action may call `delay` without disturbing the loop; what it adds waits for
// the next call.
void run_deferred(state& st) {
  std::vector<action> due;
  due.swap(st.deferred);
  for (auto it = due.rbegin(); it != due.rend(); ++it) (*it)();
}

// =============================================================================================
// [Focus]

void defocus_all(state& st) {
  Playlist::defocus(st.playlist);
  Library::defocus(st.library);
  Filesel::defocus(st.filesel);
}

void deselect_library(state& st) {
  std::lock_guard lock(st.library.tracks.mutex);
  Table::deselect_all(st.library.tracks);
}

void focus_edit(Edit::edit& edit, state& st) {
  defocus_all(st);
  Edit::focus(edit);
}

// The library's track selection is dropped first, because `violations` reports a selection in both
// the playlist and the tracks.
void focus_playlist(state& st) {
  deselect_library(st);
  focus_table(Playlist::table(st.playlist), st);
}

namespace {

// The answer is a snapshot: the lock is released on return, and the focus may change afterwards.
template <class T>
bool has_focus(Table::table<T>& table) {
  std::lock_guard lock(table.mutex);
  return table.focus;
}

// The action keeps a reference to the table, so an item must not outlive it. `focused` is read
// now, not when the action runs.
template <class T>
focus_item library_item(Table::table<T>& table) {
  return {has_focus(table), [&table](state& st) { focus_library(table, st); }};
}

template <class T>
focus_item filesel_item(Table::table<T>& table) {
  return {has_focus(table), [&table](state& st) { focus_filesel(table, st); }};
}

focus_item edit_item(Edit::edit& edit) {
  return {edit.focus, [&edit](state& st) { focus_edit(edit, st); }};
}

std::vector<focus_item> foci_playlist(Playlist::playlist& pl) {
  return {{has_focus(Playlist::table(pl)), [](state& st) { focus_playlist(st); }}};
}

// The order here is the order of stepping: search, browser, artists, albums, tracks. Without a
// current item, or while the log is shown, the first two are the whole list. A table that is
// hidden or being refreshed is skipped, so the focus does not step onto it.
std::vector<focus_item> foci_library(Library::library& lib) {
  std::vector<focus_item> items{edit_item(lib.search), library_item(lib.browser)};
  std::shared_ptr<Library::views> v = lib.current ? lib.current->views() : nullptr;
  if (!v || lib.log) return items;
  if (v->artists.shown && !Library::refresh_artists_busy(lib)) items.push_back(library_item(lib.artists));
  if (v->albums.shown && !Library::refresh_albums_busy(lib)) items.push_back(library_item(lib.albums));
  if (v->tracks.shown && !Library::refresh_tracks_busy(lib)) items.push_back(library_item(lib.tracks));
  return items;
}

std::vector<focus_item> foci_filesel(Filesel::t& fs) {
  return {filesel_item(fs.dirs), filesel_item(fs.files), edit_item(fs.input)};
}

}  // namespace

// The playlist comes first, followed by at most one other pane: an open file selector takes the
// place of the library. With everything closed the ring is empty, which `focus_switch` accepts.
std::vector<focus_item> foci(state& st) {
  const Geometry::t& g = st.geometry;
  std::vector<focus_item> ring;
  if (g.play_open) ring = foci_playlist(st.playlist);
  std::vector<focus_item> left;
  if (g.filesel_open)
    left = foci_filesel(st.filesel);
  else if (g.lib_open)
    left = foci_library(st.library);
  for (focus_item& item : left) ring.push_back(std::move(item));
  return ring;
}

// Moves the focus to the item after the first focused one. The loop leaves out the last item, so
// if that one has the focus, or none has, `chosen` stays 0 and the ring wraps. With three items,
// focus on index 1 goes to 2, and focus on index 2 goes to 0.
void focus_switch(state& st, const std::vector<focus_item>& ring) {
  if (ring.empty()) return;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    if (ring[i].focused) {
      chosen = i + 1;
      break;
    }
  }
  ring[chosen].action(st);
}

void focus_next(state& st) { focus_switch(st, foci(st)); }

// Stepping back is stepping forward through the reversed ring. From B in A, B, C the reversed ring
// C, B, A leads to A; with nothing focused it picks C.
void focus_prev(state& st) {
  std::vector<focus_item> ring = foci(st);
  std::reverse(ring.begin(), ring.end());
  focus_switch(st, ring);
}

// Names each place that holds the focus, whether or not its pane is shown. That differs from
// `foci`, and lets `violations` notice a focus left behind in a closed pane when another place has
// it too.
std::vector<std::pair<std::string, bool>> focus(state& st) {
  Library::library& lib = st.library;
  Filesel::t& fs = st.filesel;
  const std::pair<const char*, bool> flags[] = {
      {"playlist", has_focus(Playlist::table(st.playlist))},
      {"browser", has_focus(lib.browser)},
      {"tracks", has_focus(lib.tracks)},
      {"albums", has_focus(lib.albums)},
      {"artists", has_focus(lib.artists)},
      {"search", lib.search.focus},
      {"directories", has_focus(fs.dirs)},
      {"files", has_focus(fs.files)},
      {"input", fs.input.focus},
  };
  std::vector<std::pair<std::string, bool>> named;
  for (const auto& [name, on] : flags)
    if (on) named.emplace_back(name, true);
  return named;
}

// =============================================================================================
// [Invariants]

std::function<std::vector<std::string>(state&)> extra_check;

// Gives a list rather than an optional so that results can be joined with those of the records'
// own checks.
std::vector<std::string> check(const std::string& message, bool condition) {
  if (condition) return {};
  return {message};
}

// Returns the messages of all broken rules, empty if there are none. It takes table locks itself
// and may throw; `ok` is the caller that turns exceptions into a report.
std::vector<std::string> violations(state& st) {
  const Geometry::t& g = st.geometry;
  bool modal = Ui::is_modal(g.ui);
  bool tracks_selection;
  {
    // The block ends this lock before `focus` below takes the same mutex again through
    // `has_focus`.
    std::lock_guard lock(st.library.tracks.mutex);
    tracks_selection = Table::has_selection(st.library.tracks);
  }
  // Evaluated in this order; reported with the records' messages first.
  std::vector<std::vector<std::string>> cross{
      check("rename modal", !st.library.rename || modal),
      check("menu modal", !g.menu_open || modal),
      check("menu with op", g.menu_open == st.menu.op.has_value()),
      check("file selection with op", g.filesel_open == st.filesel.op.has_value()),
      check("at most one selection", !(Playlist::has_selection(st.playlist) && tracks_selection)),
      check("playlist empty when no current track", st.control.current || Playlist::length(st.playlist) == 0),
      check("at most one focus", focus(st).size() <= 1),
  };
  std::vector<std::vector<std::string>> records;
  records.push_back(Menu::ok(st.menu));
  records.push_back(Filesel::ok(st.filesel));
  records.push_back(Library::ok(st.library));
  records.push_back(Playlist::ok(st.playlist));
  records.push_back(Control::ok(st.control));
  records.push_back(Geometry::ok(g));
  records.push_back(Config::ok(st.config));
  // The hook is optional; calling an empty std::function would throw std::bad_function_call.
  if (extra_check) records.push_back(extra_check(st));

  std::vector<std::string> all;
  // Both lists are joined back to front: messages of `extra_check` come first, then Config down to
  // Menu, then the cross checks from "at most one focus" up to "rename modal". `dump` compares the
  // messages in order, so a stable order is what lets it recognise a repeat.
  for (auto it = records.rbegin(); it != records.rend(); ++it) all.insert(all.end(), it->begin(), it->end());
  for (auto it = cross.rbegin(); it != cross.rend(); ++it) all.insert(all.end(), it->begin(), it->end());
  return all;
}

// The result says whether the checks could be run, not whether they passed: broken rules are
// dumped and still give true, and false means that `violations` threw. `dump` is called outside
// the try block, so its exceptions reach the caller.
bool ok(state& st) {
  std::vector<std::string> messages;
  bool sound = true;
  try {
    for (std::string& m : violations(st)) messages.push_back("Invariant violated: " + std::move(m));
  } catch (const std::exception& e) {
    // Replaces the messages rather than adding to them, so the report holds the exception alone.
    messages = {"Exception during validation: " + Storage::describe(e) + "\n" + Storage::backtrace()};
    sound = false;
  } catch (...) {
    messages = {"Exception during validation: unknown exception\n" + Storage::backtrace()};
    sound = false;
  }
  if (!messages.empty()) dump(st, messages);
  return sound;
}

namespace {

// One per process: a persisting violation is written once a minute at most, not every frame.
struct report {
  std::vector<std::string> messages;
  // The printed state without the messages, compared in full to tell whether anything has changed.
  std::string dump;
  // The `clock` time when this report was written, or last found unchanged.
  double time = 0.0;
};
// Empty until the first report; `dump` also takes that as the sign to rotate the log.
std::optional<report> last_report;
constexpr double report_interval = 60.0;

}  // namespace

// After this the next `dump` acts like the first of the process: it writes at once and rotates the
// log again.
void reset_reports() { last_report.reset(); }

void dump(state& st, const std::vector<std::string>& messages) {
  double now = clock();
  bool same = last_report && last_report->messages == messages;
  // Tested before `to_string`, so a repeat within the interval does not pay for printing the
  // state. After a report at 1000, a check at 1030 returns here and one at 1060 goes on. If the
  // clock was set back to 900 it goes on too, instead of staying silent until 1060.
  if (same && now >= last_report->time && now - last_report->time < report_interval) return;
  std::string text = to_string(st);
  // The same messages about an unchanged state are not logged again; only the time moves, which
  // starts another quiet interval.
  if (same && text == last_report->dump) {
    last_report->time = now;
    return;
  }
  if (!last_report) {
    // The previous run's log and this run's first entries stay readable beside the new log.
    try {
      Storage::log_rotate();
    } catch (const std::exception& e) {
      // Goes to stderr because the log is what failed to move; the report is still written below.
      std::fprintf(stderr, "cannot move error.log aside: %s\n", Storage::describe(e).c_str());
    }
  }
  for (const std::string& m : messages) Storage::log(m);
  Storage::log("State:\n" + text);
  // Stored last, since `text` is moved away here and was needed for the log entry above.
  last_report = report{messages, std::move(text), now};
}

// The diagnostic form of the state. `dump` compares its text, so a value in it that keeps changing
// lets a lasting violation be logged again after each interval.
Text::value print_intern(state& st) {
  namespace Print = Text::Print;
  return Print::record({{"layout", Geometry::print_intern(st.geometry)},
                        {"config", Config::print_state(st.config)},
                        {"control", Control::print_intern(st.control)},
                        {"playlist", Playlist::print_intern(st.playlist)},
                        {"library", Library::print_intern(st.library)},
                        {"filesel", Filesel::print_intern(st.filesel)},
                        {"menu", Menu::print_intern(st.menu)}});
}

std::string to_string(state& st) { return Text::print(print_intern(st)); }

// =============================================================================================
// [State file]

Text::value print_state(state& st) {
  namespace Print = Text::Print;
  // The keys must match those looked up in `parse_state`; a section under an unknown key would be
  // skipped there without a message.
  return Print::record({{"layout", Geometry::print_state(st.geometry)},
                        {"config", Config::print_state(st.config)},
                        {"control", Control::print_state(st.control)},
                        {"playlist", Playlist::print_state(st.playlist)},
                        {"library", Library::print_state(st.library)},
                        {"filesel", Filesel::print_state(st.filesel)},
                        {"menu", Menu::print_state(st.menu)}});
}

// Applies each section found to `st` and returns false if the text is not a set of entries or if a
// section failed. Sections that succeeded stay applied even then, so false does not mean that `st`
// is untouched.
bool parse_state(state& st, Api::point& cell, const Text::value& v) {
  Text::fields sections;
  try {
    sections = Text::Parse::entries(v);
  } catch (const std::exception& e) {
    Storage::log_exn("parse", e, "while loading state");
    return false;
  }
  bool all = true;
  auto section = [&](std::string_view key, const std::function<void(const Text::value&)>& apply) {
    const Text::value* s = Text::Parse::find(sections, key);
    // A missing section is no failure: its record keeps its present values and the result stays
    // true.
    if (!s) return;
    // Anything that goes wrong costs this section alone: the next save would otherwise write
    // the defaults over every later section.
    try {
      apply(*s);
    } catch (const std::exception& e) {
      Storage::log_exn("parse", e, "while loading state, section \"" + std::string(key) + "\"");
      all = false;
    }
  };
  section("layout", [&](const Text::value& x) { Geometry::parse_state(st.geometry, cell, x); });
  section("config", [&](const Text::value& x) { Config::parse_state(st.config, x); });
  section("control", [&](const Text::value& x) { Control::parse_state(st.control, x); });
  section("playlist", [&](const Text::value& x) { Playlist::parse_state(st.playlist, x); });
  // `Library::parse_state` returns a function that is then applied to the value; both calls run
  // inside the section's try block.
  section("library", [&](const Text::value& x) { Library::parse_state(st.library)(x); });
  section("filesel", [&](const Text::value& x) { Filesel::parse_state(st.filesel, x); });
  section("menu", [&](const Text::value& x) { Menu::parse_state(st.menu, x); });
  return all;
}

namespace {

void write_state(state& st) {
  // Printed in full first, so an exception from printing leaves before `save_string` is called.
  std::string text = Text::print(print_state(st));
  Storage::save_string(state_file, [&] { return text; });
}

}  // namespace

void tell_file_problems(state& st) {
  // One line holds them all: a start-up may set aside several files at once.
  std::string line;
  // Two notices become "first; second". Taking none leaves the line empty, and then no error is
  // shown.
  for (const std::string& notice : Storage::take_notices()) line += (line.empty() ? "" : "; ") + notice;
  if (!line.empty()) Library::error(st.library, std::move(line));
}

// Writes the state file when more than `delay` seconds have passed since the last save: with
// `last_save` 100 and a delay of 1, a call at 101 does nothing and one at 101.5 writes. If writing
// throws, `last_save` keeps its value, so the next call tries again. Notices are shown even when
// nothing is due.
void save_after(state& st, double delay) {
  double now = clock();
  if (st.last_save < now - delay) {
    write_state(st);
    st.last_save = now;
  }
  tell_file_problems(st);
}

void save(state& st) {
  // Each file on its own: one that cannot be saved must not cost the others. The first failure
  // is raised once all were tried.
  std::exception_ptr failed;
  auto step = [&failed](auto&& f) {
    try {
      f();
    } catch (...) {
      // Later failures are dropped, as only one exception can be rethrown.
      if (!failed) failed = std::current_exception();
    }
  };
  step([&] { Library::save_db(st.library); });
  // After a failed load, the user's files stay until this state holds something of its own:
  // then its edits are the user's too, and must not be lost at exit.
  if (st.keep_user_files && (Playlist::length(st.playlist) > 0 || !Library::root(st.library)->children()->empty()))
    st.keep_user_files = false;
  // Tested after the flag may have been cleared just above. While it is set, the browser and
  // playlist files are left alone, but the library and the state file are still written.
  if (!st.keep_user_files) {
    step([&] { Library::save_browser(st.library); });
    step([&] { Playlist::save_playlist(st.playlist); });
  }
  // The queue's last text, and any the saver thread still holds, are on the disk before exit.
  step([] { Storage::flush(); });
  // Always: the last save may have been within the clock's resolution, and the state changed.
  step([&] { write_state(st); });
  // Set even if a step failed, so `save_after` counts its delay from this attempt.
  st.last_save = clock();
  if (failed) std::rethrow_exception(failed);
}

// True means that nothing stands in the way: the file was copied or did not exist. False means
// that no copy could be made, and the reason is in the log.
bool copy_aside(std::string_view name) {
  std::string from = Storage::path(name);
  try {
    if (!File::exists(from)) return true;
    std::string to = from + ".bad";
    // Looks for a free name so that earlier copies are kept: "x.bad" first, then "x.bad.1", then
    // "x.bad.2".
    for (int n = 1; File::exists(to); ++n) to = from + ".bad." + std::to_string(n);
    File::copy(from, to);
    return true;
  } catch (const std::exception& e) {
    Storage::log_exn("file", e, "while keeping a copy of " + std::string(name));
    return false;
  }
}

namespace {

void seed_random() {
  std::random_device device;
  // Joins two 32-bit draws into one 64-bit seed. The first is widened before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  Query::seed_random((std::uint64_t{device()} << 32) | device());
}

// The library as "library.bin" holds it; a file that cannot be decoded is moved aside and the
// library starts empty rather than ending every start-up.
void load_library(Library::library& lib) {
  try {
    Library::load_db(lib);
  } catch (const std::exception& e) {
    Storage::log_exn("internal", e, "while loading " + std::string(Library::db_file));
    Storage::set_aside(Library::db_file, Storage::describe(e));
  }
}

void load_state_file(state& st, Api::point& cell) {
  Storage::load_string_opt(state_file, [&](std::string text) {
    bool applied = false;
    try {
      // One failed section is enough to make this false: the whole file is then set aside, while
      // the sections that did parse remain in effect for this run.
      applied = parse_state(st, cell, Text::parse(text));
    } catch (const std::exception& e) {
      Storage::log_exn("parse", e, "while loading state");
    }
    // Moved aside before the first save (a second from now) writes the state as read.
    if (!applied) Storage::set_aside(state_file, "it does not parse");
  });
}

}  // namespace

// Fills a state from the saved files. The pair holds the result of `ok` and the `cell` passed to
// the layout parser, which stays 0, 0 if the state file has no layout section.
std::pair<bool, Api::point> load(state& st) {
  seed_random();
  Api::point cell{0, 0};
  // A first start has no "library.bin": nothing to load, and nothing to report.
  if (Storage::exists(Library::db_file)) load_library(st.library);
  Library::load_browser(st.library);
  // The rows of the tree as loaded, also when "state.conf" (which rebuilds them) is missing.
  Library::refresh_browser(st.library);
  Library::rescan_root(st.library, Library::scan_mode::Quick);
  Playlist::load_playlist(st.playlist);
  // Comes after the library, browser and playlist, so the saved sections are applied to records
  // that already hold their contents.
  load_state_file(st, cell);
  // Placed after all the loading steps so that one line can gather the notices of each.
  tell_file_problems(st);
  st.last_save = clock();
  focus_playlist(st);
  // A non-empty playlist must have a current track, as `violations` checks. If the state file
  // restored none, the playlist's current entry is taken, if it has one.
  if (!st.control.current && Playlist::length(st.playlist) > 0)
    if (std::optional<Playlist::entry> entry = Playlist::current_opt(st.playlist))
      Control::switch_(st.control, *entry);
  bool sound = false;
  try {
    // `ok` handles exceptions from the checks itself; what can still arrive here comes from
    // writing the report. It is logged and `sound` stays false, so a failed report does not stop
    // the start-up.
    sound = ok(st);
  } catch (const std::exception& e) {
    Storage::log_exn("internal", e, "while checking the loaded state");
  }
  return {sound, cell};
}

}  // namespace State
