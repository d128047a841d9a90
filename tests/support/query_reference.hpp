// The plain evaluation of Query::exec that searches, sorts and panes are checked against: every
// key read from the tags (no kept keys, filters or display texts), the sort by key lists, the
// album and artist rows merged row by row with the public merge functions; with panes false, the
// tracks alone. Paths must be unique: equal keys fall back to the path. Shared by the tests and
// the benchmarks.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query.hpp"

namespace Query_reference {

inline Query::exec_result exec(const Query::query& q, const Data::dir& folder, bool panes = true) {
  Query::exec_result out;
  std::map<Query::album_key_type, std::shared_ptr<Data::album>> albums;
  std::map<std::string, std::size_t> artists;
  Query::iter_dir(
      [&](const std::shared_ptr<Data::track>& t) {
        Query::row_snapshot r = Query::snapshot_of(*t);
        r.keys = nullptr;  // every key from the tags themselves
        if (!Query::check(*q.expr, r)) return;
        out.tracks.push_back(t);
        if (!panes) return;
        auto row = Query::new_album_of_track(*t);
        const auto key = Query::album_key(*row);
        bool is_new = false;
        if (auto found = albums.find(key); found == albums.end()) {
          albums.emplace(key, row);
          out.albums.push_back(row);
          is_new = true;
        } else {
          Data::album& stored = *found->second;
          Query::accumulate_file(stored.file, stored.file, row->file);
          stored.format = Query::accumulate_option<Audio_file::Format::format>(
              Query::accumulate_format, stored.format, row->format);
          stored.meta = Query::accumulate_option<Audio_file::Meta::meta>(
              Query::accumulate_meta, stored.meta, row->meta);
        }
        std::set<std::string> names;
        for (Data::attr a : {Data::attr::Artist, Data::attr::AlbumArtist}) {
          std::string name = Data::track_attr_string(*t, a);
          for (auto& single : Audio_file::Meta::artists_of_artist(name)) names.insert(single);
          names.insert(name);
        }
        for (const std::string& name : names) {
          if (auto at = artists.find(name); at == artists.end()) {
            artists.emplace(name, out.artists.size());
            out.artists.push_back(Query::new_artist(name));
          } else {
            ++out.artists[at->second].tracks;
            if (is_new) ++out.artists[at->second].albums;
          }
        }
      },
      folder);
  // Paths are unique here, so equal keys fall back to the path alone.
  auto text = [](Data::track& t, Data::attr a) { return Data::track_attr_string(t, a); };
  std::vector<std::pair<std::vector<std::string>, std::shared_ptr<Data::track>>> keyed;
  for (auto& t : out.tracks) keyed.emplace_back(Data::key_entry(text, q.sort, *t), t);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (q.sort.empty()) return false;
    if (int c = Data::compare_keys(a.first, b.first)) return c < 0;
    return a.second->path < b.second->path;
  });
  out.tracks.clear();
  for (auto& [keys, t] : keyed) out.tracks.push_back(t);
  return out;
}

// The results as text to compare: paths, album rows and artist rows in order.
inline std::string result_text(const Query::exec_result& r) {
  std::string out;
  for (const auto& t : r.tracks) out += t->path + "\n";
  for (const auto& a : r.albums) {
    out += "album " + a->path + " " + std::to_string(a->file.size.load()) + " " +
           std::to_string(a->file.time.load());
    if (a->format)
      out += " " + a->format->codec + " " + std::to_string(a->format->time) + " " +
             std::to_string(a->format->size) + " " + std::to_string(a->format->channels) + " " +
             std::to_string(a->format->rate) + " " + std::to_string(a->format->depth) + " " +
             std::to_string(a->format->bitrate);
    if (a->meta)
      out += " " + a->meta->artist + "|" + a->meta->title + "|" + a->meta->aartist + "|" +
             a->meta->album + "|" + std::to_string(a->meta->track_total) + "|" +
             std::to_string(a->meta->year) + "|" + std::to_string(a->meta->length) + "|" +
             a->meta->date + "|" + std::to_string(a->meta->rating) + "|" + a->meta->label + "|" +
             a->meta->country + "|" + std::to_string(a->meta->date_secs) + "|" +
             a->meta->track + "|" + std::to_string(a->meta->loaded);
    out += "\n";
  }
  for (const auto& a : r.artists)
    out += "artist " + a.name + " " + std::to_string(a.albums) + " " + std::to_string(a.tracks) +
           "\n";
  return out;
}

}  // namespace Query_reference
