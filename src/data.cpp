#include "data.hpp"

#include <algorithm>
#include <cmath>

#include "file.hpp"
#include "m3u.hpp"
#include "storage.hpp"

namespace File = Audio_file::File;

namespace Data {

// =============================================================================================
// [Attributes]

namespace {

template <std::size_t... N>
constexpr auto join(const std::array<attr, N>&... parts) {
  std::array<attr, (N + ...)> all{};
  std::size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + i), i += N), ...);
  return all;
}

// Least to greatest.
constexpr std::array<attr, attr_count> attr_order{
    attr::Channels,  attr::FileDir,    attr::FileExt,     attr::Length,    attr::Codec,
    attr::Cover,     attr::SampleRate, attr::AlbumArtist, attr::Depth,     attr::DiscTrack,
    attr::Country,   attr::Random,     attr::Discs,       attr::Albums,    attr::Artist,
    attr::AlbumTitle, attr::Rating,    attr::Tracks,      attr::Now,       attr::Pos,
    attr::Label,     attr::False,      attr::FileExists,  attr::Title,     attr::Track,
    attr::Date,      attr::Disc,       attr::BitRate,     attr::Rate,      attr::True,
    attr::Year,      attr::FileName,   attr::FilePath,    attr::FileSize,  attr::FileTime};

constexpr std::array<int, attr_count> attr_ranks = [] {
  std::array<int, attr_count> ranks{};
  for (std::size_t i = 0; i < attr_count; ++i)
    ranks[static_cast<std::size_t>(attr_order[i])] = static_cast<int>(i);
  return ranks;
}();

}  // namespace

const std::array<attr, 29> album_attrs = join(file_attrs, format_attrs, meta_attrs);
const std::array<attr, 30> track_attrs = join(album_attrs, std::array<attr, 1>{attr::Pos});

int compare(attr x, attr y) noexcept {
  return attr_ranks[static_cast<std::size_t>(x)] - attr_ranks[static_cast<std::size_t>(y)];
}

std::vector<attr> diff_attrs(const std::vector<attr>& a, const std::vector<attr>& b) {
  AttrMap<attr> in_a, in_b;
  for (attr x : a) in_a.emplace(x, x);
  for (attr x : b) in_b.emplace(x, x);
  std::vector<attr> result;
  for (const auto& [key, value] : in_a) {
    const auto other = in_b.find(key);
    const std::optional<attr> mine = value;
    const std::optional<attr> theirs =
        other == in_b.end() ? std::nullopt : std::optional<attr>(other->second);
    if (auto kept = diff(key, mine, theirs)) result.push_back(*kept);
  }
  return result;
}

// =============================================================================================
// [Records]

file::file(const file& other) noexcept
    : size(other.size.load()), time(other.time.load()), age(other.age.load()) {}

file& file::operator=(const file& other) noexcept {
  size = other.size.load();
  time = other.time.load();
  age = other.age.load();
  return *this;
}

bool file::operator==(const file& other) const noexcept {
  return size.load() == other.size.load() && time.load() == other.time.load() &&
         age.load() == other.age.load();
}

namespace {

// The display cache of a track or album, under the owner's lock.
std::optional<memo> copy_memo(std::mutex& lock, const std::unique_ptr<memo>& m) {
  std::lock_guard guard(lock);
  if (!m) return std::nullopt;
  return *m;
}

void replace_memo(std::mutex& lock, std::unique_ptr<memo>& m, std::optional<memo> value) {
  std::unique_ptr<memo> fresh = value ? std::make_unique<memo>(std::move(*value)) : nullptr;
  std::lock_guard guard(lock);
  m.swap(fresh);
}

std::string memo_slot_of(std::mutex& lock, const std::unique_ptr<memo>& m, std::size_t slot) {
  std::lock_guard guard(lock);
  return m ? m->slots.at(slot) : std::string();
}

void set_memo_slot_of(std::mutex& lock, std::unique_ptr<memo>& m, std::size_t slot,
                      std::string text) {
  if (slot >= memo_slots) throw std::out_of_range("Data: memo slot");
  std::lock_guard guard(lock);
  if (!m) m = std::make_unique<memo>();
  m->slots[slot] = std::move(text);
}

const track_array empty_tracks = std::make_shared<const std::vector<std::shared_ptr<track>>>();
const dir_array empty_dirs = std::make_shared<const std::vector<std::shared_ptr<dir>>>();

bool is_measure(double x) noexcept { return std::isfinite(x) && x >= 0.0; }
double measure(double x) noexcept { return is_measure(x) ? x : 0.0; }

}  // namespace

bool is_storable(const Audio_file::Format::format& f) noexcept {
  return f.channels >= 0 && f.depth >= 0 && f.rate >= 0 && f.size >= 0 && is_measure(f.bitrate) &&
         is_measure(f.time);
}

Audio_file::Format::format storable(Audio_file::Format::format f) noexcept {
  f.channels = std::max(f.channels, 0);
  f.depth = std::max(f.depth, 0);
  f.rate = std::max(f.rate, 0);
  f.size = std::max<std::int64_t>(f.size, 0);
  f.bitrate = measure(f.bitrate);
  f.time = measure(f.time);
  return f;
}

bool is_storable(const Audio_file::Meta::meta& m) noexcept {
  return m.year >= 0 && m.rating >= 0 && m.rating <= 5 && is_measure(m.length) &&
         (!m.date.empty() || m.date_secs == Audio_file::Meta::invalid_date);
}

Audio_file::Meta::meta storable(Audio_file::Meta::meta m) noexcept {
  m.year = std::max(m.year, 0);
  m.rating = std::clamp(m.rating, 0, 5);
  m.length = measure(m.length);
  if (m.date.empty()) m.date_secs = Audio_file::Meta::invalid_date;
  return m;
}

track::track(std::string path) : path(std::move(path)), file(std::make_shared<Data::file>()) {}

track::track(const track& other)
    : path(other.path),
      file(other.file),
      spare(other.spare),
      pos(other.pos.load()),
      status(other.status.load()) {
  std::lock_guard guard(other.lock_);
  format_ = other.format_;
  meta_ = other.meta_;
  if (other.memo_) memo_ = std::make_unique<Data::memo>(*other.memo_);
}

format_ptr track::format() const {
  std::lock_guard guard(lock_);
  return format_;
}

void track::set_format(format_ptr f) {
  if (f && !is_storable(*f)) f = std::make_shared<const Audio_file::Format::format>(storable(*f));
  std::lock_guard guard(lock_);
  format_.swap(f);  // the old value is released outside the lock
}

meta_ptr track::meta() const {
  std::lock_guard guard(lock_);
  return meta_;
}

void track::set_meta(meta_ptr m) {
  if (m && !is_storable(*m)) m = std::make_shared<const Audio_file::Meta::meta>(storable(*m));
  std::lock_guard guard(lock_);
  meta_.swap(m);
}

bool track::has_memo() const {
  std::lock_guard guard(lock_);
  return memo_ != nullptr;
}
std::optional<memo> track::get_memo() const { return copy_memo(lock_, memo_); }
void track::set_memo(std::optional<Data::memo> m) { replace_memo(lock_, memo_, std::move(m)); }
std::string track::memo_slot(std::size_t slot) const { return memo_slot_of(lock_, memo_, slot); }
void track::set_memo_slot(std::size_t slot, std::string text) {
  set_memo_slot_of(lock_, memo_, slot, std::move(text));
}

dir::dir(std::string path, std::optional<std::string> parent, int nest,
         std::shared_ptr<Library::views> views)
    : path(std::move(path)),
      parent(std::move(parent)),
      nest(nest),
      name_(this->path.empty() ? std::string() : File::basename(this->path)),
      children_(empty_dirs),
      tracks_(empty_tracks),
      views_(std::move(views)) {}

std::string dir::name() const {
  std::lock_guard guard(lock_);
  return name_;
}
void dir::set_name(std::string name) {
  std::lock_guard guard(lock_);
  name_.swap(name);
}
dir_array dir::children() const {
  std::lock_guard guard(lock_);
  return children_;
}
void dir::set_children(dir_array children) {
  if (!children) children = empty_dirs;
  std::lock_guard guard(lock_);
  children_.swap(children);
}
track_array dir::tracks() const {
  std::lock_guard guard(lock_);
  return tracks_;
}
void dir::set_tracks(track_array tracks) {
  if (!tracks) tracks = empty_tracks;
  std::lock_guard guard(lock_);
  tracks_.swap(tracks);
}
std::string dir::error() const {
  std::lock_guard guard(lock_);
  return error_;
}
void dir::set_error(std::string error) {
  std::lock_guard guard(lock_);
  error_.swap(error);
}
std::shared_ptr<Library::views> dir::views() const {
  std::lock_guard guard(lock_);
  return views_;
}
void dir::set_views(std::shared_ptr<Library::views> views) {
  std::lock_guard guard(lock_);
  views_.swap(views);
}

album::album(std::string path) : path(std::move(path)) {}

bool album::has_memo() const {
  std::lock_guard guard(lock_);
  return memo_ != nullptr;
}
std::optional<memo> album::get_memo() const { return copy_memo(lock_, memo_); }
void album::set_memo(std::optional<Data::memo> m) { replace_memo(lock_, memo_, std::move(m)); }
std::string album::memo_slot(std::size_t slot) const { return memo_slot_of(lock_, memo_, slot); }
void album::set_memo_slot(std::size_t slot, std::string text) {
  set_memo_slot_of(lock_, memo_, slot, std::move(text));
}

// =============================================================================================
// [Constructors]

std::shared_ptr<dir> make_dir(std::string path, std::optional<std::string> parent, int nest,
                              std::shared_ptr<Library::views> views) {
  return std::make_shared<dir>(std::move(path), std::move(parent), nest, std::move(views));
}

file make_file() noexcept { return file(); }

std::shared_ptr<track> make_track(std::string path) {
  return std::make_shared<track>(std::move(path));
}

std::shared_ptr<track> make_separator() {
  auto t = make_track(std::string(Audio_file::M3u::separator));
  t->status = status::Det;
  return t;
}

std::shared_ptr<album> make_album(std::string path) {
  return std::make_shared<album>(std::move(path));
}

artist make_artist(std::string name) { return artist{std::move(name), 0, 0}; }

memo make_memo() { return memo(); }

// =============================================================================================
// [Predicates, paths and dates]

bool is_dir_path(std::string_view path) noexcept { return path.ends_with(File::dir_sep); }

bool is_playlist_path(std::string_view path) { return Audio_file::M3u::is_known_ext(path); }

bool is_known_view_ext(std::string_view path) { return File::lower_extension(path) == ".m3v"; }

bool is_viewlist_path(std::string_view path) { return is_known_view_ext(path); }

bool is_album_path(std::string_view path) { return Audio_file::Format::is_known_ext(path); }

bool is_track_path(std::string_view path) {
  return is_album_path(path) || Audio_file::M3u::is_separator(path);
}

std::string parent_path(std::string_view path) {
  return File::concat(File::dirname(path), "");
}

bool is_all(const dir& d) noexcept { return d.path.empty(); }
bool is_root(const dir& d) noexcept { return d.parent && d.parent->empty(); }
bool is_dir(const dir& d) noexcept { return d.path.empty() || is_dir_path(d.path); }
bool is_album(const dir& d) { return is_album_path(d.path); }
bool is_playlist(const dir& d) { return is_playlist_path(d.path); }
bool is_viewlist(const dir& d) { return is_viewlist_path(d.path); }
bool is_separator(const track& t) noexcept { return Audio_file::M3u::is_separator(t.path); }
bool is_invalid(const track& t) noexcept {
  const status s = t.status.load();
  return s == status::Invalid || s == status::Absent;
}

int year_of_date(double t) { return File::local_time(t).tm_year + 1900; }

double date_of_year(int year) {
  File::Tm tm = File::zero_time();
  tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
  tm.tm_mday = 1;
  tm.tm_mon = 0;
  tm.tm_year = year - 1900;
  tm.tm_wday = tm.tm_yday = 0;
  tm.tm_isdst = 0;
  return File::make_time(tm);
}

// =============================================================================================
// Shared by the binary and the text forms

namespace detail {

track_fields stored_fields(const Data::track& t, const char* who) {
  const int pos = t.pos.load();
  if (pos != -1)
    throw std::logic_error(std::string(who) + ": pos " + std::to_string(pos) +
                           " of a stored track is not -1");
  return track_fields{*t.file, t.format(), t.meta(), t.status.load()};
}

track_fields tree_fields(Data::track& t, const char* who) {
  track_fields fields = stored_fields(t, who);
  if (fields.file.size.load() >= 0 && (!fields.format || is_storable(*fields.format)) &&
      (!fields.meta || is_storable(*fields.meta)))
    return fields;
  fields.file.size = std::max<std::int64_t>(fields.file.size.load(), 0);
  fields.format.reset();
  fields.meta.reset();
  fields.status = status::Invalid;
  if (t.status.exchange(status::Invalid) != status::Invalid)
    Storage::log("data error " + std::string(who) + ": the track \"" + t.path +
                 "\" holds values that cannot be stored; it is stored as invalid");
  return fields;
}

track_array stored_tracks(const Data::dir& d) {
  // Only real folders keep their tracks: playlist entries are read again from their files.
  static const track_array none = std::make_shared<const std::vector<std::shared_ptr<track>>>();
  return is_dir(d) ? d.tracks() : none;
}

void derive_meta(Audio_file::Meta::meta& m) {
  namespace Meta = Audio_file::Meta;
  // The derived numbers come from the texts exactly as when the tags were loaded; no date text
  // is no date, as `storable` has it.
  m.date_secs = m.date.empty() ? Meta::invalid_date : Meta::date_of_string(m.date);
  m.disc_total = Meta::total_of_total_string(m.disc);
  m.disc_no = Meta::int_of_total_string(m.disc);
  m.track_total = Meta::total_of_total_string(m.track);
  m.track_no = Meta::int_of_total_string(m.track);
  m.cover.reset();
}

}  // namespace detail

}  // namespace Data
