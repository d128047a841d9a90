// The edit, clipboard, ordering, undo, selection and search commands on a view.
#include <mutex>
#include <set>

#include "api.hpp"
#include "run_view.hpp"
#include "track.hpp"

namespace Run_view {

namespace {

// Compares table addresses, not contents, so a playlist holding the same tracks as the queue still
// counts as a different view.
bool is_queue(State::state& st, const view& v) { return &v.table() == &Playlist::table(st.playlist); }

// With all set every row counts; otherwise a row counts when it is selected. The wipe and dedupe
// tests share this scope rule.
bool in_scope(bool all, const view& v, int i) { return all || v.is_selected(i); }

template <class T>
bool has_selection_locked(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return Table::has_selection(t);
}

// Picks the undo stack when undos is true, else the redo stack, and reads it under the table's
// mutex.
bool stack_empty(const view& v, bool undos) {
  Table::table<track_ptr>& t = v.table();
  std::lock_guard lock(t.mutex);
  return undos ? t.undos.empty() : t.redos.empty();
}

}  // namespace

bool log_shown(const State::state& st) { return st.library.log != nullptr; }

bool browser_drawn(const State::state& st) { return st.geometry.lib_open && !st.geometry.filesel_open; }

bool views_drawn(const State::state& st) { return browser_drawn(st) && !log_shown(st); }

// The weaker of the two edit conditions: it looks at what the view is, not at how its rows are
// filtered. It is enough for commands that take entries out, such as remove, wipe and dedupe.
bool editable(State::state& st, const view& v) {
  return is_queue(st, v) || Library::current_is_playlist(st.library);
}

// The stricter condition, for commands that depend on positions or on the whole list, such as
// paste, crop, clear and reorder. The queue passes at once. A library playlist passes as long as
// no artist or album is selected and the search is empty, because with a filter on, the rows shown
// need not be the whole playlist.
bool all_editable(State::state& st, const view& v) {
  if (is_queue(st, v)) return true;
  if (!Library::current_is_playlist(st.library)) return false;
  if (has_selection_locked(st.library.artists) || has_selection_locked(st.library.albums)) return false;
  return st.library.search.text.empty();
}

// Tests whether each track's stored position equals its index from start on. Positions 0, 1, 3
// fail at index 2. A negative start is raised to 0 before the cast, which would otherwise turn it
// into a huge index; an empty list or a start past the end counts as ordered.
bool tracks_ordered(const std::vector<track_ptr>& tracks, int start) {
  for (std::size_t i = static_cast<std::size_t>(std::max(start, 0)); i < tracks.size(); ++i)
    if (tracks[i]->pos.load() != static_cast<int>(i)) return false;
  return true;
}

// Chooses what a command acts on. The third member is a function, not a list, so the tracks are
// read when the caller calls it. Without a selection it yields all tracks and the label suffix "
// All".
subject subject_tracks(const view& v) {
  if (v.pane_ops.num_selected() > 0) {
    // The selected rows may be something other than tracks, and then v.selected would not describe
    // them; the view's whole track list stands for the selection instead.
    if (v.track_rows) return {false, "", v.selected};
    return {false, "", v.tracks};
  }
  return {true, " All", v.tracks};
}

bool separator_avail(State::state& st, const view& v) { return all_editable(st, v); }
void separator(State::state& st, const view& v, int pos) {
  v.insert(pos, {Data::make_separator()});
  v.deselect_other();
  // Into an empty queue: its entry is the current one, as after a paste.
  update_control(st);
}

bool remove_avail(State::state& st, const view& v) { return editable(st, v) && v.num_selected() > 0; }
void remove(State::state&, const view& v) { v.remove_selected(); }

// Needs a real split: with nothing selected crop would empty the list, and with every row selected
// it would change nothing. In a list of 5, it is available for 1 to 4 selected rows.
bool crop_avail(State::state& st, const view& v) {
  if (!all_editable(st, v)) return false;
  int n = v.num_selected();
  return n > 0 && n < v.length();
}
void crop(State::state&, const view& v) { v.remove_unselected(); }

bool wipe_avail(bool all, State::state& st, const view& v) {
  if (!editable(st, v)) return false;
  return array_existsi(
      [&](int i, const track_ptr& t) { return in_scope(all, v, i) && t->status.load() == Data::status::Absent; },
      v.tracks());
}
void wipe(bool all, State::state&, const view& v) { v.remove_invalid(all); }

// Rows outside the scope are skipped before the insert, so they don't enter seen. A selected row
// whose only twin is unselected is therefore no duplicate. The test ends true at the first path
// that insert refuses.
bool dedupe_avail(bool all, State::state& st, const view& v) {
  if (!editable(st, v)) return false;
  std::set<std::string> seen;
  return array_existsi(
      [&](int i, const track_ptr& t) { return in_scope(all, v, i) && !seen.insert(t->path.str()).second; },
      v.tracks());
}
void dedupe(bool all, State::state&, const view& v) { v.remove_duplicates(all); }

// Builds on wipe_avail, as both need an absent track in scope, and further requires that neither
// the log nor the file selector is open.
bool repair_avail(bool all, State::state& st, const view& v) {
  return wipe_avail(all, st, v) && !log_shown(st) && !st.geometry.filesel_open;
}
void repair(bool all, State::state& st, const view& v) { repair_view(st, v, all); }

bool clear_avail(State::state& st, const view& v) { return all_editable(st, v) && v.length() > 0; }
void clear(State::state&, const view& v) { v.remove_all(); }

bool undo_avail(State::state&, const view& v) { return !stack_empty(v, true); }
void undo(State::state& st, const view& v) {
  // The restored entries may differ from those the control knows, so it is brought up to date
  // after the step, not before. The same holds for redo.
  v.undo();
  update_control(st);
}
bool redo_avail(State::state&, const view& v) { return !stack_empty(v, false); }
void redo(State::state& st, const view& v) {
  v.redo();
  update_control(st);
}

bool copy_avail(State::state&, const view& v) { return v.num_selected() > 0; }
void copy(State::state& st, const view& v) {
  Api::Clipboard::write(Ui::window(st.geometry.ui), Track::to_m3u(v.selected()));
}
bool cut_avail(State::state& st, const view& v) { return v.num_selected() > 0 && remove_avail(st, v); }
// Copies first: once the rows are removed, v.selected() could no longer supply the clipboard text.
void cut(State::state& st, const view& v) {
  copy(st, v);
  v.remove_selected();
}

bool paste_avail(State::state& st, const view& v) {
  return all_editable(st, v) && Api::Clipboard::read(Ui::window(st.geometry.ui)).has_value();
}
void paste(State::state& st, const view& v) {
  // Reads the clipboard again, since paste_avail just tested that there was text and kept none of
  // it.
  paste_text(st, v, Api::Clipboard::read(Ui::window(st.geometry.ui)).value_or(""));
}

void paste_text(State::state& st, const view& v, std::string_view text) {
  // Texts copied from other programs may start with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<track_ptr> tracks = Track::of_m3u(text);
  // One usable track path is enough to accept the text, and then the whole parsed list goes in.
  // With none, the function returns before it touches the entries or the selection, so pasting
  // ordinary prose does nothing.
  bool any = false;
  for (const track_ptr& t : tracks) any = any || Data::is_track_path(t->path);
  if (!any) return;
  // Goes in at the first selected row, or at the top when nothing is selected.
  v.insert(v.first_selected().value_or(0), tracks);
  v.deselect_other();
  update_control(st);
}

// Starts the check at 0, so a single track out of place anywhere makes the command available.
bool reorder_avail(State::state& st, const view& v) { return all_editable(st, v) && !tracks_ordered(v.tracks(), 0); }
void reorder(State::state&, const view& v) { v.reorder_all(); }

bool reverse_avail(State::state&, const view& v) { return v.num_selected() > 1; }
void reverse(State::state&, const view& v) { v.reverse_selected(); }
bool reverse_all_avail(State::state&, const view& v) { return v.length() > 1; }
void reverse_all(State::state&, const view& v) { v.reverse_all(); }

bool search_avail(State::state& st) { return st.library.current != nullptr; }
void search(State::state& st) { State::focus_edit(st.library.search, st); }

bool search_for_avail(State::state& st) { return st.geometry.lib_open && st.library.current != nullptr; }

// Words come from tags and file names: quotes and backslashes in them are escaped, so that each
// stays one literal word of the query.
std::string search_text(const std::vector<std::string>& words) {
  // The words AC"DC and Live become "AC\"DC" "Live": each word is quoted, with one space between
  // words. No words give an empty text.
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : w) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// The text goes to two places: into the edit field, so that the user sees it, and to the library,
// which applies it as the search.
void search_for(State::state& st, const std::vector<std::string>& words) {
  std::string text = search_text(words);
  Edit::set(st.library.search, text);
  Library::set_search(st.library, text);
}

// The selection commands go through pane_ops, whose rows need not be tracks, and not through the
// view's track functions. Each of them then calls refresh_deps, because what other tables show can
// depend on this selection.
bool select_all_avail(State::state&, const view& v) { return v.pane_ops.num_selected() < v.pane_ops.length(); }
void select_all(State::state& st, const view& v) {
  v.pane_ops.select_all();
  v.refresh_deps(st.library);
}
bool select_none_avail(State::state&, const view& v) { return v.pane_ops.num_selected() > 0; }
void select_none(State::state& st, const view& v) {
  v.pane_ops.deselect_all();
  v.refresh_deps(st.library);
}
// Needs a selection to start from; with none, inverting would equal select_all.
bool select_invert_avail(State::state&, const view& v) { return v.pane_ops.num_selected() > 0; }
void select_invert(State::state& st, const view& v) {
  v.pane_ops.select_invert();
  v.refresh_deps(st.library);
}

}  // namespace Run_view
