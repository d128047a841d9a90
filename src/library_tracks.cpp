// Rereading tracks: the track job, the folder-tracks job, and the reader threads that read the
// tags and stream formats of a folder's tracks for its job, and read ahead into the folders
// whose jobs are queued next, so that they never wait between two folders.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "file.hpp"
#include "library.hpp"
#include "library_scan_detail.hpp"

namespace Library {

namespace File = Audio_file::File;
using namespace Scan_detail;

namespace {

// =============================================================================================
// The track job in three steps: what the file is (a few system calls), its tags and stream
// format when they are due (the slow part, which the reader threads share), and the change to
// the track (on the job's own thread, in listing order).

struct track_reading {
  enum class kind { Missing, Directory, Other, Audio } what = kind::Missing;
  std::int64_t size = 0;
  double time = 0.0;
  bool reread = false;
  Data::format_ptr format;
  Data::meta_ptr meta;
  std::optional<cover_entry> cover;  // only when the path had an entry in the cover cache
  std::exception_ptr error;
  std::exception_ptr tag_error;  // the format was read, the tags not: `meta` is not set
};

// A copy of the track with its own copy of the file facts and no memo.
struct snapshot_of {
  Data::track copy;
  explicit snapshot_of(const Data::track& t) : copy(t) {
    copy.file = std::make_shared<Data::file>(*t.file);
    copy.set_memo(std::nullopt);
  }
};

// Path, file facts, stream format, tags, position and status; not the memo.
bool differs(const Data::track& a, const Data::track& b) {
  return a.path != b.path || !(*a.file == *b.file) ||
         !Data::same_value(a.format(), b.format()) || !Data::same_value(a.meta(), b.meta()) ||
         a.pos != b.pos || a.status != b.status;
}

bool has_cover_entry(const library& lib, const std::string& path) {
  return lib.covers.load()->contains(path);
}

track_reading check_track(scan_mode mode, const Data::track& snapshot) {
  using kind = track_reading::kind;
  track_reading r;
  const std::string path = snapshot.path.str();
  try {
    // One stat answers the existence check, the directory check and the facts.
    File::Status st;
    try {
      st = File::stat(path);
    } catch (const File::System_error&) {
      return r;  // missing
    }
    if (st.is_dir()) {
      r.what = kind::Directory;
      return r;
    }
    r.size = st.size;
    r.time = st.mtime;
    if (!Data::is_track_path(path)) {
      r.what = kind::Other;
      return r;
    }
    r.what = kind::Audio;
    r.reread = mode == scan_mode::Thorough || snapshot.status == Data::status::Undet ||
               snapshot.file->size != r.size || snapshot.file->time != r.time;
  } catch (...) {
    r.error = std::current_exception();
  }
  return r;
}

bool needs_load(const track_reading& r) { return r.reread && !r.error; }

// The format and tags from the file's open channel, into r.
void read_track(const library& lib, const std::string& path, File::In_channel& channel,
                track_reading& r) {
  try {
    // The picture is read only to refresh a cover that is already cached.
    const bool cover = has_cover_entry(lib, path);
    r.format = std::make_shared<const Audio_file::Format::format>(
        Audio_file::Format::read_from(channel, path));
    // A tag that cannot be read leaves the track playable: its format is kept. Input errors
    // fail the whole reading.
    Audio_file::Meta::meta meta;
    try {
      meta = Audio_file::Meta::load_from(channel, path, {.cover = cover});
    } catch (const File::System_error&) {
      throw;
    } catch (const File::File_error&) {
      throw;
    } catch (...) {
      r.tag_error = std::current_exception();
      return;
    }
    if (cover) {
      if (meta.cover)
        r.cover = waiting_picture(std::move(*meta.cover));
      else
        r.cover = cover_entry{cover_entry::NoCover{}};
      meta.cover.reset();
    }
    r.meta = std::make_shared<const Audio_file::Meta::meta>(std::move(meta));
  } catch (...) {
    r.error = std::current_exception();
  }
}

void load_track(const library& lib, const std::string& path, track_reading& r) {
  try {
    // One open for the format and the tags.
    File::In_channel channel = File::open_in(File::Mode::Bin, path);
    read_track(lib, path, channel, r);
  } catch (...) {
    r.error = std::current_exception();
  }
}

// A thorough scan reads every audio file: its check and its reading in one, the facts taken
// from the opening instead of a stat of the path before it (one look-up of the path fewer).
// None when the file cannot be opened: the caller checks it as usual, which tells what it is
// (missing, a folder) or fails the reading as before.
std::optional<track_reading> read_opened(const library& lib, const std::string& path) {
  if (!Data::is_track_path(path)) return std::nullopt;
  std::optional<File::In_channel> channel;
  try {
    channel.emplace(File::open_in(File::Mode::Bin, path));
  } catch (...) {
    return std::nullopt;
  }
  track_reading r;
  const File::Status st = channel->status();
  r.what = track_reading::kind::Audio;
  r.size = st.size;
  r.time = st.mtime;
  r.reread = true;
  read_track(lib, path, *channel, r);
  return r;
}

// The check of the track and, when due, its reading.
track_reading check_and_load(const library& lib, scan_mode mode, const Data::track& snapshot) {
  if (mode == scan_mode::Thorough)
    if (auto r = read_opened(lib, snapshot.path.str())) return std::move(*r);
  track_reading r = check_track(mode, snapshot);
  if (needs_load(r)) load_track(lib, snapshot.path.str(), r);
  return r;
}

// check_and_load of a thorough scan for a path the library may not know: a track is made only
// when the file cannot be opened.
track_reading read_thoroughly(const library& lib, const std::string& path) {
  if (auto r = read_opened(lib, path)) return std::move(*r);
  track_reading r = check_track(scan_mode::Thorough, Data::track(path));
  if (needs_load(r)) load_track(lib, path, r);
  return r;
}

void replace_cover_entry(library& lib, const std::string& path, const cover_entry& entry) {
  bool stored = false;
  update_cover(lib, [&](cover_map m) {
    stored = m.contains(path);
    if (stored) m.insert_or_assign(path, entry);
    return m;
  });
  if (stored) picture_stored(lib, path, entry);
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
    log_file_error(r.error, "scanning track ", t.path.str());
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
        // A tag that could not be read leaves the meta the track had; the error is logged once,
        // as the track is not read again until its file changes.
        if (r.tag_error) log_file_error(r.tag_error, "scanning track ", t.path.str());
        else t.set_meta(r.meta);
        t.status = Data::status::Det;
        if (r.cover) replace_cover_entry(lib, t.path.str(), *r.cover);
      } else if (t.status == Data::status::Absent) {
        // Back unchanged: read again when next asked for.
        t.status = Data::status::Undet;
        remove_cover_entry(lib, t.path.str());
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

// A quick scan's check of a track read before and found as it was: all that apply_reading
// would change is the time of the check, so the track is settled without the copy that a
// change is told by. False (nothing done) for anything else, which takes the full way.
bool settled_unchanged(library& lib, scan_mode mode, Data::track& t) {
  if (mode == scan_mode::Thorough || t.status != Data::status::Det) return false;
  const track_reading r = check_track(mode, t);
  if (r.what != track_reading::kind::Audio || r.reread || r.error) return false;
  t.file->age = Library::now(lib);
  return true;
}

int reader_count(const library& lib) {
  if (lib.options.readers > 0) return lib.options.readers;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

}  // namespace

// =============================================================================================
// Reader threads

// The pool's lock is held for a moment per file by the job and by every reader. A thread that
// finds it taken tries again a while before it sleeps: going to sleep and being woken costs far
// more than the wait, and with several readers such meetings come at every few files.
namespace {
std::unique_lock<std::mutex> hold(std::mutex& m) {
  for (int i = 0; i < 200; ++i) {
    if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(m);
}
}  // namespace

struct reader_pool {
  // One job's loads: task(i) for each i below count, each once. The readers hold the batch while
  // they work on it, so it outlives the job that made it.
  struct batch {
    std::function<void(std::size_t)> task;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<char> done;  // under mutex
    std::size_t awaited = SIZE_MAX;  // under mutex: the task the job waits for

    // Runs the next task not yet taken; false when none is left.
    bool run_next() {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return false;
      task(i);
      bool wake;
      {
        auto lock = hold(mutex);
        done[i] = 1;
        wake = awaited == i;
      }
      // The job waits for one task at a time; the others' ends are no news to it.
      if (wake) cond.notify_all();
      return true;
    }
    bool is_done(std::size_t i) {
      auto lock = hold(mutex);
      return done[i] != 0;
    }
    void wait(std::size_t i) {
      auto lock = hold(mutex);
      awaited = i;
      cond.wait(lock, [&] { return done[i] != 0; });
      awaited = SIZE_MAX;
    }
  };

  reader_pool(library& lib, int threads) : lib_(lib) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~reader_pool() {
    {
      auto lock = hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  reader_pool(const reader_pool&) = delete;
  reader_pool& operator=(const reader_pool&) = delete;

  // Held by the job whose batch runs: one job at a time.
  std::mutex in_use;

  // A thorough folder-tracks job of the folder was queued: its files may be read ahead.
  void expect(const std::shared_ptr<Data::dir>& folder, listing_ptr listing) {
    {
      auto lock = hold(mutex_);
      expected_.push_back({next_number_, folder});
      unlisted_.push_back({next_number_, folder, std::move(listing)});
      ++next_number_;
    }
    wake_.notify_one();
  }

  // The job of the folder begins: what was read ahead for folders before it goes, and its own
  // files not yet taken by a reader are left to the job. Its number, or 0 when it was not
  // expected. What is read ahead is a thorough reading of every file: another job of the
  // folder (a quick one queued before the walk's) neither takes it nor ends its wait.
  std::uint64_t begin(const Data::dir& folder, scan_mode mode) {
    if (mode != scan_mode::Thorough) return 0;
    std::vector<std::shared_ptr<listed_folder>> dropped;  // freed after the lock
    bool freed_room;
    std::uint64_t number;
    {
      auto lock = hold(mutex_);
      auto it = std::find_if(expected_.begin(), expected_.end(),
                             [&](const expected_folder& e) { return e.dir.get() == &folder; });
      if (it == expected_.end()) return 0;
      number = it->number;
      expected_.erase(expected_.begin(), it + 1);
      begun_ = std::max(begun_, number);
      const std::size_t held_before = held_;
      while (!listed_.empty() && listed_.front()->number <= number) {
        std::shared_ptr<listed_folder> f = std::move(listed_.front());
        listed_.pop_front();
        claim_at_ -= std::min<std::size_t>(claim_at_, 1);
        // From here on no reader claims a file of the folder.
        f->claimed = std::min(f->next, f->count);
        f->next = f->count;
        if (f->number == number) {
          own_ = std::move(f);
        } else {
          release(f->claimed);
          dropped.push_back(std::move(f));
        }
      }
      freed_room = held_before >= max_ahead && held_ < max_ahead;
    }
    if (freed_room) wake_.notify_all();
    return number;
  }

  // For each path, the file read ahead for the folder whose job began, done or in progress
  // (take will have it); none (SIZE_MAX) for a file the job reads itself.
  std::vector<std::size_t> pending(std::uint64_t folder,
                                   const std::vector<std::string_view>& paths) {
    std::vector<std::size_t> found(paths.size(), SIZE_MAX);
    // Only the job touches own_ between begin and end.
    if (folder == 0 || !own_ || own_->number != folder || own_->claimed == 0) return found;
    const listed_folder& f = *own_;
    // The job's files come mostly in the order of the listing the readers took.
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t next = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (next < f.claimed && f.path(next) == paths[i]) {
        found[i] = next++;
        continue;
      }
      if (index.empty())
        for (std::size_t k = 0; k < f.claimed; ++k) index.emplace(f.path(k), k);
      if (auto it = index.find(paths[i]); it != index.end()) found[i] = it->second;
    }
    // A path twice in the job's list is read once, by the first.
    std::vector<char> used(f.claimed, 0);
    for (std::size_t& k : found)
      if (k != SIZE_MAX && std::exchange(used[k], 1)) k = SIZE_MAX;
    return found;
  }

  // What was read ahead for the file `pending` found, with the check its reader made just
  // before its read; a read in progress is waited for, a moment at most. None: the job reads
  // the file itself.
  std::optional<track_reading> take(std::size_t file, const std::string& path) {
    ahead_file& f = own_->files[file];
    int state = f.state.load(std::memory_order_acquire);
    if (state == unread) {
      auto lock = hold(mutex_);
      // While a reader is at the file, the job reads the files due next rather than wait
      // idle; reading this one again would only do the work twice, and on a busy machine a
      // reader is often held up for a moment.
      const auto give_up = std::chrono::steady_clock::now() + held_up;
      awaited_ = &f;
      // Cleared under the lock also when a read of the job's own throws, where the lock is not
      // held.
      struct stop_awaiting {
        std::unique_lock<std::mutex>& lock;
        const ahead_file*& awaited;
        ~stop_awaiting() {
          if (!lock.owns_lock()) lock.lock();
          awaited = nullptr;
        }
      } stop{lock, awaited_};
      while ((state = f.state.load(std::memory_order_acquire)) == unread) {
        if (std::optional<claim> c = claim_file()) {
          lock.unlock();
          this->read(std::move(*c));
          lock.lock();
        } else if (arrived_.wait_until(lock, give_up) == std::cv_status::timeout &&
                   f.state.load(std::memory_order_acquire) == unread) {
          // Its reader is held up for long: the job reads it itself. The file stays counted
          // until the job ends.
          return std::nullopt;
        }
      }
    }
    f.taken = true;
    release_one();
    if (state == failed) return std::nullopt;
    track_reading read = std::move(f.reading);
    f.reading = {};
    if (!read.cover && has_cover_entry(lib_, path)) return std::nullopt;
    return read;
  }

  // Work for a job that would otherwise wait for a file a reader is at: the file due next for
  // a later folder, or the listing of one. False when there is none.
  bool help() {
    std::optional<claim> file;
    std::optional<folder_to_list> folder;
    {
      auto lock = hold(mutex_);
      if (!take_work(file, folder)) return false;
    }
    if (file) read(std::move(*file));
    else list(*folder);
    return true;
  }

  // The job of the folder ends: its files read ahead and not taken give back their room.
  void end(std::uint64_t folder) {
    if (folder == 0 || !own_ || own_->number != folder) return;
    std::shared_ptr<listed_folder> f = std::move(own_);
    std::size_t untaken = 0;
    for (std::size_t i = 0; i < f->claimed; ++i)
      if (!f->files[i].taken) ++untaken;
    if (untaken == 0) return;
    bool freed_room;
    {
      auto lock = hold(mutex_);
      const std::size_t held_before = held_;
      release(untaken);
      freed_room = held_before >= max_ahead && held_ < max_ahead;
    }
    if (freed_room) wake_.notify_all();
  }

  void start(std::shared_ptr<batch> b) {
    b->done.assign(b->count, 0);
    {
      auto lock = hold(mutex_);
      current_ = std::move(b);
    }
    wake_.notify_all();
  }

  // Drops the finished batch, with the results its task still holds.
  void finish() {
    auto lock = hold(mutex_);
    current_.reset();
  }

  std::size_t read_ahead_done() {
    auto lock = hold(mutex_);
    std::size_t n = 0;
    for (const auto& f : listed_)
      for (std::size_t i = 0; i < std::min(f->next, f->count); ++i)
        n += f->files[i].state.load(std::memory_order_acquire) == done;
    return n;
  }

 private:
  struct expected_folder {
    std::uint64_t number;
    std::shared_ptr<Data::dir> dir;
  };
  struct folder_to_list {
    std::uint64_t number;
    std::shared_ptr<Data::dir> dir;
    listing_ptr listing;  // none: the folder is listed again
  };

  // A file of a listed folder, checked by its reader when it reads it.
  static constexpr int unread = 0, done = 1, failed = 2;
  struct ahead_file {
    std::size_t path_at = 0, path_size = 0;  // in the folder's `paths`
    // Set by its reader, under the pool's lock, after `reading`; the job reads `reading` only
    // once it is done.
    std::atomic<int> state{unread};
    track_reading reading;
    bool taken = false;  // the job's
  };
  // A folder's audio files in the order of its listing, claimed by the readers one after the
  // other: its paths in one block and its files in one array, made by the reader that listed
  // the folder, so that handing a file over costs no allocation.
  struct listed_folder {
    std::uint64_t number = 0;
    std::string paths;
    std::unique_ptr<ahead_file[]> files;
    std::size_t count = 0;
    std::size_t next = 0;     // under mutex_: the next file a reader claims
    std::size_t claimed = 0;  // the job's, from its begin: the files [0, claimed) readers took
    std::string_view path(std::size_t i) const {
      return std::string_view(paths).substr(files[i].path_at, files[i].path_size);
    }
  };
  struct claim {
    std::shared_ptr<listed_folder> folder;  // kept while the file is read
    std::size_t file;
  };

  // Under mutex_.
  bool batch_waiting() const { return current_ && current_->next < current_->count; }
  bool room() const { return held_ < max_ahead; }
  bool unlisted() {
    // Folders whose jobs began meanwhile need no reading ahead.
    while (!unlisted_.empty() && unlisted_.front().number <= begun_) unlisted_.pop_front();
    return !unlisted_.empty();
  }
  // The first listed folder with a file left to claim; none when there is none.
  listed_folder* claimable() {
    while (claim_at_ < listed_.size() && listed_[claim_at_]->next >= listed_[claim_at_]->count)
      ++claim_at_;
    return claim_at_ < listed_.size() ? listed_[claim_at_].get() : nullptr;
  }
  std::optional<claim> claim_file() {
    if (!room()) return std::nullopt;
    listed_folder* f = claimable();
    if (!f) return std::nullopt;
    ++held_;
    return claim{listed_[claim_at_], f->next++};
  }
  void release(std::size_t n) { held_ -= std::min(n, held_); }
  void release_one() {
    bool freed_room;
    {
      auto lock = hold(mutex_);
      // Readers wait for room only when the read-ahead was full; waking one for every file
      // taken would only hand the lock about.
      freed_room = held_ == max_ahead;
      release(1);
    }
    if (freed_room) wake_.notify_one();
  }
  // Under mutex_: the file due next, or else the folder to list next. False when there is
  // neither.
  bool take_work(std::optional<claim>& file, std::optional<folder_to_list>& folder) {
    if ((file = claim_file())) return true;
    if (!room() || !unlisted()) return false;
    folder = std::move(unlisted_.front());
    unlisted_.pop_front();
    return true;
  }

  void work() {
    for (;;) {
      std::shared_ptr<batch> b;
      std::optional<claim> file;
      std::optional<folder_to_list> folder;
      {
        auto lock = hold(mutex_);
        wake_.wait(lock, [&] {
          return stopping_ || batch_waiting() || (room() && (claimable() || unlisted()));
        });
        if (stopping_) return;
        // The job takes batch tasks without the lock: the batch may have run out meanwhile.
        if (batch_waiting()) b = current_;
        else take_work(file, folder);
      }
      if (b) {
        while (b->run_next()) {
        }
        continue;
      }
      // Each read hands over its result and takes the next work in one hold of the lock.
      while (file) {
        claim c = std::move(*file);
        file.reset();
        read(std::move(c), &file, &folder);
      }
      if (folder) list(*folder);
    }
  }

  // The folder's audio files, every one of which its thorough job reads.
  void list(const folder_to_list& f) {
    auto listed = std::make_shared<listed_folder>();
    listed->number = f.number;
    try {
      std::vector<std::pair<std::size_t, std::size_t>> at;
      auto consider = [&](const std::string& name) {
        const std::string path = File::concat(f.dir->path, name);
        if (!Data::is_track_path(path)) return;
        at.emplace_back(listed->paths.size(), path.size());
        listed->paths += path;
      };
      if (f.listing)
        for (const File::Dir_entry& e : f.listing->entries) consider(e.name);
      else
        for (const std::string& name : File::read_dir(f.dir->path.str())) consider(name);
      listed->count = at.size();
      listed->files = std::make_unique<ahead_file[]>(at.size());
      for (std::size_t i = 0; i < at.size(); ++i) {
        listed->files[i].path_at = at[i].first;
        listed->files[i].path_size = at[i].second;
      }
    } catch (const std::exception&) {
      return;  // the job will find out for itself
    }
    if (listed->count == 0) return;
    {
      auto lock = hold(mutex_);
      if (f.number <= begun_) return;
      // In the order of the jobs: listings of two readers may end the other way round.
      auto it = std::upper_bound(listed_.begin(), listed_.end(), f.number,
                                 [](std::uint64_t n, const auto& e) { return n < e->number; });
      const auto at = static_cast<std::size_t>(it - listed_.begin());
      listed_.insert(it, listed);
      claim_at_ = std::min(claim_at_, at);
    }
    if (listed->count > 1) wake_.notify_all();
    else wake_.notify_one();
  }

  // With `file` and `folder` (a reader's own loop), the next work is taken too when nothing
  // else calls for the reader: no batch is waiting and the read-ahead has room.
  void read(claim c, std::optional<claim>* file = nullptr,
            std::optional<folder_to_list>* folder = nullptr) {
    ahead_file& f = c.folder->files[c.file];
    track_reading r = read_thoroughly(lib_, std::string(c.folder->path(c.file)));
    // A failure is left to the job, which reads again and logs it.
    const bool ok = !r.error && !r.tag_error;
    if (ok) f.reading = std::move(r);
    bool awaited;
    {
      auto lock = hold(mutex_);
      f.state.store(ok ? done : failed, std::memory_order_release);
      awaited = awaited_ == &f;
      if (file && !stopping_ && !batch_waiting()) take_work(*file, *folder);
    }
    // Only the job waiting for this very file has a reason to wake up: waking it at every file
    // read would only hand the lock about.
    if (awaited) arrived_.notify_all();
  }

  // Files read ahead and not yet taken: enough to keep the readers busy while the folder walk
  // runs ahead of the first folder-tracks job (on 20,000 files in 2,000 folders, 4,096 ran out
  // before the walk ended). A reading holds the file's format and tags, under a kilobyte.
  static constexpr std::size_t max_ahead = 8192;
  // How long a job waits for a file that a reader is at before it reads the file itself.
  static constexpr std::chrono::milliseconds held_up{50};

  library& lib_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the readers
  std::condition_variable arrived_;  // a job waiting for a file read ahead
  const ahead_file* awaited_ = nullptr;  // that file, while the job waits for it
  std::shared_ptr<batch> current_;
  std::deque<expected_folder> expected_;
  std::deque<folder_to_list> unlisted_;  // in the order of their jobs
  // Listed folders whose jobs have not begun, in the order of their jobs; the readers claim
  // files from listed_[claim_at_] on (the folders before it have none left).
  std::deque<std::shared_ptr<listed_folder>> listed_;
  std::size_t claim_at_ = 0;
  std::size_t held_ = 0;  // files claimed and neither taken nor dropped
  std::shared_ptr<listed_folder> own_;  // the job's: the folder whose job runs
  std::uint64_t next_number_ = 1;
  std::uint64_t begun_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

namespace {

std::shared_ptr<reader_pool> pool_of(library& lib) {
  static std::mutex making;
  std::lock_guard lock(making);
  if (!lib.scan.readers)
    // The folder scanner reads too: one thread fewer, so that the readers never outnumber the
    // cores they were counted for and wait on each other for a turn on them.
    lib.scan.readers = std::make_shared<reader_pool>(lib, reader_count(lib) - 1);
  return lib.scan.readers;
}

int reread_one_by_one(library& lib, scan_mode mode, const Data::track_array& tracks) {
  int count = 0;
  for (const auto& t : *tracks)
    if (rescan_track_(lib, mode, *t)) ++count;
  return count;
}

// The folder-tracks job's rereads. The checks run here; the tags and formats due are taken from
// what the reader threads read ahead, or read by them now, this thread helping; the results are
// applied here in listing order, so the tree, the log and the result are those of reading one
// track after the other.
int reread_tracks(library& lib, scan_mode mode, const Data::dir& dir,
                  const Data::track_array& tracks) {
  if (reader_count(lib) <= 1) return reread_one_by_one(lib, mode, tracks);
  std::shared_ptr<reader_pool> pool = pool_of(lib);
  std::unique_lock in_use(pool->in_use, std::try_to_lock);
  if (!in_use) return reread_one_by_one(lib, mode, tracks);
  const std::uint64_t number = pool->begin(dir, mode);
  // Also when the job fails midway (out of memory): the batch goes, and what was read ahead for
  // the folder gives its room back to the folders after it.
  struct ending {
    reader_pool& pool;
    std::uint64_t number;
    bool started = false;
    ~ending() {
      if (started) pool.finish();
      pool.end(number);
    }
  } ending{*pool, number};

  struct slot {
    snapshot_of snapshot;
    track_reading reading;
    std::size_t ahead = SIZE_MAX;  // being read ahead: taken when its turn comes
    explicit slot(const Data::track& t) : snapshot(t) {}
  };
  // None for a track settled by its first check (an unchanged file of a quick scan).
  auto slots = std::make_shared<std::vector<std::optional<slot>>>(tracks->size());
  std::vector<std::size_t> loads;  // slots read now
  std::vector<std::size_t> load_of(tracks->size(), SIZE_MAX);
  // A file read ahead was checked by its reader just before the read: that check stands, and
  // the job need not ask the system again.
  std::vector<std::string_view> paths;
  paths.reserve(tracks->size());
  for (const auto& t : *tracks) paths.push_back(t->path);
  const std::vector<std::size_t> ahead = pool->pending(number, paths);
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    if (settled_unchanged(lib, mode, *(*tracks)[i])) continue;
    slot& s = (*slots)[i].emplace(*(*tracks)[i]);
    if (ahead[i] != SIZE_MAX) {
      s.ahead = ahead[i];
      continue;
    }
    // A thorough scan's files are checked as they are read, by whoever reads them.
    if (mode != scan_mode::Thorough) {
      s.reading = check_track(mode, s.snapshot.copy);
      if (!needs_load(s.reading)) continue;
    }
    load_of[i] = loads.size();
    loads.push_back(i);
  }
  auto b = std::make_shared<reader_pool::batch>();
  b->count = loads.size();
  b->task = [&lib, mode, tracks, slots, loads](std::size_t k) {
    const std::size_t i = loads[k];
    slot& s = *(*slots)[i];
    if (mode == scan_mode::Thorough) s.reading = check_and_load(lib, mode, s.snapshot.copy);
    else load_track(lib, (*tracks)[i]->path.str(), s.reading);
  };
  if (!loads.empty()) {
    pool->start(b);
    ending.started = true;
  } else {
    b->done.assign(0, 0);
  }
  int count = 0;
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    if (!(*slots)[i]) continue;
    slot& s = *(*slots)[i];
    const std::string path = s.snapshot.copy.path.str();
    if (const std::size_t k = load_of[i]; k != SIZE_MAX) {
      // While readers are at the last files of the batch, the job reads ahead for the folders
      // after it rather than wait idle.
      while (!b->is_done(k) && (b->run_next() || pool->help())) {
      }
      b->wait(k);
    } else if (s.ahead != SIZE_MAX) {
      if (auto r = pool->take(s.ahead, path)) {
        s.reading = std::move(*r);
      } else {
        // Its reader failed or was held up: the job checks and reads the file itself.
        s.reading = check_and_load(lib, mode, s.snapshot.copy);
      }
    }
    if (apply_reading(lib, *(*tracks)[i], s.snapshot.copy, s.reading)) ++count;
  }
  return count;
}

}  // namespace

void Scan_detail::expect_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir,
                                listing_ptr listing) {
  // Only a thorough scan reads every file; a quick one mostly finds nothing due, and reading
  // ahead would only check every file twice.
  if (mode == scan_mode::Thorough && reader_count(lib) > 1 && !lib.scan.stopping)
    pool_of(lib)->expect(dir, std::move(listing));
}

std::size_t Scan_detail::files_read_ahead(library& lib) {
  return lib.scan.readers ? lib.scan.readers->read_ahead_done() : 0;
}

// =============================================================================================
// Job bodies

bool rescan_dir_tracks_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir) {
  return rescan_listed_tracks_(lib, mode, dir, nullptr);
}

bool Scan_detail::rescan_listed_tracks_(library& lib, scan_mode mode,
                                        const std::shared_ptr<Data::dir>& dir,
                                        const listing_ptr& listing) {
  try {
    std::unordered_map<std::string_view, std::shared_ptr<Data::track>> known;
    Data::track_array before = dir->tracks();
    for (const auto& t : *before) known.emplace(t->path, t);
    entry_errors errors;
    std::vector<std::shared_ptr<Data::track>> list;
    std::vector<File::Dir_entry> own;
    if (!listing) own = File::read_dir_entries(dir->path.str());
    const std::vector<File::Dir_entry>& entries = listing ? listing->entries : own;
    const bool kinds_hold =
        listing ? listing->kinds_hold : listing_kinds_hold(dir->path.str(), entries);
    for (const File::Dir_entry& entry : entries) {
      std::string path = File::concat(dir->path, entry.name);
      if (!Data::is_track_path(path)) continue;
      std::optional<bool> is_dir = entry_is_dir(entry, kinds_hold, path, errors,
                                                "scanning tracks in directory ", dir->path.str());
      if (!is_dir || *is_dir) continue;
      auto it = known.find(path);
      list.push_back(it != known.end() ? it->second : Data::make_track(path));
    }
    Data::track_array tracks = share(std::move(list));
    const int count = reread_tracks(lib, mode, *dir, tracks);
    {
      std::lock_guard lock(lib.tree_lock);
      dir->set_tracks(tracks);
    }
    const bool changed = count > 0 || tracks->size() != known.size();
    if (changed) lib.scan.dirty = true;
    return changed;
  } catch (...) {
    log_file_error(std::current_exception(), "scanning tracks in directory ", dir->path.str());
    return true;
  }
}

bool rescan_track_(library& lib, scan_mode mode, Data::track& track) {
  if (settled_unchanged(lib, mode, track)) return false;
  snapshot_of snapshot(track);
  track_reading reading = check_and_load(lib, mode, snapshot.copy);
  return apply_reading(lib, track, snapshot.copy, reading);
}

bool rescan_shared_(library& lib, scan_mode mode, Data::track& entry, Data::track& record) {
  snapshot_of entry_before(entry);
  snapshot_of record_before(record);
  track_reading reading = check_track(mode, record_before.copy);
  // An entry still unread asks for the reading the record may not need.
  if (reading.what == track_reading::kind::Audio && !reading.error && !reading.reread)
    reading.reread = entry_before.copy.status == Data::status::Undet;
  if (needs_load(reading)) load_track(lib, record.path.str(), reading);
  // A failure is logged once; neither record changes.
  if (reading.error) return apply_reading(lib, entry, entry_before.copy, reading);
  const bool changed = apply_reading(lib, record, record_before.copy, reading);
  return apply_reading(lib, entry, entry_before.copy, reading) || changed;
}

}  // namespace Library
