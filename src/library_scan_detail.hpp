// What the scanning files (library_scan.cpp, library_tracks.cpp, library_cover.cpp) share: how
// their jobs tell and log file errors, and the reader threads' hook for queued folder jobs.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file.hpp"
#include "library.hpp"

namespace Library::Scan_detail {

// Failures of the system (a file that cannot be opened, read or checked), as opposed to the
// readers' format errors and the program's own faults.
bool is_system_error(const std::exception_ptr& e);

// Logs under "file" with the message followed by the path.
void log_file_error(std::exception_ptr e, std::string_view message, const std::string& path);

// A check that fails on one entry (a dangling link, a loop of links, a file gone since the
// listing) skips that entry; a job logs the first such failure only.
struct entry_errors {
  bool logged = false;
  void skip(std::string_view message, const std::string& folder);  // in a catch block
};
// File::is_dir of the path; none (logged through `errors`) when the check fails.
std::optional<bool> checked_is_dir(const std::string& path, entry_errors& errors,
                                   std::string_view message, const std::string& folder);

// Whether the kinds of a folder's listing (File::read_dir_entries) answer for the entries
// without a stat each: only where the folder can be searched, for where it cannot, the stat of
// each entry fails.
bool listing_kinds_hold(const std::string& folder, const std::vector<Audio_file::File::Dir_entry>& entries);
// checked_is_dir of the entry's path, answered by its listed kind when the kinds hold.
std::optional<bool> entry_is_dir(const Audio_file::File::Dir_entry& entry, bool kinds_hold,
                                 const std::string& path, entry_errors& errors,
                                 std::string_view message, const std::string& folder);

template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> share(std::vector<std::shared_ptr<T>> v) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(v));
}

// A picture read from a file, to wait in the cover cache until a request makes it a texture.
cover_entry waiting_picture(Audio_file::Meta::picture p);
// After `stored` went into the cache for the path. Pictures that no request takes up (rows gone
// by before their job ran, covers a scan refreshed) must not pile up for the whole run: beyond a
// few, the oldest are forgotten, and read again when they are asked for.
void picture_stored(library& lib, const std::string& path, const cover_entry& stored);

// The audio-file entries of a folder as the folder walk listed them, with whether their kinds
// hold (listing_kinds_hold): the folder-tracks job the walk queues and the reader threads that
// read ahead for it take them instead of listing the folder again each.
struct track_listing {
  std::vector<Audio_file::File::Dir_entry> entries;
  bool kinds_hold = false;
};
using listing_ptr = std::shared_ptr<const track_listing>;

// The folder-tracks job over the walk's listing; none: it lists the folder itself.
void rescan_listed_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir,
                          listing_ptr listing);
bool rescan_listed_tracks_(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir,
                           const listing_ptr& listing);

// A folder-tracks job was queued: the reader threads may read its files ahead of it.
void expect_tracks(library& lib, scan_mode mode, const std::shared_ptr<Data::dir>& dir,
                   listing_ptr listing);
// The files the reader threads have read ahead whole and no job has taken yet; folder scanner
// only. For tests that stage jobs around the read-ahead.
std::size_t files_read_ahead(library& lib);

}  // namespace Library::Scan_detail
