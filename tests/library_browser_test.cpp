/*
 * Drives the folder browser of a library through its public calls and checks the visible rows, the
 * selected row, the current folder, the track list and what is saved to disk. One fixture builds
 * its folder tree in memory, so a test can swap children by hand as a scan would; the other scans
 * a real folder with one audio file. Calls that change the current folder or the search leave the
 * refilling of the lists to background work, so tests wait until the library is idle, or refill
 * synchronously, before they read tracks. Row numbers used throughout count the row with the empty
 * path as 0, so the first root is row 1.
 */
#include "library.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "file.hpp"
#include "library_tree.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

namespace {

using namespace Library_tree;
using Data::attr;
using Data::order;

// Paths in display order. The row with the empty path comes first, even when every root is folded.
std::vector<std::string> rows(const Library::library& lib) { return paths_of(lib.browser.entries); }

// Counts the saves of one file of the data directory: each atomic save renames its new
// version onto the name. Creations are watched too, only so that the kernel never merges two
// renames in a row into one event.
class Save_counter {
 public:
  // The watch begins here, so a counter has to exist before the first save it should see. The data
  // directory must already be there, which the fixture's Temp_data_dir member sees to.
  explicit Save_counter(std::string name) : name_(std::move(name)) {
    // Non-blocking, so that take() ends once the queue is empty instead of waiting for a save that
    // may never come.
    fd_ = inotify_init1(IN_NONBLOCK);
    watch_ = inotify_add_watch(fd_, Storage::data_dir().c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~Save_counter() { close(fd_); }
  // Drains the queue and returns the saves since the previous call, so consecutive calls count
  // separate steps of a test.
  int take() {
    int count = 0;
    // Room for 16 events with the longest possible name. read() fails when the buffer cannot hold
    // even the next event, and the alignment is needed for the cast to inotify_event below.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // An empty queue gives -1 here, the normal way out; other read errors end the count too.
      if (n <= 0) return count;
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // The name is present only when len is above 0, so len is tested before e->name is read.
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && name_ == e->name) ++count;
        // Events vary in size: len covers the name with its padding, so this lands exactly on the
        // next header.
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  // Tests assert this first, because a failed watch would report 0 saves and look like code that
  // saves nothing.
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }

 private:
  std::string name_;
  int fd_ = -1;
  int watch_ = -1;
};

class LibraryBrowser : public ::testing::Test {
 protected:
  // Declared before lib, so it is constructed first and destroyed last: the directory is there for
  // the library's whole life.
  Temp_data_dir data;
  Library::library lib;

  // /r1/ holding /r1/a/ (holding /r1/a/b/ holding /r1/a/b/c/) and /r1/p.m3u; /r2/ holding /r2/x/.
  dir_ptr r1, a, b, c, p, r2, x;
  // Built from the leaves up, since a node takes its finished children as an argument. The number
  // passed is the depth, from 0 for a root to 3 for /r1/a/b/c/.
  void SetUp() override {
    c = node(lib, "/r1/a/b/c/", "/r1/a/b/", 3, {track("/r1/a/b/c/1.flac", "Cy", "Deep")});
    b = node(lib, "/r1/a/b/", "/r1/a/", 2, {}, {c});
    a = node(lib, "/r1/a/", "/r1/", 1, {track("/r1/a/1.flac", "Ann", "Song")}, {b});
    p = node(lib, "/r1/p.m3u", "/r1/", 1);
    r1 = node(lib, "/r1/", "", 0, {}, {a, p});
    x = node(lib, "/r2/x/", "/r2/", 1, {track("/r2/x/1.flac", "Xi", "Tune")});
    r2 = node(lib, "/r2/", "", 0, {}, {x});
    set_roots(lib, {r1, r2});
    // The rows are a separate list derived from the tree, so they have to be rebuilt after the
    // roots are set.
    Library::refresh_browser(lib);
  }
};

// ---------------------------------------------------------------------------------------------
// Rows and folds

TEST_F(LibraryBrowser, FoldedRootsShowOneRowEachAndUnfoldingAddsTheChildrenAfterIt) {
  EXPECT_EQ(rows(lib), (std::vector<std::string>{"", "/r1/", "/r2/"}));
  Library::fold_dir(lib, r1, false);
  EXPECT_EQ(rows(lib), (std::vector<std::string>{"", "/r1/", "/r1/a/", "/r1/p.m3u", "/r2/"}));
  // Only one level opens: /r1/a/b/ gets a row but is itself still folded, so /r1/a/b/c/ does not
  // appear.
  Library::fold_dir(lib, a, false);
  EXPECT_EQ(rows(lib),
            (std::vector<std::string>{"", "/r1/", "/r1/a/", "/r1/a/b/", "/r1/p.m3u", "/r2/"}));
  // The row with the empty path is counted as well.
  EXPECT_EQ(Library::length_browser(lib), 6);
  EXPECT_TRUE(Library::ok(lib).empty());
}

// Folding must not leave the current folder without a row. When it lies below the folded one, the
// folded folder takes its place; a fold in another branch leaves it alone.
TEST_F(LibraryBrowser, FoldingOverTheCurrentFolderMakesTheFoldedOneCurrent) {
  Library::fold_dir(lib, r1, false);
  Library::fold_dir(lib, r2, false);
  Library::select_dir(lib, *Library::find_entry_dir(lib, *a));
  Library::refresh_artists_albums_tracks_sync(lib);
  // A folder lists the tracks of everything below it: the second one comes from /r1/a/b/c/, two
  // levels down.
  ASSERT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/r1/a/1.flac", "/r1/a/b/c/1.flac"}));

  // Elsewhere: nothing changes.
  Library::fold_dir(lib, r2, true);
  EXPECT_EQ(lib.current, a);
  EXPECT_FALSE(Library::refresh_artists_busy(lib));

  {
    // While the gate is held, the state between the switch and the refill can be observed: the
    // current folder has moved, the work is pending and the old tracks are already gone.
    std::lock_guard gate(lib.edit_gate);  // holds the refill back
    Library::fold_dir(lib, r1, true);
    EXPECT_EQ(lib.current, r1);
    EXPECT_EQ(Library::selected_dir(lib), 1);
    EXPECT_TRUE(Library::refresh_artists_busy(lib));
    EXPECT_TRUE(rows_of(lib.tracks).empty());
  }
  // The gate was released at the end of the block above. Waiting inside it would never end,
  // because the refill needs the gate.
  Library::wait_idle(lib);
  // The same tracks as before, since /r1/ has none of its own and the playlist is empty.
  EXPECT_EQ(paths_of(rows_of(lib.tracks)),
            (std::vector<std::string>{"/r1/a/1.flac", "/r1/a/b/c/1.flac"}));
  EXPECT_TRUE(Library::ok(lib).empty());
}

TEST_F(LibraryBrowser, UnfoldingADeepFolderUnfoldsItsAncestorsSavingOncePerChange) {
  Save_counter saves(std::string(Library::browser_file));
  ASSERT_TRUE(saves.ok());
  Library::select_dir(lib, 2);  // /r2/
  // c has no row yet, so the call works from the folder itself and opens each folded ancestor on
  // the way up.
  Library::fold_dir(lib, c, false);  // c, b, a and r1 change
  EXPECT_EQ(saves.take(), 4);
  EXPECT_EQ(rows(lib), (std::vector<std::string>{"", "/r1/", "/r1/a/", "/r1/a/b/", "/r1/a/b/c/",
                                                 "/r1/p.m3u", "/r2/"}));
  EXPECT_FALSE(r1->views()->fold);
  EXPECT_FALSE(b->views()->fold);
  // The current folder's row is selected again where it now stands.
  EXPECT_EQ(Library::selected_dir(lib), 6);
  EXPECT_EQ(lib.current, r2);
  // Everything on the path is open already, so nothing changes and nothing is written.
  Library::fold_dir(lib, c, false);
  EXPECT_EQ(saves.take(), 0);

  // The walk up stops at the first folder that is unfolded already.
  for (const auto& d : {r1, b, c}) d->views()->fold = true;
  Library::fold_dir(lib, c, false);
  EXPECT_EQ(saves.take(), 2);
  EXPECT_TRUE(r1->views()->fold);

  // What was saved reads back.
  for (const auto& d : {r1, a, b, c}) d->views()->fold = true;
  Library::load_browser(lib);
  EXPECT_TRUE(r1->views()->fold);
  EXPECT_FALSE(a->views()->fold);
  EXPECT_FALSE(c->views()->fold);
  EXPECT_TRUE(r2->views()->fold);
}

// A scan may remove a folder while the rows, rebuilt later, still show what was inside it.
TEST_F(LibraryBrowser, UnfoldingARowWhoseParentAScanRemovedUnfoldsWhatIsLeft) {
  Library::select_dir(lib, 2);  // /r2/
  Library::fold_dir(lib, a, false);  // rows: "", /r1/, /r1/a/, /r1/a/b/, /r1/p.m3u, /r2/
  // Each round puts the full tree back and rebuilds the rows, then takes a out of r1 without a
  // rebuild, so the rows lag behind the tree when the stale folder is unfolded.
  for (const dir_ptr& stale : {b, c}) {
    r1->set_children(array_of(std::vector<dir_ptr>{a, p}));
    a->set_children(array_of(std::vector<dir_ptr>{b}));
    Library::refresh_browser(lib);
    r1->set_children(array_of(std::vector<dir_ptr>{p}));  // the scan's change; the rows come later
    EXPECT_NO_THROW(Library::fold_dir(lib, stale, false)) << stale->path;
    EXPECT_EQ(rows(lib), (std::vector<std::string>{"", "/r1/", "/r1/p.m3u", "/r2/"})) << stale->path;
    // The selection follows /r2/ to its new place: the empty path is 0, /r1/ 1, /r1/p.m3u 2 and
    // /r2/ 3.
    EXPECT_EQ(Library::selected_dir(lib), 3) << stale->path;
  }
}

// The new /r2/ is a different object with the same path, and the roots change places, so its row
// goes from 2 to 1. Matching by row number would select /r1/, and keeping the old pointer would
// leave a current folder outside the tree.
TEST_F(LibraryBrowser, RefreshKeepsTheSelectionByPathAndRepointsTheCurrentFolder) {
  Library::select_dir(lib, 2);  // /r2/
  auto replaced = node(lib, "/r2/", "", 0, {}, {x});
  set_roots(lib, {replaced, r1});
  Library::refresh_browser(lib);
  EXPECT_EQ(lib.current, replaced);
  EXPECT_EQ(Library::selected_dir(lib), 1);
  EXPECT_TRUE(Library::ok(lib).empty());
}

// ---------------------------------------------------------------------------------------------
// Current folder

TEST_F(LibraryBrowser, SelectingTheCurrentRowDoesNothing) {
  Library::select_dir(lib, 1);
  // Kept to compare identity: loading the views again would put another object here, and would
  // also replace the text typed below.
  auto loaded = r1->views();
  Edit::update(lib.search, "typed");
  Library::select_dir(lib, 1);
  EXPECT_EQ(r1->views(), loaded);  // not loaded again
  EXPECT_EQ(lib.search.text, "typed");
  // With both roots folded the valid rows are 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(Library::select_dir(lib, 3), std::out_of_range);
  EXPECT_THROW(Library::select_dir(lib, -1), std::out_of_range);
}

TEST_F(LibraryBrowser, LeavingAFolderStoresItsEditedSearch) {
  Library::select_dir(lib, 1);
  {
    // The undo list is changed under the table's mutex. The lock ends with this block, before
    // select_dir, which empties that list.
    std::lock_guard lock(lib.tracks.mutex);
    Table::push_undo(lib.tracks);
  }
  Edit::update(lib.search, "ann");
  // Leaving is what stores the typed text with /r1/; the search field then shows the text of /r2/,
  // which is empty.
  Library::select_dir(lib, 2);
  EXPECT_EQ(lib.search.text, "");
  EXPECT_EQ(Library::selected_dir(lib), 2);
  EXPECT_TRUE(lib.tracks.undos.empty());  // undo never crosses folders
  Library::select_dir(lib, 1);
  EXPECT_EQ(lib.search.text, "ann");  // read back from its views file
  EXPECT_TRUE(r1->views()->query.has_value());
  Library::deselect_dir(lib);
  EXPECT_EQ(lib.current, nullptr);
  EXPECT_FALSE(Library::selected_dir(lib));
}

// A query that fails to parse or to type-check shows no tracks rather than all of them, and an
// empty search means there is no query at all.
TEST_F(LibraryBrowser, EmptySearchMatchesEverythingABadOneNothing) {
  Library::select_dir(lib, 1);
  struct Case {
    const char* search;
    const char* error;
    std::size_t tracks;
  };
  // /r1/ holds two tracks in total, by Ann and by Cy, so "ann" leaves one. The last case parses
  // but adds a number to a text, which gives the other message.
  const Case cases[] = {
      {"", "", 2},
      {"(ann", "Syntax error in search query", 0},
      {"ann", "", 1},
      {"#artist + 1", "Type error in search query", 0},
  };
  for (const Case& c : cases) {
    Library::set_search(lib, c.search);
    Library::wait_idle(lib);
    EXPECT_EQ(lib.error.load().text, c.error) << c.search;
    EXPECT_EQ(rows_of(lib.tracks).size(), c.tracks) << c.search;
  }
  // Clearing the message keeps its time.
  const double when = lib.error.load().time;
  r1->views()->search = "";
  Library::update_view_query(lib, *r1);
  EXPECT_FALSE(r1->views()->query.has_value());
  EXPECT_EQ(lib.error.load().text, "");
  EXPECT_EQ(lib.error.load().time, when);
}

TEST_F(LibraryBrowser, FocusIsExclusive) {
  using Focus = void (*)(Library::library&);
  // Must list the panes in the same order as flags below, because the check pairs them by index.
  const Focus focus[] = {Library::focus_browser, Library::focus_artists, Library::focus_albums,
                         Library::focus_tracks, Library::focus_search};
  for (int i = 0; i < 5; ++i) {
    focus[i](lib);
    const bool flags[] = {lib.browser.focus, lib.artists.focus, lib.albums.focus,
                          lib.tracks.focus, lib.search.focus};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(flags[j], i == j) << i << " " << j;
  }
  Library::defocus(lib);
  EXPECT_FALSE(lib.search.focus);
  EXPECT_FALSE(lib.browser.focus);
}

// ---------------------------------------------------------------------------------------------
// Order of children

TEST_F(LibraryBrowser, MoveDir) {
  struct Case {
    int from;
    int to;
    const char* want;
  };
  // The target is the position after the move. {0, 2} takes p out of "pqrs", leaving "qrs", and
  // puts it at index 2: "qrps". {3, 1} takes s out and puts it at index 1: "psqr".
  const Case cases[] = {
      {0, 0, "pqrs"}, {0, 2, "qrps"}, {3, 1, "psqr"}, {1, 2, "prqs"}, {3, 0, "spqr"}};
  for (const Case& c : cases) {
    std::vector<dir_ptr> kids;
    for (char n : std::string("pqrs"))
      kids.push_back(node(lib, std::string("/r2/") + n + "/", "/r2/", 1));
    // Fresh children for every case, so each starts from "pqrs" and not from the result of the
    // case before.
    r2->set_children(array_of(kids));
    lib.scan.dirty = false;
    Library::move_dir(lib, *r2, c.from, c.to);
    std::string got;
    const Data::dir_array children = r2->children();
    // The four characters of "/r2/" fill indexes 0 to 3, so index 4 is the letter that names the
    // child.
    for (const auto& d : *children) got += d->path[4];
    EXPECT_EQ(got, c.want) << c.from << " to " << c.to;
    // Moving a child onto its own place leaves the order as it was and must not mark the scan data
    // as changed.
    EXPECT_EQ(lib.scan.dirty.load(), c.from != c.to) << c.from << " to " << c.to;
  }
  // Positions read before a scan replaced the children may be gone: nothing moves.
  const Data::dir_array before = r2->children();
  // Four children give valid positions 0 to 3. Each pair has one end just outside that range, on
  // either side.
  const std::pair<int, int> gone[] = {{0, 4}, {4, 0}, {-1, 0}, {1, -1}};
  for (const auto& [from, to] : gone) {
    lib.scan.dirty = false;
    EXPECT_FALSE(Library::move_dir(lib, *r2, from, to)) << from << " to " << to;
    EXPECT_EQ(r2->children(), before) << from << " to " << to;
    EXPECT_FALSE(lib.scan.dirty.load()) << from << " to " << to;
  }
  EXPECT_TRUE(Library::move_dir(lib, *r2, 0, 3));
}

TEST_F(LibraryBrowser, ReverseDirKeepsTheSelectedFolder) {
  auto q = node(lib, "/r1/q/", "/r1/", 1);
  r1->set_children(array_of<Data::dir>({a, p, q}));
  // /r1/ has to be open, or a would have no row to find and select.
  Library::fold_dir(lib, r1, false);
  Library::select_dir(lib, *Library::find_entry_dir(lib, *a));
  lib.scan.dirty = false;
  Library::reverse_dir(lib, *r1);
  EXPECT_EQ(paths_of(*r1->children()), (std::vector<std::string>{"/r1/q/", "/r1/p.m3u", "/r1/a/"}));
  EXPECT_TRUE(lib.scan.dirty);
  EXPECT_EQ(rows(lib),
            (std::vector<std::string>{"", "/r1/", "/r1/q/", "/r1/p.m3u", "/r1/a/", "/r2/"}));
  // a was row 2 as the first child; as the last of three it is row 4, and the selection goes with
  // it.
  EXPECT_EQ(Library::selected_dir(lib), 4);
  // The new order is also written to the folder's own file.
  EXPECT_TRUE(Storage::exists(Library::dir_name(*r1)));
  EXPECT_TRUE(Library::ok(lib).empty());
}

// ---------------------------------------------------------------------------------------------
// Kind of the current folder

TEST_F(LibraryBrowser, KindOfTheCurrentFolder) {
  // No folder is current yet, and neither question may answer yes in that state.
  EXPECT_FALSE(Library::current_is_all(lib));
  EXPECT_FALSE(Library::current_is_dir(lib));
  // The row with the empty path stands for the whole library: it counts as a folder but not as a
  // root.
  Library::select_dir(lib, 0);
  EXPECT_TRUE(Library::current_is_all(lib));
  EXPECT_TRUE(Library::current_is_dir(lib));
  EXPECT_FALSE(Library::current_is_root(lib));
  Library::select_dir(lib, 1);
  EXPECT_TRUE(Library::current_is_root(lib));
  EXPECT_FALSE(Library::current_is_playlist(lib));
  // Makes the playlist current without going through a row, as /r1/ is folded here and the
  // playlist has none.
  Library::set_dir_opt(lib, p);
  EXPECT_TRUE(Library::current_is_playlist(lib));
  EXPECT_TRUE(Library::current_is_shown_playlist(lib));
  EXPECT_FALSE(Library::current_is_shown_viewlist(lib));
  EXPECT_FALSE(Library::current_is_album(lib));

  struct Case {
    const char* what;
    std::optional<Library::display> shown;
    const char* search;
    Data::sorting sort;
    bool plain;
  };
  // Plain means shown, not searched, and sorted first by ascending position. Further sort keys do
  // no harm, as the grid case shows, but position as the second key is not enough. Being a shown
  // playlist depends on the display alone.
  const Case cases[] = {
      {"default", Library::display::Table, "", {{attr::Pos, order::Asc}}, true},
      {"grid", Library::display::Grid, "",
       {{attr::Pos, order::Asc}, {attr::Title, order::Asc}}, true},
      {"hidden", std::nullopt, "", {{attr::Pos, order::Asc}}, false},
      {"searched", Library::display::Table, "x", {{attr::Pos, order::Asc}}, false},
      {"unsorted", Library::display::Table, "", {}, false},
      {"descending", Library::display::Table, "", {{attr::Pos, order::Desc}}, false},
      {"by title", Library::display::Table, "",
       {{attr::Title, order::Asc}, {attr::Pos, order::Asc}}, false},
  };
  for (const Case& c : cases) {
    auto v = p->views();
    // All three fields are set in every case, so nothing carries over from the one before.
    v->tracks.shown = c.shown;
    v->search = c.search;
    v->tracks.sort = c.sort;
    EXPECT_EQ(Library::current_is_plain_playlist(lib), c.plain) << c.what;
    EXPECT_EQ(Library::current_is_shown_playlist(lib), c.shown.has_value()) << c.what;
  }
}

}  // namespace

namespace {

// Playlists made and deleted on disk next to a scanned root.
class LibraryBrowserDisk : public ::testing::Test {
 protected:
  Temp_data_dir data;
  Library::library lib;
  // Its initializer uses data, so it has to be declared after it.
  std::string music = data.path() + "/Music";

  void SetUp() override {
    std::filesystem::create_directories(music + "/Album");
    std::filesystem::copy_file(std::string(VESK_TEST_DATA) + "/wav_u8_mono.wav",
                               music + "/Album/1.wav");
    ASSERT_TRUE(Library::insert_roots(lib, {music}, 0));
    // The new root is scanned in the background; the tests look up /Album/ right away and need
    // that finished.
    Library::wait_idle(lib);
  }
  void write(const std::string& path, const std::string& text) {
    Audio_file::File::save_safe(Audio_file::File::Mode::Text, path, text);
  }
};

TEST_F(LibraryBrowserDisk, InsertAndRemoveFollowTheDisk) {
  auto album = Library::find_dir(lib, music + "/Album/");
  ASSERT_NE(album, nullptr);
  const std::string list = music + "/Album/mix.m3u";
  // The file is written before the insert, because a path only becomes a child when the rescan of
  // its folder finds it on disk.
  write(list, music + "/Album/1.wav\n");
  auto inserted = Library::insert_dir(lib, list);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->path, list);
  EXPECT_EQ(inserted->name(), "mix");
  EXPECT_TRUE(inserted->tracks()->empty());  // its entries come with its own job
  EXPECT_TRUE(lib.scan.dirty);

  // Not on disk: the rescan does not make it a child.
  EXPECT_EQ(Library::insert_dir(lib, music + "/Album/none.m3u"), nullptr);
  // Still on disk: not removed.
  EXPECT_FALSE(Library::remove_dir(lib, list));
  // Removal follows the disk as well: the same call that failed above succeeds once the file is
  // gone.
  std::filesystem::remove(list);
  EXPECT_TRUE(Library::remove_dir(lib, list));
  EXPECT_TRUE(album->children()->empty());

  // Folders the library does not hold.
  lib.scan.dirty = false;
  // The parent folder lies outside the only root, so both calls fail, each with its own message,
  // and the scan data stays unmarked.
  EXPECT_EQ(Library::insert_dir(lib, data.path() + "/Elsewhere/x.m3u"), nullptr);
  EXPECT_EQ(lib.error.load().text, "Cannot find directory in library");
  EXPECT_FALSE(Library::remove_dir(lib, data.path() + "/Elsewhere/x.m3u"));
  EXPECT_EQ(lib.error.load().text, "Cannot find directory in library anymore");
  EXPECT_FALSE(lib.scan.dirty);
}

TEST_F(LibraryBrowserDisk, SelectingAPlaylistOrViewlistRescansItThoroughly) {
  const std::string list = music + "/Album/mix.m3u";
  const std::string view = music + "/Album/all.m3v";
  // The same file twice on purpose: a playlist keeps repeated entries, so 2 tracks are expected,
  // while the query of the viewlist finds the one file once.
  write(list, music + "/Album/1.wav\n" + music + "/Album/1.wav\n");
  write(view, "#codec = WAV");
  Library::insert_dir(lib, list);
  Library::insert_dir(lib, view);
  // Both levels are opened so that the two lists have rows; find_entry_dir is dereferenced below
  // and needs one.
  Library::fold_dir(lib, Library::find_dir(lib, music + "/"), false);
  Library::fold_dir(lib, Library::find_dir(lib, music + "/Album/"), false);
  Library::wait_idle(lib);
  // Reading the finished rescans also empties their list, so each later call reports only what was
  // rescanned since.
  Library::rescan_done(lib);  // the earlier scans
  for (const std::string& path : {list, view}) {
    auto d = Library::find_dir(lib, path);
    ASSERT_NE(d, nullptr) << path;
    Library::select_dir(lib, *Library::find_entry_dir(lib, *d));
    Library::wait_idle(lib);
    EXPECT_EQ(d->tracks()->size(), path == list ? 2u : 1u) << path;
    EXPECT_EQ(Library::rescan_done(lib), (std::vector<std::optional<std::string>>{path}));
    // Its row again: nothing happens.
    Library::select_dir(lib, *Library::find_entry_dir(lib, *d));
    Library::wait_idle(lib);
    EXPECT_TRUE(Library::rescan_done(lib).empty()) << path;
  }
  // The viewlist was selected last, and the search field shows the query held in its file.
  EXPECT_EQ(lib.search.text, "#codec = WAV");
}

}  // namespace
