// The immediate-mode widget toolkit over `Api`: every frame the application calls widget functions
// with the context, an area and its current values; a widget draws at once and answers what the
// user did to it in this frame. Nothing of a widget lasts between frames except what the caller
// keeps in its own records. Main thread only; nothing here is locked except the list widgets'
// tables (see "Rich table").
//
// Errors: consistency checks ("internal faults") throw std::logic_error; an index outside a table
// of the toolkit (a pane, a palette, a font size) throws std::out_of_range.
//
// Sections, each with its file:
//   [SECTION] Context, panes and palettes                  ui.cpp
//   [SECTION] Input status                                 ui.cpp
//   [SECTION] Frame cycle, fonts, images and highlights    ui.cpp
//   [SECTION] Window move and resize                       ui.cpp
//   [SECTION] Clip and buffer guards                       ui.cpp
//   [SECTION] Basic widgets                                ui_widgets.cpp
//   [SECTION] Buttons, bars, scroll bar and divider        ui_widgets.cpp
//   [SECTION] Text entry                                   ui_edit.cpp
//   [SECTION] Table drawing and column header              ui_table.cpp
//   [SECTION] Popups and context menus                     ui_table.cpp
//   [SECTION] Rich table                                   ui_list.cpp
//   [SECTION] Tree browser                                 ui_list.cpp
//   [SECTION] Cover grid                                   ui_list.cpp
#pragma once

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "api.hpp"
#include "table.hpp"

namespace Ui {

// =============================================================================================
// [SECTION] Context, panes and palettes

// The folder "assets" beside the executable; tests point it at the source tree's.
extern std::string assets;
// The drag origin while no left press is in progress.
inline constexpr Api::point no_press{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
// A window moved to less than this many units from a screen edge sticks to it.
inline constexpr int snap_distance = 12;
inline constexpr int unlit_darkening = 48;
inline constexpr int semilit_darkening = 128;

// A palette: the colours of text, warnings, errors and hover lights.
struct palette_entry {
  Api::color text;
  Api::color warn;
  Api::color error;
  Api::color hover;
  friend bool operator==(const palette_entry&, const palette_entry&) = default;
};
// The five palettes: a copy of the built-in table that the program may change.
extern std::vector<palette_entry> palettes;

// The resize bands that a window-relative point lies in. A direction whose minimum equals its
// maximum has none; a point in both opposite bands (a window narrower than two margins) is in
// neither of them.
struct edges {
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
  friend bool operator==(const edges&, const edges&) = default;
};

// The one drag in progress: which widget family owns the pointer and what it must remember
// between frames. The constructors live in `Drag_mode`; `drag_mode` is their variant.
namespace Drag_mode {
struct No_drag {
  friend bool operator==(const No_drag&, const No_drag&) = default;
};
// The window's position reached by the move, before snapping (so snapping never accumulates).
struct Move {
  Api::point pos;
  friend bool operator==(const Move&, const Move&) = default;
};
// An edge drag: the window as it was at the press, the pointer's place on the screen then and
// the bands the press began in. Each frame sizes the window for the pointer's whole movement
// since the press, so that the edge stays under the pointer whatever the window system made of
// the sizes asked for before, and clamping is paid back before the window grows again.
struct Resize {
  Api::rect start;
  Api::point press;
  edges bands;
  friend bool operator==(const Resize&, const Resize&) = default;
};
// `drag_status`: the pointer position up to which whole steps were reported, whether the pointer
// moved while held, whether it was inside the area in the previous frame, and the pointer
// position at `Take`, from which the steps are counted.
struct Drag {
  Api::point ref;
  bool moved = false;
  bool inside = true;
  Api::point anchor;
  friend bool operator==(const Drag&, const Drag&) = default;
};
// Scroll bar paging: wall-clock time (`Ui::clock`) of the last page step.
struct Scroll_bar_page {
  double time = 0.0;
  friend bool operator==(const Scroll_bar_page&, const Scroll_bar_page&) = default;
};
// Scroll bar thumb drag: the bar position when the thumb was grabbed and the pointer then.
struct Scroll_bar_drag {
  double pos = 0.0;
  int x = 0;
  int y = 0;
  friend bool operator==(const Scroll_bar_drag&, const Scroll_bar_drag&) = default;
};
// Divider drag: the offset that clamping took away from the divider.
struct Divide {
  Api::point owed;
  friend bool operator==(const Divide&, const Divide&) = default;
};
// Column header: resizing a column from the pointer's x.
struct Header_resize {
  int x = 0;
  int column = 0;
  friend bool operator==(const Header_resize&, const Header_resize&) = default;
};
// Column header: moving a column from the pointer's x.
struct Header_reorder {
  int x = 0;
  int column = 0;
  bool moved = false;
  friend bool operator==(const Header_reorder&, const Header_reorder&) = default;
};
}  // namespace Drag_mode

using drag_mode = std::variant<Drag_mode::No_drag, Drag_mode::Move, Drag_mode::Resize, Drag_mode::Drag,
                               Drag_mode::Scroll_bar_page, Drag_mode::Scroll_bar_drag, Drag_mode::Divide,
                               Drag_mode::Header_resize, Drag_mode::Header_reorder>;

// An asset picture, loaded on first use and kept for the run.
struct image_cell {
  std::string name;                     // file name inside `assets`
  std::optional<Api::texture> texture;  // none until loaded
};

// One font per text size 0 … 64, built on first use.
inline constexpr int max_font_size = 64;
using font_cache = std::array<std::optional<Api::font>, max_font_size + 1>;

// The toolkit context, one per window (`make`).
struct t {
  Api::window window;
  bool buffered = true;   // tables draw through cached render targets
  bool font_sdf = false;  // fonts are distance-field atlases
  int palette = 0;        // index into `palettes`
  std::vector<Api::rect> panes;       // registered by `pane`, in window coordinates
  bool modal = false;                 // ordinary widgets get no key, pointer or wheel status
  bool mouse_taken = false;           // a widget used the pointer in this frame
  Api::point drag_origin = no_press;  // where the current left press began
  drag_mode drag_state;
  std::vector<std::function<void()>> delayed;  // queued by `delay`, oldest first
  // A key acts once a frame: a binding that fires uses its key up for the rest of the frame, and
  // while a text field has the keyboard the keys it takes reach no binding without Command or Alt.
  std::vector<Api::key> keys_used;  // by the bindings that fired in this frame
  bool text_keyboard = false;       // a text field had the keyboard in the last frame or has it now
  bool text_keyboard_now = false;   // ... in this frame
  bool click_used = false;          // a hidden control took the left release of this frame
  image_cell bg_image{"bg.jpg", {}};
  image_cell button_image{"but.jpg", {}};
  image_cell nocover_image{"nocover.jpg", {}};
  font_cache fonts;
  // Per pane, the geometry warning last logged for it ("" while it fits the window): panes are
  // registered every frame, and a misfit is logged once, not sixty times a second.
  std::vector<std::string> pane_warnings;
};

// Where a widget goes: a rectangle relative to the registered pane `pane`, or to the whole window
// when `pane` is negative. A negative x or y counts from the pane's right or bottom edge; a
// negative w or h ends that many units short of its far edge; zero stays zero.
struct area {
  int pane = -1;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const area&, const area&) = default;
};

// Loads "icon.png" for the window's icon and builds the context.
t make(Api::window window);
Api::window window(const t& ui);
void buffered(t& ui, bool b);
bool is_buffered(const t& ui);
void modal(t& ui);
void nonmodal(t& ui);
bool is_modal(const t& ui);

// Registers pane i: negative x, y count from the window's right and bottom edges, negative w, h
// end that many units short of them. A pane leaving the window is kept, and logged when its
// geometry differs from what was last logged for it. The pane table grows to 2·i entries when i
// is past its end; a negative i throws std::out_of_range.
void pane(t& ui, int i, Api::rect r);
// The area in window coordinates; neither clipped nor checked.
Api::rect dim(const t& ui, const area& a);
bool mouse_inside(const t& ui, const area& a);

bool is_shift_down();
// a when |v − a| < snap_distance, else b when |v − b| < snap_distance, else v; v while Shift is
// held. `snap_free` is the same rule with the Shift flag given.
int snap(int a, int b, int v);
int snap_free(int a, int b, int v, bool shift) noexcept;
// lo when v < lo, else hi when v > hi, else v. The low bound is tested first, which matters
// when lo > hi.
template <class T>
constexpr T clamp(const T& lo, const T& hi, const T& v) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

int num_palette(const t& ui);
int get_palette(const t& ui);
void set_palette(t& ui, int i);  // unchecked here; the colour accessors check
Api::color text_color(const t& ui);
Api::color warn_color(const t& ui);
Api::color error_color(const t& ui);
Api::color hover_color(const t& ui);
Api::color active_color(const t& ui);    // a lit lamp
Api::color inactive_color(const t& ui);
Api::color unlit_color(const Api::color& c);
Api::color semilit_color(const Api::color& c);
Api::color mode(const Api::color& c, bool active);
Api::color fill(const t& ui, bool active);  // bars, lamps and labels

// =============================================================================================
// [SECTION] Input status

// A widget's state in this frame. `Pressed`: a press that began on it is held, or its key is down
// or repeating; `Released`: that press or key ended in this frame (widgets act on it).
enum class status { Untouched, Hovered, Pressed, Released };

// The outline of a widget: the palette's hover colour while hovered, else black.
Api::color border(const t& ui, status s);

// A key binding: exactly these modifiers held, and the key. `no_key` is the binding of widgets
// without one.
struct key_spec {
  std::vector<Api::modifier> modifiers;
  Api::key key = Api::key::None;
  friend bool operator==(const key_spec&, const key_spec&) = default;
};
inline const key_spec no_key{};

enum class motion { Unmoved, Moving, Moved };
enum class place { Inside, Outside, Inward, Outward };

// The answer of `drag_status`. The cases live in `Drag_status`.
namespace Drag_status {
struct None {  // no press that began in the area (or modal mode)
  friend bool operator==(const None&, const None&) = default;
};
struct Take {  // the first frame of a press that began in the area
  friend bool operator==(const Take&, const Take&) = default;
};
struct Drag {  // a later frame of that press: whole steps since the last report
  Api::point delta;
  Ui::motion motion = Ui::motion::Unmoved;
  Ui::place place = Ui::place::Inside;
  friend bool operator==(const Drag&, const Drag&) = default;
};
struct Click {  // released without the pointer having moved
  friend bool operator==(const Click&, const Click&) = default;
};
struct Drop {  // released after it moved
  friend bool operator==(const Drop&, const Drop&) = default;
};
}  // namespace Drag_status

using drag_status_result =
    std::variant<Drag_status::None, Drag_status::Take, Drag_status::Drag, Drag_status::Click, Drag_status::Drop>;

// One key without regard to modifiers; silent in modal mode and while the left button is down.
status key_status_(const t& ui, const Api::key& key);
// A binding: silent unless active and exactly its modifiers are held. A key goes to one control:
// silent too when another binding of this frame fired on it already (one that reports `Released`
// uses its key up), and, without Command or Alt, for a key that text entry takes (a character,
// Delete, Backspace, an arrow, Home, End) while a text field has the keyboard.
status key_status(t& ui, const key_spec& spec, bool active);
bool key(t& ui, const key_spec& spec, bool active);  // released this frame
// The left button by the press origin (the widget a press began on owns it until the release,
// wherever the pointer goes), the right button by the pointer's current place. Hovering or
// holding the left button sets `mouse_taken`. A press that moves or resizes the window is no
// widget's, whatever comes to lie under its origin before the release.
status mouse_status(t& ui, Api::rect r, Api::button b);
bool mouse(t& ui, const area& a, Api::button b);  // released this frame
// The drag protocol of a left press that began in r, reporting movement in whole steps (a step
// of 0 counts single units); the steps reported add up to the whole steps between the pointer
// at `Take` and now. A window move or resize answers None; another widget's drag state during
// such a press throws std::logic_error.
drag_status_result drag_status(t& ui, Api::rect r, Api::point step);
drag_status_result drag(t& ui, const area& a, Api::point step);
std::pair<float, float> wheel_status(const t& ui, Api::rect r);
std::pair<float, float> wheel(const t& ui, const area& a);
// The resolved area and the merged status of the left button and (when active) the key.
std::pair<Api::rect, status> widget(t& ui, const area& a, bool active = false, const key_spec& key = no_key);

// =============================================================================================
// [SECTION] Frame cycle, fonts, images and highlights

// Wall-clock seconds, for timed repeats (scroll bar paging); tests replace it.
extern std::function<double()> clock;

// Begins the frame: clear, the tiled background, the default cursor, the press-origin
// bookkeeping.
void start(t& ui);
// Ends the frame: the delayed drawings oldest first, then a press that no widget took moves the
// window, or resizes it within `margin` of an edge, bounded by min and max (a negative maximum:
// the screen); then presents.
void finish(t& ui, int margin, Api::point min_size, Api::point max_size);
// Queues a drawing for the end of the frame, above everything else.
void delay(t& ui, std::function<void()> action);
// Changes the window scale (never below 1) and purges the fonts; 0, 0 changes nothing.
void rescale(t& ui, int dx, int dy);

// The font of "font.ttf" at a text size (0 … 64), cached; sizes below 10 hold ASCII only.
Api::font font(t& ui, int size);
Api::font font_(t& ui, int size, const std::string& path, int first, int last, font_cache& cache);
void font_sdf(t& ui, bool b);  // purges the cache
bool font_is_sdf(const t& ui);
void font_purge(t& ui);

Api::texture get_img(t& ui, image_cell& cell);
Api::texture nocover(t& ui);
// The window's background on a rectangle: the tile, a bevel and the hover light.
void background(t& ui, int x, int y, int w, int h);

enum class focus_side { Inside, Above, Below, Left };
// Keyboard-focus glow inside the area's top and bottom edges, in the palette's text colour.
void focus(const t& ui, const area& a);
void focus_(const t& ui, int x, int y, int w, int h, const Api::color& c, focus_side side);
// The bands of `focus_` with their alpha at the edge given.
void glow_bands(const t& ui, int x, int y, int w, int h, const Api::color& c, focus_side side, int alpha);
// The edge alpha of the keyboard-focus bands: at the 96 of a drop mark they vanish on the dark
// rows in the palettes' text colours, and nothing shows which pane the keys and the edit bar act on.
inline constexpr int keyboard_focus_alpha = 192;
// The hover light around the pointer (offset by (offset, offset)), clipped to the area; drawn only
// when it can reach the area. Needs no other clip to be active.
void mouse_focus(const t& ui, const area& a, int radius, int alpha, int offset);
void mouse_focus_(const t& ui, int radius, int alpha, int offset);

// =============================================================================================
// [SECTION] Window move and resize
// The arithmetic of `finish`, pure so that it can be checked case by case.

edges edges_at(Api::point m, Api::point size, int margin, Api::point min_size, Api::point max_size) noexcept;
// The cursor over the bands; off them, `Point` while the left button is down, else `Default`.
Api::cursor edge_cursor(const edges& e, bool left_down) noexcept;
// Where a window of `size` goes for the unsnapped position q, stuck to the edges of the usable
// screen area (screen_pos, screen_size) when near them unless Shift is held.
Api::point moved_pos(Api::point q, Api::point size, Api::point screen_pos, Api::point screen_size, bool shift) noexcept;

struct resize_step {
  Api::point size;          // the new window size
  Api::point pos;           // where the window goes so that the opposite edges stay put
  Api::point origin_shift;  // how far the press origin has moved to stay on a right or bottom edge
  friend bool operator==(const resize_step&, const resize_step&) = default;
};
// An edge drag of the window `start` (position and size at the press): the pointer has moved by
// `moved` on the screen since the press.
resize_step resize_window(const edges& e, Api::rect start, Api::point moved, Api::point min_size, Api::point max_size,
                          Api::point screen_pos, Api::point screen_size) noexcept;

// =============================================================================================
// [SECTION] Clip and buffer guards
// Every clip and every switch to a buffer inside the toolkit goes through these, so that an
// exception thrown while drawing (a caller's row printer, say) never leaves a clip or a render
// target behind for the next frame.

class clip_guard {
 public:
  // Clips to the rectangle; a clip already active throws std::logic_error (clips do not nest).
  clip_guard(const t& ui, int x, int y, int w, int h);
  ~clip_guard();
  void unclip();  // ends the clip before the guard ends
  clip_guard(const clip_guard&) = delete;
  clip_guard& operator=(const clip_guard&) = delete;

 private:
  Api::window window_;
  bool active_ = true;
};

class buffer_guard {
 public:
  // Draws into the buffer until the guard ends.
  buffer_guard(const t& ui, const Api::buffer& b);
  ~buffer_guard();
  void unbuffer();  // back to the window before the guard ends
  buffer_guard(const buffer_guard&) = delete;
  buffer_guard& operator=(const buffer_guard&) = delete;

 private:
  Api::window window_;
  bool active_ = true;
};

// =============================================================================================
// [SECTION] Basic widgets
// Display widgets: each resolves its area, draws at once and answers nothing. Box, text field and
// ticker claim the pointer while it hovers them (so a press on them never moves the window);
// lamps, labels, lcd characters and images do not.

// Where a text sits in its area (labels, text fields, table columns).
enum class alignment { Left, Center, Right };
// `Inverted`: a bar in the colour with black text; `Regular`: black with coloured text.
enum class text_style { Regular, Inverted };

// How a picture meets its area: whole (letterboxed), or cut to the area's proportions along one
// axis (`Crop` `Horizontal` keeps the full height and takes a width from the left; `Vertical`
// keeps the full width and takes a height from the top).
namespace Fit {
struct Whole {
  friend bool operator==(const Whole&, const Whole&) = default;
};
struct Crop {
  Api::orientation axis = Api::orientation::Vertical;
  friend bool operator==(const Crop&, const Crop&) = default;
};
}  // namespace Fit
using fit = std::variant<Fit::Whole, Fit::Crop>;

// The parts of a seven-segment character: the bars and the colon.
enum class lcd_part { N, Mid, S, NW, NE, SW, SE, Dots };

// A round lamp: the colour when on, darkened when off, with a glint and a black rim.
void indicator(const t& ui, const Api::color& c, const area& a, bool on);
// Text as high as the area, or, where that is wider than the area, at the largest smaller size
// that fits it (down to 1), centred in the height; not clipped. `Center` rounds half a unit to
// the right.
void colored_label(t& ui, const Api::color& c, const area& a, alignment align, std::string_view text);
void label(t& ui, const area& a, alignment align, std::string_view text);  // in white
// The text size at which a label of height h shows the text within w units: h where it fits (and
// for any w ≤ 0), else the largest smaller size that fits, but at least 1.
int label_size(t& ui, int w, int h, std::string_view text);
// One character of the time display in the palette's text colour: digits and ' ' as seven
// segments (unlit ones faintly), '-' a lit middle bar, '+' a dim one, ':' the colon; anything
// else shows all seven lit.
void lcd(const t& ui, const area& a, char c);
void draw_lcd(const t& ui, int x, int y, int w, int h, const Api::color& c, lcd_part part);
// A bar's shape in the box (x, y, w, h): a rectangle two units thick and a triangular tip at each
// end. `Dots` (two 2 × 2 squares at the left edge) is no bar: std::logic_error.
struct lcd_shape {
  Api::rect bar;
  std::array<Api::point, 3> first_tip;
  std::array<Api::point, 3> second_tip;
  friend bool operator==(const lcd_shape&, const lcd_shape&) = default;
};
lcd_shape lcd_segment(int x, int y, int w, int h, lcd_part part);

// The size a picture takes in an area and the part of it shown: (dw, dh) on the screen,
// (sw, sh) from the picture's top-left corner. An empty area or a picture without pixels (an
// undecodable file) gives zeros.
struct fitted {
  int dw = 0;
  int dh = 0;
  int sw = 0;
  int sh = 0;
  friend bool operator==(const fitted&, const fitted&) = default;
};
fitted fit_size(Api::point area_size, const fit& f, Api::point picture_size) noexcept;
// The picture kept in proportion and centred in the area; nothing for zero sizes.
void image(const t& ui, const area& a, const fit& f, const Api::texture& tex);
Api::point image_size(const t& ui, const area& a, const fit& f, const Api::texture& tex);
fitted image_size_(const t& ui, const area& a, const fit& f, const Api::texture& tex);

void box(t& ui, const area& a, const Api::color& c);
// One line of text as high as the area on a background one unit shorter; dimmed when not active.
// `Center` rounds half a unit to the left (unlike labels). Not clipped.
void color_text(t& ui, const area& a, alignment align, const Api::color& c, text_style style, bool active,
                std::string_view text);
void text(t& ui, const area& a, alignment align, text_style style, bool active, std::string_view text);
// One line on black: centred when it fits, else scrolling one unit left per frame (by the frame
// counter), entering from the right edge. Clips, so no other clip may be active.
void ticker(t& ui, const area& a, std::string_view text);

// =============================================================================================
// [SECTION] Buttons, bars, scroll bar and divider
// A button acts in the frame in which a press that began on it ends (wherever the pointer is
// then) or its key is released; sliders follow the pointer while that press is held. Buttons
// draw hover lights, which clip: no other clip may be active while a button is drawn.

// True for a click ending in this frame with exactly `modifiers` held (none for an empty list),
// or for the key binding; never while not active. Draws nothing. The click it takes is used up:
// a widget under it tested later in the frame does not see it released.
bool invisible_button(t& ui, const area& a, const std::vector<Api::modifier>& modifiers, const key_spec& key,
                      bool active);
// A button with the "but.jpg" face and hover lights; `bevel` (true when omitted) gives it the
// lighter top edge. With no state the answer is always false; with a state `on` it is !on in the
// frame the button fires and `on` otherwise, so storing it makes a two-state button.
bool button(t& ui, const area& a, bool bevel, const key_spec& key, bool active, std::optional<bool> state);
bool button(t& ui, const area& a, const key_spec& key, bool active, std::optional<bool> state);
// A button with a transport symbol ("<<", ">>", ">", "[]", "||", "^"; "" for none) in a square of
// `size`, or a text label of that height; lit in `c` while the state is on.
bool labeled_button(t& ui, const area& a, bool bevel, int size, const Api::color& c, std::string_view label,
                    const key_spec& key, bool active, std::optional<bool> state);
bool labeled_button(t& ui, const area& a, int size, const Api::color& c, std::string_view label, const key_spec& key,
                    bool active, std::optional<bool> state);
// The height at which `labeled_button` shows a text label of `size` in the area: `size`, or
// smaller where the label would be wider than the face leaves it (a symbol: `size`).
int caption_size(t& ui, const area& a, int size, std::string_view label);

// Striped bar filled up to `fraction` (drawn within the bar whatever the fraction); while pressed,
// the fraction under the pointer (0 … 1), else the fraction given. A bar without length answers
// the fraction given.
double progress_bar(t& ui, const area& a, double fraction);
// A wedge that grows upward to `fraction`; answers as the progress bar, upward.
double volume_bar(t& ui, const area& a, double fraction);
// Position and size are fractions of the content (position in 0 … 1 − size). Answers the new
// position: pages by `size` at once and every 0.3 s (`clock`) while the track is held, follows
// the thumb while it is dragged; a bar no longer than 2 units answers the position given.
// position + size ≥ 2 (or NaN) throws std::logic_error, as does another widget's drag state
// during its press.
double scroll_bar(t& ui, const area& a, Api::orientation o, double position, double size);
// An invisible grip between panes: while dragged, the value follows the pointer between min and
// max (a negative max: the pane's width or height), and movement lost at a limit is owed back
// before it moves again. While pressed it looks up the area's pane, which must be registered
// (std::out_of_range otherwise).
int divider(t& ui, const area& a, Api::orientation o, int value, int min, int max);

// =============================================================================================
// [SECTION] Text entry
// A one-line field for UTF-8 text, scrolled sideways so that the cursor stays in view. Offsets
// are byte offsets into the text; the cursor never stops inside a character. A selection is
// (a, b, k): the anchor a … b (one position when a = b), which stays selected while the user
// extends the selection, and the cursor k; the selected bytes run from min(a, k) to max(b, k).

// The model behind `rich_edit_text` (edit.hpp) is only named here, not included.
}  // namespace Ui
namespace Edit {
struct edit;
}  // namespace Edit
namespace Ui {

using edit_selection = std::array<int, 3>;  // the same triple as `Edit::selection`

// What a field answers in a frame: its new text, scroll and selection, and the code point entered
// (the last character typed, 10 for Return or Enter, else 0).
struct edit_result {
  std::string text;
  int scroll = 0;
  std::optional<edit_selection> sel;  // none while the field is neither focused nor pressed
  char32_t code = 0;
  friend bool operator==(const edit_result&, const edit_result&) = default;
};

// The field over the caller's values. `pad` is the room above and below the text; a field
// without a selection shows no cursor and ignores the keyboard, so whoever gives it the focus
// also places its cursor. Draws under its own clip, so no other clip may be active.
edit_result edit_text(t& ui, const area& a, int pad, const std::string& text, int scroll,
                      std::optional<edit_selection> sel, bool focus);
// The field over an `Edit` record: a press focuses it, changes become undo steps, Command+Z and
// Shift+Command+Z undo and redo, Up and Down recall the input history. Returns the code.
char32_t rich_edit_text(t& ui, const area& a, int pad, Edit::edit& e);

// Steps over UTF-8 text, by byte offsets; none ever leaves 0 … length. A byte that does not start
// a well-formed sequence (a stray continuation byte, a cut-off or overlong sequence, a surrogate)
// is a character of its own, as the drawing code decodes it.
int find_next_char(std::string_view s, int i) noexcept;  // past the character at i
int find_prev_char(std::string_view s, int i) noexcept;  // to the start of the character before i
// Words are separated by ASCII spaces only.
int find_next_word(std::string_view s, int i) noexcept;  // the start of the next word, or the end
int find_prev_word(std::string_view s, int i) noexcept;  // the start of this or the previous word
// The offset of the character under x (units from the text's left end) for text drawn at this
// height and font: 0 left of the text, the length right of it.
int find_pos(const t& ui, int x, int height, const Api::font& font, std::string_view s);
// Appends the UTF-8 bytes of a code point (typed text, type-ahead in the lists).
void append_utf8(std::string& out, char32_t c);

// =============================================================================================
// [SECTION] Table drawing and column header
// Rows of cells in columns (`draw_table`), the plain table that reports where it was pressed
// (`table`), the hit tests of columns and column gaps, and the column header with its sort
// markers, clicks and column drags. The scrolling, selecting tables, the tree and the cover grid
// build on these. Widths and offsets are logical units; `gutter` is the gap between columns.

// A width of 0 or more is fixed; a negative width −k takes free ÷ k of the width that the
// columns leave free (−1 all of it, −2 half), where the negative widths count as given.
struct column {
  int width = 0;
  Ui::alignment alignment = Ui::alignment::Left;
  friend bool operator==(const column&, const column&) = default;
};

// A cell's content; the cases live in `Cell`.
namespace Cell {
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
// Spans its column's width and shows the picture's top part at the cell's aspect ratio; a
// texture without pixels, or a column without width, shows nothing.
struct Image {
  Api::texture texture;
  friend bool operator==(const Image&, const Image&) = default;
};
}  // namespace Cell
using cell = std::variant<Cell::Text, Cell::Image>;

// One row: its colour (text colour, or the bar's when inverted), its style (`Inverted` for
// selected rows and header rows) and one cell per column, indexed by column (a missing cell
// throws std::out_of_range).
struct row {
  Api::color colour = Api::White;
  text_style style = text_style::Regular;
  std::vector<cell> cells;
};

enum class order { Asc, Desc };

// Header titles, one per column, and the sort list: (column index, order), most significant
// first.
struct heading {
  std::vector<std::string> titles;
  std::vector<std::pair<int, order>> sort;
  friend bool operator==(const heading&, const heading&) = default;
};

// Sort markers of the first four sort keys; later keys get none.
inline constexpr std::array<std::string_view, 4> symbols_asc{"\u25B2", "\u25B2'", "\u25B2''", "\u25B2'''"};
inline constexpr std::array<std::string_view, 4> symbols_desc{"\u25BC", "\u25BC'", "\u25BC''", "\u25BC'''"};

// What the header reports in a frame. The cases live in `Header_result`.
namespace Header_result {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Click {  // a title pressed and released without moving: sort by this column
  int column = 0;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Menu {  // right press on the header; no column right of all columns
  std::optional<int> column;
  friend bool operator==(const Menu&, const Menu&) = default;
};
struct Resize {  // the new width of every column
  std::vector<int> widths;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Reorder {  // a permutation: new position k shows old column p[k]
  std::vector<int> p;
  friend bool operator==(const Reorder&, const Reorder&) = default;
};
}  // namespace Header_result
using header_result = std::variant<Header_result::None, Header_result::Click, Header_result::Menu,
                                   Header_result::Resize, Header_result::Reorder>;

// What lies under a header offset: a column's resize grip (within 4 units of the middle of the
// gap after it), a column's title (with the left half of the gap before the next one), or
// nothing right of all columns. The cases live in `Gutter_result`.
namespace Gutter_result {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Gutter {
  int column = 0;
  friend bool operator==(const Gutter&, const Gutter&) = default;
};
struct Header {
  int column = 0;
  friend bool operator==(const Header&, const Header&) = default;
};
}  // namespace Gutter_result
using gutter_result = std::variant<Gutter_result::None, Gutter_result::Gutter, Gutter_result::Header>;

// The space left of the first column and right of the last: (gutter + 1) ÷ 2.
int table_pad(int gutter) noexcept;

// Fills the area black and draws the rows from its top, row height text_h + 2·pad_h: stripes by
// screen position (black, grey 32) or an inverted row's bar, each column clipped to its part
// between the side pads, texts aligned in their columns and faded where they overflow. hscroll
// (≥ 0) shifts the columns left. Needs no other clip to be active (std::logic_error otherwise).
void draw_table(t& ui, const area& a, int gutter, int text_h, int pad_h, const std::vector<column>& columns,
                const std::vector<row>& rows, int hscroll);
// Draws like `draw_table`; while a left press that began on the area is held or released in
// this frame, answers the row under the pointer and `find_column`'s column, else nothing. The
// row is not bounded by the rows given: it is the pointer's row counted from the area's top,
// negative above it (rounded down), at or past the count below the last row; callers check it.
std::pair<std::optional<int>, std::optional<int>> table(t& ui, const area& a, int gutter, int text_h, int pad_h,
                                                        const std::vector<column>& columns,
                                                        const std::vector<row>& rows, int hscroll);
// The column under px, an offset from the area's left edge; none in a gap, left of the first
// column or right of the last. Negative (share) widths are used as given.
std::optional<int> find_column(int gutter, const std::vector<column>& columns, int hscroll, int px) noexcept;
// The grip or title under px (see `gutter_result`); negative widths are used as given.
gutter_result find_gutter(int gutter, const std::vector<column>& columns, int hscroll, int px) noexcept;
// The column header: a bar in the palette's text colour with black titles, separators in the
// gaps and the sort markers. A press on a gap resizes its column (with Shift, the next one gives
// up what it gains); a press on a title moves the column when dragged and is a `Click` when
// released without the pointer's x having changed; a right press answers `Menu` (not in modal
// mode). The header keeps nothing but the drag state; the caller applies `Resize` and `Reorder`
// to its own columns. Note the order: pad_h before gutter.
header_result header(t& ui, const area& a, int pad_h, int gutter, const std::vector<column>& columns,
                     const heading& h, int hscroll);

// =============================================================================================
// [SECTION] Popups and context menus
// A popup is a framed box over everything at a point, pushed back into the window; a context
// menu is a popup holding a table of entries (label, shortcut). Both require the context to be
// modal (std::logic_error otherwise), as the application keeps it while one is open; the menu
// lifts that for its own table and keys.

struct menu_entry {
  Api::color colour = Api::White;  // the label's
  std::string label;
  key_spec key;  // `no_key` for entries without a shortcut
  bool enabled = true;
  friend bool operator==(const menu_entry&, const menu_entry&) = default;
};

namespace Menu_item {
using Entry = menu_entry;
struct Separator {
  friend bool operator==(const Separator&, const Separator&) = default;
};
}  // namespace Menu_item
using menu_item = std::variant<Menu_item::Entry, Menu_item::Separator>;

// What a menu reports in a frame. The cases live in `Menu_result`.
namespace Menu_result {
struct None {  // the menu stays open
  friend bool operator==(const None&, const None&) = default;
};
struct Click {  // item `item` was chosen, by the pointer or by its shortcut
  int item = 0;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Close {  // dismissed
  friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace Menu_result
using menu_result = std::variant<Menu_result::None, Menu_result::Click, Menu_result::Close>;

// The text of a separator row: 80 middle dots, cut at the column's width.
extern const std::string separator_line;

// The modifier names in the binding's order and the key's name, joined with "+"; "" for a
// binding without a key and for a separator.
std::string shortcut_label(const key_spec& key);
std::string shortcut_label(const menu_item& item);

// Draws the box (the window's background) of w × h inside a margin at (x, y), moved left or up
// to stay inside the window (a box larger than the window sticks to its left or top edge), takes
// the pointer for the frame and answers the inner area in window coordinates.
area popup(t& ui, int x, int y, int w, int h, int margin);
// One frame of an open context menu at (x, y): labels on the left, shortcuts on the right,
// separators as dotted rows, the enabled entry under the pointer highlighted, disabled entries
// dimmed. `Click` i for a left release on enabled entry i of a press that began on the menu, or
// for the shortcut of an enabled entry (the first in item order); `Close` for a left release
// anywhere else (also off the menu's top or bottom) or any right press; otherwise `None`. The
// context stays modal after `None` and is left non-modal after `Click` and `Close`.
menu_result menu(t& ui, int x, int y, int margin, int gutter, int text_h, int pad_h,
                 const std::vector<menu_item>& items);
// Whether the entry's binding fired in this frame (released with exactly its modifiers); never
// for a separator. Silent in modal mode.
bool key_pressed(t& ui, const menu_item& item);

// =============================================================================================
// [SECTION] Rich table
// The list widget over a `Table::table<T>`: rows from the caller's row printer, an optional column
// header, a vertical and an optional horizontal scroll bar, selection by pointer and keys,
// type-ahead. Rows are drawn into a render buffer kept in the table's `cache` and redrawn only
// when needed. The widget applies selection and scrolling to the table itself and reports the
// rest. Thread rules: main thread. `rich_table`, `grid_table` and their pointer helpers hold the
// table's `mutex` while they use the table (the row printer runs under it, so it may take only
// leaf locks); threads that fill a table take the same mutex. `browser` works outside the lock
// on tables that only the main thread fills.

// What the list widgets use of a table, whatever its entry type: its mutex, flags, scrolls,
// selection and render cache, and of its entries only their number. `table_of` makes one.
class table_ref {
 public:
  virtual ~table_ref() = default;
  virtual std::mutex& mutex() = 0;
  virtual int length() const = 0;
  virtual bool has_focus() const = 0;
  virtual int vscroll() const = 0;
  virtual int hscroll() const = 0;
  virtual std::optional<Table::range> sel_range() const = 0;
  virtual const Table::IntSet& selected() const = 0;
  virtual bool is_dirty() const = 0;
  virtual const std::shared_ptr<void>& cached() const = 0;
  virtual void cache(std::shared_ptr<void> buffer) = 0;
  virtual void uncache() = 0;
  virtual void dirty() = 0;
  virtual void clean() = 0;
  virtual void set_vscroll(int v, int cols, int page) = 0;
  virtual void adjust_vscroll(int i, int cols, int page) = 0;
  virtual void set_hscroll(int x) = 0;
  virtual void select(int i, int j) = 0;
  virtual void deselect(int i, int j) = 0;
  virtual void select_all() = 0;
  virtual void deselect_all() = 0;
  virtual void select_invert() = 0;
  virtual void reset_selected(Table::IntSet set) = 0;
  // The selected set and the range as they were (the browser puts back what the table undid).
  virtual void reset_selection(Table::IntSet set, std::optional<Table::range> range) = 0;

  bool has_selection() const { return sel_range().has_value(); }
  bool is_selected(int i) const { return selected().contains(i); }
  int num_selected() const { return static_cast<int>(selected().size()); }
};

template <class T>
class table_of final : public table_ref {
 public:
  explicit table_of(Table::table<T>& t) : t_(t) {}
  std::mutex& mutex() override { return t_.mutex; }
  int length() const override { return Table::length(t_); }
  bool has_focus() const override { return t_.focus; }
  int vscroll() const override { return t_.vscroll; }
  int hscroll() const override { return t_.hscroll; }
  std::optional<Table::range> sel_range() const override { return t_.sel_range; }
  const Table::IntSet& selected() const override { return t_.selected; }
  bool is_dirty() const override { return t_.dirty; }
  const std::shared_ptr<void>& cached() const override { return t_.cache; }
  void cache(std::shared_ptr<void> buffer) override { Table::cache(t_, std::move(buffer)); }
  void uncache() override { Table::uncache(t_); }
  void dirty() override { Table::dirty(t_); }
  void clean() override { Table::clean(t_); }
  void set_vscroll(int v, int cols, int page) override { Table::set_vscroll(t_, v, cols, page); }
  void adjust_vscroll(int i, int cols, int page) override { Table::adjust_vscroll(t_, i, cols, page); }
  void set_hscroll(int x) override { Table::set_hscroll(t_, x); }
  void select(int i, int j) override { Table::select(t_, i, j); }
  void deselect(int i, int j) override { Table::deselect(t_, i, j); }
  void select_all() override { Table::select_all(t_); }
  void deselect_all() override { Table::deselect_all(t_); }
  void select_invert() override { Table::select_invert(t_); }
  void reset_selected(Table::IntSet set) override { Table::reset_selected(t_, std::move(set)); }
  void reset_selection(Table::IntSet set, std::optional<Table::range> range) override {
    Table::reset_selected(t_, std::move(set));
    t_.sel_range = range;
  }

 private:
  Table::table<T>& t_;
};

// A rich table's geometry, built each frame by the caller. Rows are text_h + 2·pad_h high.
struct config {
  int gutter_w = 7;     // gap between columns
  int text_h = 14;      // text height
  int pad_h = 1;        // above and below the text of a row
  int scrollbar_w = 11;  // the vertical scroll bar's thickness
  int hscroll_h = 0;    // the horizontal scroll bar's height; 0: none
  int glow_radius = 200;  // the hover light's radius
  bool has_heading = false;  // must agree with the heading given
  friend bool operator==(const config&, const config&) = default;
};

// What a table, tree or grid widget reports in a frame. The cases live in `Table_result`.
namespace Table_result {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// The first frame of a press on the rows, a release without movement, a Command-press, or the
// first frame of a Shift-press; no row below the last, no column outside the columns.
struct Click {
  std::optional<int> row;
  std::optional<int> column;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Select {  // the selection changed through a Shift-drag or a key
  friend bool operator==(const Select&, const Select&) = default;
};
struct Menu {  // the right button went down over the rows
  std::optional<int> row;
  std::optional<int> column;
  friend bool operator==(const Menu&, const Menu&) = default;
};
struct Scroll {  // the view scrolled (wheel, scroll bar, keys without a selection, typing)
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Move {  // Command with a movement key over a selection: the caller moves the rows by delta
  int delta = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Sort {  // a column title was clicked
  int column = 0;
  friend bool operator==(const Sort&, const Sort&) = default;
};
struct Reorder {  // new position k shows old column p[k]
  std::vector<int> p;
  friend bool operator==(const Reorder&, const Reorder&) = default;
};
struct Resize {  // the new width of every column
  std::vector<int> widths;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct HeadMenu {  // the right button went down over the header
  std::optional<int> column;
  friend bool operator==(const HeadMenu&, const HeadMenu&) = default;
};
struct Drag {  // rows are dragged: delta whole rows (grid: entries) since the last report
  int delta = 0;
  Ui::motion motion = Ui::motion::Unmoved;
  Ui::place place = Ui::place::Inside;
  friend bool operator==(const Drag&, const Drag&) = default;
};
struct Drop {  // the dragged rows were released after moving
  friend bool operator==(const Drop&, const Drop&) = default;
};
struct Fold {  // the browser only: the fold marker of this entry was clicked
  int row = 0;
  friend bool operator==(const Fold&, const Fold&) = default;
};
}  // namespace Table_result
using table_result =
    std::variant<Table_result::None, Table_result::Click, Table_result::Select, Table_result::Menu,
                 Table_result::Scroll, Table_result::Move, Table_result::Sort, Table_result::Reorder,
                 Table_result::Resize, Table_result::HeadMenu, Table_result::Drag, Table_result::Drop,
                 Table_result::Fold>;

// A row index → its colour and one cell per column; the widget adds the selection style.
using row_printer = std::function<std::pair<Api::color, std::vector<cell>>(int)>;
// A row index, a column and a string → whether that one cell is text as the row printer prints
// it, its text then written into the string; false for a cell that is not text and for a column
// the row does not have. Type-ahead reads every row of a long table in one frame: with it, one
// cell per row is read instead of the whole row, into one string whose buffer serves every row.
using text_printer = std::function<bool(int, int, std::string&)>;

// One frame of the table in the area (negative sizes measured from the pane's edges, as the
// application's tables are). `has_heading` must agree with the heading (std::logic_error); a
// printer returning too few cells throws std::out_of_range. Type-ahead reads the sort column
// through `pp_text` when given, else through `pp_row`. Holds the table's mutex throughout; the
// modifiers are read before it is taken.
table_result rich_table(t& ui, const area& a, const config& c, const std::vector<column>& columns,
                        const std::optional<heading>& h, table_ref& table, const row_printer& pp_row,
                        const text_printer& pp_text = nullptr);
template <class T>
table_result rich_table(t& ui, const area& a, const config& c, const std::vector<column>& columns,
                        const std::optional<heading>& h, Table::table<T>& table, const row_printer& pp_row,
                        const text_printer& pp_text = nullptr) {
  table_of<T> ref(table);
  return rich_table(ui, a, c, columns, h, ref, pp_row, pp_text);
}

// The area of the rows: below the header, left of the vertical bar, above the horizontal one.
area rich_table_inner_area(const t& ui, const area& a, const config& c);

// The row (none below the last) and column under the pointer, or nothing when the pointer is
// outside the rows area. Takes the table's mutex for its reads.
std::optional<std::pair<std::optional<int>, std::optional<int>>> rich_table_mouse(t& ui, const area& a,
                                                                                  const config& c,
                                                                                  const std::vector<column>& columns,
                                                                                  table_ref& table);
template <class T>
std::optional<std::pair<std::optional<int>, std::optional<int>>> rich_table_mouse(t& ui, const area& a,
                                                                                  const config& c,
                                                                                  const std::vector<column>& columns,
                                                                                  Table::table<T>& table) {
  table_of<T> ref(table);
  return rich_table_mouse(ui, a, c, columns, ref);
}

// Drop feedback while the caller drags something over the rows: a glow on the given side of the
// row under the pointer (past the last row: of the place after it). Takes the table's mutex.
void rich_table_drag(t& ui, const area& a, const config& c, focus_side side, table_ref& table);
template <class T>
void rich_table_drag(t& ui, const area& a, const config& c, focus_side side, Table::table<T>& table) {
  table_of<T> ref(table);
  rich_table_drag(ui, a, c, side, ref);
}

// The table's render buffer for w × h units: remade (and the table marked dirty) when its size
// or scale is not what is needed now. Main thread, under the table's mutex.
Api::buffer adjust_cache(t& ui, table_ref& table, int w, int h);
template <class T>
Api::buffer adjust_cache(t& ui, Table::table<T>& table, int w, int h) {
  table_of<T> ref(table);
  return adjust_cache(ui, ref, w, h);
}

// =============================================================================================
// [SECTION] Tree browser
// A folder tree as a one-column rich table: each row an indented name behind a fold marker. The
// caller lists the visible entries in a table filled on the main thread and prints them; the
// browser reports a click on a marker as `Fold` and never lets several entries be selected.

inline constexpr std::string_view marker_folded = "\u25BA";    // "►"
inline constexpr std::string_view marker_unfolded = "\u25BC";  // "▼"
inline constexpr std::string_view marker_leaf = " \u25CB";     // " ○": in line with the triangles

// What the entry printer gives for an index. level: nesting depth from 0, or −1 for an entry
// without indentation and marker; folded: none without children.
struct browser_entry {
  int level = 0;
  std::optional<bool> folded;
  Api::color colour = Api::White;
  std::string name;
  friend bool operator==(const browser_entry&, const browser_entry&) = default;
};
using entry_printer = std::function<browser_entry(int)>;

// "" for level −1; else 3·level spaces, the marker and a space.
std::string browser_pp_pre(int level, std::optional<bool> folded);
table_result browser(t& ui, const area& a, const config& c, table_ref& table, const entry_printer& pp_entry);
template <class T>
table_result browser(t& ui, const area& a, const config& c, Table::table<T>& table, const entry_printer& pp_entry) {
  table_of<T> ref(table);
  return browser(ui, a, c, ref, pp_entry);
}
// Where entry i's name is drawn (for a rename box over it), given its level and fold state.
area browser_entry_text_area(t& ui, const area& a, const config& c, table_ref& table, int i, int level,
                             std::optional<bool> folded);
template <class T>
area browser_entry_text_area(t& ui, const area& a, const config& c, Table::table<T>& table, int i, int level,
                             std::optional<bool> folded) {
  table_of<T> ref(table);
  return browser_entry_text_area(ui, a, c, ref, i, level, folded);
}
// How far right of the rows area's left edge the name begins, for a prefix prefix_w wide: the
// system's text layout puts it 2 units left on macOS and 1 unit right elsewhere. Never negative.
int browser_text_offset(int prefix_w, int pad, int hscroll, bool mac) noexcept;

// =============================================================================================
// [SECTION] Cover grid
// The grid counterpart of the rich table: entries as covers with captions, in rows that wrap at
// the width of the cells area; the same table, lock, render cache, selection rules, keys and
// answers (no `Fold`; no column in `Click` and `Menu`). The table's `vscroll` is an entry index;
// the grid shows whole rows from the start of the row that holds it.

struct grid_config {
  int gutter_w = 7;       // gap between cells
  int cell_size = 100;    // side of a cell's square cover area
  int text_h = 14;        // caption height
  int pad_h = 1;          // between cover and caption; above and below the header's titles
  int scrollbar_w = 11;   // the scroll bar's thickness
  int glow_radius = 200;  // the hover light's radius
  bool has_heading = false;
  friend bool operator==(const grid_config&, const grid_config&) = default;
};

// A drawn cell: the cover, the caption's colour (the selection bar's when inverted), the style.
struct grid_cell {
  Api::texture image;
  Api::color colour = Api::White;
  text_style style = text_style::Regular;
  std::string caption;
};

// An entry index → its cover, colour and caption; the widget adds the selection style.
using cell_printer = std::function<std::tuple<Api::texture, Api::color, std::string>(int)>;
// An entry index → its caption alone, as the cell printer gives it (type-ahead, without covers).
using caption_printer = std::function<std::string(int)>;

// Type-ahead reads the captions through `pp_caption` when given, else through `pp_cell`.
table_result grid_table(t& ui, const area& a, const grid_config& g, const std::optional<heading>& h,
                        table_ref& table, const cell_printer& pp_cell, const caption_printer& pp_caption = nullptr);
template <class T>
table_result grid_table(t& ui, const area& a, const grid_config& g, const std::optional<heading>& h,
                        Table::table<T>& table, const cell_printer& pp_cell,
                        const caption_printer& pp_caption = nullptr) {
  table_of<T> ref(table);
  return grid_table(ui, a, g, h, ref, pp_cell, pp_caption);
}
area grid_table_inner_area(const t& ui, const area& a, const grid_config& g);
// The entry under the pointer (none past the last or right of the last column), or nothing when
// the pointer is outside the cells area. Takes the table's mutex for its reads.
std::optional<std::pair<std::optional<int>, std::optional<int>>> grid_table_mouse(t& ui, const area& a,
                                                                                  const grid_config& g,
                                                                                  table_ref& table);
template <class T>
std::optional<std::pair<std::optional<int>, std::optional<int>>> grid_table_mouse(t& ui, const area& a,
                                                                                  const grid_config& g,
                                                                                  Table::table<T>& table) {
  table_of<T> ref(table);
  return grid_table_mouse(ui, a, g, ref);
}
// Drop feedback: a glow on the given side of the cell under the pointer (past the last entry:
// of the place after it). Takes the table's mutex.
void grid_table_drag(t& ui, const area& a, const grid_config& g, focus_side side, table_ref& table);
template <class T>
void grid_table_drag(t& ui, const area& a, const grid_config& g, focus_side side, Table::table<T>& table) {
  table_of<T> ref(table);
  grid_table_drag(ui, a, g, side, ref);
}

// Cells in rows (all rows as long as the first; a shorter one throws std::out_of_range), none
// where a row has no cell: covers fitted into squares of `cell` with black bands, captions
// centred below, cut and faded when wider than the cell less 2 units; a cover without pixels is
// left out. Clips, so no other clip may be active.
void draw_grid(t& ui, const area& a, int gutter, int cell, int text_h, int pad_h,
               const std::vector<std::vector<std::optional<grid_cell>>>& rows);
// Draws the grid; while a left press that began on the area is held or released in this frame,
// answers the (column, row) under the pointer, not bounded by the rows given.
std::optional<std::pair<int, int>> grid(t& ui, const area& a, int gutter, int cell, int text_h, int pad_h,
                                        const std::vector<std::vector<std::optional<grid_cell>>>& rows);

}  // namespace Ui
