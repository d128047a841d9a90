/*
 * Drives the toolkit's window from a test. Input methods only queue SDL events in input::pending;
 * the next frame delivers them before Ui::start, turning screen positions into window positions,
 * pushing the events to SDL and calling pump(). The constructor replaces process-wide settings
 * (the assets path and the press clock), and the destructor releases what is still held and puts
 * them back. Pixel readback flushes the waiting drawing first, so it belongs between the start and
 * the finish of a frame.
 */
#include "ui_driver.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "api_internal.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

namespace Ui_driver {

namespace {

const Api::window win{};

// One temporary data directory for the whole test program, removed at exit.
void use_temp_data_dir() { static Temp_data_dir dir("vesk_ui"); }

// In SDL's screen pixels, not logical units, so callers divide by the scale. Without a window the
// answer is (0, 0).
Api::point sdl_window_pos() {
  int x = 0, y = 0;
  if (Api::Internal::sdl_window) SDL_GetWindowPosition(Api::Internal::sdl_window, &x, &y);
  return {x, y};
}

// Presses are counted into click series on a clock of frames (60 a second), so that a double
// click of a test stays one however slowly a loaded machine runs its frames.
double frames_run = 0;
double frame_clock() { return frames_run / 60; }

// Advances the press clock like a real frame but runs no widgets and delivers no waiting input;
// callers call deliver() first.
void bare_frame() {
  ++frames_run;
  Api::Draw::start(win, Api::Black);
  Api::Draw::finish(win);
}

}  // namespace

// Events wait here until the next frame; those that carry the pointer get its window-relative
// position when they are handed over, so a window moved in between is accounted for.
struct driver::input {
  struct event {
    SDL_Event e;
    std::optional<Api::point> screen_px;  // the pointer's place for motion and button events
  };
  std::vector<event> pending;
  Api::point screen_px{-10000, -10000};  // far from any window
  // While this is empty, deliver() makes up no motion event, because no earlier position has been
  // reported that could be out of date.
  std::optional<Api::point> reported_window_px;  // the window position at the last report
  std::set<int> held_keys;
  std::set<Uint8> held_buttons;

  void push(SDL_Event e, bool with_pointer = false) {
    // The pointer's place is copied when the event is queued, so a later move() does not shift a
    // press that is already waiting.
    pending.push_back({e, with_pointer ? std::optional<Api::point>(screen_px) : std::nullopt});
  }

  static int scale() { return Api::Window::scale(win).x; }
};

driver::driver(int w, int h, int x, int y) : input_(std::make_unique<input>()) {
  use_temp_data_dir();
  saved_assets_ = Ui::assets;
  saved_clock_ = Ui::clock;
  saved_press_clock_ = Api::Internal::press_clock;
  // The clock is a plain function pointer, so frame_clock reads a file-level count, which runs on
  // from one driver to the next.
  Api::Internal::press_clock = frame_clock;
  Ui::assets = VESK_ASSETS;
  Api::Window::init(0, 0, w, h, "Vesk test");
  Api::Window::set_target_fps(win, 0);
  Api::Window::rescale(win, -1000, -1000);
  ui = Ui::make(win);
  Api::Window::set_pos(win, x, y);
  Api::Window::set_size(win, w, h);
  // A right press far away starts a new click series for the left button too.
  press(Api::button::Right);
  release(Api::button::Right);
  // Delivered now, so that the bare frames below use up this press and the test's first frame does
  // not see it.
  deliver();
  bare_frame();
  bare_frame();
}

driver::~driver() {
  try {
    // The events are built by hand because key_up() would erase from the set while this loop walks
    // it.
    for (int code : input_->held_keys) {
      SDL_Event e{};
      e.type = SDL_KEYUP;
      e.key.state = SDL_RELEASED;
      e.key.keysym.scancode = static_cast<SDL_Scancode>(code);
      input_->push(e);
    }
    for (Uint8 b : input_->held_buttons) {
      SDL_Event e{};
      e.type = SDL_MOUSEBUTTONUP;
      e.button.button = b;
      e.button.state = SDL_RELEASED;
      input_->push(e, true);
    }
    deliver();
    bare_frame();
  } catch (const std::exception& e) {
    // A destructor must not throw, so a failed delivery is only reported, and the settings below
    // are still restored.
    std::fprintf(stderr, "Ui_driver: cannot release the input: %s\n", e.what());
  }
  Ui::assets = saved_assets_;
  Ui::clock = saved_clock_;
  Api::Internal::press_clock = saved_press_clock_;
}

// ---------------------------------------------------------------------------------------------
// Input

void driver::move(int x, int y) {
  Api::point w = sdl_window_pos();
  int s = input::scale();
  // With the window at pixel (100, 100) and scale 2, x = 10 gives (100 + 20) / 2 = 60 screen
  // units, which move_screen() turns back into pixel 120.
  move_screen((w.x + x * s) / s, (w.y + y * s) / s);
}

void driver::move_screen(int x, int y) {
  int s = input::scale();
  // Stored before the push, because push() copies this position into the event.
  input_->screen_px = {x * s, y * s};
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  input_->push(e, true);
}

Api::point driver::pointer() const {
  Api::point w = sdl_window_pos();
  int s = input::scale();
  return {(input_->screen_px.x - w.x) / s, (input_->screen_px.y - w.y) / s};
}

Api::point driver::screen_pointer() const {
  int s = input::scale();
  return {input_->screen_px.x / s, input_->screen_px.y / s};
}

namespace {
Uint8 sdl_button(Api::button b) { return b == Api::button::Left ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT; }
}  // namespace

void driver::press(Api::button b) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = sdl_button(b);
  e.button.state = SDL_PRESSED;
  e.button.clicks = 1;
  input_->push(e, true);
  input_->held_buttons.insert(sdl_button(b));
}

void driver::release(Api::button b) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = sdl_button(b);
  e.button.state = SDL_RELEASED;
  input_->push(e, true);
  input_->held_buttons.erase(sdl_button(b));
}

void driver::click(int x, int y, Api::button b) {
  move(x, y);
  press(b);
  release(b);
}

namespace {
// Only the scancode names the key; the key symbol and the modifier bits stay zero, so a modifier
// has to be held as a key of its own, through hold().
SDL_Event key_event(const Api::key& k, bool down, bool repeat) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(Api::Key::key(k));
  return e;
}
}  // namespace

void driver::key_down(const Api::key& k) {
  input_->push(key_event(k, true, false));
  input_->held_keys.insert(Api::Key::key(k));
}

// Leaves held_keys alone, so it counts on a key_down() of the same key before it.
void driver::key_repeat(const Api::key& k) { input_->push(key_event(k, true, true)); }

void driver::key_up(const Api::key& k) {
  input_->push(key_event(k, false, false));
  input_->held_keys.erase(Api::Key::key(k));
}

void driver::tap(const Api::key& k) {
  key_down(k);
  key_up(k);
}

namespace {
Api::key left_key(Api::modifier m) {
  switch (m) {
    case Api::modifier::Shift: return Api::key::Shift(Api::side::Left);
    case Api::modifier::Alt: return Api::key::Alt(Api::side::Left);
    case Api::modifier::Command: return Api::key::Command(Api::side::Left);
  }
  return Api::key::None;
}
}  // namespace

void driver::hold(const std::vector<Api::modifier>& modifiers) {
  for (Api::modifier m : modifiers) key_down(left_key(m));
}

void driver::let_go(const std::vector<Api::modifier>& modifiers) {
  for (Api::modifier m : modifiers) key_up(left_key(m));
}

void driver::type(std::string_view utf8) {
  // One byte of SDL's text buffer stays zero as the terminator: copy() below adds none, but the
  // event starts out zeroed.
  constexpr std::size_t room = sizeof(SDL_Event{}.text.text) - 1;
  while (!utf8.empty()) {
    // The cut falls only between characters. With 30 ASCII letters and then a two-byte character,
    // 31 would split the character, so n backs up to 30 and the character opens the next event.
    std::size_t n = std::min(room, utf8.size());
    // Never split a character: back up to the start of one.
    while (n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    // Reached when the chunk is all continuation bytes, which is not valid UTF-8. It is sent as it
    // is, since n = 0 would loop forever.
    if (n == 0) n = std::min(room, utf8.size());
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    utf8.copy(e.text.text, n);
    input_->push(e);
    utf8.remove_prefix(n);
  }
}

void driver::wheel(float dx, float dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseX = dx;
  e.wheel.preciseY = dy;
  // The whole-number fields cut towards zero: a wheel step of 0.5 has x = 0 and only preciseX
  // carries it.
  e.wheel.x = static_cast<Sint32>(dx);
  e.wheel.y = static_cast<Sint32>(dy);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  input_->push(e);
}

// Hands the waiting events to SDL and lets the platform layer take them, so that the next
// frame sees them (the platform layer itself takes events only when a frame ends).
void driver::deliver() {
  Api::point window_px = sdl_window_pos();
  auto& in = *input_;
  // A window system reports where the pointer is after the window moved under it.
  bool reports_pointer = false;
  for (const auto& waiting : in.pending) reports_pointer = reports_pointer || waiting.screen_px.has_value();
  // A motion is made up only when the window moved since the last report and no waiting event
  // carries the pointer, as such an event brings the new position itself.
  if (in.reported_window_px && *in.reported_window_px != window_px && !reports_pointer) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    in.push(e, true);
  }
  if (in.pending.empty()) return;
  for (auto& [e, screen] : in.pending) {
    if (screen) {
      // A pointer at screen pixel (150, 130) over a window at (100, 100) becomes (50, 30).
      int x = screen->x - window_px.x, y = screen->y - window_px.y;
      if (e.type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
      } else {
        e.button.x = x;
        e.button.y = y;
      }
      in.reported_window_px = window_px;
    }
    // SDL_PushEvent returns 1 on success, 0 when a filter dropped the event and a negative value
    // on an error, so a dropped event fails the test too.
    if (SDL_PushEvent(&e) != 1) throw std::runtime_error(std::string("SDL_PushEvent: ") + SDL_GetError());
  }
  in.pending.clear();
  Api::Internal::pump();
}

// ---------------------------------------------------------------------------------------------
// Frames

void driver::begin_frame() {
  // The clock advances before delivery, so that the presses handed over next are timed with this
  // frame.
  ++frames_run;
  deliver();
  Ui::start(ui);
}

void driver::end_frame() {
  if (!moves_window) ui.mouse_taken = true;
  Ui::finish(ui, margin, min_size, max_size);
}

// Called by the guard in frame(f) when the test's own code throws. A second exception during that
// unwinding would end the program, so it is swallowed.
void driver::abandon_frame() noexcept {
  try {
    end_frame();
  } catch (...) {
  }
}

void driver::frame() {
  begin_frame();
  end_frame();
}

void driver::frames(int n) {
  for (int i = 0; i < n; ++i) frame();
}

// ---------------------------------------------------------------------------------------------
// Readback

// Drawing on the window waits in a list until the frame ends: readback flushes it first.
Api::rgba driver::pixel(int x, int y) const {
  Api::Internal::flush_window();
  Uint32 p = 0;
  SDL_Rect r{x, y, 1, 1};
  if (SDL_RenderReadPixels(Api::Internal::renderer, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4) != 0)
    throw std::runtime_error(std::string("SDL_RenderReadPixels: ") + SDL_GetError());
  // The format packs alpha in the top byte: 0xFF204060 gives red 0x20, green 0x40, blue 0x60 and
  // alpha 0xFF.
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
          static_cast<std::uint8_t>(p >> 24)};
}

// Each colour channel is compared on its own and alpha is ignored: with a tolerance of 8, a wanted
// 200 accepts 192 to 208.
bool driver::near(Api::rgba got, Api::rgba want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

std::string driver::show(Api::rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

void driver::save_png(const std::string& path) const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(Api::Internal::renderer, &w, &h);
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!shot) throw std::runtime_error(std::string("SDL_CreateRGBSurfaceWithFormat: ") + SDL_GetError());
  Api::Internal::flush_window();
  // The outcome is kept instead of thrown at once, so that the surface is freed on both paths.
  bool ok = SDL_RenderReadPixels(Api::Internal::renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch) == 0 &&
            IMG_SavePNG(shot, path.c_str()) == 0;
  SDL_FreeSurface(shot);
  if (!ok) throw std::runtime_error("cannot save " + path + ": " + SDL_GetError());
}

std::string driver::png_of(int w, int h, Api::rgba c) {
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!picture) throw std::runtime_error(std::string("SDL_CreateRGBSurfaceWithFormat: ") + SDL_GetError());
  SDL_FillRect(picture, nullptr, SDL_MapRGBA(picture->format, c.r, c.g, c.b, c.a));
  // A memory stream cannot grow, so the buffer is sized ahead: raw pixels take 4 bytes each, and
  // the fifth byte and the 4096 leave room for PNG's own data. A 10 × 10 picture gets 4596 bytes.
  std::string bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 5 + 4096, '\0');
  SDL_RWops* out = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
  // The 0 keeps the stream open after saving, because its position is then read as the length of
  // the PNG.
  bool ok = out && IMG_SavePNG_RW(picture, out, 0) == 0;
  if (ok) bytes.resize(static_cast<std::size_t>(SDL_RWtell(out)));
  if (out) SDL_RWclose(out);
  SDL_FreeSurface(picture);
  if (!ok) throw std::runtime_error(std::string("IMG_SavePNG_RW: ") + SDL_GetError());
  return bytes;
}

Api::cursor driver::shown_cursor() { return Api::Mouse::shown_cursor(); }

Api::point driver::window_pos() {
  Api::point p = sdl_window_pos();
  int s = input::scale();
  return {p.x / s, p.y / s};
}

Api::point driver::window_size() {
  int w = 0, h = 0;
  if (Api::Internal::sdl_window) SDL_GetWindowSize(Api::Internal::sdl_window, &w, &h);
  int s = input::scale();
  return {w / s, h / s};
}

void driver::window_system_places(Api::point pos, Api::point size) {
  if (!Api::Internal::sdl_window) return;
  int s = input::scale();
  SDL_SetWindowPosition(Api::Internal::sdl_window, pos.x * s, pos.y * s);
  SDL_SetWindowSize(Api::Internal::sdl_window, size.x * s, size.y * s);
}

std::string driver::error_log() {
  // When the log does not exist, the stream has nothing to copy and the result is an empty string.
  std::ifstream in(Storage::path("error.log"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void driver::clear_error_log() { Storage::log_clear(); }

Api::texture solid(int w, int h, Api::rgba c) {
  Api::texture t = Api::Image::load_from_memory(win, "image/png", driver::png_of(w, h, c));
  // Catches a failed load here, where the cause is plain, and not later as wrong pixels.
  if (Api::Image::size(t) != Api::point{w, h}) throw std::runtime_error("test texture not made");
  return t;
}

}  // namespace Ui_driver
