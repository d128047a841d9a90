// The cover cache: an immutable map from file path to cover state in an atomic cell, changed
// only by compare-and-set, over a store of the distinct pictures that the paths share, each kept
// at the largest size it is drawn at, all within a byte budget. The main thread asks for covers
// and makes textures; the cover scanner reads pictures from tags, decodes and scales them, and
// runs the collector that drops what was long unused.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "file.hpp"
#include "library.hpp"
#include "library_scan_detail.hpp"
#include "storage.hpp"

namespace Library {

namespace {

constexpr int unused_frames = 18000;    // five minutes at 60 frames per second
constexpr int retry_period = 300;       // a missing cover is looked for again on frames
constexpr int retry_phase = 13;         // whose number modulo the period is this
constexpr int collector_batch = 20;     // entries visited per run
constexpr auto collector_pause = std::chrono::milliseconds(20);  // before each visit
// Rows on screen take their pictures up at the next frame; more never wait at once unless the
// rest belong to rows long gone.
constexpr std::size_t max_waiting_pictures = 64;
// Pixels made into textures in one frame (at least one texture a frame): a page of new covers
// is spread over a few frames instead of stalling one.
constexpr std::size_t made_per_frame = std::size_t{4} << 20;
// Freed memory is handed back to the system once this much has gathered: the heap keeps what
// large frees leave at its top or in its arenas.
constexpr std::size_t trim_after = std::size_t{8} << 20;

using picture_ptr = std::shared_ptr<cover_picture>;
using textures = std::vector<Api::texture>;

void set_entry(library& lib, const std::string& path, cover_entry entry) {
  update_cover(lib, [&](cover_map m) {
    m.insert_or_assign(path, entry);
    return m;
  });
}

// Replaces the path's entry only while `still` holds for it: a result arriving after a purge,
// or after a newer result, is dropped.
template <class Still>
void replace_entry_if(library& lib, const std::string& path, cover_entry entry, Still&& still) {
  update_cover(lib, [&](cover_map m) {
    auto it = m.find(path);
    if (it != m.end() && still(it->second)) it->second = entry;
    return m;
  });
}

// ---------------------------------------------------------------------------------------------
// Sizes and bytes

std::uint64_t hash_of(std::string_view mime, std::string_view bytes) noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    mix(word);
  }
  for (; i < bytes.size(); ++i) mix(static_cast<unsigned char>(bytes[i]));
  for (char c : mime) mix(static_cast<unsigned char>(c));
  return h;
}

bool same_bytes(const Audio_file::Meta::picture& a, const Audio_file::Meta::picture& b) noexcept {
  return a.mime == b.mime && a.data == b.data;
}

int longest(Api::point p) noexcept { return std::max(p.x, p.y); }

std::size_t pixel_bytes(Api::point p) noexcept {
  return p.x > 0 && p.y > 0 ? static_cast<std::size_t>(p.x) * static_cast<std::size_t>(p.y) * 4 : 0;
}

// The longest side, in pixels, that a picture of that size needs to be drawn fitted into the box
// (a side of 0 does not bound) without being enlarged: never more than its own.
int needed_side(Api::point full, Api::point box) noexcept {
  const int most = longest(full);
  if (full.x <= 0 || full.y <= 0) return 0;
  double s = 1.0;
  if (box.x > 0) s = std::min(s, static_cast<double>(box.x) / full.x);
  if (box.y > 0) s = std::min(s, static_cast<double>(box.y) / full.y);
  return std::clamp(static_cast<int>(std::ceil(most * s - 1e-9)), 1, most);
}

// The picture's size with its longest side at `side` (its own size when that is larger).
Api::point kept_size(Api::point full, int side) noexcept {
  const int most = longest(full);
  if (side >= most || most <= 0) return full;
  const double s = static_cast<double>(side) / most;
  return {std::max(1, static_cast<int>(std::lround(full.x * s))),
          std::max(1, static_cast<int>(std::lround(full.y * s)))};
}

Api::point pixel_box(Api::window w, Api::point box) {
  const Api::point s = Api::Buffer::needed_scale(w);
  return {std::max(0, box.x) * s.x, std::max(0, box.y) * s.y};
}

// ---------------------------------------------------------------------------------------------
// The store of distinct pictures; every function here runs under its lock.

std::size_t held_bytes(const cover_picture& p) {
  return (p.source ? p.source->data.size() : 0) + pixel_bytes(Api::Image::size(p.pixels)) +
         pixel_bytes(Api::Image::size(p.texture));
}

// The picture's count follows what it holds now.
void recount(cover_store& s, cover_picture& p, int now) {
  const std::size_t n = held_bytes(p);
  if (n < p.bytes) {
    s.freed += p.bytes - n;
    s.freed_frame = now;
  }
  s.bytes = s.bytes - p.bytes + n;
  p.bytes = n;
}

// Forgets the picture; its texture goes to `released`, to be let go outside the lock.
void drop(cover_store& s, const picture_ptr& p, int now, textures& released) {
  p->dropped = true;
  if (p->texture) released.push_back(std::move(p->texture));
  p->texture.reset();
  p->pixels.reset();
  p->source.reset();
  p->texture_side = p->pixels_side = 0;
  auto [first, last] = s.pictures.equal_range(p->key);
  for (auto it = first; it != last; ++it)
    if (it->second == p) {
      s.pictures.erase(it);
      break;
    }
  // Counted after its bytes left it: what it held is freed.
  const std::size_t held = p->bytes;
  p->bytes = 0;
  s.bytes -= held;
  s.freed += held;
  s.freed_frame = now;
}

// Least recently used first, until the store is within the budget; pictures used in this frame
// stay (the screen's covers would only be made again).
void keep_budget(cover_store& s, std::size_t budget, int now, textures& released) {
  while (s.bytes > budget) {
    picture_ptr oldest;
    for (const auto& [key, p] : s.pictures)
      if (p->last_use < now && (!oldest || p->last_use < oldest->last_use)) oldest = p;
    if (!oldest) return;
    drop(s, oldest, now, released);
  }
}

void return_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// ---------------------------------------------------------------------------------------------
// Decoding (cover scanner)

int frame_now(const library& lib) { return frame(lib, Api::window{}); }

// The picture for these bytes: the one already stored, or a new one.
picture_ptr share_picture(library& lib, std::shared_ptr<const Audio_file::Meta::picture> source) {
  const std::uint64_t key = hash_of(source->mime, source->data);
  const int now = frame_now(lib);
  cover_store& s = lib.cover_pictures;
  textures released;
  std::lock_guard lock(s.mutex);
  auto [first, last] = s.pictures.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (it->second->source && same_bytes(*it->second->source, *source)) return it->second;
  auto p = std::make_shared<cover_picture>();
  p->key = key;
  p->source = std::move(source);
  p->last_use = now;
  recount(s, *p, now);
  s.pictures.emplace(key, p);
  keep_budget(s, lib.options.cover_budget, now, released);
  return p;
}

// Under the lock: whether the picture drawn fitted into the box needs decoding (again); if so
// it is marked as being decoded, and for the larger side.
bool claim_decoding(cover_picture& p, Api::point box) {
  if (p.dropped || p.failed || p.decoding || !p.source) return false;
  if (!p.texture && !p.pixels) {
    p.decoding = true;
    return true;
  }
  const int need = needed_side(p.full, box);
  if (need <= std::max(p.texture_side, p.pixels ? p.pixels_side : 0)) return false;
  p.wanted = std::max(p.wanted, need);
  p.decoding = true;
  return true;
}

// Decodes the picture and scales it to the largest side asked for, for the main thread to make
// a texture of. The lock is not held while it decodes.
void decode(library& lib, const picture_ptr& p, Api::point box) {
  cover_store& s = lib.cover_pictures;
  std::shared_ptr<const Audio_file::Meta::picture> source;
  int wanted = 0;
  {
    std::lock_guard lock(s.mutex);
    if (p->dropped) {
      p->decoding = false;
      return;
    }
    source = p->source;
    wanted = p->wanted;
  }
  Api::image pixels;
  Api::point full;
  try {
    pixels = Api::Image::load_raw_from_memory(source->mime, source->data);
    full = Api::Image::size(pixels);
  } catch (const std::exception&) {
    // A type the loader does not take ("JPG", "", "-->"): no cover.
  }
  int side = 0;
  if (full.x > 0 && full.y > 0) {
    side = std::max(wanted, needed_side(full, box));
    const Api::point size = kept_size(full, side);
    if (size != full) pixels = Api::Image::scaled(pixels, size.x, size.y);
    side = longest(Api::Image::size(pixels));
  }
  source.reset();
  const int now = frame_now(lib);
  textures released;
  std::lock_guard lock(s.mutex);
  p->decoding = false;
  if (p->dropped) return;
  if (side <= 0) {
    // No picture from these bytes; a larger copy that failed keeps the smaller one shown.
    if (p->texture) p->full = Api::Image::size(p->texture);
    else p->failed = true;
    return;
  }
  p->full = full;
  p->wanted = std::max(wanted, side);
  p->pixels = std::move(pixels);
  p->pixels_side = side;
  recount(s, *p, now);
  keep_budget(s, lib.options.cover_budget, now, released);
}

// The shared picture of these bytes, decoded for the box when it is not yet.
picture_ptr share_and_decode(library& lib, std::shared_ptr<const Audio_file::Meta::picture> source,
                             Api::point box) {
  picture_ptr p = share_picture(lib, std::move(source));
  bool claimed;
  {
    std::lock_guard lock(lib.cover_pictures.mutex);
    claimed = claim_decoding(*p, box);
  }
  if (claimed) decode(lib, p, box);
  return p;
}

void queue_decoding(library& lib, const std::string& path, const picture_ptr& p, Api::point box) {
  add_job(lib, worker::Cover, job{false, path, [&lib, p, box] {
                                    decode(lib, p, box);
                                    return false;
                                  }});
}

std::uint64_t next_arrival() {
  static std::atomic<std::uint64_t> arrivals{0};
  return ++arrivals;
}

bool still_loading(const library& lib, const std::string& path) {
  std::shared_ptr<const cover_map> map = lib.covers.load();
  auto it = map->find(path);
  return it != map->end() && std::holds_alternative<cover_entry::Loading>(it->second.v);
}

// Only into the entry the job was queued for: after a purge the cache stays empty.
void store_found(library& lib, const std::string& path, const cover_entry& found) {
  bool stored = false;
  update_cover(lib, [&](cover_map m) {
    auto it = std::as_const(m).find(path);
    stored = it != m.end() && std::holds_alternative<cover_entry::Loading>(it->second.v);
    if (stored) m.insert_or_assign(path, found);
    return m;
  });
  if (stored) Scan_detail::picture_stored(lib, path, found);
}

// Bytes that a track scan read stand for a picture once a job has looked at them.
void share_read_picture(library& lib, const std::string& path,
                        std::shared_ptr<const Audio_file::Meta::picture> bytes, Api::point box) {
  bool replaced = false;
  update_cover(lib, [&](cover_map m) {
    auto it = m.find(path);
    auto* p = it == m.end() ? nullptr : std::get_if<cover_entry::Picture>(&it->second.v);
    replaced = p && p->picture == bytes;
    if (replaced) it->second = cover_entry{cover_entry::Loading{}};
    return m;
  });
  if (!replaced) return;
  add_job(lib, worker::Cover, job{false, path, [&lib, path, bytes, box] {
                                    if (!still_loading(lib, path)) return false;
                                    picture_ptr p = share_and_decode(lib, bytes, box);
                                    store_found(lib, path,
                                                cover_entry{cover_entry::Picture{nullptr, next_arrival(), p}});
                                    return false;
                                  }});
}

// ---------------------------------------------------------------------------------------------
// Showing (main thread)

enum class shown { Ready, Waiting, Failed, Dropped };

struct show_result {
  shown kind = shown::Waiting;
  Api::texture texture;
};

// The picture's texture for drawing it fitted into the box: made from its decoded pixels when
// they wait (within the frame's bound), scaled again when it is drawn larger than it is kept.
show_result show(library& lib, Api::window w, const std::string& path, const picture_ptr& p,
                 Api::point box, int now) {
  cover_store& s = lib.cover_pictures;
  Api::image to_make;
  {
    std::lock_guard lock(s.mutex);
    if (p->dropped) return {shown::Dropped, nullptr};
    if (p->failed) return {shown::Failed, nullptr};
    p->last_use = now;
    if (p->pixels) {
      if (s.making_frame != now) {
        s.making_frame = now;
        s.made = 0;
      }
      const std::size_t n = pixel_bytes(Api::Image::size(p->pixels));
      if (s.made == 0 || s.made + n <= made_per_frame) {
        s.made += n;
        to_make = std::move(p->pixels);
        p->pixels.reset();
      }
    }
  }
  textures released;
  Api::texture made = to_make ? Api::Image::prepare(w, to_make) : nullptr;
  const int made_side = longest(Api::Image::size(to_make));
  to_make.reset();
  show_result result;
  bool queue = false;
  {
    std::lock_guard lock(s.mutex);
    if (made && !p->dropped) {
      if (Api::Image::size(made).x > 0) {
        if (p->texture) released.push_back(std::move(p->texture));
        p->texture = std::move(made);
        p->texture_side = made_side;
      } else if (!p->texture) {
        p->failed = true;
      }
    }
    if (p->dropped) return {shown::Dropped, nullptr};
    if (p->failed) return {shown::Failed, nullptr};
    recount(s, *p, now);
    keep_budget(s, lib.options.cover_budget, now, released);
    queue = claim_decoding(*p, box);
    result = {p->texture ? shown::Ready : shown::Waiting, p->texture};
  }
  if (queue) queue_decoding(lib, path, p, box);
  return result;
}

}  // namespace

cover_entry Scan_detail::waiting_picture(Audio_file::Meta::picture p) {
  return cover_entry{cover_entry::Picture{
      std::make_shared<const Audio_file::Meta::picture>(std::move(p)), next_arrival(), nullptr}};
}

void Scan_detail::picture_stored(library& lib, const std::string& path, const cover_entry& stored) {
  auto* picture = std::get_if<cover_entry::Picture>(&stored.v);
  if (!picture) return;
  std::vector<std::pair<std::uint64_t, std::string>> old;
  {
    std::lock_guard lock(lib.waiting_mutex);
    lib.waiting_pictures.emplace_back(picture->arrival, path);
    while (lib.waiting_pictures.size() > max_waiting_pictures) {
      old.push_back(std::move(lib.waiting_pictures.front()));
      lib.waiting_pictures.pop_front();
    }
  }
  for (const auto& gone : old)
    update_cover(lib, [&](cover_map m) {
      auto it = std::as_const(m).find(gone.second);
      if (it == m.end()) return m;
      // Still waiting: no request made it a texture, and nothing newer replaced it.
      auto* p = std::get_if<cover_entry::Picture>(&it->second.v);
      if (p && p->arrival == gone.first) m.erase(gone.second);
      return m;
    });
}

void update_cover(library& lib, const std::function<cover_map(cover_map)>& f) {
  std::shared_ptr<const cover_map> current = lib.covers.load();
  for (;;) {
    auto next = std::make_shared<const cover_map>(f(*current));
    if (lib.covers.compare_exchange_weak(current, next)) return;
  }
}

Api::texture load_cover(library& lib, Api::window w, const std::string& path, Api::point box) {
  if (Audio_file::M3u::is_separator(path)) return nullptr;
  std::shared_ptr<const cover_map> map = lib.covers.load();
  auto it = map->find(path);
  const Api::point pixels = pixel_box(w, box);
  if (it == map->end()) {
    if (map->empty() && !lib.collector_started.exchange(true)) collect_covers_cont(lib, w);
    rescan_cover(lib, path, pixels);
    return nullptr;
  }
  const int now = frame(lib, w);
  return std::visit(
      [&](const auto& e) -> Api::texture {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, cover_entry::NoCover>) {
          if (now % retry_period == retry_phase) rescan_cover(lib, path, pixels);
          return nullptr;
        } else if constexpr (std::is_same_v<E, cover_entry::Loading>) {
          return nullptr;
        } else if constexpr (std::is_same_v<E, cover_entry::Image>) {
          e.last_use->store(now);
          show_result r = show(lib, w, path, e.picture, pixels, now);
          // Evicted: read again, as a path the cache never saw.
          if (r.kind == shown::Dropped || r.kind == shown::Failed) rescan_cover(lib, path, pixels);
          return r.texture;
        } else {
          if (!e.shared) {
            share_read_picture(lib, path, e.picture, pixels);
            return nullptr;
          }
          show_result r = show(lib, w, path, e.shared, pixels, now);
          if (r.kind == shown::Dropped) {
            rescan_cover(lib, path, pixels);
            return nullptr;
          }
          if (r.kind == shown::Waiting) return nullptr;
          cover_entry made = r.texture ? cover_entry{cover_entry::Image{
                                             e.shared, std::make_shared<std::atomic<int>>(now)}}
                                       : cover_entry{cover_entry::NoCover{}};
          // Unless the track scanner put a newer picture there meanwhile.
          replace_entry_if(lib, path, made, [&](const cover_entry& current) {
            auto* p = std::get_if<cover_entry::Picture>(&current.v);
            return p && p->shared == e.shared;
          });
          return r.texture;
        }
      },
      it->second.v);
}

void rescan_cover(library& lib, const std::string& path, Api::point box) {
  set_entry(lib, path, cover_entry{cover_entry::Loading{}});
  add_job(lib, worker::Cover,
          job{false, path, [&lib, path, box] { return rescan_cover_(lib, path, box); }});
}

bool rescan_cover_(library& lib, const std::string& path, Api::point box) {
  // Rows paged past are purged or answered by a newer job: their files need not be read.
  if (!still_loading(lib, path)) return false;
  cover_entry found{cover_entry::NoCover{}};
  try {
    Audio_file::Meta::meta m = Audio_file::Meta::load(path);
    if (m.cover) {
      picture_ptr p = share_and_decode(
          lib, std::make_shared<const Audio_file::Meta::picture>(std::move(*m.cover)), box);
      found = cover_entry{cover_entry::Picture{nullptr, next_arrival(), std::move(p)}};
    }
  } catch (...) {
    if (!Scan_detail::is_system_error(std::current_exception())) {
      Scan_detail::log_file_error(std::current_exception(), "scanning cover ", path);
      return false;
    }
  }
  store_found(lib, path, found);
  return false;
}

void collect_covers(library& lib, Api::window w) {
  const int now = frame(lib, w);
  cover_store& store = lib.cover_pictures;
  bool trim = false;
  {
    textures released;  // let go on this thread: Api destroys them on the main thread
    std::lock_guard lock(store.mutex);
    std::vector<picture_ptr> unused;
    for (const auto& [key, p] : store.pictures)
      if (now - p->last_use > unused_frames && !p->decoding) unused.push_back(p);
    for (const picture_ptr& p : unused) drop(store, p, now, released);
    // A frame after the last free: textures dropped here are destroyed by then.
    trim = store.freed >= trim_after && now - store.freed_frame > 1;
    if (trim) store.freed = 0;
  }
  if (trim) return_memory();

  cover_cursor& seq = lib.cover_seq;
  for (int visit = 0; visit < collector_batch; ++visit) {
    if (Safe_queue::length(lib.scan.cover_queue) > 0) break;
    std::this_thread::sleep_for(collector_pause);
    if (!seq.snapshot || seq.next == seq.snapshot->end()) {
      seq.snapshot = lib.covers.load();
      seq.next = seq.snapshot->begin();
      break;
    }
    const std::string& path = seq.next->first;
    const cover_entry& entry = seq.next->second;
    ++seq.next;
    auto* image = std::get_if<cover_entry::Image>(&entry.v);
    if (!image) continue;
    auto gone = [&](const cover_entry::Image& i) {
      if (now - i.last_use->load() > unused_frames) return true;
      std::lock_guard lock(store.mutex);
      return i.picture->dropped;
    };
    if (!gone(*image)) continue;
    // Dropped only if still that picture and still unused: the main thread may have used it.
    update_cover(lib, [&](cover_map m) {
      auto it = m.find(path);
      if (it == m.end()) return m;
      auto* current = std::get_if<cover_entry::Image>(&it->second.v);
      if (current && current->picture == image->picture && gone(*current)) m.erase(it);
      return m;
    });
  }
  collect_covers_cont(lib, w);
}

void collect_covers_cont(library& lib, Api::window w) {
  job j{false, "", [&lib, w] {
          collect_covers(lib, w);
          return false;
        }};
  j.background = true;
  add_job(lib, worker::Cover, std::move(j));
}

void purge_covers(library& lib) {
  update_cover(lib, [](cover_map) { return cover_map{}; });
  cover_store& s = lib.cover_pictures;
  textures released;
  {
    std::lock_guard lock(s.mutex);
    const int now = frame_now(lib);
    std::vector<picture_ptr> all;
    for (const auto& [key, p] : s.pictures) all.push_back(p);
    for (const picture_ptr& p : all) drop(s, p, now, released);
    s.freed = 0;
  }
  released.clear();  // destroyed here, on the main thread
  return_memory();
}

void activate_covers(library& lib, bool active) {
  lib.covers_active = active;
  if (!active) purge_covers(lib);
}

}  // namespace Library
