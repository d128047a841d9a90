// Platform layer: the process's one window, logical units, the frame cycle and drawing, fonts and
// images, mouse, keyboard, dropped files and clipboard, over SDL2 with an SDL_Renderer. Every
// coordinate outside this module is logical; it multiplies by the window scale on the way out and
// divides on the way back. Main thread only; nothing here is locked. (The audio engine,
// `Api::Audio`, lives in api_audio.hpp with its own thread rules.)
//
// Sections: [Points] [Window] [Colours] [Frame and drawing] [Fonts and images] [Mouse] [Keys]
// [Files and clipboard] [Test script].
//
// Names that C++ reserves or that clash: the conversion `Api.color` is `Api::rgba_of` (the colour
// type is `Api::color`); `Api.Key.char` is `Api::Key::char_`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Api {

// ---------------------------------------------------------------------------------------------
// [Points]

struct point {
  int x = 0;
  int y = 0;
  friend bool operator==(const point&, const point&) = default;
};

struct rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const rect&, const rect&) = default;
};

// A position as the window system reports it, in pixels.
struct vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

point add(point p, point q) noexcept;
point sub(point p, point q) noexcept;
point mul(point p, point q) noexcept;
bool inside(point p, rect r) noexcept;  // the right and bottom edges are outside
point point_of_vec2(vec2 v) noexcept;  // each coordinate truncated toward zero
vec2 vec2_of_point(point p) noexcept;
std::pair<float, float> floats_of_vec2(vec2 v) noexcept;

// True when "uname" names Darwin: macOS key names, Command key and pointer correction.
extern const bool is_mac;

// The handle of the one window; all window state is module-level.
struct window {};

// Frame hooks, run in list order by `Draw::start` and `Draw::finish`.
using hook = std::function<void()>;
extern std::vector<hook> after_frame_start;    // mouse update, then window refresh
extern std::vector<hook> before_frame_finish;  // forget dropped files, mouse end, pending move
extern std::vector<hook> after_frame_finish;   // pending resize

// ---------------------------------------------------------------------------------------------
// [Fonts and images] (types; the operations follow the drawing section)

struct texture_data;  // a GPU texture and its size; released with its last reference
using texture = std::shared_ptr<texture_data>;
struct image_data;  // a CPU image; released with its last reference
using image = std::shared_ptr<image_data>;
struct font_data;  // a font face at one pixel size with its glyph atlas

// What stands for a signed-distance shader: the edge threshold that the glyph atlas bakes in.
struct shader {
  float threshold;
};

struct font {
  std::shared_ptr<font_data> font;
  const shader* sdf_shader = nullptr;  // one of `Font::shader_s`/`shader_l`; none for plain fonts
};

// ---------------------------------------------------------------------------------------------
// [Window]

namespace Window {

window init(int x, int y, int w, int h, const std::string& title);
// The user or the system asked the program to end: the window's close request, SIGINT or
// SIGTERM (turned into a quit request by the window system's handlers) or SIGHUP.
bool closed(window);
point pos(window);   // cached at frame start
point size(window);  // cached at frame start
void set_pos(window, int x, int y);   // applied before the frame is presented
void set_size(window, int w, int h);  // applied after the frame is presented
void set_icon(window, const image& icon);
// The usable area of the display that holds the window's centre (logical units), refreshed at
// frame start.
point min_pos(window);   // its top-left corner
point max_size(window);  // its size
void minimize(window);
void restore(window);
bool is_minimized(window);
void hide(window);
void reveal(window);
bool is_hidden(window);
point screen_size(window);
bool is_hires(window);
point scale(window);  // (sx, sy): pixels per logical unit, never below 1
void rescale(window, int dx, int dy);
int fps(window);
// The most frames per second that `Draw::finish` lets through (it sleeps for the rest); 60 until
// changed, 0 for no limit (tests and benchmarks).
void set_target_fps(window, int fps);
// The frame-start refresh of the cached position and size (also a hook).
void update(window);

// The scale that `init` picks for a usable screen height in pixels.
point choose_scale(int screen_height) noexcept;

// Conversions at the current scale: s* to pixels, u* to logical units (integer division truncating
// toward zero), uf* in floating point.
int sx(int x) noexcept;
int sy(int y) noexcept;
point sxy(int x, int y) noexcept;
int ux(int x) noexcept;
int uy(int y) noexcept;
point uxy(int x, int y) noexcept;
float ufx(float f) noexcept;
float ufy(float f) noexcept;
std::pair<float, float> ufxy(float fx, float fy) noexcept;

}  // namespace Window

// ---------------------------------------------------------------------------------------------
// [Colours]

// The colour variant: named colours, `RGB` 0xRRGGBB, `Gray` level, `Trans` (colour, alpha) whose
// alpha multiplies the base colour's. A `Trans` keeps its base as red, green, blue and alpha.
struct color {
  enum class Kind : std::uint8_t { Black, White, Red, Green, Blue, Yellow, Orange, Blank, Rgb, Gray, Trans };
  Kind kind = Kind::Black;
  std::uint32_t value = 0;  // Rgb: 0xRRGGBB; Gray: the level; Trans: the base as 0xRRGGBBAA
  int alpha = 255;          // Trans only
  friend constexpr bool operator==(const color&, const color&) = default;
};

struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend constexpr bool operator==(const rgba&, const rgba&) = default;
};

inline constexpr color Black{color::Kind::Black};
inline constexpr color White{color::Kind::White};
inline constexpr color Red{color::Kind::Red};
inline constexpr color Green{color::Kind::Green};
inline constexpr color Blue{color::Kind::Blue};
inline constexpr color Yellow{color::Kind::Yellow};
inline constexpr color Orange{color::Kind::Orange};
inline constexpr color Blank{color::Kind::Blank};

constexpr color RGB(int v) noexcept { return {color::Kind::Rgb, static_cast<std::uint32_t>(v) & 0xFFFFFFu, 255}; }
constexpr color Gray(int n) noexcept { return {color::Kind::Gray, static_cast<std::uint32_t>(n), 255}; }

// `Api.color`: the red, green, blue and alpha that a colour draws with.
constexpr rgba rgba_of(const color& c) noexcept {
  auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  switch (c.kind) {
    case color::Kind::Black: return {0, 0, 0, 255};
    case color::Kind::White: return {255, 255, 255, 255};
    case color::Kind::Red: return {230, 41, 55, 255};
    case color::Kind::Green: return {0, 228, 48, 255};
    case color::Kind::Blue: return {0, 121, 241, 255};
    case color::Kind::Yellow: return {253, 249, 0, 255};
    case color::Kind::Orange: return {255, 161, 0, 255};
    case color::Kind::Blank: return {0, 0, 0, 0};
    case color::Kind::Rgb: return {byte(c.value >> 16), byte(c.value >> 8), byte(c.value), 255};
    case color::Kind::Gray: return {byte(c.value), byte(c.value), byte(c.value), 255};
    case color::Kind::Trans:
      return {byte(c.value >> 24), byte(c.value >> 16), byte(c.value >> 8),
              byte(static_cast<std::uint32_t>(static_cast<int>(c.value & 0xFF) * c.alpha / 255))};
  }
  return {};
}

constexpr color Trans(const color& base, int alpha) noexcept {
  rgba b = rgba_of(base);
  std::uint32_t packed = (std::uint32_t{b.r} << 24) | (std::uint32_t{b.g} << 16) | (std::uint32_t{b.b} << 8) | b.a;
  return {color::Kind::Trans, packed, alpha};
}

namespace Color {
// Red, green and blue each become amount × component / 256; the alpha is kept.
color darken(int amount, const color& c) noexcept;
}  // namespace Color

// ---------------------------------------------------------------------------------------------
// [Frame and drawing]

// An off-screen render target without alpha and the scale it was made at.
struct buffer {
  texture target;
  point scale;
};

enum class orientation { Horizontal, Vertical };
enum class direction { Up, Down, Left, Right };

namespace Buffer {
point needed_scale(window);  // window scale times the display density factor
buffer create(window, int w, int h);
void dispose(window, buffer& b);
point size(window, const buffer& b);  // in the units it was made for
point scale(window, const buffer& b);
}  // namespace Buffer

namespace Draw {

void start(window, const color& clear);
void finish(window);
// Clips never nest: a second `clip` or an `unclip` without a clip stops the program.
void clip(window, int x, int y, int w, int h);
void unclip(window);
void buffered(window, const buffer& b);
void unbuffered(window);
int frame(window);  // frames finished; any thread may read it

// The drawing state, for inspection.
point current_scale();
std::optional<rect> current_clip();  // in pixels
const shader* current_shader();

void fill(window, int x, int y, int w, int h, const color& c);
void rect(window, int x, int y, int w, int h, const color& c);
void gradient(window, int x, int y, int w, int h, const color& c1, orientation o, const color& c2);
void fill_circ(window, int x, int y, int w, int h, const color& c);
void circ(window, int x, int y, int w, int h, const color& c);
void gradient_circ(window, int x, int y, int w, int h, const color& inner, const color& outer);
void tri(window, int x1, int y1, int x2, int y2, int x3, int y3, const color& c);
void arrow(window, int x, int y, int w, int h, const color& c, direction d);
// points: x0, y0, x1, y1, … in logical units; a trailing odd element is ignored; thickness in pixels.
void spline(window, const std::vector<float>& points, float thickness, const color& c);
void text(window, int x, int y, int h, const color& c, const font& f, std::string_view s);
int text_width(window, const font& f, int h, std::string_view s);
int text_spacing(window, const font& f, int h);
void image(window, int x, int y, float scale, const texture& t);
void image_part(window, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const texture& t);
void buffer(window, int x, int y, const Api::buffer& b);

}  // namespace Draw

// ---------------------------------------------------------------------------------------------
// [Fonts and images]

namespace Font {
// A font with the code points first … last − 1 at pixel size size × sy × density; signed-distance
// fonts get their glyph edges from a distance field cut at the shader's threshold. A font file that
// cannot be opened raises std::runtime_error.
font load(window, const std::string& path, int first, int last, int size, bool sdf);
const shader& shader_s();  // threshold 0.45, pixel sizes up to 10
const shader& shader_l();  // threshold 0.47
}  // namespace Font

namespace Image {
// A file or bytes that cannot be decoded give an empty image and a 0 × 0 texture (and a warning).
texture load(window, const std::string& path);
// The mime type must begin with "image/", else std::runtime_error "Image.load_from_memory".
texture load_from_memory(window, std::string_view mime, std::string_view bytes);
image load_raw(const std::string& path);
image load_raw_from_memory(std::string_view mime, std::string_view bytes);
image extract(const image& from, int x, int y, int w, int h);  // clamped to the image
texture prepare(window, const image& im);
point size(const texture& t);  // pixels
point size(const image& im);   // pixels
// Each pixel the mean of the pixels it covers: a smaller copy keeps the picture's detail. An
// empty image for an empty one or a size below 1.
image scaled(const image& im, int w, int h);
// `load_raw_from_memory`, `scaled` and `size` of an image work on the CPU only: any thread may
// call them, for images of its own. A texture may be dropped on any thread (see api_internal).
}  // namespace Image

// ---------------------------------------------------------------------------------------------
// [Mouse]

enum class button { Left, Right };

enum class cursor { Default, Point, Beam, Crosshair, Busy, Blocked, Resize_E_W, Resize_N_S, Resize_NW_SE, Resize_NE_SW, Resize_All };

namespace Mouse {

point pos(window);
point delta(window);
point screen_pos(window);    // the pointer's place on the screen, wherever the window is
point screen_delta(window);  // the pointer's own movement on the screen this frame
std::pair<float, float> wheel(window);
bool is_down(button b);
bool is_pressed(button b);   // went down this frame
bool is_released(button b);  // went up this frame
bool is_double_click(button b);  // this button's series count is exactly 2
bool is_triple_click(button b);  // 3 or more
bool is_drag(button b);
void set_cursor(window, cursor c);  // shown from the next frame start
cursor shown_cursor();              // the shape applied at the last frame start

// Click series: the state that the frame-start hook keeps, and its rule for the presses of one
// frame (`left`, `right`: the button went down), at wall-clock time `now` in seconds.
struct series {
  point last_press_pos{INT32_MIN / 2, INT32_MIN / 2};  // farther than any real position
  double last_press_left = 0.0;
  double last_press_right = 0.0;
  int multi_left = 0;
  int multi_right = 0;
};
void count_presses(series& s, point pos, double now, bool left, bool right) noexcept;

}  // namespace Mouse

// ---------------------------------------------------------------------------------------------
// [Keys]

enum class side { Left, Right };
enum class modifier { Shift, Alt, Command };

// The key variant: constants, keys of a side or direction, `Char` of a character code (US layout,
// as physical keys), `F` of a number.
struct key {
  enum class Kind : std::uint8_t { Escape, Delete, Return, Enter, Tab, Backspace, Insert, Caps, None, Shift, Alt, Command, Arrow, Page, End, Char, F };
  Kind kind = Kind::None;
  int arg = 0;  // the side, direction (Page and End: Up or Down), character code or number
  friend constexpr bool operator==(const key&, const key&) = default;

  static const key Escape, Delete, Return, Enter, Tab, Backspace, Insert, Caps, None;
  static constexpr key Shift(side s) noexcept { return {Kind::Shift, static_cast<int>(s)}; }
  static constexpr key Alt(side s) noexcept { return {Kind::Alt, static_cast<int>(s)}; }
  static constexpr key Command(side s) noexcept { return {Kind::Command, static_cast<int>(s)}; }
  static constexpr key Arrow(direction d) noexcept { return {Kind::Arrow, static_cast<int>(d)}; }
  static constexpr key Page(direction d) noexcept { return {Kind::Page, static_cast<int>(d)}; }  // Up or Down
  static constexpr key End(direction d) noexcept { return {Kind::End, static_cast<int>(d)}; }    // Up: Home; Down: End
  static constexpr key Char(int code) noexcept { return {Kind::Char, code}; }
  static constexpr key F(int n) noexcept { return {Kind::F, n}; }
};
inline constexpr key key::Escape{key::Kind::Escape};
inline constexpr key key::Delete{key::Kind::Delete};
inline constexpr key key::Return{key::Kind::Return};
inline constexpr key key::Enter{key::Kind::Enter};
inline constexpr key key::Tab{key::Kind::Tab};
inline constexpr key key::Backspace{key::Kind::Backspace};
inline constexpr key key::Insert{key::Kind::Insert};
inline constexpr key key::Caps{key::Kind::Caps};
inline constexpr key key::None{key::Kind::None};

namespace Key {

inline const std::vector<modifier> all_modifiers{modifier::Shift, modifier::Alt, modifier::Command};

// The physical key (an SDL scancode) of a key; `F` outside 1 … 12 and a `Char` that no US key
// types raise std::runtime_error "Api.Key.key".
int key(const Api::key& k);
bool is_down(const Api::key& k);
bool is_pressed(const Api::key& k);
bool is_repeated(const Api::key& k);
bool is_pressed_or_repeated(const Api::key& k);
bool is_released(const Api::key& k);
bool is_modifier_down(modifier m);
bool are_modifiers_down(const std::vector<modifier>& mods);  // exactly these are held
char32_t char_();  // the next character typed this frame; U+0000 when none is left
std::string key_name(const Api::key& k);
std::string modifier_name(modifier m);

}  // namespace Key

// ---------------------------------------------------------------------------------------------
// [Files and clipboard]

namespace Files {
// The files and folders dropped on the window in this frame; empty when none.
const std::vector<std::string>& dropped(window);
}  // namespace Files

namespace Clipboard {
std::optional<std::string> read(window);  // none when the clipboard holds no text
void write(window, const std::string& text);
}  // namespace Clipboard

// ---------------------------------------------------------------------------------------------
// [Test script] input for the headless end-to-end tests
//
// Compiled into every build, so the tested program is the shipped one. `Window::init` reads the
// file named by the environment variable VESK_TEST_SCRIPT once; unset, nothing happens. A line
// of that file that cannot be read is printed on standard error and the process ends with exit
// code 3, which the program uses for nothing else.
//
// One command a line, `<frame> <command> [arguments]`; empty lines and lines beginning with "#"
// are skipped. Frame 0 is the first frame whose input is still to be taken: in the file, the
// program's first frame; fed while frames run, the frame after the current one (the current
// frame's input was taken when the previous one ended). The input is pushed as window-system
// events just before that frame's events are taken, so it travels the ordinary input path.
// Coordinates are logical units of the window.
//   move x y                  pointer to (x, y)
//   down|up left|right        a button at the pointer
//   click left|right x y      pointer to (x, y), press in this frame, release in the next
//   double x y                two left clicks: presses in this frame and two frames later
//   key Ctrl+Shift+L          modifiers and the key down in this frame, the key up in the next,
//                             the modifiers up in the one after (so the release sees them held).
//                             Modifiers: Shift, Alt, Ctrl (also Cmd); keys: a character, Space,
//                             Return, Enter, Escape, Tab, Insert, Delete, Backspace, Left, Right,
//                             Up, Down, Home, End, PageUp, PageDown, F1 … F12
//   text <utf-8>              typed text (the rest of the line)
//   wheel dx dy               a wheel movement
//   drop x y <path>…          pointer to (x, y), then the paths dropped as one drop (paths are
//                             separated by blanks)
//   shot <file.png>           the finished frame, saved as PNG
//   window                    prints "window <frame> shown|hidden <x> <y> <w> <h>" on standard
//                             output as the frame begins (logical units)
//   close                     the window system asks the program to quit
//   signal TERM|INT|HUP       the process raises the signal
//   throw                     the frame's `Draw::start` raises std::runtime_error("test")
namespace Script {
// Adds commands in the format above; a bad line raises std::invalid_argument naming it, and
// nothing of the text is added. In-process tests feed their input this way.
void feed(std::string_view text);
// Drops every command not yet carried out.
void clear();
}  // namespace Script

}  // namespace Api
