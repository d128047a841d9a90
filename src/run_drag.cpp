// Drags, drops, the expansion of dropped and handed-over paths, and queueing.
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <utility>

#include "api.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "lib_audio_file/m3u.hpp"
#include "query.hpp"
#include "run_view.hpp"
#include "track.hpp"

namespace Run_view {

namespace File = Audio_file::File;

namespace {

// The outer optional is empty when the pointer is not over the playlist; the inner one is empty
// when it is over the playlist but on no row. `drop` relies on this difference.
std::optional<std::optional<int>> playlist_hit(const Geometry::t& g, Table::table<track_ptr>& t) {
  auto m = Layout::playlist_mouse(g, {}, t);
  if (!m) return std::nullopt;
  return m->first;
}

// The tracks pane takes drops only while the views are drawn and show a playlist. Drag feedback,
// drop and cursor all ask here, so they agree on it.
bool tracks_target(State::state& st) {
  return views_drawn(st) && Library::current_is_shown_playlist(st.library);
}

}  // namespace

// =============================================================================================
// [Drag and drop]

void drag(State::state& st, const feedback& f, const view& v) {
  Table::table<track_ptr>* t = &v.table();
  const Geometry::t* g = &st.geometry;
  // The feedback runs later, so the lambda copies f and holds the addresses of the geometry and
  // the table, which must both live until then. The view itself may be a temporary and is not
  // captured.
  Ui::delay(st.geometry.ui, [f, g, t] { f(*g, *t); });
}

void drag_on_playlist(State::state& st) {
  if (!st.geometry.play_open) return;
  drag(st, [](const Geometry::t& g, Table::table<track_ptr>& t) { Layout::playlist_drag(g, t); }, playlist_view(st));
}

namespace {

// The tracks pane's drop elements at its position: the lower view when one is shown, else the
// right view when one is, else the left view.
struct tracks_elements {
  void (*drag)(const Geometry::t&, Ui::table_ref&);
  void (*grid_drag)(const Geometry::t&, int, Ui::table_ref&);
  Layout::hit (*mouse)(const Geometry::t&, const std::vector<Ui::column>&, Ui::table_ref&);
  Layout::hit (*grid_mouse)(const Geometry::t&, int, Ui::table_ref&);
};

// The sets are static, so their addresses stay valid in the closures that `library_drag` and
// `library_mouse` return.
const tracks_elements& tracks_position(const Geometry::t& g) {
  static const tracks_elements left{Layout::left_drag, Layout::left_grid_drag, Layout::left_mouse, Layout::left_grid_mouse};
  static const tracks_elements right{Layout::right_drag, Layout::right_grid_drag, Layout::right_mouse,
                                     Layout::right_grid_mouse};
  static const tracks_elements lower{Layout::lower_drag, Layout::lower_grid_drag, Layout::lower_mouse,
                                     Layout::lower_grid_mouse};
  return g.lower_open ? lower : g.right_open ? right : left;
}

}  // namespace

// The pane's position and the choice between grid and list are fixed now; the grid size is read
// from the geometry passed when the closure is called.
feedback library_drag(State::state& st, const Geometry::t& g) {
  const tracks_elements* e = &tracks_position(g);
  const bool grid = current_is_grid(st);
  return [e, grid](const Geometry::t& g, Table::table<track_ptr>& t) {
    Ui::table_of<track_ptr> ref(t);
    if (grid) e->grid_drag(g, g.track_grid, ref);
    else e->drag(g, ref);
  };
}

void drag_on_tracks(State::state& st) {
  if (!tracks_target(st)) return;
  drag(st, library_drag(st, st.geometry), tracks_view(st));
}

void drop(State::state& st, const std::vector<track_ptr>& tracks, const hit_test& hit, const view& v) {
  // With nothing to drop, neither the focus nor the control is touched.
  if (tracks.empty()) return;
  std::optional<std::optional<int>> r = hit(st.geometry, v.table());
  if (!r) return;
  // A hit without a row appends: with 12 entries the tracks go in at index 12.
  int row = r->has_value() ? **r : v.length();
  v.insert(row, tracks);
  // Clearing comes before focusing; the other way round would take the focus from the view that
  // has just received the tracks.
  State::defocus_all(st);
  v.focus(st);
  update_control(st);
}

void drop_on_playlist(State::state& st, const std::vector<track_ptr>& tracks) {
  if (!st.geometry.play_open) return;
  drop(st, tracks, playlist_hit, playlist_view(st));
}

hit_test library_mouse(State::state& st, const Geometry::t& g) {
  const tracks_elements* e = &tracks_position(g);
  const bool grid = current_is_grid(st);
  return [e, grid](const Geometry::t& g, Table::table<track_ptr>& t) -> std::optional<std::optional<int>> {
    Ui::table_of<track_ptr> ref(t);
    const Layout::hit at = grid ? e->grid_mouse(g, g.track_grid, ref) : e->mouse(g, {}, ref);
    if (!at) return std::nullopt;
    return at->first;
  };
}

void drop_on_tracks(State::state& st, const std::vector<track_ptr>& tracks) {
  if (!tracks_target(st)) return;
  drop(st, tracks, library_mouse(st, st.geometry), tracks_view(st));
}

// ---------------------------------------------------------------------------------------------
// Path expansion

namespace {

// One instance serves a whole `expand_paths` call, so a folder given twice, or along with its
// parent, is walked once. Single files are not checked for duplicates.
struct expansion {
  State::state& st;
  std::vector<track_ptr> out;
  // Every folder entered, by device and inode: a link back to an ancestor adds nothing.
  std::set<std::pair<dev_t, ino_t>> seen;

  void add(const std::string& path);
  void add_folder(const std::string& path);
  void add_viewlist(const std::string& path);
};

void expansion::add(const std::string& path) {
  // What cannot be read adds nothing; what it added before stays.
  try {
    // Folders are tested first, so one whose name ends like a playlist is still walked as a
    // folder. Since `add_folder` calls back here for each name, an unreadable entry is caught at
    // its own level and the rest of its folder still gets added. Other kinds of file add nothing.
    if (File::exists_dir(path))
      add_folder(path);
    else if (Data::is_playlist_path(path))
      for (const Audio_file::M3u::item& item : Audio_file::M3u::load(path)) out.push_back(Track::of_m3u_item(item));
    else if (Data::is_viewlist_path(path))
      add_viewlist(path);
    else if (Data::is_track_path(path))
      out.push_back(Data::make_track(path));
  } catch (const File::System_error&) {
  } catch (const File::File_error&) {
  } catch (const File::End_of_file&) {
  }
}

void expansion::add_folder(const std::string& path) {
  // stat follows symbolic links, so a link and its target give the same device and inode pair. The
  // second visit fails to insert and returns, which ends cycles.
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return;
  if (!seen.insert({s.st_dev, s.st_ino}).second) return;
  for (const std::string& name : File::read_dir(path)) add(File::concat(path, name));
}

void expansion::add_viewlist(const std::string& path) {
  std::string text = File::load(File::Mode::Text, path);
  // A query that does not parse is reported as a library error and adds nothing, while a failed
  // read in the line above ends in the handlers of `add`.
  Query::result<Query::query> parsed = Query::parse_query(text);
  if (!parsed.ok) {
    Library::error(st.library, parsed.error);
    return;
  }
  // The library's own tracks, as a viewlist shows them in the library: no playlist entries, so
  // no separators.
  auto wanted = [](const Data::track& t) {
    bool own = t.pos == -1 && !Data::is_separator(t);
    return Query::want{false, false, own};
  };
  Query::exec_result found = Query::exec(*parsed.ok, wanted, *Library::root(st.library));
  out.insert(out.end(), found.tracks.begin(), found.tracks.end());
}

}  // namespace

std::vector<track_ptr> expand_paths(State::state& st, const std::vector<std::string>& paths) {
  expansion e{st, {}, {}};
  for (const std::string& p : paths) e.add(p);
  // A member of a local object is not moved implicitly on return; without the move the vector
  // would be copied.
  return std::move(e.out);
}

void external_drop(const drop_function& drop, State::state& st) {
  const std::vector<std::string>& paths = Api::Files::dropped(Ui::window(st.geometry.ui));
  // Paths are expanded before the drop function tests the pointer's place, so the files are read
  // even when it then declines them.
  if (!paths.empty()) drop(st, expand_paths(st, paths));
}

void external_drop_on_playlist(State::state& st) { external_drop(drop_on_playlist, st); }
void external_drop_on_tracks(State::state& st) { external_drop(drop_on_tracks, st); }

void set_drop_cursor(State::state& st) {
  const Geometry::t& g = st.geometry;
  // Empty space in the playlist or tracks pane counts as a target, because a drop there appends.
  // In the browser the pointer has to be on a row that is a playlist.
  bool over = g.play_open && playlist_hit(g, st.playlist.table).has_value();
  if (!over && tracks_target(st))
    over = library_mouse(st, g)(g, Library::table(st.library)).has_value();
  if (!over && browser_drawn(st)) {
    Library::library& lib = st.library;
    if (const auto at = Layout::browser_mouse(g, lib.browser); at && at->first) {
      std::lock_guard lock(lib.browser.mutex);
      const int i = *at->first;
      // The row was found before the lock was taken, so it is checked against the current length
      // before the entry is read.
      over = i >= 0 && i < Table::length(lib.browser) && Data::is_playlist(*lib.browser.entries[static_cast<std::size_t>(i)]);
    }
  }
  Api::Mouse::set_cursor(Ui::window(g.ui), over ? Api::cursor::Point : Api::cursor::Blocked);
}

// =============================================================================================
// [Queueing]

void queue_on_playlist(State::state& st, const std::vector<track_ptr>& tracks, bool replace) {
  // An empty list leaves the queue as it is, even with replace set. It also means that the entry
  // at the front, or at n below, comes from the tracks given.
  if (tracks.empty()) return;
  Playlist::playlist& pl = st.playlist;
  // What plays is the queue's own entry, not the record it was copied from.
  if (replace) {
    Playlist::replace_all(pl, std::vector<track_ptr>(tracks));
    // An empty queue keeps the new entries selected, beside the selection they came from.
    Playlist::deselect_all(pl);
    Control::switch_(st.control, Playlist::tracks(pl).front());
    Control::play(st.control);
  } else {
    // The old length is the index of the first new entry: with 5 entries and 3 more, the new ones
    // are 5 to 7 and playback starts at 5.
    int n = Playlist::length(pl);
    Playlist::insert(pl, n, tracks);
    Playlist::deselect_all(pl);
    Control::control_status status = Control::status(st.control);
    // Appending starts playback only from stopped or ejected; a track that plays or is paused is
    // left alone.
    if (status == Control::control_status::stopped || status == Control::control_status::ejected) {
      Playlist::jump(pl, n);
      Control::switch_(st.control, Playlist::tracks(pl)[static_cast<std::size_t>(n)]);
      Control::play(st.control);
      Playlist::adjust_scroll(pl, 4);
    }
  }
  dirty_library_tables(st);
}

void external_queue_on_playlist(State::state& st, const std::vector<std::string>& paths, bool replace) {
  queue_on_playlist(st, expand_paths(st, paths), replace);
}

}  // namespace Run_view
