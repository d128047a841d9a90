#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "table.hpp"
#include "ui.hpp"
#include "ui_driver.hpp"
#include "ui_results.hpp"
#include "unicode.hpp"

namespace {

using Api::modifier;
using Api::rgba;
using Ui::alignment;
using Ui_driver::driver;
using Ui_results::describe;
using Ui_results::iota;
using Ui_results::same;
namespace Cell = Ui::Cell;
namespace R = Ui::Table_result;
using Api::direction;
const Api::window win{};

// ---------------------------------------------------------------------------------------------
// Helpers

std::set<int> range(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; ++i) s.insert(i);
  return s;
}

// Names in collation order whose byte order differs: each letter has "x", "xb", "Xc" and "xd",
// and the e's fourth is "éd", which bytewise comes after every ASCII letter.
std::string name_of(int e) {
  char letter = static_cast<char>('a' + e / 4);
  switch (e % 4) {
    case 0:
      return std::string(1, letter);
    case 1:
      return std::string(1, letter) + "b";
    case 2:
      return std::string(1, static_cast<char>(std::toupper(letter))) + "c";
    default:
      return letter == 'e' ? std::string("\u00E9d") : std::string(1, letter) + "d";
  }
}

const rgba black = Api::rgba_of(Api::Black);
const rgba white = Api::rgba_of(Api::White);
const rgba red = Api::rgba_of(Api::Red);

// ---------------------------------------------------------------------------------------------
// A rich table over a Table<int> in a 320 × 240 window: the area (10, 10, 200, 122) with a
// horizontal bar gives a rows area (10, 10, 188, 110): rows of 16, page 6, 7 rows drawn. The
// printer prints entry e as (name_of(e), e) in columns of 150 and counts its calls.

constexpr Ui::config list_config{7, 14, 1, 11, 11, 200, false};
constexpr Ui::area list_area{-1, 10, 10, 200, 122};
const std::vector<Ui::column> list_columns{{150, alignment::Left}, {150, alignment::Left}};
constexpr int rows_x = 10, rows_y = 10, row_h = 16;
constexpr int name_x = 30;  // inside column 0

int row_y(int k) { return rows_y + k * row_h + row_h / 2; }

struct rig {
  driver d;
  Table::table<int> table;
  int printed = 0;
  std::vector<int> printed_rows;
  std::optional<Ui::heading> heading;
  Ui::config config = list_config;
  Ui::area area = list_area;
  std::function<Api::color(int)> colour_of = [](int) { return Api::White; };

  Ui::row_printer printer = [this](int i) {
    ++printed;
    printed_rows.push_back(i);
    int e = table.entries.at(static_cast<std::size_t>(i));
    return std::pair<Api::color, std::vector<Ui::cell>>{colour_of(e),
                                                        {Cell::Text{name_of(e)}, Cell::Text{std::to_string(e)}}};
  };

  explicit rig(int rows = 100) { Table::set(table, iota(rows)); }

  Ui::table_result call() { return Ui::rich_table(d.ui, area, config, list_columns, heading, table, printer); }
  Ui::table_result frame() {
    printed = 0;
    printed_rows.clear();
    return d.frame([&] { return call(); });
  }
};

// ---------------------------------------------------------------------------------------------
// Layout (no frame needed)

TEST(UiListLayout, RichTableInnerArea) {
  driver d;
  struct Case {
    Ui::config c;
    Ui::area a, want;
  };
  const Case cases[] = {
      {{7, 14, 1, 11, 0, 200, false}, {-1, 10, 20, 200, 100}, {-1, 10, 20, 188, 100}},
      {{7, 14, 1, 11, 0, 200, true}, {-1, 10, 20, 200, 100}, {-1, 10, 38, 188, 82}},    // header 16 + 2
      {{7, 14, 1, 11, 11, 200, false}, {-1, 10, 20, 200, 100}, {-1, 10, 20, 188, 88}},  // bar 11 + 1
      {{7, 14, 1, 11, 11, 200, true}, {2, 0, 0, -5, -3}, {2, 0, 18, -17, -15}},         // negative: no dh
      {{7, 14, 0, 11, 0, 200, true}, {-1, 0, 0, 50, 40}, {-1, 0, 16, 38, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ui::rich_table_inner_area(d.ui, c.a, c.c), c.want) << c.a.y << " " << c.a.h;
}

TEST(UiListLayout, GridInnerAreaAndBrowserOffset) {
  driver d;
  Ui::grid_config g{7, 100, 14, 1, 11, 200, false};
  EXPECT_EQ(Ui::grid_table_inner_area(d.ui, {-1, 5, 10, 342, 300}, g), (Ui::area{-1, 5, 10, 330, 300}));
  g.has_heading = true;  // the cells begin text_h + 2 lower, whatever pad_h is
  EXPECT_EQ(Ui::grid_table_inner_area(d.ui, {-1, 5, 10, 342, 300}, g), (Ui::area{-1, 5, 26, 330, 284}));
  EXPECT_EQ(Ui::grid_table_inner_area(d.ui, {1, 0, 0, -4, -6}, g), (Ui::area{1, 0, 16, -16, -6}));

  struct Case {
    int pw, pad, hscroll;
    bool mac;
    int want;
  };
  const Case cases[] = {{20, 4, 0, false, 25}, {20, 4, 0, true, 22}, {20, 4, 10, false, 15},
                        {20, 4, 30, false, 0}, {0, 0, 0, true, 0},   {0, 0, 0, false, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(Ui::browser_text_offset(c.pw, c.pad, c.hscroll, c.mac), c.want)
        << c.pw << " " << c.hscroll << " " << c.mac;
}

TEST(UiListLayout, NamesAreInCollationOrderButNotInByteOrder) {
  for (int e = 0; e + 1 < 100; ++e)
    EXPECT_LT(Audio_file::Unicode::compare_utf_8(name_of(e), name_of(e + 1)), 0) << name_of(e);
  EXPECT_GT(name_of(19), name_of(48));  // "éd" after "m" bytewise
}

// ---------------------------------------------------------------------------------------------
// The rich table's edge cases as frame scripts: each step gives input, runs one frame and checks
// the answer, the selection and (when given) the scroll offsets and the rows printed.

struct step {
  std::function<void(driver&, Table::table<int>&)> input;
  Ui::table_result want;
  std::set<int> selected;
  std::optional<int> vscroll = std::nullopt;
  std::optional<int> hscroll = std::nullopt;
  std::function<void(rig&)> check = nullptr;
};

struct script {
  const char* name;
  std::function<void(rig&)> setup;
  std::vector<step> steps;
  Ui::area area = list_area;
};

// Rows 0 … 10 in view, for scripts that reach past row 6.
constexpr Ui::area tall_area{-1, 10, 10, 200, 200};

using input_fn = std::function<void(driver&, Table::table<int>&)>;

input_fn nothing() {
  return [](driver&, Table::table<int>&) {};
}
// The pointer gets there in a frame of its own: moving in the frame of the press is a drag.
input_fn press_at(int k, Api::button b = Api::button::Left, int x = name_x) {
  return [=](driver& d, Table::table<int>&) {
    d.move(x, row_y(k));
    d.frame();
    d.press(b);
  };
}
input_fn move_to(int k, int x = name_x) {
  return [=](driver& d, Table::table<int>&) { d.move(x, row_y(k)); };
}
input_fn release(Api::button b = Api::button::Left) {
  return [=](driver& d, Table::table<int>&) { d.release(b); };
}
input_fn hold(std::vector<modifier> mods, input_fn then) {
  return [=](driver& d, Table::table<int>& t) {
    d.hold(mods);
    then(d, t);
  };
}
input_fn let_go(std::vector<modifier> mods) {
  return [=](driver& d, Table::table<int>&) { d.let_go(mods); };
}
input_fn tap(Api::key k) {
  return [=](driver& d, Table::table<int>&) { d.tap(k); };
}
input_fn typed(std::string s) {
  return [=](driver& d, Table::table<int>&) { d.type(s); };
}
input_fn wheel(float dx, float dy) {
  return [=](driver& d, Table::table<int>&) {
    d.move(name_x, row_y(2));
    d.wheel(dx, dy);
  };
}
input_fn then(std::function<void(Table::table<int>&)> change, input_fn next) {
  return [=](driver& d, Table::table<int>& t) {
    change(t);
    next(d, t);
  };
}

const Api::key down = Api::key::Arrow(direction::Down);
const Api::key up = Api::key::Arrow(direction::Up);
const Api::key left = Api::key::Arrow(direction::Left);
const Api::key right = Api::key::Arrow(direction::Right);
const std::vector<modifier> shift{modifier::Shift};
const std::vector<modifier> command{modifier::Command};

void focused(rig& r) { Table::focus(r.table); }

const script scripts[] = {
    {"a click on the seventh, partly visible row is below the rows",
     [](rig& r) { Table::select(r.table, 2, 2); },
     {{press_at(6), R::Click{std::nullopt, 0}, {}},
      {release(), R::Click{std::nullopt, 0}, {}},
      {press_at(5, Api::button::Left, 40), R::Click{5, 0}, {5}},
      {release(), R::Click{5, 0}, {5}}}},

    {"press and release on an unselected row",
     nullptr,
     {{press_at(4), R::Click{4, 0}, {4}},
      {nothing(), R::Drag{0, Ui::motion::Unmoved, Ui::place::Inside}, {4}},
      {release(), R::Click{4, 0}, {4}}}},

    {"a three-row selection is dragged, dropped, then clicked alone",
     [](rig& r) { Table::select(r.table, 3, 5); },
     {{press_at(4), R::Click{4, 0}, range(3, 5)},
      {move_to(6), R::Drag{2, Ui::motion::Moving, Ui::place::Inside}, range(3, 5)},
      {move_to(5), R::Drag{-1, Ui::motion::Moved, Ui::place::Inside}, range(3, 5)},
      {release(), R::Drop{}, range(3, 5)},
      {press_at(4, Api::button::Left, 60), R::Click{4, 0}, range(3, 5)},
      {release(), R::Click{4, 0}, {4}}}},

    {"a double click keeps the selection",
     nullptr,
     {{press_at(2), R::Click{2, 0}, {2}},
      {release(), R::Click{2, 0}, {2}},
      // The caller changed the selection after the first click; the second click keeps it.
      {then([](Table::table<int>& t) { Table::select(t, 5, 5); }, press_at(2)), R::Click{2, 0}, {2, 5}},
      {release(), R::Click{2, 0}, {2, 5}}}},

    {"Command toggles single rows",
     [](rig& r) { Table::select(r.table, 3, 5); },
     {{hold(command, press_at(4)), R::Click{4, 0}, {3, 5}},
      {release(), R::None{}, {3, 5}},
      {press_at(7), R::Click{7, 0}, {3, 5, 7}},
      {release(), R::None{}, {3, 5, 7}},
      {then(
           [](Table::table<int>& t) {
             Table::set(t, iota(8));
             Table::select(t, 3, 3);
           },
           press_at(9, Api::button::Left, 60)),
       R::Click{std::nullopt, 0},
       {3}},  // below the last row
      {release(), R::None{}, {3}}},
     tall_area},

    {"Shift ranges follow the pointer",
     nullptr,
     {{press_at(3), R::Click{3, 0}, {3}},
      {release(), R::Click{3, 0}, {3}},
      {hold(shift, press_at(7)), R::Click{7, 0}, range(3, 7), std::nullopt, std::nullopt,
       [](rig& r) {
         EXPECT_EQ(r.table.sel_range, (Table::range{3, 7}));
       }},
      {move_to(5), R::Select{}, range(3, 5)},
      {move_to(1), R::Select{}, range(1, 3)},
      {move_to(1, 60), R::None{}, range(1, 3)},
      {release(), R::None{}, range(1, 3)},
      {let_go(shift), R::None{}, range(1, 3)}},
     tall_area},

    {"right presses",
     [](rig& r) { Table::select(r.table, 3, 5); },
     {{press_at(4, Api::button::Right), R::Menu{4, 0}, range(3, 5)},
      {release(Api::button::Right), R::None{}, range(3, 5)},
      {press_at(1, Api::button::Right), R::Menu{1, 0}, {1}},
      {release(Api::button::Right), R::None{}, {1}},
      {press_at(6, Api::button::Right), R::Menu{std::nullopt, 0}, {}},
      {release(Api::button::Right), R::None{}, {}},
      // Without a selection range nothing is selected.
      {press_at(2, Api::button::Right), R::Menu{2, 0}, {}}}},

    {"Down without and with a selection",
     focused,
     {{tap(down), R::Scroll{}, {}, 1},
      {nothing(), R::None{}, {}, 1},
      {then([](Table::table<int>& t) { Table::select(t, 5, 5); }, tap(down)), R::Select{}, {6}, 1},
      {nothing(), R::None{}, {6}, 1},
      {tap(Api::key::Page(direction::Down)), R::Select{}, {12}, 10},
      {nothing(), R::None{}, {12}, 10},
      {tap(Api::key::End(direction::Down)), R::Select{}, {99}, 94}}},

    {"Shift with Down or Up without a selection",
     focused,
     {{hold(shift, tap(down)), R::Select{}, range(0, 99), 0},
      {let_go(shift), R::None{}, range(0, 99), 0},
      {then([](Table::table<int>& t) { Table::deselect_all(t); }, hold(shift, tap(up))), R::Select{}, {99}, 94},
      {let_go(shift), R::None{}, {99}, 94},
      {hold(shift, tap(up)), R::Select{}, {98, 99}, 94}}},

    {"Command with Down over a selection range asks for a move",
     [](rig& r) {
       focused(r);
       Table::select(r.table, 3, 4);
     },
     {{hold(command, tap(down)), R::Move{1}, {3, 4}},
      {nothing(), R::None{}, {3, 4}},
      {tap(Api::key::Char('a')), R::Select{}, range(0, 99)},
      {nothing(), R::None{}, range(0, 99)},
      {tap(Api::key::Char('i')), R::Select{}, {}},
      {nothing(), R::None{}, {}},
      {tap(down), R::None{}, {}}}},  // the inversion left no range

    {"type-ahead by collation",
     focused,
     {{typed("m"), R::Scroll{}, {}, 48},
      {typed("\u00E9"), R::Scroll{}, {}, 17},  // bytewise it would be "éd", row 19
      {typed("M"), R::Scroll{}, {}, 49},       // bytewise it would be row 0
      {typed("z"), R::None{}, {}, 49},
      {hold(command, typed("a")), R::None{}, {}, 49},
      {then([](Table::table<int>&) {}, let_go(command)), R::None{}, {}, 49},
      // While a menu is open, typing is not for the table.
      {[](driver& d, Table::table<int>&) {
         Ui::modal(d.ui);
         d.type("a");
       },
       R::None{},
       {},
       49,
       std::nullopt,
       [](rig& r) { Ui::nonmodal(r.d.ui); }}}},

    {"the wheel scrolls down, and sideways with Shift",
     nullptr,
     {{wheel(0, -2), R::Scroll{}, {}, 3, 0},
      {wheel(0, 2), R::Scroll{}, {}, 0, 0},  // a step is a quarter page, 1.5 rows
      {hold(shift, wheel(0, -1)), R::Scroll{}, {}, 0, 16},
      {let_go(shift), R::None{}, {}, 0, 16}}},

    {"the wheel scrolls sideways when the rows fit",
     [](rig& r) { Table::set(r.table, iota(5)); },
     {{wheel(0, -1), R::Scroll{}, {}, 0, 16}, {wheel(0, 1), R::Scroll{}, {}, 0, 0}}},

    {"Left and Right scroll by 50, by 10 with Shift",
     focused,
     {{hold(shift, tap(right)), R::Scroll{}, {}, 0, 10},
      {let_go(shift), R::None{}, {}, 0, 10},
      {tap(right), R::Scroll{}, {}, 0, 60},
      {nothing(), R::None{}, {}, 0, 60},
      {tap(left), R::Scroll{}, {}, 0, 10},
      {nothing(), R::None{}, {}, 0, 10},
      {tap(left), R::Scroll{}, {}, 0, 0},
      {nothing(), R::None{}, {}, 0, 0},
      {tap(left), R::Scroll{}, {}, 0, 0}}},

    {"a new window scale makes a new buffer and a redraw",
     nullptr,
     {{nothing(), R::None{}, {}},
      {[](driver& d, Table::table<int>&) { Ui::rescale(d.ui, 1, 1); },
       R::None{},
       {},
       std::nullopt,
       std::nullopt,
       [](rig& r) {
         EXPECT_EQ(r.printed, 7);
         auto buffer = std::static_pointer_cast<Api::buffer>(r.table.cache);
         ASSERT_TRUE(buffer);
         EXPECT_EQ(Api::Buffer::scale(win, *buffer), (Api::point{2, 2}));
         EXPECT_EQ(Api::Buffer::size(win, *buffer), (Api::point{188, 110}));
       }}}},

    {"Shift with Command counts as no modifier",
     [](rig& r) { Table::select(r.table, 3, 5); },
     {{hold({modifier::Shift, modifier::Command}, press_at(7)), R::Click{7, 0}, {7}}, {release(), R::Click{7, 0}, {7}}},
     tall_area},
};

TEST(UiRichTable, EdgeCaseScripts) {
  for (const script& s : scripts) {
    SCOPED_TRACE(s.name);
    rig r;
    r.area = s.area;
    if (s.setup) s.setup(r);
    int n = 0;
    for (const step& st : s.steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      std::shared_ptr<void> before = r.table.cache;
      st.input(r.d, r.table);
      Ui::table_result got = r.frame();
      EXPECT_TRUE(same(got, st.want));
      EXPECT_EQ(r.table.selected, st.selected);
      if (st.vscroll) {
        EXPECT_EQ(r.table.vscroll, *st.vscroll);
      }
      if (st.hscroll) {
        EXPECT_EQ(r.table.hscroll, *st.hscroll);
      }
      if (st.check) st.check(r);
    }
    Api::point scale = Api::Window::scale(win);
    Ui::rescale(r.d.ui, 1 - scale.x, 1 - scale.y);
  }
}

// ---------------------------------------------------------------------------------------------
// Render cache

// The focused table is marked by glow bands at the top and bottom of its rows, in the palette's
// text colour, strong enough to be seen in every palette: the edge line and a line three units in
// differ much from the same pixels of the table without the focus. Over selected rows, filled
// with their colour, the bands are dark.
TEST(UiRichTable, TheFocusedTableShowsItsBands) {
  rig r;
  auto luminance = [](rgba c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
  constexpr int x = 185;  // past the short numbers of column 1
  const int probes[][2] = {{rows_y, 100}, {rows_y + 3, 60}, {rows_y + 109, 100}, {rows_y + 106, 60}};
  for (bool edge_rows_selected : {false, true}) {
    Table::deselect_all(r.table);
    if (edge_rows_selected) {
      Table::select(r.table, 0, 0);
      Table::select(r.table, 6, 6);
    }
    for (int p = 0; p < Ui::num_palette(r.d.ui); ++p) {
      Ui::set_palette(r.d.ui, p);
      std::vector<double> plain, focused;
      Table::defocus(r.table);
      r.d.frame([&] { r.call(); }, [&] {
        for (const auto& probe : probes) plain.push_back(luminance(r.d.pixel(x, probe[0])));
      });
      Table::focus(r.table);
      r.d.frame([&] { r.call(); }, [&] {
        for (const auto& probe : probes) focused.push_back(luminance(r.d.pixel(x, probe[0])));
      });
      for (std::size_t i = 0; i < std::size(probes); ++i)
        EXPECT_GE(std::abs(focused[i] - plain[i]), probes[i][1])
            << "palette " << p << ", y " << probes[i][0] << (edge_rows_selected ? ", over selected rows" : "");
    }
  }
}

TEST(UiRichTable, PrintsOnlyVisibleRowsAndOnlyWhenARedrawIsDue) {
  rig r;
  Table::set_vscroll(r.table, 10, 1, 6);
  r.frame();
  EXPECT_EQ(r.printed_rows, (std::vector<int>{10, 11, 12, 13, 14, 15, 16}));  // 6.875 rows: 7

  for (int k = 0; k < 20; ++k) {
    int frame = -1;
    r.printed = 0;
    r.d.frame([&] {
      frame = Api::Draw::frame(win);
      r.call();
    });
    EXPECT_EQ(r.printed, frame % 10 == 7 ? 7 : 0) << "frame " << frame;
  }

  // A dirty table redraws once (frames numbered 7 modulo 10 are left out: they redraw anyway).
  auto printed_in_frames = [&](int frames) {
    std::vector<int> printed;
    for (int k = 0; k < frames; ++k) {
      while (Api::Draw::frame(win) % 10 == 7) r.d.frame();
      r.printed = 0;
      r.d.frame([&] { r.call(); });
      printed.push_back(r.printed);
    }
    return printed;
  };
  Table::dirty(r.table);
  EXPECT_EQ(printed_in_frames(2), (std::vector<int>{7, 0}));
  Table::select(r.table, 12, 12);  // the table marks itself dirty
  EXPECT_EQ(printed_in_frames(2), (std::vector<int>{7, 0}));

  // Unbuffered, every frame draws.
  Ui::buffered(r.d.ui, false);
  for (int k = 0; k < 12; ++k) {
    r.frame();
    EXPECT_EQ(r.printed, 7);
  }

  // Fewer rows than fit: only those.
  Ui::buffered(r.d.ui, true);
  Table::set(r.table, iota(3));
  r.frame();
  EXPECT_EQ(r.printed_rows, (std::vector<int>{0, 1, 2}));
}

TEST(UiRichTable, TheBufferIsShownInEveryFrameAndMadeAgainForANewSize) {
  rig r;
  r.colour_of = [](int e) { return e == 1 ? Api::Red : Api::White; };
  Table::select(r.table, 1, 1);
  r.frame();
  auto first = std::static_pointer_cast<Api::buffer>(r.table.cache);
  ASSERT_TRUE(first);
  EXPECT_EQ(Api::Buffer::size(win, *first), (Api::point{188, 110}));
  for (int k = 0; k < 3; ++k) {
    while (Api::Draw::frame(win) % 10 == 7) r.d.frame();
    r.printed = 0;
    rgba bar{}, stripe{};
    r.d.frame([&] { r.call(); },
              [&] {
                bar = r.d.pixel(rows_x + 2, row_y(1));
                stripe = r.d.pixel(rows_x + 2, row_y(0));
              });
    EXPECT_EQ(r.printed, 0);
    EXPECT_TRUE(driver::near(bar, red)) << driver::show(bar);  // the selected row, from the buffer
    EXPECT_TRUE(driver::near(stripe, black)) << driver::show(stripe);
  }
  EXPECT_EQ(r.table.cache, first);

  r.printed = 0;
  r.d.frame([&] {
    Ui::rich_table(r.d.ui, {-1, 10, 10, 150, 122}, r.config, list_columns, std::nullopt, r.table, r.printer);
  });
  auto second = std::static_pointer_cast<Api::buffer>(r.table.cache);
  EXPECT_NE(second, first);
  EXPECT_EQ(Api::Buffer::size(win, *second), (Api::point{138, 110}));
  EXPECT_EQ(r.printed, 7);
}

// ---------------------------------------------------------------------------------------------
// Header, scroll bar, pointer helpers, failures

TEST(UiRichTable, HeaderAnswersAndTheSortColumnOfTypeAhead) {
  rig r;
  r.config.has_heading = true;
  r.heading = Ui::heading{{"Name", "Number"}, {{1, Ui::order::Asc}}};
  Table::focus(r.table);
  // Header row: y 10 … 25; rows from 28.
  r.d.move(180, 17);
  r.d.press();
  r.frame();
  r.d.release();
  Ui::table_result got = r.frame();
  EXPECT_TRUE(same(got, R::Sort{1}));
  r.d.press(Api::button::Right);
  got = r.frame();
  EXPECT_TRUE(same(got, R::HeadMenu{1}));
  r.d.release(Api::button::Right);
  r.frame();

  // Dragging the gap after column 0 (its middle at 10 + 4 + 150 + 3) resizes and redraws.
  r.d.move(167, 17);
  r.d.press();
  r.frame();
  r.d.move(177, 17);
  got = r.frame();
  ASSERT_TRUE(std::holds_alternative<R::Resize>(got)) << describe(got);
  EXPECT_EQ(std::get<R::Resize>(got).widths, (std::vector<int>{160, 150}));
  r.d.release();
  while (Api::Draw::frame(win) % 10 == 7) r.d.frame();
  r.frame();
  EXPECT_EQ(r.printed, 6);  // the resize marked the table dirty: 92 units of rows, 5.75 rows

  // Type-ahead looks at the first sort key's column: "5" is entry 5 there, not entry 0.
  r.d.type("5");
  got = r.frame();
  EXPECT_TRUE(same(got, R::Scroll{}));
  EXPECT_EQ(r.table.vscroll, 5);
  r.heading->sort.clear();
  r.d.type("c");
  r.frame();
  EXPECT_EQ(r.table.vscroll, 8);  // "c", by the names in column 0

  // A sort key naming a missing column skips every row.
  r.heading->sort = {{7, Ui::order::Desc}};
  r.d.type("a");
  got = r.frame();
  EXPECT_TRUE(same(got, R::None{}));
}

TEST(UiRichTable, ScrollBarPagesTheRows) {
  rig r;
  // The vertical bar: x 199 … 209 over y 10 … 131; the thumb holds 6 % of it at the top.
  r.d.move(204, 100);
  r.d.press();
  Ui::table_result got = r.frame();
  EXPECT_TRUE(same(got, R::Scroll{}));
  EXPECT_EQ(r.table.vscroll, 6);
  r.d.release();
  r.frame();
}

TEST(UiRichTable, PointerHelpers) {
  rig r;
  Table::set_vscroll(r.table, 90, 1, 6);
  r.frame();
  struct Case {
    int x, y;
    std::optional<std::pair<std::optional<int>, std::optional<int>>> want;
  };
  const Case cases[] = {
      {name_x, row_y(0), std::pair{std::optional<int>(90), std::optional<int>(0)}},
      {rows_x + 170, row_y(3), std::pair{std::optional<int>(93), std::optional<int>(1)}},
      {rows_x + 157, row_y(3), std::pair{std::optional<int>(93), std::optional<int>()}},  // in the gap
      {name_x, 5, std::nullopt},                                                          // above
      {205, row_y(2), std::nullopt},                                                      // on the bar
  };
  for (const auto& c : cases) {
    r.d.move(c.x, c.y);
    auto got = r.d.frame([&] { return Ui::rich_table_mouse(r.d.ui, list_area, r.config, list_columns, r.table); });
    EXPECT_EQ(got, c.want) << c.x << " " << c.y;
  }
  // Past the last entry.
  Table::set(r.table, iota(3));
  r.d.move(name_x, row_y(5));
  auto below = r.d.frame([&] { return Ui::rich_table_mouse(r.d.ui, list_area, r.config, list_columns, r.table); });
  EXPECT_EQ(below, (std::pair{std::optional<int>(), std::optional<int>(0)}));

  // The drop glow lies above the row under the pointer, and above the place after the last row
  // when the pointer is below it.
  for (int k : {1, 5}) {
    r.d.move(name_x, row_y(k));
    int glow_row = std::min(k, 3);
    rgba top{}, below_top{};
    r.d.frame(
        [&] {
          Ui::draw_table(r.d.ui, {-1, 10, 10, 188, 110}, 7, 14, 1, list_columns, {}, 0);
          Ui::rich_table_drag(r.d.ui, list_area, r.config, Ui::focus_side::Above, r.table);
        },
        [&] {
          top = r.d.pixel(rows_x + 100, rows_y + glow_row * row_h);
          below_top = r.d.pixel(rows_x + 100, rows_y + glow_row * row_h - 1);
        });
    EXPECT_GT(top.r, 60) << k;
    EXPECT_TRUE(driver::near(below_top, black)) << k << " " << driver::show(below_top);
  }
}

TEST(UiRichTable, FailuresLeaveTheTableUnlocked) {
  rig r;
  EXPECT_THROW(
      r.d.frame([&] { Ui::rich_table(r.d.ui, list_area, r.config, list_columns, Ui::heading{}, r.table, r.printer); }),
      std::logic_error);
  EXPECT_TRUE(r.table.mutex.try_lock());
  r.table.mutex.unlock();

  Ui::row_printer short_rows = [](int) { return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, {}}; };
  EXPECT_THROW(
      r.d.frame([&] { Ui::rich_table(r.d.ui, list_area, r.config, list_columns, std::nullopt, r.table, short_rows); }),
      std::out_of_range);
  EXPECT_TRUE(r.table.mutex.try_lock());
  r.table.mutex.unlock();
  EXPECT_TRUE(r.table.dirty);  // not drawn: the next frame tries again
  // Neither a clip nor the buffer is left behind: the next frame draws into the window.
  EXPECT_FALSE(Api::Draw::current_clip());
  r.colour_of = [](int) { return Api::Red; };
  Table::select(r.table, 0, 0);
  rgba bar{};
  r.d.frame([&] { r.call(); }, [&] { bar = r.d.pixel(rows_x + 2, row_y(0)); });
  EXPECT_TRUE(driver::near(bar, red)) << driver::show(bar);
}

// ---------------------------------------------------------------------------------------------
// Malformed UTF-8 in cells

TEST(UiRichTable, TypeAheadOverMalformedNamesAnswers) {
  rig r;
  const std::vector<std::string> names{"a", "b\xFF", "c", "c\xE2\x82", "d\xC0\xAF", "e\xED\xA0\x80"};
  Ui::row_printer printer = [&](int i) {
    std::string name = i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : "z";
    return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, {Cell::Text{name}, Cell::Text{""}}};
  };
  Table::focus(r.table);
  struct Case {
    const char* typed;
    int vscroll;
  };
  const Case cases[] = {{"b", 1}, {"c", 2}, {"d", 4}, {"e", 5}, {"a", 0}};
  for (const auto& c : cases) {
    r.d.type(c.typed);
    Ui::table_result got;
    EXPECT_NO_THROW(got = r.d.frame([&] {
      return Ui::rich_table(r.d.ui, list_area, r.config, list_columns, std::nullopt, r.table, printer);
    })) << c.typed;
    EXPECT_TRUE(same(got, R::Scroll{})) << c.typed;
    EXPECT_EQ(r.table.vscroll, c.vscroll) << c.typed;
  }
}

// Type-ahead over texts as a library holds them finds the row that a plain search over the same
// texts finds (the first at or after the typed character by compare_utf_8 of repaired copies),
// whether it reads the rows through the row printer or through a text printer; the text printer
// spares printing every row.
TEST(UiRichTable, TypeAheadFindsWhatAPlainSearchFinds) {
  const std::vector<std::string> texts{
      "", "  Leading spaces", "'Round Midnight", "(What's the Story)", "10cc", "9 Lives", "abba", "ABBA",
      "Ab", "a\tb", "\x01\x02", "Beyonc\u00E9", "beta\xFF", "\u00C9mile", "\u00E9d", "Eagles", "eagle",
      "Sigur R\u00F3s", "stra\u00DFe", "The Beatles", "the the", "\u03A9mega", "\u65E5\u672C", "zz top",
      "Zebra", "~tilde", "d\xC0\xAF", "m", "M", "\uFB01ne", "Fine", "\u00C6on", "aeon", "\u3042"};
  const int n = static_cast<int>(texts.size());
  namespace Unicode = Audio_file::Unicode;
  auto plain_search = [&](const std::string& typed) -> std::optional<int> {
    for (int i = 0; i < n; ++i)
      if (Unicode::compare_utf_8(Unicode::repair_utf_8(typed),
                                 Unicode::repair_utf_8(texts[static_cast<std::size_t>(i)])) <= 0)
        return i;
    return std::nullopt;
  };
  // The texts in column 1 (the sort column), then a page of rows without text, which type-ahead
  // skips: every row it can find can become the top row.
  rig r(n + 8);
  r.config.has_heading = true;
  r.heading = Ui::heading{{"Number", "Name"}, {{1, Ui::order::Asc}}};
  auto cell_of = [&](int i, int column) -> Ui::cell {
    if (column == 0) return Cell::Text{std::to_string(i)};
    if (i < n) return Cell::Text{texts[static_cast<std::size_t>(i)]};
    return Cell::Image{};
  };
  r.printer = [&](int i) {
    ++r.printed;
    return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, {cell_of(i, 0), cell_of(i, 1)}};
  };
  std::vector<int> asked_columns;
  Ui::text_printer text = [&](int i, int column, std::string& out) {
    asked_columns.push_back(column);
    Ui::cell c = cell_of(i, column);
    auto* t = std::get_if<Cell::Text>(&c);
    if (t) out = t->text;
    return t != nullptr;
  };
  Table::focus(r.table);
  const char* typed[] = {" ", "'", "(", "0", "1", "9", "a", "A", "b", "\u00E9", "E", "f", "m", "M", "s",
                         "\u00DF", "t", "z", "Z", "~", "\u03C9", "\u65E5", "\U0001F600", "\uFB01",
                         "\u00C6", "\u3042"};
  for (bool with_text : {false, true}) {
    for (const char* ch : typed) {
      r.table.vscroll = 0;
      r.d.type(ch);
      asked_columns.clear();
      Ui::table_result got = r.d.frame([&] {
        r.printed = 0;
        return Ui::rich_table(r.d.ui, r.area, r.config, list_columns, r.heading, r.table, r.printer,
                              with_text ? text : Ui::text_printer{});
      });
      std::optional<int> want = plain_search(ch);
      SCOPED_TRACE(std::string(Unicode::asciify(ch)) + (with_text ? " with the text printer" : ""));
      if (want) {
        EXPECT_TRUE(same(got, R::Scroll{})) << describe(got);
        EXPECT_EQ(r.table.vscroll, *want);
      } else {
        EXPECT_TRUE(same(got, R::None{})) << describe(got);
        EXPECT_EQ(r.table.vscroll, 0);
      }
      if (with_text) {
        EXPECT_LE(r.printed, 8);  // the drawn rows alone
        EXPECT_EQ(asked_columns, std::vector<int>(asked_columns.size(), 1));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Threads: the library's refresher replaces a pane's rows under the table's mutex while the
// main thread draws and hit-tests the table and a grid.

TEST(UiListThreads, RowsReplacedWhileFramesRun) {
  driver d(400, 300);
  Table::table<int> list, covers;
  Table::set(list, iota(50));
  Table::set(covers, iota(20));
  Table::focus(list);
  Table::focus(covers);
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    for (int n = 0; !stop; n = (n + 37) % 301) {
      {
        std::lock_guard lock(list.mutex);
        Table::set(list, iota(n));
      }
      {
        std::lock_guard lock(covers.mutex);
        Table::set(covers, iota(n % 40));
      }
      std::this_thread::yield();
    }
  });

  Ui::row_printer rows = [&](int i) {
    int e = list.entries.at(static_cast<std::size_t>(i));
    return std::pair<Api::color, std::vector<Ui::cell>>{Api::White, {Cell::Text{name_of(e % 100)}, Cell::Text{""}}};
  };
  Ui::cell_printer cells = [&](int i) {
    int e = covers.entries.at(static_cast<std::size_t>(i));
    return std::tuple<Api::texture, Api::color, std::string>{nullptr, Api::White, name_of(e % 100)};
  };
  const Ui::grid_config g{7, 40, 14, 1, 11, 200, false};
  const Ui::area grid_area{-1, 210, 10, 180, 280};
  for (int k = 0; k < 60; ++k) {
    switch (k % 6) {
      case 0:
        d.click(name_x, row_y(k % 7));
        break;
      case 1:
        d.wheel(0, -1);
        break;
      case 2:
        d.tap(down);
        break;
      case 3:
        d.type("m");
        break;
      case 4:
        d.click(250, 40 + k);
        break;
      default:
        d.move(name_x, row_y(k % 5));
    }
    d.frame([&] {
      Ui::rich_table(d.ui, list_area, list_config, list_columns, std::nullopt, list, rows);
      Ui::rich_table_mouse(d.ui, list_area, list_config, list_columns, list);
      Ui::rich_table_drag(d.ui, list_area, list_config, Ui::focus_side::Above, list);
      Ui::grid_table(d.ui, grid_area, g, std::nullopt, covers, cells);
      Ui::grid_table_mouse(d.ui, grid_area, g, covers);
      Ui::grid_table_drag(d.ui, grid_area, g, Ui::focus_side::Left, covers);
    });
  }
  stop = true;
  refresher.join();
  std::lock_guard lock(list.mutex);
  EXPECT_TRUE(Table::ok("list", list).empty());
}

}  // namespace
