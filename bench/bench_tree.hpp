// The library tree that the benchmarks share: 100,000 fully tagged FLAC tracks in 1,000 artist
// folders of 10 album folders each, under one root folder.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "data.hpp"

namespace Bench_tree {

namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;

// Builds the same synthetic library in memory on every call, with no disk access and no
// randomness, so sizes and timings can be compared between runs. The tree is filled from the
// leaves up: tracks go into an album, albums into an artist, artists into the music folder, and
// that folder under a nameless root. The heap reading is meant to be taken before and after such
// work, with the difference divided by the track count.
constexpr int artists = 1000, albums_per_artist = 10, tracks_per_album = 10;
constexpr int track_count = artists * albums_per_artist * tracks_per_album;

// The allocator's blocks in use, and the loader's large slabs, which it maps on its own.
inline std::size_t heap_in_use() {
#if defined(__GLIBC__)
  // The fields of mallinfo2 are size_t, so a large heap does not overflow them as it could the int
  // fields of mallinfo.
  return mallinfo2().uordblks + Data::detail::large_slab_bytes();
#else
  // Without glibc only the slabs are counted, so per-track figures come out lower and do not
  // compare with glibc ones.
  return Data::detail::large_slab_bytes();
#endif
}

template <class T>
inline std::shared_ptr<const std::vector<std::shared_ptr<T>>> array_of(
    std::vector<std::shared_ptr<T>> items) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(items));
}

// /home/listener/Music/<artist>/<year> - <album>/<nn> - <title>.flac with full tags and format.
inline std::shared_ptr<Data::dir> build_tree() {
  const std::string base = "/home/listener/Music/";
  // The third argument is the nesting level: -1 here, 0 for the music folder, 1 for artists, 2 for
  // albums.
  auto root = Data::make_dir("", std::nullopt, -1, nullptr);
  auto music = Data::make_dir(base, "", 0, nullptr);
  std::vector<std::shared_ptr<Data::dir>> artist_dirs;
  for (int a = 0; a < artists; ++a) {
    const std::string artist = "The Artist Number " + std::to_string(a);
    auto artist_dir = Data::make_dir(base + artist + "/", base, 1, nullptr);
    std::vector<std::shared_ptr<Data::dir>> album_dirs;
    for (int b = 0; b < albums_per_artist; ++b) {
      // Years stay within 1960 to 2019 and wrap: a = 55, b = 9 gives 64 % 60 = 4, so 1964.
      const std::string year = std::to_string(1960 + (a + b) % 60);
      const std::string album = "An Album Called Something " + std::to_string(b);
      const std::string folder = artist_dir->path + year + " - " + album + "/";
      auto album_dir = Data::make_dir(folder, artist_dir->path, 2, nullptr);
      std::vector<std::shared_ptr<Data::track>> tracks;
      // Counting from 1 to 10 makes the title numbers run on without overlap: album 0 of artist 0
      // ends at 10, album 1 starts at 11.
      for (int t = 1; t <= tracks_per_album; ++t) {
        // Every file name differs, as in a real library (a repair map keys them by name).
        const std::string title = "A Song With a Title " + std::to_string(a * 100 + b * 10 + t);
        char number[8];
        std::snprintf(number, sizeof number, "%02d", t);
        auto track = Data::make_track(folder + number + " - " + title + ".flac");
        *track->file = Data::file(31'000'000 + t, 1.6e9 + t, 1.7e9);
        Format::format f;
        f.codec = "FLAC";
        f.channels = 2;
        f.depth = 16;
        f.rate = 44100;
        f.bitrate = 1'000'000.0;
        f.time = 240.0 + t;
        f.size = 30'000'000;
        track->set_format(std::make_shared<const Format::format>(std::move(f)));
        Meta::meta m;
        m.loaded = true;
        m.artist = artist;
        m.title = title;
        m.track = std::to_string(t) + "/" + std::to_string(tracks_per_album);
        m.track_no = t;
        m.track_total = tracks_per_album;
        m.disc = "1/1";
        m.disc_no = m.disc_total = 1;
        m.aartist = artist;
        m.album = album;
        m.year = std::stoi(year);
        m.date = year + "-05-17";
        m.date_secs = 0.0;
        m.label = "Some Record Label";
        m.country = "UK";
        m.length = 240.0 + t;
        // Ratings cover 0 to 5: track 5 gets 5, track 6 gets 0, track 10 gets 4.
        m.rating = t % 6;
        track->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
        track->status = Data::status::Det;
        tracks.push_back(std::move(track));
      }
      // The array is const once handed over, so the album's tracks must all be collected first.
      album_dir->set_tracks(array_of(std::move(tracks)));
      album_dirs.push_back(std::move(album_dir));
    }
    artist_dir->set_children(array_of(std::move(album_dirs)));
    artist_dirs.push_back(std::move(artist_dir));
  }
  music->set_children(array_of(std::move(artist_dirs)));
  // T is named because it cannot be deduced from a braced list. Benchmarks reach the music folder
  // as the root's child 0.
  root->set_children(array_of<Data::dir>({music}));
  return root;
}

}  // namespace Bench_tree
