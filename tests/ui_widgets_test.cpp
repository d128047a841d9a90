/*
 * Draws the widgets through a test driver that feeds in pointer, button and key events and runs
 * frames, then checks the pixels, the values the widgets return and the drag state. A typical test
 * queues input on the driver, calls the widget inside a frame and reads the pixels before that
 * frame ends. The widgets hand back a new value and leave storing it to the caller, so some tests
 * feed the result into the next frame while others pass the same value again. State that outlives
 * a frame sits in the driver's `ui`: the panes, the drag state and the origin of a press. The
 * scroll bar tests also replace the shared `Ui::clock`, so that paging depends on times set by
 * hand.
 */
#include "ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui_driver.hpp"

namespace {

using Api::point;
using Api::rect;
using Api::rgba;
using Ui_driver::driver;
const Api::window win{};

// The palette's text colour and its dim form, as lit and unlit parts show them. (Functions: the
// palettes are built after this file's constants could be.)
rgba lit() { return Api::rgba_of(Ui::palettes.at(0).text); }
rgba dim_lit() { return Api::rgba_of(Ui::unlit_color(Ui::palettes.at(0).text)); }
const rgba black{0, 0, 0, 255};

// A solid texture of w × h pixels: an off-screen buffer painted in one colour.
Api::buffer solid(driver& d, int w, int h, const Api::color& c) {
  // The caller owns the returned buffer and has to dispose of it; the guard does no more than
  // direct the drawing.
  Api::buffer b = Api::Buffer::create(win, w, h);
  // Drawing goes to the buffer while this guard lives. It ends on return, so the caller's next
  // fill reaches the window again.
  Ui::buffer_guard into(d.ui, b);
  Api::Draw::fill(win, 0, 0, w, h, c);
  return b;
}

// The leftmost column in [from, to) with a pixel brighter than `floor` in rows [y, y + h).
int leftmost_lit(const driver& d, int from, int to, int y, int h, int floor = 64) {
  // Columns are the outer loop, so the first hit is the leftmost one whatever its row. The result
  // is -1 when nothing in the range is brighter than `floor`; callers assert a lower bound on it
  // or compare it with another measurement.
  for (int x = from; x < to; ++x)
    for (int j = y; j < y + h; ++j) {
      rgba p = d.pixel(x, j);
      if (p.r > floor || p.g > floor || p.b > floor) return x;
    }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Seven-segment characters

enum class shown { Off, Dim, Lit };

// A colour near none of the three expected ones records a failure that shows the pixel. Off is
// returned then just to let the remaining probes run.
shown classify(rgba p) {
  if (driver::near(p, lit())) return shown::Lit;
  if (driver::near(p, dim_lit())) return shown::Dim;
  if (driver::near(p, black)) return shown::Off;
  ADD_FAILURE() << "unexpected colour " << driver::show(p);
  return shown::Off;
}

TEST(UiLcd, EachCharacterLightsItsSegments) {
  driver d;
  const int x = 40, y = 40, w = 40, h = 60;
  // One probe inside each bar, away from the tips and from the colon's dots.
  struct Probe {
    char name;  // the letter used in the cases below
    point at;
  };
  // For this character of 40 × 60 the bars are probed at its outer edges and in its middle: 'n' at
  // row 0 of the character, 'm' at row 29, 's' at row 58, the side bars at columns 0 and 39.
  const Probe bars[] = {{'n', {x + 20, y}},     {'m', {x + 20, y + 29}}, {'s', {x + 20, y + 58}}, {'a', {x, y + 8}},
                        {'b', {x + 39, y + 8}}, {'c', {x, y + 38}},      {'d', {x + 39, y + 38}}};
  // Lit bars by letter (n top, m middle, s bottom, a upper left, b upper right, c lower left,
  // d lower right); the rest are dim, or absent where `others_off`.
  struct Case {
    char c;
    std::string lit_bars;
    bool others_off;
  };
  // The last entry is a character with no pattern of its own: 'x' lights the same seven bars as
  // '8'. A space still shows the bars, dimmed, whereas '-', '+' and ':' leave the bars they do not
  // use black.
  const Case cases[] = {
      {'8', "nmsabcd", false}, {'0', "nsabcd", false}, {'1', "bd", false},      {'2', "nbmcs", false},
      {'3', "nbmds", false},   {'4', "abmd", false},   {'5', "namds", false},   {'6', "namcds", false},
      {'7', "nbd", false},     {'9', "nabmds", false}, {' ', "", false},        {'-', "m", true},
      {'+', "", true},         {':', "", true},        {'x', "nmsabcd", false},
  };
  for (const auto& c : cases) {
    d.frame([&] {
      // Black first, so that a bar left out reads as Off and not as what the previous character
      // left there.
      Api::Draw::fill(win, 0, 0, 160, 160, Api::Black);
      Ui::lcd(d.ui, {-1, x, y, w, h}, c.c);
      for (const auto& b : bars) {
        // A bar named in `lit_bars` must be lit; otherwise `others_off` decides between absent and
        // dim. For '1' that gives "bd" lit and five dim bars, for '-' the middle lit and six bars
        // absent.
        shown want = c.lit_bars.find(b.name) != std::string::npos ? shown::Lit : c.others_off ? shown::Off : shown::Dim;
        // The plus sign is the exception to that rule: its horizontal stroke is the middle bar in
        // the dim colour, while its other bars stay absent.
        if (c.c == '+' && b.name == 'm') want = shown::Dim;
        EXPECT_EQ(classify(d.pixel(b.at.x, b.at.y)), want) << "'" << c.c << "' bar " << b.name;
      }
      shown dots = c.c == ':' ? shown::Lit : shown::Off;
      // The dots lie at the left edge, at (41, 56) and (40, 85), in the columns that the left-hand
      // bars occupy. They are therefore checked just for the colon and for characters that leave
      // unused bars black.
      if (c.c == ':' || c.others_off) {
        EXPECT_EQ(classify(d.pixel(x + 1, y + h / 4 + 1)), dots) << "'" << c.c << "' upper dot";
        EXPECT_EQ(classify(d.pixel(x, y + 3 * h / 4)), dots) << "'" << c.c << "' lower dot";
      }
    });
  }
}

// Pins the geometry twice: first the numbers `lcd_segment` returns, then the rows that `lcd`
// really paints for an '8' of the same size.
TEST(UiLcd, BarsOfA20By30Character) {
  // The rectangles exactly; the tips are triangles whose edge pixels belong to the rasteriser.
  EXPECT_EQ(Ui::lcd_segment(5, 7, 20, 30, Ui::lcd_part::Mid).bar, (rect{8, 21, 14, 2}));  // rows y+14, y+15
  // Bars are given as x, y, width, height, so the lower left one starts at 7 + 18 = 25 and its
  // nine rows end at y + 26.
  EXPECT_EQ(Ui::lcd_segment(5, 7, 20, 30, Ui::lcd_part::SW).bar, (rect{5, 25, 2, 9}));    // rows y+18 … y+26
  Ui::lcd_shape n = Ui::lcd_segment(0, 0, 20, 30, Ui::lcd_part::N);
  // The top bar is inset by three units on both sides: 20 − 2 · 3 = 14 wide. The two tips fill
  // part of the inset, reaching from column 3 out to 1 and from 17 out to 19.
  EXPECT_EQ(n.bar, (rect{3, 0, 14, 2}));
  EXPECT_EQ(n.first_tip, (std::array<point, 3>{{{1, 0}, {3, 2}, {3, 0}}}));
  EXPECT_EQ(n.second_tip, (std::array<point, 3>{{{19, 0}, {17, 0}, {17, 2}}}));
  EXPECT_EQ(Ui::lcd_segment(0, 0, 20, 30, Ui::lcd_part::SE).second_tip,
            (std::array<point, 3>{{{20, 29}, {20, 27}, {18, 27}}}));
  // The colon's dots have no bar shape, so asking for one is a programming error and throws.
  EXPECT_THROW(Ui::lcd_segment(0, 0, 20, 30, Ui::lcd_part::Dots), std::logic_error);

  driver d;
  const int x = 50, y = 50;
  d.frame([&] {
    Api::Draw::fill(win, 0, 0, 120, 120, Api::Black);
    Ui::lcd(d.ui, {-1, x, y, 20, 30}, '8');
    // At column 10 of the character the middle bar covers rows 14 and 15 and nothing else; the two
    // rows on either side must be black, which catches a bar that is shifted or too thick.
    for (int row = 12; row <= 17; ++row)
      EXPECT_EQ(classify(d.pixel(x + 10, y + row)), row == 14 || row == 15 ? shown::Lit : shown::Off) << row;
    for (int row = 18; row <= 26; ++row) EXPECT_EQ(classify(d.pixel(x + 1, y + row)), shown::Lit) << row;
    // The black rows beyond the two ends of the lower left bar show that it keeps a gap to its
    // neighbours.
    EXPECT_EQ(classify(d.pixel(x + 1, y + 16)), shown::Off);
    EXPECT_EQ(classify(d.pixel(x + 1, y + 28)), shown::Off);
  });
}

// ---------------------------------------------------------------------------------------------
// Lamps, labels and text fields

TEST(UiIndicator, LitDimAndRimmed) {
  driver d;
  d.frame([&] {
    Api::Draw::fill(win, 0, 0, 100, 100, Api::Black);
    Ui::indicator(d.ui, Api::Green, {-1, 10, 10, 21, 21}, true);
    Ui::indicator(d.ui, Api::Green, {-1, 50, 10, 21, 21}, false);
    // Both probes lie four units right of and below the lamp's centre, at (20, 20) and (60, 20),
    // so they are inside the circle and clear of the glint in the upper left.
    rgba on = d.pixel(24, 24), off = d.pixel(64, 24);
    EXPECT_TRUE(driver::near(on, Api::rgba_of(Api::Green))) << driver::show(on);
    EXPECT_TRUE(driver::near(off, Api::rgba_of(Ui::unlit_color(Api::Green)))) << driver::show(off);
    EXPECT_TRUE(driver::near(d.pixel(10, 10), black));  // outside the circle
    rgba glint = d.pixel(16, 16);                       // the 2 × 2 glint at (x + w/4, y + h/4)
    // The glint is compared with the lamp's own red value from the same frame, so the check asks
    // for a clear brightening and not for one exact colour.
    EXPECT_GT(glint.r, on.r + 100) << driver::show(glint);
  });
}

TEST(UiText, CentringOfLabelsAndTextFields) {
  driver d;
  const int h = 16, x = 60, y = 40, w = 100;
  // A text of odd width, where labels and text fields round half a unit differently.
  std::string text;
  // The area is 100 wide, so an odd text width leaves an odd remainder and the two ways of
  // rounding differ by one unit. With an even width both would agree and the test could not tell
  // them apart.
  int tw = 0;
  for (const char* s : {"Vesk", "Play", "Track 1", "Queue", "Albums", "Stop!"}) {
    tw = Api::Draw::text_width(win, Ui::font(d.ui, h), h, s);
    if (tw % 2 == 1) {
      text = s;
      break;
    }
  }
  ASSERT_FALSE(text.empty()) << "no candidate text of odd width";
  using Ui::alignment;
  // Draws the text once on black and returns the column of its first visible pixel. The scan
  // starts ten units before the area, so a text that begins too far left is noticed as well.
  auto start_of = [&](bool field, alignment align) {
    return d.frame([&] {
      Api::Draw::fill(win, 0, 0, 320, 100, Api::Black);
      if (field)
        Ui::color_text(d.ui, {-1, x, y, w, h}, align, Api::White, Ui::text_style::Regular, true, text);
      else
        Ui::label(d.ui, {-1, x, y, w, h}, align, text);
      return leftmost_lit(d, x - 10, x + w + 10, y, h);
    });
  };
  struct Case {
    bool field;
    alignment align;
    int offset;
  };
  const Case cases[] = {
      {false, alignment::Center, (w - tw + 1) / 2},  // 30 for a text 41 wide
      {true, alignment::Center, (w - tw) / 2},       // 29
      {false, alignment::Right, w - tw},
      {true, alignment::Right, w - tw},
  };
  for (const auto& c : cases) {
    // The left-aligned drawing is the reference. A glyph may have some empty space before its
    // first visible pixel; that space is in both measurements and cancels out, leaving the pure
    // offset of the alignment.
    int left = start_of(c.field, alignment::Left);
    ASSERT_GE(left, x) << text;
    EXPECT_EQ(start_of(c.field, c.align), left + c.offset)
        << "field " << c.field << " align " << static_cast<int>(c.align);
  }
}

// Labels and button captions stand side by side: one wider than its area at its height is drawn
// smaller, inside the area (any alignment), centred in the height; one that fits keeps its size.
TEST(UiText, LabelsTooWideForTheirAreaShrinkIntoIt) {
  // Covers both halves of the shrinking: the size that `label_size` computes, and the pixels that
  // labels and button captions leave inside their areas.
  driver d;
  const int x = 60, y = 40, h = 9;
  const std::string text = "SHUFFLE";
  const int full = Api::Draw::text_width(win, Ui::font(d.ui, h), h, text);
  // Where the lit pixels of one frame's drawing lie: the first and last column, the first row.
  struct extent {
    int left = -1, right = -1, top = -1;
  };
  auto white = [](rgba p) { return p.r > 64 || p.g > 64 || p.b > 64; };
  // Picks out the captions of lit buttons, which are drawn in red, and ignores the rest of the
  // button, which `white` would count as soon as it is bright enough.
  auto red = [](rgba p) { return p.r > 128 && p.g < 64 && p.b < 64; };
  auto drawn = [&](const std::function<void()>& draw, const std::function<bool(rgba)>& shows = nullptr) {
    return d.frame([&] {
      Api::Draw::fill(win, 0, 0, 320, 120, Api::Black);
      draw();
      extent e;
      for (int i = 0; i < 200; ++i)
        for (int j = y - 5; j < y + 25; ++j) {
          // Without a predicate of its own a call counts pixels of any bright colour.
          if (!(shows ? shows : white)(d.pixel(i, j))) continue;
          if (e.left < 0) e.left = i;
          // Columns are visited in rising order, so the last match is the rightmost one. The rows
          // start over in each column, which is why `top` needs a comparison.
          e.right = i;
          if (e.top < 0 || j < e.top) e.top = j;
        }
      return e;
    });
  };
  using Ui::alignment;
  struct Case {
    int w;
    alignment align;
  };
  const Case cases[] = {{full - 11, alignment::Left}, {full - 11, alignment::Center}, {full - 11, alignment::Right},
                        {full - 1, alignment::Center}, {20, alignment::Center}};
  for (const Case& c : cases) {
    // The three checks together say that the result is the largest size that fits: it is below the
    // area's height, its text fits the width, and the text one size larger would not.
    const int size = Ui::label_size(d.ui, c.w, h, text);
    EXPECT_LT(size, h) << c.w;
    EXPECT_LE(Api::Draw::text_width(win, Ui::font(d.ui, size), size, text), c.w) << c.w;
    EXPECT_GT(Api::Draw::text_width(win, Ui::font(d.ui, size + 1), size + 1, text), c.w) << c.w;
    extent e = drawn([&] { Ui::label(d.ui, {-1, x, y, c.w, h}, c.align, text); });
    ASSERT_GE(e.left, 0) << c.w;  // still shown
    EXPECT_GE(e.left, x) << c.w << " align " << static_cast<int>(c.align);
    EXPECT_LT(e.right, x + c.w) << c.w << " align " << static_cast<int>(c.align);
    // The smaller text is centred in the height, with half a unit rounded down the screen: at size
    // 6 in a height of 9 it starts (9 − 6 + 1) / 2 = 2 rows below y, so nothing may show above
    // that.
    EXPECT_GE(e.top, y + (h - size + 1) / 2) << c.w;
  }
  // A text that fits, and any area without width, keep the area's height.
  for (int w : {full, full + 30, 0, -5}) EXPECT_EQ(Ui::label_size(d.ui, w, h, text), h) << w;
  // The size never drops to zero, even where no size would fit: a width of one unit still gives
  // size 1.
  EXPECT_EQ(Ui::label_size(d.ui, 1, h, text), 1);

  // Captions (lit red) of adjacent buttons 27 wide: a unit at least between them.
  const int bw = 27;
  // The buttons cover columns 60 to 86 and 87 to 113. The first caption has to stay within 62 to
  // 85 and the second may not begin before 89, so the two words cannot run together.
  extent left = drawn(
      [&] { Ui::labeled_button(d.ui, {-1, x, y - 8, bw, 24}, false, h, Api::Red, "CROP", Ui::no_key, true, true); },
      red);
  extent right = drawn(
      [&] { Ui::labeled_button(d.ui, {-1, x + bw, y - 8, bw, 24}, false, h, Api::Red, "WIPE", Ui::no_key, true, true); },
      red);
  ASSERT_GE(left.left, 0);
  EXPECT_GE(left.left, x + 2);
  EXPECT_LT(left.right, x + bw - 1);
  EXPECT_GE(right.left, x + bw + 2);
}

TEST(UiText, FieldBackgroundsByStyleAndActivity) {
  driver d;
  // The three channels differ from one another, so a mix-up between them would show in the
  // background colour.
  const Api::color c = Api::RGB(0xC08040);
  struct Case {
    Ui::text_style style;
    bool active;
    Api::color background;
  };
  // An inverted field takes the given colour as its background and dims it when inactive; a
  // regular field has a black background and uses the colour for its text.
  const Case cases[] = {
      {Ui::text_style::Inverted, true, c},
      {Ui::text_style::Inverted, false, Ui::unlit_color(c)},
      {Ui::text_style::Regular, true, Api::Black},
  };
  for (const auto& k : cases) {
    d.frame([&] {
      // A white ground makes the rows that the field leaves uncovered visible.
      Api::Draw::fill(win, 0, 0, 320, 100, Api::White);
      Ui::color_text(d.ui, {-1, 20, 20, 120, 14}, Ui::alignment::Left, c, k.style, k.active, "ab");
      // Column 130 is near the right end of the field, well past the two left-aligned letters, so
      // the pixel is background. The area covers rows 20 to 33, but the last of them must still be
      // white.
      rgba bg = d.pixel(130, 25);
      EXPECT_TRUE(driver::near(bg, Api::rgba_of(k.background))) << driver::show(bg);
      EXPECT_TRUE(driver::near(d.pixel(130, 33), {255, 255, 255, 255}));  // one unit short of the area
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures

TEST(UiImage, FitTable) {
  using Ui::Fit::Crop;
  using Ui::Fit::Whole;
  // The orientation names the direction in which the picture is cut. Horizontal keeps its full
  // height and takes part of its width; vertical keeps the full width and takes part of the
  // height.
  const auto horizontal = Crop{Api::orientation::Horizontal}, vertical = Crop{Api::orientation::Vertical};
  struct Case {
    point area;
    Ui::fit fit;
    point picture;
    Ui::fitted want;
  };
  // Results read as drawn width and height, then the width and height taken from the picture. A
  // whole picture of 400 × 300 in 200 × 100 is limited by the height: 400 · 100 / 300 = 133.3,
  // which becomes 134. Cropped vertically into 100 × 50, the same picture gives 400 · 50 / 100 =
  // 200 of its rows. Where either the area or the picture has no extent, all four numbers are
  // zero.
  const Case cases[] = {
      {{100, 100}, Whole{}, {400, 300}, {100, 75, 400, 300}},  // letterboxed
      {{100, 100}, Whole{}, {300, 400}, {75, 100, 300, 400}},  // pillarboxed
      {{200, 100}, Whole{}, {400, 300}, {134, 100, 400, 300}},
      {{100, 100}, horizontal, {400, 300}, {100, 100, 300, 300}},  // the left square
      {{100, 100}, vertical, {300, 400}, {100, 100, 300, 300}},    // the top square
      {{100, 50}, vertical, {400, 300}, {100, 50, 400, 200}},
      {{100, 100}, vertical, {400, 300}, {100, 100, 400, 400}},  // beyond the picture's bottom
      {{1000, 1}, vertical, {400, 300}, {1000, 0, 400, 0}},      // nothing left of the height
      {{1, 1000}, horizontal, {400, 300}, {0, 1000, 0, 300}},
      {{100, 100}, Whole{}, {0, 0}, {}},  // an undecodable picture
      {{100, 100}, horizontal, {0, 300}, {}},
      {{100, 0}, Whole{}, {400, 300}, {}},  // an empty area
      {{0, 100}, vertical, {400, 300}, {}},
      {{-5, 100}, Whole{}, {400, 300}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::fit_size(c.area, c.fit, c.picture), c.want)
        << c.area.x << "x" << c.area.y << " fit " << c.fit.index() << " picture " << c.picture.x << "x" << c.picture.y;
}

TEST(UiImage, CentredInItsArea) {
  driver d;
  Ui::pane(d.ui, 1, {10, 20, 200, 150});
  // The first number of an area selects a pane whose corner the other coordinates are relative to;
  // -1 stands for the window itself.
  const Ui::area a{1, 0, 0, 100, 100};  // (10, 20) in the window
  d.frame([&] {
    // The guard inside `solid` has ended by the time it returns, so the fills below go to the
    // window and not into this picture.
    Api::buffer red = solid(d, 400, 300, Api::Red);
    Api::texture picture = red.target;
    EXPECT_EQ(Ui::image_size_(d.ui, a, Ui::Fit::Whole{}, picture), (Ui::fitted{100, 75, 400, 300}));
    EXPECT_EQ(Ui::image_size(d.ui, a, Ui::Fit::Whole{}, picture), (point{100, 75}));
    EXPECT_EQ(Ui::image_size_(d.ui, a, Ui::Fit::Crop{Api::orientation::Horizontal}, picture),
              (Ui::fitted{100, 100, 300, 300}));
    EXPECT_EQ(Ui::image_size_(d.ui, {1, 0, 0, 100, 0}, Ui::Fit::Whole{}, picture), Ui::fitted{});

    Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
    Ui::image(d.ui, a, Ui::Fit::Whole{}, picture);
    const rgba want = Api::rgba_of(Api::Red);
    // The picture is drawn 75 high in an area of 100, which leaves 25 rows over; 12 of them go
    // above. It therefore covers rows 20 + 12 = 32 to 106, and rows 31 and 107 stay black.
    EXPECT_TRUE(driver::near(d.pixel(60, 31), black));  // the band above: y + 12 is the first row
    EXPECT_TRUE(driver::near(d.pixel(60, 32), want));
    EXPECT_TRUE(driver::near(d.pixel(10, 106), want));
    EXPECT_TRUE(driver::near(d.pixel(109, 106), want));
    EXPECT_TRUE(driver::near(d.pixel(60, 107), black));

    // Cleared again, since the cropped picture fills the entire area and remains of the first
    // drawing could pass for it.
    Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
    Ui::image(d.ui, a, Ui::Fit::Crop{Api::orientation::Horizontal}, picture);
    EXPECT_TRUE(driver::near(d.pixel(10, 20), want));
    EXPECT_TRUE(driver::near(d.pixel(109, 119), want));
    EXPECT_TRUE(driver::near(d.pixel(110, 119), black));
    // Disposed of after the last drawing that uses its texture.
    Api::Buffer::dispose(win, red);
  });

  // A file that cannot be loaded and a null texture both measure as nothing, and drawing the
  // broken one leaves the background as it was.
  Api::texture broken = Api::Image::load(win, "/no/such/cover.jpg");
  EXPECT_EQ(Ui::image_size_(d.ui, a, Ui::Fit::Whole{}, broken), Ui::fitted{});
  EXPECT_EQ(Ui::image_size(d.ui, a, Ui::Fit::Whole{}, nullptr), (point{0, 0}));
  d.frame([&] {
    Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
    Ui::image(d.ui, a, Ui::Fit::Crop{Api::orientation::Vertical}, broken);
    EXPECT_TRUE(driver::near(d.pixel(60, 70), black));
  });
}

// ---------------------------------------------------------------------------------------------
// Ticker

TEST(UiTicker, FittingTextStaysScrollingTextRepeats) {
  driver d(400, 120);
  const int h = 12, y = 50;
  const std::string text = "A title much longer than its place";
  int tw = Api::Draw::text_width(win, Ui::font(d.ui, h), h, text);
  ASSERT_GT(tw, 80);
  // A few rows across the area: enough to tell any two horizontal positions apart.
  auto look = [&](int w) {
    // Returns the pixels of three rows as one list, so two frames can be compared as a whole. The
    // check on the clip shows that the ticker has released the one it set, on the fitting path as
    // well as the scrolling one.
    return d.frame([&] {
      Ui::ticker(d.ui, {-1, 10, y, w, h}, text);
      EXPECT_FALSE(Api::Draw::current_clip());
      std::vector<rgba> seen;
      for (int row : {y + 3, y + 6, y + 9})
        for (int x = 10; x < 10 + w; ++x) seen.push_back(d.pixel(x, row));
      return seen;
    });
  };
  auto same = [](const std::vector<rgba>& a, const std::vector<rgba>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  };

  // Twenty units to spare, so the text fits and must look the same after several frames have
  // passed.
  const int wide = tw + 20;
  auto first = look(wide);
  d.frames(3);
  EXPECT_TRUE(same(first, look(wide)));
  int centred = d.frame([&] {
    Ui::ticker(d.ui, {-1, 10, y, wide, h}, text);
    return leftmost_lit(d, 10, 10 + wide, y, h);
  });
  // A left-aligned label with the same text gives the column where its first pixel falls without
  // centring. The ticker has to be exactly half of the 20 spare units further right.
  int reference = d.frame([&] {
    Api::Draw::fill(win, 0, 0, 400, 120, Api::Black);
    Ui::colored_label(d.ui, Ui::text_color(d.ui), {-1, 10, y, wide, h}, Ui::alignment::Left, text);
    return leftmost_lit(d, 10, 10 + wide, y, h);
  });
  EXPECT_EQ(centred, reference + 10);

  // The text enters at one side and has to leave at the other, so it travels its own width plus
  // that of the area before the picture repeats. For a text 200 wide the area is 150 and the
  // period 350 frames.
  const int narrow = tw - 50, period = narrow + tw;
  // From a frame f where the text is halfway through: some of it shows in f and in f + 1.
  int skip = ((period / 2 - Api::Draw::frame(win)) % period + period) % period;
  d.frames(skip);
  auto at_f = look(narrow);
  auto next = look(narrow);
  EXPECT_FALSE(same(at_f, next));  // it moves every frame
  // The two looks used up frames f and f + 1, so after period − 2 more frames the next look is at
  // f + period.
  d.frames(period - 2);
  EXPECT_TRUE(same(at_f, look(narrow)));  // frame f + period
  EXPECT_TRUE(same(next, look(narrow)));
}

TEST(UiTicker, EmptyAreaAndActiveClip) {
  driver d;
  d.frame([&] {
    // The width is negative enough to push width plus text width to zero or below, which must not
    // be used as a divisor.
    EXPECT_NO_THROW(Ui::ticker(d.ui, {-1, 10, 10, -400, 12}, "never divides by a negative period"));
    EXPECT_NO_THROW(Ui::ticker(d.ui, {-1, 10, 10, 0, 12}, "nothing"));
    // The guard holds its clip until the end of this frame. The ticker needs one of its own and
    // throws instead of replacing the active one.
    Ui::clip_guard clip(d.ui, 0, 0, 50, 50);
    EXPECT_THROW(Ui::ticker(d.ui, {-1, 10, 10, 100, 12}, "clips do not nest"), std::logic_error);
  });
}

// ---------------------------------------------------------------------------------------------
// Buttons

// What the user does before a frame.
enum class act { Stay, Enter, Leave, Press, Release, Tap, Shift, Unshift };

// One frame of a script: the input given before it and the value the widget must return from it.
struct Step {
  act action;
  bool want;
};

// `state` is what the button is given in every frame of the script, and it is not updated from the
// results. A click thus shows as a single frame with the opposite value, after which the old one
// returns.
struct Script {
  const char* name;
  std::optional<bool> state;
  bool active;
  std::vector<Step> steps;
};

// Covers columns 100 to 159 and rows 80 to 119. `perform` relies on this: its Enter position (120,
// 100) lies inside and its Leave position (250, 200) outside.
const Ui::area button_area{-1, 100, 80, 60, 40};
const Ui::key_spec b_key{{}, Api::key::Char('b')};

// Queues the input without running a frame; the caller's next frame is the one that sees it.
void perform(driver& d, act a) {
  switch (a) {
    case act::Stay: break;
    case act::Enter: d.move(120, 100); break;
    case act::Leave: d.move(250, 200); break;
    case act::Press: d.press(); break;
    case act::Release: d.release(); break;
    case act::Tap: d.tap(Api::key::Char('b')); break;
    case act::Shift: d.hold({Api::modifier::Shift}); break;
    case act::Unshift: d.let_go({Api::modifier::Shift}); break;
  }
}

TEST(UiButton, ScriptedFrames) {
  // The scripts fix these rules: a click counts on release, and it belongs to the button where the
  // press began, wherever the pointer is by then. A press that began outside does nothing, even if
  // released inside. A key acts one frame after its tap. A button without a state returns false
  // throughout, and an inactive one ignores its key.
  const Script scripts[] = {
      {"click inside, off",
       false,
       true,
       {{act::Enter, false},
        {act::Press, false},
        {act::Stay, false},
        {act::Stay, false},
        {act::Release, true},
        {act::Stay, false}}},
      {"click inside, on",
       true,
       true,
       {{act::Enter, true}, {act::Press, true}, {act::Stay, true}, {act::Release, false}, {act::Stay, true}}},
      {"no state",
       std::nullopt,
       true,
       {{act::Enter, false}, {act::Press, false}, {act::Release, false}, {act::Tap, false}, {act::Stay, false}}},
      {"released outside",
       false,
       true,
       {{act::Enter, false}, {act::Press, false}, {act::Leave, false}, {act::Release, true}, {act::Stay, false}}},
      {"pressed outside",
       false,
       true,
       {{act::Leave, false}, {act::Press, false}, {act::Enter, false}, {act::Release, false}, {act::Stay, false}}},
      {"key", false, true, {{act::Tap, false}, {act::Stay, true}, {act::Stay, false}}},
      {"key while inactive", false, false, {{act::Tap, false}, {act::Stay, false}, {act::Stay, false}}},
  };
  using widget = std::function<bool(driver&, const Script&)>;
  // The three kinds of button are wrapped to one signature, so the same scripts show that they
  // behave alike.
  const std::pair<const char*, widget> widgets[] = {
      {"button", [](driver& d, const Script& s) { return Ui::button(d.ui, button_area, b_key, s.active, s.state); }},
      {"labelled",
       [](driver& d, const Script& s) {
         return Ui::labeled_button(d.ui, button_area, 10, Api::Red, ">>", b_key, s.active, s.state);
       }},
      {"text label",
       [](driver& d, const Script& s) {
         return Ui::labeled_button(d.ui, button_area, false, 10, Api::Red, "OK", b_key, s.active, s.state);
       }},
  };
  for (const auto& [name, draw] : widgets) {
    driver d;
    for (const auto& s : scripts) {
      d.move(250, 200);  // each script starts away from the button with nothing held
      // Two frames without the button let the release and key events of the previous script run
      // out, because the driver is shared by the scripts of one widget.
      d.frames(2);
      int i = 0;
      for (const auto& step : s.steps) {
        perform(d, step.action);
        EXPECT_EQ(d.frame([&] { return draw(d, s); }), step.want) << name << ", " << s.name << ", step " << i;
        ++i;
      }
    }
  }
}

TEST(UiButton, InvisibleButtonWantsExactlyItsModifiers) {
  struct Case {
    std::vector<Api::modifier> modifiers;
    bool shift_held, active, want;
  };
  // The set of held modifiers has to match exactly: Shift held where none is wanted blocks the
  // click just as a missing Shift does.
  const Case cases[] = {
      {{}, false, true, true},
      {{}, true, true, false},
      {{Api::modifier::Shift}, true, true, true},
      {{Api::modifier::Shift}, false, true, false},
      {{}, false, false, false},
  };
  for (const auto& c : cases) {
    driver d;
    auto run = [&] { return Ui::invisible_button(d.ui, button_area, c.modifiers, b_key, c.active); };
    if (c.shift_held) d.hold({Api::modifier::Shift});
    d.move(120, 100);
    d.press();
    // Nothing is reported on the press. The release decides, and the result lasts for that one
    // frame.
    EXPECT_FALSE(d.frame(run));
    d.release();
    EXPECT_EQ(d.frame(run), c.want) << c.modifiers.size() << " " << c.shift_held << " " << c.active;
    EXPECT_FALSE(d.frame(run));
    // Its key fires whatever the click needs (the binding has its own modifiers).
    if (c.shift_held) d.let_go({Api::modifier::Shift});
    d.tap(Api::key::Char('b'));
    // The first frame after the tap takes the key in; the button reports it in the second,
    // provided it is active.
    d.frame(run);
    EXPECT_EQ(d.frame(run), c.active);
  }
}

TEST(UiButton, SymbolsSinkWhilePressedInTheStateColour) {
  driver d;
  const int x = 20, y = 20;
  const Ui::area a{-1, x, y, 30, 20};
  // A "[]" of side 10 sits at (x + 10, y + 5); pressed, one unit lower.
  auto square = [&](std::optional<bool> state) {
    return d.frame([&] {
      Ui::labeled_button(d.ui, a, 10, Api::Red, "[]", Ui::no_key, true, state);
      return std::pair{d.pixel(x + 15, y + 5), d.pixel(x + 15, y + 15)};
    });
  };
  struct Case {
    std::optional<bool> state;
    Api::color colour;
  };
  // Just the lit state takes the colour passed in; off and stateless buttons show two different
  // greys.
  const Case cases[] = {{true, Api::Red}, {false, Api::Gray(192)}, {std::nullopt, Api::Gray(96)}};
  for (const auto& c : cases) {
    auto [top, below] = square(c.state);
    EXPECT_TRUE(driver::near(top, Api::rgba_of(c.colour))) << driver::show(top);
    EXPECT_FALSE(driver::near(below, Api::rgba_of(c.colour))) << driver::show(below);
  }
  d.move(x + 2, y + 2);
  d.press();
  // Lets the press register at (22, 22) before the pointer moves away. The button recognises the
  // press by where it began.
  d.frame();
  d.move(300, 230);  // far off: no hover light on the probes, still this button's press
  auto [top, below] = square(true);
  EXPECT_FALSE(driver::near(top, Api::rgba_of(Api::Red))) << driver::show(top);
  EXPECT_TRUE(driver::near(below, Api::rgba_of(Api::Red))) << driver::show(below);
  d.release();
  d.frames(2);

  // The other symbols in a square of side 9 at (x + 11, y + 6): points inside and outside them.
  struct Shape {
    const char* label;
    std::vector<point> on, off;
  };
  // Points are relative to the symbol's corner. In an area of 30 × 20 the margins for a side of 9
  // are 10.5 and 5.5, both rounded up, which gives the corner (11, 6). An empty label leaves the
  // button without a symbol.
  const Shape shapes[] = {
      {"||", {{1, 4}, {7, 4}}, {{4, 4}}},         {"^", {{4, 3}, {4, 7}}, {{4, 5}, {0, 0}}},
      {">", {{1, 4}, {6, 4}}, {{8, 0}, {8, 8}}},  {"<<", {{3, 4}, {7, 4}}, {{1, 0}, {0, 8}}},
      {">>", {{1, 4}, {5, 4}}, {{1, 0}, {5, 8}}}, {"", {}, {{4, 4}}},
  };
  for (const auto& s : shapes) {
    d.frame([&] {
      Ui::labeled_button(d.ui, a, 9, Api::Red, s.label, Ui::no_key, true, true);
      for (point p : s.on)
        EXPECT_TRUE(driver::near(d.pixel(x + 11 + p.x, y + 6 + p.y), Api::rgba_of(Api::Red)))
            << s.label << " " << p.x << "," << p.y;
      // A wider margin than in the check above: the outside points must not even come close to
      // red, so a partly covered edge pixel would be noticed too.
      for (point p : s.off)
        EXPECT_FALSE(driver::near(d.pixel(x + 11 + p.x, y + 6 + p.y), Api::rgba_of(Api::Red), 40))
            << s.label << " " << p.x << "," << p.y;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Bars

TEST(UiBars, ProgressBarFollowsThePointerToItsEnds) {
  driver d;
  const Ui::area a{-1, 50, 100, 200, 10};
  double value = 0.4;
  // `value` is passed unchanged each time. The bar returns the pointer's place just while it is
  // held and keeps nothing itself, which is why 0.4 is back in the frame of the release.
  auto run = [&] { return d.frame([&] { return Ui::progress_bar(d.ui, a, value); }); };
  EXPECT_EQ(run(), 0.4);  // untouched
  d.move(100, 105);
  d.press();
  // The pointer is 50 units into a bar 200 long: 50 / 200 = 0.25.
  EXPECT_EQ(run(), 0.25);
  d.move(10, 105);
  EXPECT_EQ(run(), 0.0);  // left of its start
  d.move(300, 40);
  EXPECT_EQ(run(), 1.0);  // beyond its end, and off it
  d.release();
  EXPECT_EQ(run(), 0.4);
}

TEST(UiBars, ProgressBarFillsStripesAndStaysOnItself) {
  driver d;
  struct Case {
    double fraction;
    int x;
    rgba want;
  };
  // The bar is (50, 100, 100, 10): odd columns are black stripes, the outline black.
  const Case cases[] = {
      {0.5, 60, lit()},     {0.5, 61, black},  {0.5, 98, lit()},  {0.5, 100, dim_lit()}, {0.5, 140, dim_lit()},
      {0.0, 60, dim_lit()}, {1.0, 148, lit()}, {1.5, 148, lit()}, {1.5, 152, black},     {-1.0, 60, dim_lit()},
  };
  for (const auto& c : cases) {
    d.frame([&] {
      Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
      Ui::progress_bar(d.ui, {-1, 50, 100, 100, 10}, c.fraction);
      rgba p = d.pixel(c.x, 105);
      EXPECT_TRUE(driver::near(p, c.want)) << c.fraction << " at " << c.x << ": " << driver::show(p);
    });
  }
}

TEST(UiBars, VolumeBarGrowsUpward) {
  driver d;
  const Ui::area a{-1, 50, 50, 20, 100};
  double value = 0.5;
  auto run = [&] { return d.frame([&] { return Ui::volume_bar(d.ui, a, value); }); };
  d.frame([&] {
    Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
    Ui::volume_bar(d.ui, a, 0.5);
    // The right edge line; below the level lit, above it dimmed; even rows, odd rows striped.
    EXPECT_TRUE(driver::near(d.pixel(69, 60), dim_lit(), 10)) << driver::show(d.pixel(69, 60));
    EXPECT_TRUE(driver::near(d.pixel(69, 120), lit())) << driver::show(d.pixel(69, 120));
    EXPECT_TRUE(driver::near(d.pixel(69, 121), black));
  });
  d.move(60, 75);
  d.press();
  // Measured from the bottom: (150 − 75) / 100 = 0.75. The next two positions, above the bar and
  // below it, are clamped to the ends, and the bar follows the pointer although it has also left
  // sideways.
  EXPECT_EQ(run(), 0.75);
  d.move(60, 20);
  EXPECT_EQ(run(), 1.0);
  d.move(200, 200);
  EXPECT_EQ(run(), 0.0);
  d.release();
  EXPECT_EQ(run(), 0.5);
}

// ---------------------------------------------------------------------------------------------
// Scroll bar

TEST(UiScrollBar, ThumbPlaces) {
  driver d(320, 240);
  struct Case {
    Api::orientation o;
    int length, thickness;
    double position, size;
    std::vector<int> lit_at, dim_at;  // odd offsets from the bar's start, in the middle of its thickness
  };
  const auto H = Api::orientation::Horizontal, V = Api::orientation::Vertical;
  // One unit at each end is border. A bar of 102 has 100 units inside, so half of it is a 50-unit
  // thumb that starts at 1 + 0.5 · 100 = 51. In the bar of 100 the size 0.05 would give about 5
  // units; lengthened to 11, the thumb moves on a shorter track: 0.5 · 92 + 1 = 47 to 57, and 0.95
  // · 92 + 1 = 88 to 98, the last inner unit.
  const Case cases[] = {
      {H, 102, 10, 0.5, 0.5, {51, 99}, {49}},  // a 50-unit thumb, 51 units from the start
      {H, 102, 10, 0.0, 0.5, {1, 49}, {51}},
      {V, 100, 11, 0.5, 0.05, {47, 57}, {45, 59}},  // k = 5, lengthened to 11, a track of 92
      {V, 100, 11, 0.95, 0.05, {89, 97}, {87}},
      {V, 100, 11, 0.0, 1.0, {}, {1, 51, 97}},  // all shown: no thumb
  };
  for (const auto& c : cases) {
    bool h = c.o == H;
    Ui::area a{-1, 20, 20, h ? c.length : c.thickness, h ? c.thickness : c.length};
    d.frame([&] {
      Ui::scroll_bar(d.ui, a, c.o, c.position, c.size);
      auto at = [&](int offset) {
        // Offsets run along the bar, and the probe stays in the middle of its thickness in both
        // orientations.
        return h ? d.pixel(20 + offset, 20 + c.thickness / 2) : d.pixel(20 + c.thickness / 2, 20 + offset);
      };
      for (int o : c.lit_at) EXPECT_TRUE(driver::near(at(o), lit())) << c.position << " " << c.size << " at " << o;
      for (int o : c.dim_at) EXPECT_TRUE(driver::near(at(o), dim_lit())) << c.position << " " << c.size << " at " << o;
      EXPECT_TRUE(driver::near(at(2), black));  // a stripe
    });
  }
}

TEST(UiScrollBar, PagesThenDragsTheThumb) {
  driver d;
  // Time moves only when the test changes this variable, so the intervals between pages are exact.
  double now = 1000.0;
  Ui::clock = [&] { return now; };
  // A vertical bar 202 long: a track of 200 units and, for size 0.1, a 20-unit thumb.
  const Ui::area a{-1, 200, 20, 10, 202};
  double position = 0.0;
  auto run = [&] {
    // The returned position goes into the next frame, as a real caller would do it; paging and
    // dragging build on that.
    position = d.frame([&] { return Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, position, 0.1); });
    return position;
  };
  d.move(205, 170);  // 150 units down the bar
  d.press();
  struct Step {
    double clock, want;
  };
  // The press pages once at once, by the thumb's size. While it is held, another page needs a
  // pause since the last one: 0.2 seconds are too short, 0.31 are enough. At 1000.5 just 0.19
  // seconds have passed since the page at 1000.31, so nothing moves.
  const Step paging[] = {
      {1000.0, 0.1}, {1000.2, 0.1}, {1000.31, 0.2}, {1000.5, 0.2}, {1000.7, 0.3},
      {1001.1, 0.4}, {1001.5, 0.5}, {1001.9, 0.6},  {1002.3, 0.7},
  };
  for (const auto& s : paging) {
    now = s.clock;
    EXPECT_NEAR(run(), s.want, 1e-9) << s.clock;
    EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::Scroll_bar_page>(d.ui.drag_state)) << s.clock;
  }
  // The state keeps the time of the latest page, from which the next pause is measured.
  EXPECT_EQ(std::get<Ui::Drag_mode::Scroll_bar_page>(d.ui.drag_state).time, 1002.3);
  // The thumb (rows 141 … 160) has reached the pointer: the press now drags it.
  now = 1003.0;
  // The change from paging to dragging moves nothing by itself; it records the pointer's row as
  // the start of the drag.
  EXPECT_NEAR(run(), 0.7, 1e-9);
  ASSERT_TRUE(std::holds_alternative<Ui::Drag_mode::Scroll_bar_drag>(d.ui.drag_state));
  EXPECT_EQ(std::get<Ui::Drag_mode::Scroll_bar_drag>(d.ui.drag_state).y, 170);
  d.move(205, 190);
  EXPECT_NEAR(run(), 0.8, 1e-9);  // 20 units of a 200-unit track
  d.move(20, 150);                // off the bar and back up: still the drag
  // Twenty units above the drag's start at 170, that is 0.7 − 20 / 200 = 0.6.
  EXPECT_NEAR(run(), 0.6, 1e-9);
  d.move(205, 400);
  EXPECT_NEAR(run(), 0.9, 1e-9);  // clamped to 1 − size
  d.release();
  EXPECT_NEAR(run(), 0.9, 1e-9);
  // The drag state is cleared by the frame after the one that handled the release.
  d.frame();
  EXPECT_TRUE(std::holds_alternative<Ui::Drag_mode::No_drag>(d.ui.drag_state));

  // Before the thumb: a page up, clamped at the top.
  position = 0.05;
  d.move(205, 25);
  d.press();
  EXPECT_EQ(run(), 0.0);
  d.release();
  d.frames(2);
}

TEST(UiScrollBar, EverythingShownStaysAtZero) {
  driver d;
  Ui::clock = [] { return 5000.0; };
  const Ui::area a{-1, 20, 20, 150, 10};
  // With size 1 no thumb exists and no movement is possible, so neither the press nor moving along
  // the bar may change the position.
  d.move(100, 25);
  d.press();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.frame([&] { return Ui::scroll_bar(d.ui, a, Api::orientation::Horizontal, 0.0, 1.0); }), 0.0);
    d.move(60 + 20 * i, 25);
  }
  d.release();
  d.frames(2);
}

TEST(UiScrollBar, ABarWithoutATrackKeepsItsPosition) {
  driver d;
  Ui::clock = [] { return 5000.0; };
  // The two units are used up by the borders, which leaves a track of zero length. Dividing the
  // pointer's movement by it has to be avoided, and the given position comes back exactly.
  const Ui::area a{-1, 20, 20, 10, 2};  // vertical, 2 long: no room to move
  d.move(25, 20);
  d.press();
  for (int dy : {0, 5, -5}) {
    d.move(25, 20 + dy);
    double got = d.frame([&] { return Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, 0.3, 0.5); });
    EXPECT_EQ(got, 0.3) << dy;
  }
  d.release();
  d.frames(2);
  // Zero-length bars cannot even be pressed; they hand back what they were given.
  d.frame([&] {
    // The fraction under a pointer would be a division by the length, here zero.
    EXPECT_EQ(Ui::progress_bar(d.ui, {-1, 20, 20, 0, 10}, 0.3), 0.3);
    EXPECT_EQ(Ui::volume_bar(d.ui, {-1, 20, 20, 10, 0}, 0.3), 0.3);
  });
}

// Values no caller should pass still draw within reason and convert no infinity to an int, nor
// overflow one when the platform layer multiplies by the window scale (the sanitizer build would
// stop on either).
TEST(UiBars, OutlandishValuesConvertSafely) {
  driver d;
  Ui::clock = [] { return 5000.0; };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const double values[] = {inf, -inf, nan, 1e300, -1e300};
  // The same values run at two window scales, because a coordinate that fits an int may overflow
  // once it is multiplied.
  for (int scale_change : {0, 3}) {
    Ui::rescale(d.ui, scale_change, scale_change);
    d.move(25, 60);
    // The button stays down over the first two bars for all the values, so the code that handles a
    // press runs as well as the drawing.
    d.press();
    for (double v : values) {
      d.frame([&] {
        Ui::progress_bar(d.ui, {-1, 20, 20, 100, 80}, v);
        Ui::volume_bar(d.ui, {-1, 20, 20, 100, 80}, v);
        // The comparison is false for NaN and for the large positive values, so just −∞ and −1e300
        // reach the scroll bars. Positions that are NaN or far too large make a scroll bar throw,
        // which `ConsistencyChecks` covers.
        if (v < 1.0) Ui::scroll_bar(d.ui, {-1, 130, 20, 10, 100}, Api::orientation::Vertical, v, 0.5);
        if (v < 1.0) Ui::scroll_bar(d.ui, {-1, 150, 20, 10, 100}, Api::orientation::Vertical, 0.0, v);
      });
    }
    d.release();
    d.frames(2);
  }

  // Extreme proportions: the shown size stays inside the area.
  const int big = std::numeric_limits<int>::max();
  // Products of two such sides do not fit an int, so `fit_size` needs wider arithmetic. The loops
  // try each area with each picture in three fits.
  const point sizes[] = {{big, 1}, {1, big}, {big, big}, {1, 1}};
  for (point area : sizes)
    for (point picture : sizes)
      for (Ui::fit f : {Ui::fit{Ui::Fit::Whole{}}, Ui::fit{Ui::Fit::Crop{Api::orientation::Horizontal}},
                        Ui::fit{Ui::Fit::Crop{Api::orientation::Vertical}}}) {
        Ui::fitted got = Ui::fit_size(area, f, picture);
        EXPECT_TRUE(got.dw >= 0 && got.dw <= area.x && got.dh >= 0 && got.dh <= area.y)
            << area.x << "x" << area.y << " " << picture.x << "x" << picture.y << " fit " << f.index();
      }
}

TEST(UiScrollBar, ConsistencyChecks) {
  driver d;
  const Ui::area a{-1, 20, 20, 10, 100};
  d.frame([&] {
    EXPECT_THROW(Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, 1.5, 0.5), std::logic_error);
    EXPECT_THROW(Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, std::nan(""), 0.5), std::logic_error);
    // For size 0.5 the thumb ends its way at 0.5, yet 1.4 is still accepted: a position somewhat
    // past the end is tolerated, while 1.5 is not.
    EXPECT_NO_THROW(Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, 1.4, 0.5));
  });
  d.move(25, 60);
  d.press();
  d.frame();
  // A press on the scroll bar combined with the drag state of a divider is a contradiction, and
  // the bar reports it instead of taking the drag over.
  d.ui.drag_state = Ui::Drag_mode::Divide{{0, 0}};
  d.frame([&] { EXPECT_THROW(Ui::scroll_bar(d.ui, a, Api::orientation::Vertical, 0.0, 0.5), std::logic_error); });
  d.release();
  d.frames(2);
}

// ---------------------------------------------------------------------------------------------
// Divider

TEST(UiDivider, OwesBackWhatTheLimitTookAndCarriesThePress) {
  driver d(600, 240);
  Ui::pane(d.ui, 2, {0, 0, 500, 200});
  int value = 480;
  auto run = [&] {
    value = d.frame([&] {
      // The divider is drawn at the value it last returned, and its limits are 100 and −1, where
      // −1 stands for the extent of the pane.
      return Ui::divider(d.ui, {2, value, 0, 10, 200}, Api::orientation::Horizontal, value, 100, -1);
    });
    return value;
  };
  d.move(485, 100);
  EXPECT_EQ(run(), 480);
  // A cursor chosen during one frame is shown by the next, hence the extra frame before each look
  // at it.
  d.frame();
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_E_W);  // hovering chose it
  d.press();
  EXPECT_EQ(run(), 480);
  struct Step {
    int pointer_x, want;
  };
  // The press was 5 units into the divider, so the unlimited value is the pointer's x minus 5. At
  // 545 that is 540, held at 500 with 40 owed; coming back to 515 pays off 30 and the divider
  // stays. It moves again once the pointer passes 505.
  const Step steps[] = {
      {515, 500},  // max −1: the pane's width
      {545, 500},  // 40 units owed
      {515, 500},  // 10 still owed
      {505, 500},  // back at the limit
      {495, 490}, {395, 390}, {0, 100},
  };
  for (const auto& s : steps) {
    d.move(s.pointer_x, 130);
    EXPECT_EQ(run(), s.want) << s.pointer_x;
    // The recorded origin of the press has to move along, because the divider recognises its press
    // by that point lying in its area, and the area is elsewhere in the next frame. The y stays
    // 100, since a horizontal divider ignores the pointer's 130.
    EXPECT_EQ(d.ui.drag_origin, (point{s.want + 5, 100})) << s.pointer_x;  // it travels with the divider
  }
  // The pointer at 0 asks for −5, and the lower limit gives 100: −5 − 100 = −105 is still owed.
  EXPECT_EQ(std::get<Ui::Drag_mode::Divide>(d.ui.drag_state).owed.x, -105);
  d.release();
  run();
  d.frame();
  // The pointer at x = 0 is nowhere near the divider at 100. The cursor still comes from the frame
  // of the release, which counts as part of the drag.
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_E_W);
}

TEST(UiDivider, VerticalCursorAndProgrammingErrors) {
  driver d;
  Ui::pane(d.ui, 0, {0, 0, 300, 200});
  d.move(150, 105);
  // A width of −1 extends the area to the pane's edge, so the pointer at x = 150 is over the
  // divider, which covers rows 100 to 109.
  d.frame([&] { Ui::divider(d.ui, {0, 0, 100, -1, 10}, Api::orientation::Vertical, 100, 20, -1); });
  d.frame();
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_N_S);
  d.press();
  d.frame([&] { Ui::divider(d.ui, {0, 0, 100, -1, 10}, Api::orientation::Vertical, 100, 20, -1); });
  d.move(150, 400);
  // The pane's height bounds a vertical divider with max −1; the pointer moved 295 units.
  EXPECT_EQ(d.frame([&] {
    return Ui::divider(d.ui, {0, 0, 100, -1, 10}, Api::orientation::Vertical, 100, 20, -1);
  }),
            200);
  // While the divider is held, the drag state of another widget is a programming error. The
  // exception passes through the driver's frame to the test.
  d.ui.drag_state = Ui::Drag_mode::Scroll_bar_page{0.0};
  EXPECT_THROW(d.frame([&] {
    Ui::divider(d.ui, {0, 0, 200, -1, 10}, Api::orientation::Vertical, 200, 20, -1);
  }),
               std::logic_error);
  // Without this reset the next divider would throw over the foreign state and never get as far as
  // looking up its pane.
  d.ui.drag_state = Ui::Drag_mode::No_drag{};
  // A pressed divider looks its pane up: the whole window is no pane.
  EXPECT_THROW(d.frame([&] {
    Ui::divider(d.ui, {-1, 0, 200, -1, 10}, Api::orientation::Vertical, 200, 20, -1);
  }),
               std::out_of_range);
  d.release();
  d.frames(2);
}

// ---------------------------------------------------------------------------------------------
// A gallery of every widget. Set VESK_GALLERY to a PNG path to keep a picture of it.

TEST(UiGallery, EveryWidgetInOneFrame) {
  driver d(480, 300);
  Api::buffer cover = Api::Buffer::create(win, 160, 90);
  d.move(60, 40);
  d.frame([&] {
    {
      // The inner block ends the guard after the gradient, so that the widgets below are drawn in
      // the window.
      Ui::buffer_guard into(d.ui, cover);
      Api::Draw::gradient(win, 0, 0, 160, 90, Api::Blue, Api::orientation::Horizontal, Api::Orange);
    }
    const char* digits = "12:45-+ 8";
    for (int i = 0; digits[i]; ++i) Ui::lcd(d.ui, {-1, 10 + 22 * i, 10, 16, 28}, digits[i]);
    Ui::indicator(d.ui, Api::Green, {-1, 215, 12, 7, 7}, true);
    Ui::indicator(d.ui, Api::Green, {-1, 215, 24, 7, 7}, false);
    Ui::button(d.ui, {-1, 10, 50, 36, 24}, Ui::no_key, true, std::nullopt);
    const char* symbols[] = {"<<", ">", "||", "[]", ">>", "^"};
    // The states alternate, so lit and unlit symbols stand next to each other.
    for (int i = 0; i < 6; ++i)
      Ui::labeled_button(d.ui, {-1, 50 + 38 * i, 50, 36, 24}, 10, Ui::active_color(d.ui), symbols[i], Ui::no_key, true,
                         i % 2 == 0);
    Ui::labeled_button(d.ui, {-1, 280, 50, 60, 24}, false, 9, Ui::active_color(d.ui), "SHUF", Ui::no_key, true, true);
    Ui::label(d.ui, {-1, 10, 84, 200, 10}, Ui::alignment::Left, "label, left");
    Ui::colored_label(d.ui, Ui::warn_color(d.ui), {-1, 210, 84, 200, 10}, Ui::alignment::Right, "warning, right");
    Ui::text(d.ui, {-1, 10, 100, 220, 14}, Ui::alignment::Left, Ui::text_style::Regular, true, "text, regular");
    Ui::text(d.ui, {-1, 240, 100, 220, 14}, Ui::alignment::Center, Ui::text_style::Inverted, true, "text, inverted");
    Ui::text(d.ui, {-1, 10, 118, 220, 14}, Ui::alignment::Right, Ui::text_style::Inverted, false, "inactive");
    Ui::ticker(d.ui, {-1, 240, 118, 220, 14}, "a ticker whose text is far too long for its place, so it scrolls");
    Ui::progress_bar(d.ui, {-1, 10, 140, 220, 10}, 0.6);
    Ui::volume_bar(d.ui, {-1, 240, 136, 40, 40}, 0.7);
    Ui::scroll_bar(d.ui, {-1, 10, 160, 220, 10}, Api::orientation::Horizontal, 0.3, 0.25);
    Ui::scroll_bar(d.ui, {-1, 460, 10, 10, 280}, Api::orientation::Vertical, 0.6, 0.05);
    Ui::box(d.ui, {-1, 290, 136, 30, 30}, Ui::error_color(d.ui));
    Ui::image(d.ui, {-1, 10, 180, 100, 100}, Ui::Fit::Whole{}, cover.target);
    Ui::image(d.ui, {-1, 120, 180, 100, 100}, Ui::Fit::Crop{Api::orientation::Horizontal}, cover.target);
    Ui::image(d.ui, {-1, 230, 180, 100, 100}, Ui::Fit::Whole{}, Ui::nocover(d.ui));
    Ui::invisible_button(d.ui, {-1, 340, 180, 100, 100}, {}, Ui::no_key, true);
    Ui::divider(d.ui, {-1, 340, 180, 10, 100}, Api::orientation::Horizontal, 340, 0, -1);
    // No widget may leave its clip behind. Apart from this the test passes if nothing in the frame
    // throws.
    EXPECT_FALSE(Api::Draw::current_clip());
    // Saved inside the frame, where what was drawn can still be read; without the variable nothing
    // is written.
    if (const char* path = std::getenv("VESK_GALLERY")) d.save_png(path);
  });
  Api::Buffer::dispose(win, cover);
}

}  // namespace
