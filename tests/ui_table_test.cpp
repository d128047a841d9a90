#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui.hpp"
#include "ui_driver.hpp"

namespace {

using Api::point;
using Api::rgba;
using Ui::alignment;
using Ui::text_style;
using Ui_driver::driver;
using Ui_driver::solid;
namespace Cell = Ui::Cell;
namespace HR = Ui::Header_result;
namespace GR = Ui::Gutter_result;
namespace MR = Ui::Menu_result;
const Api::window win{};

// ---------------------------------------------------------------------------------------------
// Helpers

const rgba white = Api::rgba_of(Api::White);
const rgba black = Api::rgba_of(Api::Black);
const rgba gray32 = Api::rgba_of(Api::Gray(32));

Ui::row text_row(Api::color colour, text_style st, std::vector<std::string> texts) {
  Ui::row r{colour, st, {}};
  for (auto& s : texts) r.cells.emplace_back(Cell::Text{std::move(s)});
  return r;
}

// The rightmost x in [from, to) of pixel row y whose red channel exceeds 128; from − 1 when none.
int rightmost_ink(const driver& d, int from, int to, int y) {
  for (int x = to - 1; x >= from; --x)
    if (d.pixel(x, y).r > 128) return x;
  return from - 1;
}

std::string describe(const Ui::header_result& r) {
  std::string s;
  auto list = [](const std::vector<int>& v) {
    std::string out = "[";
    for (int x : v) out += std::to_string(x) + ";";
    return out + "]";
  };
  if (std::holds_alternative<HR::None>(r)) s = "None";
  if (auto* c = std::get_if<HR::Click>(&r)) s = "Click " + std::to_string(c->column);
  if (auto* m = std::get_if<HR::Menu>(&r)) s = "Menu " + (m->column ? std::to_string(*m->column) : "None");
  if (auto* z = std::get_if<HR::Resize>(&r)) s = "Resize " + list(z->widths);
  if (auto* o = std::get_if<HR::Reorder>(&r)) s = "Reorder " + list(o->p);
  return s;
}

std::string describe(const Ui::menu_result& r) {
  if (auto* c = std::get_if<MR::Click>(&r)) return "Click " + std::to_string(c->item);
  return std::holds_alternative<MR::Close>(r) ? "Close" : "None";
}

// ---------------------------------------------------------------------------------------------
// Pads and hit tests (no window needed)

TEST(UiTableGeometry, SidePad) {
  const std::pair<int, int> cases[] = {{7, 4}, {8, 4}, {0, 0}, {1, 1}, {2, 1}, {9, 5}};
  for (auto [gutter, pad] : cases) EXPECT_EQ(Ui::table_pad(gutter), pad) << gutter;
}

TEST(UiTableGeometry, FindColumn) {
  // Gutter 7, pad 4: column 0 at [4, 104), a gap, column 1 at [111, 161), then a share column
  // whose −1 counts as a width of −1.
  const std::vector<Ui::column> columns{{100, alignment::Left}, {50, alignment::Right}, {-1, alignment::Left}};
  struct Case {
    int hscroll, px;
    std::optional<int> want;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},    // left of the first
      {0, 3, std::nullopt},    //
      {0, 4, 0},               //
      {0, 103, 0},             //
      {0, 104, std::nullopt},  // in the gap
      {0, 110, std::nullopt},  //
      {0, 111, 1},             //
      {0, 160, 1},             //
      {0, 161, std::nullopt},  // in the gap before the share column
      {0, 167, std::nullopt},  // the share column is never hit
      {0, 500, std::nullopt},  // right of the last
      {20, 0, 0},              // scrolled: column 0 at [−16, 84)
      {20, -17, std::nullopt},
      {20, 90, std::nullopt},
      {20, 91, 1},
      {20, 141, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::find_column(7, columns, c.hscroll, c.px), c.want) << c.hscroll << " " << c.px;
  // A negative width shifts the columns after it: column 1 then starts at 4 − 1 + 7 = 10.
  const std::vector<Ui::column> share_first{{-1, alignment::Left}, {30, alignment::Left}};
  EXPECT_EQ(Ui::find_column(7, share_first, 0, 3), std::nullopt);
  EXPECT_EQ(Ui::find_column(7, share_first, 0, 9), std::nullopt);
  EXPECT_EQ(Ui::find_column(7, share_first, 0, 10), 1);
  EXPECT_EQ(Ui::find_column(7, {}, 0, 10), std::nullopt);
}

TEST(UiTableGeometry, FindGutter) {
  // Column 0 ends at 104 and the middle of its gap is 107; column 1 ends at 161, middle 164.
  const std::vector<Ui::column> columns{{100, alignment::Left}, {50, alignment::Left}};
  struct Case {
    int hscroll, px;
    Ui::gutter_result want;
  };
  const Case cases[] = {
      {0, -50, GR::Header{0}},  // everything left of the first column is column 0
      {0, 0, GR::Header{0}},
      {0, 102, GR::Header{0}},
      {0, 103, GR::Gutter{0}},  // the grip: within 4 of the middle
      {0, 107, GR::Gutter{0}},
      {0, 111, GR::Gutter{0}},
      {0, 112, GR::Header{1}},
      {0, 159, GR::Header{1}},
      {0, 160, GR::Gutter{1}},  // the last column has a grip too
      {0, 168, GR::Gutter{1}},
      {0, 169, GR::None{}},     // right of all columns
      {10, 97, GR::Gutter{0}},  // scrolled by 10
      {10, 93, GR::Gutter{0}},
      {10, 92, GR::Header{0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ui::find_gutter(7, columns, c.hscroll, c.px), c.want) << c.hscroll << " " << c.px;
  // Negative widths as given: column 0 ends at 3, its grip is around 6.
  const std::vector<Ui::column> share_first{{-1, alignment::Left}, {30, alignment::Left}};
  EXPECT_EQ(Ui::find_gutter(7, share_first, 0, 1), (Ui::gutter_result{GR::Header{0}}));
  EXPECT_EQ(Ui::find_gutter(7, share_first, 0, 2), (Ui::gutter_result{GR::Gutter{0}}));
  EXPECT_EQ(Ui::find_gutter(7, share_first, 0, 11), (Ui::gutter_result{GR::Header{1}}));
  EXPECT_EQ(Ui::find_gutter(7, {}, 0, 0), (Ui::gutter_result{GR::None{}}));
}

// ---------------------------------------------------------------------------------------------
// Drawing, by readback

TEST(UiTableDraw, ShareColumnsDivideTheFreeWidth) {
  driver d(480, 240);
  Api::texture t = solid(64, 64, white);
  // Area 400 wide, gutter 7: total = (8 − 7 + 1) + 107 + (k·(−1) + 7), so free is 285 for −1
  // (the column is 285 wide) and 286 for −2 (143 wide).
  struct Case {
    int share, want_w;
  };
  const Case cases[] = {{-1, 285}, {-2, 143}, {-3, 95}};
  for (const auto& c : cases) {
    std::vector<Ui::column> columns{{100, alignment::Left}, {c.share, alignment::Left}};
    std::vector<Ui::row> rows{{Api::White, text_style::Regular, {Cell::Image{t}, Cell::Image{t}}}};
    d.frame([&] {
      Ui::draw_table(d.ui, {-1, 0, 0, 400, 40}, 7, 16, 2, columns, rows, 0);
      const int y = 10;  // inside the first row's text line (2 … 17)
      EXPECT_TRUE(driver::near(d.pixel(3, y), black)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(4, y), white)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(103, y), white)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(104, y), black)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(111, y), white)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(111 + c.want_w - 1, y), white)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(111 + c.want_w, y), black)) << c.share;
      EXPECT_TRUE(driver::near(d.pixel(111, 1), black)) << c.share;  // the image fills the text line only
    });
  }
}

TEST(UiTableDraw, RightAlignedTextKeepsFourUnitsFromLeftAlignedText) {
  driver d(480, 240);
  // Column 0 spans [4, 104); where its right-aligned block ends depends on the column after it.
  struct Case {
    std::optional<alignment> next;
    int inset;
  };
  const Case cases[] = {{alignment::Left, 4}, {alignment::Right, 0}, {alignment::Center, 0}, {std::nullopt, 0}};
  std::optional<int> flush;
  for (const auto& c : cases) {
    std::vector<Ui::column> columns{{100, alignment::Right}};
    std::vector<std::string> texts{"\u2588"};
    if (c.next) {
      columns.push_back({60, *c.next});
      texts.push_back("");
    }
    d.frame([&] {
      std::vector<Ui::row> rows{text_row(Api::White, text_style::Regular, texts)};
      Ui::draw_table(d.ui, {-1, 0, 0, 400, 40}, 7, 16, 2, columns, rows, 0);
      int ink = rightmost_ink(d, 4, 104, 10);
      if (!flush) flush = ink + c.inset;
      EXPECT_EQ(ink, *flush - c.inset) << c.inset;
    });
  }
  // Without the inset the block ends at the column's right edge.
  ASSERT_TRUE(flush);
  EXPECT_GE(*flush, 100);
  EXPECT_LE(*flush, 103);
}

TEST(UiTableDraw, OverflowFadesOverSixteenUnitsOrTheColumn) {
  driver d(480, 240);
  const std::string blocks = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
  int tw = Api::Draw::text_width(win, Ui::font(d.ui, 16), 16, blocks);
  struct Case {
    int width, fade;
  };
  // A text exactly as wide as its column, and a column of 10.
  const Case cases[] = {{tw, 16}, {10, 10}};
  for (const auto& c : cases) {
    std::vector<Ui::column> columns{{c.width, alignment::Left}};
    d.frame([&] {
      std::vector<Ui::row> rows{text_row(Api::White, text_style::Regular, {blocks})};
      Ui::draw_table(d.ui, {-1, 0, 0, 400, 40}, 7, 16, 2, columns, rows, 0);
      const int right = 4 + c.width, y = 10;
      // The brightest of three neighbours skips the one-unit gaps between the blocks.
      auto level = [&](int x) { return std::max({d.pixel(x - 1, y).r, d.pixel(x, y).r, d.pixel(x + 1, y).r}); };
      // Linear from the text's colour to black over the fade: the middle is half grey.
      int half = level(right - c.fade / 2);
      EXPECT_NEAR(half, 128 + 255 / (2 * c.fade), 30) << c.width;
      EXPECT_LT(level(right - 2), 70) << c.width;
      if (c.width > c.fade + 2) {
        EXPECT_GT(level(right - c.fade - 2), 225) << c.width;
      }
      EXPECT_LT(d.pixel(right, y).r, 8) << c.width;  // cut at the column's edge
    });
  }
}

TEST(UiTableDraw, StripesFollowTheScreenRowAndInvertedRowsShowTheirBar) {
  driver d(480, 240);
  const std::string block = "\u2588";
  std::vector<Ui::row> rows{
      text_row(Api::Red, text_style::Regular, {""}),
      text_row(Api::Red, text_style::Regular, {""}),
      text_row(Api::Green, text_style::Inverted, {block}),  // even: dark text is black
      text_row(Api::Black, text_style::Inverted, {""}),     // an inverted black row: no bar, no stripe
      text_row(Api::Red, text_style::Regular, {""}),
      text_row(Api::Blue, text_style::Inverted, {block}),  // odd: dark text is grey 32
  };
  const int row_h = 20, text_x = 6, plain_x = 300;
  std::vector<Ui::column> columns{{350, alignment::Left}};
  auto bar_at = [&](int i) { return d.pixel(plain_x, i * row_h + 10); };
  d.frame([&] {
    Ui::draw_table(d.ui, {-1, 0, 0, 400, 6 * row_h}, 7, 16, 2, columns, rows, 0);
    const rgba want[] = {black, gray32, Api::rgba_of(Api::Green), black, black, Api::rgba_of(Api::Blue)};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(driver::near(bar_at(i), want[i])) << i << " " << driver::show(bar_at(i));
    EXPECT_TRUE(driver::near(d.pixel(text_x, 2 * row_h + 10), black)) << driver::show(d.pixel(text_x, 50));
    EXPECT_TRUE(driver::near(d.pixel(text_x, 5 * row_h + 10), gray32)) << driver::show(d.pixel(text_x, 110));
  });
  // The caller's third row drawn first: the stripes start again at the top.
  std::vector<Ui::row> scrolled(rows.begin() + 3, rows.end());
  d.frame([&] {
    Ui::draw_table(d.ui, {-1, 0, 0, 400, 3 * row_h}, 7, 16, 2, columns, scrolled, 0);
    const rgba want[] = {black, gray32, Api::rgba_of(Api::Blue)};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(driver::near(bar_at(i), want[i])) << i << " " << driver::show(bar_at(i));
  });
}

TEST(UiTableDraw, ImageCellsWithoutRoomOrPixelsDrawNothing) {
  driver d(480, 240);
  Api::texture t = solid(64, 64, white);
  Api::texture empty = Api::Image::load(win, "/nonexistent/vesk-no-such-image.png");
  ASSERT_EQ(Api::Image::size(empty), (point{0, 0}));
  struct Case {
    const char* name;
    std::vector<Ui::column> columns;
    Api::texture texture;
  };
  const Case cases[] = {
      {"zero width", {{0, alignment::Left}, {50, alignment::Left}}, t},
      {"share without free width", {{-1, alignment::Left}, {400, alignment::Left}}, t},
      {"texture without pixels", {{100, alignment::Left}, {50, alignment::Left}}, empty},
      {"no texture", {{100, alignment::Left}, {50, alignment::Left}}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<Ui::row> rows{{Api::White, text_style::Regular, {Cell::Image{c.texture}, Cell::Text{""}}}};
    d.frame([&] {
      EXPECT_NO_THROW(Ui::draw_table(d.ui, {-1, 0, 0, 400, 40}, 7, 16, 2, c.columns, rows, 0)) << c.name;
      for (int x : {3, 4, 5, 50, 103}) EXPECT_TRUE(driver::near(d.pixel(x, 10), black)) << c.name << " " << x;
    });
  }
}

TEST(UiTableDraw, ScrolledColumnsShowOnlyTheirPartInsideThePads) {
  driver d(480, 240);
  Api::texture w = solid(64, 64, white), r = solid(64, 64, Api::rgba_of(Api::Red));
  const rgba blue = Api::rgba_of(Api::Blue), red = Api::rgba_of(Api::Red);
  // Area at x = 100, 200 wide. Scrolled by 60: column 0 at [44, 94) lies wholly left of the
  // area (an empty clip); column 1 at [101, 151) shows from the pad at 104; column 2 at
  // [158, 358) is cut at the right pad, 296; column 3 lies wholly right of the area.
  std::vector<Ui::column> columns{
      {50, alignment::Left}, {50, alignment::Left}, {200, alignment::Left}, {50, alignment::Left}};
  std::vector<Ui::row> rows{
      {Api::White, text_style::Regular, {Cell::Image{w}, Cell::Image{r}, Cell::Image{w}, Cell::Image{w}}}};
  d.frame([&] {
    Api::Draw::fill(win, 0, 0, 480, 240, Api::Blue);
    Ui::draw_table(d.ui, {-1, 100, 0, 200, 40}, 7, 16, 2, columns, rows, 60);
    const int y = 10;
    struct Probe {
      int x;
      rgba want;
    };
    const Probe probes[] = {{50, blue},   {93, blue},   {99, blue},   {100, black}, {103, black},
                            {104, red},   {150, red},   {151, black}, {158, white}, {295, white},
                            {296, black}, {299, black}, {300, blue},  {340, blue},  {400, blue}};
    for (const auto& p : probes)
      EXPECT_TRUE(driver::near(d.pixel(p.x, y), p.want)) << p.x << " " << driver::show(d.pixel(p.x, y));
    EXPECT_FALSE(Api::Draw::current_clip());
  });
}

TEST(UiTableDraw, AMissingCellThrowsAndLeavesNoClip) {
  driver d;
  std::vector<Ui::column> columns{{50, alignment::Left}, {50, alignment::Left}};
  EXPECT_THROW(d.frame([&] {
    Ui::draw_table(d.ui, {-1, 0, 0, 200, 40}, 7, 16, 2, columns, {text_row(Api::White, text_style::Regular, {"a"})}, 0);
  }),
               std::out_of_range);
  d.frame([&] { EXPECT_FALSE(Api::Draw::current_clip()); });
}

// ---------------------------------------------------------------------------------------------
// The plain table's answer

TEST(UiTable, AnswersThePointersRowUnboundedAndItsColumn) {
  driver d;
  // Area at (20, 30), rows 20 high (16 + 2·2), three rows; columns [24, 124) and [131, 181).
  std::vector<Ui::column> columns{{100, alignment::Left}, {50, alignment::Left}};
  std::vector<Ui::row> rows(3, text_row(Api::White, text_style::Regular, {"a", "b"}));
  using answer = std::pair<std::optional<int>, std::optional<int>>;
  auto look = [&] {
    return d.frame([&] { return Ui::table(d.ui, {-1, 20, 30, 200, 60}, 7, 16, 2, columns, rows, 0); });
  };
  d.move(60, 55);
  EXPECT_EQ(look(), (answer{std::nullopt, std::nullopt}));  // hovering only
  d.press();
  EXPECT_EQ(look(), (answer{1, 0}));
  d.move(160, 75);
  EXPECT_EQ(look(), (answer{2, 1}));
  d.move(127, 135);
  EXPECT_EQ(look(), (answer{5, std::nullopt}));  // below the rows, in a gap
  d.move(60, 29);
  EXPECT_EQ(look(), (answer{-1, 0}));  // one unit above the area: row −1, not 0
  d.move(60, 9);
  EXPECT_EQ(look(), (answer{-2, 0}));
  d.move(60, 35);
  d.release();
  EXPECT_EQ(look(), (answer{0, 0}));  // the release frame still answers
  EXPECT_EQ(look(), (answer{std::nullopt, std::nullopt}));
  // A press that began elsewhere is not the table's.
  d.move(250, 200);
  d.press();
  look();
  d.move(60, 55);
  EXPECT_EQ(look(), (answer{std::nullopt, std::nullopt}));
  d.release();
  EXPECT_EQ(look(), (answer{std::nullopt, std::nullopt}));
}

// ---------------------------------------------------------------------------------------------
// Column header

// A header at (100, 20), 300 × 20, gutter 7, pad_h 2, that applies what it answers to its
// columns as a caller does.
struct header_rig {
  driver d{480, 240};
  std::vector<Ui::column> columns;
  Ui::heading heading;
  static constexpr int x = 100, y = 20;

  explicit header_rig(std::vector<int> widths) {
    for (int w : widths) {
      columns.push_back({w, alignment::Left});
      heading.titles.push_back("T" + std::to_string(columns.size()));
    }
  }
  Ui::header_result step() {
    auto r = d.frame([&] { return Ui::header(d.ui, {-1, x, y, 300, 20}, 2, 7, columns, heading, 0); });
    if (auto* z = std::get_if<HR::Resize>(&r)) {
      for (std::size_t i = 0; i < columns.size(); ++i) columns[i].width = z->widths.at(i);
    } else if (auto* o = std::get_if<HR::Reorder>(&r)) {
      std::vector<Ui::column> moved;
      for (int k : o->p) moved.push_back(columns.at(static_cast<std::size_t>(k)));
      columns = moved;
    }
    return r;
  }
  // Window x of a column's left edge, and of the middle of the gap after it.
  int left(int i) const {
    int a = x + Ui::table_pad(7);
    for (int j = 0; j < i; ++j) a += columns[static_cast<std::size_t>(j)].width + 7;
    return a;
  }
  int grip(int i) const { return left(i) + columns[static_cast<std::size_t>(i)].width + 3; }
  std::vector<int> widths() const {
    std::vector<int> w;
    for (const auto& c : columns) w.push_back(c.width);
    return w;
  }
};

TEST(UiHeader, DraggingAGapResizesItsColumn) {
  struct Case {
    const char* name;
    int gap;
    bool shift;
    std::vector<int> moves;  // pointer x steps, one frame each
    std::vector<int> want;
  };
  const Case cases[] = {
      {"30 right", 0, false, {10, 20}, {90, 80, 50, 40}},
      {"30 right with Shift", 0, true, {10, 20}, {90, 50, 50, 40}},
      {"left past zero", 0, false, {-50, -50}, {0, 80, 50, 40}},
      {"and back", 0, false, {-80, 30}, {30, 80, 50, 40}},
      {"Shift: the neighbour stops at 0", 1, true, {40, 40}, {60, 160, 0, 40}},
      {"Shift on the last column", 3, true, {30}, {60, 80, 50, 70}},
  };
  for (const auto& c : cases) {
    header_rig h({60, 80, 50, 40});
    int px = h.grip(c.gap);
    h.d.move(px, 30);
    h.step();
    EXPECT_EQ(driver::shown_cursor(), Api::cursor::Default);
    h.step();
    EXPECT_EQ(driver::shown_cursor(), Api::cursor::Resize_E_W) << c.name;  // hovering the grip
    if (c.shift) h.d.hold({Api::modifier::Shift});
    h.d.press();
    EXPECT_EQ(h.step(), Ui::header_result{HR::None{}}) << c.name;
    EXPECT_EQ(h.d.ui.drag_state, (Ui::drag_mode{Ui::Drag_mode::Header_resize{px, c.gap}})) << c.name;
    EXPECT_EQ(h.step(), Ui::header_result{HR::None{}}) << c.name;  // not moved
    for (int dx : c.moves) {
      px += dx;
      h.d.move(px, 45);  // leaving the header's height changes nothing
      auto r = h.step();
      EXPECT_TRUE(std::holds_alternative<HR::Resize>(r)) << c.name << " " << describe(r);
    }
    EXPECT_EQ(h.widths(), c.want) << c.name;
    h.d.release();
    EXPECT_EQ(h.step(), Ui::header_result{HR::None{}}) << c.name;
    if (c.shift) h.d.let_go({Api::modifier::Shift});
    h.step();
    EXPECT_EQ(h.d.ui.drag_state, Ui::drag_mode{Ui::Drag_mode::No_drag{}}) << c.name;
  }
}

TEST(UiHeader, PressingATitleClicksOrMovesItsColumn) {
  struct Case {
    const char* name;
    std::vector<int> widths;
    int from;                          // column pressed, in its middle
    std::vector<int> to;               // window x of each later frame's pointer
    std::vector<std::string> answers;  // one per later frame, then the release
    std::vector<int> order;            // the widths after it all, as the caller applied them
  };
  const Case cases[] = {
      {"click", {60, 80, 50}, 1, {}, {"Click 1"}, {60, 80, 50}},
      {"onto the next", {60, 80, 50}, 0, {224}, {"Reorder [1;0;2;]", "None"}, {80, 60, 50}},
      {"0 onto 3 in one frame", {60, 80, 50, 40}, 0, {340}, {"Reorder [1;2;3;0;]", "None"}, {80, 50, 40, 60}},
      {"3 onto 0", {60, 80, 50, 40}, 3, {110}, {"Reorder [3;0;1;2;]", "None"}, {40, 60, 80, 50}},
      {"moved and back", {60, 80, 50}, 1, {190, 224}, {"None", "None", "None"}, {60, 80, 50}},
      {"short of its new place", {60, 80, 50}, 0, {180, 224}, {"None", "Reorder [1;0;2;]", "None"}, {80, 60, 50}},
  };
  for (const auto& c : cases) {
    header_rig h(c.widths);
    const int start = h.left(c.from) + c.widths[static_cast<std::size_t>(c.from)] / 2;
    h.d.move(start, 30);
    h.d.press();
    EXPECT_EQ(h.step(), Ui::header_result{HR::None{}}) << c.name;
    EXPECT_EQ(h.d.ui.drag_state, (Ui::drag_mode{Ui::Drag_mode::Header_reorder{start, c.from, false}})) << c.name;
    std::size_t k = 0;
    for (int x : c.to) {
      h.d.move(x, 32);
      EXPECT_EQ(describe(h.step()), c.answers.at(k++)) << c.name;
    }
    h.d.release();
    EXPECT_EQ(describe(h.step()), c.answers.at(k)) << c.name;
    EXPECT_EQ(h.widths(), c.order) << c.name;
  }
}

TEST(UiHeader, AMovedColumnSwapsOnlyWhenThePointerLiesOnItsNewPlace) {
  // Narrow column 0 ([104, 124)) dragged onto wide column 1 ([131, 331)).
  header_rig h({20, 200, 50});
  h.d.move(114, 30);
  h.d.press();
  h.step();
  h.d.move(150, 30);  // on column 1, but the narrow column moved there would lie at [311, 331)
  EXPECT_EQ(describe(h.step()), "None");
  h.d.move(320, 30);
  EXPECT_EQ(describe(h.step()), "Reorder [1;0;2;]");
  EXPECT_EQ(h.d.ui.drag_state, (Ui::drag_mode{Ui::Drag_mode::Header_reorder{320, 1, true}}));
  EXPECT_EQ(h.widths(), (std::vector<int>{200, 20, 50}));
  h.d.move(316, 30);  // staying on it answers nothing more: no swapping back and forth
  EXPECT_EQ(describe(h.step()), "None");
  EXPECT_EQ(describe(h.step()), "None");
  h.d.release();
  EXPECT_EQ(describe(h.step()), "None");

  // The wide column dragged onto the narrow one lands under the pointer at once, and stays.
  header_rig g({20, 200});
  g.d.move(230, 30);
  g.d.press();
  g.step();
  g.d.move(110, 30);
  EXPECT_EQ(describe(g.step()), "Reorder [1;0;]");
  g.d.move(112, 30);
  EXPECT_EQ(describe(g.step()), "None");
  g.step();
  EXPECT_EQ(driver::shown_cursor(), Api::cursor::Point);
  g.d.release();
  g.step();
}

TEST(UiHeader, RightPressAnswersMenuUnlessModal) {
  struct Case {
    int x;
    bool modal;
    const char* want;
  };
  // Columns [104, 164) and [171, 251); the grip of column 1 ends at 258.
  const Case cases[] = {
      {120, false, "Menu 0"}, {200, false, "Menu 1"}, {300, false, "Menu None"}, {254, false, "None"},
      {120, true, "None"},    {300, true, "None"},    {50, false, "None"},
  };
  for (const auto& c : cases) {
    header_rig h({60, 80});
    if (c.modal) Ui::modal(h.d.ui);
    h.d.move(c.x, 30);
    h.step();
    h.d.press(Api::button::Right);
    EXPECT_EQ(describe(h.step()), c.want) << c.x << " " << c.modal;
    h.d.release(Api::button::Right);
    EXPECT_EQ(describe(h.step()), "None") << c.x << " " << c.modal;
  }
  // A left press right of all columns is no click, nor is its release there.
  header_rig h({60, 80});
  h.d.click(300, 30);
  EXPECT_EQ(describe(h.step()), "None");
  EXPECT_EQ(describe(h.step()), "None");
}

TEST(UiHeader, SortMarkersForTheFirstFourKeysWhereTheyFit) {
  header_rig h({40, 40, 40, 40, 40, 8});
  h.heading.titles.assign(6, "");
  h.heading.sort = {
      {0, Ui::order::Asc}, {1, Ui::order::Desc}, {2, Ui::order::Asc}, {3, Ui::order::Desc}, {4, Ui::order::Asc}};
  const rgba bar = Api::rgba_of(Ui::text_color(h.d.ui));
  auto dark = [&](rgba p) { return p.r + p.g + p.b < (bar.r + bar.g + bar.b) / 3; };
  std::vector<int> ink(6);
  std::vector<std::pair<int, int>> first_rows(2);  // (top ink row width, bottom ink row width) of ▲ and ▼
  h.d.frame([&] {
    Ui::header(h.d.ui, {-1, header_rig::x, header_rig::y, 300, 20}, 2, 7, h.columns, h.heading, 0);
    for (int i = 0; i < 6; ++i) {
      int right = h.left(i) + h.columns[static_cast<std::size_t>(i)].width;  // markers end here (gutter 7)
      for (int x = h.left(i); x < right; ++x)
        for (int y = 22; y < 38; ++y) ink[static_cast<std::size_t>(i)] += dark(h.d.pixel(x, y));
      if (i < 2) {
        int mw = Api::Draw::text_width(win, Ui::font(h.d.ui, 16), 16, "\u25B2");
        std::vector<int> rows;
        for (int y = 22; y < 38; ++y) {
          int n = 0;
          for (int x = right - mw; x < right; ++x) n += dark(h.d.pixel(x, y));
          if (n > 0) rows.push_back(n);
        }
        ASSERT_FALSE(rows.empty()) << i;
        first_rows[static_cast<std::size_t>(i)] = {rows.front(), rows.back()};
      }
    }
    // The separator in the gap after column 0 is black.
    EXPECT_TRUE(driver::near(h.d.pixel(h.grip(0), 30), black)) << driver::show(h.d.pixel(h.grip(0), 30));
  });
  for (int i = 0; i < 4; ++i) EXPECT_GT(ink[static_cast<std::size_t>(i)], 10) << i;
  EXPECT_EQ(ink[4], 0);                                  // the fifth key gets no marker
  EXPECT_EQ(ink[5], 0);                                  // not sorted, and too narrow anyway
  EXPECT_LT(first_rows[0].first, first_rows[0].second);  // ▲: narrow at the top
  EXPECT_GT(first_rows[1].first, first_rows[1].second);  // ▼: wide at the top

  // A column narrower than its marker shows none.
  h.heading.sort = {{5, Ui::order::Asc}};
  int narrow = 0;
  h.d.frame([&] {
    Ui::header(h.d.ui, {-1, header_rig::x, header_rig::y, 300, 20}, 2, 7, h.columns, h.heading, 0);
    for (int x = h.left(5) - 3; x < h.left(5) + 11; ++x)  // between the separators
      for (int y = 22; y < 38; ++y) narrow += dark(h.d.pixel(x, y));
  });
  EXPECT_EQ(narrow, 0);
  // A sort key on a column that is not shown is skipped.
  h.heading.sort = {{9, Ui::order::Asc}, {-1, Ui::order::Desc}};
  EXPECT_NO_THROW(h.step());
}

// ---------------------------------------------------------------------------------------------
// Popups and menus

TEST(UiPopup, PushedBackIntoTheWindow) {
  driver d;  // 320 × 240
  struct Case {
    int x, y, w, h;
    Ui::area want;
  };
  const Case cases[] = {
      {40, 30, 100, 50, {-1, 45, 35, 100, 50}},    // fits
      {300, 30, 100, 50, {-1, 215, 35, 100, 50}},  // pushed left by the overhang: its box ends at 320
      {40, 220, 100, 50, {-1, 45, 185, 100, 50}},  // pushed up
      {40, 30, 400, 300, {-1, 5, 5, 400, 300}},    // larger than the window: left and top edges
      {-20, -20, 10, 10, {-1, 5, 5, 10, 10}},
  };
  for (const auto& c : cases) {
    Ui::modal(d.ui);
    d.frame([&] {
      d.ui.mouse_taken = false;
      EXPECT_EQ(Ui::popup(d.ui, c.x, c.y, c.w, c.h, 5), c.want) << c.x << " " << c.y;
      EXPECT_TRUE(d.ui.mouse_taken);
      EXPECT_TRUE(Ui::is_modal(d.ui));
    });
  }
  Ui::nonmodal(d.ui);
  EXPECT_THROW(d.frame([&] { Ui::popup(d.ui, 0, 0, 10, 10, 5); }), std::logic_error);
  EXPECT_THROW(d.frame([&] { Ui::menu(d.ui, 0, 0, 5, 7, 12, 1, {}); }), std::logic_error);
}

TEST(UiMenu, ShortcutLabelsNameTheModifiersThenTheKey) {
  using Api::modifier;
  struct Case {
    Ui::key_spec key;
    const char* want;
  };
  const Case cases[] = {
      {{{modifier::Shift, modifier::Command}, Api::key::Char('S')}, "Shift+Ctrl+S"},
      {{{modifier::Command, modifier::Shift}, Api::key::Char('S')}, "Ctrl+Shift+S"},  // the binding's order
      {{{modifier::Alt}, Api::key::F(4)}, "Alt+F4"},
      {{{}, Api::key::Delete}, "Del"},
      {{{}, Api::key::Arrow(Api::direction::Up)}, "\u2191"},
      {Ui::no_key, ""},
      {{{modifier::Shift}, Api::key::None}, ""},  // never fires, so nothing to show
  };
  if (Api::is_mac) GTEST_SKIP() << "the names here are those of Linux";
  for (const auto& c : cases) EXPECT_EQ(Ui::shortcut_label(c.key), c.want) << c.want;
  EXPECT_EQ(Ui::shortcut_label(Ui::menu_item{Ui::Menu_item::Separator{}}), "");
  EXPECT_EQ(Ui::shortcut_label(
                Ui::menu_item{Ui::menu_entry{Api::White, "Quit", {{modifier::Command}, Api::key::Char('Q')}, true}}),
            "Ctrl+Q");
  EXPECT_EQ(Ui::separator_line.size(), 160u);  // 80 middle dots of two bytes each
  EXPECT_EQ(Ui::separator_line.substr(0, 2), "\u00B7");
}

// A menu at (40, 30), margin 5, gutter 7, text 12 high, pad_h 1: its rows are 14 high from
// (45, 35). The application keeps the context modal while the menu is open.
struct menu_rig {
  driver d;
  std::vector<Ui::menu_item> items;
  int x = 40, y = 30;
  static constexpr int row_h = 14, top = 35, left = 45;

  explicit menu_rig(std::vector<Ui::menu_item> i) : items(std::move(i)) { Ui::modal(d.ui); }
  Ui::menu_result step() {
    return d.frame([&] { return Ui::menu(d.ui, x, y, 5, 7, 12, 1, items); });
  }
  static int row_y(int i) { return top + i * row_h + row_h / 2; }
};

Ui::menu_item entry(const char* label, Ui::key_spec key = Ui::no_key, bool enabled = true,
                    Api::color colour = Api::White) {
  return Ui::menu_entry{colour, label, std::move(key), enabled};
}

std::vector<Ui::menu_item> sample_items() {
  using Api::modifier;
  return {entry("Open", {{modifier::Command}, Api::key::Char('O')}), entry("Delete", {{}, Api::key::Delete}, false),
          Ui::Menu_item::Separator{}, entry("Quit", {{modifier::Command}, Api::key::Char('Q')})};
}

TEST(UiMenu, PointerReleases) {
  struct Case {
    const char* name;
    int press_row;
    point release;
    const char* want;
  };
  const int above = menu_rig::top - 5, below = menu_rig::top + 4 * menu_rig::row_h + 3;
  const Case cases[] = {
      {"on the pressed entry", 0, {60, menu_rig::row_y(0)}, "Click 0"},
      {"on another entry", 0, {60, menu_rig::row_y(3)}, "Click 3"},
      {"below the menu", 0, {60, below}, "Close"},
      {"less than a row above the menu", 3, {60, above}, "Close"},
      {"far above the menu", 3, {60, 2}, "Close"},
      {"left of the menu", 0, {20, menu_rig::row_y(0)}, "Close"},
      {"right of the menu", 3, {300, menu_rig::row_y(3)}, "Close"},
      {"on the separator", 0, {60, menu_rig::row_y(2)}, "None"},
      {"on the disabled entry", 0, {60, menu_rig::row_y(1)}, "None"},
  };
  for (const auto& c : cases) {
    menu_rig m(sample_items());
    m.d.move(60, menu_rig::row_y(c.press_row));
    EXPECT_EQ(describe(m.step()), "None") << c.name;
    m.d.press();
    EXPECT_EQ(describe(m.step()), "None") << c.name;  // held
    m.d.move(c.release.x, c.release.y);
    EXPECT_EQ(describe(m.step()), "None") << c.name;
    m.d.release();
    EXPECT_EQ(describe(m.step()), c.want) << c.name;
    // The context stays modal while the menu stays open, and is left non-modal otherwise.
    EXPECT_EQ(Ui::is_modal(m.d.ui), std::string(c.want) == "None") << c.name;
  }
}

TEST(UiMenu, RightPressesAndPressesElsewhereClose) {
  const point places[] = {{60, menu_rig::row_y(0)}, {60, menu_rig::row_y(2)}, {250, 200}};
  for (point p : places) {
    menu_rig m(sample_items());
    m.d.move(p.x, p.y);
    m.d.press(Api::button::Right);
    EXPECT_EQ(describe(m.step()), "Close") << p.x << "," << p.y;
    m.d.release(Api::button::Right);
  }
  menu_rig m(sample_items());
  m.d.click(250, 200);  // a left click off the menu: pressed in one frame, released in the next
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_EQ(describe(m.step()), "Close");
}

TEST(UiMenu, EnabledEntriesAnswerTheirShortcutsFirstOneWins) {
  using Api::modifier;
  struct Case {
    const char* name;
    std::vector<Ui::menu_item> items;
    std::vector<modifier> held;
    Api::key key;
    const char* want;
  };
  const Ui::key_spec f2{{}, Api::key::F(2)};
  const Case cases[] = {
      {"an entry's binding", sample_items(), {modifier::Command}, Api::key::Char('Q'), "Click 3"},
      {"without its modifier", sample_items(), {}, Api::key::Char('Q'), "None"},
      {"a disabled entry's binding", sample_items(), {}, Api::key::Delete, "None"},
      {"the same binding twice",
       {entry("A", f2, false), entry("B", f2), entry("C", f2)},
       {},
       Api::key::F(2),
       "Click 1"},
  };
  for (const auto& c : cases) {
    menu_rig m(c.items);
    m.d.hold(c.held);
    m.d.tap(c.key);
    EXPECT_EQ(describe(m.step()), "None") << c.name;  // the key went down
    EXPECT_EQ(describe(m.step()), c.want) << c.name;  // and up
    m.d.let_go(c.held);
  }
}

TEST(UiMenu, HighlightFallsOnEnabledEntriesOnlyAndDisabledOnesAreDimmed) {
  menu_rig m(sample_items());
  Api::font f = Ui::font(m.d.ui, 12);
  int label_w = Api::Draw::text_width(win, f, 12, "Delete") + 1;
  // Past the label text, inside the label column.
  const int plain_x = menu_rig::left + Ui::table_pad(7) + label_w + 4;
  auto brightest_label_ink = [&](int row) {
    int best = 0;
    for (int x = menu_rig::left + 4; x < menu_rig::left + 4 + label_w; ++x)
      for (int y = menu_rig::top + row * menu_rig::row_h; y < menu_rig::top + (row + 1) * menu_rig::row_h; ++y)
        best = std::max(best, static_cast<int>(m.d.pixel(x, y).r));
    return best;
  };
  m.d.move(plain_x, menu_rig::row_y(0));
  m.d.frame([&] { Ui::menu(m.d.ui, m.x, m.y, 5, 7, 12, 1, m.items); },
            [&] {
              EXPECT_TRUE(driver::near(m.d.pixel(plain_x, menu_rig::row_y(0)), white))
                  << driver::show(m.d.pixel(plain_x, menu_rig::row_y(0)));
              EXPECT_NEAR(brightest_label_ink(1), 127, 10);  // dimmed to half
              EXPECT_GT(brightest_label_ink(3), 240);
            });
  m.d.move(plain_x, menu_rig::row_y(1));
  m.d.frame([&] { Ui::menu(m.d.ui, m.x, m.y, 5, 7, 12, 1, m.items); },
            [&] {
              EXPECT_TRUE(driver::near(m.d.pixel(plain_x, menu_rig::row_y(1)), gray32))
                  << driver::show(m.d.pixel(plain_x, menu_rig::row_y(1)));
              EXPECT_TRUE(driver::near(m.d.pixel(plain_x, menu_rig::row_y(0)), black));
            });
  m.d.move(plain_x, menu_rig::row_y(2));
  m.d.frame([&] { Ui::menu(m.d.ui, m.x, m.y, 5, 7, 12, 1, m.items); },
            [&] { EXPECT_TRUE(driver::near(m.d.pixel(plain_x, menu_rig::row_y(2)), black)); });
  // A click on the disabled entry answers nothing.
  m.d.click(plain_x, menu_rig::row_y(1));
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_TRUE(Ui::is_modal(m.d.ui));
}

TEST(UiMenu, OpenedNearTheRightEdgeMovesLeft) {
  menu_rig m(sample_items());
  m.x = 320 - 20;
  Api::font f = Ui::font(m.d.ui, 12);
  int label_w = Api::Draw::text_width(win, f, 12, "Delete") + 1;
  int key_w = 0;
  for (const auto& item : m.items)
    key_w = std::max(key_w, Api::Draw::text_width(win, f, 12, Ui::shortcut_label(item)) + 1);
  int box_w = label_w + 3 * 7 + key_w + 2 * Ui::table_pad(7) + 2 * 5;
  ASSERT_GT(box_w, 20);
  // The box now ends on the window's right edge: its first column starts here.
  const int first = 320 - box_w + 5 + Ui::table_pad(7);
  m.d.click(first + 1, menu_rig::row_y(0));
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_EQ(describe(m.step()), "Click 0");
  Ui::modal(m.d.ui);
  m.d.click(first - Ui::table_pad(7) - 2, menu_rig::row_y(0));  // in the margin, off the table
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_EQ(describe(m.step()), "Close");
}

TEST(UiMenu, AnEmptyMenuClosesOnAnyClick) {
  menu_rig m({});
  m.d.move(50, 36);
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_TRUE(Ui::is_modal(m.d.ui));
  m.d.click(45, 35);  // where its rows would begin
  EXPECT_EQ(describe(m.step()), "None");
  EXPECT_EQ(describe(m.step()), "Close");
  Ui::modal(m.d.ui);
  m.d.press(Api::button::Right);
  EXPECT_EQ(describe(m.step()), "Close");
  m.d.release(Api::button::Right);
}

TEST(UiMenu, StaysModalWhenDrawingFails) {
  menu_rig m(sample_items());
  EXPECT_THROW(m.d.frame([&] { Ui::menu(m.d.ui, 40, 30, 5, 7, 65, 1, m.items); }), std::out_of_range);
  EXPECT_TRUE(Ui::is_modal(m.d.ui));
  // Drawn inside another clip: the popup's background refuses, and the menu stays modal.
  EXPECT_THROW(m.d.frame([&] {
    Ui::clip_guard g(m.d.ui, 0, 0, 10, 10);
    Ui::menu(m.d.ui, 40, 30, 5, 7, 12, 1, m.items);
  }),
               std::logic_error);
  EXPECT_TRUE(Ui::is_modal(m.d.ui));
}

}  // namespace
