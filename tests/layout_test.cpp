/*
 * Checks the player's control-pane layout twice over: as numbers, by resolving layout areas to
 * window rectangles, and as behaviour, by running widgets in driven frames and looking at what
 * fires or lights up. The number tests use a bare ui whose panes are filled in by hand, with a
 * geometry built from it; the behaviour tests feed keys and clicks to a driver, then call widgets
 * inside a frame that begins with the control pane. One table of named area functions links the
 * expected default rectangles to the test of how they shift with the margin. Since areas are
 * computed from the geometry on demand, tests change its fields directly and ask again. Input has
 * to be queued before the frame that should see it, and held modifiers are let go before the next
 * case begins.
 */
#include "layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui_driver.hpp"

namespace {

using Api::modifier;
using Api::rect;
using Layout::lamp_side;
using Layout::lcd_cell;

// Turns a rectangle into "(x, y, w, h)". The tests compare these strings rather than the
// rectangles, so a failed check prints all four numbers of both sides.
std::string show(const rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
         std::to_string(r.h) + ")";
}

// A context without a window: the control pane registered at the window's origin, so that pane
// coordinates are window coordinates.
struct Bare : ::testing::Test {
  // Has to stay declared before g: members are initialised in declaration order, and g is made
  // from this ui.
  Ui::t ui;
  Geometry::t g = Geometry::make(ui);
  Bare() {
    // The constructor body runs after g has been made, so the panes are filled in later than the
    // geometry. Tests may likewise set another pane before they resolve an area, since the lookup
    // goes through ui at that moment.
    ui.panes.assign(10, rect{});
    ui.panes[0] = {0, 0, 360, 160};
  }
  // Resolves an area against its pane's current rectangle. Negative offsets count back from the
  // far edge: an x of -45 in the 360 wide control pane becomes 315.
  rect at(const Ui::area& a) const { return Ui::dim(ui, a); }
};

// Keeps a function rather than a finished area, so that the same entry can be evaluated again
// after the geometry has changed.
struct Element {
  const char* name;
  std::function<Ui::area(const Geometry::t&)> area;
};

// Every area of the control pane, by the name of its element (the members of a family at the
// member's slot).
const std::vector<Element>& control_elements() {
  using namespace Layout;
  namespace M = Layout::Member;
  // Built on the first call and kept until the program ends, which is why references to its
  // entries can be handed out. Functions that need only the geometry are listed directly; those of
  // a family are wrapped in a lambda that fixes the slot, cell or lamp.
  static const std::vector<Element> elements{
      {"power_area", power_area},
      {"power_label", power_label_area},
      {"power_shadow", power_shadow_area},
      {"playlist_indicator", [](const auto& g) { return shown_indicator_area(g, M::playlist.slot); }},
      {"playlist_button", [](const auto& g) { return shown_button_area(g, M::playlist.slot); }},
      {"playlist_label", [](const auto& g) { return shown_label_area(g, M::playlist.slot); }},
      {"playlist_shadow", [](const auto& g) { return shown_shadow_area(g, M::playlist.slot); }},
      {"library_indicator", [](const auto& g) { return shown_indicator_area(g, M::library.slot); }},
      {"library_button", [](const auto& g) { return shown_button_area(g, M::library.slot); }},
      {"library_label", [](const auto& g) { return shown_label_area(g, M::library.slot); }},
      {"library_shadow", [](const auto& g) { return shown_shadow_area(g, M::library.slot); }},
      {"info_area", info_area},
      {"lcd_sign", [](const auto& g) { return lcd_area(g, lcd_cell::Sign); }},
      {"lcd_min1", [](const auto& g) { return lcd_area(g, lcd_cell::Min1); }},
      {"lcd_min2", [](const auto& g) { return lcd_area(g, lcd_cell::Min2); }},
      {"lcd_colon", [](const auto& g) { return lcd_area(g, lcd_cell::Colon); }},
      {"lcd_sec1", [](const auto& g) { return lcd_area(g, lcd_cell::Sec1); }},
      {"lcd_sec2", [](const auto& g) { return lcd_area(g, lcd_cell::Sec2); }},
      {"lcd_button", lcd_button_area},
      {"visual_button", visual_button_area},
      {"visual_indicator 0", [](const auto& g) { return visual_indicator_area(g, 0); }},
      {"visual_indicator 3", [](const auto& g) { return visual_indicator_area(g, 3); }},
      {"graph_area", graph_area},
      {"cover_area", cover_area},
      {"fps_text", fps_text_area},
      {"prop_text", prop_text_area},
      {"color_button", color_button_area},
      {"title_ticker", title_ticker_area},
      {"seek_bar", seek_bar_area},
      {"volume_bar", volume_bar_area},
      {"volume_wheel", volume_wheel_area},
      {"mute_area", mute_area},
      {"mute_text", mute_text_area},
      {"bwd_button", [](const auto& g) { return control_button_area(g, M::bwd.slot); }},
      {"play_button", [](const auto& g) { return control_button_area(g, M::play.slot); }},
      {"pause_button", [](const auto& g) { return control_button_area(g, M::pause.slot); }},
      {"stop_button", [](const auto& g) { return control_button_area(g, M::stop.slot); }},
      {"fwd_button", [](const auto& g) { return control_button_area(g, M::fwd.slot); }},
      {"eject_button", [](const auto& g) { return control_button_area(g, M::eject.slot); }},
      {"button_shadow", button_shadow_area},
      {"loop_indicator1", [](const auto& g) { return mode_indicator_area(g, M::loop.slot, M::loop.lamps[0]); }},
      {"loop_indicator2", [](const auto& g) { return mode_indicator_area(g, M::loop.slot, M::loop.lamps[1]); }},
      {"loop_button", [](const auto& g) { return mode_button_area(g, M::loop.slot); }},
      {"loop_label", [](const auto& g) { return mode_label_area(g, M::loop.slot); }},
      {"loop_shadow", [](const auto& g) { return mode_shadow_area(g, M::loop.slot); }},
      {"repeat_indicator1",
       [](const auto& g) { return mode_indicator_area(g, M::repeat.slot, M::repeat.lamps[0]); }},
      {"repeat_indicator2",
       [](const auto& g) { return mode_indicator_area(g, M::repeat.slot, M::repeat.lamps[1]); }},
      {"repeat_button", [](const auto& g) { return mode_button_area(g, M::repeat.slot); }},
      {"shuffle_indicator",
       [](const auto& g) { return mode_indicator_area(g, M::shuffle.slot, M::shuffle.lamps[0]); }},
      {"shuffle_button", [](const auto& g) { return mode_button_area(g, M::shuffle.slot); }},
      {"shuffle_label", [](const auto& g) { return mode_label_area(g, M::shuffle.slot); }},
      {"shuffle_shadow", [](const auto& g) { return mode_shadow_area(g, M::shuffle.slot); }},
      {"info_context", info_context_area},
      {"shown_context", shown_context_area},
      {"control_context", control_context_area},
      {"seek_context", seek_context_area},
      {"volume_context", volume_context_area},
  };
  return elements;
}

// Finds an entry by the text of its name with a linear search. An unknown name throws with that
// name as its message, so a misspelt row in an expectation table fails its test instead of being
// skipped.
const Element& element(const std::string& name) {
  for (const Element& e : control_elements())
    if (name == e.name) return e;
  throw std::out_of_range(name);
}

// ---------------------------------------------------------------------------------------------
// Control pane layout

TEST_F(Bare, EveryControlElementLandsOnItsDefaultRectangle) {
  // Rectangles are x, y, w, h in window coordinates. The transport buttons step right by 39 from
  // the left margin, so play is at 10 + 39 = 49. The mode buttons step left by 35 from the right:
  // loop at 325, repeat at 290, shuffle at 255. Loop ends at 325 + 25 = 350, one margin of 10
  // short of the window's edge.
  const std::vector<std::pair<const char*, rect>> want{
      {"power_area", {315, 10, 35, 22}},
      {"power_label", {315, 35, 35, 9}},
      {"power_shadow", {315, 10, 36, 24}},
      {"playlist_indicator", {330, 49, 7, 7}},
      {"playlist_button", {315, 57, 35, 12}},
      {"playlist_label", {315, 71, 35, 9}},
      {"playlist_shadow", {315, 57, 35, 13}},
      {"library_indicator", {330, 85, 7, 7}},
      {"library_button", {315, 93, 35, 12}},
      {"library_label", {315, 107, 35, 9}},
      {"library_shadow", {315, 93, 35, 13}},
      {"info_area", {10, 10, 295, 98}},
      {"lcd_sign", {14, 24, 14, 20}},
      {"lcd_min1", {31, 24, 14, 20}},
      {"lcd_min2", {48, 24, 14, 20}},
      {"lcd_colon", {65, 24, 4, 20}},
      {"lcd_sec1", {72, 24, 14, 20}},
      {"lcd_sec2", {89, 24, 14, 20}},
      {"lcd_button", {14, 24, 86, 20}},  // ends at 100, 3 short of the last digit's 103
      {"visual_button", {107, 14, 20, 40}},
      {"visual_indicator 0", {119, 14, 4, 4}},
      {"visual_indicator 3", {119, 38, 4, 4}},
      {"graph_area", {127, 14, 131, 40}},
      {"cover_area", {137, 14, 80, 40}},
      {"fps_text", {218, 14, 40, 12}},  // inside the graph's top right corner
      {"prop_text", {14, 58, 256, 13}},
      {"color_button", {10, 54, 260, 19}},  // covers the information line
      {"title_ticker", {14, 73, 287, 16}},
      {"seek_bar", {12, 92, 289, 14}},
      {"volume_bar", {274, 14, 27, 50}},
      {"volume_wheel", {0, 0, 360, 160}},
      {"mute_area", {270, 56, 22, 15}},
      {"mute_text", {270, 56, 22, 9}},
      {"bwd_button", {10, 122, 39, 30}},
      {"play_button", {49, 122, 39, 30}},
      {"pause_button", {88, 122, 39, 30}},
      {"stop_button", {127, 122, 39, 30}},
      {"fwd_button", {166, 122, 39, 30}},
      {"eject_button", {205, 122, 39, 30}},  // the row ends at 244
      {"button_shadow", {9, 122, 237, 35}},
      {"loop_indicator1", {329, 122, 7, 7}},
      {"loop_indicator2", {339, 122, 7, 7}},
      {"loop_button", {325, 130, 25, 12}},
      {"loop_label", {321, 144, 33, 9}},  // the row's step less a unit each side, centred
      {"loop_shadow", {325, 130, 25, 13}},
      {"repeat_indicator1", {294, 122, 7, 7}},
      {"repeat_indicator2", {304, 122, 7, 7}},
      {"repeat_button", {290, 130, 25, 12}},
      {"shuffle_indicator", {265, 122, 7, 7}},
      {"shuffle_button", {255, 130, 25, 12}},
      {"shuffle_label", {251, 144, 33, 9}},
      {"shuffle_shadow", {255, 130, 25, 13}},
      {"info_context", {10, 10, 278, 84}},
      {"shown_context", {315, 10, 35, 98}},
      {"control_context", {10, 122, 340, 37}},
      {"seek_context", {10, 92, 285, 14}},
      {"volume_context", {274, 14, 27, 50}},
  };
  // Makes a newly added element fail until it gets a rectangle here. The opposite slip, a
  // rectangle without an element, is caught by the lookup, which throws.
  EXPECT_EQ(want.size(), control_elements().size());
  for (const auto& [name, r] : want) EXPECT_EQ(show(at(element(name).area(g))), show(r)) << name;
  // The strings compared above hold resolved coordinates only and say nothing about the pane they
  // came from, so the pane is checked separately.
  for (const Element& e : control_elements()) EXPECT_EQ(e.area(g).pane, Layout::Pane::control) << e.name;

  // Horizontal offsets as the helpers return them, before a pane turns them into window
  // coordinates.
  struct Value {
    const char* name;
    int got;
    int want;
  };
  // Negative values are distances from the right edge: mode_x 2 gives 360 - 105 = 255, the shuffle
  // button, and the left lamp of the button at -35 gives 360 - 31 = 329, the first loop indicator.
  // lcd_x 5 is 14 + 5 × 17 = 99, five full digit steps, whereas the last digit is drawn at 89
  // because the colon before it is 4 wide instead of 14.
  const Value values[] = {
      {"shown_x", Layout::shown_x(g), -45},
      {"shown_indicator_x", Layout::shown_indicator_x(g), -30},
      {"lcd_x 5", Layout::lcd_x(g, 5), 99},
      {"mode_x 2", Layout::mode_x(g, 2), -105},
      {"mode_indicator_x left", Layout::mode_indicator_x(g, -35, lamp_side::Left), -31},
      {"mode_indicator_x centre", Layout::mode_indicator_x(g, -35, lamp_side::Centre), -25},
      {"mode_indicator_x right", Layout::mode_indicator_x(g, -35, lamp_side::Right), -21},
  };
  for (const Value& v : values) EXPECT_EQ(v.got, v.want) << v.name;
}

// Three anchors: the right-hand column and the mode row hang from the right edge, the display
// from the top-left corner, the bottom rows from the bottom edge.
TEST_F(Bare, OneMoreUnitOfMarginMovesWholeGroups) {
  // The expected change of each coordinate when the margin grows from 10 to 11, not a position.
  struct Move {
    const char* name;
    rect delta;  // in x, y, w, h
  };
  // A 1 in x paired with a -1 in w means that the left edge follows the margin while the right
  // edge stays put, as for the seek bar. A bare 1 or -1 moves the element without resizing it: the
  // power area goes from 315, 10 to 314, 11. The volume bar moves only down, because its x does
  // not depend on the margin.
  const Move moves[] = {
      {"power_area", {-1, 1, 0, 0}},
      {"power_label", {-1, 1, 0, 0}},
      {"playlist_button", {-1, 0, 0, 0}},  // the toggles keep their rows
      {"library_indicator", {-1, 0, 0, 0}},
      {"loop_button", {-1, 0, 0, 0}},
      {"shuffle_indicator", {-1, 0, 0, 0}},
      {"bwd_button", {1, 0, 0, 0}},
      {"eject_button", {1, 0, 0, 0}},
      {"volume_bar", {0, 1, 0, 0}},
      {"mute_area", {0, 1, 0, 0}},
      {"fps_text", {0, 1, 0, 0}},
      {"lcd_sign", {1, 1, 0, 0}},
      {"lcd_sec2", {1, 1, 0, 0}},
      {"visual_button", {1, 1, 0, 0}},
      {"graph_area", {1, 1, -1, 0}},
      {"cover_area", {1, 1, 0, 0}},
      {"prop_text", {1, 0, -1, 0}},  // ends 90 before the right edge whatever the margin
      {"title_ticker", {1, 0, -1, 0}},
      {"seek_bar", {1, 0, -1, 0}},
      {"color_button", {1, 1, -1, -1}},
      {"info_area", {1, 1, -1, -1}},  // its right and bottom edges stay
      {"volume_wheel", {0, 0, 0, 0}},
  };
  for (const Move& m : moves) {
    // Both margins are set in every round, because g still holds 11 from the round before. The
    // geometry need not be made again: the area functions read the margin when they are called.
    g.margin = 10;
    rect before = at(element(m.name).area(g));
    g.margin = 11;
    rect after = at(element(m.name).area(g));
    rect d{after.x - before.x, after.y - before.y, after.w - before.w, after.h - before.h};
    EXPECT_EQ(show(d), show(m.delta)) << m.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Key bindings and labelled members

TEST(LayoutKeys, EveryBindingHasItsModifiersAndKey) {
  using Api::key;
  // Modifier lists are compared element by element, so the order counts: Shift comes before
  // Command here, as it does in the bindings.
  const std::vector<modifier> none{}, command{modifier::Command}, shift{modifier::Shift},
      shift_command{modifier::Shift, modifier::Command};
  // Holds a reference to the binding, so the comparison is made with the layout's own object.
  struct Case {
    const char* name;
    const Ui::key_spec& got;
    std::vector<modifier> modifiers;
    key k;
  };
  // Several characters are shared and told apart only by their modifiers. L alone is loop, with
  // Command it is the library, and with Shift and Command it is the library's side; changing one
  // modifier list can therefore make two commands collide.
  const Case cases[] = {
      {"key_bwd", Layout::key_bwd, none, key::Char('Z')},
      {"key_play", Layout::key_play, none, key::Char('X')},
      {"key_pause", Layout::key_pause, none, key::Char('C')},
      {"key_stop", Layout::key_stop, none, key::Char('V')},
      {"key_fwd", Layout::key_fwd, none, key::Char('B')},
      {"key_eject", Layout::key_eject, none, key::Char('N')},
      {"key_startstop", Layout::key_startstop, none, key::Char(' ')},
      {"key_loop", Layout::key_loop, none, key::Char('L')},
      {"key_repeat", Layout::key_repeat, none, key::Char('R')},
      {"key_shuffle", Layout::key_shuffle, none, key::Char('S')},
      {"key_mute", Layout::key_mute, none, key::Char('0')},
      {"key_volup", Layout::key_volup, none, key::Char(43)},
      {"key_voldn", Layout::key_voldn, none, key::Char('-')},
      {"key_next", Layout::key_next, none, key::Tab},
      {"key_prev", Layout::key_prev, shift, key::Tab},
      {"key_del", Layout::key_del, none, key::Delete},
      {"key_del2", Layout::key_del2, none, key::Backspace},
      {"key_sep", Layout::key_sep, none, key::Insert},
      {"key_rw", Layout::key_rw, none, key::Arrow(Api::direction::Left)},
      {"key_ff", Layout::key_ff, none, key::Arrow(Api::direction::Right)},
      {"key_ok", Layout::key_ok, none, key::Return},
      {"key_overwrite", Layout::key_overwrite, shift, key::Return},
      {"key_cancel", Layout::key_cancel, none, key::Escape},
      {"key_folddir", Layout::key_folddir, none, key::Char(' ')},
      {"key_rename", Layout::key_rename, none, key::Return},
      {"key_rename2", Layout::key_rename2, none, key::Enter},
      {"key_all", Layout::key_all, command, key::Char('A')},
      {"key_rev", Layout::key_rev, command, key::Char('B')},
      {"key_copy", Layout::key_copy, command, key::Char('C')},
      {"key_search", Layout::key_search, command, key::Char('F')},
      {"key_invert", Layout::key_invert, command, key::Char('I')},
      {"key_crop", Layout::key_crop, command, key::Char('K')},
      {"key_lib", Layout::key_lib, command, key::Char('L')},
      {"key_side", Layout::key_side, shift_command, key::Char('L')},
      {"key_queue", Layout::key_queue, command, key::Char('M')},
      {"key_none", Layout::key_none, command, key::Char('N')},
      {"key_load", Layout::key_load, command, key::Char('O')},
      {"key_pl", Layout::key_pl, command, key::Char('P')},
      {"key_quit", Layout::key_quit, command, key::Char('Q')},
      {"key_min", Layout::key_min, shift_command, key::Char('Q')},
      {"key_rescan", Layout::key_rescan, command, key::Char('R')},
      {"key_rescan2", Layout::key_rescan2, shift_command, key::Char('R')},
      {"key_save", Layout::key_save, command, key::Char('S')},
      {"key_save2", Layout::key_save2, shift_command, key::Char('S')},
      {"key_tag", Layout::key_tag, command, key::Char('T')},
      {"key_tag2", Layout::key_tag2, shift_command, key::Char('T')},
      {"key_fps", Layout::key_fps, command, key::Char('U')},
      {"key_sdf", Layout::key_sdf, shift_command, key::Char('U')},
      {"key_paste", Layout::key_paste, command, key::Char('V')},
      {"key_wipe", Layout::key_wipe, command, key::Char('W')},
      {"key_dedupe", Layout::key_dedupe, shift_command, key::Char('W')},
      {"key_cut", Layout::key_cut, command, key::Char('X')},
      {"key_visual", Layout::key_visual, command, key::Char('Y')},
      {"key_libcover", Layout::key_libcover, shift_command, key::Char('Y')},
      {"key_undo", Layout::key_undo, command, key::Char('Z')},
      {"key_redo", Layout::key_redo, shift_command, key::Char('Z')},
      {"key_textup", Layout::key_textup, command, key::Char('+')},
      {"key_textdn", Layout::key_textdn, command, key::Char('-')},
      {"key_gridup", Layout::key_gridup, shift_command, key::Char('+')},
      {"key_griddn", Layout::key_griddn, shift_command, key::Char('-')},
      {"key_popupup", Layout::key_popupup, command, key::Char(']')},
      {"key_popupdn", Layout::key_popupdn, command, key::Char(91)},
      {"key_scaleup", Layout::key_scaleup, shift_command, key::Char(']')},
      {"key_scaledn", Layout::key_scaledn, shift_command, key::Char('[')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.modifiers, c.modifiers) << c.name;
    EXPECT_EQ(c.got.key, c.k) << c.name;
  }
  // Space starts and stops playback and folds browser rows; Return confirms and renames.
  EXPECT_EQ(Layout::key_startstop, Layout::key_folddir);
  EXPECT_EQ(Layout::key_ok, Layout::key_rename);
  // Return and Enter are different keys, so renaming has two bindings that must not become equal.
  EXPECT_NE(Layout::key_rename, Layout::key_rename2);

  // The commands without a shortcut show none in a menu.
  for (const Ui::key_spec* k :
       {&Layout::nokey, &Layout::key_padup, &Layout::key_paddn, &Layout::key_color, &Layout::key_reorder,
        &Layout::key_export, &Layout::key_clear, &Layout::key_clearhist, &Layout::key_addroot, &Layout::key_remove,
        &Layout::key_createpl, &Layout::key_reversedir, &Layout::key_createvl}) {
    EXPECT_EQ(*k, Ui::no_key);
    EXPECT_EQ(Ui::shortcut_label(*k), "");
  }
}

// A slot means different things in different families. For playlist and library it is the y of the
// button itself, 57 and 93. For the transport buttons it is an index counted from the left, so
// stop, 3, lies at 10 + 3 × 39 = 127. For the mode buttons it is an index counted from the right,
// so loop, 0, is the rightmost.
TEST(LayoutKeys, MembersCarryTheirSlotLabelKeyAndLamps) {
  namespace M = Layout::Member;
  struct Case {
    const char* name;
    const Layout::member& got;
    int slot;
    const char* label;
    const Ui::key_spec& key;
    std::vector<lamp_side> lamps;
  };
  // The order matters: lamps[0] places the first indicator and lamps[1] the second, so for loop
  // the left one is at 329 and the right one at 339.
  const std::vector<lamp_side> both{lamp_side::Left, lamp_side::Right};
  const Case cases[] = {
      {"playlist", M::playlist, 57, "PLAYLIST", Layout::key_pl, {}},
      {"library", M::library, 93, "LIBRARY", Layout::key_lib, {}},
      {"bwd", M::bwd, 0, "<<", Layout::key_bwd, {}},
      {"play", M::play, 1, ">", Layout::key_play, {}},
      {"pause", M::pause, 2, "||", Layout::key_pause, {}},
      {"stop", M::stop, 3, "[]", Layout::key_stop, {}},
      {"fwd", M::fwd, 4, ">>", Layout::key_fwd, {}},
      {"eject", M::eject, 5, "^", Layout::key_eject, {}},
      {"shuffle", M::shuffle, 2, "SHUFFLE", Layout::key_shuffle, {lamp_side::Centre}},
      {"repeat", M::repeat, 1, "REPEAT", Layout::key_repeat, both},
      {"loop", M::loop, 0, "LOOP", Layout::key_loop, both},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.slot, c.slot) << c.name;
    EXPECT_EQ(c.got.label, c.label) << c.name;
    EXPECT_EQ(c.got.key, c.key) << c.name;
    EXPECT_EQ(c.got.lamps, c.lamps) << c.name;
  }
}

TEST_F(Bare, PlaylistTableEndsOneUnitAboveItsPane) {
  // The pane is placed away from the origin, so the result also shows that its offset is added.
  // The table keeps a margin of 10 on the left, top and right: 600 + 10 = 610, and 610 + 340 = 950
  // of 960. At the bottom it leaves a single unit: 170 + 403 = 573 of 574.
  ui.panes[1] = {600, 160, 360, 414};
  EXPECT_EQ(show(at(Layout::playlist_area(g))), show({610, 170, 340, 403}));
}

// The playlist and the browser tree have neither heading nor horizontal scroll bar; the views,
// the log and the file list have both.
TEST_F(Bare, TableConfigurationsFollowTheGeometry) {
  // Four different values, so that two geometry fields swapped in a configuration would show up as
  // a mismatch.
  g.text_size = 20;
  g.text_pad_y = 3;
  g.gutter_w = 9;
  g.scrollbar_w = 13;
  // With both flags false the fifth value is 0 and the last is false. With both true, as on the
  // next line, the fifth becomes the scroll bar's width of 13 and the last becomes true; the other
  // values stay the same.
  EXPECT_EQ(Layout::rich_table(g, false, false), (Ui::config{9, 20, 3, 13, 0, 200, false}));
  EXPECT_EQ(Layout::rich_table(g, true, true), (Ui::config{9, 20, 3, 13, 13, 200, true}));
  // The 150 passed in comes back unchanged as the second value, ahead of the text size; the rest
  // is taken from the geometry.
  EXPECT_EQ(Layout::grid_table(g, 150, true), (Ui::grid_config{9, 150, 20, 3, 13, 200, true}));
}

// ---------------------------------------------------------------------------------------------
// Widgets in frames

struct Driven : ::testing::Test {
  // Has to stay declared before g, which is made from the driver's ui. The window is 360 by 160,
  // the same size as the pane in the bare fixture, so the rectangles listed there also tell where
  // to click here.
  Ui_driver::driver d{360, 160, 100, 100};
  Geometry::t g = Geometry::make(d.ui);
  // Runs one driver frame in which the control pane is set up first and f's widgets come after it,
  // since their areas belong to that pane. Returns whatever f returns, by value, or nothing for an
  // f that only lets a frame pass.
  template <class F>
  auto frame(F&& f) {
    return d.frame([&] {
      Layout::control_pane(g);
      return f();
    });
  }
};

// Exactly the binding's modifiers: Command+S, Shift+Command+S and plain S are three commands.
TEST_F(Driven, ABindingFiresOnlyWithExactlyItsModifiers) {
  // The modifiers held down while S is tapped, and which of the three commands must then fire.
  struct Case {
    std::vector<modifier> held;
    bool save, save_view, shuffle;
  };
  // Shift alone matches none of the three: a binding must not fire when a modifier is missing, nor
  // when an extra one is held.
  const Case cases[] = {
      {{}, false, false, true},
      {{modifier::Command}, true, false, false},
      {{modifier::Shift, modifier::Command}, false, true, false},
      {{modifier::Shift}, false, false, false},
  };
  for (const Case& c : cases) {
    // The order of these steps matters. Modifiers go down before the tap, an empty frame passes,
    // and the frame after it is the one in which the widgets see the key.
    d.hold(c.held);
    d.tap(Api::key::Char('S'));
    frame([] {});
    auto fired = frame([&] {
      // All three commands are asked in the same frame about the same key press, so a press that
      // set off two of them would be noticed.
      return std::array<bool, 3>{Ui::key(d.ui, Layout::key_save, true), Ui::key(d.ui, Layout::key_save2, true),
                                 Layout::shuffle_button(g, true, false)};
    });
    // Letting go and running one more empty frame keeps this case's modifiers from leaking into
    // the next one.
    d.let_go(c.held);
    frame([] {});
    EXPECT_EQ(fired, (std::array<bool, 3>{c.save, c.save_view, c.shuffle})) << c.held.size();
  }
}

// The key tests that leave the active flag to the controller stay silent while it is false.
TEST_F(Driven, KeyTestsFireOnTheirKeysWhenActive) {
  // The test receives the geometry and the active flag. Widgets that take no such flag are wrapped
  // in a lambda that drops it.
  struct Case {
    const char* name;
    Api::key k;
    std::vector<modifier> held;
    std::function<bool(const Geometry::t&, bool)> test;
  };
  using namespace Layout;
  // The volume-up case taps =, although key_volup is bound to another character, so that widget
  // has to accept more than its listed binding.
  const Case cases[] = {
      {"bwd_button", Api::key::Char('Z'), {}, [](const auto& g, bool a) { return bwd_button(g, a, false); }},
      {"play_button", Api::key::Char('X'), {}, [](const auto& g, bool a) { return play_button(g, a, false); }},
      {"eject_button", Api::key::Char('N'), {}, [](const auto& g, bool a) { return eject_button(g, a, false); }},
      {"start_stop_key", Api::key::Char(' '), {}, start_stop_key},
      {"rw_key", Api::key::Arrow(Api::direction::Left), {}, rw_key},
      {"ff_key", Api::key::Arrow(Api::direction::Right), {}, ff_key},
      {"volup_key", Api::key::Char('='), {}, volup_key},
      {"voldown_key", Api::key::Char('-'), {}, voldown_key},
      {"repeat_button", Api::key::Char('R'), {}, [](const auto& g, bool a) { return repeat_button(g, a, false); }},
      {"loop_button", Api::key::Char('L'), {}, [](const auto& g, bool a) { return loop_button(g, a, false); }},
      // Always active: the argument is ignored.
      {"mute_button", Api::key::Char('0'), {}, [](const auto& g, bool) { return mute_button(g); }},
      {"visual_key", Api::key::Char('Y'), {modifier::Command}, [](const auto& g, bool) { return visual_key(g); }},
      {"fps_key", Api::key::Char('U'), {modifier::Command}, [](const auto& g, bool) { return fps_key(g); }},
      {"sdf_key", Api::key::Char('U'), {modifier::Shift, modifier::Command},
       [](const auto& g, bool) { return sdf_key(g); }},
      {"library_side_key", Api::key::Char('L'), {modifier::Shift, modifier::Command},
       [](const auto& g, bool) { return library_side_key(g); }},
      {"playlist_button", Api::key::Char('P'), {modifier::Command},
       [](const auto& g, bool) { return playlist_button(g, false); }},
      {"library_button", Api::key::Char('L'), {modifier::Command},
       [](const auto& g, bool) { return library_button(g, false); }},
      {"power_button", Api::key::Char('Q'), {modifier::Command},
       [](const auto& g, bool) { return power_button(g, false); }},
      {"minimize_button", Api::key::Char('Q'), {modifier::Shift, modifier::Command},
       [](const auto& g, bool) { return minimize_button(g); }},
  };
  // Each case runs once active and once inactive, with a fresh tap each time.
  for (const Case& c : cases)
    for (bool active : {true, false}) {
      d.hold(c.held);
      d.tap(c.k);
      bool fired = false;
      // The tap may show up in either of two frames, so the results are combined. The frame call
      // has to stand to the left of the or: with fired first, a hit in the first frame would
      // short-circuit and the second frame would never run.
      for (int i = 0; i < 2; ++i) fired = frame([&] { return c.test(g, active); }) || fired;
      d.let_go(c.held);
      frame([] {});
      // The mute key and the Command keys are always active.
      bool always = c.name == std::string("mute_button") || !c.held.empty();
      // While active, every listed key must fire. While inactive, only those that ignore the flag
      // may.
      EXPECT_EQ(fired, active || always) << c.name << " active " << active;
    }
}

// The power area serves two buttons: a Shift-click minimises, and POWER still reports it (its
// controller quits only without Shift).
TEST_F(Driven, ShiftClickOnPowerFiresMinimizeAndPowerReportsEveryClick) {
  for (bool shift : {false, true}) {
    if (shift) d.hold({modifier::Shift});
    // The point lies inside the power area, which spans 315 to 350 across and 10 to 32 down.
    d.click(330, 20);
    std::pair<bool, bool> fired;
    for (int i = 0; i < 2; ++i) {
      // Both buttons are asked in the same frame because they share one area: each has to see the
      // same click, and neither may hide it from the other.
      auto f = frame([&] { return std::pair{Layout::power_button(g, false), Layout::minimize_button(g)}; });
      fired = {fired.first || f.first, fired.second || f.second};
    }
    if (shift) d.let_go({modifier::Shift});
    // Power reports the click in both rounds; minimise reports it only in the round with Shift.
    EXPECT_EQ(fired, std::pair(true, shift)) << shift;
  }
}

// Every element draws in one frame without meeting another's clip; a right click on the volume
// bar is inside two context areas (the display's and the volume bar's).
TEST_F(Driven, TheWholePaneDrawsAndContextAreasOverlapWhereTheyShould) {
  using namespace Layout;
  // The point 280, 40 is inside the volume bar's context, 274 to 301 across and 14 to 64 down, and
  // also inside the display's, which reaches 288 across and 94 down. The seek context starts
  // lower, at 92, the control context at 122, and the right-hand column only at x 315.
  d.move(280, 40);
  d.press(Api::button::Right);
  // Lets one frame pass with the button down; it is released before the frame that asks the
  // context areas.
  frame([] {});
  d.release(Api::button::Right);
  std::vector<bool> contexts = frame([&] {
    power_shadow(g);
    power_button(g, true);
    minimize_button(g);
    power_label(g);
    playlist_label(g), playlist_shadow(g), playlist_indicator(g, true), playlist_button(g, true);
    library_label(g), library_shadow(g), library_indicator(g, false), library_button(g, false);
    library_side_key(g);
    info_box(g);
    for (auto f : {lcd_sign, lcd_min1, lcd_min2, lcd_colon, lcd_sec1, lcd_sec2}) f(g, '8');
    lcd_button(g), color_button(g), visual_button(g), novisual_button(g), visual_key(g);
    // The lamps are 8 apart, so the fifth starts at 14 + 4 × 8 = 46 and ends at 50, still within
    // the visual button, which ends at 54.
    for (int i = 0; i < 5; ++i) visual_indicator(g, i);
    graph_drag(g, {1, 1});
    cover(g, Ui::nocover(d.ui));
    fps_text(g, Ui::text_style::Regular, true, "60 FPS");
    prop_text(g, Ui::text_style::Regular, true, "WAV  1411 KBPS  44.1 KHZ  16 BIT  STEREO");
    title_ticker(g, "A very long title that does not fit the ticker and scrolls - 3:21");
    volume_bar(g, 0.5), volume_wheel(g), mute_drag(g, {1, 1});
    mute_text(g, Ui::error_color(d.ui), Ui::text_style::Inverted, true, "MUTE");
    mute_button(g), volup_key(g, true), voldown_key(g, true);
    seek_bar(g, 0.3);
    info_refl(g);
    button_shadow(g);
    bwd_button(g, true, false), play_button(g, true, true), pause_button(g, true, false);
    stop_button(g, true, false), fwd_button(g, true, false), eject_button(g, true, false);
    start_stop_key(g, true), rw_key(g, true), ff_key(g, true);
    shuffle_label(g), shuffle_indicator(g, true), shuffle_shadow(g), shuffle_button(g, true, true);
    repeat_label(g), repeat_indicator1(g, true), repeat_indicator2(g, false), repeat_shadow(g);
    repeat_button(g, true, false);
    loop_label(g), loop_indicator1(g, false), loop_indicator2(g, false), loop_shadow(g);
    loop_button(g, true, false);
    return std::vector<bool>{control_context(g), seek_context(g), volume_context(g), info_context(g),
                             shown_context(g)};
  });
  // In the order of the returned list: control, seek, volume, display and right-hand column.
  // Volume and display are true together, so neither takes the click away from the other.
  EXPECT_EQ(contexts, (std::vector<bool>{false, false, true, true, false}));
}

// Labels stand side by side (the mode row) or one above the other (the right-hand column): each
// one's lit pixels stay inside its own area, so no label runs into its neighbour's.
TEST_F(Driven, EveryControlLabelStaysInsideItsArea) {
  using namespace Layout;
  namespace M = Layout::Member;
  // Drawing and area are both closures over the fixture, called only inside the frame that
  // examines them.
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::function<Ui::area()> area;
  };
  const Case cases[] = {
      {"power", [&] { power_label(g); }, [&] { return power_label_area(g); }},
      {"playlist", [&] { playlist_label(g); }, [&] { return shown_label_area(g, M::playlist.slot); }},
      {"library", [&] { library_label(g); }, [&] { return shown_label_area(g, M::library.slot); }},
      {"shuffle", [&] { shuffle_label(g); }, [&] { return mode_label_area(g, M::shuffle.slot); }},
      {"repeat", [&] { repeat_label(g); }, [&] { return mode_label_area(g, M::repeat.slot); }},
      {"loop", [&] { loop_label(g); }, [&] { return mode_label_area(g, M::loop.slot); }},
  };
  for (const Case& c : cases) {
    const auto [box, lit] = frame([&] {
      // Paints over whatever the frame has drawn so far, so that the bright pixels found below can
      // come only from the label.
      Api::Draw::fill({}, 0, 0, 360, 160, Api::Black);
      c.draw();
      const rect r = Ui::dim(d.ui, c.area());
      std::vector<Api::point> on;
      // Looks 12 pixels beyond the area on the left and right and 4 above and below, cut off at
      // the window's edges. For the power label, 315 to 350, this scans x from 303 up to but not
      // including 360, since 362 would lie outside the window.
      for (int x = std::max(0, r.x - 12); x < std::min(360, r.x + r.w + 12); ++x)
        for (int y = std::max(0, r.y - 4); y < std::min(160, r.y + r.h + 4); ++y) {
          Api::rgba p = d.pixel(x, y);
          // One channel above 64 is enough to count as lit, whatever the label's colour; fainter
          // pixels are ignored.
          if (p.r > 64 || p.g > 64 || p.b > 64) on.push_back({x, y});
        }
      return std::pair{r, on};
    });
    // Without this check a label that drew nothing at all would pass, as it has no pixel outside
    // its area.
    EXPECT_FALSE(lit.empty()) << c.name;
    // The right and bottom edges are exclusive: a pixel at box.x + box.w already belongs to the
    // neighbour.
    auto outside = std::find_if(lit.begin(), lit.end(), [&box](Api::point p) {
      return p.x < box.x || p.x >= box.x + box.w || p.y < box.y || p.y >= box.y + box.h;
    });
    // Reports only the first stray pixel in scan order, leftmost column first, so a shifted label
    // gives one message instead of hundreds.
    if (outside != lit.end())
      ADD_FAILURE() << c.name << " lit at " << outside->x << "," << outside->y << " outside " << show(box);
  }
}

// ---------------------------------------------------------------------------------------------
// Cover popup

TEST_F(Bare, PopupImageSideIsThePopupSizeWithinTheWindow) {
  // The two panes that enlarge the window, the requested popup size and the picture's own size go
  // in; the side of the popup's square and the size of the fitted image come out.
  struct Case {
    const char* name;
    bool lib_open, play_open;
    int popup_size;
    Api::point picture;
    int side;
    Api::point image;
  };
  // pm = 5, line_h = 16: the control pane alone leaves 350 × 134.
  const Case cases[] = {
      {"smallest window", false, false, 500, {300, 300}, 134, {134, 134}},
      {"small popup size", true, true, 100, {300, 300}, 100, {100, 100}},
      {"wide cover", true, true, 500, {400, 200}, 334, {334, 167}},
      {"tall cover", true, false, 500, {100, 400}, 134, {34, 134}},
      {"library adds its width", true, false, 1000, {10, 10}, 134, {134, 134}},
      {"playlist adds its height", false, true, 1000, {10, 10}, 334, {334, 334}},  // 160 + 200 − 26
  };
  // The side is the smallest of the popup size, the free width and the free height. With the
  // control pane alone that is min(500, 350, 134) = 134, where 134 = 160 - 16 - 2 × 5.
  for (const Case& c : cases) {
    g.lib_open = c.lib_open;
    g.play_open = c.play_open;
    g.popup_size = c.popup_size;
    EXPECT_EQ(Layout::cover_popup_w(g), c.side) << c.name;
    // The image keeps its proportions and its longer side fills the square: 400 × 200 becomes 334
    // × 167, and 100 × 400 becomes 34 × 134, with 33.5 rounded up. Small pictures are enlarged, so
    // 10 × 10 also fills the square.
    EXPECT_EQ(Layout::cover_popup_image_size(g, c.picture), c.image) << c.name;
  }
}

TEST_F(Driven, PopupBoxStaysInTheWindowAndHoldsImageAndText) {
  // The modal state lives in the ui and outlasts a frame, so it is switched on before the popup's
  // frame and off again after it.
  Ui::modal(d.ui);
  Ui::area inner = frame([&] {
    // Asked for at 300, 120, the popup would overrun the window both ways: 300 + 100 is past 360
    // and 120 + 116 is past 160. The returned area is the inside of the box after it has been
    // moved, so the image and the text have to be placed in it and not at the requested point.
    Ui::area a = Layout::cover_popup(g, 300, 120, 100, 100);
    Layout::cover_popup_image(g, a, Ui::nocover(d.ui));
    Layout::cover_popup_text(g, a, 100, "Artist - Album (1999), track 1");
    return a;
  });
  Ui::nonmodal(d.ui);
  // 100 + 16 high inside a margin of 5 on each side, pushed back into the 360 × 160 window.
  EXPECT_EQ(show(Ui::dim(d.ui, inner)), show({360 - 105, 160 - 121, 100, 116}));
}

}  // namespace
