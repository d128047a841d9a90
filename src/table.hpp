// The list model behind every list and grid pane: entries, cursor, scroll, selection, a slot
// for the toolkit's cached rendering, and undo and redo stacks of snapshots.
// Thread rules: no operation takes a lock. The record carries its own `mutex`; code that can
// run while another thread uses the same table (the toolkit's widgets, pane refills, log rows
// from a worker) holds it around its whole sequence of operations.
// Sections: [record] [flags and cursor] [scrolling] [selection] [checks] [undo] [edits]
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Table {

// Errors: an index outside the entries is std::out_of_range, a broken precondition (the
// assertions of the edits, asking for a cursor that is not there, dropping from an empty
// stack) is std::logic_error, a grid of zero columns is std::domain_error.

// Ordered sets with value semantics: copies never see later changes.
using IntSet = std::set<int>;
using KeySet = std::set<std::string>;

using range = std::pair<int, int>;  // (primary, secondary) ends of the latest range
using restore_fn = std::function<void()>;
using hook_fn = std::function<restore_fn()>;  // called at every snapshot; returns its restore

// ---------------------------------------------------------------------------------------------
// [record]

// One undo snapshot. `restore` is empty when the table has no hook.
template <class T>
struct undo {
  std::vector<T> entries;
  std::optional<int> pos;
  int vscroll = 0;
  std::optional<range> sel_range;
  IntSet selected;
  restore_fn restore;
};

// Newest snapshot first.
template <class T>
using stack = std::deque<undo<T>>;

// Holds a mutex, so it is neither copied nor moved: keep it where `make` built it.
template <class T>
struct table {
  std::mutex mutex;
  std::vector<T> entries;
  std::optional<int> pos;
  bool focus = false;
  int vscroll = 0;
  int hscroll = 0;  // logical pixels, never negative
  std::optional<range> sel_range;
  IntSet selected;
  std::shared_ptr<void> cache;  // the toolkit's render buffer; the model only stores it
  bool dirty = true;
  stack<T> undos;
  stack<T> redos;
  int undo_depth = 0;  // 0 or less: no undo
  hook_fn undo_hook;   // empty: no hook

  table() = default;
  table(hook_fn hook, int depth) : undo_depth(depth), undo_hook(std::move(hook)) {}
};

template <class T>
table<T> make(hook_fn undo_hook, int undo_depth) {
  return table<T>(std::move(undo_hook), undo_depth);
}

// ---------------------------------------------------------------------------------------------
// [flags and cursor]

template <class T> void dirty(table<T>& t) noexcept { t.dirty = true; }
template <class T> void clean(table<T>& t) noexcept { t.dirty = false; }
template <class T> void cache(table<T>& t, std::shared_ptr<void> value) noexcept { t.cache = std::move(value); }
template <class T> void uncache(table<T>& t) noexcept { t.cache.reset(); t.dirty = true; }
template <class T> void focus(table<T>& t) noexcept { t.focus = true; }
template <class T> void defocus(table<T>& t) noexcept { t.focus = false; }
template <class T> int length(const table<T>& t) noexcept { return static_cast<int>(t.entries.size()); }

template <class T>
std::optional<T> current_opt(const table<T>& t) {
  if (!t.pos) return std::nullopt;
  return t.entries.at(static_cast<std::size_t>(*t.pos));
}

template <class T>
const T& current(const table<T>& t) {
  if (!t.pos) throw std::logic_error("Table.current: no cursor");
  return t.entries.at(static_cast<std::size_t>(*t.pos));
}

// Normalises only: none becomes 0 on a non-empty table, anything becomes none on an empty one;
// an index is stored without a range check.
template <class T>
void set_pos(table<T>& t, std::optional<int> p) noexcept {
  t.dirty = true;
  if (t.entries.empty()) t.pos.reset();
  else t.pos = p.value_or(0);
}

// ---------------------------------------------------------------------------------------------
// [scrolling]

template <class T>
void set_hscroll(table<T>& t, int x) noexcept {
  int v = std::max(0, x);
  if (v != t.hscroll) {
    t.dirty = true;
    t.hscroll = v;
  }
}

// cols entries per row (1 for a list), page entries in view, a whole number of rows.
template <class T>
void set_vscroll(table<T>& t, int v, int cols, int page) {
  if (cols == 0) throw std::domain_error("Table.set_vscroll: zero columns");
  if (page % cols != 0) throw std::logic_error("Table.set_vscroll: page is not whole rows");
  long long len = length(t);
  long long rows = (len + cols - 1) / cols;
  long long limit = rows * cols - page;
  // A view shorter than one row (page 0) would let the first visible entry reach the length.
  limit = std::min(limit, len - 1);
  int value = static_cast<int>(std::max<long long>(0, std::min<long long>(v, limit)));
  if (value != t.vscroll) {
    t.dirty = true;
    t.vscroll = value;
  }
}

template <class T>
void adjust_vscroll(table<T>& t, int i, int cols, int page) {
  int target = (t.vscroll <= i && i < t.vscroll + page) ? t.vscroll : i - (page - 2) / 2;
  set_vscroll(t, target, cols, page);
}

// ---------------------------------------------------------------------------------------------
// [selection]
// `sel_range` remembers the ends of the latest range; `has_selection` tests it, not the set.

template <class T> bool has_selection(const table<T>& t) noexcept { return t.sel_range.has_value(); }
template <class T> int num_selected(const table<T>& t) noexcept { return static_cast<int>(t.selected.size()); }

template <class T>
std::optional<int> first_selected(const table<T>& t) noexcept {
  if (t.selected.empty()) return std::nullopt;
  return *t.selected.begin();
}

template <class T>
std::optional<int> last_selected(const table<T>& t) noexcept {
  if (t.selected.empty()) return std::nullopt;
  return *t.selected.rbegin();
}

template <class T> bool is_selected(const table<T>& t, int i) noexcept { return t.selected.contains(i); }

template <class T>
void reset_selected(table<T>& t, IntSet set) noexcept {
  t.dirty = true;
  t.selected = std::move(set);
}

// The selected entries in increasing index order.
template <class T>
std::vector<T> selected(const table<T>& t) {
  std::vector<T> out;
  out.reserve(t.selected.size());
  for (int i : t.selected) out.push_back(t.entries.at(static_cast<std::size_t>(i)));
  return out;
}

template <class T>
std::optional<range> max_sel_range(const table<T>& t) noexcept {
  if (t.selected.empty()) return std::nullopt;
  return range{*t.selected.begin(), *t.selected.rbegin()};
}

// Indices from min(i, j) to max(i, j) are not compared with the length.
template <class T>
void select(table<T>& t, int i, int j) {
  t.dirty = true;
  for (int k = std::min(i, j), hi = std::max(i, j); k <= hi; ++k) t.selected.insert(t.selected.end(), k);
  t.sel_range = range{i, j};
}

template <class T>
void deselect(table<T>& t, int i, int j) {
  t.dirty = true;
  for (int k = std::min(i, j), hi = std::max(i, j); k <= hi; ++k) t.selected.erase(k);
  t.sel_range = range{i, j};
}

template <class T>
void select_all(table<T>& t) {
  int len = length(t);
  if (num_selected(t) >= len) return;
  t.dirty = true;
  for (int k = 0; k < len; ++k) t.selected.insert(t.selected.end(), k);
  t.sel_range = max_sel_range(t);
}

template <class T>
void deselect_all(table<T>& t) noexcept {
  if (!t.sel_range) return;
  t.dirty = true;
  t.selected.clear();
  t.sel_range.reset();
}

template <class T>
void select_invert(table<T>& t) {
  int len = length(t);
  if (len == 0) return;
  t.dirty = true;
  IntSet kept = t.selected;
  deselect_all(t);
  t.selected.clear();  // deselect_all leaves a set alone when no range was recorded
  for (int k = 0; k < len; ++k)
    if (!kept.contains(k)) t.selected.insert(t.selected.end(), k);
  t.sel_range = max_sel_range(t);
}

// The selected entries, then nothing stays selected.
template <class T>
std::vector<T> save_selection(table<T>& t) {
  std::vector<T> saved = selected(t);
  deselect_all(t);
  return saved;
}

// Adds to the selection every entry whose key is among the keys of the saved entries.
template <class T, class Key>
void restore_selection(table<T>& t, const std::vector<T>& saved, Key&& key) {
  if (saved.empty()) return;
  t.dirty = true;
  KeySet keys;
  for (const T& e : saved) keys.insert(std::string(key(e)));
  for (int i = 0, len = length(t); i < len; ++i)
    if (keys.contains(std::string(key(t.entries[static_cast<std::size_t>(i)])))) select(t, i, i);
}

// ---------------------------------------------------------------------------------------------
// [checks]

// Empty when cond holds, else the single line "name msg".
std::vector<std::string> check(const std::string& name, const std::string& msg, bool cond);

template <class V, class P>
bool opt_forall(P&& p, const std::optional<V>& opt) {
  return !opt || p(*opt);
}

// The broken invariants, each as "name message", in a fixed order.
template <class T>
std::vector<std::string> ok(const std::string& name, const table<T>& t) {
  int len = length(t);
  auto in_range = [len](int i) { return 0 <= i && i < len; };
  std::vector<std::string> out;
  auto add = [&](const char* msg, bool cond) {
    for (auto& line : check(name, msg, cond)) out.push_back(std::move(line));
  };
  add("position in range", len == 0 ? !t.pos : (t.pos && in_range(*t.pos)));
  add("vertical scroll position in range", t.vscroll == 0 || (0 < t.vscroll && t.vscroll < len));
  add("horizontal scroll position in range", t.hscroll >= 0);
  add("selections in range", t.selected.empty() || *t.selected.rbegin() <= len - 1);
  add("selection range when selection", t.sel_range || t.selected.empty());
  add("primary selection position in range", !t.sel_range || in_range(t.sel_range->first));
  add("secondary selection position in range", !t.sel_range || in_range(t.sel_range->second));
  return out;
}

// ---------------------------------------------------------------------------------------------
// [undo]
// Before a push the undo stack is cut to its newest `undo_depth` snapshots, so it holds up to
// `undo_depth` + 1. The redo stack only receives snapshots coming off the undo stack.

template <class T>
undo<T> make_undo(table<T>& t) {
  restore_fn restore;
  if (t.undo_hook) restore = t.undo_hook();
  return undo<T>{t.entries, t.pos, t.vscroll, t.sel_range, t.selected, std::move(restore)};
}

template <class T>
void push_undo(table<T>& t) {
  if (t.undo_depth <= 0) return;
  auto snapshot = make_undo(t);
  if (t.undos.size() >= static_cast<std::size_t>(t.undo_depth)) t.undos.resize(static_cast<std::size_t>(t.undo_depth));
  t.undos.push_front(std::move(snapshot));
  t.redos.clear();
}

// One step from `from` to `to`: the state left goes onto `to`, the newest of `from` is installed.
template <class T>
void pop_unredo(table<T>& t, stack<T>& from, stack<T>& to) {
  if (from.empty()) return;
  t.dirty = true;
  to.push_front(make_undo(t));
  undo<T> u = std::move(from.front());
  from.pop_front();
  deselect_all(t);
  t.entries = std::move(u.entries);
  t.pos = u.pos;
  t.vscroll = u.vscroll;
  t.sel_range = u.sel_range;
  t.selected = std::move(u.selected);
  if (u.restore) u.restore();
}

template <class T> void pop_undo(table<T>& t) { pop_unredo(t, t.undos, t.redos); }
template <class T> void pop_redo(table<T>& t) { pop_unredo(t, t.redos, t.undos); }

template <class T>
void drop_undo(table<T>& t) {
  if (t.undos.empty()) throw std::logic_error("Table.drop_undo: empty stack");
  t.undos.pop_front();
}

template <class T>
void drop_redo(table<T>& t) {
  if (t.redos.empty()) throw std::logic_error("Table.drop_redo: empty stack");
  t.redos.pop_front();
}

// Drops the newest undo snapshot when its entries equal the current ones, index by index.
// Entries are compared with ==: for shared records (pointers) that is identity.
template <class T>
void clean_undo(table<T>& t) {
  if (!t.undos.empty() && t.undos.front().entries == t.entries) t.undos.pop_front();
}

template <class T>
void clear_undo(table<T>& t) noexcept {
  t.undos.clear();
  t.redos.clear();
}

// ---------------------------------------------------------------------------------------------
// [edits]
// The index-moving edits return a map from old to new indices (-1: removed), or an empty
// array when there was nothing to do.

// Moves the marks (cursor, range ends, selection) of index i to index j; len is the length
// after the edit. Index -1 parks the marks of an entry in flight.
template <class T>
void move_pos(table<T>& t, int i, int j, int len) {
  int j2 = std::min(j, len - 1);
  if (i != j2) {
    if (t.pos == i) t.pos = j2;
    if (t.sel_range) {
      if (t.sel_range->first == i) t.sel_range->first = j2;
      if (t.sel_range->second == i) t.sel_range->second = j2;
    }
  }
  if (i != j) {
    t.selected.erase(j);
    if (t.selected.erase(i) > 0) t.selected.insert(j);
  }
}

// Replaces all entries without an undo snapshot and deselects everything; the cursor is only
// normalised, not clamped: a caller that keeps a cursor sets it afterwards.
template <class T>
void set(table<T>& t, std::vector<T> new_entries) {
  if (t.entries.empty() && new_entries.empty()) return;
  t.dirty = true;
  deselect_all(t);
  t.entries = std::move(new_entries);
  set_pos(t, t.pos);
  adjust_vscroll(t, t.vscroll, 1, 4);
}

template <class T>
void insert(table<T>& t, int at, std::vector<T> new_entries) {
  int len = length(t);
  if (at < 0 || at > len) throw std::logic_error("Table.insert: index out of range");
  if (new_entries.empty()) return;
  t.dirty = true;
  push_undo(t);
  int n = static_cast<int>(new_entries.size());
  if (len == 0) {
    t.entries = std::move(new_entries);
    t.pos = 0;
    return;
  }
  // In place: a log grows by appends of a few rows at a time and must not be copied for each.
  t.entries.insert(t.entries.begin() + at, std::make_move_iterator(new_entries.begin()),
                   std::make_move_iterator(new_entries.end()));
  for (int i = len - 1; i >= at; --i) move_pos(t, i, i + n, len + n);
}

template <class T>
void remove_all(table<T>& t) {
  if (t.entries.empty()) return;
  t.dirty = true;
  push_undo(t);
  deselect_all(t);
  t.entries.clear();
  t.pos.reset();
  t.vscroll = 0;
}

// Removes the entries whose old index satisfies pred; there must be exactly n of them. pred is
// called once per index, in increasing order, before anything changes, so a wrong count or a
// failing pred leaves the table as it was.
template <class T, class Pred>
std::vector<int> remove_if(Pred&& pred, table<T>& t, int n) {
  if (n == 0) return {};
  int len = length(t);
  std::vector<char> gone(static_cast<std::size_t>(len));
  int matches = 0;
  for (int i = 0; i < len; ++i) {
    gone[static_cast<std::size_t>(i)] = pred(i) ? 1 : 0;
    matches += gone[static_cast<std::size_t>(i)];
  }
  if (matches > n) throw std::out_of_range("Table.remove_if: more entries match than counted");
  if (matches < n) throw std::logic_error("Table.remove_if: fewer entries match than counted");

  t.dirty = true;
  push_undo(t);
  int m = len - n;
  int removed = 0;
  std::vector<int> map(static_cast<std::size_t>(len), -2);
  // Visits the old entries from k + removed on: removed ones lose their marks, the first kept
  // one gets its marks moved to k.
  auto skip = [&](int k) {
    for (int i = k + removed; i < len; i = k + removed) {
      if (gone[static_cast<std::size_t>(i)]) {
        deselect(t, i, i);
        move_pos(t, i, k, m);
        ++removed;
        map[static_cast<std::size_t>(i)] = -1;
      } else {
        move_pos(t, i, k, m);
        map[static_cast<std::size_t>(i)] = k;
        return;
      }
    }
  };
  std::vector<T> entries;
  entries.reserve(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k) {
    skip(k);
    entries.push_back(std::move(t.entries[static_cast<std::size_t>(k + removed)]));
  }
  skip(m);
  t.entries = std::move(entries);
  if (m == 0) t.pos.reset();
  t.sel_range = max_sel_range(t);
  t.vscroll = std::max(0, std::min(t.vscroll, m - 1));
  return map;
}

namespace detail {
// The selection must lie inside the entries before an edit moves entries by it.
template <class T>
void check_selection(const table<T>& t, const char* who) {
  if (!t.selected.empty() && (*t.selected.begin() < 0 || *t.selected.rbegin() >= length(t)))
    throw std::out_of_range(std::string(who) + ": selection out of range");
}
}  // namespace detail

// Moves every selected entry by delta places, clamped so that none leaves the table.
template <class T>
std::vector<int> move_selected(table<T>& t, int delta) {
  if (delta == 0 || t.selected.empty()) return {};
  detail::check_selection(t, "Table.move_selected");
  t.dirty = true;
  push_undo(t);
  int len = length(t);
  int d = delta < 0 ? std::max(delta, -*t.selected.begin()) : std::min(delta, len - 1 - *t.selected.rbegin());
  std::vector<int> sel(t.selected.begin(), t.selected.end());
  std::vector<int> map(static_cast<std::size_t>(len));
  for (int i = 0; i < len; ++i) map[static_cast<std::size_t>(i)] = i;
  if (d == 0) return map;

  auto at = [&](int i) -> T& { return t.entries[static_cast<std::size_t>(i)]; };
  auto move_one = [&](int i) {
    T moving = std::move(at(i));
    move_pos(t, i, -1, len);
    if (d < 0) {
      for (int k = i - 1; k >= i + d; --k) {
        at(k + 1) = std::move(at(k));
        move_pos(t, k, k + 1, len);
      }
    } else {
      for (int k = i + 1; k <= i + d; ++k) {
        at(k - 1) = std::move(at(k));
        move_pos(t, k, k - 1, len);
      }
    }
    at(i + d) = std::move(moving);
    move_pos(t, -1, i + d, len);
  };
  if (d < 0) for (int i : sel) move_one(i);
  else for (auto it = sel.rbegin(); it != sel.rend(); ++it) move_one(*it);

  std::vector<char> taken(static_cast<std::size_t>(len), 0);
  for (int i : sel) {
    map[static_cast<std::size_t>(i)] = i + d;
    taken[static_cast<std::size_t>(i + d)] = 1;
  }
  int free = 0;
  for (int i = 0, s = 0; i < len; ++i) {
    if (s < static_cast<int>(sel.size()) && sel[static_cast<std::size_t>(s)] == i) {
      ++s;
      continue;
    }
    while (taken[static_cast<std::size_t>(free)]) ++free;
    map[static_cast<std::size_t>(i)] = free++;
  }
  return map;
}

// Reverses the order of the selected entries among their own positions; the marks stay put.
template <class T>
std::vector<int> reverse_selected(table<T>& t) {
  if (t.selected.size() < 2) return {};
  detail::check_selection(t, "Table.reverse_selected");
  t.dirty = true;
  push_undo(t);
  int len = length(t);
  std::vector<int> s(t.selected.begin(), t.selected.end());
  std::vector<int> map(static_cast<std::size_t>(len));
  for (int i = 0; i < len; ++i) map[static_cast<std::size_t>(i)] = i;
  for (std::size_t k = 0, n = s.size(); k < n / 2; ++k) {
    int a = s[k], b = s[n - 1 - k];
    std::swap(t.entries[static_cast<std::size_t>(a)], t.entries[static_cast<std::size_t>(b)]);
    map[static_cast<std::size_t>(a)] = b;
    map[static_cast<std::size_t>(b)] = a;
  }
  return map;
}

// Mirrors the entries, the selection set and the range ends; cursor and scroll stay.
template <class T>
void reverse_all(table<T>& t) {
  int len = length(t);
  if (len < 2) return;
  t.dirty = true;
  push_undo(t);
  for (int i = 0; i < len / 2; ++i) {
    int j = len - 1 - i;
    std::swap(t.entries[static_cast<std::size_t>(i)], t.entries[static_cast<std::size_t>(j)]);
    bool si = t.selected.contains(i), sj = t.selected.contains(j);
    if (si != sj) {
      t.selected.erase(si ? i : j);
      t.selected.insert(si ? j : i);
    }
  }
  if (t.sel_range) t.sel_range = range{len - 1 - t.sel_range->first, len - 1 - t.sel_range->second};
}

}  // namespace Table
