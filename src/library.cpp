// The library record, the pane settings and their defaults, the attribute table, the lookups in
// the tree and the invariant check.
#include "library.hpp"

#include <stdexcept>

#include "file.hpp"
#include "query.hpp"
#include "track.hpp"

namespace Library {

using Data::attr;
using Data::order;

// =============================================================================================
// [Views]

view make_view(std::optional<display> shown, std::vector<column> columns, Data::sorting sort) {
  return view{shown, std::move(columns), std::move(sort)};
}

view copy_view(const view& v) { return make_view(v.shown, v.columns, v.sort); }

namespace {

// Takes the columns and sort of v but drops its shown value, so a pane whose default is hidden
// becomes visible without a second copy of its column list.
view shown_as_table(const view& v) { return make_view(display::Table, v.columns, v.sort); }

std::vector<column> with_pos(const std::vector<column>& columns) {
  std::vector<column> out{{attr::Pos, 20}};
  out.insert(out.end(), columns.begin(), columns.end());
  return out;
}

// The artists and albums panes keep the defaults that make_views gives them. The tracks view is
// the one part in which the album and playlist defaults differ from a plain folder's.
std::shared_ptr<views> views_with_tracks(const view& tracks) {
  auto v = make_views();
  v->tracks = copy_view(tracks);
  return v;
}

// The root starts unfolded because ok() reports a folded root as a violation. Its tracks view
// needs no change here, as tracks_default_view is already shown as a table.
std::shared_ptr<views> root_views() {
  auto v = make_views();
  v->fold = false;
  v->artists = shown_as_table(artists_default_view);
  v->albums = shown_as_table(albums_default_view);
  return v;
}

}  // namespace

const view artists_default_view = make_view(
    std::nullopt, {{attr::Artist, 150}, {attr::Albums, 20}, {attr::Tracks, 20}},
    {{attr::Artist, order::Asc}});

const view albums_default_view = make_view(
    std::nullopt,
    {{attr::Cover, 30}, {attr::FileTime, 110}, {attr::Rating, 30}, {attr::AlbumArtist, 150},
     {attr::AlbumTitle, 180}, {attr::Length, 30}, {attr::Tracks, 20}, {attr::Date, 60},
     {attr::Country, 50}, {attr::Label, 50}, {attr::Codec, 30}, {attr::Rate, 50},
     {attr::FileSize, 50}, {attr::FilePath, 400}},
    {{attr::AlbumArtist, order::Asc}, {attr::AlbumTitle, order::Asc}, {attr::Codec, order::Asc}});

const view tracks_default_view = make_view(
    display::Table,
    {{attr::Cover, 30}, {attr::FileTime, 70}, {attr::Rating, 30}, {attr::Artist, 150},
     {attr::Title, 180}, {attr::Length, 30}, {attr::AlbumArtist, 100}, {attr::AlbumTitle, 150},
     {attr::DiscTrack, 20}, {attr::Date, 60}, {attr::Country, 50}, {attr::Label, 50},
     {attr::Codec, 30}, {attr::Rate, 50}, {attr::FileSize, 50}, {attr::FilePath, 400}},
    {{attr::Artist, order::Asc}, {attr::Title, order::Asc}, {attr::Codec, order::Asc}});

const view album_tracks_view = make_view(
    display::Table,
    {{attr::Cover, 30}, {attr::DiscTrack, 20}, {attr::Rating, 30}, {attr::Artist, 150},
     {attr::Title, 180}, {attr::Length, 30}, {attr::AlbumArtist, 100}, {attr::AlbumTitle, 150},
     {attr::Date, 60}, {attr::Country, 50}, {attr::Label, 50}, {attr::Codec, 30},
     {attr::Rate, 50}, {attr::FileSize, 50}, {attr::FileTime, 70}, {attr::FilePath, 400}},
    {{attr::DiscTrack, order::Asc}});

// Globals of one source file are initialised from top to bottom, so this line has to stay below
// tracks_default_view; above it, the columns would be copied from a view not yet built.
const std::vector<column> playlist_columns = with_pos(tracks_default_view.columns);

const view playlist_tracks_view =
    make_view(display::Table, playlist_columns, {{attr::Pos, order::Asc}});

std::shared_ptr<views> make_views() {
  auto v = std::make_shared<views>();
  v->artists = copy_view(artists_default_view);
  v->albums = copy_view(albums_default_view);
  v->tracks = copy_view(tracks_default_view);
  return v;
}

// Search, query, fold and custom are not copied and keep the values a new record starts with. A
// source with fold false therefore still gives a folded copy.
std::shared_ptr<views> copy_views(const views& v) {
  auto c = std::make_shared<views>();
  c->div_w = v.div_w;
  c->div_h = v.div_h;
  c->artists = copy_view(v.artists);
  c->albums = copy_view(v.albums);
  c->tracks = copy_view(v.tracks);
  return c;
}

// These four run the helpers above during program start, and those read the default views, so they
// must stay below all of the view constants.
const std::shared_ptr<views> root_default_views = root_views();
const std::shared_ptr<views> dir_default_views = make_views();
const std::shared_ptr<views> album_default_views = views_with_tracks(album_tracks_view);
const std::shared_ptr<views> playlist_default_views = views_with_tracks(playlist_tracks_view);

// The root gets the shared record itself, so a change made through it shows wherever
// root_default_views is used. The other paths get a copy, which keeps one folder's settings from
// leaking into the library's default. The pointer returned by load() lives until the copy is
// finished, even if another thread replaces the default meanwhile.
std::shared_ptr<views> make_views_for(const library& lib, const std::string& path) {
  if (path.empty()) return root_default_views;
  if (Data::is_playlist_path(path) || Data::is_viewlist_path(path))
    return copy_views(*lib.views_playlist_default.load());
  if (Data::is_album_path(path)) return copy_views(*lib.views_album_default.load());
  return copy_views(*lib.views_dir_default.load());
}

// =============================================================================================
// [Attributes]

const std::array<attr_info, Data::attr_count> attr_table{{
    {attr::Pos, "POS", "#   ", align::Right},
    {attr::FileExists, "EXS", "File Exists", align::Left},
    {attr::FilePath, "PTH", "File Path", align::Left},
    {attr::FileDir, "DIR", "File Location", align::Left},
    {attr::FileName, "NAM", "File Name", align::Left},
    {attr::FileExt, "EXT", "File Extension", align::Left},
    {attr::FileSize, "SIZ", "File Size", align::Right},
    {attr::FileTime, "TIM", "File Date", align::Left},
    {attr::Codec, "COD", "Format", align::Left},
    {attr::Channels, "CHA", "Channels", align::Left},
    {attr::Depth, "DEP", "Bit Depth", align::Right},
    {attr::SampleRate, "KHZ", "Sample Rate", align::Right},
    {attr::BitRate, "BPS", "Bit Rate", align::Right},
    {attr::Rate, "RES", "Rate", align::Right},
    {attr::Artist, "ART", "Artist", align::Left},
    {attr::Title, "TIT", "Title", align::Left},
    {attr::Length, "LEN", "Length", align::Right},
    {attr::Rating, "RAT", "Rating", align::Left},
    {attr::AlbumArtist, "ALA", "Album Artist", align::Left},
    {attr::AlbumTitle, "ALB", "Album Title", align::Left},
    {attr::Track, "TRK", "Track", align::Right},
    {attr::Tracks, "TRS", "Tracks", align::Right},
    {attr::Disc, "DSC", "Disc", align::Right},
    {attr::Discs, "DSS", "Discs", align::Right},
    {attr::DiscTrack, "DTR", "Track", align::Right},
    {attr::Albums, "ALS", "Albums", align::Right},
    {attr::Date, "DAT", "Date", align::Left},
    {attr::Year, "YER", "Year", align::Left},
    {attr::Label, "LAB", "Label", align::Left},
    {attr::Country, "CTY", "Country", align::Left},
    {attr::Cover, "COV", "Cover", align::Left},
    {attr::True, "TRU", "", align::Left},
    {attr::False, "FLS", "", align::Left},
    {attr::Now, "NOW", "", align::Left},
    {attr::Random, "RND", "", align::Left},
}};

namespace {

constexpr bool is_query_constant(attr a) noexcept {
  return a == attr::True || a == attr::False || a == attr::Now || a == attr::Random;
}

// Row of each attribute by its enumerator.
const std::array<const attr_info*, Data::attr_count> attr_rows = [] {
  // Filled by enumerator value, so lookups do not depend on the order of attr_table. Each
  // attribute needs its own row there: one left out keeps a null slot here, and the
  // value-initialised row that then pads the table overwrites slot 0.
  std::array<const attr_info*, Data::attr_count> rows{};
  for (const auto& row : attr_table) rows[static_cast<std::size_t>(row.attr)] = &row;
  return rows;
}();

}  // namespace

// There is no range or null check, so the argument must be an attribute that has a row in
// attr_table.
const attr_info& info_of_attr(attr a) noexcept { return *attr_rows[static_cast<std::size_t>(a)]; }

// Query constants have rows in the table for their codes, but their titles are empty and they are
// never columns, so asking for their title or alignment is treated as a programming error.
std::pair<std::string, align> attr_prop(attr a) {
  if (is_query_constant(a))
    throw std::logic_error("Library.attr_prop: " + std::string(info_of_attr(a).code) +
                           " is a query constant");
  const attr_info& row = info_of_attr(a);
  return {std::string(row.name), row.alignment};
}

// Both shortcuts go through attr_prop and so throw std::logic_error for a query constant as well.
std::string attr_name(attr a) { return attr_prop(a).first; }
align attr_align(attr a) { return attr_prop(a).second; }

// =============================================================================================
// [Record]

library::library(Library::options o)
    : options(std::move(o)),
      covers(std::make_shared<const cover_map>()),
      views_dir_default(dir_default_views),
      views_album_default(album_default_views),
      views_playlist_default(playlist_default_views) {
  // The root is named and stored before any worker starts, because the workers read the tree
  // through this cell.
  auto all = Data::make_dir("", std::nullopt, -1, root_default_views);
  all->set_name("All");
  root.store(std::move(all));
  // When a constructor throws, the destructor of the object does not run. Workers already started
  // would then still be joinable when scan.threads is destroyed, which ends the program through
  // std::terminate, so stop joins them before the exception goes on.
  try {
    make_scan(*this);
    scan.threads.emplace_back([this] { saver(*this); });
  } catch (...) {
    stop(*this);
    throw;
  }
}

// The workers are joined here in the body, before the members are destroyed, since they use the
// queues, mutexes and tables of this record until they end.
library::~library() { stop(*this); }

// =============================================================================================
// [Making and messages]

library make(Library::options o) { return library(std::move(o)); }

// The caller's pointer keeps this root alive even if load_db replaces it meanwhile. Two calls may
// return different roots, so code that needs one consistent tree should hold on to a single
// result.
std::shared_ptr<Data::dir> root(const library& lib) { return lib.root.load(); }

double now(const library& lib) { return lib.options.clock ? lib.options.clock() : Query::now(); }

// The window matters only without a frame function in the options; with one set, w is ignored.
int frame(const library& lib, Api::window w) {
  return lib.options.frame ? lib.options.frame() : Api::Draw::frame(w);
}

// Text and time go into the cell as one value, so a reader never pairs a new message with the time
// of an older one.
void error(library& lib, std::string text) {
  double time = now(lib);
  lib.error.store(timed_error{std::move(text), time});
}

void clear_error(library& lib) {
  timed_error e = lib.error.load();
  e.text.clear();
  lib.error.store(std::move(e));
}

// A failed exchange reloads current, and the loop then compares again, so a later deadline never
// replaces an earlier one. With current 10 and t 7, if another thread stores 5 first, the exchange
// fails, current becomes 5, 7 < 5 is false and 5 stays.
void lower_deadline(library& lib, double t) {
  double current = lib.refresh_deadline.load();
  while (t < current && !lib.refresh_deadline.compare_exchange_weak(current, t)) {
  }
}

// Sets the row only. The check in ok() wants rename_edit.focus to be true exactly while rename
// holds a value, so the two have to be changed together.
void start_rename(library& lib, int row) { lib.rename = row; }

void end_rename(library& lib, bool changed) {
  lib.rename.reset();
  if (changed) lib.scan.dirty = true;
}

// The three fields describe one type-erased log: log_as compares log_type before it casts, and
// ok() passes the pointer to log_ok. They are cleared together so that no type or check function
// outlives its log.
void end_log(library& lib) {
  lib.log.reset();
  lib.log_type = nullptr;
  lib.log_ok = nullptr;
}

// =============================================================================================
// [Lookups]

std::shared_ptr<Data::dir> find_dir(const library& lib, std::string_view path) {
  if (path.empty()) return nullptr;
  Data::dir_array level = root(lib)->children();
  // Folder paths end with the separator, so at most one child's path prefixes the wanted one
  // unless the tree itself is inconsistent; the first that leads to an answer wins.
  std::vector<std::pair<Data::dir_array, std::size_t>> stack{{level, 0}};
  // Depth-first search with an explicit stack. Each entry holds the children of one level and the
  // index of the next one to try.
  while (!stack.empty()) {
    // These references point into the stack, and the emplace_back below may reallocate it, so
    // nothing may use them after that call.
    auto& [children, next] = stack.back();
    // This level has no child left to try, so the search goes back to the level above and
    // continues with the next sibling there.
    if (next == children->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the search descends, so that coming back to this level does not
    // try the same child again.
    const std::shared_ptr<Data::dir>& child = (*children)[next++];
    if (!path.starts_with(child->path)) continue;
    // A prefix of equal length is the path itself. For "/m/a/", the child "/m/" is a shorter
    // prefix and is entered; below it "/m/ab/" is skipped and "/m/a/" is returned.
    if (child->path.size() == path.size()) return child;
    Data::dir_array below = child->children();
    stack.emplace_back(std::move(below), 0);
  }
  return nullptr;
}

// Compares addresses, not paths: a record that a rescan has replaced is not found, even if a row
// with the same path exists.
std::optional<int> find_entry_dir(const library& lib, const Data::dir& d) {
  const auto& rows = lib.browser.entries;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].get() == &d) return static_cast<int>(i);
  return std::nullopt;
}

std::shared_ptr<Data::dir> find_parent(const library& lib, const Data::dir& d) {
  if (!d.parent) return nullptr;
  // An empty parent path means the root, which has to be handled here because find_dir returns
  // null for the empty path.
  if (d.parent->empty()) return root(lib);
  return find_dir(lib, *d.parent);
}

int find_parent_pos(const library& lib, const Data::dir& d) {
  auto parent = find_parent(lib, d);
  if (!parent) throw std::invalid_argument("option is None");
  // Bound and index both come from this one array, so the position belongs to a single state of
  // the children. It can be out of date once a scan installs a new array, which is why move_dir
  // checks its indexes again.
  const Data::dir_array children = parent->children();
  for (std::size_t i = 0; i < children->size(); ++i)
    if ((*children)[i].get() == &d) return static_cast<int>(i);
  throw std::invalid_argument("option is None");
}

// Goes to the folder by path and then through its tracks one by one, so the cost grows with the
// size of that folder and not of the library. A path whose parent_path is empty finds nothing.
std::shared_ptr<Data::track> find_track(const library& lib, std::string_view path) {
  auto folder = find_dir(lib, Data::parent_path(path));
  if (!folder) return nullptr;
  const Data::track_array tracks = folder->tracks();
  for (const auto& t : *tracks)
    if (t->path == path) return t;
  return nullptr;
}

std::shared_ptr<Data::track> find_item(const library& lib, const Audio_file::M3u::item& item) {
  auto t = find_track(lib, item.path);
  if (!t) return Track::of_m3u_item(item);
  // The record returned below is the tree's own, not a copy, and -1 marks it as having no playlist
  // position. A caller that gave it a position would make the next lookup of this path throw, so
  // positions belong on copies.
  if (t->pos.load() != -1)
    throw std::logic_error("Library.find_item: library track " + t->path + " has pos " +
                           std::to_string(t->pos.load()));
  return t;
}

// Only the path counts, so a playlist entry that is a separate record still qualifies when the
// library holds a track with its path.
bool has_track(const library& lib, const Data::track& t) {
  return find_track(lib, t.path) != nullptr;
}

// =============================================================================================
// [Invariants]

std::vector<std::string> ok(library& lib) {
  std::vector<std::string> out = Table::ok("browser", lib.browser);
  auto append = [&out](std::vector<std::string> more) {
    for (auto& line : more) out.push_back(std::move(line));
  };
  {
    // The lock ends with this block, before pos_unset locks the artists and albums tables, because
    // two table mutexes must never be held at once.
    std::lock_guard lock(lib.tracks.mutex);
    append(Table::ok("tracks", lib.tracks));
  }
  if (lib.log && lib.log_ok) append(lib.log_ok(lib.log.get()));

  auto check = [&out](const char* message, bool holds) {
    if (!holds) out.emplace_back(message);
  };
  // Either no position or position 0 passes. Each call locks just the table it was given.
  auto pos_unset = [](auto& table) {
    std::lock_guard lock(table.mutex);
    return !table.pos || *table.pos == 0;
  };
  check("root folded", !root(lib)->views() || !root(lib)->views()->fold);
  check("browser nonempty", Table::length(lib.browser) > 0);
  check("artists pos unset", pos_unset(lib.artists));
  check("albums pos unset", pos_unset(lib.albums));
  check("browser selection singular", Table::num_selected(lib.browser) <= 1);
  bool consistent = true;
  if (auto first = Table::first_selected(lib.browser)) {
    // A selection outside the rows is reported by the table's own check.
    const auto& rows = lib.browser.entries;
    // The order of the tests matters: the sign is checked before the cast and the range before the
    // row is read. With 3 rows and a selection at 3, 3 < 3 fails and no row is touched. The last
    // test compares pointers, so a current folder that was not re-pointed after the rows were
    // rebuilt is reported.
    consistent = lib.current && *first >= 0 && static_cast<std::size_t>(*first) < rows.size() &&
                 rows[static_cast<std::size_t>(*first)] == lib.current;
  }
  check("browser selection consistent with current", consistent);
  check("rename focus consistent", lib.rename_edit.focus == lib.rename.has_value());
  return out;
}

}  // namespace Library
