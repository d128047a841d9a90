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

// ---------------------------------------------------------------------------------------------
// The window's drawing list
//
// Drawing on the window waits in a list until the frame is presented; then whatever a later
// opaque picture or fill covers is left out (or, for a picture copied texel for texel, only its
// uncovered parts are copied). On the software renderer every pixel costs: a frame clears the
// window, tiles the background over all of it and copies a table's buffer over most of that, and
// only the last write shows. Drawing into a buffer goes straight to SDL.

struct command {
  enum class kind : std::uint8_t { Clear, Fill, Geometry, Copy };
  kind what = kind::Fill;
  bool opaque = false;      // replaces every pixel of `bounds`
  bool splittable = false;  // an opaque copy, texel for texel: parts of it can be copied alone
  bool clipped = false;
  SDL_Rect clip{};
  SDL_Rect bounds{};  // what the command may touch, inside its clip
  SDL_Color colour{};
  SDL_FRect rect{};  // Fill; Copy: the destination
  SDL_Texture* texture = nullptr;
  bool has_src = false;
  SDL_Rect src{};
  SDL_RendererFlip flip = SDL_FLIP_NONE;
  std::vector<SDL_Vertex> vertices;
  std::vector<int> indices;
};

// Textures may be released while static objects are destroyed at exit: the list outlives them.
std::vector<command>& window_list = *new std::vector<command>;
std::vector<SDL_Texture*>& window_textures = *new std::vector<SDL_Texture*>;  // those the list uses
SDL_Texture* target_now = nullptr;          // the buffer drawn into; none for the window
bool exact_scale = true;                    // the window's density is whole: rectangles stay exact
bool texel_scale = true;                    // the density is 1: a copy of w × h texels fills w × h

constexpr int min_cover_area = 1024;  // smaller opaque drawing hides too little to be worth a look
constexpr std::size_t max_covers = 32;
constexpr std::size_t max_pieces = 16;

bool empty(const SDL_Rect& r) { return r.w <= 0 || r.h <= 0; }
long long area(const SDL_Rect& r) { return static_cast<long long>(r.w) * r.h; }

SDL_Rect intersection(const SDL_Rect& a, const SDL_Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The smallest whole-pixel rectangle around a float one; `exact` tells whether it was whole.
SDL_Rect outer(float x0, float y0, float x1, float y1, bool* exact = nullptr) {
  // Far out (or not a number): as far as any drawing can reach.
  auto lo = [](float v) { return std::isnan(v) ? -100'000'000 : static_cast<int>(std::clamp(std::floor(v), -1e8f, 1e8f)); };
  auto hi = [](float v) { return std::isnan(v) ? 100'000'000 : static_cast<int>(std::clamp(std::ceil(v), -1e8f, 1e8f)); };
  SDL_Rect r{lo(x0), lo(y0), hi(x1) - lo(x0), hi(y1) - lo(y0)};
  if (exact)
    *exact = static_cast<float>(r.x) == x0 && static_cast<float>(r.y) == y0 && static_cast<float>(r.x + r.w) == x1 &&
             static_cast<float>(r.y + r.h) == y1;
  return r;
}

// What is left of a once b is taken away: up to four rectangles, appended to `out`.
void subtract(const SDL_Rect& a, const SDL_Rect& b, std::vector<SDL_Rect>& out) {
  SDL_Rect i = intersection(a, b);
  if (empty(i)) {
    out.push_back(a);
    return;
  }
  if (i.y > a.y) out.push_back({a.x, a.y, a.w, i.y - a.y});
  if (i.y + i.h < a.y + a.h) out.push_back({a.x, i.y + i.h, a.w, a.y + a.h - i.y - i.h});
  if (i.x > a.x) out.push_back({a.x, i.y, i.x - a.x, i.h});
  if (i.x + i.w < a.x + a.w) out.push_back({i.x + i.w, i.y, a.x + a.w - i.x - i.w, i.h});
}

void run(const command& c) {
  switch (c.what) {
    case command::kind::Clear:
      SDL_SetRenderDrawColor(renderer, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
      SDL_RenderClear(renderer);
      break;
    case command::kind::Fill:
      SDL_SetRenderDrawColor(renderer, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
      // An opaque colour blends to itself: written without blending, the software renderer
      // fills whole rows instead of mixing every pixel.
      if (c.colour.a == 255) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
      SDL_RenderFillRectF(renderer, &c.rect);
      if (c.colour.a == 255) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
      break;
    case command::kind::Geometry:
      SDL_RenderGeometry(renderer, c.texture, c.vertices.data(), static_cast<int>(c.vertices.size()), c.indices.data(),
                         static_cast<int>(c.indices.size()));
      break;
    case command::kind::Copy:
      SDL_RenderCopyExF(renderer, c.texture, c.has_src ? &c.src : nullptr, &c.rect, 0.0, nullptr, c.flip);
      break;
  }
}

// Carries the command out now (into a buffer) or puts it on the window's list, with its clip
// and what it touches.
void submit(command c, SDL_Rect bounds) {
  if (target_now) return run(c);
  if (clip_rect) {
    c.clipped = true;
    c.clip = {clip_rect->x, clip_rect->y, clip_rect->w, clip_rect->h};
    bounds = intersection(bounds, c.clip);
  }
  if (c.what != command::kind::Clear && empty(bounds)) return;
  c.bounds = bounds;
  if (c.texture && std::find(window_textures.begin(), window_textures.end(), c.texture) == window_textures.end())
    window_textures.push_back(c.texture);
  window_list.push_back(std::move(c));
}

void geometry_on(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* indices, int ni) {
  if (!v || !indices || nv <= 0 || ni <= 0) return;
  command c;
  c.what = command::kind::Geometry;
  c.texture = t;
  c.vertices.assign(v, v + nv);
  c.indices.assign(indices, indices + ni);
  float x0 = v[0].position.x, y0 = v[0].position.y, x1 = x0, y1 = y0;
  for (int i = 1; i < nv; ++i) {
    x0 = std::min(x0, v[i].position.x), x1 = std::max(x1, v[i].position.x);
    y0 = std::min(y0, v[i].position.y), y1 = std::max(y1, v[i].position.y);
  }
  SDL_Rect b = outer(x0, y0, x1, y1);
  submit(std::move(c), {b.x - 1, b.y - 1, b.w + 2, b.h + 2});
}

void geometry(const std::vector<SDL_Vertex>& v, const std::vector<int>& indices) {
  geometry_on(nullptr, v.data(), static_cast<int>(v.size()), indices.data(), static_cast<int>(indices.size()));
}

void fill_px(float x, float y, float w, float h, SDL_Color c) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (w == 0 || h == 0) return;
  command f;
  f.what = command::kind::Fill;
  f.colour = c;
  f.rect = {x, y, w, h};
  bool exact = false;
  SDL_Rect b = outer(x, y, x + w, y + h, &exact);
  f.opaque = c.a == 255 && exact && exact_scale;
  submit(std::move(f), b);
}

// A copy of the texture's part `src` (all of it when none) to `dst`.
void copy_px(SDL_Texture* t, const SDL_Rect* src, SDL_FRect dst, SDL_RendererFlip flip) {
  if (!t || dst.w <= 0.0f || dst.h <= 0.0f) return;
  command c;
  c.what = command::kind::Copy;
  c.texture = t;
  c.rect = dst;
  c.flip = flip;
  int tw = 0, th = 0;
  SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
  c.has_src = src != nullptr;
  c.src = src ? *src : SDL_Rect{0, 0, tw, th};
  bool exact = false;
  SDL_Rect b = outer(dst.x, dst.y, dst.x + dst.w, dst.y + dst.h, &exact);
  if (!target_now && exact && exact_scale) {
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    Uint8 r = 0, g = 0, bl = 0, a = 0;
    SDL_GetTextureBlendMode(t, &blend);
    SDL_GetTextureColorMod(t, &r, &g, &bl);
    SDL_GetTextureAlphaMod(t, &a);
    // A source reaching outside the texture is cut and stretched over the destination, or draws
    // nothing at all: such copies are left as they are.
    bool inside = c.src.x >= 0 && c.src.y >= 0 && c.src.w > 0 && c.src.h > 0 && c.src.x + c.src.w <= tw && c.src.y + c.src.h <= th;
    c.opaque = inside && blend == SDL_BLENDMODE_NONE && r == 255 && g == 255 && bl == 255 && a == 255;
    c.splittable = c.opaque && texel_scale && flip == SDL_FLIP_NONE && c.src.w == b.w && c.src.h == b.h;
  }
  if (!exact) b = {b.x - 1, b.y - 1, b.w + 2, b.h + 2};
  submit(std::move(c), b);
}

// The list is carried out in order. Going backwards, each command is checked against the large
// opaque commands that come after it: wholly covered, it is left out; a splittable copy partly
// covered copies only what shows.
void run_window_list() {
  struct plan {
    std::size_t first = 0;
    int count = -1;  // −1: the whole command; 0: nothing; else pieces [first, first + count)
  };
  std::vector<plan> plans(window_list.size());
  std::vector<SDL_Rect> pieces, covers, visible, next;
  SDL_Rect covered{0, 0, 0, 0};  // around all covers
  // A clear reaches every pixel of the window as it is now, in drawing coordinates.
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(renderer, &ow, &oh);
  float sx = 1.0f, sy = 1.0f;
  SDL_RenderGetScale(renderer, &sx, &sy);
  SDL_Rect window_rect{0, 0, static_cast<int>(std::ceil(static_cast<float>(ow) / std::max(sx, 1e-3f))),
                       static_cast<int>(std::ceil(static_cast<float>(oh) / std::max(sy, 1e-3f)))};
  for (std::size_t k = window_list.size(); k-- > 0;) {
    const command& c = window_list[k];
    SDL_Rect b = c.what == command::kind::Clear ? window_rect : c.bounds;
    if (!covers.empty() && !empty(intersection(b, covered))) {
      visible.assign(1, b);
      for (const SDL_Rect& o : covers) {
        next.clear();
        for (const SDL_Rect& v : visible) subtract(v, o, next);
        visible.swap(next);
        if (visible.empty() || visible.size() > max_pieces) break;
      }
      if (visible.empty()) {
        plans[k].count = 0;
      } else if (c.splittable && visible.size() <= max_pieces) {
        plans[k] = {pieces.size(), static_cast<int>(visible.size())};
        pieces.insert(pieces.end(), visible.begin(), visible.end());
      }
    }
    if (c.opaque && plans[k].count != 0 && area(b) >= min_cover_area) {
      // The largest covers are kept when there are too many.
      auto smallest = std::min_element(covers.begin(), covers.end(),
                                       [](const SDL_Rect& p, const SDL_Rect& q) { return area(p) < area(q); });
      if (covers.size() < max_covers) covers.push_back(b);
      else if (area(*smallest) < area(b)) *smallest = b;
      SDL_UnionRect(&covered, &b, &covered);
    }
  }
  std::optional<SDL_Rect> clip_now;
  SDL_RenderSetClipRect(renderer, nullptr);
  auto set_clip = [&](const command& c) {
    std::optional<SDL_Rect> want = c.clipped ? std::optional<SDL_Rect>(c.clip) : std::nullopt;
    bool same = want.has_value() == clip_now.has_value() &&
                (!want || (want->x == clip_now->x && want->y == clip_now->y && want->w == clip_now->w && want->h == clip_now->h));
    if (same) return;
    SDL_RenderSetClipRect(renderer, want ? &*want : nullptr);
    clip_now = want;
  };
  for (std::size_t k = 0; k < window_list.size(); ++k) {
    const command& c = window_list[k];
    if (plans[k].count == 0) continue;
    set_clip(c);
    if (plans[k].count < 0) {
      run(c);
      continue;
    }
    for (int p = 0; p < plans[k].count; ++p) {
      const SDL_Rect& d = pieces[plans[k].first + static_cast<std::size_t>(p)];
      SDL_Rect src{c.src.x + d.x - static_cast<int>(c.rect.x), c.src.y + d.y - static_cast<int>(c.rect.y), d.w, d.h};
      SDL_RenderCopy(renderer, c.texture, &src, &d);
    }
  }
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
  copy_px(t, src, {x, y, w, h}, SDL_FLIP_NONE);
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
      Internal::flush_window();
      for (auto& [k, t] : discs) SDL_DestroyTexture(t);
      discs.clear();
    }
    SDL_Texture* t = make_disc(radius, inner, outer);
    if (!t) return;
    found = discs.emplace(key, t).first;
  }
  float half = std::ceil(radius);
  SDL_Rect dst{static_cast<int>(cx - half), static_cast<int>(cy - half), static_cast<int>(2.0f * half), static_cast<int>(2.0f * half)};
  copy_px(found->second, nullptr,
          {static_cast<float>(dst.x), static_cast<float>(dst.y), static_cast<float>(dst.w), static_cast<float>(dst.h)},
          SDL_FLIP_NONE);
}

}  // namespace

namespace {

std::mutex released_mutex;
std::vector<SDL_Texture*> released;  // under released_mutex

}  // namespace

namespace Internal {

bool clip_is_empty() { return clip_empty; }

void flush_window() {
  if (window_list.empty()) return;
  if (renderer) {
    if (target_now) SDL_SetRenderTarget(renderer, nullptr);
    apply_window_render_scale();
    run_window_list();
    if (target_now) SDL_SetRenderTarget(renderer, target_now);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    apply_clip();
  }
  window_list.clear();
  window_textures.clear();
}

void texture_changing(SDL_Texture* t) {
  if (std::find(window_textures.begin(), window_textures.end(), t) != window_textures.end()) flush_window();
}

void render_geometry(SDL_Texture* t, const SDL_Vertex* v, int nv, const int* indices, int ni) {
  geometry_on(t, v, nv, indices, ni);
}

void release_texture(SDL_Texture* t) {
  if (on_main_thread()) {
    texture_changing(t);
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
  for (SDL_Texture* t : due) {
    texture_changing(t);
    SDL_DestroyTexture(t);
  }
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
  Internal::flush_window();
  Internal::script_frame_start(frame_count);
  Internal::destroy_released_textures();
  draw_scale = Window::scale(w);
  target_missing = false;
  target_now = nullptr;
  if (renderer) {
    SDL_SetRenderTarget(renderer, nullptr);
    Internal::apply_window_render_scale();
    apply_clip();
    float dx = Internal::density_x(), dy = Internal::density_y();
    exact_scale = dx == std::floor(dx) && dy == std::floor(dy);
    texel_scale = dx == 1.0f && dy == 1.0f;
    command c;
    c.what = command::kind::Clear;
    c.colour = sdl_color(clear);
    c.opaque = true;
    submit(std::move(c), {});
  }
  for (auto& h : after_frame_start) h();
}

void finish(window) {
  for (auto& h : before_frame_finish) h();
  frame_count.fetch_add(1, std::memory_order_relaxed);
  use_shader(nullptr);
  Internal::flush_window();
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
  if (renderer && !target_missing) {
    // The window's list may show this buffer as it is now.
    Internal::texture_changing(b.target->texture);
    SDL_SetRenderTarget(renderer, b.target->texture);
    target_now = b.target->texture;
  }
  draw_scale = Buffer::needed_scale(w);
  // A scissor rectangle outlives a change of target.
  apply_clip();
}

void unbuffered(window w) {
  use_shader(nullptr);
  target_missing = false;
  target_now = nullptr;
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
  copy_px(t->texture, &src, {px(x), py(y), px(w), py(h)}, static_cast<SDL_RendererFlip>(flip));
}

void buffer(window w, int x, int y, const Api::buffer& b) {
  use_shader(nullptr);
  if (!can_draw() || !b.target) return;
  point size = Buffer::size(w, b);
  copy_texture(b.target->texture, nullptr, px(x), py(y), px(size.x), py(size.y));
}

}  // namespace Draw
}  // namespace Api
