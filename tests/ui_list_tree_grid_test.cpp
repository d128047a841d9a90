#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "table.hpp"
#include "ui.hpp"
#include "ui_driver.hpp"
#include "ui_results.hpp"

namespace {

using Api::modifier;
using Api::rgba;
using Ui_driver::driver;
using Ui_driver::solid;
using Ui_results::describe;
using Ui_results::iota;
using Ui_results::same;
namespace R = Ui::Table_result;
using Api::direction;
const Api::window win{};

const rgba black = Api::rgba_of(Api::Black);
const rgba white = Api::rgba_of(Api::White);
const rgba red = Api::rgba_of(Api::Red);

// The pointer reaches (x, y) in a frame of its own, then the button goes down: moving in the
// frame of a press would make it a drag.
void press_at(driver& d, int x, int y, Api::button b = Api::button::Left) {
  d.move(x, y);
  d.frame();
  d.press(b);
}

// ---------------------------------------------------------------------------------------------
// Tree browser over a Table<int>: entry e has level e mod 3, folded for level 0, unfolded for
// level 1, no children for level 2. The area (10, 10, 200, 110): rows area (10, 10, 188, 110).

constexpr Ui::config tree_config{7, 14, 1, 11, 0, 200, false};
constexpr Ui::area tree_area{-1, 10, 10, 200, 110};

Ui::browser_entry entry_of(int e) {
  int level = e % 3;
  std::optional<bool> folded = level == 0   ? std::optional<bool>(true)
                               : level == 1 ? std::optional<bool>(false)
                                            : std::nullopt;
  return {level, folded, Api::White, "name " + std::to_string(e)};
}

struct tree {
  driver d;
  Table::table<int> table;
  Ui::entry_printer printer = [this](int i) { return entry_of(table.entries.at(static_cast<std::size_t>(i))); };
  explicit tree(int n = 10) { Table::set(table, iota(n)); }
  Ui::table_result frame() {
    return d.frame([&] { return Ui::browser(d.ui, tree_area, tree_config, table, printer); });
  }
  int prefix_w(int e) {
    Ui::browser_entry b = entry_of(e);
    return Api::Draw::text_width(win, Ui::font(d.ui, 14), 14, Ui::browser_pp_pre(b.level, b.folded));
  }
};

int tree_y(int k) { return 10 + 16 * k + 8; }

TEST(UiBrowser, Prefixes) {
  struct Case {
    int level;
    std::optional<bool> folded;
    const char* want;
  };
  const Case cases[] = {
      {0, true, "\u25BA "}, {2, false, "      \u25BC "}, {1, std::nullopt, "    \u25CB "},
      {-1, true, ""},       {-1, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ui::browser_pp_pre(c.level, c.folded), c.want) << c.level;
}

TEST(UiBrowser, MarkerPressFoldsAndKeepsTheSelection) {
  tree t;
  Table::select(t.table, 2, 2);
  press_at(t.d, 12, tree_y(3));  // on the "►" of entry 3
  EXPECT_TRUE(same(t.frame(), (R::None{})));
  EXPECT_EQ(t.table.selected, (std::set<int>{2}));
  t.d.release();
  EXPECT_TRUE(same(t.frame(), (R::Fold{3})));
  EXPECT_EQ(t.table.selected, (std::set<int>{2}));

  // Entry 4 is indented: its marker lies further right, its indentation too.
  int x = 10 + t.prefix_w(4) - 2;
  press_at(t.d, x, tree_y(4));
  EXPECT_TRUE(same(t.frame(), (R::None{})));
  t.d.release();
  EXPECT_TRUE(same(t.frame(), (R::Fold{4})));
  EXPECT_EQ(t.table.selected, (std::set<int>{2}));
}

TEST(UiBrowser, NameClicksSelectOneEntryOnly) {
  tree t;
  Table::focus(t.table);
  int name_x = 10 + t.prefix_w(4) + 20;
  press_at(t.d, name_x, tree_y(4));
  EXPECT_TRUE(same(t.frame(), (R::Click{4, std::nullopt})));
  EXPECT_EQ(t.table.selected, (std::set<int>{4}));
  t.d.release();
  EXPECT_TRUE(same(t.frame(), (R::Click{4, std::nullopt})));
  EXPECT_EQ(t.table.selected, (std::set<int>{4}));

  // Shift and Command presses on another entry would select two: undone, and no click.
  const std::vector<std::vector<modifier>> mods{{modifier::Shift}, {modifier::Command}};
  for (const auto& m : mods) {
    t.d.hold(m);
    press_at(t.d, name_x + 3 * static_cast<int>(m.size()), tree_y(7));
    EXPECT_TRUE(same(t.frame(), (R::None{})));
    EXPECT_EQ(t.table.selected, (std::set<int>{4}));
    t.d.move(name_x, tree_y(8));
    EXPECT_TRUE(same(t.frame(), (R::None{})));
    EXPECT_EQ(t.table.selected, (std::set<int>{4}));
    t.d.release();
    t.d.let_go(m);
    t.frame();
    EXPECT_EQ(t.table.selected, (std::set<int>{4}));
  }

  // Command+A undone on a tree of several entries.
  t.d.hold({modifier::Command});
  t.d.tap(Api::key::Char('a'));
  EXPECT_TRUE(same(t.frame(), (R::None{})));
  EXPECT_EQ(t.table.selected, (std::set<int>{4}));
  t.d.let_go({modifier::Command});
  t.frame();

  // Down moves the one selected entry.
  t.d.tap(Api::key::Arrow(direction::Down));
  EXPECT_TRUE(same(t.frame(), (R::Select{})));
  EXPECT_EQ(t.table.selected, (std::set<int>{5}));
  t.frame();

  // A right press answers the entry without a column.
  press_at(t.d, name_x, tree_y(2), Api::button::Right);
  EXPECT_TRUE(same(t.frame(), (R::Menu{2, std::nullopt})));
  t.d.release(Api::button::Right);
  t.frame();
}

TEST(UiBrowser, CommandASelectsTheOnlyEntry) {
  tree t(1);
  Table::focus(t.table);
  t.d.hold({modifier::Command});
  t.d.tap(Api::key::Char('a'));
  EXPECT_TRUE(same(t.frame(), (R::Select{})));
  EXPECT_EQ(t.table.selected, (std::set<int>{0}));
}

TEST(UiBrowser, EntryTextArea) {
  tree t(20);
  Table::set_vscroll(t.table, 3, 1, 6);
  int pw = t.prefix_w(5);
  int dx = Ui::browser_text_offset(pw, 4, 0, Api::is_mac);
  EXPECT_EQ(Ui::browser_entry_text_area(t.d.ui, tree_area, tree_config, t.table, 5, 2, std::nullopt),
            (Ui::area{-1, 10 + dx, 10 + 2 * 16 + 1, 188 - dx, 14}));
  Table::set_hscroll(t.table, 10);
  dx = Ui::browser_text_offset(pw, 4, 10, Api::is_mac);
  EXPECT_EQ(Ui::browser_entry_text_area(t.d.ui, tree_area, tree_config, t.table, 5, 2, std::nullopt),
            (Ui::area{-1, 10 + dx, 43, 188 - dx, 14}));
  // A width measured from the pane's edge stays so.
  EXPECT_EQ(Ui::browser_entry_text_area(t.d.ui, {-1, 10, 10, -20, -30}, tree_config, t.table, 3, -1, std::nullopt).w,
            -32);
}

// ---------------------------------------------------------------------------------------------
// Cover grid: cells of 100 with gutter 7 (column pitch 107, row pitch 123). The area
// (10, 10, 342, h) has a cells area 330 wide: three columns and a 9-unit strip.

constexpr int cell_x = 10, cell_y = 10, cw = 107, ch = 123;
const Ui::grid_config grid_config{7, 100, 14, 1, 11, 200, false};

Ui::area grid_area(int h, int w = 342) { return {-1, cell_x, cell_y, w, h}; }

// The middle of the cell in view row r and column c.
Api::point cell_at(int col, int row) { return {cell_x + col * cw + 50, cell_y + row * ch + 50}; }

struct grid {
  driver d{420, 540};
  Table::table<int> table;
  Ui::area area;
  std::function<std::string(int)> caption_of = [](int e) { return "album " + std::to_string(e); };
  int printed = 0;
  Ui::cell_printer printer = [this](int i) {
    ++printed;
    int e = table.entries.at(static_cast<std::size_t>(i));
    return std::tuple<Api::texture, Api::color, std::string>{nullptr, Api::White, caption_of(e)};
  };
  Ui::caption_printer captions;  // none: type-ahead prints whole cells
  grid(int n, Ui::area a) : area(a) { Table::set(table, iota(n)); }
  Ui::table_result frame(const std::optional<Ui::heading>& h = std::nullopt) {
    printed = 0;
    Ui::grid_config g = grid_config;
    g.has_heading = h.has_value();
    return d.frame([&] { return Ui::grid_table(d.ui, area, g, h, table, printer, captions); });
  }
  Ui::table_result click(Api::point p) {
    press_at(d, p.x, p.y);
    Ui::table_result pressed = frame();
    d.release();
    Ui::table_result released = frame();
    EXPECT_TRUE(pressed == released) << describe(pressed) << " then " << describe(released);
    return released;
  }
};

TEST(UiGrid, ColumnsPitchesAndTheStrip) {
  grid g(30, grid_area(492));
  struct Case {
    int x, y;
    std::optional<int> want;
  };
  const Case cases[] = {
      {cell_x + 50, cell_y + 50, 0},
      {cell_x + 106, cell_y + 50, 0},
      {cell_x + 107, cell_y + 50, 1},
      {cell_x + 2 * cw + 50, cell_y + 50, 2},
      {cell_x + 50, cell_y + 122, 0},  // the caption belongs to the cover above
      {cell_x + 50, cell_y + 123, 3},
      {cell_x + 2 * cw + 50, cell_y + ch + 50, 5},
      {cell_x + 321, cell_y + 50, std::nullopt},  // the 9-unit strip right of the third column
      {cell_x + 329, cell_y + 50, std::nullopt},
  };
  for (const auto& c : cases) {
    Table::select(g.table, 9, 9);
    Ui::table_result got = g.click({c.x, c.y});
    EXPECT_TRUE(same(got, (R::Click{c.want, std::nullopt})));
    EXPECT_EQ(g.table.selected, c.want ? std::set<int>{*c.want} : std::set<int>{}) << c.x << " " << c.y;
  }

  // A pane narrower than one cell still shows one column.
  grid narrow(30, grid_area(492, 72));
  EXPECT_TRUE(same(narrow.click({cell_x + 50, cell_y + ch + 5}), (R::Click{1, std::nullopt})));
  EXPECT_TRUE(same(narrow.click({cell_x + 59, cell_y + 5}), (R::Click{0, std::nullopt})));
}

TEST(UiGrid, TenEntriesInThreeColumnsWithFourRowsInView) {
  grid g(10, grid_area(492));
  Table::focus(g.table);
  g.d.move(cell_at(1, 1).x, cell_at(1, 1).y);
  g.d.wheel(0, -1);
  EXPECT_TRUE(same(g.frame(), (R::None{})));  // page 12 = total 12: the wheel has nothing to do
  EXPECT_EQ(g.table.vscroll, 0);
  g.d.tap(Api::key::Arrow(direction::Down));
  EXPECT_TRUE(same(g.frame(), (R::Scroll{})));  // although the view cannot move
  EXPECT_EQ(g.table.vscroll, 0);
  g.frame();

  struct Case {
    int selected;
    Api::key key;
    int want;
  };
  const Case cases[] = {
      {4, Api::key::Arrow(direction::Down), 7}, {4, Api::key::End(direction::Down), 9},
      {1, Api::key::Arrow(direction::Up), 0},   {8, Api::key::Arrow(direction::Down), 9},
      {8, Api::key::Page(direction::Up), 0},
  };
  for (const auto& c : cases) {
    Table::deselect_all(g.table);
    Table::select(g.table, c.selected, c.selected);
    g.d.tap(c.key);
    EXPECT_TRUE(same(g.frame(), (R::Select{})));
    EXPECT_EQ(g.table.selected, (std::set<int>{c.want})) << c.selected;
    g.frame();
  }

  // A grid shorter than its view does not scroll by the wheel.
  grid shorter(5, grid_area(492));
  shorter.d.move(cell_at(1, 0).x, cell_at(1, 0).y);
  shorter.d.wheel(0, -1);
  EXPECT_TRUE(same(shorter.frame(), (R::None{})));

  // A longer grid scrolls by the wheel.
  grid longer(40, grid_area(492));
  longer.d.move(cell_at(1, 1).x, cell_at(1, 1).y);
  longer.d.wheel(0, -1);
  EXPECT_TRUE(same(longer.frame(), (R::Scroll{})));
  // A step of ncols ÷ (total − page) of the entries, 4.2: row 1 comes to the top.
  EXPECT_EQ(longer.table.vscroll, 4);
  longer.d.move(cell_at(0, 0).x, cell_at(0, 0).y);
  auto top = longer.d.frame([&] { return Ui::grid_table_mouse(longer.d.ui, longer.area, grid_config, longer.table); });
  EXPECT_EQ(top, (std::pair{std::optional<int>(3), std::optional<int>()}));
}

TEST(UiGrid, DragsCountEntriesAndRightPressesAnswerMenus) {
  grid g(10, grid_area(492));
  press_at(g.d, cell_at(1, 1).x, cell_at(1, 1).y);
  EXPECT_TRUE(same(g.frame(), (R::Click{4, std::nullopt})));
  g.d.move(cell_at(2, 2).x, cell_at(2, 2).y);
  EXPECT_TRUE(same(g.frame(), (R::Drag{4, Ui::motion::Moving, Ui::place::Inside})));
  g.d.release();
  EXPECT_TRUE(same(g.frame(), (R::Drop{})));
  EXPECT_EQ(g.table.selected, (std::set<int>{4}));

  press_at(g.d, cell_at(0, 0).x, cell_at(0, 0).y, Api::button::Right);
  EXPECT_TRUE(same(g.frame(), (R::Menu{0, std::nullopt})));
  EXPECT_EQ(g.table.selected, (std::set<int>{0}));
  g.d.release(Api::button::Right);
  g.frame();
  press_at(g.d, cell_x + 325, cell_y + 5, Api::button::Right);  // the strip
  EXPECT_TRUE(same(g.frame(), (R::Menu{std::nullopt, std::nullopt})));
  EXPECT_TRUE(g.table.selected.empty());
  g.d.release(Api::button::Right);
  g.frame();

  // Command toggles, Shift extends from the range's anchor.
  g.d.hold({modifier::Command});
  press_at(g.d, cell_at(2, 0).x, cell_at(2, 0).y);
  EXPECT_TRUE(same(g.frame(), (R::Click{2, std::nullopt})));
  g.d.release();
  g.d.let_go({modifier::Command});
  g.frame();
  g.d.hold({modifier::Shift});
  press_at(g.d, cell_at(1, 2).x, cell_at(1, 2).y);
  EXPECT_TRUE(same(g.frame(), (R::Click{7, std::nullopt})));
  EXPECT_EQ(g.table.selected, (std::set<int>{2, 3, 4, 5, 6, 7}));
  g.d.move(cell_at(0, 1).x, cell_at(0, 1).y);
  EXPECT_TRUE(same(g.frame(), (R::Select{})));
  EXPECT_EQ(g.table.selected, (std::set<int>{2, 3}));
  g.d.release();
  g.d.let_go({modifier::Shift});
  g.frame();
}

TEST(UiGrid, RedrawsOnlyWhenDirtyAndTheHeaderNeverMakesItDirty) {
  grid g(10, grid_area(200));
  g.frame();
  EXPECT_EQ(g.printed, 6);  // 1.6 rows in view: two rows of three
  for (int k = 0; k < 12; ++k) {
    g.frame();
    EXPECT_EQ(g.printed, 0);
  }
  Table::select(g.table, 1, 1);
  g.frame();
  EXPECT_EQ(g.printed, 6);

  // Header titles are columns of 40: "Year" lies at 61 … 101 from the area's left edge.
  Ui::heading h{{"Album", "Year"}, {}};
  g.frame(h);
  press_at(g.d, cell_x + 70, cell_y + 8);
  g.frame(h);
  g.d.release();
  EXPECT_TRUE(same(g.frame(h), (R::Sort{1})));
  g.frame(h);
  press_at(g.d, cell_x + 4 + 40 + 3, cell_y + 8);  // the gap after "Album"
  g.frame(h);
  g.d.move(cell_x + 4 + 40 + 13, cell_y + 8);
  EXPECT_TRUE(std::holds_alternative<R::Resize>(g.frame(h)));
  g.d.release();
  g.frame(h);
  EXPECT_EQ(g.printed, 0);
}

// The same entries are found through the cell printer and through a caption printer; the caption
// printer spares printing (and loading the cover of) every entry.
TEST(UiGrid, TypeAheadScrollsTheRowIntoView) {
  for (bool with_captions : {false, true}) {
    SCOPED_TRACE(with_captions ? "with the caption printer" : "with the cell printer");
    grid g(20, grid_area(150));  // one whole row and part of a second: page 3
    g.caption_of = [](int e) {
      if (e < 6) return "a" + std::to_string(e);
      if (e < 12) return "b" + std::to_string(e);
      return "c\xFF" + std::to_string(e);  // malformed captions answer too
    };
    if (with_captions)
      g.captions = [&g](int i) { return g.caption_of(g.table.entries.at(static_cast<std::size_t>(i))); };
    Table::focus(g.table);
    g.d.type("b");
    EXPECT_TRUE(same(g.frame(), (R::Scroll{})));
    EXPECT_EQ(g.table.vscroll, 6);
    g.d.move(cell_at(0, 0).x, cell_at(0, 0).y);
    auto under = g.d.frame([&] { return Ui::grid_table_mouse(g.d.ui, g.area, grid_config, g.table); });
    EXPECT_EQ(under, (std::pair{std::optional<int>(6), std::optional<int>()}));

    g.d.type("c");
    Ui::table_result got;
    EXPECT_NO_THROW(got = g.frame());
    EXPECT_TRUE(same(got, R::Scroll{}));
    EXPECT_EQ(g.table.vscroll, 12);
    g.d.type("d");
    EXPECT_TRUE(same(g.frame(), (R::None{})));
    EXPECT_EQ(g.table.vscroll, 12);
    if (with_captions) EXPECT_LE(g.printed, 6);  // the drawn cells alone
    else EXPECT_GE(g.printed, 20);               // every entry, for its caption
  }
}

TEST(UiGrid, PointerHelpers) {
  grid g(5, grid_area(300));
  struct Case {
    int x, y;
    std::optional<std::pair<std::optional<int>, std::optional<int>>> want;
  };
  const Case cases[] = {
      {cell_at(1, 0).x, cell_at(1, 0).y, std::pair{std::optional<int>(1), std::optional<int>()}},
      {cell_at(1, 1).x, cell_at(1, 1).y, std::pair{std::optional<int>(4), std::optional<int>()}},
      {cell_at(2, 1).x, cell_at(2, 1).y, std::pair{std::optional<int>(), std::optional<int>()}},  // past the last
      {cell_x + 325, cell_y + 5, std::pair{std::optional<int>(), std::optional<int>()}},          // the strip
      {cell_x + 335, cell_y + 5, std::nullopt},                                                   // the bar
  };
  for (const auto& c : cases) {
    g.d.move(c.x, c.y);
    auto got = g.d.frame([&] { return Ui::grid_table_mouse(g.d.ui, g.area, grid_config, g.table); });
    EXPECT_EQ(got, c.want) << c.x << " " << c.y;
  }

  // The drop glow on the left edge of the cell under the pointer, or of the place after the last.
  struct Glow {
    Api::point pointer;
    Api::point cell;
  };
  const Glow glows[] = {{cell_at(1, 0), {cell_x + cw, cell_y}}, {cell_at(2, 1), {cell_x + 2 * cw, cell_y + ch}}};
  for (const auto& c : glows) {
    g.d.move(c.pointer.x, c.pointer.y);
    rgba edge{}, before{};
    g.d.frame(
        [&] {
          Api::Draw::fill(win, 0, 0, 420, 540, Api::Black);
          Ui::grid_table_drag(g.d.ui, g.area, grid_config, Ui::focus_side::Left, g.table);
        },
        [&] {
          edge = g.d.pixel(c.cell.x, c.cell.y + 60);
          before = g.d.pixel(c.cell.x - 1, c.cell.y + 60);
        });
    EXPECT_GT(edge.r, 60) << c.cell.x;
    EXPECT_TRUE(driver::near(before, black)) << driver::show(before);
  }
}

TEST(UiGrid, PlainGridAnswersColumnAndRow) {
  driver d(420, 300);
  std::vector<std::vector<std::optional<Ui::grid_cell>>> rows(2, std::vector<std::optional<Ui::grid_cell>>(3));
  auto at = [&](int x, int y) {
    press_at(d, x, y);
    auto pressed = d.frame([&] { return Ui::grid(d.ui, {-1, 10, 10, 330, 250}, 7, 100, 14, 1, rows); });
    d.release();
    auto released = d.frame([&] { return Ui::grid(d.ui, {-1, 10, 10, 330, 250}, 7, 100, 14, 1, rows); });
    EXPECT_EQ(pressed, released);
    return released;
  };
  EXPECT_EQ(at(10 + 5, 10 + 5), (std::pair{0, 0}));
  EXPECT_EQ(at(10 + 107 + 5, 10 + 123 + 5), (std::pair{1, 1}));
  EXPECT_EQ(at(10 + 330 - 1, 10 + 5), (std::pair{3, 0}));  // not bounded by the cells given
  d.move(5, 5);
  EXPECT_EQ(d.frame([&] { return Ui::grid(d.ui, {-1, 10, 10, 330, 250}, 7, 100, 14, 1, rows); }), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Grid drawing, by readback: cells at x = 4 + 107·j, y = 4 + 123·i (the gutter's side pad).

// The rightmost x in [from, to) of pixel row y whose red channel exceeds 128; from − 1 when none.
int rightmost_ink(const driver& d, int from, int to, int y) {
  for (int x = to - 1; x >= from; --x)
    if (d.pixel(x, y).r > 128) return x;
  return from - 1;
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UiGridDraw, CoversBarsAndCaptions) {
  driver d(420, 300);
  Api::texture wide = solid(200, 100, white);
  Api::texture empty = Api::Image::load_from_memory(win, "image/png", "not a picture");
  ASSERT_EQ(Api::Image::size(empty), (Api::point{0, 0}));
  const std::string block = "\u2588";
  std::vector<std::vector<std::optional<Ui::grid_cell>>> rows{{
      Ui::grid_cell{wide, Api::White, Ui::text_style::Regular, ""},
      Ui::grid_cell{empty, Api::Red, Ui::text_style::Inverted, block},
      Ui::grid_cell{nullptr, Api::White, Ui::text_style::Regular, repeated(block, 20)},
  }};
  d.frame(
      [&] {
        Ui::draw_grid(d.ui, {-1, 0, 0, 330, 250}, 7, 100, 14, 1, rows);
      },
      [&] {
        auto at = [&](int x, int y) { return d.pixel(x, y); };
        // A 200 × 100 cover in a cell of 100: 100 × 50 at a vertical offset of 25.
        EXPECT_TRUE(driver::near(at(50, 28), black)) << driver::show(at(50, 28));
        EXPECT_TRUE(driver::near(at(50, 29), white));
        EXPECT_TRUE(driver::near(at(50, 78), white));
        EXPECT_TRUE(driver::near(at(50, 79), black));
        EXPECT_TRUE(driver::near(at(3, 50), black));
        EXPECT_TRUE(driver::near(at(4, 50), white));
        EXPECT_TRUE(driver::near(at(103, 50), white));
        EXPECT_TRUE(driver::near(at(104, 50), black));

        // The selected cell without pixels: no cover, the bar from one unit above the cover to one
        // unit below the caption line, one unit wider on each side, and a black caption on it.
        const int cx = 4 + 107;
        for (Api::point p : {Api::point{cx + 50, 50}, {cx - 1, 50}, {cx + 100, 50}, {cx + 50, 3}, {cx + 50, 120}})
          EXPECT_TRUE(driver::near(at(p.x, p.y), red)) << p.x << "," << p.y << " " << driver::show(at(p.x, p.y));
        for (Api::point p : {Api::point{cx - 2, 50}, {cx + 101, 50}, {cx + 50, 2}, {cx + 50, 121}})
          EXPECT_TRUE(driver::near(at(p.x, p.y), black)) << p.x << "," << p.y << " " << driver::show(at(p.x, p.y));
        EXPECT_TRUE(driver::near(at(cx + 50, 4 + 100 + 1 + 7), black));  // the caption's ink

        // A caption wider than the cell: cut at the cell's right edge and faded over 16 units.
        const int cx2 = 4 + 2 * 107;
        int ty = 4 + 100 + 1 + 7;
        EXPECT_GT(at(cx2 + 1, ty).r, 200);   // from one unit inside the cell
        EXPECT_GT(at(cx2 + 84, ty).r, 200);  // the fade begins at 100 − 16 + 1
        EXPECT_LT(at(cx2 + 93, ty).r, 160);
        EXPECT_LT(at(cx2 + 100, ty).r, 40);
        EXPECT_LT(rightmost_ink(d, cx2 + 60, cx2 + 110, ty), cx2 + 98);
      });
}

TEST(UiGridDraw, ACaptionOfCellLessTwoUnitsIsNeitherCutNorFaded) {
  driver d(420, 300);
  const std::string caption = repeated("\u2588", 4);
  int tw = 0;
  d.frame([&] { tw = Api::Draw::text_width(win, Ui::font(d.ui, 14), 14, caption); });
  ASSERT_GT(tw, 8);
  for (int cell : {tw + 2, tw + 1}) {
    std::vector<std::vector<std::optional<Ui::grid_cell>>> rows{
        {Ui::grid_cell{nullptr, Api::White, Ui::text_style::Regular, caption}}};
    int ty = 4 + cell + 1 + 7;
    d.frame(
        [&] {
          Ui::draw_grid(d.ui, {-1, 0, 0, 300, 250}, 7, cell, 14, 1, rows);
        },
        [&] {
          int ink = rightmost_ink(d, 4, 4 + cell + 4, ty);
          if (cell == tw + 2) {
            EXPECT_GT(d.pixel(ink, ty).r, 200) << "whole caption, unfaded";
          } else {
            EXPECT_LT(d.pixel(4 + cell, ty).r, 40) << "cut and faded";
          }
        });
  }
}

}  // namespace
