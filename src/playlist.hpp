// The play queue: the tracks of the playlist pane over an undoable `Table`, with the current
// entry, the duration totals of all and of the selected entries, an optional shuffle order kept
// with every undo step, the edits, the saved queue "playlist.m3u" and the "playlist" keys.
// Thread rules: every operation on a `playlist` runs on the main thread and takes no lock (the
// table widget takes the table's mutex while it draws). Shuffling draws from the program's one
// random source (`Query::random_below`), seeded when the state is loaded.
// Sections: [record] [totals] [selection] [undo] [shuffle] [edits] [saved queue]
// C++ names: the record is `Playlist::playlist`; the shuffle state field is `shuffle`, beside the
// function `shuffle`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data.hpp"
#include "table.hpp"
#include "text.hpp"

namespace Playlist {

// ---------------------------------------------------------------------------------------------
// [record]

using entry = std::shared_ptr<Data::track>;

// (seconds, unknown count): the summed known durations, and how many entries lack one.
struct total {
  double seconds = 0.0;
  int unknown = 0;
  bool operator==(const total&) const = default;
};
inline constexpr total zero{};
total operator+(total a, total b) noexcept;
total operator-(total a, total b) noexcept;  // each component clamped at zero

struct shuffle_state {
  std::vector<int> order;  // a permutation of the entry indices, in playing order
  std::optional<int> pos;  // index into `order` of the entry that plays; none only when empty
  int unobserved = 0;      // order[0 .. unobserved − 1] were visited since shuffling began
  bool operator==(const shuffle_state&) const = default;
};

inline constexpr int undo_depth = 100;
inline constexpr const char* file_name = "playlist.m3u";

// Neither copied nor moved: the table's undo hook refers to the record by address.
struct playlist {
  Table::table<entry> table;
  Playlist::total total;
  Playlist::total total_selected;
  std::optional<shuffle_state> shuffle;

  playlist();
  playlist(const playlist&) = delete;
  playlist& operator=(const playlist&) = delete;
};

// A fresh empty queue, built in place by the caller's declaration.
playlist make();

// The violated invariants, each a short message. A shuffle state without a position over a
// non-empty order raises std::invalid_argument("option is None").
std::vector<std::string> ok(const playlist& pl);

int length(const playlist& pl) noexcept;
const std::vector<entry>& tracks(const playlist& pl) noexcept;
Table::table<entry>& table(playlist& pl) noexcept;
// std::invalid_argument("option is None") on an empty queue.
const entry& current(const playlist& pl);
std::optional<entry> current_opt(const playlist& pl);
void focus(playlist& pl) noexcept;
void defocus(playlist& pl) noexcept;
// Scrolls a list of `page` rows so that the current entry is visible.
void adjust_scroll(playlist& pl, int page);

// ---------------------------------------------------------------------------------------------
// [totals]

// A separator counts nothing; an entry whose stream duration is known counts it; any other
// counts as one unknown. Tags are not consulted.
total track_total(const Data::track& t);
// The totals of entries i .. j (i <= j), all and selected only.
std::pair<total, total> range_total(const playlist& pl, int i, int j);
void refresh_total(playlist& pl);
void refresh_total_selected(playlist& pl);

// ---------------------------------------------------------------------------------------------
// [selection] the table's answers; the changes keep `total_selected` up to date.

bool has_selection(const playlist& pl) noexcept;
int num_selected(const playlist& pl) noexcept;
std::optional<int> first_selected(const playlist& pl) noexcept;
std::optional<int> last_selected(const playlist& pl) noexcept;
bool is_selected(const playlist& pl, int i) noexcept;
std::vector<entry> selected(const playlist& pl);
void select_all(playlist& pl);
void deselect_all(playlist& pl);
void select_invert(playlist& pl);
// Cost proportional to the range, not to the queue.
void select(playlist& pl, int i, int j);
void deselect(playlist& pl, int i, int j);

// ---------------------------------------------------------------------------------------------
// [undo] Undo and redo never turn shuffling off: with shuffling on they end with a fresh order
// from the restored current entry; with it off, undoing an edit made while shuffling restores
// the order kept with that edit. Each that changes the queue saves it, as an edit does.

// The table's undo hook: keeps a copy of the shuffle state (not shared with the live one) and
// returns the action that reinstates it.
Table::restore_fn save_undo(playlist& pl);
void undo(playlist& pl);
void redo(playlist& pl);

// ---------------------------------------------------------------------------------------------
// [shuffle] While shuffling, the table's current position is order[pos] after every operation.

// Starts a fresh order; start is the entry that stays first (and current), or none for a
// random first entry.
void shuffle(playlist& pl, std::optional<int> start);
void unshuffle(playlist& pl) noexcept;
// Makes entry i current; std::out_of_range for an index outside the queue.
void jump(playlist& pl, int i);
// Moves by delta steps along the shuffle order or the queue; with repeat the steps wrap around.
// True when it moved.
bool skip(playlist& pl, int delta, bool repeat);
// std::invalid_argument("index out of bounds") for an index outside the array.
void swap(std::vector<int>& a, int i, int j);
// Fisher-Yates over the unvisited part of the order.
void reshuffle(playlist& pl);
// The remainder of a by b (b > 0) in 0 .. b − 1.
int modulo(int a, int b) noexcept;

// ---------------------------------------------------------------------------------------------
// [edits] Each is one undo step and saves the queue, unless it finds nothing to do.

// The queue takes copies of the tracks: no queue operation changes the records it was given.
void insert(playlist& pl, int pos, const std::vector<entry>& tracks);
void remove_all(playlist& pl);
// Removes the entries whose index passes pred; count must be their number.
template <class Pred>
void remove_if(Pred&& pred, playlist& pl, int count);
void remove_selected(playlist& pl);
void remove_unselected(playlist& pl);
void remove_invalid(playlist& pl, bool all);
void remove_duplicates(playlist& pl, bool all);
void replace_all(playlist& pl, const std::vector<entry>& tracks);
// Repair: puts a copy of map[path] in place of each considered entry with that path. One undo
// step even when nothing matches; totals and the saved queue are left to the caller.
void replace_map(playlist& pl, const std::map<std::string, entry>& map, bool all);
void move_selected(playlist& pl, int delta);
void reverse_selected(playlist& pl);
void reverse_all(playlist& pl);
// Sets each entry's playlist position to its index; no undo step, always saves.
void reorder_all(playlist& pl);

// ---------------------------------------------------------------------------------------------
// [saved queue] Failures of the file are logged by `Storage`, never raised.

// The text is made at once; the saver thread of `Storage` writes the latest within a second
// (`Storage::flush` writes it at once).
void save_playlist(playlist& pl);
void load_playlist(playlist& pl);
// The "playlist" section of "state.conf": "pos", "scroll", "shuffle".
Text::value print_state(const playlist& pl);
// The section plus the queue's inner state, for the error log.
Text::value print_intern(const playlist& pl);
// Applied after `load_playlist`; a value of the wrong form raises Text::Type_error, keys read
// before it stay applied.
void parse_state(playlist& pl, const Text::value& v);

// ---------------------------------------------------------------------------------------------

namespace detail {
// The removal behind `remove_if`, over a flag per entry.
void remove_flagged(playlist& pl, const std::vector<char>& gone, int count);
}  // namespace detail

template <class Pred>
void remove_if(Pred&& pred, playlist& pl, int count) {
  if (count <= 0) return;
  std::vector<char> gone(static_cast<std::size_t>(length(pl)));
  for (int i = 0; i < length(pl); ++i) gone[static_cast<std::size_t>(i)] = pred(i) ? 1 : 0;
  detail::remove_flagged(pl, gone, count);
}

}  // namespace Playlist
