// The binary forms of the library records: what "library.bin" holds.
#include <climits>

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

void write_track(const std::string& path, const detail::track_fields& fields, Buffer& b) {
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

// The records read into place: a library holds a hundred thousand of each.
void read_format(State& st, Audio_file::Format::format& f) {
  D::record([&f](std::int64_t fields, State& st) {
    expect_fields(fields, 7, st);
    D::string_into(st, f.codec);
    f.channels = static_cast<int>(int_nat(st));
    f.depth = static_cast<int>(int_nat(st));
    f.rate = static_cast<int>(int_nat(st));
    f.bitrate = D::float_(st);
    f.time = D::float_(st);
    f.size = D::nat(st);
  })(st);
}

void read_meta(State& st, Audio_file::Meta::meta& m) {
  D::record([&m](std::int64_t fields, State& st) {
    expect_fields(fields, 13, st);
    m.loaded = D::bool_(st);
    D::string_into(st, m.artist);
    D::string_into(st, m.title);
    D::string_into(st, m.track);
    D::string_into(st, m.disc);
    D::string_into(st, m.aartist);
    D::string_into(st, m.album);
    m.year = static_cast<int>(int_nat(st));
    D::string_into(st, m.date);
    D::string_into(st, m.label);
    D::string_into(st, m.country);
    m.length = D::float_(st);
    m.rating = static_cast<int>(D::num(0, 5)(st));
    detail::derive_meta(m);
  })(st);
}

}  // namespace

Audio_file::Format::format format(State& st) {
  Audio_file::Format::format f;
  read_format(st, f);
  return f;
}

Audio_file::Meta::meta meta(State& st) {
  Audio_file::Meta::meta m;
  read_meta(st, m);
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

}  // namespace

std::shared_ptr<Data::track> track(State& st) {
  return D::record([](std::int64_t fields, State& st) {
    expect_fields(fields, 5, st);
    auto t = make_track(D::string(st));
    *t->file = Decode::file(st);
    auto parts = std::make_shared<track_parts>();
    const bool has_format = D::bool_(st);
    if (has_format) read_format(st, parts->format);
    const bool has_meta = D::bool_(st);
    if (has_meta) read_meta(st, parts->meta);
    if (has_format) t->set_format(format_ptr(parts, &parts->format));
    if (has_meta) t->set_meta(meta_ptr(parts, &parts->meta));
    t->status = Decode::status(st);
    return t;
  })(st);
}

namespace {

struct Dir_decoder {
  views_of_path views_of;

  std::shared_ptr<Data::dir> operator()(State& st) const {
    const detail::zone_pin zone;
    return D::record([this](std::int64_t fields, State& st) {
      expect_fields(fields, 7, st);
      std::string path = D::string(st);
      std::optional<std::string> parent = D::option(D::string)(st);
      const std::optional<std::int64_t> nest = D::option(int_nat)(st);
      std::string name = D::string(st);
      dir_array children = D::iarray([this](State& st) { return (*this)(st); })(st);
      track_array tracks = D::iarray(Decode::track)(st);
      std::string error = D::string(st);
      // Children first: a folder's views are made once its whole record has been read.
      auto views = views_of ? views_of(path) : nullptr;
      auto d = make_dir(std::move(path), std::move(parent), nest ? static_cast<int>(*nest) : -1,
                        std::move(views));
      d->set_name(std::move(name));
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

}  // namespace Data
