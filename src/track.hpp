// Display names of tracks, their conversion to and from extended M3U, and the metadata updater:
// a background thread that reads the stream format and tags of queued tracks into the records.
// `update` may be called from any thread; the updater thread is started and stopped by the
// program (`start_updater`, `stop_updater`). Track records publish what the updater writes
// through their own guards (see data.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data.hpp"
#include "m3u.hpp"
#include "meta.hpp"
#include "safe_queue.hpp"

namespace Track {

using track_ptr = std::shared_ptr<Data::track>;

std::string name_of_path(std::string_view path);
std::string name_of_artist_title(std::string_view artist, std::string_view title);
std::string name_of_meta(std::string_view path, const Audio_file::Meta::meta& meta);
std::string name(const Data::track& t);
std::vector<std::string> split_name(std::string_view text);
double time(const Data::track& t);

Audio_file::M3u::item to_m3u_item(const Data::track& t);
track_ptr of_m3u_item(const Audio_file::M3u::item& item);
track_ptr of_pos_m3u_item(int pos, const Audio_file::M3u::item& item);
std::string to_m3u(const std::vector<track_ptr>& tracks);
// The extended M3U text of the tracks as make_ext writes their to_m3u_item, without an item
// each; the paths that hold a line break are left out, into `left_out`.
std::string m3u_text(const std::vector<track_ptr>& tracks, std::vector<std::string>& left_out);
std::vector<track_ptr> of_m3u(std::string_view text);

// The updater's queue; a null entry asks the updater to stop.
Safe_queue::queue<track_ptr>& queue();
// Queues the track for a refresh unless it waits in the queue already.
void update(const track_ptr& t);
// Refreshes one track now, on the calling thread: what the updater does with each queued track.
void refresh(Data::track& t);
// The updater's loop: returns when it takes the stop request.
void updater();
void start_updater();
void stop_updater();  // waits for the track in hand; tracks still queued stay queued

}  // namespace Track
