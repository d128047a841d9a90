/*
 * Lays out the play queue, the total shown over it and the row of edit buttons below, and tests
 * the shortcut keys. Areas are computed afresh from g on each call and handed to Ui with g.ui;
 * nothing is kept here between calls. Drawing, hit test and drop marker of the queue share one
 * area and one configuration, so a mouse position is matched against what was drawn. The edit
 * buttons carry a second, invisible layer for Shift on the same slots.
 */
#include "layout.hpp"

namespace Layout {

namespace {

constexpr int playlist = Pane::playlist;
constexpr int edit = Pane::edit;
constexpr int total_box_w = 90;

using Geometry::margin;

// The unqualified rich_table is Layout's helper and only makes a configuration; Ui::rich_table
// does the drawing with it.
Ui::config playlist_config(const G& g) { return rich_table(g, false, false); }

bool key_test(const G& g, const Ui::key_spec& key) { return Ui::key(g.ui, key, true); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Panes

void playlist_pane(const G& g) {
  // The negative height ends this pane bottom_h above the bottom edge, just where edit_pane starts
  // with the same x and width. Change the two together, or they overlap or leave a gap.
  Ui::pane(g.ui, playlist, {Geometry::playlist_x(g), Geometry::control_h(g), Geometry::control_w(g), -Geometry::bottom_h(g)});
}

void edit_pane(const G& g) {
  Ui::pane(g.ui, edit, {Geometry::playlist_x(g), -Geometry::bottom_h(g), Geometry::control_w(g), Geometry::bottom_h(g)});
}

// ---------------------------------------------------------------------------------------------
// The play queue

Ui::area playlist_area(const G& g) { return {playlist, margin(g), margin(g), -margin(g), -1}; }

Ui::table_result playlist_table(const G& g, const std::vector<Ui::column>& columns,
                                const std::optional<Ui::heading>& heading,
                                Table::table<std::shared_ptr<Data::track>>& table, const Ui::row_printer& pp_row,
                                const Ui::text_printer& pp_text) {
  return Ui::rich_table(g.ui, playlist_area(g), playlist_config(g), columns, heading, table, pp_row, pp_text);
}

// Pass the columns that playlist_table drew; with another list a position would be matched against
// a different layout.
std::optional<std::pair<std::optional<int>, std::optional<int>>> playlist_mouse(
    const G& g, const std::vector<Ui::column>& columns, Table::table<std::shared_ptr<Data::track>>& table) {
  return Ui::rich_table_mouse(g.ui, playlist_area(g), playlist_config(g), columns, table);
}

void playlist_drag(const G& g, Table::table<std::shared_ptr<Data::track>>& table) {
  Ui::rich_table_drag(g.ui, playlist_area(g), playlist_config(g), Ui::focus_side::Above, table);
}

// Negative values count from the pane's right edge, so the box stays clear of the margin and the
// scroll bar. With a margin of 8 and a scroll bar of 12, total_w is -20 and total_x is -110, which
// leaves the 90 of total_box_w between them.
int total_w(const G& g) { return -(margin(g) + Geometry::scrollbar_w(g)); }
int total_x(const G& g) { return total_w(g) - total_box_w; }
int total_y(const G& g) { return g.play_height + Geometry::footer_y(g); }

Ui::area playlist_total_box_area(const G& g) { return {playlist, total_x(g), total_y(g), total_w(g), Geometry::line_h(g)}; }
void playlist_total_box(const G& g) { Ui::box(g.ui, playlist_total_box_area(g), Api::Black); }

Ui::area playlist_total_text_area(const G& g) {
  // Ends half a gutter before the box does, rounded up: a gutter of 7 gives (7 + 1) / 2 = 4. The
  // text is right-aligned, so this is its gap to the box's edge.
  return {playlist, total_x(g), total_y(g) + Geometry::pad_h(g), total_w(g) - (Geometry::gutter_w(g) + 1) / 2,
          Geometry::text_h(g)};
}
void playlist_total_text(const G& g, Ui::text_style style, bool active, std::string_view text) {
  Ui::text(g.ui, playlist_total_text_area(g), Ui::alignment::Right, style, active, text);
}

// ---------------------------------------------------------------------------------------------
// The edit buttons

int edit_h(const G& g) { return Geometry::line_h(g) + 7; }

// The place i counts along the whole row, not within a group, and each group step adds a gap of 5.
// UNDO, group 3 and place 5, starts at margin + 5 * edit_button_w + 15, while DEL, CROP and WIPE
// share group 2 and touch.
Ui::area edit_area(const G& g, int group, int i) {
  return {edit, margin(g) + Dim::edit_button_w * i + 5 * group, -edit_h(g), Dim::edit_button_w, edit_h(g)};
}

namespace {
constexpr std::string_view edit_captions[] = {"TAG", "SEP", "DEL", "CROP", "WIPE", "UNDO", "SAVE", "LOAD"};  // by place
}  // namespace

bool edit_button(const G& g, int group, int i, std::string_view label, const Ui::key_spec& key,
                 std::optional<bool> state) {
  return row_button(g, edit_area(g, group, i), edit_captions, label, key, state);
}

bool tag_button(const G& g, std::optional<bool> state) { return edit_button(g, 0, 0, edit_captions[0], key_tag, state); }
bool sep_button(const G& g, std::optional<bool> state) { return edit_button(g, 1, 1, edit_captions[1], key_sep, state); }
bool del_button(const G& g, std::optional<bool> state) { return edit_button(g, 2, 2, edit_captions[2], key_del, state); }
bool crop_button(const G& g, std::optional<bool> state) { return edit_button(g, 2, 3, edit_captions[3], key_crop, state); }
bool wipe_button(const G& g, std::optional<bool> state) { return edit_button(g, 2, 4, edit_captions[4], key_wipe, state); }
bool undo_button(const G& g, std::optional<bool> state) { return edit_button(g, 3, 5, edit_captions[5], key_undo, state); }
bool save_button(const G& g, std::optional<bool> state) { return edit_button(g, 4, 6, edit_captions[6], key_save, state); }
bool load_button(const G& g, std::optional<bool> state) { return edit_button(g, 4, 7, edit_captions[7], key_load, state); }

namespace {
// Covers the visible button with the same group and place, so these numbers must follow a button
// that moves: TAG, WIPE, UNDO and SAVE have such a partner.
bool shifted(const G& g, int group, int i, const Ui::key_spec& key) {
  return Ui::invisible_button(g.ui, edit_area(g, group, i), {Api::modifier::Shift}, key, true);
}
}  // namespace

bool tag_add_button(const G& g) { return shifted(g, 0, 0, key_tag2); }
bool dedupe_button(const G& g) { return shifted(g, 2, 4, key_dedupe); }
bool redo_button(const G& g) { return shifted(g, 3, 5, key_redo); }
bool save_view_button(const G& g) { return shifted(g, 4, 6, key_save2); }
// Has no area, and del_button does not test key_del2, so a caller must ask both.
bool del_button_alt(const G& g) { return key_test(g, key_del2); }

// ---------------------------------------------------------------------------------------------
// Key tests

bool enlarge_text_key(const G& g) { return key_test(g, key_textup); }
bool reduce_text_key(const G& g) { return key_test(g, key_textdn); }
bool enlarge_grid_key(const G& g) { return key_test(g, key_gridup); }
bool reduce_grid_key(const G& g) { return key_test(g, key_griddn); }
bool enlarge_popup_key(const G& g) { return key_test(g, key_popupup); }
bool reduce_popup_key(const G& g) { return key_test(g, key_popupdn); }
bool enlarge_scale_key(const G& g) { return key_test(g, key_scaleup); }
bool reduce_scale_key(const G& g) { return key_test(g, key_scaledn); }
bool cut_key(const G& g) { return key_test(g, key_cut); }
bool copy_key(const G& g) { return key_test(g, key_copy); }
bool paste_key(const G& g) { return key_test(g, key_paste); }
bool focus_next_key(const G& g) { return key_test(g, key_next); }
bool focus_prev_key(const G& g) { return key_test(g, key_prev); }
bool queue_key(const G& g) { return key_test(g, key_queue); }

}  // namespace Layout
