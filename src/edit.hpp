// The model behind every one-line text field: the text, a history that Up and Down recall,
// the toolkit's scroll and cursor offsets, and undo and redo.
// Offsets are byte offsets into the UTF-8 text, on code-point boundaries.
// Main thread only; no lock.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Edit {

// The toolkit's cursor and selection offsets; the model stores them and shifts all three alike.
using selection = std::array<int, 3>;

struct undo {
  std::string text;
  int scroll = 0;
  std::optional<selection> sel;
  bool operator==(const undo&) const = default;
};

// History: `next` reversed (without its trailing empty-line marker), then `text` when not
// empty, then `prev`; newest first. The marker "" at the end of `next` stands for the empty
// line the user was on when browsing began.
struct edit {
  std::string text;
  std::deque<std::string> prev;  // older entries, newest first
  std::deque<std::string> next;  // newer entries while browsing, nearest first
  bool focus = false;
  int scroll = 0;
  std::optional<selection> sel;
  std::deque<undo> undos;  // newest first
  std::deque<undo> redos;  // newest first
  int depth = 0;           // bounds the undo stack and the history
};

edit make(int depth);

void focus(edit& e) noexcept;
void defocus(edit& e) noexcept;
void scroll(edit& e, int x) noexcept;
void select(edit& e, std::optional<selection> s) noexcept;

void update(edit& e, std::string s);  // the toolkit's edit: the cursor goes to the end
void set(edit& e, std::string s);     // the program's edit: the current text joins the history
void clear(edit& e);
// Throw std::invalid_argument for offsets outside the text or inside a UTF-8 sequence.
void insert(edit& e, int at, std::string_view s);
void remove(edit& e, int at, int n);

void move_begin(edit& e) noexcept;
void move_end(edit& e) noexcept;

void prev_history(edit& e);
void next_history(edit& e);
std::vector<std::string> history(const edit& e);
void clear_history(edit& e);

void push_undo(edit& e);
void pop_undo(edit& e);
void pop_redo(edit& e);
void drop_undo(edit& e);  // std::logic_error on an empty stack
void drop_redo(edit& e);  // std::logic_error on an empty stack
void clear_undo(edit& e) noexcept;

// The steps the operations above are made of.
void add_history(edit& e);  // folds the browsing state back into `prev`
undo make_undo(const edit& e);
void pop_unredo(edit& e, std::deque<undo>& from, std::deque<undo>& to);
int shift(int x, int at, int delta) noexcept;
// Replaces the text, shifting the offsets by delta from at (C++ has no primed names).
void update_(edit& e, std::string s, int at, int delta);

}  // namespace Edit
