// Small library trees in memory for the library's tests: tracks with tags, folders, playlists
// and viewlists hung below the root "All" of a library record, each with its kind's views.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library.hpp"

namespace Library_tree {

using dir_ptr = std::shared_ptr<Data::dir>;
using track_ptr = std::shared_ptr<Data::track>;

inline track_ptr track(const std::string& path, const std::string& artist = "",
                       const std::string& title = "", const std::string& album = "",
                       const std::string& album_artist = "", const std::string& label = "",
                       const std::string& codec = "FLAC") {
  auto x = Data::make_track(path);
  Audio_file::Meta::meta m;
  m.loaded = true;
  m.artist = artist;
  m.title = title;
  m.album = album;
  m.aartist = album_artist;
  m.label = label;
  x->set_meta(std::make_shared<const Audio_file::Meta::meta>(std::move(m)));
  Audio_file::Format::format f;
  f.codec = codec;
  x->set_format(std::make_shared<const Audio_file::Format::format>(std::move(f)));
  x->status = Data::status::Det;
  return x;
}

// Options whose clock reads the variable.
inline Library::options clocked(const double& clock) {
  Library::options o;
  o.clock = [&clock] { return clock; };
  return o;
}

// A playlist entry: a copy of the track at position pos.
inline track_ptr entry(const track_ptr& t, int pos) {
  auto copy = std::make_shared<Data::track>(*t);
  copy->pos = pos;
  return copy;
}

template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> array_of(
    std::vector<std::shared_ptr<T>> xs) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(xs));
}

// A node below parent ("" for a root) with its kind's default views.
inline dir_ptr node(Library::library& lib, const std::string& path, const std::string& parent,
                    int nest, std::vector<track_ptr> tracks = {},
                    std::vector<dir_ptr> children = {}) {
  auto d = Data::make_dir(path, parent, nest, Library::make_views_for(lib, path));
  d->set_tracks(array_of(std::move(tracks)));
  d->set_children(array_of(std::move(children)));
  return d;
}

inline void set_roots(Library::library& lib, std::vector<dir_ptr> roots) {
  Library::root(lib)->set_children(array_of(std::move(roots)));
}

inline std::vector<std::string> paths_of(const std::vector<track_ptr>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t->path.str());
  return out;
}

inline std::vector<std::string> paths_of(const std::vector<dir_ptr>& dirs) {
  std::vector<std::string> out;
  for (const auto& d : dirs) out.push_back(d->path.str());
  return out;
}

// The rows of a pane, read under its mutex.
template <class T>
std::vector<T> rows_of(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return t.entries;
}

template <class T>
Table::IntSet selection_of(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return t.selected;
}

}  // namespace Library_tree
