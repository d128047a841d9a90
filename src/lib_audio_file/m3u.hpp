// Extended M3U playlists: reading and writing the text, and rewriting the paths in it. The same
// text serves playlist files, the play queue, the hand-off file and the clipboard.
// Pure functions except `load` and `save`; all may run on any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Audio_file::M3u {

// The data of an "#EXTINF:" line.
struct info {
  int time = 0;  // whole seconds, never negative when read
  std::string title;
  bool operator==(const info&) const = default;
};

// One playlist entry.
struct item {
  std::string path;
  std::optional<M3u::info> info;
  bool operator==(const item&) const = default;
};

// The path of a separator row; any path that begins with "separator:" counts as one and is
// never resolved or rewritten.
inline constexpr std::string_view separator = "separator://";

bool is_known_ext(std::string_view path);
bool is_separator(std::string_view path) noexcept;

// A path can be written when it holds no line break (LF or CR): one would end its line early and
// turn the rest into another entry.
bool is_writable_path(std::string_view path) noexcept;
// A title as written: CR, LF and the other control characters below 0x20 become blanks, and
// trailing blanks go (reading trims them anyway).
std::string writable_title(std::string_view title);

// Throws std::invalid_argument for a path that cannot be written.
std::string string_of_item(const item& entry);
// Items or paths that cannot be written are left out; their paths go to `left_out` when given.
std::string make_ext(const std::vector<item>& items, std::vector<std::string>* left_out = nullptr);
// make_ext's text written entry by entry without an item each (long playlists are written after
// every edit): the text begins with `ext_header`, then `append_ext` adds each entry's lines with
// their line break — the "#EXTINF:" line when `time` is given, its title the `title` pieces one
// after the other. False, with nothing added, for a path that cannot be written.
inline constexpr std::string_view ext_header = "#EXTM3U\n";
bool append_ext(std::string& text, std::string_view path, std::optional<int> time = std::nullopt,
                std::initializer_list<std::string_view> title = {});
std::string make(const std::vector<std::string>& paths,
                 std::vector<std::string>* left_out = nullptr);

std::vector<std::string> lines(std::string_view text);
std::vector<std::string> parse(std::string_view text);
std::optional<info> parse_info(std::string_view line);
std::string parse_path(std::string_view line);
std::vector<item> parse_ext(std::string_view text);

std::string local_path(std::string_view dir, std::string_view path);
std::string resolve_path(std::string_view dir, std::string_view path);
std::string relative_path(std::string_view dir, std::string_view path);

item local_item(std::string_view dir, const item& entry);
item resolve_item(std::string_view dir, const item& entry);
item relative_item(std::string_view dir, const item& entry);

std::vector<item> local(std::string_view dir, const std::vector<item>& items);
std::vector<item> resolve(std::string_view dir, const std::vector<item>& items);
std::vector<item> relative(std::string_view dir, const std::vector<item>& items);

// Reads a playlist file; its non-separator paths come back absolute and normalised.
// File errors pass through.
std::vector<item> load(const std::string& path);
// Writes the items with their paths relative to the playlist's folder (not atomically). A path that
// cannot be written fails with File::File_error before anything is written.
void save(const std::string& path, const std::vector<item>& items);

}  // namespace Audio_file::M3u
