// The browser's commands on the library's folders: each an availability test that only reads,
// and an action.
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "data_attr.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "run_filesel.hpp"
#include "run_library.hpp"

namespace Run_library {

namespace File = Audio_file::File;

namespace {

// A single bit shared by the commands and the browser's frame: several refusals before the next
// take_flash merge into one flash. It has no lock, so it must stay on the main thread.
bool flash_pending = false;

// Returns its own reference, so a command can go on using the folder after a library call has
// replaced or dropped the current one.
std::shared_ptr<Data::dir> current(const State::state& st) { return st.library.current; }

bool has_roots(const State::state& st) { return !Library::root(st.library)->children()->empty(); }

std::string with_separator(std::string_view dir) { return File::concat(dir, ""); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The error flash of the tree

void flash() { flash_pending = true; }
// Reads and clears in one step: a request answers true once, and the next call gives false until
// flash() runs again.
bool take_flash() { return std::exchange(flash_pending, false); }

// ---------------------------------------------------------------------------------------------
// Rescans

bool rescan_all_avail(const State::state& st) { return has_roots(st); }
void rescan_all(State::state& st, Library::scan_mode mode) { Library::rescan_root(st.library, mode); }

bool rescan_one_avail(const State::state& st) { return current(st) && has_roots(st); }
void rescan_one(State::state& st, Library::scan_mode mode) {
  const auto d = current(st);
  if (!d) return;
  // A list is rescanned as a list: a folder job on its path would find no folder and do nothing.
  if (Data::is_dir(*d)) Library::rescan_dirs(st.library, mode, {d});
  else if (Data::is_playlist(*d)) Library::rescan_playlist(st.library, mode, d);
  else if (Data::is_viewlist(*d)) Library::rescan_viewlist(st.library, mode, d);
}

// ---------------------------------------------------------------------------------------------
// Roots

bool insert_avail(const State::state& st) { return !st.geometry.filesel_open; }

// The action runs in a later frame, after this call has returned, so it captures a pointer to the
// state instead of anything local. The state must outlive the open selector.
void insert(State::state& st) {
  State::state* s = &st;
  Run_filesel::filesel(st, Filesel::target::Dir, Filesel::mode::Read, "", "",
                       [s](const std::string& path) { insert_root(*s, path); });
}

void insert_root(State::state& st, const std::string& path) {
  // The number of roots is also the index just after the last one: with 3 roots the new one goes
  // to position 3.
  const int roots = static_cast<int>(Library::root(st.library)->children()->size());
  if (!Library::insert_roots(st.library, {path}, roots)) flash();
  // The browser takes the focus whether the folder was accepted or refused.
  State::focus_library(st.library.browser, st);
}

bool remove_avail(const State::state& st) { return Library::current_is_root(st.library); }
void remove(State::state& st) {
  const auto d = current(st);
  if (!d) return;
  if (!Library::remove_roots(st.library, {d->path.str()})) flash();
}

// ---------------------------------------------------------------------------------------------
// Rename and reverse

bool rename_avail(State::state& st, std::optional<int> row) {
  // Row 0 is refused along with no row and negative ones, so the rows that can be renamed run from
  // 1 to length - 1. The upper bound and the entry are read under one lock, which keeps the index
  // valid for the lookup.
  if (!row || *row <= 0) return false;
  std::lock_guard lock(st.library.browser.mutex);
  if (*row >= Table::length(st.library.browser)) return false;
  return !Data::is_all(*st.library.browser.entries[static_cast<std::size_t>(*row)]);
}

namespace {
// Held as a shared pointer, so the record stays alive until forget_renamed even if a rescan takes
// it out of the tree.
std::shared_ptr<Data::dir> renamed;  // the folder whose rename box is open
}  // namespace

void rename(State::state& st, std::optional<int> row) {
  if (!rename_avail(st, row)) return;
  // Copied out under the mutex, so that the calls below run without holding it.
  std::shared_ptr<Data::dir> d;
  {
    std::lock_guard lock(st.library.browser.mutex);
    d = st.library.browser.entries[static_cast<std::size_t>(*row)];
  }
  // Focus is cleared everywhere first; done after Edit::focus, it would take the focus from the
  // rename box too.
  State::defocus_all(st);
  Edit::focus(st.library.rename_edit);
  Edit::set(st.library.rename_edit, d->name());
  Ui::t& ui = st.geometry.ui;
  // Delayed to the end of the frame, so the widgets still to run in this one are not affected. The
  // captured reference stays valid because it refers to the state's own geometry, not to a local.
  Ui::delay(ui, [&ui] { Ui::modal(ui); });
  Library::start_rename(st.library, *row);
  renamed = std::move(d);
}

std::shared_ptr<Data::dir> renamed_dir() { return renamed; }
void forget_renamed() { renamed.reset(); }

bool reverse_avail(const State::state& st) {
  const auto d = current(st);
  // A folded folder shows no children and a single child has no order to reverse, so both are
  // ruled out.
  return d && !d->views()->fold && d->children()->size() >= 2;
}
void reverse(State::state& st) {
  if (reverse_avail(st)) Library::reverse_dir(st.library, *current(st));
}

// ---------------------------------------------------------------------------------------------
// Lists

bool remove_list_avail(const State::state& st) {
  return Library::current_is_playlist(st.library) || Library::current_is_viewlist(st.library);
}

void remove_list(State::state& st) {
  const auto d = current(st);
  if (!d || !remove_list_avail(st)) return;
  // Checked before the disk is touched, and for playlists only: a viewlist is deleted whatever
  // tracks it currently yields. The count comes from the library's record, not from reading the
  // file again.
  if (Data::is_playlist(*d) && !d->tracks()->empty()) {
    Library::error(st.library, "Playlist is not empty");
    flash();
    return;
  }
  // A file already gone, a read-only folder or an immutable file: reported, and the rescan of
  // remove_dir below decides whether the entry goes.
  auto failed = [&](const std::string& description) {
    Library::error(st.library, "Error deleting file " + d->path + ", " + description);
    flash();
  };
  // The two error types carry their reason differently, one as ready text and one as an error
  // number for strerror. Neither handler returns, so the library is updated after a failed
  // deletion too.
  try {
    File::delete_file(d->path.str());
  } catch (const File::File_error& e) {
    failed(e.description());
  } catch (const File::System_error& e) {
    failed(std::strerror(e.code));
  }
  if (Library::remove_dir(st.library, d->path.str())) Library::refresh_artists_albums_tracks(st.library);
  else flash();
}

bool create_playlist_avail(const State::state& st) {
  return Library::current_is_dir(st.library) && !Library::current_is_all(st.library);
}

void create_playlist(State::state& st) {
  const auto d = current(st);
  if (!d || !create_playlist_avail(st)) return;
  State::state* s = &st;
  // The name entry starts as ".m3u" with the cursor before it, so typing "mix" gives "mix.m3u".
  // The file is created empty; append_to_playlist supplies the header when the first tracks are
  // dropped on it.
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Write, list_start_dir(*d), ".m3u",
                       [s](const std::string& path) { create_list(*s, ".m3u", "", path); });
}

bool create_viewlist_avail(State::state& st) {
  Library::library& lib = st.library;
  // The three tables are locked one after another, never two at once. With 40 tracks, no search
  // and 2 albums selected the answer is true; with neither search nor artist or album selection it
  // is false, and selected tracks do not count.
  int tracks = 0, artists = 0, albums = 0;
  {
    std::lock_guard lock(lib.tracks.mutex);
    tracks = Table::length(lib.tracks);
  }
  {
    std::lock_guard lock(lib.artists.mutex);
    artists = Table::num_selected(lib.artists);
  }
  {
    std::lock_guard lock(lib.albums.mutex);
    albums = Table::num_selected(lib.albums);
  }
  const auto d = current(st);
  const bool searched = d && !d->views()->search.empty();
  return tracks > 0 && (searched || artists > 0 || albums > 0);
}

void create_viewlist(State::state& st) {
  const auto d = current(st);
  if (!d || !create_viewlist_avail(st)) return;
  // Built now and captured by value: a search or selection changed while the selector is open does
  // not alter what gets written.
  const std::string query = Library::make_viewlist(*d);
  State::state* s = &st;
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Write, list_start_dir(*d), ".m3v",
                       [s, query](const std::string& path) { create_list(*s, ".m3v", query, path); });
}

// For a list, the path names its file, so the start is the folder holding it: "/music/a.m3u" gives
// "/music".
std::string list_start_dir(const Data::dir& d) { return Data::is_dir(d) ? d.path.str() : File::dirname(d.path); }

std::string list_path(const std::string& path, std::string_view ext) {
  // Only the path's side is lowered, so ext must be given in lower case with its dot. With ".m3u",
  // "mix.M3U" stays as it is, while "mix.txt" becomes "mix.txt.m3u".
  return File::lower_extension(path) == ext ? path : path + std::string(ext);
}

void create_list(State::state& st, std::string_view ext, std::string_view content, const std::string& path) {
  Library::library& lib = st.library;
  const std::string parent_path = with_separator(File::dirname(path));
  // Looked up before anything is written, so a path outside the library leaves no stray file
  // behind.
  const auto parent = Library::find_dir(lib, parent_path);
  auto refuse = [&](std::string_view why) {
    Library::error(lib, "Error creating file " + path + ", " + std::string(why));
    flash();
    State::focus_table(lib.tracks, st);
  };
  if (!parent) return refuse("path is outside library");
  const std::string target = list_path(path, ext);
  // The selector confirmed the name as typed; a file reached only by adding the extension was
  // never shown to the user, so it is not replaced.
  std::error_code ec;
  // With "mix.m3u" on disk, typing "mix" is refused here, while typing "mix.m3u" goes on and
  // replaces it. The error code keeps exists from throwing; a failed test counts as no file and
  // leaves the error to the write.
  if (target != path && std::filesystem::exists(target, ec)) return refuse("file exists");
  if (auto late = File::save_safe(File::Mode::Bin, target, content)) {
    (void)late;  // the new content is in place; only the folder sync or a link removal failed
  }
  // Comes after the write, since the library has to find the file on disk. If it does not, the
  // exception leaves the written file in place.
  const auto made = Library::insert_dir(lib, target);
  if (!made) throw std::system_error(std::make_error_code(std::errc::io_error), "library is out of sync");
  // Unfolded before the search below, because a folded parent has no rows for its children and the
  // new list would not be found.
  Library::fold_dir(lib, parent, false);
  std::optional<int> row;
  {
    std::lock_guard lock(lib.browser.mutex);
    // Compares records, not paths. If no row matches, row stays empty and the selection is left
    // alone.
    for (int i = 0; i < Table::length(lib.browser); ++i)
      if (lib.browser.entries[static_cast<std::size_t>(i)] == made) row = i;
  }
  if (row) Library::select_dir(lib, *row);
  State::focus_table(lib.tracks, st);
}

// ---------------------------------------------------------------------------------------------
// Pane settings

bool template_avail(const State::state& st) { return current(st) != nullptr; }
void template_(State::state& st) {
  if (!current(st)) return;
  Library::current_to_default_views(st.library);
  // Saved at once, so the new defaults do not depend on a later save.
  State::save(st);
}

bool adopt_avail(const State::state& st) {
  const auto d = current(st);
  return d && d->views()->custom;
}
void adopt(State::state& st) {
  if (adopt_avail(st)) Library::current_of_default_views(st.library);
}

// ---------------------------------------------------------------------------------------------
// Playlist jobs

bool playlists_avail(const State::state& st) {
  // Tested first, which also spares the walk through the tree while a log is shown.
  if (st.library.log) return false;
  const auto d = current(st);
  return d && Data::exists_dir([](const std::shared_ptr<Data::dir>& c) { return Data::is_playlist(*c); }, d);
}

void playlists_modify(const playlist_job& job, State::state& st, const std::shared_ptr<Data::dir>& folder) {
  // An empty std::function would throw when called, so it is skipped like a null folder.
  // Availability is not tested again here; that is up to the caller.
  if (folder && job) job(st, folder);
}

}  // namespace Run_library
