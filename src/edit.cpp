/*
 * Edits build the new string first and hand it to `update_`, which snapshots the old state for
 * undo, swaps the text in and moves the offsets. An edit made while browsing first folds the
 * browsing lists back, so recalled entries keep their places. Browsing passes entries between
 * `prev`, the text and `next`. Undo and redo trade snapshots that leave the history lists out.
 */
#include "edit.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Edit {

namespace {

void cut(std::deque<std::string>& list, int depth) {
  std::size_t keep = static_cast<std::size_t>(std::max(0, depth));
  if (list.size() > keep) list.resize(keep);
}

// UTF-8 continuation bytes start with the bits 10: in "é" (C3 A9) offset 1 is refused, while 0 and
// 2 pass.
bool is_boundary(std::string_view s, std::size_t at) noexcept {
  return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// Checks a byte range of the text before an edit touches it.
void check_range(const std::string& text, int at, int n, const char* who) {
  // The sum is taken in size_t, where two large ints cannot overflow.
  if (at < 0 || n < 0 || static_cast<std::size_t>(at) + static_cast<std::size_t>(n) > text.size())
    throw std::invalid_argument(std::string(who) + ": offset outside the text");
  if (!is_boundary(text, static_cast<std::size_t>(at)) || !is_boundary(text, static_cast<std::size_t>(at + n)))
    throw std::invalid_argument(std::string(who) + ": offset inside a character");
}

}  // namespace

edit make(int depth) {
  edit e;
  e.depth = depth;
  return e;
}

void focus(edit& e) noexcept { e.focus = true; }
void defocus(edit& e) noexcept { e.focus = false; }
void scroll(edit& e, int x) noexcept { e.scroll = x; }
void select(edit& e, std::optional<selection> s) noexcept { e.sel = s; }

void add_history(edit& e) {
  if (e.next.empty()) return;
  // With `next` {"x", ""}, text "y" and `prev` {"z"}, the reversal gives "", "x"; the marker goes,
  // and `prev` ends as x, y, z.
  std::deque<std::string> r(e.next.rbegin(), e.next.rend());
  if (r.front().empty()) r.pop_front();
  if (!e.text.empty()) r.push_back(e.text);
  r.insert(r.end(), std::make_move_iterator(e.prev.begin()), std::make_move_iterator(e.prev.end()));
  e.prev = std::move(r);
  e.next.clear();
  cut(e.prev, e.depth);
}

undo make_undo(const edit& e) { return undo{e.text, e.scroll, e.sel}; }

void push_undo(edit& e) {
  if (e.depth <= 0) return;
  if (e.undos.size() >= static_cast<std::size_t>(e.depth)) e.undos.resize(static_cast<std::size_t>(e.depth));
  e.undos.push_front(make_undo(e));
  e.redos.clear();
}

void pop_unredo(edit& e, std::deque<undo>& from, std::deque<undo>& to) {
  if (from.empty()) return;
  // The current state goes to the other stack before anything changes, so the opposite call can
  // bring it back. The fold must also precede the new text, since it stores the one being left.
  to.push_front(make_undo(e));
  undo u = std::move(from.front());
  from.pop_front();
  add_history(e);
  e.text = std::move(u.text);
  e.scroll = u.scroll;
  e.sel = u.sel;
}

void pop_undo(edit& e) { pop_unredo(e, e.undos, e.redos); }
void pop_redo(edit& e) { pop_unredo(e, e.redos, e.undos); }

void drop_undo(edit& e) {
  if (e.undos.empty()) throw std::logic_error("Edit.drop_undo: empty stack");
  e.undos.pop_front();
}

void drop_redo(edit& e) {
  if (e.redos.empty()) throw std::logic_error("Edit.drop_redo: empty stack");
  e.redos.pop_front();
}

void clear_undo(edit& e) noexcept {
  e.undos.clear();
  e.redos.clear();
}

// An offset exactly at an insertion moves past the new bytes. Removing 3 bytes at 2 takes 6 to 3,
// and 4, inside the gap, to 2 rather than 1.
int shift(int x, int at, int delta) noexcept { return x < at ? x : std::max(at, x + delta); }

void update_(edit& e, std::string s, int at, int delta) {
  if (s == e.text) return;
  // Taken before the text and offsets change, and skipped with them when the text is the same.
  push_undo(e);
  e.text = std::move(s);
  if (e.sel)
    for (int& x : *e.sel) x = shift(x, at, delta);
}

void move_begin(edit& e) noexcept {
  e.sel = selection{0, 0, 0};
  e.scroll = 0;
}

void move_end(edit& e) noexcept {
  int n = static_cast<int>(e.text.size());
  e.sel = selection{n, n, n};
  e.scroll = 0;
}

void update(edit& e, std::string s) {
  add_history(e);
  update_(e, std::move(s), 0, 0);
  move_end(e);
}

void set(edit& e, std::string s) {
  // The marker makes the fold inside `update` save the current text.
  if (e.next.empty()) e.next.push_back("");
  update(e, std::move(s));
}

void clear(edit& e) {
  // One step back from an empty line: the fold inside `set` already returns the recalled
  // entry; folding here too would store it twice.
  if (!(e.next.size() == 1 && e.next.front().empty())) add_history(e);
  set(e, "");
}

void insert(edit& e, int at, std::string_view s) {
  check_range(e.text, at, 0, "Edit.insert");
  add_history(e);
  std::string t;
  t.reserve(e.text.size() + s.size());
  t.append(e.text, 0, static_cast<std::size_t>(at)).append(s).append(e.text, static_cast<std::size_t>(at));
  update_(e, std::move(t), at, static_cast<int>(s.size()));
}

void remove(edit& e, int at, int n) {
  check_range(e.text, at, n, "Edit.remove");
  add_history(e);
  std::string t = e.text;
  t.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  update_(e, std::move(t), at, -n);
}

void prev_history(edit& e) {
  if (e.prev.empty()) return;
  std::string h = std::move(e.prev.front());
  e.prev.pop_front();
  // Copied even when empty, which is how the marker gets in; `update_` still needs the old text
  // for its comparison and snapshot.
  e.next.push_front(e.text);
  update_(e, std::move(h), 0, 0);
  move_end(e);
}

void next_history(edit& e) {
  std::string h;
  if (!e.next.empty()) {
    h = std::move(e.next.front());
    e.next.pop_front();
  }
  // With nothing newer left, `h` stays empty: the typed text joins `prev` and the line becomes
  // blank.
  if (!e.text.empty()) e.prev.push_front(e.text);
  update_(e, std::move(h), 0, 0);
  move_end(e);
}

std::vector<std::string> history(const edit& e) {
  std::vector<std::string> out(e.next.rbegin(), e.next.rend());
  if (!out.empty() && out.front().empty()) out.erase(out.begin());
  if (!e.text.empty()) out.push_back(e.text);
  out.insert(out.end(), e.prev.begin(), e.prev.end());
  return out;
}

void clear_history(edit& e) {
  // Must come first, since clearing files the current text into `prev`. The undo stack is kept.
  clear(e);
  e.prev.clear();
  e.next.clear();
}

}  // namespace Edit
