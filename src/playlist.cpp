/*
 * Edits and steps through a queue of tracks while keeping three things in line with the table's
 * entries: the running duration totals, the selected total and the optional shuffle order. An edit
 * lets the table change its entries first, then adjusts the totals, renumbers the shuffle order by
 * the same index change and finally hands the queue to the saver. Navigation writes both the
 * table's position and the place in the order, so the two agree. Loading comes before parse_state,
 * which computes the totals and then restores cursor, scroll and shuffling in that order.
 */
#include "playlist.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "query.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace Playlist {

namespace {
std::size_t at(int i) { return static_cast<std::size_t>(i); }
}  // namespace

// =============================================================================================
// [record]

total operator+(total a, total b) noexcept { return {a.seconds + b.seconds, a.unknown + b.unknown}; }

// Floating-point sums taken in a different order may differ slightly, so a difference that should
// be zero could come out just below it. The clamp keeps the seconds and the count from going
// negative, which ok() checks for the seconds.
total operator-(total a, total b) noexcept {
  return {std::max(0.0, a.seconds - b.seconds), std::max(0, a.unknown - b.unknown)};
}

// The hook captures this record's address, so it reads the shuffle state as it stands when the
// table calls it, not as it was at construction.
playlist::playlist() : table([this] { return save_undo(*this); }, undo_depth) {}

playlist make() { return playlist(); }

std::vector<std::string> ok(const playlist& pl) {
  std::vector<std::string> out = Table::ok("playlist", pl.table);
  int n = length(pl);
  auto add = [&](const char* msg, bool cond) {
    if (!cond) out.emplace_back(msg);
  };
  add("playlist total in range", pl.total.seconds >= 0.0 && pl.total.unknown <= n);
  add("playlist selection total in range",
      pl.total_selected.seconds >= 0.0 && pl.total_selected.unknown <= n);
  if (pl.shuffle) {
    const shuffle_state& s = *pl.shuffle;
    int m = static_cast<int>(s.order.size());
    add("shuffle list has consistent length", m == n);
    // Unlike the other broken rules, this one throws and discards the messages gathered so far.
    if (!s.pos && m != 0) throw std::invalid_argument("option is None");
    add("shuffle position in range", s.pos ? (0 <= *s.pos && *s.pos < m) : m == 0);
    // The playing entry counts as visited, so the visited prefix must reach past it: with four
    // entries and position 2, unobserved may be 3 or 4.
    add("shuffle observation in range",
        s.pos ? (*s.pos < s.unobserved && s.unobserved <= m) : (s.unobserved == 0 && m == 0));
  }
  return out;
}

int length(const playlist& pl) noexcept { return Table::length(pl.table); }
const std::vector<entry>& tracks(const playlist& pl) noexcept { return pl.table.entries; }
Table::table<entry>& table(playlist& pl) noexcept { return pl.table; }

const entry& current(const playlist& pl) {
  if (!pl.table.pos) throw std::invalid_argument("option is None");
  return pl.table.entries.at(at(*pl.table.pos));
}

std::optional<entry> current_opt(const playlist& pl) { return Table::current_opt(pl.table); }

void focus(playlist& pl) noexcept { Table::focus(pl.table); }
void defocus(playlist& pl) noexcept { Table::defocus(pl.table); }

void adjust_scroll(playlist& pl, int page) {
  if (pl.table.pos) Table::adjust_vscroll(pl.table, *pl.table.pos, 1, page);
}

// =============================================================================================
// [totals]

total track_total(const Data::track& t) {
  if (Data::is_separator(t)) return zero;
  // The status is read once, so both comparisons below judge the same value even if it changes
  // meanwhile.
  Data::status s = t.status.load();
  if (s == Data::status::Det || s == Data::status::Predet) {
    // A stored time of zero is taken as not known and falls through to the unknown count.
    if (auto f = t.format(); f && f->time != 0.0) return {f->time, 0};
  }
  return {0.0, 1};
}

// Bounds outside the queue are cut to it, and an empty queue or a reversed range gives two zero
// totals. Callers with unordered ends must sort them first, as change_range does.
std::pair<total, total> range_total(const playlist& pl, int i, int j) {
  total all, sel;
  int lo = std::max(0, i), hi = std::min(j, length(pl) - 1);
  for (int k = lo; k <= hi; ++k) {
    total t = track_total(*pl.table.entries[at(k)]);
    all = all + t;
    if (Table::is_selected(pl.table, k)) sel = sel + t;
  }
  return {all, sel};
}

void refresh_total(playlist& pl) {
  auto [all, sel] = range_total(pl, 0, length(pl) - 1);
  pl.total = all;
  pl.total_selected = sel;
}

// Walks the selected indices rather than the whole queue, and passes over an index that lies
// outside the entries.
void refresh_total_selected(playlist& pl) {
  total sel;
  int n = length(pl);
  for (int i : pl.table.selected)
    if (0 <= i && i < n) sel = sel + track_total(*pl.table.entries[at(i)]);
  pl.total_selected = sel;
}

// =============================================================================================
// [selection]

bool has_selection(const playlist& pl) noexcept { return Table::has_selection(pl.table); }
int num_selected(const playlist& pl) noexcept { return Table::num_selected(pl.table); }
std::optional<int> first_selected(const playlist& pl) noexcept { return Table::first_selected(pl.table); }
std::optional<int> last_selected(const playlist& pl) noexcept { return Table::last_selected(pl.table); }
bool is_selected(const playlist& pl, int i) noexcept { return Table::is_selected(pl.table, i); }
std::vector<entry> selected(const playlist& pl) { return Table::selected(pl.table); }

void select_all(playlist& pl) {
  Table::select_all(pl.table);
  // With everything selected the two totals are equal, so no entry is visited; this relies on the
  // full total being current.
  pl.total_selected = pl.total;
}

void deselect_all(playlist& pl) {
  Table::deselect_all(pl.table);
  pl.total_selected = zero;
}

void select_invert(playlist& pl) {
  Table::select_invert(pl.table);
  refresh_total_selected(pl);
}

namespace {
// Updates the selected total by the difference the change makes inside the range. With 300 s
// selected in all, 100 s of it in the range before and 40 s after, the result is 240 s. The change
// must therefore not alter the selection outside i .. j.
template <class Change>
void change_range(playlist& pl, int i, int j, Change change) {
  int lo = std::min(i, j), hi = std::max(i, j);
  total before = range_total(pl, lo, hi).second;
  // The ends are passed on in the caller's order, not sorted; only the sums need them sorted.
  change(pl.table, i, j);
  total after = range_total(pl, lo, hi).second;
  pl.total_selected = (pl.total_selected - before) + after;
}
}  // namespace

void select(playlist& pl, int i, int j) {
  change_range(pl, i, j, [](auto& t, int a, int b) { Table::select(t, a, b); });
}

void deselect(playlist& pl, int i, int j) {
  change_range(pl, i, j, [](auto& t, int a, int b) { Table::deselect(t, a, b); });
}

// =============================================================================================
// [undo]

Table::restore_fn save_undo(playlist& pl) {
  // The shuffle state is copied now, while the record is held by reference: the returned action
  // must not outlive the playlist.
  return [&pl, saved = pl.shuffle] { pl.shuffle = saved; };
}

namespace {
// Steps the table back or forth, then rebuilds what depends on the entries. An empty stack returns
// early, leaving order, totals and saved file untouched.
void undo_redo(playlist& pl, bool is_undo) {
  auto& from = is_undo ? pl.table.undos : pl.table.redos;
  if (from.empty()) return;
  bool shuffling = pl.shuffle.has_value();
  // Shuffling is switched off during the step and its former state remembered in a local. Whatever
  // order the step brings back is then replaced by a fresh one if shuffling was on, and kept if it
  // was off.
  pl.shuffle.reset();
  if (is_undo) Table::pop_undo(pl.table);
  else Table::pop_redo(pl.table);
  if (shuffling) shuffle(pl, pl.table.pos);
  // The step may have replaced any of the entries, so both totals are counted anew rather than
  // adjusted.
  refresh_total(pl);
  // A crash before the next edit must not lose the queue restored here.
  save_playlist(pl);
}
}  // namespace

void undo(playlist& pl) { undo_redo(pl, true); }
void redo(playlist& pl) { undo_redo(pl, false); }

// =============================================================================================
// [shuffle]

void swap(std::vector<int>& a, int i, int j) {
  int n = static_cast<int>(a.size());
  if (i < 0 || i >= n || j < 0 || j >= n) throw std::invalid_argument("index out of bounds");
  std::swap(a[at(i)], a[at(j)]);
}

// The remainder in C++ takes the sign of a, so -1 % 5 is -1; adding b turns it into 4.
int modulo(int a, int b) noexcept {
  int r = a % b;
  return r < 0 ? r + b : r;
}

// Shuffles only from unobserved onward, so the visited prefix, and with it the playing entry,
// keeps its place. Each step swaps place i with one drawn from i .. n - 1; the last place has no
// choice left, which is why the loop stops at n - 2.
void reshuffle(playlist& pl) {
  if (!pl.shuffle) return;
  auto& order = pl.shuffle->order;
  int n = static_cast<int>(order.size());
  for (int i = std::max(0, pl.shuffle->unobserved); i <= n - 2; ++i)
    swap(order, i, i + static_cast<int>(Query::random_below(n - i)));
}

// Builds the new state aside and installs it only once start has been accepted: an index outside
// the queue makes swap throw while the old order is still in place.
void shuffle(playlist& pl, std::optional<int> start) {
  int n = length(pl);
  shuffle_state s;
  s.order.resize(at(n));
  std::iota(s.order.begin(), s.order.end(), 0);
  if (start) {
    // The order is still the identity here, so the entry numbered start sits at place start and
    // one swap brings it to the front. Counting it as visited keeps reshuffle from moving it away
    // again.
    swap(s.order, 0, *start);
    s.unobserved = 1;
  }
  if (n > 0) s.pos = 0;
  pl.shuffle = std::move(s);
  reshuffle(pl);
  if (n > 0) {
    // Without a start, the first entry was drawn at random just now, so the table's cursor has to
    // follow it and the entry becomes visited.
    pl.table.pos = pl.shuffle->order[0];
    pl.shuffle->unobserved = 1;
    Table::dirty(pl.table);
  }
}

void unshuffle(playlist& pl) noexcept { pl.shuffle.reset(); }

void jump(playlist& pl, int i) {
  if (i < 0 || i >= length(pl)) throw std::out_of_range("Playlist.jump: index out of range");
  pl.table.pos = i;
  Table::dirty(pl.table);
  if (!pl.shuffle) return;
  auto& s = *pl.shuffle;
  auto found = std::find(s.order.begin(), s.order.end(), i);
  if (found == s.order.end()) throw std::logic_error("Playlist.jump: entry missing from the shuffle order");
  int k = static_cast<int>(found - s.order.begin());
  // An entry already visited is only stepped back to, leaving the order as it is. An unvisited one
  // is swapped to the edge of the visited prefix, which then grows by one. For order 3 0 2 1 with
  // two visited, jumping to entry 1 gives 3 0 1 2, position 2 and three visited.
  if (k < s.unobserved) {
    s.pos = k;
  } else {
    swap(s.order, k, s.unobserved);
    s.pos = s.unobserved;
    ++s.unobserved;
  }
}

// An empty queue, a missing position or a target past either end without repeat returns false and
// changes nothing.
bool skip(playlist& pl, int delta, bool repeat) {
  int n = length(pl);
  if (n == 0) return false;
  // In 64 bits: a large delta must not overflow into a valid index.
  auto step = [&](int x) -> long long {
    long long q = static_cast<long long>(x) + delta;
    // The second modulo brings negative remainders back into range: from 1 by -7 with five
    // entries, -6 % 5 is -1, and adding 5 gives 4.
    if (repeat) q = ((q % n) + n) % n;
    return q;
  };
  if (!pl.shuffle) {
    if (!pl.table.pos) return false;
    long long q = step(*pl.table.pos);
    if (q < 0 || q >= n) return false;
    pl.table.pos = static_cast<int>(q);
    Table::dirty(pl.table);
    return true;
  }
  auto& s = *pl.shuffle;
  if (!s.pos) return false;
  long long q = step(*s.pos);
  if (q < 0 || q >= n) return false;
  s.pos = static_cast<int>(q);
  // Skipping several places ahead marks those passed over as visited too; going backwards never
  // shrinks the visited prefix.
  s.unobserved = std::max(s.unobserved, static_cast<int>(q) + 1);
  pl.table.pos = s.order.at(at(static_cast<int>(q)));
  Table::dirty(pl.table);
  return true;
}

// =============================================================================================
// [edits]

namespace {
total sum(const std::vector<entry>& tracks) {
  total t;
  for (const auto& e : tracks) t = t + track_total(*e);
  return t;
}

// Renumbers the shuffle order by an old-to-new index map.
void remap_order(playlist& pl, const std::vector<int>& map) {
  if (!pl.shuffle) return;
  for (int& x : pl.shuffle->order) x = map.at(at(x));
}

// The current entry keeps playing when the entries around it move.
void follow_current(playlist& pl, const std::vector<int>& map) {
  if (pl.table.pos) pl.table.pos = map.at(at(*pl.table.pos));
}

// The queue's entries are records of its own, as a library playlist's are: tracks given from
// the library are its folders' and playlists' records, which renumbering, undo and the updater
// must never change. A copy shares the file facts, so that a refresh reaches both.
std::vector<entry> own_entries(const std::vector<entry>& tracks) {
  std::vector<entry> out;
  out.reserve(tracks.size());
  for (const entry& t : tracks) out.push_back(std::make_shared<Data::track>(*t));
  return out;
}
}  // namespace

// Adds copies of the tracks at a position cut to the queue's ends, and leaves exactly the new
// entries selected. That is why their sum becomes the selected total and is simply added to the
// full one.
void insert(playlist& pl, int pos, const std::vector<entry>& given) {
  if (given.empty()) return;
  const std::vector<entry> tracks = own_entries(given);
  int len = length(pl);
  int m = static_cast<int>(tracks.size());
  int p = std::clamp(pos, 0, len);
  Table::deselect_all(pl.table);
  pl.table.selected.clear();
  Table::insert(pl.table, p, tracks);
  Table::select(pl.table, p, p + m - 1);
  total added = sum(tracks);
  pl.total = pl.total + added;
  pl.total_selected = added;
  if (pl.shuffle) {
    auto& s = *pl.shuffle;
    // Entries at or after p moved up by m, so their numbers in the order do too, and then the new
    // indices are appended. Inserting two at 1 turns 2 0 1 into 4 0 3 1 2.
    for (int& x : s.order)
      if (x >= p) x += m;
    for (int k = 0; k < m; ++k) s.order.push_back(p + k);
    // The appended entries lie past the visited prefix, so this mixes them with the ones still to
    // come without disturbing what has played.
    reshuffle(pl);
    if (!s.pos) s.pos = 0;
    if (len == 0) {
      s.unobserved = 1;
      // The shuffle plays from the entry the table made current, not from a random one.
      auto first = std::find(s.order.begin(), s.order.end(), pl.table.pos.value_or(0));
      std::iter_swap(s.order.begin(), first);
    }
  }
  save_playlist(pl);
}

void remove_all(playlist& pl) {
  if (length(pl) == 0) return;
  Table::remove_all(pl.table);
  pl.total = zero;
  pl.total_selected = zero;
  // Shuffling stays on with an empty order, so a later insert fills it.
  if (pl.shuffle) pl.shuffle = shuffle_state{};
  save_playlist(pl);
}

namespace detail {
// Removes the flagged entries and rebuilds the shuffle order from the survivors. The flags need
// one element per entry and count must equal the number set, since the new length is computed from
// it. The table returns a map from old to new indices, negative for a removed entry.
void remove_flagged(playlist& pl, const std::vector<char>& gone, int count) {
  if (count <= 0) return;
  int len = length(pl);
  std::vector<int> map = Table::remove_if([&](int i) { return gone[at(i)] != 0; }, pl.table, count);
  refresh_total(pl);
  if (pl.shuffle) {
    auto& s = *pl.shuffle;
    int new_len = len - count;
    std::vector<int> order;
    order.reserve(at(new_len));
    std::optional<int> pos;
    std::optional<int> unobserved;
    int r = 0;
    // Here i is a place in the new order, r the number of removed entries passed so far, and k = i
    // + r the matching place in the old order. Take order 2 0 3 1, position 1, two visited, and
    // remove entry 0: the survivors give 1 2 0, and position 1 now names old entry 3, the one that
    // followed.
    for (int i = 0; i < new_len; ++i) {
      for (;;) {
        int k = i + r;
        // Tested before the removal check, so if the playing entry goes, i is the place its next
        // survivor will take.
        if (!pos && s.pos == k) pos = i;
        if (!unobserved && s.unobserved == k) unobserved = std::max(i, pos.value_or(i - 1) + 1);
        int x = s.order.at(at(k));
        if (map.at(at(x)) < 0) {
          ++r;
          continue;
        }
        order.push_back(map[at(x)]);
        break;
      }
    }
    if (new_len == 0) {
      s = shuffle_state{};
    } else {
      // The search ends at the last survivor, so a position not met by then had only removed
      // entries from there to the end; the last survivor takes over.
      if (!pos) pos = new_len - 1;
      if (!unobserved) unobserved = new_len;
      s.order = std::move(order);
      s.pos = pos;
      // If a successor took over the playing entry's place, it counts as visited as well, even if
      // it had not been before.
      s.unobserved = std::max(*unobserved, *pos + 1);
      // The table moved its cursor to the next entry by index; playing goes on along the order.
      pl.table.pos = s.order[at(*pos)];
    }
  }
  save_playlist(pl);
}
}  // namespace detail

namespace {
int count(const std::vector<char>& flags) { return static_cast<int>(std::count(flags.begin(), flags.end(), 1)); }

// Calls pred once per index in rising order, which the stateful test in remove_duplicates depends
// on. Flags are collected before anything is removed, so pred sees the old indices and selection.
std::vector<char> flags_where(const playlist& pl, auto pred) {
  std::vector<char> flags(at(length(pl)));
  for (int i = 0; i < length(pl); ++i) flags[at(i)] = pred(i) ? 1 : 0;
  return flags;
}

void remove_where(playlist& pl, const std::vector<char>& flags) {
  detail::remove_flagged(pl, flags, count(flags));
}
}  // namespace

void remove_selected(playlist& pl) {
  remove_where(pl, flags_where(pl, [&](int i) { return is_selected(pl, i); }));
}

void remove_unselected(playlist& pl) {
  remove_where(pl, flags_where(pl, [&](int i) { return !is_selected(pl, i); }));
}

void remove_invalid(playlist& pl, bool all) {
  remove_where(pl, flags_where(pl, [&](int i) {
                 return (all || is_selected(pl, i)) && Data::is_invalid(*pl.table.entries[at(i)]);
               }));
}

// Keeps the first considered entry of each path and removes the later ones: paths a b a a lose
// indices 2 and 3. When only the selection is considered, unselected entries are not recorded, so
// a selected entry is not removed for matching one of them.
void remove_duplicates(playlist& pl, bool all) {
  std::set<std::string> seen;
  remove_where(pl, flags_where(pl, [&](int i) {
                 if (!all && !is_selected(pl, i)) return false;
                 return !seen.insert(pl.table.entries[at(i)]->path.str()).second;
               }));
}

void replace_all(playlist& pl, const std::vector<entry>& tracks) {
  if (tracks.empty()) return;
  if (length(pl) == 0) {
    insert(pl, 0, tracks);
    return;
  }
  // Removing and inserting are two edits with an undo step each. Dropping the later step, which
  // holds the emptied queue, leaves the one that holds the old entries. The empty case above needs
  // no drop, as it makes a single edit.
  remove_all(pl);
  insert(pl, 0, tracks);
  deselect_all(pl);
  // One undo step for the whole replacement: the one that brings the old entries back.
  Table::drop_undo(pl.table);
}

void replace_map(playlist& pl, const std::map<std::string, entry>& map, bool all) {
  // The step is recorded before the loop puts new records into the entries.
  Table::push_undo(pl.table);
  auto& entries = pl.table.entries;
  for (int i = 0; i < length(pl); ++i) {
    if (!all && !is_selected(pl, i)) continue;
    auto found = map.find(entries[at(i)]->path.str());
    if (found == map.end() || !found->second) continue;
    // Each matching place gets its own copy, even when a path occurs twice, and keeps the playlist
    // position of the record it replaces. A path mapped to null is passed over.
    auto copy = std::make_shared<Data::track>(*found->second);
    copy->pos.store(entries[at(i)]->pos.load());
    entries[at(i)] = std::move(copy);
  }
  Table::dirty(pl.table);
}

void move_selected(playlist& pl, int delta) {
  if (num_selected(pl) == 0) return;
  std::vector<int> map = Table::move_selected(pl.table, delta);
  if (map.empty()) return;
  // The order keeps its sequence and only renames its entries: when entries 0 and 1 trade places,
  // the map is 1 0 2 and order 2 0 1 becomes 2 1 0.
  remap_order(pl, map);
  save_playlist(pl);
}

void reverse_selected(playlist& pl) {
  if (num_selected(pl) < 2) return;
  std::optional<int> before = pl.table.pos;
  std::vector<int> map = Table::reverse_selected(pl.table);
  if (map.empty()) return;
  // The map takes old indices, so the old cursor is put back before it is translated; otherwise a
  // cursor the table had already moved could be translated twice.
  pl.table.pos = before;
  follow_current(pl, map);
  remap_order(pl, map);
  save_playlist(pl);
}

void reverse_all(playlist& pl) {
  int n = length(pl);
  if (n < 2) return;
  std::optional<int> before = pl.table.pos;
  Table::reverse_all(pl.table);
  // Reversal mirrors each index: among five entries, 1 becomes 3. The cursor and the shuffle order
  // use the same formula, so both still name the same tracks.
  if (before) pl.table.pos = n - 1 - *before;
  if (pl.shuffle)
    for (int& x : pl.shuffle->order) x = n - 1 - x;
  save_playlist(pl);
}

void reorder_all(playlist& pl) {
  for (int i = 0; i < length(pl); ++i) pl.table.entries[at(i)]->pos.store(i);
  Table::dirty(pl.table);
  save_playlist(pl);
}

// =============================================================================================
// [saved queue]

void save_playlist(playlist& pl) {
  // Made here, written by the saver thread: an edit never waits for the disk.
  Storage::save_later(file_name, Track::to_m3u(pl.table.entries));
}

// Replaces the entries but does not compute the totals; parse_state does that when it runs
// afterwards.
void load_playlist(playlist& pl) {
  Storage::load_string_opt(file_name, [&pl](std::string text) {
    std::vector<entry> loaded = Track::of_m3u(text);
    Table::set(pl.table, std::move(loaded));
    // A cursor kept from before the load may lie past the new end.
    if (pl.table.pos && *pl.table.pos >= length(pl)) Table::set_pos(pl.table, 0);
    // An order over the old entries would not fit the new ones.
    if (pl.shuffle) shuffle(pl, pl.table.pos);
  });
}

namespace {
Text::value print_pos(const playlist& pl) { return Text::Print::option(Text::Print::nat, pl.table.pos); }
}  // namespace

Text::value print_state(const playlist& pl) {
  return Text::Print::record({
      {"pos", print_pos(pl)},
      {"scroll", Text::Print::nat(pl.table.vscroll)},
      {"shuffle", Text::Print::bool_(pl.shuffle.has_value())},
  });
}

Text::value print_intern(const playlist& pl) {
  using namespace Text::Print;
  auto print_total = [](const total& t) { return tuple({float_(t.seconds), int_(t.unknown)}); };
  auto print_range = [](const Table::range& r) { return tuple({int_(r.first), int_(r.second)}); };
  std::optional<Table::range> sel_bounds = Table::max_sel_range(pl.table);
  Text::value shuffling = unit();
  // With shuffling off the field stays a unit value, which tells it apart from shuffling over an
  // empty order.
  if (pl.shuffle)
    shuffling = record({
        {"length", nat(static_cast<std::int64_t>(pl.shuffle->order.size()))},
        {"pos", option(int_, pl.shuffle->pos)},
        {"unobserved", int_(pl.shuffle->unobserved)},
    });
  Text::value more = record({
      {"length", nat(length(pl))},
      {"selected", tuple({nat(num_selected(pl)), option(print_range, sel_bounds)})},
      {"sel_range", option(print_range, pl.table.sel_range)},
      {"total", print_total(pl.total)},
      {"total_selected", print_total(pl.total_selected)},
      {"undo", nat(static_cast<std::int64_t>(pl.table.undos.size()))},
      {"redo", nat(static_cast<std::int64_t>(pl.table.redos.size()))},
      {"shuffling", shuffling},
  });
  return append(print_state(pl), more);
}

void parse_state(playlist& pl, const Text::value& v) {
  using namespace Text::Parse;
  record(
      [&](const Text::fields& r) {
        // On an empty queue this is 0 rather than -1, so the accepted range never turns upside
        // down.
        int last = std::max(0, length(pl) - 1);
        // Totals are not part of the section, so they are counted here from the loaded entries,
        // before a malformed key can end the reading.
        refresh_total(pl);
        apply(find(r, "pos"), option(num<int>(0, last)),
              [&](std::optional<int> p) { Table::set_pos(pl.table, p); });
        apply(find(r, "scroll"), num<int>(0, last),
              [&](int s) { Table::set_vscroll(pl.table, s, 1, 4); });
        // Read after the position, because a fresh order starts from the restored cursor. A false
        // value leaves the present shuffle state alone.
        apply(find(r, "shuffle"), bool_, [&](bool on) {
          if (on) shuffle(pl, pl.table.pos);
        });
      },
      v);
}

}  // namespace Playlist
