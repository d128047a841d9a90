/*
 * Lays out the file selector as two panes side by side: the folder tree with its divider and
 * buttons on the left, the file table with a name entry at its foot on the right.
 * directories_width in g sets the split, and both panes are placed from it. Drawing and mouse
 * calls for a table use the same area and configuration, so rows are hit where they are drawn.
 * Choices, edits and a new width go back to the caller, which has to act on them.
 */
#include "layout.hpp"

namespace Layout {

namespace {

constexpr int directories = Pane::directories;
constexpr int files = Pane::files;

using Geometry::bottom_h;
using Geometry::divider_w;
using Geometry::footer_y;
using Geometry::line_h;
using Geometry::margin;

// The two configurations differ in the last flag alone. Each is used for both drawing and mouse
// lookup of its table, so a change here reaches both.
Ui::config directories_config(const G& g) { return rich_table(g, true, false); }
Ui::config files_config(const G& g) { return rich_table(g, true, true); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The folder tree and its buttons

void directories_pane(const G& g) {
  Ui::pane(g.ui, directories, {Geometry::library_x(g), 0, g.directories_width, -1});
}

Ui::area directories_area(const G& g) { return {directories, margin(g), margin(g), -divider_w(g), -bottom_h(g)}; }

Ui::table_result directories_table(const G& g, Table::table<std::shared_ptr<Filesel::dir>>& dirs,
                                   const Ui::entry_printer& pp_entry) {
  return Ui::browser(g.ui, directories_area(g), directories_config(g), dirs, pp_entry);
}

std::optional<std::pair<std::optional<int>, std::optional<int>>> directories_mouse(
    const G& g, Table::table<std::shared_ptr<Filesel::dir>>& dirs) {
  // The tree has no columns, hence the empty list where files_mouse passes its own.
  return Ui::rich_table_mouse(g.ui, directories_area(g), directories_config(g), {}, dirs);
}

Ui::area directories_divider_area(const G& g) {
  // Fills the strip that directories_area leaves free at the right, over the same height.
  return {directories, -divider_w(g), margin(g), divider_w(g), -bottom_h(g)};
}

int directories_divider(const G& g) {
  // directories_width is passed in and not changed here; the caller has to store the returned
  // width for a drag to last.
  return Ui::divider(g.ui, directories_divider_area(g), Api::orientation::Horizontal, g.directories_width,
                     Geometry::directories_min(g), Geometry::directories_max(g));
}

// Half of what lies between the margin and the divider, rounded down. For a width of 200, a margin
// of 5 and a divider of 6 it is 189 / 2 = 94, so one unit stays unused.
int select_button_w(const G& g) { return (g.directories_width - margin(g) - divider_w(g)) / 2; }
int select_button_h(const G& g) { return line_h(g) + 7; }

Ui::area select_button_area(const G& g, int n) {
  // Place 0 is shared by OK and OVERWRITE, so a frame should show one or the other; CANCEL has
  // place 1.
  return {directories, margin(g) + n * select_button_w(g), -select_button_h(g), select_button_w(g), select_button_h(g)};
}

// A lit button answers the negation of its state in the frame it fires.
bool select_ok_button(const G& g, bool active) {
  bool answer = Ui::labeled_button(g.ui, select_button_area(g, 0), Geometry::button_label_h(g), Ui::active_color(g.ui),
                                   "OK", key_ok, active, active);
  // While active the state passed is true, so the answer turns false on firing and is inverted
  // here. While inactive the result is false whatever the button answered.
  return active && !answer;
}

bool select_overwrite_button(const G& g) {
  // The state is fixed at true, so the plain negation is enough.
  return !Ui::labeled_button(g.ui, select_button_area(g, 0), Geometry::button_label_h(g), Ui::error_color(g.ui),
                             "OVERWRITE", key_overwrite, true, true);
}

bool select_cancel_button(const G& g) {
  // The state is false here, so firing already answers true and nothing is inverted.
  return Ui::labeled_button(g.ui, select_button_area(g, 1), Geometry::button_label_h(g), Ui::inactive_color(g.ui),
                            "CANCEL", key_cancel, true, false);
}

// Listens for the same key as the OK button, but stays active whether or not that button is.
bool return_key(const G& g) { return Ui::key(g.ui, key_ok, true); }

// ---------------------------------------------------------------------------------------------
// The entries and the name entry

void files_pane(const G& g) {
  // Takes up exactly where the folder pane ends: with a library 600 wide and folders at 200, it
  // starts 200 in and is 400 wide.
  Ui::pane(g.ui, files, {Geometry::library_x(g) + g.directories_width, 0,
                         Geometry::library_w(g) - g.directories_width, -1});
}

Ui::area files_area(const G& g) { return {files, 0, margin(g), -1, -bottom_h(g)}; }

Ui::table_result files_table(const G& g, const std::vector<Ui::column>& columns, const Ui::heading& heading,
                             Table::table<Filesel::file>& fs, const Ui::row_printer& pp_row) {
  return Ui::rich_table(g.ui, files_area(g), files_config(g), columns, heading, fs, pp_row);
}

std::optional<std::pair<std::optional<int>, std::optional<int>>> files_mouse(
    const G& g, const std::vector<Ui::column>& columns, Table::table<Filesel::file>& fs) {
  return Ui::rich_table_mouse(g.ui, files_area(g), files_config(g), columns, fs);
}

Ui::area file_label_area(const G& g) {
  // Centres the label on the footer line; the + 1 sends an odd spare unit above it. For a line of
  // 16 and a label of 7, 10 / 2 = 5 units lie above and 4 below.
  return {files, 0, footer_y(g) + (line_h(g) - Geometry::label_h(g) + 1) / 2, file_label_w, Geometry::label_h(g)};
}
void file_label(const G& g) { Ui::label(g.ui, file_label_area(g), Ui::alignment::Left, "FILE"); }

Ui::area file_button_area(const G& g) { return {files, margin(g), footer_y(g), file_label_w, line_h(g)}; }
bool file_button(const G& g) { return Ui::mouse(g.ui, file_button_area(g), Api::button::Left); }

Ui::area file_box_area(const G& g) { return {files, file_label_w, footer_y(g), -divider_w(g), line_h(g)}; }
void file_box(const G& g) { Ui::box(g.ui, file_box_area(g), Api::Black); }

// Ends two units before the black box does, which leaves a strip of the box as a border. The 22
// does not follow file_label_w, so check it when that width changes.
Ui::area file_edit_area(const G& g) { return {files, 22, footer_y(g), -(divider_w(g) + 2), line_h(g)}; }
char32_t file_edit(const G& g, Edit::edit& input) {
  return Ui::rich_edit_text(g.ui, file_edit_area(g), Geometry::pad_h(g), input);
}

}  // namespace Layout
