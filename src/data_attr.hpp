// Display texts of the library's rows: durations, dates, sizes and rates, the names split from
// "position - artist - title" file names and M3U titles, and the separator row's text.
// Called by the panes, the query evaluator, the track updater and the file selector. Everything
// here is pure and may run on any thread.
//
// Sections: [Texts and formats] [Name splitting] [Missing values]
// C++ names: a primed name becomes a trailing underscore (`artist_attr_string'` is
// `artist_attr_string_`); `Data::sprintf` is a printf-style formatter into a std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format.hpp"
#include "meta.hpp"

namespace Data {

// =============================================================================================
// [Texts and formats]

// Shown where an artist, title, album or album artist is wanted and none is known.
inline constexpr std::string_view unknown_name = "[unknown]";

// 80 middle dots (U+00B7): the display name of separator rows.
extern const std::string name_separator;

// printf into a string; a format error gives the empty string.
std::string sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "m:ss" below an hour, "h:mm:ss" below a day, "Nd hh:mm:ss" beyond; t is truncated towards
// zero, and a NaN counts as 0.
std::string string_of_time(double t);
// Local-time "YYYY-MM-DD" and "YYYY-MM-DD hh:mm:ss".
std::string string_of_date(double t);
std::string string_of_date_time(double t);

// The texts of the size and rate columns; the empty text for a zero value.
std::string size_text(std::int64_t bytes);    // "1.5 MB"
std::string sample_rate_text(int hertz);      // "44.1 KHz"
std::string bit_rate_text(double bits);       // " 320 kbps"
// Average bits per sample and channel: whole ("16") when it rounds to the stored depth, else
// one decimal ("10.2"); halves round away from zero. Empty without rate or channels.
std::string depth_text(const Audio_file::Format::format& f);
// The bit rate for the lossy codecs ("MP3", "OGG", "OPUS"), the sample rate for the others.
std::string rate_text(const Audio_file::Format::format& f);

// Byte lengths compared: negative, zero or positive.
int compare_length(std::string_view a, std::string_view b) noexcept;

// =============================================================================================
// [Name splitting] "01 - Artist - Title" file names and M3U titles

// The fields between " - " separators; never an empty field, no field for the empty text.
std::vector<std::string> fields_of_name(std::string_view s);
// The fields of the file name without its extension; two separator names for a separator path.
std::vector<std::string> fields_of_path(std::string_view path);
// The integer after the last '.' of a field ("CD1.05" gives 5), or the whole field's integer.
std::optional<int> int_of_pos(std::string_view field) noexcept;

struct artist_title_pair {
  std::string artist;
  std::string title;
  bool operator==(const artist_title_pair&) const = default;
};
struct pos_artist_title_triple {
  std::int64_t pos;  // 0-based; -1 when the name has no leading position
  std::string artist;
  std::string title;
  bool operator==(const pos_artist_title_triple&) const = default;
};
// ("[unknown]", x) for one field; the first field and the others joined with " - " otherwise.
std::optional<artist_title_pair> artist_title(const std::vector<std::string>& fields);
// A leading position field is taken from three fields on; it is dropped when it is not a number.
std::optional<pos_artist_title_triple> pos_artist_title(const std::vector<std::string>& fields);

// =============================================================================================
// [Missing values] the empty text for zeros and absent parts, "[unknown]" for absent names

template <class T, class F>
std::string nonzero(const T& zero, F&& f, const T& x) {
  return x == zero ? std::string() : std::string(f(x));
}
// The integer right-aligned to width characters, or the empty text for 0.
std::string nonzero_int(int width, long long n);
template <class V, class F, class X>
std::string nonempty(F&& f, const std::optional<V>& v, const X& x) {
  return v ? std::string(f(*v, x)) : std::string();
}
template <class V, class F, class X>
std::string unknown(F&& f, const std::optional<V>& v, const X& x) {
  if (!v) return std::string(unknown_name);
  std::string text = f(*v, x);
  return text.empty() ? std::string(unknown_name) : text;
}

}  // namespace Data
