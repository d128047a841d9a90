/*
 * Derives pane limits and text metrics from the stored sizes, and converts the window position and
 * outer pane sizes between screen coordinates, the edge-anchored form and the saved text. Saving
 * goes from `screen_of` through `abstract_geo` to `print_state_`; loading goes from `parse_layout`
 * to `apply_geo`. Limits are computed on demand from the current fields, so after a size changes,
 * the sizes whose limits read it must be clamped again, outermost first.
 */
#include "geometry.hpp"

#include <algorithm>
#include <utility>

namespace Geometry {

namespace {

// Stored sizes and positions are read into ±this many units: far beyond any screen, and small
// enough that the limits' sums and differences of them cannot overflow.
constexpr int max_units = 1'000'000;

const std::pair<const char*, side> side_names[] = {{"left", side::Left}, {"right", side::Right}};

// The file selector takes the library's place, so either flag makes the pane occupy space.
bool shows_library(const t& g) noexcept { return g.lib_open || g.filesel_open; }

}  // namespace

t make(Ui::t& ui) { return t{ui}; }

// ---------------------------------------------------------------------------------------------
// Derived metrics

int control_w(const t&) noexcept { return control_width; }
int control_h(const t&) noexcept { return control_height; }
int margin(const t& g) noexcept { return g.margin; }
int popup_margin(const t& g) noexcept { return g.margin / 2; }
int divider_w(const t& g) noexcept { return g.margin; }
int text_h(const t& g) noexcept { return g.text_size; }
int pad_w(const t& g) noexcept { return g.text_pad_x; }
int pad_h(const t& g) noexcept { return g.text_pad_y; }
int line_h(const t& g) noexcept { return g.text_size + 2 * g.text_pad_y; }
int label_h(const t& g) noexcept { return g.label_h; }
int button_label_h(const t& g) noexcept { return g.button_label_h; }
int gutter_w(const t& g) noexcept { return g.gutter_w; }
int scrollbar_w(const t& g) noexcept { return g.scrollbar_w; }
int indicator_w(const t&) noexcept { return 7; }
int bottom_h(const t& g) noexcept { return line_h(g) + g.margin; }
int footer_y(const t& g) noexcept { return -line_h(g) - g.margin / 2; }
int playlist_x(const t& g) noexcept {
  return g.lib_side == side::Left && shows_library(g) ? g.lib_width : 0;
}
int library_x(const t& g) noexcept { return g.lib_side == side::Left ? 0 : control_width - g.margin; }
int library_w(const t& g) noexcept { return g.lib_width; }

// ---------------------------------------------------------------------------------------------
// Limits

int browser_min(const t&) noexcept { return 160; }
int directories_min(const t&) noexcept { return 150; }
int left_min(const t&) noexcept { return 20; }
int right_min(const t&) noexcept { return 20; }
int views_min(const t&) noexcept { return 40; }
int files_min(const t&) noexcept { return 20; }
int library_min(const t& g) noexcept {
  // Both uses of the pane must fit: browser with views needs 160 + 40 = 200, directories with
  // files 150 + 20 = 170, so the result is 200.
  return std::max(browser_min(g) + views_min(g), directories_min(g) + files_min(g));
}
int upper_min(const t& g) noexcept { return 3 * (line_h(g) + 1) + g.margin + g.scrollbar_w; }
int lower_min(const t& g) noexcept { return upper_min(g); }
// At the smallest library width, 200, this is 160, exactly `browser_min`, so the range is not
// empty while the library keeps its minimum.
int browser_max(const t& g) noexcept { return g.lib_width - 40; }
int directories_max(const t& g) noexcept { return g.lib_width - 20; }
// Reads `browser_width`, so clamp that first. A browser at its maximum leaves 40 − 20 = 20, which
// is still `left_min`.
int left_max(const t& g) noexcept { return g.lib_width - g.browser_width - 20; }
int upper_max(const t& g) noexcept {
  // What the full height leaves after the bottom bar and the smallest lower view: 200 + 160 − 26 −
  // 72 = 262 with the defaults.
  return g.play_height + control_height - bottom_h(g) - lower_min(g);
}
int playlist_min(const t& g) noexcept {
  // The first term keeps room for a margin and two text lines, the second makes `upper_max` at
  // least `upper_min`. The defaults give 26 + max(42, −16) = 68; at text size 64 the second term
  // wins, with 76 + max(142, 284) = 360.
  return bottom_h(g) + std::max(g.margin + 2 * line_h(g), upper_min(g) + lower_min(g) - control_height);
}

// Changes nothing and collects every failure instead of stopping at the first; an empty result
// means that all checks hold. Playlist height and library width have no upper check, because
// `apply_geo` takes their maximum from the usable area.
std::vector<std::string> ok(const t& g) {
  std::vector<std::string> out;
  auto check = [&](const char* message, bool holds) {
    if (!holds) out.emplace_back(message);
  };
  auto within = [](int lo, int hi, int v) { return lo <= v && v <= hi; };
  check("text size in range", within(text_size_min, text_size_max, g.text_size));
  check("album grid size in range", within(grid_size_min, grid_size_max, g.album_grid));
  check("track grid size in range", within(grid_size_min, grid_size_max, g.track_grid));
  check("playlist height in range", g.play_height >= playlist_min(g));
  check("library width in range", g.lib_width >= library_min(g));
  check("browser width in range", within(browser_min(g), browser_max(g), g.browser_width));
  check("left view width in range", within(left_min(g), left_max(g), g.left_width));
  check("upper view height in range", within(upper_min(g), upper_max(g), g.upper_height));
  check("directories width in range", within(directories_min(g), directories_max(g), g.directories_width));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Window geometry

screen screen_of(const t& g) {
  Api::window w = Ui::window(g.ui);
  return {Api::Window::pos(w), Api::Window::size(w), Api::Window::min_pos(w), Api::Window::max_size(w)};
}

quad concrete_geo(const t& g) {
  Api::point p = Api::Window::pos(Ui::window(g.ui));
  return {p.x, p.y, g.lib_width, g.play_height};
}

quad abstract_geo(const t& g) { return abstract_geo(g, screen_of(g)); }

quad abstract_geo(const t& g, const screen& s) noexcept {
  const Api::point a = s.area_pos, m = s.area_size;
  int x0 = std::max(0, s.pos.x - a.x);
  // The selector widens the window on the left; the stored corner is where it returns to.
  if (g.filesel_open && !g.lib_open && g.lib_side == side::Left) x0 += g.lib_width;
  const int y0 = std::max(0, s.pos.y - a.y);
  const int w = std::min(s.size.x, m.x);
  const int h = std::min(s.size.y, m.y);
  quad q;
  // A corner is counted from the far edge when the window reaches that edge: on an area 1920 wide,
  // x0 = 1560 with w = 360 gives −360. Position 0 is kept, so a window as wide as the area stays
  // anchored on the left.
  q.x = x0 != 0 && x0 + w >= m.x ? x0 - m.x : x0;
  q.y = y0 != 0 && y0 + h >= m.y ? y0 - m.y : y0;
  // A closed library counts with the width it would open to, so the −1 mark does not depend on its
  // being open: 960 + 360 + 600 = 1920 reaches the edge. On the left the pane does not grow toward
  // that edge, and its real width is stored.
  const int closed_library = shows_library(g) ? 0 : g.lib_width;
  q.w = g.lib_side == side::Right && x0 + w + closed_library == m.x ? -1 : g.lib_width;
  const int closed_playlist = g.play_open ? 0 : g.play_height;
  q.h = y0 + h + closed_playlist == m.y ? -1 : g.play_height;
  return q;
}

Api::point apply_geo(t& g, const quad& q) {
  // The usable area is asked for here, after `parse_layout` may have rescaled the window, so that
  // it is in the same units as the sizes it limits.
  Api::window w = Ui::window(g.ui);
  return apply_geo(g, q, Api::Window::min_pos(w), Api::Window::max_size(w));
}

Api::point apply_geo(t& g, const quad& q, Api::point a, Api::point m) noexcept {
  // Undoes the anchoring of `abstract_geo`: −360 on an area 1920 wide at 0 becomes 1560. The clamp
  // keeps the corner within the area or on its edge, even when the position was saved on a larger
  // screen.
  const int x1 = clamp(-m.x, m.x, q.x);
  const int y1 = clamp(-m.y, m.y, q.y);
  const int x = a.x + x1 + (x1 < 0 ? m.x : 0);
  const int y = a.y + y1 + (y1 < 0 ? m.y : 0);
  // On a usable area smaller than the control pane the upper bounds go negative and the clamp
  // gives them; the sizes stop at 0 so that they stay sizes ("layout" stores them as naturals).
  auto size = [](int lo, int hi, int v) { return std::max(0, clamp(lo, hi, v)); };
  // Only −1 asks for the rest of the area: at the top of one 1080 high it gives 1080 − 160 = 920.
  // Other negative heights are ordinary values for the clamp below.
  const int p = q.h == -1 ? a.y + m.y - y - control_height : q.h;
  // The outer sizes are settled before the divisions, whose limits read them, and `browser_width`
  // before `left_width`. In another order a division could be clamped against an outdated limit.
  g.play_height = size(playlist_min(g), m.y - control_height, p);
  const int l = q.w == -1 ? a.x + m.x - x - control_width : q.w;
  g.lib_width = size(library_min(g), m.x - control_width, l);
  g.browser_width = size(browser_min(g), browser_max(g), g.browser_width);
  g.left_width = size(left_min(g), left_max(g), g.left_width);
  g.upper_height = size(upper_min(g), upper_max(g), g.upper_height);
  g.directories_width = size(directories_min(g), directories_max(g), g.directories_width);
  return {x, y};
}

// ---------------------------------------------------------------------------------------------
// The "layout" section

Text::value print_state(const t& g) { return print_state_(g, abstract_geo(g)); }

Text::value print_intern(const t& g) { return print_state_(g, concrete_geo(g)); }

// Position and outer sizes come from q, the rest from g and the UI, so both callers share one
// record. The keys must match those in `parse_layout`. Whether the selector, menu, popup, right or
// lower view is open is not stored.
Text::value print_state_(const t& g, const quad& q) {
  namespace Print = Text::Print;
  auto two = [](int a, int b) { return Print::tuple({Print::int_(a), Print::int_(b)}); };
  // The frame code sets the pane divisions from the window's size with clamps that can go below 0
  // on a very small screen; "state.conf" stays writable and the next read clamps them again.
  auto size = [](int v) { return Print::nat(std::max(0, v)); };
  return Print::record({
      {"win_pos", two(q.x, q.y)},
      {"scaling", two(g.scaling.x, g.scaling.y)},
      {"buffered", Print::bool_(Ui::is_buffered(g.ui))},
      {"color_palette", Print::nat(Ui::get_palette(g.ui))},
      {"text_size", size(g.text_size)},
      {"text_pad_x", size(g.text_pad_x)},
      {"text_pad_y", size(g.text_pad_y)},
      {"text_sdf", Print::bool_(Ui::font_is_sdf(g.ui))},
      {"play_open", Print::bool_(g.play_open)},
      {"play_height", Print::int_(q.h)},
      {"lib_open", Print::bool_(g.lib_open)},
      {"lib_side", Print::enum_(side_names, g.lib_side)},
      {"lib_width", Print::int_(q.w)},
      {"browser_width", size(g.browser_width)},
      {"upper_height", size(g.upper_height)},
      {"left_width", size(g.left_width)},
      {"directories_width", size(g.directories_width)},
      {"album_grid", size(g.album_grid)},
      {"track_grid", size(g.track_grid)},
      {"repair_cols", Print::list(size, g.repair_cols)},
      {"popup_size", size(g.popup_size)},
  });
}

quad parse_layout(t& g, const Text::value& v) {
  namespace Parse = Text::Parse;
  // A height or width left at −1 makes `apply_geo` extend that pane to the edge of the usable
  // area, within its limits.
  quad q{-1, -1, -1, -1};
  Parse::record(
      [&](const Text::fields& r) {
        const auto coordinate = Parse::num<int>(-max_units, max_units);
        // The divisions are checked only against this wide range: their real limits depend on the
        // outer sizes, which `apply_geo` settles later.
        const auto size = Parse::num<int>(0, max_units);
        Parse::apply(Parse::find(r, "scaling"), Parse::pair(Parse::num<int>(-1, 8), Parse::num<int>(-1, 8)),
                     [&](std::pair<int, int> d) {
                       // The scale is also recorded in g, because `print_state_` writes
                       // `g.scaling` and does not ask the UI.
                       Ui::rescale(g.ui, d.first, d.second);
                       g.scaling = {d.first, d.second};
                     });
        Parse::apply(Parse::find(r, "win_pos"), Parse::pair(coordinate, coordinate),
                     [&](std::pair<int, int> p) { std::tie(q.x, q.y) = p; });
        Parse::apply(Parse::find(r, "buffered"), Parse::bool_, [&](bool b) { Ui::buffered(g.ui, b); });
        Parse::apply(Parse::find(r, "text_sdf"), Parse::bool_, [&](bool b) { Ui::font_sdf(g.ui, b); });
        Parse::apply(Parse::find(r, "color_palette"), Parse::num<int>(0, Ui::num_palette(g.ui) - 1),
                     [&](int i) { Ui::set_palette(g.ui, i); });
        Parse::update(r, "text_size", g.text_size, Parse::num<int>(text_size_min, text_size_max));
        Parse::update(r, "text_pad_x", g.text_pad_x, Parse::num<int>(text_pad_min, text_pad_max));
        Parse::update(r, "text_pad_y", g.text_pad_y, Parse::num<int>(text_pad_min, text_pad_max));
        Parse::update(r, "play_open", g.play_open, Parse::bool_);
        Parse::update(r, "play_height", q.h, coordinate);
        Parse::update(r, "lib_open", g.lib_open, Parse::bool_);
        Parse::update(r, "lib_side", g.lib_side, Parse::enum_(side_names));
        Parse::update(r, "lib_width", q.w, coordinate);
        Parse::update(r, "browser_width", g.browser_width, size);
        Parse::update(r, "left_width", g.left_width, size);
        Parse::update(r, "upper_height", g.upper_height, size);
        Parse::update(r, "directories_width", g.directories_width, size);
        Parse::update(r, "album_grid", g.album_grid, Parse::num<int>(grid_size_min, grid_size_max));
        Parse::update(r, "track_grid", g.track_grid, Parse::num<int>(grid_size_min, grid_size_max));
        Parse::apply(Parse::find(r, "repair_cols"), Parse::list(Parse::num<int>(10, 1000)),
                     [&](const std::vector<int>& cols) {
                       // A list of another length is ignored as a whole: two stored widths leave
                       // the three current ones. Without the test a longer list would be copied
                       // past the array's end.
                       if (cols.size() == g.repair_cols.size())
                         std::copy(cols.begin(), cols.end(), g.repair_cols.begin());
                     });
        Parse::update(r, "popup_size", g.popup_size, Parse::num<int>(popup_size_min, popup_size_max));
      },
      v);
  return q;
}

void parse_state(t& g, Api::point& cell, const Text::value& v) {
  const quad q = parse_layout(g, v);
  // The text metrics read above feed `playlist_min` and `upper_min`, so the geometry can be
  // applied only after the whole section is read.
  cell = apply_geo(g, q);
}

}  // namespace Geometry
