// The state of the one context menu the application may have open: where it is drawn, the action
// on the chosen row and the rows. Opening, running and closing a menu belong to the menu
// controller; this module only holds and checks the record. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "text.hpp"
#include "ui.hpp"

namespace Menu {

// A row: a separator, or an entry with its colour, label, shown key binding and enabled flag.
using menu_item = Ui::menu_item;

// A row and what choosing it does; a separator's action is never run.
struct menu_command {
  menu_item item;
  std::function<void()> action;
};

// Closed (no action, no rows) or open (an action and at least one row).
struct menu {
  Api::point pos;                          // where the pointer was when the menu opened
  std::optional<std::function<void(int)>> op;  // the action on the chosen row's index
  std::vector<menu_item> items;
};

menu make();
void set(menu& m, Api::point pos, std::function<void(int)> op, std::vector<menu_item> items);
// Closes the menu; `pos` stays.
void clear(menu& m);

std::vector<std::string> check(const std::string& message, bool condition);
std::vector<std::string> ok(const menu& m);

// Nothing of the menu is kept across runs: its section is an empty record, read as nothing.
Text::value print_state(const menu& m);
Text::value print_intern(const menu& m);
void parse_state(menu& m, const Text::value& v);

}  // namespace Menu
