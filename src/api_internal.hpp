// State shared by the files of the platform layer (api*.cpp). Only they include this header; it
// names SDL's types without including SDL, so that nothing outside sees SDL.
#pragma once

#include "api.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_Vertex;

namespace Api {

struct texture_data {
  SDL_Texture* texture = nullptr;  // none for an image that could not be decoded
  int w = 0;
  int h = 0;
  texture_data() = default;
  texture_data(const texture_data&) = delete;
  texture_data& operator=(const texture_data&) = delete;
  ~texture_data();
};

struct image_data {
  SDL_Surface* surface = nullptr;  // none for an image that could not be decoded
  image_data() = default;
  image_data(const image_data&) = delete;
  image_data& operator=(const image_data&) = delete;
  ~image_data();
};

namespace Internal {

// The window and its renderer; none before `Window::init`.
extern SDL_Window* sdl_window;
extern SDL_Renderer* renderer;

// SDL's renderer belongs to the thread that made the window (recorded by `Window::init`). A
// texture (or buffer) released on another thread waits in a list until the next `Draw::start`
// destroys it on that thread; released there, it goes at once.
bool on_main_thread();  // also before the window exists
void release_texture(SDL_Texture* t);
void destroy_released_textures();
std::size_t released_textures();  // waiting in the list

// The display density: drawable pixels per window coordinate (1 on X11).
float density_x();
float density_y();
// Drawing on the window maps window coordinates to the drawable through the density.
void apply_window_render_scale();

// Raw input, gathered from SDL's events at the end of each frame (`pump`).
struct input_state {
  std::array<bool, 512> key_down{};
  std::array<bool, 512> key_pressed{};
  std::array<bool, 512> key_released{};
  std::array<bool, 512> key_repeated{};
  // The modifiers of the frame, one bit per `Api::modifier`: those held at the first keystroke
  // (a press, or the release of a key pressed in an earlier frame) that the frame reports, else
  // those held now. A chord quicker than a frame, whose modifier is up before its key's release
  // is reported, so keeps them (`press_modifiers`: held at each key's last press).
  unsigned modifiers = 0;
  std::array<unsigned char, 512> press_modifiers{};
  std::vector<char32_t> chars;  // typed this frame, oldest first
  std::size_t chars_taken = 0;
  bool button_down[2] = {false, false};
  bool button_pressed[2] = {false, false};
  bool button_released[2] = {false, false};
  float mouse_x = 0.0f, mouse_y = 0.0f;  // window coordinates
  float prev_mouse_x = 0.0f, prev_mouse_y = 0.0f;
  bool pointer_event = false;  // a motion or button event placed the pointer this frame
  float wheel_x = 0.0f, wheel_y = 0.0f;
  std::vector<std::string> drop_in_progress;
  bool dropping = false;
  std::optional<std::vector<std::string>> latest_drop;  // kept until taken
  bool quit = false;
};
extern input_state input;

// Takes SDL's pending events into `input`; the per-frame flags start afresh.
void pump();
// The dummy and offscreen drivers: no accelerated renderer, no pointer of the system's.
bool headless_driver();
// Set once the test script pushed pointer input: from then on the pointer is where the script's
// events put it, not where the system's own pointer is.
extern bool script_moves_pointer;
// Presents the frame, waits for the frame rate and pumps the events.
void end_frame();

// Hooks registered in the hook lists.
void mouse_frame_start();
void mouse_frame_end();
void forget_dropped_files();
void apply_pending_move();
void apply_pending_resize();

// The test script's hooks (api_script.cpp): loading VESK_TEST_SCRIPT, the input of the frame that
// begins next (run by `pump` before it takes the events), the start of a frame (`Draw::start`:
// the window report and a requested throw) and the finished frame before it is presented.
void load_script_from_env();
void script_input(int frame);
void script_frame_start(int frame);
void script_frame_end(int frame);

// The empty-clip flag: while it holds, every primitive draws nothing.
bool clip_is_empty();

// Drawing on the window waits in a list until the frame is presented, so that what later opaque
// drawing covers can be left out. Whatever reads the window's pixels before that (a screenshot,
// a test's readback) flushes the list first; so does anything that changes or destroys a texture
// the list may still use (`texture_changing`, a no-op for other textures).
void flush_window();
void texture_changing(SDL_Texture* t);
// Triangles of a texture (none: plain colours) on the current target, through the list.
void render_geometry(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* indices, int ni);

// Text of a font: drawn at (x, y) in pixels at a font size, and measured.
void draw_text(const font& f, float x, float y, float size, float spacing, rgba c, std::string_view s);
float measure_text(const font& f, float size, float spacing, std::string_view s);

// UTF-8 to code points; an invalid byte gives '?' and advances by one.
std::vector<char32_t> decode_utf8(std::string_view s);

// Run before each read of a WAV file's data by the audio engine's decoder, when set: tests hold
// up the reader with it.
extern std::atomic<void (*)()> wav_read_hook;

// When set, the time (seconds) at which a press is counted into its click series: tests count
// frames instead of the wall clock, so a slow machine never splits a double click in two.
extern double (*press_clock)();

}  // namespace Internal
}  // namespace Api
