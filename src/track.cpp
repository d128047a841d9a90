#include "track.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "file.hpp"
#include "format.hpp"
#include "storage.hpp"

namespace Track {

namespace File = Audio_file::File;
namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;
namespace M3u = Audio_file::M3u;

namespace {

const std::string unknown = "[unknown]";

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whole seconds toward zero; a duration beyond the integer range (a header declaring billions of
// samples) saturates instead of overflowing the conversion.
int whole_seconds(double t) noexcept {
  if (std::isnan(t)) return 0;
  return static_cast<int>(std::clamp(t, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// A path as one line of the error log.
std::string escaped(std::string_view path) {
  std::string text;
  for (char c : path) {
    if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else text += c;
  }
  return text;
}

}  // namespace

std::string name_of_path(std::string_view path) {
  std::string base = File::basename(path);
  return Format::is_known_ext(base) ? File::remove_extension(base) : base;
}

std::string name_of_artist_title(std::string_view artist, std::string_view title) {
  return (artist.empty() ? unknown : std::string(artist)) + " - " +
         (title.empty() ? unknown : std::string(title));
}

std::string name_of_meta(std::string_view path, const Meta::meta& meta) {
  if (!meta.artist.empty() && !meta.title.empty()) return meta.artist + " - " + meta.title;
  if (!meta.title.empty()) return unknown + " - " + meta.title;
  return name_of_path(path);
}

std::string name(const Data::track& t) {
  if (Data::is_separator(t)) return Data::name_separator;
  if (Data::meta_ptr meta = t.meta()) return name_of_meta(t.path, *meta);
  return name_of_path(t.path);
}

std::vector<std::string> split_name(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t part_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' && i > part_start && i + 3 < text.size() && text[i + 1] == '-' &&
        text[i + 2] == ' ') {
      parts.emplace_back(text.substr(part_start, i - part_start));
      part_start = i + 3;
      i = part_start;
    } else {
      ++i;
    }
  }
  if (!parts.empty()) parts.emplace_back(text.substr(part_start));
  return parts;
}

double time(const Data::track& t) {
  if (Data::format_ptr format = t.format()) return format->time;
  if (Data::meta_ptr meta = t.meta()) return meta->length;
  return 0.0;
}

M3u::item to_m3u_item(const Data::track& t) {
  M3u::item item{t.path.str(), std::nullopt};
  if (Data::meta_ptr meta = t.meta())
    item.info = M3u::info{whole_seconds(time(t)), name_of_meta(t.path, *meta)};
  return item;
}

track_ptr of_m3u_item(const M3u::item& item) {
  if (M3u::is_separator(item.path)) return Data::make_separator();
  track_ptr t = Data::make_track(item.path);
  if (!Format::is_known_ext(item.path)) {
    t->status = Data::status::Invalid;
    return t;
  }
  if (item.info) {
    if (auto pair = Data::artist_title(Data::fields_of_name(item.info->title))) {
      Meta::meta meta = Meta::unknown;  // what the tag reader gives a file without a tag
      meta.date_secs = Meta::invalid_date;
      meta.artist = pair->artist;
      meta.title = pair->title;
      meta.length = static_cast<double>(item.info->time);
      t->set_meta(std::make_shared<const Meta::meta>(std::move(meta)));
    }
  }
  return t;
}

track_ptr of_pos_m3u_item(int pos, const M3u::item& item) {
  track_ptr t = of_m3u_item(item);
  t->pos = pos;
  return t;
}

std::string m3u_text(const std::vector<track_ptr>& tracks, std::vector<std::string>& left_out) {
  std::string text(M3u::ext_header);
  text.reserve(tracks.size() * 160);
  for (const track_ptr& t : tracks) {
    bool written = false;
    // One lock for the meta and the format, and no copies: the text reads them in place.
    t->with_parts([&](const Data::track::parts& parts) {
      if (!parts.meta) {
        written = M3u::append_ext(text, t->path);
        return;
      }
      const Meta::meta& m = *parts.meta;
      const int secs = whole_seconds(parts.format ? parts.format->time : m.length);
      // The title as name_of_meta makes it, in pieces.
      if (m.title.empty())
        written = M3u::append_ext(text, t->path, secs, {name_of_path(t->path)});
      else
        written = M3u::append_ext(text, t->path, secs,
                                  {m.artist.empty() ? unknown : m.artist, " - ", m.title});
    });
    if (!written) left_out.push_back(t->path.str());
  }
  return text;
}

std::string to_m3u(const std::vector<track_ptr>& tracks) {
  std::vector<std::string> left_out;
  std::string text = m3u_text(tracks, left_out);
  for (const std::string& path : left_out)
    Storage::log("file error M3U: the path \"" + escaped(path) +
                 "\" holds a line break and is left out of the playlist text");
  return text;
}

std::vector<track_ptr> of_m3u(std::string_view text) {
  std::vector<M3u::item> items = M3u::parse_ext(text);
  std::vector<track_ptr> tracks;
  tracks.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    tracks.push_back(of_pos_m3u_item(static_cast<int>(i), items[i]));
  return tracks;
}

Safe_queue::queue<track_ptr>& queue() {
  static Safe_queue::queue<track_ptr> q;
  return q;
}

void update(const track_ptr& t) {
  // Compare-and-swap: of two threads asking at once, only one queues the track.
  double age = t->file->age.load();
  while (age >= 0.0)
    if (t->file->age.compare_exchange_weak(age, -1.0)) {
      Safe_queue::add(t, queue());
      return;
    }
}

namespace {

// The read failures already in the error log, by path, with the file's size and modification
// time then: shown rows are refreshed every few seconds, and a bad file is logged again only once
// it has changed. Past its bound the memory starts afresh.
struct File_state {
  std::int64_t size = -1;
  double time = 0.0;
  bool operator==(const File_state&) const = default;
};
constexpr std::size_t max_logged_failures = 10'000;
std::mutex failures_mutex;
std::unordered_map<std::string, File_state> logged_failures;

// True when this failure of the file as it is now has not been logged yet; remembers it.
bool first_failure(const std::string& path) {
  File_state now;
  try {
    const File::Status st = File::stat(path);
    now = {st.size, st.mtime};
  } catch (const File::System_error&) {
  }
  std::lock_guard lock(failures_mutex);
  if (logged_failures.size() >= max_logged_failures) logged_failures.clear();
  const auto [at, fresh] = logged_failures.try_emplace(path, now);
  if (fresh) return true;
  if (at->second == now) return false;
  at->second = now;
  return true;
}

void forget_failure(const std::string& path) {
  std::lock_guard lock(failures_mutex);
  if (!logged_failures.empty()) logged_failures.erase(path);
}

// Reads the tags after the format: a tag that cannot be read leaves the track playable with the
// meta it had, and the log says why, once for each state of the file. Input errors go to the
// caller. False when the tag could not be read.
bool refresh_meta(Data::track& t, File::In_channel& channel, const std::string& path) {
  try {
    Meta::meta meta = Meta::load_from(channel, path);
    if (meta.loaded) t.set_meta(std::make_shared<const Meta::meta>(std::move(meta)));
    return true;
  } catch (const File::System_error&) {
    throw;
  } catch (const File::File_error&) {
    throw;
  } catch (const std::exception& e) {
    if (first_failure(path)) Storage::log_exn("file", e, "updating playlist entry " + path);
    return false;
  }
}

}  // namespace

void refresh(Data::track& t) {
  const std::string path = t.path.str();
  if (M3u::is_separator(path)) {
    t.status = Data::status::Det;
  } else if (!File::exists(path)) {
    t.status = Data::status::Absent;
  } else if (!Format::is_known_ext(path)) {
    t.status = Data::status::Invalid;
  } else {
    try {
      File::In_channel channel = File::open_in(File::Mode::Bin, path);  // one open for both
      const Data::format_ptr old_format = t.format();
      const Data::meta_ptr old_meta = t.meta();
      t.set_format(std::make_shared<const Format::format>(Format::read_from(channel, path)));
      const bool tags_read = refresh_meta(t, channel, path);
      t.status = Data::status::Det;
      if (tags_read) forget_failure(path);
      // The shown texts were made from the records replaced: a file retagged since shows its
      // new tags. Unchanged records keep them (shown rows are refreshed every few seconds).
      if (!Data::same_value(old_format, t.format()) ||
          !Data::same_value(old_meta, t.meta()))
        t.set_memo(std::nullopt);
    } catch (const File::System_error&) {
      t.status = Data::status::Invalid;
    } catch (const File::File_error&) {
      t.status = Data::status::Invalid;
    } catch (const std::exception& e) {
      // The file ends early or holds no such stream (a text file named ".mp3"): it cannot be
      // read either, and the log says why, once for each state of the file.
      t.status = Data::status::Invalid;
      if (first_failure(path)) Storage::log_exn("file", e, "updating playlist entry " + path);
    }
  }
  t.file->age = now();
}

void updater() {
  for (;;) {
    track_ptr t = Safe_queue::take(queue());
    if (!t) return;
    refresh(*t);
  }
}

namespace {

std::mutex thread_mutex;
std::thread updater_thread;

}  // namespace

void start_updater() {
  std::lock_guard lock(thread_mutex);
  if (!updater_thread.joinable()) updater_thread = std::thread(updater);
}

void stop_updater() {
  std::lock_guard lock(thread_mutex);
  if (!updater_thread.joinable()) return;
  // The request goes to the front so the updater does not work through the backlog first.
  {
    std::lock_guard queue_lock(queue().mutex);
    queue().items.push_front(nullptr);
    queue().count = queue().items.size();
  }
  queue().cond.notify_all();
  updater_thread.join();
}

}  // namespace Track
