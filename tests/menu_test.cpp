/*
 * Checks the popup menu's record from closed to open and back, its consistency check, and how it
 * is printed and parsed. The rule behind it is that a menu has items exactly when it has an
 * action; set and clear change both together, and ok reports a record where they disagree.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

namespace {

Menu::menu_item entry(const std::string& label) {
  return Ui::menu_entry{Api::White, label, Ui::no_key, true};
}

std::string printed(const Text::value& v) { return Text::print(v); }

TEST(Menu, MadeClosedAndCheckedAsConsistent) {
  Menu::menu m = Menu::make();
  EXPECT_EQ(m.pos, (Api::point{0, 0}));
  EXPECT_FALSE(m.op);
  EXPECT_TRUE(m.items.empty());
  EXPECT_TRUE(Menu::ok(m).empty());
}

TEST(Menu, SetOpensAndClearClosesKeepingThePosition) {
  Menu::menu m = Menu::make();
  int chosen = -1;
  Menu::set(m, {30, 40}, [&](int i) { chosen = i; }, {entry("Play"), Ui::Menu_item::Separator{}, entry("Stop")});
  // The action receives the index of the chosen item, and separators count: "Stop" is 2, not 1.
  ASSERT_TRUE(m.op);
  (*m.op)(2);
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(m.items.size(), 3u);
  EXPECT_TRUE(Menu::ok(m).empty());

  Menu::clear(m);
  EXPECT_FALSE(m.op);
  EXPECT_TRUE(m.items.empty());
  EXPECT_EQ(m.pos, (Api::point{30, 40}));

  Menu::set(m, {5, 6}, [](int) {}, {entry("Eject")});
  EXPECT_EQ(m.pos, (Api::point{5, 6}));
}

TEST(Menu, ItemsAndActionMustAgree) {
  struct Case {
    bool op;
    int items;
    bool sound;
  };
  const Case cases[] = {{false, 0, true}, {true, 2, true}, {true, 0, false}, {false, 1, false}};
  for (const Case& c : cases) {
    Menu::menu m = Menu::make();
    if (c.op) m.op = [](int) {};
    for (int i = 0; i < c.items; ++i) m.items.push_back(entry("x"));
    std::vector<std::string> want;
    if (!c.sound) want.push_back("menu items when op");
    // Both mismatches, an action without items and items without an action, give the same single
    // message.
    EXPECT_EQ(Menu::ok(m), want) << c.op << " " << c.items;
  }
}

TEST(Menu, SavedSectionIsEmptyEvenWhenOpenAndReadsNothing) {
  Menu::menu m = Menu::make();
  Menu::set(m, {12, 34}, [](int) {}, {entry("a"), entry("b")});
  EXPECT_EQ(printed(Menu::print_state(m)), "{}");
  EXPECT_EQ(printed(Menu::print_intern(m)), "{pos = [12, 34], op = true, items = 2}");

  Menu::parse_state(m, Text::parse("{pos = [1, 2], op = false, items = 0}"));
  // A value that is not even a record is ignored without an error, just like the full section
  // above.
  Menu::parse_state(m, Text::parse("7"));
  EXPECT_EQ(m.pos, (Api::point{12, 34}));
  EXPECT_EQ(m.items.size(), 2u);
}

}  // namespace
