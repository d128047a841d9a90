// Where every on-screen element goes and which key triggers it. An element is a function of the
// geometry (taken first) and of the values that only its controller knows (a character, a
// fraction, a text, a button's current value); it answers a number or an area, or calls one
// toolkit widget on its area and answers what the widget answers. Controllers compute no
// coordinates themselves, and nothing here keeps state. The key bindings and the labelled
// members are immutable values built before `main`. Main thread only.
//
// Every `..._area` function is the rectangle of the element of that name, in its pane's
// coordinates (`Ui::area`: a negative x or y counts from the pane's far edge, a negative w or h
// ends that many units short of it).
//
// Sections, each with its file:
//   [SECTION] Key bindings                              this header
//   [SECTION] Panes, fixed dimensions, tables, menus    layout.cpp
//   [SECTION] Labelled members                          this header
//   [SECTION] Control pane                              layout_control.cpp
//   [SECTION] Control pane context areas                layout_control.cpp
//   [SECTION] Cover popup                               layout_control.cpp
//   [SECTION] Playlist and edit panes                   layout_playlist.cpp
//   [SECTION] Browser, view and log panes               layout_browser.cpp
//   [SECTION] Library view panes                        layout_views.cpp
//   [SECTION] File selector                             layout_filesel.cpp
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "data.hpp"
#include "filesel.hpp"
#include "table.hpp"
#include "geometry.hpp"
#include "ui.hpp"

namespace Layout {

using G = Geometry::t;

// =============================================================================================
// [SECTION] Key bindings
// A binding fires only with exactly its modifiers held. Character keys carry the code of the
// upper-case letter or of the printed symbol; `Api` maps them to physical keys ('+' is the '='
// key) and turns `Command` into the platform's command key. Defined inline here, so that they
// are built before any value of a file that includes this header.

inline Ui::key_spec plain(int ch) { return {{}, Api::key::Char(ch)}; }
inline Ui::key_spec cmd(int ch) { return {{Api::modifier::Command}, Api::key::Char(ch)}; }
inline Ui::key_spec shiftcmd(int ch) { return {{Api::modifier::Shift, Api::modifier::Command}, Api::key::Char(ch)}; }

// Never fires; a menu entry with it shows no shortcut.
inline const Ui::key_spec nokey{};

// Player and special keys, without Command.
inline const Ui::key_spec key_bwd = plain('Z');
inline const Ui::key_spec key_play = plain('X');
inline const Ui::key_spec key_pause = plain('C');
inline const Ui::key_spec key_stop = plain('V');
inline const Ui::key_spec key_fwd = plain('B');
inline const Ui::key_spec key_eject = plain('N');
inline const Ui::key_spec key_startstop = plain(' ');
inline const Ui::key_spec key_loop = plain('L');
inline const Ui::key_spec key_repeat = plain('R');
inline const Ui::key_spec key_shuffle = plain('S');
inline const Ui::key_spec key_mute = plain('0');
inline const Ui::key_spec key_volup = plain('+');
inline const Ui::key_spec key_voldn = plain('-');
inline const Ui::key_spec key_next{{}, Api::key::Tab};
inline const Ui::key_spec key_prev{{Api::modifier::Shift}, Api::key::Tab};
inline const Ui::key_spec key_del{{}, Api::key::Delete};
inline const Ui::key_spec key_del2{{}, Api::key::Backspace};
inline const Ui::key_spec key_sep{{}, Api::key::Insert};
inline const Ui::key_spec key_rw{{}, Api::key::Arrow(Api::direction::Left)};
inline const Ui::key_spec key_ff{{}, Api::key::Arrow(Api::direction::Right)};
inline const Ui::key_spec key_ok{{}, Api::key::Return};
inline const Ui::key_spec key_overwrite{{Api::modifier::Shift}, Api::key::Return};
inline const Ui::key_spec key_cancel{{}, Api::key::Escape};
inline const Ui::key_spec key_folddir = plain(' ');  // Space also starts and stops playback
inline const Ui::key_spec key_rename = key_ok;
inline const Ui::key_spec key_rename2{{}, Api::key::Enter};

// Command keys.
inline const Ui::key_spec key_all = cmd('A');
inline const Ui::key_spec key_rev = cmd('B');
inline const Ui::key_spec key_copy = cmd('C');
inline const Ui::key_spec key_search = cmd('F');
inline const Ui::key_spec key_invert = cmd('I');
inline const Ui::key_spec key_crop = cmd('K');
inline const Ui::key_spec key_lib = cmd('L');
inline const Ui::key_spec key_side = shiftcmd('L');
inline const Ui::key_spec key_queue = cmd('M');
inline const Ui::key_spec key_none = cmd('N');
inline const Ui::key_spec key_load = cmd('O');
inline const Ui::key_spec key_pl = cmd('P');
inline const Ui::key_spec key_quit = cmd('Q');
inline const Ui::key_spec key_min = shiftcmd('Q');
inline const Ui::key_spec key_rescan = cmd('R');
inline const Ui::key_spec key_rescan2 = shiftcmd('R');
inline const Ui::key_spec key_save = cmd('S');
inline const Ui::key_spec key_save2 = shiftcmd('S');
inline const Ui::key_spec key_tag = cmd('T');
inline const Ui::key_spec key_tag2 = shiftcmd('T');
inline const Ui::key_spec key_fps = cmd('U');
inline const Ui::key_spec key_sdf = shiftcmd('U');
inline const Ui::key_spec key_paste = cmd('V');
inline const Ui::key_spec key_wipe = cmd('W');
inline const Ui::key_spec key_dedupe = shiftcmd('W');
inline const Ui::key_spec key_cut = cmd('X');
inline const Ui::key_spec key_visual = cmd('Y');
inline const Ui::key_spec key_libcover = shiftcmd('Y');
inline const Ui::key_spec key_undo = cmd('Z');
inline const Ui::key_spec key_redo = shiftcmd('Z');
inline const Ui::key_spec key_textup = cmd('+');
inline const Ui::key_spec key_textdn = cmd('-');
inline const Ui::key_spec key_gridup = shiftcmd('+');
inline const Ui::key_spec key_griddn = shiftcmd('-');
inline const Ui::key_spec key_popupup = cmd(']');
inline const Ui::key_spec key_popupdn = cmd('[');
inline const Ui::key_spec key_scaleup = shiftcmd(']');
inline const Ui::key_spec key_scaledn = shiftcmd('[');

// Commands without a shortcut: each is `nokey`, named for the command it serves.
inline const Ui::key_spec key_padup = nokey;
inline const Ui::key_spec key_paddn = nokey;
inline const Ui::key_spec key_color = nokey;
inline const Ui::key_spec key_reorder = nokey;
inline const Ui::key_spec key_export = nokey;
inline const Ui::key_spec key_clear = nokey;
inline const Ui::key_spec key_clearhist = nokey;
inline const Ui::key_spec key_addroot = nokey;
inline const Ui::key_spec key_remove = nokey;
inline const Ui::key_spec key_createpl = nokey;
inline const Ui::key_spec key_reversedir = nokey;
inline const Ui::key_spec key_createvl = nokey;

// =============================================================================================
// [SECTION] Panes, fixed dimensions, tables, menus

// The indices that `Ui::pane` registers and every area names.
namespace Pane {
inline constexpr int control = 0;
inline constexpr int playlist = 1;
inline constexpr int edit = 2;  // the bar under the playlist
inline constexpr int browser = 3;
inline constexpr int left = 4;   // the upper-left view
inline constexpr int right = 5;  // the right view
inline constexpr int lower = 6;  // the lower view
inline constexpr int log = 6;    // covers the whole view area while a log is shown
inline constexpr int info = 7;   // the library's information bar
inline constexpr int directories = 8;
inline constexpr int files = 9;
}  // namespace Pane

// Element sizes that no setting changes (logical units).
namespace Dim {
inline constexpr int shown_w = 35;  // the PLAYLIST and LIBRARY toggles
inline constexpr int shown_h = 12;
inline constexpr int power_h = 22;
inline constexpr int volume_w = 27;
inline constexpr int volume_h = 50;
inline constexpr int mute_w = 22;
inline constexpr int mute_h = 15;
inline constexpr int lcd_w = 14;  // a seven-segment cell
inline constexpr int lcd_h = 20;
inline constexpr int lcd_gap = 3;
inline constexpr int colon_w = 4;
inline constexpr int fps_w = 40;
inline constexpr int transport_w = 39;
inline constexpr int transport_h = 30;
inline constexpr int transport_top = 38;  // above the pane's bottom
inline constexpr int mode_w = 25;         // also the view buttons
inline constexpr int mode_h = 12;
inline constexpr int edit_button_w = 27;
inline constexpr int scan_label_w = 32;
inline constexpr int library_button_w = 25;
}  // namespace Dim

// The configurations of the table and cover-grid widgets, from the geometry on every call. Every
// element that draws, hit-tests or marks drops on a table builds its configuration here, with the
// same arguments as the widget it belongs to.
Ui::config rich_table(const G& g, bool hscroll, bool heading);
Ui::grid_config grid_table(const G& g, int cell, bool heading);

// One frame of the open context menu at (x, y), with the geometry's popup margin, gutter, text
// height and vertical pad. The context-menu runner is its only caller.
Ui::menu_result menu(const G& g, int x, int y, const std::vector<Ui::menu_item>& items);

// Labels or button captions side by side share one text size: the largest at which each of the
// row's texts fits its label's width w, at most h.
int row_label_h(const G& g, int w, int h, std::span<const std::string_view> texts);
// A centred label at that size, centred in the height of its area too.
void row_label(const G& g, Ui::area a, int size, std::string_view text);
// A button of a row of equal buttons (in the inactive colour when lit), its caption at the size
// at which every caption of the row fits its face.
bool row_button(const G& g, const Ui::area& a, std::span<const std::string_view> row, std::string_view label,
                const Ui::key_spec& key, std::optional<bool> state);

// =============================================================================================
// [SECTION] Labelled members
// A family of like elements (toggles, transport buttons, mode buttons, ...) is one function over
// a slot; each named member fixes the slot, the label text and the key binding. The members'
// element functions below are the family's with these values.

// Where a lamp sits on a mode or view button.
enum class lamp_side { Left, Centre, Right };

struct member {
  int slot = 0;  // the family's row, index or position
  std::string_view label;
  Ui::key_spec key;
  std::vector<lamp_side> lamps{};  // of a button with lamps, first to last
};

namespace Member {
// Show buttons: the slot is the row's y.
inline const member playlist{57, "PLAYLIST", key_pl};
inline const member library{93, "LIBRARY", key_lib};
// Transport buttons: the index from the left.
inline const member bwd{0, "<<", key_bwd};
inline const member play{1, ">", key_play};
inline const member pause{2, "||", key_pause};
inline const member stop{3, "[]", key_stop};
inline const member fwd{4, ">>", key_fwd};
inline const member eject{5, "^", key_eject};
// Mode buttons: the index from the right.
inline const member shuffle{2, "SHUFFLE", key_shuffle, {lamp_side::Centre}};
inline const member repeat{1, "REPEAT", key_repeat, {lamp_side::Left, lamp_side::Right}};
inline const member loop{0, "LOOP", key_loop, {lamp_side::Left, lamp_side::Right}};
}  // namespace Member

// =============================================================================================
// [SECTION] Control pane
// Pane 0, 360 × 160 at the top of the control column, laid out from three anchors so that a
// change of margin moves whole groups: the right-hand column (power and pane toggles) hangs from
// the right edge, the display from the top-left corner, the transport and mode rows from the
// bottom edge.

// ---- Shared positions
int shown_x(const G& g);            // the right-hand column's left edge, from the right edge
int shown_indicator_x(const G& g);  // a toggle's lamp
int power_y(const G& g);
int lcd_x(const G& g, int i);  // seven-segment slot i (0 … 5)
int lcd_y(const G& g);
int visual_x(const G& g);
int visual_y(const G& g);
int visual_w(const G& g);
int visual_h(const G& g);
int graph_x(const G& g);
int graph_y(const G& g);
int graph_w(const G& g);
int graph_h(const G& g);
int cover_x(const G& g);
int cover_y(const G& g);
int cover_w(const G& g);
int cover_h(const G& g);
int info_w(const G& g);
int info_h(const G& g);
int info_margin(const G& g);
int volume_x(const G& g);
int volume_y(const G& g);
int mute_x(const G& g);
int mute_y(const G& g);
int prop_y(const G& g);
int prop_h(const G& g);
int ticker_y(const G& g);
int ticker_h(const G& g);
int seek_y(const G& g);
int seek_h(const G& g);
int color_y(const G& g);
int mode_x(const G& g, int i);  // mode button i's left edge, from the right edge (0: LOOP)
int mode_y(const G& g);
// A lamp's x on the mode button at x (negative: counted from the right edge, and it stays so).
int mode_indicator_x(const G& g, int x, lamp_side side);

// ---- The pane and the right-hand column
// Registers pane 0; call it first in the frame.
void control_pane(const G& g);
Ui::area power_area(const G& g);
bool power_button(const G& g, std::optional<bool> state);  // Command+Q; reports every click
bool minimize_button(const G& g);  // a click on the power area with exactly Shift, or Shift+Command+Q
Ui::area power_label_area(const G& g);
void power_label(const G& g);
Ui::area power_shadow_area(const G& g);
void power_shadow(const G& g);

// The pane toggles' family; y is the button's row.
Ui::area shown_indicator_area(const G& g, int y);
void shown_indicator(const G& g, int y, bool lit);
Ui::area shown_button_area(const G& g, int y);
bool shown_button(const G& g, int y, const Ui::key_spec& key, std::optional<bool> state);
Ui::area shown_label_area(const G& g, int y);
void shown_label(const G& g, int y, std::string_view text);
Ui::area shown_shadow_area(const G& g, int y);
void shown_shadow(const G& g, int y);

void playlist_indicator(const G& g, bool lit);
bool playlist_button(const G& g, std::optional<bool> state);
void playlist_label(const G& g);
void playlist_shadow(const G& g);
void library_indicator(const G& g, bool lit);
bool library_button(const G& g, std::optional<bool> state);
void library_label(const G& g);
void library_shadow(const G& g);
bool library_side_key(const G& g);

// ---- The display
Ui::area info_area(const G& g);  // the black screen; everything of the display lies on it
void info_box(const G& g);
void info_refl(const G& g);  // the hover light over it

enum class lcd_cell { Sign, Min1, Min2, Colon, Sec1, Sec2 };
Ui::area lcd_area(const G& g, lcd_cell cell);
void lcd_sign(const G& g, char c);
void lcd_min1(const G& g, char c);
void lcd_min2(const G& g, char c);
void lcd_colon(const G& g, char c);
void lcd_sec1(const G& g, char c);
void lcd_sec2(const G& g, char c);
Ui::area lcd_button_area(const G& g);
bool lcd_button(const G& g);  // a click on the time display

Ui::area visual_button_area(const G& g);
bool visual_button(const G& g);
Ui::area visual_indicator_area(const G& g, int i);
void visual_indicator(const G& g, int i);
bool visual_key(const G& g);

Ui::area graph_area(const G& g);
Ui::drag_status_result graph_drag(const G& g, Api::point step);
bool novisual_button(const G& g);  // a click on the graph
Ui::area cover_area(const G& g);
void cover(const G& g, const Api::texture& image);

Ui::area fps_text_area(const G& g);
void fps_text(const G& g, Ui::text_style style, bool active, std::string_view text);
bool fps_key(const G& g);
bool sdf_key(const G& g);
Ui::area prop_text_area(const G& g);
void prop_text(const G& g, Ui::text_style style, bool active, std::string_view text);  // the information line
Ui::area color_button_area(const G& g);
bool color_button(const G& g);  // a click on or around the information line
Ui::area title_ticker_area(const G& g);
void title_ticker(const G& g, std::string_view text);
Ui::area seek_bar_area(const G& g);
double seek_bar(const G& g, double fraction);

// ---- Volume and mute
Ui::area volume_bar_area(const G& g);
double volume_bar(const G& g, double fraction);
Ui::area volume_wheel_area(const G& g);
std::pair<float, float> volume_wheel(const G& g);  // anywhere over the pane
Ui::area mute_area(const G& g);
Ui::area mute_text_area(const G& g);
void mute_text(const G& g, const Api::color& c, Ui::text_style style, bool active, std::string_view text);
bool mute_button(const G& g);  // a click on the mute area without modifiers, or the mute key
Ui::drag_status_result mute_drag(const G& g, Api::point step);
bool volup_key(const G& g, bool active);
bool voldown_key(const G& g, bool active);

// ---- Transport and mode buttons
Ui::area control_button_area(const G& g, int i);
bool control_button(const G& g, int i, std::string_view label, const Ui::key_spec& key, bool active,
                    std::optional<bool> state);
bool bwd_button(const G& g, bool active, std::optional<bool> state);
bool play_button(const G& g, bool active, std::optional<bool> state);
bool pause_button(const G& g, bool active, std::optional<bool> state);
bool stop_button(const G& g, bool active, std::optional<bool> state);
bool fwd_button(const G& g, bool active, std::optional<bool> state);
bool eject_button(const G& g, bool active, std::optional<bool> state);
Ui::area button_shadow_area(const G& g);
void button_shadow(const G& g);
bool start_stop_key(const G& g, bool active);
bool rw_key(const G& g, bool active);
bool ff_key(const G& g, bool active);

Ui::area mode_indicator_area(const G& g, int i, lamp_side side);
void mode_indicator(const G& g, int i, lamp_side side, bool lit);
Ui::area mode_button_area(const G& g, int i);
bool mode_button(const G& g, int i, const Ui::key_spec& key, bool active, std::optional<bool> state);
Ui::area mode_label_area(const G& g, int i);
void mode_label(const G& g, int i, std::string_view text);
Ui::area mode_shadow_area(const G& g, int i);
void mode_shadow(const G& g, int i);

void shuffle_indicator(const G& g, bool lit);
bool shuffle_button(const G& g, bool active, std::optional<bool> state);
void shuffle_label(const G& g);
void shuffle_shadow(const G& g);
void repeat_indicator1(const G& g, bool lit);
void repeat_indicator2(const G& g, bool lit);
bool repeat_button(const G& g, bool active, std::optional<bool> state);
void repeat_label(const G& g);
void repeat_shadow(const G& g);
void loop_indicator1(const G& g, bool lit);
void loop_indicator2(const G& g, bool lit);
bool loop_button(const G& g, bool active, std::optional<bool> state);
void loop_label(const G& g);
void loop_shadow(const G& g);

// =============================================================================================
// [SECTION] Control pane context areas
// Whether a right click was released inside the area in this frame. Three open the control menu
// (control row, seek bar, volume bar), two the toggle menu (display, right-hand column).

Ui::area info_context_area(const G& g);
bool info_context(const G& g);
Ui::area shown_context_area(const G& g);
bool shown_context(const G& g);
Ui::area control_context_area(const G& g);
bool control_context(const G& g);
Ui::area seek_context_area(const G& g);
bool seek_context(const G& g);
Ui::area volume_context_area(const G& g);
bool volume_context(const G& g);

// =============================================================================================
// [SECTION] Cover popup
// A large cover with one line of text under it, at the pointer, as big as the user's popup size
// allows within the window.

bool cover_popup_open(const G& g);  // a left click on the control pane's cover
// The side of the image square: the popup size, limited to the window's panes.
int cover_popup_w(const G& g);
// The size a picture takes in that square, its longer side filling it.
Api::point cover_popup_image_size(const G& g, Api::point picture);
Api::point cover_popup_image_size(const G& g, const Api::texture& image);
// The box at (x, y) for an image of iw × ih and the text line, kept inside the window (the
// context must be modal); answers the inner area.
Ui::area cover_popup(const G& g, int x, int y, int iw, int ih);
void cover_popup_image(const G& g, const Ui::area& inner, const Api::texture& image);
void cover_popup_text(const G& g, const Ui::area& inner, int ih, std::string_view text);

// =============================================================================================
// [SECTION] Playlist and edit panes

// Pane 1, the play queue as a table, from the foot of the control pane down to the bottom bar;
// pane 2, the bottom bar of edit buttons under it. Both move right by `lib_width` while the
// library or the file selector is shown on the left.
void playlist_pane(const G& g);
void edit_pane(const G& g);

// The play queue table's area in pane 1: margin below the pane's top to 1 above its bottom.
Ui::area playlist_area(const G& g);
// The table: no heading, no horizontal scroll bar. The row printer gives (colour, cells).
Ui::table_result playlist_table(const G& g, const std::vector<Ui::column>& columns,
                                const std::optional<Ui::heading>& heading, Table::table<std::shared_ptr<Data::track>>& table,
                                const Ui::row_printer& pp_row, const Ui::text_printer& pp_text = nullptr);
// The row (none below the last) and column under the pointer; nothing outside the rows area.
std::optional<std::pair<std::optional<int>, std::optional<int>>> playlist_mouse(
    const G& g, const std::vector<Ui::column>& columns, Table::table<std::shared_ptr<Data::track>>& table);
// The drop marker above the row under the pointer.
void playlist_drag(const G& g, Table::table<std::shared_ptr<Data::track>>& table);

// The total-time box: 90 wide, ending margin + scroll-bar width short of the pane's right edge,
// in the bottom band under the table.
int total_w(const G& g);
int total_x(const G& g);
int total_y(const G& g);
Ui::area playlist_total_box_area(const G& g);
void playlist_total_box(const G& g);
Ui::area playlist_total_text_area(const G& g);
void playlist_total_text(const G& g, Ui::text_style style, bool active, std::string_view text);

// The edit buttons: one row on the bottom edge of pane 2, button i of group k at
// margin + 27·i + 5·k, so that groups stand 5 apart: [TAG] [SEP] [DEL CROP WIPE] [UNDO] [SAVE LOAD].
int edit_h(const G& g);
Ui::area edit_area(const G& g, int group, int i);
// A labelled button with its key active; the panel gives the state: none while its command is
// unavailable (drawn disabled, never fires), false otherwise. Answers whether it fired.
bool edit_button(const G& g, int group, int i, std::string_view label, const Ui::key_spec& key,
                 std::optional<bool> state);
bool tag_button(const G& g, std::optional<bool> state);
bool sep_button(const G& g, std::optional<bool> state);
bool del_button(const G& g, std::optional<bool> state);
bool crop_button(const G& g, std::optional<bool> state);
bool wipe_button(const G& g, std::optional<bool> state);
bool undo_button(const G& g, std::optional<bool> state);
bool save_button(const G& g, std::optional<bool> state);
bool load_button(const G& g, std::optional<bool> state);
// Invisible: a click with exactly Shift on the visible button's place, or their own key.
bool tag_add_button(const G& g);
bool dedupe_button(const G& g);
bool redo_button(const G& g);
bool save_view_button(const G& g);
// Backspace alone: a second key of "DEL".
bool del_button_alt(const G& g);

// Key tests: whether the binding fired this frame (on release, exactly its modifiers held).
bool enlarge_text_key(const G& g);
bool reduce_text_key(const G& g);
bool enlarge_grid_key(const G& g);
bool reduce_grid_key(const G& g);
bool enlarge_popup_key(const G& g);
bool reduce_popup_key(const G& g);
bool enlarge_scale_key(const G& g);
bool reduce_scale_key(const G& g);
bool cut_key(const G& g);
bool copy_key(const G& g);
bool paste_key(const G& g);
bool focus_next_key(const G& g);
bool focus_prev_key(const G& g);
bool queue_key(const G& g);  // Command+M: queue the library view's tracks

// =============================================================================================
// [SECTION] Browser, view and log panes
// Pane 3, the browser column at the library's left edge: the scan lamp and "SCANNING" (top left),
// the three view slots (top right), the search field, the folder tree and the library buttons at
// the bottom. Everything on the right is anchored to the column's right edge less the divider, so
// it follows the divider; the left-hand elements keep their x.

// ---- The pane and its divider
void browser_pane(const G& g);
Ui::area browser_divider_area(const G& g);
// The column's width while dragged, between min and max; the controller stores it.
int browser_divider(const G& g, int value, int min, int max);

// ---- The scan lamp
int scan_y(const G& g);
int scan_indicator_w(const G& g);
Ui::area scan_indicator_area(const G& g);
void scan_indicator(const G& g, bool lit);
bool scan_button(const G& g);  // a left click on the lamp
Ui::area scan_label_area(const G& g);
void scan_label(const G& g);

// ---- The view slots: slot i from the right (0 tracks, 1 albums, 2 artists)
int view_x(const G& g, int i);  // from the pane's right edge
int view_y(const G& g);
int view_indicator_x(const G& g, int x, lamp_side side);
Ui::area view_indicator_area(const G& g, int i, lamp_side side);
void view_indicator(const G& g, int i, lamp_side side, bool lit);
Ui::area view_pane_button_area(const G& g, int i);
// The image button, its key inactive; answers as `Ui::button` with the caller's state.
bool view_pane_button(const G& g, int i, const Ui::key_spec& key, std::optional<bool> state);
Ui::area view_label_area(const G& g, int i);
void view_label(const G& g, int i, std::string_view text);

void artists_indicator(const G& g, bool lit);
bool artists_button(const G& g, std::optional<bool> state);
void artists_label(const G& g);
void albums_indicator1(const G& g, bool lit);
void albums_indicator2(const G& g, bool lit);
bool albums_button(const G& g, std::optional<bool> state);
void albums_label(const G& g);
void tracks_indicator1(const G& g, bool lit);
void tracks_indicator2(const G& g, bool lit);
bool tracks_button(const G& g, std::optional<bool> state);
void tracks_label(const G& g);

// ---- The search field
int search_label_w(const G& g);
int search_x(const G& g);
int search_y(const G& g);
Ui::area search_label_area(const G& g);
void search_label(const G& g);
Ui::area search_button_area(const G& g);
bool search_button(const G& g);  // a left click on the label
bool search_key(const G& g);     // Command+F
Ui::area search_box_area(const G& g);
void search_box(const G& g);
Ui::area search_edit_area(const G& g);
char32_t search_edit(const G& g, Edit::edit& e);
bool search_context(const G& g);  // a right click on the field

// ---- The tree and its rename box
int browser_y(const G& g);
Ui::area browser_area(const G& g);
Ui::table_result browser_table(const G& g, Table::table<std::shared_ptr<Data::dir>>& table,
                               const Ui::entry_printer& pp_entry);
std::optional<std::pair<std::optional<int>, std::optional<int>>> browser_mouse(
    const G& g, Table::table<std::shared_ptr<Data::dir>>& table);
void browser_drag(const G& g, Ui::focus_side side, Table::table<std::shared_ptr<Data::dir>>& table);
void browser_error_box(const G& g);
// Where entry i's name is drawn, for the rename box over it.
Ui::area rename_area(const G& g, Table::table<std::shared_ptr<Data::dir>>& table, int i, int level,
                     std::optional<bool> folded);
void rename_box(const G& g, const Ui::area& a);
char32_t rename_edit(const G& g, const Ui::area& a, Edit::edit& e);
bool fold_key(const G& g, bool active);    // Space
bool rename_key(const G& g, bool active);  // Return or keypad Enter

// ---- The library buttons: button i of group k on the pane's bottom edge
int ledit_h(const G& g);
Ui::area ledit_area(const G& g, int group, int i);
bool ledit_button(const G& g, int group, int i, std::string_view label, const Ui::key_spec& key,
                  std::optional<bool> state);
bool insert_button(const G& g, std::optional<bool> state);   // "ADD"
bool remove_button(const G& g, std::optional<bool> state);   // "DEL"
bool create_button(const G& g, std::optional<bool> state);   // "NEW"
bool view_button(const G& g, std::optional<bool> state);     // "VIEW"
bool rescan_button(const G& g, std::optional<bool> state);   // "SCAN"

// ---- The view panes right of the browser (window x; widths and heights as `Ui::area` sizes)
int left_x(const G& g);
int left_w(const G& g);
int right_w(const G& g);
int upper_h(const G& g);
int lower_h(const G& g);

// ---- The log pane, which covers the views while a job's log is shown, and the information bar
int log_x(const G& g);
int log_w(const G& g);
void log_pane(const G& g);
Ui::area log_area(const G& g);
// A heading row and a horizontal scroll bar.
Ui::table_result log_table(const G& g, const std::vector<Ui::column>& columns,
                           const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                           const Ui::row_printer& pp_row);
int log_button_w(const G& g);
int log_button_h(const G& g);
Ui::area log_button_area(const G& g, int i);
bool log_button(const G& g, int i, const Api::color& c, std::string_view label, const Ui::key_spec& key,
                std::optional<bool> state);
bool log_ok_button(const G& g, std::optional<bool> state);      // "OK", Return
bool log_cancel_button(const G& g, std::optional<bool> state);  // "CANCEL", Escape
void info_pane(const G& g);
int msg_w(const G& g);
Ui::area msg_box_area(const G& g);
void msg_box(const G& g);
Ui::area msg_text_area(const G& g);
void msg_text(const G& g, const Api::color& c, Ui::text_style style, bool active, std::string_view text);

// =============================================================================================
// [SECTION] Library view panes
// Panes 4 (left), 5 (right) and 6 (lower) right of the browser column, where the artists, albums
// and tracks panes are drawn. Each position's elements are grouped in a `view_pane`, so that one
// controller draws any library pane in any position. The right view has its divider strip on
// its left edge, the lower view on its top edge; the areas start past it.

// The rows and column under the pointer, as the table and grid hit tests answer.
using hit = std::optional<std::pair<std::optional<int>, std::optional<int>>>;

struct view_pane {
  void (*pane)(const G& g);  // registers the position's pane
  Ui::area (*area)(const G& g);
  Ui::table_result (*table)(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                            Ui::table_ref& table, const Ui::row_printer& pp_row, const Ui::text_printer& pp_text);
  Ui::table_result (*grid)(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                           const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption);
  hit (*mouse)(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table);
  hit (*grid_mouse)(const G& g, int cell, Ui::table_ref& table);
  void (*spin)(const G& g, std::string_view text);  // the first line under the header
};

void left_pane(const G& g);
void right_pane(const G& g);
void lower_pane(const G& g);
Ui::area left_area(const G& g);
Ui::area right_area(const G& g);
Ui::area lower_area(const G& g);
// A heading and a horizontal scroll bar.
Ui::table_result left_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                            Ui::table_ref& table, const Ui::row_printer& pp_row,
                            const Ui::text_printer& pp_text = nullptr);
Ui::table_result right_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                             Ui::table_ref& table, const Ui::row_printer& pp_row,
                            const Ui::text_printer& pp_text = nullptr);
Ui::table_result lower_table(const G& g, const std::vector<Ui::column>& columns, const std::optional<Ui::heading>& heading,
                             Ui::table_ref& table, const Ui::row_printer& pp_row,
                            const Ui::text_printer& pp_text = nullptr);
Ui::table_result left_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                           const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption = nullptr);
Ui::table_result right_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                            const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption = nullptr);
Ui::table_result lower_grid(const G& g, int cell, const std::optional<Ui::heading>& heading, Ui::table_ref& table,
                            const Ui::cell_printer& pp_cell, const Ui::caption_printer& pp_caption = nullptr);
hit left_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table);
hit right_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table);
hit lower_mouse(const G& g, const std::vector<Ui::column>& columns, Ui::table_ref& table);
// The drop marker on the upper edge of the row under the pointer.
void left_drag(const G& g, Ui::table_ref& table);
void right_drag(const G& g, Ui::table_ref& table);
void lower_drag(const G& g, Ui::table_ref& table);
hit left_grid_mouse(const G& g, int cell, Ui::table_ref& table);
hit right_grid_mouse(const G& g, int cell, Ui::table_ref& table);
hit lower_grid_mouse(const G& g, int cell, Ui::table_ref& table);
// The drop marker on the left edge of the cell under the pointer.
void left_grid_drag(const G& g, int cell, Ui::table_ref& table);
void right_grid_drag(const G& g, int cell, Ui::table_ref& table);
void lower_grid_drag(const G& g, int cell, Ui::table_ref& table);
void left_spin(const G& g, std::string_view text);
void right_spin(const G& g, std::string_view text);
void lower_spin(const G& g, std::string_view text);
// The bars between the views: each answers the value while dragged, within min and max.
int right_divider(const G& g, int value, int min, int max);
int lower_divider(const G& g, int value, int min, int max);

extern const view_pane left_view;
extern const view_pane right_view;
extern const view_pane lower_view;

// Shift+Command+Y: covers in the library's panes on or off.
bool lib_cover_key(const G& g);

// =============================================================================================
// [SECTION] File selector
// Pane 8, the folder tree with OK (or OVERWRITE) and CANCEL under it, at the library's left
// edge and `directories_width` wide; pane 9, the current folder's entries with the name entry
// under them, over the rest of the library's width.

void directories_pane(const G& g);
Ui::area directories_area(const G& g);
Ui::table_result directories_table(const G& g, Table::table<std::shared_ptr<Filesel::dir>>& dirs,
                                   const Ui::entry_printer& pp_entry);
std::optional<std::pair<std::optional<int>, std::optional<int>>> directories_mouse(
    const G& g, Table::table<std::shared_ptr<Filesel::dir>>& dirs);
Ui::area directories_divider_area(const G& g);
// The new width while dragged, within directories_min and directories_max.
int directories_divider(const G& g);

int select_button_w(const G& g);
int select_button_h(const G& g);
Ui::area select_button_area(const G& g, int n);
// Each fires on a click or its key (OK: Return, OVERWRITE: Shift+Return, CANCEL: Escape); an
// inactive OK is drawn dark and never fires.
bool select_ok_button(const G& g, bool active);
bool select_overwrite_button(const G& g);
bool select_cancel_button(const G& g);
bool return_key(const G& g);  // Return without modifiers

void files_pane(const G& g);
Ui::area files_area(const G& g);
Ui::table_result files_table(const G& g, const std::vector<Ui::column>& columns, const Ui::heading& heading,
                             Table::table<Filesel::file>& files, const Ui::row_printer& pp_row);
std::optional<std::pair<std::optional<int>, std::optional<int>>> files_mouse(
    const G& g, const std::vector<Ui::column>& columns, Table::table<Filesel::file>& files);
inline constexpr int file_label_w = 20;
Ui::area file_label_area(const G& g);
void file_label(const G& g);
Ui::area file_button_area(const G& g);
bool file_button(const G& g);  // a left click on the label
Ui::area file_box_area(const G& g);
void file_box(const G& g);
Ui::area file_edit_area(const G& g);
char32_t file_edit(const G& g, Edit::edit& input);

}  // namespace Layout
