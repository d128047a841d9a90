/*
 * Draws and hit-tests the library's views in three positions: left, right and lower. A position
 * names a pane and the offset of the content inside it; the local helpers turn it into an area and
 * pass that to Ui with a shared configuration. The public functions bind one position each, and
 * view_pane bundles them, so that a caller can work with a view without knowing where it is. Two
 * dividers occupy the strips that the offsets leave free.
 */
#include "layout.hpp"

namespace Layout {

namespace {

using Geometry::divider_w;
using Geometry::margin;

// One view position: its pane and where its area starts inside it.
struct position {
  int pane;
  // Functions rather than numbers, because the offsets depend on g while the positions themselves
  // are compile-time constants.
  int (*ax)(const G& g);
  int (*ay)(const G& g);
};

// Gives an edge without offset the same signature as margin and divider_w, so that a position can
// hold any of them.
int zero(const G&) { return 0; }

constexpr position left_pos{Pane::left, zero, margin};
// The x offset keeps the content off the strip that right_divider occupies at the left edge of
// this pane. lower_pos does the same in y for lower_divider.
constexpr position right_pos{Pane::right, divider_w, margin};
constexpr position lower_pos{Pane::lower, zero, divider_w};

Ui::area area_of(const G& g, const position& p) { return {p.pane, p.ax(g), p.ay(g), -1, -1}; }
Ui::config table_config(const G& g) { return rich_table(g, true, true); }
// The cell size is part of the configuration, so drawing, mouse and drag calls for one grid need
// the same value; otherwise a position would be matched against cells of another size.
Ui::grid_config grid_config(const G& g, int cell) { return grid_table(g, cell, true); }

// This helper, mouse_of and drag_of take area and configuration from the same two functions, which
// keeps hit tests and drop markers aligned with the drawn rows. A change to one call alone would
// break that; the grid helpers follow the same rule.
Ui::table_result table_of(const G& g, const position& p, const std::vector<Ui::column>& columns,
                          const std::optional<Ui::heading>& heading, Ui::table_ref& table, const Ui::row_printer& pp_row,
                          const Ui::text_printer& pp_text) {
  return Ui::rich_table(g.ui, area_of(g, p), table_config(g), columns, heading, table, pp_row, pp_text);
}
Ui::table_result grid_of(const G& g, const position& p, int cell, const std::optional<Ui::heading>& heading,
                         Ui::table_ref& table, const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption) {
  return Ui::grid_table(g.ui, area_of(g, p), grid_config(g, cell), heading, table, pp_cell, pp_caption);
}
hit mouse_of(const G& g, const position& p, const std::vector<Ui::column>& columns, Ui::table_ref& table) {
  return Ui::rich_table_mouse(g.ui, area_of(g, p), table_config(g), columns, table);
}
void drag_of(const G& g, const position& p, Ui::table_ref& table) {
  Ui::rich_table_drag(g.ui, area_of(g, p), table_config(g), Ui::focus_side::Above, table);
}
hit grid_mouse_of(const G& g, const position& p, int cell, Ui::table_ref& table) {
  return Ui::grid_table_mouse(g.ui, area_of(g, p), grid_config(g, cell), table);
}
void grid_drag_of(const G& g, const position& p, int cell, Ui::table_ref& table) {
  // Cells follow each other sideways, so the drop marker goes to the left of a cell, where the row
  // tables put it above a row.
  Ui::grid_table_drag(g.ui, area_of(g, p), grid_config(g, cell), Ui::focus_side::Left, table);
}
// Clear of the vertical scroll bar, on the first row's line under the header.
void spin_of(const G& g, const position& p, std::string_view text) {
  // With a margin of 8, a line_h of 30 and a pad_h of 4, the text of the left view starts at y = 8
  // + 30 + 4 + 4 = 46. The negative width counts from the right edge.
  const Ui::area a{p.pane, p.ax(g) + Geometry::pad_w(g) + 4, p.ay(g) + Geometry::line_h(g) + Geometry::pad_h(g) + 4,
                   -(Geometry::scrollbar_w(g) + Geometry::gutter_w(g)), Geometry::text_h(g)};
  Ui::text(g.ui, a, Ui::alignment::Left, Ui::text_style::Regular, true, text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Panes and areas

void left_pane(const G& g) { Ui::pane(g.ui, Pane::left, {left_x(g), 0, left_w(g), upper_h(g)}); }
// Placed by g.left_width, so moving that value shifts this pane's left edge.
void right_pane(const G& g) { Ui::pane(g.ui, Pane::right, {left_x(g) + g.left_width, 0, right_w(g), upper_h(g)}); }
// Starts at the left pane's x, but its width comes from the library less the browser, so it does
// not depend on how left and right share the space above.
void lower_pane(const G& g) {
  Ui::pane(g.ui, Pane::lower,
           {left_x(g), g.upper_height, Geometry::library_w(g) - g.browser_width, -Geometry::bottom_h(g)});
}

// The same area that the tables, grids and hit tests of the position use, so other content placed
// in it lines up with theirs.
Ui::area left_area(const G& g) { return area_of(g, left_pos); }
Ui::area right_area(const G& g) { return area_of(g, right_pos); }
Ui::area lower_area(const G& g) { return area_of(g, lower_pos); }

// ---------------------------------------------------------------------------------------------
// Tables, grids, hit tests, drop markers and spinners of the three positions

Ui::table_result left_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                            Ui::table_ref& table, const Ui::row_printer& pp_row, const Ui::text_printer& pp_text) {
  return table_of(g, left_pos, columns, heading, table, pp_row, pp_text);
}
Ui::table_result right_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                             Ui::table_ref& table, const Ui::row_printer& pp_row, const Ui::text_printer& pp_text) {
  return table_of(g, right_pos, columns, heading, table, pp_row, pp_text);
}
Ui::table_result lower_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                             Ui::table_ref& table, const Ui::row_printer& pp_row, const Ui::text_printer& pp_text) {
  return table_of(g, lower_pos, columns, heading, table, pp_row, pp_text);
}

Ui::table_result left_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                           const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption) {
  return grid_of(g, left_pos, cell, heading, table, pp_cell, pp_caption);
}
Ui::table_result right_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                            const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption) {
  return grid_of(g, right_pos, cell, heading, table, pp_cell, pp_caption);
}
Ui::table_result lower_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                            const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption) {
  return grid_of(g, lower_pos, cell, heading, table, pp_cell, pp_caption);
}

// The columns must be those given to left_table, since the hit test works out the layout from them
// again.
hit left_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table) {
  return mouse_of(g, left_pos, columns, table);
}
hit right_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table) {
  return mouse_of(g, right_pos, columns, table);
}
hit lower_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table) {
  return mouse_of(g, lower_pos, columns, table);
}

// The drag functions are not part of the view_pane objects below, so a caller that holds only a
// view must choose the one for its position itself.
void left_drag(const G& g, Ui::table_ref& table) { drag_of(g, left_pos, table); }
void right_drag(const G& g, Ui::table_ref& table) { drag_of(g, right_pos, table); }
void lower_drag(const G& g, Ui::table_ref& table) { drag_of(g, lower_pos, table); }

hit left_grid_mouse(const G& g, int cell, Ui::table_ref& table) { return grid_mouse_of(g, left_pos, cell, table); }
hit right_grid_mouse(const G& g, int cell, Ui::table_ref& table) { return grid_mouse_of(g, right_pos, cell, table); }
hit lower_grid_mouse(const G& g, int cell, Ui::table_ref& table) { return grid_mouse_of(g, lower_pos, cell, table); }

void left_grid_drag(const G& g, int cell, Ui::table_ref& table) { grid_drag_of(g, left_pos, cell, table); }
void right_grid_drag(const G& g, int cell, Ui::table_ref& table) { grid_drag_of(g, right_pos, cell, table); }
void lower_grid_drag(const G& g, int cell, Ui::table_ref& table) { grid_drag_of(g, lower_pos, cell, table); }

void left_spin(const G& g, std::string_view text) { spin_of(g, left_pos, text); }
void right_spin(const G& g, std::string_view text) { spin_of(g, right_pos, text); }
void lower_spin(const G& g, std::string_view text) { spin_of(g, lower_pos, text); }

// ---------------------------------------------------------------------------------------------
// Dividers

int right_divider(const G& g, int value, int min, int max) {
  // Horizontal goes with a strip that is narrow in x and runs down the pane. Nothing is stored
  // here, as g is const: the result goes back to the caller, who has to keep it.
  return Ui::divider(g.ui, {Pane::right, 0, 0, divider_w(g), -1}, Api::orientation::Horizontal, value, min, max);
}
int lower_divider(const G& g, int value, int min, int max) {
  // The counterpart across the top of the lower pane, divider_w high, which is the height that
  // lower_pos skips.
  return Ui::divider(g.ui, {Pane::lower, 0, 0, -1, divider_w(g)}, Api::orientation::Vertical, value, min, max);
}

// Each view must list functions of its own position only. The left, right and lower variants have
// identical signatures, so a mixed-up one would compile and draw or test in the wrong pane.
const view_pane left_view{left_pane, left_area, left_table, left_grid, left_mouse, left_grid_mouse, left_spin};
const view_pane right_view{right_pane, right_area, right_table, right_grid, right_mouse, right_grid_mouse, right_spin};
const view_pane lower_view{lower_pane, lower_area, lower_table, lower_grid, lower_mouse, lower_grid_mouse, lower_spin};

// ---------------------------------------------------------------------------------------------
// Keys

bool lib_cover_key(const G& g) { return Ui::key(g.ui, key_libcover, true); }

}  // namespace Layout
