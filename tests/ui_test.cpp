/*
 * Exercises the immediate-mode toolkit one frame at a time: a driver queues pointer, key and wheel
 * input, `d.frame(...)` runs a callback inside a frame, and the test then looks at what the widget
 * calls returned, at the fields of `d.ui`, at pixels or at the window's place and size. Input has
 * to be queued before the frame that is to see it, so the number and order of `frame` calls is
 * part of what each test states. The press origin, the drag state and the taken flag in `d.ui`
 * carry a press from one frame to the next and decide whether a widget or the window owns it. Pure
 * arithmetic is checked from tables first, then the same rules on the driver's window, and last
 * under a real X server, where the test program starts itself again as the window's process.
 */
#include "ui.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui_driver.hpp"
#include "xvfb.hpp"

namespace {

using Api::point;
using Api::rect;
using Ui::status;
using Ui_driver::driver;
// A value-initialised handle is enough for the direct `Api` calls here; it is passed as it stands
// while each test's driver provides the window.
const Api::window win{};

// ---------------------------------------------------------------------------------------------
// Context, panes and palettes

TEST(UiContext, MadeWithItsInitialValues) {
  driver d;
  // Ten zero rectangles from the start mean that panes 0 to 9 can be resolved before anything
  // registers them.
  EXPECT_EQ(d.ui.panes, std::vector<rect>(10, rect{}));
  EXPECT_TRUE(Ui::is_buffered(d.ui));
  EXPECT_FALSE(Ui::font_is_sdf(d.ui));  // scale 1 on a display of density 1
  EXPECT_EQ(Ui::get_palette(d.ui), 0);
  EXPECT_FALSE(Ui::is_modal(d.ui));
  EXPECT_EQ(d.ui.drag_origin, Ui::no_press);
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::No_drag>(d.ui.drag_state));
  Ui::modal(d.ui);
  EXPECT_TRUE(Ui::is_modal(d.ui));
  Ui::nonmodal(d.ui);
  Ui::buffered(d.ui, false);
  EXPECT_FALSE(Ui::is_buffered(d.ui));
}

// An offset counts from the pane's origin, a negative one from its far edge, and a negative size
// runs to the far edge less that amount. In the first case, pane (100, 50, 300, 200) gives x = 100
// + 10 = 110, y = 50 + 200 − 30 = 220 and width = 300 − 10 − 10 = 280. The width depends on the
// offset already resolved, so x must be worked out before it.
TEST(UiContext, AreasResolveAgainstPanesAndTheWindow) {
  driver d(640, 480);
  Ui::pane(d.ui, 3, {100, 50, 300, 200});
  struct Case {
    Ui::area a;
    rect want;
  };
  const Case cases[] = {
      {{3, 10, -30, -10, 20}, {110, 220, 280, 20}},
      {{3, 0, 0, 0, -5}, {100, 50, 0, 195}},
      {{3, 0, 0, -1, 0}, {100, 50, 299, 0}},     // width −1 from x' = 0
      {{3, -300, 0, -1, 1}, {100, 50, 299, 1}},  // x −300 resolves to 0 first
      {{-1, -20, -20, 20, 20}, {620, 460, 20, 20}},
      {{-1, 0, 0, -1, -1}, {0, 0, 639, 479}},
      {{-5, 5, 5, 0, 0}, {5, 5, 0, 0}},          // zero stays zero; any negative pane is the window
      {{3, 400, 300, 50, 50}, {500, 350, 50, 50}},  // beyond the pane: not clipped
      {{7, 10, 10, -5, -5}, {10, 10, -15, -15}},    // a pane never registered is (0, 0, 0, 0)
  };
  for (const auto& c : cases) EXPECT_EQ(Ui::dim(d.ui, c.a), c.want) << c.a.pane << " " << c.a.x << " " << c.a.y;
  // Ten panes exist, so index 10 is the first one out of range. Reading does not grow the list;
  // registering does.
  EXPECT_THROW(Ui::dim(d.ui, {10, 0, 0, 0, 0}), std::out_of_range);

  // The first area covers x from 110 and y from 220, so the pointer lies five units inside it.
  // Moving the offset from 10 to 16 starts the area at 116, one unit past the pointer.
  d.move(115, 225);
  d.frame([&] {
    EXPECT_TRUE(Ui::mouse_inside(d.ui, {3, 10, -30, -10, 20}));
    EXPECT_FALSE(Ui::mouse_inside(d.ui, {3, 16, -30, -10, 20}));
  });
}

// Panes follow the rules of areas, measured against the window. With 640 × 480, {-100, -50, -10,
// -5} starts at (540, 430) and is 640 − 540 − 10 = 90 wide and 480 − 430 − 5 = 45 high.
TEST(UiContext, PanesCountFromTheFarEdgesAndGrow) {
  driver d(640, 480);
  struct Case {
    rect given, want;
  };
  const Case cases[] = {
      {{10, 20, -30, -40}, {10, 20, 600, 420}},
      {{-100, -50, -10, -5}, {540, 430, 90, 45}},
      {{-100, -50, 0, 0}, {540, 430, 0, 0}},
      {{0, 0, 640, 480}, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    Ui::pane(d.ui, 1, c.given);
    EXPECT_EQ(d.ui.panes.at(1), c.want) << c.given.x << " " << c.given.y << " " << c.given.w << " " << c.given.h;
  }
  EXPECT_EQ(driver::error_log().find("invalid element geometry"), std::string::npos);

  // Index 10 is one past the end, and registering it grows the list to 20 while keeping the old
  // entries. The new slots are zero rectangles, so an area {1, 1, -1, -1} in them gets width 0 − 1
  // − 1 = −2, which is how the loop tells them from pane 10.
  Ui::pane(d.ui, 10, {1, 2, 3, 4});
  ASSERT_EQ(d.ui.panes.size(), 20u);
  EXPECT_EQ(Ui::dim(d.ui, {10, 1, 1, -1, -1}), (rect{2, 3, 1, 2}));
  for (int i = 11; i < 20; ++i) EXPECT_EQ(Ui::dim(d.ui, {i, 1, 1, -1, -1}), (rect{1, 1, -2, -2})) << i;
  EXPECT_EQ(d.ui.panes.at(1), (rect{0, 0, 640, 480}));  // old entries kept
  // A negative index means the window when an area is resolved, but it cannot be registered as a
  // pane.
  EXPECT_THROW(Ui::pane(d.ui, -1, {0, 0, 1, 1}), std::out_of_range);
}

TEST(UiContext, APaneLeavingTheWindowIsLoggedAndKept) {
  driver d(640, 480);
  // The counts further down run over the whole log, so it must be empty before the first misfit is
  // made.
  driver::clear_error_log();
  Ui::pane(d.ui, 2, {-50, 10, 100, 20});
  EXPECT_EQ(d.ui.panes.at(2), (rect{590, 10, 100, 20}));
  std::string log = driver::error_log();
  EXPECT_NE(log.find("invalid element geometry: x=590 y=10 w=100 h=20 winw=640 winh=480\n"), std::string::npos) << log;
  // Registered every frame, the same misfit is logged once; a change, or a misfit again after
  // the pane fitted, is logged anew.
  Ui::pane(d.ui, 2, {-50, 10, 100, 20});
  // Third registration of the same rectangle, counting the one at the top of the test; the log
  // must still hold a single line for it.
  Ui::pane(d.ui, 2, {-50, 10, 100, 20});
  // y resolves to 480 − 500 = −20. This line is expected three times in all: when pane 2 changes
  // to it, when pane 2 returns to it after fitting, and when pane 5 gets it, which shows that the
  // last misfit is remembered for each pane separately.
  Ui::pane(d.ui, 2, {0, -500, 10, 10});  // starts above the top
  Ui::pane(d.ui, 2, {0, 0, 10, 10});
  Ui::pane(d.ui, 2, {0, -500, 10, 10});
  Ui::pane(d.ui, 5, {0, -500, 10, 10});
  const std::string other = "invalid element geometry: x=0 y=-20 w=10 h=10 winw=640 winh=480\n";
  log = driver::error_log();
  // Reads `log` by reference, so the log has to be fetched again before counting. The search
  // resumes one character past each hit and ends at npos.
  auto count = [&](const std::string& line) {
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("x=590 y=10 w=100"), 1) << log;
  EXPECT_EQ(count(other), 3) << log;
  driver::clear_error_log();
}

TEST(UiHelpers, SnapAndClamp) {
  struct Case {
    int a, b, v, want;
  };
  // A value sticks to a bound less than 12 away, on either side: 11 goes to 0 and 89 to 100, while
  // 12 and 88 stay. In {0, 5, 3} the value is nearer to 5 but still goes to 0, because the first
  // bound is tried first; {30, 20, 25} shows that this holds with the bounds in reverse order too.
  const Case cases[] = {
      {0, 100, 11, 0},  {0, 100, 12, 12},  {0, 100, 89, 100}, {0, 100, 88, 88},   {0, 100, -11, 0},
      {0, 100, -12, -12}, {0, 100, 111, 100}, {0, 100, 112, 112}, {0, 5, 3, 0},  // a wins when both are near
      {30, 20, 25, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ui::snap_free(c.a, c.b, c.v, false), c.want) << c.a << " " << c.b << " " << c.v;
    // The last argument switches sticking off, so each value must come back unchanged.
    EXPECT_EQ(Ui::snap_free(c.a, c.b, c.v, true), c.v) << c.a << " " << c.b << " " << c.v;
  }

  // The low bound is tested first, so with lo > hi a value below both gives lo and one above
  // both gives hi.
  struct Bounds {
    int lo, hi, v, want;
  };
  const Bounds bounds[] = {{0, 10, 5, 5}, {0, 10, -1, 0}, {0, 10, 11, 10}, {10, 5, 3, 10}, {10, 5, 7, 10}, {10, 5, 12, 5}};
  for (const auto& c : bounds) EXPECT_EQ(Ui::clamp(c.lo, c.hi, c.v), c.want) << c.lo << " " << c.hi << " " << c.v;
  // The same function has to serve doubles without rounding them to whole numbers.
  EXPECT_DOUBLE_EQ(Ui::clamp(0.0, 1.0, 1.5), 1.0);
}

// Unlike `snap_free`, `snap` takes no flag and reads the keyboard itself, so it is called inside a
// frame, after the key event has arrived. With Shift down 11 stays 11; once the key is up, 89 goes
// to 100 again. Both sides are tried because they are separate keys.
TEST(UiHelpers, SnapReadsEitherShiftKey) {
  driver d;
  EXPECT_EQ(d.frame([] { return Ui::snap(0, 100, 11); }), 0);
  for (Api::side side : {Api::side::Left, Api::side::Right}) {
    d.key_down(Api::key::Shift(side));
    EXPECT_EQ(d.frame([] { return Ui::snap(0, 100, 11); }), 11);
    EXPECT_TRUE(d.frame([] { return Ui::is_shift_down(); }));
    d.key_up(Api::key::Shift(side));
    EXPECT_EQ(d.frame([] { return Ui::snap(0, 100, 89); }), 100);
  }
}

TEST(UiPalettes, ColoursOfEachPalette) {
  driver d;
  struct Case {
    Api::color text, warn, error, hover;
  };
  const Case cases[] = {
      {Api::RGB(0x78CFEB), Api::RGB(0xFEF46D), Api::RGB(0xD35C6D), Api::RGB(0x5186BB)},
      {Api::RGB(0x51A6FB), Api::RGB(0xFEF46D), Api::RGB(0xD35C6D), Api::RGB(0x78CFEB)},
      {Api::RGB(0xDDAC4D), Api::RGB(0xFFFF6D), Api::RGB(0xF14138), Api::RGB(0xD5B482)},
      {Api::Green, Api::Yellow, Api::Red, Api::Blue},
      {Api::RGB(0x92F2D6), Api::RGB(0xC8BD4A), Api::RGB(0xEC635B), Api::RGB(0x5F7EB8)},
  };
  // Stops the test on another count, since the loop indexes `cases` by palette number and the two
  // must match entry for entry.
  ASSERT_EQ(Ui::num_palette(d.ui), 5);
  for (int i = 0; i < 5; ++i) {
    Ui::set_palette(d.ui, i);
    const Case& c = cases[i];
    EXPECT_EQ(Ui::text_color(d.ui), c.text) << i;
    EXPECT_EQ(Ui::warn_color(d.ui), c.warn) << i;
    EXPECT_EQ(Ui::error_color(d.ui), c.error) << i;
    EXPECT_EQ(Ui::hover_color(d.ui), c.hover) << i;
    EXPECT_EQ(Ui::border(d.ui, status::Hovered), c.hover) << i;
    EXPECT_EQ(Ui::fill(d.ui, true), c.text) << i;
    // The unfilled colour is the palette's text colour darkened by 48, not an entry of its own, so
    // changing a text colour changes this one as well.
    EXPECT_EQ(Ui::fill(d.ui, false), Api::Color::darken(48, c.text)) << i;
  }
  Ui::set_palette(d.ui, 3);
  EXPECT_EQ(Api::rgba_of(Ui::text_color(d.ui)), (Api::rgba{0, 228, 48, 255}));
  // Darkening multiplies each channel by 48/256 and drops the fraction: 228 becomes 42 and 48
  // becomes 9. Alpha stays 255.
  EXPECT_EQ(Api::rgba_of(Ui::fill(d.ui, false)), (Api::rgba{0, 228 * 48 / 256, 48 * 48 / 256, 255}));
  for (status s : {status::Untouched, status::Pressed, status::Released}) EXPECT_EQ(Ui::border(d.ui, s), Api::Black);
  EXPECT_EQ(Ui::active_color(d.ui), Api::RGB(0x40FF40));
  EXPECT_EQ(Ui::inactive_color(d.ui), Api::Gray(192));
  // For white, 255 × 48 / 256 gives 47, or 0x2F, and half strength gives 127, or 0x7F. `mode`
  // picks between the full colour and the first of these.
  EXPECT_EQ(Ui::unlit_color(Api::White), Api::RGB(0x2F2F2F));
  EXPECT_EQ(Ui::semilit_color(Api::White), Api::RGB(0x7F7F7F));
  EXPECT_EQ(Ui::mode(Api::White, true), Api::White);
  EXPECT_EQ(Ui::mode(Api::White, false), Api::RGB(0x2F2F2F));
  // An index out of range is stored as it is, and the error comes when a colour is looked up. Code
  // that takes a palette number from elsewhere has to check it before drawing.
  for (int bad : {5, -1}) {
    Ui::set_palette(d.ui, bad);
    EXPECT_EQ(Ui::get_palette(d.ui), bad);
    EXPECT_THROW(Ui::text_color(d.ui), std::out_of_range) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Input status

const rect button{100, 80, 60, 40};
const point on_button{120, 100}, off_button{20, 20};

// A press begun at `from`, moved to `to` while held, released there: the button's left-button
// status in the frame before the press, the press frame, a held frame, the release frame and
// the frame after.
TEST(UiInput, LeftButtonBelongsToWhereThePressBegan) {
  // The origin of the press decides. In the second row the pointer has left the button and still
  // gets Pressed and Released, then Untouched once the press is over. In the third row the pointer
  // arrives with the button held and gets nothing until the frame after the release, when it
  // merely hovers. Modal rows stay Untouched throughout and must not mark the mouse as taken.
  struct Case {
    bool from_inside, to_inside, modal;
    status before, press, held, released, after;
    bool taken_while_held;
  };
  using enum status;
  const Case cases[] = {
      {true, true, false, Hovered, Pressed, Pressed, Released, Hovered, true},
      {true, false, false, Hovered, Pressed, Pressed, Released, Untouched, true},
      {false, true, false, Untouched, Untouched, Untouched, Untouched, Hovered, false},
      {false, false, false, Untouched, Untouched, Untouched, Untouched, Untouched, false},
      {true, true, true, Untouched, Untouched, Untouched, Untouched, Untouched, false},
      {true, false, true, Untouched, Untouched, Untouched, Untouched, Untouched, false},
      {false, true, true, Untouched, Untouched, Untouched, Untouched, Untouched, false},
      {false, false, true, Untouched, Untouched, Untouched, Untouched, Untouched, false},
  };
  for (const auto& c : cases) {
    driver d;
    if (c.modal) Ui::modal(d.ui);
    bool taken = false;
    // The flag is copied inside the frame, straight after the status call, so that it shows what
    // this call did and not what the end of the frame may leave behind.
    auto look = [&] {
      return d.frame([&] {
        status s = Ui::mouse_status(d.ui, button, Api::button::Left);
        taken = d.ui.mouse_taken;
        return s;
      });
    };
    std::string name = std::to_string(c.from_inside) + std::to_string(c.to_inside) + std::to_string(c.modal);
    // The button spans x 100 to 160 and y 80 to 120, so (150, 115) is another point on it and
    // (200, 200) is clear of it.
    point from = c.from_inside ? on_button : off_button, to = c.to_inside ? point{150, 115} : point{200, 200};
    d.move(from.x, from.y);
    EXPECT_EQ(look(), c.before) << name;
    d.press();
    EXPECT_EQ(look(), c.press) << name;
    d.move(to.x, to.y);
    EXPECT_EQ(look(), c.held) << name;
    EXPECT_EQ(taken, c.taken_while_held) << name;
    d.release();
    EXPECT_EQ(look(), c.released) << name;
    EXPECT_EQ(look(), c.after) << name;
  }
}

// In contrast to the left button, no press origin is kept: the status follows the pointer's
// present place, so a press begun elsewhere counts as soon as the pointer is over the area. Nor
// may it set `mouse_taken`, which the lambda checks in each frame.
TEST(UiInput, RightButtonGoesByWhereThePointerIs) {
  driver d;
  auto look = [&] {
    return d.frame([&] {
      status s = Ui::mouse_status(d.ui, button, Api::button::Right);
      EXPECT_FALSE(d.ui.mouse_taken);
      return s;
    });
  };
  d.move(off_button.x, off_button.y);
  d.press(Api::button::Right);
  EXPECT_EQ(look(), status::Untouched);
  d.move(on_button.x, on_button.y);
  EXPECT_EQ(look(), status::Pressed);  // begun outside, held over it
  d.move(off_button.x, off_button.y);
  EXPECT_EQ(look(), status::Untouched);
  d.move(on_button.x, on_button.y);
  d.release(Api::button::Right);
  EXPECT_EQ(look(), status::Released);
  EXPECT_EQ(look(), status::Hovered);
  // The same rectangle given as a window area. The release was two frames ago and the pointer just
  // hovers, so the call must report false.
  EXPECT_TRUE(d.frame([&] { return Ui::mouse(d.ui, {-1, 100, 80, 60, 40}, Api::button::Right) == false; }));
  Ui::modal(d.ui);
  d.press(Api::button::Right);
  EXPECT_EQ(look(), status::Untouched);
}

TEST(UiInput, KeyBindingsNeedExactlyTheirModifiers) {
  using Api::modifier;
  const Api::key k = Api::key::Char('k');
  struct Case {
    std::vector<modifier> held, bound;
    bool active;
    status want;
  };
  // The held modifiers must equal the bound ones as a set: one too many or one too few blocks the
  // key, and their order does not matter, as the row with Shift and Alt swapped shows. The last
  // row has a matching key but an inactive binding.
  const Case cases[] = {
      {{}, {}, true, status::Pressed},
      {{modifier::Command}, {}, true, status::Untouched},
      {{modifier::Command}, {modifier::Command}, true, status::Pressed},
      {{modifier::Command, modifier::Shift}, {modifier::Command}, true, status::Untouched},
      {{modifier::Shift, modifier::Alt}, {modifier::Alt, modifier::Shift}, true, status::Pressed},
      {{}, {modifier::Shift}, true, status::Untouched},
      {{}, {}, false, status::Untouched},
  };
  for (const auto& c : cases) {
    driver d;
    Ui::key_spec spec{c.bound, k};
    auto look = [&] { return d.frame([&] { return Ui::key_status(d.ui, spec, c.active); }); };
    // Modifiers go down before the key, so they are already held when the press is judged.
    d.hold(c.held);
    d.key_down(k);
    EXPECT_EQ(look(), c.want) << c.held.size() << " " << c.bound.size() << " " << c.active;
    EXPECT_EQ(look(), status::Untouched);  // held: no new press, no repeat
    d.key_repeat(k);
    EXPECT_EQ(look(), c.want);
    d.key_up(k);
    // `key` answers in the release frame, where `key_status` answered Pressed in the frame of the
    // press. It is true exactly for the rows whose press counted.
    bool released = d.frame([&] { return Ui::key(d.ui, spec, c.active); });
    EXPECT_EQ(released, c.want == status::Pressed);
  }
}

// A key pressed and let go during a pointer press is lost, not kept for later: neither half of it
// may show up once the left button is released.
TEST(UiInput, KeysAreSilentWhileTheLeftButtonIsDownAndInModalMode) {
  driver d;
  const Api::key k = Api::key::Return;
  auto look = [&] { return d.frame([&] { return Ui::key_status_(d.ui, k); }); };
  d.move(off_button.x, off_button.y);
  d.press();
  d.key_down(k);
  EXPECT_EQ(look(), status::Untouched);
  d.key_up(k);
  EXPECT_EQ(look(), status::Untouched);
  d.release();
  // Lets the release frame pass, so that the tap that follows meets a mouse at rest.
  d.frame();
  // A tap queues the press and the release together, yet they show up in two successive frames,
  // first Pressed and then Released. Each tap therefore needs two looks.
  d.tap(k);
  EXPECT_EQ(look(), status::Pressed);
  EXPECT_EQ(look(), status::Released);
  Ui::modal(d.ui);
  d.tap(k);
  EXPECT_EQ(look(), status::Untouched);
  EXPECT_EQ(look(), status::Untouched);
}

TEST(UiInput, WidgetMergesPointerAndKey) {
  driver d;
  const Ui::area a{-1, button.x, button.y, button.w, button.h};
  const Ui::key_spec spec{{}, Api::key::Return};
  auto look = [&](bool active) {
    return d.frame([&] {
      // The widget hands back its area resolved to window coordinates along with the status. Pane
      // −1 is the window, so here the rectangle equals the area's own numbers.
      auto [r, s] = Ui::widget(d.ui, a, active, spec);
      EXPECT_EQ(r, button);
      return s;
    });
  };
  d.move(on_button.x, on_button.y);
  EXPECT_EQ(look(true), status::Hovered);
  d.key_down(Api::key::Return);
  EXPECT_EQ(look(true), status::Pressed);  // the key outranks the hover
  d.key_up(Api::key::Return);
  EXPECT_EQ(look(true), status::Released);
  // With the key part inactive, both frames of the tap must show the pointer's own status. The
  // second look covers the release half.
  d.tap(Api::key::Return);
  EXPECT_EQ(look(false), status::Hovered);  // inactive: the key does not count
  EXPECT_EQ(look(false), status::Hovered);
  d.press();
  EXPECT_EQ(look(true), status::Pressed);
  // The pointer leaves before the button goes up, all between two frames. The press began on the
  // widget, so the widget still gets Released, and Untouched a frame later.
  d.move(off_button.x, off_button.y);
  d.release();
  EXPECT_EQ(look(true), status::Released);
  EXPECT_EQ(look(true), status::Untouched);
}

// A wheel movement lasts one frame: the second look finds nothing. Movement made off the area or
// in modal mode reads as zero in both directions.
TEST(UiInput, WheelOverTheAreaOnly) {
  driver d;
  const Ui::area a{-1, button.x, button.y, button.w, button.h};
  auto look = [&] { return d.frame([&] { return Ui::wheel(d.ui, a); }); };
  using pair = std::pair<float, float>;
  d.move(on_button.x, on_button.y);
  d.wheel(0.0f, 2.0f);
  EXPECT_EQ(look(), (pair{0.0f, 2.0f}));
  EXPECT_EQ(look(), (pair{0.0f, 0.0f}));
  d.move(off_button.x, off_button.y);
  d.wheel(1.0f, 1.0f);
  EXPECT_EQ(look(), (pair{0.0f, 0.0f}));
  d.move(on_button.x, on_button.y);
  Ui::modal(d.ui);
  d.wheel(1.0f, 1.0f);
  EXPECT_EQ(look(), (pair{0.0f, 0.0f}));
}

// Both the origin and the drag state outlive the release by exactly one frame, so that widgets can
// still tell in that frame whose press has ended. They are reset in the next one.
TEST(UiInput, PressOriginLastsThroughTheReleaseFrame) {
  driver d;
  auto origin = [&] { return d.frame([&] { return d.ui.drag_origin; }); };
  d.move(30, 40);
  EXPECT_EQ(origin(), Ui::no_press);
  d.press();
  EXPECT_EQ(origin(), (point{30, 40}));
  d.move(90, 10);
  EXPECT_EQ(origin(), (point{30, 40}));
  d.release();
  d.frame([&] {
    EXPECT_EQ(d.ui.drag_origin, (point{30, 40}));
    // Written during the release frame and checked again after it has finished: ending the frame
    // must not clear it. The reset is seen after the following frame.
    d.ui.drag_state = Ui::Drag_mode::Divide{{3, 4}};  // kept through the release frame
  });
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::Divide>(d.ui.drag_state));
  EXPECT_EQ(origin(), Ui::no_press);
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::No_drag>(d.ui.drag_state));
}

// A press in the frame right after a release (a quick second click, or a slow frame) is a press
// of its own: it belongs to where it began, with nothing left of the drag before it.
TEST(UiInput, APressRightAfterAReleaseBeginsANewPress) {
  driver d;
  const rect other{200, 80, 60, 40};
  // Both areas are asked in the same frame, so each pair also shows that a press goes to one of
  // them and leaves the other at None.
  auto frame = [&] {
    return d.frame([&] {
      auto here = Ui::drag_status(d.ui, button, {1, 1});
      auto there = Ui::drag_status(d.ui, other, {1, 1});
      return std::pair{here.index(), there.index()};
    });
  };
  // Positions of the alternatives in the result variant, in the order that `describe` uses too; 3
  // is Click, which this test does not expect.
  const std::size_t none = 0, take = 1, drag = 2, drop = 4;
  d.move(on_button.x, on_button.y);
  d.press();
  EXPECT_EQ(frame(), (std::pair{take, none}));
  d.move(on_button.x + 5, on_button.y);
  EXPECT_EQ(frame(), (std::pair{drag, none}));
  d.release();
  EXPECT_EQ(frame(), (std::pair{drop, none}));
  // No idle frame lies between the release and this press, so the leftover origin and drag state
  // of the first press must be replaced in the same frame that sees the new one.
  d.move(220, 100);
  d.press();
  EXPECT_EQ(frame(), (std::pair{none, take}));
  EXPECT_EQ(d.ui.drag_origin, (point{220, 100}));
  d.frame([&] { EXPECT_EQ(Ui::mouse_status(d.ui, other, Api::button::Left), status::Pressed); });
  d.release();
  d.frame([&] { EXPECT_EQ(Ui::mouse_status(d.ui, other, Api::button::Left), status::Released); });
}

// ---------------------------------------------------------------------------------------------
// The drag protocol

std::string describe(const Ui::drag_status_result& r) {
  // Indexed by the variant's `index()`, so the names must stay in the order of its alternatives;
  // adding or moving one there means changing this list.
  static const char* const names[] = {"None", "Take", "Drag", "Click", "Drop"};
  return names[r.index()];
}

TEST(UiDrag, TakeThenClick) {
  driver d;
  auto look = [&] { return d.frame([&] { return Ui::drag_status(d.ui, button, {10, 10}); }); };
  d.move(on_button.x, on_button.y);
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::None>(look()));
  d.press();
  auto first = look();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::Take>(first)) << describe(first);
  auto held = look();
  // Holding still is already a Drag with a zero step, marked Unmoved. That mark, not the lack of
  // Drag results, is what leads to Click on release.
  EXPECT_EQ(held, (Ui::drag_status_result{Ui::Drag_status::Drag{{0, 0}, Ui::motion::Unmoved, Ui::place::Inside}}));
  d.release();
  auto released = look();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::Click>(released)) << describe(released);
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::None>(look()));
}

TEST(UiDrag, SevenUnitsAFrameInStepsOfTen) {
  driver d;
  // The area covers the driver's whole window, so the pointer stays inside it for all moves of
  // this test.
  auto look = [&] { return d.frame([&] { return Ui::drag(d.ui, {-1, 0, 0, 320, 240}, {10, 10}); }); };
  d.move(50, 50);
  d.press();
  // Uses up the Take frame; the loop can then expect a Drag from each frame.
  look();
  std::vector<int> steps;
  for (int i = 1; i <= 4; ++i) {
    d.move(50 + 7 * i, 50);
    auto r = look();
    ASSERT_TRUE(std::holds_alternative<Ui::Drag_status::Drag>(r)) << describe(r);
    steps.push_back(std::get<Ui::Drag_status::Drag>(r).delta.x);
  }
  // The movement since the press is 7, 14, 21 and 28, which holds 0, 1, 2 and 2 whole steps of
  // ten. Each frame reports the difference from what was reported before, hence 0, 1, 1, 0, and no
  // remainder is lost between frames.
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 1, 0}));
  d.move(43, 50);  // −7 from the press: no step, and the movement carries
  auto back = std::get<Ui::Drag_status::Drag>(look());
  // −7 divided by 10 truncates to zero steps. Two had been reported, so this frame takes both
  // back.
  EXPECT_EQ(back.delta, (point{-2, 0}));
  d.release();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::Drop>(look()));
}

// Random moves, both ways and sometimes none, against steps of every kind: the steps reported so
// far always add up to the whole steps between the press and the pointer; the motion and the
// place follow the pointer's path.
TEST(UiDrag, StepsAddUpToTheWholeStepsMoved) {
  // The fixed seed makes each run draw the same moves, so a failing trial and frame can be
  // repeated.
  std::mt19937 random(2024);
  const rect area{100, 80, 60, 40};
  const point steps[] = {{10, 10}, {0, 0}, {1, 3}, {7, 0}, {25, 4}};
  // A step of 0 means no grid: the movement is passed on in plain units. Otherwise the division
  // truncates towards zero, the same in both directions: with step 7, 13 gives 1 and −13 gives −1.
  auto whole = [](int total, int step) { return step == 0 ? total : total / step; };
  driver d;
  for (int trial = 0; trial < 15; ++trial) {
    point step = steps[trial % std::size(steps)];
    // x falls in 100 to 159 and y in 80 to 119, so the press begins inside the area and Take is
    // certain.
    point start{100 + static_cast<int>(random() % 60), 80 + static_cast<int>(random() % 40)};
    auto look = [&] { return d.frame([&] { return Ui::drag_status(d.ui, area, step); }); };
    d.move(start.x, start.y);
    d.frame();
    d.press();
    ASSERT_TRUE(std::holds_alternative<Ui::Drag_status::Take>(look()));
    point sum{0, 0}, at = start;
    bool was_inside = true, moved = false;
    int outward = 0, inward = 0, crossings_out = 0, crossings_in = 0;
    for (int f = 0; f < 14; ++f) {
      // Each move is between −15 and 15. The cast to int comes before the subtraction because the
      // generator's values are unsigned and would wrap below zero.
      int dx = static_cast<int>(random() % 31) - 15, dy = static_cast<int>(random() % 31) - 15;
      if (random() % 4 == 0) dx = dy = 0;
      at = Api::add(at, {dx, dy});
      d.move(at.x, at.y);
      auto r = look();
      ASSERT_TRUE(std::holds_alternative<Ui::Drag_status::Drag>(r)) << describe(r);
      auto drag = std::get<Ui::Drag_status::Drag>(r);
      sum = Api::add(sum, drag.delta);
      // Checks the running sum instead of the single step, so an error carried from any earlier
      // frame shows up here as well.
      EXPECT_EQ(sum, (point{whole(at.x - start.x, step.x), whole(at.y - start.y, step.y)}))
          << "trial " << trial << " frame " << f << " step " << step.x << "," << step.y;
      bool now_moved = moved || dx != 0 || dy != 0;
      // Moving is reported once, in the first frame with any movement, and Moved from then on,
      // even in frames where the pointer rests.
      Ui::motion want_motion = moved ? Ui::motion::Moved : now_moved ? Ui::motion::Moving : Ui::motion::Unmoved;
      EXPECT_EQ(drag.motion, want_motion) << trial << " " << f;
      moved = now_moved;
      bool inside = Api::inside(at, area);
      // The model compares the pointer's place in this frame with the one before: Outward and
      // Inward mark the frame of a crossing, Inside and Outside the frames where both ends agree.
      // A pointer that jumps across the area between two frames counts as no crossing.
      if (was_inside && !inside) ++crossings_out;
      if (!was_inside && inside) ++crossings_in;
      outward += drag.place == Ui::place::Outward;
      inward += drag.place == Ui::place::Inward;
      EXPECT_EQ(drag.place == Ui::place::Inside, was_inside && inside);
      EXPECT_EQ(drag.place == Ui::place::Outside, !was_inside && !inside);
      was_inside = inside;
    }
    EXPECT_EQ(outward, crossings_out) << trial;
    EXPECT_EQ(inward, crossings_in) << trial;
    d.release();
    auto end = look();
    // Having moved at all makes the release a Drop, even if the pointer came back to where it
    // started; Click needs a press that never moved.
    if (moved) EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::Drop>(end)) << describe(end);
    else EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::Click>(end)) << describe(end);
    // One idle frame after the release, so the next trial starts without an origin or drag state
    // from this one.
    d.frame();
  }
}

// Two reasons for silence: a press that began off the button stays foreign through its release,
// and in modal mode a press right on the button is ignored and not marked as taken.
TEST(UiDrag, SilentInModalModeAndForPressesBegunElsewhere) {
  driver d;
  auto look = [&] { return d.frame([&] { return Ui::drag_status(d.ui, button, {0, 0}); }); };
  d.move(off_button.x, off_button.y);
  d.press();
  look();
  d.move(on_button.x, on_button.y);
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::None>(look()));
  d.release();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::None>(look()));
  Ui::modal(d.ui);
  d.press();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_status::None>(look()));
  EXPECT_FALSE(d.ui.mouse_taken);
}

// One drag state serves all widgets, so each must find the kind it wrote itself. Overwriting it in
// mid-press makes `drag_status` throw a logic_error. The throw is caught inside the callback, so
// the frame still ends normally.
TEST(UiDrag, AnotherWidgetsDragStateIsAnInternalFault) {
  driver d;
  d.move(on_button.x, on_button.y);
  d.press();
  d.frame([&] { Ui::drag_status(d.ui, button, {0, 0}); });
  d.frame([&] {
    d.ui.drag_state = Ui::Drag_mode::Scroll_bar_drag{0.5, 1, 2};
    EXPECT_THROW(Ui::drag_status(d.ui, button, {0, 0}), std::logic_error);
  });
}

// A press that no widget took moves the window; when the modal context that kept the widgets out
// lifts while the button is held (a menu or box closing), or a widget shows up under the press,
// the press stays the window's: no widget takes, drags or clicks with it.
TEST(UiDrag, APressThatMovesTheWindowStaysTheWindows) {
  struct Case {
    const char* name;
    // The toolkit's calls answer in different ways, so each case turns its answer into a yes or
    // no. `scroll_bar` and `divider` return their value, and any value other than the one passed
    // in means that they reacted to the press.
    std::function<bool(Ui::t&)> touched;  // draws the widget; whether it answered the press
  };
  // Pane 0 is the whole window: the area lies at (20, 20), under the press at (30, 30).
  static const Ui::area spot{0, 20, 20, 60, 20};
  const std::vector<Case> cases{
      {"drag_status",
       [](Ui::t& ui) { return !std::holds_alternative<Ui::Drag_status::None>(Ui::drag(ui, spot, {1, 1})); }},
      {"mouse_status",
       [](Ui::t& ui) { return Ui::mouse_status(ui, Ui::dim(ui, spot), Api::button::Left) != status::Untouched; }},
      {"scroll_bar", [](Ui::t& ui) { return Ui::scroll_bar(ui, spot, Api::orientation::Horizontal, 0.0, 0.5) != 0.0; }},
      {"divider", [](Ui::t& ui) { return Ui::divider(ui, spot, Api::orientation::Horizontal, 20, 0, -1) != 20; }},
  };
  for (const Case& c : cases) {
    driver d;
    // Lets the driver's frames treat an untaken press as a window move; without it the state would
    // not become Move below.
    d.moves_window = true;
    Ui::pane(d.ui, 0, {0, 0, 320, 240});
    d.move(30, 30);
    d.frame();
    // Modal mode is on for the frame of the press, so the widget cannot take it and the window
    // does. The mode is then lifted with the button still down, which is the moment when a widget
    // might wrongly pick the press up.
    Ui::modal(d.ui);
    d.press();
    d.frame([&] { EXPECT_FALSE(c.touched(d.ui)) << c.name; });
    EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::Move>(d.ui.drag_state)) << c.name;
    Ui::nonmodal(d.ui);
    for (int i = 1; i <= 3; ++i) {
      d.move(30 + 5 * i, 30);
      // The widget must return without an answer and also without throwing, although the drag
      // state it meets is not one of its own.
      EXPECT_NO_THROW(d.frame([&] { EXPECT_FALSE(c.touched(d.ui)) << c.name << " frame " << i; })) << c.name;
    }
    d.release();
    d.frame([&] { EXPECT_FALSE(c.touched(d.ui)) << c.name << " release"; });
  }
}

// ---------------------------------------------------------------------------------------------
// Window move and resize: the arithmetic

TEST(UiWindowDrag, ResizeBands) {
  const point size{300, 200}, free_min{250, 150}, free_max{-1, -1};
  struct Case {
    const char* name;
    point m, size, min, max;
    int margin;
    Ui::edges want;
  };
  // With margin 8 and width 300 the left band is x 0 to 7 and the right one 292 to 299, so x = 8
  // is already outside. Equal minimum and maximum fix a direction and remove its two bands, which
  // leaves a corner with the other edge alone. A window 12 wide has no side bands, because 12 is
  // less than 2 × 8, while its top band still works. A maximum of −1 means no limit.
  const Case cases[] = {
      {"left", {3, 100}, size, free_min, free_max, 8, {true, false, false, false}},
      {"right", {296, 100}, size, free_min, free_max, 8, {false, true, false, false}},
      {"top", {150, 0}, size, free_min, free_max, 8, {false, false, true, false}},
      {"bottom", {150, 199}, size, free_min, free_max, 8, {false, false, false, true}},
      {"top left", {7, 7}, size, free_min, free_max, 8, {true, false, true, false}},
      {"bottom right", {299, 199}, size, free_min, free_max, 8, {false, true, false, true}},
      {"inside the margin", {8, 100}, size, free_min, free_max, 8, {}},
      {"outside the window", {-1, 100}, size, free_min, free_max, 8, {}},
      {"no press", Ui::no_press, size, free_min, free_max, 8, {}},
      {"no margin", {0, 0}, size, free_min, free_max, 0, {}},
      {"fixed width: corner is the top", {2, 2}, size, {300, 150}, {300, -1}, 8, {false, false, true, false}},
      {"fixed width: left band", {2, 100}, size, {300, 150}, {300, -1}, 8, {}},
      {"fixed height: corner is the right", {298, 198}, size, {250, 200}, {-1, 200}, 8, {false, true, false, false}},
      {"narrower than two margins", {6, 100}, {12, 200}, free_min, free_max, 8, {}},
      {"narrower than two margins, top", {6, 3}, {12, 200}, free_min, free_max, 8, {false, false, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ui::edges_at(c.m, c.size, c.margin, c.min, c.max), c.want) << c.name;
}

TEST(UiWindowDrag, CursorOverTheBands) {
  using C = Api::cursor;
  struct Case {
    Ui::edges e;
    bool down;
    C want;
  };
  // Opposite edges share a cursor, and so do diagonally opposite corners. Away from the bands the
  // button decides: Default when it is up, Point while it is held.
  const Case cases[] = {
      {{true, false, false, false}, false, C::Resize_E_W},  {{false, true, false, false}, true, C::Resize_E_W},
      {{false, false, true, false}, false, C::Resize_N_S},  {{false, false, false, true}, true, C::Resize_N_S},
      {{true, false, true, false}, false, C::Resize_NW_SE}, {{false, true, false, true}, false, C::Resize_NW_SE},
      {{true, false, false, true}, true, C::Resize_NE_SW},  {{false, true, true, false}, false, C::Resize_NE_SW},
      {{}, false, C::Default},                              {{}, true, C::Point},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::edge_cursor(c.e, c.down), c.want) << c.e.left << c.e.right << c.e.top << c.e.bottom << c.down;
}

TEST(UiWindowDrag, MovedPositionSticksToScreenEdges) {
  const point size{200, 150};
  struct Case {
    point q, screen_pos, screen_size;
    bool shift;
    point want;
  };
  // An edge catches the window at less than 12 units, from inside or outside the screen. At q.x =
  // 813 the right edge is at 813 + 200 = 1013, 11 short of 1024, so x becomes 1024 − 200 = 824; at
  // 812 the gap is 12 and nothing happens. In the last case x = 5 lies exactly on the right edge,
  // as 5 + 200 = 205, and the left edge still wins because it is tried first.
  const Case cases[] = {
      {{11, 300}, {0, 0}, {1024, 768}, false, {0, 300}},
      {{12, 300}, {0, 0}, {1024, 768}, false, {12, 300}},
      {{-11, 300}, {0, 0}, {1024, 768}, false, {0, 300}},
      {{-12, 300}, {0, 0}, {1024, 768}, false, {-12, 300}},
      {{11, 300}, {0, 0}, {1024, 768}, true, {11, 300}},
      {{813, 300}, {0, 0}, {1024, 768}, false, {824, 300}},  // right edge at 1013: sticks to 1024
      {{812, 300}, {0, 0}, {1024, 768}, false, {812, 300}},
      {{400, 629}, {0, 0}, {1024, 768}, false, {400, 618}},
      {{400, 629}, {0, 0}, {1024, 768}, true, {400, 629}},
      {{45, 30}, {40, 24}, {1000, 700}, false, {40, 24}},  // a usable area that does not start at 0
      {{5, 5}, {0, 0}, {205, 160}, false, {0, 0}},          // near both edges: the top left wins
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::moved_pos(c.q, size, c.screen_pos, c.screen_size, c.shift), c.want) << c.q.x << "," << c.q.y;
}

TEST(UiWindowDrag, ResizeArithmetic) {
  const Ui::edges left{true, false, false, false}, right{false, true, false, false}, top_left{true, false, true, false},
      bottom{false, false, false, true};
  const point min{250, 150}, none{-1, -1}, screen_pos{0, 0}, screen{1024, 768};
  const Api::rect at_300{300, 200, 300, 200};
  // The pointer's whole movement since the press decides: what clamping took away is paid back
  // before the window grows again, and the edge stays under the pointer.
  struct Case {
    const char* name;
    Ui::edges e;
    Api::rect start;
    point moved, max;
    Ui::resize_step want;  // size, pos, origin shift
  };
  // Dragging the left edge keeps the right one fixed, so width and x change together. A start of x
  // = 20 and width 300 puts the right edge at 320; moving 50 left would give x = −30, so x stops
  // at 0 and the width at 320. The press origin is relative to the window, so a moving right or
  // bottom edge shifts it by the growth. Past the screen just 1024 − 800 = 224 remain, less than
  // the minimum 250, and the shift is 224 − 300 = −76.
  const Case cases[] = {
      {"left edge 30 left", left, at_300, {-30, 0}, none, {{330, 200}, {270, 200}, {0, 0}}},
      {"back right past the minimum", left, at_300, {70, 0}, none, {{250, 200}, {350, 200}, {0, 0}}},
      {"paying back what is owed", left, at_300, {60, 0}, none, {{250, 200}, {350, 200}, {0, 0}}},
      {"growing again once paid", left, at_300, {45, 0}, none, {{255, 200}, {345, 200}, {0, 0}}},
      {"left edge stops at the screen", left, {20, 200, 300, 200}, {-50, 0}, none, {{320, 200}, {0, 200}, {0, 0}}},
      {"right edge: the origin follows", right, at_300, {40, 0}, none, {{340, 200}, {300, 200}, {40, 0}}},
      {"right edge stops at the maximum", right, at_300, {40, 0}, {320, 600}, {{320, 200}, {300, 200}, {20, 0}}},
      {"right edge past the screen: the limit wins over the minimum", right, {800, 200, 300, 200}, {40, 0}, none,
       {{224, 200}, {800, 200}, {-76, 0}}},
      {"top left corner", top_left, at_300, {-10, -20}, none, {{310, 220}, {290, 180}, {0, 0}}},
      {"bottom edge", bottom, at_300, {33, 25}, none, {{300, 225}, {300, 200}, {0, 25}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::resize_window(c.e, c.start, c.moved, min, c.max, screen_pos, screen), c.want) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Window move and resize on the dummy display

struct Window_drag : ::testing::Test {
  driver d{300, 200, 300, 200};
  point screen_pos, screen_size;

  void SetUp() override {
    d.moves_window = true;
    d.margin = 8;
    d.min_size = {250, 150};
    d.max_size = {-1, -1};
    screen_pos = Api::Window::min_pos(win);
    screen_size = Api::Window::max_size(win);
    // The expected positions assume room to the right of the window, so that just the left screen
    // edge can catch it.
    ASSERT_GE(screen_size.x, 800);
  }
  // Moves the pointer on the screen by (dx, dy) and runs a frame; a widget may be drawn in it.
  void drag_by(int dx, int dy, const std::function<void()>& widgets = {}) {
    point p = d.screen_pointer();
    d.move_screen(p.x + dx, p.y + dy);
    d.frame([&] {
      if (widgets) widgets();
    });
  }
};

TEST_F(Window_drag, MoveFollowsThePointerAndSticksToTheScreenEdge) {
  d.move(150, 100);
  d.frame();
  d.press();
  d.frame();
  // The state keeps the window's place at the press, and later positions are that place plus the
  // pointer's whole movement.
  EXPECT_EQ(d.ui.drag_state, (Ui::drag_mode{Ui::Drag_mode::Move{{300, 200}}}));
  drag_by(20, 10);
  EXPECT_EQ(driver::window_pos(), (point{320, 210}));
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Point);
  // Brings the free position to 11 units from the screen edge, which catches it. One unit more
  // makes 12 and lets go at once: the window jumps to 12, not to 1, because the caught position
  // never replaces the free one.
  drag_by(screen_pos.x + 11 - 320, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x, 210}));
  drag_by(1, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x + 12, 210}));
  drag_by(-1, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x, 210}));
  d.hold({Api::modifier::Shift});
  // No movement at all: pressing Shift is enough to put the window at its free position in the
  // next frame, and letting go makes it stick again.
  drag_by(0, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x + 11, 210}));  // Shift: never sticks
  drag_by(-5, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x + 6, 210}));
  d.let_go({Api::modifier::Shift});
  drag_by(0, 0);
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x, 210}));
  d.release();
  // The first frame handles the release and still has the drag state; the second clears it.
  d.frame();
  d.frame();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::No_drag>(d.ui.drag_state));
  EXPECT_EQ(driver::window_pos(), (point{screen_pos.x, 210}));
}

// On a busy machine a frame may take the press with the pointer's first moves after it, and the
// last move with the release: the drag still begins where the button went down, and the window
// ends where the pointer left it, moved or sized.
TEST_F(Window_drag, ASlowFrameTakesThePressAndTheLastMoveWhereTheyCame) {
  struct Case {
    const char* name;
    point press;
    point want_pos, want_size;
  };
  // The pointer moves 5 + 20 + 5 = 30 across and 5 + 5 + 5 = 15 down in all. The move ends at
  // (330, 215). The left edge takes the 30 from the width, 300 − 30 = 270, moves x to 330 and
  // ignores the vertical part.
  const Case cases[] = {
      {"move", {150, 100}, {330, 215}, {300, 200}},
      {"left edge", {3, 100}, {330, 200}, {270, 200}},
  };
  for (const auto& c : cases) {
    Api::Window::set_pos(win, 300, 200);
    Api::Window::set_size(win, 300, 200);
    d.frames(2);
    d.move(c.press.x, c.press.y);
    d.press();
    // Moved again before any frame has run, so the first frame sees the press and a pointer that
    // is already elsewhere. The origin must be the place of the press, not the pointer's present
    // place.
    d.move(c.press.x + 5, c.press.y + 5);
    d.frame();
    EXPECT_EQ(d.ui.drag_origin, c.press) << c.name;
    d.frame();
    drag_by(20, 5);
    point p = d.screen_pointer();
    d.move_screen(p.x + 5, p.y + 5);
    // The last move and the release fall into one frame, and that move must still be applied.
    d.release();
    d.frames(2);
    EXPECT_EQ(driver::window_pos(), c.want_pos) << c.name;
    EXPECT_EQ(driver::window_size(), c.want_size) << c.name;
    EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::No_drag>(d.ui.drag_state)) << c.name;
  }
}

TEST_F(Window_drag, LeftEdgeGrowsShrinksToTheMinimumAndOwesBack) {
  d.move(3, 100);
  d.frame();
  d.frame();
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_E_W);  // hovering the band
  d.press();
  d.frame();
  // The state holds the window's rectangle at the press, the press point on the screen, (300 + 3,
  // 200 + 100), and the edges that were caught. Each step is computed from these and not from the
  // previous size.
  EXPECT_EQ(d.ui.drag_state,
            (Ui::drag_mode{Ui::Drag_mode::Resize{{300, 200, 300, 200}, {303, 300}, {true, false, false, false}}}));
  struct Step {
    int dx;
    point pos, size;
  };
  // Added up, the pointer is at −30, 70, 60 and 45 from the press, which asks for widths of 330,
  // 230, 240 and 255. The minimum of 250 replaces the two in the middle, and x follows so that the
  // right edge stays at 600.
  const Step steps[] = {
      {-30, {270, 200}, {330, 200}},
      {100, {350, 200}, {250, 200}},  // stopped at the minimum, 20 owed
      {-10, {350, 200}, {250, 200}},
      {-15, {345, 200}, {255, 200}},  // the pointer is back on the edge: it grows again
  };
  for (const auto& s : steps) {
    drag_by(s.dx, 0);
    EXPECT_EQ(driver::window_pos(), s.pos) << s.dx;
    EXPECT_EQ(driver::window_size(), s.size) << s.dx;
    EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_E_W);
  }
  // Once nothing is owed, the pointer is again as far from the left edge as it was at the press.
  EXPECT_EQ(d.screen_pointer().x - driver::window_pos().x, 3);
  d.release();
  d.frames(2);
}

TEST_F(Window_drag, RightAndBottomEdgesKeepThePressOnTheEdge) {
  d.move(296, 196);
  d.press();
  d.frame();
  for (int i = 1; i <= 3; ++i) {
    drag_by(10, 5);
    EXPECT_EQ(driver::window_size(), (point{300 + 10 * i, 200 + 5 * i}));
    // The corner moves with the pointer while the window's origin stays, so the window-relative
    // press point has to move too. Left at (296, 196), it would no longer lie by the edge.
    EXPECT_EQ(d.ui.drag_origin, (point{296 + 10 * i, 196 + 5 * i}));
    EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_NW_SE);
  }
  EXPECT_EQ(driver::window_pos(), (point{300, 200}));
  d.release();
  d.frames(2);
}

// The press is in the lower left corner, but the width is fixed at 300, so the bottom edge alone
// is caught. The 30 units to the left change neither width nor place, and the 20 down make the
// height 220.
TEST_F(Window_drag, FixedWidthCornerActsAsTheBottomEdge) {
  d.min_size = {300, 150};
  d.max_size = {300, -1};
  d.move(2, 198);
  d.press();
  d.frame();
  drag_by(-30, 20);
  EXPECT_EQ(driver::window_pos(), (point{300, 200}));
  EXPECT_EQ(driver::window_size(), (point{300, 220}));
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_N_S);
  d.release();
  d.frames(2);
}

// 12 units are less than two margins, so there are no side bands, and y = 100 is far from top and
// bottom. The press therefore falls through to a move, from x = 300 to 270. The minimum is lowered
// first so that such a width is within the limits.
TEST_F(Window_drag, ANarrowWindowMovesInsteadOfResizing) {
  d.min_size = {10, 150};
  Api::Window::set_size(win, 12, 200);
  d.frames(2);
  d.move(6, 100);
  d.press();
  d.frame();
  drag_by(-30, 0);
  EXPECT_EQ(driver::window_size(), (point{12, 200}));
  EXPECT_EQ(driver::window_pos(), (point{270, 200}));
  d.release();
  d.frames(2);
}

TEST_F(Window_drag, APressOnAWidgetNeverMovesTheWindow) {
  auto widget = [&] { Ui::widget(d.ui, {-1, 100, 80, 60, 40}); };
  d.move(120, 100);
  d.press();
  // The widget has to be drawn in the very frame that sees the press, since that is when it takes
  // it; it is drawn again in each later drag frame.
  d.frame(widget);
  drag_by(40, 30, widget);
  drag_by(200, 30, widget);  // far off the widget, still its press
  EXPECT_EQ(driver::window_pos(), (point{300, 200}));
  EXPECT_EQ(driver::window_size(), (point{300, 200}));
  d.release();
  d.frames(2);
}

// A window manager may give the window another place or size than the one asked for, and the
// program may change the window's limits in the middle of a drag: the drag goes on from what was
// applied, with its cursor, and never ends the program.
TEST_F(Window_drag, APlaceOrSizeOtherThanAskedIsTaken) {
  struct Case {
    const char* name;
    point press;
    point system_pos, system_size;  // what the window system makes of the first step
    bool fix_width;                 // the width stops being resizable after the first step
    point want_pos, want_size;      // after a second step of (10, 0)
    Api::cursor cursor;
  };
  // Each result comes from the rectangle at the press and the whole movement of 20. The right edge
  // gives 300 + 20 = 320 although the system had made it 305, and the left edge gives x = 320 and
  // width 280 although the window had been put at (250, 180). Once the width is fixed, the limits
  // give 300, and the resize cursor stays because the edge is still held.
  const Case cases[] = {
      {"right edge, a narrower width applied", {296, 100}, {300, 200}, {305, 200}, false, {300, 200}, {320, 200},
       Api::cursor::Resize_E_W},
      {"left edge, a place of its own applied", {3, 100}, {250, 180}, {310, 200}, false, {320, 200}, {280, 200},
       Api::cursor::Resize_E_W},
      {"right edge, the width fixed meanwhile", {296, 100}, {300, 200}, {310, 200}, true, {300, 200}, {300, 200},
       Api::cursor::Resize_E_W},
      {"a move, another place applied", {150, 100}, {330, 260}, {300, 200}, false, {320, 200}, {300, 200},
       Api::cursor::Point},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.min_size = {250, 150};
    d.max_size = {-1, -1};
    // Puts the window back to its starting rectangle and lets two frames see it, as the case
    // before left it elsewhere.
    driver::window_system_places({300, 200}, {300, 200});
    d.frames(2);
    d.move(c.press.x, c.press.y);
    d.press();
    d.frame();
    drag_by(10, 0);
    driver::window_system_places(c.system_pos, c.system_size);
    // An equal minimum and maximum take the width's bands away while the right edge is being
    // dragged. The running drag has to keep its edge and not throw.
    if (c.fix_width) d.min_size.x = d.max_size.x = 300;
    EXPECT_NO_THROW(drag_by(10, 0));
    EXPECT_EQ(driver::window_pos(), c.want_pos);
    EXPECT_EQ(driver::window_size(), c.want_size);
    EXPECT_EQ(driver::shown_cursor(), c.cursor);
    d.release();
    d.frames(2);
  }
}

// ---------------------------------------------------------------------------------------------
// Window move and resize under a real X server: a bare toolkit window in a child process, dragged
// by the system's own pointer through the XTest extension (xdotool), with no window manager.

const char* const x_window_env = "VESK_UI_X_WINDOW";
// Given to the child's window and compared with what the X server reports, so parent and child
// must use the same value.
const Api::rect x_window{300, 200, 400, 300};

// The child: the window, run frame after frame until it is asked to close.
void run_bare_window() {
  Ui::assets = VESK_ASSETS;
  Api::Window::init(x_window.x, x_window.y, x_window.w, x_window.h, "Vesk drag");
  Ui::t ui = Ui::make(win);
  // A limit of its own, so that a child whose parent has died does not run for ever.
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!Api::Window::closed(win) && std::chrono::steady_clock::now() < until) {
    Ui::start(ui);
    Ui::finish(ui, 8, {200, 150}, {-1, -1});
  }
}

// Holds the X server, the process with the window and the window's id. A child of −1 means that
// none was started, which is also the case inside the child process and in a skipped test.
// `TearDown` waits for the child before the members are destroyed, so the server outlives its
// client.
struct X_window_drag : ::testing::Test {
  std::unique_ptr<Test_support::Xvfb> x;
  pid_t child = -1;
  std::string id;

  // Starts the server; false when there is none to start (Xvfb or xdotool missing).
  bool server() {
    if (!Test_support::has_program("xdotool")) return false;
    x = std::make_unique<Test_support::Xvfb>();
    return !x->display().empty();
  }

  // Starts the child running the current test and waits for its window to be shown. The window
  // has its name while still hidden (made hidden, it is shown once its renderer is made, which
  // a loaded machine may take seconds over): the X server sends a hidden window no pointer
  // input, and a drag begun then would be lost.
  void start() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Hands the current test's full name to a second run of this program, with the variable set,
    // so the child enters the same test and turns off at its first line.
    child = x->start_self(std::string(test->test_suite_name()) + "." + test->name(), {std::string(x_window_env) + "=1"});
    // A failed ASSERT leaves just this function, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(child, 0) << "cannot start the window's process";
    // Up to 600 tries with 100 ms between them, so at least a minute before giving up. The first
    // line of the output is taken as the id.
    for (int i = 0; i < 600 && id.empty(); ++i) {
      if (auto found = x->run("xdotool search --onlyvisible --name '^Vesk drag$' 2>/dev/null"))
        id = found->substr(0, found->find('\n'));
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(id.empty()) << "the window did not show";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some frames run
  }

  void TearDown() override {
    if (child < 0) return;
    kill(child, SIGTERM);  // the window's quit request
    // The child's exit code is the result of its own test run, so a failure or crash in the window
    // loop fails this test too.
    EXPECT_EQ(Test_support::wait_child(child, 30), 0) << "the window's process failed";
  }

  // The window's place and size on the screen, as the X server has them.
  Api::rect geometry() const {
    auto out = x->run("xdotool getwindowgeometry --shell " + id);
    if (!out) return {};
    Api::rect r{};
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") r.x = value;
      else if (key == "Y") r.y = value;
      else if (key == "WIDTH") r.w = value;
      else if (key == "HEIGHT") r.h = value;
    }
    return r;
  }

  // The window's place and size once `done` holds, or after five seconds: on a busy machine the
  // window's frames may lag behind the pointer's last moves.
  Api::rect settled(const std::function<bool(const Api::rect&)>& done) const {
    // Returns the last geometry read even when the condition never held, so the checks after it
    // report the real numbers instead of a bare timeout.
    Api::rect r = geometry();
    for (int i = 0; i < 50 && !done(r); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      r = geometry();
    }
    return r;
  }

  // Presses the left button at `at` (window-relative), moves the pointer by `steps` × (dx, 0),
  // a step every 40 ms as a slow hand does, and releases it.
  void drag(point at, int dx, int steps) {
    // The tool moves the pointer in screen coordinates, so the window's present place is added to
    // the press point.
    Api::rect r = geometry();
    std::string command = "xdotool mousemove " + std::to_string(r.x + at.x) + " " + std::to_string(r.y + at.y) +
                          " sleep 0.2 mousedown 1 sleep 0.2";
    // The whole drag is one command, which keeps its pauses free of process start-up times. The
    // `--` keeps a negative dx from being read as an option.
    for (int i = 0; i < steps; ++i) command += " mousemove_relative -- " + std::to_string(dx) + " 0 sleep 0.04";
    command += " sleep 0.2 mouseup 1 sleep 0.3";
    ASSERT_TRUE(x->run(command)) << command;
  }
};

TEST_F(X_window_drag, TheWindowFollowsThePointer) {
  // Must come before `server()`: the child would otherwise start a server and a child of its own.
  if (std::getenv(x_window_env)) return run_bare_window();
  if (!server()) GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh)";
  ASSERT_NO_FATAL_FAILURE(start());
  Api::rect before = geometry();
  ASSERT_EQ(before, x_window);
  // (200, 150) is the middle of the 400 × 300 window, away from the resize bands, so this is a
  // move of 40 × 5 = 200 units.
  drag({200, 150}, 5, 40);
  Api::rect after = settled([&](const Api::rect& r) { return std::abs(r.x - (before.x + 200)) <= 2; });
  EXPECT_NEAR(after.x, before.x + 200, 2);
  EXPECT_NEAR(after.y, before.y, 2);
  EXPECT_EQ(after.w, before.w);
  EXPECT_EQ(after.h, before.h);
}

TEST_F(X_window_drag, TheLeftEdgeFollowsThePointer) {
  if (std::getenv(x_window_env)) return run_bare_window();
  if (!server()) GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh)";
  ASSERT_NO_FATAL_FAILURE(start());
  Api::rect before = geometry();
  ASSERT_EQ(before, x_window);
  drag({3, 150}, -5, 40);
  // Waits for both conditions, the new left edge and the unmoved right one. The window goes from x
  // = 300 and width 400 to x = 100 and width 600, with the right edge at 700 in both.
  Api::rect after = settled([&](const Api::rect& r) {
    return std::abs(r.x - (before.x - 200)) <= 2 && r.x + r.w == before.x + before.w;
  });
  EXPECT_NEAR(after.x, before.x - 200, 2);
  EXPECT_EQ(after.x + after.w, before.x + before.w);  // the right edge stays
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.h, before.h);
}

// ---------------------------------------------------------------------------------------------
// Frame cycle, fonts, images and highlights

TEST(UiFrame, DelayedDrawingsLieOnTopInQueueOrder) {
  driver d;
  std::vector<Api::rgba> seen;
  int ran = 0;
  d.frame(
      [&] {
        Ui::delay(d.ui, [&] { Api::Draw::fill(win, 10, 10, 20, 20, Api::Red); });  // one pane
        Ui::delay(d.ui, [&] {  // another pane; its drawing queues one more
          Api::Draw::fill(win, 20, 20, 20, 20, Api::Blue);
          // Queued while the queue is being run, so running it must cope with additions and still
          // reach this one in the same frame.
          Ui::delay(d.ui, [&] { ++ran; });
        });
        Api::Draw::fill(win, 0, 0, 50, 50, Api::Green);
      },
      [&] {
        seen = {d.pixel(15, 15), d.pixel(25, 25), d.pixel(45, 45)};
      });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(driver::near(seen[0], Api::rgba_of(Api::Red))) << driver::show(seen[0]);
  EXPECT_TRUE(driver::near(seen[1], Api::rgba_of(Api::Blue))) << driver::show(seen[1]);
  EXPECT_TRUE(driver::near(seen[2], Api::rgba_of(Api::Green))) << driver::show(seen[2]);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(d.ui.delayed.empty());

  int frame = Api::Draw::frame(win);
  // The error passes out of the frame, but the frame is still ended: the counter goes up by one
  // and the queue is empty, so the next frame starts without leftovers.
  EXPECT_THROW(d.frame([&] { Ui::delay(d.ui, [] { throw std::runtime_error("drawing failed"); }); }),
               std::runtime_error);
  EXPECT_EQ(Api::Draw::frame(win), frame + 1);
  EXPECT_TRUE(d.ui.delayed.empty());
}

TEST(UiFrame, BackgroundTilesWithABevel) {
  driver d;
  d.frame([&] {
    // bg.jpg is 256 × 256: the tile repeats across, and a narrower area gets one tile, centred.
    EXPECT_EQ(d.pixel(10, 50), d.pixel(266, 50));
    // Read before the next call paints over it. In an area 100 wide the 256-wide tile starts at
    // (100 − 256) / 2 = −78, so column 10 then shows the tile's column 10 + 78 = 88.
    Api::rgba at_88 = d.pixel(88, 50);
    Ui::background(d.ui, 0, 0, 100, 240);
    EXPECT_EQ(d.pixel(10, 50), at_88);
    struct Line {
      int x, y, gray;
    };
    // Grey levels along the border: 80 on the left, 112 on top, and 16 on the right and on the two
    // lowest rows, for a 320 × 240 area.
    const Line bevel[] = {{0, 100, 80}, {150, 0, 112}, {150, 238, 16}, {150, 239, 16}, {319, 100, 16}};
    Ui::background(d.ui, 0, 0, 320, 240);
    for (const auto& l : bevel) {
      std::uint8_t g = static_cast<std::uint8_t>(l.gray);
      EXPECT_TRUE(driver::near(d.pixel(l.x, l.y), {g, g, g, 255})) << l.x << "," << l.y << " " << driver::show(d.pixel(l.x, l.y));
    }
  });
}

TEST(UiFrame, ATileWithoutPixelsPaintsOneColour) {
  driver d;
  // The name leads to no file and the texture slot is empty, so drawing has to try the load, gets
  // a texture of size (0, 0) and falls back to one flat grey. Tiling by a width of zero must not
  // happen.
  d.ui.bg_image = {"no-such-background.jpg", {}};
  d.move(160, 120);
  Api::rgba plain{}, lit{}, edge{};
  d.frame([&] {
    plain = d.pixel(20, 200);
    lit = d.pixel(160, 120);
    edge = d.pixel(150, 0);
  });
  EXPECT_EQ(Api::Image::size(*d.ui.bg_image.texture), (point{0, 0}));
  EXPECT_TRUE(driver::near(plain, {32, 32, 32, 255})) << driver::show(plain);
  EXPECT_GT(lit.r, plain.r + 20) << driver::show(lit);  // the hover light still shows
  EXPECT_TRUE(driver::near(edge, {112, 112, 112, 255})) << driver::show(edge);
}

// Fonts are cached in slots indexed by size, 0 to 64, and built on first use. A change of scale or
// of the SDF setting empties the slots, since the fonts in them were built for the old state; a
// rescale by zero keeps them.
TEST(UiFrame, FontCacheBySizeAndItsPurges) {
  driver d;
  Api::font f12 = Ui::font(d.ui, 12);
  EXPECT_EQ(Ui::font(d.ui, 12).font, f12.font);  // built once
  ASSERT_TRUE(d.ui.fonts.at(12));
  EXPECT_EQ(f12.sdf_shader, nullptr);
  // Below size 10 only ASCII is built: other characters measure as '?'.
  Api::font f9 = Ui::font(d.ui, 9);
  EXPECT_EQ(Api::Draw::text_width(win, f9, 9, "\u00E9\u00E9\u00E9"), Api::Draw::text_width(win, f9, 9, "???"));
  EXPECT_NE(Api::Draw::text_width(win, f12, 12, "\u00E9\u00E9\u00E9"), Api::Draw::text_width(win, f12, 12, "???"));
  EXPECT_THROW(Ui::font(d.ui, 65), std::out_of_range);
  EXPECT_THROW(Ui::font(d.ui, -1), std::out_of_range);
  EXPECT_NO_THROW(Ui::font(d.ui, 64));
  EXPECT_NO_THROW(Ui::font(d.ui, 0));

  Ui::rescale(d.ui, 0, 0);
  EXPECT_TRUE(d.ui.fonts.at(12));
  Ui::rescale(d.ui, 1, 0);
  EXPECT_EQ(Api::Window::scale(win), (point{2, 1}));
  for (const auto& slot : d.ui.fonts) EXPECT_FALSE(slot);
  // Returns to the first scale, so the SDF checks below start from the same state as the checks
  // above.
  Ui::rescale(d.ui, -1, 0);

  Ui::font(d.ui, 12);
  Ui::font_sdf(d.ui, true);
  EXPECT_TRUE(Ui::font_is_sdf(d.ui));
  EXPECT_FALSE(d.ui.fonts.at(12));
  EXPECT_NE(Ui::font(d.ui, 12).sdf_shader, nullptr);
  Ui::font_purge(d.ui);
  EXPECT_FALSE(d.ui.fonts.at(12));
}

TEST(UiFrame, ImagesLoadOnce) {
  driver d;
  Api::texture cover = Ui::nocover(d.ui);
  EXPECT_EQ(Api::Image::size(cover), (point{512, 512}));
  // The second call must give the same texture, not a second copy of the picture.
  EXPECT_EQ(Ui::nocover(d.ui), cover);
  EXPECT_EQ(Api::Image::size(Ui::get_img(d.ui, d.ui.button_image)), (point{1200, 800}));
}

TEST(UiFrame, FocusBands) {
  driver d;
  struct Case {
    Ui::focus_side side;
    int top, middle, bottom, left;  // grey levels at the edges and in the middle of 100 × 50
  };
  const Case cases[] = {
      {Ui::focus_side::Inside, 96, 0, 84, 0},
      {Ui::focus_side::Above, 96, 0, 0, 0},
      {Ui::focus_side::Left, 0, 0, 0, 96},
  };
  for (const auto& c : cases) {
    d.frame([&] {
      // Painted black first, so the grey levels read afterwards come from the white band alone and
      // not from the window's background.
      Api::Draw::fill(win, 0, 0, 100, 50, Api::Black);
      Ui::focus_(d.ui, 0, 0, 100, 50, Api::White, c.side);
      std::pair<point, int> probes[] = {{{50, 0}, c.top}, {{50, 25}, c.middle}, {{50, 49}, c.bottom}, {{0, 25}, c.left}};
      for (auto [p, level] : probes) {
        auto g = static_cast<std::uint8_t>(level);
        EXPECT_TRUE(driver::near(d.pixel(p.x, p.y), {g, g, g, 255}, 12))
            << static_cast<int>(c.side) << " at " << p.x << "," << p.y << ": " << driver::show(d.pixel(p.x, p.y));
      }
    });
  }
}

TEST(UiFrame, HoverLightStaysInsideItsArea) {
  driver d;
  const Ui::area a{-1, 50, 50, 100, 100};
  // The pointer is 10 units inside the left edge at x = 50, and the outer probe at x = 45 is 15
  // from the pointer. It would be lit too if the light were not cut off at the area.
  d.move(60, 100);
  auto probe = [&](bool light) {
    return d.frame([&] {
      if (light) Ui::mouse_focus(d.ui, a, 30, 255, 0);
      EXPECT_FALSE(Api::Draw::current_clip());
      return std::pair{d.pixel(60, 100), d.pixel(45, 100)};
    });
  };
  auto [dark_center, dark_outside] = probe(false);
  auto [lit_center, lit_outside] = probe(true);
  EXPECT_GT(lit_center.r, dark_center.r + 100) << driver::show(lit_center);
  EXPECT_EQ(lit_outside, dark_outside);
  d.move(250, 100);  // the light cannot reach the area: nothing drawn, no clip
  d.frame([&] {
    // A clip is set on purpose. Clips do not nest, so `mouse_focus` would throw if it set one of
    // its own even when its light falls short of the area.
    Api::Draw::clip(win, 0, 0, 10, 10);
    EXPECT_NO_THROW(Ui::mouse_focus(d.ui, a, 30, 255, 0));
    Api::Draw::unclip(win);
  });
}

TEST(UiFrame, GuardsUndoClipsAndBuffersWhenDrawingThrows) {
  driver d;
  d.frame([&] {
    try {
      Ui::clip_guard clip(d.ui, 10, 10, 20, 20);
      // The refused inner clip must leave the outer one in force, which the check of the current
      // clip below confirms.
      EXPECT_THROW(Ui::clip_guard(d.ui, 0, 0, 5, 5), std::logic_error);  // clips do not nest
      EXPECT_THROW(Ui::background(d.ui, 0, 0, 50, 50), std::logic_error);
      EXPECT_EQ(Api::Draw::current_clip(), (rect{10, 10, 20, 20}));
      // Leaves the block with the clip still set; the guard's destructor has to remove it while
      // the exception is on its way to the handler.
      throw std::out_of_range("a row printer failed");
    } catch (const std::out_of_range&) {
    }
    EXPECT_FALSE(Api::Draw::current_clip());

    Ui::clip_guard early(d.ui, 0, 0, 5, 5);
    // Ends the clip before its scope does. The guard itself lives on to the end of the callback,
    // with unclipped drawing in between.
    early.unclip();
    EXPECT_FALSE(Api::Draw::current_clip());

    Api::buffer b = Api::Buffer::create(win, 40, 40);
    try {
      // Redirects drawing to the buffer while it lives. The buffer belongs to the test, which
      // disposes of it after the drawing target is the window again.
      Ui::buffer_guard into(d.ui, b);
      Api::Draw::fill(win, 0, 0, 40, 40, Api::Red);
      throw std::runtime_error("drawing into the buffer failed");
    } catch (const std::runtime_error&) {
    }
    Api::Draw::fill(win, 100, 100, 10, 10, Api::Blue);  // lands on the window again
    EXPECT_TRUE(driver::near(d.pixel(105, 105), Api::rgba_of(Api::Blue))) << driver::show(d.pixel(105, 105));
    Api::Buffer::dispose(win, b);
  });
  d.frame();  // a clean frame after all that
}

// ---------------------------------------------------------------------------------------------
// The driver itself: what later toolkit tests rely on

TEST(UiDriver, InputArrivesInTheNextFrame) {
  driver d;
  // Mixes characters of one to four UTF-8 bytes and is long enough to be split over several
  // events, so a split inside a character would show in the comparison.
  const std::string text = "h\u00E9llo, w\u00F6rld \u2014 \U0001F3B5 and a line longer than one event";
  d.type(text);
  d.key_down(Api::key::Char('a'));
  d.move(33, 44);
  auto seen = d.frame([&] {
    std::u32string chars;
    // Takes one character per call until the queue gives 0, so the text must not contain that
    // character itself.
    for (char32_t c = Api::Key::char_(); c != U'\0'; c = Api::Key::char_()) chars += c;
    EXPECT_TRUE(Api::Key::is_pressed(Api::key::Char('a')));
    EXPECT_EQ(Api::Mouse::pos(win), (point{33, 44}));
    return chars;
  });
  EXPECT_EQ(seen, U"h\u00E9llo, w\u00F6rld \u2014 \U0001F3B5 and a line longer than one event");
  d.frame([&] { EXPECT_TRUE(Api::Key::is_down(Api::key::Char('a'))); });
  // Keys held when a driver ends are let go for the next test.
}

// Says most when it runs after the test above in the same process, as that one ends with 'a' still
// held. The clicks are at one place: the first must not pair with a click from an earlier driver,
// and the second must pair with the first.
TEST(UiDriver, StartsWithNothingHeldAndAFreshClickSeries) {
  driver d;
  d.frame([&] {
    EXPECT_FALSE(Api::Key::is_down(Api::key::Char('a')));
    EXPECT_TRUE(Api::Key::are_modifiers_down({}));
    EXPECT_FALSE(Api::Mouse::is_down(Api::button::Left));
  });
  d.click(10, 10);
  d.frame([&] { EXPECT_FALSE(Api::Mouse::is_double_click(Api::button::Left)); });
  d.click(10, 10);
  d.frame([&] { EXPECT_TRUE(Api::Mouse::is_double_click(Api::button::Left)); });
  d.frame();
}

}  // namespace
