// Loading, saving, queueing, export, rescan and the tag editor: the commands that move a view's
// entries to and from the outside.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <thread>

#include "lib_audio_file/file.hpp"
#include "lib_audio_file/m3u.hpp"
#include "main.hpp"
#include "run_filesel.hpp"
#include "run_view.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace Run_view {

namespace File = Audio_file::File;

namespace {

// There is one selector with one request slot, and opening it again would replace the pending
// request. Load and the save commands therefore wait until it is closed and the log is hidden.
bool selector_free(const State::state& st) { return !st.geometry.filesel_open && !log_shown(st); }

std::vector<std::string> paths_of(const std::vector<track_ptr>& tracks) {
  std::vector<std::string> out;
  out.reserve(tracks.size());
  for (const track_ptr& t : tracks) out.push_back(t->path.str());
  return out;
}

// Called from job threads, which hold no reference to the state. The text moves into the posted
// function, which is given the state when it runs.
void post_error(std::string text) {
  Main::post([text = std::move(text)](State::state& st) { Library::error(st.library, text); });
}

// A job thread never lets an exception out: that would end the whole program unsaved.
template <class F>
void start_job(F body) {
  // The thread is detached and nobody waits for it, so body has to own all it uses: the callers
  // capture copies of strings and numbers, not the state or a view.
  std::thread([body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
      Storage::log_exn("internal", std::current_exception());
    }
  }).detach();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Load and save

bool load_avail(State::state& st, const view& v) { return editable(st, v) && selector_free(st); }

// The selector calls the action later, when load has long returned. The view is therefore captured
// by copy and the state by pointer.
void load(State::state& st, const view& v) {
  State::state* s = &st;
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Read, "", ".m3u",
                       [s, v](const std::string& p) { load_file(*s, v, p); });
}

void load_file(State::state& st, const view& v, const std::string& path) {
  std::vector<track_ptr> tracks;
  // The whole file is parsed before replace_all, so a load that throws leaves the view's entries
  // alone; the selector's wrapper reports the file error.
  for (const auto& item : Audio_file::M3u::load(path)) tracks.push_back(Track::of_m3u_item(item));
  v.replace_all(tracks);
  v.focus(st);
  // A file without entries changes nothing, so nothing starts either.
  if (tracks.empty() || std::get_if<Playlist::playlist*>(&v.model) == nullptr) return;
  // Reached just for a view whose model is the playlist. The jump to entry 0 comes first, because
  // switch_ is given whatever entry is current, and play then starts that one.
  Playlist::jump(st.playlist, 0);
  Control::switch_(st.control, Playlist::current(st.playlist));
  Control::play(st.control);
  dirty_library_tables(st);
}

// Errors come out in two ways: what save_safe throws passes on to the caller, while an exception
// it returns is logged here and the caller carries on.
void write_file(const std::string& path, std::string_view text) {
  if (std::exception_ptr late = File::save_safe(File::Mode::Bin, path, text))
    Storage::log_exn("file", late, "while saving " + path);
}

bool save_avail(State::state& st, const view&) { return selector_free(st); }

// The tracks are read when the user confirms, not when the selector opens, so the file gets the
// list as it is at that moment.
void save(State::state& st, const view& v) {
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Write, "", ".m3u",
                       [v](const std::string& p) { write_file(p, Track::to_m3u(v.tracks())); });
}

bool save_sel_avail(State::state& st, const view& v) { return save_avail(st, v) && v.num_selected() > 0; }

void save_sel(State::state& st, const view& v) {
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Write, "", ".m3u",
                       [v](const std::string& p) { write_file(p, Track::to_m3u(v.selected())); });
}

bool save_view_avail(State::state& st) {
  if (!selector_free(st) || !st.geometry.lib_open) return false;
  {
    // The inner block releases the queue's mutex before the library's tables are locked below, so
    // the queue's lock is not held together with theirs.
    Table::table<track_ptr>& queue = Playlist::table(st.playlist);
    std::lock_guard lock(queue.mutex);
    if (queue.focus) return false;
  }
  // A view is worth saving when something narrows it: a search text, or a selected artist or
  // album.
  if (!st.library.search.text.empty()) return true;
  std::lock_guard a(st.library.artists.mutex);
  std::lock_guard b(st.library.albums.mutex);
  return Table::num_selected(st.library.artists) > 0 || Table::num_selected(st.library.albums) > 0;
}

void save_view(State::state& st) {
  if (!st.library.current) return;
  State::state* s = &st;
  // The current entry is tested again inside the action, since it may be gone by the time the user
  // confirms.
  Run_filesel::filesel(st, Filesel::target::File, Filesel::mode::Write, "", ".m3v", [s](const std::string& p) {
    if (s->library.current) write_file(p, Library::make_viewlist(*s->library.current) + "\n");
  });
}

// ---------------------------------------------------------------------------------------------
// Queue and rescan

bool queue_avail(State::state&, const view& v) { return v.length() > 0; }

void queue(State::state& st, const view&, const std::vector<track_ptr>& tracks) {
  if (tracks.empty()) return;
  // The length before the insert is the index of the first new entry: with 5 entries queued, the
  // new ones start at 5. The early return for an empty list keeps that index within range.
  const int n = Playlist::length(st.playlist);
  Playlist::insert(st.playlist, n, tracks);
  Playlist::deselect_all(st.playlist);
  const track_ptr& first = Playlist::tracks(st.playlist)[static_cast<std::size_t>(n)];
  // The first added track goes to the control if that has none; the library tables are marked for
  // redrawing in that case alone.
  if (Control::switch_if_empty(st.control, first)) dirty_library_tables(st);
}

bool rescan_avail(State::state&, const view& v) { return v.length() > 0; }

void rescan(State::state& st, const std::vector<track_ptr>& tracks) {
  Library::rescan_tracks(st.library, Library::scan_mode::Thorough, tracks);
}

// ---------------------------------------------------------------------------------------------
// Export

bool export_avail(State::state&, const view& v) { return v.length() > 0; }

// Takes the paths as strings right away, so the export thread shares no track objects with the
// rest of the program. The copying runs in a job, as it may take long.
void export_(bool numbered, State::state& st, const std::vector<track_ptr>& tracks) {
  std::vector<std::string> paths = paths_of(tracks);
  Run_filesel::filesel(st, Filesel::target::Dir, Filesel::mode::Write, "", "",
                       [paths, numbered](const std::string& dir) {
                         start_job([paths, dir, numbered] { export_files(paths, dir, numbered); });
                       });
}

std::string export_prefix(bool numbered, std::size_t i, std::size_t n) {
  if (!numbered || n == 0) return "";
  // The width is the number of digits in n, and i counts from 0: with 12 files, index 3 gives "03
  // - " and index 11 gives "11 - ". The test for n == 0 above keeps log10 away from zero.
  int width = static_cast<int>(std::floor(std::log10(static_cast<double>(n)))) + 1;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%0*zu - ", width, i);
  return buf;
}

namespace {

// A name for the copy in the making that no file of the folder has: short, so that it is valid
// wherever the target's name is, and unique among the export threads of this and other runs.
std::string temporary_in(const std::string& dir) {
  // Shared by all export threads: fetch_add gives each call its own number, and the process id
  // separates running programs. A leftover file that has the name anyway makes the loop try the
  // next number.
  static std::atomic<std::uint64_t> count{0};
  for (;;) {
    const std::string name = dir + "/.vesk-export-" + std::to_string(::getpid()) + "-" +
                             std::to_string(count.fetch_add(1));
    if (!File::exists(name)) return name;
  }
}

}  // namespace

// Each file stands alone: a failure is logged and posted, and the loop goes on with the next one.
// Without numbers, a/x.mp3 and b/x.mp3 clash and the second is reported; with numbers the prefixes
// keep them apart.
void export_files(const std::vector<std::string>& paths, const std::string& dir, bool numbered) {
  std::set<std::string> taken;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string name = export_prefix(numbered, i, paths.size()) + File::basename(paths[i]);
    const std::string target = dir + "/" + name;
    // Lies in the target's own folder, so the final move stays within one directory and need not
    // copy the data a second time.
    const std::string temporary = temporary_in(dir);
    try {
      // Two sources of one name would leave only the second: the export would miss a file.
      if (!taken.insert(name).second)
        throw File::File_error(target + ": an earlier file of this export has this name");
      // The copy goes to a name of its own first: a failure leaves an existing file as it was.
      try {
        File::copy(paths[i], temporary);
        File::move(temporary, target);
      } catch (...) {
        // Removes a partial copy. A failure to delete it is swallowed, so that the rethrow below
        // passes on the copy or move error, which is the one that matters.
        if (File::exists(temporary)) {
          try {
            File::delete_file(temporary);
          } catch (const std::exception&) {
          }
        }
        throw;
      }
    } catch (const std::exception& e) {
      Storage::log_exn("file", e, "while exporting " + target);
      post_error("Write error exporting file " + target);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tag editor

bool tag_avail(State::state& st, const view& v) {
  return v.length() > 0 && ::access(st.config.exec_tag.c_str(), X_OK) == 0;
}

void tag(State::state& st, const std::vector<track_ptr>& tracks, bool add) {
  // Program, limit and paths are copied into the job, so a later change of the configuration or
  // the tracks doesn't reach it.
  start_job([program = st.config.exec_tag, max_len = st.config.exec_tag_max_len, paths = paths_of(tracks), add] {
    tag_files(program, paths, max_len, add);
  });
}

// Moves files from the front of the list into the result until the next would exceed limit; the
// rest stays in files for the caller. Each costs its length plus 5: with limit 30 and names of 10
// bytes, two fit (15 + 15) and the third stays.
std::vector<std::string> pick(std::vector<std::string>& files, std::int64_t limit) {
  std::vector<std::string> out;
  std::int64_t total = 0;
  std::size_t n = 0;
  for (; n < files.size(); ++n) {
    std::int64_t cost = static_cast<std::int64_t>(files[n].size()) + 5;
    // The n > 0 test lets the first file through whatever its cost, so a limit of 1 yields exactly
    // one file and a very long name can't block progress.
    if (n > 0 && total + cost > limit) break;
    total += cost;
  }
  out.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(n));
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<std::vector<std::string>> tag_runs(std::vector<std::string> files, std::int64_t max_len, bool add) {
  // A relative path could otherwise read as an option of the editor.
  for (std::string& f : files)
    if (f.starts_with("-")) f = "./" + f;
  if (max_len == 0 && !add) return {files};
  std::vector<std::vector<std::string>> runs;
  // The first run has no /add, and the later runs add one file each. Files a, b, c with a nonzero
  // max_len give {a}, {/add, b}, {/add, c}. From 20 files on, the first run takes as many as fit
  // max_len, which saves program starts. With add set, every file gets an /add run.
  if (!add) runs.push_back(pick(files, files.size() < 20 ? 1 : max_len));
  for (const std::string& f : files) runs.push_back({"/add", f});
  return runs;
}

void tag_files(const std::string& program, const std::vector<std::string>& paths, std::int64_t max_len, bool add) {
  // Drops paths that no longer exist before the runs are formed, so that they neither count
  // towards the limit nor reach the editor.
  std::vector<std::string> existing;
  for (const std::string& p : paths)
    if (File::exists(p)) existing.push_back(p);
  for (const std::vector<std::string>& args : tag_runs(std::move(existing), max_len, add)) {
    try {
      exec(program, args);
    } catch (const std::exception& e) {
      Storage::log_exn("file", e, "while starting " + program);
      post_error("Error starting tag editor " + program + ", " + e.what());
      // All runs start the same program, so after one failure the rest are given up: the user gets
      // one message, not one for each file.
      return;
    }
  }
}

}  // namespace Run_view
