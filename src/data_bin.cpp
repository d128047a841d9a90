// The binary forms of the library records: what "library.bin" holds.
#include <bit>
#include <climits>
#include <cstring>
#include <type_traits>

#include "data.hpp"

namespace Data {

namespace E = Bin::Encode;
namespace D = Bin::Decode;
using Bin::Buffer;
using Bin::Decode::State;

namespace {

// Fields that the records hold as int: a stored value beyond that range is corrupt.
const auto int_nat = D::num(0, INT_MAX);

// Reads the stored field count and fails just after it unless it is the reader's own.
void expect_fields(std::int64_t stored, std::int64_t own, State& st) {
  if (stored != own) D::error(st);
}

}  // namespace

// =============================================================================================
// Encode

namespace Encode {

void status(Data::status s, Buffer& b) { E::enum_(status_codes)(s, b); }

void file(const Data::file& f, Buffer& b) {
  E::record([](const Data::file& f) {
    return std::tuple(E::writer(E::nat, f.size.load()), E::writer(E::float_, f.time.load()),
                      E::writer(E::float_, f.age.load()));
  })(f, b);
}

void format(const Audio_file::Format::format& f, Buffer& b) {
  E::record([](const Audio_file::Format::format& f) {
    return std::tuple(E::writer(E::string, f.codec), E::writer(E::nat, f.channels),
                      E::writer(E::nat, f.depth), E::writer(E::nat, f.rate),
                      E::writer(E::float_, f.bitrate), E::writer(E::float_, f.time),
                      E::writer(E::nat, f.size));
  })(f, b);
}

void meta(const Audio_file::Meta::meta& m, Buffer& b) {
  E::record([](const Audio_file::Meta::meta& m) {
    return std::tuple(E::writer(E::bool_, m.loaded), E::writer(E::string, m.artist),
                      E::writer(E::string, m.title), E::writer(E::string, m.track),
                      E::writer(E::string, m.disc), E::writer(E::string, m.aartist),
                      E::writer(E::string, m.album), E::writer(E::nat, m.year),
                      E::writer(E::string, m.date), E::writer(E::string, m.label),
                      E::writer(E::string, m.country), E::writer(E::float_, m.length),
                      E::writer(E::nat, m.rating));
  })(m, b);
}

namespace {

void write_track(std::string_view path, const detail::track_fields& fields, Buffer& b) {
  E::record([&](const detail::track_fields& x) {
    return std::tuple(E::writer(E::string, path), E::writer(Encode::file, x.file),
                      E::writer(E::option(Encode::format), x.format),
                      E::writer(E::option(Encode::meta), x.meta),
                      E::writer(Encode::status, x.status));
  })(fields, b);
}

}  // namespace

void track(const Data::track& t, Buffer& b) {
  write_track(t.path, detail::stored_fields(t, "Data::Encode::track"), b);
}

namespace {

void dir_tree(const Data::dir& d, int level, Buffer& b) {
  const track_array tracks = detail::stored_tracks(d);
  const dir_array children = level < max_dir_levels ? d.children() : nullptr;
  const std::optional<std::int64_t> nest =
      d.nest == -1 ? std::nullopt : std::optional<std::int64_t>(d.nest);
  const auto dir_item = [level](const std::shared_ptr<Data::dir>& c, Buffer& b) {
    dir_tree(*c, level + 1, b);
  };
  const auto track_item = [](const std::shared_ptr<Data::track>& t, Buffer& b) {
    write_track(t->path, detail::tree_fields(*t, "Data::Encode::dir"), b);
  };
  E::record([&](const Data::dir& x) {
    return std::tuple(E::writer(E::string, x.path), E::writer(E::option(E::string), x.parent),
                      E::writer(E::option(E::nat), nest), E::writer(E::string, x.name()),
                      E::writer(E::iarray(dir_item), children),
                      E::writer(E::iarray(track_item), tracks),
                      E::writer(E::string, x.error()));
  })(d, b);
}

void root_tree(const Data::dir& d, Buffer& b) { dir_tree(d, 1, b); }

}  // namespace

dir_encoder dir() { return root_tree; }

}  // namespace Encode

// =============================================================================================
// Decode

namespace Decode {

Data::status status(State& st) { return D::enum_(Encode::status_codes)(st); }

Data::file file(State& st) {
  return D::record([](std::int64_t fields, State& st) {
    expect_fields(fields, 3, st);
    const std::int64_t size = D::nat(st);
    const double time = D::float_(st);
    const double age = D::float_(st);
    return Data::file(size, time, age);
  })(st);
}

namespace {

// How a record's fields are taken: read into place, or only checked (the same checks and
// failures, nothing kept) for a record that is read later.
struct Keep {
  static void text(State& st, std::string& x) { D::string_into(st, x); }
  template <class T, class V>
  static void put(T& x, V v) {
    x = static_cast<T>(v);
  }
};
struct Check {
  static void text(State& st, std::string&) { D::string_bytes(st); }
  template <class T, class V>
  static void put(T&, V) {}
};

// The records read into place: a library holds a hundred thousand of each.
template <class Take>
void read_format(State& st, Audio_file::Format::format& f) {
  D::record([&f](std::int64_t fields, State& st) {
    expect_fields(fields, 7, st);
    Take::text(st, f.codec);
    Take::put(f.channels, int_nat(st));
    Take::put(f.depth, int_nat(st));
    Take::put(f.rate, int_nat(st));
    Take::put(f.bitrate, D::float_(st));
    Take::put(f.time, D::float_(st));
    Take::put(f.size, D::nat(st));
  })(st);
}

template <class Take>
void read_meta(State& st, Audio_file::Meta::meta& m) {
  D::record([&m](std::int64_t fields, State& st) {
    expect_fields(fields, 13, st);
    Take::put(m.loaded, D::bool_(st));
    Take::text(st, m.artist);
    Take::text(st, m.title);
    Take::text(st, m.track);
    Take::text(st, m.disc);
    Take::text(st, m.aartist);
    Take::text(st, m.album);
    Take::put(m.year, int_nat(st));
    Take::text(st, m.date);
    Take::text(st, m.label);
    Take::text(st, m.country);
    Take::put(m.length, D::float_(st));
    Take::put(m.rating, D::num(0, 5)(st));
    if constexpr (std::is_same_v<Take, Keep>) detail::derive_meta(m);
  })(st);
}

}  // namespace

Audio_file::Format::format format(State& st) {
  Audio_file::Format::format f;
  read_format<Keep>(st, f);
  return f;
}

Audio_file::Meta::meta meta(State& st) {
  Audio_file::Meta::meta m;
  read_meta<Keep>(st, m);
  return m;
}

namespace {

// A track's format and meta in one block of memory: a library holds a hundred thousand of each,
// and one allocation for the two makes reading it faster and smaller. Each part is shared on
// its own (aliasing pointers); the block goes with the last of them.
struct track_parts {
  Audio_file::Format::format format;
  Audio_file::Meta::meta meta;
};

// Whether the track has each, then its record.
void read_parts(State& st, format_ptr& format, meta_ptr& meta) {
  auto parts = std::make_shared<track_parts>();
  const bool has_format = D::bool_(st);
  if (has_format) read_format<Keep>(st, parts->format);
  const bool has_meta = D::bool_(st);
  if (has_meta) read_meta<Keep>(st, parts->meta);
  format = has_format ? format_ptr(parts, &parts->format) : nullptr;
  meta = has_meta ? meta_ptr(parts, &parts->meta) : nullptr;
}

// The same bytes checked only. Check writes nothing, so one record serves every thread.
void check_parts(State& st) {
  static track_parts unwritten;
  if (D::bool_(st)) read_format<Check>(st, unwritten.format);
  if (D::bool_(st)) read_meta<Check>(st, unwritten.meta);
}

// A quick walk over the same bytes, for a library's hundred thousand tracks: it accepts only
// what check_parts accepts, in the forms the encoder writes (one-byte field counts, naturals of
// at most nine bytes), and stops at anything else, which check_parts then reads again from the
// start to fail or accept with its own offsets.
// Its steps are inlined into one walk, where `at` and `ok` stay in registers: the walk is a
// chain of dependent reads, each length giving where the next field lies.
struct Quick_check {
  const unsigned char* at;
  const unsigned char* end;
  bool ok = true;

  [[gnu::always_inline]] std::uint64_t nat() {
    // Lengths, counts and flags: one byte, nearly always.
    if (at != end && *at < 0x80) [[likely]]
      return *at++;
    std::uint64_t x = 0;
    for (int shift = 0; shift < 63 && at != end; shift += 7) {
      const unsigned b = *at++;
      x |= std::uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) return x;
    }
    ok = false;
    return 0;
  }
  [[gnu::always_inline]] void skip(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end - at)) [[unlikely]]
      ok = false;
    else
      at += n;
  }
  // A byte from 0 to hi.
  [[gnu::always_inline]] unsigned small(unsigned hi) {
    if (at == end || *at > hi) [[unlikely]] {
      ok = false;
      return 0;
    }
    return *at++;
  }
  [[gnu::always_inline]] void text() { skip(nat()); }
  [[gnu::always_inline]] void upto(std::uint64_t hi) {
    if (nat() > hi) ok = false;
  }
  [[gnu::always_inline]] void record(unsigned fields) {
    if (small(fields) != fields) ok = false;
  }

  // The format, when the track has one; then whether it has a meta, whose fields up to its year
  // follow, and the year itself.
  [[gnu::always_inline]] bool meta_to_year() {
    if (small(1)) {
      record(7);
      text();
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) upto(INT_MAX);
      skip(16);  // bit rate and time
      nat();
    }
    if (!small(1)) return false;
    record(13);
    small(1);
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) text();
    return true;
  }

  // The same steps keeping what they read: a text's bytes, a natural up to hi, a float.
  [[gnu::always_inline]] std::string_view view() {
    const std::uint64_t n = nat();
    const unsigned char* const from = at;
    skip(n);
    return ok ? std::string_view(reinterpret_cast<const char*>(from), n) : std::string_view();
  }
  [[gnu::always_inline]] int int_upto(std::uint64_t hi) {
    const std::uint64_t n = nat();
    if (n > hi) ok = false;
    return ok ? static_cast<int>(n) : 0;
  }
  [[gnu::always_inline]] double float_() {
    double x = 0.0;
    if (end - at < 8) [[unlikely]]
      ok = false;
    else
      std::memcpy(&x, at, 8), at += 8;
    return x;
  }

  // The format and meta read into place, as read_parts reads them, on a little-endian machine;
  // false for any form but the encoder's, the records then partly written.
  bool parts_into(Audio_file::Format::format& f, Audio_file::Meta::meta& m, bool& has_format,
                  bool& has_meta) {
    has_format = small(1);
    if (has_format) {
      record(7);
      f.codec.assign(view());
      f.channels = int_upto(INT_MAX);
      f.depth = int_upto(INT_MAX);
      f.rate = int_upto(INT_MAX);
      f.bitrate = float_();
      f.time = float_();
      f.size = static_cast<std::int64_t>(nat());  // below 2^63 in nine bytes
    }
    has_meta = small(1);
    if (has_meta) {
      record(13);
      m.loaded = small(1);
      m.artist.assign(view());
      m.title.assign(view());
      m.track.assign(view());
      m.disc.assign(view());
      m.aartist.assign(view());
      m.album.assign(view());
      m.year = int_upto(INT_MAX);
      m.date.assign(view());
      m.label.assign(view());
      m.country.assign(view());
      m.length = float_();
      m.rating = int_upto(5);
      if (ok) detail::derive_meta(m);
    }
    return ok;
  }

  [[gnu::always_inline]] bool parts() {
    if (meta_to_year()) {
      upto(INT_MAX);
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) text();
      skip(8);  // length
      upto(5);
    }
    return ok;
  }

  // A whole track's record: its path, file facts and status, and where its parts lie.
  struct track_fields {
    std::string_view path;
    std::int64_t size = 0;
    double time = 0.0, age = 0.0;
    const unsigned char* parts = nullptr;
    std::size_t parts_length = 0;
    Data::status status = Data::status::Undet;
  };
  [[gnu::always_inline]] bool track(track_fields& t) {
    record(5);
    const std::uint64_t path_length = nat();
    const unsigned char* path = at;
    skip(path_length);
    if (!ok) return false;
    t.path = std::string_view(reinterpret_cast<const char*>(path), path_length);
    record(3);
    t.size = static_cast<std::int64_t>(nat());  // below 2^63 in nine bytes
    if (end - at < 16) return false;
    std::memcpy(&t.time, at, 8);
    std::memcpy(&t.age, at + 8, 8);
    at += 16;
    t.parts = at;
    parts();
    t.parts_length = static_cast<std::size_t>(at - t.parts);
    static_assert([] {
      for (std::size_t i = 0; i < Encode::status_codes.size(); ++i)
        if (Encode::status_codes[i].first != static_cast<std::int64_t>(i)) return false;
      return true;
    }());  // a code is its place in the table
    t.status = Encode::status_codes[small(Encode::status_codes.size() - 1)].second;
    return ok;
  }
};

// Checks the format and meta of a track whose record starts at st.pos and moves past them.
void check_parts_quickly(State& st) {
  const auto* base = reinterpret_cast<const unsigned char*>(st.src.data());
  Quick_check quick{base + st.pos, base + st.src.size()};
  // The records nest one level deeper: check_parts fails at that depth.
  if (st.depth < D::max_depth && quick.parts())
    st.pos = static_cast<std::size_t>(quick.at - base);
  else
    check_parts(st);
}

}  // namespace

namespace {

// A track of the held input in the form the encoder writes, built in one walk over its bytes;
// null (nothing read) for any other form, which the full reader then reads.
std::shared_ptr<Data::track> quick_track(State& st) {
  // The file facts and the parts nest two levels below the folder.
  if (st.depth + 1 >= D::max_depth) return nullptr;
  // The times are copied as stored, which is their value only on a little-endian machine.
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  const auto* base = reinterpret_cast<const unsigned char*>(st.src.data());
  Quick_check quick{base + st.pos, base + st.src.size()};
  Quick_check::track_fields fields;
  if (!quick.track(fields)) return nullptr;
  auto t = detail::make_stored_track(fields.path);
  // Stored without ordering: no other thread sees the new track yet.
  t->file->size.store(fields.size, std::memory_order_relaxed);
  t->file->time.store(fields.time, std::memory_order_relaxed);
  t->file->age.store(fields.age, std::memory_order_relaxed);
  // Two bytes: neither is there.
  if (fields.parts_length > 2)
    detail::hold_stored_parts(
        *t, std::shared_ptr<const char[]>(st.held, reinterpret_cast<const char*>(fields.parts)),
        fields.parts_length);
  t->status.store(fields.status, std::memory_order_relaxed);
  st.pos = static_cast<std::size_t>(quick.at - base);
  return t;
}

}  // namespace

// With the input held, the format and meta are checked now and read when first asked for.
std::shared_ptr<Data::track> track(State& st) {
  if (st.held && st.src.data() == st.held->data())
    if (auto t = quick_track(st)) return t;
  return D::record([](std::int64_t fields, State& st) {
    expect_fields(fields, 5, st);
    auto t = detail::make_stored_track(D::string(st));
    // Stored without ordering: no other thread sees the new track yet.
    const Data::file facts = Decode::file(st);
    t->file->size.store(facts.size.load(std::memory_order_relaxed), std::memory_order_relaxed);
    t->file->time.store(facts.time.load(std::memory_order_relaxed), std::memory_order_relaxed);
    t->file->age.store(facts.age.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (st.held && st.src.data() == st.held->data()) {
      const std::size_t start = st.pos;
      check_parts_quickly(st);
      // Two bytes: neither is there.
      if (st.pos - start > 2)
        detail::hold_stored_parts(*t, std::shared_ptr<const char[]>(st.held, st.src.data() + start),
                                  st.pos - start);
    } else {
      format_ptr format;
      meta_ptr meta;
      read_parts(st, format, meta);
      t->set_format(std::move(format));
      t->set_meta(std::move(meta));
    }
    t->status.store(Decode::status(st), std::memory_order_relaxed);
    return t;
  })(st);
}

namespace {

struct Dir_decoder {
  views_of_path views_of;

  std::shared_ptr<Data::dir> operator()(State& st) const {
    const zone_pin zone;
    const detail::slab_scope slabs(st.src.size());
    return D::record([this](std::int64_t fields, State& st) {
      expect_fields(fields, 7, st);
      // Views of the input, which outlives this call: copied once, into the folder's block.
      const std::string_view path = D::string_bytes(st);
      const std::optional<std::string_view> parent = D::option(D::string_bytes)(st);
      const std::optional<std::int64_t> nest = D::option(int_nat)(st);
      std::string name = D::string(st);
      dir_array children = D::iarray([this](State& st) { return (*this)(st); })(st);
      track_array tracks = D::iarray(Decode::track)(st);
      std::string error = D::string(st);
      // Children first: a folder's views are made once its whole record has been read.
      auto views = views_of ? views_of(std::string(path)) : nullptr;
      auto d = detail::make_stored_dir(path, parent, nest ? static_cast<int>(*nest) : -1,
                                       std::move(views), std::move(name));
      d->set_children(std::move(children));
      d->set_tracks(std::move(tracks));
      d->set_error(std::move(error));
      return d;
    })(st);
  }
};

}  // namespace

dir_decoder dir(views_of_path views_of) { return Dir_decoder{std::move(views_of)}; }

}  // namespace Decode

void detail::read_stored_parts(std::string_view bytes, format_ptr& format, meta_ptr& meta) {
  State st{bytes};
  Decode::read_parts(st, format, meta);
}

void detail::read_stored_parts_into(std::string_view bytes, Audio_file::Format::format& format,
                                    Audio_file::Meta::meta& meta, bool& has_format,
                                    bool& has_meta) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    Decode::Quick_check walk{base, base + bytes.size()};
    if (walk.parts_into(format, meta, has_format, has_meta)) return;
  }
  State st{bytes};
  has_format = D::bool_(st);
  if (has_format) Decode::read_format<Decode::Keep>(st, format);
  has_meta = D::bool_(st);
  if (has_meta) Decode::read_meta<Decode::Keep>(st, meta);
}

bool detail::stored_texts_of(std::string_view bytes, stored_texts& out) noexcept {
  if constexpr (std::endian::native != std::endian::little) return false;
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  Decode::Quick_check walk{base, base + bytes.size()};
  // As meta_to_year, keeping the texts.
  if (walk.small(1)) {
    walk.record(7);
    walk.text();
    for (int i = 0; i < 3; ++i) walk.upto(INT_MAX);
    walk.skip(16);
    walk.nat();
  }
  out.has_meta = walk.small(1);
  if (!out.has_meta) return walk.ok;
  walk.record(13);
  walk.small(1);
  out.artist = walk.view();
  out.title = walk.view();
  out.track = walk.view();
  walk.text();  // disc
  out.aartist = walk.view();
  out.album = walk.view();
  out.year = walk.int_upto(INT_MAX);
  out.date = walk.view();
  out.label = walk.view();
  out.country = walk.view();
  return walk.ok;
}

std::optional<int> detail::stored_year(std::string_view bytes) noexcept {
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  Decode::Quick_check walk{base, base + bytes.size()};
  const bool has_meta = walk.meta_to_year();
  if (!walk.ok || !has_meta) return std::nullopt;
  const std::uint64_t year = walk.nat();
  if (!walk.ok || year > INT_MAX) return std::nullopt;
  return static_cast<int>(year);
}

}  // namespace Data
