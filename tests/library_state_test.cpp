/*
 * Checks that a library's state survives being written as configuration text and read back, and
 * what happens when that text is out of range, incomplete or wrongly shaped. The fixture gives
 * each test the same small folder tree, with browser rows 0 for "All", 1 for /m/ and 2 to 7 for a
 * to f. State goes out through print_state and comes back through parse_state into a library that
 * must already hold the tree, because the current folder is stored as a path. parse_state posts
 * the table refresh without waiting for it, so tests call wait_idle before they read the new track
 * rows.
 */
#include "library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_tree.hpp"
#include "temp_data_dir.hpp"

namespace {

using namespace Library_tree;
using Data::attr;
using Data::order;

// The value as it comes back from "state.conf".
Text::value reread(const Text::value& v) { return Text::parse(Text::print(v)); }

// The entries live in a static, so the returned pointer outlasts the call but only until the next
// one, which overwrites them. Use a result before asking for another key, and ask only for keys
// that are present, as callers dereference it unchecked.
const Text::value* key_of(const Text::value& record, std::string_view key) {
  static Text::fields fields;
  fields = Text::Parse::entries(record);
  return Text::Parse::find(fields, key);
}

Text::value section(std::string text) { return Text::parse(text); }

class LibraryState : public ::testing::Test {
 protected:
  // Declared before lib, so it is set up before the library is constructed and destroyed after it.
  Temp_data_dir data;
  Library::library lib;

  // "All", the unfolded root /m/ with the folders a … f, and /m/f/ holding the folded /m/f/g/.
  void build(Library::library& into) {
    std::vector<dir_ptr> children;
    // This order fixes the row numbers the tests use: /m/a/ becomes row 2, /m/b/ row 3, and so on
    // to /m/f/ at row 7.
    for (char c = 'a'; c <= 'f'; ++c) {
      const std::string path = std::string("/m/") + c + "/";
      children.push_back(node(into, path, "/m/", 1, {track(path + "1.flac", "Ann", "Song")}));
    }
    // g goes under the last child, /m/f/, which stays folded, so g gets no browser row.
    auto g = node(into, "/m/f/g/", "/m/f/", 2, {track("/m/f/g/1.flac", "Bob", "Tune")});
    children.back()->set_children(array_of<Data::dir>({g}));
    auto m = node(into, "/m/", "", 0, {}, children);
    m->views()->fold = false;
    set_roots(into, {m});
    // Comes last because the rows are built from the roots, children and fold flags set above.
    Library::refresh_browser(into);
  }

  void SetUp() override { build(lib); }
};

TEST_F(LibraryState, RoundTrip) {
  Library::select_dir(lib, 3);  // /m/b/
  // Scroll 3 is within the limit of 4 that holds for 8 rows, so reading it back does not clamp it.
  Table::set_vscroll(lib.browser, 3, 1, 4);
  lib.covers_active = false;
  // Width 222 and the descending title sort differ from the built-in defaults, so the checks below
  // fail if the views are not read back.
  auto custom = Library::make_views();
  custom->div_w = 222;
  custom->custom = true;
  custom->tracks.sort = {{attr::Title, order::Desc}};
  Library::set_views_dir_default(lib, *custom);
  const Text::value saved = reread(Library::print_state(lib));

  Library::library back;
  build(back);
  Library::parse_state(back)(saved);
  EXPECT_EQ(back.browser.vscroll, 3);
  ASSERT_NE(back.current, nullptr);
  EXPECT_EQ(back.current->path, "/m/b/");
  EXPECT_EQ(Library::selected_dir(back), 3);
  EXPECT_FALSE(back.covers_active);
  EXPECT_EQ(back.views_dir_default.load()->div_w, 222);
  EXPECT_EQ(back.views_dir_default.load()->tracks.sort, custom->tracks.sort);
  EXPECT_EQ(back.views_album_default.load()->tracks, Library::album_tracks_view);
  EXPECT_EQ(back.views_playlist_default.load()->tracks, Library::playlist_tracks_view);
  // Has to be asked before wait_idle, while the refresh that parse_state posted is still pending.
  EXPECT_TRUE(Library::refresh_artists_busy(back));
  Library::wait_idle(back);
  EXPECT_EQ(paths_of(rows_of(back.tracks)), (std::vector<std::string>{"/m/b/1.flac"}));
  EXPECT_TRUE(Library::ok(back).empty());

  // No current folder is written as null and read back as none.
  Library::deselect_dir(lib);
  EXPECT_EQ(Text::print(*key_of(Library::print_state(lib), "browser_current")), "null");
  Library::parse_state(back)(reread(Library::print_state(lib)));
  EXPECT_EQ(back.current, nullptr);
  EXPECT_FALSE(Library::selected_dir(back));
}

TEST_F(LibraryState, BrowserScrollIsClamped) {
  // Rows: "All", /m/, a … f = 8.
  struct Case {
    int stored;
    int rows;
    int want;
  };
  // The wanted values fit a highest scroll of rows less 4, floored at 0: with 8 rows, 99 becomes 4
  // and 2 stays, while with 3 rows 2 becomes 0. The 8-row cases must come first, because the later
  // ones shrink the tree and nothing grows it again.
  const Case cases[] = {{2, 8, 2}, {7, 8, 4}, {99, 8, 4}, {-5, 8, 0}, {2, 3, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    if (c.rows < 8) {
      // For 3 rows /m/ stays unfolded with a as its one child; for 1 row the roots are removed and
      // "All" is left alone.
      auto m = Library::root(lib)->children()->at(0);
      m->views()->fold = c.rows < 3;
      m->set_children(array_of<Data::dir>({m->children()->at(0)}));
      if (c.rows == 1) set_roots(lib, {});
    }
    Library::parse_state(lib)(section("{browser_scroll = " + std::to_string(c.stored) + "}"));
    EXPECT_EQ(Library::length_browser(lib), c.rows) << c.stored;
    EXPECT_EQ(lib.browser.vscroll, c.want) << c.stored << " of " << c.rows;
  }
}

TEST_F(LibraryState, ACurrentFolderHiddenInAFoldedOneLeavesNone) {
  auto g = Library::find_dir(lib, "/m/f/g/");
  ASSERT_NE(g, nullptr);
  // Makes g current directly, since select_dir takes a browser row and g has none.
  Library::set_dir_opt(lib, g);
  Library::refresh_artists_albums_tracks_sync(lib);
  ASSERT_FALSE(rows_of(lib.tracks).empty());
  Library::parse_state(lib)(section("{browser_current = \"/m/f/g/\"}"));
  EXPECT_EQ(lib.current, nullptr);
  Library::wait_idle(lib);
  EXPECT_TRUE(rows_of(lib.tracks).empty());

  // Without the key the current folder stays.
  Library::select_dir(lib, 2);
  // An unknown key is passed over without an error, and lib_cover is still applied.
  Library::parse_state(lib)(section("{lib_cover = false, other_key = 3}"));
  ASSERT_NE(lib.current, nullptr);
  EXPECT_EQ(lib.current->path, "/m/a/");
  EXPECT_FALSE(lib.covers_active);
}

TEST_F(LibraryState, DefaultViewsAreWrittenInFull) {
  // Makes sure the album views have not been customised, so the test shows that untouched defaults
  // are written too.
  ASSERT_FALSE(lib.views_album_default.load()->custom);
  const Text::value state = Library::print_state(lib);
  for (const char* key : {"views_dir_default", "views_album_default", "views_playlist_default"}) {
    const auto fields = Text::Parse::entries(*key_of(state, key));
    std::vector<std::string> keys;
    for (const auto& [k, v] : fields) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"search", "fold", "custom", "div_w", "div_h",
                                              "artists", "albums", "tracks"}))
        << key;
  }
  std::vector<std::string> keys;
  for (const auto& [k, v] : Text::Parse::entries(state)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"browser_scroll", "browser_current", "lib_cover",
                                            "views_dir_default", "views_album_default",
                                            "views_playlist_default"}));
}

TEST_F(LibraryState, DiagnosticRecord) {
  Library::error(lib, "Syntax error in search query");
  Text::value intern = Library::print_intern(lib);
  std::vector<std::string> keys;
  for (const auto& [k, v] : Text::Parse::entries(intern)) keys.push_back(k);
  // The first six keys are those of print_state in the same order; the other ten exist only in
  // this record.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "browser_scroll", "browser_current", "lib_cover", "views_dir_default",
                      "views_album_default", "views_playlist_default", "browser_pos",
                      "browser_length", "browser_selected", "tracks_pos", "tracks_vscroll",
                      "tracks_hscroll", "tracks_length", "root_length", "lib_error",
                      "lib_error_time"}));
  EXPECT_EQ(Text::print(*key_of(intern, "browser_selected")), "null");
  // browser_length counts the visible rows, "All" included, while root_length counts the roots
  // below it, here just /m/.
  EXPECT_EQ(Text::print(*key_of(intern, "browser_length")), "8");
  EXPECT_EQ(Text::print(*key_of(intern, "root_length")), "1");
  EXPECT_EQ(Text::Parse::string(*key_of(intern, "lib_error")), "Syntax error in search query");

  struct Case {
    const char* path;
    const char* printed;
  };
  auto odd = node(lib, "/m/My Songs/", "/m/", 1);
  auto m = Library::root(lib)->children()->at(0);
  m->set_children(array_of<Data::dir>({m->children()->at(0), odd}));
  // find_entry_dir searches the browser rows, so the new folder needs its row before the result is
  // dereferenced below.
  Library::refresh_browser(lib);
  const Case cases[] = {{"/m/a/", "[2, a]"}, {"/m/My Songs/", "[3, \"My Songs\"]"}};
  for (const Case& c : cases) {
    auto d = Library::find_dir(lib, c.path);
    Library::select_dir(lib, *Library::find_entry_dir(lib, *d));
    EXPECT_EQ(Text::print(*key_of(Library::print_intern(lib), "browser_selected")), c.printed);
  }
}

TEST_F(LibraryState, AWrongShapedKeyKeepsTheKeysBeforeItAndSkipsTheRefresh) {
  Library::select_dir(lib, 2);
  Library::refresh_artists_albums_tracks_sync(lib);
  ASSERT_EQ(rows_of(lib.tracks).size(), 1u);
  // Keys take effect in parse_state's own order, not in that of the text: the scroll and folder
  // views are applied, browser_current then throws because it is a list, and lib_cover is not
  // reached although it is written first.
  const Text::value bad = section(
      "{lib_cover = false, browser_scroll = 2,"
      " views_dir_default = {search = \"\", fold = true, custom = true, div_w = 5, div_h = 6,"
      " artists = {shown = null, columns = [], sort = []},"
      " albums = {shown = null, columns = [], sort = []},"
      " tracks = {shown = table, columns = [[ART, 100]], sort = []}},"
      " browser_current = [1, 2]}");
  EXPECT_THROW(Library::parse_state(lib)(bad), Text::Type_error);
  EXPECT_EQ(lib.browser.vscroll, 2);
  EXPECT_EQ(lib.views_dir_default.load()->div_w, 5);
  // The current folder was not touched, "lib_cover" comes after it, and no refresh was posted.
  EXPECT_EQ(lib.current->path, "/m/a/");
  EXPECT_TRUE(lib.covers_active);
  EXPECT_FALSE(Library::refresh_artists_busy(lib));
  EXPECT_EQ(rows_of(lib.tracks).size(), 1u);

  // A value that is no record at all is refused with the same exception, as is a bare word where
  // the scroll number belongs.
  EXPECT_THROW(Library::parse_state(lib)(section("[1, 2]")), Text::Type_error);
  EXPECT_THROW(Library::parse_state(lib)(section("{browser_scroll = x}")), Text::Type_error);
}

}  // namespace
