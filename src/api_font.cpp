// Platform layer: fonts with their glyph atlases, text drawing and measuring, images.

#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace Api {

texture_data::~texture_data() {
  // After the video subsystem is gone its textures are gone with it.
  if (texture && SDL_WasInit(SDL_INIT_VIDEO)) Internal::release_texture(texture);
}

image_data::~image_data() {
  if (surface) SDL_FreeSurface(surface);
}

namespace {

constexpr int page_side = 512;

struct glyph {
  int page = -1;  // none for a glyph without ink
  SDL_Rect src{0, 0, 0, 0};
  int offset_x = 0;  // from the pen position
  int offset_y = 0;  // from the top of the line
  int advance = 0;
};

}  // namespace

struct font_data {
  TTF_Font* face = nullptr;  // at the pixel size: metrics, and the glyphs of plain fonts
  TTF_Font* outline = nullptr;  // signed-distance fonts: the shapes at `oversample` times the size
  int oversample = 1;
  float edge_offset = 0.0f;  // signed-distance fonts: how far outside the outline the edge lies, in pixels
  int base_size = 0;
  char32_t first = 0, last = 0;
  int ascent = 0;
  std::unordered_map<char32_t, glyph> glyphs;
  std::vector<SDL_Texture*> pages;
  int shelf_x = 0, shelf_y = 0, shelf_h = 0;

  font_data() = default;
  font_data(const font_data&) = delete;
  font_data& operator=(const font_data&) = delete;
  ~font_data() {
    if (TTF_WasInit()) {
      if (face) TTF_CloseFont(face);
      if (outline) TTF_CloseFont(outline);
    }
    if (SDL_WasInit(SDL_INIT_VIDEO))
      for (SDL_Texture* p : pages) {
        Internal::texture_changing(p);
        SDL_DestroyTexture(p);
      }
  }
};

namespace {

// Font sizes name the height from the lowest descent to the highest ascent, as the glyphs of a
// line fill it: the em is scaled by this file's ratio of that height to the em.
double line_height_per_em(const std::string& path) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  double ratio = 1.0;
  if (TTF_Font* probe = TTF_OpenFontDPI(path.c_str(), 1000, 72, 72)) {
    int height = TTF_FontAscent(probe) - TTF_FontDescent(probe);
    if (height > 0) ratio = height / 1000.0;
    TTF_CloseFont(probe);
  }
  cache[path] = ratio;
  return ratio;
}

TTF_Font* open_face(const std::string& path, int pixel_size) {
  auto dpi = static_cast<unsigned>(std::max(1L, std::lround(72.0 / line_height_per_em(path))));
  TTF_Font* f = TTF_OpenFontDPI(path.c_str(), std::max(1, pixel_size), dpi, dpi);
  if (!f) throw std::runtime_error("Api.Font.load: " + path + ": " + TTF_GetError());
  return f;
}

std::uint8_t alpha_at(const SDL_Surface* s, int x, int y) {
  auto row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch;
  Uint32 p = reinterpret_cast<const Uint32*>(row)[x];
  return static_cast<std::uint8_t>((p & s->format->Amask) >> s->format->Ashift);
}

// Puts a white bitmap with the given alphas into the atlas; returns the page and the rectangle.
std::pair<int, SDL_Rect> pack(font_data& f, int w, int h, const std::vector<std::uint8_t>& alpha) {
  auto side_of = [](SDL_Texture* t) {
    int side = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &side, nullptr);
    return side;
  };
  int side = f.pages.empty() ? 0 : side_of(f.pages.back());
  if (f.shelf_x + w + 1 > side || f.shelf_y + h + 1 > side) {  // a new shelf
    f.shelf_y += f.shelf_h;
    f.shelf_x = 0;
    f.shelf_h = 0;
  }
  if (f.shelf_x + w + 1 > side || f.shelf_y + h + 1 > side) {  // a new page
    side = std::max({page_side, w + 1, h + 1});
    SDL_Texture* page = SDL_CreateTexture(Internal::renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, side, side);
    if (!page) return {-1, {}};
    SDL_SetTextureBlendMode(page, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(page, SDL_ScaleModeLinear);
    std::vector<Uint32> clear(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0x00FFFFFFu);
    SDL_UpdateTexture(page, nullptr, clear.data(), side * 4);
    f.pages.push_back(page);
    f.shelf_x = f.shelf_y = f.shelf_h = 0;
  }
  SDL_Rect r{f.shelf_x, f.shelf_y, w, h};
  std::vector<Uint32> pixels(alpha.size());
  for (std::size_t i = 0; i < alpha.size(); ++i) pixels[i] = (Uint32{alpha[i]} << 24) | 0x00FFFFFFu;
  Internal::texture_changing(f.pages.back());
  SDL_UpdateTexture(f.pages.back(), &r, pixels.data(), w * 4);
  f.shelf_x += w + 1;  // one clear texel between glyphs keeps filtering from bleeding
  f.shelf_h = std::max(f.shelf_h, h + 1);
  return {static_cast<int>(f.pages.size()) - 1, r};
}

// Keeps the rows and columns with ink; `offset` moves with the cut.
void store(font_data& f, glyph& g, int w, int h, const std::vector<std::uint8_t>& alpha, int origin_x, int origin_y) {
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (alpha[static_cast<std::size_t>(y * w + x)]) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return;
  int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
  std::vector<std::uint8_t> cut(static_cast<std::size_t>(cw * ch));
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) cut[static_cast<std::size_t>(y * cw + x)] = alpha[static_cast<std::size_t>((y + y0) * w + x + x0)];
  auto [page, r] = pack(f, cw, ch, cut);
  g.page = page;
  g.src = r;
  g.offset_x = origin_x + x0;
  g.offset_y = origin_y + y0;
}

// Squared distances to the nearest zero-cost cell along one line (Felzenszwalb and Huttenlocher).
void distance_1d(const std::vector<float>& f, std::vector<float>& d, std::vector<int>& v, std::vector<float>& z) {
  int n = static_cast<int>(f.size());
  constexpr float inf = std::numeric_limits<float>::infinity();
  int k = 0;
  v[0] = 0;
  z[0] = -inf;
  z[1] = inf;
  for (int q = 1; q < n; ++q) {
    if (f[static_cast<std::size_t>(q)] == inf) continue;
    if (f[static_cast<std::size_t>(v[0])] == inf) {
      v[0] = q;
      continue;
    }
    float s;
    while (true) {
      int p = v[static_cast<std::size_t>(k)];
      s = ((f[static_cast<std::size_t>(q)] + static_cast<float>(q * q)) - (f[static_cast<std::size_t>(p)] + static_cast<float>(p * p))) /
          static_cast<float>(2 * q - 2 * p);
      if (s <= z[static_cast<std::size_t>(k)] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    ++k;
    v[static_cast<std::size_t>(k)] = q;
    z[static_cast<std::size_t>(k)] = s;
    z[static_cast<std::size_t>(k) + 1] = inf;
  }
  if (f[static_cast<std::size_t>(v[0])] == inf) {
    std::fill(d.begin(), d.end(), inf);
    return;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[static_cast<std::size_t>(k) + 1] < static_cast<float>(q)) ++k;
    int p = v[static_cast<std::size_t>(k)];
    d[static_cast<std::size_t>(q)] = static_cast<float>((q - p) * (q - p)) + f[static_cast<std::size_t>(p)];
  }
}

// Squared distance from each cell to the nearest cell whose `target` flag is set.
std::vector<float> distance_2d(const std::vector<bool>& target, int w, int h) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::vector<float> grid(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) grid[i] = target[i] ? 0.0f : inf;
  int n = std::max(w, h);
  std::vector<float> f(static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n) + 1);
  std::vector<int> v(static_cast<std::size_t>(n));
  f.resize(static_cast<std::size_t>(h)), d.resize(static_cast<std::size_t>(h));
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[static_cast<std::size_t>(y)] = grid[static_cast<std::size_t>(y * w + x)];
    distance_1d(f, d, v, z);
    for (int y = 0; y < h; ++y) grid[static_cast<std::size_t>(y * w + x)] = d[static_cast<std::size_t>(y)];
  }
  f.resize(static_cast<std::size_t>(w)), d.resize(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f[static_cast<std::size_t>(x)] = grid[static_cast<std::size_t>(y * w + x)];
    distance_1d(f, d, v, z);
    for (int x = 0; x < w; ++x) grid[static_cast<std::size_t>(y * w + x)] = d[static_cast<std::size_t>(x)];
  }
  return grid;
}

float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The glyph of a signed-distance font: the signed distance to the outline, measured on a grid
// `oversample` times finer, gives each pixel alpha = smoothstep(-1, 1, distance + edge offset):
// edges one pixel soft, moved outward by the threshold, as the distance-field shader draws them.
void render_sdf(font_data& f, glyph& g, char32_t c) {
  const SDL_Color white{255, 255, 255, 255};
  SDL_Surface* s = TTF_RenderGlyph32_Blended(f.outline, static_cast<Uint32>(c), white);
  if (!s) return;
  int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
  TTF_GlyphMetrics32(f.outline, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &adv);
  const int k = f.oversample;
  const int origin_col = -std::min(0, minx);  // the pen's column in the surface
  const int baseline_row = TTF_FontAscent(f.outline);
  int ix0 = s->w, ix1 = -1, iy0 = s->h, iy1 = -1;
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x)
      if (alpha_at(s, x, y) >= 128) ix0 = std::min(ix0, x), ix1 = std::max(ix1, x), iy0 = std::min(iy0, y), iy1 = std::max(iy1, y);
  if (ix1 < 0) {
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    return;
  }
  auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // The pixel box around the ink, two pixels wider on each side for the soft edge.
  int X0 = floor_div(ix0 - origin_col, k) - 2, X1 = floor_div(ix1 - origin_col, k) + 2;
  int Y0 = floor_div(iy0 - baseline_row, k) + f.ascent - 2, Y1 = floor_div(iy1 - baseline_row, k) + f.ascent + 2;
  int w = X1 - X0 + 1, h = Y1 - Y0 + 1;
  int gw = w * k, gh = h * k;
  std::vector<bool> in(static_cast<std::size_t>(gw * gh)), out(static_cast<std::size_t>(gw * gh));
  for (int gy = 0; gy < gh; ++gy)
    for (int gx = 0; gx < gw; ++gx) {
      int col = X0 * k + gx + origin_col, row = (Y0 - f.ascent) * k + gy + baseline_row;
      bool ink = col >= 0 && row >= 0 && col < s->w && row < s->h && alpha_at(s, col, row) >= 128;
      in[static_cast<std::size_t>(gy * gw + gx)] = ink;
      out[static_cast<std::size_t>(gy * gw + gx)] = !ink;
    }
  SDL_UnlockSurface(s);
  SDL_FreeSurface(s);
  std::vector<float> to_ink = distance_2d(in, gw, gh), to_space = distance_2d(out, gw, gh);
  auto signed_at = [&](int gx, int gy) {
    auto i = static_cast<std::size_t>(gy * gw + gx);
    return in[i] ? std::sqrt(to_space[i]) - 0.5f : 0.5f - std::sqrt(to_ink[i]);
  };
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The pixel's centre is the corner shared by the four middle cells of its block.
      int cx = x * k + k / 2, cy = y * k + k / 2;
      float d = (signed_at(cx - 1, cy - 1) + signed_at(cx, cy - 1) + signed_at(cx - 1, cy) + signed_at(cx, cy)) / 4.0f;
      float a = smoothstep(-1.0f, 1.0f, d / static_cast<float>(k) + f.edge_offset);
      alpha[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
    }
  store(f, g, w, h, alpha, X0, Y0);
}

void render_plain(font_data& f, glyph& g, char32_t c) {
  const SDL_Color white{255, 255, 255, 255};
  SDL_Surface* s = TTF_RenderGlyph32_Blended(f.face, static_cast<Uint32>(c), white);
  if (!s) return;
  int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
  TTF_GlyphMetrics32(f.face, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &adv);
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(s->w * s->h));
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) alpha[static_cast<std::size_t>(y * s->w + x)] = alpha_at(s, x, y);
  SDL_UnlockSurface(s);
  int w = s->w, h = s->h;
  SDL_FreeSurface(s);
  // The surface starts at the glyph's left bearing when that is negative, and at the line's top.
  store(f, g, w, h, alpha, std::min(0, minx), 0);
}

// The glyph drawn for a code point: its own within the font's range, else '?', else the first.
const glyph* glyph_of(font_data& f, char32_t c) {
  if (c < f.first || c >= f.last) {
    if (U'?' >= f.first && U'?' < f.last) c = U'?';
    else if (f.first < f.last) c = f.first;
    else return nullptr;
  }
  if (auto it = f.glyphs.find(c); it != f.glyphs.end()) return &it->second;
  glyph g;
  int minx = 0, maxx = 0, miny = 0, maxy = 0;
  TTF_GlyphMetrics32(f.face, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &g.advance);
  if (Internal::renderer && c != U' ' && c != U'\t') {
    if (f.outline) render_sdf(f, g, c);
    else render_plain(f, g, c);
  }
  return &f.glyphs.emplace(c, g).first->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fonts

namespace Font {

const shader& shader_s() {
  static const shader s{0.45f};
  return s;
}
const shader& shader_l() {
  static const shader s{0.47f};
  return s;
}

font load(window w, const std::string& path, int first, int last, int size, bool sdf) {
  int px = size * Window::scale(w).y * static_cast<int>(Internal::density_y());
  auto data = std::make_shared<font_data>();
  data->base_size = px;
  data->first = static_cast<char32_t>(std::max(0, first));
  data->last = static_cast<char32_t>(std::max(first, last));
  data->face = open_face(path, px);
  font result{data, nullptr};
  if (sdf) {
    result.sdf_shader = px <= 10 ? &shader_s() : &shader_l();
    // The distance field holds 128 on the outline and 64 more per pixel inward (of 255); the
    // shader's threshold below that places the edge this far outside the outline.
    data->edge_offset = (128.0f - 255.0f * result.sdf_shader->threshold) / 64.0f;
    data->oversample = px <= 32 ? 4 : 2;
    TTF_SetFontHinting(data->face, TTF_HINTING_NONE);
    data->outline = open_face(path, px * data->oversample);
    TTF_SetFontHinting(data->outline, TTF_HINTING_NONE);
  }
  data->ascent = TTF_FontAscent(data->face);
  return result;
}

}  // namespace Font

namespace Internal {

void draw_text(const font& f, float x, float y, float size, float spacing, rgba c, std::string_view s) {
  if (!f.font || f.font->base_size <= 0 || !renderer) return;
  font_data& fd = *f.font;
  float scale = size / static_cast<float>(fd.base_size);
  SDL_Color col{c.r, c.g, c.b, c.a};
  std::map<int, std::pair<std::vector<SDL_Vertex>, std::vector<int>>> batches;  // by page
  float ox = 0.0f, oy = 0.0f;
  for (char32_t cp : decode_utf8(s)) {
    if (cp == U'\n') {
      oy += size + 2.0f;
      ox = 0.0f;
      continue;
    }
    const glyph* g = glyph_of(fd, cp);
    if (!g) continue;
    if (g->page >= 0 && cp != U' ' && cp != U'\t') {
      float gx = x + ox + static_cast<float>(g->offset_x) * scale, gy = y + oy + static_cast<float>(g->offset_y) * scale;
      float gw = static_cast<float>(g->src.w) * scale, gh = static_cast<float>(g->src.h) * scale;
      int side = 0;
      SDL_QueryTexture(fd.pages[static_cast<std::size_t>(g->page)], nullptr, nullptr, &side, nullptr);
      float u0 = static_cast<float>(g->src.x) / static_cast<float>(side), v0 = static_cast<float>(g->src.y) / static_cast<float>(side);
      float u1 = static_cast<float>(g->src.x + g->src.w) / static_cast<float>(side);
      float v1 = static_cast<float>(g->src.y + g->src.h) / static_cast<float>(side);
      auto& [v, idx] = batches[g->page];
      int base = static_cast<int>(v.size());
      v.push_back({{gx, gy}, col, {u0, v0}});
      v.push_back({{gx, gy + gh}, col, {u0, v1}});
      v.push_back({{gx + gw, gy + gh}, col, {u1, v1}});
      v.push_back({{gx + gw, gy}, col, {u1, v0}});
      idx.insert(idx.end(), {base, base + 1, base + 2, base + 2, base + 3, base});
    }
    float advance = g->advance != 0 ? static_cast<float>(g->advance) : static_cast<float>(g->src.w);
    ox += advance * scale + spacing;
  }
  for (auto& [page, batch] : batches)
    Internal::render_geometry(fd.pages[static_cast<std::size_t>(page)], batch.first.data(), static_cast<int>(batch.first.size()),
                              batch.second.data(), static_cast<int>(batch.second.size()));
}

float measure_text(const font& f, float size, float spacing, std::string_view s) {
  if (!f.font || f.font->base_size <= 0 || s.empty()) return 0.0f;
  font_data& fd = *f.font;
  float width = 0.0f, widest = 0.0f;
  int count = 0, most = 0;
  for (char32_t cp : decode_utf8(s)) {
    ++count;
    if (cp == U'\n') {
      widest = std::max(widest, width);
      width = 0.0f;
      count = 0;
    } else if (const glyph* g = glyph_of(fd, cp)) {
      width += g->advance != 0 ? static_cast<float>(g->advance) : static_cast<float>(g->src.w + g->offset_x);
    }
    most = std::max(most, count);
  }
  widest = std::max(widest, width);
  return widest * (size / static_cast<float>(fd.base_size)) + static_cast<float>(most - 1) * spacing;
}

}  // namespace Internal

// ---------------------------------------------------------------------------------------------
// Images

namespace Image {

namespace {
// SDL keeps a thread's error text in storage of that thread, which it frees only for threads it
// made itself: a thread of ours that decodes pictures frees it as it ends.
void free_sdl_storage_at_thread_exit() {
  struct at_exit {
    ~at_exit() { SDL_TLSCleanup(); }
  };
  thread_local at_exit guard;
  (void)guard;
}

image wrap(SDL_Surface* s, const std::string& what) {
  free_sdl_storage_at_thread_exit();
  if (!s) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Api.Image: %s: %s", what.c_str(), IMG_GetError());
  auto im = std::make_shared<image_data>();
  im->surface = s;
  return im;
}
}  // namespace

image load_raw(const std::string& path) { return wrap(IMG_Load(path.c_str()), path); }

image load_raw_from_memory(std::string_view mime, std::string_view bytes) {
  constexpr std::string_view prefix = "image/";
  if (mime.substr(0, prefix.size()) != prefix) throw std::runtime_error("Image.load_from_memory");
  // These bytes are covers from audio files. SDL_image picks a decoder by content whatever type
  // it is told, and has many; only the PNG and JPEG ones, chosen by the signature, see them.
  constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view jpeg_signature("\xff\xd8\xff", 3);
  SDL_Surface* (*decode)(SDL_RWops*) = nullptr;
  if (bytes.starts_with(png_signature))
    decode = IMG_LoadPNG_RW;
  else if (bytes.starts_with(jpeg_signature))
    decode = IMG_LoadJPG_RW;
  const std::string what = "image bytes of type " + std::string(mime);
  if (!decode) {
    IMG_SetError("neither PNG nor JPEG");
    return wrap(nullptr, what);
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return wrap(nullptr, what);
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return wrap(nullptr, what);
  SDL_Surface* surface = decode(rw);
  SDL_RWclose(rw);
  return wrap(surface, what);
}

image extract(const image& from, int x, int y, int w, int h) {
  auto result = std::make_shared<image_data>();
  if (!from || !from->surface) return result;
  SDL_Surface* src = from->surface;
  // Only the part that lies inside the picture is copied.
  SDL_Rect want{x, y, w, h}, whole{0, 0, src->w, src->h}, part;
  if (!SDL_IntersectRect(&want, &whole, &part)) return result;
  SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, part.w, part.h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!dst) return result;
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  SDL_GetSurfaceBlendMode(src, &mode);
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  SDL_BlitSurface(src, &part, dst, nullptr);
  SDL_SetSurfaceBlendMode(src, mode);
  result->surface = dst;
  return result;
}

texture prepare(window, const image& im) {
  auto t = std::make_shared<texture_data>();
  if (!im || !im->surface || !Internal::renderer) return t;
  t->texture = SDL_CreateTextureFromSurface(Internal::renderer, im->surface);
  if (!t->texture) return t;
  SDL_SetTextureScaleMode(t->texture, SDL_ScaleModeLinear);
  t->w = im->surface->w;
  t->h = im->surface->h;
  return t;
}

image scaled(const image& im, int w, int h) {
  free_sdl_storage_at_thread_exit();
  auto result = std::make_shared<image_data>();
  if (!im || !im->surface || w < 1 || h < 1) return result;
  // What the decoders give (RGB bytes for JPEG, RGB or RGBA bytes for PNG) is read as it is;
  // anything else is converted first.
  SDL_Surface* src = im->surface;
  const Uint32 format = src->format->format;
  const bool direct = format == SDL_PIXELFORMAT_RGB24 || format == SDL_PIXELFORMAT_RGBA32;
  if (!direct) src = SDL_ConvertSurfaceFormat(im->surface, SDL_PIXELFORMAT_RGBA32, 0);
  if (!src) return result;
  const int bpp = format == SDL_PIXELFORMAT_RGB24 ? 3 : 4;
  auto release = [&] {
    if (!direct) SDL_FreeSurface(src);
  };
  SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!dst) {
    release();
    return result;
  }
  const long long sw = src->w, sh = src->h;
  // The source columns of each target column, [first[x], first[x + 1]); at least one each.
  auto spans = [](long long source, int target) {
    std::vector<long long> first(static_cast<std::size_t>(target) + 1);
    for (int i = 0; i <= target; ++i) first[static_cast<std::size_t>(i)] = source * i / target;
    for (int i = 0; i < target; ++i) {
      auto& a = first[static_cast<std::size_t>(i)];
      a = std::min(a, source - 1);
      first[static_cast<std::size_t>(i) + 1] = std::max(first[static_cast<std::size_t>(i) + 1], a + 1);
    }
    return first;
  };
  const std::vector<long long> xs = spans(sw, w), ys = spans(sh, h);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const long long y0 = ys[static_cast<std::size_t>(y)], y1 = ys[static_cast<std::size_t>(y) + 1];
    for (long long sy = y0; sy < y1; ++sy) {
      const auto* row = static_cast<const std::uint8_t*>(src->pixels) + sy * src->pitch;
      for (int x = 0; x < w; ++x) {
        std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 4];
        for (long long sx = xs[static_cast<std::size_t>(x)]; sx < xs[static_cast<std::size_t>(x) + 1]; ++sx) {
          const std::uint8_t* px = row + sx * bpp;
          sum[0] += px[0];
          sum[1] += px[1];
          sum[2] += px[2];
          sum[3] += bpp == 4 ? px[3] : 255;
        }
      }
    }
    auto* out = static_cast<std::uint8_t*>(dst->pixels) + static_cast<long long>(y) * dst->pitch;
    for (int x = 0; x < w; ++x) {
      const std::uint64_t n = static_cast<std::uint64_t>((xs[static_cast<std::size_t>(x) + 1] - xs[static_cast<std::size_t>(x)]) * (y1 - y0));
      for (int c = 0; c < 4; ++c)
        out[x * 4 + c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)] + n / 2) / n);
    }
  }
  release();
  result->surface = dst;
  return result;
}

texture load(window w, const std::string& path) { return prepare(w, load_raw(path)); }

texture load_from_memory(window w, std::string_view mime, std::string_view bytes) {
  return prepare(w, load_raw_from_memory(mime, bytes));
}

point size(const texture& t) { return t ? point{t->w, t->h} : point{0, 0}; }
point size(const image& im) { return im && im->surface ? point{im->surface->w, im->surface->h} : point{0, 0}; }

}  // namespace Image
}  // namespace Api
