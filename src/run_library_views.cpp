// The library's views: where the artists, albums and tracks panes stand, and what each pane does
// with its widget's answer (selection, sorting, column edits, menus, queueing, the cover popup,
// drags and drops).
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "data_attr.hpp"
#include "layout.hpp"
#include "run_library.hpp"
#include "run_menu.hpp"
#include "run_view.hpp"
#include "track.hpp"

namespace Run_library {

namespace {

using track_ptr = std::shared_ptr<Data::track>;
using album_ptr = std::shared_ptr<Data::album>;
namespace R = Ui::Table_result;

// The empty tables a pane shows while its rows are being refilled. Made once and never freed:
// their render caches hold textures that must not outlive the window at exit.
template <class T>
Table::table<T>& placeholder() {
  // A static local in a template exists once per row type, so artists, albums and tracks each get
  // an empty table of their own.
  static auto* t = new Table::table<T>(nullptr, 0);
  return *t;
}

// The rows are copied under the mutex, so a caller can walk the result after the lock is gone and
// while the table is refilled. For albums and tracks only the shared pointers are copied, and
// these keep the records alive.
template <class T>
std::vector<T> copy_entries(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return t.entries;
}

// Drops a selection that covers some but not all rows and tells whether it did. With 10 rows, 3
// selected gives a cleared table and true; 0 or 10 selected leaves the table alone and gives
// false. The caller must refill the dependent tables itself after true.
template <class T>
bool clear_partial(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  const int n = Table::num_selected(t);
  if (n == 0 || n == Table::length(t)) return false;
  Table::deselect_all(t);
  return true;
}

// Type-ahead reads the rows in order, each a record somewhere on the heap whose lock waits for it
// to arrive from memory: asking for the records of rows ahead overlaps those waits.
template <class T>
void fetch_ahead(const std::vector<std::shared_ptr<T>>& rows, int i) {
  // A negative index has to stop here: cast to size_t, -1 would become the largest index there is.
  if (i >= 0) Data::prefetch_display_texts(rows, static_cast<std::size_t>(i));
}
// Overload resolution prefers the shared_ptr version above where it fits, so this one is left for
// artists, whose rows are values in the vector.
template <class T>
void fetch_ahead(const std::vector<T>&, int) {}  // rows held in place

// What differs between the three panes; everything else is one controller.
struct artists_pane {
  using row = Data::artist;
  static constexpr view_kind kind = view_kind::Artists;
  // A pointer to member: (*views).*K::view picks this pane's settings out of whichever folder is
  // shown, so the shared code needs no switch.
  static constexpr Library::view Library::views::*view = &Library::views::artists;
  static Table::table<row>& table(Library::library& lib) { return lib.artists; }
  static bool busy(Library::library& lib) { return Library::refresh_artists_busy(lib); }
  // Refills what depends on this pane's selection. The chain runs from artists to albums to
  // tracks, so each pane refreshes only those after it, and the tracks pane has nothing to do.
  static void refresh(Library::library& lib) { Library::refresh_albums_tracks(lib); }
  static void reorder(Library::library& lib) { Library::reorder_artists(lib); }
  static int cell(const Geometry::t&) { return 1; }
  static std::string text(const row& x, Data::attr a) { return Data::artist_attr_string(x, a); }
  static void text_at(Library::library&, const std::vector<row>& rows, std::size_t i, Data::attr a,
                      std::string& out) {
    fetch_ahead(rows, static_cast<int>(i));
    out = text(rows[i], a);
  }
  static std::optional<Data::attr> unique(Library::library&) { return Data::attr::Artist; }
  static std::vector<Data::attr> attrs() { return {Data::artist_attrs.begin(), Data::artist_attrs.end()}; }
  // Artists have no cover, caption or popup subject; the empty answers let the shared printing and
  // click code run without a special case.
  static std::string cover_path(const row&) { return {}; }
  static std::string caption(const row&) { return {}; }
  static Api::color colour(State::state& st, const row&) { return Ui::text_color(st.geometry.ui); }
  static std::optional<State::popup_subject> subject(const row&) { return std::nullopt; }
  static Run_view::view view_record(State::state& st) { return Run_view::artists_view(st); }
};

struct albums_pane {
  using row = album_ptr;
  static constexpr view_kind kind = view_kind::Albums;
  static constexpr Library::view Library::views::*view = &Library::views::albums;
  static Table::table<row>& table(Library::library& lib) { return lib.albums; }
  static bool busy(Library::library& lib) { return Library::refresh_albums_busy(lib); }
  static void refresh(Library::library& lib) { Library::refresh_tracks(lib); }
  static void reorder(Library::library& lib) { Library::reorder_albums(lib); }
  static int cell(const Geometry::t& g) { return g.album_grid; }
  static std::string text(const row& x, Data::attr a) { return Data::album_attr_string(*x, a); }
  static void text_at(Library::library&, const std::vector<row>& rows, std::size_t i, Data::attr a,
                      std::string& out) {
    fetch_ahead(rows, static_cast<int>(i));
    out = text(rows[i], a);
  }
  static std::optional<Data::attr> unique(Library::library&) { return std::nullopt; }
  static std::vector<Data::attr> attrs() { return {Data::album_attrs.begin(), Data::album_attrs.end()}; }
  static std::string cover_path(const row& x) { return x->path; }
  static std::string caption(const row& x) { return text_of(*x); }
  static Api::color colour(State::state& st, const row&) { return Ui::text_color(st.geometry.ui); }
  static std::optional<State::popup_subject> subject(const row& x) { return State::popup_subject{x}; }
  static Run_view::view view_record(State::state& st) { return Run_view::albums_view(st); }
};

struct tracks_pane {
  using row = track_ptr;
  static constexpr view_kind kind = view_kind::Tracks;
  static constexpr Library::view Library::views::*view = &Library::views::tracks;
  static Table::table<row>& table(Library::library& lib) { return lib.tracks; }
  static bool busy(Library::library& lib) { return Library::refresh_tracks_busy(lib); }
  static void refresh(Library::library&) {}
  static void reorder(Library::library& lib) { Library::reorder_tracks(lib); }
  static int cell(const Geometry::t& g) { return g.track_grid; }
  static std::string text(const row& x, Data::attr a) { return Data::track_attr_string(*x, a); }
  // Type-ahead reads every row: the pane keeps the texts it read (and fetches ahead the rows
  // it reads from their tracks).
  static void text_at(Library::library& lib, const std::vector<row>& rows, std::size_t i, Data::attr a,
                      std::string& out) {
    lib.tracks_texts.text(rows, i, a, out);
  }
  static std::optional<Data::attr> unique(Library::library& lib) {
    // Either kind of list selects Pos, since || binds tighter than the conditional. The answer
    // depends on the folder that is current at the time of the click, so it is asked for then and
    // not stored.
    return Library::current_is_playlist(lib) || Library::current_is_viewlist(lib) ? Data::attr::Pos
                                                                                  : Data::attr::FilePath;
  }
  static std::vector<Data::attr> attrs() { return {Data::track_attrs.begin(), Data::track_attrs.end()}; }
  static std::string cover_path(const row& x) { return x->path.str(); }
  static std::string caption(const row& x) { return text_of(*x); }
  static Api::color colour(State::state& st, const row& x) { return color_of(st, x); }
  static std::optional<State::popup_subject> subject(const row& x) { return State::popup_subject{x}; }
  static Run_view::view view_record(State::state& st) { return Run_view::tracks_view(st); }
};

// Turns a kind known at run time into a pane type known at compile time. The object passed to f is
// empty and only its type matters; callers recover it with decltype. As the return type is
// deduced, f must return the same type for all three panes. Tracks is handled after the switch, so
// every path returns.
template <class F>
decltype(auto) with_kind(view_kind k, F&& f) {
  switch (k) {
    case view_kind::Artists: return f(artists_pane{});
    case view_kind::Albums: return f(albums_pane{});
    case view_kind::Tracks: break;
  }
  return f(tracks_pane{});
}

// Compares pointers, not contents. The null test comes first because lib.current may itself be
// null, and two nulls would otherwise count as a match.
bool is_library_folder(Library::library& lib, const std::shared_ptr<Data::dir>& d) {
  return d && (d == lib.current || d == Library::root(lib));
}

// Every change the user makes to a pane's settings is the folder's own from then on.
void save_custom(Library::library& lib, const std::shared_ptr<Data::dir>& folder, Library::views& views) {
  // The mark is set whether or not the folder is saved. A folder that is neither the current one
  // nor the root, such as the stand-alone one views_folder can make, keeps the change in memory
  // only.
  views.custom = true;
  if (is_library_folder(lib, folder)) Library::save_dir(lib, *folder);
}

// Used for the column layout only; every alignment other than Right is shown as Left.
Ui::alignment alignment_of(Data::attr a) {
  return Library::attr_align(a) == Library::align::Right ? Ui::alignment::Right : Ui::alignment::Left;
}

// What one frame of a pane works with: the folder's settings, the table shown, its mode.
template <class K>
struct frame_view {
  std::shared_ptr<Data::dir> folder;
  std::shared_ptr<Library::views> views;  // kept: a reload may give the folder new settings
  // Refers into the object that views owns, so it stays valid just as long as that pointer is
  // held. Copy the pointer along with it if the settings must outlive the frame.
  Library::view& settings;
  Table::table<typename K::row>& shown;
  Library::display mode;
};

// The busy flag is passed in rather than asked for here, so that run_pane uses one answer for both
// the table it shows and the spinner. While busy, the widget and the handlers see the empty
// placeholder, and so no row of a half-filled table can be clicked.
template <class K>
frame_view<K> frame_of(State::state& st, const std::shared_ptr<Data::dir>& folder, bool busy) {
  std::shared_ptr<Library::views> views = folder->views();
  Library::view& settings = (*views).*K::view;
  // A pane placed although its setting hides it (no current folder, playlist pane closed) is a table.
  return {folder, views, settings, busy ? placeholder<typename K::row>() : K::table(st.library),
          settings.shown.value_or(Library::display::Table)};
}

// Builds one cell per column, in column order, plus the colour of the whole row. It takes the
// columns as an argument instead of reading the settings, because run_pane hands it the copy made
// at the start of the frame.
template <class K>
std::pair<Api::color, std::vector<Ui::cell>> print_row(State::state& st, const typename K::row& x,
                                                       const std::vector<Library::column>& columns) {
  Library::library& lib = st.library;
  std::vector<Ui::cell> cells;
  cells.reserve(columns.size());
  for (const auto& [a, width] : columns) {
    if (a != Data::attr::Cover) {
      cells.push_back(Ui::Cell::Text{K::text(x, a)});
    } else if (lib.covers_active) {
      // The cell shows the picture across the column's width.
      Api::texture image = Library::load_cover(lib, Ui::window(st.geometry.ui), K::cover_path(x), {width, 0});
      // A cover that gives no picture still gets an empty cell. Leaving it out would shift every
      // later cell one column to the left.
      if (image) cells.push_back(Ui::Cell::Image{image});
      else cells.push_back(Ui::Cell::Text{});
    } else {
      cells.push_back(Ui::Cell::Text{});
    }
  }
  return {K::colour(st, x), std::move(cells)};
}

// The text of cell (i, column) as print_row prints it, into `out`, for type-ahead: false for a
// cover or past the columns.
template <class K>
bool print_text(Library::library& lib, const std::vector<typename K::row>& rows, int i,
                const std::vector<Library::column>& columns, int column, std::string& out) {
  // A bad row is a caller's error and throws, while a bad column is an ordinary answer of false.
  // With 4 columns, column 4 or -1 gives false and leaves out untouched.
  if (i < 0 || static_cast<std::size_t>(i) >= rows.size()) throw std::out_of_range("print_text: no such row");
  if (column < 0 || static_cast<std::size_t>(column) >= columns.size()) return false;
  const Data::attr a = columns[static_cast<std::size_t>(column)].first;
  if (a == Data::attr::Cover) return false;
  K::text_at(lib, rows, static_cast<std::size_t>(i), a, out);
  return true;
}

// The grid's counterpart of print_row: a square picture with the pane's cell size on both sides,
// the colour and the caption. Unlike a table cell, it falls back to the general no-cover picture,
// so a grid cell is not left blank.
template <class K>
std::tuple<Api::texture, Api::color, std::string> print_cell(State::state& st, const typename K::row& x) {
  const int cell = K::cell(st.geometry);
  Api::texture image = Library::load_cover(st.library, Ui::window(st.geometry.ui), K::cover_path(x), {cell, cell});
  if (!image) image = Ui::nocover(st.geometry.ui);
  return {image, K::colour(st, x), K::caption(x)};
}

// Row i of the table, read under its mutex; none past the end.
template <class T>
std::optional<T> row_at(Table::table<T>& t, std::optional<int> i) {
  // The row is returned by value, so the caller can open a popup or build a menu with it after the
  // mutex has been released.
  std::lock_guard lock(t.mutex);
  if (!i || *i < 0 || *i >= Table::length(t)) return std::nullopt;
  return t.entries[static_cast<std::size_t>(*i)];
}

// A copy, not a reference: run_pane takes one before the widget runs, and act compares it with the
// selection afterwards to learn whether the answer changed it.
template <class T>
Table::IntSet selection_of(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return t.selected;
}

// Only the tracks pane of a plain playlist takes edits. This test alone decides on the edit menu
// and on moves by R::Move; drags need the stricter reorderable below.
bool editable(State::state& st, view_kind k) {
  return k == view_kind::Tracks && Library::current_is_plain_playlist(st.library);
}

// Whether a drag in the pane reorders the playlist: only while the rows are the whole list. An
// artist or album selection shows part of it, and a snapshot of those rows, restored by the
// drag's undo, would become the whole playlist.
bool reorderable(State::state& st, view_kind k) {
  return editable(st, k) && !Library::narrowed(st.library);
}

// The tracks a double click queues or a drag carries: the tracks pane's selection from the
// tracks pane, its every row from the other two.
std::vector<track_ptr> carried(State::state& st, view_kind k) {
  // Selecting an artist or album narrows the tracks table to match, so for those panes its full
  // contents are what the user picked.
  if (k == view_kind::Tracks) return Library::selected(st.library);
  return copy_entries(st.library.tracks);
}

// A double click right after a selection change finds the panes being refilled: refill what the
// queue reads now, so that it gets every track, not what the refresher has reached.
void refill_for_queue(Library::library& lib, bool cleared) {
  // The tests go from the head of the chain down, and the first busy stage decides: refilling
  // artists covers albums and tracks too, and refilling albums covers tracks. When a partial album
  // selection was just cleared, the tracks still reflect it, so they are refilled even if no
  // refresher is at work.
  if (Library::refresh_artists_busy(lib)) Library::refresh_artists_albums_tracks_sync(lib);
  else if (Library::refresh_albums_busy(lib)) Library::refresh_albums_tracks_sync(lib);
  else if (cleared || Library::refresh_tracks_busy(lib)) Library::refresh_tracks_sync(lib);
}

// A double or triple click queues tracks and ends there; a plain press gives the pane the focus
// and may open the cover popup. Dependent panes are refreshed only if the selection changed.
template <class K>
void click(State::state& st, const frame_view<K>& fv, const R::Click& c, const view_input& in, bool changed) {
  Library::library& lib = st.library;
  if (in.left_pressed && (in.double_click || in.triple_click) && c.row) {
    // The tracks pane queues its own selection, which is already in place, so only the other two
    // need the tracks table brought up to date first.
    if (K::kind != view_kind::Tracks) {
      // Only the artists pane has a dependent table that a queue must not be narrowed by.
      const bool cleared = K::kind == view_kind::Artists && clear_partial(lib.albums);
      refill_for_queue(lib, cleared);
    }
    // The tracks are read after the refill above; read earlier, they could belong to the previous
    // selection. The last argument tells a triple click from a double one.
    Run_view::queue_on_playlist(st, carried(st, K::kind), in.triple_click);
    return;
  }
  if (in.left_pressed) {
    State::focus_library(fv.shown, st);
    // The popup opens only in a table and only on a cover column. The column is checked against
    // the current settings before it is used as an index; a negative one becomes huge in the cast
    // and fails the same test.
    if (fv.mode == Library::display::Table && c.row && c.column &&
        static_cast<std::size_t>(*c.column) < fv.settings.columns.size() &&
        fv.settings.columns[static_cast<std::size_t>(*c.column)].first == Data::attr::Cover)
      if (auto x = row_at(fv.shown, c.row))
        if (auto subject = K::subject(*x)) Run_menu::popup(st, *subject);
  }
  if (changed) K::refresh(lib);
}

template <class K>
void context_menu(State::state& st, const frame_view<K>& fv, const R::Menu& m, bool changed) {
  State::focus_library(fv.shown, st);
  // Opening the menu can go with a new selection, so the dependent panes are refreshed before the
  // menu is built.
  if (changed) K::refresh(st.library);
  std::vector<std::string> words;
  if (m.column && static_cast<std::size_t>(*m.column) < fv.settings.columns.size()) {
    const Data::attr a = fv.settings.columns[static_cast<std::size_t>(*m.column)].first;
    if (auto x = row_at(fv.shown, m.row)) {
      // A cover column has no text to offer. Neither it nor an empty cell adds a word, so the menu
      // gets either one non-empty word or none.
      std::string text = a == Data::attr::Cover ? std::string() : K::text(*x, a);
      if (!text.empty()) words.push_back(std::move(text));
    }
  }
  const Run_view::view v = K::view_record(st);
  // Only the edit menu is told the row that was hit, which is empty when the answer carried none.
  if (editable(st, K::kind)) Run_view::edit_menu(st, v, words, m.row);
  else Run_view::list_menu(st, v, words);
}

template <class K>
void header_menu(State::state& st, const frame_view<K>& fv, std::optional<int> column) {
  State::focus_library(fv.shown, st);
  const auto& columns = fv.settings.columns;
  std::vector<Data::attr> shown;
  for (const auto& c : columns) shown.push_back(c.first);
  std::vector<Data::attr> removable;
  // Without a column under the pointer, the position is one past the last and nothing is
  // removable. With 5 columns, a click on column 2 gives position 2 and that column's attribute as
  // removable; a click beside them gives position 5 and an empty list.
  int p = static_cast<int>(columns.size());
  if (column && *column >= 0 && static_cast<std::size_t>(*column) < columns.size()) {
    p = *column;
    removable.push_back(columns[static_cast<std::size_t>(*column)].first);
  }
  Run_menu::header_menu(st, fv.views, K::view, p, std::move(removable), Data::diff_attrs(K::attrs(), shown));
}

// Rows of a plain playlist dragged inside the pane move in it as one undo step; while the
// pointer is outside, the playlist shows (and keeps) its old order.
void drag(State::state& st, view_kind k, const R::Drag& d, const view_input& in, bool has_selection) {
  Library::library& lib = st.library;
  // A drag with a modifier held, with nothing selected or with an empty library is ignored before
  // any undo step is touched.
  if (in.any_modifier() || !has_selection || Library::length(lib) == 0) return;
  // Outward, the step that leaves the pane, counts as outside; Inward, the step that returns, does
  // not.
  const bool out = d.place == Ui::place::Outside || d.place == Ui::place::Outward;
  const bool edit = reorderable(st, k);
  if (d.motion != Ui::motion::Unmoved) Run_view::set_drop_cursor(st);
  // Where the drag cannot reorder, the playlist and browser are told of it even inside the pane.
  // Where it can, they hear of it only once the pointer is out, so that moving rows is not also
  // taken for a drop elsewhere.
  if (out || !edit) {
    Run_view::drag_on_playlist(st);
    drag_on_browser(st);
  }
  if (!edit) return;
  Table::table<track_ptr>& tracks = lib.tracks;
  if (d.motion == Ui::motion::Moving) {
    std::lock_guard lock(tracks.mutex);
    // This snapshot is the order that the drag as a whole goes back to. The steps that single
    // moves add are removed again further down.
    Table::push_undo(tracks);
  }
  // Leaving the pane undoes the moves made so far and saves the old order; coming back redoes
  // them. The undo moves the new order to the redo side, where drop finds it if the button is
  // released outside.
  if (d.place == Ui::place::Inward) {
    Library::redo(lib);
  } else if (d.place == Ui::place::Outward) {
    Library::undo(lib);
    Library::save_playlist(lib);
  }
  if (d.delta != 0 && !out) {
    // Each count takes the mutex for itself and lets it go, so it is not held across the call to
    // move_selected.
    auto undos = [&tracks] {
      std::lock_guard lock(tracks.mutex);
      return tracks.undos.size();
    };
    // With 1 entry before, a move that happens makes it 2, and dropping one brings it back to 1. A
    // move that changes nothing, as at the end of the list, leaves 1, and dropping then would lose
    // the drag's own snapshot.
    const std::size_t before = undos();
    Library::move_selected(lib, d.delta);
    // Only a move that happened left a step of its own; the drag's snapshot stays.
    if (undos() > before) {
      std::lock_guard lock(tracks.mutex);
      Table::drop_undo(tracks);
    }
  }
}

// Ends what drag began. Released inside, the drag only tidies its undo step; released outside, it
// hands the tracks to the playlist and the browser.
void drop(State::state& st, view_kind k, const view_input& in) {
  if (in.any_modifier()) return;
  Table::table<track_ptr>& tracks = st.library.tracks;
  const bool edit = reorderable(st, k);
  if (in.inside) {
    if (edit) {
      std::lock_guard lock(tracks.mutex);
      Table::clean_undo(tracks);
    }
    return;
  }
  if (edit) {
    std::lock_guard lock(tracks.mutex);
    // The order undone on the way out is still waiting as a redo. It is discarded because the drag
    // ended elsewhere, and a later redo would bring back a move the user did not finish. The list
    // may be empty, hence the test.
    if (!tracks.redos.empty()) Table::drop_redo(tracks);
  }
  const std::vector<track_ptr> given = carried(st, k);
  Run_view::drop_on_playlist(st, given);
  drop_on_browser(st, given);
}

// Takes the widget's answer to its handler. It must run after the widget has let go of the table's
// mutex, because the selection is read under that mutex here and in the handlers. An answer of no
// known kind does nothing.
template <class K>
void act(State::state& st, const frame_view<K>& fv, const Ui::table_result& r, const view_input& in,
         const Table::IntSet& before) {
  Library::library& lib = st.library;
  // Compares with the selection from before the widget ran, since click and menu answers do not
  // say themselves whether they changed it.
  const bool changed = selection_of(fv.shown) != before;
  auto& columns = fv.settings.columns;
  if (std::holds_alternative<R::Select>(r)) {
    State::focus_library(fv.shown, st);
    K::refresh(lib);
  } else if (const auto* s = std::get_if<R::Sort>(&r)) {
    if (s->column < 0 || static_cast<std::size_t>(s->column) >= columns.size()) return;
    // Packs the modifiers into one number, different for each combination: none 0, Shift 1, Alt 2,
    // both 3, and with Command the same less 4. Command with Shift is thus -3.
    const int p = (in.shift ? 1 : 0) + (in.alt ? 2 : 0) - (in.command ? 4 : 0);
    fv.settings.sort = sort_click(fv.settings.sort, K::unique(lib), columns[static_cast<std::size_t>(s->column)].first, p);
    save_custom(lib, fv.folder, *fv.views);
    K::reorder(lib);
  } else if (const auto* rs = std::get_if<R::Resize>(&r)) {
    // Stops at the shorter of the two lists, so an answer for another number of columns cannot
    // write past the end. Only widths change; the attributes keep their order.
    for (std::size_t i = 0; i < columns.size() && i < rs->widths.size(); ++i) columns[i].second = rs->widths[i];
    save_custom(lib, fv.folder, *fv.views);
  } else if (const auto* ro = std::get_if<R::Reorder>(&r)) {
    try {
      columns = Data::permute(ro->p, columns);
    } catch (const std::out_of_range&) {
      return;  // not a permutation of these columns: they were changed meanwhile
    }
    save_custom(lib, fv.folder, *fv.views);
  } else if (const auto* h = std::get_if<R::HeadMenu>(&r)) {
    header_menu(st, fv, h->column);
  } else if (const auto* m = std::get_if<R::Menu>(&r)) {
    context_menu(st, fv, *m, changed);
  } else if (const auto* c = std::get_if<R::Click>(&r)) {
    click(st, fv, *c, in, changed);
  } else if (const auto* mv = std::get_if<R::Move>(&r)) {
    if (editable(st, K::kind)) Library::move_selected(lib, mv->delta);
  } else if (const auto* d = std::get_if<R::Drag>(&r)) {
    // The flag is read in a block of its own, so that the mutex is free again when drag locks the
    // tracks table.
    bool has_selection = false;
    {
      std::lock_guard lock(fv.shown.mutex);
      has_selection = Table::has_selection(fv.shown);
    }
    drag(st, K::kind, *d, in, has_selection);
  } else if (std::holds_alternative<R::Drop>(r)) {
    drop(st, K::kind, in);
  }
}

template <class K>
std::vector<Ui::column> columns_of(const Library::view& settings) {
  std::vector<Ui::column> out;
  for (const auto& [a, w] : settings.columns) out.push_back({w, alignment_of(a)});
  return out;
}

// Titles and sort marks use the same column order, so an index in h.sort is also an index into
// h.titles.
Ui::heading heading_of(const Library::view& settings) {
  Ui::heading h;
  for (const auto& c : settings.columns) h.titles.push_back(Library::attr_name(c.first));
  h.sort = convert_sorting(settings.columns, settings.sort);
  return h;
}

// One frame of one pane: take the settings and the selection, let the widget draw and answer, then
// act on the answer. The three steps must keep this order, for act relies on the earlier selection
// and may change the settings that drawing reads.
template <class K>
void run_pane(State::state& st, const std::shared_ptr<Data::dir>& folder) {
  Geometry::t& g = st.geometry;
  Library::library& lib = st.library;
  const Layout::view_pane& pane = position_of(g, K::kind);
  pane.pane(g);
  const bool busy = K::busy(lib);
  const frame_view<K> fv = frame_of<K>(st, folder, busy);
  const Table::IntSet before = selection_of(fv.shown);
  // The printers read the settings as they are now; a handled answer may change them after.
  const std::vector<Library::column> printed = fv.settings.columns;
  const std::vector<Ui::column> columns = columns_of<K>(fv.settings);
  const Ui::heading heading = heading_of(fv.settings);
  Ui::table_of<typename K::row> ref(fv.shown);
  // A grid keeps its drawn cells, so a cover that arrives later would not appear by itself.
  // Marking the table dirty on every ninth frame shows it soon without redrawing on all of them.
  if (fv.mode == Library::display::Grid && Api::Draw::frame(Ui::window(g.ui)) % 9 == 0) {
    std::lock_guard lock(fv.shown.mutex);
    Table::dirty(fv.shown);  // covers that finished loading
  }
  auto& rows = fv.shown;  // the widget holds its mutex while it prints
  // The printers run under the table's mutex, so they read rows.entries directly. Calling row_at
  // or selection_of on the same table from inside them would lock it a second time.
  const Ui::table_result r =
      fv.mode == Library::display::Grid
          ? pane.grid(
                g, K::cell(g), heading, ref,
                [&](int i) { return print_cell<K>(st, rows.entries.at(static_cast<std::size_t>(i))); },
                [&](int i) {
                  fetch_ahead(rows.entries, i);
                  return K::caption(rows.entries.at(static_cast<std::size_t>(i)));
                })
          : pane.table(
                g, columns, heading, ref,
                [&](int i) { return print_row<K>(st, rows.entries.at(static_cast<std::size_t>(i)), printed); },
                [&](int i, int column, std::string& out) {
                  return print_text<K>(st.library, rows.entries, i, printed, column, out);
                });
  act(st, fv, r, read_view_input(st, pane), before);
  if (busy) pane.spin(g, Run_view::spin(st));
  // While the button is held on the popup, it shows the row under the pointer.
  if (g.popup_pos && Api::Mouse::is_down(Api::button::Left) && fv.mode == Library::display::Table) {
    // The row comes from the mouse position in this frame, not from the widget's answer, which is
    // why the popup follows the pointer. Pointing at no row leaves the popup as it was.
    if (const Layout::hit at = pane.mouse(g, columns, ref); at && at->first)
      if (auto x = row_at(fv.shown, at->first))
        if (auto subject = K::subject(*x)) Run_menu::popup(st, *subject);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Placement

placement place_views(bool has_current, const Library::views& v, bool play_open) {
  // Without a current folder, or with the playlist pane closed, tracks stand alone whatever the
  // settings say. With all three shown and the pane open, artists go left, albums right and tracks
  // below. With only albums and tracks shown, right_open is false and lower_open true.
  placement p;
  p.artists = has_current && v.artists.shown && play_open;
  p.albums = has_current && v.albums.shown && play_open;
  p.tracks = !has_current || v.tracks.shown || !play_open;
  p.right_open = p.artists && p.albums;
  p.lower_open = p.tracks && (p.artists || p.albums);
  return p;
}

// Reads the flags that run_views stores from place_views, so these must be up to date first.
// Albums move to the left when artists are hidden, and tracks take the left view when nothing
// stands above them.
const Layout::view_pane& position_of(const Geometry::t& g, view_kind k) {
  switch (k) {
    case view_kind::Artists: return Layout::left_view;
    case view_kind::Albums: return g.right_open ? Layout::right_view : Layout::left_view;
    case view_kind::Tracks: break;
  }
  return g.lower_open ? Layout::lower_view : Layout::left_view;
}

std::shared_ptr<Data::dir> views_folder(Library::library& lib) {
  // Falls back from the current folder to the browser's first row, and then to a new folder with
  // fresh settings. Callers use the result without a null test.
  if (lib.current) return lib.current;
  {
    std::lock_guard lock(lib.browser.mutex);
    if (Table::length(lib.browser) > 0) return lib.browser.entries.front();
  }
  return Data::make_dir("", std::nullopt, -1, Library::make_views());
}

view_input read_view_input(State::state& st, const Layout::view_pane& pane) {
  using Api::Key::is_modifier_down;
  // The state is read once and passed on, so every handler of an answer judges by the same keys
  // and buttons. act_on_view takes the same record from its caller instead.
  view_input in;
  in.shift = is_modifier_down(Api::modifier::Shift);
  in.alt = is_modifier_down(Api::modifier::Alt);
  in.command = is_modifier_down(Api::modifier::Command);
  in.left_pressed = Api::Mouse::is_pressed(Api::button::Left);
  in.double_click = Api::Mouse::is_double_click(Api::button::Left);
  in.triple_click = Api::Mouse::is_triple_click(Api::button::Left);
  in.inside = Ui::mouse_inside(st.geometry.ui, pane.area(st.geometry));
  return in;
}

// ---------------------------------------------------------------------------------------------
// Sorting

Data::sorting sort_click(const Data::sorting& sort, std::optional<Data::attr> unique, Data::attr a, int p) {
  // The same limit goes to the insertion and to the cut below. With 4 entries and a new attribute
  // the result can reach 5, and the cut brings it back to 4.
  constexpr std::size_t limit = 4;
  Data::sorting out = Data::insert_sorting(unique, a, p, static_cast<int>(limit), sort);
  // An insertion into a full list leaves one more entry than the limit: the least significant goes.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Translates sort attributes into column indices and keeps their order of significance. With
// columns Title, Artist, Year and a sort by Year ascending, AlbumTitle descending, Title
// descending, the result is (2, Asc), (0, Desc): a sort key without a column has no heading to
// mark and is skipped.
std::vector<std::pair<int, Ui::order>> convert_sorting(const std::vector<Library::column>& columns,
                                                       const Data::sorting& sorting) {
  std::vector<std::pair<int, Ui::order>> out;
  for (const auto& entry : sorting) {
    const Data::attr a = entry.first;
    const auto it = std::find_if(columns.begin(), columns.end(), [a](const Library::column& c) { return c.first == a; });
    if (it == columns.end()) continue;
    out.emplace_back(static_cast<int>(it - columns.begin()),
                     entry.second == Data::order::Asc ? Ui::order::Asc : Ui::order::Desc);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Rows

Api::color color_of(State::state& st, const std::shared_ptr<Data::track>& track) {
  Library::library& lib = st.library;
  Ui::t& ui = st.geometry.ui;
  const Data::track& t = *track;
  // The status is read once, so the row is coloured by one value even if the update asked for
  // below changes it meanwhile; a new status shows when the row is next printed.
  const Data::status status = t.status.load();
  // Printing a row is what asks for its undetermined track to be read, so rows that are never
  // shown cost nothing here. During a rescan no such request is made.
  if ((status == Data::status::Undet || status == Data::status::Predet) && !Library::rescan_busy(lib))
    Track::update(track);
  const std::string current = st.control.current ? st.control.current->path.str() : std::string();
  // The playing track is white whatever its status, so this test has to stand before the switch.
  if (t.path == current) return Api::White;
  switch (status) {
    case Data::status::Undet: return Ui::semilit_color(Ui::text_color(ui));
    case Data::status::Absent: return Ui::error_color(ui);
    case Data::status::Invalid: return Ui::warn_color(ui);
    case Data::status::Predet:
    case Data::status::Det: break;
  }
  // Reached only by tracks with status Predet or Det. The library is searched last, and only for
  // tracks that have a position and are not separators; one that it does not have gets the warning
  // colour.
  if (t.pos == -1 || Data::is_separator(t) || Library::has_track(lib, t)) return Ui::text_color(ui);
  return Ui::warn_color(ui);
}

namespace {
// An empty year takes its brackets with it: "A - B (1999)", but "A - B".
std::string caption(const std::string& who, const std::string& what, const std::string& year) {
  return who + " - " + what + (year.empty() ? "" : " (" + year + ")");
}
}  // namespace

std::string text_of(Data::album& a) {
  return caption(Data::album_attr_string(a, Data::attr::AlbumArtist), Data::album_attr_string(a, Data::attr::AlbumTitle),
                 Data::album_attr_string(a, Data::attr::Year));
}

std::string text_of(Data::track& t) {
  return caption(Data::track_attr_string(t, Data::attr::Artist), Data::track_attr_string(t, Data::attr::Title),
                 Data::track_attr_string(t, Data::attr::Year));
}

// Prints a row outside the widget's frame, straight from the library's table and never from the
// placeholder. A negative index turns huge in the cast, so at() throws for it as for one past the
// end.
std::pair<Api::color, std::vector<Ui::cell>> pp_row(State::state& st, view_kind k, int i) {
  const auto folder = views_folder(st.library);
  return with_kind(k, [&](auto kind) {
    using K = decltype(kind);
    auto& t = K::table(st.library);
    return print_row<K>(st, t.entries.at(static_cast<std::size_t>(i)), ((*folder->views()).*K::view).columns);
  });
}

std::tuple<Api::texture, Api::color, std::string> pp_cell(State::state& st, view_kind k, int i) {
  return with_kind(k, [&](auto kind) {
    using K = decltype(kind);
    return print_cell<K>(st, K::table(st.library).entries.at(static_cast<std::size_t>(i)));
  });
}

// ---------------------------------------------------------------------------------------------
// The panes

void act_on_view(State::state& st, view_kind k, const Ui::table_result& r, const view_input& in,
                 const Table::IntSet& selection_before) {
  // Follows the same path as run_pane after its widget has answered, but the answer, the input and
  // the earlier selection all come from the caller.
  const auto folder = views_folder(st.library);
  with_kind(k, [&](auto kind) {
    using K = decltype(kind);
    act(st, frame_of<K>(st, folder, K::busy(st.library)), r, in, selection_before);
  });
}

// Runs a single pane and leaves right_open and lower_open as they are, so the pane stands where
// the last values of those flags put it.
void run_view(State::state& st, view_kind k) {
  const auto folder = views_folder(st.library);
  with_kind(k, [&](auto kind) { run_pane<decltype(kind)>(st, folder); });
}

void run_views(State::state& st) {
  Geometry::t& g = st.geometry;
  Library::library& lib = st.library;
  // The folder and its settings are held for the whole frame. If a pane's answer changes the
  // current folder, the remaining panes and dividers still work with the one the frame began with.
  const auto folder = views_folder(lib);
  const auto views = folder->views();
  const placement p = place_views(lib.current != nullptr, *views, g.play_open);
  // These must be stored before the first pane runs, because position_of reads them to choose each
  // pane's place.
  g.right_open = p.right_open;
  g.lower_open = p.lower_open;
  if (p.artists) run_pane<artists_pane>(st, folder);
  if (p.albums) {
    run_pane<albums_pane>(st, folder);
    // There is a divider only when artists and albums stand side by side. The width goes to both
    // the geometry and the folder's settings, and only when it really changed; otherwise every
    // frame would mark the folder as customised and save it.
    if (g.right_open) {
      const int w = Layout::right_divider(g, g.left_width, Geometry::left_min(g), Geometry::left_max(g));
      if (w != g.left_width) {
        g.left_width = views->div_w = w;
        save_custom(lib, folder, *views);
      }
    }
  }
  if (p.tracks) {
    run_pane<tracks_pane>(st, folder);
    Run_view::external_drop_on_tracks(st);
    // The height between the upper panes and the tracks follows the same rule as the width above:
    // handled only when tracks stand below another pane, and saved only on a change.
    if (g.lower_open) {
      const int h = Layout::lower_divider(g, g.upper_height, Geometry::upper_min(g), Geometry::upper_max(g));
      if (h != g.upper_height) {
        g.upper_height = views->div_h = h;
        save_custom(lib, folder, *views);
      }
    }
  }
}

}  // namespace Run_library
