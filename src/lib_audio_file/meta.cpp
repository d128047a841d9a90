#include "meta.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "file.hpp"
#include "int_literal.hpp"
#include "reader_util.hpp"
#include "jpeg.hpp"
#include "picture_switch.hpp"
#include "png.hpp"
#include "warning.hpp"

namespace Audio_file::Meta {

namespace {

// A field's key in each kind of tag: the ID3v2 frame identifier and the Vorbis comment key.
struct keys {
  std::string_view id3v2;
  std::string_view vorbis;
};

constexpr keys artist_keys{"TPE1", "ARTIST"};
constexpr keys title_keys{"TIT2", "TITLE"};
constexpr keys track_keys{"TRCK", "TRACKNUMBER"};
constexpr keys disc_keys{"TPOS", "DISCNUMBER"};
constexpr keys aartist_keys{"TPE2", "ALBUMARTIST"};
constexpr keys album_keys{"TALB", "ALBUM"};
constexpr keys year_keys{"TYER", "DATE"};
constexpr keys date_keys{"TDAT", "DATE"};
// ID3v2.4 replaced the year and date frames by one recording-time frame.
constexpr keys recording_time_keys{"TDRC", "DATE"};
constexpr keys label_keys{"TPUB", "ORGANIZATION"};
constexpr keys country_keys{"COUNTRY", "COUNTRY"};
constexpr keys length_keys{"TLEN", "???"};
constexpr keys rating_keys{"POPM", "RATING WMP"};
constexpr keys vorbis_rating_keys{"POPM", "RATING"};

void warn(const std::string& path, const std::string& message) {
  if (warn_hook) warn_hook(path, message);
}

void progress() {
  if (progress_hook) progress_hook();
}

bool is_vorbis(const tag& file_tag) noexcept { return std::holds_alternative<Vorbis::tag>(file_tag); }

std::string_view kind_name(const tag& file_tag) noexcept {
  return is_vorbis(file_tag) ? "Vorbis" : "Id3v2";
}

// The field's text in the tag, or null; looked at in place, since most fields are only parsed.
const std::string* tag_field(const keys& key, const std::optional<tag>& file_tag) {
  if (!file_tag) return nullptr;
  if (const auto* vorbis = std::get_if<Vorbis::tag>(&*file_tag)) {
    for (const auto& c : vorbis->comments)
      if (c.key == key.vorbis) return &c.value;
    return nullptr;
  }
  const auto& frames = std::get<Id3v2::tag>(*file_tag).frames;
  for (const auto& f : frames)
    if (f.id == key.id3v2 && !f.texts.empty()) return &f.texts[0];
  for (const auto& f : frames)
    if (f.id == "TXXX" && f.texts.size() >= 2 && f.texts[0] == key.id3v2) return &f.texts[1];
  return nullptr;
}


void warn_field(const keys& key, const std::string& path, const tag& file_tag,
                std::string_view value) {
  if (path.empty()) return;
  std::string message = "invalid ";
  message += is_vorbis(file_tag) ? key.vorbis : key.id3v2;
  message += " value \"" + Reader_util::escape(value) + "\" in ";
  message += kind_name(file_tag);
  message += " tag";
  warn(path, message);
}

std::string text_field(const keys& key, const std::optional<tag>& file_tag) {
  const std::string* text = tag_field(key, file_tag);
  return text ? *text : std::string();
}

int int_tag_field(const keys& key, const std::string& path, const std::optional<tag>& file_tag) {
  auto text = tag_field(key, file_tag);
  if (!text) return 0;
  int n = int_of_total_string(*text);
  if (n == 0) warn_field(key, path, *file_tag, *text);
  return n;
}

int year_tag_field(const keys& key, const std::string& path, const std::optional<tag>& file_tag) {
  auto text = tag_field(key, file_tag);
  if (!text) return 0;
  int year = year_of_string(*text);
  if (year == 0) warn_field(key, path, *file_tag, *text);
  return year;
}

double date_tag_field(const keys& key, const std::string& path,
                      const std::optional<tag>& file_tag) {
  auto text = tag_field(key, file_tag);
  if (!text) return invalid_date;
  double secs = date_of_string(*text);
  if (secs == invalid_date) warn_field(key, path, *file_tag, *text);
  return secs;
}

// The whole text as a floating-point number, '_' ignored. A NaN or an infinity is refused too:
// it would poison every comparison of lengths.
std::optional<double> float_of_string(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != '_') digits += c;
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double time_tag_field(const keys& key, const std::string& path,
                      const std::optional<tag>& file_tag) {
  auto text = tag_field(key, file_tag);
  if (!text) return 0.0;
  auto millis = float_of_string(*text);
  if (!millis) {
    warn_field(key, path, *file_tag, *text);
    return 0.0;
  }
  return *millis / 1000.0;
}

// The class of a rating byte: 0 stays 0, then five bands of the 0 to 255 range.
int rating_class(unsigned byte) noexcept {
  if (byte == 0) return 0;
  if (byte < 32) return 1;
  if (byte < 96) return 2;
  if (byte < 160) return 3;
  if (byte < 224) return 4;
  return 5;
}

// An ID3v2 "POPM" body holds the rating as the byte after the e-mail text; a Vorbis comment
// holds the same 0 to 255 number as decimal text ("RATING WMP", or "RATING" when it is absent).
int rating_tag_field(const std::string& path, const std::optional<tag>& file_tag) {
  if (file_tag && is_vorbis(*file_tag)) {
    const keys key = tag_field(rating_keys, file_tag) ? rating_keys : vorbis_rating_keys;
    auto text = tag_field(key, file_tag);
    if (!text) return 0;
    auto n = parse_int_literal<int>(*text);
    if (!n || *n < 0 || *n > 255) {
      warn_field(key, path, *file_tag, *text);
      return 0;
    }
    return rating_class(static_cast<unsigned>(*n));
  }
  auto text = tag_field(rating_keys, file_tag);
  if (!text) return 0;
  std::size_t zero = text->find('\0');
  if (zero == std::string::npos) return 0;
  if (zero + 1 == text->size()) {
    warn_field(rating_keys, path, *file_tag, *text);
    return 0;
  }
  return rating_class(static_cast<unsigned char>((*text)[zero + 1]));
}

// Pixel counts come from the file as 32-bit numbers; keep them in range of the record.
int to_dimension(std::int64_t n) noexcept {
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

std::string string_of_dims(int width, int height) {
  if (width == -1 || height == -1) return "??x??";
  return std::to_string(width) + "x" + std::to_string(height);
}

enum class image_kind { Png, Jpeg, Unknown };

// The stated MIME type decides; taggers write "image/jpg" for JPEG, and an empty or unknown type
// is taken from the picture's own signature.
image_kind kind_of_picture(const picture& stated) noexcept {
  if (stated.mime == "image/png") return image_kind::Png;
  if (stated.mime == "image/jpeg" || stated.mime == "image/jpg") return image_kind::Jpeg;
  const std::string_view data = stated.data;
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return image_kind::Png;
  if (data.starts_with("\xFF\xD8")) return image_kind::Jpeg;
  return image_kind::Unknown;
}

// Width, height and the progressive flag from the image header, or the stated ones (not
// progressive) when the header is not recognised.
picture picture_dims(const std::string& path, std::string_view kind, picture stated) {
  const int stated_width = stated.width, stated_height = stated.height;
  picture result = std::move(stated);
  result.progressive = false;
  bool from_image = false;
  switch (kind_of_picture(result)) {
    case image_kind::Png:
      try {
        Png::png_header h = Png::read_format(result.data);
        result.width = to_dimension(h.width);
        result.height = to_dimension(h.height);
        from_image = true;
      } catch (const Png::Format&) {
        warn(path, "unrecognized PNG format in " + std::string(kind) + " tag");
      }
      break;
    case image_kind::Jpeg:
      try {
        Jpeg::jpeg_frame f = Jpeg::read_format(result.data);
        result.width = to_dimension(f.width);
        result.height = to_dimension(f.height);
        result.progressive = f.mode == Jpeg::jpeg_mode::Progressive;
        from_image = true;
      } catch (const Jpeg::Format&) {
        warn(path, "unrecognized JPEG format in " + std::string(kind) + " tag");
      }
      break;
    case image_kind::Unknown:
      warn(path, "unrecognized cover mime type " + result.mime + " in " + std::string(kind) +
                     " tag");
      break;
  }
  if (from_image && stated_width != -1 &&
      (result.width != stated_width || result.height != stated_height))
    warn(path, "inconsistent cover dimensions in " + std::string(kind) + " tag (" +
                   string_of_dims(stated_width, stated_height) + " in tag vs " +
                   string_of_dims(result.width, result.height) + " in image)");
  return result;
}

// The cover as the tag states it. A tag that the caller gives up (`Tag` not const) hands over
// its bytes instead of a copy.
template <class Tag>
std::optional<picture> picture_tag_field(const std::string& path, Tag& file_tag) {
  if (!file_tag) return std::nullopt;
  picture stated;
  if (auto* vorbis = std::get_if<Vorbis::tag>(&*file_tag)) {
    if (vorbis->pictures.empty()) return std::nullopt;
    auto& p = vorbis->pictures.front();
    stated = picture{p.mime, to_dimension(p.width), to_dimension(p.height), false,
                     std::move(p.data)};
  } else {
    auto& frames = std::get<Id3v2::tag>(*file_tag).frames;
    auto apic = std::find_if(frames.begin(), frames.end(),
                             [](const Id3v2::frame& f) { return f.id == "APIC"; });
    if (apic == frames.end() || !apic->picture) return std::nullopt;
    stated = picture{apic->picture->mime, -1, -1, false, std::move(apic->picture->data)};
  }
  return picture_dims(path, kind_name(*file_tag), std::move(stated));
}

// Vorbis comments often keep the total in a comment of its own; fold it into the number text
// ("3" and TRACKTOTAL=12 give "3/12") so that the stored text still yields both numbers.
std::string number_text(const keys& key, std::initializer_list<std::string_view> total_keys,
                        const std::optional<tag>& file_tag) {
  std::string text = text_field(key, file_tag);
  if (!file_tag || !is_vorbis(*file_tag) || text.empty() || text.find('/') != std::string::npos)
    return text;
  for (std::string_view total_key : total_keys) {
    auto total = tag_field(keys{"", total_key}, file_tag);
    if (total && parse_int_literal<int>(*total)) return text + "/" + *total;
  }
  return text;
}

// The year frame of ID3v2.3, or the recording time of ID3v2.4 when it is absent.
keys id3v2_year_key(const std::optional<tag>& file_tag) {
  if (file_tag && !is_vorbis(*file_tag) && !tag_field(year_keys, file_tag) &&
      tag_field(recording_time_keys, file_tag))
    return recording_time_keys;
  return year_keys;
}

// The "DDMM" text of an ID3v2.3 "TDAT" frame as "-MM-DD"; none when it is not a valid day.
std::optional<std::string> month_and_day(std::string_view text) {
  if (text.size() != 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int day = (text[0] - '0') * 10 + (text[1] - '0');
  const int month = (text[2] - '0') * 10 + (text[3] - '0');
  if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
  return "-" + std::string(text.substr(2, 2)) + "-" + std::string(text.substr(0, 2));
}

// The date text and its seconds. Vorbis: "DATE". ID3v2.3 splits the date: the year in "TYER",
// the day and month in "TDAT" ("DDMM"); the two make the date, 1 January when "TDAT" is missing
// or invalid, and "TDAT" alone makes none. ID3v2.4's recording time serves when the 2.3 frames
// do not make a whole date.
std::pair<std::string, double> date_fields(const std::string& path,
                                           const std::optional<tag>& file_tag) {
  if (!file_tag || is_vorbis(*file_tag))
    return {text_field(date_keys, file_tag), date_tag_field(date_keys, path, file_tag)};
  const auto year = tag_field(year_keys, file_tag);
  const auto day = tag_field(date_keys, file_tag);
  std::optional<std::string> suffix;
  if (day) {
    suffix = month_and_day(*day);
    if (!suffix) warn_field(date_keys, path, *file_tag, *day);
  }
  if (!(year && day) && tag_field(recording_time_keys, file_tag))
    return {text_field(recording_time_keys, file_tag),
            date_tag_field(recording_time_keys, path, file_tag)};
  if (!year) return {"", invalid_date};
  // A "TYER" that holds more than a year (some taggers write a whole date) is taken as it is;
  // an invalid year is reported by the year field.
  std::string text = *year;
  if (suffix && parse_int_literal<int>(text)) text += *suffix;
  return {text, date_of_string(text)};
}

}  // namespace

double date(int year, int month, int day) {
  File::Tm r = File::zero_time();
  r.tm_mday = day;
  r.tm_mon = month - 1;
  r.tm_year = year - 1900;
  return File::make_time(r);
}

double date_of_string(std::string_view text) noexcept {
  std::size_t pos = 0;
  // The next number up to '-' or the end; a bad part sends the rest to their empty value.
  auto next = [&](std::int64_t fallback) -> std::int64_t {
    std::size_t dash = text.find('-', pos);
    std::size_t end = dash == std::string_view::npos ? text.size() : dash;
    std::string_view part = text.substr(pos, end - pos);
    if (auto n = parse_int_literal<std::int64_t>(part)) {
      pos = end == text.size() ? end : end + 1;
      return *n;
    }
    if (part.find_first_not_of('?') == std::string_view::npos) {
      pos = end == text.size() ? end : end + 1;
      return 1;
    }
    pos = text.size();
    return fallback;
  };
  std::int64_t year = next(0);
  std::int64_t month = next(1);
  std::int64_t day = next(1);
  // Fields that do not fit the calendar record cannot be converted.
  auto fits = [](std::int64_t n) { return n > INT_MIN / 2 && n < INT_MAX / 2; };
  if (!fits(year) || !fits(month) || !fits(day)) return invalid_date;
  try {
    return date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
  } catch (...) {
    return invalid_date;
  }
}

int year_of_string(std::string_view text) noexcept {
  std::string_view part = text.substr(0, text.find('-'));
  if (auto n = parse_int_literal<int>(part)) return *n;
  return part == "????" ? 1 : 0;
}

bool date_may_be_epoch(std::string_view text) noexcept {
  // date_of_string reads the same year (year_of_string's integers are its own), and a month and
  // a day of at least 0: no earlier than the last day of November before that year. 0 for a
  // year that does not read, 1 for "????", both before 1971.
  return year_of_string(text) < 1971;
}

int int_of_total_string(std::string_view text) noexcept {
  return parse_int_literal<int>(text.substr(0, text.find('/'))).value_or(0);
}

int total_of_total_string(std::string_view text) noexcept {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return 0;
  return parse_int_literal<int>(text.substr(slash + 1)).value_or(0);
}

std::vector<std::string> artists_of_artist(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool found = false;
  std::size_t i = 0;
  while (i + 3 < text.size()) {
    std::size_t next = 0;
    if (text[i] == ' ' && i != start) {
      if (text.substr(i + 1, 2) == "& ")
        next = i + 3;
      else if (text.substr(i + 1, 6) == "feat. ")
        next = i + 7;
    }
    if (next == 0) {
      ++i;
      continue;
    }
    parts.emplace_back(text.substr(start, i - start));
    found = true;
    start = i = next;
  }
  if (found) parts.emplace_back(text.substr(start));
  return std::vector<std::string>(parts.rbegin(), parts.rend());
}

namespace {

template <class Tag>
meta meta_of(const std::string& path, Tag& file_tag) {
  try {
    meta m;
    // From the last field to the first, so that the warnings come in this order.
    m.cover = picture_tag_field(path, file_tag);
    m.rating = rating_tag_field(path, file_tag);
    m.length = time_tag_field(length_keys, path, file_tag);
    m.country = text_field(country_keys, file_tag);
    m.label = text_field(label_keys, file_tag);
    std::tie(m.date, m.date_secs) = date_fields(path, file_tag);
    m.year = year_tag_field(id3v2_year_key(file_tag), path, file_tag);
    m.album = text_field(album_keys, file_tag);
    m.aartist = text_field(aartist_keys, file_tag);
    m.disc = number_text(disc_keys, {"DISCTOTAL", "TOTALDISCS"}, file_tag);
    m.disc_total = total_of_total_string(m.disc);
    m.disc_no = int_tag_field(disc_keys, path, file_tag);
    m.track = number_text(track_keys, {"TRACKTOTAL", "TOTALTRACKS"}, file_tag);
    m.track_total = total_of_total_string(m.track);
    m.track_no = int_tag_field(track_keys, path, file_tag);
    m.title = text_field(title_keys, file_tag);
    m.artist = text_field(artist_keys, file_tag);
    m.loaded = file_tag.has_value();
    return m;
  } catch (...) {
    warn(path, "error while loading tag");
    throw;
  }
}

}  // namespace

meta meta_of_tag(const std::string& path, const std::optional<tag>& file_tag) {
  return meta_of(path, file_tag);
}

namespace {

// The tag of the channel's file, read from its start, with the warnings of the readers.
std::pair<std::optional<tag>, warnings> input_file_tag(File::In_channel& channel,
                                                       const std::string& path) {
  std::string ext = File::extension(path);
  channel.seek(0);
  try {
    auto to_tag = [](auto result) {
      std::optional<tag> t;
      if (result.first) t.emplace(std::move(*result.first));
      return std::pair<std::optional<tag>, warnings>(std::move(t), std::move(result.second));
    };
    if (ext == ".flac") {
      auto vorbis = Vorbis::input_flac_tag(channel);
      if (vorbis.first || !vorbis.second.empty()) return to_tag(std::move(vorbis));
      channel.seek(0);
      auto id3v2 = to_tag(Id3v2::input_tag(channel));
      id3v2.second.insert(id3v2.second.begin(),
                          warning{0, "no Vorbis tag in .flac file, falling back to Id3v2"});
      return id3v2;
    }
    if (ext == ".opus") return to_tag(Vorbis::input_opus_tag(channel));
    if (ext == ".ogg") return to_tag(Vorbis::input_ogg_tag(channel));
    if (ext == ".mp3") return to_tag(Id3v2::input_tag(channel));
    return {std::nullopt, {warning{0, "unknown file type " + ext}}};
  } catch (const File::End_of_file&) {
    return {std::nullopt, {warning{channel.pos(), "unexpected end of file"}}};
  }
}

std::optional<tag> reported(const std::string& path,
                            std::pair<std::optional<tag>, warnings> found) {
  for (const auto& w : found.second) warn(path, w.message);
  if (!found.first && found.second.empty()) warn(path, "no tag found");
  return std::move(found.first);
}

}  // namespace

std::optional<tag> load_tag(const std::string& path) {
  progress();
  return reported(path, File::with_open_in(File::Mode::Bin, path,
                                           [&path](File::In_channel& channel) {
                                             return input_file_tag(channel, path);
                                           }));
}

std::optional<tag> load_tag_from(File::In_channel& channel, const std::string& path) {
  progress();
  return reported(path, input_file_tag(channel, path));
}

namespace {

// The record of the tag that read_tag gives, with or without the cover.
template <class Read_tag>
meta load_with(const std::string& path, load_options options, Read_tag read_tag) {
  std::optional<tag> file_tag;
  if (options.cover) {
    file_tag = read_tag();
    return meta_of(path, file_tag);
  }
  {
    Picture_switch::pictures_off off;
    file_tag = read_tag();
  }
  // What a reader still holds of a picture (a frame read under unsynchronisation) goes too.
  if (file_tag) {
    if (auto* vorbis = std::get_if<Vorbis::tag>(&*file_tag)) vorbis->pictures.clear();
    else
      for (auto& f : std::get<Id3v2::tag>(*file_tag).frames) f.picture.reset();
  }
  return meta_of(path, file_tag);
}

}  // namespace

meta load(const std::string& path, load_options options) {
  return load_with(path, options, [&path] { return load_tag(path); });
}

meta load_from(File::In_channel& channel, const std::string& path, load_options options) {
  return load_with(path, options, [&] { return load_tag_from(channel, path); });
}

}  // namespace Audio_file::Meta
