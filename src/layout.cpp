/*
 * Turns the current geometry into arguments for the shared table, grid and menu widgets, and fits
 * the texts of a row to one common size before drawing them.
 */
#include "layout.hpp"

#include <algorithm>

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

int row_label_h(const G& g, int w, int h, std::span<const std::string_view> texts) {
  // Each text can only lower h, so the tightest one decides; an empty row returns h unchanged.
  for (std::string_view text : texts) h = std::min(h, Ui::label_size(g.ui, w, h, text));
  return h;
}

bool row_button(const G& g, const Ui::area& a, std::span<const std::string_view> row, std::string_view label,
                const Ui::key_spec& key, std::optional<bool> state) {
  int h = Geometry::button_label_h(g);
  for (std::string_view caption : row) h = std::min(h, Ui::caption_size(g.ui, a, h, caption));
  return Ui::labeled_button(g.ui, a, h, Ui::inactive_color(g.ui), label, key, true, state);
}

void row_label(const G& g, Ui::area a, int size, std::string_view text) {
  // An odd remainder puts the extra unit above the text: height 20 and size 9 give 6 above and 5
  // below. The offset needs the old height, so `a.h` is replaced afterwards.
  a.y += (a.h - size + 1) / 2;
  a.h = size;
  Ui::label(g.ui, a, Ui::alignment::Center, text);
}

}  // namespace Layout
