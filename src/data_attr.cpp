#include "data_attr.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>

#include "file.hpp"
#include "int_literal.hpp"
#include "m3u.hpp"
#include "unicode.hpp"

namespace Data {

namespace File = Audio_file::File;

namespace {

std::string make_name_separator() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "\u00B7";
  return s;
}

}  // namespace

const std::string name_separator = make_name_separator();

// =============================================================================================
// [Texts and formats]

std::string sprintf(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string string_of_time(double t) {
  // Bounded so that a corrupt duration cannot overflow the integer conversion.
  constexpr double bound = 9.0e15;
  if (std::isnan(t)) t = 0.0;
  const double clamped = t < -bound ? -bound : (t > bound ? bound : t);
  const long long n = static_cast<long long>(clamped);
  if (t < 3600.0) return sprintf("%lld:%02lld", n / 60, n % 60);
  if (t < 86400.0) return sprintf("%lld:%02lld:%02lld", n / 3600, n / 60 % 60, n % 60);
  return sprintf("%lldd %02lld:%02lld:%02lld", n / 86400, n / 3600 % 24, n / 60 % 60, n % 60);
}

std::string string_of_date(double t) {
  const File::Tm r = File::local_time(t);
  return sprintf("%04d-%02d-%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday);
}

std::string string_of_date_time(double t) {
  const File::Tm r = File::local_time(t);
  return sprintf("%04d-%02d-%02d %02d:%02d:%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday,
                 r.tm_hour, r.tm_min, r.tm_sec);
}

std::string size_text(std::int64_t bytes) {
  return bytes == 0 ? std::string() : sprintf("%3.1f MB", static_cast<double>(bytes) / 1048576.0);
}

std::string sample_rate_text(int hertz) {
  return hertz == 0 ? std::string() : sprintf("%3.1f KHz", hertz / 1000.0);
}

std::string bit_rate_text(double bits) {
  return bits == 0.0 ? std::string() : sprintf("%4.0f kbps", bits / 1000.0);
}

std::string depth_text(const Audio_file::Format::format& f) {
  if (f.rate == 0 || f.channels == 0) return std::string();
  const double d = f.bitrate / f.rate / f.channels;
  if (d == 0.0 || !std::isfinite(d)) return std::string();
  // printf rounds halves to even; the column rounds them away from zero, like the comparison.
  const double whole = std::round(d);
  if (whole == static_cast<double>(f.depth)) return sprintf("%.0f", whole);
  return sprintf("%.1f", std::round(d * 10.0) / 10.0);
}

std::string rate_text(const Audio_file::Format::format& f) {
  if (f.codec == "MP3" || f.codec == "OGG" || f.codec == "OPUS") return bit_rate_text(f.bitrate);
  return sample_rate_text(f.rate);
}

int compare_length(std::string_view a, std::string_view b) noexcept {
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// =============================================================================================
// [Name splitting]

std::vector<std::string> fields_of_name(std::string_view s) {
  std::vector<std::string> fields;
  const std::size_t n = s.size();
  std::size_t start = 0;
  std::size_t from = 2;
  while (start < n) {
    const std::size_t k = from >= n ? std::string_view::npos : s.find('-', from);
    if (k == std::string_view::npos || k >= n - 1) {
      fields.emplace_back(s.substr(start));
      break;
    }
    if (s[k - 1] == ' ' && s[k + 1] == ' ') {
      fields.emplace_back(s.substr(start, k - 1 - start));
      start = k + 2;
      from = k + 4;
    } else {
      from = k + 2;
    }
  }
  return fields;
}

std::vector<std::string> fields_of_path(std::string_view path) {
  if (Audio_file::M3u::is_separator(path)) return {name_separator, name_separator};
  return fields_of_name(File::remove_extension(File::basename(path)));
}

std::optional<int> int_of_pos(std::string_view field) noexcept {
  const std::size_t dot = field.rfind('.');
  std::string_view text = dot == std::string_view::npos ? field : field.substr(dot + 1);
  return Audio_file::parse_int_literal<int>(text, true);
}

std::optional<artist_title_pair> artist_title(const std::vector<std::string>& fields) {
  if (fields.empty()) return std::nullopt;
  if (fields.size() == 1) return artist_title_pair{std::string(unknown_name), fields[0]};
  std::string title = fields[1];
  for (std::size_t i = 2; i < fields.size(); ++i) title += " - " + fields[i];
  return artist_title_pair{fields[0], std::move(title)};
}

std::optional<pos_artist_title_triple> pos_artist_title(const std::vector<std::string>& fields) {
  if (fields.empty()) return std::nullopt;
  if (fields.size() <= 2) {
    auto at = artist_title(fields);
    return pos_artist_title_triple{-1, std::move(at->artist), std::move(at->title)};
  }
  const std::vector<std::string> rest(fields.begin() + 1, fields.end());
  auto at = artist_title(rest);
  const auto n = int_of_pos(fields[0]);
  const std::int64_t pos = n ? static_cast<std::int64_t>(*n) - 1 : -1;
  return pos_artist_title_triple{pos, std::move(at->artist), std::move(at->title)};
}

// =============================================================================================
// [Missing values]

namespace {

// nonzero_int written into out, whose room is reused.
void nonzero_int_into(int width, long long n, std::string& out) {
  out.clear();
  if (n == 0) return;
  // As "%*lld" prints it, without printf's machinery: sorts and searches make many.
  char digits[24];
  const char* const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < static_cast<std::size_t>(std::max(width, 0)))
    out.append(static_cast<std::size_t>(width) - length, ' ');
  out.append(digits, length);
}

}  // namespace

std::string nonzero_int(int width, long long n) {
  std::string out;
  nonzero_int_into(width, n, out);
  return out;
}

// =============================================================================================
// [Attribute texts]

namespace {

[[noreturn]] void outside_domain(const char* operation) {
  throw std::invalid_argument(std::string("Data.") + operation + ": attribute outside its domain");
}

std::string disc_track_text(int disc, int track) {
  if (disc == 0) return nonzero_int(3, track);
  return nonzero_int(2, disc) + sprintf(".%02d", track);
}

std::string rating_text(int rating) {
  // Stored ratings are 0 to 5; the bound keeps a corrupt value from a huge allocation.
  return std::string(static_cast<std::size_t>(std::clamp(rating, 0, 5)), '*');
}

bool is_track_attr(attr a) noexcept {
  return a != attr::Albums && a != attr::True && a != attr::False && a != attr::Now &&
         a != attr::Random;
}

// The texts shared by tracks and albums, from snapshots of the record's parts.
std::string row_text(std::string_view path, const file& facts, const format_ptr& f,
                     const meta_ptr& m, attr a) {
  switch (a) {
    case attr::FileExists: case attr::FilePath: case attr::FileDir: case attr::FileName:
    case attr::FileExt: case attr::FileSize: case attr::FileTime:
      return file_attr_string(path, facts, a);
    case attr::Length:
      return length_attr_string_(f, m);
    case attr::Codec: case attr::Channels: case attr::Depth: case attr::SampleRate:
    case attr::BitRate: case attr::Rate:
      return f ? format_attr_string(*f, a) : std::string();
    case attr::Track: case attr::Tracks: case attr::Disc: case attr::Discs:
    case attr::DiscTrack: case attr::Cover: case attr::Date: case attr::Year:
    case attr::Country: case attr::Label: case attr::Rating:
      return m ? meta_attr_string(*m, a) : std::string();
    case attr::AlbumArtist: case attr::AlbumTitle: {
      std::string text = m ? meta_attr_string(*m, a) : std::string();
      return text.empty() ? std::string(unknown_name) : text;
    }
    default:
      outside_domain("album_attr_string");
  }
}

std::string track_text(const track& x, const format_ptr& f, const meta_ptr& m, attr a) {
  switch (a) {
    case attr::Pos:
      return nonzero_int(3, static_cast<long long>(x.pos.load()) + 1);
    case attr::Artist:
      return artist_attr_string_(a, x.path, m);
    case attr::Title:
      return title_attr_string_(a, x.path, m);
    case attr::AlbumArtist: case attr::AlbumTitle:
      // A separator row keeps these empty instead of "[unknown]".
      if (Audio_file::M3u::is_separator(x.path)) return m ? meta_attr_string(*m, a) : std::string();
      return row_text(x.path, *x.file, f, m, a);
    default:
      if (!is_track_attr(a)) outside_domain("track_attr_string");
      return row_text(x.path, *x.file, f, m, a);
  }
}

// The artist or title read from the file name.
std::string name_field(std::string_view path, bool artist) {
  const auto pat = pos_artist_title(fields_of_path(path));
  if (!pat) return std::string(unknown_name);
  std::string text = artist ? pat->artist : pat->title;
  return text.empty() ? std::string(unknown_name) : text;
}

}  // namespace

std::string file_attr_string(std::string_view path, const file& f, attr a) {
  switch (a) {
    case attr::FileExists:
      return Audio_file::M3u::is_separator(path) || File::exists(std::string(path)) ? "true"
                                                                                    : "false";
    case attr::FilePath: return std::string(path);
    case attr::FileDir: return File::dirname(path);
    case attr::FileName: return File::basename(path);
    case attr::FileExt: return File::extension(path);
    case attr::FileSize: return size_text(f.size.load());
    case attr::FileTime: {
      const double t = f.time.load();
      return t == 0.0 ? std::string() : string_of_date_time(t);
    }
    default: outside_domain("file_attr_string");
  }
}

std::string format_attr_string(const Audio_file::Format::format& f, attr a) {
  switch (a) {
    case attr::Length: return f.time == 0.0 ? std::string() : string_of_time(f.time);
    case attr::Codec: return f.codec;
    case attr::Channels: return nonzero_int(2, f.channels);
    case attr::Depth: return depth_text(f);
    case attr::SampleRate: return sample_rate_text(f.rate);
    case attr::BitRate: return bit_rate_text(f.bitrate);
    case attr::Rate: return rate_text(f);
    default: outside_domain("format_attr_string");
  }
}

std::string meta_attr_string(const Audio_file::Meta::meta& m, attr a) {
  switch (a) {
    case attr::Artist: return m.artist;
    case attr::Title: return m.title;
    case attr::Track: return nonzero_int(3, m.track_no);
    case attr::Tracks: return nonzero_int(3, m.track_total);
    case attr::Disc: return nonzero_int(2, m.disc_no);
    case attr::Discs: return nonzero_int(2, m.disc_total);
    case attr::DiscTrack: return disc_track_text(m.disc_no, m.track_no);
    case attr::Cover: return m.cover ? m.cover->data : std::string();
    case attr::AlbumArtist: return m.aartist;
    case attr::AlbumTitle: return m.album;
    case attr::Date: return m.date.empty() ? nonzero_int(4, m.year) : m.date;
    case attr::Year: return nonzero_int(4, m.year);
    case attr::Country: return m.country;
    case attr::Label: return m.label;
    case attr::Rating: return rating_text(m.rating);
    case attr::Length: return m.length == 0.0 ? std::string() : string_of_time(m.length);
    default: outside_domain("meta_attr_string");
  }
}

std::string artist_attr_string(const artist& x, attr a) {
  switch (a) {
    case attr::Artist: return x.name;
    case attr::Albums: return sprintf("%3d", x.albums);
    case attr::Tracks: return sprintf("%4d", x.tracks);
    default: outside_domain("artist_attr_string");
  }
}

std::string artist_attr_string_(attr, std::string_view path, const meta_ptr& m) {
  if (m && !m->artist.empty()) return m->artist;
  return name_field(path, true);
}

std::string title_attr_string_(attr, std::string_view path, const meta_ptr& m) {
  if (m && !m->title.empty()) return m->title;
  return name_field(path, false);
}

std::string length_attr_string_(const format_ptr& f, const meta_ptr& m) {
  if (f && f->time != 0.0) return string_of_time(f->time);
  if (m && m->length != 0.0) return string_of_time(m->length);
  return std::string();
}

std::string album_attr_string_(const album& x, attr a) {
  switch (a) {
    case attr::Artist: return x.meta ? x.meta->artist : std::string();
    case attr::Title: return x.meta ? x.meta->title : std::string();
    default: return row_text(x.path, x.file, x.format, x.meta, a);
  }
}

std::string track_attr_string_(const track& x, attr a) {
  return track_text(x, x.format(), x.meta(), a);
}

namespace {
// Each cached attribute's slot, memo_slots for the others: a sort asks for each key of each
// track, and a table reads in one step where a switch's jump is often mispredicted.
constexpr std::array<std::uint8_t, attr_count> memo_slots_of = [] {
  std::array<std::uint8_t, attr_count> slots{};
  slots.fill(memo_slots);
  const attr cached[] = {attr::FileSize,   attr::FileTime,  attr::Artist,    attr::Title,
                         attr::AlbumArtist, attr::AlbumTitle, attr::Length,   attr::Channels,
                         attr::Depth,      attr::SampleRate, attr::BitRate,   attr::Rate,
                         attr::Track,      attr::Tracks,    attr::Disc,      attr::Discs,
                         attr::DiscTrack,  attr::Date,      attr::Year,      attr::Rating};
  static_assert(std::size(cached) == memo_slots);
  for (std::size_t slot = 0; slot < memo_slots; ++slot)
    slots[static_cast<std::size_t>(cached[slot])] = static_cast<std::uint8_t>(slot);
  return slots;
}();
}  // namespace

std::optional<std::size_t> memo_slot_of(attr a) noexcept {
  const auto i = static_cast<std::size_t>(a);
  if (i >= attr_count || memo_slots_of[i] == memo_slots) return std::nullopt;
  return memo_slots_of[i];
}

std::optional<memo> get_album_memo(const album& x) { return x.get_memo(); }
void set_album_memo(album& x, std::optional<memo> m) { x.set_memo(std::move(m)); }
std::optional<memo> get_track_memo(const track& x) { return x.get_memo(); }
void set_track_memo(track& x, std::optional<memo> m) { x.set_memo(std::move(m)); }

std::string album_attr_string(album& x, attr a) {
  if (a == attr::Pos || !is_track_attr(a)) outside_domain("album_attr_string");
  return attr_string_(x, a, [](const album& r, attr b) { return album_attr_string_(r, b); });
}

std::string track_attr_string(track& x, attr a) {
  if (!is_track_attr(a)) outside_domain("track_attr_string");
  const auto slot = memo_slot_of(a);
  if (!slot) return track_attr_string_(x, a);
  std::string text = x.memo_slot(*slot);
  if (!text.empty()) return text;
  const format_ptr f = x.format();
  const meta_ptr m = x.meta();
  text = track_text(x, f, m, a);
  x.set_memo_slot(*slot, text);
  // Made from parts that another thread replaced meanwhile: the cache drop that follows such a
  // replacement may have passed already, so the stale text must not stay.
  if (x.format() != f || x.meta() != m) x.set_memo_slot(*slot, std::string());
  return text;
}

void track_attr_string(track& x, attr a, std::string& out) {
  if (const auto slot = is_track_attr(a) ? memo_slot_of(a) : std::nullopt) {
    x.with_memo_slot([&](std::string_view text) { out.assign(text); }, *slot);
    if (!out.empty()) return;
  }
  out = track_attr_string(x, a);
}

void kept_texts::text(const std::vector<std::shared_ptr<track>>& rows, std::size_t i, attr a, std::string& out) {
  // Read first: a text kept after it stands while it stays.
  const std::uint64_t now = display_text_epoch();
  if (attr_ != a) {
    rows_.clear();
    index_.clear();
    bytes_.clear();
    kept_bytes_ = 0;
    kept_rows_ = 0;
    attr_ = a;
    slot_ = is_track_attr(a) ? memo_slot_of(a) : std::nullopt;
    filled_ = 0;
  }
  track& x = *rows.at(i);
  if (rows_.size() < rows.size()) rows_.resize(rows.size());
  // A key reads the rows from the first; the index of the last one lets its memory go.
  if (i == 0) {
    std::vector<row>().swap(index_);
    strays_ = 0;
    filled_ = 0;
  }
  row& r = rows_[i];
  if (r.owner != &x) adopt(r, x);
  if (r.owner == &x && r.epoch != 0) {
    if (r.epoch == now) {
      out.assign(bytes_, r.at, r.size);
      return;
    }
    // The epoch moved: the text stands if its own track changed none of its texts since. The
    // record of moves tells it for the texts kept since base_, without looking at the track.
    if (synced_ != now) sync(now);
    if (synced_ == now && r.epoch >= base_ && !changed(&x)) {
      r.epoch = now;
      out.assign(bytes_, r.at, r.size);
      return;
    }
    // Else the track's first line tells it, without its texts.
    constexpr std::size_t ahead = 16;
    if (i + ahead < rows.size()) rows[i + ahead]->prefetch_memo_pointer();
    if (now - r.epoch < (std::uint64_t{1} << 30) && x.memo_kept_since(r.epoch)) {
      r.epoch = now;
      out.assign(bytes_, r.at, r.size);
      return;
    }
  }
  if (r.owner == nullptr && index_.empty() && slot_ && i >= filled_) {
    fill(rows, i, now);
    if (r.owner == &x && r.epoch == now) {
      out.assign(bytes_, r.at, r.size);
      return;
    }
  }
  // The rows ahead are most likely read from their tracks too.
  prefetch_display_texts(rows, i);
  if (slot_) {
    x.with_memo_slot([&out](std::string_view cached) { out.assign(cached); }, *slot_);
    if (out.empty()) out = track_attr_string(x, a);
  } else {
    track_attr_string(x, a, out);
  }
  // An empty text is not cached: the next reading makes it anew, maybe from other records.
  if (out.empty() || !slot_) {
    drop(r);
    return;
  }
  keep(r, &x, now, out);
}

void kept_texts::fill(const std::vector<std::shared_ptr<track>>& rows, std::size_t i,
                      std::uint64_t now) {
  // Taking a track's lock waits for the memory reads asked for before it, hints included (as
  // measured), so a lock per row after each row's hints waits for memory row by row. A batch asks
  // for its tracks' first lines, takes each lock once for the display cache's address, asks
  // for the caches, and only then reads the texts under the locks: a few waits per batch. The
  // texts are gathered in a small buffer, so that the stores into the kept texts, which go to
  // memory no cache holds, come after the last lock of the batch. Texts not cached are left to
  // their rows.
  const std::size_t end = std::min(rows.size(), i + fill_rows);
  filled_ = end;
  for (std::size_t j = i; j < end; ++j)
    if (rows_[j].owner == nullptr) rows[j]->prefetch_memo_pointer();
  for (std::size_t j = i; j < end; ++j)
    memo_at_[j - i] = rows_[j].owner == nullptr ? rows[j]->memo_address() : nullptr;
  for (std::size_t j = i; j < end; ++j)
    if (const char* texts = memo_at_[j - i]) {
      // A hint past a short block, or into one freed meanwhile, is harmless.
      const auto line = reinterpret_cast<std::uintptr_t>(texts);
      __builtin_prefetch(texts);
      __builtin_prefetch(reinterpret_cast<const void*>(line + 64));
    }
  staged_.clear();
  for (std::size_t j = i; j < end; ++j) {
    staged_starts_[j - i] = staged_.size();
    // A row without a display cache a moment ago is read alone when it comes.
    if (rows_[j].owner == nullptr && memo_at_[j - i])
      rows[j]->with_memo_slot([this](std::string_view cached) { staged_.append(cached); }, *slot_);
  }
  for (std::size_t j = i; j < end; ++j) {
    const std::size_t start = staged_starts_[j - i];
    const std::size_t next = j + 1 < end ? staged_starts_[j + 1 - i] : staged_.size();
    if (next > start)
      keep(rows_[j], rows[j].get(), now, std::string_view(staged_).substr(start, next - start));
  }
}

void kept_texts::sync(std::uint64_t now) {
  // Tracks changed since base_ are looked up in a short sorted list; past that many, base_
  // starts again.
  constexpr std::size_t most = 256;
  if (synced_ != 0 && display_text_changes(synced_, now, changed_) && changed_.size() <= most) {
    std::sort(changed_.begin(), changed_.end());
    changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  } else {
    changed_.clear();
    base_ = now;
  }
  synced_ = now;
}

bool kept_texts::changed(const track* x) const noexcept {
  return std::binary_search(changed_.begin(), changed_.end(), x);
}

namespace {
std::size_t slot_of(const track* x, std::size_t size) noexcept {
  const auto h = (reinterpret_cast<std::uintptr_t>(x) >> 4) * 0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(h) & (size - 1);
}
}  // namespace

void kept_texts::adopt(row& r, const track& x) {
  // Rows that moved (a sort the other way, a search that left fewer rows) keep their tracks'
  // texts: once a key meets a few rows that hold another track, the kept texts are found by
  // their tracks.
  if (index_.empty()) {
    // A row that never kept a text did not move: a table read for the first time builds none.
    if (r.owner == nullptr) return;
    constexpr std::size_t strays = 64;
    if (++strays_ < strays || kept_rows_ == 0) return;
    std::size_t size = 16;
    while (size < 2 * kept_rows_) size *= 2;
    index_.assign(size, row{});
    for (const row& k : rows_) {
      if (k.epoch == 0) continue;
      std::size_t at = slot_of(k.owner, size);
      while (index_[at].owner && index_[at].owner != k.owner) at = (at + 1) & (size - 1);
      if (!index_[at].owner) index_[at] = k;
    }
  }
  std::size_t at = slot_of(&x, index_.size());
  while (index_[at].owner && index_[at].owner != &x) at = (at + 1) & (index_.size() - 1);
  if (!index_[at].owner) return;
  // Its bytes stay until the next packing, which lets the index go.
  drop(r);
  r = index_[at];
  kept_bytes_ += r.size;
  ++kept_rows_;
}

void kept_texts::drop(row& r) noexcept {
  if (r.epoch != 0) {
    kept_bytes_ -= r.size;
    --kept_rows_;
  }
  r.epoch = 0;
}

void kept_texts::keep(row& r, const track* owner, std::uint64_t epoch, std::string_view text) {
  drop(r);
  // Dropped texts are let go once they outweigh the kept ones.
  if (bytes_.size() > 4096 && bytes_.size() > 2 * kept_bytes_) {
    spare_.clear();
    spare_.reserve(2 * kept_bytes_ + text.size());
    for (row& k : rows_) {
      if (k.epoch == 0) continue;
      const std::size_t at = spare_.size();
      spare_.append(bytes_, k.at, k.size);
      k.at = static_cast<std::uint32_t>(at);
    }
    bytes_.swap(spare_);
    index_.clear();
  }
  if (bytes_.size() + text.size() > UINT32_MAX) return;  // read each time instead
  // A table read from its first row keeps its rows in order: room for the rest at the average
  // size so far spares the copies of a string that doubles.
  if (bytes_.size() + text.size() > bytes_.capacity()) {
    const std::size_t rest = rows_.size() > kept_rows_ ? rows_.size() - kept_rows_ : 1;
    const std::size_t average = (kept_bytes_ + text.size()) / (kept_rows_ + 1) + 1;
    bytes_.reserve(std::min<std::size_t>(UINT32_MAX, bytes_.size() + rest * average));
  }
  r = row{owner, epoch, static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
  bytes_ += text;
  kept_bytes_ += text.size();
  ++kept_rows_;
}

namespace {

int track_no_of(const Audio_file::Meta::meta& m) { return m.track_no; }
// As reading the record derives it.
int track_no_of(const detail::stored_texts& m) { return Audio_file::Meta::int_of_total_string(m.track); }

// The texts of a sort's usual keys that come straight from the tag (a meta, or the texts of one
// still stored), as track_text makes them, written into a string that keeps its room from one
// track to the next; false for the others, and where the tag does not give it (a name from the
// file name, "[unknown]").
template <class Tags>
bool tag_text_into(const Tags& m, attr a, std::string& out) {
  std::string_view name;
  switch (a) {
    case attr::Artist: name = m.artist; break;
    case attr::Title: name = m.title; break;
    case attr::AlbumArtist: name = m.aartist; break;
    case attr::AlbumTitle: name = m.album; break;
    case attr::Year: nonzero_int_into(4, m.year, out); return true;
    case attr::Track: nonzero_int_into(3, track_no_of(m), out); return true;
    default: return false;
  }
  if (name.empty()) return false;
  out.assign(name);
  return true;
}

}  // namespace

void track_attr_strings(track& x, std::span<const attr> attrs, std::span<std::string> out) {
  for (attr a : attrs)
    if (!is_track_attr(a)) outside_domain("track_attr_strings");
  // A sort calls this for each of a library's tracks: one lock for the cached texts, the
  // records and the keeping of the texts made, and the slots' list is the thread's, reused.
  thread_local std::vector<std::pair<std::size_t, std::string_view>> made;
  made.clear();
  bool asks_file = false;  // whether the file exists: not made under the track's lock
  x.with_records_and_memo([&](const auto& records, std::string_view stored, const track::memo_views& texts) {
    // A track still in its stored bytes gives the texts that come straight from its tag from
    // views of them: its records are read whole only for a text made otherwise.
    std::optional<detail::stored_texts> tags;
    const track::parts* p = nullptr;
    const auto from_tag = [&](attr a, std::string& text) {
      if (!stored.empty() && !tags) {
        tags.emplace();
        if (!detail::stored_texts_of(stored, *tags) || !tags->has_meta) stored = {};
      }
      return !stored.empty() && tag_text_into(*tags, a, text);
    };
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const auto slot = memo_slot_of(attrs[i]);
      if (slot && !texts[*slot].empty()) {
        out[i].assign(texts[*slot]);
      } else if (attrs[i] == attr::FileExists) {
        asks_file = true;
      } else {
        if (!from_tag(attrs[i], out[i])) {
          if (!p) p = &records();
          if (!p->meta || !tag_text_into(*p->meta, attrs[i], out[i]))
            out[i] = track_text(x, p->format, p->meta, attrs[i]);
        }
        if (slot) made.emplace_back(*slot, out[i]);
      }
    }
    return track::made_texts(made);
  });
  if (asks_file)
    for (std::size_t i = 0; i < attrs.size(); ++i)
      if (attrs[i] == attr::FileExists) out[i] = file_attr_string(x.path, *x.file, attrs[i]);
}

std::string query_attr_string(track& x, attr a) {
  switch (a) {
    case attr::True: return "T";
    case attr::False: return "F";
    case attr::Now: {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      return string_of_date_time(std::chrono::duration<double>(now).count());
    }
    case attr::Random: {
      thread_local std::mt19937 generator{std::random_device{}()};
      return std::to_string(static_cast<std::uint32_t>(generator()));
    }
    default: return track_attr_string(x, a);
  }
}

int compare_dir(const dir& a, const dir& b) {
  using namespace Audio_file::Unicode;
  return compare_utf_8(repair_utf_8(a.name()), repair_utf_8(b.name()));
}

}  // namespace Data
