// The play queue and the library's tracks, albums and artists panes behind one record of
// operations (the view), so that every command, menu, drag and drop is written once; the busy
// spinner; making the queue's current entry the current track; running an external program;
// and the drags, drops and queueing that move tracks between the panes. Main thread only, but
// for `exec`, which the tag job runs on its own thread.
//
// Sections: [View] [Services] (run_view.cpp) [Drag and drop] [Queueing] (run_drag.cpp)
// [Edit panel] (run_edit_panel.cpp, run_view_menu.cpp) [Playlist modification jobs]
// (run_view_modify.cpp)
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "geometry.hpp"
#include "lib_audio_file/m3u.hpp"
#include "menu.hpp"
#include "run_library.hpp"
#include "state.hpp"

namespace Run_view {

using track_ptr = std::shared_ptr<Data::track>;

// =============================================================================================
// [View] built from the state on every use; nothing is cached. The selection operations of the
// pane the view draws are `pane_ops` (bound to `pane`); the entry operations (from `length` on)
// are bound to `model`: for the three library views that is the tracks pane, so the albums and
// artists views count, select and edit the tracks pane's rows through them.

struct pane_ops {
  std::function<int()> length;
  std::function<int()> num_selected;
  std::function<void()> select_all;
  std::function<void()> deselect_all;
  std::function<void()> select_invert;
};

using model_ref = std::variant<Playlist::playlist*, Library::library*>;
using pane_ref = std::variant<Playlist::playlist*, Library::library*, Table::table<Data::artist>*,
                              Table::table<std::shared_ptr<Data::album>>*>;

struct view {
  Run_view::pane_ops pane_ops;
  model_ref model;
  pane_ref pane;
  bool track_rows = true;  // false for the albums and artists panes
  std::function<void(State::state&)> focus;
  std::function<void()> deselect_other;  // the other track list's selection (queue ↔ tracks pane)
  std::function<void(Library::library&)> refresh_deps;  // the panes that follow this one's selection

  std::function<int()> length;
  std::function<std::vector<track_ptr>()> tracks;
  std::function<Table::table<track_ptr>&()> table;
  std::function<int()> num_selected;
  std::function<std::optional<int>()> first_selected;
  std::function<bool(int)> is_selected;
  std::function<std::vector<track_ptr>()> selected;
  std::function<void()> select_all;
  std::function<void()> deselect_all;
  std::function<void()> select_invert;
  std::function<void(int, const std::vector<track_ptr>&)> insert;  // before the row; the length appends
  std::function<void(const std::vector<track_ptr>&)> replace_all;
  std::function<void(const std::map<std::string, track_ptr>&, bool)> replace_map;
  std::function<void()> remove_all;
  std::function<void()> remove_selected;
  std::function<void()> remove_unselected;
  std::function<void(bool)> remove_invalid;
  std::function<void(bool)> remove_duplicates;
  std::function<void()> reverse_selected;
  std::function<void()> reverse_all;
  std::function<void()> reorder_all;
  std::function<void()> undo;
  std::function<void()> redo;
};

view playlist_view(State::state& st);
view tracks_view(State::state& st);
view albums_view(State::state& st);
view artists_view(State::state& st);

// =============================================================================================
// [Services]

// When no track is current, the queue's current entry becomes it (nothing starts playing) and
// the library's tracks and browser tables are marked for redrawing.
void update_control(State::state& st);
// Marks the library's tracks and browser tables for redrawing: they highlight the current track.
void dirty_library_tables(State::state& st);
// Whether a result log is shown in place of the library's panes.
bool log_shown(const State::state& st);
// Whether the library's browser, and its views, are drawn in this frame: neither the file
// selector nor a result log covers them. A pane that is not drawn takes no drop; its place from
// an earlier frame is no target.
bool browser_drawn(const State::state& st);
bool views_drawn(const State::state& st);
// Whether the library's current folder shows its tracks pane as a cover grid.
bool current_is_grid(State::state& st);

// The busy spinner: each character stays three frames.
inline const std::array<std::string_view, 4> spins{"|", "/", "-", "\\"};
std::string_view spin(State::state& st);
bool spin_changed(State::state& st);  // the character changes in this frame
// The same from a frame count.
std::string_view spin_of_frame(int frame);
bool spin_changed_of_frame(int frame);

// Runs the program with the arguments (no shell, no search of PATH) and waits for it; the exit
// status is ignored. A failure to start it raises File::System_error.
void exec(const std::string& program, const std::vector<std::string>& arguments);
// The command line as a POSIX shell would read it back, every word in single quotes: used only
// to measure lines against the longest command line allowed.
std::string shell_quote(std::string_view word);
std::string command_line(const std::string& program, const std::vector<std::string>& arguments);

// =============================================================================================
// [Drag and drop] the pane that owns a drag calls these in every frame of it.

// Draws a view's drop marker at the end of the frame, over every pane.
using feedback = std::function<void(const Geometry::t& g, Table::table<track_ptr>& table)>;
// The row under the pointer in a view's table (none past the last row), or nothing when the
// pointer is outside its rows area.
using hit_test = std::function<std::optional<std::optional<int>>(const Geometry::t& g, Table::table<track_ptr>& table)>;

void drag(State::state& st, const feedback& f, const view& v);
void drag_on_playlist(State::state& st);
feedback library_drag(State::state& st, const Geometry::t& g);
void drag_on_tracks(State::state& st);
// Inserts the tracks where the pointer is over the view's table (below the last row: appended),
// then focuses the view and makes the queue's current entry current when nothing is.
void drop(State::state& st, const std::vector<track_ptr>& tracks, const hit_test& hit, const view& v);
void drop_on_playlist(State::state& st, const std::vector<track_ptr>& tracks);
hit_test library_mouse(State::state& st, const Geometry::t& g);
void drop_on_tracks(State::state& st, const std::vector<track_ptr>& tracks);

// The tracks that paths stand for, in order: folders recursively in listing order (each folder
// entered once, so a link back to an ancestor ends), the entries of ".m3u"/".m3u8" files with
// their "#EXTINF" data, the query results of ".m3v" files, and audio paths. Anything else, and
// whatever cannot be read, adds nothing; a viewlist that is no valid query shows the parser's
// message as the library's error.
std::vector<track_ptr> expand_paths(State::state& st, const std::vector<std::string>& paths);

using drop_function = std::function<void(State::state&, const std::vector<track_ptr>&)>;
// The files dropped on the window this frame, expanded and handed to the drop function.
void external_drop(const drop_function& drop, State::state& st);
void external_drop_on_playlist(State::state& st);
void external_drop_on_tracks(State::state& st);

// The pointer shape of this frame of a drag: the pointing hand over a drop target, else the
// not-allowed sign.
void set_drop_cursor(State::state& st);

// =============================================================================================
// [Queueing]

// With replace: the tracks become the queue and the first plays. Without: they are appended,
// and the first of them plays only when nothing plays or is paused.
void queue_on_playlist(State::state& st, const std::vector<track_ptr>& tracks, bool replace);
// The paths another launch handed over: appended to the playlist, or with Shift held in place of
// it.
void external_queue_on_playlist(State::state& st, const std::vector<std::string>& paths, bool replace);

// =============================================================================================
// [Edit commands] (run_edit.cpp) each an availability test (`…_avail`) and the action; the
// callers test in the frame in which they act. `all` widens wipe, dedupe and repair from the
// selected entries to every entry.

// Whether the predicate holds for some (index, element), trying indices from 0 upward.
template <class T, class Pred>
bool array_existsi(Pred pred, const std::vector<T>& a) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (pred(static_cast<int>(i), a[i])) return true;
  return false;
}

// The queue, or the library's current folder when it is a playlist.
bool editable(State::state& st, const view& v);
// Editable and showing the whole playlist: no search, no artist or album selected.
bool all_editable(State::state& st, const view& v);
// Every entry from `start` on has its row as its position.
bool tracks_ordered(const std::vector<track_ptr>& tracks, int start);

// What the menus act on: the own pane's selection (for the albums and artists panes, the tracks
// pane's rows that follow it), or every entry with the label suffix " All".
struct subject {
  bool all = true;
  std::string suffix;
  std::function<std::vector<track_ptr>()> tracks;
};
subject subject_tracks(const view& v);

bool separator_avail(State::state& st, const view& v);
void separator(State::state& st, const view& v, int pos);
bool remove_avail(State::state& st, const view& v);
void remove(State::state& st, const view& v);
bool crop_avail(State::state& st, const view& v);
void crop(State::state& st, const view& v);
bool wipe_avail(bool all, State::state& st, const view& v);
void wipe(bool all, State::state& st, const view& v);
bool dedupe_avail(bool all, State::state& st, const view& v);
void dedupe(bool all, State::state& st, const view& v);
bool repair_avail(bool all, State::state& st, const view& v);
void repair(bool all, State::state& st, const view& v);
bool clear_avail(State::state& st, const view& v);
void clear(State::state& st, const view& v);
bool undo_avail(State::state& st, const view& v);
void undo(State::state& st, const view& v);
bool redo_avail(State::state& st, const view& v);
void redo(State::state& st, const view& v);
bool copy_avail(State::state& st, const view& v);
void copy(State::state& st, const view& v);
bool cut_avail(State::state& st, const view& v);
void cut(State::state& st, const view& v);
bool paste_avail(State::state& st, const view& v);
void paste(State::state& st, const view& v);
// Paste of a given text (the clipboard's, for `paste`).
void paste_text(State::state& st, const view& v, std::string_view text);
bool reorder_avail(State::state& st, const view& v);
void reorder(State::state& st, const view& v);
bool reverse_avail(State::state& st, const view& v);
void reverse(State::state& st, const view& v);
bool reverse_all_avail(State::state& st, const view& v);
void reverse_all(State::state& st, const view& v);
bool search_avail(State::state& st);
void search(State::state& st);
bool search_for_avail(State::state& st);
// Every word in double quotes, '"' and '\' behind a backslash, joined by spaces.
std::string search_text(const std::vector<std::string>& words);
void search_for(State::state& st, const std::vector<std::string>& words);
bool select_all_avail(State::state& st, const view& v);
void select_all(State::state& st, const view& v);
bool select_none_avail(State::state& st, const view& v);
void select_none(State::state& st, const view& v);
bool select_invert_avail(State::state& st, const view& v);
void select_invert(State::state& st, const view& v);

// =============================================================================================
// [File commands] (run_file.cpp) loading, saving, queueing, export, rescan and the tag editor.
// The commands that need a path open the file selector and work when the user confirms.

bool load_avail(State::state& st, const view& v);
void load(State::state& st, const view& v);
// The selector's action for `load`: the file's entries replace the view's (none: nothing
// changes); on the queue the first plays.
void load_file(State::state& st, const view& v, const std::string& path);
bool save_avail(State::state& st, const view& v);
void save(State::state& st, const view& v);
bool save_sel_avail(State::state& st, const view& v);
void save_sel(State::state& st, const view& v);
bool save_view_avail(State::state& st);
void save_view(State::state& st);
// The whole text written atomically in place of the file.
void write_file(const std::string& path, std::string_view text);

bool queue_avail(State::state& st, const view& v);
void queue(State::state& st, const view& v, const std::vector<track_ptr>& tracks);
bool export_avail(State::state& st, const view& v);
void export_(bool numbered, State::state& st, const std::vector<track_ptr>& tracks);
// The export thread's body: copies the files into the folder, each under a temporary name then
// renamed; failures are logged and posted to the error line, and the export goes on.
void export_files(const std::vector<std::string>& paths, const std::string& dir, bool numbered);
// "0 - ", "00 - " … for the file at index i of n, or "" when not numbered.
std::string export_prefix(bool numbered, std::size_t i, std::size_t n);
bool rescan_avail(State::state& st, const view& v);
void rescan(State::state& st, const std::vector<track_ptr>& tracks);

bool tag_avail(State::state& st, const view& v);
void tag(State::state& st, const std::vector<track_ptr>& tracks, bool add);
// The leading files of one run: the first always, then each while the total of (length + 5)
// stays within the limit. They are removed from `files`.
std::vector<std::string> pick(std::vector<std::string>& files, std::int64_t limit);
// The argument lists of the tag editor's runs for the existing files, in order.
std::vector<std::vector<std::string>> tag_runs(std::vector<std::string> files, std::int64_t max_len, bool add);
// The tag thread's body: keeps the existing files and runs the editor on them; a start failure
// is logged and posted to the error line.
void tag_files(const std::string& program, const std::vector<std::string>& paths, std::int64_t max_len, bool add);

// =============================================================================================
// [Edit panel] (run_edit_panel.cpp) and the views' context menus (run_view_menu.cpp).

// What the panel works on this frame, derived from the focus flags and the selections.
struct panel {
  State::state& st;
  bool queue_focus;    // the play queue's table has the focus
  bool library_focus;  // the tracks, albums or artists pane or the browser has it
  bool tracks_shown;   // the library's current folder shows its tracks pane
  bool active;         // queue focus, or library focus with the tracks pane shown
  bool none_selected;  // the view has no selected entry: wipe and dedupe take every entry
  view v;              // the queue when it has the focus, else the tracks pane
};
panel panel_of(State::state& st);
// A button's state: enabled (false) while the panel is active and the predicate holds for its
// view, else none (drawn inactive, never fires).
std::optional<bool> active_if(const std::function<bool(State::state&, const view&)>& pred, const panel& p);
// Draws the edit pane and runs its buttons and shortcuts for one frame.
void run_edit_panel(State::state& st);

// The context menus of the views. `words` are the clicked row's words (none or empty: no
// "Search for" entry); `row` is the clicked row (none below the last, where a separator is
// inserted at the end).
std::vector<Menu::menu_command> list_menu_commands(State::state& st, const view& v,
                                                   const std::vector<std::string>& words);
std::vector<Menu::menu_command> edit_menu_commands(State::state& st, const view& v,
                                                   const std::vector<std::string>& words, std::optional<int> row);
void list_menu(State::state& st, const view& v, const std::vector<std::string>& words);
void edit_menu(State::state& st, const view& v, const std::optional<std::vector<std::string>>& words,
               std::optional<int> row);

// =============================================================================================
// [Playlist modification jobs] (run_view_modify.cpp) rewrite the entry paths of playlists in
// one sweep on a thread of their own. The sweep writes nothing: it fills a log that the library
// pane shows, and the changes are written on the main thread when the user confirms.
// The job's thread reads only copies taken on the main thread, the tree through its locked
// accessors, and the playlist files; it reports to the state only through the mailbox.

// Raised inside a job's checks when the user cancelled it.
struct Cancel {};

// The operations a job runs on its subject: a library folder (every playlist in and below it)
// or a view (the play queue or a playlist's tracks pane, once).
template <class Element, class Entry>
struct list_ops {
  using entries = std::vector<Entry>;
  std::function<void(const std::function<void(const Element&)>&, const Element&)> iter;
  std::function<bool(const Element&)> is_list;
  bool named = false;  // the log's rows begin with the playlist's name
  std::function<std::string(const Element&)> name;
  std::function<entries(const Element&)> load;                                 // job thread
  std::function<void(const Element&, const entries&, const entries&)> save;    // main thread
  std::function<entries(const std::function<Entry(const Entry&)>&, const entries&)> map;
  std::function<bool(const std::function<bool(const Entry&, const Entry&)>&, const entries&, const entries&)> exists2;
  std::function<std::string(const Entry&)> path;
  std::function<Entry(const Entry&, const std::string&)> with_path;
  std::function<Entry(const Entry&, const track_ptr&)> with_found;
  std::function<void(bool)> finish;  // main thread, when the log closes
};

using folder = std::shared_ptr<Data::dir>;
using folder_ops = list_ops<folder, Audio_file::M3u::item>;
using view_ops = list_ops<view, track_ptr>;

// The folder's operations. `save` writes a playlist only while its file still holds what the
// sweep read; otherwise it leaves it and logs "changed since the check".
folder_ops dir_ops();
// The view's operations, its entries (all, or the selected ones) copied now. `save` applies the
// changes by path to the entries as they are then; a playlist's tracks pane is written only while
// that playlist is still current.
view_ops view_list_ops(State::state& st, const view& v, bool all);

// What a job's functions get: add_row colour entry replacement, and set_message text.
using add_row_fn = std::function<void(Api::color, const std::string&, const std::string&)>;
using set_message_fn = std::function<void(const std::string&)>;
using prepare_fn = std::function<std::any(Run_library::log&)>;  // job thread
template <class Entry>
using transform_fn = std::function<std::vector<Entry>(const add_row_fn&, const set_message_fn&, const std::any& context,
                                                      const std::string& base, const std::vector<Entry>& entries)>;
template <class Element>
using job = std::function<void(State::state&, const Element&)>;

// Makes the log, shows it, and starts the job's thread (never joined); returns at once.
template <class Element, class Entry>
void modify(const list_ops<Element, Entry>& ops, State::state& st, const Element& subject, prepare_fn prepare,
            transform_fn<Entry> transform);
using path_fn = std::function<std::string(std::string_view base, std::string_view path)>;
template <class Element, class Entry>
job<Element> modify_simple(path_fn fpath, const list_ops<Element, Entry>& ops);
template <class Element, class Entry>
job<Element> modify_relative(const list_ops<Element, Entry>& ops);
template <class Element, class Entry>
job<Element> modify_local(const list_ops<Element, Entry>& ops);
template <class Element, class Entry>
job<Element> modify_resolve(const list_ops<Element, Entry>& ops);
template <class Element, class Entry>
job<Element> modify_repair(const list_ops<Element, Entry>& ops);

using folder_job = std::function<job<folder>(const folder_ops&)>;
using view_job = std::function<job<view>(const view_ops&)>;
job<folder> modify_dir(const folder_job& m);
// Opens the library pane when it is closed (at the end of the frame), then runs the job.
void modify_view(const view_job& m, State::state& st, const view& v, bool all);

void local_dir(State::state& st, const folder& d);
void relative_dir(State::state& st, const folder& d);
void resolve_dir(State::state& st, const folder& d);
void repair_dir(State::state& st, const folder& d);
void local_view(State::state& st, const view& v, bool all);
void relative_view(State::state& st, const view& v, bool all);
void resolve_view(State::state& st, const view& v, bool all);
void repair_view(State::state& st, const view& v, bool all);

// Whether the byte is one that the row menu turns into a space: a bracket, parenthesis or
// brace, ' , ; : & ? ! $ % @ _, a digit, or * + -.
bool punct_re(char c);
// The query words of an entry's file name: its base name without the extension, split at
// spaces and at those bytes, each word quoted for the query language, joined by spaces.
std::string search_words(std::string_view entry_path);

// What closing a job's log needs: whether the rows are named, the first stored column width as
// the job found it, and the subject's finish.
struct closing {
  bool named = false;
  int first_width = 0;
  std::function<void(bool)> finish;
};
// The stored widths from the log's columns: all three when named, else the first as it was and
// the two.
std::array<int, 3> mk_columns(const std::vector<int>& widths, const closing& c);
// The log's widths become `repair_cols`, the log stops being shown (when it still is), and the
// subject's finish runs with ok.
void close(State::state& st, bool ok, Run_library::log& l, const closing& c);
// Runs the action; Cancel passes through, any other exception is logged ("file", "modifying
// playlist <name>") and the caller goes on.
void protect(const std::function<void()>& action, const std::string& name);
void extend_log(Run_library::log& l, const std::vector<std::string>& prefix, Api::color colour,
                const std::string& entry, const std::string& replacement);
// The log's row menu: "Search for Song in" "All" and each root, for the row's file name.
void log_row_menu(State::state& st, Run_library::log& l, const Ui::Table_result::Menu& m, const closing& c);

// Job threads still running (tests wait for them).
int jobs_running();

}  // namespace Run_view
