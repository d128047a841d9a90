/*
 * Works out where the controls of the library screen go and hands the rectangles to the Ui calls
 * that draw or poll them: the folder tree with its view, search and library buttons, then the log
 * table and the message line. Area functions compute a rectangle from the metrics in G, and
 * drawing and mouse functions share it, so what is clicked matches what is shown. An area starts
 * with its pane, and negative positions or extents are measured from that pane's right or bottom
 * edge. Results go back to the caller as return values or through the edit and table arguments;
 * the layout itself is recomputed on every call.
 */
#include "layout.hpp"

namespace Layout {

namespace {

constexpr int browser = Pane::browser;
constexpr int view_button_w = Dim::mode_w;
constexpr int view_button_h = Dim::mode_h;
constexpr int view_label_w = 33;
constexpr int search_w = 30;

using Geometry::divider_w;
using Geometry::indicator_w;
using Geometry::label_h;
using Geometry::line_h;
using Geometry::margin;

// Drawing, mouse, drag and rename code for the tree must all use this one configuration, or their
// idea of where a row lies would drift apart.
Ui::config browser_config(const G& g) { return rich_table(g, false, false); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pane and its divider

void browser_pane(const G& g) { Ui::pane(g.ui, browser, {Geometry::library_x(g), 0, g.browser_width, -1}); }

Ui::area browser_divider_area(const G& g) { return {browser, -divider_w(g), margin(g), divider_w(g), -Geometry::bottom_h(g)}; }
// g is const, so a moved divider is not recorded here; the position goes back to the caller, who
// has to store it for the pane width to change.
int browser_divider(const G& g, int value, int min, int max) {
  return Ui::divider(g.ui, browser_divider_area(g), Api::orientation::Horizontal, value, min, max);
}

// ---------------------------------------------------------------------------------------------
// The scan lamp

int scan_y(const G& g) { return margin(g); }
int scan_indicator_w(const G& g) { return indicator_w(g) + 5; }
Ui::area scan_indicator_area(const G& g) {
  return {browser, margin(g) + (27 - indicator_w(g)) / 2, scan_y(g) + label_h(g) + 2, scan_indicator_w(g),
          scan_indicator_w(g)};
}
void scan_indicator(const G& g, bool lit) { Ui::indicator(g.ui, Api::Yellow, scan_indicator_area(g), lit); }
// The lamp doubles as the button, so its click target moves and grows with the drawn lamp.
bool scan_button(const G& g) { return Ui::mouse(g.ui, scan_indicator_area(g), Api::button::Left); }
Ui::area scan_label_area(const G& g) { return {browser, margin(g), scan_y(g), Dim::scan_label_w, label_h(g)}; }
void scan_label(const G& g) { Ui::label(g.ui, scan_label_area(g), Ui::alignment::Center, "SCANNING"); }

// ---------------------------------------------------------------------------------------------
// The view slots

int view_x(const G& g, int i) { return -(margin(g) + 27 + 37 * i); }
int view_y(const G& g) { return margin(g) + indicator_w(g) + 1; }

// Left and Right sit 4 in from either end of a 25 wide span, so two lamps fit over one button.
// With a lamp width of 5 the offsets from x are 4 for Left, 11 for Centre and 16 for Right.
int view_indicator_x(const G& g, int x, lamp_side side) {
  switch (side) {
    case lamp_side::Left: return x + 4;
    case lamp_side::Centre: return x + 1 + (25 - indicator_w(g)) / 2;
    case lamp_side::Right: return x + 21 - indicator_w(g);
  }
  // Reached only by a value outside the three enumerators; it keeps a defined result on that path.
  return x;
}
// Undoes the offset in view_y, so the lamp's top lands exactly on the margin and one unit stays
// free between lamp and button.
Ui::area view_indicator_area(const G& g, int i, lamp_side side) {
  return {browser, view_indicator_x(g, view_x(g, i), side), view_y(g) - indicator_w(g) - 1, indicator_w(g),
          indicator_w(g)};
}
void view_indicator(const G& g, int i, lamp_side side, bool lit) {
  Ui::indicator(g.ui, Api::Green, view_indicator_area(g, i, side), lit);
}
Ui::area view_pane_button_area(const G& g, int i) {
  return {browser, view_x(g, i), view_y(g), view_button_w, view_button_h};
}
bool view_pane_button(const G& g, int i, const Ui::key_spec& key, std::optional<bool> state) {
  return Ui::button(g.ui, view_pane_button_area(g, i), key, false, state);
}
// Labels are 33 wide at a pitch of 37, which leaves 4 between neighbours. Widening them past 37
// would make them overlap.
Ui::area view_label_area(const G& g, int i) { return {browser, view_x(g, i) - 4, view_y(g) + 13, view_label_w, label_h(g)}; }

namespace {
constexpr int artists_slot = 2;
constexpr int albums_slot = 1;
constexpr int tracks_slot = 0;
// The order must match the slot constants above, since the label functions index this array with
// them.
constexpr std::string_view view_labels[] = {"TRACKS", "ALBUMS", "ARTISTS"};  // by slot
}  // namespace

void view_label(const G& g, int i, std::string_view text) {
  // The height comes from all three captions and not from the text being drawn, so every slot gets
  // the same value and the row stays even.
  const int h = row_label_h(g, view_label_w, label_h(g), view_labels);
  row_label(g, view_label_area(g, i), h, text);
}

void artists_indicator(const G& g, bool lit) { view_indicator(g, artists_slot, lamp_side::Centre, lit); }
bool artists_button(const G& g, std::optional<bool> state) { return view_pane_button(g, artists_slot, nokey, state); }
void artists_label(const G& g) { view_label(g, artists_slot, view_labels[artists_slot]); }
void albums_indicator1(const G& g, bool lit) { view_indicator(g, albums_slot, lamp_side::Left, lit); }
void albums_indicator2(const G& g, bool lit) { view_indicator(g, albums_slot, lamp_side::Right, lit); }
bool albums_button(const G& g, std::optional<bool> state) { return view_pane_button(g, albums_slot, nokey, state); }
void albums_label(const G& g) { view_label(g, albums_slot, view_labels[albums_slot]); }
void tracks_indicator1(const G& g, bool lit) { view_indicator(g, tracks_slot, lamp_side::Left, lit); }
void tracks_indicator2(const G& g, bool lit) { view_indicator(g, tracks_slot, lamp_side::Right, lit); }
bool tracks_button(const G& g, std::optional<bool> state) { return view_pane_button(g, tracks_slot, nokey, state); }
void tracks_label(const G& g) { view_label(g, tracks_slot, view_labels[tracks_slot]); }

// ---------------------------------------------------------------------------------------------
// The search field

int search_label_w(const G&) { return search_w; }
// The label is 30 wide, so starting the box at 33 leaves a gap of 3 between them.
int search_x(const G& g) { return margin(g) + 33; }
// The view labels start at view_y + 13 and so end at margin + indicator_w + label_h + 14; this row
// begins margin - 2 below that. The 12 is not derived from view_y, so moving the view buttons or
// labels means adjusting it by hand.
int search_y(const G& g) { return 2 * margin(g) + indicator_w(g) + label_h(g) + 12; }
Ui::area search_label_area(const G& g) {
  // Centres the label on the line, with the + 1 rounding an odd remainder up: a line of 20 and a
  // label of 13 give an offset of 4, not 3.
  return {browser, margin(g), search_y(g) + (line_h(g) - label_h(g) + 1) / 2, search_label_w(g), label_h(g)};
}
void search_label(const G& g) { Ui::label(g.ui, search_label_area(g), Ui::alignment::Left, "SEARCH"); }
// Spans the full line height instead of the label's, which gives the mouse a taller target than
// the text.
Ui::area search_button_area(const G& g) { return {browser, margin(g), search_y(g), search_label_w(g), line_h(g)}; }
bool search_button(const G& g) { return Ui::mouse(g.ui, search_button_area(g), Api::button::Left); }
bool search_key(const G& g) { return Ui::key(g.ui, key_search, true); }
Ui::area search_box_area(const G& g) { return {browser, search_x(g), search_y(g), -divider_w(g), line_h(g)}; }
void search_box(const G& g) { Ui::box(g.ui, search_box_area(g), Api::Black); }
// Lies 2 inside the black box at both ends, so the text does not touch the box's edges.
Ui::area search_edit_area(const G& g) {
  return {browser, search_x(g) + 2, search_y(g), -(divider_w(g) + 2), line_h(g)};
}
char32_t search_edit(const G& g, Edit::edit& e) {
  return Ui::rich_edit_text(g.ui, search_edit_area(g), Geometry::pad_h(g), e);
}
bool search_context(const G& g) { return Ui::mouse(g.ui, search_box_area(g), Api::button::Right); }

// ---------------------------------------------------------------------------------------------
// The tree and its rename box

int browser_y(const G& g) { return search_y(g) + line_h(g) + margin(g); }
// The tree takes what is left between the search row and the bottom strip, which is kept free for
// the library or log buttons.
Ui::area browser_area(const G& g) {
  return {browser, margin(g), browser_y(g), -divider_w(g), -Geometry::bottom_h(g)};
}
Ui::table_result browser_table(const G& g, Table::table<std::shared_ptr<Data::dir>>& table,
                               const Ui::entry_printer& pp_entry) {
  return Ui::browser(g.ui, browser_area(g), browser_config(g), table, pp_entry);
}
std::optional<std::pair<std::optional<int>, std::optional<int>>> browser_mouse(
    const G& g, Table::table<std::shared_ptr<Data::dir>>& table) {
  // The tree is one column as wide as the rows area.
  static const std::vector<Ui::column> one_column{{-1, Ui::alignment::Left}};
  return Ui::rich_table_mouse(g.ui, browser_area(g), browser_config(g), one_column, table);
}
void browser_drag(const G& g, Ui::focus_side side, Table::table<std::shared_ptr<Data::dir>>& table) {
  Ui::rich_table_drag(g.ui, browser_area(g), browser_config(g), side, table);
}
void browser_error_box(const G& g) { Ui::box(g.ui, browser_area(g), Ui::error_color(g.ui)); }

// The text area depends on the row, its nesting level and its fold state. rename_box and
// rename_edit take the result as an argument, so one computed area can serve both.
Ui::area rename_area(const G& g, Table::table<std::shared_ptr<Data::dir>>& table, int i, int level,
                     std::optional<bool> folded) {
  return Ui::browser_entry_text_area(g.ui, browser_area(g), browser_config(g), table, i, level, folded);
}
void rename_box(const G& g, const Ui::area& a) { Ui::box(g.ui, a, Api::Black); }
char32_t rename_edit(const G& g, const Ui::area& a, Edit::edit& e) {
  return Ui::rich_edit_text(g.ui, a, Geometry::pad_h(g), e);
}
bool fold_key(const G& g, bool active) { return Ui::key(g.ui, key_folddir, active); }
bool rename_key(const G& g, bool active) {
  // While inactive, neither key is polled. When the first key fires, the second is not polled in
  // that call.
  return active && (Ui::key(g.ui, key_rename, true) || Ui::key(g.ui, key_rename2, true));
}

// ---------------------------------------------------------------------------------------------
// The library buttons

int ledit_h(const G& g) { return line_h(g) + 7; }
Ui::area ledit_area(const G& g, int group, int i) {
  // i runs on across groups and group only adds a gap of 5. With buttons 30 wide, SCAN (group 1,
  // place 4) starts at margin + 125 instead of margin + 120.
  return {browser, margin(g) + Dim::library_button_w * i + 5 * group, -ledit_h(g), Dim::library_button_w, ledit_h(g)};
}
namespace {
constexpr std::string_view ledit_captions[] = {"ADD", "DEL", "NEW", "VIEW", "SCAN"};  // by place
}  // namespace
bool ledit_button(const G& g, int group, int i, std::string_view label, const Ui::key_spec& key,
                  std::optional<bool> state) {
  return row_button(g, ledit_area(g, group, i), ledit_captions, label, key, state);
}
bool insert_button(const G& g, std::optional<bool> state) { return ledit_button(g, 0, 0, ledit_captions[0], nokey, state); }
bool remove_button(const G& g, std::optional<bool> state) { return ledit_button(g, 0, 1, ledit_captions[1], nokey, state); }
bool create_button(const G& g, std::optional<bool> state) { return ledit_button(g, 0, 2, ledit_captions[2], nokey, state); }
bool view_button(const G& g, std::optional<bool> state) { return ledit_button(g, 0, 3, ledit_captions[3], nokey, state); }
bool rescan_button(const G& g, std::optional<bool> state) { return ledit_button(g, 1, 4, ledit_captions[4], nokey, state); }

// ---------------------------------------------------------------------------------------------
// The view panes

int left_x(const G& g) { return Geometry::library_x(g) + g.browser_width; }
// Together with the browser, left and right always fill the library width. For a width of 1000, a
// browser of 200 and a left width of 300, the panes get 300 and 500 when the right one is open,
// 800 and 0 when it is closed.
int left_w(const G& g) { return g.right_open ? g.left_width : Geometry::library_w(g) - g.browser_width; }
int right_w(const G& g) { return g.right_open ? Geometry::library_w(g) - g.browser_width - g.left_width : 0; }
// With the lower pane closed this is a negative extent reaching down to the bottom strip, not a
// size, so it must not be added to other heights. lower_h is always of that kind.
int upper_h(const G& g) { return g.lower_open ? g.upper_height : -Geometry::bottom_h(g); }
int lower_h(const G& g) { return -Geometry::bottom_h(g); }

// ---------------------------------------------------------------------------------------------
// The log pane and the information bar

int log_x(const G& g) { return Geometry::library_x(g) + g.browser_width; }
int log_w(const G& g) { return Geometry::library_w(g) - g.browser_width; }
// Covers the region of the view panes, whatever right_open says, and stops where info_pane begins,
// so the two meet without overlapping.
void log_pane(const G& g) { Ui::pane(g.ui, Pane::log, {log_x(g), 0, log_w(g), -Geometry::bottom_h(g)}); }
Ui::area log_area(const G& g) { return {Pane::log, 0, margin(g), -1, -1}; }
Ui::table_result log_table(const G& g, const std::vector<Ui::column>& columns,
                           const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                           const Ui::row_printer& pp_row) {
  // The unqualified rich_table is the layout helper that builds the configuration; Ui::rich_table
  // is the call that shows the table.
  return Ui::rich_table(g.ui, log_area(g), rich_table(g, true, true), columns, heading, table, pp_row);
}

int log_button_w(const G& g) { return (g.browser_width - margin(g) - divider_w(g)) / 2; }
int log_button_h(const G& g) { return line_h(g) + 7; }
// These buttons belong to the browser pane, not the log pane. They start at the same margin and
// have the same height as the library buttons, so the two sets cover each other and should not be
// shown together.
Ui::area log_button_area(const G& g, int i) {
  return {browser, margin(g) + i * log_button_w(g), -log_button_h(g), log_button_w(g), log_button_h(g)};
}
bool log_button(const G& g, int i, const Api::color& c, std::string_view label, const Ui::key_spec& key,
                std::optional<bool> state) {
  return Ui::labeled_button(g.ui, log_button_area(g, i), Geometry::button_label_h(g), c, label, key, true, state);
}
bool log_ok_button(const G& g, std::optional<bool> state) {
  return log_button(g, 0, Ui::active_color(g.ui), "OK", key_ok, state);
}
bool log_cancel_button(const G& g, std::optional<bool> state) {
  return log_button(g, 1, Ui::inactive_color(g.ui), "CANCEL", key_cancel, state);
}

void info_pane(const G& g) {
  Ui::pane(g.ui, Pane::info, {log_x(g), -Geometry::bottom_h(g), log_w(g), Geometry::bottom_h(g)});
}
int msg_w(const G&) { return -1; }
Ui::area msg_box_area(const G& g) { return {Pane::info, 0, Geometry::footer_y(g), msg_w(g), line_h(g)}; }
void msg_box(const G& g) { Ui::box(g.ui, msg_box_area(g), Api::Black); }
// Uses the text height and starts pad_h down inside the box, while the negative width stops the
// text short of the right edge.
Ui::area msg_text_area(const G& g) {
  return {Pane::info, Geometry::pad_w(g), Geometry::footer_y(g) + Geometry::pad_h(g), -(2 * Geometry::pad_w(g) + 3),
          Geometry::text_h(g)};
}
void msg_text(const G& g, const Api::color& c, Ui::text_style style, bool active, std::string_view text) {
  Ui::color_text(g.ui, msg_text_area(g), Ui::alignment::Left, c, style, active, text);
}

}  // namespace Layout
