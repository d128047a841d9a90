// Platform layer: mouse, keyboard, dropped files and clipboard.

#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace Api {

namespace {

using Internal::input;

// ---------------------------------------------------------------------------------------------
// Mouse state

point current_mouse_pos;
// Holds the previous frame's position until mouse_frame_end copies the new one in. delta is the
// difference of the two, so it stays the same for the whole frame.
point last_pos;
point screen_pointer;  // the pointer on the screen this frame
point last_screen_pos;
// False until the first mouse_frame_start. There is no earlier screen position before that, so the
// first frame must not report a jump.
bool screen_sampled = false;
point last_win_pos;
Mouse::series presses;
bool drag[2] = {false, false};
// The cursor asked for during the running frame. It goes back to Default at each frame start, so a
// caller that wants another shape has to ask again every frame.
cursor next_cursor = cursor::Default;
cursor cursor_now = cursor::Default;

int index_of(button b) { return b == button::Left ? 0 : 1; }

// A steady clock never runs backwards, so setting the system time cannot join or split a click
// series. Only differences between two readings mean anything.
double wall_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SDL_SystemCursor system_cursor(cursor c) {
  switch (c) {
    case cursor::Default: return SDL_SYSTEM_CURSOR_ARROW;
    case cursor::Point: return SDL_SYSTEM_CURSOR_HAND;
    case cursor::Beam: return SDL_SYSTEM_CURSOR_IBEAM;
    case cursor::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case cursor::Busy: return SDL_SYSTEM_CURSOR_ARROW;
    case cursor::Blocked: return SDL_SYSTEM_CURSOR_NO;
    case cursor::Resize_E_W: return SDL_SYSTEM_CURSOR_SIZEWE;
    case cursor::Resize_N_S: return SDL_SYSTEM_CURSOR_SIZENS;
    case cursor::Resize_NW_SE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case cursor::Resize_NE_SW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case cursor::Resize_All: return SDL_SYSTEM_CURSOR_SIZEALL;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

void show_cursor(cursor c) {
  // Each system cursor is made once, on first use, and then kept, since making one on every change
  // would pile up SDL cursors.
  static SDL_Cursor* made[SDL_NUM_SYSTEM_CURSORS] = {};
  // Called every frame, so an unchanged shape must cost nothing.
  if (c == cursor_now) return;
  cursor_now = c;
  if (!Internal::sdl_window) return;
  SDL_SystemCursor id = system_cursor(c);
  if (!made[id]) made[id] = SDL_CreateSystemCursor(id);
  if (made[id]) SDL_SetCursor(made[id]);
}

// Where the pointer is on the screen. The system's pointer is asked for where there is one:
// an event gives the pointer relative to the window as it was when the event was made, and a
// window moved since (dragged by its background, say) shifts that by its own move, which a drag
// would then take for pointer motion and feed back. Without one (the headless drivers, a test
// script's pointer) the latest pointer event, placed by the window as it is now, is all there is.
point pointer_on_screen(point window_pos, point s) {
  // Wayland tells no program where the pointer is on the screen (SDL answers with the place in
  // the window instead).
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL gives a null driver name while no video driver is initialised, and a string_view must not
  // be built from null, hence the check before the comparison.
  bool system_pointer = !Internal::headless_driver() && !(driver && std::string_view(driver) == "wayland");
  if (system_pointer && !Internal::script_moves_pointer) {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    return {gx / s.x, gy / s.y};
  }
  // Without a pointer event the old screen position stands even if the window has moved.
  // Recomputing it from the window's new place would turn the window's move into pointer motion.
  // The first frame has no old position, so it computes one.
  if (input.pointer_event || !screen_sampled) return add(current_mouse_pos, window_pos);
  return screen_pointer;
}

}  // namespace

namespace Internal {

double (*press_clock)() = nullptr;

// The order matters: the window position of the pointer comes first, because the screen position
// may be built from it. The press count needs the former and the drag test the latter.
void mouse_frame_start() {
  point s = Window::scale(window{});
  // Integer division by the scale: at scale 2 a raw x of 205 gives 102.
  current_mouse_pos = {static_cast<int>(input.mouse_x) / s.x, static_cast<int>(input.mouse_y) / s.y};
  int wx = 0, wy = 0;
  if (sdl_window) SDL_GetWindowPosition(sdl_window, &wx, &wy);
  point w{wx / s.x, wy / s.y};
  point d{static_cast<int>(input.mouse_x - input.prev_mouse_x) / s.x, static_cast<int>(input.mouse_y - input.prev_mouse_y) / s.y};
  // macOS may move the window under a still pointer without reporting a new pointer position.
  if (is_mac && d == point{0, 0}) {
    // last_win_pos stays at the window's place at the last pointer motion, and current_mouse_pos
    // is rebuilt from the raw input each frame, so the whole shift since then is taken off once.
    // If the window went from x 50 to 60 under a still pointer at 100, the pointer is now at 90 in
    // the window.
    if (w != last_win_pos) current_mouse_pos = sub(current_mouse_pos, sub(w, last_win_pos));
  } else {
    last_win_pos = w;
  }
  screen_pointer = pointer_on_screen(w, s);
  // Makes the first screen delta zero, so a button held in the first frame does not count as a
  // drag.
  if (!screen_sampled) last_screen_pos = screen_pointer;
  screen_sampled = true;
  bool left = input.button_pressed[0], right = input.button_pressed[1];
  if (left || right)
    Mouse::count_presses(presses, current_mouse_pos, Internal::press_clock ? Internal::press_clock() : wall_clock(), left,
                         right);
  // Measured on the screen, not in the window: a window that follows the pointer leaves the window
  // position nearly still, yet the drag goes on.
  bool moved = Mouse::screen_delta(window{}) != point{0, 0};
  for (int b = 0; b < 2; ++b) {
    if (input.button_released[b]) drag[b] = false;
    else if (input.button_down[b]) drag[b] = drag[b] || moved;
  }
  // Shows what the frame before asked for, then clears the request for the frame that begins. When
  // several calls asked, the last one wins.
  show_cursor(next_cursor);
  next_cursor = cursor::Default;
}

void mouse_frame_end() {
  last_pos = current_mouse_pos;
  last_screen_pos = screen_pointer;
}

}  // namespace Internal

namespace Mouse {

// A press continues its button's series when it is less than 4 units from the last press on both
// axes and less than half a second after that button's last press; otherwise the count restarts at
// 1. Presses at 0.0, 0.3 and 0.6 s on one spot count 1, 2, 3, since each is timed against the one
// before.
void count_presses(series& s, point pos, double now, bool left, bool right) noexcept {
  // Widened to long long so that the difference of two extreme coordinates cannot overflow.
  auto close = [](int a, int b) { return std::llabs(static_cast<long long>(a) - static_cast<long long>(b)) < 4; };
  bool near = close(pos.x, s.last_press_pos.x) && close(pos.y, s.last_press_pos.y);
  // Shared by both buttons and replaced on every press, so the distance is taken from the latest
  // press of either one. It must follow the computation of near, which needs the old value.
  s.last_press_pos = pos;
  auto count = [&](double& last, int& multi) {
    multi = near && now - last < 0.5 ? multi + 1 : 1;
    last = now;
  };
  if (left) count(s.last_press_left, s.multi_left);
  if (right) count(s.last_press_right, s.multi_right);
}

point pos(window) { return current_mouse_pos; }
point delta(window) { return sub(current_mouse_pos, last_pos); }
point screen_pos(window) { return screen_pointer; }
point screen_delta(window) { return sub(screen_pointer, last_screen_pos); }

std::pair<float, float> wheel(window w) {
  point s = Window::scale(w);
  return {input.wheel_x / static_cast<float>(s.x), input.wheel_y / static_cast<float>(s.y)};
}

bool is_down(button b) { return input.button_down[index_of(b)]; }
bool is_pressed(button b) { return input.button_pressed[index_of(b)]; }
bool is_released(button b) { return input.button_released[index_of(b)]; }
// True only at exactly two, so the third press of a series ends the double click and starts the
// triple. The counts last until the next press, so this holds on frames after the press too.
bool is_double_click(button b) { return (b == button::Left ? presses.multi_left : presses.multi_right) == 2; }
bool is_triple_click(button b) { return (b == button::Left ? presses.multi_left : presses.multi_right) >= 3; }
bool is_drag(button b) { return drag[index_of(b)]; }
void set_cursor(window, cursor c) { next_cursor = c; }
cursor shown_cursor() { return cursor_now; }

}  // namespace Mouse

// ---------------------------------------------------------------------------------------------
// Keys

namespace Key {

namespace {

[[noreturn]] void bad_key() { throw std::runtime_error("Api.Key.key"); }

// Character keys of the US layout, by the character they type unshifted.
SDL_Scancode char_key(int code) {
  // Letters are folded to upper case first: 'l' and 'L' name the same physical key.
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code >= 'A' && code <= 'Z') return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (code - 'A'));
  // SDL numbers the digit keys 1 to 9 and then 0, so '0' cannot join this range and has its own
  // case.
  if (code >= '1' && code <= '9') return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (code - '1'));
  switch (code) {
    case '0': return SDL_SCANCODE_0;
    case ' ': return SDL_SCANCODE_SPACE;
    case '\'': return SDL_SCANCODE_APOSTROPHE;
    case ',': return SDL_SCANCODE_COMMA;
    case '-': return SDL_SCANCODE_MINUS;
    case '.': return SDL_SCANCODE_PERIOD;
    case '/': return SDL_SCANCODE_SLASH;
    case ';': return SDL_SCANCODE_SEMICOLON;
    case '=': return SDL_SCANCODE_EQUALS;
    // On the US layout the plus sign is Shift with the equals key, so both characters name one
    // scancode.
    case '+': return SDL_SCANCODE_EQUALS;
    case '[': return SDL_SCANCODE_LEFTBRACKET;
    case '\\': return SDL_SCANCODE_BACKSLASH;
    case ']': return SDL_SCANCODE_RIGHTBRACKET;
    case '`': return SDL_SCANCODE_GRAVE;
    default: bad_key();
  }
}

bool left(int arg) { return arg == static_cast<int>(side::Left); }

// The keypad's plus and minus type the same signs as the main keys, so they answer for them.
int keypad_twin(const Api::key& k) {
  if (k.kind != Api::key::Kind::Char) return SDL_SCANCODE_UNKNOWN;
  if (k.arg == '+') return SDL_SCANCODE_KP_PLUS;
  if (k.arg == '-') return SDL_SCANCODE_KP_MINUS;
  return SDL_SCANCODE_UNKNOWN;
}

// Every key query comes through here. A key that key() rejects makes the query throw instead of
// answering false. Scancodes index the array directly, and SDL keeps them below 512.
bool flag(const std::array<bool, 512>& flags, const Api::key& k) {
  int twin = keypad_twin(k);
  return flags[static_cast<std::size_t>(key(k))] || (twin != SDL_SCANCODE_UNKNOWN && flags[static_cast<std::size_t>(twin)]);
}

}  // namespace

// Turns a key into an SDL scancode, a place on the keyboard and not a character. Throws
// std::runtime_error for a character, direction or function key number that has no scancode here.
int key(const Api::key& k) {
  using K = Api::key::Kind;
  switch (k.kind) {
    case K::Escape: return SDL_SCANCODE_ESCAPE;
    case K::Delete: return SDL_SCANCODE_DELETE;
    case K::Return: return SDL_SCANCODE_RETURN;
    case K::Enter: return SDL_SCANCODE_KP_ENTER;
    case K::Tab: return SDL_SCANCODE_TAB;
    case K::Backspace: return SDL_SCANCODE_BACKSPACE;
    case K::Insert: return SDL_SCANCODE_INSERT;
    case K::Caps: return SDL_SCANCODE_CAPSLOCK;
    case K::None: return SDL_SCANCODE_UNKNOWN;
    case K::Shift: return left(k.arg) ? SDL_SCANCODE_LSHIFT : SDL_SCANCODE_RSHIFT;
    case K::Alt: return left(k.arg) ? SDL_SCANCODE_LALT : SDL_SCANCODE_RALT;
    case K::Command:
      // Command is the GUI key on macOS and Ctrl elsewhere, so shortcuts written with it follow
      // the platform.
      if (is_mac) return left(k.arg) ? SDL_SCANCODE_LGUI : SDL_SCANCODE_RGUI;
      return left(k.arg) ? SDL_SCANCODE_LCTRL : SDL_SCANCODE_RCTRL;
    case K::Arrow:
      switch (static_cast<direction>(k.arg)) {
        case direction::Up: return SDL_SCANCODE_UP;
        case direction::Down: return SDL_SCANCODE_DOWN;
        case direction::Left: return SDL_SCANCODE_LEFT;
        case direction::Right: return SDL_SCANCODE_RIGHT;
      }
      bad_key();
    case K::Page: return static_cast<direction>(k.arg) == direction::Up ? SDL_SCANCODE_PAGEUP : SDL_SCANCODE_PAGEDOWN;
    // One kind covers both ends: Up is Home and every other direction is End.
    case K::End: return static_cast<direction>(k.arg) == direction::Up ? SDL_SCANCODE_HOME : SDL_SCANCODE_END;
    case K::Char: return char_key(k.arg);
    case K::F:
      if (k.arg < 1 || k.arg > 12) bad_key();
      // SDL numbers F1 to F12 in a row, so F5 is F1 + 4. The range check above keeps the sum
      // inside that row.
      return SDL_SCANCODE_F1 + (k.arg - 1);
  }
  bad_key();
}

bool is_down(const Api::key& k) { return flag(input.key_down, k); }
bool is_pressed(const Api::key& k) { return flag(input.key_pressed, k); }
bool is_repeated(const Api::key& k) { return flag(input.key_repeated, k); }
bool is_pressed_or_repeated(const Api::key& k) { return is_pressed(k) || is_repeated(k); }
bool is_released(const Api::key& k) { return flag(input.key_released, k); }

// The frame's modifiers, those of its keystroke (`pump`): a chord quicker than a frame is
// reported with the modifiers it was typed with, even when they are up again by now.
bool is_modifier_down(modifier m) { return (input.modifiers >> static_cast<int>(m)) & 1u; }

// An exact match: a modifier that is held but not listed fails it too, so Ctrl+S does not answer
// to Ctrl+Shift+S. An empty list asks for no modifiers at all, and duplicates change nothing.
bool are_modifiers_down(const std::vector<modifier>& mods) {
  for (modifier m : all_modifiers) {
    bool wanted = false;
    for (modifier n : mods) wanted = wanted || n == m;
    if (is_modifier_down(m) != wanted) return false;
  }
  return true;
}

// Each call takes the next character typed this frame, so callers share one queue and a character
// goes to the first that asks. Zero means none is left.
char32_t char_() {
  if (input.chars_taken >= input.chars.size()) return U'\0';
  return input.chars[input.chars_taken++];
}

std::string key_name(const Api::key& k) {
  using K = Api::key::Kind;
  bool l = left(k.arg);
  switch (k.kind) {
    case K::Return: return "Return";
    case K::Enter: return "Enter";
    case K::Tab: return "Tab";
    case K::Caps: return "Caps";
    case K::Escape: return "Esc";
    case K::Delete: return "Del";
    case K::Backspace: return "Back";
    case K::Insert: return "Ins";
    case K::None: return "";
    case K::Char:
      if (k.arg == 32) return "Space";
      // A real minus sign (U+2212) in place of the hyphen.
      if (k.arg == '-') return "\u2212";
      return std::string(1, static_cast<char>(k.arg & 0xFF));
    case K::F: return "F" + std::to_string(k.arg);
    case K::Page: return static_cast<direction>(k.arg) == direction::Up ? "PgUp" : "PgDn";
    case K::End: return static_cast<direction>(k.arg) == direction::Up ? "Home" : "End";
    case K::Arrow:
      switch (static_cast<direction>(k.arg)) {
        case direction::Left: return "\u2190";
        case direction::Right: return "\u2192";
        case direction::Up: return "\u2191";
        case direction::Down: return "\u2193";
      }
      return "";
    case K::Shift: return l ? "LShift" : "RShift";
    case K::Alt: return is_mac ? (l ? "LOpt" : "ROpt") : (l ? "LAlt" : "RAlt");
    case K::Command: return is_mac ? (l ? "LCmd" : "RCmd") : (l ? "LCtrl" : "RCtrl");
  }
  return "";
}

std::string modifier_name(modifier m) {
  switch (m) {
    case modifier::Shift: return "Shift";
    case modifier::Alt: return is_mac ? "Opt" : "Alt";
    case modifier::Command: return is_mac ? "Cmd" : "Ctrl";
  }
  return "";
}

}  // namespace Key

// ---------------------------------------------------------------------------------------------
// Files and clipboard

namespace {
std::vector<std::string> dropped_paths;
}  // namespace

namespace Internal {
void forget_dropped_files() { dropped_paths.clear(); }
}  // namespace Internal

namespace Files {
// The first call after a drop takes it out of the input. Later calls return the same list until
// forget_dropped_files empties it, and a drop that arrives meanwhile waits in latest_drop. The
// reference is to shared storage, so copy the list to keep it longer.
const std::vector<std::string>& dropped(window) {
  if (dropped_paths.empty() && input.latest_drop) {
    dropped_paths = std::move(*input.latest_drop);
    // A moved-from optional still holds a value, so without the reset the next call would take an
    // emptied list as a new drop.
    input.latest_drop.reset();
  }
  return dropped_paths;
}
}  // namespace Files

namespace Clipboard {

// Gives nullopt when the clipboard holds no text, which for SDL includes an empty one.
std::optional<std::string> read(window) {
  if (!SDL_HasClipboardText()) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (!text) return std::nullopt;
  std::string result(text);
  // SDL allocates the text and leaves it to the caller, who must release it with SDL_free, after
  // the copy is made.
  SDL_free(text);
  return result;
}

// SDL takes a C string, so the text ends at its first zero byte.
void write(window, const std::string& text) { SDL_SetClipboardText(text.c_str()); }

}  // namespace Clipboard
}  // namespace Api
