/*
 * Tests the library record on data built in memory: its starting values and default views, the
 * attribute table, lookups in the folder tree, and the list of broken invariants that ok returns.
 * The lookup tests share Tree, which links folders and tracks by hand and keeps pointers to them,
 * so results can be compared by identity and not just by path. The browser is a separate table
 * that Tree does not fill, so tests that need rows set them with Table::set. The root's default
 * views are one record shared between libraries, so a test that changes them has to put them back.
 */
#include "library.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "data.hpp"
#include "log.hpp"

namespace {

using Data::attr;
using Data::order;
using Library::align;
using Library::display;

using dir_ptr = std::shared_ptr<Data::dir>;
using track_ptr = std::shared_ptr<Data::track>;

// T cannot be deduced from a braced list, so callers name it, as in array_of<Data::dir>({m, n}).
// The list is taken by value and moved into a new shared vector that is read-only from then on.
template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> array_of(std::vector<std::shared_ptr<T>> xs) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(xs));
}

// Gives each column as its code and width followed by a comma, for example "ART 150,ALS 20,TRS
// 20,", so a failed comparison is readable. The trailing comma lets a test extend a list by
// putting "POS 20," in front of it.
std::string codes(const std::vector<Library::column>& columns) {
  std::string s;
  for (const auto& [a, width] : columns)
    s += std::string(Library::info_of_attr(a).code) + " " + std::to_string(width) + ",";
  return s;
}

// The same for a sort order, with "+" for ascending and "-" for descending: "ART+,TIT+," has ART
// as its first entry and TIT as its second, both ascending.
std::string codes(const Data::sorting& sort) {
  std::string s;
  for (const auto& [a, o] : sort)
    s += std::string(Library::info_of_attr(a).code) + (o == order::Asc ? "+," : "-,");
  return s;
}

// ---------------------------------------------------------------------------------------------
// Record, views and defaults

TEST(Library, NewRecordHasOneChildlessRootNamedAll) {
  Library::library lib;
  auto all = Library::root(lib);
  EXPECT_EQ(all->path, "");
  EXPECT_EQ(all->parent, std::nullopt);
  // Roots such as /m/ have nest 0, so "All" above them sits at -1.
  EXPECT_EQ(all->nest, -1);
  EXPECT_EQ(all->name(), "All");
  EXPECT_TRUE(all->children()->empty());
  // Compares pointers: the root uses the shared default record itself, not a copy, so a change
  // made through one library's root shows in others.
  ASSERT_EQ(all->views(), Library::root_default_views);
  EXPECT_FALSE(all->views()->fold);
  EXPECT_EQ(all->views()->artists.shown, display::Table);
  EXPECT_EQ(all->views()->albums.shown, display::Table);
  EXPECT_EQ(all->views()->tracks, Library::tracks_default_view);
  EXPECT_EQ(lib.current, nullptr);
  EXPECT_EQ(lib.error.load().text, "");
  // Starting at infinity lets lower_deadline replace the value with the first finite time it is
  // given.
  EXPECT_EQ(lib.refresh_deadline.load(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(lib.covers_active);
  EXPECT_TRUE(lib.covers.load()->empty());
  EXPECT_EQ(lib.tracks.undo_depth, 100);
  EXPECT_EQ(lib.browser.undo_depth, 0);
  EXPECT_EQ(lib.search.depth, 100);
  EXPECT_EQ(lib.rename_edit.depth, 100);
  EXPECT_FALSE(lib.scan.dirty);
  EXPECT_EQ(lib.views_dir_default.load(), Library::dir_default_views);
  EXPECT_EQ(lib.views_album_default.load(), Library::album_default_views);
  EXPECT_EQ(lib.views_playlist_default.load(), Library::playlist_default_views);
}

TEST(Library, BuiltInDefaultViews) {
  // Kept apart because the playlist view is this same list with "POS 20," in front.
  const std::string tracks_columns =
      "COV 30,TIM 70,RAT 30,ART 150,TIT 180,LEN 30,ALA 100,ALB 150,DTR 20,DAT 60,CTY 50,LAB 50,"
      "COD 30,RES 50,SIZ 50,PTH 400,";
  struct Case {
    const char* name;
    const Library::view& v;
    std::optional<display> shown;
    std::string columns;
    std::string sort;
  };
  // The artists and albums defaults leave the display unset, whereas the three track views choose
  // a table. The album file view has the same columns as the plain one, but DTR moves up to second
  // place and TIM down to just before PTH.
  const Case cases[] = {
      {"artists", Library::artists_default_view, std::nullopt, "ART 150,ALS 20,TRS 20,", "ART+,"},
      {"albums", Library::albums_default_view, std::nullopt,
       "COV 30,TIM 110,RAT 30,ALA 150,ALB 180,LEN 30,TRS 20,DAT 60,CTY 50,LAB 50,COD 30,RES 50,"
       "SIZ 50,PTH 400,",
       "ALA+,ALB+,COD+,"},
      {"tracks", Library::tracks_default_view, display::Table, tracks_columns, "ART+,TIT+,COD+,"},
      {"album file", Library::album_tracks_view, display::Table,
       "COV 30,DTR 20,RAT 30,ART 150,TIT 180,LEN 30,ALA 100,ALB 150,DAT 60,CTY 50,LAB 50,COD 30,"
       "RES 50,SIZ 50,TIM 70,PTH 400,",
       "DTR+,"},
      {"playlist", Library::playlist_tracks_view, display::Table, "POS 20," + tracks_columns,
       "POS+,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.shown, c.shown);
    EXPECT_EQ(codes(c.v.columns), c.columns);
    EXPECT_EQ(codes(c.v.sort), c.sort);
  }
  EXPECT_EQ(Library::playlist_columns, Library::playlist_tracks_view.columns);

  // A fresh record has the same tracks pane as the folder and root defaults, while the album and
  // playlist defaults each put in their own.
  auto fresh = Library::make_views();
  EXPECT_EQ(fresh->search, "");
  EXPECT_FALSE(fresh->query);
  EXPECT_TRUE(fresh->fold);
  EXPECT_FALSE(fresh->custom);
  EXPECT_EQ(fresh->div_w, 100);
  EXPECT_EQ(fresh->div_h, 100);
  EXPECT_EQ(fresh->artists, Library::artists_default_view);
  EXPECT_EQ(fresh->albums, Library::albums_default_view);
  EXPECT_EQ(fresh->tracks, Library::tracks_default_view);
  EXPECT_EQ(Library::album_default_views->tracks, Library::album_tracks_view);
  EXPECT_EQ(Library::playlist_default_views->tracks, Library::playlist_tracks_view);
  EXPECT_EQ(Library::dir_default_views->tracks, Library::tracks_default_view);
  EXPECT_EQ(Library::root_default_views->tracks, Library::tracks_default_view);
}

TEST(Library, MakeViewsForGivesTheRootRecordAndFreshCopiesByKind) {
  Library::library lib;
  // An empty path stands for the root, which gets the same record on repeated calls instead of a
  // copy.
  EXPECT_EQ(Library::make_views_for(lib, ""), Library::root_default_views);
  EXPECT_EQ(Library::make_views_for(lib, ""), Library::make_views_for(lib, ""));

  struct Case {
    const char* path;
    std::shared_ptr<Library::views> kind;
  };
  const auto playlist = lib.views_playlist_default.load();
  const auto album = lib.views_album_default.load();
  const auto folder = lib.views_dir_default.load();
  // The kind follows from the end of the path, in either letter case: m3u, m3u8 and m3v are
  // playlists and flac is an album file. A trailing slash or another ending such as .txt gives the
  // folder defaults.
  const Case cases[] = {
      {"/m/list.m3u", playlist}, {"/m/list.M3U8", playlist}, {"/m/view.m3v", playlist},
      {"/m/view.M3V", playlist}, {"/m/album.flac", album},   {"/m/folder/", folder},
      {"/m/folder.txt", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto v = Library::make_views_for(lib, c.path);
    EXPECT_NE(v, c.kind);
    EXPECT_NE(v, Library::make_views_for(lib, c.path));
    EXPECT_EQ(v->tracks, c.kind->tracks);
    // Changing the copy and then looking at its source shows that the column list is copied too
    // and not shared.
    v->tracks.columns.clear();
    v->fold = false;
    EXPECT_FALSE(c.kind->tracks.columns.empty());
    EXPECT_TRUE(c.kind->fold);
  }

  // The library's own defaults are what is copied.
  auto custom = Library::make_views();
  custom->div_w = 321;
  lib.views_dir_default = custom;
  EXPECT_EQ(Library::make_views_for(lib, "/m/").get()->div_w, 321);
}

TEST(Library, CopyViewsKeepsDividersAndPanesOnly) {
  auto v = Library::make_views();
  v->search = "love";
  v->query = Query::true_query;
  v->fold = false;
  v->custom = true;
  v->div_w = 7;
  v->div_h = 9;
  v->tracks.sort = {{attr::Year, order::Desc}};
  v->artists.shown = display::Grid;
  // Only the layout carries over. Search, query, fold and custom return to the values of
  // make_views, which is why each was set to something else above.
  auto c = Library::copy_views(*v);
  EXPECT_EQ(c->search, "");
  EXPECT_FALSE(c->query);
  EXPECT_TRUE(c->fold);
  EXPECT_FALSE(c->custom);
  EXPECT_EQ(c->div_w, 7);
  EXPECT_EQ(c->div_h, 9);
  EXPECT_EQ(c->artists, v->artists);
  EXPECT_EQ(c->albums, v->albums);
  EXPECT_EQ(c->tracks, v->tracks);
  // Emptying the copy's sort must leave the one entry in the source, so the panes cannot share
  // storage.
  c->tracks.sort.clear();
  EXPECT_EQ(v->tracks.sort.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Attributes

TEST(Library, AttributeNamesAndAlignments) {
  struct Case {
    attr a;
    const char* name;
    align alignment;
  };
  // attr_prop must give as a pair what attr_name and attr_align give singly. Track and DiscTrack
  // have the same name, so a name does not identify an attribute; the three-letter code does.
  const Case cases[] = {
      {attr::Pos, "#   ", align::Right},        {attr::Track, "Track", align::Right},
      {attr::DiscTrack, "Track", align::Right}, {attr::Channels, "Channels", align::Left},
      {attr::FileDir, "File Location", align::Left}, {attr::Codec, "Format", align::Left},
      {attr::Albums, "Albums", align::Right},   {attr::Rating, "Rating", align::Left},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Library::attr_name(c.a), c.name);
    EXPECT_EQ(Library::attr_align(c.a), c.alignment) << c.name;
    EXPECT_EQ(Library::attr_prop(c.a), std::make_pair(std::string(c.name), c.alignment));
  }
  // These four have no display name or alignment, and each of the three functions throws instead
  // of returning a placeholder.
  for (attr a : {attr::True, attr::False, attr::Now, attr::Random}) {
    EXPECT_THROW(Library::attr_prop(a), std::logic_error);
    EXPECT_THROW(Library::attr_name(a), std::logic_error);
    EXPECT_THROW(Library::attr_align(a), std::logic_error);
  }
  // Every attribute has its own three-letter code and its own row.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < Data::attr_count; ++i) {
    const auto& row = Library::info_of_attr(static_cast<attr>(i));
    EXPECT_EQ(row.attr, static_cast<attr>(i));
    EXPECT_EQ(row.code.size(), 3u);
    // A code used twice is stored once, which would leave the set smaller than attr_count.
    seen.insert(row.code);
  }
  EXPECT_EQ(seen.size(), Data::attr_count);
}

// ---------------------------------------------------------------------------------------------
// Lookups

// All ─ /m/ ─ /m/a/ (folded) ─ /m/a/b/ ─ t.mp3
//      │     ├ /m/p.m3u (entries: /m/x.mp3, /m/only.mp3)
//      │     └ x.mp3
//      └ /n/
struct Tree {
  Library::library lib;
  dir_ptr m, a, b, p, n;
  track_ptr x, t;

  Tree() {
    // Each folder gets its own copy of the defaults for its kind, so folding a below does not fold
    // the others.
    auto views = [this](const std::string& path) { return Library::make_views_for(lib, path); };
    m = Data::make_dir("/m/", "", 0, views("/m/"));
    a = Data::make_dir("/m/a/", "/m/", 1, views("/m/a/"));
    b = Data::make_dir("/m/a/b/", "/m/a/", 2, views("/m/a/b/"));
    p = Data::make_dir("/m/p.m3u", "/m/", 1, views("/m/p.m3u"));
    n = Data::make_dir("/n/", "", 0, views("/n/"));
    x = Data::make_track("/m/x.mp3");
    t = Data::make_track("/m/a/b/t.mp3");
    a->views()->fold = true;
    b->set_tracks(array_of<Data::track>({t}));
    a->set_children(array_of<Data::dir>({b}));
    // A playlist entry is a copy of the track with its position set. Setting pos on x itself would
    // make find_item throw for it.
    auto entry = std::make_shared<Data::track>(*x);
    entry->pos = 0;
    auto only = Data::make_track("/m/only.mp3");
    only->pos = 1;
    p->set_tracks(array_of<Data::track>({entry, only}));
    m->set_children(array_of<Data::dir>({a, p}));
    m->set_tracks(array_of<Data::track>({x}));
    // Links both roots under "All". The browser table stays empty, so tests of rows or of ok have
    // to fill it first.
    Library::root(lib)->set_children(array_of<Data::dir>({m, n}));
  }
};

TEST(Library, FindDirAndFindTrack) {
  Tree tree;
  struct Case {
    const char* path;
    dir_ptr want;
  };
  // Paths must match in full: "/m/a/b" lacks the final slash, and "/mm/" merely begins like a
  // root. The empty path of "All" finds nothing, while /m/a/b/ is found even though its parent is
  // folded.
  const Case dirs[] = {
      {"", nullptr},         {"/m/", tree.m},     {"/m/a/", tree.a},    {"/m/a/b/", tree.b},
      {"/m/a/b", nullptr},   {"/m/p.m3u", tree.p}, {"/n/", tree.n},     {"/mm/", nullptr},
      {"/m/a/b/c/", nullptr}, {"/", nullptr},
  };
  for (const auto& c : dirs) EXPECT_EQ(Library::find_dir(tree.lib, c.path), c.want) << c.path;

  struct Track_case {
    const char* path;
    track_ptr want;
  };
  const Track_case tracks[] = {
      {"/m/x.mp3", tree.x},
      {"/m/a/b/t.mp3", tree.t},
      {"/m/only.mp3", nullptr},  // only an entry of the playlist
      {"/m/a/t.mp3", nullptr},
      {"t.mp3", nullptr},
  };
  for (const auto& c : tracks) {
    EXPECT_EQ(Library::find_track(tree.lib, c.path), c.want) << c.path;
    // has_track is given a new record with the same path, so it has to match by path and not by
    // pointer.
    EXPECT_EQ(Library::has_track(tree.lib, *Data::make_track(c.path)), c.want != nullptr) << c.path;
  }
}

TEST(Library, FindItemSharesTheLibraryRecord) {
  Tree tree;
  Audio_file::M3u::item known{"/m/x.mp3", std::nullopt};
  // For a path the library already holds, the result is the library's own track, not a second
  // record of it.
  EXPECT_EQ(Library::find_item(tree.lib, known), tree.x);

  Audio_file::M3u::item fresh{"/m/elsewhere.mp3", Audio_file::M3u::info{61, "Someone - Song"}};
  auto made = Library::find_item(tree.lib, fresh);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->path, "/m/elsewhere.mp3");
  // The track made for an unknown path is only returned; it does not become part of the tree.
  EXPECT_EQ(Library::find_track(tree.lib, "/m/elsewhere.mp3"), nullptr);

  // Positions belong to playlist entries. A track found in a folder must have none, and find_item
  // throws logic_error when it meets one that does.
  tree.x->pos = 3;
  EXPECT_THROW(Library::find_item(tree.lib, known), std::logic_error);
}

TEST(Library, ParentsAndBrowserRows) {
  Tree tree;
  auto& lib = tree.lib;
  EXPECT_EQ(Library::find_parent(lib, *Library::root(lib)), nullptr);
  EXPECT_EQ(Library::find_parent(lib, *tree.m), Library::root(lib));
  EXPECT_EQ(Library::find_parent(lib, *tree.b), tree.a);
  // The result is the index among the parent's children, so p under /m/ and n under "All" both
  // give 1.
  EXPECT_EQ(Library::find_parent_pos(lib, *tree.a), 0);
  EXPECT_EQ(Library::find_parent_pos(lib, *tree.p), 1);
  EXPECT_EQ(Library::find_parent_pos(lib, *tree.n), 1);
  EXPECT_THROW(Library::find_parent_pos(lib, *Library::root(lib)), std::invalid_argument);
  // A record with the path of a folder in the tree, but not that folder.
  auto stranger = Data::make_dir("/m/a/b/", "/m/a/", 2, nullptr);
  // An equal path is not enough: the object itself has to be among its parent's children.
  EXPECT_THROW(Library::find_parent_pos(lib, *stranger), std::invalid_argument);
  auto orphan = Data::make_dir("/gone/x/", "/gone/", 1, nullptr);
  EXPECT_THROW(Library::find_parent_pos(lib, *orphan), std::invalid_argument);

  // These rows leave out b, so find_entry_dir has no value for it although b is in the tree.
  Table::set(lib.browser, {Library::root(lib), tree.m, tree.a});
  EXPECT_EQ(Library::find_entry_dir(lib, *tree.a), 2);
  EXPECT_EQ(Library::find_entry_dir(lib, *tree.b), std::nullopt);
  EXPECT_EQ(Library::find_entry_dir(lib, *stranger), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Messages and invariants

TEST(Library, ErrorRenameAndDirty) {
  // The library's clock reads this variable by reference, so it must outlive the library. A fixed
  // time lets the stamp on the message be compared exactly.
  double clock = 1234.5;
  Library::options o;
  o.clock = [&clock] { return clock; };
  Library::library lib(o);
  Library::error(lib, "Cannot do that");
  EXPECT_EQ(lib.error.load().text, "Cannot do that");
  EXPECT_EQ(lib.error.load().time, 1234.5);

  Library::start_rename(lib, 2);
  EXPECT_EQ(lib.rename, 2);
  // Ending with false clears the renamed row and leaves the scan flag alone; ending with true, as
  // below, marks the scan dirty.
  Library::end_rename(lib, false);
  EXPECT_EQ(lib.rename, std::nullopt);
  EXPECT_FALSE(lib.scan.dirty);
  Library::start_rename(lib, 0);
  Library::end_rename(lib, true);
  EXPECT_TRUE(lib.scan.dirty);

  Library::lower_deadline(lib, 50.0);
  // The earlier time wins: infinity drops to 50, and 80 then changes nothing.
  Library::lower_deadline(lib, 80.0);
  EXPECT_EQ(lib.refresh_deadline.load(), 50.0);
}

// The bundle of types a log is made with; log_as needs the same bundle to give the log back.
struct Log_types {
  using key = int;
  using cell = std::string;
  using column = int;
  using headings = std::vector<std::string>;
  using menu_position = int;
};
// Has the same member types as its base but is a type of its own, so log_as must go by the type
// itself and return null here, not accept a bundle that merely looks alike.
struct Other_types : Log_types {};

TEST(Library, ResultLogIsKeptWithItsType) {
  Library::library lib;
  // One row keeps "browser nonempty" out of the result, so the log's message stands alone.
  Table::set(lib.browser, {Library::root(lib)});
  // Two strings against a single column are the mismatch that ok reports as "consistent headers"
  // for as long as the log is open.
  auto log = Log::make<Log_types>(std::vector<std::string>{"a", "b"}, {1}, nullptr, nullptr);
  Library::start_log(lib, log);
  EXPECT_EQ(Library::log_as<Log_types>(lib), log);
  EXPECT_EQ(Library::log_as<Other_types>(lib), nullptr);
  EXPECT_EQ(Library::ok(lib), std::vector<std::string>{"consistent headers"});
  Library::end_log(lib);
  EXPECT_EQ(Library::log_as<Log_types>(lib), nullptr);
  EXPECT_TRUE(Library::ok(lib).empty());
}

TEST(Library, OkOfAFreshLibrary) {
  // The root exists from the start, but the browser has no rows until something fills it, so ok
  // names that one violation.
  Library::library lib;
  EXPECT_EQ(Library::ok(lib), std::vector<std::string>{"browser nonempty"});
}

TEST(Library, OkReportsEachViolation) {
  Tree tree;
  auto& lib = tree.lib;
  auto all = Library::root(lib);
  // Restores a state without violations, so that each case breaks one thing from a known start.
  // Row 1 is /m/, which is why selecting 1 to 1 agrees with the current folder.
  auto reset = [&] {
    Table::set(lib.browser, {all, tree.m, tree.n});
    lib.current = tree.m;
    Table::select(lib.browser, 1, 1);
    Table::set(lib.artists, {Data::make_artist("x"), Data::make_artist("y")});
    // ok accepts position 0 here, while the case below with position 1 is reported.
    lib.artists.pos = 0;
    lib.albums.pos.reset();
    lib.tracks.hscroll = 0;
    lib.rename.reset();
    lib.rename_edit.focus = false;
    all->views()->fold = false;
  };
  reset();
  ASSERT_EQ(Library::ok(lib), std::vector<std::string>{});

  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> want;
  };
  // Each list is the complete answer, so a change must not set off a second message. Selecting
  // rows 1 to 2, for instance, gives only the "singular" one. Rename and the focus of its edit
  // field belong together, so either without the other gives the same message.
  const Case cases[] = {
      {"root folded", [&] { all->views()->fold = true; }, {"root folded"}},
      {"empty browser", [&] { Table::set(lib.browser, {}); }, {"browser nonempty"}},
      {"artists pos", [&] { lib.artists.pos = 1; }, {"artists pos unset"}},
      {"albums pos", [&] { lib.albums.pos = 2; }, {"albums pos unset"}},
      {"two selected", [&] { Table::select(lib.browser, 1, 2); }, {"browser selection singular"}},
      {"other row selected", [&] { lib.current = tree.n; },
       {"browser selection consistent with current"}},
      // Reported, never raised, when a row is selected and no folder is current.
      {"no current folder", [&] { lib.current = nullptr; },
       {"browser selection consistent with current"}},
      {"nothing selected, no current", [&] { Table::deselect_all(lib.browser); lib.current = nullptr; },
       {}},
      {"rename without focus", [&] { lib.rename = 1; }, {"rename focus consistent"}},
      {"focus without rename", [&] { lib.rename_edit.focus = true; }, {"rename focus consistent"}},
      {"tracks table", [&] { lib.tracks.hscroll = -1; },
       {"tracks horizontal scroll position in range"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.change();
    std::vector<std::string> got;
    // The result is declared outside because the macro runs its statement in a block of its own.
    // ok must report a broken state and not throw on it, even with no current folder.
    ASSERT_NO_THROW(got = Library::ok(lib));
    EXPECT_EQ(got, c.want);
  }
  // The root's views are the shared root_default_views, so a fold left set here would reach later
  // tests in the same process. This last call undoes whatever the final case changed.
  reset();
}

}  // namespace
