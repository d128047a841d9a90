// The cover cache: an immutable map from file path to cover state in an atomic cell, changed
// only by compare-and-set. The main thread asks for covers and makes textures; the cover scanner
// reads pictures from tags and runs the collector that drops textures long unused.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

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

// The picture made into a texture; none when the loader rejects it or it has no pixels.
Api::texture texture_of(Api::window w, const Audio_file::Meta::picture& p) {
  try {
    Api::texture t = Api::Image::load_from_memory(w, p.mime, p.data);
    Api::point size = Api::Image::size(t);
    if (t && size.x > 0 && size.y > 0) return t;
  } catch (const std::exception&) {
    // A type the loader does not take ("JPG", "", "-->"): no cover.
  }
  return nullptr;
}

}  // namespace

cover_entry Scan_detail::waiting_picture(Audio_file::Meta::picture p) {
  static std::atomic<std::uint64_t> arrivals{0};
  return cover_entry{cover_entry::Picture{
      std::make_shared<const Audio_file::Meta::picture>(std::move(p)), ++arrivals}};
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

Api::texture load_cover(library& lib, Api::window w, const std::string& path) {
  if (Audio_file::M3u::is_separator(path)) return nullptr;
  std::shared_ptr<const cover_map> map = lib.covers.load();
  auto it = map->find(path);
  if (it == map->end()) {
    if (map->empty() && !lib.collector_started.exchange(true)) collect_covers_cont(lib, w);
    rescan_cover(lib, path);
    return nullptr;
  }
  const int now = frame(lib, w);
  return std::visit(
      [&](const auto& e) -> Api::texture {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, cover_entry::NoCover>) {
          if (now % retry_period == retry_phase) rescan_cover(lib, path);
          return nullptr;
        } else if constexpr (std::is_same_v<E, cover_entry::Loading>) {
          return nullptr;
        } else if constexpr (std::is_same_v<E, cover_entry::Image>) {
          e.last_use->store(now);
          return e.texture;
        } else {
          Api::texture t = texture_of(w, *e.picture);
          cover_entry made = t ? cover_entry{cover_entry::Image{
                                     t, std::make_shared<std::atomic<int>>(now)}}
                               : cover_entry{cover_entry::NoCover{}};
          // Unless the track scanner put a newer picture there meanwhile.
          replace_entry_if(lib, path, made, [&](const cover_entry& current) {
            auto* p = std::get_if<cover_entry::Picture>(&current.v);
            return p && p->picture == e.picture;
          });
          return t;
        }
      },
      it->second.v);
}

void rescan_cover(library& lib, const std::string& path) {
  set_entry(lib, path, cover_entry{cover_entry::Loading{}});
  add_job(lib, worker::Cover, job{false, path, [&lib, path] { return rescan_cover_(lib, path); }});
}

bool rescan_cover_(library& lib, const std::string& path) {
  cover_entry found{cover_entry::NoCover{}};
  try {
    Audio_file::Meta::meta m = Audio_file::Meta::load(path);
    if (m.cover) found = Scan_detail::waiting_picture(std::move(*m.cover));
  } catch (...) {
    if (!Scan_detail::is_system_error(std::current_exception())) {
      Scan_detail::log_file_error(std::current_exception(), "scanning cover ", path);
      return false;
    }
  }
  // Only into the entry this job was queued for: after a purge the cache stays empty.
  bool stored = false;
  update_cover(lib, [&](cover_map m) {
    auto it = std::as_const(m).find(path);
    stored = it != m.end() && std::holds_alternative<cover_entry::Loading>(it->second.v);
    if (stored) m.insert_or_assign(path, found);
    return m;
  });
  if (stored) Scan_detail::picture_stored(lib, path, found);
  return false;
}

void collect_covers(library& lib, Api::window w) {
  const int now = frame(lib, w);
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
    if (!image || now - image->last_use->load() <= unused_frames) continue;
    // Dropped only if still that texture and still unused: the main thread may have used it.
    update_cover(lib, [&](cover_map m) {
      auto it = m.find(path);
      if (it == m.end()) return m;
      auto* current = std::get_if<cover_entry::Image>(&it->second.v);
      if (current && current->texture == image->texture &&
          now - current->last_use->load() > unused_frames)
        m.erase(it);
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
}

void activate_covers(library& lib, bool active) {
  lib.covers_active = active;
  if (!active) purge_covers(lib);
}

}  // namespace Library
