// Platform layer: colours, the frame cycle, clipping, off-screen buffers and the primitives.

#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

namespace Api {

namespace Color {
color darken(int amount, const color& c) noexcept {
  rgba v = rgba_of(c);
  color dark = RGB(((amount * v.r / 256) << 16) | ((amount * v.g / 256) << 8) | (amount * v.b / 256));
  return v.a == 255 ? dark : Trans(dark, v.a);
}
}  // namespace Color

namespace {

using Internal::renderer;

point draw_scale{-1, -1};
std::optional<Api::rect> clip_rect;  // pixels
bool clip_empty = false;
bool target_missing = false;  // drawing into a buffer that has no texture: nothing shows
const shader* shader_now = nullptr;
// Counted by the main thread; the library's cover collector reads it on its own thread.
std::atomic<int> frame_count{0};

[[noreturn]] void programming_error(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Shader modes only mark which font's edges are in use: the glyph atlas carries the effect.
void use_shader(const shader* wanted) { shader_now = wanted; }

// SDL turns clipping off for an empty rectangle, so an empty clip is kept here and honoured by
// drawing nothing.
void apply_clip() {
  if (!renderer) return;
  clip_empty = false;
  if (!clip_rect) {
    SDL_RenderSetClipRect(renderer, nullptr);
  } else if (clip_rect->w <= 0 || clip_rect->h <= 0) {
    clip_empty = true;
    SDL_RenderSetClipRect(renderer, nullptr);
  } else {
    SDL_Rect r{clip_rect->x, clip_rect->y, clip_rect->w, clip_rect->h};
    SDL_RenderSetClipRect(renderer, &r);
  }
}

bool can_draw() { return renderer && !clip_empty && !target_missing; }

float px(int x) { return static_cast<float>(x * draw_scale.x); }
float py(int y) { return static_cast<float>(y * draw_scale.y); }

SDL_Color sdl_color(const color& c, float alpha_factor = 1.0f) {
  rgba v = rgba_of(c);
  auto a = static_cast<Uint8>(std::clamp(std::lround(v.a * alpha_factor), 0L, 255L));
  return {v.r, v.g, v.b, a};
}

SDL_Vertex vertex(float x, float y, SDL_Color c) { return {{x, y}, c, {0.0f, 0.0f}}; }

void geometry(const std::vector<SDL_Vertex>& v, const std::vector<int>& indices) {
  if (v.empty() || indices.empty()) return;
  SDL_RenderGeometry(renderer, nullptr, v.data(), static_cast<int>(v.size()), indices.data(), static_cast<int>(indices.size()));
}

void fill_px(float x, float y, float w, float h, SDL_Color c) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (w == 0 || h == 0) return;
  SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
  SDL_FRect r{x, y, w, h};
  // An opaque colour blends to itself: written without blending, the software renderer fills
  // whole rows instead of mixing every pixel.
  if (c.a == 255) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  SDL_RenderFillRectF(renderer, &r);
  if (c.a == 255) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
}

int segments_for(float radius) {
  return std::clamp(static_cast<int>(2.0f * std::numbers::pi_v<float> * radius / 3.0f), 24, 360);
}

// An ellipse as a fan; `feather` adds a ring that fades to transparent over one pixel outside
// the edge, which smooths the rim as multisampling would.
void ellipse_px(float cx, float cy, float rx, float ry, SDL_Color inner, SDL_Color rim, bool feather) {
  if (rx <= 0.0f || ry <= 0.0f) return;
  int n = segments_for(std::max(rx, ry));
  bool smooth = feather && rx >= 1.0f && ry >= 1.0f;
  float shrink = smooth ? 0.5f : 0.0f;
  std::vector<SDL_Vertex> v;
  std::vector<int> idx;
  v.push_back(vertex(cx, cy, inner));
  for (int i = 0; i < n; ++i) {
    float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
    v.push_back(vertex(cx + (rx - shrink) * std::cos(a), cy + (ry - shrink) * std::sin(a), rim));
  }
  for (int i = 0; i < n; ++i) idx.insert(idx.end(), {0, 1 + i, 1 + (i + 1) % n});
  if (smooth) {
    SDL_Color clear = rim;
    clear.a = 0;
    for (int i = 0; i < n; ++i) {
      float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
      v.push_back(vertex(cx + (rx + 0.5f) * std::cos(a), cy + (ry + 0.5f) * std::sin(a), clear));
    }
    for (int i = 0; i < n; ++i) {
      int a0 = 1 + i, a1 = 1 + (i + 1) % n, b0 = 1 + n + i, b1 = 1 + n + (i + 1) % n;
      idx.insert(idx.end(), {a0, b0, a1, a1, b0, b1});
    }
  }
  geometry(v, idx);
}

// A one-pixel ellipse outline, soft on both sides.
void ellipse_outline_px(float cx, float cy, float rx, float ry, SDL_Color c) {
  if (rx <= 0.0f || ry <= 0.0f) return;
  int n = segments_for(std::max(rx, ry));
  SDL_Color clear = c;
  clear.a = 0;
  std::vector<SDL_Vertex> v;
  std::vector<int> idx;
  for (float offset : {-1.0f, 0.0f, 1.0f}) {
    for (int i = 0; i < n; ++i) {
      float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
      float rxo = std::max(0.0f, rx + offset), ryo = std::max(0.0f, ry + offset);
      v.push_back(vertex(cx + rxo * std::cos(a), cy + ryo * std::sin(a), offset == 0.0f ? c : clear));
    }
  }
  for (int ring = 0; ring < 2; ++ring) {
    for (int i = 0; i < n; ++i) {
      int a0 = ring * n + i, a1 = ring * n + (i + 1) % n, b0 = (ring + 1) * n + i, b1 = (ring + 1) * n + (i + 1) % n;
      idx.insert(idx.end(), {a0, b0, a1, a1, b0, b1});
    }
  }
  geometry(v, idx);
}

void triangle_px(float x1, float y1, float x2, float y2, float x3, float y3, SDL_Color c) {
  geometry({vertex(x1, y1, c), vertex(x2, y2, c), vertex(x3, y3, c)}, {0, 1, 2});
}

void copy_texture(SDL_Texture* t, const SDL_Rect* src, float x, float y, float w, float h) {
  if (!t || w <= 0.0f || h <= 0.0f) return;
  SDL_FRect dst{x, y, w, h};
  SDL_RenderCopyF(renderer, t, src, &dst);
}

// Radial gradients as textures, one per radius and colour pair: a fan of hundreds of triangles
// with interpolated colours costs the software renderer tens of milliseconds a frame, and the
// hover light draws one every frame at the same size and colours.
struct disc_key {
  int quarter_pixels;  // the radius × 4 (the radius is a multiple of 1/4)
  Uint32 inner, outer;
  auto operator<=>(const disc_key&) const = default;
};
std::map<disc_key, SDL_Texture*> discs;
constexpr std::size_t max_discs = 16;

Uint32 argb(SDL_Color c) {
  return (Uint32{c.a} << 24) | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | Uint32{c.b};
}

// A square of side 2 ⌈radius⌉ whose centre is the disc's: colours run linearly from `inner` at
// the centre to `outer` at the radius; outside it the texture is transparent.
SDL_Texture* make_disc(float radius, SDL_Color inner, SDL_Color outer) {
  int side = 2 * static_cast<int>(std::ceil(radius));
  std::vector<Uint32> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  float half = static_cast<float>(side) / 2.0f;
  auto mix = [](Uint8 a, Uint8 b, float t) {
    return static_cast<Uint8>(std::lround(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t));
  };
  for (int j = 0; j < side; ++j) {
    float dy = static_cast<float>(j) + 0.5f - half;
    for (int i = 0; i < side; ++i) {
      float dx = static_cast<float>(i) + 0.5f - half;
      float t = std::sqrt(dx * dx + dy * dy) / radius;
      if (t > 1.0f) continue;
      SDL_Color c{mix(inner.r, outer.r, t), mix(inner.g, outer.g, t), mix(inner.b, outer.b, t), mix(inner.a, outer.a, t)};
      pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(side) + static_cast<std::size_t>(i)] = argb(c);
    }
  }
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, side, side);
  if (!t) return nullptr;
  SDL_UpdateTexture(t, nullptr, pixels.data(), side * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  return t;
}

// Centre in whole pixels; the radius a multiple of 1/4 pixel.
void disc_px(float cx, float cy, float radius, SDL_Color inner, SDL_Color outer) {
  if (radius <= 0.0f) return;
  disc_key key{static_cast<int>(std::lround(radius * 4.0f)), argb(inner), argb(outer)};
  auto found = discs.find(key);
  if (found == discs.end()) {
    if (discs.size() >= max_discs) {
      for (auto& [k, t] : discs) SDL_DestroyTexture(t);
      discs.clear();
    }
    SDL_Texture* t = make_disc(radius, inner, outer);
    if (!t) return;
    found = discs.emplace(key, t).first;
  }
  float half = std::ceil(radius);
  SDL_Rect dst{static_cast<int>(cx - half), static_cast<int>(cy - half), static_cast<int>(2.0f * half), static_cast<int>(2.0f * half)};
  SDL_RenderCopy(renderer, found->second, nullptr, &dst);
}

}  // namespace

namespace {

std::mutex released_mutex;
std::vector<SDL_Texture*> released;  // under released_mutex

}  // namespace

namespace Internal {

bool clip_is_empty() { return clip_empty; }

void release_texture(SDL_Texture* t) {
  if (on_main_thread()) {
    SDL_DestroyTexture(t);
    return;
  }
  std::lock_guard lock(released_mutex);
  released.push_back(t);
}

void destroy_released_textures() {
  std::vector<SDL_Texture*> due;
  {
    std::lock_guard lock(released_mutex);
    due.swap(released);
  }
  for (SDL_Texture* t : due) SDL_DestroyTexture(t);
}

std::size_t released_textures() {
  std::lock_guard lock(released_mutex);
  return released.size();
}

}  // namespace Internal

// ---------------------------------------------------------------------------------------------
// Buffers

namespace Buffer {

point needed_scale(window w) {
  point s = Window::scale(w);
  return {s.x * static_cast<int>(Internal::density_x()), s.y * static_cast<int>(Internal::density_y())};
}

buffer create(window w, int width, int height) {
  point n = needed_scale(w);
  auto data = std::make_shared<texture_data>();
  data->w = width * n.x;
  data->h = height * n.y;
  if (renderer && data->w > 0 && data->h > 0) {
    // Without alpha: what is drawn into the buffer lands opaque on the window.
    data->texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, data->w, data->h);
    if (data->texture) SDL_SetTextureScaleMode(data->texture, SDL_ScaleModeNearest);
  }
  return {data, n};
}

void dispose(window, buffer& b) {
  if (b.target && b.target->texture) {
    Internal::release_texture(b.target->texture);
    b.target->texture = nullptr;
  }
}

point size(window, const buffer& b) {
  if (!b.target || b.scale.x <= 0 || b.scale.y <= 0) return {0, 0};
  return {b.target->w / b.scale.x, b.target->h / b.scale.y};
}

point scale(window, const buffer& b) { return b.scale; }

}  // namespace Buffer

// ---------------------------------------------------------------------------------------------
// Frame, clip and primitives

namespace Draw {

point current_scale() { return draw_scale; }
std::optional<Api::rect> current_clip() { return clip_rect; }
const shader* current_shader() { return shader_now; }

void start(window w, const color& clear) {
  Internal::script_frame_start(frame_count);
  Internal::destroy_released_textures();
  draw_scale = Window::scale(w);
  target_missing = false;
  if (renderer) {
    SDL_SetRenderTarget(renderer, nullptr);
    Internal::apply_window_render_scale();
    apply_clip();
    rgba c = rgba_of(clear);
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    SDL_RenderClear(renderer);
  }
  for (auto& h : after_frame_start) h();
}

void finish(window) {
  for (auto& h : before_frame_finish) h();
  frame_count.fetch_add(1, std::memory_order_relaxed);
  use_shader(nullptr);
  Internal::end_frame();
  for (auto& h : after_frame_finish) h();
}

void clip(window, int x, int y, int w, int h) {
  if (clip_rect) programming_error("Api.Draw.clip: a clip is already active (clips do not nest)");
  use_shader(nullptr);
  clip_rect = Api::rect{x * draw_scale.x, y * draw_scale.y, w * draw_scale.x, h * draw_scale.y};
  apply_clip();
}

void unclip(window) {
  if (!clip_rect) programming_error("Api.Draw.unclip: no clip is active");
  use_shader(nullptr);
  clip_rect.reset();
  apply_clip();
}

void buffered(window w, const Api::buffer& b) {
  use_shader(nullptr);
  target_missing = !b.target || !b.target->texture;
  if (renderer && !target_missing) SDL_SetRenderTarget(renderer, b.target->texture);
  draw_scale = Buffer::needed_scale(w);
  // A scissor rectangle outlives a change of target.
  apply_clip();
}

void unbuffered(window w) {
  use_shader(nullptr);
  target_missing = false;
  if (renderer) SDL_SetRenderTarget(renderer, nullptr);
  Internal::apply_window_render_scale();
  draw_scale = Window::scale(w);
  apply_clip();
}

int frame(window) { return frame_count.load(std::memory_order_relaxed); }

void fill(window, int x, int y, int w, int h, const color& c) {
  if (!can_draw()) return;
  fill_px(px(x), py(y), px(w), py(h), sdl_color(c));
}

void rect(window, int x, int y, int w, int h, const color& c) {
  if (!can_draw()) return;
  float X = px(x), Y = py(y), W = px(w), H = py(h);
  if (W < 0) X += W, W = -W;
  if (H < 0) Y += H, H = -H;
  if (W <= 0 || H <= 0) return;
  SDL_Color col = sdl_color(c);
  if (W <= 2 || H <= 2) return fill_px(X, Y, W, H, col);
  fill_px(X, Y, W, 1, col);
  fill_px(X, Y + H - 1, W, 1, col);
  fill_px(X, Y + 1, 1, H - 2, col);
  fill_px(X + W - 1, Y + 1, 1, H - 2, col);
}

void gradient(window, int x, int y, int w, int h, const color& c1, orientation o, const color& c2) {
  if (!can_draw()) return;
  float X = px(x), Y = py(y), W = px(w), H = py(h);
  SDL_Color a = sdl_color(c1), b = sdl_color(c2);
  bool horizontal = o == orientation::Horizontal;
  // Corners: top-left, bottom-left, bottom-right, top-right.
  geometry({vertex(X, Y, a), vertex(X, Y + H, horizontal ? a : b), vertex(X + W, Y + H, b), vertex(X + W, Y, horizontal ? b : a)},
           {0, 1, 2, 2, 3, 0});
}

void fill_circ(window, int x, int y, int w, int h, const color& c) {
  if (!can_draw()) return;
  int pw = w * draw_scale.x, ph = h * draw_scale.y;
  SDL_Color col = sdl_color(c);
  ellipse_px(px(x) + static_cast<float>(pw / 2), py(y) + static_cast<float>(ph / 2), static_cast<float>(pw) / 2.0f,
             static_cast<float>(ph) / 2.0f, col, col, true);
}

void circ(window, int x, int y, int w, int h, const color& c) {
  if (!can_draw()) return;
  int pw = w * draw_scale.x, ph = h * draw_scale.y;
  ellipse_outline_px(px(x) + static_cast<float>(pw / 2), py(y) + static_cast<float>(ph / 2), static_cast<float>(pw) / 2.0f,
                     static_cast<float>(ph) / 2.0f, sdl_color(c));
}

void gradient_circ(window, int x, int y, int w, int h, const color& inner, const color& outer) {
  if (!can_draw()) return;
  int pw = w * draw_scale.x, ph = h * draw_scale.y;
  float radius = static_cast<float>(pw + ph) / 4.0f;
  disc_px(px(x) + static_cast<float>(pw / 2), py(y) + static_cast<float>(ph / 2), radius, sdl_color(inner), sdl_color(outer));
}

void tri(window, int x1, int y1, int x2, int y2, int x3, int y3, const color& c) {
  if (!can_draw()) return;
  triangle_px(px(x1), py(y1), px(x2), py(y2), px(x3), py(y3), sdl_color(c));
}

void arrow(window, int x, int y, int w, int h, const color& c, direction d) {
  if (!can_draw()) return;
  int X = x * draw_scale.x, Y = y * draw_scale.y, W = w * draw_scale.x, H = h * draw_scale.y;
  auto f = [](int v) { return static_cast<float>(v); };
  SDL_Color col = sdl_color(c);
  switch (d) {
    case direction::Up: return triangle_px(f(X + W / 2), f(Y), f(X), f(Y + H), f(X + W), f(Y + H), col);
    case direction::Down: return triangle_px(f(X + W / 2), f(Y + H), f(X + W), f(Y), f(X), f(Y), col);
    case direction::Left: return triangle_px(f(X), f(Y + H / 2), f(X + W), f(Y + H), f(X + W), f(Y), col);
    case direction::Right: return triangle_px(f(X + W), f(Y + H / 2), f(X), f(Y), f(X), f(Y + H), col);
  }
}

void spline(window, const std::vector<float>& points, float thickness, const color& c) {
  if (!can_draw() || thickness <= 0.0f) return;
  std::size_t n = points.size() / 2;
  if (n < 2) return;
  // Lines thinner than a pixel keep one pixel and give up opacity instead, as coverage would.
  float width = std::max(thickness, 1.0f);
  SDL_Color col = sdl_color(c, std::min(thickness, 1.0f));
  auto sx = static_cast<float>(draw_scale.x), sy = static_cast<float>(draw_scale.y);
  std::vector<SDL_Vertex> v;
  std::vector<int> idx;
  v.reserve(4 * (n - 1));
  idx.reserve(6 * (n - 1));
  for (std::size_t i = 0; i + 1 < n; ++i) {
    float x0 = points[2 * i] * sx, y0 = points[2 * i + 1] * sy;
    float x1 = points[2 * i + 2] * sx, y1 = points[2 * i + 3] * sy;
    float dx = x1 - x0, dy = y1 - y0;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0.0f) continue;
    float k = width / (2.0f * length);
    float rx = -k * dy, ry = k * dx;
    int base = static_cast<int>(v.size());
    v.push_back(vertex(x0 - rx, y0 - ry, col));
    v.push_back(vertex(x0 + rx, y0 + ry, col));
    v.push_back(vertex(x1 - rx, y1 - ry, col));
    v.push_back(vertex(x1 + rx, y1 + ry, col));
    idx.insert(idx.end(), {base, base + 1, base + 2, base + 1, base + 3, base + 2});
  }
  geometry(v, idx);
}

void text(window, int x, int y, int h, const color& c, const font& f, std::string_view s) {
  use_shader(f.sdf_shader);
  if (!can_draw()) return;
  Internal::draw_text(f, px(x), py(y), static_cast<float>(h * draw_scale.y), 1.0f, rgba_of(c), s);
}

int text_width(window, const font& f, int h, std::string_view s) {
  return static_cast<int>(Internal::measure_text(f, static_cast<float>(h), 1.0f, s));
}

int text_spacing(window, const font&, int) { return 1; }

void image(window, int x, int y, float scale, const texture& t) {
  use_shader(nullptr);
  if (!can_draw() || !t) return;
  float factor = scale * static_cast<float>(draw_scale.x);
  copy_texture(t->texture, nullptr, px(x), py(y), static_cast<float>(t->w) * factor, static_cast<float>(t->h) * factor);
}

void image_part(window, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const texture& t) {
  use_shader(nullptr);
  if (!can_draw() || !t || !t->texture) return;
  // A negative source width or height mirrors the picture.
  int flip = SDL_FLIP_NONE;
  if (sw < 0) flip |= SDL_FLIP_HORIZONTAL, sw = -sw;
  if (sh < 0) flip |= SDL_FLIP_VERTICAL, sh = -sh;
  if (sw == 0 || sh == 0 || w <= 0 || h <= 0) return;
  SDL_Rect src{sx, sy, sw, sh};
  SDL_FRect dst{px(x), py(y), px(w), py(h)};
  SDL_RenderCopyExF(renderer, t->texture, &src, &dst, 0.0, nullptr, static_cast<SDL_RendererFlip>(flip));
}

void buffer(window w, int x, int y, const Api::buffer& b) {
  use_shader(nullptr);
  if (!can_draw() || !b.target) return;
  point size = Buffer::size(w, b);
  copy_texture(b.target->texture, nullptr, px(x), py(y), px(size.x), py(size.y));
}

}  // namespace Draw
}  // namespace Api
