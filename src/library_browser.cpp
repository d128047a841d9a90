// The browser: the rows of the library tree, the current folder with its search, the focus among
// the browser, the search field and the three panes, the edits of the tree's order and folds
// that the user makes, and the tests of what kind of folder is current. Main thread only.
#include <algorithm>
#include <stdexcept>

#include "library.hpp"

namespace Library {

// =============================================================================================
// Focus

void defocus(library& lib) {
  // The browser table is changed without a lock, while each pane below is changed under its own
  // mutex.
  Table::defocus(lib.browser);
  // Each pane's lock is released before the next is taken, so two pane mutexes are never held
  // together here.
  auto off = [](auto& table) {
    std::lock_guard lock(table.mutex);
    Table::defocus(table);
  };
  off(lib.artists);
  off(lib.albums);
  off(lib.tracks);
  Edit::defocus(lib.search);
}

namespace {

// The order matters: defocus locks every pane itself, this one included, so it must finish before
// this pane's mutex is taken. Locking first would take the same mutex twice on one thread.
template <class T>
void focus_pane(library& lib, Table::table<T>& table) {
  defocus(lib);
  std::lock_guard lock(table.mutex);
  Table::focus(table);
}

}  // namespace

void focus_browser(library& lib) {
  defocus(lib);
  Table::focus(lib.browser);
}
void focus_artists(library& lib) { focus_pane(lib, lib.artists); }
void focus_albums(library& lib) { focus_pane(lib, lib.albums); }
void focus_tracks(library& lib) { focus_pane(lib, lib.tracks); }
void focus_search(library& lib) {
  defocus(lib);
  Edit::focus(lib.search);
}

// =============================================================================================
// Current folder

namespace {

void clear_browser_selection(library& lib) {
  Table::deselect_all(lib.browser);
  Table::reset_selected(lib.browser, {});
}

}  // namespace

// Brings the parsed query in line with the search text. An empty text resets the query, a valid
// one stores the parsed result, and a bad one shows the message and stores false_query, so the
// query is then set although parsing failed.
void update_view_query(library& lib, Data::dir& d) {
  auto v = d.views();
  if (!v) {
    v = make_views_for(lib, d.path.str());
    d.set_views(v);
  }
  if (v->search.empty()) {
    clear_error(lib);
    v->query.reset();
    return;
  }
  Query::result<Query::query> parsed = Query::parse_query(v->search);
  if (parsed.ok) {
    clear_error(lib);
    v->query = std::move(*parsed.ok);
  } else {
    error(lib, parsed.error + " in search query");
    v->query = Query::false_query;
  }
}

void set_dir_opt(library& lib, std::shared_ptr<Data::dir> d) {
  if (lib.current) {
    // Text typed for the folder being left is kept in its views, and saved only if it differs.
    // This has to come before Edit::set below overwrites the field.
    if (auto v = lib.current->views(); v && lib.search.text != v->search) {
      v->search = lib.search.text;
      save_dir(lib, *lib.current);
    }
  }
  clear_browser_selection(lib);
  {
    // The undo steps were recorded for the folder being left and must not carry over to the next
    // one's tracks.
    std::lock_guard lock(lib.tracks.mutex);
    Table::clear_undo(lib.tracks);
  }
  lib.current = std::move(d);
  // With a null folder the selection and undo steps are already cleared, but the search field
  // keeps its text.
  if (!lib.current) return;
  Data::dir& folder = *lib.current;
  // Must run before views() is read: the result is dereferenced without a test, so the folder
  // needs its views by then.
  load_dir(lib, folder);
  auto v = folder.views();
  Edit::set(lib.search, v->search);
  Edit::scroll(lib.search, 0);
  // An already parsed query is reused. After a failed parse the query holds false_query, so coming
  // back to the folder does not parse or report the error again.
  if (!v->query) update_view_query(lib, folder);
}

void select_dir(library& lib, int row) {
  // The pointer is copied, so the folder stays alive even if the rows are rebuilt during the call.
  // A negative row turns into a huge index, which at() rejects as out of range.
  std::shared_ptr<Data::dir> d = lib.browser.entries.at(static_cast<std::size_t>(row));
  if (d == lib.current) return;
  set_dir_opt(lib, d);
  // Selected only now, because set_dir_opt clears the browser's selection.
  Table::select(lib.browser, row, row);
  if (Data::is_playlist(*d)) rescan_playlist(lib, scan_mode::Thorough, d);
  else if (Data::is_viewlist(*d)) rescan_viewlist(lib, scan_mode::Thorough, d);
}

void deselect_dir(library& lib) { set_dir_opt(lib, nullptr); }

std::optional<int> selected_dir(const library& lib) { return Table::first_selected(lib.browser); }

int length_browser(const library& lib) { return Table::length(lib.browser); }

// =============================================================================================
// Rows and tree

void refresh_browser(library& lib) {
  // Rows are replaced wholesale, so the selection is saved first and matched again by path, which
  // survives a record being replaced.
  std::vector<std::shared_ptr<Data::dir>> saved = Table::save_selection(lib.browser);
  std::vector<std::shared_ptr<Data::dir>> rows;
  const std::string current_path = lib.current ? lib.current->path.str() : std::string();
  auto visit = [&](const std::shared_ptr<Data::dir>& d) {
    rows.push_back(d);
    // A rescan may have replaced the record of the current folder.
    if (lib.current && d->path == current_path) lib.current = d;
  };
  // Pre-order with an explicit stack: folders from disk may nest deeply.
  const std::shared_ptr<Data::dir> all = root(lib);
  // Each level holds its child array and the index of the next child. Holding the array keeps it
  // valid if set_children swaps in another one. A root with children A and B, where A holds A1,
  // gives the rows root, A, A1, B.
  std::vector<std::pair<Data::dir_array, std::size_t>> stack;
  auto enter = [&stack](const Data::dir& d) {
    auto v = d.views();
    // A folder without views counts as open. A folded one still gets its own row, but nothing
    // below it is visited.
    if (!v || !v->fold) stack.emplace_back(d.children(), 0);
  };
  visit(all);
  enter(*all);
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next == children->size()) {
      stack.pop_back();
      continue;
    }
    // The child is copied and the index advanced before enter, which may grow the stack and leave
    // both references dangling.
    std::shared_ptr<Data::dir> child = (*children)[next++];
    visit(child);
    enter(*child);
  }
  Table::set(lib.browser, std::move(rows));
  Table::restore_selection(lib.browser, saved,
                           [](const std::shared_ptr<Data::dir>& d) { return d->path; });
}

namespace {

std::shared_ptr<Data::dir> child_with_path(const Data::dir& parent, const std::string& path) {
  const Data::dir_array children = parent.children();
  for (const auto& child : *children)
    if (child->path == path) return child;
  return nullptr;
}

// The folder that holds a playlist or viewlist, rescanned now; null (and the message shown)
// when the library does not hold it.
std::shared_ptr<Data::dir> rescan_parent(library& lib, const std::string& path,
                                         const char* missing) {
  std::string parent_path = Data::parent_path(path);
  auto parent = find_dir(lib, parent_path);
  if (!parent) {
    error(lib, missing);
    return nullptr;
  }
  rescan_dir_(lib, scan_mode::VeryQuick, parent);
  refresh_browser(lib);
  return parent;
}

}  // namespace

// Null means either that the parent is not in the library or that the rescan did not turn up the
// path.
std::shared_ptr<Data::dir> insert_dir(library& lib, const std::string& path) {
  auto parent = rescan_parent(lib, path, "Cannot find directory in library");
  return parent ? child_with_path(*parent, path) : nullptr;
}

// Deletes nothing itself: it rescans the parent and returns true only if the path is no longer
// among its children. An unknown parent gives false.
bool remove_dir(library& lib, const std::string& path) {
  auto parent = rescan_parent(lib, path, "Cannot find directory in library anymore");
  return parent && !child_with_path(*parent, path);
}

// Both positions are indexes among the folder's children, not browser rows. Out of range gives
// false; equal positions give true with nothing changed.
bool move_dir(library& lib, Data::dir& d, int from, int to) {
  {
    // Held from reading the children to setting them, so that a change made in between under the
    // same lock is not lost. It is released before the browser is refreshed.
    std::lock_guard lock(lib.tree_lock);
    const Data::dir_array old = d.children();
    const int n = static_cast<int>(old->size());
    if (from < 0 || from >= n || to < 0 || to >= n) return false;
    if (from == to) return true;
    std::vector<std::shared_ptr<Data::dir>> children(*old);
    auto first = children.begin();
    // The folders in between shift by one. With A B C D E, moving 1 to 3 gives A C D B E, and
    // moving 3 to 1 gives A D B C E.
    if (from < to) std::rotate(first + from, first + from + 1, first + to + 1);
    else std::rotate(first + to, first + from, first + from + 1);
    d.set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
        std::move(children)));
  }
  lib.scan.dirty = true;
  refresh_browser(lib);
  return true;
}

void reverse_dir(library& lib, Data::dir& d) {
  {
    std::lock_guard lock(lib.tree_lock);
    const Data::dir_array old = d.children();
    // The shared array is const, so a reversed copy replaces it and readers holding the old one
    // are undisturbed.
    d.set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
        old->rbegin(), old->rend()));
  }
  save_dir(lib, d);
  lib.scan.dirty = true;
  refresh_browser(lib);
}

void fold_dir(library& lib, const std::shared_ptr<Data::dir>& d, bool fold) {
  auto v = d->views();
  if (!v) {
    v = make_views_for(lib, d->path.str());
    d->set_views(v);
  }
  // Besides skipping needless saves, this ends the recursion below at the first parent that is
  // already open.
  if (v->fold == fold) return;
  v->fold = fold;
  save_dir(lib, *d);
  save_browser(lib);
  refresh_browser(lib);
  if (!lib.current) return;
  if (fold) {
    if (!lib.current->path.starts_with(d->path)) return;
    // The current folder's row may have vanished into the fold, so the folded folder becomes
    // current. If it already was, select_dir returns at once.
    if (auto row = find_entry_dir(lib, *d)) select_dir(lib, *row);
    refresh_artists_albums_tracks(lib, true);
    return;
  }
  // The rows are rebuilt a while after a scan, so a row may still show a folder whose parent the
  // scan has removed: the walk up ends there.
  if (d->parent && !d->parent->empty()) {
    if (auto parent = find_dir(lib, *d->parent)) fold_dir(lib, parent, false);
  }
  // Opening folders changes the rows, so the current folder's row is looked up afresh. Only the
  // highlight moves; the folder is not loaded again.
  if (auto row = find_entry_dir(lib, *lib.current)) {
    clear_browser_selection(lib);
    Table::select(lib.browser, *row, *row);
  }
}

// =============================================================================================
// Kind of the current folder

bool current_is(dir_test test, const library& lib) { return lib.current && test(*lib.current); }

bool current_is_all(const library& lib) { return current_is(Data::is_all, lib); }
bool current_is_root(const library& lib) { return current_is(Data::is_root, lib); }
bool current_is_dir(const library& lib) { return current_is(Data::is_dir, lib); }
bool current_is_album(const library& lib) { return current_is(Data::is_album, lib); }
bool current_is_playlist(const library& lib) { return current_is(Data::is_playlist, lib); }
bool current_is_viewlist(const library& lib) { return current_is(Data::is_viewlist, lib); }

namespace {

bool tracks_shown(const Data::dir& d) {
  auto v = d.views();
  return v && v->tracks.shown.has_value();
}

}  // namespace

bool current_is_shown_playlist(const library& lib) {
  return current_is([](const Data::dir& d) { return Data::is_playlist(d) && tracks_shown(d); },
                    lib);
}

bool current_is_shown_viewlist(const library& lib) {
  return current_is([](const Data::dir& d) { return Data::is_viewlist(d) && tracks_shown(d); },
                    lib);
}

bool current_is_plain_playlist(const library& lib) {
  return current_is(
      [](const Data::dir& d) {
        // tracks_shown also establishes that the views exist, which the lines below rely on.
        if (!Data::is_playlist(d) || !tracks_shown(d)) return false;
        auto v = d.views();
        const Data::sorting& sort = v->tracks.sort;
        // Only the first sort key counts: Pos ascending followed by other keys passes, Pos
        // descending fails. Emptiness is tested first because front() needs an element.
        return v->search.empty() && !sort.empty() &&
               sort.front() == std::pair{Data::attr::Pos, Data::order::Asc};
      },
      lib);
}

}  // namespace Library
