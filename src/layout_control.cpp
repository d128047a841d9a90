/*
 * Lays out and draws the player's control pane: time display, visual area, tickers, seek and
 * volume bars, transport and mode buttons, the right-hand column and the cover popup. Small
 * position functions feed functions that build rectangles, and the drawing, button and mouse calls
 * hand those rectangles to Ui, so a part and its hit area move together. No state is kept here;
 * sizes and open panes are read from g, and clicks, drags and new bar values go back to the
 * caller. Negative positions count from the pane's right or bottom edge, so those parts follow a
 * resize.
 */
#include "layout.hpp"

#include <algorithm>

namespace Layout {

namespace {

constexpr int control = Pane::control;
// Pitch of the display's slots: one digit plus the gap after it. Slot 5, just past the last
// digit's slot, is also the anchor from which the visual area and the cover are placed.
constexpr int lcd_step = Dim::lcd_w + Dim::lcd_gap;
constexpr int mode_step = 35;
// How far a mode label sticks out on each side of its button. With a mode_w of 25 it is (35 - 2 -
// 25) / 2 = 4, giving a label 33 wide in a step of 35. With a mode_w of 24 the division rounds
// down to 4 again and the label is 32 wide.
constexpr int mode_label_spill = (mode_step - 2 - Dim::mode_w) / 2;

using Geometry::indicator_w;
using Geometry::label_h;
using Geometry::margin;

// Labelled buttons show their glyph or label 10 high, lit in the palette's lamp green.
constexpr int glyph_h = 10;

constexpr std::string_view power_text = "POWER";

bool labelled_button(const G& g, const Ui::area& a, std::string_view label, const Ui::key_spec& key, bool active,
                     std::optional<bool> state) {
  return Ui::labeled_button(g.ui, a, false, glyph_h, Ui::active_color(g.ui), label, key, active, state);
}

void lamp(const G& g, const Ui::area& a, bool lit) { Ui::indicator(g.ui, Api::Green, a, lit); }
void shadow(const G& g, const Ui::area& a) { Ui::box(g.ui, a, Api::Black); }
// The right-hand column's labels share one size, as a row's do.
void shown_column_label(const G& g, const Ui::area& a, std::string_view text) {
  // These three texts are measured together to give the column its one label size. A further label
  // in this column has to join the array, or the shared height is worked out without it.
  const std::string_view column[] = {power_text, Member::playlist.label, Member::library.label};
  row_label(g, a, row_label_h(g, Dim::shown_w, label_h(g), column), text);
}
bool clicked(const G& g, const Ui::area& a) { return Ui::mouse(g.ui, a, Api::button::Left); }
bool right_clicked(const G& g, const Ui::area& a) { return Ui::mouse(g.ui, a, Api::button::Right); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared positions

int shown_x(const G& g) { return -(margin(g) + Dim::shown_w); }
// Centres the lamp on the column, then moves it one unit right: for a button 25 wide and a lamp 5
// wide the offset is 20 / 2 + 1 = 11.
int shown_indicator_x(const G& g) { return shown_x(g) + (Dim::shown_w - indicator_w(g)) / 2 + 1; }
int power_y(const G& g) { return margin(g); }
// Left edge of display slot i. With a margin of 5 and a step of 13, slot 2 starts at 5 + 4 + 26 =
// 35.
int lcd_x(const G& g, int i) { return margin(g) + 4 + lcd_step * i; }
int lcd_y(const G& g) { return margin(g) + 14; }
int visual_x(const G& g) { return lcd_x(g, 5) + 28; }
int visual_y(const G& g) { return margin(g) + 4; }
// A negative width is not a length but a distance kept from the pane's right edge, so the visual
// area widens with the pane. Arithmetic that needs a real width can't use this value as it stands.
int visual_w(const G&) { return -102; }
int visual_h(const G&) { return 40; }
// The graph has no geometry of its own: it takes all four values from the visual area, so a change
// to visual_x, visual_y, visual_w or visual_h moves it too.
int graph_x(const G& g) { return visual_x(g); }
int graph_y(const G& g) { return visual_y(g); }
int graph_w(const G& g) { return visual_w(g); }
int graph_h(const G& g) { return visual_h(g); }
// Ten units right of visual_x (38 against 28 past slot 5), with the visual area's y and height but
// a fixed width of 80.
int cover_x(const G& g) { return lcd_x(g, 5) + 38; }
int cover_y(const G& g) { return visual_y(g); }
int cover_w(const G&) { return 80; }
int cover_h(const G& g) { return visual_h(g); }
int info_w(const G&) { return -55; }
int info_h(const G&) { return -52; }
int info_margin(const G&) { return 4; }
int volume_x(const G&) { return -86; }
int volume_y(const G& g) { return visual_y(g); }
int mute_x(const G&) { return -90; }
int mute_y(const G& g) { return margin(g) + 46; }
int prop_y(const G&) { return -102; }
int prop_h(const G&) { return 13; }
int ticker_y(const G&) { return -87; }
int ticker_h(const G&) { return 16; }
int seek_y(const G&) { return -68; }
int seek_h(const G&) { return 14; }
int color_y(const G& g) { return margin(g) + 44; }
// Mode buttons are counted from the right: slot 0 is nearest the edge and each higher slot lies 35
// further left. With a margin of 5 and a mode_w of 25, slots 0, 1 and 2 start at -30, -65 and
// -100.
int mode_x(const G& g, int i) { return -(margin(g) + Dim::mode_w + mode_step * i); }
int mode_y(const G&) { return -30; }

// Turns a button's left edge x into the left edge of its lamp. Left insets by 4, Centre follows
// the same rule as the right-hand column's lamp, and Right fixes the lamp's far side at x + 21, so
// a lamp 5 wide starts at x + 16. The 21 does not follow Dim::mode_w, so a new button width means
// checking it.
int mode_indicator_x(const G& g, int x, lamp_side side) {
  switch (side) {
    case lamp_side::Left: return x + 4;
    case lamp_side::Centre: return x + (Dim::mode_w - indicator_w(g)) / 2 + 1;
    case lamp_side::Right: return x + 21 - indicator_w(g);
  }
  // Reached when side matches none of the three cases; the lamp then lines up with the button's
  // left edge.
  return x;
}

// ---------------------------------------------------------------------------------------------
// The pane and the right-hand column

void control_pane(const G& g) {
  // The pane's x is taken from Geometry::playlist_x, so a change there shifts everything placed in
  // this pane.
  Ui::pane(g.ui, control, {Geometry::playlist_x(g), 0, Geometry::control_w(g), Geometry::control_h(g)});
}

Ui::area power_area(const G& g) { return {control, shown_x(g), power_y(g), Dim::shown_w, Dim::power_h}; }
bool power_button(const G& g, std::optional<bool> state) {
  return Ui::button(g.ui, power_area(g), key_quit, true, state);
}
bool minimize_button(const G& g) {
  // Lies on exactly the rectangle of power_button and draws nothing of its own; the Shift modifier
  // and key_min are what set it apart. Moving power_area therefore moves both actions.
  return Ui::invisible_button(g.ui, power_area(g), {Api::modifier::Shift}, key_min, true);
}
Ui::area power_label_area(const G& g) { return {control, shown_x(g), margin(g) + 25, Dim::shown_w, label_h(g)}; }
void power_label(const G& g) { shown_column_label(g, power_label_area(g), power_text); }
Ui::area power_shadow_area(const G& g) {
  // Starts at the button's own corner and is one unit wider and two taller, so it belongs beneath
  // the button and shows as an edge at the right and bottom.
  return {control, shown_x(g), margin(g), Dim::shown_w + 1, Dim::power_h + 2};
}
void power_shadow(const G& g) { shadow(g, power_shadow_area(g)); }

Ui::area shown_indicator_area(const G& g, int y) {
  // y is the top of the button the lamp belongs to, and the lamp sits above it with one unit
  // between. For y = 60 and a lamp 5 high it starts at 54 and ends at 59.
  return {control, shown_indicator_x(g), y - indicator_w(g) - 1, indicator_w(g), indicator_w(g)};
}
void shown_indicator(const G& g, int y, bool lit) { lamp(g, shown_indicator_area(g, y), lit); }
Ui::area shown_button_area(const G& g, int y) { return {control, shown_x(g), y, Dim::shown_w, Dim::shown_h}; }
bool shown_button(const G& g, int y, const Ui::key_spec& key, std::optional<bool> state) {
  return Ui::button(g.ui, shown_button_area(g, y), key, true, state);
}
Ui::area shown_label_area(const G& g, int y) { return {control, shown_x(g), y + 14, Dim::shown_w, label_h(g)}; }
void shown_label(const G& g, int y, std::string_view text) { shown_column_label(g, shown_label_area(g, y), text); }
Ui::area shown_shadow_area(const G& g, int y) { return {control, shown_x(g), y, Dim::shown_w, Dim::shown_h + 1}; }
void shown_shadow(const G& g, int y) { shadow(g, shown_shadow_area(g, y)); }

// For the playlist and library members, slot is the button's y position in the pane. The transport
// and mode members use the same field as an index along a row, so their slots can't be mixed.
void playlist_indicator(const G& g, bool lit) { shown_indicator(g, Member::playlist.slot, lit); }
bool playlist_button(const G& g, std::optional<bool> state) {
  return shown_button(g, Member::playlist.slot, Member::playlist.key, state);
}
void playlist_label(const G& g) { shown_label(g, Member::playlist.slot, Member::playlist.label); }
void playlist_shadow(const G& g) { shown_shadow(g, Member::playlist.slot); }
void library_indicator(const G& g, bool lit) { shown_indicator(g, Member::library.slot, lit); }
bool library_button(const G& g, std::optional<bool> state) {
  return shown_button(g, Member::library.slot, Member::library.key, state);
}
void library_label(const G& g) { shown_label(g, Member::library.slot, Member::library.label); }
void library_shadow(const G& g) { shown_shadow(g, Member::library.slot); }
bool library_side_key(const G& g) { return Ui::key(g.ui, key_side, true); }

// ---------------------------------------------------------------------------------------------
// The display

Ui::area info_area(const G& g) { return {control, margin(g), margin(g), info_w(g), info_h(g)}; }
void info_box(const G& g) { shadow(g, info_area(g)); }
void info_refl(const G& g) { Ui::mouse_focus(g.ui, info_area(g), Geometry::control_h(g) - 52, 48, 0); }

// The sign and the minute digits fill slots 0 to 2 at the normal pitch. The colon starts at slot 3
// but is narrow, so the first seconds digit starts 7 units later in that same slot, and the second
// one carries the same shift from slot 4. A change to the 7 must be made in both seconds cells to
// keep their spacing.
Ui::area lcd_area(const G& g, lcd_cell cell) {
  switch (cell) {
    case lcd_cell::Sign: return {control, lcd_x(g, 0), lcd_y(g), Dim::lcd_w, Dim::lcd_h};
    case lcd_cell::Min1: return {control, lcd_x(g, 1), lcd_y(g), Dim::lcd_w, Dim::lcd_h};
    case lcd_cell::Min2: return {control, lcd_x(g, 2), lcd_y(g), Dim::lcd_w, Dim::lcd_h};
    case lcd_cell::Colon: return {control, lcd_x(g, 3), lcd_y(g), Dim::colon_w, Dim::lcd_h};
    case lcd_cell::Sec1: return {control, lcd_x(g, 3) + 7, lcd_y(g), Dim::lcd_w, Dim::lcd_h};
    case lcd_cell::Sec2: return {control, lcd_x(g, 4) + 7, lcd_y(g), Dim::lcd_w, Dim::lcd_h};
  }
  // A cell value outside the six cases gives a default area, not a place on the display.
  return {};
}
void lcd_sign(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Sign), c); }
void lcd_min1(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Min1), c); }
void lcd_min2(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Min2), c); }
void lcd_colon(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Colon), c); }
void lcd_sec1(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Sec1), c); }
void lcd_sec2(const G& g, char c) { Ui::lcd(g.ui, lcd_area(g, lcd_cell::Sec2), c); }
// One rectangle serves the whole display, so a click doesn't tell which cell was hit.
Ui::area lcd_button_area(const G& g) { return {control, lcd_x(g, 0), lcd_y(g), lcd_x(g, 4) + 4, Dim::lcd_h}; }
bool lcd_button(const G& g) { return clicked(g, lcd_button_area(g)); }

// Spans 8 to 28 past slot 5, which ends exactly at visual_x, so this button and the visual area
// meet without overlapping.
Ui::area visual_button_area(const G& g) { return {control, lcd_x(g, 5) + 8, margin(g) + 4, 20, 40}; }
bool visual_button(const G& g) { return clicked(g, visual_button_area(g)); }
Ui::area visual_indicator_area(const G& g, int i) {
  // Marks are 4 square and 8 apart. Inside the button's height of 40 there is room for i from 0 to
  // 4: the last starts 32 down and ends at 36.
  return {control, lcd_x(g, 5) + 20, margin(g) + 4 + 8 * i, 4, 4};
}
void visual_indicator(const G& g, int i) { Ui::box(g.ui, visual_indicator_area(g, i), Ui::text_color(g.ui)); }
bool visual_key(const G& g) { return Ui::key(g.ui, key_visual, true); }

Ui::area graph_area(const G& g) { return {control, graph_x(g), graph_y(g), graph_w(g), graph_h(g)}; }
Ui::drag_status_result graph_drag(const G& g, Api::point step) { return Ui::drag(g.ui, graph_area(g), step); }
// Watches the same rectangle as graph_drag, so a press on the graph concerns both calls.
bool novisual_button(const G& g) { return clicked(g, graph_area(g)); }
Ui::area cover_area(const G& g) { return {control, cover_x(g), cover_y(g), cover_w(g), cover_h(g)}; }
void cover(const G& g, const Api::texture& image) {
  // Crop fills the fixed strip beside the display, whereas the popup uses Whole for the same kind
  // of texture.
  Ui::image(g.ui, cover_area(g), Ui::Fit::Crop{Api::orientation::Vertical}, image);
}

Ui::area fps_text_area(const G& g) { return {control, -142, margin(g) + 4, Dim::fps_w, 12}; }
void fps_text(const G& g, Ui::text_style style, bool active, std::string_view text) {
  Ui::text(g.ui, fps_text_area(g), Ui::alignment::Left, style, active, text);
}
bool fps_key(const G& g) { return Ui::key(g.ui, key_fps, true); }
bool sdf_key(const G& g) { return Ui::key(g.ui, key_sdf, true); }
Ui::area prop_text_area(const G& g) { return {control, margin(g) + info_margin(g), prop_y(g), -90, prop_h(g)}; }
void prop_text(const G& g, Ui::text_style style, bool active, std::string_view text) {
  Ui::text(g.ui, prop_text_area(g), Ui::alignment::Left, style, active, text);
}
// The extents -90 and -87 repeat the values of mute_x and ticker_y, which bound this area at the
// right and below. They are separate literals, so moving either neighbour means changing them here
// as well.
Ui::area color_button_area(const G& g) { return {control, margin(g), color_y(g), -90, -87}; }
bool color_button(const G& g) { return clicked(g, color_button_area(g)); }
Ui::area title_ticker_area(const G& g) { return {control, margin(g) + 4, ticker_y(g), -59, ticker_h(g)}; }
void title_ticker(const G& g, std::string_view text) { Ui::ticker(g.ui, title_ticker_area(g), text); }
Ui::area seek_bar_area(const G& g) { return {control, margin(g) + 2, seek_y(g), -59, seek_h(g)}; }
double seek_bar(const G& g, double fraction) { return Ui::progress_bar(g.ui, seek_bar_area(g), fraction); }

// ---------------------------------------------------------------------------------------------
// Volume and mute

Ui::area volume_bar_area(const G& g) { return {control, volume_x(g), volume_y(g), Dim::volume_w, Dim::volume_h}; }
double volume_bar(const G& g, double fraction) { return Ui::volume_bar(g.ui, volume_bar_area(g), fraction); }
// Covers the full control pane, not just the bar, so the wheel works wherever the pointer is over
// the pane.
Ui::area volume_wheel_area(const G& g) { return {control, 0, 0, Geometry::control_w(g), Geometry::control_h(g)}; }
std::pair<float, float> volume_wheel(const G& g) { return Ui::wheel(g.ui, volume_wheel_area(g)); }
Ui::area mute_area(const G& g) { return {control, mute_x(g), mute_y(g), Dim::mute_w, Dim::mute_h}; }
Ui::area mute_text_area(const G& g) { return {control, mute_x(g), mute_y(g), Dim::mute_w, label_h(g)}; }
void mute_text(const G& g, const Api::color& c, Ui::text_style style, bool active, std::string_view text) {
  Ui::color_text(g.ui, mute_text_area(g), Ui::alignment::Center, c, style, active, text);
}
// Nothing is drawn here; mute_text supplies what is seen, at the top of the same rectangle.
// mute_drag watches that rectangle too, so it takes both clicks and drags.
bool mute_button(const G& g) { return Ui::invisible_button(g.ui, mute_area(g), {}, key_mute, true); }
Ui::drag_status_result mute_drag(const G& g, Api::point step) { return Ui::drag(g.ui, mute_area(g), step); }
bool volup_key(const G& g, bool active) { return Ui::key(g.ui, key_volup, active); }
bool voldown_key(const G& g, bool active) { return Ui::key(g.ui, key_voldn, active); }

// ---------------------------------------------------------------------------------------------
// Transport and mode buttons

Ui::area control_button_area(const G& g, int i) {
  // Transport buttons are counted from the left and touch each other, since the step equals the
  // width. With a margin of 5 and a width of 46, slot 2 starts at 5 + 92 = 97. The row hangs from
  // the bottom edge through transport_top.
  return {control, margin(g) + Dim::transport_w * i, -Dim::transport_top, Dim::transport_w, Dim::transport_h};
}
bool control_button(const G& g, int i, std::string_view label, const Ui::key_spec& key, bool active,
                    std::optional<bool> state) {
  return labelled_button(g, control_button_area(g, i), label, key, active, state);
}

namespace {
// Slot, label and key come from the one member record, so a button's place and shortcut are
// changed there and not in the wrappers below.
bool transport(const G& g, const member& m, bool active, std::optional<bool> state) {
  return control_button(g, m.slot, m.label, m.key, active, state);
}
}  // namespace

bool bwd_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::bwd, active, state);
}
bool play_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::play, active, state);
}
bool pause_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::pause, active, state);
}
bool stop_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::stop, active, state);
}
bool fwd_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::fwd, active, state);
}
bool eject_button(const G& g, bool active, std::optional<bool> state) {
  return transport(g, Member::eject, active, state);
}
// One unit left of the first button, and three units wider and five taller than the six.
Ui::area button_shadow_area(const G& g) {
  // Starting one unit early and being three wider leaves two units showing past the last button.
  // The 6 is the number of buttons in the row and has to change with it.
  return {control, margin(g) - 1, -Dim::transport_top, 6 * Dim::transport_w + 3, Dim::transport_h + 5};
}
void button_shadow(const G& g) { shadow(g, button_shadow_area(g)); }
bool start_stop_key(const G& g, bool active) { return Ui::key(g.ui, key_startstop, active); }
bool rw_key(const G& g, bool active) { return Ui::key(g.ui, key_rw, active); }
bool ff_key(const G& g, bool active) { return Ui::key(g.ui, key_ff, active); }

Ui::area mode_indicator_area(const G& g, int i, lamp_side side) {
  // The lamp's lower side lands at -31 whatever its size, one unit above the buttons' top at -30:
  // a lamp 5 high starts at -36.
  return {control, mode_indicator_x(g, mode_x(g, i), side), -(indicator_w(g) + 31), indicator_w(g), indicator_w(g)};
}
void mode_indicator(const G& g, int i, lamp_side side, bool lit) { lamp(g, mode_indicator_area(g, i, side), lit); }
Ui::area mode_button_area(const G& g, int i) { return {control, mode_x(g, i), mode_y(g), Dim::mode_w, Dim::mode_h}; }
bool mode_button(const G& g, int i, const Ui::key_spec& key, bool active, std::optional<bool> state) {
  return Ui::button(g.ui, mode_button_area(g, i), key, active, state);
}
// As wide as the row's step allows, less a unit on each side, and centred under the button.
Ui::area mode_label_area(const G& g, int i) {
  return {control, mode_x(g, i) - mode_label_spill, -16, Dim::mode_w + 2 * mode_label_spill, label_h(g)};
}
void mode_label(const G& g, int i, std::string_view text) {
  // The row's labels are sized together, and the area's width is the same for each i, so the three
  // calls arrive at one height. A new mode label must be added here to take part in that.
  const std::string_view row[] = {Member::shuffle.label, Member::repeat.label, Member::loop.label};
  row_label(g, mode_label_area(g, i), row_label_h(g, mode_label_area(g, i).w, label_h(g), row), text);
}
// Same corner and width as the button but one unit taller, so just the bottom row is left showing
// once the button lies over it.
Ui::area mode_shadow_area(const G& g, int i) { return {control, mode_x(g, i), mode_y(g), Dim::mode_w, Dim::mode_h + 1}; }
void mode_shadow(const G& g, int i) { shadow(g, mode_shadow_area(g, i)); }

namespace {
// k picks an entry of the member's own lamp list, which says on which side that lamp sits. Shuffle
// asks for entry 0, repeat and loop for 0 and 1, so their lists need at least that many entries.
void mode_lamp(const G& g, const member& m, std::size_t k, bool lit) { mode_indicator(g, m.slot, m.lamps.at(k), lit); }
bool mode(const G& g, const member& m, bool active, std::optional<bool> state) {
  return mode_button(g, m.slot, m.key, active, state);
}
}  // namespace

void shuffle_indicator(const G& g, bool lit) { mode_lamp(g, Member::shuffle, 0, lit); }
bool shuffle_button(const G& g, bool active, std::optional<bool> state) {
  return mode(g, Member::shuffle, active, state);
}
void shuffle_label(const G& g) { mode_label(g, Member::shuffle.slot, Member::shuffle.label); }
void shuffle_shadow(const G& g) { mode_shadow(g, Member::shuffle.slot); }
void repeat_indicator1(const G& g, bool lit) { mode_lamp(g, Member::repeat, 0, lit); }
void repeat_indicator2(const G& g, bool lit) { mode_lamp(g, Member::repeat, 1, lit); }
bool repeat_button(const G& g, bool active, std::optional<bool> state) {
  return mode(g, Member::repeat, active, state);
}
void repeat_label(const G& g) { mode_label(g, Member::repeat.slot, Member::repeat.label); }
void repeat_shadow(const G& g) { mode_shadow(g, Member::repeat.slot); }
void loop_indicator1(const G& g, bool lit) { mode_lamp(g, Member::loop, 0, lit); }
void loop_indicator2(const G& g, bool lit) { mode_lamp(g, Member::loop, 1, lit); }
bool loop_button(const G& g, bool active, std::optional<bool> state) { return mode(g, Member::loop, active, state); }
void loop_label(const G& g) { mode_label(g, Member::loop.slot, Member::loop.label); }
void loop_shadow(const G& g) { mode_shadow(g, Member::loop.slot); }

// ---------------------------------------------------------------------------------------------
// Context areas

Ui::area info_context_area(const G& g) { return {control, margin(g), margin(g), margin(g) - 82, -66}; }
bool info_context(const G& g) { return right_clicked(g, info_context_area(g)); }
Ui::area shown_context_area(const G& g) { return {control, margin(g) - 55, margin(g), -margin(g), -52}; }
bool shown_context(const G& g) { return right_clicked(g, shown_context_area(g)); }
// Runs from the top of the transport row down to the bottom edge and across the pane between the
// margins, so the mode buttons at the right share this context area with the transport.
Ui::area control_context_area(const G& g) { return {control, margin(g), -Dim::transport_top, -margin(g), -1}; }
bool control_context(const G& g) { return right_clicked(g, control_context_area(g)); }
Ui::area seek_context_area(const G& g) { return {control, margin(g), seek_y(g), -(margin(g) + 55), seek_h(g)}; }
bool seek_context(const G& g) { return right_clicked(g, seek_context_area(g)); }
// Reuses the bar's rectangle, so a right click and the bar itself can't drift apart.
Ui::area volume_context_area(const G& g) { return volume_bar_area(g); }
bool volume_context(const G& g) { return right_clicked(g, volume_context_area(g)); }

// ---------------------------------------------------------------------------------------------
// Cover popup

bool cover_popup_open(const G& g) { return clicked(g, cover_area(g)); }

// Side of the square that the cover popup's picture must fit. It is the smallest of the configured
// size, the free width and the free height, and never below 0. With popup_size 500, a 475 by 150
// control pane, margins of 20, a 15 high line and both other panes closed, the candidates are 500,
// 435 and 95, so the answer is 95.
int cover_popup_w(const G& g) {
  const int pm = Geometry::popup_margin(g);
  // An open library adds its width here and an open playlist adds its height below, so opening or
  // closing either can change the popup's size.
  const int w = Geometry::control_w(g) + (g.lib_open ? g.lib_width : 0) - 2 * pm;
  // One line is held back for the text under the picture; cover_popup adds the same line_h again.
  const int h = Geometry::control_h(g) + (g.play_open ? g.play_height : 0) - Geometry::line_h(g) - 2 * pm;
  return std::max(0, std::min({g.popup_size, w, h}));
}

Api::point cover_popup_image_size(const G& g, Api::point picture) {
  const int s = cover_popup_w(g);
  // Fits the picture into the square and keeps just the resulting drawn size, which can be smaller
  // than the square in one direction.
  Ui::fitted f = Ui::fit_size({s, s}, Ui::Fit::Whole{}, picture);
  return {f.dw, f.dh};
}

Api::point cover_popup_image_size(const G& g, const Api::texture& image) {
  return cover_popup_image_size(g, Api::Image::size(image));
}

Ui::area cover_popup(const G& g, int x, int y, int iw, int ih) {
  // ih is the picture's height alone. The added line_h is the row that cover_popup_image leaves
  // free and cover_popup_text writes in.
  return Ui::popup(g.ui, x, y, iw, ih + Geometry::line_h(g), Geometry::popup_margin(g));
}

void cover_popup_image(const G& g, const Ui::area& inner, const Api::texture& image) {
  Ui::area a = inner;
  // Clamped at 0 because a popup shorter than one line would give a negative height, and negative
  // extents are read as distances from an edge.
  a.h = std::max(0, inner.h - Geometry::line_h(g));
  Ui::image(g.ui, a, Ui::Fit::Whole{}, image);
}

void cover_popup_text(const G& g, const Ui::area& inner, int ih, std::string_view text) {
  // ih must be the picture height that was given to cover_popup, or the text leaves its reserved
  // row.
  Ui::ticker(g.ui, {inner.pane, inner.x, inner.y + ih + Geometry::pad_h(g), inner.w, Geometry::text_h(g)}, text);
}

}  // namespace Layout
