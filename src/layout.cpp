#include "layout.hpp"

namespace Layout {

Ui::menu_result menu(const G& g, int x, int y, const std::vector<Ui::menu_item>& items) {
  return Ui::menu(g.ui, x, y, Geometry::popup_margin(g), Geometry::gutter_w(g), Geometry::text_h(g),
                  Geometry::pad_h(g), items);
}

}  // namespace Layout
