// The user-adjustable sizes of the window's panes and the text metrics from which the application
// places everything: the fixed control pane, the library pane (or the file selector in its place)
// beside it, the playlist pane below, the divisions inside them, grid, popup and column sizes.
// The window position and the two outer pane sizes also have an abstract form anchored at the
// edges of the usable screen area, which "state.conf" stores and which survives a change of the
// window scale. All values are logical units. Main thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "text.hpp"
#include "ui.hpp"

namespace Geometry {

enum class side { Left, Right };

struct t {
  Ui::t& ui;                    // the window and the UI settings stored with the geometry
  Api::point scaling{0, 0};     // the user's change of the start-up window scale
  int margin = 10;
  int text_size = 14;
  int text_pad_x = 0;
  int text_pad_y = 1;
  int label_h = 9;
  int button_label_h = 9;
  int gutter_w = 7;
  int scrollbar_w = 11;
  int glow_radius = 200;
  bool play_open = false;
  int play_height = 200;
  bool lib_open = false;
  int lib_width = 600;  // also the width of the file selector
  side lib_side = side::Left;
  std::array<int, 3> repair_cols{200, 300, 300};
  bool filesel_open = false;
  bool menu_open = false;
  std::optional<Api::point> popup_pos{};  // none: the cover popup is closed
  int popup_size = 500;
  int browser_width = 160;
  int directories_width = 150;
  int left_width = 200;
  bool right_open = false;
  int upper_height = 200;
  bool lower_open = false;
  int album_grid = 100;
  int track_grid = 100;
};

inline constexpr int control_width = 360;
inline constexpr int control_height = 160;
inline constexpr int text_size_min = 8;
inline constexpr int text_size_max = 64;
inline constexpr int text_pad_min = 0;
inline constexpr int text_pad_max = 8;
inline constexpr int grid_size_min = 32;
inline constexpr int grid_size_max = 1024;
inline constexpr int popup_size_min = 100;
inline constexpr int popup_size_max = 1000;

t make(Ui::t& ui);

// ---------------------------------------------------------------------------------------------
// Derived metrics

int control_w(const t& g) noexcept;
int control_h(const t& g) noexcept;
int margin(const t& g) noexcept;
int popup_margin(const t& g) noexcept;
int divider_w(const t& g) noexcept;
int text_h(const t& g) noexcept;
int pad_w(const t& g) noexcept;
int pad_h(const t& g) noexcept;
int line_h(const t& g) noexcept;
int label_h(const t& g) noexcept;
int button_label_h(const t& g) noexcept;
int gutter_w(const t& g) noexcept;
int scrollbar_w(const t& g) noexcept;
int indicator_w(const t& g) noexcept;
int bottom_h(const t& g) noexcept;    // the bottom bar of the library pane
int footer_y(const t& g) noexcept;    // negative: counted from the bottom edge
int playlist_x(const t& g) noexcept;
int library_x(const t& g) noexcept;
int library_w(const t& g) noexcept;

// ---------------------------------------------------------------------------------------------
// Limits

int browser_min(const t& g) noexcept;
int directories_min(const t& g) noexcept;
int left_min(const t& g) noexcept;
int right_min(const t& g) noexcept;
int views_min(const t& g) noexcept;
int files_min(const t& g) noexcept;
int library_min(const t& g) noexcept;
int upper_min(const t& g) noexcept;
int lower_min(const t& g) noexcept;
int browser_max(const t& g) noexcept;
int directories_max(const t& g) noexcept;
int left_max(const t& g) noexcept;
int upper_max(const t& g) noexcept;
int playlist_min(const t& g) noexcept;

// The violated invariants, one message each.
std::vector<std::string> ok(const t& g);

// hi when v > hi, else lo when v < lo, else v. The high bound is tested first, so when lo > hi
// every value above hi gives hi (`Ui::clamp` tests the low bound first).
template <class T>
constexpr T clamp(const T& lo, const T& hi, const T& v) {
  if (v > hi) return hi;
  if (v < lo) return lo;
  return v;
}

// ---------------------------------------------------------------------------------------------
// Window geometry

// The window position and the two outer pane sizes, concrete or abstract: in the abstract form a
// negative x (y) −d puts the corner d units before the usable area's right (bottom) edge, and a
// width (height) of −1 makes the library pane (playlist) reach that edge.
struct quad {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const quad&, const quad&) = default;
};

// The window and its usable screen area as the window system reports them.
struct screen {
  Api::point pos;        // the window's position
  Api::point size;       // the window's size
  Api::point area_pos;   // top-left of the usable area
  Api::point area_size;  // size of the usable area
  friend bool operator==(const screen&, const screen&) = default;
};
screen screen_of(const t& g);

quad concrete_geo(const t& g);
quad abstract_geo(const t& g);
quad abstract_geo(const t& g, const screen& s) noexcept;
// Sets `play_height`, `lib_width` and the four division sizes, and answers where the window goes.
// Every size comes out ≥ 0, also on a usable area too small for the panes' minimums.
Api::point apply_geo(t& g, const quad& q);
Api::point apply_geo(t& g, const quad& q, Api::point area_pos, Api::point area_size) noexcept;

// ---------------------------------------------------------------------------------------------
// The "layout" section of "state.conf"

Text::value print_state(const t& g);   // with the abstract quadruple
Text::value print_intern(const t& g);  // with the concrete one, for the error-log dump
Text::value print_state_(const t& g, const quad& q);
// Updates g in place and finally stores the window position in cell; a value of the wrong shape
// raises Text::Type_error, after which the keys read before it keep their effect and the window
// geometry is not applied.
void parse_state(t& g, Api::point& cell, const Text::value& v);
// The reading steps of `parse_state`: everything but the final `apply_geo`, whose quadruple it
// answers (−1 for each member whose key is missing).
quad parse_layout(t& g, const Text::value& v);

}  // namespace Geometry
