// Scanning: the folder walk with its order-keeping merge, the playlist and viewlist jobs, and
// the requests that queue every scan job (the track jobs are in library_tracks.cpp).
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "file.hpp"
#include "library.hpp"
#include "library_scan_detail.hpp"
#include "storage.hpp"
#include "unicode.hpp"

namespace Library {

namespace File = Audio_file::File;
using namespace Scan_detail;

// =============================================================================================
// Errors

bool Scan_detail::is_system_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const File::System_error&) {
    return true;
  } catch (const File::File_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void Scan_detail::log_file_error(std::exception_ptr e, std::string_view message,
                                 const std::string& path) {
  Storage::log_exn("file", std::move(e), std::string(message) + path);
}

void Scan_detail::entry_errors::skip(std::string_view message, const std::string& folder) {
  if (logged) return;
  logged = true;
  log_file_error(std::current_exception(), message, folder);
}

std::optional<bool> Scan_detail::checked_is_dir(const std::string& path, entry_errors& errors,
                                                std::string_view message,
                                                const std::string& folder) {
  try {
    return File::is_dir(path);
  } catch (...) {
    errors.skip(message, folder);
    return std::nullopt;
  }
}

bool Scan_detail::listing_kinds_hold(const std::string& folder,
                                     const std::vector<File::Dir_entry>& entries) {
  for (const auto& e : entries)
    if (e.kind != File::Dir_entry::Kind::Unknown) return File::accessible(folder, true);
  return false;
}

std::optional<bool> Scan_detail::entry_is_dir(const File::Dir_entry& entry, bool kinds_hold,
                                              const std::string& path, entry_errors& errors,
                                              std::string_view message,
                                              const std::string& folder) {
  if (kinds_hold && entry.kind != File::Dir_entry::Kind::Unknown)
    return entry.kind == File::Dir_entry::Kind::Dir;
  return checked_is_dir(path, errors, message, folder);
}

namespace {

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// =============================================================================================
// Folder walk

using dir_ptr = std::shared_ptr<Data::dir>;
using dir_list = std::vector<dir_ptr>;
using known_children = std::unordered_map<std::string_view, dir_ptr>;

// One folder job: its mode, the canonical paths of the folders it is inside, its logged error.
struct walk {
  library& lib;
  scan_mode mode;
  std::vector<std::string> descent;
  entry_errors errors;
};

// real: the folder's canonical path when the walk knows it already.
std::optional<dir_list> scan_dir_in(walk& w, const dir_ptr& folder,
                                    std::optional<std::string> real = std::nullopt);

dir_ptr subdir(walk& w, const Data::dir& folder, const known_children& known,
               const std::string& path, bool is_list) {
  if (auto it = known.find(path); it != known.end()) return it->second;
  auto child = Data::make_dir(path, folder.path, folder.nest + 1, make_views_for(w.lib, path));
  if (is_list) w.lib.scan.dirty = true;
  return child;
}

// Cuts the extension from the shown name once: while the name is still the file's own, so that
// "Live.mp3.mp3" becomes "Live.mp3" and stays so.
bool cut_extension(Data::dir& d, const std::string& name) {
  if (name != File::basename(d.path)) return false;
  d.set_name(File::remove_extension(name));
  return true;
}

// Playlists and viewlists: shown without their extension; read by a job of their own.
std::optional<dir_list> scan_list(walk& w, const dir_ptr& child,
                                  void (*request)(library&, scan_mode, const dir_ptr&)) {
  cut_extension(*child, child->name());
  if (!is_very_quick(w.mode)) request(w.lib, w.mode, child);
  return dir_list{child};
}

std::optional<dir_list> scan_file(walk& w, const dir_ptr& folder, const known_children& known,
                                  const File::Dir_entry& entry, bool searchable) {
  const std::string& name = entry.name;
  std::string path = File::concat(folder->path, name);
  std::optional<bool> is_dir = entry_is_dir(entry, searchable, path, w.errors,
                                            "scanning directory ", folder->path.str());
  if (!is_dir) return std::nullopt;
  if (*is_dir) {
    dir_ptr child = subdir(w, *folder, known, File::concat(path, ""), false);
    if (!is_very_quick(w.mode)) {
      // A folder that is no link lies where its parent does: no path to resolve.
      std::optional<std::string> real;
      if (entry.kind == File::Dir_entry::Kind::Dir && searchable)
        real = File::concat(w.descent.back(), name);
      return scan_dir_in(w, child, std::move(real));
    }
    if (!child->children()->empty() || !child->tracks()->empty()) return dir_list{child};
    return std::nullopt;
  }
  if (Data::is_playlist_path(path))
    return scan_list(w, subdir(w, *folder, known, path, true), rescan_playlist);
  if (Data::is_viewlist_path(path))
    return scan_list(w, subdir(w, *folder, known, path, true), rescan_viewlist);
  if (Data::is_track_path(path)) return dir_list{};
  return std::nullopt;
}

// The folder's canonical path; its own path when it cannot be resolved (the listing then fails).
std::string canonical(const std::string& path) {
  try {
    return File::real(path);
  } catch (const std::exception&) {
    return path;
  }
}

std::optional<dir_list> scan_dir_in(walk& w, const dir_ptr& folder,
                                    std::optional<std::string> known_real) {
  relax();
  // A link back to a folder above would be walked until the system gives up on the path.
  std::string real = known_real ? std::move(*known_real) : canonical(folder->path.str());
  if (std::find(w.descent.begin(), w.descent.end(), real) != w.descent.end()) return std::nullopt;
  w.descent.push_back(std::move(real));
  struct pop {
    std::vector<std::string>& d;
    ~pop() { d.pop_back(); }
  } pop_on_exit{w.descent};

  Data::dir_array before = folder->children();
  known_children known;
  for (const auto& child : *before) known.emplace(child->path, child);

  std::vector<File::Dir_entry> entries;
  try {
    entries = File::read_dir_entries(folder->path.str());
  } catch (const std::exception&) {
    // An unreadable folder holds nothing.
  }
  if (entries.empty() && !File::listable(folder->path.str())) {
    // Said once a run: every rescan would say it again.
    bool first = false;
    {
      std::lock_guard lock(w.lib.scan.unlisted_mutex);
      first = w.lib.scan.unlisted.insert(folder->path.str()).second;
    }
    if (first) Storage::log("file error cannot list folder " + folder->path + ": skipped");
  }
  const bool searchable = listing_kinds_hold(folder->path.str(), entries);
  std::optional<dir_list> collected;
  for (const File::Dir_entry& entry : entries) {
    std::optional<dir_list> found = scan_file(w, folder, known, entry, searchable);
    if (!found) continue;
    if (!collected) collected.emplace();
    collected->insert(collected->end(), found->begin(), found->end());
  }
  // The folder-tracks job gets the audio-file entries of this listing.
  auto tracks_listing = std::make_shared<track_listing>();
  tracks_listing->kinds_hold = searchable;
  if (collected)
    for (File::Dir_entry& entry : entries)
      if (Data::is_track_path(File::concat(folder->path, entry.name)))
        tracks_listing->entries.push_back(std::move(entry));
  if (!collected) {
    if (!folder->children()->empty()) w.lib.scan.dirty = true;
    return std::nullopt;
  }

  // A folder named like an audio file is shown without the extension.
  if (std::string name = folder->name(); Data::is_track_path(name) && cut_extension(*folder, name))
    w.lib.scan.dirty = true;

  // In the order of Data::compare_dir, each name's sort key made once rather than at every
  // comparison: a root may hold thousands of folders.
  {
    std::vector<std::pair<Audio_file::Unicode::Key, dir_ptr>> keyed;
    keyed.reserve(collected->size());
    for (dir_ptr& d : *collected)
      keyed.emplace_back(
          Audio_file::Unicode::sort_key_utf_8(Audio_file::Unicode::repair_utf_8(d->name())),
          std::move(d));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i) (*collected)[i] = std::move(keyed[i].second);
  }
  merge_result merged;
  {
    // Against the children as they are now: a move the user made during the walk stays.
    std::lock_guard lock(w.lib.tree_lock);
    merged = merge_children(*folder->children(), std::move(*collected));
    folder->set_children(share(std::move(merged.children)));
  }
  for (const auto& gone : merged.vanished) absent_dir(*gone);
  if (merged.changed) w.lib.scan.dirty = true;
  rescan_listed_tracks(w.lib, w.mode, folder, std::move(tracks_listing));
  return dir_list{folder};
}

Query::want tracks_of_library(const Data::track& t) {
  return t.pos == -1 ? Query::want{false, false, true} : Query::want{false, false, false};
}

}  // namespace

// =============================================================================================
// Modes and requests

bool is_very_quick(scan_mode mode) noexcept { return mode == scan_mode::VeryQuick; }

void rescan_dir(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::Scan, job{false, dir->path.str(), [&lib, mode, dir] {
                                   return rescan_dir_(lib, mode, dir);
                                 }});
}

void rescan_dir_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  rescan_listed_tracks(lib, mode, dir, nullptr);
}

void Scan_detail::rescan_listed_tracks(library& lib, scan_mode mode,
                                       const std::shared_ptr<Data::dir>& dir, listing_ptr listing) {
  expect_tracks(lib, mode, dir, listing);
  add_job(lib, worker::Scan, job{true, dir->path.str(), [&lib, mode, dir, listing] {
                                   return rescan_listed_tracks_(lib, mode, dir, listing);
                                 }});
}

namespace {

// Counts a queued reread of a playlist for as long as its job lives: run or dropped.
struct reread_mark {
  scan_state& scan;
  std::string path;

  reread_mark(scan_state& s, std::string p) : scan(s), path(std::move(p)) {
    std::lock_guard lock(scan.rereads_mutex);
    ++scan.rereads[path];
  }
  ~reread_mark() {
    std::lock_guard lock(scan.rereads_mutex);
    auto it = scan.rereads.find(path);
    if (--it->second == 0) scan.rereads.erase(it);
  }
  reread_mark(const reread_mark&) = delete;
  reread_mark& operator=(const reread_mark&) = delete;
};

}  // namespace

void rescan_playlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  auto mark = std::make_shared<const reread_mark>(lib.scan, dir->path.str());
  add_job(lib, worker::List, job{true, dir->path.str(), [&lib, mode, dir, mark] {
                                   return rescan_playlist_(lib, mode, dir);
                                 }});
}

bool reread_pending(library& lib, const std::string& path) {
  std::lock_guard lock(lib.scan.rereads_mutex);
  return lib.scan.rereads.contains(path);
}

void rescan_viewlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::List, job{true, dir->path.str(), [&lib, mode, dir] {
                                   return rescan_viewlist_(lib, mode, dir);
                                 }});
}

void rescan_track(library& lib, scan_mode mode, const std::shared_ptr<Data::track>& track) {
  add_job(lib, worker::List, job{true, track->path.str(), [&lib, mode, track] {
                                   const std::shared_ptr<Data::track> record = find_track(lib, track->path);
                                   if (record && record != track && record->file == track->file)
                                     return rescan_shared_(lib, mode, *track, *record);
                                   return rescan_track_(lib, mode, *track);
                                 }});
}

void rescan_dirs(library& lib, scan_mode mode, const std::vector<std::shared_ptr<Data::dir>>& dirs) {
  for (const auto& d : dirs) rescan_dir(lib, mode, d);
}

void rescan_root(library& lib, scan_mode mode) { rescan_dirs(lib, mode, *root(lib)->children()); }

void rescan_tracks(library& lib, scan_mode mode,
                   const std::vector<std::shared_ptr<Data::track>>& tracks) {
  for (const auto& t : tracks) rescan_track(lib, mode, t);
}

// =============================================================================================
// Job bodies

bool rescan_dir_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    if (File::exists_dir(dir->path.str())) {
      walk w{lib, mode, {}, {}};
      scan_dir_in(w, dir);
    } else {
      absent_dir(*dir);
    }
  } catch (...) {
    log_file_error(std::current_exception(), "scanning directory ", dir->path.str());
  }
  return true;
}

bool rescan_playlist_(library& lib, scan_mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    // An edit installs a new entry array; the file read before it must not replace the edit.
    for (;;) {
      Data::track_array before = dir->tracks();
      // Noted before the read: a change made during it makes the next edit read the file again.
      note_playlist_file(lib, dir->path.str());
      std::vector<Audio_file::M3u::item> items = Audio_file::M3u::load(dir->path.str());
      std::vector<std::shared_ptr<Data::track>> entries;
      entries.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto entry = std::make_shared<Data::track>(*find_item(lib, items[i]));
        entry->pos = static_cast<int>(i);
        entries.push_back(std::move(entry));
      }
      std::lock_guard lock(lib.tree_lock);
      if (dir->tracks() != before) continue;
      dir->set_tracks(share(std::move(entries)));
      break;
    }
  } catch (...) {
    if (!is_system_error(std::current_exception()))
      log_file_error(std::current_exception(), "scanning playlist ", dir->path.str());
  }
  return true;
}

bool rescan_viewlist_(library& lib, scan_mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    std::string text = File::load(File::Mode::Text, dir->path.str());
    Query::result<Query::query> parsed = Query::parse_query(text);
    if (!parsed.ok) {
      std::string message = parsed.error + " in viewlist query " + dir->path;
      dir->set_error(message);
      dir->set_tracks(share(std::vector<std::shared_ptr<Data::track>>{}));
      error(lib, std::move(message));
      return true;
    }
    Query::exec_result found = Query::exec(*parsed.ok, tracks_of_library, *root(lib));
    std::vector<std::shared_ptr<Data::track>> entries;
    entries.reserve(found.tracks.size());
    for (std::size_t i = 0; i < found.tracks.size(); ++i) {
      auto entry = std::make_shared<Data::track>(*found.tracks[i]);
      entry->pos = static_cast<int>(i);
      entries.push_back(std::move(entry));
    }
    dir->set_error("");
    dir->set_tracks(share(std::move(entries)));
  } catch (...) {
    if (!is_system_error(std::current_exception()))
      log_file_error(std::current_exception(), "scanning viewlist ", dir->path.str());
  }
  return true;
}

// =============================================================================================
// Helpers

std::optional<std::vector<std::shared_ptr<Data::dir>>> scan_dir(
    library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& folder) {
  walk w{lib, mode, {}, {}};
  return scan_dir_in(w, folder);
}

void absent_dir(const Data::dir& dir) {
  // A loop, not a recursion: the tree may come from a damaged "library.bin".
  std::vector<Data::dir_array> pending;
  auto mark = [&](const Data::dir& d) {
    if (!Data::is_dir(d)) return;
    Data::track_array tracks = d.tracks();  // kept: a scanner may replace it meanwhile
    for (const auto& t : *tracks) t->status = Data::status::Absent;
    pending.push_back(d.children());
  };
  mark(dir);
  while (!pending.empty()) {
    Data::dir_array children = std::move(pending.back());
    pending.pop_back();
    for (const auto& child : *children) mark(*child);
  }
}

merge_result merge_children(const std::vector<std::shared_ptr<Data::dir>>& old,
                            std::vector<std::shared_ptr<Data::dir>> found) {
  // The walk of the old children over the name-sorted array, where a known child takes the place
  // of whatever known child the sort put there and a new one keeps its place, comes to this:
  // before each surviving old child (in old order), the new children that the sort put ahead of
  // every known child not yet placed; the rest of the new children at the end.
  merge_result r;
  r.changed = found.size() != old.size();
  std::unordered_map<std::string_view, std::size_t> index;  // path in `found`
  index.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) index.emplace(found[k]->path, k);
  std::unordered_set<std::string_view> old_paths;
  old_paths.reserve(old.size());
  for (const auto& o : old)
    if (!old_paths.insert(o->path).second)
      throw std::logic_error("Library.scan_dir: two children with the path " + o->path);
  std::vector<char> placed(found.size(), 0);
  std::size_t j = 0;
  auto skip_placed = [&] {
    while (j < found.size() && placed[j]) ++j;
  };
  r.children.reserve(found.size());
  for (const auto& o : old) {
    auto at = index.find(o->path);
    if (at == index.end()) {
      r.vanished.push_back(o);
      r.changed = true;
      continue;
    }
    for (skip_placed(); j < found.size() && !old_paths.contains(found[j]->path); skip_placed()) {
      r.children.push_back(found[j]);
      placed[j] = 1;
      r.changed = true;
    }
    r.children.push_back(found[at->second]);
    placed[at->second] = 1;
  }
  for (skip_placed(); j < found.size(); ++j, skip_placed()) r.children.push_back(found[j]);
  return r;
}

}  // namespace Library
