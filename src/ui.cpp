// The toolkit's core: the context, panes and palettes, the input statuses, the frame cycle with
// the window's own move and resize, the font and image caches, the highlights and the guards.

#include "ui.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "file.hpp"
#include "storage.hpp"

namespace Ui {

namespace File = Audio_file::File;

// =============================================================================================
// [SECTION] Context, panes and palettes

namespace {

std::string assets_beside_executable() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return File::concat(File::dirname(error ? std::string(".") : exe.string()), "assets");
}

const palette_entry builtin_palettes[] = {
    {Api::RGB(0x78CFEB), Api::RGB(0xFEF46D), Api::RGB(0xD35C6D), Api::RGB(0x5186BB)},
    {Api::RGB(0x51A6FB), Api::RGB(0xFEF46D), Api::RGB(0xD35C6D), Api::RGB(0x78CFEB)},
    {Api::RGB(0xDDAC4D), Api::RGB(0xFFFF6D), Api::RGB(0xF14138), Api::RGB(0xD5B482)},
    {Api::Green, Api::Yellow, Api::Red, Api::Blue},
    {Api::RGB(0x92F2D6), Api::RGB(0xC8BD4A), Api::RGB(0xEC635B), Api::RGB(0x5F7EB8)},
};

constexpr int initial_panes = 10;

const palette_entry& current_palette(const t& ui) { return palettes.at(static_cast<std::size_t>(ui.palette)); }

}  // namespace

std::string assets = assets_beside_executable();
std::vector<palette_entry> palettes(std::begin(builtin_palettes), std::end(builtin_palettes));

t make(Api::window window) {
  Api::Window::set_icon(window, Api::Image::load_raw(File::concat(assets, "icon.png")));
  t ui;
  ui.window = window;
  ui.font_sdf = Api::Window::is_hires(window);
  ui.panes.assign(initial_panes, Api::rect{});
  return ui;
}

Api::window window(const t& ui) { return ui.window; }
void buffered(t& ui, bool b) { ui.buffered = b; }
bool is_buffered(const t& ui) { return ui.buffered; }
void modal(t& ui) { ui.modal = true; }
void nonmodal(t& ui) { ui.modal = false; }
bool is_modal(const t& ui) { return ui.modal; }

void pane(t& ui, int i, Api::rect r) {
  Api::point win = Api::Window::size(ui.window);
  if (r.x < 0) r.x += win.x;
  if (r.y < 0) r.y += win.y;
  if (r.w < 0) r.w += win.x - r.x;
  if (r.h < 0) r.h += win.y - r.y;
  // A negative index becomes a huge one, which `at` refuses.
  auto index = static_cast<std::size_t>(i);
  if (i >= 0 && index >= ui.panes.size()) ui.panes.resize(2 * index);
  ui.panes.at(index) = r;

  std::string warning;
  if (r.x < 0 || r.y < 0 || static_cast<long long>(r.x) + r.w > win.x || static_cast<long long>(r.y) + r.h > win.y) {
    char line[200];
    std::snprintf(line, sizeof line, "invalid element geometry: x=%d y=%d w=%d h=%d winw=%d winh=%d", r.x, r.y, r.w,
                  r.h, win.x, win.y);
    warning = line;
  }
  if (ui.pane_warnings.size() < ui.panes.size()) ui.pane_warnings.resize(ui.panes.size());
  if (warning != ui.pane_warnings[index] && !warning.empty()) Storage::log(warning);
  ui.pane_warnings[index] = std::move(warning);
}

Api::rect dim(const t& ui, const area& a) {
  Api::rect base{0, 0, 0, 0};
  if (a.pane >= 0) {
    base = ui.panes.at(static_cast<std::size_t>(a.pane));
  } else {
    Api::point win = Api::Window::size(ui.window);
    base.w = win.x;
    base.h = win.y;
  }
  int x = a.x < 0 ? a.x + base.w : a.x;
  int y = a.y < 0 ? a.y + base.h : a.y;
  int w = a.w < 0 ? a.w + (base.w - x) : a.w;
  int h = a.h < 0 ? a.h + (base.h - y) : a.h;
  return {base.x + x, base.y + y, w, h};
}

bool mouse_inside(const t& ui, const area& a) { return Api::inside(Api::Mouse::pos(ui.window), dim(ui, a)); }

bool is_shift_down() {
  return Api::Key::is_down(Api::key::Shift(Api::side::Left)) || Api::Key::is_down(Api::key::Shift(Api::side::Right));
}

int snap_free(int a, int b, int v, bool shift) noexcept {
  auto near = [](int p, int q) { return std::llabs(static_cast<long long>(p) - q) < snap_distance; };
  if (shift) return v;
  if (near(v, a)) return a;
  if (near(v, b)) return b;
  return v;
}

int snap(int a, int b, int v) { return snap_free(a, b, v, is_shift_down()); }

int num_palette(const t&) { return static_cast<int>(palettes.size()); }
int get_palette(const t& ui) { return ui.palette; }
void set_palette(t& ui, int i) { ui.palette = i; }
Api::color text_color(const t& ui) { return current_palette(ui).text; }
Api::color warn_color(const t& ui) { return current_palette(ui).warn; }
Api::color error_color(const t& ui) { return current_palette(ui).error; }
Api::color hover_color(const t& ui) { return current_palette(ui).hover; }
Api::color active_color(const t&) { return Api::RGB(0x40FF40); }
Api::color inactive_color(const t&) { return Api::Gray(192); }
Api::color unlit_color(const Api::color& c) { return Api::Color::darken(unlit_darkening, c); }
Api::color semilit_color(const Api::color& c) { return Api::Color::darken(semilit_darkening, c); }
Api::color mode(const Api::color& c, bool active) { return active ? c : unlit_color(c); }
Api::color fill(const t& ui, bool active) { return mode(text_color(ui), active); }

// =============================================================================================
// [SECTION] Input status

Api::color border(const t& ui, status s) { return s == status::Hovered ? hover_color(ui) : Api::Black; }

status key_status_(const t& ui, const Api::key& key) {
  if (ui.modal || Api::Mouse::is_down(Api::button::Left)) return status::Untouched;
  if (Api::Key::is_pressed(key) || Api::Key::is_repeated(key)) return status::Pressed;
  if (Api::Key::is_released(key)) return status::Released;
  return status::Untouched;
}

namespace {

// The keys a text field acts on without Command or Alt; Return, Enter, Escape and Tab stay with
// the bindings (the field reports Return and Enter to its caller).
bool text_entry_key(const key_spec& spec) {
  using K = Api::key::Kind;
  for (Api::modifier m : spec.modifiers)
    if (m != Api::modifier::Shift) return false;
  switch (spec.key.kind) {
    case K::Char:
    case K::Delete:
    case K::Backspace:
    case K::Arrow:
    case K::End: return true;
    default: return false;
  }
}

bool used(const t& ui, const Api::key& k) {
  return std::find(ui.keys_used.begin(), ui.keys_used.end(), k) != ui.keys_used.end();
}

}  // namespace

status key_status(t& ui, const key_spec& spec, bool active) {
  if (!active || !Api::Key::are_modifiers_down(spec.modifiers)) return status::Untouched;
  if (used(ui, spec.key) || (ui.text_keyboard && text_entry_key(spec))) return status::Untouched;
  status s = key_status_(ui, spec.key);
  if (s == status::Released) ui.keys_used.push_back(spec.key);
  return s;
}

bool key(t& ui, const key_spec& spec, bool active) { return key_status(ui, spec, active) == status::Released; }

namespace {
bool origin_inside(const t& ui, Api::rect r) { return ui.drag_origin != no_press && Api::inside(ui.drag_origin, r); }

// A press that no widget took moves or resizes the window until its release, even when a widget
// comes to lie under its origin: a menu or box that held the input closes while the button is
// still down, or a pane opens there.
bool window_drag(const t& ui) {
  return std::holds_alternative<Drag_mode::Move>(ui.drag_state) ||
         std::holds_alternative<Drag_mode::Resize>(ui.drag_state);
}
}  // namespace

status mouse_status(t& ui, Api::rect r, Api::button b) {
  if (ui.modal) return status::Untouched;
  if (b == Api::button::Right) {
    if (!Api::inside(Api::Mouse::pos(ui.window), r)) return status::Untouched;
    if (Api::Mouse::is_down(b)) return status::Pressed;
    if (Api::Mouse::is_released(b)) return status::Released;
    return status::Hovered;
  }
  if (ui.drag_origin == no_press && Api::inside(Api::Mouse::pos(ui.window), r)) {
    ui.mouse_taken = true;
    return status::Hovered;
  }
  if (!origin_inside(ui, r) || window_drag(ui)) return status::Untouched;
  if (Api::Mouse::is_down(b)) {
    ui.mouse_taken = true;
    return status::Pressed;
  }
  return Api::Mouse::is_released(b) && !ui.click_used ? status::Released : status::Untouched;
}

bool mouse(t& ui, const area& a, Api::button b) { return mouse_status(ui, dim(ui, a), b) == status::Released; }

namespace {

// Whole steps of one coordinate since the last report, counted from the anchor so that the
// reports always add up to the whole steps between the anchor and the pointer, whichever way it
// went. Returns the steps and the new reference.
std::pair<int, int> steps_of(int v, int ref, int anchor, int step) {
  if (step == 0) return {v - ref, v};
  if (step < 0) return {(v - ref) / step, v};
  int q = (v - anchor) / step - (ref - anchor) / step;
  return {q, ref + q * step};
}

place place_of(bool was_inside, bool is_inside) {
  if (was_inside) return is_inside ? place::Inside : place::Outward;
  return is_inside ? place::Inward : place::Outside;
}

}  // namespace

drag_status_result drag_status(t& ui, Api::rect r, Api::point step) {
  if (ui.modal || !origin_inside(ui, r) || window_drag(ui)) return Drag_status::None{};
  const auto* held = std::get_if<Drag_mode::Drag>(&ui.drag_state);
  if (Api::Mouse::is_released(Api::button::Left)) {
    // The platform's drag flag is already off in the release frame; the state remembers.
    bool moved = (held && held->moved) || Api::Mouse::is_drag(Api::button::Left);
    if (moved) return Drag_status::Drop{};
    return Drag_status::Click{};
  }
  if (!Api::Mouse::is_down(Api::button::Left)) return Drag_status::None{};
  ui.mouse_taken = true;
  Api::point m = Api::Mouse::pos(ui.window);
  if (std::holds_alternative<Drag_mode::No_drag>(ui.drag_state)) {
    ui.drag_state = Drag_mode::Drag{m, false, true, m};
    return Drag_status::Take{};
  }
  if (!held) throw std::logic_error("Ui.drag_status: another widget's drag is in progress over this area");
  auto [qx, rx] = steps_of(m.x, held->ref.x, held->anchor.x, step.x);
  auto [qy, ry] = steps_of(m.y, held->ref.y, held->anchor.y, step.y);
  bool moved = Api::Mouse::is_drag(Api::button::Left);
  bool inside = Api::inside(m, r);
  motion how = held->moved ? motion::Moved : moved ? motion::Moving : motion::Unmoved;
  place where = place_of(held->inside, inside);
  ui.drag_state = Drag_mode::Drag{{rx, ry}, moved, inside, held->anchor};
  return Drag_status::Drag{{qx, qy}, how, where};
}

drag_status_result drag(t& ui, const area& a, Api::point step) { return drag_status(ui, dim(ui, a), step); }

std::pair<float, float> wheel_status(const t& ui, Api::rect r) {
  if (ui.modal || !Api::inside(Api::Mouse::pos(ui.window), r)) return {0.0f, 0.0f};
  return Api::Mouse::wheel(ui.window);
}

std::pair<float, float> wheel(const t& ui, const area& a) { return wheel_status(ui, dim(ui, a)); }

std::pair<Api::rect, status> widget(t& ui, const area& a, bool active, const key_spec& key) {
  Api::rect r = dim(ui, a);
  status ms = mouse_status(ui, r, Api::button::Left);
  status ks = key_status(ui, key, active);
  if (ms == status::Released || ks == status::Released) return {r, status::Released};
  if (ks == status::Pressed) return {r, status::Pressed};
  if (ms == status::Hovered) return {r, status::Hovered};
  if (ms == status::Pressed) return {r, status::Pressed};
  return {r, status::Untouched};
}

// =============================================================================================
// [SECTION] Frame cycle, fonts, images and highlights

std::function<double()> clock = [] {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
};

void start(t& ui) {
  Api::Draw::start(ui.window, Api::Trans(Api::Black, 64));
  Api::point size = Api::Window::size(ui.window);
  background(ui, 0, 0, size.x, size.y);
  Api::Mouse::set_cursor(ui.window, Api::cursor::Default);
  ui.keys_used.clear();
  ui.text_keyboard = std::exchange(ui.text_keyboard_now, false);
  ui.click_used = false;
  // The press origin: set in the first frame of a left press, kept while it lasts and through
  // the frame of its release (so that widgets see which press ended), cleared after. A press
  // that comes in the frame right after a release is a new one, with no drag of the old.
  if (Api::Mouse::is_pressed(Api::button::Left)) {
    ui.drag_origin = Api::Mouse::pos(ui.window);
    ui.drag_state = Drag_mode::No_drag{};
  } else if (Api::Mouse::is_down(Api::button::Left)) {
    if (ui.drag_origin == no_press) ui.drag_origin = Api::Mouse::pos(ui.window);
  } else if (!Api::Mouse::is_released(Api::button::Left)) {
    ui.drag_origin = no_press;
    ui.drag_state = Drag_mode::No_drag{};
  }
}

namespace {

void run_delayed(t& ui) {
  // A delayed drawing may queue another; it runs in the same frame.
  while (!ui.delayed.empty()) {
    std::vector<std::function<void()>> actions;
    actions.swap(ui.delayed);
    for (auto& action : actions) action();
  }
}

// A press that no widget took moves the window, or resizes it from the edge it began on. Both
// follow the pointer's place on the screen against the press, never a sum of steps measured
// against a window that the window system may not have moved or sized yet; whatever position
// and size it applied are taken as they come.
void move_or_resize_window(t& ui, int margin, Api::point min_size, Api::point max_size) {
  bool down = Api::Mouse::is_down(Api::button::Left);
  // The pointer's last move may come in the frame of the release (a busy machine, a quick hand):
  // the window still takes it.
  bool last_step = !down && Api::Mouse::is_released(Api::button::Left) && window_drag(ui);
  Api::point pos = Api::Window::pos(ui.window);
  Api::point size = Api::Window::size(ui.window);
  if (!down && !last_step) {
    edges e = edges_at(Api::Mouse::pos(ui.window), size, margin, min_size, max_size);
    Api::Mouse::set_cursor(ui.window, edge_cursor(e, false));
    return;
  }

  Api::point screen_pos = Api::Window::min_pos(ui.window);
  Api::point screen_size = Api::Window::max_size(ui.window);
  Api::point pointer = Api::Mouse::screen_pos(ui.window);
  if (std::holds_alternative<Drag_mode::No_drag>(ui.drag_state)) {
    // The place of the press decides, for the whole drag.
    edges e = edges_at(ui.drag_origin, size, margin, min_size, max_size);
    Api::Mouse::set_cursor(ui.window, edge_cursor(e, true));
    if (e == edges{}) ui.drag_state = Drag_mode::Move{pos};
    else ui.drag_state = Drag_mode::Resize{{pos.x, pos.y, size.x, size.y}, Api::add(pos, ui.drag_origin), e};
  } else if (auto* move = std::get_if<Drag_mode::Move>(&ui.drag_state)) {
    Api::Mouse::set_cursor(ui.window, Api::cursor::Point);
    // The window keeps the place in it where the press began under the pointer.
    Api::point q = Api::sub(pointer, ui.drag_origin);
    Api::point to = moved_pos(q, size, screen_pos, screen_size, is_shift_down());
    Api::Window::set_pos(ui.window, to.x, to.y);
    move->pos = q;
  } else if (auto* resize = std::get_if<Drag_mode::Resize>(&ui.drag_state)) {
    Api::Mouse::set_cursor(ui.window, edge_cursor(resize->bands, true));
    Api::point start_pos{resize->start.x, resize->start.y};
    resize_step step = resize_window(resize->bands, resize->start, Api::sub(pointer, resize->press), min_size,
                                     max_size, screen_pos, screen_size);
    Api::Window::set_size(ui.window, step.size.x, step.size.y);
    Api::Window::set_pos(ui.window, step.pos.x, step.pos.y);
    ui.drag_origin = Api::add(Api::sub(resize->press, start_pos), step.origin_shift);
  } else {
    // A widget's drag whose widget was not drawn in this frame: the pointer stays its own.
    Api::Mouse::set_cursor(ui.window, edge_cursor(edges_at(ui.drag_origin, size, margin, min_size, max_size), true));
  }
}

}  // namespace

void finish(t& ui, int margin, Api::point min_size, Api::point max_size) {
  try {
    run_delayed(ui);
    if (ui.mouse_taken) ui.mouse_taken = false;
    else move_or_resize_window(ui, margin, min_size, max_size);
  } catch (...) {
    // The frame still ends, so that the next one starts from a presented frame and fresh input.
    ui.delayed.clear();
    ui.mouse_taken = false;
    Api::Draw::finish(ui.window);
    throw;
  }
  Api::Draw::finish(ui.window);
}

void delay(t& ui, std::function<void()> action) { ui.delayed.push_back(std::move(action)); }

void rescale(t& ui, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  Api::Window::rescale(ui.window, dx, dy);
  font_purge(ui);
}

Api::font font(t& ui, int size) {
  const auto& slot = ui.fonts.at(static_cast<std::size_t>(size));
  if (slot) return *slot;
  return font_(ui, size, File::concat(assets, "font.ttf"), 32, size < 10 ? 128 : 10240, ui.fonts);
}

Api::font font_(t& ui, int size, const std::string& path, int first, int last, font_cache& cache) {
  auto& slot = cache.at(static_cast<std::size_t>(size));
  if (!slot) slot = Api::Font::load(ui.window, path, first, last, size, ui.font_sdf);
  return *slot;
}

void font_sdf(t& ui, bool b) {
  ui.font_sdf = b;
  font_purge(ui);
}

bool font_is_sdf(const t& ui) { return ui.font_sdf; }

void font_purge(t& ui) {
  for (auto& slot : ui.fonts) slot.reset();
}

Api::texture get_img(t& ui, image_cell& cell) {
  if (!cell.texture) cell.texture = Api::Image::load(ui.window, File::concat(assets, cell.name));
  return *cell.texture;
}

Api::texture nocover(t& ui) { return get_img(ui, ui.nocover_image); }

namespace {

// How many tiles of `tile` units cover `length` units.
int tiles(int length, int tile) { return length <= 0 ? 0 : length / tile + (length % tile != 0 ? 1 : 0); }

// Where tile i starts: an area narrower than the tile gets one, centred.
int tile_offset(int i, int length, int tile) { return length < tile ? (length - tile) / 2 : i * tile; }

}  // namespace

void background(t& ui, int x, int y, int w, int h) {
  Api::texture tile = get_img(ui, ui.bg_image);
  Api::point ts = Api::Image::size(tile);
  clip_guard clip(ui, x, y, w, h);
  // A missing or undecodable "bg.jpg" gives a tile without pixels: one plain colour instead.
  if (ts.x <= 0 || ts.y <= 0) {
    Api::Draw::fill(ui.window, x, y, w, h, Api::Gray(32));
  } else {
    int columns = tiles(w, ts.x), rows = tiles(h, ts.y);
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < rows; ++j)
        Api::Draw::image(ui.window, x + tile_offset(i, w, ts.x), y + tile_offset(j, h, ts.y), 1.0f, tile);
  }
  Api::Draw::fill(ui.window, x, y, 1, h - 2, Api::Gray(80));
  Api::Draw::fill(ui.window, x, y, w, 1, Api::Gray(112));
  Api::Draw::fill(ui.window, x + 1, y + h - 2, w - 1, 2, Api::Gray(16));
  Api::Draw::fill(ui.window, x + w - 1, y, 1, h - 2, Api::Gray(16));
  mouse_focus_(ui, 50, 32, 0);
}

void focus(const t& ui, const area& a) {
  Api::rect r = dim(ui, a);
  glow_bands(ui, r.x, r.y, r.w, r.h, text_color(ui), focus_side::Inside, keyboard_focus_alpha);
}

void focus_(const t& ui, int x, int y, int w, int h, const Api::color& c, focus_side side) {
  glow_bands(ui, x, y, w, h, c, side, 96);
}

void glow_bands(const t& ui, int x, int y, int w, int h, const Api::color& c, focus_side side, int alpha) {
  constexpr int depth = 8;
  Api::color edge = Api::Trans(c, alpha), inner = Api::Trans(c, 0);
  switch (side) {
    case focus_side::Inside:
      Api::Draw::gradient(ui.window, x, y, w, depth, edge, Api::orientation::Vertical, inner);
      Api::Draw::gradient(ui.window, x, y + h - depth, w, depth, inner, Api::orientation::Vertical, edge);
      break;
    case focus_side::Above:
      Api::Draw::gradient(ui.window, x, y, w, depth, edge, Api::orientation::Vertical, inner);
      break;
    case focus_side::Below:
      Api::Draw::gradient(ui.window, x, y + h - depth, w, depth, inner, Api::orientation::Vertical, edge);
      break;
    case focus_side::Left:
      Api::Draw::gradient(ui.window, x, y, depth, h, edge, Api::orientation::Horizontal, inner);
      break;
  }
}

void mouse_focus(const t& ui, const area& a, int radius, int alpha, int offset) {
  Api::rect r = dim(ui, a);
  Api::rect reach{r.x - radius - offset, r.y - radius - offset, r.w + 2 * radius, r.h + 2 * radius};
  if (!Api::inside(Api::Mouse::pos(ui.window), reach)) return;
  clip_guard clip(ui, r.x, r.y, r.w, r.h);
  mouse_focus_(ui, radius, alpha, offset);
}

void mouse_focus_(const t& ui, int radius, int alpha, int offset) {
  Api::point p = Api::Mouse::pos(ui.window);
  Api::Draw::gradient_circ(ui.window, p.x + offset - radius, p.y + offset - radius, 2 * radius, 2 * radius,
                           Api::Trans(Api::White, alpha), Api::Trans(Api::White, 0));
}

// =============================================================================================
// [SECTION] Window move and resize

edges edges_at(Api::point m, Api::point size, int margin, Api::point min_size, Api::point max_size) noexcept {
  edges e;
  if (min_size.x != max_size.x) {
    bool left = Api::inside(m, {0, 0, margin, size.y});
    bool right = Api::inside(m, {size.x - margin, 0, margin, size.y});
    e.left = left && !right;
    e.right = right && !left;
  }
  if (min_size.y != max_size.y) {
    bool top = Api::inside(m, {0, 0, size.x, margin});
    bool bottom = Api::inside(m, {0, size.y - margin, size.x, margin});
    e.top = top && !bottom;
    e.bottom = bottom && !top;
  }
  return e;
}

Api::cursor edge_cursor(const edges& e, bool left_down) noexcept {
  bool horizontal = e.left || e.right, vertical = e.top || e.bottom;
  if (horizontal && vertical) return e.left == e.top ? Api::cursor::Resize_NW_SE : Api::cursor::Resize_NE_SW;
  if (horizontal) return Api::cursor::Resize_E_W;
  if (vertical) return Api::cursor::Resize_N_S;
  return left_down ? Api::cursor::Point : Api::cursor::Default;
}

Api::point moved_pos(Api::point q, Api::point size, Api::point screen_pos, Api::point screen_size, bool shift) noexcept {
  return {snap_free(screen_pos.x, screen_pos.x + screen_size.x - size.x, q.x, shift),
          snap_free(screen_pos.y, screen_pos.y + screen_size.y - size.y, q.y, shift)};
}

resize_step resize_window(const edges& e, Api::rect start, Api::point moved, Api::point min_size, Api::point max_size,
                          Api::point screen_pos, Api::point screen_size) noexcept {
  int sx = e.left ? -1 : e.right ? 1 : 0;
  int sy = e.top ? -1 : e.bottom ? 1 : 0;
  Api::point wanted{start.w + sx * moved.x, start.h + sy * moved.y};
  // Without a maximum, the room up to the screen's edge on the side being dragged.
  int limit_w = max_size.x >= 0 ? max_size.x
                : e.right       ? screen_size.x - (start.x - screen_pos.x)
                                : start.w + (start.x - screen_pos.x);
  int limit_h = max_size.y >= 0 ? max_size.y
                : e.bottom      ? screen_size.y - (start.y - screen_pos.y)
                                : start.h + (start.y - screen_pos.y);
  int w = clamp(min_size.x, limit_w, wanted.x);
  int h = clamp(min_size.y, limit_h, wanted.y);
  resize_step step;
  step.size = {w, h};
  step.pos = {start.x - (e.left ? w - start.w : 0), start.y - (e.top ? h - start.h : 0)};
  step.origin_shift = {e.right ? w - start.w : 0, e.bottom ? h - start.h : 0};
  return step;
}

// =============================================================================================
// [SECTION] Clip and buffer guards

clip_guard::clip_guard(const t& ui, int x, int y, int w, int h) : window_(ui.window) {
  if (Api::Draw::current_clip()) throw std::logic_error("Ui: a clip is already active (clips do not nest)");
  Api::Draw::clip(window_, x, y, w, h);
}

clip_guard::~clip_guard() { unclip(); }

void clip_guard::unclip() {
  if (!active_) return;
  active_ = false;
  if (Api::Draw::current_clip()) Api::Draw::unclip(window_);
}

buffer_guard::buffer_guard(const t& ui, const Api::buffer& b) : window_(ui.window) { Api::Draw::buffered(window_, b); }

buffer_guard::~buffer_guard() { unbuffer(); }

void buffer_guard::unbuffer() {
  if (!active_) return;
  active_ = false;
  Api::Draw::unbuffered(window_);
}

}  // namespace Ui
