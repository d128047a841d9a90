/*
 * Exercises what a library keeps on disk: the folder tree in library.bin, one view file per folder
 * under browser/, the fold flags in browser.conf, and viewlists, whose query text lives in a file
 * beside the music. A test typically fills a library, saves it, changes or damages the file, loads
 * it again, and compares the library, the files and error.log. Data files are reached through
 * Storage::path while the fixture's Temp_data_dir exists. The log grows during a test, so message
 * counts are taken after Storage::log_clear or as a running total.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file.hpp"
#include "library.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using Data::attr;
using Data::order;

using dir_ptr = std::shared_ptr<Data::dir>;

// Moves the vector into the shared const list that set_tracks and set_children are given. The list
// cannot change afterwards, but its elements can. A braced argument gives nothing to deduce T
// from, so callers name it, as in array_of<Data::dir>({a, p}).
template <class T>
std::shared_ptr<const std::vector<std::shared_ptr<T>>> array_of(std::vector<std::shared_ptr<T>> xs) {
  return std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(xs));
}

// A file that cannot be opened gives "", the same as an empty file, so a test that must tell the
// two apart also asks fs::exists.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. Binary mode keeps zero bytes and line ends as given, and the stream
// closes on return, so the library can read the bytes at once.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Keeps the keys in the order in which entries yields them, so comparing with a list checks their
// order as well as their names.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : Text::Parse::entries(Text::parse(text))) keys.push_back(key);
  return keys;
}

// Base of the tests in this file. GoogleTest builds a new fixture object for each test, so no
// library or folder pointer carries over from one to the next.
class LibraryFiles : public ::testing::Test {
 protected:
  std::string error_log() const { return read(Storage::path("error.log")); }
  std::string data(std::string_view name) const { return Storage::path(name); }

  // All ─ /m/ ─ /m/a/ (one track, absent) ─ and the playlist /m/p.m3u with one entry.
  dir_ptr add_tree(Library::library& lib) {
    // The views are chosen from the path, so the playlist gets other pane defaults than the
    // folders around it.
    auto views = [&lib](const std::string& p) { return Library::make_views_for(lib, p); };
    auto m = Data::make_dir("/m/", "", 0, views("/m/"));
    auto a = Data::make_dir("/m/a/", "/m/", 1, views("/m/a/"));
    auto p = Data::make_dir("/m/p.m3u", "/m/", 1, views("/m/p.m3u"));
    auto t = Data::make_track("/m/a/t.mp3");
    // A status that can be recognised after a round trip. It also fixes the last byte of the
    // encoded track, which the damage test changes.
    t->status = Data::status::Absent;
    a->set_tracks(array_of<Data::track>({t}));
    // The playlist entry is a track object of its own with the same path as the folder's track, so
    // giving it a position leaves the folder's track untouched.
    auto entry = Data::make_track("/m/a/t.mp3");
    entry->pos = 0;
    p->set_tracks(array_of<Data::track>({entry}));
    m->set_children(array_of<Data::dir>({a, p}));
    // Hanging /m/ under the root is what lets find_dir and find_track reach the folders and the
    // track below it.
    Library::root(lib)->set_children(array_of<Data::dir>({m}));
    return m;
  }

  // As a base class member it is built before the members of a derived fixture and destroyed after
  // them, so the directory outlives a library held there.
  Temp_data_dir dir_{"vesk_library_files"};
};

// ---------------------------------------------------------------------------------------------
// "library.bin"

TEST_F(LibraryFiles, SaveDbWritesOnlyWhenChanged) {
  Library::library lib;
  add_tree(lib);
  Library::save_db(lib);
  EXPECT_FALSE(fs::exists(data("library.bin")));
  // Setting the children directly does not mark the library as changed, which is why the save
  // above wrote nothing. The flag has to be raised by hand.
  lib.scan.dirty = true;
  Library::save_db(lib);
  EXPECT_TRUE(fs::exists(data("library.bin")));
  EXPECT_FALSE(lib.scan.dirty);
  // Without removing the file, the one left by the second save would hide whether the third save
  // wrote again.
  fs::remove(data("library.bin"));
  Library::save_db(lib);
  EXPECT_FALSE(fs::exists(data("library.bin")));
}

TEST_F(LibraryFiles, AFailedWriteKeepsTheChangesForTheNextSave) {
  Library::library lib;
  add_tree(lib);
  // A non-empty folder where the file must go: writes fail, also for root.
  fs::create_directories(data("library.bin") + "/x");
  lib.scan.dirty = true;
  Library::save_db(lib);
  EXPECT_TRUE(lib.scan.dirty);
  EXPECT_EQ(count_of(error_log(), "saving library.bin"), 1);
  fs::remove_all(data("library.bin"));
  // The flag is not raised again here: the one that survived the failed save must be enough to
  // make this save write.
  Library::save_db(lib);
  EXPECT_FALSE(lib.scan.dirty);
  EXPECT_TRUE(fs::is_regular_file(data("library.bin")));
}

TEST_F(LibraryFiles, LoadDbReadsTheTreeBackWithViewsByKind) {
  {
    // The first library ends with this block, so whatever the second one knows about the tree must
    // come from the file.
    Library::library lib;
    add_tree(lib);
    // The folder was made without this name, so finding "Music" after loading proves that names
    // are stored.
    Library::root(lib)->children()->at(0)->set_name("Music");
    lib.scan.dirty = true;
    Library::save_db(lib);
  }
  Library::library lib;
  // A successful load installs a new root. A folder pointer taken before it still refers to the
  // old tree.
  auto before = Library::root(lib);
  Library::load_db(lib);
  auto all = Library::root(lib);
  EXPECT_NE(all, before);
  EXPECT_EQ(all->name(), "All");
  // Views are attached again by kind of folder: the root gets the shared root_default_views object
  // itself, while /m/ and the playlist get the tracks pane settings of their kinds.
  EXPECT_EQ(all->views(), Library::root_default_views);
  auto m = Library::find_dir(lib, "/m/");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name(), "Music");
  EXPECT_EQ(m->views()->tracks, Library::tracks_default_view);
  auto p = Library::find_dir(lib, "/m/p.m3u");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->views()->tracks, Library::playlist_tracks_view);
  EXPECT_TRUE(p->tracks()->empty());  // entries are read again from the playlist file
  auto t = Library::find_track(lib, "/m/a/t.mp3");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->status, Data::status::Absent);
}

TEST_F(LibraryFiles, AnUndecodableLibraryIsSetAsideAndTheLibraryStartsEmpty) {
  std::string good;
  std::string track_bytes;
  std::string folder_top;
  {
    Library::library lib;
    auto m = add_tree(lib);
    // The tree is encoded directly rather than through save_db, which gives the test an intact
    // byte string to cut and alter in memory.
    good = Bin::encode(Data::Encode::dir(), *Library::root(lib));
    track_bytes = Bin::encode(&Data::Encode::track, *Library::find_track(lib, "/m/a/t.mp3"));
    // A well-formed encoding of a folder that is not the root, so a file can decode without error
    // and still be refused.
    folder_top = Bin::encode(Data::Encode::dir(), *m);
  }
  ASSERT_EQ(track_bytes.back(), '\x04');  // the status code comes last
  // The track's bytes appear unchanged inside the tree's bytes, so searching for them finds the
  // status byte without computing offsets: it lies at track_at + track_bytes.size() - 1.
  const auto track_at = good.find(track_bytes);
  ASSERT_NE(track_at, std::string::npos);
  std::string bad_status = good;
  bad_status[track_at + track_bytes.size() - 1] = '\x05';
  std::string wrong_count = good;
  // The first byte is the root's field count, 7. Changing it to 6 leaves all the following bytes
  // intact but makes the count disagree with them.
  ASSERT_EQ(wrong_count[0], '\x07');
  wrong_count[0] = '\x06';

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 3)},
      {"status code 5", bad_status},
      {"wrong field count", wrong_count},
      {"trailing bytes", good + std::string(1, '\0')},
      {"a folder at the top", folder_top},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Storage::log_clear();
    // A .bad file left by the previous case would push this one's bytes to library.bin.bad.1, and
    // the comparison below would read the wrong file.
    fs::remove(data("library.bin.bad"));
    write(data("library.bin"), c.bytes);
    Library::library lib;
    // The pointer is kept to show that a failed load leaves the very same root in place, not
    // merely another empty one.
    auto before = Library::root(lib);
    ASSERT_NO_THROW(Library::load_db(lib));
    EXPECT_EQ(Library::root(lib), before);
    EXPECT_TRUE(before->children()->empty());
    EXPECT_FALSE(fs::exists(data("library.bin")));
    EXPECT_EQ(read(data("library.bin.bad")), c.bytes);
    EXPECT_EQ(count_of(error_log(), "while loading library.bin"), 1) << error_log();
  }

  // An earlier bad file is never overwritten.
  write(data("library.bin"), "second");
  Library::library lib;
  Library::load_db(lib);
  // The loop ended with the "empty" case, so .bad holds no bytes. "second" therefore has to go to
  // the next free name, .bad.1.
  EXPECT_EQ(read(data("library.bin.bad")), "");
  EXPECT_EQ(read(data("library.bin.bad.1")), "second");
}

// Having no file is a normal start, not damage, so nothing is set aside and the root object stays
// the same.
TEST_F(LibraryFiles, AMissingLibraryLeavesTheEmptyRoot) {
  Library::library lib;
  auto before = Library::root(lib);
  Library::load_db(lib);
  EXPECT_EQ(Library::root(lib), before);
  EXPECT_FALSE(fs::exists(data("library.bin.bad")));
}

// ---------------------------------------------------------------------------------------------
// File names of the view files

TEST_F(LibraryFiles, DirNames) {
  // Three slashes of 3 bytes each and 240 letters make 249 bytes, or 254 with ".conf". That still
  // fits the usual limit of 255 bytes for a file name, so this path is not shortened.
  const std::string deep = "/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/";
  struct Case {
    std::string path;
    std::string want;
  };
  // Doubling "%" keeps the names distinct: "/a%2fb/" becomes %2fa%%2fb%2f, whereas "/a/b/" would
  // become %2fa%2fb%2f. In the same way "/" becomes %2f%2f, because %2f alone belongs to the
  // root's empty path.
  const Case cases[] = {
      {"", "browser/%2f.conf"},
      {"/", "browser/%2f%2f.conf"},
      {"/Music/Live: 2020/", "browser/%2fMusic%2fLive%3a 2020%2f.conf"},
      {"/Music/100% Hits/", "browser/%2fMusic%2f100%% Hits%2f.conf"},
      {"/m/list.m3u", "browser/%2fm%2flist.m3u.conf"},
      {"/a%2fb/", "browser/%2fa%%2fb%2f.conf"},
      {deep, "browser/%2f" + std::string(120, 'a') + "%2f" + std::string(120, 'b') + "%2f.conf"},
  };
  for (const auto& c : cases) {
    // The folder has no views at all, so its name has to be worked out without them.
    auto d = Data::make_dir(c.path, std::nullopt, 0, nullptr);
    EXPECT_EQ(Library::dir_name(*d), c.want) << c.path;
  }
  // No view file has been saved at this point, so the folder must exist before the first save
  // needs it.
  EXPECT_TRUE(fs::is_directory(data("browser")));

  // Long names keep 200 bytes and add a hash of the whole path.
  const std::string long_a = "/" + std::string(250, 'x') + "/" + std::string(50, 'a') + "/";
  const std::string long_b = "/" + std::string(250, 'x') + "/" + std::string(50, 'b') + "/";
  const std::string a = Library::escape_dir_name(long_a);
  const std::string b = Library::escape_dir_name(long_b);
  // 200 kept bytes, one '~' and 16 characters of hash make 217. The two paths first differ after
  // more than 250 characters, so their kept parts are equal and the hash alone tells them apart.
  EXPECT_EQ(a.size(), 217u);
  EXPECT_EQ(a.substr(0, 200), Library::escape_dir_name(long_b).substr(0, 200));
  EXPECT_EQ(a[200], '~');
  EXPECT_NE(a, b);
  // The name must come out the same on each call, or a saved view file would not be found again.
  EXPECT_EQ(a, Library::escape_dir_name(long_a));
  // A cut never splits a UTF-8 sequence.
  const std::string accented = "/" + std::string(195, 'x') + "\xc3\xa9\xc3\xa9" + std::string(60, 'y') + "/";
  // The escaped slash takes 3 bytes and the x's 195, so the first accented letter fills bytes 198
  // and 199 and the cut at 200 falls between the two letters.
  const std::string cut = Library::escape_dir_name(accented);
  EXPECT_EQ(cut.substr(cut.find('~') - 2, 2), "\xc3\xa9");
  // Such a file can be written.
  auto d = Data::make_dir(long_a, "/", 1, Library::make_views());
  Library::library lib;
  Library::save_dir(lib, *d);
  EXPECT_TRUE(fs::exists(data(Library::dir_name(*d))));
}

// ---------------------------------------------------------------------------------------------
// Per-folder view files

TEST_F(LibraryFiles, ViewFilesHoldThePaneSettingsOnlyWhenCustom) {
  Library::library lib;
  auto m = add_tree(lib);
  m->views()->search = "love";
  m->views()->fold = false;
  Library::save_dir(lib, *m);
  const std::string file = data(Library::dir_name(*m));
  // While a folder is not custom, its pane settings are left out of the file, so it keeps
  // following the defaults. Search and fold are stored either way.
  EXPECT_EQ(keys_of(read(file)), (std::vector<std::string>{"search", "fold", "custom"}));

  m->views()->custom = true;
  m->views()->div_w = 250;
  m->views()->albums.shown = Library::display::Grid;
  m->views()->tracks.sort = {{attr::Year, order::Desc}, {attr::Title, order::Asc}};
  Library::save_dir(lib, *m);
  EXPECT_EQ(keys_of(read(file)), (std::vector<std::string>{"search", "fold", "custom", "div_w",
                                                           "div_h", "artists", "albums",
                                                           "tracks"}));
  // Loading gives the folder a new views object, so the old pointer keeps the saved values and
  // serves as the expected result below.
  auto saved = m->views();
  Library::load_dir(lib, *m);
  ASSERT_NE(m->views(), saved);
  EXPECT_EQ(m->views()->search, "love");
  EXPECT_FALSE(m->views()->fold);
  EXPECT_TRUE(m->views()->custom);
  EXPECT_EQ(m->views()->div_w, 250);
  EXPECT_EQ(m->views()->artists, saved->artists);
  EXPECT_EQ(m->views()->albums, saved->albums);
  EXPECT_EQ(m->views()->tracks, saved->tracks);

  // The full form writes everything also for settings that are not custom.
  auto plain = Library::make_views();
  EXPECT_EQ(Text::Parse::entries(Library::Print::views(true, *plain)).size(), 8u);

  Library::delete_dir(lib, *m);
  EXPECT_FALSE(fs::exists(file));
  // With the file gone, loading falls back to fresh defaults, and the "love" still held in memory
  // is dropped.
  Library::load_dir(lib, *m);
  EXPECT_FALSE(m->views()->custom);
  EXPECT_EQ(m->views()->search, "");
}

TEST_F(LibraryFiles, AFileWithoutTheCustomKeyButWithPanesIsCustom) {
  Library::library lib;
  auto m = add_tree(lib);
  write(data(Library::dir_name(*m)),
        "{search = \"x\", fold = false, div_w = 10, div_h = 20,\n"
        " artists = {shown = grid, columns = [[ART, 10]], sort = [[ART, desc]]},\n"
        " albums = {shown = null, columns = [], sort = []},\n"
        " tracks = {shown = table, columns = [[POS, 5], [TIT, 50]], sort = [[DTR, asc]]}}");
  // A file without "custom" is not custom, and its panes are not read.
  Library::load_dir(lib, *m);
  EXPECT_FALSE(m->views()->custom);
  EXPECT_EQ(m->views()->search, "x");
  // The file says 10, but without "custom" the pane keys are skipped and the default width of 100
  // stays.
  EXPECT_EQ(m->views()->div_w, 100);

  // Made custom by the full reader, "custom" defaults to true.
  auto v = Library::Parse::views(Text::Parse::entries(Text::parse(read(data(Library::dir_name(*m))))));
  // The same bytes through Parse::views directly: a missing "custom" counts as true here, so the
  // 10 that load_dir passed over is taken.
  EXPECT_TRUE(v->custom);
  EXPECT_EQ(v->div_w, 10);
  EXPECT_EQ(v->artists.shown, Library::display::Grid);
  EXPECT_EQ(v->albums.shown, std::nullopt);
  EXPECT_EQ(v->tracks.columns, (std::vector<Library::column>{{attr::Pos, 5}, {attr::Title, 50}}));
  EXPECT_EQ(v->tracks.sort, (Data::sorting{{attr::DiscTrack, order::Asc}}));
}

TEST_F(LibraryFiles, AnAttributeAPaneDoesNotTakeRejectsTheFile) {
  Library::library lib;
  auto m = add_tree(lib);
  // Both of these panes are acceptable, so a rejection below can only come from the tracks pane of
  // the case.
  const std::string panes =
      " artists = {shown = null, columns = [[ART, 10]], sort = []},\n"
      " albums = {shown = null, columns = [[ALB, 10]], sort = []},\n";
  struct Case {
    const char* name;
    std::string tracks;
  };
  const Case cases[] = {
      {"ALS in the tracks pane", "{shown = table, columns = [[ALS, 20]], sort = []}"},
      {"an unknown code", "{shown = table, columns = [[XYZ, 20]], sort = []}"},
      {"a query constant", "{shown = table, columns = [], sort = [[NOW, asc]]}"},
      {"a negative width", "{shown = table, columns = [[TIT, -1]], sort = []}"},
      {"an unknown display", "{shown = list, columns = [], sort = []}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Storage::log_clear();
    // "custom" is true so that the panes are read at all. The div_w of 1 differs from the default,
    // which would reveal a file applied in part.
    write(data(Library::dir_name(*m)), "{custom = true, fold = true, div_w = 1, div_h = 2,\n" +
                                           panes + " tracks = " + c.tracks + "}");
    Library::load_dir(lib, *m);
    EXPECT_EQ(m->views()->tracks, Library::tracks_default_view);
    // 100 rather than 1: one bad pane discards the whole file, including the values read before
    // it.
    EXPECT_EQ(m->views()->div_w, 100);
    EXPECT_EQ(count_of(error_log(), "while loading view state for /m/"), 1);
  }
  // The panes' own lists: Albums belongs to the artists pane, Pos to the tracks pane only.
  EXPECT_EQ(Library::Parse::artist_attr(Text::String{"ALS"}), attr::Albums);
  EXPECT_THROW(Library::Parse::artist_attr(Text::String{"TIT"}), Text::Type_error);
  EXPECT_THROW(Library::Parse::album_attr(Text::String{"POS"}), Text::Type_error);
  EXPECT_EQ(Library::Parse::track_attr(Text::String{"POS"}), attr::Pos);
  EXPECT_EQ(Library::Parse::any_attr(Text::String{"RND"}), attr::Random);

  // A syntax error is logged the same way.
  Storage::log_clear();
  write(data(Library::dir_name(*m)), "{search = ");
  Library::load_dir(lib, *m);
  EXPECT_EQ(count_of(error_log(), "while loading view state for /m/"), 1);
}

TEST_F(LibraryFiles, TheRootKeepsItsSharedViews) {
  Library::library lib;
  auto all = Library::root(lib);
  EXPECT_EQ(Library::dir_name(*all), "browser/%2f.conf");
  // root_default_views is shared by the whole process, so the old text is put back at the end to
  // keep other tests from seeing this one's search.
  const std::string old_search = Library::root_default_views->search;
  all->views()->search = "everything";
  Library::save_dir(lib, *all);
  // The root's views are this same object, so clearing it clears the root's search too, and the
  // text found below must come from the file.
  Library::root_default_views->search = "";
  Library::load_dir(lib, *all);
  // Unlike an ordinary folder, the root has its shared object filled in place rather than
  // replaced.
  EXPECT_EQ(all->views(), Library::root_default_views);
  EXPECT_EQ(all->views()->search, "everything");
  Library::root_default_views->search = old_search;
}

// ---------------------------------------------------------------------------------------------
// "browser.conf"

TEST_F(LibraryFiles, BrowserFoldsRoundTripAndUnknownPathsAreIgnored) {
  Library::library lib;
  auto m = add_tree(lib);
  auto a = Library::find_dir(lib, "/m/a/");
  m->views()->fold = false;
  a->views()->fold = true;
  Library::save_browser(lib);
  // Keys are folder paths with parents before children. The root comes first, with its empty path,
  // and playlists are listed like folders.
  EXPECT_EQ(keys_of(read(data("browser.conf"))),
            (std::vector<std::string>{"", "/m/", "/m/a/", "/m/p.m3u"}));
  // Both flags are reversed in memory so that the load has something to restore.
  m->views()->fold = true;
  a->views()->fold = false;
  Library::load_browser(lib);
  EXPECT_FALSE(m->views()->fold);
  EXPECT_TRUE(a->views()->fold);

  write(data("browser.conf"), "{\"/gone/\" = false, \"/m/a/\" = false}");
  Library::load_browser(lib);
  EXPECT_FALSE(a->views()->fold);
  EXPECT_FALSE(m->views()->fold);  // not listed: kept
  EXPECT_EQ(count_of(error_log(), "browser state"), 0);

  // The first text is a syntax error; the second parses but holds a number where a fold flag
  // belongs. Neither may change a flag, and both are logged, which gives the 2 counted below.
  for (const char* broken : {"{\"/m/\" = ", "{\"/m/\" = 3}"}) {
    write(data("browser.conf"), broken);
    Library::load_browser(lib);
    EXPECT_FALSE(m->views()->fold);
  }
  EXPECT_EQ(count_of(error_log(), "while loading browser state"), 2);
}

// ---------------------------------------------------------------------------------------------
// Viewlists

class LibraryViewlists : public LibraryFiles {
 protected:
  void SetUp() override {
    music_ = dir_.path() + "/music/";
    fs::create_directories(music_);
    path_ = music_ + "best.m3v";
    write(path_, "#year > 1990");
    // The viewlist is not placed under the root, since save_dir and load_dir are handed the folder
    // directly.
    v_ = Data::make_dir(path_, music_, 1, Library::make_views_for(lib_, path_));
  }
  Library::library lib_;
  std::string music_, path_;
  dir_ptr v_;
};

TEST_F(LibraryViewlists, LoadingShowsTheFileAsItIsNow) {
  Library::load_dir(lib_, *v_);
  // The search text comes from the viewlist itself, since no view file has been saved yet.
  EXPECT_EQ(v_->views()->search, "#year > 1990");
  v_->views()->search = "#year > 2000";
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "#year > 2000");
  // Stands for an edit made outside the program. The view file still holds the query saved before
  // it, and the viewlist's own text must win.
  write(path_, "#artist @ \"Someone\"");
  Library::load_dir(lib_, *v_);
  EXPECT_EQ(v_->views()->search, "#artist @ \"Someone\"");
  // Loading sets only the text. The parsed query stays unset.
  EXPECT_FALSE(v_->views()->query);
}

TEST_F(LibraryViewlists, AHalfTypedQueryIsNotWrittenToTheViewlist) {
  // An open parenthesis does not parse, so the last good query stays in the viewlist while the
  // typed text is kept in the folder's view file. Nothing appears in the error line, because the
  // user is still typing.
  v_->views()->search = "#year > (";
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "#year > 1990");
  const std::string views_file = read(data(Library::dir_name(*v_)));
  EXPECT_NE(views_file.find("#year > ("), std::string::npos) << views_file;
  EXPECT_EQ(lib_.error.load().text, "");
}

TEST_F(LibraryViewlists, AnUnwritableViewlistIsReported) {
  fs::remove(path_);
  fs::create_directories(path_ + "/x");  // a non-empty folder where the file must go
  v_->views()->search = "love";
  // The failure is reported in the error line and the log instead of being thrown, so the folder's
  // own view file is still written, as the last check shows.
  ASSERT_NO_THROW(Library::save_dir(lib_, *v_));
  EXPECT_EQ(lib_.error.load().text, "Cannot write viewlist " + path_);
  EXPECT_EQ(count_of(error_log(), "writing viewlist " + path_), 1);
  EXPECT_TRUE(fs::exists(data(Library::dir_name(*v_))));
}

TEST_F(LibraryViewlists, AnUnreadableViewlistIsReported) {
  fs::remove(path_);
  fs::create_directories(path_ + "/x");
  ASSERT_NO_THROW(Library::load_dir(lib_, *v_));
  const std::string message = "Cannot read viewlist " + path_;
  EXPECT_EQ(v_->views()->search, "");
  // The message is set on the folder as well as on the library, and the next successful load
  // clears the folder's.
  EXPECT_EQ(v_->error(), message);
  EXPECT_EQ(lib_.error.load().text, message);

  fs::remove_all(path_);
  write(path_, "love");
  Library::load_dir(lib_, *v_);
  EXPECT_EQ(v_->views()->search, "love");
  EXPECT_EQ(v_->error(), "");
}

// A read that failed leaves the search text empty; the file itself may be fine, so saving the
// views (a column resized) must not replace the user's query with that empty text, also after
// the viewlist's job read the file meanwhile.
TEST_F(LibraryViewlists, AViewlistThatCouldNotBeReadIsNotOverwritten) {
  fs::remove(path_);
  fs::create_directories(path_ + "/x");
  Library::load_dir(lib_, *v_);
  ASSERT_EQ(v_->views()->search, "");
  fs::remove_all(path_);
  write(path_, "#year > 1990");
  // This reads the repaired file and clears the folder's error, so an empty error() does not prove
  // that the search text came from the file. Saving must still hold back the empty text.
  Library::rescan_viewlist_(lib_, Library::scan_mode::Quick, v_);
  EXPECT_EQ(v_->error(), "");
  v_->views()->custom = true;
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "#year > 1990");

  // A successful load ends that restraint, and the edit after it is written as usual.
  Library::load_dir(lib_, *v_);
  EXPECT_EQ(v_->views()->search, "#year > 1990");
  v_->views()->search = "#year > 2000";
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "#year > 2000");

  // A query typed after a failed read is the user's own: it is written.
  fs::remove(path_);
  fs::create_directories(path_ + "/x");
  Library::load_dir(lib_, *v_);
  fs::remove_all(path_);
  write(path_, "#year > 1990");
  v_->views()->search = "#year > 1980";
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "#year > 1980");
  // Once a typed query has been written, an empty text is the user's own as well, and it empties
  // the file.
  v_->views()->search = "";
  Library::save_dir(lib_, *v_);
  EXPECT_EQ(read(path_), "");
}

}  // namespace
