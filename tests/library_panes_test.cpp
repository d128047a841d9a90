/*
 * Checks how the artists, albums and tracks panes are filled from the current folder, sorted, and
 * kept up to date. Selections work downwards: selected artists narrow the albums and tracks, and
 * selected albums narrow the tracks. The _sync refreshes have filled the panes when they return,
 * while the others hand the work to a refresher, so tests call wait_idle before reading the
 * result. Each pane's rows and selection are guarded by the mutex of its table. Periodic refreshes
 * follow lib.refresh_deadline, measured on a clock that the test moves by hand.
 */
#include "library.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "file.hpp"
#include "library_tree.hpp"
#include "temp_data_dir.hpp"

namespace {

using namespace Library_tree;
using Data::attr;
using Data::order;

// As a deadline this means that no refresh is due. Tests store it first, so that a deadline set by
// the call under test stands out.
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<std::string> names_of(const std::vector<Data::artist>& rows) {
  std::vector<std::string> out;
  for (const auto& a : rows) out.push_back(a.name);
  return out;
}

std::vector<std::string> titles_of(const std::vector<std::shared_ptr<Data::album>>& rows) {
  std::vector<std::string> out;
  for (const auto& a : rows) out.push_back(Data::album_attr_string(*a, attr::AlbumTitle));
  return out;
}

// Replaces the pane's selection.
template <class T>
void select_rows(Table::table<T>& t, std::initializer_list<int> rows) {
  // One lock covers both clearing and selecting, so a refill on another thread cannot swap the
  // rows in between. Each index is passed as a range of one row.
  std::lock_guard lock(t.mutex);
  Table::reset_selected(t, {});
  for (int i : rows) Table::select(t, i, i);
}

// A library on its own data directory with a clock the test moves.
class LibraryPanes : public ::testing::Test {
 protected:
  Temp_data_dir data;
  // Declared before lib because lib's initializer takes it, and so it also outlives lib. Starting
  // from 1000 makes the first deadline 1005.
  double clock = 1000.0;
  Library::library lib{clocked(clock)};

  // /m/ holding /m/x/ (two tracks) and one track of its own.
  dir_ptr music() {
    // One artist text combines two names. The artists pane lists the combined text and its parts,
    // so three tracks give four rows: "Ant", "Ant & Bee", "Bee" and "Cat".
    auto x = node(lib, "/m/x/", "/m/", 1,
                  {track("/m/x/1.flac", "Bee", "Song", "Hits", "Bee"),
                   track("/m/x/2.flac", "Ant & Bee", "Duet", "Hits", "Bee")});
    auto m = node(lib, "/m/", "", 0, {track("/m/0.flac", "Cat", "Alone", "Solo", "Cat")}, {x});
    set_roots(lib, {m});
    return m;
  }

  // Fills the panes before returning, so a test can read or select rows straight away.
  void show(const dir_ptr& d) {
    Library::set_dir_opt(lib, d);
    Library::refresh_artists_albums_tracks_sync(lib);
  }

  // Changes only the setting; the rows stay as they are until a refresh or reorder_tracks. A
  // folder must be current, since lib.current is dereferenced.
  void sort_tracks_by(Data::sorting s) { lib.current->views()->tracks.sort = std::move(s); }
};

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(LibraryPanes, NoCurrentFolderEmptiesEveryPaneAndSchedulesNothing) {
  show(music());
  ASSERT_FALSE(rows_of(lib.tracks).empty());
  // The fill above has set a deadline, so it is reset here to show that a refresh without a folder
  // sets none.
  lib.refresh_deadline = inf;
  Library::deselect_dir(lib);
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_TRUE(rows_of(lib.artists).empty());
  EXPECT_TRUE(rows_of(lib.albums).empty());
  EXPECT_TRUE(rows_of(lib.tracks).empty());
  EXPECT_EQ(lib.refresh_deadline.load(), inf);

  // The second half repeats the check through the posted refresh, starting from filled panes
  // again.
  Library::set_dir_opt(lib, Library::root(lib));
  Library::refresh_artists_albums_tracks_sync(lib);
  ASSERT_FALSE(rows_of(lib.tracks).empty());
  Library::deselect_dir(lib);
  // With false the panes are not cleared at the call, so the empty rows below are the work of the
  // refresher itself.
  Library::refresh_artists_albums_tracks(lib, false);
  Library::wait_idle(lib);
  EXPECT_TRUE(rows_of(lib.tracks).empty());
  EXPECT_TRUE(rows_of(lib.artists).empty());
}

TEST_F(LibraryPanes, EmptySelectionsGiveEveryTrackAndFillsMoveTheDeadline) {
  auto m = music();
  show(m);
  EXPECT_EQ(names_of(rows_of(lib.artists)),
            (std::vector<std::string>{"Ant", "Ant & Bee", "Bee", "Cat"}));
  EXPECT_EQ(rows_of(lib.albums).size(), 2u);
  // The children's tracks come before the folder's own; the default sort is by artist.
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/m/x/2.flac", "/m/x/1.flac", "/m/0.flac"}));
  // 1000 + 5: a completed fill schedules the next periodic refresh five seconds ahead.
  EXPECT_EQ(lib.refresh_deadline.load(), clock + 5.0);
}

TEST_F(LibraryPanes, SelectionsNarrowTheLowerPanesAndSplitArtistsCount) {
  show(music());
  struct Case {
    const char* artist;
    std::vector<std::string> albums;
    std::vector<std::string> tracks;
  };
  // "Bee" matches two tracks, because the text "Ant & Bee" counts for both of its names.
  const Case cases[] = {
      // "Ant" occurs only inside the combined text "Ant & Bee".
      {"Ant", {"Hits"}, {"/m/x/2.flac"}},
      {"Bee", {"Hits"}, {"/m/x/2.flac", "/m/x/1.flac"}},
      {"Cat", {"Solo"}, {"/m/0.flac"}},
  };
  for (const Case& c : cases) {
    auto artists = rows_of(lib.artists);
    // The row is looked up by name, so the cases do not depend on the pane's sort order. If the
    // name were missing, at() would throw and end the test instead of reading past the end.
    int row = 0;
    while (artists.at(static_cast<std::size_t>(row)).name != c.artist) ++row;
    {
      std::lock_guard lock(lib.artists.mutex);
      Table::deselect_all(lib.artists);
      Table::select(lib.artists, row, row);
    }
    // Refills the two lower panes only, which keeps the artist selected above in force for the
    // next fill.
    Library::refresh_albums_tracks_sync(lib);
    EXPECT_EQ(titles_of(rows_of(lib.albums)), c.albums) << c.artist;
    EXPECT_EQ(paths_of(rows_of(lib.tracks)), c.tracks) << c.artist;
    // The artists pane itself is never narrowed.
    EXPECT_EQ(rows_of(lib.artists).size(), 4u);
  }
}

TEST_F(LibraryPanes, AlbumsOfOneTitleStayApartThroughARefill) {
  auto a1 = track("/g/a1.flac", "Ann", "One", "Greatest Hits", "Ann");
  auto a2 = track("/g/a2.flac", "Ann", "Two", "Greatest Hits", "Ann");
  auto b1 = track("/g/b1.flac", "Bob", "Uno", "Greatest Hits", "Bob");
  auto g = node(lib, "/g/", "", 0, {a1, a2, b1});
  set_roots(lib, {g});
  show(g);
  // Three tracks share one title but have two album artists, so they form two albums.
  ASSERT_EQ(rows_of(lib.albums).size(), 2u);
  // The albums sort by album artist: Ann's first. Select Bob's.
  select_rows(lib.albums, {1});
  Library::refresh_albums_tracks_sync(lib);
  // The selection has to survive the very refill it narrows: Bob's album stays at row 1 and Ann's
  // tracks disappear.
  EXPECT_EQ(selection_of(lib.albums), (Table::IntSet{1}));
  EXPECT_EQ(paths_of(rows_of(lib.tracks)), (std::vector<std::string>{"/g/b1.flac"}));
  Library::refresh_albums_tracks(lib, false);
  Library::wait_idle(lib);
  EXPECT_EQ(selection_of(lib.albums), (Table::IntSet{1}));
  EXPECT_EQ(paths_of(rows_of(lib.tracks)), (std::vector<std::string>{"/g/b1.flac"}));
  // Keys that a plain join would confuse stay apart too.
  auto x = std::make_shared<Data::album>("/x");
  auto y = std::make_shared<Data::album>("/y");
  auto tags = [](std::string artist, std::string title) {
    Audio_file::Meta::meta m;
    m.aartist = std::move(artist);
    m.album = std::move(title);
    return std::make_shared<const Audio_file::Meta::meta>(std::move(m));
  };
  // Joined with a space, both would read "a b c", so the key has to keep artist and title apart.
  x->meta = tags("a b", "c");
  y->meta = tags("a", "b c");
  EXPECT_NE(Library::album_key(x), Library::album_key(y));
}

TEST_F(LibraryPanes, SeparatorsShowOnlyInAPlaylistsTracksPane) {
  // The viewlist's file is read when it becomes current.
  const std::string base = data.path() + "/";
  // An empty but readable viewlist: showing it then reports no read error, which would empty the
  // panes.
  Audio_file::File::save_safe(Audio_file::File::Mode::Text, base + "v.m3v", "");
  auto song = track(base + "1.flac", "Bee", "Song", "Hits", "Bee");
  auto m = node(lib, base, "", 0, {song});
  auto list =
      node(lib, base + "l.m3u", base, 1, {entry(song, 0), Data::make_separator(), entry(song, 2)});
  // The separator is made without a position, so it is given the 1 between its neighbours at 0 and
  // 2.
  list->tracks()->at(1)->pos = 1;
  auto view = node(lib, base + "v.m3v", base, 1, {entry(song, 0), Data::make_separator()});
  m->set_children(array_of<Data::dir>({list, view}));
  set_roots(lib, {m});
  struct Case {
    dir_ptr folder;
    std::size_t tracks;
  };
  // The folder shows its playlist's and viewlist's entries too, but no separator.
  const Case cases[] = {{list, 3}, {view, 1}, {m, 4}};
  // The folder's 4 rows are its own song, two songs from the playlist and one from the viewlist.
  // The playlist itself has 3 rows because its separator is kept.
  for (const Case& c : cases) {
    show(c.folder);
    std::size_t separators = 0;
    for (const auto& t : rows_of(lib.tracks)) separators += Data::is_separator(*t);
    EXPECT_EQ(rows_of(lib.tracks).size(), c.tracks) << c.folder->path;
    EXPECT_EQ(separators, c.folder == list ? 1u : 0u) << c.folder->path;
    // Separators add no blank artist or album row, in the playlist as in the folders.
    EXPECT_EQ(names_of(rows_of(lib.artists)), (std::vector<std::string>{"Bee"})) << c.folder->path;
    EXPECT_EQ(rows_of(lib.albums).size(), 1u) << c.folder->path;
  }
}

TEST_F(LibraryPanes, AFolderErrorShowsInTheErrorLineAndEmptiesThePanes) {
  auto m = music();
  show(m);
  // An error on the folder takes the place of its content: the next refresh copies the text to the
  // library's error line and leaves the panes empty, although the tracks are still there.
  m->set_error("Syntax error in viewlist query /m/");
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_TRUE(rows_of(lib.tracks).empty());
  EXPECT_TRUE(rows_of(lib.artists).empty());
  EXPECT_EQ(lib.error.load().text, "Syntax error in viewlist query /m/");
}

// ---------------------------------------------------------------------------------------------
// Sorting and keys

TEST_F(LibraryPanes, EmptySortKeepsTheQueryOrderAndEqualKeysGoByPath) {
  auto g = node(lib, "/g/", "", 0,
                {track("/g/c.flac", "Same", "Same"), track("/g/a.flac", "Same", "Same"),
                 track("/g/b.flac", "Other", "Same")});
  set_roots(lib, {g});
  Library::set_dir_opt(lib, g);
  // With no sort list the rows keep the order in which the folder holds them: c, a, b.
  sort_tracks_by({});
  Library::refresh_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/g/c.flac", "/g/a.flac", "/g/b.flac"}));
  sort_tracks_by({{attr::Title, order::Asc}});
  Library::refresh_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/g/a.flac", "/g/b.flac", "/g/c.flac"}));
  // Descending order applies to the artist alone. The two "Same" tracks still go by ascending
  // path, so a comes before c.
  sort_tracks_by({{attr::Artist, order::Desc}});
  Library::refresh_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/g/a.flac", "/g/c.flac", "/g/b.flac"}));
  // A query's own sort list stands when the pane has none.
  sort_tracks_by({});
  Library::set_search(lib, "same ^ -#filepath");
  // The new search is handled by the refresher, so the test waits for it before filling the pane
  // itself.
  Library::wait_idle(lib);
  Library::refresh_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/g/c.flac", "/g/b.flac", "/g/a.flac"}));
}

// The panes' sort ranks each distinct text once; the order must be the plain one of the sort
// keys, ties by path, whether a row's ranks fit one number or not.
TEST(LibraryPaneSort, AgreesWithTheQuerySort) {
  // Includes an empty text and names that differ only in case or accents, the places where ranking
  // could stray from a direct comparison.
  const char* names[] = {"abc", "Abc", "ábc", "abd", "", "Zed", "zed", "Émile", "emile", "b"};
  const attr keys[] = {attr::Artist,   attr::Title,    attr::AlbumTitle, attr::Codec,
                       attr::FilePath, attr::FileSize, attr::Label,      attr::AlbumArtist};
  // A fixed seed repeats the same rounds on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(33);
  auto pick = [&random](auto& from) { return from[random() % std::size(from)]; };
  for (int round = 0; round < 60; ++round) {
    std::vector<track_ptr> rows;
    for (int i = 0; i < 40; ++i) {
      // Ten names and seven digits give 70 paths for 40 rows, so some rows may share even their
      // path.
      auto t = track("/m/" + std::string(pick(names)) + std::to_string(random() % 7) + ".flac",
                     pick(names), pick(names), pick(names), pick(names), pick(names),
                     random() % 2 ? "FLAC" : "MP3");
      // Three possible sizes for 40 rows force many ties, which the later keys then have to
      // settle.
      t->file->size = static_cast<std::int64_t>(random() % 3);
      rows.push_back(t);
    }
    Data::sorting sort;
    // At 6 bits each, 13 ranks need 78 bits, more than a 64-bit number holds. The other rounds
    // have at most 13 random keys, many of them with few distinct values.
    if (round % 3 == 0) {
      // 13 keys of 40 paths' ranks (6 bits each) do not fit one number.
      sort.assign(12, {attr::Codec, order::Desc});
      sort.emplace_back(attr::FilePath, order::Asc);
    }
    // n may be 0, and the list then stays empty in rounds without the long prefix. Both sorts must
    // treat that alike.
    for (std::size_t n = random() % 14; n > 0; --n)
      sort.emplace_back(pick(keys), random() % 2 ? order::Asc : order::Desc);
    auto want = rows;
    // Query::sort works on a copy taken before sorting, so both start from the same order. The
    // comparison below is by pointer, so rows that look alike must also end up in the same places.
    Query::sort(sort, want);
    Library::sort(sort, rows);
    ASSERT_EQ(rows, want) << "round " << round << ", " << sort.size() << " keys";
  }
}

TEST_F(LibraryPanes, PlaylistSelectionsGoByPositionFolderSelectionsByPath) {
  auto song = track("/m/a/1.flac", "Bee", "Song");
  auto other = track("/m/a/2.flac", "Ant", "Tune");
  auto a = node(lib, "/m/a/", "/m/", 1, {song, other});
  // The same song stands at positions 0 and 2, so its path alone cannot identify an entry.
  auto list = node(lib, "/m/l.m3u", "/m/", 1, {entry(song, 0), entry(other, 1), entry(song, 2)});
  set_roots(lib, {node(lib, "/m/", "", 0, {}, {a, list})});

  show(list);
  EXPECT_EQ(Library::track_key(lib), Library::track_key_of(true));
  select_rows(lib.tracks, {2});
  Library::refresh_tracks_sync(lib);
  // Matching by path would have selected row 0 as well. The position picks out the one entry.
  EXPECT_EQ(selection_of(lib.tracks), (Table::IntSet{2}));

  show(a);
  EXPECT_EQ(Library::track_key(lib), Library::track_key_of(false));
  ASSERT_EQ(paths_of(rows_of(lib.tracks)).front(), "/m/a/2.flac");  // Ant before Bee
  select_rows(lib.tracks, {0});
  sort_tracks_by({{attr::Artist, order::Desc}});
  // Bee now comes before Ant, so the selected track moves from row 0 to row 1 and its path carries
  // the selection along.
  Library::refresh_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)).back(), "/m/a/2.flac");
  EXPECT_EQ(selection_of(lib.tracks), (Table::IntSet{1}));
}

TEST_F(LibraryPanes, ReorderSortsInPlaceKeepingTheSelection) {
  auto m = music();
  show(m);
  select_rows(lib.tracks, {0});  // /m/x/2.flac
  sort_tracks_by({{attr::FilePath, order::Asc}});
  // Sorts the rows already in the pane instead of collecting them again. The selected track moves
  // from row 0 to row 2 and stays selected.
  Library::reorder_tracks(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/m/0.flac", "/m/x/1.flac", "/m/x/2.flac"}));
  EXPECT_EQ(selection_of(lib.tracks), (Table::IntSet{2}));
  // An empty sort list changes nothing.
  const auto before = rows_of(lib.tracks);
  sort_tracks_by({});
  Library::reorder_tracks(lib);
  EXPECT_EQ(rows_of(lib.tracks), before);
  EXPECT_EQ(selection_of(lib.tracks), (Table::IntSet{2}));

  // Bee has two tracks, one of them through "Ant & Bee", and the other three rows have one each.
  lib.current->views()->artists.sort = {{attr::Tracks, order::Desc}};
  Library::reorder_artists(lib);
  EXPECT_EQ(rows_of(lib.artists).front().name, "Bee");
}

// ---------------------------------------------------------------------------------------------
// Posted refreshes

TEST_F(LibraryPanes, ClearingRequestsEmptyAtOnceAndMarkTheirPanesBusy) {
  show(music());
  // Holding this gate stops the refresher before it fills anything, so the state between a request
  // and its result can be examined. A unique_lock is used because the gate is opened halfway
  // through the test.
  std::unique_lock gate(lib.edit_gate);  // the refresher waits
  Library::refresh_tracks(lib, false);
  // A request that does not clear leaves the old rows on show and does not mark the pane as busy.
  EXPECT_FALSE(Library::refresh_tracks_busy(lib));
  EXPECT_EQ(rows_of(lib.tracks).size(), 3u);

  // Clearing reaches only the panes named in the request: albums and tracks are emptied, and the
  // artists keep their four rows.
  Library::refresh_albums_tracks(lib, true);
  EXPECT_FALSE(Library::refresh_artists_busy(lib));
  EXPECT_TRUE(Library::refresh_albums_busy(lib));
  EXPECT_TRUE(Library::refresh_tracks_busy(lib));
  EXPECT_EQ(rows_of(lib.artists).size(), 4u);
  EXPECT_TRUE(rows_of(lib.albums).empty());
  EXPECT_TRUE(rows_of(lib.tracks).empty());

  Library::refresh_artists_albums_tracks(lib, true);
  EXPECT_TRUE(Library::refresh_artists_busy(lib));
  EXPECT_TRUE(rows_of(lib.artists).empty());

  // The gate must be opened before wait_idle, which would otherwise wait for a refresher that
  // cannot proceed.
  gate.unlock();
  Library::wait_idle(lib);
  EXPECT_FALSE(Library::refresh_tracks_busy(lib));
  EXPECT_EQ(rows_of(lib.artists).size(), 4u);
  EXPECT_EQ(rows_of(lib.albums).size(), 2u);
  EXPECT_EQ(rows_of(lib.tracks).size(), 3u);
}

TEST_F(LibraryPanes, ARequestOvertakenByAClearingOneLeavesItsPanesAlone) {
  auto m = music();
  show(m);
  // Records what the panes are to be filled from while /m/ is still current. It plays the part of
  // a refresh that started before the user moved on.
  const Library::pane_source old = Library::capture_panes(lib);
  Library::set_dir_opt(lib, m->children()->at(0));
  {
    // Keeps the real refresher out, so the rows checked inside this block can only come from the
    // call made by hand.
    std::lock_guard gate(lib.edit_gate);
    Library::refresh_artists_albums_tracks(lib, true);
    // What a refresh of the folder left behind would do if it finished now.
    Library::refresh_view(lib, old, {true, true, true});
    // The older request finds that a newer one has cleared its panes and drops its result.
    // Otherwise the tracks of /m/ would appear under another folder.
    EXPECT_TRUE(rows_of(lib.tracks).empty());
    EXPECT_TRUE(rows_of(lib.artists).empty());
  }
  Library::wait_idle(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/m/x/2.flac", "/m/x/1.flac"}));
}

TEST_F(LibraryPanes, AFillSortedByAnOldListSortsAgainByTheNewOne) {
  show(music());
  // Captured with the old sort list still in it. No clearing request follows, so this fill may
  // still deliver its rows.
  const Library::pane_source before_click = Library::capture_panes(lib);
  sort_tracks_by({{attr::FilePath, order::Desc}});
  Library::reorder_tracks(lib);
  // Refills the tracks pane alone. The fill must notice that the sort list has changed since the
  // capture and finish in descending path order, or it would undo the click.
  Library::refresh_view(lib, before_click, {false, false, true});
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/m/x/2.flac", "/m/x/1.flac", "/m/0.flac"}));
}

TEST_F(LibraryPanes, ClearingRefreshesLeaveThePlaylistsUndoStepsAlone) {
  std::vector<track_ptr> songs;
  for (int i = 0; i < 6; ++i)
    songs.push_back(track("/m/" + std::to_string(i) + ".flac", i % 2 ? "Odd" : "Even",
                          "Song " + std::to_string(i)));
  auto m = node(lib, "/m/", "", 0, songs);
  std::vector<track_ptr> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(entry(songs[static_cast<std::size_t>(i)], i));
  auto list = node(lib, "/m/l.m3u", "/m/", 1, entries);
  m->set_children(array_of<Data::dir>({list}));
  set_roots(lib, {m});
  show(list);
  const auto full = rows_of(lib.tracks);
  ASSERT_EQ(full.size(), 6u);
  {
    std::lock_guard lock(lib.tracks.mutex);
    Table::push_undo(lib.tracks);  // an edit of the playlist
  }
  // Each step replaces the rows, and several show fewer than six. If such a refill were recorded
  // as an edit, undoing could bring back a filtered list as the playlist.
  for (const char* text : {"o", "od", "odd", "ev", ""}) {
    Library::set_search(lib, text);
    Library::wait_idle(lib);
  }
  std::lock_guard lock(lib.tracks.mutex);
  ASSERT_EQ(lib.tracks.undos.size(), 1u);
  EXPECT_TRUE(lib.tracks.redos.empty());
  // The one remaining step is the edit made above, and undoing it must restore the same six track
  // objects in the same order.
  Table::pop_undo(lib.tracks);
  EXPECT_EQ(lib.tracks.entries, full);
}

TEST_F(LibraryPanes, AfterScansAndEvery5SecondsWhileAFolderIsShown) {
  show(music());
  Library::wait_idle(lib);
  // The fill in show has set a deadline, so it is removed to start with no round scheduled.
  lib.refresh_deadline = inf;

  Library::refresh_after_rescan(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), inf);  // nothing finished, nothing due

  // Reports a finished scan. That is what makes the next call set a deadline, while the same call
  // without one left it at infinity.
  Library::complete(lib.scan, std::string("/m/"));
  Library::refresh_after_rescan(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), clock + 5.0);
  // The clock is at 1004.9, just before the deadline. The call must neither refill nor push the
  // deadline back, or frequent calls would keep postponing the refresh.
  clock += 4.9;
  Library::refresh_after_rescan(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), 1005.0);

  clock += 0.2;  // due: rows rebuilt, panes refilled without clearing
  {
    // Emptying the table behind the library's back makes the refill visible, since the rows would
    // otherwise look the same before and after.
    std::lock_guard lock(lib.tracks.mutex);
    Table::set(lib.tracks, {});
  }
  Library::refresh_after_rescan(lib);
  EXPECT_EQ(Library::length_browser(lib), 2);  // "All" and the folded root
  // Periodic refreshes do not clear, so the user sees no busy pane every five seconds.
  EXPECT_FALSE(Library::refresh_tracks_busy(lib));
  Library::wait_idle(lib);
  EXPECT_EQ(rows_of(lib.tracks).size(), 3u);
  // The fill scheduled the next round.
  EXPECT_EQ(lib.refresh_deadline.load(), clock + 5.0);

  // With no folder shown the rounds stop.
  Library::deselect_dir(lib);
  // The clock reaches 1010.2, past the deadline of 1010.1. This last round finds no folder and
  // schedules no successor.
  clock += 5.1;
  Library::refresh_after_rescan(lib);
  Library::wait_idle(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), inf);
  clock += 10.0;
  Library::refresh_after_rescan(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), inf);
}

TEST_F(LibraryPanes, AnEmptyPlaylistPaneKeepsTheRoundsGoing) {
  auto m = music();
  auto list = node(lib, "/m/l.m3u", "/m/", 1);
  m->set_children(array_of<Data::dir>({list}));
  show(list);
  // A folder is shown but its pane has no rows. Here the call must start the rounds without any
  // finished scan, unlike in the test above, where the filled pane left the deadline at infinity.
  lib.refresh_deadline = inf;
  Library::refresh_after_rescan(lib);
  EXPECT_EQ(lib.refresh_deadline.load(), clock + 5.0);
}

// ---------------------------------------------------------------------------------------------
// Default views

TEST_F(LibraryPanes, DefaultViewsPerKindOfFolder) {
  auto m = music();
  auto list = node(lib, "/m/l.m3u", "/m/", 1);
  m->set_children(array_of<Data::dir>({list}));
  Library::set_dir_opt(lib, list);
  auto v = lib.current->views();
  v->custom = true;
  v->div_w = 321;
  v->tracks.sort = {{attr::Title, order::Desc}};
  v->search = "kept";
  // The kind of the current folder decides which default is replaced, so a playlist changes the
  // playlist default and leaves the folder default alone.
  Library::current_to_default_views(lib);
  // The folder's settings now equal the default, so it stops being custom.
  EXPECT_FALSE(v->custom);
  EXPECT_EQ(lib.views_playlist_default.load()->div_w, 321);
  EXPECT_EQ(lib.views_playlist_default.load()->tracks.sort, v->tracks.sort);
  // Search text belongs to one folder and is not carried into the default.
  EXPECT_EQ(lib.views_playlist_default.load()->search, "");
  EXPECT_EQ(lib.views_dir_default.load(), Library::dir_default_views);
  // The changed views are saved at once, without a separate save_dir call.
  EXPECT_TRUE(Storage::exists(Library::dir_name(*list)));

  // A folder takes the folder default back, keeping its search and fold.
  Library::set_dir_opt(lib, m);
  m->views()->custom = true;
  m->views()->div_h = 7;
  m->views()->fold = false;
  Library::set_search(lib, "bee");
  Library::current_of_default_views(lib);
  // Fetched again after the call rather than through a pointer taken earlier, since the folder may
  // have been given another views object.
  auto fresh = m->views();
  EXPECT_FALSE(fresh->custom);
  EXPECT_EQ(fresh->div_h, 100);
  EXPECT_FALSE(fresh->fold);
  EXPECT_EQ(fresh->search, "bee");
  // The parsed query comes along with its text, so the filter stays in effect without typing it
  // again.
  EXPECT_TRUE(fresh->query.has_value());

  // A copy by value, so changing its width does not touch the object returned by make_views.
  Library::views album = *Library::make_views();
  album.div_w = 55;
  Library::set_views_album_default(lib, album);
  EXPECT_EQ(lib.views_album_default.load()->div_w, 55);
  // A path that names a track file takes the album default, the third kind besides folders and
  // playlists.
  EXPECT_EQ(Library::make_views_for(lib, "/m/a.flac")->div_w, 55);

  Library::deselect_dir(lib);
  Library::current_to_default_views(lib);  // nothing current: nothing happens
  EXPECT_EQ(lib.views_dir_default.load(), Library::dir_default_views);
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(LibraryPaneThreads, MainThreadChangesFolderSortAndSearchWhileTheRefresherServes) {
  Temp_data_dir data;
  Library::library lib;
  std::vector<dir_ptr> folders;
  // Three folders of 40 tracks with five artists and four albums: enough rows for fills to overlap
  // with the changes made below.
  for (int f = 0; f < 3; ++f) {
    const std::string path = "/m/" + std::to_string(f) + "/";
    std::vector<track_ptr> tracks;
    for (int i = 0; i < 40; ++i) {
      const std::string artist = "Artist " + std::to_string(i % 5);
      tracks.push_back(track(path + std::to_string(i) + ".flac", artist,
                             "Title " + std::to_string(i), "Album " + std::to_string(i % 4),
                             artist));
    }
    folders.push_back(node(lib, path, "/m/", 1, tracks));
  }
  auto m = node(lib, "/m/", "", 0, {}, folders);
  set_roots(lib, {m});
  Library::refresh_browser(lib);

  const char* searches[] = {"", "title", "artist 1", "#track < 3", "album 2"};
  const Data::sorting sorts[] = {{{attr::Title, order::Desc}}, {}, {{attr::FilePath, order::Asc}}};
  // Each of the five actions runs 80 times, without waiting for the refresher in between, so
  // requests pile up and overtake one another.
  for (int round = 0; round < 400; ++round) {
    switch (round % 5) {
      case 0:
        // Only multiples of 5 arrive here, so even rounds show /m/ and odd ones a subfolder: round
        // 5 takes folder 2, round 15 folder 0 and round 25 folder 1.
        Library::set_dir_opt(lib, round % 2 ? folders[static_cast<std::size_t>(round % 3)] : m);
        Library::refresh_artists_albums_tracks(lib, true);
        break;
      case 1:
        // round / 5 moves through all five texts in turn. round % 5 would be 1 each time.
        Library::set_search(lib, searches[(round / 5) % 5]);
        break;
      case 2:
        lib.current->views()->tracks.sort = sorts[round % 3];
        Library::reorder_tracks(lib);
        break;
      case 3:
        {
          // The refresher may be replacing these rows at this moment, and a clearing request may
          // have left none, so the check and the selection share one lock.
          std::lock_guard lock(lib.artists.mutex);
          if (!lib.artists.entries.empty()) Table::select(lib.artists, 0, 0);
        }
        // Round 3 does not clear, round 8 does, and so on in turn, which mixes both kinds of
        // request.
        Library::refresh_albums_tracks(lib, round % 2 == 0);
        break;
      default:
        Library::set_search(lib, searches[round % 3]);
        Library::refresh_tracks(lib, false);
        break;
    }
  }
  Library::wait_idle(lib);
  // What the refresher left behind is kept and compared with a fresh fill of the same state. A
  // difference would mean that an outdated request had the last word.
  const auto tracks = rows_of(lib.tracks);
  const auto albums = rows_of(lib.albums);
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_EQ(paths_of(rows_of(lib.tracks)), paths_of(tracks));
  EXPECT_EQ(rows_of(lib.albums).size(), albums.size());
  EXPECT_TRUE(Library::ok(lib).empty());
}

}  // namespace
