// The text-entry field: UTF-8 and word steps, hit testing, and the field itself.

#include <algorithm>
#include <vector>

#include "edit.hpp"
#include "ui.hpp"

namespace Ui {

namespace {

using Api::modifier;

int length(std::string_view s) noexcept { return static_cast<int>(s.size()); }

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the well-formed sequence at i (the table of well-formed UTF-8: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 1 when there is none.
int sequence_length(std::string_view s, int i) noexcept {
  auto byte = [&](int k) { return static_cast<unsigned char>(s[static_cast<std::size_t>(k)]); };
  unsigned char b0 = byte(i), low = 0x80, high = 0xBF;
  int n = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
  else if (b0 == 0xE0) n = 3, low = 0xA0;
  else if (b0 == 0xED) n = 3, high = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) n = 3;
  else if (b0 == 0xF0) n = 4, low = 0x90;
  else if (b0 == 0xF4) n = 4, high = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
  else return 1;
  if (i + n > length(s) || byte(i + 1) < low || byte(i + 1) > high) return 1;
  for (int k = 2; k < n; ++k)
    if (!is_continuation(s[static_cast<std::size_t>(i + k)])) return 1;
  return n;
}

// An offset from the caller inside 0 … n and never inside a character: text can change under a
// selection kept from an earlier frame, and a split character would turn into broken text.
int clamp_offset(std::string_view s, int i) noexcept {
  i = clamp(0, length(s), i);
  if (i == 0 || i == length(s)) return i;
  int j = find_prev_char(s, i);
  return find_next_char(s, j) > i ? j : i;
}

bool no_modifier() { return Api::Key::are_modifiers_down({}); }
bool only(std::vector<modifier> mods) { return Api::Key::are_modifiers_down(mods); }
bool hit(const Api::key& k) { return Api::Key::is_pressed_or_repeated(k); }

const Api::key left_key = Api::key::Arrow(Api::direction::Left);
const Api::key right_key = Api::key::Arrow(Api::direction::Right);
const Api::key home_key = Api::key::End(Api::direction::Up);
const Api::key end_key = Api::key::End(Api::direction::Down);

// A double click's drag grows the selection by whole words on the side the pointer is on.
edit_selection grow_by_words(std::string_view s, int a, int b, int i) noexcept {
  if (i > b) return {a, b, find_next_word(s, i)};
  if (i < a) return {a, b, find_prev_word(s, i)};
  return {a, b, b};
}

// The selection after this frame's pointer, for a press that began in the field and is held.
std::optional<edit_selection> point_at(std::string_view s, int i, std::optional<edit_selection> sel) {
  int n = length(s);
  int a = sel ? (*sel)[0] : i, b = sel ? (*sel)[1] : i;
  auto left = Api::button::Left;
  bool triple = Api::Mouse::is_triple_click(left), twice = Api::Mouse::is_double_click(left);
  if (no_modifier()) {
    if (Api::Mouse::is_pressed(left)) {
      if (triple) return edit_selection{0, 0, n};
      if (twice) {
        int e = find_next_word(s, i);
        return edit_selection{find_prev_word(s, e), e, e};
      }
      return edit_selection{i, i, i};
    }
    if (!Api::Mouse::is_drag(left)) return sel;
    if (twice) return grow_by_words(s, a, b, i);
    return edit_selection{a, b, i};
  }
  if (only({modifier::Shift})) {
    if (triple) return edit_selection{0, 0, n};
    if (twice) return grow_by_words(s, a, b, i);
    return edit_selection{a, b, i};
  }
  return sel;
}

// The parts of the text around a clamped selection.
struct parts {
  int a, b, k, start, end;
  std::string_view pre, mid, post;
};

parts split(std::string_view s, const edit_selection& sel) {
  parts p{};
  p.a = clamp_offset(s, sel[0]);
  p.b = clamp_offset(s, sel[1]);
  p.k = clamp_offset(s, sel[2]);
  p.start = std::min(p.a, p.k);
  p.end = std::max(p.b, p.k);
  auto at = [](int v) { return static_cast<std::size_t>(v); };
  p.pre = s.substr(0, at(p.start));
  p.mid = s.substr(at(p.start), at(p.end - p.start));
  p.post = s.substr(at(p.end));
  return p;
}

std::string joined(std::string_view x, std::string_view y, std::string_view z) {
  std::string out;
  out.reserve(x.size() + y.size() + z.size());
  out.append(x).append(y).append(z);
  return out;
}

// Every character of code 32 or more typed in this frame (an input method may commit several
// at once), and the code that the field reports: the last of them, else the first typed.
struct typed {
  std::string text;
  char32_t code = 0;
};

typed take_typed() {
  typed out;
  char32_t first = 0;
  for (char32_t c = Api::Key::char_(); c != U'\0'; c = Api::Key::char_()) {
    if (first == 0) first = c;
    if (c < 32) continue;
    append_utf8(out.text, c);
    out.code = c;
  }
  if (out.text.empty()) out.code = first;
  return out;
}

// The one key action of a frame, the first that applies (the order matters: a key whose
// condition fails falls through to the later ones).
edit_result act(const t& ui, const std::string& text, int scroll, const parts& p) {
  const int n = length(text);
  const auto [a, b, k, start, end, pre, mid, post] = p;
  const bool empty = start == end;
  const std::string_view all = text;
  auto keep = [&](edit_selection sel, char32_t code = 0) { return edit_result{text, scroll, sel, code}; };
  auto change = [&](std::string t, int cursor, char32_t code = 0) {
    return edit_result{std::move(t), scroll, edit_selection{cursor, cursor, cursor}, code};
  };

  typed in = take_typed();
  if (!in.text.empty()) return change(joined(pre, in.text, post), start + length(in.text), in.code);
  if (no_modifier()) {
    if (Api::Key::is_pressed(Api::key::Return) || Api::Key::is_pressed(Api::key::Enter)) return keep({k, k, k}, 10);
    bool del = hit(Api::key::Delete), back = hit(Api::key::Backspace);
    if ((del || back) && !empty) return change(joined(pre, "", post), start);
    if (del && end < n) {
      return change(joined(pre, "", all.substr(static_cast<std::size_t>(find_next_char(all, end)))), start);
    }
    if (back && start > 0) {
      int c = find_prev_char(all, start);
      return change(joined(all.substr(0, static_cast<std::size_t>(c)), "", post), c);
    }
    if (hit(left_key) && start > 0) return change(text, find_prev_char(text, start));
    if (hit(right_key) && end < n) return change(text, find_next_char(text, end));
    if (hit(home_key)) return change(text, 0);
    if (hit(end_key)) return change(text, n);
  } else if (only({modifier::Shift})) {
    if (hit(left_key) && k > 0) return keep({a, b, find_prev_char(text, k)});
    if (hit(right_key) && k < n) return keep({a, b, find_next_char(text, k)});
    if (hit(home_key)) return keep({a, b, 0});
    if (hit(end_key)) return keep({a, b, n});
  } else if (only({modifier::Command})) {
    if (hit(left_key) && k > 0) return change(text, find_prev_word(text, k));
    if (hit(right_key) && k < n) return change(text, find_next_word(text, k));
    if (hit(Api::key::Char('A'))) return keep({0, 0, n});
    if (hit(Api::key::Char('N'))) return keep({k, k, k});
    if (hit(Api::key::Char('X')) && !empty) {
      Api::Clipboard::write(ui.window, std::string(mid));
      return change(joined(pre, "", post), start);
    }
    if (hit(Api::key::Char('C')) && !empty) {
      Api::Clipboard::write(ui.window, std::string(mid));
      return keep({a, b, k});
    }
    if (hit(Api::key::Char('V'))) {
      if (auto pasted = Api::Clipboard::read(ui.window))
        return change(joined(pre, *pasted, post), start + length(*pasted));
    }
  } else if (only({modifier::Command, modifier::Shift})) {
    if (hit(left_key) && k > 0) return keep({a, b, find_prev_word(text, k)});
    if (hit(right_key) && k < n) return keep({a, b, find_next_word(text, k)});
  }
  return keep({a, b, k}, in.code);
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

int find_next_char(std::string_view s, int i) noexcept {
  if (i < 0) return 0;
  if (i >= length(s)) return length(s);
  return i + sequence_length(s, i);
}

int find_prev_char(std::string_view s, int i) noexcept {
  i = std::min(i, length(s));
  if (i <= 0) return 0;
  // The nearest byte that can start a character, at most one character's length back; when its
  // character ends before i, the byte before i is a stray continuation byte and a character
  // of its own (so that this step undoes `find_next_char` on any text).
  int j = i - 1, stop = std::max(0, i - 4);
  while (j > stop && is_continuation(s[static_cast<std::size_t>(j)])) --j;
  if (!is_continuation(s[static_cast<std::size_t>(j)]) && j + sequence_length(s, j) >= i) return j;
  return i - 1;
}

int find_next_word(std::string_view s, int i) noexcept {
  int n = length(s);
  for (int j = std::max(i + 1, 1); j < n; ++j)
    if (s[static_cast<std::size_t>(j - 1)] == ' ' && s[static_cast<std::size_t>(j)] != ' ') return j;
  return n;
}

int find_prev_word(std::string_view s, int i) noexcept {
  for (int j = std::min(i, length(s)) - 1; j > 0; --j)
    if (s[static_cast<std::size_t>(j - 1)] == ' ' && s[static_cast<std::size_t>(j)] != ' ') return j;
  return 0;
}

int find_pos(const t& ui, int x, int height, const Api::font& font, std::string_view s) {
  // A prefix never gets narrower as it grows, so the first character whose right edge passes x
  // is found by bisection (a pasted text may be long, and this runs every frame of a drag).
  std::vector<int> ends;
  for (int i = 0; i < length(s); i = find_next_char(s, i)) ends.push_back(find_next_char(s, i));
  std::size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    std::size_t m = lo + (hi - lo) / 2;
    if (Api::Draw::text_width(ui.window, font, height, s.substr(0, static_cast<std::size_t>(ends[m]))) > x) hi = m;
    else lo = m + 1;
  }
  if (lo == ends.size()) return length(s);
  return lo == 0 ? 0 : ends[lo - 1];
}

edit_result edit_text(t& ui, const area& a, int pad, const std::string& text, int scroll,
                      std::optional<edit_selection> sel, bool focus) {
  auto [r, st] = widget(ui, a);
  const int th = std::max(1, r.h - 2 * pad);
  const Api::font font = Ui::font(ui, th);
  const Api::color colour = text_color(ui);
  const bool active = focus || st == status::Pressed;
  if (active) ui.text_keyboard = ui.text_keyboard_now = true;
  const int text_y = r.y + pad;
  auto draw = [&](int at, std::string_view s, const Api::color& c) {
    Api::Draw::text(ui.window, at, text_y, th, c, font, s);
  };

  if (st == status::Pressed) {
    int i = find_pos(ui, Api::Mouse::pos(ui.window).x - r.x + scroll, th, font, text);
    sel = point_at(text, i, sel);
  }
  if (!sel) {
    clip_guard clip(ui, r.x, r.y, r.w, r.h);
    draw(r.x - scroll, text, colour);
    return {text, scroll, std::nullopt, 0};
  }

  const parts p = split(text, *sel);
  const int sp = Api::Draw::text_spacing(ui.window, font, th);
  auto width = [&](std::string_view s) { return Api::Draw::text_width(ui.window, font, th, s); };
  const int xs = width(p.pre) + sp, wm = width(p.mid) + sp;
  const int cursor_x = p.a < p.k ? xs + wm : xs;
  // Follows the cursor as it was before this frame's key, so a key's move shows a frame later.
  if (cursor_x < scroll) scroll = cursor_x;
  else if (cursor_x + sp + 1 > r.w + scroll) scroll = cursor_x + sp + 1 - r.w;

  {
    clip_guard clip(ui, r.x, r.y, r.w, r.h);
    const int left = r.x - scroll;
    if (active && p.start == p.end) {
      draw(left, text, colour);
      Api::Draw::fill(ui.window, left + xs, r.y, 1, r.h, colour);
    } else if (active) {
      Api::Draw::fill(ui.window, left + xs, r.y, wm, r.h, colour);
      draw(left, p.pre, colour);
      draw(left + xs, p.mid, Api::Black);
      draw(left + xs + wm, p.post, colour);
    } else {
      draw(left, text, colour);
    }
  }
  if (!active) return {text, scroll, std::nullopt, 0};
  return act(ui, text, scroll, p);
}

char32_t rich_edit_text(t& ui, const area& a, int pad, Edit::edit& e) {
  edit_result r = edit_text(ui, a, pad, e.text, e.scroll, e.sel, e.focus);
  if (e.focus) Ui::focus(ui, a);
  if (r.text != e.text) Edit::update(e, std::move(r.text));
  Edit::scroll(e, r.scroll);
  if (r.sel) {
    Edit::select(e, r.sel);
    Edit::focus(e);
  }
  if (e.focus) {
    if (hit(Api::key::Char('Z'))) {
      if (only({modifier::Command})) Edit::pop_undo(e);
      else if (only({modifier::Command, modifier::Shift})) Edit::pop_redo(e);
    } else if (hit(Api::key::Arrow(Api::direction::Up))) {
      Edit::prev_history(e);
    } else if (hit(Api::key::Arrow(Api::direction::Down))) {
      Edit::next_history(e);
    }
  }
  return r.code;
}

}  // namespace Ui
