/*
 * Holds one menu record and tests that its action and rows are present or absent together. Callers
 * fill it with set, empty it with clear and ask ok for violations; the printers only read it.
 */
#include "menu.hpp"

#include <utility>

namespace Menu {

menu make() { return {}; }

void set(menu& m, Api::point pos, std::function<void(int)> op, std::vector<menu_item> items) {
  m.pos = pos;
  m.op = std::move(op);
  m.items = std::move(items);
}

void clear(menu& m) {
  m.op.reset();
  m.items.clear();
}

std::vector<std::string> check(const std::string& message, bool condition) {
  if (condition) return {};
  return {message};
}

std::vector<std::string> ok(const menu& m) {
  // Fails on rows without an action or an action without rows; two rows and an action give true ==
  // true and pass.
  return check("menu items when op", !m.items.empty() == m.op.has_value());
}

Text::value print_state(const menu&) { return Text::Print::record(Text::fields{}); }

Text::value print_intern(const menu& m) {
  namespace Print = Text::Print;
  // Printed as plain integers: a dump must never fail on a position off the window.
  return Print::append(
      print_state(m),
      Print::record({{"pos", Print::tuple({Print::int_(m.pos.x), Print::int_(m.pos.y)})},
                     {"op", Print::bool_(m.op.has_value())},
                     {"items", Print::int_(static_cast<std::int64_t>(m.items.size()))}}));
}

void parse_state(menu&, const Text::value&) {}

}  // namespace Menu
