/*
 * Exercises the editing of a playlist through the Library calls, and the repair of paths whose
 * files have moved, over a temporary folder. A fixture builds a folder tree in memory, makes the
 * playlist the current folder and fills the panes; a test then sorts, selects rows and edits. The
 * outcome is read back from the entry array with its positions, from the m3u file on disk and from
 * the rows of the track pane, which have to agree. Edits take row numbers of the view, not
 * positions in the file, so a test sets the sort order before it selects. Longer tests compare a
 * random walk with a model history, panes updated in place with refilled ones, and edits with a
 * refresher running beside them.
 */
#include "library.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file.hpp"
#include "library_tree.hpp"
#include "m3u.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

namespace {

using namespace Library_tree;
using Data::attr;
using Data::order;
namespace fs = std::filesystem;

using strings = std::vector<std::string>;

// Reads the bytes as they are, without newline conversion. A file that cannot be opened gives an
// empty string rather than an error, so a search in the result simply fails to find its text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A library whose one root folder (on the test's own disk folder) holds the music folder
// "m/" (tracks a … f, not on disk) and the playlist "p.m3u".
class LibraryEdit : public ::testing::Test {
 protected:
  // Members are initialised in the order written: the folder exists before the paths below are
  // derived from it, and clock has its value before it goes to clocked. Destruction runs
  // backwards, so lib is gone before the folder's owner is.
  Temp_data_dir data;
  // Tests advance this by ten seconds and set refresh_deadline one second behind it, so that a
  // refresh falls due without real waiting.
  double clock = 1000.0;
  Library::library lib{clocked(clock)};
  std::string top = data.path() + "/";
  std::string music_path = top + "m/";
  std::string list_path = top + "p.m3u";
  dir_ptr music;
  dir_ptr list;

  // Gives a path and creates no file. Tests may therefore use names such as "x" that are neither
  // in the library nor on disk.
  std::string song(const std::string& name) { return music_path + name + ".flac"; }

  // Tracks of the music folder: name, artist, title.
  track_ptr lib_track(const std::string& name, const std::string& artist,
                      const std::string& title) {
    return track(song(name), artist, title, "Album " + artist, artist);
  }

  // Makes the playlist current and fills the panes, but does not write the playlist file: until an
  // edit or save_playlist does, file() answers "-". The roots have to be set before the browser is
  // refreshed, and the playlist has to be current before the panes are filled from it. It may be
  // called again in one test to start from a new tree.
  void build(std::vector<track_ptr> library_tracks, const strings& entries) {
    music = node(lib, music_path, top, 1, library_tracks);
    std::vector<track_ptr> items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      track_ptr source;
      // An entry whose name is a library track is made from that record and so shows its artist
      // and title; an unknown name gets a track with a path alone. A name given twice yields two
      // entries with positions of their own.
      for (const auto& t : library_tracks)
        if (t->path == song(entries[i])) source = t;
      items.push_back(entry(source ? source : track(song(entries[i])), static_cast<int>(i)));
    }
    list = node(lib, list_path, top, 1, items);
    set_roots(lib, {node(lib, top, "", 0, {}, {music, list})});
    Library::refresh_browser(lib);
    Library::set_dir_opt(lib, list);
    Library::refresh_artists_albums_tracks_sync(lib);
  }

  // Six library tracks; the playlist holds the given names in this order.
  void build(const strings& entries) {
    build({lib_track("a", "Cat", "Zulu"), lib_track("b", "Ant", "Yankee"),
           lib_track("c", "Bee", "X-ray"), lib_track("d", "Ant", "Whiskey"),
           lib_track("e", "Cat", "Victor"), lib_track("f", "Bee", "Uniform")},
          entries);
  }

  // Changes the order of the view alone: positions and the file stay as they are. The order
  // belongs to the current folder's views, so a folder has to be current, and rows selected by
  // number should be chosen after this call.
  void sort_by(Data::sorting s) {
    lib.current->views()->tracks.sort = std::move(s);
    Library::reorder_tracks(lib);
  }

  // Cuts at the first dot of the base name: "/m/b2.flac" gives "b2". A name without a dot is kept
  // whole, because find then returns npos, which substr takes as up to the end.
  std::string name_of(const std::string& path) {
    std::string n = Audio_file::File::basename(path);
    return n.substr(0, n.find('.'));
  }

  strings names(const std::vector<track_ptr>& ts) {
    strings out;
    for (const auto& t : ts) out.push_back(name_of(t->path.str()));
    return out;
  }

  strings shown() { return names(rows_of(lib.tracks)); }

  // The file's entries; "-" when there is no file.
  strings file() {
    // Keeps a missing file apart from an empty one: "-" means that nothing was ever written or the
    // file is gone, while an empty list means a file without entries.
    if (!fs::exists(list_path)) return {"-"};
    strings out;
    for (const auto& item : Audio_file::M3u::load(list_path)) out.push_back(name_of(item.path));
    return out;
  }

  // The folder's entries in array order, checking that they are numbered 0 … n-1 in it.
  strings entries() {
    // Reads the playlist's own array, not the pane, so the result does not depend on sort order or
    // on an artist selection.
    auto ts = lib.current->tracks();
    for (std::size_t i = 0; i < ts->size(); ++i)
      EXPECT_EQ((*ts)[i]->pos.load(), static_cast<int>(i)) << "entry " << i;
    return names(*ts);
  }

  // The file, the folder's entries and the expected order agree.
  void expect_playlist(const strings& expected) {
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(file(), expected);
  }

  // The numbers are rows as shown: in a descending view of three entries, row 0 is position 2. The
  // old selection is dropped first, so exactly the given rows are selected. The mutex is held
  // throughout because refreshes can change the table from another thread.
  void select_shown(std::initializer_list<int> rows) {
    std::lock_guard lock(lib.tracks.mutex);
    Table::reset_selected(lib.tracks, {});
    Table::deselect_all(lib.tracks);
    for (int i : rows) Table::select(lib.tracks, i, i);
  }

  // Reads the selection through the Library, so a test sees by name which tracks are selected
  // after rows have moved.
  strings selected_names() { return names(Library::selected(lib)); }
};

const Data::sorting by_pos{{attr::Pos, order::Asc}};
const Data::sorting by_pos_desc{{attr::Pos, order::Desc}};
const Data::sorting by_title{{attr::Title, order::Asc}};
// The title breaks ties between tracks of one artist. For Ant, d (Whiskey) comes before b
// (Yankee), which gives the order d, b, c, e, a used further down.
const Data::sorting by_artist{{attr::Artist, order::Asc}, {attr::Title, order::Asc}};

// ---------------------------------------------------------------------------------------------
// Inserting

TEST_F(LibraryEdit, InsertingBeforeTheTopRowOfADescendingViewAppendsShownInTheGivenOrder) {
  build({"a", "b", "c"});
  sort_by(by_pos_desc);
  ASSERT_EQ(shown(), (strings{"c", "b", "a"}));
  // Above the top row of a descending view means after the highest position. For x, y, z to read
  // downwards in the view, the file has to take them backwards: z gets position 3, y 4 and x 5.
  Library::insert(lib, 0, {track(song("x")), track(song("y")), track(song("z"))});
  expect_playlist({"a", "b", "c", "z", "y", "x"});
  EXPECT_EQ(shown(), (strings{"x", "y", "z", "c", "b", "a"}));
  EXPECT_EQ(selected_names(), (strings{"x", "y", "z"}));

  // Before a middle row of an ascending view, and at the end.
  sort_by(by_pos);
  // In ascending order row 1 is b at position 1, so u takes position 1 and b moves to 2.
  Library::insert(lib, 1, {track(song("u"))});
  // A row past the end is accepted and appends. The selection then holds the newly inserted entry
  // alone, without u from the insert before it.
  Library::insert(lib, 99, {track(song("v"))});
  expect_playlist({"a", "u", "b", "c", "z", "y", "x", "v"});
  EXPECT_EQ(selected_names(), (strings{"v"}));
}

TEST_F(LibraryEdit, InsertingIntoAnEmptyPlaylistNumbersFromZero) {
  // Row 0 does not exist here, yet it has to be a valid place to insert. The explicit strings{}
  // picks the overload that takes entry names.
  build(strings{});
  Library::insert(lib, 0, {track(song("x")), track(song("y"))});
  expect_playlist({"x", "y"});
  EXPECT_EQ(shown(), (strings{"x", "y"}));
  // Inserting nothing has to leave the two entries and their numbering alone.
  Library::insert(lib, 0, {});
  expect_playlist({"x", "y"});
}

TEST_F(LibraryEdit, InsertedEntriesCopyTheLibrarysRecordOrBecomePredetermined) {
  build({"a"});
  auto own = Library::find_track(lib, song("b"));
  // A status the copy could not have by accident: finding Invalid on the inserted entry shows that
  // it came from the library's record.
  own->status = Data::status::Invalid;
  auto outside = track(song("zz"), "Someone", "Elsewhere");  // "det", read by someone else
  // The same path as a library track but other tags. The library's record wins, so the entry shows
  // "Ant" and not "Wrong".
  auto stranger_b = track(song("b"), "Wrong", "Tags");
  auto sep = Data::make_track("separator:Side B");
  sep->status = Data::status::Det;
  Library::insert(lib, 1, {stranger_b, outside, sep});
  auto rows = rows_of(lib.tracks);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[1], own);  // a copy, not the library's record
  EXPECT_EQ(rows[1]->status.load(), Data::status::Invalid);
  EXPECT_EQ(Data::track_attr_string(*rows[1], attr::Artist), "Ant");
  // The library's own record is not a playlist entry and keeps position -1; a shared record would
  // have received the entry's position here.
  EXPECT_EQ(own->pos.load(), -1);
  // A track the library does not know keeps its tags, but its status drops from Det to Predet.
  // That happens on the inserted entry; the caller's object stays Det, as the check two lines down
  // shows.
  EXPECT_EQ(rows[2]->status.load(), Data::status::Predet);
  EXPECT_EQ(Data::track_attr_string(*rows[2], attr::Title), "Elsewhere");
  EXPECT_EQ(outside->status.load(), Data::status::Det);
  // A separator is exempt from that change and remains Det. It also has to reach the file under
  // its full "separator:" path.
  EXPECT_EQ(rows[3]->status.load(), Data::status::Det);
  EXPECT_EQ(read_file(list_path).find("separator:Side B") != std::string::npos, true);
}

// ---------------------------------------------------------------------------------------------
// Removing

TEST_F(LibraryEdit, RemovingSelectedRowsOfATitleSortedViewKeepsTheViewSorted) {
  build({"a", "b", "c", "d", "e", "f"});
  sort_by(by_title);
  ASSERT_EQ(shown(), (strings{"f", "e", "d", "c", "b", "a"}));
  // Titles run against the names, so row 1 is e at position 4 and row 4 is b at position 1. Taking
  // the row numbers for file positions would remove b and e only by luck of symmetry; the later
  // checks on the order tell more.
  select_shown({1, 4});  // e and b
  Library::remove_selected(lib);
  expect_playlist({"a", "c", "d", "f"});
  EXPECT_EQ(shown(), (strings{"f", "d", "c", "a"}));
  EXPECT_EQ(Library::num_selected(lib), 0);

  // Row 0 is f, the last entry in the file, so keeping the selection leaves just f.
  select_shown({0});
  Library::remove_unselected(lib);
  expect_playlist({"f"});
}

TEST_F(LibraryEdit, AnArtistSelectionIsLiftedAndTheEditWorksOnTheWholePlaylist) {
  build({"a", "b", "c", "d"});
  sort_by(by_pos);
  // The row of an artist depends on the sort order of that pane, so it is looked up by name. The
  // -1 stays if Ant is not there, and the assertion then stops the test before a bad row is
  // selected.
  int ant = -1;
  {
    auto artists = rows_of(lib.artists);
    for (std::size_t i = 0; i < artists.size(); ++i)
      if (artists[i].name == "Ant") ant = static_cast<int>(i);
  }
  ASSERT_GE(ant, 0);
  {
    std::lock_guard lock(lib.artists.mutex);
    Table::select(lib.artists, ant, ant);
  }
  // The track pane follows the artist selection only after this call; it then shows b and d out of
  // four entries.
  Library::refresh_albums_tracks_sync(lib);
  ASSERT_EQ(shown(), (strings{"b", "d"}));
  select_shown({1});  // d
  // The pane shows two rows, but the edit reverses the four entries of the playlist. The artist
  // selection is lifted, so the pane shows the whole list again, and d stays selected although it
  // moved from position 3 to 0.
  Library::reverse_all(lib);
  expect_playlist({"d", "c", "b", "a"});
  EXPECT_EQ(shown(), (strings{"d", "c", "b", "a"}));
  EXPECT_EQ(selected_names(), (strings{"d"}));
  EXPECT_TRUE(selection_of(lib.artists).empty());
  EXPECT_FALSE(Table::has_selection(lib.artists));
}

TEST_F(LibraryEdit, DuplicatesAndInvalidEntriesGoInFileOrder) {
  build({"a", "b", "a", "c", "b", "a"});
  sort_by(by_pos_desc);  // shown a b c a b a
  select_shown({0, 1, 3});  // the a at 5, the b at 4, the a at 2
  // With false, the selected entries are compared only with one another. The a at 2 and the a at 5
  // are equal, so the later goes; the b at 4 stays, because its twin at 1 is not selected.
  Library::remove_duplicates(lib, false);
  expect_playlist({"a", "b", "a", "c", "b"});  // the first selected a (file order) stays

  // With true the selection does not matter: in a, b, a, c, b the second a and the second b go.
  Library::remove_duplicates(lib, true);
  expect_playlist({"a", "b", "c"});
  Library::remove_duplicates(lib, true);  // nothing repeats: no write, no undo step
  EXPECT_EQ(lib.tracks.undos.size(), 2u);

  rows_of(lib.tracks)[1]->status = Data::status::Absent;  // shown c b a: b
  select_shown({0});
  Library::remove_invalid(lib, false);  // c is selected, not invalid
  expect_playlist({"a", "b", "c"});
  Library::remove_invalid(lib, true);
  expect_playlist({"a", "c"});
}

TEST_F(LibraryEdit, RemovingEverythingEmptiesTheFileAndUndoBringsItBack) {
  build({"a", "b", "c"});
  Library::remove_all(lib);
  // An empty list, not "-": the file has to remain on disk without entries.
  expect_playlist({});
  EXPECT_TRUE(shown().empty());
  Library::undo(lib);
  expect_playlist({"a", "b", "c"});
  Library::redo(lib);
  expect_playlist({});
}

// ---------------------------------------------------------------------------------------------
// Moving, reversing, reordering

TEST_F(LibraryEdit, SingleRowReversesWriteNothing) {
  build({"a", "b"});
  // One selected row reversed is the same order, so there is nothing to write. Building again with
  // a single entry then puts the same question to reverse_all.
  select_shown({0});
  Library::reverse_selected(lib);
  build({"a"});
  Library::reverse_all(lib);
  // A file on disk would betray a needless write, since build itself does not create one.
  EXPECT_EQ(file(), (strings{"-"}));
  EXPECT_TRUE(lib.tracks.undos.empty());
}

TEST_F(LibraryEdit, MovesFollowTheViewAndStopAtTheEnds) {
  build({"a", "b", "c", "d"});
  select_shown({1, 2});
  // The rows move as a block: b and c go down by one and d, which stood below them, comes up in
  // front of them.
  Library::move_selected(lib, 1);
  expect_playlist({"a", "d", "b", "c"});
  Library::move_selected(lib, 5);  // at the end already: nothing, no undo step
  EXPECT_EQ(lib.tracks.undos.size(), 1u);

  // Up in a descending view is towards higher positions.
  sort_by(by_pos_desc);  // c b d a
  select_shown({3});  // a
  // The view reads c, b, d, a. Moving a up one row puts it above d, which in the file means from
  // position 0 to 1, with d taking 0.
  Library::move_selected(lib, -1);
  expect_playlist({"d", "a", "b", "c"});
  EXPECT_EQ(shown(), (strings{"c", "b", "a", "d"}));
  EXPECT_EQ(selected_names(), (strings{"a"}));

  select_shown({0, 1, 3});  // c b d
  // The selected entries change places among the positions they already hold. Here d, b, c sit at
  // 0, 2 and 3 and become c, b, d there, while the unselected a keeps position 1.
  Library::reverse_selected(lib);
  expect_playlist({"c", "a", "b", "d"});
}

TEST_F(LibraryEdit, ReorderingMakesTheShownOrderTheFilesWithoutAnUndoStep) {
  build({"a", "b", "c", "d", "e"});
  sort_by(by_artist);
  ASSERT_EQ(shown(), (strings{"d", "b", "c", "e", "a"}));
  // The positions are renumbered to follow the view: d, shown first, goes from 3 to 0, and a,
  // shown last, from 0 to 4.
  Library::reorder_all(lib);
  expect_playlist({"d", "b", "c", "e", "a"});
  EXPECT_TRUE(lib.tracks.undos.empty());
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

TEST_F(LibraryEdit, UndoingAnInsertSurvivesThePeriodicRefresh) {
  build({"a", "b"});
  Library::insert(lib, 1, {track(song("x"))});
  expect_playlist({"a", "x", "b"});
  Library::undo(lib);
  expect_playlist({"a", "b"});
  EXPECT_EQ(shown(), (strings{"a", "b"}));
  clock += 10.0;
  // Puts the deadline in the past of the advanced clock, so the refresh below is due. It must fill
  // the pane from the entries after the undo; an outdated source would bring x back.
  lib.refresh_deadline = clock - 1.0;
  Library::refresh_after_rescan(lib);
  // Waits for queued work to end, so that the rows compared next are the final ones.
  Library::wait_idle(lib);
  EXPECT_EQ(shown(), (strings{"a", "b"}));
  Library::redo(lib);
  expect_playlist({"a", "x", "b"});
  EXPECT_EQ(shown(), (strings{"a", "x", "b"}));
}

TEST_F(LibraryEdit, ReplacingAllIsOneUndoStep) {
  build({"a", "b"});
  // The removal of a and b and the insertion of x, y, z count as one step: a single undo brings
  // the old entries back and leaves the undo list empty.
  Library::replace_all(lib, {track(song("x")), track(song("y")), track(song("z"))});
  expect_playlist({"x", "y", "z"});
  Library::undo(lib);
  expect_playlist({"a", "b"});
  EXPECT_TRUE(lib.tracks.undos.empty());

  // With nothing given (a playlist file without entries was loaded) the entries stay, and no
  // undo step is made.
  Library::replace_all(lib, {});
  expect_playlist({"a", "b"});
  EXPECT_TRUE(lib.tracks.undos.empty());
}

// "library.bin" holds no playlist entries: an edit of a playlist leaves it unchanged.
TEST_F(LibraryEdit, EditsOfAPlaylistLeaveTheLibraryUnchanged) {
  build({"a", "b", "c"});
  // Cleared after build, which changes the tree, so that a flag set at the end can come only from
  // the edits below.
  lib.scan.dirty = false;
  // The steps give a x b c, then x b c once row 0 is removed, c b x reversed, and x b c again
  // after the undo. Reordering by the shown rows then keeps that order.
  Library::insert(lib, 1, {track(song("x"))});
  Library::deselect_all(lib);
  Library::select(lib, 0, 0);
  Library::remove_selected(lib);
  Library::reverse_all(lib);
  Library::undo(lib);
  Library::reorder_all(lib);
  expect_playlist({"x", "b", "c"});
  EXPECT_FALSE(lib.scan.dirty.load());
}

TEST_F(LibraryEdit, RepairThenUndoKeepsTheFilesOrder) {
  build({"a", "b", "c"});
  sort_by(by_title);  // c b a
  // Carries the title of b, so that it sorts to the same row and the view's order does not change
  // with the repair.
  auto fixed = track(top + "n/b2.flac", "Ant", "Yankee");
  // The map goes from an entry's old path to the track that takes its place. The panes change at
  // once, but the file waits for save_playlist, and that save is what makes the repair something
  // undo can take back.
  Library::replace_map(lib, {{song("b"), fixed}}, true);
  EXPECT_EQ(shown(), (strings{"c", "b2", "a"}));
  EXPECT_EQ(file(), (strings{"-"}));  // the application saves
  Library::save_playlist(lib);
  expect_playlist({"a", "b2", "c"});
  // The periodic refresh shows the saved entries, not the ones before the repair.
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_EQ(shown(), (strings{"c", "b2", "a"}));
  Library::undo(lib);
  expect_playlist({"a", "b", "c"});
  EXPECT_EQ(shown(), (strings{"c", "b", "a"}));
}

// A random walk of edits, undos and redos under changing sort orders and artist selections,
// checked against the history of file contents: every edit is one step, undo returns to the
// content before it, redo to the one after.
TEST_F(LibraryEdit, RandomEditsKeepPositionsAndUndoReturnsEarlierFiles) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1, so n has to be at least 1. The fixed seeds repeat the same
    // walk with the same standard library, and the trace names the seed and step that failed.
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    build({"a", "b", "c", "d", "e", "f", "a", "c"});
    // Creates the file first, so that the contents recorded as "before" are real entries and not
    // the "-" of a missing file.
    Library::save_playlist(lib);
    // The model: file contents to return to, newest at the back. It starts empty for each seed, so
    // a playlist built anew has to start without undo steps of its own.
    std::vector<strings> undos, redos;
    // Numbers the inserted names, n0, n1 and so on, so that within a seed an inserted track does
    // not repeat an earlier one and duplicates come from the starting entries.
    int fresh = 0;
    const Data::sorting sorts[] = {by_pos, by_pos_desc, by_title, by_artist, {}};
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      if (pick(4) == 0) sort_by(sorts[pick(5)]);
      if (pick(5) == 0) {
        auto artists = rows_of(lib.artists);
        if (!artists.empty()) {
          {
            std::lock_guard lock(lib.artists.mutex);
            int r = pick(static_cast<int>(artists.size()));
            Table::select(lib.artists, r, r);
          }
          Library::refresh_albums_tracks_sync(lib);
        }
      }
      // Taken after the sort and the artist selection, which may have narrowed the pane; the row
      // numbers below refer to what is shown now.
      const int len = Library::length(lib);
      {
        std::lock_guard lock(lib.tracks.mutex);
        Table::deselect_all(lib.tracks);
        for (int i = 0; i < len; ++i)
          if (pick(3) == 0) Table::select(lib.tracks, i, i);
      }
      const strings before = file();
      // Compared later as a pointer: an edit that changes something puts a new array in place, and
      // one with nothing to do leaves the same one. This tells the model whether a step was made.
      const auto array_before = lib.current->tracks();
      const int op = pick(10);
      if (op == 8 || op == 9) {
        const bool is_undo = op == 8;
        // Undo and redo mirror each other, so one piece of code serves both: the step is taken
        // from one list, and the content before it goes onto the other.
        auto& from = is_undo ? undos : redos;
        auto& to = is_undo ? redos : undos;
        if (is_undo) Library::undo(lib);
        else Library::redo(lib);
        // With no step left, the call has to leave even the array itself untouched.
        if (from.empty()) {
          EXPECT_EQ(lib.current->tracks(), array_before);
        } else {
          EXPECT_EQ(file(), from.back());
          to.push_back(before);
          from.pop_back();
        }
      } else {
        switch (op) {
          case 0: {
            std::vector<track_ptr> ts;
            for (int k = pick(3) + 1; k > 0; --k) ts.push_back(track(song("n" + std::to_string(fresh++))));
            // The row runs from 0 to len + 1, so that inserting at the end and past the end both
            // occur.
            Library::insert(lib, pick(len + 2), ts);
            break;
          }
          case 1: Library::remove_selected(lib); break;
          case 2: Library::remove_duplicates(lib, pick(2) == 0); break;
          // The distance runs from -2 to 2; a move by 0 belongs to the cases that may change
          // nothing.
          case 3: Library::move_selected(lib, pick(5) - 2); break;
          case 4: Library::reverse_selected(lib); break;
          case 5: Library::reverse_all(lib); break;
          case 6: Library::remove_unselected(lib); break;
          case 7: {
            if (pick(2) == 0) {
              Library::insert(lib, 0, {track(song("n" + std::to_string(fresh++)))});
              break;
            }
            Library::replace_all(lib, {track(song("n" + std::to_string(fresh++)))});
            if (lib.current->tracks() != array_before) {
              // Two commits, one undo step: the content before the removal.
              undos.push_back(before);
              redos.clear();
              continue;
            }
            break;
          }
        }
        if (lib.current->tracks() != array_before) {
          // A new edit discards what could be redone, in the model as in the library.
          undos.push_back(before);
          redos.clear();
        } else {
          // No new array means that the file must not have changed either.
          EXPECT_EQ(file(), before);
        }
      }
      EXPECT_EQ(entries(), file());
      // The rows are back in the view's order.
      const std::vector<track_ptr> rows = rows_of(lib.tracks);
      // Sorting a copy of the rows by the view's own order must not change the names. An in-place
      // update that put a row in the wrong place shows up here.
      std::vector<track_ptr> resorted = rows;
      Library::sort(lib.current->views()->tracks.sort, resorted);
      EXPECT_EQ(names(resorted), names(rows));
      // With an artist selected the pane may show fewer rows than the playlist has entries, so the
      // counts are compared only without one.
      if (selection_of(lib.artists).empty()) {
        EXPECT_EQ(static_cast<std::size_t>(Library::length(lib)), lib.current->tracks()->size());
      }
      // An empty answer means that the library's own consistency check has nothing to report.
      EXPECT_EQ(Library::ok(lib), strings{});
      // Stops at the first failing step; the later ones would start from a state the model no
      // longer matches.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Panes updated in place of a refill

// Two libraries with the same playlist in folders of the same name length: the first updates
// its panes after each edit in place, the second refills them (its albums pane is told before
// every step that its rows stand for no entry list). After every step the three panes must
// agree row by row, with selection, cursor and scroll position.
class LibraryEditPanes : public ::testing::Test {
 protected:
  Temp_data_dir data;
  double clock = 1000.0;
  // One library with its folder and tracks. A test gives both sides the same steps, but they share
  // no records, so an edit on one cannot show up in the other.
  struct side {
    Library::library lib;
    std::string top;
    std::vector<track_ptr> songs;  // the music folder's
    side(const double& clock, std::string t) : lib(clocked(clock)), top(std::move(t)) {}
  };
  // Both sides run on the one clock, and their folders differ only in "one" and "two", which
  // panes() takes out of the text before comparing.
  side fast{clock, data.path() + "/one/"};
  side slow{clock, data.path() + "/two/"};

  // The library's tracks: artist, album artist, album, title; ties of titles, empty titles,
  // albums of several tracks, artists of two names.
  struct song_tags {
    const char* name;
    const char* artist;
    const char* album_artist;
    const char* album;
    const char* title;
  };
  static constexpr song_tags songs[] = {
      {"a", "Ant", "Ant", "One", "Same"},      {"b", "Ant", "Ant", "One", "Same"},
      {"c", "Ant & Bee", "Ant", "One", ""},    {"d", "Bee", "Bee", "Two", "Bravo"},
      {"e", "Bee", "Bee", "Two", ""},          {"f", "Cat", "", "", "Same"},
      {"g", "Cat", "Cat", "Three", "Alpha"},   {"h", "Dog", "Various", "Mix", "Same"},
      {"i", "Eel", "Various", "Mix", "Bravo"}, {"j", "", "", "", ""},
  };

  // Sets the three sort orders before the panes are first filled, so that both sides start from a
  // regular fill in the requested order. The folder is created on disk because edits write the
  // playlist into it.
  void build(side& s, const strings& entries, const Data::sorting& tracks,
             const Data::sorting& albums, const Data::sorting& artists) {
    Library::library& lib = s.lib;
    fs::create_directories(s.top);
    s.songs.clear();
    for (const song_tags& t : songs)
      s.songs.push_back(
          track(s.top + "m/" + t.name + ".flac", t.artist, t.title, t.album, t.album_artist));
    std::vector<track_ptr> items;
    for (const std::string& e : entries)
      items.push_back(entry(make(s, e), static_cast<int>(items.size())));
    dir_ptr music = node(lib, s.top + "m/", s.top, 1, s.songs);
    dir_ptr list = node(lib, s.top + "p.m3u", s.top, 1, items);
    set_roots(lib, {node(lib, s.top, "", 0, {}, {music, list})});
    Library::refresh_browser(lib);
    Library::set_dir_opt(lib, list);
    auto v = lib.current->views();
    v->tracks.sort = tracks;
    v->albums.sort = albums;
    v->artists.sort = artists;
    Library::refresh_artists_albums_tracks_sync(lib);
  }

  // A track to insert: a … j a library song (copied), "-" a separator, anything else a file
  // outside the library; "x!" the outside file of "x" with other tags.
  track_ptr make(side& s, const std::string& name) {
    // The forms are tried in turn: separator, outside file with other tags, library song, plain
    // outside file. So "b" is the library's m/b.flac, while "b!" is x/b.flac with other tags. "q"
    // and "q!" share the path x/q.flac but differ in title, artist and album, which makes album
    // rows with the same first file.
    if (name == "-") {
      auto sep = Data::make_track("separator:Side");
      sep->status = Data::status::Det;
      return sep;
    }
    auto own = [&s](const std::string& n) -> track_ptr {
      for (const track_ptr& t : s.songs)
        if (t->path == s.top + "m/" + n + ".flac") return t;
      return nullptr;
    };
    if (name.size() == 2 && name[1] == '!')
      return track(s.top + "x/" + name.substr(0, 1) + ".flac", "Other", "Same", "Elsewhere",
                   "Other");
    if (track_ptr t = own(name)) return t;
    return track(s.top + "x/" + name + ".flac", "Zed", name == "q" ? "" : "Same", "Z", "Zed");
  }

  // Everything the panes show, the folder's own prefix taken out of paths.
  strings panes(side& s) {
    auto local = [&s](std::string text) {
      // Removes each occurrence and searches again from the start, since one text may hold the
      // folder more than once. Without this the two sides would differ in every path.
      for (std::size_t at; (at = text.find(s.top)) != std::string::npos;)
        text.erase(at, s.top.size());
      return text;
    };
    strings out;
    auto marks = [&out](auto& t) {
      std::lock_guard lock(t.mutex);
      std::string m = "pos " + (t.pos ? std::to_string(*t.pos) : std::string("-")) + " scroll " +
                      std::to_string(t.vscroll) + " selected";
      // The selected rows and the range are written separately, so sides with the same rows
      // selected still differ if one has kept a range and the other has not.
      for (int i : t.selected) m += " " + std::to_string(i);
      if (t.sel_range)
        m += " range " + std::to_string(t.sel_range->first) + "," +
             std::to_string(t.sel_range->second);
      out.push_back(m);
    };
    for (const Data::artist& a : rows_of(s.lib.artists))
      out.push_back("artist " + a.name + " " + std::to_string(a.albums) + " " +
                    std::to_string(a.tracks));
    marks(s.lib.artists);
    for (const auto& a : rows_of(s.lib.albums)) {
      std::string row = "album " + local(a->path);
      for (attr x : Data::album_attrs) row += " | " + local(Data::album_attr_string(*a, x));
      out.push_back(row);
    }
    marks(s.lib.albums);
    for (const auto& t : rows_of(s.lib.tracks))
      out.push_back("track " + local(t->path.str()) + " " + std::to_string(t->pos.load()) + " " +
                    Data::track_attr_string(*t, attr::Title));
    marks(s.lib.tracks);
    return out;
  }

  // One step on one side: "i<row>:<names>" inserts before a shown row, "r<rows>" removes the
  // shown rows, "k<rows>" keeps only them, "m<rows>:<delta>" moves them, "v<rows>" reverses
  // them, "d" removes duplicates, "u" undoes, "R" redoes, "a<row>" selects an artist first,
  // "c<row>" puts the cursor on a shown row.
  void step(side& s, const std::string& op) {
    // Both sides run the same text, but the tracks come from make() on the given side, so paths
    // and records are its own.
    Library::library& lib = s.lib;
    auto numbers = [](const std::string& text) {
      std::vector<int> out;
      std::stringstream in(text);
      for (std::string n; std::getline(in, n, ',');) out.push_back(std::stoi(n));
      return out;
    };
    // Rows past the end are passed over. A script may therefore say "r0,1,2" for a view that a
    // sort or an artist selection has made shorter.
    auto select_rows = [&](const std::string& text) {
      std::lock_guard lock(lib.tracks.mutex);
      Table::deselect_all(lib.tracks);
      for (int i : numbers(text))
        if (i < Table::length(lib.tracks)) Table::select(lib.tracks, i, i);
    };
    // "i5:a,g,-" splits into the letter i, "5" before the colon and "a,g,-" after it; "m1,2:2"
    // into rows 1 and 2 and the distance 2. Without a colon the first part is the whole rest, and
    // the second is empty.
    const std::string rest = op.substr(1);
    const std::string before_colon = rest.substr(0, rest.find(':'));
    const std::string after_colon =
        rest.find(':') == std::string::npos ? "" : rest.substr(rest.find(':') + 1);
    switch (op[0]) {
      case 'i': {
        std::vector<track_ptr> ts;
        std::stringstream in(after_colon);
        for (std::string n; std::getline(in, n, ',');) ts.push_back(make(s, n));
        Library::insert(lib, std::stoi(before_colon), ts);
        break;
      }
      case 'r':
        select_rows(rest);
        Library::remove_selected(lib);
        break;
      case 'k':
        select_rows(rest);
        Library::remove_unselected(lib);
        break;
      case 'm':
        select_rows(before_colon);
        Library::move_selected(lib, std::stoi(after_colon));
        break;
      case 'v':
        select_rows(rest);
        Library::reverse_selected(lib);
        break;
      case 'd':
        Library::remove_duplicates(lib, true);
        break;
      case 'u':
        Library::undo(lib);
        break;
      case 'R':
        Library::redo(lib);
        break;
      case 'a': {
        {
          // Selecting the artist and refilling the other panes are separate steps: the lock covers
          // the selection and ends with its block before the refresh.
          std::lock_guard lock(lib.artists.mutex);
          const int r = std::stoi(rest);
          if (r < Table::length(lib.artists)) Table::select(lib.artists, r, r);
        }
        Library::refresh_albums_tracks_sync(lib);
        break;
      }
      case 'c': {
        std::lock_guard lock(lib.tracks.mutex);
        if (std::stoi(rest) < Table::length(lib.tracks))
          Table::set_pos(lib.tracks, std::stoi(rest));
        break;
      }
      default:
        FAIL() << "unknown step " << op;
    }
  }
};

TEST_F(LibraryEditPanes, EditsUpdateThePanesAsARefillWould) {
  const Data::sorting by_album{{attr::AlbumTitle, order::Asc}};
  const Data::sorting by_album_size{{attr::Length, order::Desc}, {attr::AlbumTitle, order::Desc}};
  const Data::sorting by_albums{{attr::Albums, order::Desc}};
  const Data::sorting by_name{{attr::Artist, order::Asc}};
  const Data::sorting by_title_desc{{attr::Title, order::Desc}};
  const Data::sorting by_album_artist{{attr::AlbumArtist, order::Asc}};
  // The names a and c occur twice, so that the script's step "d" has something to remove and an
  // album can hold the same track twice.
  const strings entries{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "a", "c"};
  const std::vector<std::string> script{
      "c3", "i0:x,y", "r0,1", "u", "R", "i5:a,g,-", "r2,4,6", "u", "u", "R",
      "i99:q!,q,b!", "u", "m0:-1", "i0:q!", "d", "u", "i3:j", "k0,1,2,3,4,5,6,7,8", "u",
      "m1,2:2", "u", "R", "v0,3,5", "u", "a1", "i1:e,f", "r0", "u", "i0:-,-", "r0,1",
      "u", "u", "u", "u", "R", "R", "c0", "i2:z", "r0,1,2,3,4,5,6,7,8,9,10,11,12,13,14", "u"};
  // Album rows that differ only in their tags (the same first file) tie on every field the sort
  // sees: a refill keeps them in the order met, which only a refill knows.
  const strings pair{"q"};
  const std::vector<std::string> ties{"i0:q!", "u", "R", "i9:b", "i0:b!", "r0", "u"};
  // Entries and script are references to the locals above, which outlive the cases; the sort
  // orders are held by value.
  struct view_case {
    const char* name;
    Data::sorting tracks, albums, artists;
    const strings& entries;
    const std::vector<std::string>& script;
  };
  const view_case cases[] = {
      {"title", by_title, by_album, by_name, entries, script},
      {"title descending, albums by length", by_title_desc, by_album_size, by_albums, entries,
       script},
      {"artist then title", by_artist, by_album_size, by_name, entries, script},
      {"album artist only (many ties)", by_album_artist, {}, {}, entries, script},
      {"albums by codec", by_title, {{attr::Codec, order::Asc}}, by_name, entries, script},
      {"albums alike", by_title, {{attr::Codec, order::Asc}}, by_name, pair, ties},
      {"position", by_pos, by_album, by_name, entries, script},
      {"position descending", by_pos_desc, by_album, by_albums, entries, script},
      {"unsorted", {}, by_album, by_name, entries, script},
      {"position then title",
       {{attr::Title, order::Asc}, {attr::Pos, order::Desc}},
       by_album,
       by_name,
       entries,
       script},
  };
  // Each case rebuilds both sides and replays its script from the start. The first comparison
  // comes before any step, so that a difference in the starting state is not blamed on an edit.
  for (const view_case& c : cases) {
    build(fast, c.entries, c.tracks, c.albums, c.artists);
    build(slow, c.entries, c.tracks, c.albums, c.artists);
    ASSERT_EQ(panes(fast), panes(slow)) << c.name;
    for (std::size_t k = 0; k < c.script.size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(k) + " " + c.script[k]);
      {
        std::lock_guard lock(slow.lib.albums.mutex);
        // Makes the slow side forget which entry list its album rows came from, so that the next
        // edit refills the panes. It has to be repeated before each step, because the refill
        // records a source again.
        slow.lib.albums_guard.filled_from.reset();
      }
      step(fast, c.script[k]);
      step(slow, c.script[k]);
      // A difference ends the test here: the following steps would work on different rows and
      // report faults that are mere consequences.
      ASSERT_EQ(panes(fast), panes(slow));
      EXPECT_EQ(Library::ok(fast.lib), strings{});
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Searches that hide entries, failing writes, no playlist

TEST_F(LibraryEdit, EveryEditIsRefusedWhileTheSearchHidesEntries) {
  build({"a", "b", "c", "d", "b"});
  Library::save_playlist(lib);
  const std::string saved = read_file(list_path);
  // After insert, undo and redo the playlist holds x, a, b, c, d, b, and there is a step that an
  // undo could take back. The refusal of undo is thus tested with real work to refuse.
  Library::insert(lib, 0, {track(song("x"))});  // an undo step to try
  Library::undo(lib);
  Library::redo(lib);
  const std::string with_x = read_file(list_path);
  // Leaves b, d and b of the six entries in the pane. An edit made from these rows could drop the
  // three hidden ones.
  Library::set_search(lib, "Ant");
  Library::wait_idle(lib);
  ASSERT_EQ(shown(), (strings{"b", "d", "b"}));
  const std::function<void()> edits[] = {
      [&] { Library::insert(lib, 0, {track(song("y"))}); },
      [&] { Library::remove_all(lib); },
      [&] { select_shown({0}); Library::remove_selected(lib); },
      [&] { select_shown({0}); Library::remove_unselected(lib); },
      [&] { Library::remove_duplicates(lib, true); },
      [&] { Library::replace_all(lib, {track(song("y"))}); },
      [&] { Library::replace_map(lib, {{song("b"), track(song("q"))}}, true); },
      [&] { select_shown({0}); Library::move_selected(lib, 1); },
      [&] { select_shown({0, 1}); Library::reverse_selected(lib); },
      [&] { Library::reverse_all(lib); },
      [&] { Library::reorder_all(lib); },
      [&] { Library::undo(lib); },
      [&] { Library::save_playlist(lib); },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE("edit " + std::to_string(i));
    // Cleared before each edit, so that the message found afterwards is from this edit and not
    // from the one before.
    Library::clear_error(lib);
    edits[i]();
    EXPECT_EQ(read_file(list_path), with_x);
    EXPECT_EQ(lib.current->tracks()->size(), 6u);
    EXPECT_EQ(lib.error.load().text, "Clear the search to edit playlist " + list_path);
  }
  // Shows that the insert really changed the file; otherwise an undo that slipped through would
  // have gone unnoticed.
  EXPECT_NE(saved, with_x);
}

// After a drop on the playlist's row or a job's rewrite, the file holds entries the rows do not
// yet: an edit before the reread lands would write the old rows back over them.
TEST_F(LibraryEdit, EditsAreRefusedWhileARereadOfThePlaylistIsQueued) {
  build({"a", "b"});
  Library::save_playlist(lib);
  // The list worker is held on a job of its own, so that the reread stays queued.
  std::promise<void> release;
  // A shared_future can be copied into the job's function, which a plain future cannot. The job
  // stays in wait until release is set.
  std::shared_future<void> held = release.get_future().share();
  Library::add_job(lib, Library::worker::List, {false, "hold", [held] {
                                                  held.wait();
                                                  return true;
                                                }});
  {
    std::ofstream out(list_path, std::ios::binary | std::ios::app);
    out << song("c") << "\n";
  }
  // The reread queues behind the held job, so the file already has c while the entries in memory
  // are still a and b.
  Library::rescan_playlist(lib, Library::scan_mode::Thorough, list);
  Library::insert(lib, 0, {track(song("x"))});
  EXPECT_EQ(lib.error.load().text, "Playlist " + list_path + " is still being read; try again");
  Library::clear_error(lib);
  // Two edits follow one clearing of the error, and the file is compared after both: had either
  // written its two rows, c would be gone.
  Library::reverse_all(lib);
  Library::reorder_all(lib);
  EXPECT_EQ(lib.error.load().text, "Playlist " + list_path + " is still being read; try again");
  EXPECT_EQ(file(), (strings{"a", "b", "c"}));
  // Has to come before wait_idle, which would otherwise wait for a job that is itself waiting for
  // this value.
  release.set_value();
  Library::wait_idle(lib);
  clock += 10.0;
  lib.refresh_deadline = clock - 1.0;
  Library::refresh_after_rescan(lib);
  Library::wait_idle(lib);
  Library::clear_error(lib);
  // The same insert as before now goes through, and c is kept because the reread has brought it
  // into the entries.
  Library::insert(lib, 0, {track(song("x"))});
  EXPECT_EQ(lib.error.load().text, "");
  expect_playlist({"x", "a", "b", "c"});
}

// Entries another program appended after the last write are not written over by the next edit:
// the file is read again, the edit is not made, and the user is told.
TEST_F(LibraryEdit, AnEditDoesNotWriteOverAnotherProgramsChange) {
  build({"a", "b", "c"});
  // Gives the application a write of its own first, so that the lines appended next differ from
  // what it last wrote.
  Library::insert(lib, 0, {track(song("x"))});
  expect_playlist({"x", "a", "b", "c"});
  {
    std::ofstream out(list_path, std::ios::app | std::ios::binary);
    for (const char* name : {"d", "e", "f", "a", "b"}) out << song(name) << "\n";
  }
  const strings theirs{"x", "a", "b", "c", "d", "e", "f", "a", "b"};
  select_shown({0});
  // Written from memory, the removal would leave a, b, c and lose the five appended lines. Instead
  // the file stays at nine entries, x included.
  Library::remove_selected(lib);
  EXPECT_EQ(file(), theirs);
  EXPECT_EQ(lib.error.load().text,
            "Playlist " + list_path + " was changed by another program: read again, the edit is not made");
  Library::wait_idle(lib);
  clock += 10.0;
  lib.refresh_deadline = clock - 1.0;
  Library::refresh_after_rescan(lib);
  Library::wait_idle(lib);
  // The reread brings in the appended entries with positions 0 to 8, among them the repeated a and
  // b.
  EXPECT_EQ(entries(), theirs);
  EXPECT_EQ(shown(), theirs);
  // The file as read again is the one the next edit writes over.
  Library::clear_error(lib);
  select_shown({0});
  Library::remove_selected(lib);
  EXPECT_EQ(lib.error.load().text, "");
  expect_playlist({"a", "b", "c", "d", "e", "f", "a", "b"});
}

TEST_F(LibraryEdit, AFailedWriteIsLoggedAndShownAndTheNextSaveWritesEverything) {
  build({"a", "b"});
  // Puts a directory with something in it where the playlist file belongs, so that the write has
  // to fail whatever rights the user running the test has.
  fs::create_directories(list_path + "/inside");
  Library::reverse_all(lib);
  EXPECT_EQ(lib.error.load().text, "Cannot write playlist " + list_path);
  // The failed write does not take the edit back: memory holds the new order although the disk
  // does not.
  EXPECT_EQ(entries(), (strings{"b", "a"}));
  EXPECT_NE(read_file(Storage::path("error.log")).find("writing playlist " + list_path),
            std::string::npos);
  fs::remove_all(list_path);
  // With the obstacle gone, removing and undoing returns to b, a, so the reversal whose write
  // failed now reaches the file too.
  Library::remove_all(lib);
  Library::undo(lib);
  EXPECT_EQ(file(), (strings{"b", "a"}));
}

TEST_F(LibraryEdit, EditsOutsideAPlaylistAreInternalFaults) {
  build({"a"});
  // A music folder has tracks but is no playlist; with nullptr further down there is no current
  // folder at all. Both count as errors of the caller and throw, unlike a refused edit, which sets
  // the error text.
  Library::set_dir_opt(lib, music);
  EXPECT_THROW(Library::insert(lib, 0, {track(song("x"))}), std::logic_error);
  EXPECT_THROW(Library::undo(lib), std::logic_error);
  EXPECT_THROW(Library::save_playlist(lib), std::logic_error);
  Library::set_dir_opt(lib, nullptr);
  EXPECT_THROW(Library::reverse_all(lib), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// New viewlists

TEST_F(LibraryEdit, NewViewlistTextsSelectTheFoldersTracks) {
  // A quote, a backslash and a space in the folder name: the generated text has to carry them so
  // that the parser reads the same name back.
  const std::string odd = top + "q\"u\\o te/";
  auto inside = node(lib, odd, top, 1,
                     {track(odd + "1.flac", "Ant", "One"), track(odd + "2.flac", "Bee", "Two"),
                      track(odd + "3.flac", "Cat", "Three")});
  // Another Ant outside the chosen folder. It would appear in the results if the folder condition
  // did not cover both sides of "Ant | Bee".
  auto other = node(lib, top + "z/", top, 1, {track(top + "z/4.flac", "Ant", "Four")});
  auto viewlist = node(lib, top + "v.m3v", top, 1);
  set_roots(lib, {node(lib, top, "", 0, {}, {inside, other, viewlist})});
  auto root = Library::root(lib);

  struct Case {
    dir_ptr folder;
    std::string search;
    std::string text;  // "" : not compared
    strings tracks;
  };
  // For the ordinary folder the text has to limit the search to that folder: "Ant | Bee" finds 1
  // and 2 but not 4. For the root and for a viewlist the search stands alone, and its text is
  // compared directly.
  const Case cases[] = {
      {inside, "", "", {"1", "2", "3"}},
      {inside, "Ant | Bee", "", {"1", "2"}},
      {inside, "Ant | Bee ^ -#title", "", {"1", "2"}},
      {inside, "(Bee | Cat)^#artist -#title", "", {"2", "3"}},
      {root, "Ant", "Ant", {}},
      {viewlist, "Bee | Cat", "Bee | Cat", {}},
  };
  for (const Case& c : cases) {
    c.folder->views()->search = c.search;
    const std::string text = Library::make_viewlist(*c.folder);
    SCOPED_TRACE(text);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    // The root and viewlist cases end here, as their exact text has been checked; the rest parses
    // and runs the text.
    if (c.folder != inside) continue;
    EXPECT_EQ(text.back() == ' ', c.search.empty());
    Query::result<Query::query> q = Query::parse_query(text);
    ASSERT_TRUE(q.ok) << q.error;
    // The search's sort list orders the viewlist's tracks too.
    if (const Query::result<Query::query> own = Query::parse_query(c.search); own.ok) {
      // Applies to searches with a "^" part: the sorting has to come through the rewriting
      // unchanged, although the folder condition was added to the query.
      EXPECT_EQ(q.ok->sort, own.ok->sort);
    }
    auto found = Query::exec(
        *q.ok, [](const Data::track&) { return Query::want{false, false, true}; }, *root);
    strings got;
    for (const auto& t : found.tracks) got.push_back(name_of(t->path.str()));
    // The query may return tracks in another order, so the names are sorted and compared as a set;
    // the sort list was checked above.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.tracks);
  }
}

// ---------------------------------------------------------------------------------------------
// Threads: edits while the refresher serves posted refreshes

class LibraryEditThreads : public LibraryEdit {};

TEST_F(LibraryEditThreads, EditsWhileTheRefresherRefillsThePanes) {
  build({"a", "b", "c", "d", "e", "f"});
  // The edits run on a thread of their own so that the test can stop waiting for them. The seed
  // fixes the choice of calls, but not how they interleave with the refresher.
  auto work = std::async(std::launch::async, [&] {
    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
      const bool clear = rng() % 4 == 0;
      if (rng() % 2) Library::refresh_artists_albums_tracks(lib, clear);
      else Library::refresh_tracks(lib, clear);
      switch (rng() % 5) {
        case 0: Library::insert(lib, static_cast<int>(rng() % 4), {track(song("n"))}); break;
        case 1: {
          {
            std::lock_guard lock(lib.tracks.mutex);
            // The lock is released before remove_selected, so a refresh may come in between. Which
            // rows go is therefore left open; the test checks agreement, not a particular content.
            if (Table::length(lib.tracks) >= 2) Table::select(lib.tracks, 0, 1);
          }
          Library::remove_selected(lib);
          break;
        }
        case 2: Library::reverse_all(lib); break;
        case 3: Library::undo(lib); break;
        default: Library::redo(lib); break;
      }
    }
    // Lets the refreshes already posted finish, so that the panes are not changing while they are
    // read.
    Library::wait_idle(lib);
    // Panes updated in place between the refresher's fills must show what a refill shows.
    auto shown_panes = [&] {
      strings out;
      for (const Data::artist& a : rows_of(lib.artists))
        out.push_back(a.name + " " + std::to_string(a.albums) + " " + std::to_string(a.tracks));
      for (const auto& a : rows_of(lib.albums))
        out.push_back(a->path + " " + Data::album_attr_string(*a, attr::AlbumTitle) + " " +
                      Data::album_attr_string(*a, attr::Tracks));
      for (const auto& t : rows_of(lib.tracks))
        out.push_back(t->path + " " + std::to_string(t->pos.load()));
      return out;
    };
    // Taken before the full refill and compared with the panes after it: a leftover of an in-place
    // update would differ.
    const strings before_refill = shown_panes();
    Library::refresh_artists_albums_tracks_sync(lib);
    EXPECT_EQ(before_refill, shown_panes());
  });
  // The wait has a limit because a future from std::async blocks in its destructor until the
  // thread ends, so a deadlock would hang the test instead of failing it.
  if (work.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "edits and refreshes deadlocked";
    std::abort();  // a deadlocked thread cannot be joined
  }
  // Joins the thread and passes on an exception thrown in it; the checks below then read the
  // library without edits running.
  work.get();
  EXPECT_EQ(entries(), file());
  EXPECT_EQ(static_cast<std::size_t>(Library::length(lib)), lib.current->tracks()->size());
  EXPECT_EQ(Library::ok(lib), strings{});
}

// ---------------------------------------------------------------------------------------------
// Repair

TEST(LibraryRepair, KeysIgnoreTheUsualRenamings) {
  // The pairs differ in folder, letter case, accents, kind of dash, bracket or quote, or in
  // repeated marks. In "A ? B" the question mark goes, and the two spaces left around it count as
  // one; the ellipsis character equals three dots, with the fourth belonging to the extension.
  const std::pair<std::string, std::string> same[] = {
      {"/x/Song \u2013 Live [2001].mp3", "/y/song - live (2001).mp3"},
      {"Why?.flac", "Why.flac"},
      {"Rock  n Roll.mp3", "Rock n Roll.mp3"},
      {"Caf\u00e9 Ol\u00c9.ogg", "cafe ole.ogg"},
      {"A ? B.mp3", "A B.mp3"},
      {"a\u2014\u2012-b.mp3", "a-b.mp3"},
      {"Wait\u2026.mp3", "wait....mp3"},
      {"{x}.mp3", "(x).mp3"},
      {"Don\u00b4t `x`.mp3", "don't 'x'.mp3"},
      {"Hey!!.mp3", "hey.mp3"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(Library::repair_key(a), Library::repair_key(b)) << a;
  // These limits keep unlike files apart: the extension counts, a dash is not a space, and two
  // names in the same folder do not match because of the folder.
  const std::pair<std::string, std::string> differ[] = {
      {"Song.mp3", "Song.flac"},
      {"a-b.mp3", "a b.mp3"},
      {"/x/one.mp3", "/x/two.mp3"},
  };
  for (const auto& [a, b] : differ) EXPECT_NE(Library::repair_key(a), Library::repair_key(b)) << a;
  // Latin-1 bytes: a key, and the same one each time.
  EXPECT_NO_THROW(Library::repair_key("/x/Caf\xe9.mp3"));
  // The byte 0xE9 before a dot is not valid UTF-8. Such a name still has to give a usable key, in
  // which folder and the case of the plain letters are ignored as usual.
  EXPECT_EQ(Library::repair_key("/x/Caf\xe9.mp3"), Library::repair_key("/y/caf\xe9.mp3"));
}

class LibraryRepairPaths : public ::testing::Test {
 protected:
  Temp_data_dir data;
  Library::library lib;
  std::string top = data.path() + "/";

  // Creates the parent folders first, since an ofstream does not make them and would fail without
  // a message.
  void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
};

// First checks what the map gathers from the tree, then uses that map to judge paths, some of them
// present on disk under top + "real/".
TEST_F(LibraryRepairPaths, TheMapHoldsFolderTracksAndTheVerdictsFollowTheKey) {
  auto dir_a = node(lib, top + "a/", top, 1,
                    {track(top + "a/Moved.mp3"), track(top + "a/Twice.mp3"),
                     track(top + "a/Case.mp3")});
  auto dir_b = node(lib, top + "b/", top, 1, {track(top + "b/twice.mp3")});
  auto list = node(lib, top + "l.m3u", top, 1, {entry(track(top + "elsewhere/Only In List.mp3"), 0)});
  // A cue album inside a/. Progress hears of it, as it does of the playlist, but its track gets no
  // key in the map.
  auto album = node(lib, top + "a/x.cue", top + "a/", 2, {track(top + "a/Cue Track.mp3")});
  set_roots(lib, {node(lib, top, "", 0, {}, {dir_a, dir_b, list, album})});

  std::vector<std::string> visited;
  const Library::repair_index map =
      Library::repair_map(lib, [&](const dir_ptr& d) { visited.push_back(d->path.str()); });
  // Parents come before their children, starting with the unnamed root, and the children of one
  // folder come in the order given, although the cue's own parent is a/.
  EXPECT_EQ(visited, (strings{"", top, top + "a/", top + "b/", top + "l.m3u", top + "a/x.cue"}));
  EXPECT_EQ(map.size(), 3u);  // Moved, Twice (two tracks), Case
  // Both spellings of Twice share a key. The track from b/ stands in front although a/ was visited
  // first, so the order under a key is not that of the visit.
  EXPECT_EQ(map.at(Library::repair_key("twice.mp3")).front()->path, top + "b/twice.mp3");
  EXPECT_FALSE(map.contains(Library::repair_key("Only In List.mp3")));

  touch(top + "real/Here.mp3");
  touch(top + "real/Case.mp3");
  // The links lead to a file stored under another name, much as a file system that ignores case
  // finds Case.mp3 when asked for case.mp3. Both names can exist side by side only where case
  // matters.
  fs::create_symlink(top + "real/Case.mp3", top + "real/Other Name.mp3");
  fs::create_symlink(top + "real/Case.mp3", top + "real/case.mp3");
  using R = Library::repair_result;
  struct Case {
    std::string path;
    std::size_t verdict;  // index in the variant
    std::string replacement;
  };
  // Verdict 0 leaves the path alone, 1 names a replacement, 2 finds no track with the key, and 3
  // finds more than one and picks none. "old/moved.MP3" gets 1 because its key equals that of
  // a/Moved.mp3; "old/Moved.flac" gets 2 because of its extension. Relative paths are taken from
  // top.
  const Case cases[] = {
      {"real/Here.mp3", 0, ""},                // exists under its written name, not in library
      {"separator:Intermission", 0, ""},       // never looked at
      {top + "old/moved.MP3", 1, top + "a/Moved.mp3"},
      {top + "old/Twice.mp3", 3, ""},
      {top + "old/Moved.flac", 2, ""},
      {"../nowhere/Gone.mp3", 2, ""},
      // A name that differs from the one stored on disk goes to the library's track.
      {top + "real/case.mp3", 1, top + "a/Case.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const R r = Library::repair_path(map, top, c.path);
    EXPECT_EQ(r.v.index(), c.verdict);
    // Only the replacing verdict carries a track; for the others get_if gives null and the index
    // checked above is enough.
    if (auto* rep = std::get_if<R::Replace>(&r.v)) {
      EXPECT_EQ(rep->track->path, c.replacement);
    }
  }
  // A stored name whose link target differs but whose key is nobody's: missing.
  EXPECT_TRUE(std::holds_alternative<R::Missing>(
      Library::repair_path(map, top, top + "real/Other Name.mp3").v));
}

TEST_F(LibraryRepairPaths, ProgressMayStopTheMap) {
  set_roots(lib, {node(lib, top, "", 0, {track(top + "x.mp3")})});
  // A type of the test's own, so that the exception caught can only be the one thrown from the
  // progress call.
  struct Cancelled {};
  int calls = 0;
  EXPECT_THROW(Library::repair_map(lib,
                                   [&](const dir_ptr&) {
                                     // The first call is for the unnamed root and the second for
                                     // top. The exception has to leave repair_map unchanged, and
                                     // the count of 2 shows that no call follows it.
                                     if (++calls == 2) throw Cancelled{};
                                   }),
               Cancelled);
  EXPECT_EQ(calls, 2);
}

}  // namespace
