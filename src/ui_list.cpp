// The list widgets over `Table`: the rich table with its render cache, the tree browser built on
// it, and the cover grid.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ui.hpp"
#include "unicode.hpp"

namespace Ui {

namespace {

namespace Unicode = Audio_file::Unicode;
namespace R = Table_result;

using pointer_answer = std::optional<std::pair<std::optional<int>, std::optional<int>>>;

// Wheel steps and bar positions are floats from outside; whatever they are, a scroll offset
// stays an int.
int rounded(double v) noexcept {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

int narrowed(long long v) noexcept {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The modifiers, read before the table is locked: Shift alone, Command alone. Both together
// count as neither.
struct modifiers {
  bool shift = false;
  bool command = false;
};

modifiers read_modifiers() {
  return {Api::Key::are_modifiers_down({Api::modifier::Shift}), Api::Key::are_modifiers_down({Api::modifier::Command})};
}

bool is_none(const table_result& r) { return std::holds_alternative<R::None>(r); }

// The range selection of a Shift-press or Shift with a movement key, from (anchor, last) to
// target: the previous extension is taken back and the range from the anchor added; when the
// anchor is not selected (the range was a Command deselection) the other way round.
void select_range(table_ref& table, int anchor, int last, int target) {
  if (!table.has_selection() || table.is_selected(anchor)) {
    table.deselect(last, target);
    table.select(anchor, target);
  } else {
    table.select(last, target);
    table.deselect(anchor, target);
  }
}

// Shift with the left button down over an entry: the range follows the pointer. `under` is the
// entry under the pointer (it may lie past the last); on an empty table nothing is selected.
table_result shift_press(table_ref& table, int under, std::optional<int> column) {
  int len = table.length();
  Table::IntSet before = table.selected();
  if (len > 0) {
    Table::range r =
        table.sel_range().value_or(under >= 0 && under < len ? Table::range{under, under} : Table::range{0, 0});
    int target = std::max(0, std::min(under, len - 1));
    select_range(table, r.first, r.second, target);
  }
  if (Api::Mouse::is_pressed(Api::button::Left))
    return R::Click{under >= 0 && under < len ? std::optional<int>(under) : std::nullopt, column};
  if (table.selected() != before) return R::Select{};
  return R::None{};
}

// The movement key pressed in this frame (Up, Down, Page Up, Page Down, Home, End, the first
// that is), as a step: `row` entries for Up and Down, `page` for the page keys, the length for
// Home and End. 0 when none.
int movement(const t& ui, int row, int page, int len) {
  using Api::direction;
  auto pressed = [&](const Api::key& k) { return key_status_(ui, k) == status::Pressed; };
  if (pressed(Api::key::Arrow(direction::Up))) return -row;
  if (pressed(Api::key::Arrow(direction::Down))) return row;
  if (pressed(Api::key::Page(direction::Up))) return -page;
  if (pressed(Api::key::Page(direction::Down))) return page;
  if (pressed(Api::key::End(direction::Up))) return -len;
  if (pressed(Api::key::End(direction::Down))) return len;
  return 0;
}

// Command with A, N or I: select all, none, or the others.
table_result command_keys(const t& ui, table_ref& table) {
  auto pressed = [&](int c) { return key_status_(ui, Api::key::Char(c)) == status::Pressed; };
  if (pressed('a'))
    table.select_all();
  else if (pressed('n'))
    table.deselect_all();
  else if (pressed('i'))
    table.select_invert();
  else
    return R::None{};
  return R::Select{};
}

// A key movement of d entries, each view row `cols` entries long. `base` is where a movement
// without a selection range starts (the first visible entry).
table_result move_by_key(table_ref& table, const modifiers& mods, int d, int base, int cols, int page) {
  int len = table.length();
  std::optional<Table::range> range = table.sel_range();
  int start = mods.shift ? (d > 0 ? -1 : len) : base;
  auto [anchor, last] = range.value_or(Table::range{0, start});
  long long moved = static_cast<long long>(last) + d;
  int target = d < 0 ? narrowed(std::max<long long>(0, moved)) : narrowed(std::min<long long>(len - 1, moved));
  if (mods.shift) {
    if (!range)
      table.select(len - 1, target);
    else
      select_range(table, anchor, std::max(0, last), target);
    table.adjust_vscroll(target, cols, page);
    return R::Select{};
  }
  if (mods.command) {
    if (!range) return R::None{};
    table.adjust_vscroll(target, cols, page);
    return R::Move{d};
  }
  if (range) {
    table.deselect_all();
    table.select(target, target);
    table.adjust_vscroll(target, cols, page);
    return R::Select{};
  }
  table.set_vscroll(target, cols, page);
  return R::Scroll{};
}

// Type-ahead: the first entry whose text (written by `text_of(i, text)`, false to skip an
// entry) sorts at or after the character typed in this frame. Texts come from tags and file
// names, so both sides are compared as repaired copies: a malformed name sorts as its repair
// instead of failing. An ASCII text needs no repair, and is mostly answered by its first byte.
// One string takes every entry's text, so that a long table costs no allocation per row.
template <class Text_of>
std::optional<int> type_ahead(int len, Text_of&& text_of) {
  char32_t ch = Api::Key::char_();
  if (ch < 32) return std::nullopt;
  std::string typed;
  append_utf8(typed, ch);
  const Unicode::Key_scan scan(Unicode::sort_key_utf_8(Unicode::repair_utf_8(typed)));
  std::string text;
  for (int i = 0; i < len; ++i) {
    if (!text_of(i, text)) continue;
    const int c = Unicode::is_ascii(text)
                      ? scan.compare_ascii(text)
                      : Unicode::compare_key_utf_8(scan.key(), Unicode::repair_utf_8(text));
    if (c <= 0) return i;
  }
  return std::nullopt;
}

// The keys of a focused table or grid while nothing else answered: movement keys (with Shift and
// Command variants), Command with A, N, I, and type-ahead.
template <class Text_of>
table_result list_keys(const t& ui, table_ref& table, const modifiers& mods, int cols, int page, int base,
                       const std::function<void(int)>& show, Text_of&& text_of) {
  int len = table.length();
  int d = movement(ui, cols, page, len);
  if (d != 0 && len > 0) return move_by_key(table, mods, d, base, cols, page);
  if (mods.command) return command_keys(ui, table);
  // Typing belongs to the open menu or popup, as the other keys do.
  if (ui.modal) return R::None{};
  std::optional<int> found = type_ahead(len, text_of);
  if (!found) return R::None{};
  show(*found);
  return R::Scroll{};
}

// The render buffer of a table, as stored in its `cache`.
std::shared_ptr<Api::buffer> buffer_of(const table_ref& table) {
  return std::static_pointer_cast<Api::buffer>(table.cached());
}

// The pointer row in the grid or table: the rows the pointer lies below the area's top,
// truncated toward zero as integer division does.
int rows_down(int py, int top, int pitch) noexcept { return pitch > 0 ? (py - top) / pitch : 0; }

// The vertical scroll bar's x: its right edge on the area's right edge less `inset`.
int vertical_bar_x(const area& a, int bar_w, int inset) noexcept {
  return a.w >= 0 ? a.x + a.w - bar_w - inset : a.w - bar_w - inset;
}

// The light of the pointer over the whole widget and the focus glow on its rows.
void decorate(const t& ui, const area& a, const area& inner, bool lit, int glow_radius) {
  if (lit) focus(ui, inner);
  mouse_focus(ui, a, glow_radius, 32, 0);
}

}  // namespace

// =============================================================================================
// [SECTION] Rich table

area rich_table_inner_area(const t&, const area& a, const config& c) {
  int row_h = c.text_h + 2 * c.pad_h;
  int y = c.has_heading ? a.y + row_h + 2 : a.y;
  int hs = c.hscroll_h == 0 ? 0 : c.hscroll_h + 1;
  int dh = a.h >= 0 ? y - a.y : 0;
  return {a.pane, a.x, y, a.w - c.scrollbar_w - 1, a.h - dh - hs};
}

Api::buffer adjust_cache(t& ui, table_ref& table, int w, int h) {
  std::shared_ptr<Api::buffer> buffer = buffer_of(table);
  if (buffer && (Api::Buffer::size(ui.window, *buffer) != Api::point{w, h} ||
                 Api::Buffer::scale(ui.window, *buffer) != Api::Buffer::needed_scale(ui.window))) {
    table.uncache();
    Api::Buffer::dispose(ui.window, *buffer);
  }
  if (!table.cached()) {
    buffer = std::make_shared<Api::buffer>(Api::Buffer::create(ui.window, w, h));
    table.cache(buffer);
  }
  return *buffer_of(table);
}

namespace {

// The parts of a rich table's area, resolved once per call.
struct table_layout {
  area inner;      // the rows
  Api::rect rows;  // the rows in window coordinates
  int row_h = 0;
  int page = 0;  // the rows that fit whole
};

table_layout layout_of(const t& ui, const area& a, const config& c) {
  table_layout l;
  l.inner = rich_table_inner_area(ui, a, c);
  l.rows = dim(ui, l.inner);
  l.row_h = c.text_h + 2 * c.pad_h;
  if (l.row_h <= 0) throw std::logic_error("Ui.rich_table: rows without height");
  l.page = std::max(1, l.rows.h / l.row_h);
  return l;
}

void draw_rows(t& ui, const config& c, const std::vector<column>& columns, table_ref& table, const table_layout& l,
               const row_printer& pp_row) {
  Api::buffer buffer = adjust_cache(ui, table, l.rows.w, l.rows.h);
  bool buffered = is_buffered(ui);
  if (!buffered || table.is_dirty() || Api::Draw::frame(ui.window) % 10 == 7) {
    // A last row shows when at least half of it fits.
    int fit = std::max(1, rounded(static_cast<double>(l.rows.h) / l.row_h));
    int n = std::min(fit, table.length() - table.vscroll());
    std::vector<row> rows;
    rows.reserve(static_cast<std::size_t>(std::max(0, n)));
    for (int k = 0; k < n; ++k) {
      int i = table.vscroll() + k;
      auto [colour, cells] = pp_row(i);
      rows.push_back({colour, table.is_selected(i) ? text_style::Inverted : text_style::Regular, std::move(cells)});
    }
    if (buffered) {
      buffer_guard into(ui, buffer);
      draw_table(ui, {-1, 0, 0, l.rows.w, l.rows.h}, c.gutter_w, c.text_h, c.pad_h, columns, rows, table.hscroll());
    } else {
      draw_table(ui, l.inner, c.gutter_w, c.text_h, c.pad_h, columns, rows, table.hscroll());
    }
    table.clean();
  }
  if (buffered) Api::Draw::buffer(ui.window, l.rows.x, l.rows.y, buffer);
}

// The pointer's answer over the rows, the first rule that applies.
table_result table_mouse(t& ui, const modifiers& mods, table_ref& table, const table_layout& l, status st, int row,
                         std::optional<int> column) {
  int len = table.length();
  int vis_end = std::min(len, table.vscroll() + l.page);
  bool on_row = row >= 0 && row < vis_end;
  if (!ui.modal && Api::Mouse::is_pressed(Api::button::Right)) {
    if (!Api::inside(Api::Mouse::pos(ui.window), l.rows)) return R::None{};
    std::optional<int> r = on_row ? std::optional<int>(row) : std::nullopt;
    if (table.has_selection() && (!r || !table.is_selected(row))) {
      table.deselect_all();
      if (r) table.select(row, row);
    }
    return R::Menu{r, column};
  }
  if (st != status::Pressed && st != status::Released) return R::None{};
  bool multi = Api::Mouse::is_double_click(Api::button::Left) || Api::Mouse::is_triple_click(Api::button::Left);
  if (!mods.shift && !mods.command) {
    drag_status_result d = drag_status(ui, l.rows, {std::numeric_limits<int>::max(), l.row_h});
    if (std::holds_alternative<Drag_status::Take>(d)) {
      if (on_row) {
        // A press on a row of a multiple selection keeps it, so that all of it can be dragged.
        if (!multi && !table.is_selected(row)) {
          table.deselect_all();
          table.select(row, row);
        }
        return R::Click{row, column};
      }
      if (!Api::Mouse::is_double_click(Api::button::Left)) table.deselect_all();
      return R::Click{std::nullopt, column};
    }
    if (std::holds_alternative<Drag_status::Click>(d)) {
      if (!multi) table.deselect_all();
      if (!on_row) return R::Click{std::nullopt, column};
      if (!multi) table.select(row, row);
      return R::Click{row, column};
    }
    if (const auto* drag = std::get_if<Drag_status::Drag>(&d)) return R::Drag{drag->delta.y, drag->motion, drag->place};
    if (std::holds_alternative<Drag_status::Drop>(d)) return R::Drop{};
    return R::None{};
  }
  if (mods.command && !ui.modal && Api::Mouse::is_pressed(Api::button::Left)) {
    if (!on_row) return R::Click{std::nullopt, column};
    if (!Api::Mouse::is_triple_click(Api::button::Left)) {
      if (table.is_selected(row))
        table.deselect(row, row);
      else
        table.select(row, row);
    }
    return R::Click{row, column};
  }
  if (mods.shift && !ui.modal && Api::Mouse::is_down(Api::button::Left)) return shift_press(table, row, column);
  return R::None{};
}

// The header's answer, when it has one, replaces the pointer's. A rich table redraws after a
// sort, reorder or resize (`dirty_on_change`); a grid, whose cells do not show the columns, not.
table_result header_answer(header_result h, table_ref* dirty_on_change) {
  if (auto* menu = std::get_if<Header_result::Menu>(&h)) return R::HeadMenu{menu->column};
  if (dirty_on_change && !std::holds_alternative<Header_result::None>(h)) dirty_on_change->dirty();
  if (auto* click = std::get_if<Header_result::Click>(&h)) return R::Sort{click->column};
  if (auto* reorder = std::get_if<Header_result::Reorder>(&h)) return R::Reorder{std::move(reorder->p)};
  if (auto* resize = std::get_if<Header_result::Resize>(&h)) return R::Resize{std::move(resize->widths)};
  return R::None{};
}

// Both scroll bars and the wheel; they change the table only while nothing else answered.
table_result table_scrolling(t& ui, const area& a, const config& c, const std::vector<column>& columns,
                             const modifiers& mods, table_ref& table, const table_layout& l, table_result result) {
  auto [dx, dy] = wheel_status(ui, l.rows);
  if (std::abs(dx) <= std::abs(dy))
    dx = 0.0f;
  else
    dy = 0.0f;
  int len = table.length();
  bool vertical_wheel = (!mods.shift && len > l.page) || dy == 0.0f;

  double thumb = len == 0 ? 1.0 : std::min(1.0, static_cast<double>(l.page) / len);
  double pos = len == 0 ? 0.0 : static_cast<double>(table.vscroll()) / len;
  double delta = vertical_wheel ? dy * std::max(1.0, l.page / 4.0) / std::max(1, len) : 0.0;
  area vbar{a.pane, vertical_bar_x(a, c.scrollbar_w, 0), a.y, c.scrollbar_w, a.h};
  double v = scroll_bar(ui, vbar, Api::orientation::Vertical, pos, thumb) - delta;
  if (is_none(result) && v != pos) {
    table.set_vscroll(std::max(0, rounded(v * len)), 1, l.page);
    result = R::Scroll{};
  }

  if (c.hscroll_h > 0) {
    long long widths = 0;
    for (const column& col : columns) widths += static_cast<long long>(col.width) + c.gutter_w;
    long long rw = l.rows.w;
    double content = static_cast<double>(std::max(widths, table.hscroll() + rw));
    double hthumb = content <= 0 ? 1.0 : std::min(1.0, static_cast<double>(rw) / content);
    double hpos = content <= 0 ? 0.0 : table.hscroll() / content;
    double amount = vertical_wheel ? dx : dy;
    int hy = a.h >= 0 ? l.inner.y + l.inner.h + 1 : a.h - c.hscroll_h;
    area hbar{a.pane, a.x, hy, l.inner.w, c.hscroll_h};
    double hv = scroll_bar(ui, hbar, Api::orientation::Horizontal, hpos, hthumb) - amount * 0.05;
    if (is_none(result) && hv != hpos) {
      int most = narrowed(std::max(0LL, static_cast<long long>(content) - rw));
      table.set_hscroll(clamp(0, most, rounded(hv * content)));
      result = R::Scroll{};
    }
  }
  return result;
}

// Left and Right scroll sideways, by 10 units with Shift and 50 without.
table_result horizontal_keys(const t& ui, const modifiers& mods, table_ref& table) {
  int step = mods.shift ? 10 : 50;
  int d = 0;
  if (key_status_(ui, Api::key::Arrow(Api::direction::Left)) == status::Pressed)
    d = -step;
  else if (key_status_(ui, Api::key::Arrow(Api::direction::Right)) == status::Pressed)
    d = step;
  if (d == 0 || mods.command) return R::None{};
  table.set_hscroll(narrowed(static_cast<long long>(table.hscroll()) + d));
  return R::Scroll{};
}

}  // namespace

table_result rich_table(t& ui, const area& a, const config& c, const std::vector<column>& columns,
                        const std::optional<heading>& h, table_ref& table, const row_printer& pp_row,
                        const text_printer& pp_text) {
  if (c.has_heading != h.has_value()) throw std::logic_error("Ui.rich_table: has_heading disagrees with the heading");
  modifiers mods = read_modifiers();
  std::lock_guard lock(table.mutex());

  table_layout l = layout_of(ui, a, c);
  // The rows may have changed since the last frame: bring the scroll back into range.
  table.adjust_vscroll(table.vscroll(), 1, l.page);
  draw_rows(ui, c, columns, table, l, pp_row);

  Api::point m = Api::Mouse::pos(ui.window);
  int row = table.vscroll() + rows_down(m.y, l.rows.y, l.row_h);
  std::optional<int> column = find_column(c.gutter_w, columns, table.hscroll(), m.x - l.rows.x);
  status st = widget(ui, l.inner).second;
  table_result result = table_mouse(ui, mods, table, l, st, row, column);

  if (h) {
    area header_area{a.pane, a.x, a.y, l.inner.w, l.row_h};
    table_result answer =
        header_answer(header(ui, header_area, c.pad_h, c.gutter_w, columns, *h, table.hscroll()), &table);
    if (!is_none(answer)) result = std::move(answer);
  }

  result = table_scrolling(ui, a, c, columns, mods, table, l, std::move(result));
  if (table.has_focus() && table.length() > 0) {
    // A selected row is filled with its colour, mostly the text colour, in which a band of it
    // would vanish: over such a row the band is dark instead.
    auto band = [&](int row) { return row < table.length() && table.is_selected(row) ? Api::Black : text_color(ui); };
    const Api::rect& r = l.rows;
    glow_bands(ui, r.x, r.y, r.w, r.h, band(table.vscroll()), focus_side::Above, keyboard_focus_alpha);
    glow_bands(ui, r.x, r.y, r.w, r.h, band(table.vscroll() + std::max(0, r.h - 1) / l.row_h), focus_side::Below,
               keyboard_focus_alpha);
  }
  mouse_focus(ui, a, c.glow_radius, 32, 0);

  if (is_none(result) && table.has_focus()) {
    int sort_column = h && !h->sort.empty() ? h->sort.front().first : 0;
    auto show = [&](int i) { table.set_vscroll(i, 1, l.page); };
    auto text_of = [&](int i, std::string& out) {
      if (pp_text) return sort_column >= 0 && pp_text(i, sort_column, out);
      std::vector<cell> cells = pp_row(i).second;
      if (sort_column < 0 || static_cast<std::size_t>(sort_column) >= cells.size()) return false;
      auto* text = std::get_if<Cell::Text>(&cells[static_cast<std::size_t>(sort_column)]);
      if (!text) return false;
      out = std::move(text->text);
      return true;
    };
    result = list_keys(ui, table, mods, 1, l.page, table.vscroll(), show, text_of);
  }
  if (is_none(result) && table.has_focus() && c.hscroll_h > 0) result = horizontal_keys(ui, mods, table);
  return result;
}

pointer_answer rich_table_mouse(t& ui, const area& a, const config& c, const std::vector<column>& columns,
                                table_ref& table) {
  area inner = rich_table_inner_area(ui, a, c);
  Api::rect r = dim(ui, inner);
  Api::point m = Api::Mouse::pos(ui.window);
  if (!Api::inside(m, r)) return std::nullopt;
  std::lock_guard lock(table.mutex());
  int row = table.vscroll() + rows_down(m.y, r.y, c.text_h + 2 * c.pad_h);
  std::optional<int> on_row = row < table.length() ? std::optional<int>(row) : std::nullopt;
  return std::pair{on_row, find_column(c.gutter_w, columns, table.hscroll(), m.x - r.x)};
}

void rich_table_drag(t& ui, const area& a, const config& c, focus_side side, table_ref& table) {
  area inner = rich_table_inner_area(ui, a, c);
  Api::rect r = dim(ui, inner);
  Api::point m = Api::Mouse::pos(ui.window);
  if (!Api::inside(m, r)) return;
  int row_h = c.text_h + 2 * c.pad_h;
  int shown = 0;
  {
    std::lock_guard lock(table.mutex());
    int row = table.vscroll() + rows_down(m.y, r.y, row_h);
    shown = std::min(row, table.length()) - table.vscroll();
  }
  focus_(ui, r.x, r.y + shown * row_h, r.w, row_h, Api::White, side);
}

// =============================================================================================
// [SECTION] Tree browser

std::string browser_pp_pre(int level, std::optional<bool> folded) {
  if (level == -1) return "";
  std::string_view marker = !folded ? marker_leaf : *folded ? marker_folded : marker_unfolded;
  std::string pre(static_cast<std::size_t>(3 * std::max(0, level)), ' ');
  pre += marker;
  pre += ' ';
  return pre;
}

int browser_text_offset(int prefix_w, int pad, int hscroll, bool mac) noexcept {
  long long k = mac ? -2 : 1;
  return narrowed(std::max(0LL, static_cast<long long>(prefix_w) + pad - hscroll + k));
}

namespace {

int prefix_width(t& ui, int text_h, const browser_entry& e) {
  return Api::Draw::text_width(ui.window, font(ui, text_h), text_h, browser_pp_pre(e.level, e.folded));
}

}  // namespace

table_result browser(t& ui, const area& a, const config& c, table_ref& table, const entry_printer& pp_entry) {
  // Trees are filled on the main thread only, so the selection is read and put back unlocked.
  // The range goes back with the set: keys move on from the selection the user sees.
  Table::IntSet before = table.selected();
  std::optional<Table::range> range = table.sel_range();
  auto put_back = [&] { table.reset_selection(std::move(before), range); };
  const std::vector<column> columns{{-1, alignment::Left}};
  row_printer pp_row = [&](int i) {
    browser_entry e = pp_entry(i);
    return std::pair<Api::color, std::vector<cell>>{e.colour, {Cell::Text{browser_pp_pre(e.level, e.folded) + e.name}}};
  };
  table_result r = rich_table(ui, a, c, columns, std::nullopt, table, pp_row);

  if (auto* click = std::get_if<R::Click>(&r)) {
    if (!click->row) return R::Click{std::nullopt, std::nullopt};
    int i = *click->row;
    Api::rect box = dim(ui, a);
    int px = Api::Mouse::pos(ui.window).x;
    bool on_marker = static_cast<long long>(px) + table.hscroll() <
                     static_cast<long long>(box.x) + prefix_width(ui, c.text_h, pp_entry(i));
    bool released = Api::Mouse::is_released(Api::button::Left);
    if (on_marker && !ui.modal && (Api::Mouse::is_down(Api::button::Left) || released)) {
      put_back();
      if (released) return R::Fold{i};
      return R::None{};
    }
    // A Shift range or a Command toggle is undone, and then nothing was clicked: the caller
    // must not act on an entry that the selection does not show.
    if (table.num_selected() > 1) {
      put_back();
      return R::None{};
    }
    return R::Click{i, std::nullopt};
  }
  if (auto* menu = std::get_if<R::Menu>(&r)) return R::Menu{menu->row, std::nullopt};
  if (std::holds_alternative<R::Select>(r)) {
    if (table.num_selected() <= 1) return r;
    put_back();
    return R::None{};
  }
  if (std::holds_alternative<R::Sort>(r) || std::holds_alternative<R::Reorder>(r) ||
      std::holds_alternative<R::Resize>(r) || std::holds_alternative<R::HeadMenu>(r) ||
      std::holds_alternative<R::Fold>(r))
    throw std::logic_error("Ui.browser: a header answer from a table without a header");
  return r;
}

area browser_entry_text_area(t& ui, const area& a, const config& c, table_ref& table, int i, int level,
                             std::optional<bool> folded) {
  area inner = rich_table_inner_area(ui, a, c);
  int pad = table_pad(c.gutter_w);
  int pw = Api::Draw::text_width(ui.window, font(ui, c.text_h), c.text_h, browser_pp_pre(level, folded));
  int row_h = c.text_h + 2 * c.pad_h;
  int vscroll = 0, hscroll = 0;
  {
    std::lock_guard lock(table.mutex());
    vscroll = table.vscroll();
    hscroll = table.hscroll();
  }
  int dx = browser_text_offset(pw, pad, hscroll, Api::is_mac);
  int y = narrowed(inner.y + static_cast<long long>(i - vscroll) * row_h + c.pad_h);
  return {inner.pane, inner.x + dx, y, inner.w >= 0 ? inner.w - dx : inner.w, c.text_h};
}

// =============================================================================================
// [SECTION] Cover grid

namespace {

// A cell's place: the cover square at (cx, cy), its bar and caption below.
void draw_cell(t& ui, int cx, int cy, int cell, int text_h, int pad_h, const grid_cell& g) {
  bool inverted = g.style == text_style::Inverted;
  Api::color bar = inverted ? g.colour : Api::Black;
  Api::color caption = inverted ? Api::Black : g.colour;
  if (bar != Api::Black) Api::Draw::fill(ui.window, cx - 1, cy - 1, cell + 2, cell + text_h + 2 * pad_h + 2, bar);

  // An undecodable cover is a texture without pixels: it shows nothing, the caption still does.
  Api::point size = g.image ? Api::Image::size(g.image) : Api::point{0, 0};
  if (size.x > 0 && size.y > 0) {
    double s = static_cast<double>(cell) / std::max(size.x, size.y);
    int dx = static_cast<int>(std::trunc((cell - size.x * s) / 2));
    int dy = static_cast<int>(std::trunc((cell - size.y * s) / 2));
    Api::Draw::image_part(ui.window, cx + dx, cy + dy, cell - 2 * dx, cell - 2 * dy, 0, 0, size.x, size.y, g.image);
  }

  if (g.caption.empty()) return;
  Api::font f = font(ui, text_h);
  int tw = Api::Draw::text_width(ui.window, f, text_h, g.caption);
  int ty = cy + cell + pad_h;
  Api::Draw::text(ui.window, cx + 1 + std::max(0, (cell - tw - 2) / 2), ty, text_h, caption, f, g.caption);
  if (tw > cell - 2) {
    int fade = std::min(cell - 2, 16);
    Api::Draw::gradient(ui.window, cx + cell - fade + 1, ty, fade, text_h, Api::Trans(bar, 0),
                        Api::orientation::Horizontal, bar);
  }
}

}  // namespace

void draw_grid(t& ui, const area& a, int gutter, int cell, int text_h, int pad_h,
               const std::vector<std::vector<std::optional<grid_cell>>>& rows) {
  Api::rect r = dim(ui, a);
  int pad = table_pad(gutter);
  int cw = gutter + cell, ch = cw + text_h + 2 * pad_h;
  Api::Draw::fill(ui.window, r.x, r.y, r.w, r.h, Api::Black);
  if (rows.empty()) return;
  for (std::size_t j = 0; j < rows.front().size(); ++j) {
    int cx = narrowed(r.x + pad + static_cast<long long>(j) * cw);
    clip_guard clip(ui, cx - 1, r.y, cell + 2, r.h);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::optional<grid_cell>& g = rows[i].at(j);
      if (g) draw_cell(ui, cx, narrowed(r.y + pad + static_cast<long long>(i) * ch), cell, text_h, pad_h, *g);
    }
  }
}

std::optional<std::pair<int, int>> grid(t& ui, const area& a, int gutter, int cell, int text_h, int pad_h,
                                        const std::vector<std::vector<std::optional<grid_cell>>>& rows) {
  auto [r, st] = widget(ui, a);
  draw_grid(ui, a, gutter, cell, text_h, pad_h, rows);
  if (st != status::Pressed && st != status::Released) return std::nullopt;
  int cw = gutter + cell, ch = cw + text_h + 2 * pad_h;
  if (cw <= 0 || ch <= 0) return std::nullopt;
  Api::point m = Api::Mouse::pos(ui.window);
  return std::pair{(m.x - r.x) / cw, (m.y - r.y) / ch};
}

area grid_table_inner_area(const t&, const area& a, const grid_config& g) {
  int y = g.has_heading ? a.y + g.text_h + 2 : a.y;
  int dh = a.h >= 0 ? y - a.y : 0;
  return {a.pane, a.x, y, a.w - g.scrollbar_w - 1, a.h - dh};
}

namespace {

// The parts of a grid's area, resolved once per call.
struct grid_layout {
  area inner;       // the cells
  Api::rect cells;  // the cells in window coordinates
  int cw = 0;       // column pitch
  int ch = 0;       // row pitch
  int ncols = 1;
};

grid_layout grid_layout_of(const t& ui, const area& a, const grid_config& g) {
  grid_layout l;
  l.inner = grid_table_inner_area(ui, a, g);
  l.cells = dim(ui, l.inner);
  l.cw = g.gutter_w + g.cell_size;
  l.ch = l.cw + g.text_h + 2 * g.pad_h;
  if (l.cw <= 0 || l.ch <= 0) throw std::logic_error("Ui.grid_table: cells without size");
  l.ncols = std::max(1, l.cells.w / l.cw);
  return l;
}

// The first entry shown: the scroll rounded down to the start of its row.
int first_of(const table_ref& table, int ncols) { return table.vscroll() / ncols * ncols; }

// The entry under the pointer, when there is one below `end`.
std::optional<int> entry_at(const grid_layout& l, Api::point m, int first, int end) {
  if (m.x < l.cells.x || m.y < l.cells.y) return std::nullopt;
  int col = (m.x - l.cells.x) / l.cw;
  long long i = first + static_cast<long long>((m.y - l.cells.y) / l.ch) * l.ncols + col;
  if (col >= l.ncols || i >= end) return std::nullopt;
  return static_cast<int>(i);
}

void draw_cells(t& ui, const grid_config& g, table_ref& table, const grid_layout& l, int first, int page_all,
                const cell_printer& pp_cell) {
  Api::buffer buffer = adjust_cache(ui, table, l.cells.w, l.cells.h);
  bool buffered = is_buffered(ui);
  if (!buffered || table.is_dirty()) {
    int len = table.length();
    std::vector<std::vector<std::optional<grid_cell>>> rows(static_cast<std::size_t>(page_all / l.ncols));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      rows[r].resize(static_cast<std::size_t>(l.ncols));
      for (int col = 0; col < l.ncols; ++col) {
        long long i = first + static_cast<long long>(r) * l.ncols + col;
        if (i >= len) continue;
        auto [image, colour, caption] = pp_cell(static_cast<int>(i));
        text_style st = table.is_selected(static_cast<int>(i)) ? text_style::Inverted : text_style::Regular;
        rows[r][static_cast<std::size_t>(col)] = grid_cell{std::move(image), colour, st, std::move(caption)};
      }
    }
    if (buffered) {
      buffer_guard into(ui, buffer);
      draw_grid(ui, {-1, 0, 0, l.cells.w, l.cells.h}, g.gutter_w, g.cell_size, g.text_h, g.pad_h, rows);
    } else {
      draw_grid(ui, l.inner, g.gutter_w, g.cell_size, g.text_h, g.pad_h, rows);
    }
    table.clean();
  }
  if (buffered) Api::Draw::buffer(ui.window, l.cells.x, l.cells.y, buffer);
}

table_result grid_mouse(t& ui, const modifiers& mods, table_ref& table, const grid_layout& l, status st,
                        std::optional<int> valid, int under) {
  if (!ui.modal && Api::Mouse::is_pressed(Api::button::Right)) {
    if (!Api::inside(Api::Mouse::pos(ui.window), l.cells)) return R::None{};
    if (table.has_selection() && (!valid || !table.is_selected(*valid))) {
      table.deselect_all();
      if (valid) table.select(*valid, *valid);
    }
    return R::Menu{valid, std::nullopt};
  }
  if (st != status::Pressed && st != status::Released) return R::None{};
  if (!mods.shift && !mods.command) {
    drag_status_result d = drag_status(ui, l.cells, {l.cw, l.ch});
    if (std::holds_alternative<Drag_status::Take>(d)) {
      if (!valid) {
        table.deselect_all();
        return R::Click{std::nullopt, std::nullopt};
      }
      if (!table.is_selected(*valid)) table.deselect_all();
      if (!Api::Mouse::is_double_click(Api::button::Left)) table.select(*valid, *valid);
      return R::Click{valid, std::nullopt};
    }
    if (std::holds_alternative<Drag_status::Click>(d)) {
      table.deselect_all();
      if (valid) table.select(*valid, *valid);
      return R::Click{valid, std::nullopt};
    }
    if (const auto* drag = std::get_if<Drag_status::Drag>(&d))
      return R::Drag{narrowed(drag->delta.x + static_cast<long long>(drag->delta.y) * l.ncols), drag->motion,
                     drag->place};
    if (std::holds_alternative<Drag_status::Drop>(d)) return R::Drop{};
    return R::None{};
  }
  if (mods.command && !ui.modal && Api::Mouse::is_pressed(Api::button::Left)) {
    if (valid) {
      if (table.is_selected(*valid))
        table.deselect(*valid, *valid);
      else
        table.select(*valid, *valid);
    }
    return R::Click{valid, std::nullopt};
  }
  if (mods.shift && !ui.modal && Api::Mouse::is_down(Api::button::Left)) return shift_press(table, under, std::nullopt);
  return R::None{};
}

}  // namespace

table_result grid_table(t& ui, const area& a, const grid_config& g, const std::optional<heading>& h, table_ref& table,
                        const cell_printer& pp_cell, const caption_printer& pp_caption) {
  if (g.has_heading != h.has_value()) throw std::logic_error("Ui.grid_table: has_heading disagrees with the heading");
  modifiers mods = read_modifiers();
  std::lock_guard lock(table.mutex());

  grid_layout l = grid_layout_of(ui, a, g);
  int len = table.length();
  int visible_rows = l.cells.h / l.ch;
  int partial_rows = visible_rows + (l.cells.h % l.ch > 0 ? 1 : 0);
  int page = std::max(l.ncols, narrowed(static_cast<long long>(visible_rows) * l.ncols));
  int page_all = std::max(l.ncols, narrowed(static_cast<long long>(partial_rows) * l.ncols));
  table.adjust_vscroll(table.vscroll(), l.ncols, page);
  int first = first_of(table, l.ncols);
  draw_cells(ui, g, table, l, first, page_all, pp_cell);

  Api::point m = Api::Mouse::pos(ui.window);
  std::optional<int> valid =
      entry_at(l, m, first, narrowed(std::min<long long>(len, static_cast<long long>(first) + page_all)));
  // The Shift range follows the pointer past the cells; it is clamped to the entries.
  int under = narrowed(first + static_cast<long long>(rows_down(m.y, l.cells.y, l.ch)) * l.ncols +
                       rows_down(m.x, l.cells.x, l.cw));
  status st = widget(ui, l.inner).second;
  table_result result = grid_mouse(ui, mods, table, l, st, valid, under);

  if (h) {
    std::vector<column> columns(h->titles.size(), column{40, alignment::Left});
    area header_area{a.pane, a.x, a.y, l.inner.w, g.text_h + 2 * g.pad_h};
    table_result answer =
        header_answer(header(ui, header_area, g.pad_h, g.gutter_w, columns, *h, table.hscroll()), nullptr);
    if (!is_none(answer)) result = std::move(answer);
  }

  // Scrolling counts whole rows of entries.
  long long total = (static_cast<long long>(len) + l.ncols - 1) / l.ncols * l.ncols;
  auto dy = wheel_status(ui, l.cells).second;
  double thumb = len == 0 ? 1.0 : std::min(1.0, static_cast<double>(page) / static_cast<double>(total));
  double pos = len == 0 ? 0.0 : table.vscroll() / static_cast<double>(total);
  // Only a grid longer than its view scrolls by the wheel: the step is a share of what is hidden.
  double delta =
      total > page ? dy * std::max(1.0, static_cast<double>(l.ncols)) / static_cast<double>(total - page) : 0.0;
  area bar{a.pane, vertical_bar_x(a, g.scrollbar_w, 1), a.y, g.scrollbar_w, a.h};
  double v = scroll_bar(ui, bar, Api::orientation::Vertical, pos, thumb) - delta;
  if (is_none(result) && v != pos) {
    table.set_vscroll(rounded(v * static_cast<double>(total)), l.ncols, page);
    result = R::Scroll{};
  }

  decorate(ui, a, l.inner, table.has_focus() && len > 0, g.glow_radius);

  if (is_none(result) && table.has_focus()) {
    auto show = [&](int i) { table.adjust_vscroll(i, l.ncols, page); };
    auto text_of = [&](int i, std::string& out) {
      out = pp_caption ? pp_caption(i) : std::get<2>(pp_cell(i));
      return true;
    };
    result = list_keys(ui, table, mods, l.ncols, page, first, show, text_of);
  }
  return result;
}

pointer_answer grid_table_mouse(t& ui, const area& a, const grid_config& g, table_ref& table) {
  grid_layout l = grid_layout_of(ui, a, g);
  Api::point m = Api::Mouse::pos(ui.window);
  if (!Api::inside(m, l.cells)) return std::nullopt;
  std::lock_guard lock(table.mutex());
  return std::pair{entry_at(l, m, first_of(table, l.ncols), table.length()), std::optional<int>()};
}

void grid_table_drag(t& ui, const area& a, const grid_config& g, focus_side side, table_ref& table) {
  grid_layout l = grid_layout_of(ui, a, g);
  Api::point m = Api::Mouse::pos(ui.window);
  if (!Api::inside(m, l.cells)) return;
  int k = 0;
  {
    std::lock_guard lock(table.mutex());
    int first = first_of(table, l.ncols);
    k = entry_at(l, m, first, table.length()).value_or(table.length()) - first;
  }
  focus_(ui, l.cells.x + k % l.ncols * l.cw, l.cells.y + k / l.ncols * l.ch, l.cw, l.ch, Api::White, side);
}

}  // namespace Ui
