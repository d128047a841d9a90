// Query execution over the library tree: the matching tracks, the album rows they make up, the
// artist rows, and the sort of the tracks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <set>
#include <tuple>

#include "app.hpp"
#include "query.hpp"

namespace Query {

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The fields of two track records in their declared order; the path first, bytewise.
int compare_tracks(const Data::track& a, const Data::track& b) {
  if (int c = a.path.compare(b.path)) return c;
  const auto fields = [](const Data::track& t) {
    return std::make_tuple(t.file->size.load(), t.file->time.load(), t.file->age.load(),
                           t.pos.load(), static_cast<int>(t.status.load()));
  };
  const auto fa = fields(a), fb = fields(b);
  return (fb < fa) - (fa < fb);
}

}  // namespace

int compare(const album_key_type& a, const album_key_type& b) noexcept {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (int c = a[i].compare(b[i])) return (c > 0) - (c < 0);
  return 0;
}

album_key_type album_key(Data::album& a) {
  return album_key_([](Data::album& r, Data::attr x) { return Data::album_attr_string(r, x); }, a);
}

album_key_type track_album_key(Data::track& t) {
  return album_key_([](Data::track& r, Data::attr x) { return Data::track_attr_string(r, x); }, t);
}

void iter_dir(const std::function<void(const std::shared_ptr<Data::track>&)>& f,
              const Data::dir& folder) {
  // An explicit stack: folder trees from disk may nest deeply.
  struct frame {
    const Data::dir* folder;
    Data::dir_array children;  // keeps the array alive while walked
    std::size_t next;
  };
  std::vector<frame> stack;
  stack.push_back({&folder, folder.children(), 0});
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next < top.children->size()) {
      const Data::dir& child = *(*top.children)[top.next++];
      stack.push_back({&child, child.children(), 0});
      continue;
    }
    const Data::track_array tracks = top.folder->tracks();
    stack.pop_back();
    for (const auto& t : *tracks) f(t);
  }
}

std::shared_ptr<Data::album> new_album_of_track(const Data::track& t) {
  auto row = Data::make_album(t.path);
  row->file = *t.file;
  row->format = t.format();
  const Data::meta_ptr m = t.meta();
  Audio_file::Meta::meta tags = m ? *m : Audio_file::Meta::meta{};
  tags.track_total = 1;
  row->meta = std::make_shared<const Audio_file::Meta::meta>(std::move(tags));
  return row;
}

Data::artist new_artist(std::string name) { return Data::artist{std::move(name), 1, 1}; }

std::string accumulate_string(const std::string& a, const std::string& b) {
  return a == b ? a : std::string();
}

void accumulate_file(Data::file& into, const Data::file& a, const Data::file& b) {
  into.size = a.size.load() + b.size.load();
  into.time = std::max(a.time.load(), b.time.load());
  into.age = std::max(a.age.load(), b.age.load());
}

Audio_file::Format::format accumulate_format(const Audio_file::Format::format& a,
                                             const Audio_file::Format::format& b) {
  Audio_file::Format::format f;
  f.codec = accumulate_string(a.codec, b.codec);
  f.channels = std::min(a.channels, b.channels);
  f.depth = std::min(a.depth, b.depth);
  f.rate = std::min(a.rate, b.rate);
  f.bitrate = std::min(a.bitrate, b.bitrate);
  f.time = a.time + b.time;
  f.size = a.size + b.size;
  return f;
}

Audio_file::Meta::meta accumulate_meta(const Audio_file::Meta::meta& a,
                                       const Audio_file::Meta::meta& b) {
  Audio_file::Meta::meta m;  // fields not merged below stay empty
  m.artist = accumulate_string(a.artist, b.artist);
  m.title = accumulate_string(a.title, b.title);
  m.aartist = accumulate_string(a.aartist, b.aartist);
  m.album = accumulate_string(a.album, b.album);
  m.label = accumulate_string(a.label, b.label);
  m.country = accumulate_string(a.country, b.country);
  m.track_total = a.track_total + b.track_total;
  m.length = a.length + b.length;
  m.year = std::max(a.year, b.year);
  m.date_secs = std::max(a.date_secs, b.date_secs);
  m.rating = std::max(a.rating, b.rating);
  return m;
}

void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& tracks) {
  if (s.empty()) return;
  // Each track's keys are computed once, not in every comparison.
  std::vector<std::vector<std::string>> keys;
  keys.reserve(tracks.size());
  const auto attr_string = [](Data::track& t, Data::attr a) {
    return Data::track_attr_string(t, a);
  };
  for (const auto& t : tracks) keys.push_back(Data::key_entry(attr_string, s, *t));
  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    if (int c = Data::compare_keys(keys[i], keys[j])) return c < 0;
    return compare_tracks(*tracks[i], *tracks[j]) < 0;
  });
  std::vector<std::shared_ptr<Data::track>> sorted;
  sorted.reserve(tracks.size());
  for (std::size_t i : order) sorted.push_back(std::move(tracks[i]));
  tracks = std::move(sorted);
}

exec_result exec(const query& q, const want_function& wanted, const Data::dir& folder) {
  const bool timing = App::debug_perf.load();
  const auto start = clock_type::now();
  double check_time = 0.0;

  exec_result out;
  AlbumMap albums;
  std::map<std::string, std::size_t> artists;  // name to index in out.artists

  iter_dir(
      [&](const std::shared_ptr<Data::track>& t) {
        bool match;
        if (timing) {
          const auto before = clock_type::now();
          match = check(*q.expr, *t);
          check_time += since(before);
        } else {
          match = check(*q.expr, *t);
        }
        if (!match) return;
        const want w = wanted(*t);
        if (w.tracks) out.tracks.push_back(t);
        if (!w.artists && !w.albums) return;

        auto row = new_album_of_track(*t);
        const album_key_type key = album_key(*row);
        bool is_new = false;
        auto found = albums.find(key);
        if (found == albums.end()) {
          albums.emplace(key, row);
          if (w.albums) out.albums.push_back(row);
          is_new = true;
        } else {
          Data::album& stored = *found->second;
          accumulate_file(stored.file, stored.file, row->file);
          stored.format = accumulate_option<Audio_file::Format::format>(
              accumulate_format, stored.format, row->format);
          stored.meta =
              accumulate_option<Audio_file::Meta::meta>(accumulate_meta, stored.meta, row->meta);
          stored.set_memo(std::nullopt);  // its cached texts describe the old sums
        }

        if (!w.artists) return;
        std::set<std::string> names;
        for (Data::attr a : {Data::attr::Artist, Data::attr::AlbumArtist}) {
          std::string name = Data::track_attr_string(*t, a);
          for (auto& single : Audio_file::Meta::artists_of_artist(name))
            names.insert(std::move(single));
          names.insert(std::move(name));
        }
        for (const std::string& name : names) {
          auto at = artists.find(name);
          if (at == artists.end()) {
            artists.emplace(name, out.artists.size());
            out.artists.push_back(new_artist(name));
          } else {
            Data::artist& row_of_artist = out.artists[at->second];
            ++row_of_artist.tracks;
            if (is_new) ++row_of_artist.albums;
          }
        }
      },
      folder);

  const double search_time = since(start);
  const auto sort_start = clock_type::now();
  sort(q.sort, out.tracks);
  if (timing) {
    const double sort_time = since(sort_start);
    std::string shown = string_of_expr(*q.expr).substr(0, 30) + "...";
    std::printf("    [exec %s] %.3f s = %.3f search (%.3f check), %.3f sort\n", shown.c_str(),
                since(start), search_time, check_time, sort_time);
    std::fflush(stdout);
  }
  return out;
}

}  // namespace Query
