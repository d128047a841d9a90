// Platform layer: points, module initialisation, the window, the event pump and the frame clock.

#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Api {

// ---------------------------------------------------------------------------------------------
// [Points]

point add(point p, point q) noexcept { return {p.x + q.x, p.y + q.y}; }
point sub(point p, point q) noexcept { return {p.x - q.x, p.y - q.y}; }
point mul(point p, point q) noexcept { return {p.x * q.x, p.y * q.y}; }

bool inside(point p, rect r) noexcept {
  return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h;
}

point point_of_vec2(vec2 v) noexcept { return {static_cast<int>(v.x), static_cast<int>(v.y)}; }
vec2 vec2_of_point(point p) noexcept { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }
std::pair<float, float> floats_of_vec2(vec2 v) noexcept { return {v.x, v.y}; }

// ---------------------------------------------------------------------------------------------
// Module initialisation

namespace {

// A system whose "uname" cannot run or prints nothing counts as not macOS.
bool probe_mac() {
  FILE* pipe = popen("uname", "r");
  if (!pipe) return false;
  char line[256] = {};
  bool darwin = false;
  if (std::fgets(line, sizeof line, pipe)) {
    std::string first(line);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    darwin = first == "Darwin";
  }
  pclose(pipe);
  return darwin;
}

}  // namespace

const bool is_mac = probe_mac();

std::vector<hook> after_frame_start{
    [] { Internal::mouse_frame_start(); },
    [] { Window::update(window{}); },
};
std::vector<hook> before_frame_finish{
    [] { Internal::forget_dropped_files(); },
    [] { Internal::mouse_frame_end(); },
    [] { Internal::apply_pending_move(); },
};
std::vector<hook> after_frame_finish{
    [] { Internal::apply_pending_resize(); },
};

// ---------------------------------------------------------------------------------------------
// [Window]

namespace Internal {
SDL_Window* sdl_window = nullptr;
SDL_Renderer* renderer = nullptr;
input_state input;
bool script_moves_pointer = false;

bool headless_driver() {
  const char* d = SDL_GetCurrentVideoDriver();
  std::string driver = d ? d : "";
  return driver == "dummy" || driver == "offscreen";
}

namespace {
// Written once by Window::init, read by any thread that drops a texture.
std::atomic<std::thread::id> main_thread;
}  // namespace

bool on_main_thread() {
  std::thread::id main = main_thread.load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}
}  // namespace Internal

namespace {

using Internal::renderer;
using Internal::sdl_window;
using clock_type = std::chrono::steady_clock;

point scale_now{1, 1};
point min_pos_px;
point max_size_px;
point current_pos;
point current_size;
std::optional<point> next_pos;
std::optional<point> next_size;

// The frame clock: 60 frames per second at most unless changed, whatever the driver's presenting
// does (the dummy and offscreen drivers never wait); zero means no limit.
std::chrono::nanoseconds frame_period{1'000'000'000 / 60};
clock_type::time_point last_frame_end;
std::deque<double> frame_durations;  // seconds, the latest 30
int fps_now = 0;

// SIGHUP (the terminal went away) asks the program to end as a closed window does; SIGINT and
// SIGTERM reach the window system's own handlers, which post a quit request.
std::atomic<bool> hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_hangup(int) { hangup.store(true); }

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_hangup;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  // A closed pipe (a tag editor that quit early) must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

namespace Window {

point choose_scale(int screen_height) noexcept {
  if (screen_height > 2880) return {4, 4};
  if (screen_height > 1440) return {2, 2};
  return {1, 1};
}

int sx(int x) noexcept { return x * scale_now.x; }
int sy(int y) noexcept { return y * scale_now.y; }
point sxy(int x, int y) noexcept { return {sx(x), sy(y)}; }
int ux(int x) noexcept { return x / scale_now.x; }
int uy(int y) noexcept { return y / scale_now.y; }
point uxy(int x, int y) noexcept { return {ux(x), uy(y)}; }
float ufx(float f) noexcept { return f / static_cast<float>(scale_now.x); }
float ufy(float f) noexcept { return f / static_cast<float>(scale_now.y); }
std::pair<float, float> ufxy(float fx, float fy) noexcept { return {ufx(fx), ufy(fy)}; }

window init(int x, int y, int w, int h, const std::string& title) {
  if (sdl_window) return {};
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_LogSetAllPriority(SDL_LOG_PRIORITY_WARN);
  // Without a display there is nothing to run in: start-up fails with the reason.
  Internal::main_thread = std::this_thread::get_id();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("Api.Window.init: ") + SDL_GetError());
  if (!TTF_WasInit() && TTF_Init() != 0)
    throw std::runtime_error(std::string("Api.Window.init: ") + TTF_GetError());
  // The image decoders set themselves up on first use without a lock: here, before the cover
  // scanner decodes on its thread.
  IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG);

  // The usable screen area stands in for a maximised probe window.
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
  min_pos_px = {usable.x, usable.y};
  max_size_px = {usable.w, usable.h};
  scale_now = choose_scale(max_size_px.y);
  current_pos = uxy(min_pos_px.x, min_pos_px.y);
  current_size = uxy(max_size_px.x, max_size_px.y);

  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  sdl_window = SDL_CreateWindow(title.c_str(), sx(x), sy(y), std::max(1, sx(w)), std::max(1, sy(h)), flags);
  if (!sdl_window) throw std::runtime_error(std::string("Api.Window.init: ") + SDL_GetError());

  // Without a headless driver, try an accelerated renderer first.
  if (!Internal::headless_driver())
    renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
  if (!renderer) renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  if (!renderer) throw std::runtime_error(std::string("Api.Window.init: ") + SDL_GetError());
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);

  SDL_SetWindowPosition(sdl_window, sx(x), sy(y));
  SDL_ShowWindow(sdl_window);
  Internal::apply_window_render_scale();
  install_signal_handlers();
  Internal::load_script_from_env();
  Internal::pump();
  update(window{});
  last_frame_end = clock_type::now();
  return {};
}

bool closed(window) { return Internal::input.quit || hangup.load(); }
point pos(window) { return current_pos; }
point size(window) { return current_size; }
void set_pos(window, int x, int y) { next_pos = point{x, y}; }
void set_size(window, int w, int h) { next_size = point{w, h}; }

void set_icon(window, const image& icon) {
  if (is_mac || !sdl_window || !icon || !icon->surface) return;
  SDL_SetWindowIcon(sdl_window, icon->surface);
}

point min_pos(window) { return uxy(min_pos_px.x, min_pos_px.y); }
point max_size(window) { return uxy(max_size_px.x, max_size_px.y); }

void minimize(window) {
  if (sdl_window) SDL_MinimizeWindow(sdl_window);
}
void restore(window) {
  if (sdl_window) SDL_RestoreWindow(sdl_window);
}
bool is_minimized(window) { return sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_MINIMIZED); }
void hide(window) {
  if (sdl_window) SDL_HideWindow(sdl_window);
}
void reveal(window) {
  if (sdl_window) SDL_ShowWindow(sdl_window);
}
bool is_hidden(window) { return sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_HIDDEN); }

point screen_size(window) {
  int display = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : 0;
  SDL_Rect bounds{0, 0, 0, 0};
  if (SDL_GetDisplayBounds(std::max(display, 0), &bounds) != 0) return {0, 0};
  return uxy(bounds.w, bounds.h);
}

bool is_hires(window) { return Internal::density_y() > 1.0f || scale_now.y > 1; }
point scale(window) { return scale_now; }

void rescale(window, int dx, int dy) {
  scale_now = {std::max(1, scale_now.x + dx), std::max(1, scale_now.y + dy)};
}

int fps(window) { return fps_now; }

void set_target_fps(window, int fps) {
  frame_period = fps > 0 ? std::chrono::nanoseconds{1'000'000'000 / fps} : std::chrono::nanoseconds{0};
}

void update(window) {
  if (!sdl_window || is_minimized(window{})) return;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(sdl_window, &x, &y);
  SDL_GetWindowSize(sdl_window, &w, &h);
  current_pos = uxy(x, y);
  current_size = uxy(w, h);
  // The usable area is that of the display under the window's centre, so that a window dragged
  // to another monitor gets that monitor's edges.
  SDL_Point centre{x + w / 2, y + h / 2};
  int display = -1;
  for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n && display < 0; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_PointInRect(&centre, &bounds)) display = i;
  }
  if (display < 0) display = std::max(0, SDL_GetWindowDisplayIndex(sdl_window));
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 && SDL_GetDisplayBounds(display, &usable) != 0) return;
  min_pos_px = {usable.x, usable.y};
  max_size_px = {usable.w, usable.h};
}

}  // namespace Window

namespace Internal {

namespace {
float density(bool vertical) {
  if (!sdl_window || !renderer) return 1.0f;
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(sdl_window, &ww, &wh);
  if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0) return 1.0f;
  int window_side = vertical ? wh : ww;
  int output_side = vertical ? oh : ow;
  if (window_side <= 0 || output_side <= 0) return 1.0f;
  return std::max(1.0f, static_cast<float>(output_side) / static_cast<float>(window_side));
}
}  // namespace

float density_x() { return density(false); }
float density_y() { return density(true); }

void apply_window_render_scale() {
  if (renderer && !SDL_GetRenderTarget(renderer)) SDL_RenderSetScale(renderer, density_x(), density_y());
}

void apply_pending_move() {
  if (!next_pos) return;
  if (sdl_window) SDL_SetWindowPosition(sdl_window, Window::sx(next_pos->x), Window::sy(next_pos->y));
  next_pos.reset();
}

void apply_pending_resize() {
  if (!next_size) return;
  if (sdl_window) SDL_SetWindowSize(sdl_window, std::max(1, Window::sx(next_size->x)), std::max(1, Window::sy(next_size->y)));
  next_size.reset();
}

// Presents the frame, keeps the frame rate and takes the input for the next frame.
void end_frame() {
  script_frame_end(Draw::frame(window{}) - 1);
  if (renderer) SDL_RenderPresent(renderer);
  auto now = clock_type::now();
  if (frame_period.count() > 0 && now < last_frame_end + frame_period) {
    std::this_thread::sleep_until(last_frame_end + frame_period);
    now = clock_type::now();
  }
  frame_durations.push_back(std::chrono::duration<double>(now - last_frame_end).count());
  if (frame_durations.size() > 30) frame_durations.pop_front();
  last_frame_end = now;
  double total = 0.0;
  for (double d : frame_durations) total += d;
  fps_now = total > 0.0 ? static_cast<int>(std::lround(static_cast<double>(frame_durations.size()) / total)) : 0;
  pump();
}

namespace {

int button_index(Uint8 sdl_button) {
  if (sdl_button == SDL_BUTTON_LEFT) return 0;
  if (sdl_button == SDL_BUTTON_RIGHT) return 1;
  return -1;
}

bool valid_scancode(int code) { return code > 0 && code < static_cast<int>(input.key_down.size()); }

// A key press and release inside one frame would otherwise be lost or seen released before it
// was seen down: such a release is handed to the next frame. (A button's release after its
// press in one frame waits with the events held after the press.)
std::array<bool, 512> key_release_due{};
// Events that came after a button's press in the same frame, in order, for the next frame.
std::deque<SDL_Event> held_over;

bool is_modifier_key(int code) {
  switch (code) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI: return true;
    default: return false;
  }
}

// The modifier keys held now, as `input_state::modifiers` counts them.
unsigned held_modifiers(const input_state& in) {
  auto down = [&](SDL_Scancode l, SDL_Scancode r) { return in.key_down[l] || in.key_down[r]; };
  unsigned bits = 0;
  if (down(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT)) bits |= 1u << static_cast<int>(modifier::Shift);
  if (down(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT)) bits |= 1u << static_cast<int>(modifier::Alt);
  if (is_mac ? down(SDL_SCANCODE_LGUI, SDL_SCANCODE_RGUI) : down(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL))
    bits |= 1u << static_cast<int>(modifier::Command);
  return bits;
}

}  // namespace

namespace {
// Whether motion arrived during the drop in progress.
bool drop_moved = false;

}  // namespace

void pump() {
  auto& in = input;
  in.key_pressed.fill(false);
  in.key_released.fill(false);
  in.key_repeated.fill(false);
  in.chars.clear();
  in.chars_taken = 0;
  for (int b = 0; b < 2; ++b) in.button_pressed[b] = in.button_released[b] = false;
  in.prev_mouse_x = in.mouse_x;
  in.prev_mouse_y = in.mouse_y;
  in.pointer_event = false;
  in.wheel_x = in.wheel_y = 0.0f;

  std::optional<unsigned> keystroke;  // the modifiers of the frame's first keystroke
  for (std::size_t k = 0; k < key_release_due.size(); ++k) {
    if (!key_release_due[k]) continue;
    key_release_due[k] = false;
    in.key_down[k] = false;
    in.key_released[k] = true;
    if (!keystroke && !is_modifier_key(static_cast<int>(k))) keystroke = in.press_modifiers[k];
  }

  script_input(Draw::frame(window{}));
  // A press ends what a frame takes: the events after it wait for the next frame, so that a
  // slow frame sees the press where the button went down, not where the pointer went after it
  // (a window drag would keep that wrong place under the pointer for its whole length).
  bool pressed = false;
  const auto handle = [&](SDL_Event& e) {
    if (pressed) {
      held_over.push_back(e);
      return;
    }
    switch (e.type) {
      case SDL_QUIT:
        in.quit = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) in.quit = true;
        break;
      case SDL_KEYDOWN: {
        int code = e.key.keysym.scancode;
        if (!valid_scancode(code)) break;
        if (e.key.repeat) {
          in.key_repeated[code] = true;
        } else {
          in.key_pressed[code] = true;
          key_release_due[code] = false;
          const unsigned held = held_modifiers(in);
          in.press_modifiers[static_cast<std::size_t>(code)] = static_cast<unsigned char>(held);
          if (!keystroke && !is_modifier_key(code)) keystroke = held;
        }
        in.key_down[code] = true;
        break;
      }
      case SDL_KEYUP: {
        int code = e.key.keysym.scancode;
        if (!valid_scancode(code)) break;
        if (in.key_pressed[code]) {
          key_release_due[code] = true;
        } else {
          if (!keystroke && !is_modifier_key(code)) keystroke = held_modifiers(in);
          in.key_down[code] = false;
          in.key_released[code] = true;
        }
        break;
      }
      case SDL_TEXTINPUT:
        for (char32_t c : decode_utf8(e.text.text)) in.chars.push_back(c);
        break;
      case SDL_MOUSEMOTION:
        in.mouse_x = static_cast<float>(e.motion.x);
        in.mouse_y = static_cast<float>(e.motion.y);
        in.pointer_event = true;
        if (in.dropping) drop_moved = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        in.mouse_x = static_cast<float>(e.button.x);
        in.mouse_y = static_cast<float>(e.button.y);
        in.pointer_event = true;
        int b = button_index(e.button.button);
        if (b < 0) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          in.button_pressed[b] = true;
          in.button_down[b] = true;
          pressed = true;
        } else {
          in.button_down[b] = false;
          in.button_released[b] = true;
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        in.wheel_x += flip * e.wheel.preciseX;
        in.wheel_y += flip * e.wheel.preciseY;
        break;
      }
      case SDL_DROPBEGIN:
        in.drop_in_progress.clear();
        in.dropping = true;
        drop_moved = false;
        break;
      case SDL_DROPFILE:
        if (e.drop.file) {
          in.drop_in_progress.emplace_back(e.drop.file);
          SDL_free(e.drop.file);
        }
        break;
      case SDL_DROPTEXT:
        SDL_free(e.drop.file);
        break;
      case SDL_DROPCOMPLETE:
        // A desktop drag sends no motion to the window (X11's drag protocol), and the drop has
        // no coordinates: the pointer is where the system says it is now. The headless drivers
        // have no such pointer; there the tests place it.
        if (!drop_moved && !headless_driver()) {
          int gx = 0, gy = 0, wx = 0, wy = 0;
          SDL_GetGlobalMouseState(&gx, &gy);
          SDL_GetWindowPosition(sdl_window, &wx, &wy);
          in.mouse_x = static_cast<float>(gx - wx);
          in.mouse_y = static_cast<float>(gy - wy);
          in.pointer_event = true;
        }
        if (!in.drop_in_progress.empty()) in.latest_drop = std::move(in.drop_in_progress);
        in.drop_in_progress.clear();
        in.dropping = false;
        break;
      default:
        break;
    }
  };
  std::deque<SDL_Event> earlier;
  earlier.swap(held_over);
  for (SDL_Event& e : earlier) handle(e);
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
  // Some drivers send files without the begin and complete events.
  if (!in.dropping && !in.drop_in_progress.empty()) {
    in.latest_drop = std::move(in.drop_in_progress);
    in.drop_in_progress.clear();
  }
  in.modifiers = keystroke.value_or(held_modifiers(in));
}

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are as invalid as a stray byte.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(U'?');
      ++i;
    } else {
      out.push_back(c);
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

}  // namespace Internal
}  // namespace Api
