// The library's files in the data directory: "library.bin" (the scanned tree), "browser.conf"
// (the fold flags) and "browser/<escaped path>.conf" (a folder's pane settings), with a
// viewlist's own ".m3v" file; and their text forms.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "file.hpp"
#include "library.hpp"
#include "storage.hpp"

namespace Library {

namespace File = Audio_file::File;
namespace TP = Text::Print;
namespace TR = Text::Parse;

namespace {

// Runs f; a failing file operation is logged with the message and reported as that error.
template <class F>
std::optional<std::string> io_guard(std::string_view message, F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const File::System_error& e) {
    Storage::log_exn("file", e, message);
    return std::string(e.what());
  } catch (const File::File_error& e) {
    Storage::log_exn("file", e, message);
    return std::string(e.what());
  }
}


std::uint64_t fnv1a(std::string_view s) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Longer escaped names are cut and made unique again by a hash of the whole path: the file
// system takes at most 255 bytes per name, and ".conf" follows.
constexpr std::size_t max_name = 250;
constexpr std::size_t kept_prefix = 200;

}  // namespace

// =============================================================================================
// "library.bin"

void save_db(library& lib) {
  std::lock_guard lock(lib.save_lock);
  if (!lib.scan.dirty.exchange(false)) return;
  bool saved = false;
  try {
    // Encoded before the file is opened; a change made meanwhile set dirty again and goes into
    // the next save.
    std::string bytes = Bin::encode(Data::Encode::dir(), *root(lib));
    saved = Storage::save_string(db_file, [&bytes] { return std::move(bytes); });
  } catch (...) {
    lib.scan.dirty = true;
    throw;
  }
  if (!saved) lib.scan.dirty = true;
}

void load_db(library& lib) {
  std::shared_ptr<Data::dir> decoded;
  auto views_of = [&lib](const std::string& path) { return make_views_for(lib, path); };
  // Kept for recovery under the first free name, and the empty library explained.
  auto reject = [](const std::exception& e) {
    Storage::log_exn("parse", e, "while loading library.bin");
    Storage::set_aside(db_file, Storage::describe(e));
  };
  try {
    Storage::load_string(db_file, [&](std::string bytes) {
      decoded = Bin::decode(Data::Decode::dir(views_of), std::move(bytes));
      // Everything below hangs off the root: a file whose top record is another folder is as
      // broken as one that ends early.
      if (!decoded->path.empty() || decoded->parent) throw Bin::Decode::Decode_error(0);
    });
  } catch (const Bin::Decode::Decode_error& e) {
    reject(e);
    return;
  } catch (const std::logic_error& e) {
    reject(e);
    return;
  }
  if (decoded) lib.root.store(std::move(decoded));
}

// =============================================================================================
// "browser.conf"

void save_browser(library& lib) {
  auto all = root(lib);
  Storage::save_string(browser_file, [&] { return Text::print(Print::browse(*all)); });
}

void load_browser(library& lib) {
  Storage::load_string_opt(browser_file, [&](std::string text) {
    std::unordered_map<std::string, bool> folds;
    try {
      for (auto& [path, fold] : Parse::browse(Text::parse(text))) folds.emplace(path, fold);
    } catch (const Text::Syntax_error& e) {
      Storage::log_exn("parse", e, "while loading browser state");
      Storage::set_aside(browser_file, Storage::describe(e));
      return;
    } catch (const Text::Type_error& e) {
      Storage::log_exn("parse", e, "while loading browser state");
      Storage::set_aside(browser_file, Storage::describe(e));
      return;
    }
    Data::iter_dir(
        [&folds](const std::shared_ptr<Data::dir>& d) {
          auto found = folds.find(d->path.str());
          if (found == folds.end()) return;
          if (auto v = d->views()) v->fold = found->second;
        },
        root(lib));
  });
}

// =============================================================================================
// Per-folder view files

std::string escape_dir_name(std::string_view path) {
  if (path.empty()) return "%2f";  // the root "All"
  // A library folder at the file-system root: no normalised path gives two separators in a row.
  if (path == File::dir_sep) return "%2f%2f";
  std::string name;
  name.reserve(path.size() + path.size() / 4);
  for (char c : path) {
    if (c == '%') name += "%%";
    else if (c == ':') name += "%3a";
    else if (c == '/') name += "%2f";
    else name += c;
  }
  if (name.size() <= max_name) return name;
  std::size_t cut = kept_prefix;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(path)));
  return name.substr(0, cut) + "~" + hash;
}

std::string dir_name(const Data::dir& d) {
  io_guard("while making the folder browser",
           [] { Storage::make_dir(Storage::path(browser_dir)); });
  return File::concat(browser_dir, escape_dir_name(d.path)) + ".conf";
}

namespace {

using file_texts = std::map<std::string, deferred_save>;

// What save_dir writes for a folder, by file: the views file and, for a viewlist whose search
// parses, its ".m3v". A half-typed query must not replace the user's saved one; the views file
// keeps the text.
file_texts dir_files(library& lib, const Data::dir& d) {
  file_texts files;
  auto v = d.views();
  if (!v) return files;
  files.emplace(dir_name(d), deferred_save{false, Text::print(Print::views(false, *v))});
  if (!Data::is_viewlist(d) || !Query::parse_query(v->search).ok) return files;
  // Nor the empty text that stands in for a file that could not be read; a query the user
  // typed since then is theirs to keep, and is written. Decided here, on the main thread, as
  // the saver may do the writing.
  if (v->search.empty() && lib.unread_viewlists.contains(d.path.str())) return files;
  lib.unread_viewlists.erase(d.path.str());
  files.emplace(d.path, deferred_save{true, v->search});
  return files;
}

void write_files(library& lib, const file_texts& files) {
  for (const auto& entry : files) {
    const std::string& name = entry.first;
    const deferred_save& file = entry.second;
    if (!file.user_file) {
      Storage::save_string(name, [&file] { return file.text; });
      continue;
    }
    if (io_guard("writing viewlist " + name,
                 [&] { File::save_safe(File::Mode::Text, name, file.text); }))
      error(lib, "Cannot write viewlist " + name);
  }
}

// Takes the named files out of the saver's list; the caller holds deferred_lock.
file_texts take_deferred(library& lib, std::initializer_list<std::string> names) {
  file_texts taken;
  std::lock_guard lock(lib.scan.saver_mutex);
  for (const std::string& name : names)
    if (auto found = lib.scan.deferred_saves.extract(name)) taken.insert(std::move(found));
  return taken;
}

}  // namespace

void save_dir(library& lib, const Data::dir& d) {
  // One writer per file at a time (two would trade each other's ".new" files); this text is
  // newer than any the saver still holds for the folder.
  std::lock_guard writing(lib.scan.deferred_lock);
  take_deferred(lib, {dir_name(d), d.path.str()});
  write_files(lib, dir_files(lib, d));
}

void save_dir_later(library& lib, const Data::dir& d) {
  file_texts files = dir_files(lib, d);
  {
    std::lock_guard lock(lib.scan.saver_mutex);
    if (!lib.scan.stopping) {
      for (auto& [name, file] : files)
        lib.scan.deferred_saves.insert_or_assign(name, std::move(file));
      files.clear();
    }
  }
  // After stop the saver has written its last files: these are written here.
  write_files(lib, files);
  lib.scan.saver_cond.notify_all();
}

void write_deferred(library& lib) {
  std::lock_guard writing(lib.scan.deferred_lock);
  file_texts files;
  {
    std::lock_guard lock(lib.scan.saver_mutex);
    files.swap(lib.scan.deferred_saves);
  }
  write_files(lib, files);
}

void load_dir(library& lib, Data::dir& d) {
  {
    // What the search field saved last is what the folder shows.
    std::lock_guard writing(lib.scan.deferred_lock);
    write_files(lib, take_deferred(lib, {dir_name(d), d.path.str()}));
  }
  d.set_views(make_views_for(lib, d.path.str()));
  Storage::load_string_opt(dir_name(d), [&](std::string text) {
    const std::string message = "while loading view state for " + d.path;
    try {
      Parse::dir(d, Text::parse(text));
    } catch (const Text::Syntax_error& e) {
      Storage::log_exn("parse", e, message);
      Storage::set_aside(dir_name(d), Storage::describe(e));
    } catch (const Text::Type_error& e) {
      Storage::log_exn("parse", e, message);
      Storage::set_aside(dir_name(d), Storage::describe(e));
    }
  });
  if (!Data::is_viewlist(d)) return;
  auto v = d.views();
  const std::string unreadable = "Cannot read viewlist " + d.path;
  std::string text;
  if (io_guard("reading viewlist " + d.path, [&] { text = File::load(File::Mode::Text, d.path.str()); })) {
    d.set_error(unreadable);
    error(lib, unreadable);
    text.clear();
    lib.unread_viewlists.insert(d.path.str());
  } else {
    if (d.error() == unreadable) d.set_error("");
    lib.unread_viewlists.erase(d.path.str());
  }
  v->search = std::move(text);
  v->query.reset();
}

void note_playlist_file(library& lib, const std::string& path) {
  std::optional<File::Status> now;
  try {
    now = File::stat(path);
  } catch (const File::System_error&) {
  }
  std::lock_guard lock(lib.playlist_files_mutex);
  if (now)
    lib.playlist_files.insert_or_assign(path, *now);
  else
    lib.playlist_files.erase(path);
}

bool playlist_file_changed(library& lib, const std::string& path) {
  std::optional<File::Status> noted;
  {
    std::lock_guard lock(lib.playlist_files_mutex);
    if (auto it = lib.playlist_files.find(path); it != lib.playlist_files.end()) noted = it->second;
  }
  if (!noted) return false;
  try {
    const File::Status now = File::stat(path);
    return now.size != noted->size || now.mtime != noted->mtime || now.inode != noted->inode ||
           now.device != noted->device;
  } catch (const File::System_error&) {
    return false;
  }
}

void delete_dir(library& lib, const Data::dir& d) {
  std::lock_guard writing(lib.scan.deferred_lock);
  take_deferred(lib, {dir_name(d)});
  Storage::delete_(dir_name(d));
}

// =============================================================================================
// Text forms

namespace {

const std::array<std::pair<std::string_view, display>, 2> display_names{{
    {"table", display::Table},
    {"grid", display::Grid},
}};

const std::array<std::pair<std::string_view, Data::order>, 2> order_names{{
    {"asc", Data::order::Asc},
    {"desc", Data::order::Desc},
}};

// Widths and divider sizes: natural numbers that fit an int.
int natural(const Text::value& v) {
  const std::int64_t n = TR::nat(v);
  if (n > INT_MAX) throw Text::Type_error();
  return static_cast<int>(n);
}

template <std::size_t N>
Data::attr attr_among(const std::array<Data::attr, N>& accepted, const Text::value& v) {
  const Data::attr a = Parse::any_attr(v);
  for (Data::attr x : accepted)
    if (x == a) return a;
  throw Text::Type_error();
}

}  // namespace

namespace Print {

Text::value any_attr(Data::attr a) { return TP::string(info_of_attr(a).code); }
Text::value display(Library::display d) { return TP::enum_(display_names, d); }
Text::value order(Data::order o) { return TP::enum_(order_names, o); }

Text::value view(const Library::view& v) {
  return TP::record(Text::fields{
      {"shown", TP::option(Print::display, v.shown)},
      {"columns", TP::list(TP::pair(Print::any_attr, TP::nat), v.columns)},
      {"sort", TP::list(TP::pair(Print::any_attr, Print::order), v.sort)},
  });
}

Text::value views(bool full, const Library::views& v) {
  Text::fields f{
      {"search", TP::string(v.search)},
      {"fold", TP::bool_(v.fold)},
      {"custom", TP::bool_(v.custom)},
  };
  if (full || v.custom) {
    f.emplace_back("div_w", TP::nat(v.div_w));
    f.emplace_back("div_h", TP::nat(v.div_h));
    f.emplace_back("artists", Print::view(v.artists));
    f.emplace_back("albums", Print::view(v.albums));
    f.emplace_back("tracks", Print::view(v.tracks));
  }
  return TP::record(std::move(f));
}

Text::value dir(const Data::dir& d) {
  auto v = d.views();
  return views(false, v ? *v : *make_views());
}

Text::value browse(const Data::dir& all) {
  Text::fields f;
  auto add = [&f](const Data::dir& d) {
    auto v = d.views();
    f.emplace_back(d.path, TP::bool_(v ? v->fold : true));
  };
  add(all);
  Data::dir_array roots = all.children();  // kept: the range would not keep it
  for (const auto& child : *roots)
    Data::iter_dir([&add](const std::shared_ptr<Data::dir>& d) { add(*d); }, child);
  return TP::record(std::move(f));
}

}  // namespace Print

namespace Parse {

Data::attr any_attr(const Text::value& v) {
  const std::string code = TR::string(v);
  for (const auto& row : attr_table)
    if (row.code == code) return row.attr;
  throw Text::Type_error();
}

Data::attr artist_attr(const Text::value& v) { return attr_among(Data::artist_attrs, v); }
Data::attr album_attr(const Text::value& v) { return attr_among(Data::album_attrs, v); }
Data::attr track_attr(const Text::value& v) { return attr_among(Data::track_attrs, v); }

Library::display display(const Text::value& v) { return TR::enum_(display_names, v); }
Data::order order(const Text::value& v) { return TR::enum_(order_names, v); }

Library::view view(attr_reader attr, const Text::value& v) {
  return TR::record(
      [attr](const Text::fields& r) {
        return make_view(TR::option(Parse::display, TR::at(r, "shown")),
                         TR::list(TR::pair(attr, natural), TR::at(r, "columns")),
                         TR::list(TR::pair(attr, Parse::order), TR::at(r, "sort")));
      },
      v);
}

std::shared_ptr<Library::views> views(const Text::fields& r) {
  auto v = std::make_shared<Library::views>();
  v->tracks = view(track_attr, TR::at(r, "tracks"));
  v->albums = view(album_attr, TR::at(r, "albums"));
  v->artists = view(artist_attr, TR::at(r, "artists"));
  v->div_h = natural(TR::at(r, "div_h"));
  v->div_w = natural(TR::at(r, "div_w"));
  v->fold = TR::bool_(TR::at(r, "fold"));
  v->custom = TR::default_(true, TR::bool_, TR::find(r, "custom"));
  v->search = TR::default_(std::string(), TR::string, TR::find(r, "search"));
  return v;
}

void views_noncustom(Library::views& v, const Text::fields& r) {
  TR::apply(TR::find(r, "search"), TR::string, [&v](std::string s) {
    v.search = std::move(s);
    v.query.reset();
  });
  TR::update(r, "fold", v.fold, TR::bool_);
  TR::update(r, "custom", v.custom, TR::bool_);
}

void dir(Data::dir& d, const Text::value& value) {
  TR::record(
      [&d](const Text::fields& r) {
        auto v = d.views();
        if (!v) {
          v = make_views();
          d.set_views(v);
        }
        views_noncustom(*v, r);
        if (v->custom) d.set_views(views(r));
      },
      value);
}

std::vector<std::pair<std::string, bool>> browse(const Text::value& v) {
  return TR::map(TR::bool_, v);
}

}  // namespace Parse

}  // namespace Library
