// Display texts of the library's rows (durations, dates, sizes and rates, the names split from
// "position - artist - title" file names and M3U titles, the separator row's text), the sort
// keys built from them, and the walks over the folder tree. Called by the panes, the query
// evaluator, the track updater, the file selector and the library.
// Threads: any thread may call everything here. A row's display cache sits behind the row's own
// lock (data.hpp); two threads may compute the same text at once, and either store wins.
// Keys of outside texts (file names, tags) are built from a copy with malformed UTF-8 replaced
// by U+FFFD, so one bad name never makes a sort or comparison fail.
//
// Sections: [Texts and formats] [Name splitting] [Missing values] [Attribute texts]
//           [Sort keys] [Folder-tree walks]
// C++ names: a primed name becomes a trailing underscore (`artist_attr_string'` is
// `artist_attr_string_`); `Data::sprintf` is a printf-style formatter into a std::string.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

#include "data.hpp"
#include "format.hpp"
#include "meta.hpp"

namespace Data {

// =============================================================================================
// [Texts and formats]

// Shown where an artist, title, album or album artist is wanted and none is known.
inline constexpr std::string_view unknown_name = "[unknown]";

// 80 middle dots (U+00B7): the display name of separator rows.
extern const std::string name_separator;

// printf into a string; a format error gives the empty string.
std::string sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "m:ss" below an hour, "h:mm:ss" below a day, "Nd hh:mm:ss" beyond; t is truncated towards
// zero, and a NaN counts as 0.
std::string string_of_time(double t);
// Local-time "YYYY-MM-DD" and "YYYY-MM-DD hh:mm:ss".
std::string string_of_date(double t);
std::string string_of_date_time(double t);

// The texts of the size and rate columns; the empty text for a zero value.
std::string size_text(std::int64_t bytes);    // "1.5 MB"
std::string sample_rate_text(int hertz);      // "44.1 KHz"
std::string bit_rate_text(double bits);       // " 320 kbps"
// Average bits per sample and channel: whole ("16") when it rounds to the stored depth, else
// one decimal ("10.2"); halves round away from zero. Empty without rate or channels.
std::string depth_text(const Audio_file::Format::format& f);
// The bit rate for the lossy codecs ("MP3", "OGG", "OPUS"), the sample rate for the others.
std::string rate_text(const Audio_file::Format::format& f);

// Byte lengths compared: negative, zero or positive.
int compare_length(std::string_view a, std::string_view b) noexcept;

// =============================================================================================
// [Name splitting] "01 - Artist - Title" file names and M3U titles

// The fields between " - " separators; never an empty field, no field for the empty text.
std::vector<std::string> fields_of_name(std::string_view s);
// The fields of the file name without its extension; two separator names for a separator path.
std::vector<std::string> fields_of_path(std::string_view path);
// The integer after the last '.' of a field ("CD1.05" gives 5), or the whole field's integer.
std::optional<int> int_of_pos(std::string_view field) noexcept;

struct artist_title_pair {
  std::string artist;
  std::string title;
  bool operator==(const artist_title_pair&) const = default;
};
struct pos_artist_title_triple {
  std::int64_t pos;  // 0-based; -1 when the name has no leading position
  std::string artist;
  std::string title;
  bool operator==(const pos_artist_title_triple&) const = default;
};
// ("[unknown]", x) for one field; the first field and the others joined with " - " otherwise.
std::optional<artist_title_pair> artist_title(const std::vector<std::string>& fields);
// A leading position field is taken from three fields on; it is dropped when it is not a number.
std::optional<pos_artist_title_triple> pos_artist_title(const std::vector<std::string>& fields);

// =============================================================================================
// [Missing values] the empty text for zeros and absent parts, "[unknown]" for absent names

template <class T, class F>
std::string nonzero(const T& zero, F&& f, const T& x) {
  return x == zero ? std::string() : std::string(f(x));
}
// The integer right-aligned to width characters, or the empty text for 0.
std::string nonzero_int(int width, long long n);
template <class V, class F, class X>
std::string nonempty(F&& f, const std::optional<V>& v, const X& x) {
  return v ? std::string(f(*v, x)) : std::string();
}
template <class V, class F, class X>
std::string unknown(F&& f, const std::optional<V>& v, const X& x) {
  if (!v) return std::string(unknown_name);
  std::string text = f(*v, x);
  return text.empty() ? std::string(unknown_name) : text;
}

// =============================================================================================
// [Attribute texts] the cells of the panes and the values that queries read

// The texts from the file facts, the format or the meta alone. meta_attr_string gives the names
// as stored (no file-name fallback, no "[unknown]") and `Length` from the tag.
std::string file_attr_string(std::string_view path, const file& f, attr a);
std::string format_attr_string(const Audio_file::Format::format& f, attr a);
std::string meta_attr_string(const Audio_file::Meta::meta& m, attr a);
// `Artist`, `Albums`, `Tracks`; counts of 0 show as "0", never as the empty text.
std::string artist_attr_string(const artist& x, attr a);

// A track's artist and title: the tag's when not empty, else read from the file name.
std::string artist_attr_string_(attr a, std::string_view path, const meta_ptr& m);
std::string title_attr_string_(attr a, std::string_view path, const meta_ptr& m);
// The format's duration when not 0, else the tag's, else the empty text.
std::string length_attr_string_(const format_ptr& f, const meta_ptr& m);
// Uncached texts of the 29 album and 30 track attributes.
std::string album_attr_string_(const album& x, attr a);
std::string track_attr_string_(const track& x, attr a);

// The cache: the memo slot of a cached attribute, none for the ten computed every time.
std::optional<std::size_t> memo_slot_of(attr a) noexcept;
std::optional<memo> get_album_memo(const album& x);
void set_album_memo(album& x, std::optional<memo> m);
std::optional<memo> get_track_memo(const track& x);
void set_track_memo(track& x, std::optional<memo> m);

// The cached text of a record: computed once and kept in the record's memo slot. An empty text
// is not kept as such and is computed again on every call. `Record` offers memo_slot and
// set_memo_slot under its own lock, which makes the cache safe between threads.
template <class Record, class Compute>
std::string attr_string_(Record& x, attr a, Compute&& compute) {
  const auto slot = memo_slot_of(a);
  if (!slot) return compute(x, a);
  std::string text = x.memo_slot(*slot);
  if (!text.empty()) return text;
  text = compute(x, a);
  x.set_memo_slot(*slot, text);
  return text;
}

// The cached texts of album and track rows; an attribute outside the row's domain throws
// std::invalid_argument.
std::string album_attr_string(album& x, attr a);
std::string track_attr_string(track& x, attr a);
// The same text written into `out`: a cached one is copied into its buffer, so that a reader of
// many tracks in turn (type-ahead) reuses one string.
void track_attr_string(track& x, attr a, std::string& out);
// One display text of every row of a long table of tracks, kept in row order for type-ahead,
// which reads every row in one frame: reading a hundred thousand records scattered on the heap,
// each behind its lock, costs most of such a frame. A row's text is read from its track the
// first time and kept when a display cache held it, with the display text epoch read before
// it; it serves while the row holds the same track and the epoch has not moved, so that a key
// walks one contiguous array. Once the epoch moved, a kept text still serves when its track
// changed none of its display texts since: the record of the last moves names the tracks
// changed (display_text_changes), and past it track::memo_kept_since tells it from the track's
// first line. A text changed elsewhere then costs no reading of every text. A text that no cache
// holds (an empty one, an attribute without a slot) is read from the track each time. Rows that
// never kept a text (a table read for the first time) are read from their tracks a batch at a
// time. One thread at a time.
class kept_texts {
 public:
  // Row i's text of `a` into out, as track_attr_string(*rows[i], a) gives it now.
  void text(const std::vector<std::shared_ptr<track>>& rows, std::size_t i, attr a, std::string& out);

 private:
  struct row {
    const track* owner = nullptr;  // only compared
    std::uint64_t epoch = 0;       // 0: nothing kept
    std::uint32_t at = 0;          // in bytes_
    std::uint32_t size = 0;
  };
  // Keeps the cached texts of the rows from i on that never kept one, a batch at once.
  void fill(const std::vector<std::shared_ptr<track>>& rows, std::size_t i, std::uint64_t now);
  // Brings the tracks changed since base_ up to `now`.
  void sync(std::uint64_t now);
  bool changed(const track* x) const noexcept;
  // r takes the text kept for x in another row, if any.
  void adopt(row& r, const track& x);
  void drop(row& r) noexcept;
  void keep(row& r, const track* owner, std::uint64_t epoch, std::string_view text);

  std::optional<attr> attr_;
  std::optional<std::size_t> slot_;  // attr_'s in the display cache
  static constexpr std::size_t fill_rows = 64;
  std::string staged_;  // fill's texts, one after another
  std::array<std::size_t, fill_rows> staged_starts_{};  // of each row's text in staged_
  std::array<const char*, fill_rows> memo_at_{};  // fill's display caches, as hints
  std::size_t filled_ = 0;  // this key's rows before it were filled: those not kept are read alone
  std::vector<row> rows_;
  std::string bytes_;
  std::string spare_;           // where the kept texts are packed, its room kept between packings
  std::size_t kept_bytes_ = 0;  // of the rows' texts in bytes_; the rest is dropped texts
  std::size_t kept_rows_ = 0;   // rows whose text is in bytes_
  // Every track whose display texts changed while the epoch moved from base_ to synced_ (0:
  // none yet), sorted.
  std::uint64_t base_ = 0;
  std::uint64_t synced_ = 0;
  std::vector<const track*> changed_;
  // The kept rows by their tracks (open addressing, null owner: free), made in a key that met
  // rows holding other tracks; strays_ counts those rows.
  std::vector<row> index_;
  std::size_t strays_ = 0;
};

// Each attribute's text into out[i], as track_attr_string gives it: the texts not cached made
// from the records and cached at once, under one lock (a sort's several keys of a track). A
// track whose records are still stored bytes is left so: its texts are made from a reading
// that is not kept.
void track_attr_strings(track& x, std::span<const attr> attrs, std::span<std::string> out);
// `True` "T", `False` "F", `Now` the local date and time, `Random` a random integer in
// [0, 2^32); the track attributes as track_attr_string.
std::string query_attr_string(track& x, attr a);

// Collation order of two folders' names; the library orders sibling nodes with it.
int compare_dir(const dir& a, const dir& b);

// =============================================================================================
// [Sort keys] byte strings whose plain byte order is the wanted row order

enum class order { Asc, Desc };  // "asc", "desc" in settings files
// (attribute, direction) pairs, the most significant first.
using sorting = std::vector<std::pair<attr, order>>;

// The Unicode sort key (of the repaired text) for the name-like attributes, else the text itself.
using fold = std::string (*)(std::string_view text);
fold attr_fold(attr a) noexcept;
// The same keys for a sort of more distinct texts than a thread keeps (key_cache_generation):
// the keys the thread has are used and new ones are not kept, so that one sort of the whole
// library does not push out the keys that every small search reuses.
fold attr_fold_passing(attr a) noexcept;

// Every byte b becomes 255 - b and one 255 follows, so that prefixes sort after longer keys.
std::string descending_key(std::string_view key);

// The key of text by attr_fold(a) (attr_fold_passing(a) when passing), as descending_key makes
// it for `Desc`, appended to out: the keys of a sort's texts side by side, none made apart.
void append_key(attr a, order o, bool passing, std::string_view text, std::string& out);

// Distinct texts numbered in the order first met, kept in one block of bytes and found through
// one open-addressing table: a search or a key cache meets each of a few thousand texts many
// times, and neither the texts nor the table are a heap block per text. A text's view lasts
// until the next text is added.
class text_index {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view text(std::uint32_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_).substr(begin, ends_[id] - begin);
  }
  static std::uint64_t hash(std::string_view s) noexcept {
    return std::hash<std::string_view>{}(s);
  }
  // The number of the text whose hash is h, if met.
  std::optional<std::uint32_t> find(std::string_view s, std::uint64_t h) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return std::nullopt;
      const auto id = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & ~low) == tag(h) && text(id) == s) return id;
    }
  }
  // The text's number; a text not met before gets the next one, and `added` says so.
  std::uint32_t id_of(std::string_view s, bool& added) {
    if ((ends_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash(s);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        added = true;
        return add_at(i, s, h);
      }
      const auto id = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & ~low) == tag(h) && text(id) == s) {
        added = false;
        return id;
      }
    }
  }
  // Adds a text that find(s, h) does not find; its number.
  std::uint32_t add(std::string_view s, std::uint64_t h) {
    if ((ends_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    return add_at(i, s, h);
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
    hashes_.clear();
    slots_.clear();
  }
  // Forgets every text but keeps the room made for them, unless the table has grown past
  // `kept_slots`: one thread's next search then numbers its texts without growing.
  void forget(std::size_t kept_slots) {
    if (slots_.size() > kept_slots) {
      *this = text_index();
      return;
    }
    bytes_.clear();
    ends_.clear();
    hashes_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
  }

 private:
  static constexpr std::uint64_t low = 0xFFFFFFFFu;
  static std::uint64_t tag(std::uint64_t h) { return h & ~low; }
  std::uint32_t add_at(std::size_t slot, std::string_view s, std::uint64_t h) {
    const auto id = static_cast<std::uint32_t>(ends_.size());
    bytes_.append(s);
    ends_.push_back(bytes_.size());
    hashes_.push_back(h);
    slots_[slot] = tag(h) | (id + 1);
    return id;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t i = hashes_[static_cast<std::uint32_t>(slot) - 1] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::string bytes_;
  std::vector<std::size_t> ends_;  // of each text in bytes_
  std::vector<std::uint64_t> hashes_;  // of each text: the table grows without reading them
  std::vector<std::uint64_t> slots_;  // the hash's high half and the number + 1; 0: free
};

// The keys that one thread made of texts with a slow key function (the collator's), kept in two
// generations of at most `generation` keys: when the newer is full it replaces the older, so
// the keys in use stay. Searches and sorts meet the same names on many rows and in every run.
// Each generation keeps its texts and keys in two blocks of bytes (a look-up reads the table,
// the text and the key, no node per text). Owned by one thread (thread_local): nothing is
// shared.
inline constexpr std::size_t key_cache_generation = 8192;
template <std::string (*Make)(std::string_view)>
class key_cache {
 public:
  static constexpr std::size_t generation = key_cache_generation;
  // The key, kept; the view lasts until the next call.
  std::string_view key_of(std::string_view text) {
    const std::uint64_t h = text_index::hash(text);
    if (const auto key = newer_.find(text, h)) return *key;
    std::string key;
    if (const auto kept = older_.find(text, h))
      key = *kept;
    else
      key = Make(text);
    if (newer_.size() >= generation) {
      std::swap(older_, newer_);
      newer_.clear();
    }
    return newer_.add(text, h, key);
  }
  // The key, kept or made, without keeping a new one.
  std::string passing_key_of(std::string_view text) const {
    const std::uint64_t h = text_index::hash(text);
    if (const auto key = newer_.find(text, h)) return std::string(*key);
    if (const auto key = older_.find(text, h)) return std::string(*key);
    return Make(text);
  }
  // That key appended to out.
  void append_passing_key(std::string_view text, std::string& out) const {
    const std::uint64_t h = text_index::hash(text);
    if (const auto key = newer_.find(text, h))
      out += *key;
    else if (const auto kept = older_.find(text, h))
      out += *kept;
    else
      out += Make(text);
  }

 private:
  struct keys {
    text_index texts;
    std::string bytes;  // the keys side by side, in the texts' order
    std::vector<std::size_t> ends;  // of each key in bytes

    std::size_t size() const { return texts.size(); }
    std::optional<std::string_view> find(std::string_view text, std::uint64_t h) const {
      const auto id = texts.find(text, h);
      if (!id) return std::nullopt;
      return key(*id);
    }
    std::string_view add(std::string_view text, std::uint64_t h, std::string_view k) {
      const std::uint32_t id = texts.add(text, h);
      bytes += k;
      ends.push_back(bytes.size());
      return key(id);
    }
    std::string_view key(std::uint32_t id) const {
      const std::size_t begin = id == 0 ? 0 : ends[id - 1];
      return std::string_view(bytes).substr(begin, ends[id] - begin);
    }
    void clear() {
      texts.clear();
      bytes.clear();
      ends.clear();
    }
  };
  keys newer_, older_;
};

// One sort key of a row: attr_string(row, attr), folded, inverted for `Desc`.
template <class Row, class AttrString>
std::string key_entry_(Row& row, AttrString&& attr_string, const std::pair<attr, order>& entry) {
  std::string key = attr_fold(entry.first)(attr_string(row, entry.first));
  return entry.second == order::Asc ? key : descending_key(key);
}
// The keys of every entry of the sorting, in its order: computed once per row before sorting.
template <class Row, class AttrString>
std::vector<std::string> key_entry(AttrString&& attr_string, const sorting& s, Row& row) {
  std::vector<std::string> keys;
  keys.reserve(s.size());
  for (const auto& entry : s) keys.push_back(key_entry_(row, attr_string, entry));
  return keys;
}
// Rows compare by their key lists, entry by entry, as unsigned bytes (a prefix first).
int compare_keys(const std::vector<std::string>& a, const std::vector<std::string>& b) noexcept;

order rev_order(order o) noexcept;
// The header-click edit: attr wanted at index pos (negative: removed); only the first limit
// entries of the old list are walked, an inserted entry not counted. Inserting attr equal to
// anchor at the front leaves it alone in the list.
sorting insert_sorting(std::optional<attr> anchor, attr a, int pos, int limit, const sorting& s);
// The sorting without the first entry of attr.
sorting remove_sorting(attr a, const sorting& s);

// =============================================================================================
// [Folder-tree walks] parents before children, children in display order. Each node's children
// array is read once, so a walk sees either the old or the new array of a node. The walks use
// their own stack, not the call stack, however deep the folders nest.

// Whether p holds for some node; stops at the first for which it does.
template <class P>
bool exists_dir(P&& p, const std::shared_ptr<dir>& root) {
  if (p(root)) return true;
  std::vector<std::pair<dir_array, std::size_t>> stack;
  stack.emplace_back(root->children(), 0);
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next == children->size()) {
      stack.pop_back();
      continue;
    }
    std::shared_ptr<dir> node = (*children)[next++];
    if (p(node)) return true;
    stack.emplace_back(node->children(), 0);
  }
  return false;
}
// Calls f on every node of the tree.
template <class F>
void iter_dir(F&& f, const std::shared_ptr<dir>& root) {
  exists_dir(
      [&f](const std::shared_ptr<dir>& d) {
        f(d);
        return false;
      },
      root);
}
// Whether p holds for every node; stops at the first for which it does not.
template <class P>
bool for_all_dir(P&& p, const std::shared_ptr<dir>& root) {
  return !exists_dir([&p](const std::shared_ptr<dir>& d) { return !p(d); }, root);
}

}  // namespace Data
