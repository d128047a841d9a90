/*
 * Gives each pane a common handle, a record of callbacks bound to the playlist or the library, so
 * that commands can act on a pane without knowing its model. Shared helpers fill in the entry
 * operations and the library defaults, and the function for each pane then sets what differs. The
 * callbacks hold pointers into the state, so a handle must not outlive it. The services after them
 * load the queue's current entry into an empty control, mark tables for redrawing, derive a
 * spinner from the frame number, quote shell words, and run a program to its end.
 */
#include "run_view.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "api.hpp"
#include "lib_audio_file/file.hpp"

// POSIX leaves this declaration to the program; exec passes it on so that the child inherits the
// environment.
extern char** environ;

namespace Run_view {

// =============================================================================================
// [View]

namespace {

// The entry operations of a model, found by argument-dependent lookup in its namespace
// (`Playlist` or `Library`): both offer the same names.
template <class Model>
void bind_entries(view& v, Model& m) {
  Model* p = &m;
  v.length = [p] { return length(*p); };
  // Returns a copy, so the caller can go through the entries while it changes the model.
  v.tracks = [p] { return std::vector<track_ptr>(tracks(*p)); };
  // The written return type matters: without it the lambda would return a copy of the table, and
  // changes to that would be lost.
  v.table = [p]() -> Table::table<track_ptr>& { return table(*p); };
  v.num_selected = [p] { return num_selected(*p); };
  v.first_selected = [p] { return first_selected(*p); };
  v.is_selected = [p](int i) { return is_selected(*p, i); };
  v.selected = [p] { return selected(*p); };
  v.select_all = [p] { select_all(*p); };
  v.deselect_all = [p] { deselect_all(*p); };
  v.select_invert = [p] { select_invert(*p); };
  v.insert = [p](int pos, const std::vector<track_ptr>& ts) { insert(*p, pos, ts); };
  v.replace_all = [p](const std::vector<track_ptr>& ts) { replace_all(*p, ts); };
  v.replace_map = [p](const std::map<std::string, track_ptr>& map, bool all) { replace_map(*p, map, all); };
  v.remove_all = [p] { remove_all(*p); };
  v.remove_selected = [p] { remove_selected(*p); };
  v.remove_unselected = [p] { remove_unselected(*p); };
  v.remove_invalid = [p](bool all) { remove_invalid(*p, all); };
  v.remove_duplicates = [p](bool all) { remove_duplicates(*p, all); };
  v.reverse_selected = [p] { reverse_selected(*p); };
  v.reverse_all = [p] { reverse_all(*p); };
  v.reorder_all = [p] { reorder_all(*p); };
  v.undo = [p] { undo(*p); };
  v.redo = [p] { redo(*p); };
}

// The albums and artists panes' own selection, under their table's mutex: the refresher fills them.
template <class T>
pane_ops table_ops(Table::table<T>& t) {
  // Each callback locks for its own call only. A count may be out of date by the next call, so two
  // calls do not form one step.
  Table::table<T>* p = &t;
  return {[p] {
            std::lock_guard lock(p->mutex);
            return Table::length(*p);
          },
          [p] {
            std::lock_guard lock(p->mutex);
            return Table::num_selected(*p);
          },
          [p] {
            std::lock_guard lock(p->mutex);
            Table::select_all(*p);
          },
          [p] {
            std::lock_guard lock(p->mutex);
            Table::deselect_all(*p);
          },
          [p] {
            std::lock_guard lock(p->mutex);
            Table::select_invert(*p);
          }};
}

template <class T>
view library_view(State::state& st, pane_ref pane, pane_ops ops, Table::table<T>& own, bool track_rows) {
  view v;
  Library::library* lib = &st.library;
  v.pane_ops = std::move(ops);
  v.model = lib;
  v.pane = pane;
  v.track_rows = track_rows;
  Table::table<T>* t = &own;
  v.focus = [t](State::state& s) { State::focus_library(*t, s); };
  // These two do nothing by default, so that callers can run them untested; an empty std::function
  // would throw. The pane functions replace them where there is work to do.
  v.deselect_other = [] {};
  v.refresh_deps = [](Library::library&) {};
  // The entry operations go to the library as a whole, also for albums and artists. There the
  // pane's own operations select albums or artists, while the entry operations select tracks.
  bind_entries(v, *lib);
  return v;
}

}  // namespace

view playlist_view(State::state& st) {
  view v;
  Playlist::playlist* pl = &st.playlist;
  v.pane_ops = {[pl] { return Playlist::length(*pl); }, [pl] { return Playlist::num_selected(*pl); },
                [pl] { Playlist::select_all(*pl); }, [pl] { Playlist::deselect_all(*pl); },
                [pl] { Playlist::select_invert(*pl); }};
  v.model = pl;
  v.pane = pl;
  v.track_rows = true;
  v.focus = [](State::state& s) { State::focus_playlist(s); };
  Library::library* lib = &st.library;
  // The counterpart of tracks_view, which clears the playlist's selection: each side clears the
  // other.
  v.deselect_other = [lib] { Library::deselect_all(*lib); };
  v.refresh_deps = [](Library::library&) {};
  bind_entries(v, *pl);
  return v;
}

view tracks_view(State::state& st) {
  Library::library* lib = &st.library;
  pane_ops ops{[lib] { return Library::length(*lib); }, [lib] { return Library::num_selected(*lib); },
               [lib] { Library::select_all(*lib); }, [lib] { Library::deselect_all(*lib); },
               [lib] { Library::select_invert(*lib); }};
  view v = library_view(st, lib, std::move(ops), st.library.tracks, true);
  Playlist::playlist* pl = &st.playlist;
  v.deselect_other = [pl] { Playlist::deselect_all(*pl); };
  return v;
}

view albums_view(State::state& st) {
  view v = library_view(st, &st.library.albums, table_ops(st.library.albums), st.library.albums, false);
  v.refresh_deps = [](Library::library& lib) { Library::refresh_tracks(lib); };
  return v;
}

view artists_view(State::state& st) {
  view v = library_view(st, &st.library.artists, table_ops(st.library.artists), st.library.artists, false);
  // Reaches one level further than the albums pane, which refreshes the tracks alone.
  v.refresh_deps = [](Library::library& lib) { Library::refresh_albums_tracks(lib); };
  return v;
}

// =============================================================================================
// [Services]

void update_control(State::state& st) {
  std::optional<track_ptr> entry = Playlist::current_opt(st.playlist);
  // The tables are marked only when the control really took the entry; with a track already
  // loaded, or no current entry, nothing happens.
  if (entry && Control::switch_if_empty(st.control, *entry)) dirty_library_tables(st);
}

void dirty_library_tables(State::state& st) {
  {
    // The inner block ends the lock before the browser is marked, so it covers the tracks table
    // alone.
    std::lock_guard lock(st.library.tracks.mutex);
    Table::dirty(st.library.tracks);
  }
  Table::dirty(st.library.browser);
}

bool current_is_grid(State::state& st) {
  const std::shared_ptr<Data::dir>& d = st.library.current;
  if (!d) return false;
  // Held as a shared pointer, so the settings stay alive while they are read. No folder or no
  // settings count as not a grid.
  std::shared_ptr<Library::views> v = d->views();
  return v && v->tracks.shown == Library::display::Grid;
}

// Each picture lasts three frames: 0 to 2 show the first, 3 to 5 the second, and 12 starts over.
// The frame must not be negative, or the cast would give a huge index.
std::string_view spin_of_frame(int frame) { return spins[static_cast<std::size_t>((frame / 3) % 4)]; }
// True in the first frame of each picture (0, 3, 6), so it must keep the same divisor as
// spin_of_frame.
bool spin_changed_of_frame(int frame) { return frame % 3 == 0; }

namespace {
int frame_of(State::state& st) { return Api::Draw::frame(Ui::window(st.geometry.ui)); }
}  // namespace

std::string_view spin(State::state& st) { return spin_of_frame(frame_of(st)); }
bool spin_changed(State::state& st) { return spin_changed_of_frame(frame_of(st)); }

std::string shell_quote(std::string_view word) {
  // Within single quotes a shell takes everything literally except the quote itself. That one
  // closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'. An empty
  // word becomes '' and still counts as an argument.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = shell_quote(program);
  for (const std::string& a : arguments) line += " " + shell_quote(a);
  return line;
}

void exec(const std::string& program, const std::vector<std::string>& arguments) {
  // The pointers borrow the callers' strings, which must stay unchanged until the spawn returns.
  // Two extra places hold the program name in front and the closing null. No shell is involved, so
  // the arguments go in unquoted.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child starts as from a shell: default signal handling, nothing blocked, and none of
  // this program's descriptors beyond the standard three.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across an exec, so these are put back to their default action
  // in the child.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal set and mask above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  // The program must be given as a path, since posix_spawn does not search PATH. The error comes
  // as the return value, not in errno.
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  // Both objects are released before the error test, so a throw does not leak them.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw Audio_file::File::System_error(err, "posix_spawn", program);
  int status = 0;
  // Blocks the caller until the child ends and reaps it, so no zombie remains. A signal can
  // interrupt the wait, which is then taken up again; any other error ends the loop.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace Run_view
