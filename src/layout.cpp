#include "layout.hpp"

namespace Layout {

Ui::config rich_table(const G& g, bool hscroll, bool heading) {
  return {Geometry::gutter_w(g), Geometry::text_h(g), Geometry::pad_h(g), Geometry::scrollbar_w(g),
          hscroll ? Geometry::scrollbar_w(g) : 0, g.glow_radius, heading};
}

Ui::grid_config grid_table(const G& g, int cell, bool heading) {
  return {Geometry::gutter_w(g), cell, Geometry::text_h(g), Geometry::pad_h(g), Geometry::scrollbar_w(g),
          g.glow_radius, heading};
}

Ui::menu_result menu(const G& g, int x, int y, const std::vector<Ui::menu_item>& items) {
  return Ui::menu(g.ui, x, y, Geometry::popup_margin(g), Geometry::gutter_w(g), Geometry::text_h(g),
                  Geometry::pad_h(g), items);
}

}  // namespace Layout
