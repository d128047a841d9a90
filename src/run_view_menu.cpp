// The context menus of the views: rebuilt from groups on every opening, each entry's enabled
// flag taken from its command's availability test at that moment.
#include "layout.hpp"
#include "run_menu.hpp"
#include "run_view.hpp"

namespace Run_view {

namespace {

using commands = std::vector<Menu::menu_command>;

// A menu under construction: the group functions below append to `out` in display order, and the
// caller moves the finished list away. `st` and `v` are references, so a builder must not outlive
// the call that made it. The stored actions do outlive it, which is why the groups capture copies
// of the view and never the builder itself.
struct builder {
  State::state& st;
  const view& v;
  subject sub;
  Api::color colour;
  commands out;

  // `enabled` is a plain value worked out by the caller, so it stays as it was when the menu
  // opened.
  void entry(std::string label, const Ui::key_spec& key, bool enabled, std::function<void()> action) {
    out.push_back({Ui::menu_entry{colour, std::move(label), key, enabled}, std::move(action)});
  }
  void separator() {
    out.push_back({Menu::menu_item{Ui::Menu_item::Separator{}}, [] {}});
  }
  // The subject is taken when the entry is chosen, not when the menu opens.
  std::function<std::vector<track_ptr>()> subject_now() const { return sub.tracks; }
};

// Compares the addresses of the two tables, not their contents: a tracks pane listing the same
// tracks as the queue is still not the queue.
bool is_queue(State::state& st, const view& v) { return &v.table() == &Playlist::table(st.playlist); }

// The words {Blue, Sky} give the label: Search for "Blue" "Sky".
std::string search_label(const std::vector<std::string>& words) { return "Search for " + search_text(words); }

void tag_rescan(builder& b) {
  State::state& st = b.st;
  // Copied because `b.v` refers to the caller's view, which may be gone when the entry is chosen.
  const view v = b.v;
  auto tracks = b.subject_now();
  // True when the subject is a selection, false when it stands for every entry.
  const bool add = !b.sub.all;
  b.entry("Tag" + b.sub.suffix, Layout::key_tag, tag_avail(st, v), [&st, tracks, add] { tag(st, tracks(), add); });
  b.entry("Rescan" + b.sub.suffix, Layout::key_rescan, v.length() > 0, [&st, tracks] { rescan(st, tracks()); });
}

// Brings its own leading separator, so a menu that skips the group does not end up with two in a
// row.
void reorder_group(builder& b) {
  State::state& st = b.st;
  const view v = b.v;
  b.separator();
  b.entry("Reorder as Sorted", Layout::key_reorder, reorder_avail(st, v), [&st, v] { reorder(st, v); });
}

void selection_entries(builder& b) {
  State::state& st = b.st;
  const view v = b.v;
  b.entry("Select All", Layout::key_all, select_all_avail(st, v), [&st, v] { select_all(st, v); });
  b.entry("Select None", Layout::key_none, select_none_avail(st, v), [&st, v] { select_none(st, v); });
  b.entry("Invert Selection", Layout::key_invert, select_invert_avail(st, v), [&st, v] { select_invert(st, v); });
}

void search_for_entry(builder& b, const std::vector<std::string>& words) {
  State::state& st = b.st;
  b.entry(search_label(words), Layout::nokey, search_for_avail(st), [&st, words] { search_for(st, words); });
}

void queue_entry(builder& b) {
  State::state& st = b.st;
  const view v = b.v;
  auto tracks = b.subject_now();
  b.entry("Queue" + b.sub.suffix + " to Playlist...", Layout::key_queue, v.length() > 0,
          [&st, v, tracks] { queue(st, v, tracks()); });
}

// Fixes the scope for the whole menu: labels, enabled flags and actions agree on selection or "
// All" as found here, though the tracks themselves are fetched later.
builder make_builder(State::state& st, const view& v) {
  return {st, v, subject_tracks(v), Ui::text_color(st.geometry.ui), {}};
}

}  // namespace

commands list_menu_commands(State::state& st, const view& v, const std::vector<std::string>& words) {
  builder b = make_builder(st, v);
  tag_rescan(b);
  if (!is_queue(st, v)) reorder_group(b);
  b.separator();
  selection_entries(b);
  b.separator();
  b.entry("Search...", Layout::key_search, search_avail(st), [&st] { search(st); });
  if (!words.empty()) search_for_entry(b, words);
  b.separator();
  b.entry("Save as Playlist...", Layout::key_save, save_avail(st, v), [&st, v] { save(st, v); });
  b.entry("Save Selection as Playlist...", Layout::nokey, save_sel_avail(st, v), [&st, v] { save_sel(st, v); });
  b.entry("Save as Viewlist...", Layout::key_save2, save_view_avail(st), [&st] { save_view(st); });
  queue_entry(b);
  // `out` is a member and not a local variable, so without the explicit move the return would copy
  // the list.
  return std::move(b.out);
}

commands edit_menu_commands(State::state& st, const view& v, const std::vector<std::string>& words,
                            std::optional<int> row) {
  // In a view of ten entries a click on row 3 gives 3, and a click below the last row gives 10,
  // which appends.
  const int ins = row.value_or(v.length());
  builder b = make_builder(st, v);
  // Captured by value in the actions below, so a selection changed after the menu was built does
  // not alter the scope that the label promised.
  const bool all = b.sub.all;
  const std::string& sfx = b.sub.suffix;
  b.entry("Insert Separator", Layout::key_sep, all_editable(st, v), [&st, v, ins] { separator(st, v, ins); });
  b.separator();
  tag_rescan(b);
  // One label stem, two commands: without a selection the entry empties the view, with one it
  // takes out the selected rows.
  if (all)
    b.entry("Remove" + sfx, Layout::key_del, clear_avail(st, v), [&st, v] { clear(st, v); });
  else
    b.entry("Remove" + sfx, Layout::key_del, remove_avail(st, v), [&st, v] { remove(st, v); });
  // Reversing fewer than two rows changes nothing, hence the tests for more than one.
  if (all)
    b.entry("Reverse" + sfx, Layout::key_rev, v.length() > 1, [&st, v] { reverse_all(st, v); });
  else
    b.entry("Reverse" + sfx, Layout::key_rev, v.num_selected() > 1, [&st, v] { reverse(st, v); });
  if (!is_queue(st, v)) reorder_group(b);
  b.separator();
  b.entry("Cut", Layout::key_cut, cut_avail(st, v), [&st, v] { cut(st, v); });
  b.entry("Copy", Layout::key_copy, v.num_selected() > 0, [&st, v] { copy(st, v); });
  b.entry("Paste", Layout::key_paste, paste_avail(st, v), [&st, v] { paste(st, v); });
  b.entry("Crop", Layout::key_crop, crop_avail(st, v), [&st, v] { crop(st, v); });
  b.separator();
  selection_entries(b);
  b.separator();
  b.entry("Wipe" + sfx, Layout::key_wipe, wipe_avail(all, st, v), [&st, v, all] { wipe(all, st, v); });
  b.entry("Dedupe" + sfx, Layout::key_dedupe, dedupe_avail(all, st, v), [&st, v, all] { dedupe(all, st, v); });
  b.entry("Repair" + sfx + "...", Layout::nokey, repair_avail(all, st, v), [&st, v, all] { repair(all, st, v); });
  b.separator();
  b.entry("Undo", Layout::key_undo, undo_avail(st, v), [&st, v] { undo(st, v); });
  b.entry("Redo", Layout::key_redo, redo_avail(st, v), [&st, v] { redo(st, v); });
  b.separator();
  // The separator belongs to the optional entry; outside the condition it would double the one
  // above.
  if (!words.empty()) {
    search_for_entry(b, words);
    b.separator();
  }
  b.entry("Load...", Layout::key_load, load_avail(st, v), [&st, v] { load(st, v); });
  b.entry("Save...", Layout::key_save, save_avail(st, v), [&st, v] { save(st, v); });
  b.entry("Save Selection...", Layout::nokey, save_sel_avail(st, v), [&st, v] { save_sel(st, v); });
  // The play queue is not offered queueing onto itself.
  if (!is_queue(st, v)) {
    b.entry("Save View...", Layout::key_save2, save_view_avail(st), [&st] { save_view(st); });
    queue_entry(b);
  }
  b.separator();
  auto tracks = b.subject_now();
  const bool any = v.length() > 0;
  // This entry and the next differ in the flag alone, which puts a position before each exported
  // name.
  b.entry("Export" + sfx + " Files...", Layout::key_export, any, [&st, tracks] { export_(false, st, tracks()); });
  b.entry("Export" + sfx + " Files with Position...", Layout::key_export, any,
          [&st, tracks] { export_(true, st, tracks()); });
  return std::move(b.out);
}

void list_menu(State::state& st, const view& v, const std::vector<std::string>& words) {
  Run_menu::command_menu(st, list_menu_commands(st, v, words));
}

void edit_menu(State::state& st, const view& v, const std::optional<std::vector<std::string>>& words,
               std::optional<int> row) {
  Run_menu::command_menu(st, edit_menu_commands(st, v, words.value_or(std::vector<std::string>{}), row));
}

}  // namespace Run_view
