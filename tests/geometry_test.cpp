#include "geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "ui_driver.hpp"

namespace {

using Api::point;
using Geometry::quad;
using Geometry::screen;
using Geometry::side;

// A context without a window: enough for everything but the Api readers.
struct Bare : ::testing::Test {
  Ui::t ui;
  Geometry::t g = Geometry::make(ui);
};

std::string show(const quad& q) {
  return "(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ", " + std::to_string(q.w) + ", " +
         std::to_string(q.h) + ")";
}

Text::value parsed(const std::string& text) { return Text::parse(text); }

// ---------------------------------------------------------------------------------------------
// Record, metrics and bounds

TEST_F(Bare, ANewRecordHoldsItsInvariantsAndDerivedValues) {
  EXPECT_EQ(Geometry::ok(g), std::vector<std::string>{});
  struct Case {
    const char* name;
    int got;
    int want;
  };
  const Case cases[] = {
      {"line_h", Geometry::line_h(g), 16},
      {"bottom_h", Geometry::bottom_h(g), 26},
      {"footer_y", Geometry::footer_y(g), -21},
      {"popup_margin", Geometry::popup_margin(g), 5},
      {"upper_min", Geometry::upper_min(g), 72},
      {"lower_min", Geometry::lower_min(g), 72},
      {"upper_max", Geometry::upper_max(g), 262},
      {"playlist_min", Geometry::playlist_min(g), 68},
      {"library_min", Geometry::library_min(g), 200},
      {"browser_max", Geometry::browser_max(g), 560},
      {"directories_max", Geometry::directories_max(g), 580},
      {"left_max", Geometry::left_max(g), 420},
      {"library_x", Geometry::library_x(g), 0},
      {"playlist_x", Geometry::playlist_x(g), 0},
      {"control_w", Geometry::control_w(g), 360},
      {"control_h", Geometry::control_h(g), 160},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The playlist starts beside the library only while something is shown on its left.
  g.filesel_open = true;
  EXPECT_EQ(Geometry::playlist_x(g), 600);
  g.lib_side = side::Right;
  EXPECT_EQ(Geometry::playlist_x(g), 0);
  EXPECT_EQ(Geometry::library_x(g), 350);
}

TEST_F(Bare, OkNamesEachViolatedInvariantInOrder) {
  g.album_grid = 2000;
  g.track_grid = 31;
  g.lib_width = 199;  // too narrow for the browser's and the left view's minimums as well
  g.upper_height = 300;
  EXPECT_EQ(Geometry::ok(g), (std::vector<std::string>{"album grid size in range", "track grid size in range",
                                                       "library width in range", "browser width in range",
                                                       "left view width in range", "upper view height in range"}));
  // A larger text raises the playlist's minimum height with it.
  Geometry::t big = Geometry::make(ui);
  big.text_size = 65;
  EXPECT_EQ(Geometry::ok(big), (std::vector<std::string>{"text size in range", "playlist height in range",
                                                         "upper view height in range"}));
  // Paddings, the popup size, the margin and the repair columns are not checked.
  Geometry::t h = Geometry::make(ui);
  h.text_pad_x = 99;
  h.popup_size = 5;
  h.repair_cols = {-1, -1, -1};
  EXPECT_EQ(Geometry::ok(h), std::vector<std::string>{});
}

TEST(GeometryClamp, TestsTheHighBoundFirstUnlikeTheToolkits) {
  struct Case {
    int lo, hi, v, geometry, toolkit;
  };
  const Case cases[] = {
      {160, 150, 200, 150, 150}, {160, 150, 100, 160, 160},
      {160, 150, 155, 150, 160},  // lo > hi: only here do the two orders differ
      {10, 20, 15, 15, 15},      {10, 20, 5, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Geometry::clamp(c.lo, c.hi, c.v), c.geometry) << c.lo << " " << c.hi << " " << c.v;
    EXPECT_EQ(Ui::clamp(c.lo, c.hi, c.v), c.toolkit) << c.lo << " " << c.hi << " " << c.v;
  }
}

// ---------------------------------------------------------------------------------------------
// Abstract and concrete window geometry

struct Panes {
  bool lib_open = true;
  bool filesel_open = false;
  bool play_open = true;
  side lib_side = side::Left;
};

void open(Geometry::t& g, const Panes& p) {
  g.lib_open = p.lib_open;
  g.filesel_open = p.filesel_open;
  g.play_open = p.play_open;
  g.lib_side = p.lib_side;
}

TEST_F(Bare, AbstractGeometryAnchorsAtTheUsableAreasEdges) {
  const point area{0, 25}, size{1440, 875};
  struct Case {
    const char* name;
    Panes panes;
    point pos, win;
    quad want;
  };
  const Case cases[] = {
      {"inside", {}, {100, 125}, {960, 360}, {100, 100, 600, 200}},
      {"right edge reached", {}, {500, 125}, {940, 360}, {500 - 1440, 100, 600, 200}},
      {"right edge passed", {}, {600, 125}, {960, 360}, {600 - 1440, 100, 600, 200}},
      {"bottom edge passed", {}, {100, 600}, {960, 360}, {100, 575 - 875, 600, 200}},
      {"beyond the left and top edges", {}, {-50, 0}, {960, 360}, {0, 0, 600, 200}},
      // Touching the left and top edges keeps the anchor there even when the window fills the area.
      {"whole area", {}, {0, 25}, {1440, 875}, {0, 0, 600, -1}},
      {"selector on the left", {false, true}, {100, 125}, {660, 360}, {700, 100, 600, 200}},
      {"selector on the right", {false, true, true, side::Right}, {100, 125}, {960, 360}, {100, 100, 600, 200}},
      {"library on the right at the edge", {true, false, true, side::Right}, {480, 125}, {960, 360},
       {480 - 1440, 100, -1, 200}},
      // A closed library still counts: the window ends at the edge once it opens.
      {"closed library on the right", {false, false, true, side::Right}, {480, 125}, {360, 360},
       {480, 100, -1, 200}},
      {"closed library on the left", {false, false, true, side::Left}, {480, 125}, {360, 360}, {480, 100, 600, 200}},
      {"playlist at the bottom", {}, {100, 540}, {960, 360}, {100, 515 - 875, 600, -1}},
      {"closed playlist", {true, false, false}, {100, 540}, {960, 160}, {100, 515, 600, -1}},
  };
  for (const auto& c : cases) {
    open(g, c.panes);
    quad got = Geometry::abstract_geo(g, screen{c.pos, c.win, area, size});
    EXPECT_EQ(got, c.want) << c.name << ": " << show(got);
  }
}

TEST_F(Bare, ApplyingTheQuadruplePlacesTheWindowAndFitsThePanes) {
  struct Case {
    const char* name;
    quad q;
    point area, size;
    point want_pos;
    int want_lib, want_play;
  };
  const Case cases[] = {
      {"stored inside", {100, 100, 600, 200}, {0, 25}, {1440, 875}, {100, 125}, 600, 200},
      {"same distance from a wider screen's right edge", {-940, 100, 600, 200}, {0, 25}, {1920, 1055},
       {980, 125}, 600, 200},
      {"corner beyond the area", {5000, -5000, 600, 200}, {10, 20}, {1000, 800}, {1010, 20}, 600, 200},
      {"library to the right edge", {-900, 0, -1, 200}, {0, 0}, {1440, 900}, {540, 0}, 540, 200},
      {"library to the edge, capped by the area", {0, 0, -1, 200}, {0, 0}, {1440, 900}, {0, 0}, 1080, 200},
      {"playlist to the bottom edge", {0, 100, 600, -1}, {0, 25}, {1440, 875}, {0, 125}, 600, 615},
      {"missing corner: one unit inside the bottom-right", {-1, -1, 600, 200}, {0, 25}, {1440, 875},
       {1439, 899}, 600, 200},
      {"sizes below their minimums", {0, 0, 10, 10}, {0, 0}, {1440, 900}, {0, 0}, 200, 68},
      // Too small for the minimums: the upper bound wins, as the high-first clamp says.
      {"area too narrow", {0, 0, 600, 200}, {0, 0}, {500, 900}, {0, 0}, 140, 200},
  };
  for (const auto& c : cases) {
    Geometry::t h = Geometry::make(ui);
    point got = Geometry::apply_geo(h, c.q, c.area, c.size);
    EXPECT_EQ(got, c.want_pos) << c.name << ": " << got.x << ", " << got.y;
    EXPECT_EQ(h.lib_width, c.want_lib) << c.name;
    EXPECT_EQ(h.play_height, c.want_play) << c.name;
  }
}

TEST_F(Bare, ApplyBringsTheDivisionsIntoTheNewPaneSizes) {
  g.browser_width = 700;
  g.left_width = 5;
  g.upper_height = 1000;
  g.directories_width = 900;
  Geometry::apply_geo(g, {0, 0, 1000, 200}, {0, 0}, {1440, 900});
  EXPECT_EQ(g.browser_width, 700);
  EXPECT_EQ(g.left_width, 20);
  EXPECT_EQ(g.upper_height, 262);
  EXPECT_EQ(g.directories_width, 900);
  Geometry::apply_geo(g, {0, 0, 300, 200}, {0, 0}, {1440, 900});
  EXPECT_EQ(g.browser_width, 260);
  EXPECT_EQ(g.left_width, 20);
  EXPECT_EQ(g.directories_width, 280);
  EXPECT_EQ(Geometry::ok(g), std::vector<std::string>{});
}

TEST_F(Bare, AbstractThenApplyReturnsTheWindowWhereItWas) {
  open(g, {});
  const screen s{{100, 125}, {960, 360}, {0, 25}, {1440, 875}};
  quad q = Geometry::abstract_geo(g, s);
  EXPECT_EQ(Geometry::apply_geo(g, q, s.area_pos, s.area_size), s.pos);
  EXPECT_EQ(g.lib_width, 600);
  EXPECT_EQ(g.play_height, 200);
  // The selector on the left: the window comes back where its left edge will be once it closes.
  open(g, {false, true});
  q = Geometry::abstract_geo(g, s);
  EXPECT_EQ(Geometry::apply_geo(g, q, s.area_pos, s.area_size), (point{700, 125}));
}

// Whatever the stored quadruple and however small the usable area, every size stays a size and
// the section can be written; on an area that holds the minimums every invariant holds.
TEST_F(Bare, PropertySizesStayNaturalOnEveryUsableArea) {
  std::mt19937 random(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int round = 0; round < 3000; ++round) {
    Geometry::t h = Geometry::make(ui);
    h.text_size = pick(8, 64);
    h.text_pad_y = pick(0, 8);
    h.lib_side = pick(0, 1) ? side::Left : side::Right;
    h.lib_open = pick(0, 1);
    h.filesel_open = pick(0, 1);
    h.play_open = pick(0, 1);
    h.browser_width = pick(0, 5000);
    h.left_width = pick(0, 5000);
    h.upper_height = pick(0, 5000);
    h.directories_width = pick(0, 5000);
    const point area{pick(-2000, 2000), pick(-2000, 2000)};
    const point size{pick(100, 4000), pick(100, 3000)};
    auto member = [&] { return pick(0, 3) == 0 ? -1 : pick(-6000, 6000); };
    const quad q{member(), member(), member(), member()};
    Geometry::apply_geo(h, q, area, size);
    const std::string where = show(q) + " on " + std::to_string(size.x) + "x" + std::to_string(size.y);
    for (int v : {h.play_height, h.lib_width, h.browser_width, h.left_width, h.upper_height, h.directories_width})
      ASSERT_GE(v, 0) << where;
    const screen s{{pick(-3000, 6000), pick(-3000, 6000)}, {pick(1, 6000), pick(1, 6000)}, area, size};
    ASSERT_NO_THROW(Geometry::print_state_(h, Geometry::abstract_geo(h, s))) << where;
    if (size.x >= 360 + Geometry::library_min(h) && size.y >= 160 + Geometry::playlist_min(h)) {
      ASSERT_EQ(Geometry::ok(h), std::vector<std::string>{}) << where;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The "layout" section

TEST_F(Bare, TheSectionRoundTrips) {
  g.lib_side = side::Right;
  g.play_open = true;
  g.text_size = 20;
  g.text_pad_x = 3;
  g.browser_width = 170;
  g.upper_height = 80;
  g.left_width = 30;
  g.directories_width = 160;
  g.album_grid = 64;
  g.track_grid = 200;
  g.repair_cols = {11, 22, 33};
  g.popup_size = 700;
  Ui::set_palette(ui, 2);
  Ui::buffered(ui, false);
  const quad q{-40, 30, -1, 250};
  const std::string text = Text::print(Geometry::print_state_(g, q));

  Ui::t ui2;
  Geometry::t back = Geometry::make(ui2);
  EXPECT_EQ(Geometry::parse_layout(back, Text::parse(text)), q);
  EXPECT_EQ(Text::print(Geometry::print_state_(back, q)), text);
  EXPECT_EQ(back.lib_side, side::Right);
  EXPECT_EQ(Ui::get_palette(ui2), 2);
  EXPECT_FALSE(Ui::is_buffered(ui2));
}

// The frame code clamps the divisions against the window with the high bound first, so on a very
// small screen they can go below 0 there; the section must still print.
TEST_F(Bare, NegativeDivisionsFromTheFrameStillPrintAsZero) {
  g.browser_width = -30;
  g.upper_height = -5;
  g.left_width = -1;
  g.directories_width = -200;
  g.repair_cols = {-4, 10, 20};
  const std::string text = Text::print(Geometry::print_state_(g, quad{0, 0, 0, 0}));
  Ui::t ui2;
  Geometry::t back = Geometry::make(ui2);
  Geometry::parse_layout(back, Text::parse(text));
  EXPECT_EQ(back.browser_width, 0);
  EXPECT_EQ(back.upper_height, 0);
  EXPECT_EQ(back.left_width, 0);
  EXPECT_EQ(back.directories_width, 0);
}

TEST_F(Bare, ReadsClampAndIgnoreWhatTheyMust) {
  g.repair_cols = {11, 22, 33};
  const quad q = Geometry::parse_layout(
      g, parsed("{color_palette = 7, text_size = 100, text_pad_y = -3, album_grid = 2000, "
                "track_grid = 1, popup_size = 50, repair_cols = [100, 100], lib_width = 1000, "
                "browser_width = 700, upper_height = -5}"));
  EXPECT_EQ(Ui::get_palette(ui), Ui::num_palette(ui) - 1);
  EXPECT_EQ(g.text_size, 64);
  EXPECT_EQ(g.text_pad_y, 0);
  EXPECT_EQ(g.album_grid, 1024);
  EXPECT_EQ(g.track_grid, 32);
  EXPECT_EQ(g.popup_size, 100);
  EXPECT_EQ(g.repair_cols, (std::array<int, 3>{11, 22, 33}));
  EXPECT_EQ(g.upper_height, 0);  // a size is never read below 0
  // Missing members of the quadruple mean "up to the edge" and "one unit inside the corner".
  EXPECT_EQ(q, (quad{-1, -1, 1000, -1}));
  Geometry::apply_geo(g, q, {0, 0}, {1360, 900});
  EXPECT_EQ(g.lib_width, 1000);
  EXPECT_EQ(g.browser_width, 700);

  Geometry::parse_layout(g, parsed("{repair_cols = [5, 2000, 300]}"));
  EXPECT_EQ(g.repair_cols, (std::array<int, 3>{10, 1000, 300}));
}

TEST_F(Bare, AWrongShapeKeepsTheKeysReadBefore) {
  EXPECT_THROW(Geometry::parse_layout(g, parsed("{text_size = 20, album_grid = \"big\", popup_size = 300}")),
               Text::Type_error);
  EXPECT_EQ(g.text_size, 20);
  EXPECT_EQ(g.popup_size, 500);
  EXPECT_THROW(Geometry::parse_layout(g, parsed("{lib_side = \"middle\"}")), Text::Type_error);
  EXPECT_THROW(Geometry::parse_layout(g, parsed("{win_pos = [1, 2, 3]}")), Text::Type_error);
  EXPECT_THROW(Geometry::parse_layout(g, parsed("[1, 2]")), Text::Type_error);
}

// ---------------------------------------------------------------------------------------------
// Through the platform layer on the dummy display

TEST(GeometryWindow, ReadsTheWindowAndRestoresItFromTheSection) {
  Ui_driver::driver d(960, 360, 100, 125);
  d.frame();
  Geometry::t g = Geometry::make(d.ui);
  open(g, {});
  const screen s = Geometry::screen_of(g);
  EXPECT_EQ(s.pos, (point{100, 125}));
  EXPECT_EQ(s.size, (point{960, 360}));
  EXPECT_EQ(s.area_pos, Api::Window::min_pos(d.ui.window));
  EXPECT_EQ(s.area_size, Api::Window::max_size(d.ui.window));
  EXPECT_EQ(Geometry::abstract_geo(g), Geometry::abstract_geo(g, s));
  EXPECT_EQ(Geometry::concrete_geo(g), (quad{100, 125, 600, 200}));

  // Written, then read into a fresh record: the window goes back to where it was.
  const Text::value state = Geometry::print_state(g);
  Geometry::t back = Geometry::make(d.ui);
  point cell{0, 0};
  Geometry::parse_state(back, cell, state);
  EXPECT_EQ(cell, (point{100, 125}));
  EXPECT_EQ(back.lib_width, 600);
  EXPECT_EQ(Text::print(Geometry::print_intern(g)),
            Text::print(Geometry::print_state_(g, {100, 125, 600, 200})));

  // A missing corner puts the window one unit inside the area's bottom-right corner.
  Geometry::parse_state(back, cell, Text::parse("{}"));
  EXPECT_EQ(cell, Api::add(s.area_pos, Api::sub(s.area_size, {1, 1})));

  // A value of the wrong shape: the keys before it count, the window is not placed.
  cell = {0, 0};
  EXPECT_THROW(Geometry::parse_state(back, cell, Text::parse("{text_size = 30, play_open = 3}")), Text::Type_error);
  EXPECT_EQ(back.text_size, 30);
  EXPECT_EQ(cell, (point{0, 0}));

  // The scale change is read clamped and applied to the window at once.
  const point scale = Api::Window::scale(d.ui.window);
  Geometry::parse_state(back, cell, Text::parse("{scaling = [9, -3]}"));
  EXPECT_EQ(back.scaling, (point{8, -1}));
  EXPECT_EQ(Api::Window::scale(d.ui.window), (point{scale.x + 8, std::max(1, scale.y - 1)}));
  Api::Window::rescale(d.ui.window, -1000, -1000);
}

}  // namespace
