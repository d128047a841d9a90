// Table drawing, the column header, popups and context menus: the lowest layer of the toolkit's
// lists, and the menus drawn over everything while the context is modal.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ui.hpp"

namespace Ui {

// =============================================================================================
// [SECTION] Table drawing and column header

namespace {

// Column positions add up widths that come from settings; they are summed in 64 bits and brought
// back into a range that no drawing coordinate (logical units times the window scale) overflows.
// Anything that far out lies outside every window anyway.
constexpr long long coordinate_limit = 1LL << 22;

int coordinate(long long v) noexcept { return static_cast<int>(std::clamp(v, -coordinate_limit, coordinate_limit)); }

// What the columns leave of width w: negative (share) widths count as given.
long long free_width(int w, int gutter, const std::vector<column>& columns) noexcept {
  long long total = 2LL * table_pad(gutter) - gutter + 1;
  for (const column& c : columns) total += static_cast<long long>(c.width) + gutter;
  return std::max(0LL, w - total);
}

long long column_width(const column& c, long long free) noexcept {
  if (c.width >= 0) return c.width;
  return free / -static_cast<long long>(c.width);
}

Api::color stripe(int screen_row) noexcept { return screen_row % 2 == 0 ? Api::Black : Api::Gray(32); }

struct cell_place {
  int x = 0;            // the column's left edge
  int y = 0;            // the text line's top
  int w = 0;            // the column's width
  int h = 0;            // the text height
  int right_inset = 0;  // what a right-aligned text keeps from the column's right edge
};

void draw_text_cell(t& ui, const Api::font& font, const cell_place& p, alignment align, const std::string& s,
                    const Api::color& text, const Api::color& fade) {
  int tw = Api::Draw::text_width(ui.window, font, p.h, s);
  int dx = 0;
  switch (align) {
    case alignment::Left: dx = 0; break;
    case alignment::Center: dx = (p.w - tw) / 2; break;
    case alignment::Right: dx = p.w - tw - p.right_inset; break;
  }
  Api::Draw::text(ui.window, p.x + std::max(0, dx), p.y, p.h, text, font, s);
  if (tw >= p.w) {
    int f = std::min(p.w, 16);
    Api::Draw::gradient(ui.window, p.x + p.w - f, p.y, f, p.h, Api::Trans(fade, 0), Api::orientation::Horizontal, fade);
  }
}

void draw_image_cell(t& ui, const cell_place& p, const Api::texture& texture) {
  if (!texture || p.w <= 0 || p.h <= 0) return;
  Api::point size = Api::Image::size(texture);
  if (size.x <= 0 || size.y <= 0) return;
  double source_h = std::trunc(static_cast<double>(size.x) * p.h / p.w);
  source_h = std::min(source_h, static_cast<double>(std::numeric_limits<int>::max()));
  Api::Draw::image_part(ui.window, p.x, p.y, p.w, p.h, 0, 0, size.x, static_cast<int>(source_h), texture);
}

}  // namespace

int table_pad(int gutter) noexcept { return (gutter + 1) / 2; }

void draw_table(t& ui, const area& a, int gutter, int text_h, int pad_h, const std::vector<column>& columns,
                const std::vector<row>& rows, int hscroll) {
  Api::rect r = dim(ui, a);
  int pad = table_pad(gutter);
  int row_h = text_h + 2 * pad_h;
  long long bottom = static_cast<long long>(r.y) + r.h;
  // Rows that begin below the area are never seen: their cells would be clipped away.
  std::size_t shown = rows.size();
  if (row_h > 0)
    shown = std::min<std::size_t>(shown, static_cast<std::size_t>(std::max(0LL, (r.h + row_h - 1LL) / row_h)));
  auto row_top = [&](std::size_t i) { return static_cast<long long>(r.y) + static_cast<long long>(i) * row_h; };

  Api::Draw::fill(ui.window, r.x, r.y, r.w, r.h, Api::Black);
  for (std::size_t i = 0; i < shown; ++i) {
    const row& rw = rows[i];
    Api::color bar = rw.style == text_style::Inverted ? rw.colour : stripe(static_cast<int>(i % 2));
    long long top = row_top(i);
    // The last row's bar stops at the area's bottom edge, as its cells do.
    int h = static_cast<int>(std::min<long long>(row_h, bottom - top));
    if (bar != Api::Black && h > 0) Api::Draw::fill(ui.window, r.x, coordinate(top), r.w, h, bar);
  }

  std::optional<Api::font> font;
  long long free = free_width(r.w, gutter, columns);
  long long xr = static_cast<long long>(r.x) + pad - hscroll;
  for (std::size_t col = 0; col < columns.size(); ++col) {
    long long cw = column_width(columns[col], free);
    long long left = std::max<long long>(xr, r.x + pad);
    long long cut = std::max(0LL, left - xr);
    long long right = std::min<long long>(cw, static_cast<long long>(r.x) + r.w - pad - xr);
    // A column wholly outside gets an empty clip and shows nothing.
    clip_guard clip(ui, coordinate(left), r.y, coordinate(std::max(0LL, right - cut)), r.h);
    bool next_left = col + 1 < columns.size() && columns[col + 1].alignment == alignment::Left;
    cell_place place{coordinate(xr), 0, coordinate(cw), text_h, next_left ? 4 : 0};
    for (std::size_t i = 0; i < shown; ++i) {
      const row& rw = rows[i];
      place.y = coordinate(row_top(i) + pad_h);
      Api::color bg = stripe(static_cast<int>(i % 2));
      bool inverted = rw.style == text_style::Inverted;
      const cell& c = rw.cells.at(col);
      if (const auto* text = std::get_if<Cell::Text>(&c)) {
        if (!font) font = Ui::font(ui, text_h);
        draw_text_cell(ui, *font, place, columns[col].alignment, text->text, inverted ? bg : rw.colour,
                       inverted ? rw.colour : bg);
      } else {
        draw_image_cell(ui, place, std::get<Cell::Image>(c).texture);
      }
    }
    clip.unclip();
    xr += cw + gutter;
  }
}

std::pair<std::optional<int>, std::optional<int>> table(t& ui, const area& a, int gutter, int text_h, int pad_h,
                                                        const std::vector<column>& columns,
                                                        const std::vector<row>& rows, int hscroll) {
  auto [r, s] = widget(ui, a);
  draw_table(ui, a, gutter, text_h, pad_h, columns, rows, hscroll);
  int row_h = text_h + 2 * pad_h;
  if ((s != status::Pressed && s != status::Released) || row_h <= 0) return {std::nullopt, std::nullopt};
  Api::point m = Api::Mouse::pos(ui.window);
  // Rounded down, so that a pointer less than a row above the area is row −1, not row 0.
  long long dy = static_cast<long long>(m.y) - r.y;
  long long q = dy / row_h - (dy % row_h < 0 ? 1 : 0);
  auto row_index =
      static_cast<int>(std::clamp<long long>(q, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return {row_index, find_column(gutter, columns, hscroll, m.x - r.x)};
}

std::optional<int> find_column(int gutter, const std::vector<column>& columns, int hscroll, int px) noexcept {
  long long x = static_cast<long long>(table_pad(gutter)) - hscroll;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    long long end = x + columns[i].width;
    if (x <= px && px < end) return static_cast<int>(i);
    if (px < end) return std::nullopt;
    x = end + gutter;
  }
  return std::nullopt;
}

gutter_result find_gutter(int gutter, const std::vector<column>& columns, int hscroll, int px) noexcept {
  long long x = static_cast<long long>(table_pad(gutter)) - hscroll;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    long long right = x + columns[i].width;
    long long mid = right + gutter / 2;
    if (std::llabs(mid - px) < 5) return Gutter_result::Gutter{static_cast<int>(i)};
    if (px <= mid) return Gutter_result::Header{static_cast<int>(i)};
    x = right + gutter;
  }
  return Gutter_result::None{};
}

namespace {

// A width changed by a drag: never below 0, and never past what an int holds.
int grown(int width, long long by) noexcept {
  return static_cast<int>(std::clamp<long long>(width + by, 0, std::numeric_limits<int>::max()));
}

// The permutation that moves column i to position j, the others keeping their order.
std::vector<int> moved_to(std::size_t n, int i, int j) {
  std::vector<int> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<int>(k);
  int step = i < j ? 1 : -1;
  for (int k = i; k != j; k += step) p[static_cast<std::size_t>(k)] = k + step;
  p[static_cast<std::size_t>(j)] = i;
  return p;
}

void draw_header(t& ui, Api::rect r, const area& a, int pad_h, int gutter, const std::vector<column>& columns,
                 const heading& h, int hscroll) {
  int text_h = r.h - 2 * pad_h;
  row titles{text_color(ui), text_style::Inverted, {}};
  for (const std::string& title : h.titles) titles.cells.emplace_back(Cell::Text{title});
  table(ui, a, gutter, text_h, pad_h, columns, {titles}, hscroll);

  clip_guard clip(ui, r.x, r.y, r.w, r.h);
  long long x = static_cast<long long>(r.x) + table_pad(gutter);
  for (const column& c : columns) {
    Api::Draw::fill(ui.window, coordinate(x + c.width + gutter / 2 - hscroll), r.y, 1, r.h, Api::Black);
    x += static_cast<long long>(c.width) + gutter;
  }

  std::size_t markers = std::min<std::size_t>(h.sort.size(), symbols_asc.size());
  for (std::size_t k = 0; k < markers; ++k) {
    auto [col, ord] = h.sort[k];
    // A sort key on a column that is not shown has nowhere to put its marker.
    if (col < 0 || static_cast<std::size_t>(col) >= columns.size()) continue;
    std::string_view marker = ord == order::Desc ? symbols_desc[k] : symbols_asc[k];
    long long xc = r.x;
    for (int j = 0; j < col; ++j) xc += static_cast<long long>(columns[static_cast<std::size_t>(j)].width) + gutter;
    int wc = columns[static_cast<std::size_t>(col)].width;
    Api::font font = Ui::font(ui, text_h);
    int mw = Api::Draw::text_width(ui.window, font, text_h, marker);
    if (wc > mw)
      Api::Draw::text(ui.window, coordinate(xc + wc - mw - hscroll + 4), r.y + pad_h, text_h, Api::Black, font, marker);
  }
}

}  // namespace

header_result header(t& ui, const area& a, int pad_h, int gutter, const std::vector<column>& columns, const heading& h,
                     int hscroll) {
  auto [r, s] = widget(ui, a);
  draw_header(ui, r, a, pad_h, gutter, columns, h, hscroll);

  Api::point m = Api::Mouse::pos(ui.window);
  gutter_result g = find_gutter(gutter, columns, hscroll, m.x - r.x);
  bool right_press = !ui.modal && Api::Mouse::is_pressed(Api::button::Right);

  if (std::holds_alternative<Drag_mode::No_drag>(ui.drag_state)) {
    if (!Api::inside(m, r)) return Header_result::None{};
    if (const auto* grip = std::get_if<Gutter_result::Gutter>(&g)) {
      Api::Mouse::set_cursor(ui.window, Api::cursor::Resize_E_W);
      if (s == status::Pressed) ui.drag_state = Drag_mode::Header_resize{m.x, grip->column};
      return Header_result::None{};
    }
    if (const auto* title = std::get_if<Gutter_result::Header>(&g)) {
      if (right_press) return Header_result::Menu{title->column};
      if (s == status::Pressed) ui.drag_state = Drag_mode::Header_reorder{m.x, title->column, false};
      return Header_result::None{};
    }
    if (s == status::Released) {
      if (auto col = find_column(gutter, columns, hscroll, m.x - r.x)) return Header_result::Click{*col};
      return Header_result::None{};
    }
    if (right_press) return Header_result::Menu{std::nullopt};
    return Header_result::None{};
  }

  if (const auto* resize = std::get_if<Drag_mode::Header_resize>(&ui.drag_state)) {
    if (s != status::Pressed) return Header_result::None{};
    Api::Mouse::set_cursor(ui.window, Api::cursor::Resize_E_W);
    int dx = m.x - resize->x;
    auto i = static_cast<std::size_t>(resize->column);
    // The caller may have taken columns away in the middle of the drag.
    if (dx == 0 || resize->column < 0 || i >= columns.size()) return Header_result::None{};
    std::vector<int> widths;
    for (const column& c : columns) widths.push_back(c.width);
    widths[i] = grown(widths[i], dx);
    if (i + 1 < widths.size() && Api::Key::is_modifier_down(Api::modifier::Shift))
      widths[i + 1] = grown(widths[i + 1], -static_cast<long long>(dx));
    ui.drag_state = Drag_mode::Header_resize{m.x, resize->column};
    return Header_result::Resize{std::move(widths)};
  }

  if (const auto* reorder = std::get_if<Drag_mode::Header_reorder>(&ui.drag_state)) {
    if (s == status::Released && !reorder->moved) return Header_result::Click{reorder->column};
    if (s != status::Pressed) return Header_result::None{};
    if (reorder->moved) Api::Mouse::set_cursor(ui.window, Api::cursor::Point);
    if (m.x == reorder->x) return Header_result::None{};
    int i = reorder->column;
    ui.drag_state = Drag_mode::Header_reorder{reorder->x, i, true};
    const auto* target = std::get_if<Gutter_result::Header>(&g);
    if (!target || target->column == i || i < 0 || static_cast<std::size_t>(i) >= columns.size())
      return Header_result::None{};
    int j = target->column;
    std::vector<int> p = moved_to(columns.size(), i, j);
    std::vector<column> moved;
    for (int k : p) moved.push_back(columns[static_cast<std::size_t>(k)]);
    // Only once the pointer lies on the column in its new place: a narrow column dragged onto a
    // wide one would otherwise swap back in the next frame, and again, while the pointer stays.
    if (find_gutter(gutter, moved, hscroll, m.x - r.x) != gutter_result{Gutter_result::Header{j}})
      return Header_result::None{};
    ui.drag_state = Drag_mode::Header_reorder{m.x, j, true};
    return Header_result::Reorder{std::move(p)};
  }

  return Header_result::None{};
}

// =============================================================================================
// [SECTION] Popups and context menus

namespace {

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Lifts modal mode for the menu's own table and keys; puts it back unless the menu answered
// `Click` or `Close` (also when drawing throws, so the application's menu stays modal).
class modal_lift {
 public:
  explicit modal_lift(t& ui) : ui_(ui) { nonmodal(ui_); }
  ~modal_lift() {
    if (!keep_lifted_) modal(ui_);
  }
  void keep_lifted() { keep_lifted_ = true; }
  modal_lift(const modal_lift&) = delete;
  modal_lift& operator=(const modal_lift&) = delete;

 private:
  t& ui_;
  bool keep_lifted_ = false;
};

}  // namespace

const std::string separator_line = repeated("\u00B7", 80);

std::string shortcut_label(const key_spec& key) {
  std::string name = Api::Key::key_name(key.key);
  if (name.empty()) return "";
  std::string label;
  for (Api::modifier m : key.modifiers) label += Api::Key::modifier_name(m) + "+";
  return label + name;
}

std::string shortcut_label(const menu_item& item) {
  if (const auto* entry = std::get_if<Menu_item::Entry>(&item)) return shortcut_label(entry->key);
  return "";
}

area popup(t& ui, int x, int y, int w, int h, int margin) {
  if (!ui.modal) throw std::logic_error("Ui.popup: the context is not modal");
  int fw = w + 2 * margin, fh = h + 2 * margin;
  Api::point win = Api::Window::size(ui.window);
  int px = std::max(0, std::min(x, win.x - fw));
  int py = std::max(0, std::min(y, win.y - fh));
  background(ui, px, py, fw, fh);
  ui.mouse_taken = true;
  return {-1, px + margin, py + margin, w, h};
}

menu_result menu(t& ui, int x, int y, int margin, int gutter, int text_h, int pad_h,
                 const std::vector<menu_item>& items) {
  if (!ui.modal) throw std::logic_error("Ui.menu: the context is not modal");
  Api::font font = Ui::font(ui, text_h);
  auto width = [&](std::string_view s) { return Api::Draw::text_width(ui.window, font, text_h, s) + 1; };
  std::vector<std::string> shortcuts;
  int label_w = 0, key_w = 0;
  for (const menu_item& item : items) {
    if (const auto* entry = std::get_if<Menu_item::Entry>(&item)) label_w = std::max(label_w, width(entry->label));
    shortcuts.push_back(shortcut_label(item));
    key_w = std::max(key_w, width(shortcuts.back()));
  }
  std::vector<column> columns{{label_w + 2 * gutter, alignment::Left}, {key_w, alignment::Right}};
  int row_h = text_h + 2 * pad_h;
  int n = static_cast<int>(items.size());
  area box = popup(ui, x, y, label_w + 3 * gutter + key_w + 2 * table_pad(gutter), n * row_h, margin);

  Api::rect r = dim(ui, box);
  Api::point m = Api::Mouse::pos(ui.window);
  int hovered = Api::inside(m, r) && row_h > 0 ? (m.y - r.y) / row_h : -1;

  std::vector<row> rows;
  Api::color dim_colour = Api::Color::darken(semilit_darkening, text_color(ui));
  for (int i = 0; i < n; ++i) {
    const menu_item& item = items[static_cast<std::size_t>(i)];
    const std::string& shortcut = shortcuts[static_cast<std::size_t>(i)];
    if (const auto* entry = std::get_if<Menu_item::Entry>(&item)) {
      Api::color colour = entry->enabled ? entry->colour : Api::Color::darken(semilit_darkening, entry->colour);
      text_style st = entry->enabled && hovered == i ? text_style::Inverted : text_style::Regular;
      rows.push_back({colour, st, {Cell::Text{entry->label}, Cell::Text{shortcut}}});
    } else {
      rows.push_back({dim_colour, text_style::Regular, {Cell::Text{separator_line}, Cell::Text{""}}});
    }
  }

  modal_lift lift(ui);
  bool clicked = Api::Mouse::is_released(Api::button::Left) || Api::Mouse::is_pressed(Api::button::Right);
  std::optional<int> row_index = table(ui, box, gutter, text_h, pad_h, columns, rows, 0).first;
  // Only a release over the menu's rows chooses, the entry highlighted there: a pointer dragged
  // off the menu, above it, below it or beside it, cancels.
  std::optional<int> chosen;
  if (row_index && *row_index >= 0 && *row_index < n && Api::inside(m, r)) chosen = row_index;
  auto enabled_entry = [&](int i) {
    const auto* entry = std::get_if<Menu_item::Entry>(&items[static_cast<std::size_t>(i)]);
    return entry && entry->enabled;
  };
  if (clicked && chosen && enabled_entry(*chosen)) {
    lift.keep_lifted();
    return Menu_result::Click{*chosen};
  }
  if (clicked && !chosen) {
    lift.keep_lifted();
    return Menu_result::Close{};
  }
  // A disabled entry's action must not run, so only enabled entries answer their shortcut.
  for (int i = 0; i < n; ++i) {
    if (enabled_entry(i) && key_pressed(ui, items[static_cast<std::size_t>(i)])) {
      lift.keep_lifted();
      return Menu_result::Click{i};
    }
  }
  return Menu_result::None{};
}

bool key_pressed(t& ui, const menu_item& item) {
  const auto* entry = std::get_if<Menu_item::Entry>(&item);
  return entry && key(ui, entry->key, true);
}

}  // namespace Ui
