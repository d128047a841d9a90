// The toolkit's display widgets (lamp, labels, seven-segment characters, pictures, boxes, text
// fields, ticker) and its controls (buttons, bars, scroll bar, divider).

#include "ui.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Ui {

namespace {

// Far beyond any screen, yet with room left for adding coordinates to it, and for the platform
// layer's multiplication by the window scale, without overflow.
constexpr double coordinate_bound = 1 << 22;

// A float coordinate as an int, truncated toward zero; NaN gives 0 and the infinities the limits
// (converting those unchecked is undefined behaviour).
int to_int(double v) noexcept {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -coordinate_bound, coordinate_bound));
}

// The units of a bar of `length` that a fraction fills, kept on the bar.
int part_of(double fraction, int length) noexcept {
  if (length <= 0) return 0;
  return clamp(0, length, to_int(fraction * length));
}

// Where a text of width tw starts in a width w. Labels round a centred text's odd half unit to the
// right, text fields to the left.
int aligned(alignment align, int w, int tw, bool round_right) noexcept {
  switch (align) {
    case alignment::Left: return 0;
    case alignment::Center: return (w - tw + (round_right ? 1 : 0)) / 2;
    case alignment::Right: return w - tw;
  }
  return 0;
}

void fill_rect(const t& ui, Api::rect r, const Api::color& c) { Api::Draw::fill(ui.window, r.x, r.y, r.w, r.h, c); }

void tri(const t& ui, const std::array<Api::point, 3>& p, const Api::color& c) {
  Api::Draw::tri(ui.window, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, c);
}

}  // namespace

// =============================================================================================
// [SECTION] Basic widgets

void indicator(const t& ui, const Api::color& c, const area& a, bool on) {
  Api::rect r = dim(ui, a);
  Api::Draw::fill_circ(ui.window, r.x, r.y, r.w, r.h, mode(c, on));
  Api::Draw::fill_circ(ui.window, r.x + r.w / 4, r.y + r.h / 4, std::min(2, r.w / 3), std::min(2, r.h / 3),
                       Api::Trans(Api::White, on ? 224 : 48));
  Api::Draw::circ(ui.window, r.x, r.y, r.w, r.h, Api::Black);
}

int label_size(t& ui, int w, int h, std::string_view text) {
  if (w <= 0) return h;
  int s = h;
  while (s > 1 && Api::Draw::text_width(ui.window, font(ui, s), s, text) > w) --s;
  return s;
}

void colored_label(t& ui, const Api::color& c, const area& a, alignment align, std::string_view text) {
  Api::rect r = dim(ui, a);
  // Smaller, and centred in the area's height, where the area's height would overflow its width:
  // labels sit side by side, and an overflow runs into the neighbour's.
  int h = label_size(ui, r.w, r.h, text);
  Api::font f = font(ui, h);
  int tw = Api::Draw::text_width(ui.window, f, h, text);
  Api::Draw::text(ui.window, r.x + aligned(align, r.w, tw, true), r.y + (r.h - h + 1) / 2, h, c, f, text);
}

void label(t& ui, const area& a, alignment align, std::string_view text) {
  colored_label(ui, Api::White, a, align, text);
}

namespace {

constexpr lcd_part lcd_bars[] = {lcd_part::N,  lcd_part::Mid, lcd_part::S, lcd_part::NW,
                                 lcd_part::NE, lcd_part::SW,  lcd_part::SE};

constexpr unsigned bit(lcd_part p) noexcept { return 1u << static_cast<unsigned>(p); }

// The bars a character leaves unlit; characters outside the table leave none.
unsigned unlit_bars(char c) noexcept {
  using enum lcd_part;
  switch (c) {
    case '0': return bit(Mid);
    case '1': return bit(N) | bit(Mid) | bit(S) | bit(NW) | bit(SW);
    case '2': return bit(NW) | bit(SE);
    case '3': return bit(NW) | bit(SW);
    case '4': return bit(N) | bit(S) | bit(SW);
    case '5': return bit(NE) | bit(SW);
    case '6': return bit(NE);
    case '7': return bit(Mid) | bit(S) | bit(NW) | bit(SW);
    case '9': return bit(SW);
    case ' ': return bit(N) | bit(Mid) | bit(S) | bit(NW) | bit(NE) | bit(SW) | bit(SE);
    default: return 0;
  }
}

}  // namespace

void lcd(const t& ui, const area& a, char c) {
  Api::rect r = dim(ui, a);
  Api::color lit = text_color(ui);
  auto draw = [&](lcd_part part, const Api::color& col) { draw_lcd(ui, r.x, r.y, r.w, r.h, col, part); };
  unsigned unlit = 0;
  switch (c) {
    case '-': draw(lcd_part::Mid, lit); return;
    case '+':
      draw(lcd_part::Mid, lit);
      unlit = bit(lcd_part::Mid);
      break;
    case ':': draw(lcd_part::Dots, lit); return;
    default:
      for (lcd_part part : lcd_bars) draw(part, lit);
      unlit = unlit_bars(c);
  }
  // Unlit bars stay faintly visible, as on a real display.
  for (lcd_part part : lcd_bars)
    if (unlit & bit(part)) draw(part, Api::Trans(Api::Black, 208));
}

lcd_shape lcd_segment(int x, int y, int w, int h, lcd_part part) {
  int m = h / 2;
  switch (part) {
    case lcd_part::N:
      return {{x + 3, y, w - 6, 2},
              {{{x + 1, y}, {x + 3, y + 2}, {x + 3, y}}},
              {{{x + w - 1, y}, {x + w - 3, y}, {x + w - 3, y + 2}}}};
    case lcd_part::Mid:
      return {{x + 3, y + m - 1, w - 6, 2},
              {{{x + 1, y + m - 1}, {x + 3, y + m + 1}, {x + 3, y + m - 1}}},
              {{{x + w - 1, y + m - 1}, {x + w - 3, y + m - 1}, {x + w - 3, y + m + 1}}}};
    case lcd_part::S:
      return {{x + 3, y + h - 2, w - 6, 2},
              {{{x + 1, y + h}, {x + 3, y + h}, {x + 3, y + h - 2}}},
              {{{x + w - 1, y + h}, {x + w - 3, y + h}, {x + w - 3, y + h - 2}}}};
    case lcd_part::NW:
      return {{x, y + 3, 2, m - 6},
              {{{x, y + 1}, {x, y + 3}, {x + 2, y + 3}}},
              {{{x, y + m - 1}, {x + 2, y + m - 3}, {x, y + m - 3}}}};
    case lcd_part::SW:
      return {{x, y + m + 3, 2, h - m - 6},
              {{{x, y + m + 1}, {x, y + m + 3}, {x + 2, y + m + 3}}},
              {{{x, y + h - 1}, {x + 2, y + h - 3}, {x, y + h - 3}}}};
    case lcd_part::NE:
      return {{x + w - 2, y + 3, 2, m - 6},
              {{{x + w, y + 1}, {x + w - 2, y + 3}, {x + w, y + 3}}},
              {{{x + w, y + m - 1}, {x + w, y + m - 3}, {x + w - 2, y + m - 3}}}};
    case lcd_part::SE:
      return {{x + w - 2, y + m + 3, 2, h - m - 6},
              {{{x + w, y + m + 1}, {x + w - 2, y + m + 3}, {x + w, y + m + 3}}},
              {{{x + w, y + h - 1}, {x + w, y + h - 3}, {x + w - 2, y + h - 3}}}};
    case lcd_part::Dots: break;
  }
  throw std::logic_error("Ui.lcd_segment: the colon is no bar");
}

void draw_lcd(const t& ui, int x, int y, int w, int h, const Api::color& c, lcd_part part) {
  if (part == lcd_part::Dots) {
    Api::Draw::fill(ui.window, x, y + h / 4, 2, 2, c);
    Api::Draw::fill(ui.window, x, y + 3 * h / 4, 2, 2, c);
    return;
  }
  lcd_shape s = lcd_segment(x, y, w, h, part);
  fill_rect(ui, s.bar, c);
  tri(ui, s.first_tip, c);
  tri(ui, s.second_tip, c);
}

fitted fit_size(Api::point area_size, const fit& f, Api::point picture_size) noexcept {
  // Nothing to show, and the ratios below would divide by zero.
  if (area_size.x <= 0 || area_size.y <= 0 || picture_size.x <= 0 || picture_size.y <= 0) return {};
  double w = area_size.x, h = area_size.y, a = w / h;
  fitted out{0, 0, picture_size.x, picture_size.y};
  if (const auto* crop = std::get_if<Fit::Crop>(&f)) {
    if (crop->axis == Api::orientation::Horizontal)
      out.sw = to_int(picture_size.y * a);
    else
      out.sh = to_int(picture_size.x / a);
  }
  // A crop of a very long area can leave 0 on one side: s is then 0 or infinite, and the size
  // collapses to 0 along the other axis.
  double s = static_cast<double>(out.sw) / out.sh;
  if (s > a) {
    out.dw = area_size.x;
    out.dh = area_size.y - to_int(h * (1.0 - a / s));
  } else {
    out.dw = area_size.x - to_int(w * (1.0 - s / a));
    out.dh = area_size.y;
  }
  return out;
}

fitted image_size_(const t& ui, const area& a, const fit& f, const Api::texture& tex) {
  Api::rect r = dim(ui, a);
  return fit_size({r.w, r.h}, f, Api::Image::size(tex));
}

Api::point image_size(const t& ui, const area& a, const fit& f, const Api::texture& tex) {
  fitted s = image_size_(ui, a, f, tex);
  return {s.dw, s.dh};
}

void image(const t& ui, const area& a, const fit& f, const Api::texture& tex) {
  Api::rect r = dim(ui, a);
  fitted s = fit_size({r.w, r.h}, f, Api::Image::size(tex));
  if (s.dw <= 0 || s.dh <= 0) return;
  Api::Draw::image_part(ui.window, r.x + (r.w - s.dw) / 2, r.y + (r.h - s.dh) / 2, s.dw, s.dh, 0, 0, s.sw, s.sh, tex);
}

void box(t& ui, const area& a, const Api::color& c) { fill_rect(ui, widget(ui, a).first, c); }

void color_text(t& ui, const area& a, alignment align, const Api::color& c, text_style style, bool active,
                std::string_view text) {
  Api::rect r = widget(ui, a).first;
  Api::color col = mode(c, active);
  bool inverted = style == text_style::Inverted;
  Api::Draw::fill(ui.window, r.x, r.y, r.w, r.h - 1, inverted ? col : Api::Black);
  Api::font f = font(ui, r.h);
  int tw = Api::Draw::text_width(ui.window, f, r.h, text);
  Api::Draw::text(ui.window, r.x + aligned(align, r.w, tw, false), r.y, r.h, inverted ? Api::Black : col, f, text);
}

void text(t& ui, const area& a, alignment align, text_style style, bool active, std::string_view text) {
  color_text(ui, a, align, text_color(ui), style, active, text);
}

void ticker(t& ui, const area& a, std::string_view text) {
  Api::rect r = widget(ui, a).first;
  // An empty area shows nothing (and a negative width would make the period below zero).
  if (r.w <= 0 || r.h <= 0) return;
  fill_rect(ui, r, Api::Black);
  clip_guard clip(ui, r.x, r.y, r.w, r.h);
  Api::font f = font(ui, r.h);
  int tw = Api::Draw::text_width(ui.window, f, r.h, text);
  int dx = (r.w - tw) / 2;
  if (tw > r.w) {
    // One unit left per frame; after w + tw frames the text has left on the left and starts over.
    long long period = static_cast<long long>(r.w) + tw;
    dx = r.w - static_cast<int>(Api::Draw::frame(ui.window) % period);
  }
  Api::Draw::text(ui.window, r.x + dx, r.y, r.h, text_color(ui), f, text);
}

// =============================================================================================
// [SECTION] Buttons, bars, scroll bar and divider

namespace {

// A hover light on a strip given in window coordinates. An area's negative x or y would count
// from the window's far edges, so only the part on the window is lit (the rest is not seen).
void light(const t& ui, Api::rect r, int radius, int alpha, int offset) {
  if (r.x < 0) r.w += r.x, r.x = 0;
  if (r.y < 0) r.h += r.y, r.y = 0;
  if (r.w <= 0 || r.h <= 0) return;
  mouse_focus(ui, {-1, r.x, r.y, r.w, r.h}, radius, alpha, offset);
}

// The face, inner edges and hover lights of an image button; its area and status.
std::pair<Api::rect, status> button_face(t& ui, const area& a, bool bevel, const key_spec& binding, bool active) {
  auto [r, st] = widget(ui, a, active, binding);
  bool pressed = st == status::Pressed;
  Api::texture face = get_img(ui, ui.button_image);
  if (pressed)
    Api::Draw::image_part(ui.window, r.x, r.y, r.w, r.h + 1, 800, 400, r.w, r.h + 1, face);
  else
    Api::Draw::image_part(ui.window, r.x, r.y, r.w, r.h, 0, 200, r.w, r.h, face);

  Api::rect left{r.x + 1, r.y + 1, 1, r.h - 2};
  fill_rect(ui, left, Api::Gray(pressed ? 48 : 80));
  light(ui, left, 2 * r.w, pressed ? 32 : 64, 0);

  Api::rect top{r.x + 1, r.y + 1, r.w - 3, 1};
  if (bevel) {
    fill_rect(ui, top, Api::Gray(pressed ? 48 : 96));
    light(ui, top, 2 * r.w, pressed ? 32 : 64, 0);
  } else {
    fill_rect(ui, top, Api::Gray(pressed ? 0 : 16));
    light(ui, top, 20, pressed ? 16 : 32, 0);
  }
  light(ui, bevel ? Api::rect{r.x, r.y, r.w - 2, r.h - 2} : r, r.w, 80, -5);
  return {r, st};
}

bool button_result(status st, std::optional<bool> state) {
  if (!state) return false;
  return st == status::Released ? !*state : *state;
}

// The transport symbols, drawn in the square (x, y) of side s.
void draw_symbol(const t& ui, std::string_view label, int x, int y, int s, const Api::color& c) {
  using Api::direction;
  auto arrow = [&](int ax, int ay, int aw, int ah, direction d) { Api::Draw::arrow(ui.window, ax, ay, aw, ah, c, d); };
  auto bar = [&](int bx, int by, int bw, int bh) { Api::Draw::fill(ui.window, bx, by, bw, bh, c); };
  if (label == "<<") {
    arrow(x, y, s / 2, s, direction::Left);
    arrow(x + s / 2, y, s / 2, s, direction::Left);
  } else if (label == ">>") {
    arrow(x, y, s / 2 + 1, s, direction::Right);
    arrow(x + s / 2, y, s / 2 + 1, s, direction::Right);
  } else if (label == ">") {
    arrow(x, y, s, s, direction::Right);
  } else if (label == "[]") {
    bar(x, y, s, s);
  } else if (label == "||") {
    bar(x, y, s / 3, s);
    bar(x + s - s / 3, y, s / 3, s);
  } else if (label == "^") {
    arrow(x, y, s, s / 2, direction::Up);
    bar(x, y + s - s / 3, s, s / 3);
  }
}

bool is_symbol(std::string_view label) {
  return label.empty() || label == "<<" || label == ">>" || label == ">" || label == "[]" || label == "||" ||
         label == "^";
}

}  // namespace

bool invisible_button(t& ui, const area& a, const std::vector<Api::modifier>& modifiers, const key_spec& binding,
                      bool active) {
  status st = widget(ui, a).second;
  if (active && st == status::Released && Api::Key::are_modifiers_down(modifiers)) {
    ui.click_used = true;
    return true;
  }
  return key(ui, binding, active);
}

bool button(t& ui, const area& a, bool bevel, const key_spec& binding, bool active, std::optional<bool> state) {
  return button_result(button_face(ui, a, bevel, binding, active).second, state);
}

bool button(t& ui, const area& a, const key_spec& binding, bool active, std::optional<bool> state) {
  return button(ui, a, true, binding, active, state);
}

namespace {
// A caption keeps a unit more than the face's bevel from each side, so that the captions of
// buttons side by side never touch (a longer one is drawn smaller); its centre is the face's.
area caption_area(const area& a, int y, int size) { return {a.pane, a.x + 2, y, a.w - 3, size}; }
}  // namespace

int caption_size(t& ui, const area& a, int size, std::string_view label) {
  return is_symbol(label) ? size : label_size(ui, dim(ui, caption_area(a, 0, size)).w, size, label);
}

bool labeled_button(t& ui, const area& a, bool bevel, int size, const Api::color& c, std::string_view label,
                    const key_spec& binding, bool active, std::optional<bool> state) {
  auto [r, st] = button_face(ui, a, bevel, binding, active);
  if (is_symbol(label)) {
    Api::color col = !state ? semilit_color(Api::Gray(192)) : *state ? c : Api::Gray(192);
    // The symbol sinks by a unit while pressed; a text label does not.
    int sink = st == status::Pressed ? 1 : 0;
    draw_symbol(ui, label, r.x + (r.w - size + 1) / 2, r.y + (r.h - size + 1) / 2 + sink, size, col);
  } else {
    Api::color col = !state ? semilit_color(Api::White) : *state ? c : Api::White;
    colored_label(ui, col, caption_area(a, a.y + (r.h - size) / 2, size), alignment::Center, label);
  }
  return button_result(st, state);
}

bool labeled_button(t& ui, const area& a, int size, const Api::color& c, std::string_view label,
                    const key_spec& binding, bool active, std::optional<bool> state) {
  return labeled_button(ui, a, true, size, c, label, binding, active, state);
}

double progress_bar(t& ui, const area& a, double fraction) {
  auto [r, st] = widget(ui, a);
  fill_rect(ui, r, Ui::fill(ui, false));
  Api::Draw::fill(ui.window, r.x, r.y, part_of(fraction, r.w), r.h, Ui::fill(ui, true));
  for (int i = 0; i < r.w / 2; ++i) Api::Draw::fill(ui.window, r.x + 2 * i + 1, r.y, 1, r.h, Api::Black);
  Api::Draw::rect(ui.window, r.x, r.y, r.w, r.h, border(ui, st));
  // A bar without width has no fraction under the pointer.
  if (st != status::Pressed || r.w <= 0) return fraction;
  return clamp(0.0, 1.0, static_cast<double>(Api::Mouse::pos(ui.window).x - r.x) / r.w);
}

double volume_bar(t& ui, const area& a, double fraction) {
  auto [r, st] = widget(ui, a);
  Api::color c = text_color(ui);
  Api::Draw::fill(ui.window, r.x + r.w - 2, r.y, 2, r.h, c);
  Api::Draw::tri(ui.window, r.x + 2, r.y, r.x + r.w - 2, r.y + r.h, r.x + r.w - 2, r.y, c);
  Api::Draw::fill(ui.window, r.x, r.y, r.w, part_of(1.0 - fraction, r.h), Api::Trans(Api::Black, 208));
  for (int i = 0; i < r.h / 2; ++i) Api::Draw::fill(ui.window, r.x, r.y + 2 * i + 1, r.w, 1, Api::Black);
  if (st != status::Pressed || r.h <= 0) return fraction;
  return clamp(0.0, 1.0, static_cast<double>(r.y + r.h - Api::Mouse::pos(ui.window).y) / r.h);
}

double scroll_bar(t& ui, const area& a, Api::orientation o, double position, double size) {
  if (!(position + size < 2.0)) throw std::logic_error("Ui.scroll_bar: position + size must be below 2");
  auto [r, st] = widget(ui, a);
  bool horizontal = o == Api::orientation::Horizontal;
  int length = horizontal ? r.w : r.h;
  int thickness = horizontal ? r.h : r.w;
  // The thumb is never shorter than the bar is thick; a lengthened thumb shortens its track.
  int k = to_int(std::ceil(size * (length - 2)));
  int thumb_length = std::max(k, thickness);
  int start = 1 + to_int(position * (length - 2 - (thumb_length - k)));
  Api::rect thumb =
      horizontal ? Api::rect{r.x + start, r.y, thumb_length, r.h} : Api::rect{r.x, r.y + start, r.w, thumb_length};

  fill_rect(ui, r, Ui::fill(ui, false));
  if (size < 1.0) fill_rect(ui, thumb, text_color(ui));
  for (int i = 0; i < length / 2; ++i) {
    if (horizontal)
      Api::Draw::fill(ui.window, r.x + 2 * i, r.y, 1, r.h, Api::Black);
    else
      Api::Draw::fill(ui.window, r.x, r.y + 2 * i, r.w, 1, Api::Black);
  }
  Api::Draw::rect(ui.window, r.x, r.y, r.w, r.h, border(ui, st));
  // A bar without a track has no position under the pointer.
  if (st != status::Pressed || length <= 2) return position;

  Api::point m = Api::Mouse::pos(ui.window);
  double moved = position;
  const auto* dragging = std::get_if<Drag_mode::Scroll_bar_drag>(&ui.drag_state);
  const auto* paging = std::get_if<Drag_mode::Scroll_bar_page>(&ui.drag_state);
  bool fresh = std::holds_alternative<Drag_mode::No_drag>(ui.drag_state);
  if (!dragging && !paging && !fresh)
    throw std::logic_error("Ui.scroll_bar: another widget's drag is in progress over this bar");
  if (!dragging && Api::inside(m, thumb)) {
    // Grabbed at once, or reached by the paging thumb: from here the press drags it.
    ui.drag_state = Drag_mode::Scroll_bar_drag{position, m.x, m.y};
  } else if (dragging) {
    int offset = horizontal ? m.x - dragging->x : m.y - dragging->y;
    moved = dragging->pos + static_cast<double>(offset) / (length - 2);
  } else {
    double now = clock();
    if (fresh || now - paging->time > 0.3) {
      ui.drag_state = Drag_mode::Scroll_bar_page{now};
      int pointer = horizontal ? m.x : m.y;
      int thumb_start = horizontal ? thumb.x : thumb.y;
      if (pointer < thumb_start)
        moved = position - size;
      else if (pointer >= thumb_start + thumb_length)
        moved = position + size;
    }
  }
  return clamp(0.0, 1.0 - size, moved);
}

int divider(t& ui, const area& a, Api::orientation o, int value, int min, int max) {
  auto [r, st] = widget(ui, a);
  bool horizontal = o == Api::orientation::Horizontal;
  if (st != status::Untouched)
    Api::Mouse::set_cursor(ui.window, horizontal ? Api::cursor::Resize_E_W : Api::cursor::Resize_N_S);
  if (st != status::Pressed) return value;

  Api::point owed{0, 0};
  if (const auto* divide = std::get_if<Drag_mode::Divide>(&ui.drag_state))
    owed = divide->owed;
  else if (!std::holds_alternative<Drag_mode::No_drag>(ui.drag_state))
    throw std::logic_error("Ui.divider: another widget's drag is in progress over this divider");
  const Api::rect& pane = ui.panes.at(static_cast<std::size_t>(a.pane));
  const Api::rect bar = r;  // clang 14 cannot capture a structured binding
  auto point_at = [&](int v) { return horizontal ? Api::point{v, bar.y} : Api::point{bar.x, v}; };
  Api::point old = point_at(value), lo = point_at(min), hi = point_at(max);
  if (hi.x < 0) hi.x = pane.w;
  if (hi.y < 0) hi.y = pane.h;
  Api::point wanted = Api::add(Api::add(old, Api::Mouse::delta(ui.window)), owed);
  Api::point now{clamp(lo.x, hi.x, wanted.x), clamp(lo.y, hi.y, wanted.y)};
  ui.drag_state = Drag_mode::Divide{Api::sub(wanted, now)};
  // The press origin travels with the divider, so that the press stays on it.
  Api::point shift = Api::sub(now, old);
  ui.drag_origin = Api::add(ui.drag_origin, shift);
  if (!Api::inside(ui.drag_origin, {r.x + shift.x, r.y + shift.y, r.w, r.h}))
    throw std::logic_error("Ui.divider: the press origin left the divider");
  return horizontal ? now.x : now.y;
}

}  // namespace Ui
