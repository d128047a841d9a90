// Headless driver of the toolkit for tests: the process's one window on SDL's dummy video driver,
// a fresh `Ui::t`, input made as a user makes it (SDL events), frames run one at a time without
// the frame-rate sleep, pixels read back before a frame is presented.
//
// Input given to the driver between frames is seen by the next frame it runs (a key tap: pressed
// in that frame, released in the one after). The pointer lives on the screen: when the window
// moves under it, the next frame finds it at its new place in the window, as a window system
// reports it. Keys and buttons still held when the driver ends are released, and each driver
// starts a new click series, so tests do not leak input into each other.
//
// The data directory points at a temporary folder for the whole test program (removed at exit),
// so that what the toolkit logs lands in a throwaway "error.log".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api.hpp"
#include "ui.hpp"

namespace Ui_driver {

class driver {
 public:
  // Window of w × h units at (x, y) on the screen, scale 1, no frame-rate limit; `Ui::assets`
  // points at the source tree's assets. `Ui::assets` and `Ui::clock` are restored at the end.
  explicit driver(int w = 320, int h = 240, int x = 100, int y = 100);
  ~driver();
  driver(const driver&) = delete;
  driver& operator=(const driver&) = delete;

  Ui::t ui;

  // What each frame hands to `Ui::finish`.
  int margin = 0;
  Api::point min_size{0, 0};
  Api::point max_size{-1, -1};
  // While false, every frame ends as if a widget held the pointer (`mouse_taken`), so that a
  // press on empty space does not drag the window away under the test's pointer. Tests of the
  // window's own move and resize set it.
  bool moves_window = false;

  // ---- Input, in logical units
  void move(int x, int y);         // the pointer, relative to the window
  void move_screen(int x, int y);  // the pointer, on the screen
  Api::point pointer() const;      // relative to the window where it is now
  Api::point screen_pointer() const;
  void press(Api::button b = Api::button::Left);
  void release(Api::button b = Api::button::Left);
  void click(int x, int y, Api::button b = Api::button::Left);  // move, press and release
  void key_down(const Api::key& k);
  void key_repeat(const Api::key& k);  // an auto-repeat of a held key
  void key_up(const Api::key& k);
  void tap(const Api::key& k);  // down and up
  void hold(const std::vector<Api::modifier>& modifiers);  // their left keys down
  void let_go(const std::vector<Api::modifier>& modifiers);
  void type(std::string_view utf8);  // text input: as few events as SDL's event size allows
  void wheel(float dx, float dy);

  // ---- Frames: `Ui::start`, then f, then `Ui::finish`; returns what f returns. With an inspect
  // step, that runs last, after the delayed drawings and before the frame is presented.
  void frame();
  template <class F>
  auto frame(F&& f);
  template <class F, class G>
  auto frame(F&& f, G&& inspect);
  void frames(int n);

  // ---- Readback
  Api::rgba pixel(int x, int y) const;  // in pixels, of the frame being drawn
  static bool near(Api::rgba got, Api::rgba want, int tolerance = 8);
  static std::string show(Api::rgba c);  // "r,g,b" for failure messages
  void save_png(const std::string& path) const;  // the frame being drawn
  // PNG bytes of a w × h picture of one colour (images from bytes load only from PNG or JPEG).
  static std::string png_of(int w, int h, Api::rgba c);
  // The cursor shown since the latest frame start: the one that the frame before it chose.
  static Api::cursor shown_cursor();
  // The window's position on the screen now (a move asked for shows after the frame ends).
  static Api::point window_pos();
  static Api::point window_size();
  // The window system moves and sizes the window on its own (a window manager's limits, say),
  // whatever the program asked for.
  static void window_system_places(Api::point pos, Api::point size);

  // "error.log" of the temporary data directory, and emptying it.
  static std::string error_log();
  static void clear_error_log();

 private:
  struct input;
  std::unique_ptr<input> input_;
  std::string saved_assets_;
  std::function<double()> saved_clock_;
  double (*saved_press_clock_)() = nullptr;

  void begin_frame();
  void end_frame();
  void abandon_frame() noexcept;
  void deliver();
};

// A w × h texture of one colour (from `png_of`), for pictures in readback tests.
Api::texture solid(int w, int h, Api::rgba c);

template <class F>
auto driver::frame(F&& f) {
  begin_frame();
  struct guard {
    driver* d;
    ~guard() {
      if (d) d->abandon_frame();
    }
  } g{this};
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    g.d = nullptr;
    end_frame();
  } else {
    auto result = f();
    g.d = nullptr;
    end_frame();
    return result;
  }
}

template <class F, class G>
auto driver::frame(F&& f, G&& inspect) {
  return frame([&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      Ui::delay(ui, [&inspect] { inspect(); });
    } else {
      auto result = f();
      Ui::delay(ui, [&inspect] { inspect(); });
      return result;
    }
  });
}

}  // namespace Ui_driver
