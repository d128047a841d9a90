// The records of the music library: the folder tree (`dir`), its tracks (`track`) with their file
// facts (`file`), the rows of the albums and artists panes, the attribute vocabulary (`attr`),
// and the stored forms of the records: binary for "library.bin", text for the ".conf" format.
// Constructors, predicates and the stored forms keep no state and may run on any thread.
//
// Thread rule: scanner and updater threads change tracks and folders while the frame loop reads
// them. A track's `status`, `pos` and file facts are atomics; its `format` and `meta` are
// immutable values published whole, its display cache (`memo`) is filled slot by slot and its
// search keys are kept whole, all under the track's own lock (a track read from "library.bin"
// keeps its format and meta as their stored bytes until the first reader reads them, under that
// lock too). A folder's name, error, views and its `children` and `tracks` arrays (immutable,
// replaced whole) are read and replaced under the folder's own lock.
//
// Sections: [Attributes] [Records] [Constructors] [Predicates, paths and dates]
//           [Serialised forms]
// C++ names: `Data::Encode::dir` and the like are functions named after the records they serve.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin.hpp"
#include "format.hpp"
#include "meta.hpp"

namespace Text {
struct value;
}

// A folder's pane settings belong to the music library; `Data` only stores them.
namespace Library {
struct views;
}

namespace Data {

// =============================================================================================
// [Attributes] the columns, sort keys and query keys of tracks, albums and artists

enum class attr {
  Pos,
  FileExists, FilePath, FileDir, FileName, FileExt, FileSize, FileTime,
  Length, Codec, Channels, Depth, SampleRate, BitRate, Rate,
  Artist, Title, Track, Tracks, Disc, Discs, DiscTrack, Cover, AlbumArtist, AlbumTitle, Date,
  Year, Country, Label, Rating,
  Albums,
  True, False, Now, Random,
};
inline constexpr std::size_t attr_count = 35;

inline constexpr std::array<attr, 7> file_attrs{
    attr::FileExists, attr::FilePath, attr::FileDir, attr::FileName,
    attr::FileExt,    attr::FileSize, attr::FileTime};
inline constexpr std::array<attr, 7> format_attrs{
    attr::Length,     attr::Codec,   attr::Channels, attr::Depth,
    attr::SampleRate, attr::BitRate, attr::Rate};
inline constexpr std::array<attr, 15> meta_attrs{
    attr::Artist,      attr::Title,      attr::Track, attr::Tracks,  attr::Disc,
    attr::Discs,       attr::DiscTrack,  attr::Cover, attr::AlbumArtist, attr::AlbumTitle,
    attr::Date,        attr::Year,       attr::Country, attr::Label, attr::Rating};
inline constexpr std::array<attr, 3> artist_attrs{attr::Artist, attr::Albums, attr::Tracks};
extern const std::array<attr, 29> album_attrs;  // file, then format, then meta attributes
extern const std::array<attr, 30> track_attrs;  // album_attrs, then Pos

// The total order of attributes (negative, zero or positive); AttrMap and diff_attrs use it.
int compare(attr x, attr y) noexcept;
struct attr_less {
  bool operator()(attr x, attr y) const noexcept { return compare(x, y) < 0; }
};
template <class V>
using AttrMap = std::map<attr, V, attr_less>;

// x when y is none, else none: the merge step of diff_attrs.
template <class T>
std::optional<T> diff(attr, const std::optional<T>& x, const std::optional<T>& y) {
  return y ? std::nullopt : x;
}
// The attributes of a that b lacks, each once, in attribute order.
std::vector<attr> diff_attrs(const std::vector<attr>& a, const std::vector<attr>& b);

// =============================================================================================
// [Records]

enum class status : std::uint8_t { Undet, Predet, Det, Invalid, Absent };

// Facts of a file on disk. The fields are atomics because copies of a track share one record
// that the updater refreshes; copying a `file` copies the three values.
struct file {
  std::atomic<std::int64_t> size{0};  // bytes
  std::atomic<double> time{0.0};      // modification time, seconds since the epoch
  std::atomic<double> age{0.0};  // last metadata check; -1.0 while queued for an update
  file() = default;
  file(std::int64_t size, double time, double age) noexcept : size(size), time(time), age(age) {}
  file(const file& other) noexcept;
  file& operator=(const file& other) noexcept;
  bool operator==(const file& other) const noexcept;
};

// The display-text cache of a track or album row: "" marks a slot not yet computed.
inline constexpr std::size_t memo_slots = 20;
struct memo {
  std::array<std::string, memo_slots> slots;
  bool operator==(const memo&) const = default;
};

// The texts of the first `slots` slots of a display cache as a track keeps it ("" for the
// others, and for each slot of none).
std::array<std::string_view, memo_slots> views_of_memo(const char* block,
                                                       std::size_t slots = memo_slots);
// Those of none: a reader of a row without a cache takes these, made once.
inline constexpr std::array<std::string_view, memo_slots> no_memo_views{};
// The text of one slot of such a cache ("" for a slot not computed, and of none).
std::string_view view_of_memo(const char* block, std::size_t slot) noexcept;

using format_ptr = std::shared_ptr<const Audio_file::Format::format>;  // null: none
using meta_ptr = std::shared_ptr<const Audio_file::Meta::meta>;        // null: none
// Whether two records are the same: one record, both none, or equal values.
template <class T>
bool same_value(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a && b && *a == *b);
}
// The search keys of a track's tag texts, laid out and read by the query evaluator; the track
// only keeps them for the meta they were made from.
using text_keys_ptr = std::shared_ptr<const char[]>;  // null: not made
// A summary of those keys in 384 bits (the evaluator's: which pairs of weights occur in the
// first 256, which triples in the last 128, all of those set where a search that the pairs
// failed did not look for them), kept in the track itself and read without its
// lock, so that a search passes over most tracks without taking the lock or reading the keys.
// Bit 0 is the track's: set while it has a filter. A track may keep the filter alone: a search
// whose words it lacks needs no keys.
using key_filter = std::array<std::uint64_t, 6>;
// The number of times a track's kept filter was dropped (its meta changed while it had one), or
// the tags changed of a track whose year a search kept without a filter (track::mark_read):
// filters copied out of tracks while it stayed the same still hold every bit the tracks' own
// filters hold. Read it before the filters.
std::uint64_t key_filter_epoch() noexcept;
// Moves whenever a folder's children or tracks array is replaced (after the new one is in
// place): what a walk learnt of a subtree, with the generation read before it began, still
// describes that subtree while the generation has not moved. Never 0.
std::uint64_t tree_generation() noexcept;
// Moves whenever a text that a track's or album's display cache held is dropped or replaced,
// and when a track or album with a display cache is destroyed (another may come to lie at its
// address); filling a slot not yet computed leaves it. A text read from a display cache, with
// the epoch read before it, is still the row's text while the epoch has not moved. Never 0.
std::uint64_t display_text_epoch() noexcept;
struct track;
// The tracks whose display texts were replaced or dropped, or that were destroyed, as the epoch
// moved from `from` to `to` (a value it had), appended to out, maybe more than once each; a
// reader that kept texts then looks at no other track. False when those moves are no longer all
// on record (the last 1024 are).
bool display_text_changes(std::uint64_t from, std::uint64_t to, std::vector<const track*>& out);

// The key filters of a folder's tracks side by side (all bits for a track that kept none), so
// that a search passes over most of a folder's tracks without reading them. A search makes them
// of the filters the tracks keep; they serve while the folder has the same tracks array and the
// epoch is still the one read before them. A track's tags change only with its kept keys
// dropped, which moves the epoch: so the tracks' years kept beside them stand as long.
struct track_filters {
  static constexpr key_filter all_bits{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  // Whether `filter` may have every bit of `wanted`.
  static bool may_have(const key_filter& filter, const key_filter& wanted) noexcept {
    std::uint64_t missing = 0;
    for (std::size_t i = 0; i < filter.size(); ++i) missing |= wanted[i] & ~filter[i];
    return missing == 0;
  }

  std::uint64_t epoch = 0;
  std::size_t open = 0;  // tracks that kept no filter
  std::vector<key_filter> filters;  // of each track of the array, in its order
  // Each track's year as a search reads it (Query::record_year; any_year: none), read after its
  // filter: a year range passes over the others without reading them.
  static constexpr std::int32_t any_year = INT32_MIN;
  std::vector<std::int32_t> years;
  // The tracks' filters all in one (of those that kept one).
  key_filter all{};
};

// The key filters of every track of a folder's subtree (its own tracks and those of every
// folder below it) in one, so that a search passes over a subtree that lacks its words without
// reading the folders in it. A search makes it of a walk that saw the whole subtree, every
// track with a filter; it serves while both the epoch and the tree generation are still the
// ones read before that walk began.
struct subtree_filter {
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;  // 0: none made
  key_filter bits{};
  bool serves(std::uint64_t now_epoch, std::uint64_t now_generation) const noexcept {
    return generation != 0 && generation == now_generation && epoch == now_epoch;
  }
};

// The key filters of a folder's children, in the order of one children array: a leaf child's
// entries are its tracks' (as in its track_filters), another child's one entry holds every bit
// of its subtree (all bits where that was not known). They are kept a row for each bit of a
// filter, that bit of every entry in turn: a search reads only the rows of the bits its words
// need (a few hundred kilobytes at a million tracks, where the entries whole take 48 MB), and
// then only the children that may have its words, and of a leaf child only those tracks. The
// last entries short of a word of each row stay whole, so that the rows take no more memory
// than the entries. A search makes them of a walk that saw every child; they serve while the
// folder has that children array and the epoch and tree generation are still the ones read
// before that walk began.
struct children_filters {
  static constexpr std::size_t bits = 64 * std::tuple_size_v<key_filter>;
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> ends;  // of each child's entries
  // Bit i of word i / 64: child i's entries are its tracks', one a track in the array's order,
  // each a filter the track kept.
  std::vector<std::uint64_t> tracks_entries;
  // Only while a walk makes them: the entries whole, which set_rows turns into rows.
  std::vector<key_filter> entries;

  bool serves(std::uint64_t now_epoch, std::uint64_t now_generation) const noexcept {
    return generation != 0 && generation == now_generation && epoch == now_epoch;
  }
  bool has_tracks_entries(std::size_t child) const noexcept {
    return child / 64 < tracks_entries.size() && (tracks_entries[child / 64] >> (child % 64)) & 1u;
  }
  std::size_t count() const noexcept { return count_; }
  // Makes the rows of `entries`, which it empties.
  void set_rows();
  // Appends to `out`, in order, the index of every entry that has every bit of `wanted`.
  void entries_having(const key_filter& wanted, std::vector<std::uint32_t>& out) const;

 private:
  std::size_t count_ = 0;  // entries
  std::size_t words_ = 0;  // of each row: the entries in rows are 64 times as many
  std::vector<std::uint64_t> rows_;  // bit b of entry i: bit i % 64 of rows_[b * words_ + i / 64]
  std::vector<key_filter> tail_;  // the entries after those in rows
  std::vector<std::uint32_t> set_;  // entries in rows with each bit; none without rows
};
using children_filters_ptr = std::shared_ptr<const children_filters>;  // null: none kept

// Values from files made storable: channels, depth, rate and size not negative, bit rate and
// time finite and not negative; a year not negative, a rating from 0 to 5, a length finite and
// not negative, and the no-date value for an empty date text, which is what reading a stored
// record derives from it. A track's set_format and set_meta apply them, so that every record
// built from a reader can be saved and reads back equal.
bool is_storable(const Audio_file::Format::format& f) noexcept;
Audio_file::Format::format storable(Audio_file::Format::format f) noexcept;
bool is_storable(const Audio_file::Meta::meta& m) noexcept;
Audio_file::Meta::meta storable(Audio_file::Meta::meta m) noexcept;

struct track;
struct dir;
namespace detail {
// The lock of a track, folder or album row: 4 bytes where a std::mutex takes 40, for a library
// of a hundred thousand tracks, and taken without a call. Held briefly (a copy of a few
// pointers or texts); a thread that finds it held sleeps until it is released.
class small_lock {
 public:
  void lock() noexcept {
    int seen = 0;
    if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) wait_for(seen);
  }
  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  void wait_for(int seen) noexcept;
  std::atomic<int> state_{0};  // 0 free, 1 held, 2 held and maybe awaited
};

// Frees the block of a display cache (data.cpp): a block of its own, or one carved from a batch
// that a pass over many tracks filled.
struct memo_free {
  void operator()(char* block) const noexcept;
};
using memo_block = std::unique_ptr<char[], memo_free>;

// Asks for the first lines of a display cache's texts, read under the owner's lock.
inline void prefetch_memo_texts(small_lock& lock, const detail::memo_block& memo) noexcept {
  std::lock_guard guard(lock);
  if (const char* texts = memo.get()) {
    __builtin_prefetch(texts);
    __builtin_prefetch(texts + 64);
  }
}

// The "library.bin" reader's, on a track that no other thread sees yet: the track's format and
// meta are the stored bytes [at, at + length) (whether each is there, then its record), already
// checked; `at` keeps the input they lie in. The first reader of the format, meta or search
// keys reads them.
void hold_stored_parts(track& t, std::shared_ptr<const char[]> at, std::size_t length);
// The keys of a track whose records are still stored bytes: the owner of its keys' pointer (its
// deleter, which frees nothing itself), which holds the bytes and their length beside them.
// `keys` is null for a track that keeps its filter alone.
struct stored_keys {
  std::shared_ptr<const char[]> stored;
  std::size_t length = 0;
  std::shared_ptr<const char[]> keys;
  void operator()(const char*) const noexcept {}
};
struct track_block;  // make_track's: a track, its file facts and path in one heap block
struct dir_block;    // make_dir's: a folder, its path and its parent's path in one heap block
}  // namespace detail
using track_array = std::shared_ptr<const std::vector<std::shared_ptr<track>>>;
using dir_array = std::shared_ptr<const std::vector<std::shared_ptr<dir>>>;

// A track's path: immutable text, NUL-terminated, read like a const std::string. Its bytes lie
// in the track's own heap block for a track of make_track (one allocation less per track of a
// library), else in a buffer of its own; a copy always has its own. Read it as a
// std::string_view (an implicit conversion) or through the members below; str() gives a
// std::string.
class path_text {
 public:
  path_text() noexcept = default;  // ""
  explicit path_text(std::string_view text);
  path_text(const path_text& other) : path_text(std::string_view(other)) {}
  path_text(path_text&& other);  // takes over a buffer of its own, copies others
  path_text& operator=(path_text other) noexcept;
  ~path_text() {
    if (owned()) delete[] data_;
  }

  const char* data() const noexcept { return data_; }
  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_ & ~owned_bit; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size(); }
  char operator[](std::size_t i) const noexcept { return data_[i]; }
  char front() const noexcept { return data_[0]; }
  char back() const noexcept { return data_[size() - 1]; }
  operator std::string_view() const noexcept { return {data_, size()}; }
  std::string str() const { return std::string(data_, size()); }

  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t find(std::string_view s, std::size_t from = 0) const noexcept {
    return std::string_view(*this).find(s, from);
  }
  std::size_t find(char c, std::size_t from = 0) const noexcept {
    return std::string_view(*this).find(c, from);
  }
  std::size_t rfind(std::string_view s, std::size_t from = npos) const noexcept {
    return std::string_view(*this).rfind(s, from);
  }
  std::size_t rfind(char c, std::size_t from = npos) const noexcept {
    return std::string_view(*this).rfind(c, from);
  }
  bool starts_with(std::string_view s) const noexcept {
    return std::string_view(*this).starts_with(s);
  }
  bool ends_with(std::string_view s) const noexcept { return std::string_view(*this).ends_with(s); }
  // A copy, as std::string's: the result outlives the track.
  std::string substr(std::size_t from, std::size_t count = npos) const {
    return std::string(std::string_view(*this).substr(from, count));
  }
  int compare(std::string_view s) const noexcept { return std::string_view(*this).compare(s); }

  friend bool operator==(const path_text& a, const path_text& b) noexcept {
    return std::string_view(a) == std::string_view(b);
  }
  friend bool operator==(const path_text& a, std::string_view b) noexcept {
    return std::string_view(a) == b;
  }
  friend std::strong_ordering operator<=>(const path_text& a, const path_text& b) noexcept {
    return std::string_view(a) <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const path_text& a, std::string_view b) noexcept {
    return std::string_view(a) <=> b;
  }
  friend std::string operator+(const path_text& a, std::string_view b);
  friend std::string operator+(std::string_view a, const path_text& b);
  friend std::string operator+(const path_text& a, const char* b);
  friend std::string operator+(const char* a, const path_text& b);
  friend std::string operator+(const path_text& a, const std::string& b);
  friend std::string operator+(const std::string& a, const path_text& b);

 private:
  friend struct track;
  friend struct dir;
  static constexpr std::size_t owned_bit = ~(~std::size_t{0} >> 1);
  // The `size` bytes at `data`, followed by a NUL, kept by another (the track's block).
  path_text(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}
  // The text copied to `bytes` (room for it and a NUL, kept by another).
  static path_text placed(std::string_view text, char* bytes) noexcept;
  // The same, for building a path_text in place (in a std::optional): only its friends make one.
  class bytes_placed {
    friend class path_text;
    bytes_placed(const char* data, std::size_t size) noexcept : data_(data), size_(size) {}
    const char* data_;
    std::size_t size_;
  };
  static bytes_placed place(std::string_view text, char* bytes) noexcept;

 public:
  explicit path_text(bytes_placed b) noexcept : data_(b.data_), size_(b.size_) {}

 private:
  bool owned() const noexcept { return size_ & owned_bit; }

  const char* data_ = "";
  std::size_t size_ = 0;  // with owned_bit set when data_ is a buffer of its own
};
// Prints the text, as for a std::string (test failures show paths).
std::ostream& operator<<(std::ostream& out, const path_text& p);

// One audio file or playlist entry; shared by reference between the tree, the panes and the
// playlist (std::shared_ptr<track>).
struct track {
  explicit track(std::string_view path);
  // A copy shares the file facts (the updater's refresh reaches both) and takes the format,
  // meta and status as they are, with its own copy of the display cache.
  track(const track& other);
  track& operator=(const track&) = delete;
  ~track();

  const path_text path;  // the separator path for a separator entry
  // Set at construction; replace it only in a copy that no other thread sees yet. A track made
  // by make_track keeps its facts in its own heap block; a copy then keeps that block alive.
  std::shared_ptr<Data::file> file;
  const void* spare = nullptr;  // nothing sets or reads it
  std::atomic<int> pos{-1};     // index in its playlist; -1 inside the library
  std::atomic<Data::status> status{Data::status::Undet};

  format_ptr format() const;
  void set_format(format_ptr f);  // stores `storable` of the value
  meta_ptr meta() const;
  void set_meta(meta_ptr m);  // stores `storable` of the value; drops the search keys

  // Format, meta and search keys read together, under one lock: one consistent record.
  struct parts {
    format_ptr format;
    meta_ptr meta;
    text_keys_ptr keys;
  };
  parts get_parts() const;
  // Keeps search keys and their filter made from the meta `from`, unless the meta changed
  // meanwhile. A cache: allowed on a track that is otherwise read only.
  void set_text_keys(const meta_ptr& from, text_keys_ptr keys, const key_filter& filter) const;
  // The same keeping the filter alone, while the track has no keys: a search passes over the
  // track by it, and one that needs the keys makes them.
  void set_text_filter(const meta_ptr& from, const key_filter& filter) const;
  // f(parts) under the track's lock: f only reads memory, and copies what it keeps.
  template <class F>
  void with_parts(F&& f) const {
    std::lock_guard guard(lock_);
    settle();
    f(static_cast<const parts&>(parts_));
  }
  // The same without reading records still stored (a track read from "library.bin" and not
  // read since): f(parts, stored) is then given them read into the thread's own records, which
  // serve that call only, beside the keys kept from them if any; `stored` views the bytes, for
  // set_stored_text_keys. Else f(parts_, {}) as with_parts. A search that only looks thus
  // leaves a track it does not pick unread.
  template <class F>
  void with_parts_unread(F&& f) const {
    std::lock_guard guard(lock_);
    if (!pending()) {
      f(static_cast<const parts&>(parts_), std::string_view());
      return;
    }
    parts& read = stored_parts_read();
    // The thread's records hold no track's keys once f is done, also when it throws.
    struct drop_keys {
      parts& read;
      ~drop_keys() { read.keys = nullptr; }
    } dropped{read};
    if (stored_.load(std::memory_order_relaxed) == stored_keyed && parts_.keys)
      read.keys = parts_.keys;
    f(static_cast<const parts&>(read), stored_bytes());
  }
  // Keeps search keys and their filter made from the stored records that with_parts_unread
  // viewed as `stored`, the track staying unread; unless it was read meanwhile, or has keys.
  // Null keys: the filter alone, unless the track keeps one.
  void set_stored_text_keys(std::string_view stored, text_keys_ptr keys,
                            const key_filter& filter) const;
  // f(keys) under the track's lock, given the search keys it keeps (null: none) without reading
  // records still stored: a search whose words decide without the records leaves it unread.
  template <class F>
  void with_kept_keys(F&& f) const {
    std::lock_guard guard(lock_);
    f(stored_unkeyed() ? nullptr : parts_.keys.get());
  }
  // Whether the track's records may still be stored bytes: a hint, read without the lock.
  bool maybe_stored() const noexcept { return stored_.load(std::memory_order_relaxed) != 0; }
  // Whether the track may still be stored without a filter: a hint, read without the lock.
  bool maybe_stored_unkeyed() const noexcept {
    return stored_.load(std::memory_order_relaxed) == stored_unread;
  }
  // The same at once, under the lock, for a track still stored without a filter: make(bytes)
  // makes the keys (or null: the filter alone) from the stored bytes, or gives none. The filter
  // kept, if any. With `kept`, a track given none is marked as with_parts_kept marks it: a
  // search that keeps what make read of it (its year) learns of its next set_meta.
  template <class F>
  std::optional<key_filter> make_stored_text_keys(F&& make, bool kept = false) const {
    std::lock_guard guard(lock_);
    if (!stored_unkeyed()) return std::nullopt;
    std::optional<std::pair<text_keys_ptr, key_filter>> made = make(stored_bytes());
    if (!made) {
      if (kept) mark_read();
      return std::nullopt;
    }
    keep_stored_keys(std::move(made->first), made->second);
    return made->second;
  }
  // As with_parts, for a search that keeps what it read of a track without a filter (its year,
  // beside a folder's filters): the track's next set_meta then moves the key filter epoch, as
  // it does for a track with a kept filter.
  template <class F>
  void with_parts_kept(F&& f) const {
    std::lock_guard guard(lock_);
    settle();
    f(static_cast<const parts&>(parts_));
    mark_read();
  }
  // The tag record's year while the track's records are still stored bytes (a track read from
  // "library.bin" and not read since), taken from those bytes without reading them whole: a
  // search over years passes over the others unread. None for a track already read, without a
  // tag record, or whose year is 0 (its date may give one). With `kept`, as with_parts_kept.
  std::optional<int> stored_year(bool kept) const;
  // Whether the kept filter has every bit of `wanted`; true when none is kept.
  // Without the lock: a search that runs while the meta changes may see the filter of the old
  // or the new keys, or a mix whose answer is that of one of them.
  bool filter_has(const key_filter& wanted) const noexcept;
  // The kept filter; none when none is kept. Without the lock, as filter_has.
  std::optional<key_filter> filter() const noexcept;
  // Asks for the memory of the filter early, for a search that will look at it soon.
  void prefetch_filter() const noexcept { __builtin_prefetch(&filter_); }
  // The same for the lock and the records' pointers, for a search that will check the track.
  void prefetch_parts() const noexcept { __builtin_prefetch(&parts_); }
  // The same for what the records' pointers lead to (the kept keys, the year of the tag record,
  // the display cache; a match's album key in the tag record and its file facts, which its album
  // and artist rows read), once prefetch_parts has brought them: they are read under the lock.
  // Only hints: memory freed meanwhile, or past a short block, is harmless to ask for.
  void prefetch_records() const noexcept {
    const auto at = [](const void* p, std::ptrdiff_t offset) {
      return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) +
                                           static_cast<std::uintptr_t>(offset));
    };
    std::lock_guard guard(lock_);
    if (const char* keys = parts_.keys.get()) {
      __builtin_prefetch(keys);
      __builtin_prefetch(at(keys, 64));
      // Stored bytes: the year that a search reads first lies past the texts.
      if (stored_unkeyed()) {
        const std::uint64_t length =
            std::min<std::uint64_t>(filter_[1].load(std::memory_order_relaxed), 320);
        for (std::uint64_t offset = 128; offset < length; offset += 64)
          __builtin_prefetch(at(keys, static_cast<std::ptrdiff_t>(offset)));
      }
    }
    if (const Audio_file::Meta::meta* m = parts_.meta.get()) {
      // A sort's names and numbers lie in its first lines.
      __builtin_prefetch(m);
      __builtin_prefetch(&m->track);
      __builtin_prefetch(&m->year);
      __builtin_prefetch(&m->aartist);
      __builtin_prefetch(&m->label);
    }
    __builtin_prefetch(file.get());
    // A match's records are shared with its rows: make_shared keeps their counts just before
    // them, where a copy writes.
    if (parts_.format) __builtin_prefetch(at(parts_.format.get(), -16), 1);
    if (parts_.meta) __builtin_prefetch(at(parts_.meta.get(), -16), 1);
    if (const char* texts = memo_.get()) {
      __builtin_prefetch(texts);
      __builtin_prefetch(at(texts, 64));
      __builtin_prefetch(at(texts, 128));
    }
  }

  // The display cache, made when the first text is stored, dropped by set_memo(nullopt).
  bool has_memo() const;
  std::optional<Data::memo> get_memo() const;  // a copy
  void set_memo(std::optional<Data::memo> m);
  std::string memo_slot(std::size_t slot) const;  // "" when not computed
  void set_memo_slot(std::size_t slot, std::string text);
  void set_memo_slots(std::span<const std::pair<std::size_t, std::string_view>> slots);  // at once
  // f(texts) under the track's lock, texts[slot] viewing each of the first `slots` slots (""
  // when not computed); the views end with f, which only reads memory. Many texts of many
  // tracks without copies.
  using memo_views = std::array<std::string_view, memo_slots>;
  template <class F>
  void with_memo(F&& f, std::size_t slots = memo_slots) const {
    std::lock_guard guard(lock_);
    if (const char* block = memo_.get())
      f(views_of_memo(block, slots));
    else
      f(no_memo_views);
  }
  // f(text) under the track's lock, text viewing one slot of the first memo_slots, as with_memo:
  // a reader of one text of many tracks passes over the others.
  template <class F>
  void with_memo_slot(F&& f, std::size_t slot) const {
    std::lock_guard guard(lock_);
    f(view_of_memo(memo_.get(), slot));
  }
  // Display texts made from the records and kept at once, under one lock (the texts a sort of
  // a hundred thousand tracks lacks): f(records, texts) is given the format and meta as they are
  // and views of the first `slots` cached texts, and returns the slots it made, whose texts
  // outlive f; they are stored as set_memo_slots stores them before the lock is let go, so no
  // replacement of the records can come between the texts and their keeping. A track whose
  // records are still stored bytes is not read for it: f(records, stored, texts) is given
  // `stored`, a view of those bytes (empty for a track read), and records() reads them into the
  // thread's own records, which serve that call only; a caller that finds its texts in the bytes
  // reads none. f only reads memory and allocates.
  using made_texts = std::span<const std::pair<std::size_t, std::string_view>>;
  template <class F>
  void with_records_and_memo(F&& f, std::size_t slots = memo_slots) {
    detail::memo_block old;  // released outside the lock
    std::lock_guard guard(lock_);
    const bool stored = pending();
    const auto records = [this, stored]() -> const parts& {
      return stored ? stored_parts_read() : static_cast<const parts&>(parts_);
    };
    const std::string_view bytes = stored ? stored_bytes() : std::string_view();
    const made_texts made = memo_ ? f(records, bytes, views_of_memo(memo_.get(), slots))
                                  : f(records, bytes, no_memo_views);
    if (!made.empty()) old = memo_with(made);
  }
  // For a reader of many tracks' display texts in turn (type-ahead): asks for the memory of
  // the lock and the display cache's pointer (no lock taken), and some tracks later for the
  // texts themselves under the lock, so that each track's waits overlap those of others.
  void prefetch_memo_pointer() const noexcept {
    __builtin_prefetch(&lock_);
    __builtin_prefetch(&memo_);
  }
  void prefetch_memo() const noexcept { detail::prefetch_memo_texts(lock_, memo_); }
  // The display cache's address, for a reader of many tracks that asks for their texts' memory
  // before it takes their locks again: once the lock is let go, only a hint.
  const char* memo_address() const noexcept {
    std::lock_guard guard(lock_);
    return memo_.get();
  }
  // Whether every display text the track held at display text epoch `at` still stands: none
  // was replaced or dropped since. `at` is less than 2^30 behind the epoch now (the track keeps
  // the low bits of the epoch of its last change). Reads the record's first line only, as
  // prefetch_memo_pointer asks for it.
  bool memo_kept_since(std::uint64_t at) const;

 private:
  friend void detail::hold_stored_parts(track& t, std::shared_ptr<const char[]> at,
                                        std::size_t length);
  friend struct detail::track_block;
  // The path's bytes go to `path_bytes`, room for them and a NUL in the same block.
  track(std::string_view path, char* path_bytes, Data::file& facts) noexcept;
  // A track read from "library.bin" keeps its format and meta as stored bytes until they are
  // first read (a load then only checks them and builds the tree). While so the format and meta
  // are none, and either (stored_unread) parts_.keys views the bytes, filter_[1] holds their
  // length and bit 0 of the filter is clear (a kept filter sets it), or (stored_keyed), once a
  // search kept its keys or its filter alone, the keys' owner (detail::stored_keys) holds the
  // bytes. Under lock_.
  static constexpr std::uint8_t stored_unread = 1, stored_keyed = 2;
  bool stored_unkeyed() const noexcept {
    return stored_.load(std::memory_order_relaxed) == stored_unread;
  }
  bool pending() const noexcept { return stored_.load(std::memory_order_relaxed) != 0; }
  // Under the lock: a track without a kept filter moves the key filter epoch at its next
  // set_meta.
  void mark_read() const noexcept {
    const std::uint64_t first = filter_[0].load(std::memory_order_relaxed);
    if (!(first & 1u)) filter_[0].store(first | 2u, std::memory_order_relaxed);  // bit 1: read
  }
  std::string_view stored_bytes() const noexcept;  // while pending
  void settle() const {
    if (pending()) read_pending();
  }
  void read_pending() const;
  // The pending records read into the thread's own, under lock_.
  parts& stored_parts_read() const;
  // Under lock_: keeps the filter, for the kept keys or alone.
  void keep_filter(const key_filter& filter) const noexcept;
  // Under lock_, on a track stored without keys: keeps these (null: the filter alone).
  void keep_stored_keys(text_keys_ptr keys, const key_filter& filter) const;
  // The display cache with the slots replaced, made under lock_; the old block.
  detail::memo_block memo_with(made_texts slots);

  // Beside `status`, in room the lock's alignment leaves: 0, or how the records are still
  // stored (see pending()). Set under lock_ (or before other threads see the track); read
  // without it only as a hint.
  mutable std::atomic<std::uint8_t> stored_{0};
  mutable detail::small_lock lock_;
  // The low 32 bits of the display text epoch when a text of the display cache was last
  // replaced or dropped, or when the track was made (it may lie where another was); under lock_.
  std::uint32_t memo_stamp_ = 0;
  // Beside the lock: a reader of display texts then waits for one line of the record.
  detail::memo_block memo_;  // the slots' texts in one block (data.cpp); null: none
  mutable parts parts_;  // the keys change on const tracks: a cache
  // That of parts_.keys, or kept alone (set_text_filter); without one, bit 1 of the first word:
  // with_parts_kept read the track.
  mutable std::array<std::atomic<std::uint64_t>, std::tuple_size_v<key_filter>> filter_{};
};

// One node of the library tree: a folder, playlist, viewlist or album file, or the root.
struct dir {
  dir(std::string path, std::optional<std::string> parent, int nest,
      std::shared_ptr<Library::views> views);
  // With its name given (a stored folder's): the default name is not made.
  dir(std::string path, std::optional<std::string> parent, int nest,
      std::shared_ptr<Library::views> views, std::string name);
  dir(const dir&) = delete;
  dir& operator=(const dir&) = delete;

 private:
  friend struct detail::dir_block;
  // The path's and the parent's bytes go to `bytes`, room for both and a NUL after each.
  dir(std::string_view path, std::optional<std::string_view> parent, int nest,
      std::shared_ptr<Library::views> views, std::string name, char* bytes);

 public:

  // Their bytes lie in the folder's own heap block for a folder of make_dir (read them as the
  // track's path).
  const path_text path;  // "" for the root; a folder's path ends with the separator
  const std::optional<path_text> parent;  // none for the root, "" for a root folder
  const int nest;  // -1 for the root, 0 for a root folder, one more per level below

  std::string name() const;
  void set_name(std::string name);
  dir_array children() const;  // never null
  void set_children(dir_array children);
  track_array tracks() const;  // never null
  void set_tracks(track_array tracks);
  // f(children, tracks, filters, subtree, beneath) under the folder's lock: the two arrays, the
  // tracks' filters kept for that tracks array (none of them when it has none), the subtree's
  // filter kept last and the children's filters kept for that children array (null: none);
  // f copies what it keeps.
  template <class F>
  void with_contents(F&& f) const {
    std::lock_guard guard(lock_);
    f(children_, tracks_, static_cast<const track_filters&>(filters_),
      static_cast<const subtree_filter&>(subtree_),
      static_cast<const children_filters_ptr&>(children_filters_));
  }
  // Keeps the filters made of `made_of` while that is still the folder's tracks array.
  void keep_filters(const track_array& made_of, track_filters f) const;
  // Keeps the children's filters made of `made_of` while that is still the folder's children
  // array (their stamps say when they serve).
  void keep_children_filters(const dir_array& made_of, children_filters_ptr f) const;
  // Keeps the filter of the folder's subtree (its stamps say when it serves).
  void keep_subtree_filter(const subtree_filter& f) const;
  std::string error() const;  // "" for none
  void set_error(std::string error);
  std::shared_ptr<Library::views> views() const;
  void set_views(std::shared_ptr<Library::views> views);
  // Asks for the memory of the lock, the arrays and the filters' fields early, for a walk that
  // will read them soon.
  void prefetch() const noexcept {
    const char* const from = reinterpret_cast<const char*>(&lock_);
    const char* const to = reinterpret_cast<const char*>(&tracks_count_ + 1);
    for (const char* at = from; at < to; at += 64) __builtin_prefetch(at);
    __builtin_prefetch(to - 1);
  }
  // The same for the tracks' filters and the tracks array's pointers, once the folder's own
  // memory has arrived.
  void prefetch_filters() const noexcept {
    // A folder holds a dozen tracks or so: the first lines of each array serve most.
    static constexpr std::size_t most = 4 * 64;
    const std::size_t count = tracks_count_.load(std::memory_order_relaxed);
    const char* const filters =
        static_cast<const char*>(filters_at_.load(std::memory_order_relaxed));
    const char* const tracks = static_cast<const char*>(tracks_at_.load(std::memory_order_relaxed));
    const auto ask = [count](const char* array, std::size_t each) {
      const std::size_t bytes = std::min(most, count * each);
      if (array)
        for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(array + at);
    };
    ask(filters, sizeof(key_filter));
    ask(tracks, sizeof(std::shared_ptr<track>));
    __builtin_prefetch(years_at_.load(std::memory_order_relaxed));
  }
  // The same for the pointers of the tracks at these indices of the array alone (the first
  // few), for a search given them by the folder above.
  void prefetch_tracks(std::span<const std::uint32_t> at) const noexcept {
    const std::size_t count = tracks_count_.load(std::memory_order_relaxed);
    const auto* const tracks =
        static_cast<const std::shared_ptr<track>*>(tracks_at_.load(std::memory_order_relaxed));
    if (!tracks) return;
    for (std::size_t k = 0; k < std::min<std::size_t>(at.size(), 4); ++k)
      if (at[k] < count) __builtin_prefetch(tracks + at[k]);
  }
  // The number of tracks in the tracks array, read without the lock: a hint.
  std::size_t tracks_count() const noexcept {
    return tracks_count_.load(std::memory_order_relaxed);
  }

 private:
  // What a search's walk reads comes first, side by side: the fewest lines of memory.
  mutable detail::small_lock lock_;
  mutable subtree_filter subtree_;  // a search's cache
  dir_array children_;
  mutable children_filters_ptr children_filters_;  // of children_: a search's cache
  track_array tracks_;
  mutable track_filters filters_;  // of tracks_: a search's cache
  // Where filters_ keeps its filters, read without the lock only to ask for that memory early.
  mutable std::atomic<const void*> filters_at_{nullptr};
  mutable std::atomic<const void*> years_at_{nullptr};  // the same for its years
  // The same for the tracks array's pointers, and their count.
  std::atomic<const void*> tracks_at_{nullptr};
  std::atomic<std::uint32_t> tracks_count_{0};
  std::string name_;
  std::string error_;
  std::shared_ptr<Library::views> views_;
};

// One row of the albums pane; only its display cache changes once it is shown.
struct album {
  explicit album(std::string path);
  album(const album&) = delete;
  ~album();
  album& operator=(const album&) = delete;

  std::string path;
  Data::file file;
  format_ptr format;
  meta_ptr meta;

  bool has_memo() const;
  std::optional<Data::memo> get_memo() const;
  void set_memo(std::optional<Data::memo> m);
  std::string memo_slot(std::size_t slot) const;
  void set_memo_slot(std::size_t slot, std::string text);
  // As a track's.
  void prefetch_memo_pointer() const noexcept {
    __builtin_prefetch(&lock_);
    __builtin_prefetch(&memo_);
  }
  void prefetch_memo() const noexcept { detail::prefetch_memo_texts(lock_, memo_); }

 private:
  mutable detail::small_lock lock_;
  detail::memo_block memo_;  // as a track's
};

// Type-ahead reads rows' display texts in order, each row a record somewhere on the heap: row
// i's reader asks for the records of the rows `far` and `near` ahead in two stages.
template <class T>
void prefetch_display_texts(const std::vector<std::shared_ptr<T>>& rows, std::size_t i) noexcept {
  constexpr std::size_t far = 16, near = 8;
  if (i + far < rows.size()) rows[i + far]->prefetch_memo_pointer();
  if (i + near < rows.size()) rows[i + near]->prefetch_memo();
}

// One row of the artists pane.
struct artist {
  std::string name;
  int albums = 0;
  int tracks = 0;
  bool operator==(const artist&) const = default;
};

// =============================================================================================
// [Constructors] every call returns a fresh record

// The folder, its path's and its parent's bytes in one heap block.
std::shared_ptr<dir> make_dir(std::string_view path, std::optional<std::string_view> parent,
                              int nest, std::shared_ptr<Library::views> views);
// With its name given (a stored folder's): the default name is not made.
std::shared_ptr<dir> make_dir(std::string_view path, std::optional<std::string_view> parent,
                              int nest, std::shared_ptr<Library::views> views, std::string name);
file make_file() noexcept;
std::shared_ptr<track> make_track(std::string_view path);
std::shared_ptr<track> make_separator();  // the separator path, status Det
std::shared_ptr<album> make_album(std::string path);
artist make_artist(std::string name);
memo make_memo();

// =============================================================================================
// [Predicates, paths and dates]

bool is_dir_path(std::string_view path) noexcept;
bool is_playlist_path(std::string_view path);
bool is_known_view_ext(std::string_view path);
bool is_viewlist_path(std::string_view path);
bool is_album_path(std::string_view path);
bool is_track_path(std::string_view path);
// The folder that holds the path, ending with the separator: "./" for a bare name.
std::string parent_path(std::string_view path);

bool is_all(const dir& d) noexcept;
bool is_root(const dir& d) noexcept;
bool is_dir(const dir& d) noexcept;
bool is_album(const dir& d);
bool is_playlist(const dir& d);
bool is_viewlist(const dir& d);
bool is_separator(const track& t) noexcept;
bool is_invalid(const track& t) noexcept;

int year_of_date(double t);     // the local calendar year of the instant
double date_of_year(int year);  // 1 January, 00:00:00 local time

// b[i] = a[perm[i]]; throws std::out_of_range when perm is shorter than a or leaves it.
template <class T>
std::vector<T> permute(const std::vector<int>& perm, const std::vector<T>& a) {
  std::vector<T> b;
  b.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    b.push_back(a.at(static_cast<std::size_t>(perm.at(i))));
  return b;
}

// =============================================================================================
// [Serialised forms] "library.bin" (Encode, Decode) and the ".conf" text format (Print, Parse).
// Not stored: a folder's views, a track's spare, pos and memo, a meta's derived numbers and
// cover; reading fills them (views from the caller's function, the numbers from the texts).

// A folder's pane settings, made from its path when a tree is read back.
using views_of_path = std::function<std::shared_ptr<Library::views>(const std::string& path)>;

// Shared by the binary and the text forms.
namespace detail {
// A track's stored fields, each read once: other threads may replace them meanwhile.
struct track_fields {
  Data::file file;
  format_ptr format;
  meta_ptr meta;
  Data::status status;
};
// Throws std::logic_error (naming who) for a track whose pos is not -1.
track_fields stored_fields(const Data::track& t, const char* who);
// The fields that a folder tree stores for its track. A track holding a value without a stored
// form (a negative size) must not cost the rest of the tree its save: it is stored without
// format and tags, as invalid, and the live track turns invalid too; the error log says so once.
track_fields tree_fields(Data::track& t, const char* who);
// The tracks a folder stores: its own for a real directory, else none.
track_array stored_tracks(const Data::dir& d);
// Reads the stored bytes that hold_stored_parts was given: the format and meta, none where
// absent, values as a track's set_format and set_meta store them.
void read_stored_parts(std::string_view bytes, format_ptr& format, meta_ptr& meta);
// The same into records kept by the caller, whose texts' room is reused; whether each is there.
void read_stored_parts_into(std::string_view bytes, Audio_file::Format::format& format,
                            Audio_file::Meta::meta& meta, bool& has_format, bool& has_meta);
// The year of the meta in those bytes, read without reading the rest of them; none without a
// meta, or where the bytes are not in the form the encoder writes.
std::optional<int> stored_year(std::string_view bytes) noexcept;
// The texts of the meta in those bytes that searches make keys of and sorts read, viewing the
// bytes, and its year; false where the bytes are not in the form the encoder writes.
struct stored_texts {
  bool has_meta = false;
  std::string_view artist, title, aartist, album, label, country, date;
  std::string_view track;  // its text, as "3/12"
  int year = 0;
};
bool stored_texts_of(std::string_view bytes, stored_texts& out) noexcept;
// The date_secs that reading a stored meta derives from its date text.
double stored_date_secs(std::string_view date);
// Fills the numbers derived from the stored texts, as loading the tags does, and drops the cover.
void derive_meta(Audio_file::Meta::meta& m);
// string_of_date_time(date_of_year(year)), the date a tag of a year alone stands for. The thread
// keeps the last one made, for the time zone, as derive_meta keeps its dates: an album's tracks
// share their year. Valid until the thread's next call.
const std::string& date_text_of_year(int year);
// The "library.bin" reader's. While one lives on a thread, the make_stored_ functions below on
// that thread carve the heap blocks of tracks and folders from slabs of about 64 KiB, one
// after another, instead of asking the allocator for each (110,000 allocations less for a
// library of 100,000 tracks in 11,000 folders). Each record keeps its own counts and is
// destroyed on its own (on any thread), freeing what it holds; only the slab's raw bytes wait
// for the last block carved from it. Nested ones share the outermost's slab, which it lets go
// when it ends. The outermost one, given the length of the input, carves a large tree from
// slabs of 2 MiB pages instead.
struct slab_scope {
  explicit slab_scope(std::size_t input_bytes = 0) noexcept;
  ~slab_scope();
  slab_scope(const slab_scope&) = delete;
  slab_scope& operator=(const slab_scope&) = delete;
};
// The bytes that the large slabs now hold, which the allocator's own figures leave out.
std::size_t large_slab_bytes() noexcept;
// make_track's track, its block carved from the thread's slab while a slab_scope lives there.
std::shared_ptr<track> make_stored_track(std::string_view path);
// The same for make_dir's folder.
std::shared_ptr<dir> make_stored_dir(std::string_view path, std::optional<std::string_view> parent,
                                     int nest, std::shared_ptr<Library::views> views,
                                     std::string name);
}  // namespace detail

// While one lives, reading a track's stored records (detail::derive_meta) on its thread takes
// the time zone as it was when the first one was made, instead of asking for it on every call
// (that costs more than the rest): for the records of one tree, or of one search, read at once.
struct zone_pin {
  zone_pin();
  ~zone_pin();
  zone_pin(const zone_pin&) = delete;
  zone_pin& operator=(const zone_pin&) = delete;
};

namespace Encode {
inline constexpr std::array<std::pair<std::int64_t, Data::status>, 5> status_codes{{
    {0, Data::status::Undet},
    {1, Data::status::Predet},
    {2, Data::status::Det},
    {3, Data::status::Invalid},
    {4, Data::status::Absent},
}};
void status(Data::status s, Bin::Buffer& b);
void file(const Data::file& f, Bin::Buffer& b);
void format(const Audio_file::Format::format& f, Bin::Buffer& b);
void meta(const Audio_file::Meta::meta& m, Bin::Buffer& b);
// Throws std::logic_error for a track whose pos is not -1: only library tracks are stored.
void track(const Data::track& t, Bin::Buffer& b);
// Folders this deep are written without their sub-folders, so that whatever the encoder writes
// decodes: the records of a folder's tracks nest two levels below it.
inline constexpr int max_dir_levels = Bin::Decode::max_depth - 2;
using dir_encoder = void (*)(const Data::dir& d, Bin::Buffer& b);
dir_encoder dir();  // the encoder of a whole folder tree
}  // namespace Encode

namespace Decode {
Data::status status(Bin::Decode::State& st);
Data::file file(Bin::Decode::State& st);
Audio_file::Format::format format(Bin::Decode::State& st);
Audio_file::Meta::meta meta(Bin::Decode::State& st);
std::shared_ptr<Data::track> track(Bin::Decode::State& st);
using dir_decoder = std::function<std::shared_ptr<Data::dir>(Bin::Decode::State& st)>;
// The decoder of a whole folder tree; views_of is called once per folder, children first.
dir_decoder dir(views_of_path views_of);
}  // namespace Decode

namespace Print {
extern const std::array<std::pair<std::string_view, Data::status>, 5> status_names;
Text::value status(Data::status s);
Text::value file(const Data::file& f);
Text::value format(const Audio_file::Format::format& f);
Text::value meta(const Audio_file::Meta::meta& m);
Text::value track(const Data::track& t);  // std::logic_error when pos is not -1
using dir_printer = Text::value (*)(const Data::dir& d);
dir_printer dir();
}  // namespace Print

namespace Parse {
Data::status status(const Text::value& v);
Data::file file(const Text::value& v);
Audio_file::Format::format format(const Text::value& v);
Audio_file::Meta::meta meta(const Text::value& v);
std::shared_ptr<Data::track> track(const Text::value& v);
using dir_reader = std::function<std::shared_ptr<Data::dir>(const Text::value& v)>;
// make_views is called once per folder, before its keys are read.
dir_reader dir(std::function<std::shared_ptr<Library::views>()> make_views);
}  // namespace Parse

}  // namespace Data

// Display texts, sort keys and folder-tree walks of these records.
#include "data_attr.hpp"
