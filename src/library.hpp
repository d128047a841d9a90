// The music library: the folder tree under the root "All" with its library roots, playlists,
// viewlists and album files; the browser rows; the artists, albums and tracks panes; the cover
// cache; the pane settings of every folder (`views`) and the files that keep them; and the five
// background workers (folder, list and cover scanners, the pane refresher, the saver).
// The application owns one record for the whole run; tests make many.
//
// Threads. Main: everything not named below. Scanners: the job bodies of their queue. Refresher:
// the posted pane refreshes, each under `edit_gate`. Saver: `save_db` every period, and the
// views files that the search field hands it. Shared with the workers: `root`, `covers` and the
// default views (pointer cells), `cover_pictures` (its own mutex), `error` (guarded cell),
// `refresh_deadline` (atomic minimum), the pane tables (each under its own `mutex`), and `scan`
// (atomics and small guarded cells).
// The tree's records guard their own fields (data.hpp).
// Lock order: `edit_gate`, then one pane table's `mutex` or `tree_lock` (never both, never two
// tables), then leaf locks only: a folder's, track's or album's own lock, the pointer cells, the
// small cells of `scan_state` and the error cell, Storage's log, the cover store's mutex.
// `save_lock` is taken alone, and so is `deferred_lock` (then `saver_mutex`).
//
// Sections: [Views] [Attributes] [Covers] [Workers] [Record] [Making and messages]
//           [Lookups] [Invariants] [Worker loops] [Scanning] [Cover cache] [Library files]
//           [Text forms] [Browser] [Panes] [Roots and search] [State keys]
//           [Playlist editing] [Playlist repair]
// C++ names: `Library.rescan_dir'` and the like take a trailing underscore; the fields `error`
// and `error_time` are one guarded cell `error`; each refresh request cell holds its busy flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "api.hpp"
#include "data.hpp"
#include "edit.hpp"
#include "log.hpp"
#include "m3u.hpp"
#include "meta.hpp"
#include "persistent_map.hpp"
#include "query.hpp"
#include "safe_queue.hpp"
#include "table.hpp"
#include "text.hpp"

namespace Library {

struct library;

// =============================================================================================
// [Views] the pane settings of one folder

// How a pane is shown; none (an empty optional) hides it.
enum class display { Table, Grid };

// A shown column and its width in logical units.
using column = std::pair<Data::attr, int>;

struct view {
  std::optional<display> shown;
  std::vector<column> columns;  // left to right
  Data::sorting sort;           // most significant first
  bool operator==(const view&) const = default;
};

// A folder's settings, shared by its `dir` record (Data::dir::views). Main thread only.
struct views {
  std::string search;                  // the typed search; a viewlist's ".m3v" text
  std::optional<Query::query> query;   // the compiled search; none until compiled
  bool fold = true;                    // children hidden in the browser
  bool custom = false;                 // differs from the default of its kind
  int div_w = 100;
  int div_h = 100;
  view artists;
  view albums;
  view tracks;
};

view make_view(std::optional<display> shown, std::vector<column> columns, Data::sorting sort);
view copy_view(const view& v);

// The built-in defaults, made when the program starts.
extern const view artists_default_view;
extern const view albums_default_view;
extern const view tracks_default_view;
extern const view album_tracks_view;     // the tracks pane of an album file
extern const std::vector<column> playlist_columns;  // Pos, then the tracks default columns
extern const view playlist_tracks_view;

// Fresh settings: search "", no query, folded, not custom, dividers 100, default pane views.
std::shared_ptr<views> make_views();
// search "", no query, folded, not custom, the same dividers and copies of the pane views.
std::shared_ptr<views> copy_views(const views& v);

// The root's settings: one record for the whole program, also after "library.bin" is read.
extern const std::shared_ptr<views> root_default_views;
extern const std::shared_ptr<views> dir_default_views;
extern const std::shared_ptr<views> album_default_views;
extern const std::shared_ptr<views> playlist_default_views;

// The root's record for the empty path; else a copy of the library's default of the path's kind
// (playlist or viewlist, then album file, then folder).
std::shared_ptr<views> make_views_for(const library& lib, const std::string& path);

// =============================================================================================
// [Attributes] column titles, alignments and the three-letter codes of the ".conf" files

enum class align { Left, Right };

struct attr_info {
  Data::attr attr;
  std::string_view code;  // "POS", "EXS", ...
  std::string_view name;  // the column title; empty for the query constants
  align alignment;
};
// In code order; the last four (True, False, Now, Random) are query constants, never columns.
extern const std::array<attr_info, Data::attr_count> attr_table;

const attr_info& info_of_attr(Data::attr a) noexcept;
// (title, alignment); std::logic_error for a query constant.
std::pair<std::string, align> attr_prop(Data::attr a);
std::string attr_name(Data::attr a);
align attr_align(Data::attr a);

// =============================================================================================
// [Covers] the cache's types; its functions belong to the cover cache

// One distinct cover picture, shared by every path whose file holds the same bytes: decoded and
// scaled on the cover scanner to the largest size it is drawn at, made a texture on the main
// thread. Its fields are guarded by the mutex of the library's `cover_store`.
struct cover_picture {
  std::uint64_t key = 0;  // a hash of the bytes
  // The bytes, kept to scale the picture again when it is drawn larger; none once dropped.
  std::shared_ptr<const Audio_file::Meta::picture> source;
  Api::point full;            // its own size in pixels, once decoded
  int wanted = 0;             // the longest side it is drawn at (pixels), the largest asked for
  Api::image pixels;          // decoded and scaled, waiting for the main thread
  int pixels_side = 0;
  Api::texture texture;       // made and replaced on the main thread
  int texture_side = 0;
  bool decoding = false;      // a job decodes it (queued or running)
  bool failed = false;        // the loader takes no picture from these bytes
  bool dropped = false;       // evicted or purged: the paths that show it read their files again
  int last_use = 0;           // frame
  std::size_t bytes = 0;      // bytes, pixels and texture, as counted against the budget
};

// The distinct pictures by key, with the bytes they hold together, under a budget: the least
// recently used go first beyond it. A lock for memory only: no decoding or reading under it.
struct cover_store {
  std::mutex mutex;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<cover_picture>> pictures;
  std::size_t bytes = 0;
  std::size_t freed = 0;      // since the heap was last trimmed
  int freed_frame = 0;        // when the last of it was freed
  // Main thread only: the textures made in one frame stay within a bound.
  int making_frame = -1;
  std::size_t made = 0;
};

struct cover_entry {
  struct NoCover {};
  struct Loading {};
  // Read from a file's tags: the bytes as read (a track scan), or once a cover job has looked
  // at them, the distinct picture they are (and no bytes).
  struct Picture {
    std::shared_ptr<const Audio_file::Meta::picture> picture;
    std::uint64_t arrival = 0;  // the oldest waiting pictures are forgotten first
    std::shared_ptr<cover_picture> shared = nullptr;
  };
  // The frame of the last use is shared by every copy of the map that holds this entry.
  struct Image {
    std::shared_ptr<cover_picture> picture;
    std::shared_ptr<std::atomic<int>> last_use;
  };
  std::variant<NoCover, Loading, Picture, Image> v;
};
// Immutable once published; replaced whole with a compare-and-set. Copies share their entries,
// so a change costs O(log n), not a copy of the whole cache.
using cover_map = Persistent_map::map<std::string, cover_entry>;

// The collector's place in a snapshot of the map (cover thread only).
struct cover_cursor {
  std::shared_ptr<const cover_map> snapshot;
  cover_map::const_iterator next;
};

// =============================================================================================
// [Workers] jobs, queues, refresh requests and the changed flag

struct job {
  bool refresh = false;  // report the name on completion (else an entry without a name)
  std::string name;      // the subject's path; "" for the cover collector
  std::function<bool()> run;  // true: completed
  // Never finished (the cover collector queues itself again): wait_idle does not wait for it.
  bool background = false;
};

// An empty optional is the stop request that ends the queue's scanner.
using job_queue = Safe_queue::queue<std::optional<job>>;
// The name of the job a scanner is running.
using busy_cell = Log::shared<std::optional<std::string>>;

enum class worker { Scan, List, Cover };
enum class pane { Artists, Albums, Tracks };

struct request {
  bool clear = false;  // the panes were emptied for it
  std::function<void()> action;
};

// One refresh request cell with its busy flag, both under `scan_state::requests_mutex`.
// busy ⇔ the pending request or the running one is clearing.
struct refresh_cell {
  std::optional<request> pending;
  std::optional<bool> running;  // the clear flag of the request being served
  bool busy = false;
};

struct options {
  double saver_period = 30.0;     // seconds between the saver's runs
  // Threads that read tags and stream formats for a folder-tracks job: 0 picks the number of
  // cores (at most 8); 1 reads on the folder scanner itself.
  int readers = 0;
  std::function<double()> clock;  // wall clock in seconds; empty: the system's
  std::function<int()> frame;     // frame counter of the covers; empty: Api::Draw::frame
  // Decoded cover pictures and their textures together stay within this many bytes.
  std::size_t cover_budget = std::size_t{96} << 20;
  // What the saver runs each period; empty: save_db.
  std::function<void(library&)> save_db_fwd;
};

// The folder-tracks job's reader threads (library_scan.cpp); started by its first use.
struct reader_pool;

// A file's text waiting for the saver: a data-directory file, or (user_file) a file of the
// library itself at that path (a viewlist's ".m3v").
struct deferred_save {
  bool user_file = false;
  std::string text;
};

struct scan_state {
  // Playlists whose reread from their file is queued or running, by path, with the number of
  // such jobs. Declared before the queues: a dropped job's mark leaves this map on destruction.
  std::mutex rereads_mutex;
  std::map<std::string, int> rereads;

  job_queue scan_queue;   // folders and folder tracks
  job_queue list_queue;   // playlists, viewlists and single tracks
  job_queue cover_queue;  // covers and the cover collector
  busy_cell scan_busy;
  busy_cell list_busy;
  busy_cell cover_busy;

  std::mutex completed_mutex;
  std::vector<std::optional<std::string>> completed;  // oldest first

  std::mutex requests_mutex;
  std::condition_variable requests_cond;  // wakes the refresher
  refresh_cell artists_request;  // refills artists, albums and tracks
  refresh_cell albums_request;   // refills albums and tracks
  refresh_cell tracks_request;   // refills tracks

  // The tree changed since "library.bin" was last written.
  std::atomic<bool> dirty{false};

  // Jobs queued or running plus requests pending or running; wait_idle waits for 0.
  std::mutex idle_mutex;
  std::condition_variable idle_cond;
  long outstanding = 0;

  std::atomic<bool> stopping{false};
  std::shared_ptr<reader_pool> readers;  // folder scanner only
  std::mutex saver_mutex;
  std::condition_variable saver_cond;
  // Files the search field asked to save, written by the saver thread as soon as it wakes:
  // the latest text per file, under saver_mutex. Whoever writes them holds `deferred_lock`, so
  // that a reader of one of these files can wait for a write in flight.
  std::map<std::string, deferred_save> deferred_saves;
  // A change that must not wait for the period (a root added or removed), under saver_mutex.
  bool save_db_now = false;
  // Folders that could not be listed, logged once a run; under unlisted_mutex.
  std::mutex unlisted_mutex;
  std::set<std::string> unlisted;
  std::mutex deferred_lock;
  std::vector<std::thread> threads;
};

// =============================================================================================
// [Record]

// What a fill of a pane checks under the pane table's mutex before it puts its rows in.
struct pane_guard {
  // Counts the clearing requests that emptied the pane: a fill begun before the latest one
  // leaves the pane to that request, so rows of a folder or search left behind never return.
  std::uint64_t cleared = 0;
  // The pane's newest sort list: a fill sorted by an older one (the header was clicked while
  // it ran) sorts its rows again.
  Data::sorting sort;
  // The entry list that the pane's last fill read whole (no search, no artist narrowing):
  // a playlist edit updates such rows in place of a refill. Empty otherwise.
  std::weak_ptr<const void> filled_from;
  // The entry list that the pane's rows were made from (by its last fill, whatever the search,
  // or by the playlist edit that installed it). A reread that replaced the list since leaves the
  // rows behind the file until the next fill: an edit then would write the old rows back.
  std::weak_ptr<const void> made_from;
};

struct timed_error {
  std::string text;   // "" for none
  double time = 0.0;  // wall-clock time it was set
};

// A shared pointer that threads read and replace whole, with the interface of
// std::atomic<std::shared_ptr<T>>, behind a small lock held only to copy the pointer. (GCC 12's
// atomic shared_ptr releases its internal lock after a load with relaxed order, so a load and a
// later store race in the memory model and under ThreadSanitizer.) Pointees are released
// outside the lock.
template <class T>
class shared_ptr_cell {
 public:
  shared_ptr_cell() = default;
  shared_ptr_cell(std::shared_ptr<T> p) : p_(std::move(p)) {}
  shared_ptr_cell(const shared_ptr_cell&) = delete;
  shared_ptr_cell& operator=(const shared_ptr_cell&) = delete;
  shared_ptr_cell& operator=(std::shared_ptr<T> p) {
    store(std::move(p));
    return *this;
  }

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    {
      std::lock_guard lock(mutex_);
      p_.swap(p);
    }
  }
  // Replaces the pointer by desired when it still is expected; else expected := the pointer.
  bool compare_exchange_weak(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::shared_ptr<T> seen;
    {
      std::lock_guard lock(mutex_);
      if (p_ == expected) {
        p_.swap(desired);
        return true;
      }
      seen = p_;
    }
    expected = std::move(seen);
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> p_;
};

// Built in place and never moved: its threads and tables refer to it by address.
struct library {
  explicit library(Library::options o = {});
  ~library();  // stop
  library(const library&) = delete;
  library& operator=(const library&) = delete;

  const Library::options options;

  // Replaced whole by load_db; read by every thread.
  shared_ptr_cell<Data::dir> root;
  std::shared_ptr<Data::dir> current;  // null: none
  Log::shared<timed_error> error;
  std::atomic<double> refresh_deadline{std::numeric_limits<double>::infinity()};
  bool covers_active = true;
  std::optional<int> rename;  // the browser row being renamed
  // Viewlists whose ".m3v" could not be read when last loaded: their empty search text is not
  // the file's, so saving their views leaves the file alone until a query is typed. Main thread.
  std::set<std::string> unread_viewlists;

  // The result log shown instead of the panes, type-erased (start_log, log_as).
  std::shared_ptr<void> log;
  const std::type_info* log_type = nullptr;
  std::vector<std::string> (*log_ok)(void* log) = nullptr;

  Edit::edit search = Edit::make(100);
  Edit::edit rename_edit = Edit::make(100);
  Table::table<std::shared_ptr<Data::dir>> browser{nullptr, 0};
  Table::table<Data::artist> artists{nullptr, 0};
  Table::table<std::shared_ptr<Data::album>> albums{nullptr, 0};
  Table::table<std::shared_ptr<Data::track>> tracks{nullptr, 100};
  Data::kept_texts tracks_texts;  // the tracks pane's type-ahead texts; main thread only

  shared_ptr_cell<const cover_map> covers;
  cover_store cover_pictures;
  cover_cursor cover_seq;
  // Set when the collector is first queued: it runs for the rest of the session, and a second
  // one would only take turns with it.
  std::atomic<bool> collector_started{false};
  // The pictures last stored in `covers` (arrival, path), oldest first: the few that may still
  // wait for a request to make them textures; older ones are forgotten.
  std::mutex waiting_mutex;
  std::deque<std::pair<std::uint64_t, std::string>> waiting_pictures;

  // Set by the main thread, read by the scanners when they make new folders (make_views_for).
  shared_ptr_cell<views> views_dir_default;
  shared_ptr_cell<views> views_album_default;
  shared_ptr_cell<views> views_playlist_default;

  scan_state scan;

  // One per pane, under that pane table's mutex (main thread writes, the refresher reads).
  pane_guard artists_guard;
  pane_guard albums_guard;
  pane_guard tracks_guard;
  // Rows that clearing requests took out of the panes, freed by the refresher: freeing
  // 100,000 rows takes longer than a frame.
  std::mutex released_mutex;
  std::vector<std::shared_ptr<void>> released;

  // Held by the refresher around each posted action and by a tracks-pane edit throughout.
  std::mutex edit_gate;
  // The artist counts of the playlist being edited, kept between edits; under edit_gate.
  Query::artist_counter edit_artists;
  // Held across a read-merge-replace of one folder's children, the store of a folder's new
  // track array, the compare-and-replace of one playlist's entries, and the main thread's
  // structural edits of the tree; never across disk input or output.
  std::mutex tree_lock;
  // Each playlist file as it was when last read or written (size, time, inode), so that an edit
  // does not write over another program's change; under playlist_files_mutex, any thread.
  std::mutex playlist_files_mutex;
  std::unordered_map<std::string, Audio_file::File::Status> playlist_files;
  // Serialises save_db: the saver and the exit handler may save at once.
  std::mutex save_lock;
};

// =============================================================================================
// [Making and messages]

// A new record (returned in place) with its five workers running.
library make(Library::options o = {});

std::shared_ptr<Data::dir> root(const library& lib);
double now(const library& lib);  // the options' clock, or the wall clock
int frame(const library& lib, Api::window w);

// Any thread.
void error(library& lib, std::string text);
// Empties the error text; its time stays.
void clear_error(library& lib);
// Lowers refresh_deadline to t when t is earlier; any thread.
void lower_deadline(library& lib, double t);

void start_rename(library& lib, int row);
void end_rename(library& lib, bool changed);  // changed: "library.bin" is written again

template <class Types>
std::vector<std::string> log_ok_of(void* log) {
  return Log::ok(*static_cast<Log::log<Types>*>(log));
}
template <class Types>
void start_log(library& lib, std::shared_ptr<Log::log<Types>> log) {
  lib.log_type = &typeid(Log::log<Types>);
  lib.log_ok = &log_ok_of<Types>;
  lib.log = std::move(log);
}
// The shown log as the caller's type; null when none is shown or it has another type.
template <class Types>
std::shared_ptr<Log::log<Types>> log_as(const library& lib) {
  if (!lib.log || !lib.log_type || *lib.log_type != typeid(Log::log<Types>)) return nullptr;
  return std::static_pointer_cast<Log::log<Types>>(lib.log);
}
void end_log(library& lib);

// =============================================================================================
// [Lookups] main thread (or any thread reading the tree), no locks held

// Below the root only; none for the empty path.
std::shared_ptr<Data::dir> find_dir(const library& lib, std::string_view path);
std::optional<int> find_entry_dir(const library& lib, const Data::dir& d);
std::shared_ptr<Data::dir> find_parent(const library& lib, const Data::dir& d);
// std::invalid_argument("option is None") without a parent in the tree or among its children.
int find_parent_pos(const library& lib, const Data::dir& d);
// A track of a folder (not of a playlist or viewlist), or null.
std::shared_ptr<Data::track> find_track(const library& lib, std::string_view path);
// The library's own record, else a new track of the item; std::logic_error for a library
// track whose pos is not -1.
std::shared_ptr<Data::track> find_item(const library& lib, const Audio_file::M3u::item& item);
bool has_track(const library& lib, const Data::track& t);

// =============================================================================================
// [Invariants]

// The violated invariants; takes the pane tables' mutexes and never raises.
std::vector<std::string> ok(library& lib);

// =============================================================================================
// [Worker loops] and the functions through which other threads reach them

// Starts the three scanners and the refresher (the record's constructor calls it).
void make_scan(library& lib);
job_queue& queue_of(library& lib, worker w);
busy_cell& busy_of(library& lib, worker w);
refresh_cell& request_of(library& lib, pane p);

// Puts a job on a scanner's queue; any thread. After stop, jobs and requests are dropped.
void add_job(library& lib, worker w, job j);
// Runs the queue's jobs until its stop request.
void scanner(library& lib, job_queue& queue, busy_cell& busy);
void complete(scan_state& scan, std::optional<std::string> entry);
// Completed entries, most recent first, leaving none.
std::vector<std::optional<std::string>> rescan_done(library& lib);
// The folder scanner's job, else the list scanner's.
std::optional<std::string> rescan_busy(library& lib);

// Stores a request for the pane's cascade, replacing one not yet served (a replaced clearing
// request leaves the new one clearing: its panes were emptied). A clearing request sets busy.
void post_refresh(library& lib, pane p, bool clear, std::function<void()> action);
bool refresh_busy(library& lib, pane p);  // the cell's own flag
// Serves the tracks, then albums, then artists requests until it is stopped.
void refresher(library& lib);
// Serves the cell's request, if any, under edit_gate.
bool try_refresh(library& lib, refresh_cell& cell);
// Runs options.save_db_fwd (or save_db) every period, and at once when asked by save_db_soon,
// until it is stopped.
void saver(library& lib);
// Asks the saver to write "library.bin" now rather than at the end of its period; any thread.
void save_db_soon(library& lib);

// Returns when no job is queued or running (the cover collector aside) and no request is
// pending or running.
void wait_idle(library& lib);
// Asks every worker to stop and joins them; queued jobs are dropped. Idempotent.
void stop(library& lib);

// =============================================================================================
// [Scanning] keeping the tree in step with the disk
//
// Requests put one job on a scanner queue and return at once; any thread. The bodies (named
// with a trailing underscore) run on the scanner threads; the browser also runs rescan_dir_ in
// `VeryQuick` mode on the main thread. A body takes `tree_lock` itself, briefly and never across
// disk input or output: do not call one while holding it.

enum class scan_mode {
  VeryQuick,  // subfolders are not entered, no playlist or viewlist jobs
  Quick,      // a track is reread when it is undetermined or its size or time changed
  Thorough,   // every track is reread
};

bool is_very_quick(scan_mode mode) noexcept;

// Folder job (folder queue): the folder's structure, then a folder-tracks job per kept folder.
void rescan_dir(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// Folder-tracks job (folder queue): rereads the tracks of one folder.
void rescan_dir_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// List queue: a playlist's entries from its file; a viewlist's tracks from its query.
void rescan_playlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// Whether a reread of the playlist at path is queued or running; any thread.
bool reread_pending(library& lib, const std::string& path);
void rescan_viewlist(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// List queue: one track record reread in place; the library's record of its path too when the
// track is an entry that shares its file facts.
void rescan_track(library& lib, scan_mode mode, const std::shared_ptr<Data::track>& track);
void rescan_dirs(library& lib, scan_mode mode, const std::vector<std::shared_ptr<Data::dir>>& dirs);
// The roots as they are at the call.
void rescan_root(library& lib, scan_mode mode);
void rescan_tracks(library& lib, scan_mode mode,
                   const std::vector<std::shared_ptr<Data::track>>& tracks);

// Job bodies; each catches its own failures and returns what the scanner reports.
// A missing folder marks every track below it absent; the folder a job starts from is never
// dropped.
bool rescan_dir_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// True when a track or the folder's track list changed, and after a failure.
bool rescan_dir_tracks_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
// True when the track record changed. A failing reread leaves the track as it was.
bool rescan_track_(library& lib, scan_mode mode, Data::track& track);
// The same for an entry (of a playlist or the queue) that shares its file facts with `record`,
// the library's track of its path: one reading, which both take. Rereading the entry alone would
// give the record the new facts with its old tags and status, which no quick scan reads again.
bool rescan_shared_(library& lib, scan_mode mode, Data::track& entry, Data::track& record);
bool rescan_playlist_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);
bool rescan_viewlist_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir);

// The folder walk of a folder job: none when nothing below the folder qualifies (the folder is
// then left as it was), else the folder itself, its children merged and replaced.
std::optional<std::vector<std::shared_ptr<Data::dir>>> scan_dir(
    library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& folder);
// Marks the tracks of the folder and of every real folder below it absent.
void absent_dir(const Data::dir& dir);

// The order-keeping merge: `found` (sorted by name) arranged so that the children of `old` that
// it holds keep their relative order and the new ones keep the places the name order gives them
// between those; `vanished` are the old children it does not hold. std::logic_error when `old`
// holds a path twice.
struct merge_result {
  std::vector<std::shared_ptr<Data::dir>> children;
  std::vector<std::shared_ptr<Data::dir>> vanished;
  bool changed = false;  // anything but the same children in the same order
};
merge_result merge_children(const std::vector<std::shared_ptr<Data::dir>>& old,
                            std::vector<std::shared_ptr<Data::dir>> found);

// =============================================================================================
// [Cover cache] cover pictures of audio files, made into textures on the main thread
//
// Main thread: load_cover, purge_covers, activate_covers. Cover scanner: rescan_cover_, the
// decoding and the collector. Any thread: update_cover. Textures are made only by load_cover,
// a bounded amount per frame; any thread may drop one (Api destroys it on the main thread).
// Paths that hold the same picture share one `cover_picture`; evicted pictures are read again.

// The cover to draw for the file now, to be drawn fitted into `box` logical units (a side of 0
// does not bound; {0, 0}: the picture's own size); null while it loads and for a file without
// one. A picture drawn larger than it is kept is scaled again; meanwhile the smaller one shows.
Api::texture load_cover(library& lib, Api::window w, const std::string& path, Api::point box = {});
// Replaces the map by f's result with a compare-and-set, trying again until no other thread
// changed it in between (f may then run more than once).
void update_cover(library& lib, const std::function<cover_map(cover_map)>& f);
// Puts `Loading` for the path and queues a cover job; `box` in pixels as load_cover's.
void rescan_cover(library& lib, const std::string& path, Api::point box = {});
// Never reports completion.
bool rescan_cover_(library& lib, const std::string& path, Api::point box = {});
// One run of the collector (at most 20 entries), then it queues itself again.
void collect_covers(library& lib, Api::window w);
void collect_covers_cont(library& lib, Api::window w);
void purge_covers(library& lib);
void activate_covers(library& lib, bool active);

// =============================================================================================
// [Library files] "library.bin", "browser.conf" and "browser/<escaped path>.conf"

inline constexpr std::string_view db_file = "library.bin";
inline constexpr std::string_view db_bad_file = "library.bin.bad";
inline constexpr std::string_view browser_file = "browser.conf";
inline constexpr std::string_view browser_dir = "browser";

// Writes "library.bin" when dirty was set; dirty is set again when the write fails.
// Any thread; serialised by save_lock.
void save_db(library& lib);
// A file that does not decode is logged, told and moved aside as "library.bin.bad" (or ".bad.N"
// when that exists); the root is then left as it was.
void load_db(library& lib);
void save_browser(library& lib);
void load_browser(library& lib);
// "browser/" and the escaped path and ".conf", relative to the data directory; makes "browser".
std::string dir_name(const Data::dir& d);
// The escaped file name alone, without the folder and ".conf".
std::string escape_dir_name(std::string_view path);
// A viewlist's ".m3v" is written too, when its search text parses and is not the empty stand-in
// for a file that could not be read when the views were last loaded.
void save_dir(library& lib, const Data::dir& d);
// The same files handed to the saver thread, which writes them at once and at the latest
// when the workers stop; main thread. Written at once after stop.
void save_dir_later(library& lib, const Data::dir& d);
// Writes the files handed to the saver; any thread.
void write_deferred(library& lib);
// Never raises for a missing or unreadable file. Files of the folder still waiting for the
// saver are written first.
void load_dir(library& lib, Data::dir& d);
// Notes the playlist file as it is now, just after reading or writing it; forgets it when it
// cannot be checked. Any thread.
void note_playlist_file(library& lib, const std::string& path);
// Whether the file is no longer the one last read or written here (another program changed or
// replaced it); false when nothing is noted or the file is gone. Any thread.
bool playlist_file_changed(library& lib, const std::string& path);
// A write of the file still waiting for the saver is dropped.
void delete_dir(library& lib, const Data::dir& d);

// =============================================================================================
// [Text forms] of the views files and "browser.conf"

namespace Print {
Text::value any_attr(Data::attr a);
Text::value display(Library::display d);
Text::value order(Data::order o);
Text::value view(const Library::view& v);
// With full false, the pane settings are left out of a view that is not custom.
Text::value views(bool full, const Library::views& v);
Text::value dir(const Data::dir& d);
Text::value browse(const Data::dir& root);
}  // namespace Print

namespace Parse {
using attr_reader = Data::attr (*)(const Text::value& v);
Data::attr any_attr(const Text::value& v);
// The codes each pane accepts; any other is a Text::Type_error.
Data::attr artist_attr(const Text::value& v);
Data::attr album_attr(const Text::value& v);
Data::attr track_attr(const Text::value& v);
Library::display display(const Text::value& v);
Data::order order(const Text::value& v);
Library::view view(attr_reader attr, const Text::value& v);
std::shared_ptr<Library::views> views(const Text::fields& r);
// Sets "search" (dropping the compiled query), "fold" and "custom" where present.
void views_noncustom(Library::views& v, const Text::fields& r);
// Applies a folder's file to its current views, replacing them when custom.
void dir(Data::dir& d, const Text::value& v);
std::vector<std::pair<std::string, bool>> browse(const Text::value& v);
}  // namespace Parse

// =============================================================================================
// [Browser] the tree's rows, the current folder, focus, and edits of the tree's order and folds.
// Main thread. Structural edits of children hold `tree_lock` while they replace the array.

void defocus(library& lib);
void focus_browser(library& lib);
void focus_artists(library& lib);
void focus_albums(library& lib);
void focus_tracks(library& lib);
void focus_search(library& lib);

// Stores the left folder's edited search, clears the browser selection and the tracks pane's
// undo, then loads the new folder's views and search. Posts no refresh.
void set_dir_opt(library& lib, std::shared_ptr<Data::dir> d);
// std::out_of_range for a row outside the browser.
void select_dir(library& lib, int row);
void deselect_dir(library& lib);
std::optional<int> selected_dir(const library& lib);
int length_browser(const library& lib);
// Compiles the folder's search; a bad one shows its message and matches nothing.
void update_view_query(library& lib, Data::dir& d);

// Rebuilds the rows from the tree, keeping the selection by path and re-pointing `current`.
void refresh_browser(library& lib);
// After the application made or deleted a playlist or viewlist: rescans the parent at once.
std::shared_ptr<Data::dir> insert_dir(library& lib, const std::string& path);
bool remove_dir(library& lib, const std::string& path);
// False, and nothing moved, for an index outside the children: positions read before a scan
// replaced them.
bool move_dir(library& lib, Data::dir& d, int from, int to);
void reverse_dir(library& lib, Data::dir& d);
void fold_dir(library& lib, const std::shared_ptr<Data::dir>& d, bool fold);

// False when no folder is current.
using dir_test = bool (*)(const Data::dir& d);
bool current_is(dir_test test, const library& lib);
bool current_is_all(const library& lib);
bool current_is_root(const library& lib);
bool current_is_dir(const library& lib);
bool current_is_album(const library& lib);
bool current_is_playlist(const library& lib);
bool current_is_viewlist(const library& lib);
bool current_is_shown_playlist(const library& lib);
bool current_is_shown_viewlist(const library& lib);
// A shown playlist without search whose tracks are sorted by position, ascending, first.
bool current_is_plain_playlist(const library& lib);
// Whether a selection in the artists or albums pane narrows the tracks pane; takes their
// mutexes.
bool narrowed(library& lib);

// =============================================================================================
// [Panes] the artists, albums and tracks panes of the current folder.
// A refresh runs the folder's query once and fills the panes of its cascade one table at a time,
// each under its own mutex. The posted forms capture on the main thread all they read of the
// folder (`pane_source`); the refresher reads only the tree and the tables.

const Data::sorting& artists_sorting(const views& v);
const Data::sorting& albums_sorting(const views& v);
const Data::sorting& tracks_sorting(const views& v);

// Keys that keep a selection across a refill.
std::string artist_key(const Data::artist& a);
// The album filter's four texts, each behind its length: albums of one title stay apart.
std::string album_key(const std::shared_ptr<Data::album>& a);
using track_key_function = std::string (*)(const std::shared_ptr<Data::track>& t);
// Positions in a playlist or viewlist (an entry may occur twice), else paths.
track_key_function track_key_of(bool positions);
track_key_function track_key(const library& lib);

// What a refresh reads of the current folder, taken on the main thread.
struct pane_source {
  std::shared_ptr<Data::dir> folder;  // null: no folder is current
  std::optional<Query::query> query;  // none: every track
  Data::sorting artists_sort;
  Data::sorting albums_sort;
  Data::sorting tracks_sort;
  bool playlist = false;        // separators stay in the tracks pane
  bool position_keys = false;   // a playlist or viewlist
  std::uint64_t artists_cleared = 0;  // the panes' clear counts when it was taken
  std::uint64_t albums_cleared = 0;
  std::uint64_t tracks_cleared = 0;
};
// Main thread; also publishes the folder's sort lists to the panes' guards.
pane_source capture_panes(library& lib);

void refresh_tracks_sync(library& lib);
void refresh_albums_tracks_sync(library& lib);
void refresh_artists_albums_sync(library& lib);
void refresh_artists_albums_tracks_sync(library& lib);

// Posted to the refresher; with clear, the cascade's panes are emptied at once (no undo step)
// and the topmost is busy until the request has run.
void refresh_tracks(library& lib, bool clear = true);
void refresh_albums_tracks(library& lib, bool clear = true);
void refresh_artists_albums_tracks(library& lib, bool clear = true);

// A pane is busy while a clearing request that refills it is pending or running.
bool refresh_artists_busy(library& lib);
bool refresh_albums_busy(library& lib);
bool refresh_tracks_busy(library& lib);

// Once per frame: after finished scans, and every 5 s while fills go on, rebuilds the rows and
// posts a refresh that keeps the panes' rows until the new ones arrive.
void refresh_after_rescan(library& lib);

// Re-sort a pane by its view's current sort list, keeping the selection; main thread.
void reorder_artists(library& lib);
void reorder_albums(library& lib);
void reorder_tracks(library& lib);

void set_views_dir_default(library& lib, const views& v);
void set_views_album_default(library& lib, const views& v);
void set_views_playlist_default(library& lib, const views& v);
void current_to_default_views(library& lib);
void current_of_default_views(library& lib);

// The parts the refreshes are made of.
using track_test = std::function<bool(Data::track& t)>;
// From the selections as they are now (each read under its table's mutex).
track_test filter_artist(library& lib);
track_test filter_album(library& lib);
// `narrowed` (when given) tells whether artists were selected.
Query::want_function filter(library& lib, bool artists, bool albums, bool tracks,
                            bool keep_separators, bool* narrowed = nullptr);
// Stable, by the sort keys and then by the rows' own fields; an empty list keeps the order.
void sort(const Data::sorting& s, std::vector<Data::artist>& rows);
void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::album>>& rows);
void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& rows);
// Runs the query once and fills the wanted panes (artists, then albums, then tracks) on the
// calling thread: the refresher for posted requests. The filter is built from the selections
// as they are when it starts.
void refresh_view(library& lib, const pane_source& source, Query::want panes);
// The rows sort would give for the sorted rows with `fresh` added: each fresh row goes where
// the sort puts it. False, and the rows untouched, when a fresh row ties with one of the rows on
// every field (the sort keeps such rows in the order it met them, which is not known here).
bool merge_sorted(const Data::sorting& s, std::vector<std::shared_ptr<Data::album>>& rows,
                  std::vector<std::shared_ptr<Data::album>> fresh);
bool merge_sorted(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& rows,
                  std::vector<std::shared_ptr<Data::track>> fresh);
// The albums pane's rows when its last fill read exactly `entries` whole; none otherwise.
std::optional<std::vector<std::shared_ptr<Data::album>>> albums_filled_from(
    library& lib, const Data::track_array& entries);
// Rows made without running the query (a playlist edit's update), sorted by the source's
// lists: put into the panes as refresh_view puts its rows. `from`: the entry list they show.
struct pane_rows {
  std::optional<std::vector<Data::artist>> artists;
  std::optional<std::vector<std::shared_ptr<Data::album>>> albums;
  std::optional<std::vector<std::shared_ptr<Data::track>>> tracks;
};
void fill_panes(library& lib, const pane_source& source, pane_rows rows,
                const Data::track_array& from);

// =============================================================================================
// [Roots and search] the library roots (the children of "All") and the current search

// A new root for the path, or the message why not. Compared with the roots and with `also`
// (the roots made before it in the same call). Changes nothing.
struct made_root {
  std::shared_ptr<Data::dir> root;  // null on failure
  std::string error;
};
made_root make_root(library& lib, const std::string& path,
                    const std::vector<std::shared_ptr<Data::dir>>& also = {});
// std::out_of_range for a position outside 0 … number of roots.
bool insert_roots(library& lib, const std::vector<std::string>& paths, int position);
bool remove_root(library& lib, const std::string& path);
bool remove_roots(library& lib, const std::vector<std::string>& paths);
void set_search(library& lib, const std::string& text);

// =============================================================================================
// [State keys] the "library" section of "state.conf"

Text::value print_state(library& lib);
Text::value print_intern(library& lib);
// Applies the section in place; a value of the wrong shape raises Text::Type_error there, the
// keys applied before it staying applied.
std::function<void(const Text::value&)> parse_state(library& lib);

// =============================================================================================
// [Playlist editing] the tracks pane as the editor of the current playlist.
// Main thread. An edit holds `edit_gate` throughout, so a posted refresh never replaces the rows
// between its steps; inside it only the tracks table's mutex is taken (by its own steps and the
// synchronous refills), and `tree_lock` while the new entry list is installed and the file
// written, one after the other. Every edit refuses to run while the folder's search text hides
// entries (the rows must hold the whole playlist): nothing changes and `error` says why.
// Edits other than replace_map raise std::logic_error when the current folder is no playlist.

using track_ptr = std::shared_ptr<Data::track>;

// The tracks pane; each forwards to the table operation under the table's mutex.
int length(library& lib);
std::vector<track_ptr> tracks(library& lib);  // a copy of the rows
Table::table<track_ptr>& table(library& lib);
bool has_selection(library& lib);
int num_selected(library& lib);
std::optional<int> first_selected(library& lib);
std::optional<int> last_selected(library& lib);
bool is_selected(library& lib, int row);
std::vector<track_ptr> selected(library& lib);
void select_all(library& lib);
void deselect_all(library& lib);
void select_invert(library& lib);
void select(library& lib, int from, int to);
void deselect(library& lib, int from, int to);

// How to return from position order to the view's order.
enum class restore_token { Ascending, Descending, Other };

// Inserts before the row as shown (a row at or past the end appends); the inserted rows end up
// selected. A track the library holds is entered as a copy of the library's record.
void insert(library& lib, int row, const std::vector<track_ptr>& tracks);
void remove_all(library& lib);
void remove_selected(library& lib);
void remove_unselected(library& lib);
void remove_invalid(library& lib, bool all);
void remove_duplicates(library& lib, bool all);
// Nothing given: nothing changes.
void replace_all(library& lib, const std::vector<track_ptr>& tracks);
// One undo step; each considered row whose path is a key becomes a copy of the map's track at
// the row's position. Neither the entry list nor the file change: save_playlist does that.
void replace_map(library& lib, const std::map<std::string, track_ptr>& map, bool all);
void move_selected(library& lib, int delta);
void reverse_selected(library& lib);
void reverse_all(library& lib);
// The order shown becomes the playlist's order; no undo step.
void reorder_all(library& lib);
void undo(library& lib);
void redo(library& lib);

// Installs the rows as the playlist's entries and writes its file; a failed write is logged
// ("file", "writing playlist <path>") and shown in `error`, the rows staying as they are.
void save_playlist(library& lib);
// The query text of a new viewlist made from the folder.
std::string make_viewlist(const Data::dir& folder);

// The steps the edits are made of (the caller holds edit_gate, no table mutex).
restore_token normalize_playlist(library& lib);
void restore_playlist(library& lib, restore_token token);
// Removes the rows flagged by `test`, evaluated once on the rows in position order.
using row_flags = std::function<std::vector<char>(const std::vector<track_ptr>& rows,
                                                  const Table::IntSet& selected)>;
void remove_if(const row_flags& test, library& lib);
bool compare_pos(const track_ptr& a, const track_ptr& b);
template <class T>
void array_swap(std::vector<T>& a, std::size_t i, std::size_t j) {
  std::swap(a.at(i), a.at(j));
}
template <class T>
void array_rev(std::vector<T>& a) {
  for (std::size_t i = 0, n = a.size(); i < n / 2; ++i) array_swap(a, i, n - 1 - i);
}

// =============================================================================================
// [Playlist repair] finding the library track a broken playlist entry should point to.
// repair_map runs on the application's job thread over the tree's arrays as it finds them.

// A key of the base name that ignores case, accents, dash, bracket and quote styles, "?" and
// "!", and runs of spaces. Never raises: a name that is not UTF-8 is keyed after repair.
std::string repair_key(std::string_view path);

// Key to the library files that have it, the one added last first.
using repair_index = std::unordered_map<std::string, std::vector<track_ptr>>;
// Every folder's tracks (not those of playlists, viewlists or album files); `progress` is called
// with each node before it is examined, and what it throws passes through.
repair_index repair_map(library& lib,
                        const std::function<void(const std::shared_ptr<Data::dir>&)>& progress);

struct repair_result {
  struct Ok {};
  struct Replace {
    track_ptr track;
  };
  struct Missing {};
  struct Ambiguous {};
  std::variant<Ok, Replace, Missing, Ambiguous> v;
};
// `base` is the folder of the playlist file, against which relative entries resolve.
repair_result repair_path(const repair_index& map, std::string_view base, std::string_view path);

}  // namespace Library
