/*
 * Checks the Api layer from plain arithmetic up to finished pictures. Value tests come first; then
 * a window on SDL's dummy video driver is drawn on and read back pixel by pixel, while made-up SDL
 * events and script commands act as its input. The last test starts an X server and runs this same
 * program again as a child that draws one full frame. The window, its scale, its frame rate and
 * the state of keys and buttons are shared by the whole process, so a test that changes them puts
 * them back. Input pushed before a frame shows once that frame has run.
 */
#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "xvfb.hpp"

// POSIX leaves this declaration to the program. The screenshot test copies the list to build the
// environments of the processes it starts.
extern char** environ;

namespace {

// Run directly (not through CTest) the tests still need a driver that works without a display.
[[maybe_unused]] const int headless = setenv("SDL_VIDEODRIVER", "dummy", 0);

using Api::point;
using Api::rect;
// One default-built handle serves for the whole program. The result of Window::init is not stored
// in it, and the unit tests pass it to rescale without an init of their own.
const Api::window win{};
const std::string assets = VESK_ASSETS;

// Rescaling adds to the current scale and stops at 1, so the first call reaches 1 from whatever an
// earlier test left and the second adds the rest: for 4 it goes to 1, then 1 + 3 = 4. One call
// with a difference would need the old scale.
void set_scale(int s) {
  Api::Window::rescale(win, -1000, -1000);
  Api::Window::rescale(win, s - 1, s - 1);
}

// ---------------------------------------------------------------------------------------------
// Pure parts

TEST(ApiPoints, Arithmetic) {
  EXPECT_EQ(Api::add({1, 2}, {10, -20}), (point{11, -18}));
  EXPECT_EQ(Api::sub({1, 2}, {10, -20}), (point{-9, 22}));
  EXPECT_EQ(Api::mul({3, -2}, {4, 5}), (point{12, -10}));
  // Both signs are tried because the fraction is cut off toward zero: -2.9 gives -2, where
  // rounding down would give -3.
  EXPECT_EQ(Api::point_of_vec2({2.9f, -2.9f}), (point{2, -2}));
  EXPECT_EQ(Api::floats_of_vec2(Api::vec2_of_point({7, -8})), (std::pair<float, float>{7.0f, -8.0f}));
}

// A rectangle holds its left and top edges but not x + w or y + h, so rectangles side by side
// never share a point, and one with no width or no height holds nothing.
TEST(ApiPoints, InsideExcludesRightAndBottomEdges) {
  struct Case {
    point p;
    rect r;
    bool want;
  };
  // The last row has a negative origin: from -5 with a width of 3 the columns are -5, -4 and -3,
  // so -3 is still inside and -2 would not be.
  const Case cases[] = {
      {{5, 5}, {0, 0, 5, 5}, false}, {{0, 0}, {0, 0, 1, 1}, true},  {{4, 4}, {0, 0, 5, 5}, true},
      {{0, 0}, {0, 0, 0, 5}, false}, {{0, 0}, {0, 0, 5, 0}, false}, {{-1, 0}, {0, 0, 5, 5}, false},
      {{-3, -3}, {-5, -5, 3, 3}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Api::inside(c.p, c.r), c.want) << c.p.x << "," << c.p.y;
}

// Pixels become units by a division that drops the fraction on both sides of zero: at scale 2, -3
// pixels are -1 unit and not -2, and at scale 4 both 7 and -7 come to one unit of their sign.
TEST(ApiUnits, ConversionsTruncateTowardZero) {
  struct Case {
    int scale, pixels, units;
  };
  const Case cases[] = {{2, -3, -1}, {2, 3, 1}, {2, -4, -2}, {1, -3, -3}, {4, 7, 1}, {4, -7, -1}, {3, 0, 0}};
  for (const auto& c : cases) {
    set_scale(c.scale);
    EXPECT_EQ(Api::Window::ux(c.pixels), c.units) << c.scale << " " << c.pixels;
    EXPECT_EQ(Api::Window::uy(c.pixels), c.units) << c.scale << " " << c.pixels;
    EXPECT_EQ(Api::Window::uxy(c.pixels, c.pixels), (point{c.units, c.units}));
  }
  // The other direction multiplies, so 3 and -4 units are 6 and -8 pixels. The float versions keep
  // the fraction that the integer ones drop: -3 pixels are -1.5 units.
  set_scale(2);
  EXPECT_EQ(Api::Window::sxy(3, -4), (point{6, -8}));
  EXPECT_FLOAT_EQ(Api::Window::ufx(-3.0f), -1.5f);
  EXPECT_EQ(Api::Window::ufxy(5.0f, 1.0f), (std::pair<float, float>{2.5f, 0.5f}));
  // The scale outlives the test, so it goes back to 1 for whichever test runs next.
  set_scale(1);
}

TEST(ApiUnits, ScaleChoiceAndRescaleBounds) {
  struct Case {
    int height, scale;
  };
  // The limits belong to the smaller scale: 1440 still gives 1 and 1441 gives 2, 2880 still gives
  // 2 and 2881 gives 4. Scale 3 is not chosen at these heights, and a height of 0 falls back to 1.
  const Case cases[] = {{0, 1}, {1440, 1}, {1441, 2}, {2880, 2}, {2881, 4}, {10000, 4}};
  for (const auto& c : cases) EXPECT_EQ(Api::Window::choose_scale(c.height), (point{c.scale, c.scale})) << c.height;

  set_scale(2);
  // 2 - 5 would be -3, so the result is held at 1, which keeps later divisions by the scale valid.
  // The next call shows that the two axes change independently.
  Api::Window::rescale(win, -5, -5);
  EXPECT_EQ(Api::Window::scale(win), (point{1, 1}));
  Api::Window::rescale(win, 1, 0);
  EXPECT_EQ(Api::Window::scale(win), (point{2, 1}));
  set_scale(1);
}

TEST(ApiColors, Conversion) {
  struct Case {
    Api::color c;
    Api::rgba want;
  };
  // Trans scales the alpha a colour already has and does not replace it: 128 applied twice to
  // White gives 128 * 128 / 255, cut to 64. Blank therefore stays at alpha 0 whatever is applied,
  // and Red at 0 keeps its red, green and blue.
  const Case cases[] = {
      {Api::Black, {0, 0, 0, 255}},
      {Api::Green, {0, 228, 48, 255}},
      {Api::Blank, {0, 0, 0, 0}},
      {Api::RGB(0x78CFEB), {0x78, 0xCF, 0xEB, 255}},
      {Api::Gray(192), {192, 192, 192, 255}},
      {Api::Trans(Api::White, 128), {255, 255, 255, 128}},
      {Api::Trans(Api::Trans(Api::White, 128), 128), {255, 255, 255, 64}},
      {Api::Trans(Api::Blank, 200), {0, 0, 0, 0}},
      {Api::Trans(Api::Red, 0), {230, 41, 55, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Api::rgba_of(c.c), c.want);
}

// The factor counts in 256ths and the fraction is dropped: with 128, 0xFF becomes 127 (0x7F), 0x80
// becomes 64 (0x40) and 1 becomes 0. With 48, 255 becomes 47. A factor of 256 changes nothing, and
// alpha is kept throughout.
TEST(ApiColors, Darken) {
  EXPECT_EQ(Api::Color::darken(128, Api::RGB(0xFF8001)), Api::RGB(0x7F4000));
  EXPECT_EQ(Api::rgba_of(Api::Color::darken(48, Api::Trans(Api::White, 100))), (Api::rgba{47, 47, 47, 100}));
  EXPECT_EQ(Api::Color::darken(48, Api::Trans(Api::White, 100)), Api::Trans(Api::RGB(0x2F2F2F), 100));
  EXPECT_EQ(Api::Color::darken(256, Api::Green), Api::RGB(0x00E430));
}

TEST(ApiKeys, MappingByPhysicalKey) {
  struct Case {
    Api::key k;
    int scancode;
  };
  // Keys are named by their place on the keyboard, so both cases of a letter share a scancode and
  // '+' is the key that also bears '='. Return and the keypad's Enter stay apart. Command is Ctrl
  // except on a Mac.
  const Case cases[] = {
      {Api::key::Return, SDL_SCANCODE_RETURN},
      {Api::key::Enter, SDL_SCANCODE_KP_ENTER},
      {Api::key::Escape, SDL_SCANCODE_ESCAPE},
      {Api::key::None, SDL_SCANCODE_UNKNOWN},
      {Api::key::Command(Api::side::Left), Api::is_mac ? SDL_SCANCODE_LGUI : SDL_SCANCODE_LCTRL},
      {Api::key::Alt(Api::side::Right), SDL_SCANCODE_RALT},
      {Api::key::End(Api::direction::Up), SDL_SCANCODE_HOME},
      {Api::key::Page(Api::direction::Down), SDL_SCANCODE_PAGEDOWN},
      {Api::key::Arrow(Api::direction::Left), SDL_SCANCODE_LEFT},
      {Api::key::F(1), SDL_SCANCODE_F1},
      {Api::key::F(12), SDL_SCANCODE_F12},
      {Api::key::Char('a'), SDL_SCANCODE_A},
      {Api::key::Char('Z'), SDL_SCANCODE_Z},
      {Api::key::Char('+'), SDL_SCANCODE_EQUALS},
      {Api::key::Char('-'), SDL_SCANCODE_MINUS},
      {Api::key::Char('0'), SDL_SCANCODE_0},
      {Api::key::Char('9'), SDL_SCANCODE_9},
      {Api::key::Char(' '), SDL_SCANCODE_SPACE},
      {Api::key::Char('['), SDL_SCANCODE_LEFTBRACKET},
      {Api::key::Char('`'), SDL_SCANCODE_GRAVE},
  };
  for (const auto& c : cases) EXPECT_EQ(Api::Key::key(c.k), c.scancode) << Api::Key::key_name(c.k);
  // Function keys run from 1 to 12, so 0 and 13 are the nearest values outside. The two characters
  // have no key of their own here. A key that cannot be mapped throws and does not pass for
  // SDL_SCANCODE_UNKNOWN, which is the answer for None.
  for (const auto& bad : {Api::key::F(0), Api::key::F(13), Api::key::Char(0xE9), Api::key::Char('!')}) {
    try {
      Api::Key::key(bad);
      ADD_FAILURE() << "no failure for " << bad.arg;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Api.Key.key");
    }
  }
}

TEST(ApiKeys, Names) {
  struct Case {
    Api::key k;
    const char* want;
  };
  // Names are for display, so the hyphen, character 45, comes out as the true minus sign U+2212,
  // arrows as arrow characters and None as an empty text.
  const Case cases[] = {
      {Api::key::Char(45), "\u2212"},
      {Api::key::None, ""},
      {Api::key::Char(32), "Space"},
      {Api::key::Char('Q'), "Q"},
      {Api::key::Escape, "Esc"},
      {Api::key::Backspace, "Back"},
      {Api::key::F(11), "F11"},
      {Api::key::Page(Api::direction::Up), "PgUp"},
      {Api::key::End(Api::direction::Down), "End"},
      {Api::key::Arrow(Api::direction::Right), "\u2192"},
      {Api::key::Shift(Api::side::Right), "RShift"},
      {Api::key::Command(Api::side::Left), Api::is_mac ? "LCmd" : "LCtrl"},
      {Api::key::Alt(Api::side::Left), Api::is_mac ? "LOpt" : "LAlt"},
  };
  for (const auto& c : cases) EXPECT_EQ(Api::Key::key_name(c.k), c.want);
  EXPECT_EQ(Api::Key::modifier_name(Api::modifier::Command), Api::is_mac ? "Cmd" : "Ctrl");
  EXPECT_EQ(Api::Key::modifier_name(Api::modifier::Alt), Api::is_mac ? "Opt" : "Alt");
  EXPECT_EQ(Api::Key::modifier_name(Api::modifier::Shift), "Shift");
}

TEST(ApiMouse, ClickSeries) {
  struct Press {
    point pos;
    double time;
    bool left, right;
    int multi_left, multi_right;
  };
  // Each row lists presses in order, with the two counters expected after each of them.
  struct Case {
    const char* name;
    std::vector<Press> presses;
  };
  // A press continues a series if it comes less than four units and less than half a second from
  // the press before. In the first row 1.7 is 0.7 s after the first press but 0.4 s after the
  // second, so it counts as the third. The counter goes on to 4 rather than starting over.
  const Case cases[] = {
      {"double, triple, then still triple",
       {{{10, 10}, 1.0, true, false, 1, 0},
        {{13, 10}, 1.3, true, false, 2, 0},
        {{13, 10}, 1.7, true, false, 3, 0},
        {{13, 10}, 1.8, true, false, 4, 0}}},
      {"four units apart starts a new series", {{{10, 10}, 1.0, true, false, 1, 0}, {{14, 10}, 1.3, true, false, 1, 0}}},
      {"half a second apart starts a new series", {{{10, 10}, 1.0, true, false, 1, 0}, {{10, 10}, 1.5, true, false, 1, 0}}},
      {"a right press moves the shared position",
       {{{10, 10}, 1.0, true, false, 1, 0}, {{50, 50}, 1.1, false, true, 1, 1}, {{10, 10}, 1.2, true, false, 1, 1}}},
      {"both buttons at once", {{{0, 0}, 1.0, true, true, 1, 1}, {{1, 1}, 1.2, true, true, 2, 2}}},
  };
  for (const auto& c : cases) {
    // The series is the whole memory of the counting, so a fresh one per row keeps the rows apart.
    // The function takes the time as an argument, and no clock or window is needed.
    Api::Mouse::series s;
    for (const auto& p : c.presses) {
      Api::Mouse::count_presses(s, p.pos, p.time, p.left, p.right);
      EXPECT_EQ(s.multi_left, p.multi_left) << c.name << " at " << p.time;
      EXPECT_EQ(s.multi_right, p.multi_right) << c.name << " at " << p.time;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The window, drawing read back, and input through SDL's event queue

SDL_Renderer* sdl_renderer() {
  // SDL numbers its windows upward from 1, so trying the ids finds the window without a pointer
  // from the Api. The first one alive is taken, which fits a program with one window.
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return SDL_GetRenderer(w);
  return nullptr;
}

// Drawing on the window waits in a list until the frame ends: readback flushes it first.
Api::rgba pixel(int x, int y) {
  Api::Internal::flush_window();
  Uint32 p = 0;
  // The position is in pixels of the current target, not in units: at scale 2, unit 5 begins at
  // pixel 10.
  SDL_Rect r{x, y, 1, 1};
  SDL_RenderReadPixels(sdl_renderer(), &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
  // An ARGB word holds alpha in its top byte: 0xFF336699 splits into red 0x33, green 0x66, blue
  // 0x99 and alpha 0xFF. The casts keep the lowest byte of each shifted value.
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p),
          static_cast<std::uint8_t>(p >> 24)};
}

// Alpha is not compared, so an expected alpha has no effect here; tests that care about it compare
// with EXPECT_EQ. The bytes are widened to int before the subtraction, so 3 - 250 is -247 and does
// not wrap round.
bool near_color(Api::rgba got, Api::rgba want, int tolerance = 8) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance;
}

std::string show(Api::rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// An empty frame is how the tests let time pass: it takes in pushed events, carries out waiting
// moves and resizes, and its start refreshes the cached window values.
void frame() {
  Api::Draw::start(win, Api::Black);
  Api::Draw::finish(win);
}

// SDL_PushEvent copies the event and returns 1 when it was queued, 0 when a filter dropped it and
// a negative number on failure. A failed ASSERT leaves just this helper; the calling test runs on,
// marked as failed.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// Only the scancode is filled in, which suffices because the Api goes by physical keys. A pushed
// event does not change SDL's own table of held keys, so what the tests see as held must come from
// the events themselves.
void push_key(SDL_Scancode code, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = code;
  push(e);
}

void push_button(Uint8 button, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  push(e);
}

// The relative motion fields stay zero, so the deltas that the tests expect can come only from
// comparing positions.
void push_motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  push(e);
}

// Base of the tests that need a window. Each one starts at scale 1 with a window of 320 by 240 at
// the origin, whatever the test before it did. Keys and buttons are not reset here, so a test must
// release what it presses.
class ApiWindow : public ::testing::Test {
 protected:
  // Googletest calls this once for each suite, the derived suites included, so init runs several
  // times in one process when those suites run together.
  static void SetUpTestSuite() { Api::Window::init(0, 0, 320, 240, "Vesk test"); }
  void SetUp() override {
    // The scale comes first because position and size are given in units. Two frames follow
    // because one is not enough: the end of the first carries out the move and the resize, and the
    // start of the second reads the new values into the cache.
    set_scale(1);
    Api::Window::set_pos(win, 0, 0);
    Api::Window::set_size(win, 320, 240);
    frame();
    frame();
  }
};

TEST_F(ApiWindow, MovesAndResizesTakeEffectAtTheFrameEnd) {
  EXPECT_EQ(Api::Window::size(win), (point{320, 240}));
  Api::Draw::start(win, Api::Black);
  // Two requests in one frame do not add up and are not both carried out in view: the last one
  // counts, so the window ends at 300 by 200.
  Api::Window::set_size(win, 200, 150);
  Api::Window::set_size(win, 300, 200);
  Api::Window::set_pos(win, 40, 30);
  EXPECT_EQ(Api::Window::size(win), (point{320, 240}));
  Api::Draw::finish(win);
  EXPECT_EQ(Api::Window::size(win), (point{320, 240}));  // cached until the next frame start
  Api::Draw::start(win, Api::Black);
  EXPECT_EQ(Api::Window::size(win), (point{300, 200}));
  EXPECT_EQ(Api::Window::pos(win), (point{40, 30}));
  Api::Draw::finish(win);
}

// The dummy driver has one 1024 × 768 display; a window moved off it (its centre on no display)
// keeps the usable area of the display it belongs to.
TEST_F(ApiWindow, UsableAreaIsThatOfTheWindowsDisplay) {
  for (point to : {point{40, 30}, point{5000, -3000}}) {
    Api::Draw::start(win, Api::Black);
    Api::Window::set_pos(win, to.x, to.y);
    Api::Draw::finish(win);
    // The move was carried out as the frame before ended; this frame's start makes the cached area
    // follow it.
    frame();
    EXPECT_EQ(Api::Window::min_pos(win), (point{0, 0}));
    EXPECT_EQ(Api::Window::max_size(win), (point{1024, 768}));
  }
}

TEST_F(ApiWindow, RescaleShowsInCachedValuesAtTheNextFrame) {
  point screen = Api::Window::max_size(win);
  ASSERT_GT(screen.x, 0);
  Api::Window::rescale(win, 1, 1);
  // The usable area is divided by the new scale at once, while the window's own size stays as
  // cached until a frame starts. Then 320 by 240 pixels are read as 160 by 120 units.
  EXPECT_EQ(Api::Window::max_size(win), (point{screen.x / 2, screen.y / 2}));
  EXPECT_EQ(Api::Window::size(win), (point{320, 240}));
  frame();
  EXPECT_EQ(Api::Window::size(win), (point{160, 120}));
  EXPECT_EQ(Api::Buffer::needed_scale(win), (point{2, 2}));
  EXPECT_TRUE(Api::Window::is_hires(win));
  set_scale(1);
  EXPECT_FALSE(Api::Window::is_hires(win));
}

// Hiding and revealing answer at once, without a frame in between, unlike moves and resizes. The
// window must be revealed again because the tests after this one share it.
TEST_F(ApiWindow, HideAndReveal) {
  Api::Window::hide(win);
  EXPECT_TRUE(Api::Window::is_hidden(win));
  Api::Window::reveal(win);
  EXPECT_FALSE(Api::Window::is_hidden(win));
}

TEST_F(ApiWindow, FrameCounterAndRate) {
  int before = Api::Draw::frame(win);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) frame();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Api::Draw::frame(win), before + 12);
  // The dummy driver never waits for the display: the frame clock alone holds 60 per second.
  EXPECT_GE(seconds, 10.5 / 60.0);
  EXPECT_LE(Api::Window::fps(win), 61);
  EXPECT_GT(Api::Window::fps(win), 0);
}

TEST_F(ApiWindow, UnlimitedFrameRate) {
  // A target of 0 means no limit. The usual 60 is set again before the checks; the rate read
  // afterwards is still the measured one, as no frame has run since.
  Api::Window::set_target_fps(win, 0);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) frame();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Api::Window::set_target_fps(win, 60);
  EXPECT_LT(seconds, 29.0 / 60.0);  // held at 60, thirty frames take half a second
  EXPECT_GT(Api::Window::fps(win), 61);
}

TEST_F(ApiWindow, GradientEnds) {
  // The first gradient spans columns 0 to 99 and the second rows 20 to 119, so the pixels read are
  // the first and last of each. Colours are taken at pixel centres, so the ends come close to the
  // pure colours without having to match them; the tolerances allow for it.
  Api::Draw::start(win, Api::Black);
  Api::Draw::gradient(win, 0, 0, 100, 10, Api::RGB(0xFF0000), Api::orientation::Horizontal, Api::RGB(0x0000FF));
  Api::Draw::gradient(win, 0, 20, 10, 100, Api::White, Api::orientation::Vertical, Api::Black);
  EXPECT_TRUE(near_color(pixel(0, 5), {255, 0, 0, 255}, 12)) << show(pixel(0, 5));
  EXPECT_TRUE(near_color(pixel(99, 5), {0, 0, 255, 255}, 12)) << show(pixel(99, 5));
  EXPECT_TRUE(near_color(pixel(50, 5), {128, 0, 128, 255}, 16)) << show(pixel(50, 5));
  EXPECT_TRUE(near_color(pixel(5, 20), {255, 255, 255, 255}, 12)) << show(pixel(5, 20));
  EXPECT_TRUE(near_color(pixel(5, 119), {0, 0, 0, 255}, 12)) << show(pixel(5, 119));
  Api::Draw::finish(win);
}

// Radial gradients run linearly from the centre to the radius and leave the outside alone, for
// each colour pair and size, also where a clip cuts them.
TEST_F(ApiWindow, GradientCircles) {
  struct disc {
    int x, y, d;
    Api::color inner, outer;
  };
  const disc discs[] = {{10, 10, 40, Api::RGB(0xFF0000), Api::RGB(0x0000FF)},
                        {60, 10, 40, Api::Trans(Api::White, 200), Api::Trans(Api::White, 0)},
                        {110, 10, 21, Api::RGB(0x00FF00), Api::Trans(Api::RGB(0x00FF00), 0)},
                        {10, 60, 60, Api::RGB(0x0000FF), Api::RGB(0xFF0000)}};
  Api::Draw::start(win, Api::Black);
  for (const disc& c : discs) Api::Draw::gradient_circ(win, c.x, c.y, c.d, c.d, c.inner, c.outer);
  // The clip lets through columns 100 to 129 of a disc that spans 90 to 149, so it is cut on both
  // sides. In height the clip and the disc agree.
  Api::Draw::clip(win, 100, 60, 30, 60);
  Api::Draw::gradient_circ(win, 90, 60, 60, 60, Api::RGB(0xFF0000), Api::RGB(0x0000FF));
  Api::Draw::unclip(win);
  // What a translucent colour becomes on the black background: each part times alpha over 255, so
  // white at alpha 200 gives 200 in each channel.
  auto blend = [](Api::rgba c) {
    return Api::rgba{static_cast<std::uint8_t>(c.r * c.a / 255), static_cast<std::uint8_t>(c.g * c.a / 255),
                     static_cast<std::uint8_t>(c.b * c.a / 255), 255};
  };
  // Works out every pixel of a disc and a margin of two around it, and compares it with the
  // window. The two clip limits are columns, the right one excluded; outside them black is
  // expected.
  auto check = [&](const disc& c, int clip_left, int clip_right) {
    // The centre uses a whole-number division and the radius does not: a disc of 21 starting at
    // 110 has its centre at 120 and a radius of 10.5.
    double cx = c.x + c.d / 2, cy = c.y + c.d / 2, r = c.d / 2.0;
    Api::rgba a = Api::rgba_of(c.inner), b = Api::rgba_of(c.outer);
    int wrong = 0;
    for (int y = c.y - 2; y < c.y + c.d + 2; ++y)
      for (int x = c.x - 2; x < c.x + c.d + 2; ++x) {
        // The distance is taken from the pixel's centre, hence the 0.5, and as a share of the
        // radius: 0 in the middle, 1 at the rim.
        double t = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
        if (std::abs(t - 1.0) * r < 1.5) continue;  // the rim may fall either way
        // Colour and alpha are mixed separately and blended afterwards. It is evaluated only for
        // pixels inside the disc, where t is at most 1, so the result stays within a byte.
        auto mix = [&](int p, int q) { return static_cast<std::uint8_t>(std::lround(p + (q - p) * t)); };
        Api::rgba want = t > 1.0 || x < clip_left || x >= clip_right
                             ? Api::rgba{0, 0, 0, 255}
                             : blend({mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)});
        // Every wrong pixel is counted, but only the first three are described, so a disc that is
        // entirely wrong does not flood the log.
        if (!near_color(pixel(x, y), want, 12) && wrong++ < 3)
          ADD_FAILURE() << "disc at " << c.x << "," << c.y << ": pixel " << x << "," << y << " is " << show(pixel(x, y))
                        << ", not " << show(want);
      }
    EXPECT_EQ(wrong, 0);
  };
  for (const disc& c : discs) check(c, 0, 1000);
  check({90, 60, 60, Api::RGB(0xFF0000), Api::RGB(0x0000FF)}, 100, 130);
  Api::Draw::finish(win);
}

// Opaque fills replace what lies below exactly, in the window and in a buffer; translucent fills
// drawn after them still blend.
TEST_F(ApiWindow, OpaqueAndTranslucentFills) {
  Api::buffer b = Api::Buffer::create(win, 40, 20);
  Api::Draw::start(win, Api::Black);
  for (bool into_buffer : {false, true}) {
    SCOPED_TRACE(into_buffer ? "buffer" : "window");
    if (into_buffer) Api::Draw::buffered(win, b);
    Api::Draw::fill(win, 0, 0, 40, 20, Api::RGB(0xC08040));
    Api::Draw::fill(win, 0, 0, 20, 20, Api::RGB(0x336699));
    // White at 128 moves each channel about half of the way to 255: 0xC0 is 192 and becomes 192 +
    // 63 * 128 / 255, about 224.
    Api::Draw::fill(win, 20, 0, 20, 20, Api::Trans(Api::White, 128));
    // An outline, not a fill: its border takes the colour 7 along the left edge, while the pixel
    // at (5, 15) inside it must still show the fill below.
    Api::Draw::rect(win, 0, 10, 20, 10, Api::Gray(7));
    if (into_buffer) {
      Api::Draw::unbuffered(win);
      // The place is painted black first, so that the pixels read there can only come from the
      // copied buffer.
      Api::Draw::fill(win, 100, 100, 40, 20, Api::Black);
      Api::Draw::buffer(win, 100, 100, b);
    }
    int o = into_buffer ? 100 : 0;
    EXPECT_EQ(pixel(o + 5, o + 5), (Api::rgba{0x33, 0x66, 0x99, 255})) << show(pixel(o + 5, o + 5));
    EXPECT_EQ(pixel(o + 19, o + 9), (Api::rgba{0x33, 0x66, 0x99, 255})) << show(pixel(o + 19, o + 9));
    EXPECT_EQ(pixel(o + 0, o + 15), (Api::rgba{7, 7, 7, 255})) << show(pixel(o + 0, o + 15));
    EXPECT_EQ(pixel(o + 5, o + 15), (Api::rgba{0x33, 0x66, 0x99, 255})) << show(pixel(o + 5, o + 15));
    // Half white over 0xC08040.
    EXPECT_TRUE(near_color(pixel(o + 30, o + 5), {224, 192, 160, 255}, 2)) << show(pixel(o + 30, o + 5));
  }
  Api::Draw::finish(win);
  Api::Buffer::dispose(win, b);
}

TEST_F(ApiWindow, ClippingAndTheEmptyClip) {
  Api::Draw::start(win, Api::Black);
  Api::Draw::clip(win, 10, 10, 20, 20);
  EXPECT_EQ(Api::Draw::current_clip(), (rect{10, 10, 20, 20}));
  Api::Draw::fill(win, 0, 0, 100, 100, Api::White);
  Api::Draw::unclip(win);
  EXPECT_TRUE(near_color(pixel(15, 15), {255, 255, 255, 255}));
  EXPECT_TRUE(near_color(pixel(5, 5), {0, 0, 0, 255}));
  // The clip begins at 10 and is 20 wide, so 29 is the last pixel inside and 30 is already
  // outside, as for rectangles elsewhere.
  EXPECT_TRUE(near_color(pixel(30, 30), {0, 0, 0, 255}));

  // SDL would clip nothing at all for an empty rectangle; here nothing is drawn.
  Api::Draw::clip(win, 50, 50, 0, 20);
  Api::Draw::fill(win, 0, 0, 200, 200, Api::RGB(0x00FF00));
  Api::Draw::text(win, 60, 60, 12, Api::White, Api::Font::load(win, assets + "/font.ttf", 32, 128, 12, false), "text");
  Api::Draw::unclip(win);
  EXPECT_TRUE(near_color(pixel(55, 55), {0, 0, 0, 255}));
  EXPECT_TRUE(near_color(pixel(150, 150), {0, 0, 0, 255}));
  // Drawing the same colour again without the clip proves that the empty clip was what held the
  // fill back, and that it left nothing behind.
  Api::Draw::fill(win, 150, 150, 2, 2, Api::RGB(0x00FF00));
  EXPECT_TRUE(near_color(pixel(150, 150), {0, 255, 0, 255}));
  EXPECT_FALSE(Api::Draw::current_clip());

  // Text of a distance-field font switches the shader mode inside the clip; the clip holds.
  Api::Draw::clip(win, 200, 10, 20, 20);
  Api::Draw::text(win, 200, 10, 12, Api::White, Api::Font::load(win, assets + "/font.ttf", 32, 128, 12, true), "MM");
  // The distance-field text leaves its shader active, since the drawing that follows may be more
  // text. The fill and the unclip after it must lead back to no shader, or plain shapes would be
  // drawn through it.
  EXPECT_NE(Api::Draw::current_shader(), nullptr);
  Api::Draw::fill(win, 190, 0, 100, 100, Api::RGB(0x0000FF));
  EXPECT_EQ(Api::Draw::current_clip(), (rect{200, 10, 20, 20}));
  Api::Draw::unclip(win);
  EXPECT_EQ(Api::Draw::current_shader(), nullptr);
  EXPECT_TRUE(near_color(pixel(210, 20), {0, 0, 255, 255}));
  EXPECT_TRUE(near_color(pixel(195, 20), {0, 0, 0, 255}));
  EXPECT_TRUE(near_color(pixel(225, 20), {0, 0, 0, 255}));
  Api::Draw::finish(win);
}

TEST_F(ApiWindow, ClipsDoNotNest) {
  // In this style googletest starts the program afresh for each death statement. The child runs
  // SetUp itself, and the clip it leaves open when it dies never reaches this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Api::Draw::start(win, Api::Black);
        Api::Draw::clip(win, 0, 0, 10, 10);
        Api::Draw::clip(win, 0, 0, 10, 10);
      },
      "clips do not nest");
  EXPECT_DEATH(
      {
        Api::Draw::start(win, Api::Black);
        Api::Draw::unclip(win);
      },
      "no clip is active");
}

TEST_F(ApiWindow, ScaledShapes) {
  set_scale(2);
  // The new scale shows in the cached window values only after a frame has started.
  frame();
  Api::Draw::start(win, Api::Black);
  Api::Draw::fill(win, 5, 5, 10, 10, Api::White);  // pixels 10 .. 29
  Api::Draw::rect(win, 20, 5, 10, 10, Api::Red);     // outline of pixels 40 .. 59
  // Twenty units at 40 are pixels 80 to 119, so (100, 20) is the middle of the circle, and (81, 1)
  // lies in the corner of its box, which the circle leaves free.
  Api::Draw::fill_circ(win, 40, 0, 20, 20, Api::Blue);
  // The arrow fills a box of pixels 140 to 179. Pointing right, it is narrow there: (175, 20) on
  // its axis is coloured, while (170, 3) near the top is not.
  Api::Draw::arrow(win, 70, 0, 20, 20, Api::Yellow, Api::direction::Right);
  EXPECT_TRUE(near_color(pixel(10, 10), {255, 255, 255, 255}));
  EXPECT_TRUE(near_color(pixel(29, 29), {255, 255, 255, 255}));
  EXPECT_TRUE(near_color(pixel(30, 30), {0, 0, 0, 255}));
  EXPECT_TRUE(near_color(pixel(40, 12), {230, 41, 55, 255}));
  EXPECT_TRUE(near_color(pixel(59, 20), {230, 41, 55, 255}));
  EXPECT_TRUE(near_color(pixel(50, 20), {0, 0, 0, 255}));
  EXPECT_TRUE(near_color(pixel(100, 20), {0, 121, 241, 255})) << show(pixel(100, 20));
  EXPECT_TRUE(near_color(pixel(81, 1), {0, 0, 0, 255})) << show(pixel(81, 1));
  EXPECT_TRUE(near_color(pixel(175, 20), {253, 249, 0, 255})) << show(pixel(175, 20));
  EXPECT_TRUE(near_color(pixel(170, 3), {0, 0, 0, 255})) << show(pixel(170, 3));
  Api::Draw::finish(win);
  set_scale(1);
}

TEST_F(ApiWindow, SplineThinnerThanAPixelStaysVisible) {
  Api::Draw::start(win, Api::Black);
  // The points are a flat list of x and y, so five numbers make two points and one left over,
  // which must be ignored. Read as a coordinate, 999 would bend the line away from row 50.
  Api::Draw::spline(win, {10.0f, 50.0f, 110.0f, 50.0f, 999.0f}, 0.5f, Api::White);
  int lit = 0;
  // A horizontal line at y = 50 lies on the border between rows 49 and 50, so either row may carry
  // it. One of them must be lit in each of the 80 columns from 20 to 99.
  for (int x = 20; x < 100; ++x) lit += pixel(x, 50).r > 60 || pixel(x, 49).r > 60 ? 1 : 0;
  EXPECT_EQ(lit, 80);
  Api::Draw::finish(win);
}

TEST_F(ApiWindow, TextWidthMatchesTheInk) {
  for (bool sdf : {false, true}) {
    Api::font f = Api::Font::load(win, assets + "/font.ttf", 32, 128, 20, sdf);
    EXPECT_EQ(f.sdf_shader != nullptr, sdf);
    const std::string s = "Hello, Wide World";
    int width = Api::Draw::text_width(win, f, 20, s);
    EXPECT_GT(width, 100);
    EXPECT_EQ(Api::Draw::text_width(win, f, 20, ""), 0);
    // Half the size should give about half the width; the bound of six tenths leaves room for
    // rounding at the smaller size.
    EXPECT_LT(Api::Draw::text_width(win, f, 10, s), width * 6 / 10);
    // Bytes that are not UTF-8 count as '?' each; code points outside the font's range too.
    EXPECT_EQ(Api::Draw::text_width(win, f, 20, "a\xFF\xC3" "b"), Api::Draw::text_width(win, f, 20, "a??b"));
    // A valid character of three bytes that lies outside the font's range counts as one '?',
    // whereas bytes that are not UTF-8 count one each.
    EXPECT_EQ(Api::Draw::text_width(win, f, 20, "\xE2\x86\x92"), Api::Draw::text_width(win, f, 20, "?"));
    // Measuring stops at the line break, so the second line adds nothing.
    EXPECT_EQ(Api::Draw::text_width(win, f, 20, "ab\ncd"), Api::Draw::text_width(win, f, 20, "ab"));
    Api::Draw::start(win, Api::Black);
    Api::Draw::text(win, 10, 10, 20, Api::White, f, s);
    EXPECT_EQ(Api::Draw::current_shader(), f.sdf_shader);
    // Collects the box around all bright pixels; -1 means none found yet. Rows are visited from
    // top to bottom, so the first hit gives the top and the last one the bottom, while left and
    // right need comparing in each row.
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 300; ++x)
        if (pixel(x, y).r > 100) {
          if (left < 0 || x < left) left = x;
          right = std::max(right, x);
          if (top < 0) top = y;
          bottom = y;
        }
    Api::Draw::finish(win);
    EXPECT_GE(left, 10) << sdf;
    EXPECT_LE(left, 13) << sdf;
    // The measured width starts at the drawing position, and ink must not pass its end. It may
    // stop up to four pixels short, as glyphs carry blank space at their sides.
    EXPECT_LE(right, 10 + width) << sdf;
    EXPECT_GE(right, 10 + width - 4) << sdf;
    EXPECT_GE(top, 10) << sdf;
    EXPECT_LE(bottom, 30) << sdf;  // the size names the line's height
  }
}

TEST_F(ApiWindow, FontSizesFollowScaleAndShaderBySize) {
  struct Case {
    int scale, size;
    const Api::shader* shader;
  };
  // The choice goes by the size in pixels, which is units times scale: 10 and 2 * 5 = 10 take the
  // small shader, 11 and 2 * 7 = 14 the large one. The two shaders are shared objects, so
  // comparing addresses is enough.
  const Case cases[] = {{1, 10, &Api::Font::shader_s()}, {1, 11, &Api::Font::shader_l()}, {2, 5, &Api::Font::shader_s()},
                        {2, 7, &Api::Font::shader_l()}};
  for (const auto& c : cases) {
    set_scale(c.scale);
    EXPECT_EQ(Api::Font::load(win, assets + "/font.ttf", 32, 128, c.size, true).sdf_shader, c.shader) << c.scale << " " << c.size;
  }
  set_scale(1);
  EXPECT_FLOAT_EQ(Api::Font::shader_s().threshold, 0.45f);
  EXPECT_FLOAT_EQ(Api::Font::shader_l().threshold, 0.47f);
  // A font that cannot be read throws, unlike a picture, which comes back with size 0 by 0.
  EXPECT_THROW(Api::Font::load(win, "/nonexistent/font.ttf", 32, 128, 12, true), std::runtime_error);
}

// Builds a PNG in memory from ARGB words given row by row; the list must hold w * h of them. The
// whole file has to fit the 64 KiB buffer, which the small pictures used here do.
std::string png_of_pixels(int w, int h, const std::vector<Uint32>& argb) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = argb[static_cast<std::size_t>(y * w + x)];
  std::vector<char> out(1 << 16);
  SDL_RWops* rw = SDL_RWFromMem(out.data(), static_cast<int>(out.size()));
  IMG_SavePNG_RW(s, rw, 0);
  // The write position is the length of the file. It can be asked because IMG_SavePNG_RW was told,
  // by its last argument 0, not to close the stream.
  auto size = static_cast<std::size_t>(SDL_RWtell(rw));
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  return std::string(out.data(), size);
}

TEST_F(ApiWindow, ImagesFromMemory) {
  const std::string png = png_of_pixels(4, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF});
  Api::texture t = Api::Image::load_from_memory(win, "image/png", png);
  ASSERT_EQ(Api::Image::size(t), (point{4, 2}));
  Api::Draw::start(win, Api::Black);
  Api::Draw::image(win, 10, 10, 2.0f, t);  // each picture pixel covers 2 × 2
  // The target box comes first and the source box second: the one pixel at (2, 0) of the picture,
  // which is blue, is stretched over 2 by 2.
  Api::Draw::image_part(win, 40, 10, 2, 2, 2, 0, 1, 1, t);
  EXPECT_TRUE(near_color(pixel(10, 10), {255, 0, 0, 255}, 40)) << show(pixel(10, 10));
  EXPECT_TRUE(near_color(pixel(17, 13), {0, 255, 255, 255}, 40)) << show(pixel(17, 13));
  EXPECT_TRUE(near_color(pixel(41, 11), {0, 0, 255, 255}, 40)) << show(pixel(41, 11));
  EXPECT_TRUE(near_color(pixel(19, 10), {0, 0, 0, 255}));
  Api::Draw::finish(win);

  // These labels are refused with an exception, the one in capitals included. An accepted label
  // with bytes that do not decode is no error: it gives a picture of size 0 by 0, as the checks
  // after the loop show.
  for (const char* mime : {"text/plain", "", "imag/png", "IMAGE/png"}) {
    try {
      Api::Image::load_from_memory(win, mime, png);
      ADD_FAILURE() << "accepted " << mime;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Image.load_from_memory");
    }
  }
  EXPECT_EQ(Api::Image::size(Api::Image::load_from_memory(win, "image/jpeg", "not a picture")), (point{0, 0}));
  // Thirty bytes hold the PNG signature of 8 but not the whole first chunk of 25 that tells the
  // size, so the file breaks off before anything can be decoded.
  EXPECT_EQ(Api::Image::size(Api::Image::load_from_memory(win, "image/png", png.substr(0, 30))), (point{0, 0}));
  EXPECT_EQ(Api::Image::size(Api::Image::load_from_memory(win, "image/png", "")), (point{0, 0}));
  EXPECT_EQ(Api::Image::size(Api::Image::load(win, "/nonexistent.png")), (point{0, 0}));

  Api::image raw = Api::Image::load_raw_from_memory("image/png", png);
  EXPECT_EQ(Api::Image::size(Api::Image::extract(raw, 1, 0, 2, 2)), (point{2, 2}));
  // From column 3 and row 1 of a picture of 4 by 2 just one pixel is left, so a part of 10 by 10
  // shrinks to that. A corner outside the picture leaves nothing.
  EXPECT_EQ(Api::Image::size(Api::Image::extract(raw, 3, 1, 10, 10)), (point{1, 1}));  // clamped to the picture
  EXPECT_EQ(Api::Image::size(Api::Image::extract(raw, 9, 9, 2, 2)), (point{0, 0}));
}

// A scaled copy's pixel is the mean of the pixels it covers, from RGBA pictures (PNG), RGB ones
// (JPEG) and others (a palette GIF, converted first); nothing comes of nothing.
TEST_F(ApiWindow, ScaledImagesAverageThePixelsTheyCover) {
  const std::string png = png_of_pixels(4, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF});
  // Each new pixel covers two by two old ones. Red of the left one is (255 + 0 + 0 + 128) / 4 =
  // 95.75, so 96; blue is 128 / 4 = 32. Green of the right one is 3 * 255 / 4, so 191.
  Api::image half = Api::Image::scaled(Api::Image::load_raw_from_memory("image/png", png), 2, 1);
  ASSERT_EQ(Api::Image::size(half), (point{2, 1}));
  Api::texture t = Api::Image::prepare(win, half);
  Api::Draw::start(win, Api::Black);
  Api::Draw::image(win, 10, 10, 1.0f, t);
  // Red, green, black and grey; blue, white, yellow and cyan.
  EXPECT_TRUE(near_color(pixel(10, 10), {96, 96, 32, 255}, 2)) << show(pixel(10, 10));
  EXPECT_TRUE(near_color(pixel(11, 10), {128, 191, 191, 255}, 2)) << show(pixel(11, 10));
  Api::Draw::finish(win);

  auto bytes = [](const char* file) {
    std::ifstream in(std::string(VESK_TEST_DATA) + "/" + file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  struct Case {
    Api::image from;
    int w, h;
    point size;
  };
  // The last rows are those that give an empty image: a target without width, bytes that do not
  // decode and a null image. The results can thus be chained without a check at each step.
  const Case cases[] = {
      {Api::Image::load_raw_from_memory("image/jpeg", bytes("covers/cover.jpg")), 40, 40, {40, 40}},
      {Api::Image::load_raw_from_memory("image/png", bytes("covers/cover.png")), 48, 32, {48, 32}},
      {Api::Image::load_raw(std::string(VESK_TEST_DATA) + "/images/picture.gif"), 3, 2, {3, 2}},
      {Api::Image::load_raw_from_memory("image/png", png), 1, 1, {1, 1}},
      {Api::Image::load_raw_from_memory("image/png", png), 0, 1, {0, 0}},
      {Api::Image::load_raw_from_memory("image/png", "not a picture"), 4, 4, {0, 0}},
      {nullptr, 4, 4, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Api::Image::size(Api::Image::scaled(c.from, c.w, c.h)), c.size) << c.w;
}

// Cover bytes come from audio files: whatever their label, only PNG and JPEG bytes are decoded,
// each by its own decoder; a picture in any other format SDL_image knows gives no image.
TEST_F(ApiWindow, CoversDecodeOnlyAsPngOrJpeg) {
  struct Case {
    const char* file;  // tests/data/images, made by tools/make-test-images.sh
    const char* mime;
    point size;
  };
  const Case cases[] = {
      {"picture.png", "image/png", {8, 6}},   {"picture.jpg", "image/jpeg", {8, 6}},
      {"picture.jpg", "image/png", {8, 6}},   {"picture.png", "image/jpeg", {8, 6}},
      {"picture.xpm", "image/png", {0, 0}},   {"picture.pcx", "image/png", {0, 0}},
      {"picture.tiff", "image/png", {0, 0}},  {"picture.webp", "image/png", {0, 0}},
      {"picture.svg", "image/png", {0, 0}},   {"picture.gif", "image/png", {0, 0}},
      {"picture.bmp", "image/jpeg", {0, 0}},  {"picture.webp", "image/webp", {0, 0}},
      {"picture.svg", "image/svg+xml", {0, 0}},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(VESK_TEST_DATA) + "/images/" + c.file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Without this a fixture that cannot be read would give no bytes, thus no picture, and the
    // rows that expect 0 by 0 would pass without testing anything.
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_EQ(Api::Image::size(Api::Image::load_raw_from_memory(c.mime, bytes)), c.size)
        << c.file << " as " << c.mime;
    EXPECT_EQ(Api::Image::size(Api::Image::load_from_memory(win, c.mime, bytes)), c.size)
        << c.file << " as " << c.mime;
  }
}

TEST_F(ApiWindow, AssetsLoad) {
  for (const char* name : {"bg.jpg", "but.jpg", "nocover.jpg", "icon.png"})
    EXPECT_GT(Api::Image::size(Api::Image::load(win, assets + "/" + name)).x, 0) << name;
  // Has no expectation of its own: it shows that the raw icon, as loaded from the assets, is
  // accepted without an exception.
  Api::Window::set_icon(win, Api::Image::load_raw(assets + "/icon.png"));
  EXPECT_GE(Api::Image::size(Api::Image::load(win, assets + "/but.jpg")).x, 1000);
}

TEST_F(ApiWindow, BuffersKeepTheirSizeAcrossScales) {
  set_scale(2);
  frame();
  // At scale 2 the buffer has 202 by 100 pixels for its 101 by 50 units. It remembers that scale,
  // so its size in units stays the same when the window goes back to scale 1.
  Api::buffer b = Api::Buffer::create(win, 101, 50);
  EXPECT_EQ(Api::Buffer::scale(win, b), (point{2, 2}));
  EXPECT_EQ(Api::Buffer::size(win, b), (point{101, 50}));
  Api::Draw::start(win, Api::Black);
  Api::Draw::buffered(win, b);
  EXPECT_EQ(Api::Draw::current_scale(), (point{2, 2}));
  // On black this gives a red of about 115. If the buffer were blended a second time when it is
  // drawn on the black window, about 58 would be left, which the later bound of 100 would catch.
  Api::Draw::fill(win, 0, 0, 101, 50, Api::Trans(Api::Red, 128));
  Api::Draw::fill(win, 0, 0, 10, 10, Api::White);
  Api::Draw::unbuffered(win);
  Api::Draw::finish(win);

  set_scale(1);
  frame();
  EXPECT_EQ(Api::Buffer::size(win, b), (point{101, 50}));
  Api::Draw::start(win, Api::Black);
  Api::Draw::buffer(win, 5, 5, b);
  EXPECT_TRUE(near_color(pixel(5, 5), {255, 255, 255, 255})) << show(pixel(5, 5));
  // A buffer has no alpha of its own: it covers what lies below it.
  EXPECT_GT(pixel(105, 54).r, 100) << show(pixel(105, 54));
  EXPECT_TRUE(near_color(pixel(106, 55), {0, 0, 0, 255})) << show(pixel(106, 55));
  Api::Buffer::dispose(win, b);
  // Wipes what the live buffer drew, so that a disposed one that still drew something would be
  // seen.
  Api::Draw::fill(win, 0, 0, 200, 100, Api::Black);
  Api::Draw::buffer(win, 5, 5, b);  // a disposed buffer shows nothing
  EXPECT_TRUE(near_color(pixel(5, 5), {0, 0, 0, 255})) << show(pixel(5, 5));

  // Drawing into a buffer without pixels never reaches the window.
  Api::buffer empty = Api::Buffer::create(win, 0, 10);
  EXPECT_EQ(Api::Buffer::size(win, empty), (point{0, 10}));
  Api::Draw::buffered(win, empty);
  Api::Draw::fill(win, 0, 0, 50, 50, Api::White);
  Api::Draw::unbuffered(win);
  EXPECT_TRUE(near_color(pixel(20, 20), {0, 0, 0, 255})) << show(pixel(20, 20));
  // The window must take drawing again once the target is given back, so the black pixel above was
  // not merely a window that had stopped listening.
  Api::Draw::fill(win, 20, 20, 1, 1, Api::White);
  EXPECT_TRUE(near_color(pixel(20, 20), {255, 255, 255, 255})) << show(pixel(20, 20));
  Api::Draw::finish(win);
}

// The current target's pixels, row by row (ARGB).
std::vector<Uint32> target_pixels(int w, int h) {
  // Reads whichever target is active, so call it before the target is switched back or the frame
  // ends. The flush comes first because window drawing may still be waiting.
  Api::Internal::flush_window();
  std::vector<Uint32> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  SDL_Rect r{0, 0, w, h};
  EXPECT_EQ(SDL_RenderReadPixels(sdl_renderer(), &r, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4), 0) << SDL_GetError();
  return out;
}

// The window leaves out what later opaque drawing covers. One scene, drawn on the window and
// into a buffer (where every command is carried out as it comes), gives the same pixels: opaque
// pictures partly covered (only their uncovered parts copied), one covering only inside its clip,
// mirrored and scaled ones, a translucent picture, a source outside its picture and translucent
// fills that cover nothing, text and a disc under and over them.
TEST_F(ApiWindow, CoveredDrawingIsLeftOutWithoutChangingPixels) {
  constexpr int w = 320, h = 240;
  Api::texture tile = Api::Image::load(win, assets + "/bg.jpg");
  ASSERT_EQ(Api::Image::size(tile), (point{256, 256}));
  std::vector<Uint32> half_red(64 * 64, 0x80FF0000u);
  Api::texture veil = Api::Image::load_from_memory(win, "image/png", png_of_pixels(64, 64, half_red));
  Api::font font = Api::Font::load(win, assets + "/font.ttf", 32, 128, 14, false);
  Api::buffer panel = Api::Buffer::create(win, 60, 40);
  Api::buffer reference = Api::Buffer::create(win, w, h);

  // The scene is drawn twice and must come out the same both times, so it uses nothing that
  // changes between the runs. The order of its steps matters, as each tests what lies under or
  // over another.
  auto scene = [&] {
    Api::Draw::fill(win, 5, 5, 100, 60, Api::Trans(Api::Green, 100));
    Api::Draw::text(win, 10, 10, 14, Api::White, font, "under the tile");
    Api::Draw::text(win, 170, 60, 14, Api::Yellow, font, "beside the clip");
    // At (-100, -120) the 256 by 256 tile reaches column 155 and row 135 of the window, so it
    // hides the green fill and the first text completely. They may be left out without a trace.
    Api::Draw::image(win, -100, -120, 1.0f, tile);
    Api::Draw::image(win, 150, 100, 1.0f, tile);
    Api::Draw::buffer(win, 40, 40, panel);  // covers part of the first tile
    Api::Draw::clip(win, 200, 20, 30, 30);
    Api::Draw::image(win, 180, 0, 1.0f, tile);  // covers only what the clip lets through
    Api::Draw::unclip(win);
    // A negative source width mirrors the picture. The target box is still an ordinary one, and
    // the fill after it covers part of it.
    Api::Draw::image_part(win, 0, 150, 100, 60, 10, 20, -100, 60, tile);
    Api::Draw::fill(win, 10, 160, 50, 30, Api::RGB(0x204080));
    Api::Draw::image(win, 230, 150, 0.25f, tile);
    Api::Draw::text(win, 250, 70, 14, Api::White, font, "kept");
    // The part starts at 300 in a picture of 256, so it has no pixels to show. It must not count
    // as covering its box, or the text "kept" beneath would vanish.
    Api::Draw::image_part(win, 240, 60, 60, 40, 300, 300, 60, 40, tile);  // a source outside the picture
    Api::Draw::image(win, 120, 120, 1.0f, veil);
    Api::Draw::gradient_circ(win, 60, 60, 80, 80, Api::Trans(Api::White, 180), Api::Trans(Api::White, 0));
    Api::Draw::text(win, 160, 200, 14, Api::Black, font, "over everything");
    Api::Draw::fill(win, 250, 10, 60, 30, Api::White);
  };

  // The panel: blue with a white stripe.
  Api::Draw::start(win, Api::Black);
  Api::Draw::buffered(win, panel);
  Api::Draw::fill(win, 0, 0, 60, 40, Api::Blue);
  Api::Draw::fill(win, 0, 15, 60, 10, Api::White);
  Api::Draw::buffered(win, reference);
  // A buffer is not cleared by the frame's start, so it gets the background by a fill, the same
  // grey with which the window's frame begins.
  Api::Draw::fill(win, 0, 0, w, h, Api::Gray(24));
  scene();
  // Read while the reference is still the target. After unbuffered the same call would return the
  // window's pixels.
  std::vector<Uint32> want = target_pixels(w, h);
  Api::Draw::unbuffered(win);
  Api::Draw::finish(win);

  Api::Draw::start(win, Api::Gray(24));
  scene();
  std::vector<Uint32> got = target_pixels(w, h);
  Api::Draw::finish(win);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Uint32 a = got[static_cast<std::size_t>(y * w + x)], b = want[static_cast<std::size_t>(y * w + x)];
      // The comparison is exact, alpha included. All differences are counted and the first five
      // reported.
      if (a != b && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << a << ", not " << b;
    }
  EXPECT_EQ(wrong, 0);
  Api::Buffer::dispose(win, panel);
  Api::Buffer::dispose(win, reference);
}

// What waits on the window's list shows a buffer or a picture as they were when drawn, even when
// the buffer is drawn into again or the picture released later in the frame.
TEST_F(ApiWindow, WaitingDrawingKeepsWhatItShows) {
  Api::buffer b = Api::Buffer::create(win, 40, 40);
  Api::Draw::start(win, Api::Black);
  Api::Draw::buffered(win, b);
  Api::Draw::fill(win, 0, 0, 40, 40, Api::RGB(0xFF0000));
  Api::Draw::unbuffered(win);
  Api::Draw::buffer(win, 0, 0, b);
  // The first copy of the buffer may still be waiting in the window's list. Drawing into the
  // buffer now must not change it, so the first copy has to stay red and the second one become
  // blue.
  Api::Draw::buffered(win, b);
  Api::Draw::fill(win, 0, 0, 40, 40, Api::RGB(0x0000FF));
  Api::Draw::unbuffered(win);
  Api::Draw::buffer(win, 50, 0, b);
  {
    // The inner block ends the picture's life while the drawing that uses it may still wait. One
    // green pixel at 40 times its size covers columns 100 to 139.
    Api::texture t = Api::Image::load_from_memory(win, "image/png", png_of_pixels(1, 1, {0xFF00FF00u}));
    Api::Draw::image(win, 100, 0, 40.0f, t);
  }  // released here, before the frame is presented
  Api::Draw::fill(win, 0, 0, 1, 1, Api::Trans(Api::White, 128));  // after the flushes
  EXPECT_EQ(pixel(20, 20), (Api::rgba{255, 0, 0, 255})) << show(pixel(20, 20));
  EXPECT_EQ(pixel(70, 20), (Api::rgba{0, 0, 255, 255})) << show(pixel(70, 20));
  EXPECT_EQ(pixel(120, 20), (Api::rgba{0, 255, 0, 255})) << show(pixel(120, 20));
  EXPECT_TRUE(near_color(pixel(0, 0), {255, 128, 128, 255}, 2)) << show(pixel(0, 0));
  Api::Draw::finish(win);
  Api::Buffer::dispose(win, b);
}

// The renderer belongs to the main thread: what another thread releases waits for the next frame
// start, and what the main thread releases goes at once.
class ApiThreads : public ApiWindow {};

TEST_F(ApiThreads, TexturesReleasedOnOtherThreadsGoAtTheNextFrameStart) {
  const std::string png = png_of_pixels(1, 1, {0xFFFF0000});
  // The counter tells how many releases wait. It has to start at zero for the sums below, which
  // the frames run by SetUp see to.
  ASSERT_EQ(Api::Internal::released_textures(), 0u);
  std::vector<Api::texture> textures;
  for (int i = 0; i < 8; ++i) textures.push_back(Api::Image::load_from_memory(win, "image/png", png));
  Api::buffer b = Api::Buffer::create(win, 10, 10);
  Api::buffer disposed = Api::Buffer::create(win, 10, 10);
  // Half of the textures and the buffer lose their last reference on workers, at once.
  std::vector<std::thread> workers;
  // The reference is moved into the thread's function and dropped there, so the last release
  // happens on the worker. The vector keeps an empty entry, and clearing it later releases only
  // the other four.
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([t = std::move(textures[i])]() mutable { t.reset(); });
  workers.emplace_back([target = std::move(b.target)]() mutable { target.reset(); });
  workers.emplace_back([&disposed] { Api::Buffer::dispose(win, disposed); });
  for (auto& w : workers) w.join();
  // Four textures, the target taken out of one buffer and the buffer disposed of on a worker make
  // six.
  EXPECT_EQ(Api::Internal::released_textures(), 6u);
  textures.clear();  // the main thread's own releases do not wait
  EXPECT_EQ(Api::Internal::released_textures(), 6u);
  frame();
  EXPECT_EQ(Api::Internal::released_textures(), 0u);
}

TEST_F(ApiWindow, KeysPressRepeatAndRelease) {
  const Api::key a = Api::key::Char('a');
  push_key(SDL_SCANCODE_A, true);
  frame();
  EXPECT_TRUE(Api::Key::is_pressed(a));
  EXPECT_TRUE(Api::Key::is_down(a));
  EXPECT_FALSE(Api::Key::is_repeated(a));
  // A held key sends further key-down events marked as repeats. They count as repeated and not as
  // pressed, so an action bound to the press runs once.
  push_key(SDL_SCANCODE_A, true, true);
  frame();
  EXPECT_FALSE(Api::Key::is_pressed(a));
  EXPECT_TRUE(Api::Key::is_repeated(a));
  EXPECT_TRUE(Api::Key::is_pressed_or_repeated(a));
  push_key(SDL_SCANCODE_A, false);
  frame();
  EXPECT_TRUE(Api::Key::is_released(a));
  EXPECT_FALSE(Api::Key::is_down(a));
  frame();
  EXPECT_FALSE(Api::Key::is_released(a));

  // A tap inside one frame is seen pressed, then released in the next frame.
  push_key(SDL_SCANCODE_RETURN, true);
  push_key(SDL_SCANCODE_RETURN, false);
  frame();
  EXPECT_TRUE(Api::Key::is_pressed(Api::key::Return));
  EXPECT_FALSE(Api::Key::is_released(Api::key::Return));
  frame();
  EXPECT_TRUE(Api::Key::is_released(Api::key::Return));
  EXPECT_FALSE(Api::Key::is_down(Api::key::Return));
  EXPECT_FALSE(Api::Key::is_down(Api::key::None));
}

// The keypad's plus and minus are the + and − keys, alone and with Command.
TEST_F(ApiWindow, KeypadPlusAndMinusAnswerForTheSigns) {
  struct Case {
    SDL_Scancode code;
    int sign;
    bool command;
  };
  const SDL_Scancode command_key = Api::is_mac ? SDL_SCANCODE_LGUI : SDL_SCANCODE_LCTRL;
  const Case cases[] = {{SDL_SCANCODE_KP_PLUS, '+', false}, {SDL_SCANCODE_KP_MINUS, '-', false},
                        {SDL_SCANCODE_KP_PLUS, '+', true},  {SDL_SCANCODE_KP_MINUS, '-', true},
                        {SDL_SCANCODE_EQUALS, '+', false},  {SDL_SCANCODE_MINUS, '-', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.sign)) + (c.command ? " with Command" : ""));
    const Api::key sign = Api::key::Char(c.sign);
    // An empty list does not mean "do not care": it asks that no modifier is held.
    const std::vector<Api::modifier> mods = c.command ? std::vector{Api::modifier::Command} : std::vector<Api::modifier>{};
    if (c.command) push_key(command_key, true);
    push_key(c.code, true);
    frame();
    EXPECT_TRUE(Api::Key::is_pressed(sign));
    EXPECT_TRUE(Api::Key::is_down(sign));
    push_key(c.code, true, true);
    frame();
    EXPECT_TRUE(Api::Key::is_repeated(sign));
    push_key(c.code, false);
    frame();
    EXPECT_TRUE(Api::Key::is_released(sign));
    // Command is still held in the frame of the release, because its own key-up is pushed
    // afterwards.
    EXPECT_TRUE(Api::Key::are_modifiers_down(mods));
    EXPECT_FALSE(Api::Key::is_down(sign));
    if (c.command) push_key(command_key, false);
    frame();
  }
  // The keypad's plus is not the equals sign that shares the main key.
  push_key(SDL_SCANCODE_KP_PLUS, true);
  frame();
  EXPECT_FALSE(Api::Key::is_pressed(Api::key::Char('=')));
  push_key(SDL_SCANCODE_KP_PLUS, false);
  frame();
}

// The set must match exactly: one modifier too many makes the answer false just as one too few
// does. Either key of a pair counts, as the right Shift shows.
TEST_F(ApiWindow, ModifierSets) {
  using Api::modifier;
  EXPECT_TRUE(Api::Key::are_modifiers_down({}));
  push_key(SDL_SCANCODE_RSHIFT, true);
  frame();
  EXPECT_TRUE(Api::Key::is_modifier_down(modifier::Shift));
  EXPECT_FALSE(Api::Key::are_modifiers_down({}));
  EXPECT_TRUE(Api::Key::are_modifiers_down({modifier::Shift}));
  push_key(Api::is_mac ? SDL_SCANCODE_LGUI : SDL_SCANCODE_LCTRL, true);
  frame();
  EXPECT_FALSE(Api::Key::are_modifiers_down({modifier::Shift}));
  EXPECT_TRUE(Api::Key::are_modifiers_down({modifier::Command, modifier::Shift}));
  EXPECT_FALSE(Api::Key::are_modifiers_down({modifier::Command, modifier::Shift, modifier::Alt}));
  // The keys must be up again at the end, since later tests find the same key state and the
  // fixture does not clear it.
  push_key(SDL_SCANCODE_RSHIFT, false);
  push_key(Api::is_mac ? SDL_SCANCODE_LGUI : SDL_SCANCODE_LCTRL, false);
  frame();
  EXPECT_TRUE(Api::Key::are_modifiers_down({}));
}

// A chord shorter than a frame is one keystroke with the modifiers held at its press, however
// its events fall on the frames: Ctrl+Q is seen released once, with Ctrl held then.
TEST_F(ApiWindow, ShortChordKeepsItsModifiersThroughItsRelease) {
  using Api::modifier;
  const SDL_Scancode ctrl = Api::is_mac ? SDL_SCANCODE_LGUI : SDL_SCANCODE_LCTRL, q = SDL_SCANCODE_Q;
  struct event {
    SDL_Scancode code;
    bool down;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<event>> frames;  // the events that each frame takes
  };
  const Case cases[] = {
      {"all in one frame", {{{ctrl, true}, {q, true}, {q, false}, {ctrl, false}}}},
      {"both up in the next frame", {{{ctrl, true}, {q, true}}, {{q, false}, {ctrl, false}}}},
      {"Ctrl up in the next frame", {{{ctrl, true}, {q, true}, {q, false}}, {{ctrl, false}}}},
      {"Ctrl down a frame early", {{{ctrl, true}}, {{q, true}, {q, false}, {ctrl, false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fired = 0, pressed = 0;
    // Two more frames than the row lists: a release in the same frame as its press is seen a frame
    // later, and the modifiers have to be gone by the end.
    for (std::size_t i = 0; i < c.frames.size() + 2; ++i) {
      if (i < c.frames.size())
        for (const event& e : c.frames[i]) push_key(e.code, e.down);
      frame();
      // True only if Command is held and nothing else. Counting presses and releases together with
      // it shows both a shortcut that was lost and one that fired twice.
      const bool ctrl_only = Api::Key::are_modifiers_down({modifier::Command});
      pressed += Api::Key::is_pressed(Api::key::Char('q')) && ctrl_only;
      fired += Api::Key::is_released(Api::key::Char('q')) && ctrl_only;
    }
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(Api::Key::are_modifiers_down({}));
    EXPECT_FALSE(Api::Key::is_down(Api::key::Char('q')));
  }
}

TEST_F(ApiWindow, TypedCharacters) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The literal is split because a hex escape takes in all hex digits that follow it: the letter a
  // after \xAC would become part of the number. The text holds characters of 2, 3, 1 and 4 bytes.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", "\xC3\xA9\xE2\x82\xAC" "a\xF0\x9F\x8E\xB5");
  push(e);
  frame();
  // Each call takes one character off the frame's queue, and zero says that it is empty. One event
  // may thus feed several calls.
  EXPECT_EQ(Api::Key::char_(), U'\u00E9');
  EXPECT_EQ(Api::Key::char_(), U'\u20AC');
  EXPECT_EQ(Api::Key::char_(), U'a');
  EXPECT_EQ(Api::Key::char_(), U'\U0001F3B5');
  EXPECT_EQ(Api::Key::char_(), U'\0');
  frame();
  EXPECT_EQ(Api::Key::char_(), U'\0');  // characters belong to one frame
}

TEST_F(ApiWindow, DoubleClickAndDrag) {
  using Api::button;
  push_motion(50, 50);
  frame();
  push_button(SDL_BUTTON_LEFT, true, 50, 50);
  push_button(SDL_BUTTON_LEFT, false, 50, 50);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_TRUE(Api::Mouse::is_pressed(button::Left));
  EXPECT_FALSE(Api::Mouse::is_double_click(button::Left));
  Api::Draw::finish(win);
  // The pointer moves in a frame of its own before the second press, so the press itself comes
  // without motion and is not taken for a drag. Two units away is still near enough for a double
  // click.
  push_motion(52, 50);
  frame();
  push_button(SDL_BUTTON_LEFT, true, 52, 50);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_TRUE(Api::Mouse::is_pressed(button::Left));
  EXPECT_TRUE(Api::Mouse::is_double_click(button::Left));
  EXPECT_EQ(Api::Mouse::pos(win), (point{52, 50}));
  EXPECT_FALSE(Api::Mouse::is_drag(button::Left));
  Api::Draw::finish(win);
  frame();
  EXPECT_FALSE(Api::Mouse::is_drag(button::Left));  // held without moving
  push_motion(53, 50);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_TRUE(Api::Mouse::is_drag(button::Left));
  // The pointer went from 52 to 53. The window did not move, so the motion on the screen is the
  // same as within the window.
  EXPECT_EQ(Api::Mouse::delta(win), (point{1, 0}));
  EXPECT_EQ(Api::Mouse::screen_delta(win), (point{1, 0}));
  Api::Draw::finish(win);
  push_button(SDL_BUTTON_LEFT, false, 53, 50);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_TRUE(Api::Mouse::is_released(button::Left));
  EXPECT_FALSE(Api::Mouse::is_drag(button::Left));
  EXPECT_TRUE(Api::Mouse::is_double_click(button::Left));  // kept until the next press
  Api::Draw::finish(win);
}

// A window moved under a still pointer, with no pointer event since, is no pointer motion: on
// the screen the pointer stays where it was, and a press held meanwhile is no drag. The next
// event places the pointer in the window where it is now.
TEST_F(ApiWindow, AWindowMovedUnderAStillPointerIsNoPointerMotion) {
  using Api::button;
  push_motion(50, 50);
  frame();
  push_button(SDL_BUTTON_LEFT, true, 50, 50);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_EQ(Api::Mouse::screen_pos(win), (point{50, 50}));
  // The window moves by (30, 20) and the pointer stays, so within the window it is now at (20,
  // 30). Adding the new window position to the old pointer position would give (80, 70), a jump
  // that never happened.
  Api::Window::set_pos(win, 30, 20);
  Api::Draw::finish(win);
  for (int i = 0; i < 2; ++i) {
    Api::Draw::start(win, Api::Black);
    EXPECT_EQ(Api::Window::pos(win), (point{30, 20}));
    EXPECT_EQ(Api::Mouse::screen_pos(win), (point{50, 50})) << i;
    EXPECT_EQ(Api::Mouse::screen_delta(win), (point{0, 0})) << i;
    EXPECT_FALSE(Api::Mouse::is_drag(button::Left)) << i;
    Api::Draw::finish(win);
  }
  // Within the moved window (25, 35) is (55, 55) on the screen, so the pointer really moved by (5,
  // 5), and now the held button makes it a drag.
  push_motion(25, 35);
  frame();
  Api::Draw::start(win, Api::Black);
  EXPECT_EQ(Api::Mouse::screen_pos(win), (point{55, 55}));
  EXPECT_EQ(Api::Mouse::screen_delta(win), (point{5, 5}));
  EXPECT_TRUE(Api::Mouse::is_drag(button::Left));
  Api::Draw::finish(win);
  push_button(SDL_BUTTON_LEFT, false, 25, 35);
  frame();
}

TEST_F(ApiWindow, WheelStepIsPerFrame) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 1;
  // The step is given in both the whole and the precise field, so it is 1 whichever of them is
  // read. The two events of the frame add up to 2.
  e.wheel.preciseY = 1.0f;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  push(e);
  push(e);
  frame();
  EXPECT_EQ(Api::Mouse::wheel(win), (std::pair<float, float>{0.0f, 2.0f}));
  frame();
  EXPECT_EQ(Api::Mouse::wheel(win), (std::pair<float, float>{0.0f, 0.0f}));
}

// A cursor is a request for the next frame and lasts for that one alone. Whoever wants it to stay
// must ask again in each frame, otherwise it falls back to the default.
TEST_F(ApiWindow, CursorShowsForOneFrame) {
  Api::Draw::start(win, Api::Black);
  Api::Mouse::set_cursor(win, Api::cursor::Point);
  EXPECT_EQ(Api::Mouse::shown_cursor(), Api::cursor::Default);
  Api::Draw::finish(win);
  Api::Draw::start(win, Api::Black);
  EXPECT_EQ(Api::Mouse::shown_cursor(), Api::cursor::Point);
  Api::Draw::finish(win);
  frame();
  EXPECT_EQ(Api::Mouse::shown_cursor(), Api::cursor::Default);
}

TEST_F(ApiWindow, DroppedFilesLastOneFrame) {
  auto drop = [](Uint32 type, const char* file) {
    SDL_Event e{};
    e.type = type;
    // With SDL 2 whoever receives a drop event frees the file name with SDL_free, so it must come
    // from SDL's own allocator and not be a literal.
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    push(e);
  };
  drop(SDL_DROPBEGIN, nullptr);
  drop(SDL_DROPFILE, "/music/a b.flac");
  drop(SDL_DROPFILE, "/music/Ölja/");
  drop(SDL_DROPCOMPLETE, nullptr);
  frame();
  Api::Draw::start(win, Api::Black);
  const std::vector<std::string> want{"/music/a b.flac", "/music/Ölja/"};
  // Reading the list does not use it up, unlike typed characters: a second call in the same frame
  // gives the same files. The folder keeps its trailing slash.
  EXPECT_EQ(Api::Files::dropped(win), want);
  EXPECT_EQ(Api::Files::dropped(win), want);
  Api::Draw::finish(win);
  Api::Draw::start(win, Api::Black);
  EXPECT_TRUE(Api::Files::dropped(win).empty());
  Api::Draw::finish(win);
}

TEST_F(ApiWindow, ClipboardRoundTrip) {
  const std::string text = "#EXTM3U\n/music/Ölja.mp3\n";
  Api::Clipboard::write(win, text);
  EXPECT_EQ(Api::Clipboard::read(win), text);
  // An empty clipboard text reads as nothing at all, so callers need not tell an empty string from
  // no string.
  Api::Clipboard::write(win, "");
  EXPECT_EQ(Api::Clipboard::read(win), std::nullopt);
}

TEST_F(ApiWindow, CloseRequest) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  push(e);
  frame();
  EXPECT_TRUE(Api::Window::closed(win));
}

// ---------------------------------------------------------------------------------------------
// The test script: fed commands arrive as ordinary input. Frame 0 of a feed is the frame after
// the one that runs next (whose input was already taken).

void start() { Api::Draw::start(win, Api::Black); }
void finish() { Api::Draw::finish(win); }

// Script tests step through numbered frames and need no real time, so they run without a frame
// limit. TearDown drops commands that are still waiting, which would otherwise act in a later
// test, and sets the limit back to 60.
class ApiScript : public ApiWindow {
 protected:
  void SetUp() override {
    ApiWindow::SetUp();
    Api::Window::set_target_fps(win, 0);
  }
  void TearDown() override {
    Api::Script::clear();
    Api::Window::set_target_fps(win, 60);
  }
};

TEST_F(ApiScript, PointerAndButtons) {
  using Api::button;
  // The frame that runs next does not see the script; the start after it is frame 0. A click needs
  // two frames: it moves the pointer and presses in frame 3, and the release shows in frame 4.
  Api::Script::feed("0 move 30 40\n1 down left\n2 up left\n3 click right 5 6\n");
  frame();
  start();
  EXPECT_EQ(Api::Mouse::pos(win), (point{30, 40}));
  EXPECT_FALSE(Api::Mouse::is_down(button::Left));
  finish();
  start();
  EXPECT_TRUE(Api::Mouse::is_pressed(button::Left));
  finish();
  start();
  EXPECT_TRUE(Api::Mouse::is_released(button::Left));
  EXPECT_FALSE(Api::Mouse::is_down(button::Left));
  finish();
  start();
  EXPECT_EQ(Api::Mouse::pos(win), (point{5, 6}));
  EXPECT_TRUE(Api::Mouse::is_pressed(button::Right));
  finish();
  start();
  EXPECT_TRUE(Api::Mouse::is_released(button::Right));
  finish();
}

TEST_F(ApiScript, DoubleClick) {
  using Api::button;
  Api::Script::feed("0 double 60 70\n");
  frame();
  bool doubled = false;
  // Looks for a press that counts as a double click anywhere in four frames, without fixing the
  // frame in which it falls. The button must be up at the end.
  for (int i = 0; i < 4; ++i) {
    start();
    doubled = doubled || (Api::Mouse::is_pressed(button::Left) && Api::Mouse::is_double_click(button::Left));
    finish();
  }
  EXPECT_TRUE(doubled);
  EXPECT_FALSE(Api::Mouse::is_down(button::Left));
}

TEST_F(ApiScript, KeyChordHoldsItsModifiersThroughTheRelease) {
  using Api::modifier;
  const Api::key l = Api::key::Char('l');
  Api::Script::feed("0 key Ctrl+Shift+L\n");
  frame();
  start();
  EXPECT_TRUE(Api::Key::is_pressed(l));
  // Ctrl in a script stands for the Command modifier, whichever key that is on the platform. The
  // modifiers outlast the letter's release, because shortcuts that act on the release look at them
  // then.
  EXPECT_TRUE(Api::Key::are_modifiers_down({modifier::Command, modifier::Shift}));
  finish();
  start();
  EXPECT_TRUE(Api::Key::is_released(l));
  EXPECT_TRUE(Api::Key::are_modifiers_down({modifier::Command, modifier::Shift}));
  finish();
  start();
  EXPECT_TRUE(Api::Key::are_modifiers_down({}));
  finish();
}

TEST_F(ApiScript, KeyNames) {
  struct Case {
    const char* name;
    Api::key key;
  };
  // In "Alt++" the first plus joins the parts and the second is the key. That key also bears the
  // equals sign, so the press is found as Char('=').
  const Case cases[] = {
      {"Space", Api::key::Char(' ')},      {"Return", Api::key::Return},
      {"Enter", Api::key::Enter},          {"Escape", Api::key::Escape},
      {"Tab", Api::key::Tab},              {"Insert", Api::key::Insert},
      {"Delete", Api::key::Delete},        {"Backspace", Api::key::Backspace},
      {"Left", Api::key::Arrow(Api::direction::Left)}, {"F5", Api::key::F(5)},
      {"a", Api::key::Char('a')},          {"Alt++", Api::key::Char('=')},
  };
  for (const Case& c : cases) {
    Api::Script::feed(std::string("0 key ") + c.name + "\n");
    frame();
    start();
    EXPECT_TRUE(Api::Key::is_pressed(c.key)) << c.name;
    finish();
    // Two frames let the release and then the modifiers pass, so that the next name starts with no
    // key held.
    frame();
    frame();
  }
}

TEST_F(ApiScript, TextWheelAndDrop) {
  // Three commands share frame 0 and all show in it. The two spaces in the text must survive the
  // splitting of the line, and the drop also moves the pointer to where it lands.
  Api::Script::feed("0 text h\xC3\xA9llo  w\n0 wheel 1 -2\n0 drop 7 8 /m/a.wav /m/b\n");
  frame();
  start();
  std::u32string typed;
  for (char32_t c; (c = Api::Key::char_()) != U'\0';) typed += c;
  EXPECT_EQ(typed, U"h\u00E9llo  w");
  EXPECT_EQ(Api::Mouse::wheel(win), (std::pair<float, float>{1.0f, -2.0f}));
  EXPECT_EQ(Api::Mouse::pos(win), (point{7, 8}));
  EXPECT_EQ(Api::Files::dropped(win), (std::vector<std::string>{"/m/a.wav", "/m/b"}));
  finish();
}

TEST_F(ApiScript, LongTextArrivesWhole) {
  std::string text(40, 'x');
  text += "\xE2\x82\xAC";  // a character that would straddle the event's 31 bytes
  text += std::string(30, 'y');
  Api::Script::feed("0 text " + text + "\n");
  frame();
  start();
  std::u32string typed;
  for (char32_t c; (c = Api::Key::char_()) != U'\0';) typed += c;
  // The text has 71 characters in 73 bytes, more than two events of 31 bytes can carry. The pieces
  // must arrive in one frame, in order and with no character cut in two.
  EXPECT_EQ(typed, std::u32string(40, U'x') + U"\u20AC" + std::u32string(30, U'y'));
  finish();
}

TEST_F(ApiScript, BadLinesAddNothing) {
  const char* const bad[] = {"x move 1 2",  "0 move 1",        "0 fly",       "0 key Ctrl+Nope",
                             "0 key Ctrl+", "0 click middle 1 2", "0 signal KILL", "0 text",
                             "-1 close",    "0 wheel a 1",     "0 drop 1 2",  "0 shot"};
  for (const char* line : bad) {
    try {
      // The faulty line comes fourth, after a good command, a comment and an empty line, so the
      // number in the message shows that all lines count. The good command must not be queued
      // either: a script is taken whole or not at all.
      Api::Script::feed(std::string("0 move 99 98\n# a comment\n\n") + line + "\n");
      ADD_FAILURE() << "accepted: " << line;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("line 4: ") + line), std::string::npos) << e.what();
    }
  }
  frame();
  frame();
  EXPECT_NE(Api::Mouse::pos(win), (point{99, 98}));
}

TEST_F(ApiScript, ThrowShotWindowAndHangup) {
  Test_support::Temp_dir dir;
  std::string png = dir / "shot.png";
  Api::Script::feed("0 window\n0 shot " + png + "\n1 throw\n2 signal HUP\n");
  // The window command prints the number of the frame it runs in. The counter goes up by one with
  // the next frame, so frame 0 of the script has the present count plus one.
  int next = Api::Draw::frame(win) + 1;
  frame();
  ::testing::internal::CaptureStdout();
  frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "window " + std::to_string(next) + " shown 0 0 320 240\n");
  SDL_Surface* shot = IMG_Load(png.c_str());
  ASSERT_NE(shot, nullptr) << IMG_GetError();
  EXPECT_EQ(shot->w, 320);
  EXPECT_EQ(shot->h, 240);
  SDL_FreeSurface(shot);

  // The throw comes out of Draw::start, so this frame is never finished. The next frame must
  // nevertheless start and end normally.
  EXPECT_THROW(start(), std::runtime_error);
  frame();  // the throw is used up; the hang-up was raised as this frame ended
  // The hang-up signal does not end the process here; it shows as a request to close the window.
  EXPECT_TRUE(Api::Window::closed(win));
}

// ---------------------------------------------------------------------------------------------
// A screenshot under a real X server (Xvfb): every primitive and some text in one frame, saved
// as api_screenshot.png in the test's working folder (the build tree) for CI to keep.

const char* const screenshot_env = "VESK_API_SCREENSHOT";

// Runs in the child process only, with a real X display. It draws one frame, checks two pixels and
// writes the picture that the parent looks at afterwards.
void draw_screenshot(const std::string& path) {
  Api::Window::init(20, 20, 480, 320, "Vesk screenshot");
  Api::Draw::start(win, Api::Gray(24));
  Api::texture bg = Api::Image::load(win, assets + "/bg.jpg");
  for (int y = 0; y < 320; y += Api::Image::size(bg).y)
    for (int x = 0; x < 480; x += Api::Image::size(bg).x) Api::Draw::image(win, x, y, 1.0f, bg);
  Api::Draw::fill(win, 10, 10, 60, 30, Api::RGB(0x78CFEB));
  Api::Draw::rect(win, 80, 10, 60, 30, Api::White);
  Api::Draw::gradient(win, 150, 10, 100, 30, Api::Red, Api::orientation::Horizontal, Api::Blue);
  Api::Draw::gradient(win, 260, 10, 60, 30, Api::Yellow, Api::orientation::Vertical, Api::Trans(Api::Yellow, 0));
  Api::Draw::fill_circ(win, 10, 50, 60, 40, Api::Green);
  Api::Draw::circ(win, 80, 50, 40, 40, Api::Orange);
  Api::Draw::gradient_circ(win, 130, 50, 40, 40, Api::Trans(Api::White, 200), Api::Trans(Api::White, 0));
  Api::Draw::tri(win, 180, 90, 220, 90, 200, 50, Api::Red);
  for (auto [i, d] : {std::pair{0, Api::direction::Up}, {1, Api::direction::Down}, {2, Api::direction::Left}, {3, Api::direction::Right}})
    Api::Draw::arrow(win, 230 + 22 * i, 55, 18, 18, Api::White, d);
  std::vector<float> wave;
  // The wave is a flat list of x and y, one point every four units from 0 to 460, which makes 116
  // points. It is drawn twice, thick and thin, one on top of the other.
  for (int x = 0; x <= 460; x += 4) wave.insert(wave.end(), {10.0f + static_cast<float>(x), 110.0f + 12.0f * std::sin(static_cast<float>(x) / 20.0f)});
  Api::Draw::spline(win, wave, 2.0f, Api::RGB(0xFEF46D));
  Api::Draw::spline(win, wave, 0.5f, Api::White);
  Api::Draw::clip(win, 340, 50, 40, 40);
  Api::Draw::fill_circ(win, 330, 40, 60, 60, Api::RGB(0xD35C6D));
  Api::Draw::unclip(win);
  Api::texture cover = Api::Image::load(win, assets + "/nocover.jpg");
  Api::Draw::image_part(win, 390, 10, 80, 80, 0, 0, Api::Image::size(cover).x, Api::Image::size(cover).y, cover);
  Api::buffer b = Api::Buffer::create(win, 100, 40);
  Api::Draw::buffered(win, b);
  Api::Draw::fill(win, 0, 0, 100, 40, Api::Gray(60));
  Api::Draw::gradient(win, 0, 0, 100, 40, Api::Trans(Api::Blue, 255), Api::orientation::Vertical, Api::Trans(Api::Blue, 0));
  Api::Draw::unbuffered(win);
  Api::Draw::buffer(win, 370, 270, b);
  // The range of 10240 takes in the arrows, U+2190 and U+2192 being 8592 and 8594. The small font
  // stops at 128, so its text keeps to ASCII; other characters would come out as '?'.
  Api::font plain = Api::Font::load(win, assets + "/font.ttf", 32, 10240, 16, false);
  Api::font sdf = Api::Font::load(win, assets + "/font.ttf", 32, 10240, 16, true);
  Api::font small = Api::Font::load(win, assets + "/font.ttf", 32, 128, 9, true);
  Api::Draw::text(win, 10, 140, 16, Api::RGB(0x78CFEB), plain, "Plain: The quick brown fox jumps \u2192 \u00D6lja 12:34");
  Api::Draw::text(win, 10, 165, 16, Api::RGB(0x78CFEB), sdf, "Distance field: The quick brown fox \u2190 \u00D6lja");
  Api::Draw::text(win, 10, 190, 9, Api::White, small, "Small distance-field text at nine units, threshold 0.45");
  Api::Draw::text(win, 10, 210, 32, Api::White, sdf, "Vesk 0:00");
  // The frame drawn around the text uses the measured width, so the picture shows at a glance
  // whether measuring and drawing agree.
  int w = Api::Draw::text_width(win, sdf, 32, "Vesk 0:00");
  Api::Draw::rect(win, 10, 210, w, 32, Api::Trans(Api::Red, 160));

  SDL_Renderer* r = sdl_renderer();
  int ow = 0, oh = 0;
  // The size is asked from the renderer because the surface must hold its pixels, and these need
  // not equal the window's units.
  SDL_GetRendererOutputSize(r, &ow, &oh);
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, ow, oh, 32, SDL_PIXELFORMAT_ARGB8888);
  Api::Internal::flush_window();
  // Read before the frame is finished: once it is presented, SDL no longer promises what the back
  // buffer holds.
  ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch), 0) << SDL_GetError();
  EXPECT_TRUE(near_color(pixel(40, 25), {0x78, 0xCF, 0xEB, 255})) << show(pixel(40, 25));
  EXPECT_TRUE(near_color(pixel(40, 70), {0, 228, 48, 255})) << show(pixel(40, 70));
  ASSERT_EQ(IMG_SavePNG(shot, path.c_str()), 0) << IMG_GetError();
  SDL_FreeSurface(shot);
  Api::Draw::finish(win);
  std::printf("video driver %s, renderer %s\n", SDL_GetCurrentVideoDriver(), [&] {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r, &info);
    return info.name;
  }());
}

TEST(ApiScreenshot, EveryPrimitiveUnderXvfb) {
  // The test plays two parts. Without the variable it is the parent, which sets up the X server;
  // with it, it is the child that the parent started, and it only draws.
  if (const char* path = std::getenv(screenshot_env)) return draw_screenshot(path);

  int fds[2];
  // With -displayfd the X server picks a free display by itself and writes its number and a line
  // break to this pipe, so no number has to be guessed and parallel runs do not collide.
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  pid_t xvfb = Test_support::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, env);
  // The parent must give up its own write end. Otherwise the pipe would stay open when the server
  // dies, and the loop below would wait for its time limit instead of seeing the end.
  close(fds[1]);
  if (xvfb < 0) {
    close(fds[0]);
    GTEST_SKIP() << "Xvfb is not installed";
  }
  std::string display;
  pollfd p{fds[0], POLLIN, 0};
  // Reads byte by byte up to the line break. Each wait is limited to 20 seconds, so a server that
  // says nothing leads to a skipped test and not to a hang.
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    display += c;
  }
  close(fds[0]);
  if (display.empty()) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    GTEST_SKIP() << "Xvfb did not start";
  }

  const std::string out = (std::filesystem::current_path() / "api_screenshot.png").string();
  // A picture left by an earlier run could otherwise pass for the result of this one.
  std::filesystem::remove(out);
  std::vector<std::string> child_env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";  // the X and GL libraries keep what they allocate
  for (const auto& e : env) {
    // These variables are taken out so that the child gets one value for each of them. The
    // sanitizer's options are extended rather than replaced: a later entry overrides an earlier
    // one, so leak detection goes off and the rest stays.
    if (e.rfind("DISPLAY=", 0) == 0 || e.rfind("SDL_VIDEODRIVER=", 0) == 0 || e.rfind("ASAN_OPTIONS=", 0) == 0) {
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) asan = e + ":detect_leaks=0";
      continue;
    }
    child_env.push_back(e);
  }
  // The GL driver would keep its shader cache in the user's cache folder: a test leaves none.
  child_env.insert(child_env.end(), {"DISPLAY=:" + display, "SDL_VIDEODRIVER=x11",
                                     std::string(screenshot_env) + "=" + out, asan,
                                     "MESA_SHADER_CACHE_DISABLE=true"});
  // The program starts itself again, found through Linux's /proc, limited to this suite.
  // SDL_VIDEODRIVER is already set there, so the headless default at the top of this program does
  // not replace it.
  pid_t child = Test_support::spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ApiScreenshot.*"}, child_env);
  // If the child cannot be started, the status stays -1, which does not read as a normal exit, so
  // the assertion below fails as it should.
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  // The server is stopped and reaped before the assertion, because a failed ASSERT returns at once
  // and would leave it running.
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the drawing process failed: " << status;
  SDL_Surface* saved = IMG_Load(out.c_str());
  ASSERT_NE(saved, nullptr) << IMG_GetError();
  EXPECT_EQ(saved->w, 480);
  EXPECT_EQ(saved->h, 320);
  SDL_FreeSurface(saved);
}

}  // namespace
