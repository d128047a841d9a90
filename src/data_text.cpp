// The text forms of the library records, in the value format of the ".conf" files.
#include <utility>

#include "data.hpp"
#include "text.hpp"

namespace Data {

namespace TP = Text::Print;
namespace TR = Text::Parse;

namespace {

// An integer field held as int: a value beyond that range is of the wrong shape.
int int_field(std::int64_t x) {
  if (!std::in_range<int>(x)) throw Text::Type_error();
  return static_cast<int>(x);
}

}  // namespace

// =============================================================================================
// Print

namespace Print {

// Used in both directions, by Print::status and Parse::status: renaming an entry makes texts
// written with the old name unreadable.
const std::array<std::pair<std::string_view, Data::status>, 5> status_names{{
    {"undet", Data::status::Undet},
    {"predet", Data::status::Predet},
    {"det", Data::status::Det},
    {"invalid", Data::status::Invalid},
    {"absent", Data::status::Absent},
}};

Text::value status(Data::status s) { return TP::enum_(status_names, s); }

// The three facts are loaded one by one, so a concurrent update can leave old and new values side
// by side in the record.
Text::value file(const Data::file& f) {
  return TP::record({{"size", TP::nat(f.size.load())},
                     {"time", TP::float_(f.time.load())},
                     {"age", TP::float_(f.age.load())}});
}

// The keys must stay the same as those Parse::format looks up.
Text::value format(const Audio_file::Format::format& f) {
  return TP::record({{"codec", TP::string(f.codec)},
                     {"channels", TP::nat(f.channels)},
                     {"depth", TP::nat(f.depth)},
                     {"rate", TP::nat(f.rate)},
                     {"bitrate", TP::float_(f.bitrate)},
                     {"time", TP::float_(f.time)},
                     {"size", TP::nat(f.size)}});
}

// Writes just the fields that Parse::meta reads back; whatever detail::derive_meta works out from
// them is not printed but made again on reading.
Text::value meta(const Audio_file::Meta::meta& m) {
  return TP::record({{"loaded", TP::bool_(m.loaded)},
                     {"artist", TP::string(m.artist)},
                     {"title", TP::string(m.title)},
                     {"track", TP::string(m.track)},
                     {"disc", TP::string(m.disc)},
                     {"aartist", TP::string(m.aartist)},
                     {"album", TP::string(m.album)},
                     {"year", TP::nat(m.year)},
                     {"date", TP::string(m.date)},
                     {"label", TP::string(m.label)},
                     {"country", TP::string(m.country)},
                     {"length", TP::float_(m.length)},
                     {"rating", TP::int_(m.rating)}});
}

namespace {

// A missing format or meta is written as unit rather than left out, so the record has the same
// five keys for every track.
Text::value print_track(std::string_view path, const detail::track_fields& fields) {
  return TP::record({{"path", TP::string(path)},
                     {"file", Print::file(fields.file)},
                     {"format", fields.format ? Print::format(*fields.format) : TP::unit()},
                     {"meta", fields.meta ? Print::meta(*fields.meta) : TP::unit()},
                     {"status", Print::status(fields.status)}});
}

// A folder at level L (the root is 1) has its record at text depth 2(L - 1) and its tracks' file,
// format and tag records at 2L + 1, which the parser takes up to max_depth - 1: folders this deep
// are written without their sub-folders, so that every printed tree parses.
constexpr int max_dir_levels = (Text::max_depth - 1) / 2;

// As a check of the limit, a Text::max_depth of 100 would give 49 levels: the records inside the
// tracks of level 49 lie at depth 2 * 49 + 1 = 99, the last the parser takes, while level 50 would
// need 101.
Text::value dir_tree(const Data::dir& d, int level) {
  const track_array tracks = detail::stored_tracks(d);
  static const std::vector<std::shared_ptr<Data::dir>> none;
  // Null both for a folder without a children list and for one at the depth limit; either way an
  // empty list is printed, so the text does not show that sub-folders were left out.
  const dir_array children = level < max_dir_levels ? d.children() : nullptr;
  const auto child = [level](const auto& c) { return dir_tree(*c, level + 1); };
  const auto track = [](const auto& t) {
    return print_track(t->path, detail::tree_fields(*t, "Data::Print::dir"));
  };
  return TP::record(
      {{"path", TP::string(d.path)},
       {"parent", d.parent ? TP::string(*d.parent) : TP::unit()},
       {"nest", TP::int_(d.nest)},
       {"name", TP::string(d.name())},
       {"children", TP::list(child, children ? *children : none)},
       {"tracks", TP::list(track, *tracks)},
       {"error", TP::string(d.error())}});
}

// Levels count from the folder handed in, not from the top of the library: a sub-folder printed on
// its own gets the full depth.
Text::value root_tree(const Data::dir& d) { return dir_tree(d, 1); }

}  // namespace

Text::value track(const Data::track& t) {
  return print_track(t.path, detail::stored_fields(t, "Data::Print::track"));
}

dir_printer dir() { return root_tree; }

}  // namespace Print

// =============================================================================================
// Parse

namespace Parse {

Data::status status(const Text::value& v) { return TR::enum_(Print::status_names, v); }

Data::file file(const Text::value& v) {
  return TR::record(
      [](const Text::fields& r) {
        const std::int64_t size = TR::nat(TR::at(r, "size"));
        const double time = TR::float_(TR::at(r, "time"));
        const double age = TR::float_(TR::at(r, "age"));
        return Data::file(size, time, age);
      },
      v);
}

Audio_file::Format::format format(const Text::value& v) {
  return TR::record(
      [](const Text::fields& r) {
        Audio_file::Format::format f;
        f.codec = TR::string(TR::at(r, "codec"));
        // The parser yields 64-bit naturals, so the fields held as int pass through int_field:
        // 3000000000 is a valid natural but exceeds 2147483647 and throws Type_error. The size
        // below is 64-bit and needs no such check.
        f.channels = int_field(TR::nat(TR::at(r, "channels")));
        f.depth = int_field(TR::nat(TR::at(r, "depth")));
        f.rate = int_field(TR::nat(TR::at(r, "rate")));
        f.bitrate = TR::float_(TR::at(r, "bitrate"));
        f.time = TR::float_(TR::at(r, "time"));
        f.size = TR::nat(TR::at(r, "size"));
        return f;
      },
      v);
}

Audio_file::Meta::meta meta(const Text::value& v) {
  namespace Meta = Audio_file::Meta;
  return TR::record(
      [](const Text::fields& r) {
        Meta::meta m;
        m.loaded = TR::bool_(TR::at(r, "loaded"));
        m.artist = TR::string(TR::at(r, "artist"));
        m.title = TR::string(TR::at(r, "title"));
        m.track = TR::string(TR::at(r, "track"));
        m.disc = TR::string(TR::at(r, "disc"));
        m.aartist = TR::string(TR::at(r, "aartist"));
        m.album = TR::string(TR::at(r, "album"));
        m.year = int_field(TR::nat(TR::at(r, "year")));
        m.date = TR::string(TR::at(r, "date"));
        m.label = TR::string(TR::at(r, "label"));
        m.country = TR::string(TR::at(r, "country"));
        m.length = TR::float_(TR::at(r, "length"));
        // The same range, 0 to 5, that the binary reader accepts; the printer does not check it,
        // so a rating outside it would print but not parse.
        m.rating = TR::num<int>(0, 5, TR::at(r, "rating"));
        // Has to come after the fields are set, since it works from them; the binary readers also
        // call it last.
        detail::derive_meta(m);
        return m;
      },
      v);
}

std::shared_ptr<Data::track> track(const Text::value& v) {
  return TR::record(
      [](const Text::fields& r) {
        auto t = make_track(TR::string(TR::at(r, "path")));
        *t->file = Parse::file(TR::at(r, "file"));
        // When the text holds no format, the setter is not called and the track stays as
        // make_track left it; the same goes for the meta below. A record that is there is moved
        // into a shared const object, which cannot be changed through the track's pointer
        // afterwards.
        if (auto f = TR::option(Parse::format, TR::at(r, "format")))
          t->set_format(std::make_shared<const Audio_file::Format::format>(std::move(*f)));
        if (auto m = TR::option(Parse::meta, TR::at(r, "meta")))
          t->set_meta(std::make_shared<const Audio_file::Meta::meta>(std::move(*m)));
        t->status = Parse::status(TR::at(r, "status"));
        return t;
      },
      v);
}

namespace {

// Reads a folder and, by calling itself, its sub-folders. Being an object rather than a plain
// function, it carries make_views down to every level.
struct Dir_reader {
  // May be empty: the folders are then made with null views.
  std::function<std::shared_ptr<Library::views>()> make_views;

  std::shared_ptr<Data::dir> operator()(const Text::value& v) const {
    // Called once for each folder before its record is read, so a parent's views are made before
    // those of its sub-folders. The binary decoder does it the other way round, children first, so
    // make_views must not rely on one order for both forms.
    auto views = make_views ? make_views() : nullptr;
    return TR::record(
        [&](const Text::fields& r) {
          std::string path = TR::string(TR::at(r, "path"));
          std::optional<std::string> parent = TR::option(TR::string, TR::at(r, "parent"));
          // Read as a signed integer because -1 is a legal value here, printed as it stands; the
          // binary form stores it as an absent option instead.
          const int nest = int_field(TR::int_(TR::at(r, "nest")));
          std::string name = TR::string(TR::at(r, "name"));
          auto children = TR::list([this](const Text::value& c) { return (*this)(c); },
                                   TR::at(r, "children"));
          auto tracks = TR::list(Parse::track, TR::at(r, "tracks"));
          std::string error = TR::string(TR::at(r, "error"));
          // Made only after all the fields have been read: a field of the wrong shape throws
          // before this folder exists, so no half-filled folder gets out. The name read from the
          // text is set separately, as make_dir does not take one.
          auto d = make_dir(std::move(path), std::move(parent), nest, std::move(views));
          d->set_name(std::move(name));
          d->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
              std::move(children)));
          d->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(
              std::move(tracks)));
          d->set_error(std::move(error));
          return d;
        },
        v);
  }
};

}  // namespace

// The reader keeps make_views for as long as it lives, so whatever that function refers to must
// outlive the reader and its copies.
dir_reader dir(std::function<std::shared_ptr<Library::views>()> make_views) {
  return Dir_reader{std::move(make_views)};
}

}  // namespace Parse

}  // namespace Data
