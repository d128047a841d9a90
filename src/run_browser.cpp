// The browser column: the scan lamp, the view buttons, the search field, the folder tree with its
// rename box, and the tree's and the search field's context menus.
#include <algorithm>
#include <system_error>

#include "data_attr.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "run_library.hpp"
#include "run_menu.hpp"
#include "run_view.hpp"

namespace Run_library {

namespace {

namespace File = Audio_file::File;
using rows = std::vector<std::shared_ptr<Data::dir>>;

// Copies the row list under the lock. The shared pointers keep the folders alive, so the caller
// can go on reading its copy after the lock is gone, even if the rows are replaced meanwhile.
rows snapshot(Library::library& lib) {
  std::lock_guard lock(lib.browser.mutex);
  return lib.browser.entries;
}

// The number refers to the rows as they are at this moment. Once the lock is released they can
// change, so whoever uses it as an index checks it against the table's length first.
std::optional<int> selected_row(Library::library& lib) {
  std::lock_guard lock(lib.browser.mutex);
  return Library::selected_dir(lib);
}

// A folder without children has no fold state at all, whatever its stored view says, which is
// different from being unfolded (false).
std::optional<bool> folded_of(const Data::dir& d) {
  if (d.children()->empty()) return std::nullopt;
  return d.views()->fold;
}

Menu::menu_command entry(const State::state& st, std::string label, const Ui::key_spec& key, bool enabled,
                         std::function<void()> action) {
  return {Ui::menu_entry{Ui::text_color(st.geometry.ui), std::move(label), key, enabled}, std::move(action)};
}
// The action is empty but present, so that a separator can be handled like any other command.
Menu::menu_command separator() { return {Ui::Menu_item::Separator{}, [] {}}; }

bool left_went_down() { return Api::Mouse::is_pressed(Api::button::Left); }

Library::scan_mode mode_of(bool thorough) { return thorough ? Library::scan_mode::Thorough : Library::scan_mode::Quick; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

Ui::browser_entry pp_entry(const Ui::t& ui, const Data::dir& d, std::string_view track_path,
                           const std::optional<std::string>& job, std::string_view spinner) {
  // The stored fold flag counts only where there are children to hide. Otherwise a childless
  // folder would be treated as standing in for rows below it.
  const bool folded = d.views()->fold && !d.children()->empty();
  // A folded folder also stands in for its hidden descendants: with job "/m/a/", the row "/m/"
  // gets the spinner while folded, but once unfolded only the row "/m/a/" does.
  const bool scanning = job && (*job == d.path || (folded && job->starts_with(d.path)));
  // The track's directory is joined with an empty name to bring it into the form in which it is
  // compared with d.path.
  const std::string track_dir = track_path.empty() ? std::string() : File::concat(File::dirname(track_path), "");
  // An empty path is a prefix of every path. Without the check for it, a folded entry that has no
  // path would light up for whatever track is current.
  const bool playing =
      !track_path.empty() && (track_dir == d.path || (folded && !d.path.empty() && track_path.starts_with(d.path)));
  std::string name = d.name();
  if (scanning) name += " " + std::string(spinner);
  return {d.nest, folded_of(d), playing ? Api::White : Ui::text_color(ui), std::move(name)};
}

// The cycle is hidden, Table, Grid and hidden again. An empty optional stands for hidden.
std::optional<Library::display> cycle_shown(std::optional<Library::display> shown) {
  if (!shown) return Library::display::Table;
  if (*shown == Library::display::Table) return Library::display::Grid;
  return std::nullopt;
}

bool nothing_shown(const Library::views& v) { return !v.artists.shown && !v.albums.shown && !v.tracks.shown; }

// Keeps the first occurrence of each string and the order of the list: a, b, a becomes a, b. The
// search is linear per item, which suits short lists such as the search history.
std::vector<std::string> nub(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Row change and queueing

void row_change(State::state& st, std::optional<int> before) {
  // `before` is the selection as it was before the table handled this frame's input. Comparing it
  // with the present one lets a click on the row already selected pass without reloading the
  // folder or emptying the panes.
  Library::library& lib = st.library;
  const std::optional<int> now = selected_row(lib);
  if (now == before) return;
  if (!now) {
    Library::deselect_dir(lib);
  } else {
    try {
      Library::select_dir(lib, *now);
    } catch (const std::system_error& e) {
      // A viewlist whose file cannot be read: said on the error line, the row stays selected.
      std::string path;
      {
        std::lock_guard lock(lib.browser.mutex);
        // The lock was not held while the folder was being selected, so the row is checked again
        // before it is used as an index. If it has gone, the message simply carries an empty path.
        if (*now < Table::length(lib.browser)) path = lib.browser.entries[static_cast<std::size_t>(*now)]->path;
      }
      Library::error(lib, "Error reading file " + path + ", " + e.what());
      flash();
    }
    if (lib.current) {
      // The window takes over the dividers stored with the folder. After a failed read this still
      // runs, for whichever folder is current then.
      st.geometry.left_width = lib.current->views()->div_w;
      st.geometry.upper_height = lib.current->views()->div_h;
      // A folder's dividers were stored for another window size: keep them within this one's.
      clamp_sizes(st.geometry);
    }
  }
  // Reached on all three ways through: a folder chosen, none chosen, or a read that failed.
  // Selections made in the previous folder must not filter the new content.
  Library::deselect_all(lib);
  Library::refresh_artists_albums_tracks(lib);
}

void queue_folder(State::state& st, bool replace) {
  // Queues what the tracks pane lists for the current folder. `replace` is handed on to
  // queue_on_playlist and tells whether the old queue gives way.
  Library::library& lib = st.library;
  auto partial = [](auto& t) {
    std::lock_guard lock(t.mutex);
    // Partial means that some rows but not all are selected: 3 of 10 is partial, 0 of 10 and 10 of
    // 10 are not, since neither of these narrows the tracks.
    const int n = Table::num_selected(t);
    return n > 0 && n < Table::length(t);
  };
  const bool cleared = partial(lib.artists) || partial(lib.albums);
  if (cleared) {
    {
      // The inner block releases the artists' lock before the albums' lock is taken, so the two
      // are not held together.
      std::lock_guard lock(lib.artists.mutex);
      Table::deselect_all(lib.artists);
    }
    std::lock_guard lock(lib.albums.mutex);
    Table::deselect_all(lib.albums);
  }
  // The first press of the series changed the row and emptied the panes: refill them here, so
  // that the queue gets every track of the folder, not what the refresher has reached so far.
  if (cleared || Library::refresh_artists_busy(lib) || Library::refresh_albums_busy(lib) ||
      Library::refresh_tracks_busy(lib))
    Library::refresh_albums_tracks_sync(lib);
  std::vector<std::shared_ptr<Data::track>> tracks;
  {
    std::lock_guard lock(lib.tracks.mutex);
    // The list is copied so that the lock is free again before the queue is changed.
    tracks = lib.tracks.entries;
  }
  Run_view::queue_on_playlist(st, tracks, replace);
}

// ---------------------------------------------------------------------------------------------
// Drops from the desktop

int drop_position(Library::library& lib, std::optional<int> row) {
  // The result is an index among the root's children, from 0 up to their number; the number itself
  // means after the last root.
  const int roots = static_cast<int>(Library::root(lib)->children()->size());
  if (!row) return roots;
  std::shared_ptr<Data::dir> d;
  {
    std::lock_guard lock(lib.browser.mutex);
    // The row was found under the mouse before this lock was taken. If the list has become shorter
    // since, the drop goes to the end.
    if (*row >= Table::length(lib.browser)) return roots;
    d = lib.browser.entries[static_cast<std::size_t>(*row)];
  }
  if (Data::is_all(*d)) return 0;
  // Walk up to the root that holds the row: on a root, before it; below root k, after it.
  bool below = false;
  // With roots A, B and C, a drop on B itself leaves `below` false and gives 1, so the new root
  // goes before B. A drop on a folder inside B climbs to B, sets `below` and gives 1 + 1 = 2,
  // after B. The climb ends at the All entry or where there is no parent.
  for (auto p = Library::find_parent(lib, *d); p && !Data::is_all(*p); p = Library::find_parent(lib, *p)) {
    d = p;
    below = true;
  }
  const auto& children = *Library::root(lib)->children();
  const auto it = std::find(children.begin(), children.end(), d);
  // A rescan may have replaced the folder since its row was read, so not finding it among the
  // roots is an expected case and means the end.
  if (it == children.end()) return roots;
  return static_cast<int>(it - children.begin()) + (below ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Menus

std::vector<Menu::menu_command> browser_menu(State::state& st) {
  Library::library& lib = st.library;
  // A copy of the pointer, not a reference: the playlist commands capture it and so work on the
  // folder the menu was built for, and keep it alive until then.
  const auto d = lib.current;
  const std::string x = d ? "" : " All";
  const std::string y = d && !Library::current_is_playlist(lib) ? "s" : "";
  const bool rescan = d ? rescan_one_avail(st) : rescan_all_avail(st);
  // Builds the action for one scan mode. Whether it covers one folder or all is fixed here, when
  // the menu is built, so that it agrees with the label.
  auto rescan_with = [&st, d](bool thorough) {
    return [&st, all = !d, thorough] {
      if (all) rescan_all(st, mode_of(thorough));
      else rescan_one(st, mode_of(thorough));
    };
  };
  // Captured by the Rename command, so that it opens on the row that was selected when the menu
  // was built.
  const std::optional<int> row = selected_row(lib);
  const std::string list = Library::current_is_viewlist(lib) ? "Viewlist" : "Playlist";
  const bool jobs = playlists_avail(st);
  return {
      entry(st, "Rescan" + x + " Quick", Layout::key_rescan, rescan, rescan_with(false)),
      entry(st, "Rescan" + x + " Thorough", Layout::key_rescan2, rescan, rescan_with(true)),
      separator(),
      entry(st, "Use View as Default", Layout::nokey, template_avail(st), [&st] { template_(st); }),
      entry(st, "Change View to Default", Layout::nokey, adopt_avail(st), [&st] { adopt(st); }),
      separator(),
      entry(st, "Add Root...", Layout::key_addroot, insert_avail(st), [&st] { insert(st); }),
      entry(st, "Remove Root", Layout::key_remove, remove_avail(st), [&st] { remove(st); }),
      separator(),
      entry(st, "Create Playlist...", Layout::key_createpl, create_playlist_avail(st), [&st] { create_playlist(st); }),
      entry(st, "Create Viewlist...", Layout::key_createvl, create_viewlist_avail(st), [&st] { create_viewlist(st); }),
      entry(st, "Rename", Layout::key_rename, rename_avail(st, row), [&st, row] { rename(st, row); }),
      entry(st, "Remove " + list, Layout::key_remove, remove_list_avail(st), [&st] { remove_list(st); }),
      entry(st, "Reverse Children", Layout::key_reversedir, reverse_avail(st), [&st] { reverse(st); }),
      separator(),
      entry(st, "Repair Playlist" + y + "...", Layout::nokey, jobs,
            [&st, d] { playlists_modify(Run_view::repair_dir, st, d); }),
      entry(st, "Turn Playlist" + y + " Relative...", Layout::nokey, jobs,
            [&st, d] { playlists_modify(Run_view::relative_dir, st, d); }),
      entry(st, "Turn Playlist" + y + " Absolute...", Layout::nokey, jobs,
            [&st, d] { playlists_modify(Run_view::resolve_dir, st, d); }),
      separator(),
      entry(st, "Search...", Layout::key_search, d != nullptr,
            [&st] { State::focus_edit(st.library.search, st); }),
  };
}

namespace {

// The text in the field and the search applied to the library are separate, so both have to be
// emptied; clearing one alone would leave the panes and the field in disagreement.
void clear_search(State::state& st) {
  Edit::clear(st.library.search);
  Library::set_search(st.library, "");
}

}  // namespace

std::vector<Menu::menu_command> search_menu(State::state& st) {
  Library::library& lib = st.library;
  // The same text may have been searched for more than once; the menu offers it a single time.
  const std::vector<std::string> h = nub(Edit::history(lib.search));
  std::vector<Menu::menu_command> items{
      entry(st, "Clear Search", Layout::key_clear, !lib.search.text.empty(),
            [&st] {
              clear_search(st);
              State::focus_edit(st.library.search, st);
            }),
      entry(st, "Clear Search History", Layout::key_clearhist, !h.empty(),
            [&st] {
              Library::library& l = st.library;
              Edit::clear_history(l.search);
              Data::iter_dir(
                  [&l](const std::shared_ptr<Data::dir>& d) {
                    // The views are held by shared pointer, so the changes below reach the folder
                    // itself. Folders without a stored search are left before save_dir and cause
                    // no write.
                    const auto v = d->views();
                    // A viewlist's search is its content, kept in its own file: no history.
                    if (v->search.empty() || Data::is_viewlist(*d)) return;
                    v->search.clear();
                    // The query goes together with the text beside it, so that a folder is not
                    // left with one but not the other.
                    v->query.reset();
                    Library::save_dir(l, *d);
                  },
                  Library::root(l));
              // The field of a current viewlist shows its content, which leaving it stores.
              if (l.current && Data::is_viewlist(*l.current)) Edit::set(l.search, l.current->views()->search);
              State::focus_edit(l.search, st);
            }),
  };
  if (!h.empty()) items.push_back(separator());
  // Each command captures its own copy of the text, since the local list is gone when the command
  // runs. It fills the field and applies the search, as both are needed.
  for (const auto& s : h)
    items.push_back(entry(st, "Search for " + s, Layout::nokey, true, [&st, s] {
      Edit::set(st.library.search, s);
      Library::set_search(st.library, s);
      State::focus_edit(st.library.search, st);
    }));
  return items;
}

// ---------------------------------------------------------------------------------------------
// The frame's parts

namespace {

// Draws the tree and acts on the one result the table reports for the frame: a selection, a click,
// a fold, a menu request, or else something for the drag code.
void run_tree(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  // The rows are drawn from a copy, because the callback below reads them one by one without
  // taking the lock.
  const rows snap = snapshot(lib);
  const std::string track_path = st.control.current ? st.control.current->path.str() : std::string();
  const std::optional<std::string> job = Library::rescan_busy(lib);
  const std::string spinner(Run_view::spin(st));
  // Must be read before the table runs, which can move the selection. row_change later compares
  // against this value.
  const std::optional<int> before = selected_row(lib);
  const Ui::t& ui = g.ui;
  const Ui::table_result r = Layout::browser_table(g, lib.browser, [&](int i) {
    // The table counts the live rows and the copy may be older and shorter. An index beyond its
    // end gets a blank entry instead of a read out of range.
    if (i < 0 || static_cast<std::size_t>(i) >= snap.size()) return Ui::browser_entry{};
    return pp_entry(ui, *snap[static_cast<std::size_t>(i)], track_path, job, spinner);
  });
  namespace R = Ui::Table_result;
  if (std::holds_alternative<R::Select>(r)) {
    State::focus_library(lib.browser, st);
    row_change(st, before);
  } else if (const auto* c = std::get_if<R::Click>(&r)) {
    // A click below the last row drops the folder and the pane selections directly, without
    // row_change.
    if (!c->row) {
      Library::deselect_dir(lib);
      Library::deselect_all(lib);
      Library::refresh_artists_albums_tracks(lib);
      if (left_went_down()) State::focus_library(lib.browser, st);
    } else {
      // The press is read once and used for focus, renaming and queueing alike, so that a click
      // result without a fresh press still updates the row but does none of the three.
      const bool down = left_went_down();
      if (down) State::focus_library(lib.browser, st);
      row_change(st, before);
      // Comes after row_change, so that the folder clicked with Shift is already the current one
      // when its rename begins.
      if (down && Api::Key::are_modifiers_down({Api::modifier::Shift})) rename(st, c->row);
      // A double click queues the folder with replace false, a triple click with replace true.
      if (down && (Api::Mouse::is_double_click(Api::button::Left) || Api::Mouse::is_triple_click(Api::button::Left)))
        queue_folder(st, Api::Mouse::is_triple_click(Api::button::Left));
    }
  } else if (const auto* f = std::get_if<R::Fold>(&r)) {
    std::shared_ptr<Data::dir> d;
    {
      // Only the lookup happens under the lock. fold_dir is called once it is released, with a
      // pointer that keeps the folder alive.
      std::lock_guard lock(lib.browser.mutex);
      if (f->row >= 0 && f->row < Table::length(lib.browser)) d = lib.browser.entries[static_cast<std::size_t>(f->row)];
    }
    if (d) Library::fold_dir(lib, d, !d->views()->fold);
  } else if (std::holds_alternative<R::Menu>(r)) {
    State::focus_library(lib.browser, st);
    // The row change comes before the menu is built, because the labels and the enabled commands
    // depend on the current folder.
    row_change(st, before);
    Run_menu::command_menu(st, browser_menu(st));
  } else {
    browser_row_drag(st, r);
  }
}

// The box over the renamed folder's row. It follows its folder when a scan rebuilds the rows,
// and closes when the folder has gone.
void run_rename(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  const auto d = renamed_dir();
  // The row is looked up from the folder in every frame, since a row number kept from an earlier
  // frame could by now belong to another folder.
  const std::optional<int> row = d ? Library::find_entry_dir(lib, *d) : std::nullopt;
  // The way out for all cases: ends the rename, gives the focus back to the tree and forgets the
  // folder, so that the next frame goes to run_keys again.
  auto close = [&](bool changed) {
    Library::end_rename(lib, changed);
    Edit::defocus(lib.rename_edit);
    State::focus_table(lib.browser, st);
    forget_renamed();
  };
  if (!row) {
    // The block on other input from the last frame has to be lifted here too, or the window would
    // stay modal with no box to close.
    Ui::nonmodal(g.ui);
    return close(false);
  }
  // Starts the edit when the row differs from the one on record, for instance after a scan has
  // moved the folder.
  if (row != lib.rename) Library::start_rename(lib, *row);
  // Modality is lifted while the box handles its own input and set again at the end, if the box
  // stays open. The returns in between therefore leave the window non-modal.
  Ui::nonmodal(g.ui);
  const Ui::area a = Layout::rename_area(g, lib.browser, *row, d->nest, folded_of(*d));
  Layout::rename_box(g, a);
  Layout::rename_edit(g, a, lib.rename_edit);
  if (Ui::key(g.ui, Layout::key_cancel, true)) return close(false);
  // Letting go of the left button outside the box accepts the name just as Return does; only the
  // cancel key discards it.
  const bool outside = Api::Mouse::is_released(Api::button::Left) && !Ui::mouse_inside(g.ui, a);
  if (Layout::rename_key(g, true) || outside) {
    const std::string text = lib.rename_edit.text;
    const bool changed = text != d->name();
    d->set_name(text);
    return close(changed);
  }
  Ui::modal(g.ui);
}

// Keys for the tree while no rename box is open. The All entry can be neither renamed nor folded
// from here.
void run_keys(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  if (Layout::rename_key(g, lib.browser.focus && !lib.rename_edit.focus) && !Library::current_is_all(lib))
    rename(st, selected_row(lib));
  // The null check on the current folder is needed because the tree can have the focus with no
  // folder selected.
  if (Layout::fold_key(g, lib.browser.focus) && lib.current && !Library::current_is_all(lib))
    Library::fold_dir(lib, lib.current, !lib.current->views()->fold);
}

void run_drops(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  const std::vector<std::string>& dropped = Api::Files::dropped(Ui::window(g.ui));
  if (dropped.empty()) return;
  const auto at = Layout::browser_mouse(g, lib.browser);
  // Files dropped elsewhere in the window are not for the tree. Over the tree but on no row, the
  // position becomes the end of the roots.
  if (!at) return;
  if (!Library::insert_roots(lib, dropped, drop_position(lib, at->first))) flash();
}

void run_scan_lamp(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  // Read once, so that the lamp and the decision below agree even if the scan ends in between.
  const std::optional<std::string> job = Library::rescan_busy(lib);
  Layout::scan_label(g);
  Layout::scan_indicator(g, job.has_value());
  if (!Layout::scan_button(g)) return;
  const bool shift = Api::Key::is_modifier_down(Api::modifier::Shift);
  // Purging comes before the check for a running scan, so Shift with the button clears the covers
  // even when no new scan can be started.
  if (shift) Library::purge_covers(lib);
  if (job) return;
  const std::optional<int> row = selected_row(lib);
  // With no row selected the whole library is scanned, otherwise the current folder if it is a
  // plain directory. For a playlist or viewlist the button starts no scan.
  if (!row) {
    Library::rescan_root(lib, mode_of(shift));
  } else if (lib.current && Data::is_dir(*lib.current)) {
    Library::rescan_dirs(lib, mode_of(shift), {lib.current});
  }
}

void run_view_toggles(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  const std::shared_ptr<Data::dir> cur = lib.current;
  std::shared_ptr<Data::dir> d = cur;
  // With no folder current, the lamps take their state from the views of the first row, or from
  // fresh default views if the tree is empty.
  if (!d) {
    std::lock_guard lock(lib.browser.mutex);
    if (Table::length(lib.browser) > 0) d = lib.browser.entries[0];
  }
  const std::shared_ptr<Library::views> v = d ? d->views() : Library::make_views();
  using Lv = Library::view Library::views::*;
  // One row per pane: a member pointer to its view and its layout functions, so that a single loop
  // serves all three.
  struct pane {
    Lv view;
    void (*label)(const Geometry::t&);
    bool (*button)(const Geometry::t&, std::optional<bool>);
  };
  const pane panes[] = {{&Library::views::artists, Layout::artists_label, Layout::artists_button},
                        {&Library::views::albums, Layout::albums_label, Layout::albums_button},
                        {&Library::views::tracks, Layout::tracks_label, Layout::tracks_button}};
  for (int k = 0; k < 3; ++k) {
    const pane& p = panes[k];
    p.label(g);
    const auto shown = ((*v).*p.view).shown;
    if (k == 0) {
      // The artists pane is either shown as a table or hidden, so one lamp is enough; the other
      // two have one lamp for Table and one for Grid.
      Layout::artists_indicator(g, cur && shown.has_value());
    } else {
      const bool table = shown == Library::display::Table, grid = shown == Library::display::Grid;
      if (k == 1) {
        Layout::albums_indicator1(g, table);
        Layout::albums_indicator2(g, grid);
      } else {
        Layout::tracks_indicator1(g, table);
        Layout::tracks_indicator2(g, grid);
      }
    }
    // An empty state goes to the button when there is no current folder, and the check below then
    // ignores whatever it returns.
    const std::optional<bool> state = cur ? std::optional<bool>(shown.has_value()) : std::nullopt;
    const bool after = p.button(g, state);
    if (!cur || after == shown.has_value()) continue;
    auto& view = (*v).*p.view;
    // For albums and tracks the button's new value only signals a press; the next display comes
    // from the cycle. From Table the button would say off, but the pane goes on to Grid.
    view.shown = k == 0 ? (after ? std::optional(Library::display::Table) : std::nullopt) : cycle_shown(view.shown);
    v->custom = true;
    // At least one pane stays visible: if only tracks are shown, as a Grid, the next press would
    // hide them, so they return to Table instead.
    if (nothing_shown(*v)) view.shown = Library::display::Table;
    if (!view.shown) {
      // A selection in a hidden pane would go on filtering unseen. The result says whether there
      // was one, so that the dependent panes are refreshed only if needed; the lock is released
      // before that.
      auto clear = [](auto& t) {
        std::lock_guard lock(t.mutex);
        if (!Table::has_selection(t)) return false;
        Table::deselect_all(t);
        return true;
      };
      if (k == 0 && clear(lib.artists)) Library::refresh_albums_tracks(lib);
      else if (k == 1 && clear(lib.albums)) Library::refresh_tracks(lib);
      else if (k == 2) clear(lib.tracks);
    }
    Library::save_dir(lib, *cur);
  }
}

void run_search(State::state& st) {
  Library::library& lib = st.library;
  const Geometry::t& g = st.geometry;
  Layout::search_label(g);
  Layout::search_box(g);
  if (!lib.current) return;
  if (Layout::search_key(g)) {
    Library::focus_search(lib);
  } else if (Layout::search_button(g)) {
    if (!lib.search.text.empty()) clear_search(st);
    Library::focus_search(lib);
  }
  // Taken after the button was handled, because clear_search has already applied the empty search.
  // A difference further down thus comes from typing in the field.
  const std::string before = lib.search.text;
  Layout::search_edit(g, lib.search);
  if (lib.search.focus) {
    // The order matters: first everything loses the focus, then the search field gets it back and
    // is the one place that has it.
    State::defocus_all(st);
    Library::focus_search(lib);
  }
  if (lib.search.text != before) Library::set_search(lib, lib.search.text);
  if (Layout::search_context(g)) Run_menu::command_menu(st, search_menu(st));
}

}  // namespace

void run_browser(State::state& st) {
  const Geometry::t& g = st.geometry;
  Layout::browser_pane(g);
  // The spinner is part of the row text, so the table must be marked for redrawing whenever it
  // turns; without a running scan there is nothing to turn.
  if (Library::rescan_busy(st.library) && Run_view::spin_changed(st)) {
    std::lock_guard lock(st.library.browser.mutex);
    Table::dirty(st.library.browser);
  }
  // The tree comes first because the rename box lies over one of its rows, and because a rename
  // started in it can show its box in the same frame.
  run_tree(st);
  // The Return that closes the box must not open it again in the same frame.
  if (renamed_dir()) run_rename(st);
  else run_keys(st);
  run_drops(st);
  // Asked after the tree, the rename, the keys and the drops, so that a failure in one of them is
  // shown in the same frame.
  if (take_flash()) Layout::browser_error_box(g);
  run_scan_lamp(st);
  run_view_toggles(st);
  run_search(st);
}

}  // namespace Run_library
