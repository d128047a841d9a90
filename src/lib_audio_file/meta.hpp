// The tags of an audio file as one flat record, read by the tag reader that the exact extension
// picks (ID3v2 for ".mp3", Vorbis comments for ".flac", ".ogg", ".opus"), and the lenient
// parsers of numbers, years and dates that the stored library records reuse. Oddities go to the
// warning callback instead of failing. Any thread may load tags at the same time; the two
// callbacks are set, if at all, at start-up before any load and then only read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "id3v2.hpp"
#include "vorbis.hpp"

namespace Audio_file::Meta {

// An embedded cover picture.
struct picture {
  std::string mime;  // as the tag states it
  int width = -1;    // pixels; -1 when neither the tag nor the image header gives it
  int height = -1;
  bool progressive = false;  // a progressive JPEG
  std::string data;  // the image file as embedded
  bool operator==(const picture&) const = default;
};

// An optional picture, read and written as a std::optional<picture>, held out of line: a
// library keeps a hundred thousand tag records and none of them a picture, so an empty one
// costs a pointer instead of the picture's 88 bytes. A copy copies the picture.
class optional_picture {
 public:
  optional_picture() noexcept = default;
  optional_picture(std::nullopt_t) noexcept {}
  optional_picture(picture p) : p_(std::make_unique<picture>(std::move(p))) {}
  optional_picture(std::optional<picture> p) {
    if (p) p_ = std::make_unique<picture>(std::move(*p));
  }
  optional_picture(const optional_picture& other)
      : p_(other.p_ ? std::make_unique<picture>(*other.p_) : nullptr) {}
  optional_picture(optional_picture&&) noexcept = default;
  optional_picture& operator=(const optional_picture& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<picture>(*other.p_) : nullptr;
    return *this;
  }
  optional_picture& operator=(optional_picture&&) noexcept = default;

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // Like std::optional's, undefined without a picture.
  picture& operator*() noexcept { return *p_; }
  const picture& operator*() const noexcept { return *p_; }
  picture* operator->() noexcept { return p_.get(); }
  const picture* operator->() const noexcept { return p_.get(); }
  // Raises std::bad_optional_access without a picture.
  const picture& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  friend bool operator==(const optional_picture& x, const optional_picture& y) {
    return x.p_ && y.p_ ? *x.p_ == *y.p_ : x.p_ == y.p_;
  }
  friend bool operator==(const optional_picture& x, std::nullopt_t) noexcept { return !x.p_; }

 private:
  std::unique_ptr<picture> p_;  // null: none
};

struct meta {
  std::string artist;
  std::string title;
  int track_no = 0;     // the number before the '/' of the track text
  int track_total = 0;  // the number after it
  std::string track;    // as stored, e.g. 3/12
  int disc_no = 0;
  int disc_total = 0;
  std::string disc;
  std::string aartist;  // album artist
  std::string album;
  int year = 0;
  double date_secs = 0.0;  // local midnight of the date, seconds since the epoch
  std::string date;        // as stored
  std::string label;
  std::string country;
  double length = 0.0;  // seconds, as the tag states it
  int rating = 0;       // 0 to 5
  bool loaded = false;  // the file had a tag of a kind that could be read (here: no padding)
  optional_picture cover;
  bool operator==(const meta&) const = default;
};

using warn_callback = std::function<void(const std::string& path, const std::string& message)>;
using progress_callback = std::function<void()>;

// Receives every warning of a load with the file's path; does nothing until replaced.
inline warn_callback warn_hook = [](const std::string&, const std::string&) {};
// Called once at the start of every tag load; does nothing until replaced.
inline progress_callback progress_hook = [] {};

// The date of no date, and of a date that cannot be converted.
inline constexpr double invalid_date = -62125920000.0;

// Local midnight of the calendar day (month 1 to 12); raises what the time conversion raises.
double date(int year, int month, int day);
// Year, month and day separated by '-', missing or '?' parts taken as 1; never raises,
// `invalid_date` when the conversion fails.
double date_of_string(std::string_view text) noexcept;
// The integer before the first '-'; 1 for "????"; 0 when it is not an integer.
int year_of_string(std::string_view text) noexcept;
// Whether date_of_string(text) may be 0.0, the epoch; false only where it cannot be, without
// the conversion: a year of 1971 or later is at least eleven months past it in any zone.
bool date_may_be_epoch(std::string_view text) noexcept;
// The integer before the first '/' (or the whole text); 0 when it is not one.
int int_of_total_string(std::string_view text) noexcept;
// The integer after the first '/'; 0 without a '/' or when it is not one.
int total_of_total_string(std::string_view text) noexcept;
// The single artists of a combined artist text ("X & Y feat. Z" gives Z, Y, X), last first;
// empty when the text names one artist. Callers add the whole text themselves.
std::vector<std::string> artists_of_artist(std::string_view text);

// Nothing known: no tag, empty texts, zero numbers, date_secs 0.0, no cover.
inline const meta unknown{};

// The tag that a reader gives: ID3v2 frames, or Vorbis comments with their pictures.
using tag = std::variant<Id3v2::tag, Vorbis::tag>;

// The record of a tag; the path only names the file in warnings (an empty path silences the
// invalid-value warnings). Named `meta_of_tag`, not `meta`, because the record type has that
// name.
meta meta_of_tag(const std::string& path, const std::optional<tag>& file_tag);
// Opens the file and reads the tag that its exact, case-sensitive extension calls for; the end
// of the file inside a tag gives no tag and a warning.
std::optional<tag> load_tag(const std::string& path);
struct load_options {
  // false: no cover; the readers pass pictures over unread (much faster for files with covers).
  bool cover = true;
};

// The record of the file's tag; warnings go to `warn_hook`. Raises what opening the file raises
// and what the readers raise other than the end of the file.
meta load(const std::string& path, load_options options = {});
// The same two over a channel open on the path's file, read from its start: a caller that also
// reads the stream format opens the file once.
std::optional<tag> load_tag_from(File::In_channel& channel, const std::string& path);
meta load_from(File::In_channel& channel, const std::string& path, load_options options = {});

}  // namespace Audio_file::Meta
