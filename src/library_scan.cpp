// Scanning: the folder, folder-tracks, track, playlist and viewlist jobs that keep the library
// tree in step with the disk, the requests that queue them, and the folder-tracks job's reader
// threads.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "file.hpp"
#include "library.hpp"
#include "storage.hpp"

namespace Library {

namespace File = Audio_file::File;

// =============================================================================================
// Reader threads: the folder-tracks job hands them the tag and format reads of its tracks and
// takes the results back in listing order.

struct reader_pool {
  // One job's reads: task(i) for every i below count, each once; `wait(i)` returns when the read
  // of i is done. The readers hold the batch while they work on it, so it outlives its caller.
  struct batch {
    std::function<void(std::size_t)> task;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<char> done;  // under mutex

    void run(std::size_t i) {
      task(i);
      std::lock_guard lock(mutex);
      done[i] = 1;
      cond.notify_all();
    }
    void wait(std::size_t i) {
      std::unique_lock lock(mutex);
      cond.wait(lock, [&] { return done[i] != 0; });
    }
  };

  explicit reader_pool(int threads) {
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
  }
  ~reader_pool() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (auto& t : workers) t.join();
  }
  reader_pool(const reader_pool&) = delete;
  reader_pool& operator=(const reader_pool&) = delete;

  void start(std::shared_ptr<batch> b) {
    b->done.assign(b->count, 0);
    {
      std::lock_guard lock(mutex);
      current = std::move(b);
      ++generation;
    }
    wake.notify_all();
  }

  // Drops the finished batch, with the results its task still holds.
  void finish() {
    std::lock_guard lock(mutex);
    current.reset();
  }

  // Held by the job whose batch runs: one batch at a time.
  std::mutex in_use;

 private:
  void work() {
    std::uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<batch> b;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        b = current;
      }
      if (!b) continue;  // woken after its batch was already done
      for (std::size_t i; (i = b->next.fetch_add(1)) < b->count;) b->run(i);
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<batch> current;  // under mutex
  std::uint64_t generation = 0;    // under mutex
  bool stopping = false;           // under mutex
  std::vector<std::thread> workers;
};

namespace {

int reader_count(const library& lib) {
  if (lib.options.readers > 0) return lib.options.readers;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// =============================================================================================
// Errors

// Failures of the system (a file that cannot be opened or checked), as opposed to the readers'
// format errors and the program's own faults.
bool is_system_error(const std::exception_ptr& e) {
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

void log_file_error(std::exception_ptr e, std::string_view message, const std::string& path) {
  Storage::log_exn("file", std::move(e), std::string(message) + path);
}

// A check that fails on one entry (a dangling link, a loop of links, a file gone since the
// listing) skips that entry; the job logs the first such failure only.
struct entry_errors {
  bool logged = false;
  void skip(std::string_view message, const std::string& path) {
    if (logged) return;
    logged = true;
    log_file_error(std::current_exception(), message, path);
  }
};

std::optional<bool> checked_is_dir(const std::string& path, entry_errors& errors,
                                   std::string_view message, const std::string& folder) {
  try {
    return File::is_dir(path);
  } catch (...) {
    errors.skip(message, folder);
    return std::nullopt;
  }
}

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> share(std::vector<std::shared_ptr<T>> v) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(v));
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

std::optional<dir_list> scan_dir_in(walk& w, const dir_ptr& folder);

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
                                  const std::string& name) {
  std::string path = File::concat(folder->path, name);
  std::optional<bool> is_dir = checked_is_dir(path, w.errors, "scanning directory ", folder->path);
  if (!is_dir) return std::nullopt;
  if (*is_dir) {
    dir_ptr child = subdir(w, *folder, known, File::concat(path, ""), false);
    if (!is_very_quick(w.mode)) return scan_dir_in(w, child);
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

std::optional<dir_list> scan_dir_in(walk& w, const dir_ptr& folder) {
  relax();
  // A link back to a folder above would be walked until the system gives up on the path.
  std::string real = canonical(folder->path);
  if (std::find(w.descent.begin(), w.descent.end(), real) != w.descent.end()) return std::nullopt;
  w.descent.push_back(std::move(real));
  struct pop {
    std::vector<std::string>& d;
    ~pop() { d.pop_back(); }
  } pop_on_exit{w.descent};

  Data::dir_array before = folder->children();
  known_children known;
  for (const auto& child : *before) known.emplace(child->path, child);

  std::vector<std::string> names;
  try {
    names = File::read_dir(folder->path);
  } catch (const std::exception&) {
    // An unreadable folder holds nothing.
  }
  std::optional<dir_list> collected;
  for (const std::string& name : names) {
    std::optional<dir_list> found = scan_file(w, folder, known, name);
    if (!found) continue;
    if (!collected) collected.emplace();
    collected->insert(collected->end(), found->begin(), found->end());
  }
  if (!collected) {
    if (!folder->children()->empty()) w.lib.scan.dirty = true;
    return std::nullopt;
  }

  // A folder named like an audio file is shown without the extension.
  if (std::string name = folder->name(); Data::is_track_path(name) && cut_extension(*folder, name))
    w.lib.scan.dirty = true;

  std::stable_sort(collected->begin(), collected->end(), [](const dir_ptr& a, const dir_ptr& b) {
    return Data::compare_dir(*a, *b) < 0;
  });
  merge_result merged;
  {
    // Against the children as they are now: a move the user made during the walk stays.
    std::lock_guard lock(w.lib.tree_lock);
    merged = merge_children(*folder->children(), std::move(*collected));
    folder->set_children(share(std::move(merged.children)));
  }
  for (const auto& gone : merged.vanished) absent_dir(*gone);
  if (merged.changed) w.lib.scan.dirty = true;
  rescan_dir_tracks(w.lib, w.mode, folder);
  return dir_list{folder};
}

// =============================================================================================
// Track job, split in two: what the disk says (read without changing the track; the reader
// threads run it) and the change it makes (on the job's own thread, in listing order).

struct track_reading {
  enum class kind { Missing, Directory, Other, Audio } what = kind::Missing;
  std::int64_t size = 0;
  double time = 0.0;
  bool reread = false;
  Data::format_ptr format;
  Data::meta_ptr meta;
  std::optional<cover_entry> cover;  // only when the path had an entry in the cover cache
  std::exception_ptr error;
};

// A copy of the track with its own copy of the file facts and no memo.
struct snapshot_of {
  Data::track copy;
  explicit snapshot_of(const Data::track& t) : copy(t) {
    copy.file = std::make_shared<Data::file>(*t.file);
    copy.set_memo(std::nullopt);
  }
};

template <class T>
bool same_value(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a && b && *a == *b);
}

// Path, file facts, stream format, tags, position and status; not the memo.
bool differs(const Data::track& a, const Data::track& b) {
  return a.path != b.path || !(*a.file == *b.file) || !same_value(a.format(), b.format()) ||
         !same_value(a.meta(), b.meta()) || a.pos != b.pos || a.status != b.status;
}

bool has_cover_entry(const library& lib, const std::string& path) {
  return lib.covers.load()->contains(path);
}

track_reading read_track(const library& lib, scan_mode mode, const Data::track& snapshot) {
  using kind = track_reading::kind;
  track_reading r;
  const std::string& path = snapshot.path;
  try {
    if (!File::exists(path)) return r;
    if (File::is_dir(path)) {
      r.what = kind::Directory;
      return r;
    }
    File::Status st = File::stat(path);
    r.size = st.size;
    r.time = st.mtime;
    if (!Data::is_track_path(path)) {
      r.what = kind::Other;
      return r;
    }
    r.what = kind::Audio;
    r.reread = mode == scan_mode::Thorough || snapshot.status == Data::status::Undet ||
               snapshot.file->size != r.size || snapshot.file->time != r.time;
    if (!r.reread) return r;
    // The picture is read only to refresh a cover that is already cached.
    const bool cover = has_cover_entry(lib, path);
    Audio_file::Meta::meta meta = Audio_file::Meta::load(path, {.cover = cover});
    r.format = std::make_shared<const Audio_file::Format::format>(Audio_file::Format::read(path));
    if (cover) {
      if (meta.cover)
        r.cover = cover_entry{cover_entry::Picture{
            std::make_shared<const Audio_file::Meta::picture>(std::move(*meta.cover))}};
      else
        r.cover = cover_entry{cover_entry::NoCover{}};
      meta.cover.reset();
    }
    r.meta = std::make_shared<const Audio_file::Meta::meta>(std::move(meta));
  } catch (...) {
    r.error = std::current_exception();
  }
  return r;
}

void replace_cover_entry(library& lib, const std::string& path, const cover_entry& entry) {
  update_cover(lib, [&](cover_map m) {
    if (auto it = m.find(path); it != m.end()) it->second = entry;
    return m;
  });
}

void remove_cover_entry(library& lib, const std::string& path) {
  update_cover(lib, [&](cover_map m) {
    m.erase(path);
    return m;
  });
}

// Nothing of the track changes unless the reading succeeded whole.
bool apply_reading(library& lib, Data::track& t, Data::track& snapshot, const track_reading& r) {
  using kind = track_reading::kind;
  if (r.error) {
    log_file_error(r.error, "scanning track ", t.path);
    return false;
  }
  switch (r.what) {
    case kind::Missing:
      t.status = Data::status::Absent;
      break;
    case kind::Directory:
      t.status = Data::status::Invalid;
      break;
    case kind::Other:
      t.file->size = r.size;
      t.file->time = r.time;
      t.status = Data::status::Invalid;
      break;
    case kind::Audio:
      t.file->size = r.size;
      t.file->time = r.time;
      if (r.reread) {
        t.set_format(r.format);
        t.set_meta(r.meta);
        t.status = Data::status::Det;
        if (r.cover) replace_cover_entry(lib, t.path, *r.cover);
      } else if (t.status == Data::status::Absent) {
        // Back unchanged: read again when next asked for.
        t.status = Data::status::Undet;
        remove_cover_entry(lib, t.path);
      }
      break;
  }
  std::optional<Data::memo> memo = t.get_memo();
  t.set_memo(std::nullopt);
  const double now = Library::now(lib);
  t.file->age = now;
  snapshot.file->age = now;
  const bool changed = differs(t, snapshot);
  if (changed) lib.scan.dirty = true;
  else t.set_memo(std::move(memo));
  return changed;
}

std::shared_ptr<reader_pool> pool_of(library& lib) {
  static std::mutex making;
  std::lock_guard lock(making);
  if (!lib.scan.readers) lib.scan.readers = std::make_shared<reader_pool>(reader_count(lib));
  return lib.scan.readers;
}

int reread_one_by_one(library& lib, scan_mode mode, const Data::track_array& tracks) {
  int count = 0;
  for (const auto& t : *tracks)
    if (rescan_track_(lib, mode, *t)) ++count;
  return count;
}

// The folder-tracks job's rereads: read on the reader threads, applied here in listing order,
// so the tree, the log and the result are those of reading one track after the other.
int reread_tracks(library& lib, scan_mode mode, const Data::track_array& tracks) {
  if (reader_count(lib) <= 1 || tracks->size() <= 1) return reread_one_by_one(lib, mode, tracks);
  std::shared_ptr<reader_pool> pool = pool_of(lib);
  std::unique_lock in_use(pool->in_use, std::try_to_lock);
  if (!in_use) return reread_one_by_one(lib, mode, tracks);
  struct slot {
    std::optional<snapshot_of> snapshot;
    track_reading reading;
  };
  auto slots = std::make_shared<std::vector<slot>>(tracks->size());
  auto b = std::make_shared<reader_pool::batch>();
  b->count = tracks->size();
  b->task = [&lib, mode, tracks, slots](std::size_t i) {
    slot& s = (*slots)[i];
    try {
      s.snapshot.emplace(*(*tracks)[i]);
      s.reading = read_track(lib, mode, s.snapshot->copy);
    } catch (...) {
      s.reading.error = std::current_exception();
    }
  };
  pool->start(b);
  int count = 0;
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    b->wait(i);
    slot& s = (*slots)[i];
    if (!s.snapshot) {
      log_file_error(s.reading.error, "scanning track ", (*tracks)[i]->path);
      continue;
    }
    if (apply_reading(lib, *(*tracks)[i], s.snapshot->copy, s.reading)) ++count;
  }
  pool->finish();
  return count;
}

Query::want tracks_of_library(const Data::track& t) {
  return t.pos == -1 ? Query::want{false, false, true} : Query::want{false, false, false};
}

}  // namespace

// =============================================================================================
// Modes and requests

bool is_very_quick(scan_mode mode) noexcept { return mode == scan_mode::VeryQuick; }

void rescan_dir(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::Scan, job{false, dir->path, [&lib, mode, dir] {
                                   return rescan_dir_(lib, mode, dir);
                                 }});
}

void rescan_dir_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::Scan, job{true, dir->path, [&lib, mode, dir] {
                                   return rescan_dir_tracks_(lib, mode, dir);
                                 }});
}

void rescan_playlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::List, job{true, dir->path, [&lib, mode, dir] {
                                   return rescan_playlist_(lib, mode, dir);
                                 }});
}

void rescan_viewlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  add_job(lib, worker::List, job{true, dir->path, [&lib, mode, dir] {
                                   return rescan_viewlist_(lib, mode, dir);
                                 }});
}

void rescan_track(library& lib, scan_mode mode, const std::shared_ptr<Data::track>& track) {
  add_job(lib, worker::List, job{true, track->path, [&lib, mode, track] {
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
    if (File::exists_dir(dir->path)) {
      walk w{lib, mode, {}, {}};
      scan_dir_in(w, dir);
    } else {
      absent_dir(*dir);
    }
  } catch (...) {
    log_file_error(std::current_exception(), "scanning directory ", dir->path);
  }
  return true;
}

bool rescan_dir_tracks_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    std::unordered_map<std::string_view, std::shared_ptr<Data::track>> known;
    Data::track_array before = dir->tracks();
    for (const auto& t : *before) known.emplace(t->path, t);
    entry_errors errors;
    std::vector<std::shared_ptr<Data::track>> list;
    for (const std::string& name : File::read_dir(dir->path)) {
      std::string path = File::concat(dir->path, name);
      if (!Data::is_track_path(path)) continue;
      std::optional<bool> is_dir =
          checked_is_dir(path, errors, "scanning tracks in directory ", dir->path);
      if (!is_dir || *is_dir) continue;
      auto it = known.find(path);
      list.push_back(it != known.end() ? it->second : Data::make_track(path));
    }
    Data::track_array tracks = share(std::move(list));
    const int count = reread_tracks(lib, mode, tracks);
    {
      std::lock_guard lock(lib.tree_lock);
      dir->set_tracks(tracks);
    }
    const bool changed = count > 0 || tracks->size() != known.size();
    if (changed) lib.scan.dirty = true;
    return changed;
  } catch (...) {
    log_file_error(std::current_exception(), "scanning tracks in directory ", dir->path);
    return true;
  }
}

bool rescan_track_(library& lib, scan_mode mode, Data::track& track) {
  snapshot_of snapshot(track);
  return apply_reading(lib, track, snapshot.copy, read_track(lib, mode, snapshot.copy));
}

bool rescan_playlist_(library& lib, scan_mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    // An edit installs a new entry array; the file read before it must not replace the edit.
    for (;;) {
      Data::track_array before = dir->tracks();
      std::vector<Audio_file::M3u::item> items = Audio_file::M3u::load(dir->path);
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
      log_file_error(std::current_exception(), "scanning playlist ", dir->path);
  }
  return true;
}

bool rescan_viewlist_(library& lib, scan_mode, const std::shared_ptr<Data::dir>& dir) {
  try {
    std::string text = File::load(File::Mode::Text, dir->path);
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
      log_file_error(std::current_exception(), "scanning viewlist ", dir->path);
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
    for (const auto& t : *d.tracks()) t->status = Data::status::Absent;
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
