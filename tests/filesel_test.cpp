/*
 * Drives the Filesel record over real folders and files: the tests lay out a small tree on disk,
 * make a record, move it by jumping, folding, sorting or parsing saved state, and compare what it
 * then holds. The fixture redirects HOME to a fresh temporary folder and runs Storage::init before
 * any record is made, and undoes both afterwards. Small helpers turn the record's tables into
 * plain lists of names and relative paths. Many tests end with Filesel::ok, which returns the
 * texts of the rules the record breaks, so an empty list means it is consistent.
 */
#include "filesel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data_attr.hpp"
#include "file.hpp"
#include "temp_data_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace File = Audio_file::File;
using Filesel::dir_ptr;

// A temporary tree whose "home" folder is the user's home for the test; the data directory is a
// folder of its own. The tree starts at the real root, so tests look only below `base`.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // On Linux /dev/shm is held in memory, which keeps the many small files off the disk. mkdtemp
    // overwrites the six X's in place, so templ holds the real path only after the call.
    std::string templ = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                        "/vesk_filesel_XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    base = templ;
    home = base + "/home";
    fs::create_directories(home);
    // The value is copied because the later setenv may invalidate the pointer getenv returned. If
    // HOME was unset the optional stays empty, and TearDown then unsets it rather than setting an
    // empty value.
    if (const char* h = std::getenv("HOME")) saved_home = h;
    ::setenv("HOME", home.c_str(), 1);
    static Temp_data_dir data("vesk_filesel_data");  // for the whole program, removed at exit
    // Has to follow the change of HOME, since records made afterwards take their home path from
    // what is set up here.
    Storage::init();
    saved_check = Filesel::access_check;
  }
  void TearDown() override {
    // The check is shared by the whole program, and a test may install a lambda that refers to its
    // own locals. Left in place, it would be called by later tests after those locals are gone.
    Filesel::access_check = saved_check;
    std::error_code ec;
    // The overload with an error code does not throw when removal fails, so HOME is still put back
    // below.
    fs::remove_all(base, ec);
    if (saved_home)
      ::setenv("HOME", saved_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    Storage::init();
  }

  // Plain joining without any clean-up, so trailing or doubled slashes in the argument reach the
  // code under test unchanged.
  std::string at(const std::string& relative) const { return home + "/" + relative; }
  void folder(const std::string& relative) const { fs::create_directories(at(relative)); }
  // The parent folder must exist already: if the stream cannot create the file, resize_file
  // throws. Setting the length instead of writing bytes makes files of several megabytes cheap.
  void file(const std::string& relative, std::uintmax_t size = 0) const {
    std::ofstream(at(relative)).close();
    fs::resize_file(at(relative), size);
  }

  std::string base, home;
  std::optional<std::string> saved_home;
  std::function<bool(const std::string&, bool)> saved_check;
};

std::vector<std::string> names(const Filesel::t& s) {
  // Keeps the order of the table, so comparing the result also checks the sorting.
  std::vector<std::string> out;
  for (const auto& f : s.files.entries) out.push_back(f.name);
  return out;
}

// The visible tree rows at or below a folder, as paths relative to it ("" for the folder).
std::vector<std::string> rows_below(const Filesel::t& s, const std::string& top) {
  // The slash added to top keeps out siblings that merely share a prefix: for top "/x/a", "/x/a/b"
  // gives "b" while "/x/ab" is skipped.
  std::vector<std::string> out;
  for (const dir_ptr& d : s.dirs.entries) {
    if (d->path == top) out.push_back("");
    else if (d->path.starts_with(top + "/")) out.push_back(d->path.substr(top.size() + 1));
  }
  return out;
}

// Searches only the rows now shown, so a folder below a folded one gives null even if it exists on
// disk. Callers that use the result directly must have unfolded its parents first.
dir_ptr node(const Filesel::t& s, const std::string& path) {
  for (const dir_ptr& d : s.dirs.entries)
    if (d->path == path) return d;
  return nullptr;
}

// Gives -1 for a name that is not listed. Cast to std::size_t that becomes a huge index, so the
// calls to at() throw instead of reading a wrong row.
int file_row(const Filesel::t& s, const std::string& name) {
  const auto& e = s.files.entries;
  auto it = std::find_if(e.begin(), e.end(), [&](const Filesel::file& f) { return f.name == name; });
  return it == e.end() ? -1 : static_cast<int>(it - e.begin());
}

// ---------------------------------------------------------------------------------------------
// The record and the current folder

TEST_F(Tree, ANewRecordStandsAtHomeAndHoldsItsInvariants) {
  // Created in the reverse of the expected order, so the sorted listing below cannot come from the
  // order of creation.
  folder("b");
  folder("a");
  file("z.mp3", 10);
  file("c.mp3");
  Filesel::t s = Filesel::make();
  EXPECT_EQ(s.path, home);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
  EXPECT_EQ(s.dirs.entries.at(static_cast<std::size_t>(Filesel::selected_dir(s)))->path, home);
  EXPECT_EQ(names(s), (std::vector<std::string>{"a", "b", "c.mp3", "z.mp3"}));  // folders first
  EXPECT_EQ(s.roots.size(), 1u);
  EXPECT_EQ(s.roots[0]->path, "/");
  EXPECT_EQ(s.columns, (std::array<int, 4>{12, 200, 80, 80}));
  EXPECT_EQ(Filesel::headings, (Ui::heading{{"", "File Name", "File Size", "File Date"}, {{1, Ui::order::Asc}}}));
  // Every folder on the way down is unfolded; home itself is not.
  EXPECT_FALSE(s.roots[0]->folded);
  // The folders a and b are in the files table but have no tree rows, because home is still
  // folded.
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{""}));
  EXPECT_TRUE(node(s, home)->folded);
  // Depth counts the steps below the root: /dev/shm/vesk_filesel_XXXXXX/home has four slashes and
  // so depth 4.
  EXPECT_EQ(node(s, home)->depth, static_cast<int>(std::count(home.begin(), home.end(), '/')));
}

TEST_F(Tree, SetDirPathEndsAtTheDeepestVisibleFolderOnTheWay) {
  folder("music/jazz");
  folder(".hidden/inner");
  folder("$recycle/inner");
  file("notes.txt");
  Filesel::t s = Filesel::make();
  struct Case {
    std::string to;
    std::string want;
  };
  // The cases share one record, so each jump starts where the one before ended. For
  // music/missing/deeper the folder music is found and missing is not, so the result is music and
  // not the previous folder.
  const Case cases[] = {
      {"/", "/"},
      {"", "/"},
      {at("music/"), at("music")},
      {at("music//"), at("music")},
      {at("music/jazz"), at("music/jazz")},
      {at(".hidden/inner"), home},  // hidden: neither listed nor reachable
      {at("$recycle/inner"), home},
      {at("music/missing/deeper"), at("music")},
      {at("notes.txt"), home},  // a file is no folder
      {"relative/path", "/"},
  };
  for (const auto& c : cases) {
    Filesel::set_dir_path(s, c.to);
    EXPECT_EQ(s.path, c.want) << c.to;
    EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{}) << c.to;
  }
  Filesel::set_dir_path(s, home);
  // Names starting with a dot or a dollar sign are left out of the files table as well as the
  // tree.
  EXPECT_EQ(names(s), (std::vector<std::string>{"music", "notes.txt"}));
}

TEST_F(Tree, FoldingAnAncestorMakesItTheCurrentFolder) {
  folder("a/b");
  folder("c");
  Filesel::t s = Filesel::make();
  Filesel::set_dir_path(s, at("a/b"));
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{"", "a", "a/b", "c"}));

  // The last argument is the wanted state: true folds, false unfolds. Folding home hides the row
  // of a/b, and the current folder must have a selected row, so the current folder moves up to the
  // one being folded.
  Filesel::fold_dir(s, node(s, home), true);
  EXPECT_EQ(s.path, home);
  EXPECT_TRUE(node(s, home)->folded);
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{""}));

  // The root, with the current folder far below it: the root becomes current and stays folded.
  Filesel::set_dir_path(s, at("a/b"));
  Filesel::fold_dir(s, s.roots[0], true);
  EXPECT_EQ(s.path, "/");
  EXPECT_TRUE(s.roots[0]->folded);
  EXPECT_EQ(Table::length(s.dirs), 1);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});

  // Folding a folder beside the current one leaves the current folder alone.
  Filesel::set_dir_path(s, at("c"));
  // Both folders sit directly under home, so folding a hides nothing on the way to c and the path
  // has no reason to move.
  Filesel::fold_dir(s, node(s, at("a")), false);
  Filesel::fold_dir(s, node(s, at("a")), true);
  EXPECT_EQ(s.path, at("c"));
}

TEST_F(Tree, UnfoldingAnInaccessibleFolderDoesNothing) {
  folder("locked/inside");
  folder("open/inside");
  const std::string locked = at("locked");
  // Must be installed before the record is made, because the answer is stored in the entries'
  // accessible flags during the scan. Refusing by path also works when the tests run as root, whom
  // permission bits would not stop.
  Filesel::access_check = [&](const std::string& p, bool need_exec) {
    return p != locked && File::accessible(p, need_exec);
  };
  Filesel::t s = Filesel::make();
  // A new record leaves home folded, so without this the folder locked would have no row and node
  // would return null.
  Filesel::fold_dir(s, node(s, home), false);
  const dir_ptr refused = node(s, locked);
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->accessible);
  EXPECT_FALSE(s.files.entries.at(static_cast<std::size_t>(file_row(s, "locked"))).accessible);

  Filesel::fold_dir(s, refused, false);
  EXPECT_TRUE(refused->folded);
  EXPECT_TRUE(refused->subdirs.empty());  // not even scanned
  Filesel::fold_dir(s, node(s, at("open")), false);
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{"", "locked", "open", "open/inside"}));
  Filesel::fold_dir(s, node(s, at("open")), true);
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{"", "locked", "open"}));

  // A refused folder selected in the files table does not count as one to open.
  Filesel::select_file(s, file_row(s, "locked"));
  EXPECT_FALSE(Filesel::current_sel_is_dir(s));
  Filesel::select_file(s, file_row(s, "open"));
  EXPECT_TRUE(Filesel::current_sel_is_dir(s));
}

TEST_F(Tree, FoldStatesSurviveARescan) {
  folder("a/a1/a2");
  folder("b");
  Filesel::t s = Filesel::make();
  Filesel::set_dir_path(s, at("a/a1"));
  // Jumping to a folder does not unfold it, so a2 gets its row only through this call.
  Filesel::fold_dir(s, node(s, at("a/a1")), false);
  const dir_ptr a = node(s, at("a"));
  // Added behind the record's back: its row shows up below only if home is really read again.
  folder("new");
  Filesel::set_dir_path(s, home);  // rescans home on the way
  // Compares the node itself, not just its path. The rescan keeps existing nodes, and with them
  // the fold states stored in them.
  EXPECT_EQ(node(s, at("a")), a);
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{"", "a", "a/a1", "a/a1/a2", "b", "new"}));
  Filesel::init(s);
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{"", "a", "a/a1", "a/a1/a2", "b", "new"}));
}

TEST_F(Tree, AJumpScrollsTheTreeToTheNewFolderAndRebuildsDoNot) {
  // With 26 folders before it, the target row lies far below the top of the tree.
  for (char c = 'a'; c <= 'z'; ++c) folder(std::string(1, c));
  folder("z/deeper");
  Filesel::t s = Filesel::make();
  Filesel::set_dir_path(s, at("z/deeper"));
  const int row = Filesel::selected_dir(s);
  // Together the two checks place the row inside a view of four rows: for row 40, vscroll may be
  // 37 to 40.
  EXPECT_LE(s.dirs.vscroll, row);
  EXPECT_LT(row, s.dirs.vscroll + 4);

  Table::set_vscroll(s.dirs, 0, 1, 4);  // the user scrolls back up and unfolds a folder there
  // Both calls rebuild the rows while the current folder z/deeper is out of view. Scrolling to it
  // again here would pull the list away from where the user is looking.
  Filesel::fold_dir(s, node(s, at("a")), false);
  Filesel::refresh_roots(s);
  EXPECT_EQ(s.dirs.vscroll, 0);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
}

TEST_F(Tree, RefreshingTheRootsKeepsTheTreeAndFallsBackToHome) {
  folder("gone/deeper");
  Filesel::t s = Filesel::make();
  const dir_ptr root = s.roots[0];
  Filesel::set_dir_path(s, at("gone/deeper"));
  Filesel::refresh_roots(s);
  EXPECT_EQ(s.roots[0], root);
  EXPECT_EQ(s.path, at("gone/deeper"));

  // Removes the current folder and its parent together, so home is the nearest folder on the path
  // that is left.
  fs::remove_all(at("gone"));
  Filesel::refresh_roots(s);
  EXPECT_EQ(s.roots[0], root);
  EXPECT_EQ(s.path, home);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
  EXPECT_EQ(rows_below(s, home), (std::vector<std::string>{""}));  // home was rescanned on the way
}

TEST_F(Tree, AMissingHomeLeavesTheRootSelected) {
  fs::remove_all(home);
  Filesel::t s = Filesel::make();
  EXPECT_EQ(s.path, home);  // the record keeps its home path and reports the mismatch
  EXPECT_EQ(Filesel::selected_dir(s), 0);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{"dir selection consistent with path"});
  // The next refresh of the roots climbs as far as it can.
  Filesel::refresh_roots(s);
  // Only home itself was removed, so the walk towards it gets as far as its parent.
  EXPECT_EQ(s.path, base);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// The files table and the input

TEST_F(Tree, CellTextsOfAnEntry) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  };
  // The text is the byte count divided by 1048576 with two decimals: 123456789 gives 117.737...,
  // shown as 117.74, and 5000 gives 0.0047..., shown as 0.00.
  const Case cases[] = {{0, "0.00 MB"}, {1048576, "1.00 MB"}, {123456789, "117.74 MB"}, {5000, "0.00 MB"}};
  for (const auto& c : cases) EXPECT_EQ(Filesel::string_of_size(c.bytes), c.want) << c.bytes;

  // The fields are name, size in bytes, time, is_dir and accessible, in that order.
  const Filesel::file song{"song.mp3", 2097152, 1e9, false, true};
  const Filesel::file folder_entry{"sub", 4096, 1e9, true, true};
  const std::string date = Data::string_of_date_time(1e9);
  EXPECT_EQ(Filesel::row(song), (std::array<std::string, 4>{"   ", "song.mp3", "2.00 MB", date}));
  EXPECT_EQ(Filesel::string_of_col(folder_entry, 0), " \u25A1");
  // Columns run from 0 to 3; an index on either side gives an empty text instead of an error.
  EXPECT_EQ(Filesel::string_of_col(song, 4), "");
  EXPECT_EQ(Filesel::string_of_col(song, -1), "");
}

TEST_F(Tree, SortingTogglesBetweenAscendingAndDescending) {
  folder("mix/b");
  folder("mix/d");
  file("mix/a.txt", 10 << 20);
  file("mix/c.txt", 9 << 20);
  file("mix/e.txt", 100);
  Filesel::t s = Filesel::make();
  Filesel::set_dir_path(s, at("mix"));
  EXPECT_EQ(names(s), (std::vector<std::string>{"b", "d", "a.txt", "c.txt", "e.txt"}));
  // Row 3 of the folders-first listing; once sorted by name alone the same file is row 2, which is
  // what the selection check below relies on.
  Filesel::select_file(s, 3);  // c.txt

  using V = std::vector<std::string>;
  const V ascending{"a.txt", "b", "c.txt", "d", "e.txt"};
  const V descending{"e.txt", "d", "c.txt", "b", "a.txt"};
  // Sorting by name mixes folders with files, so the first call already changes the listing. Each
  // further call on the same column reverses it.
  Filesel::reorder_files(s, 1);
  EXPECT_EQ(names(s), ascending);
  EXPECT_EQ(Filesel::selected_file(s), 2);  // the selection follows its row
  Filesel::reorder_files(s, 1);
  EXPECT_EQ(names(s), descending);
  Filesel::reorder_files(s, 1);
  EXPECT_EQ(names(s), ascending);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});

  // Sizes sort as their texts: "10.00 MB" before "9.00 MB".
  Filesel::reorder_files(s, 2);
  std::vector<std::string> sizes;
  // Folders are skipped because the size reported for them depends on the file system.
  for (const auto& f : s.files.entries)
    if (!f.is_dir) sizes.push_back(Filesel::string_of_size(f.size));
  EXPECT_EQ(sizes, (V{"0.00 MB", "10.00 MB", "9.00 MB"}));

  // The mode column groups folders and files, each by name.
  Filesel::reorder_files(s, 0);
  // The sort by size left the files as e.txt, a.txt, c.txt. Getting them back as a, c, e shows
  // that equal marks are ordered by name and not left as they stood.
  EXPECT_EQ(names(s), (V{"a.txt", "c.txt", "e.txt", "b", "d"}));

  // The folder's own listing keeps folders first.
  Filesel::refresh_files(s);
  EXPECT_EQ(names(s), (V{"b", "d", "a.txt", "c.txt", "e.txt"}));
}

TEST_F(Tree, NamesThatAreNotUtf8AreListedAndSorted) {
  // Byte E9 would open a three-byte sequence in UTF-8, but a plain letter or dot follows, so the
  // name is invalid there. The hex escapes end correctly because neither t nor the dot is a hex
  // digit.
  const std::string latin1 = "\xE9t\xE9.mp3";  // "été" in Latin-1
  file("apple.mp3");
  file(latin1);
  file("zebra.mp3");
  folder("caf\xE9");
  Filesel::t s = Filesel::make();
  const auto listed = names(s);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "caf\xE9");
  EXPECT_NE(std::find(listed.begin(), listed.end(), latin1), listed.end());
  // Starts at 2 because row 0 is the folder, which comes first whatever its name. The test asks
  // only that neighbours agree with cmp, and fixes no place for the odd name.
  for (std::size_t i = 2; i < listed.size(); ++i) EXPECT_LE(Filesel::cmp(listed[i - 1], listed[i]), 0) << i;
  EXPECT_NE(Filesel::cmp("apple", latin1), 0);

  Filesel::select_file(s, file_row(s, latin1));
  EXPECT_EQ(s.input.text, latin1);
  EXPECT_EQ(Filesel::current_file_path(s), at(latin1));
  EXPECT_TRUE(Filesel::current_file_exists(s));
  // The two sorts run up and then down, and the selection must still be on the same bytes
  // afterwards.
  Filesel::reorder_files(s, 1);
  Filesel::reorder_files(s, 1);
  EXPECT_EQ(s.files.entries.at(static_cast<std::size_t>(*Filesel::selected_file(s))).name, latin1);
  Filesel::set_dir_path(s, at("caf\xE9"));
  EXPECT_EQ(s.path, at("caf\xE9"));
}

TEST_F(Tree, TheInputNamesTheCurrentFile) {
  folder("sub");
  file("x.m3u");
  Filesel::t s = Filesel::make();
  EXPECT_EQ(Filesel::current_file_path(s), std::nullopt);
  EXPECT_FALSE(Filesel::current_file_exists(s));
  Edit::set(s.input, "x.m3u");
  // The path is the current folder joined with the input text; whether such a file exists is a
  // separate question, answered by current_file_exists.
  EXPECT_EQ(Filesel::current_file_path(s), at("x.m3u"));
  EXPECT_TRUE(Filesel::current_file_exists(s));
  Edit::set(s.input, "sub");
  EXPECT_FALSE(Filesel::current_file_exists(s));  // a folder
  Edit::set(s.input, "new.m3u");
  EXPECT_FALSE(Filesel::current_file_exists(s));
  Filesel::set_dir_path(s, "/");
  Edit::set(s.input, "x.m3u");
  // At the root the slash must not be doubled.
  EXPECT_EQ(Filesel::current_file_path(s), "/x.m3u");

  // A selected file row must carry the input's name; a folder row need not.
  Filesel::set_dir_path(s, home);
  Filesel::select_file(s, file_row(s, "x.m3u"));
  EXPECT_EQ(s.input.text, "x.m3u");
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
  // Editing the input does not touch the selection, so the record breaks its rule until
  // deselect_file_if_input_differs is called.
  Edit::set(s.input, "y.m3u");
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{"file selection empty or consistent with input"});
  Filesel::deselect_file_if_input_differs(s);
  EXPECT_EQ(Filesel::selected_file(s), std::nullopt);
  Filesel::select_file(s, file_row(s, "sub"));
  Edit::set(s.input, "other");
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});
  // A folder row may differ from the input without breaking a rule, yet this call still deselects
  // it.
  Filesel::deselect_file_if_input_differs(s);
  EXPECT_EQ(Filesel::selected_file(s), std::nullopt);
  EXPECT_THROW(Filesel::select_file(s, 99), std::out_of_range);

  s.op = Filesel::request{Filesel::target::File, Filesel::mode::Write, [](const std::string&) {}};
  Filesel::select_file(s, file_row(s, "x.m3u"));
  Filesel::focus_input(s);
  // Clears the pending request, the selection and the text, while the input stays focused.
  Filesel::reset(s);
  EXPECT_FALSE(s.op);
  EXPECT_EQ(Filesel::selected_file(s), std::nullopt);
  EXPECT_EQ(s.input.text, "");
  EXPECT_TRUE(s.input.focus);
  // Focus belongs to one part at a time, so giving it to the files table takes it from the input.
  Filesel::focus_files(s);
  EXPECT_TRUE(s.files.focus);
  EXPECT_FALSE(s.input.focus);
  EXPECT_FALSE(s.dirs.focus);
}

TEST_F(Tree, OkReportsBrokenSelections) {
  file("a");
  file("b");
  Filesel::t s = Filesel::make();
  Table::select(s.files, 0, 1);
  // Selecting adds to what is already selected: home's row was chosen by make, so the root's row
  // makes two. That breaks both the count and the match with the path.
  Table::select(s.dirs, 0, 0);
  EXPECT_EQ(Filesel::ok(s), (std::vector<std::string>{"one directory selected", "at most one file selected",
                                                       "dir selection consistent with path",
                                                       "file selection empty or consistent with input"}));
  Table::deselect_all(s.dirs);
  Table::deselect_all(s.files);
  // With no row selected only the count is reported; the match with the path is not counted as
  // broken as well.
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{"one directory selected"});
  EXPECT_THROW(Filesel::selected_dir(s), std::invalid_argument);
  // Rebuilding needs the selected folder, so init throws like selected_dir when there is none.
  EXPECT_THROW(Filesel::init(s), std::invalid_argument);
  Table::select(s.dirs, 0, 0);
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{"dir selection consistent with path"});
}

// ---------------------------------------------------------------------------------------------
// The "filesel" section

TEST_F(Tree, TheSectionRoundTripsAndTakesOnlyFourWidths) {
  folder("music/jazz");
  Filesel::t s = Filesel::make();
  Filesel::set_dir_path(s, at("music/jazz"));
  s.columns = {20, 300, 90, 100};
  const std::string text = Text::print(Filesel::print_state(s));

  // A fresh record stands at home with default widths, so the values checked next must come from
  // the parsed text.
  Filesel::t back = Filesel::make();
  Filesel::parse_state(back, Text::parse(text));
  EXPECT_EQ(back.path, at("music/jazz"));
  EXPECT_EQ(back.columns, s.columns);
  using Ui::alignment;
  EXPECT_EQ(Filesel::columns(back), (std::vector<Ui::column>{{20, alignment::Left},
                                                             {300, alignment::Left},
                                                             {90, alignment::Right},
                                                             {100, alignment::Right}}));
  EXPECT_EQ(rows_below(back, home), (std::vector<std::string>{"", "music", "music/jazz"}));

  // A list of the wrong length is ignored without an error, and the missing path entry leaves the
  // current folder alone.
  Filesel::parse_state(back, Text::parse("{columns = [1, 2, 3]}"));
  EXPECT_EQ(back.columns, s.columns);
  EXPECT_EQ(back.path, at("music/jazz"));
  // A negative width or a value of the wrong type throws instead, and the widths checked
  // afterwards are still the old ones.
  EXPECT_THROW(Filesel::parse_state(back, Text::parse("{columns = [1, -2, 3, 4]}")), Text::Type_error);
  EXPECT_THROW(Filesel::parse_state(back, Text::parse("{columns = 5}")), Text::Type_error);
  EXPECT_THROW(Filesel::parse_state(back, Text::parse("{path = 5}")), Text::Type_error);
  EXPECT_EQ(back.columns, s.columns);
  // A saved folder that has since vanished is treated like any jump: it ends at the deepest folder
  // that exists.
  Filesel::parse_state(back, Text::parse("{path = \"" + at("music/nothing") + "\"}"));
  EXPECT_EQ(back.path, at("music"));
}

// "path" comes from "state.conf", and HOME from the environment: a path far longer than any the
// system takes (a damaged file) is refused as the system refuses it, never climbed component by
// component.
TEST_F(Tree, AnOverlongPathIsRefused) {
  folder("music");
  std::string deep = at("music");
  while (deep.size() < 300000) deep += "/a";
  Filesel::t s = Filesel::make();
  // Set beforehand, so a refused path shows as a current folder that has not moved.
  Filesel::set_dir_path(s, at("music"));
  Filesel::parse_state(s, Text::Print::record({{"path", Text::Print::string(deep)}}));
  EXPECT_EQ(s.path, at("music"));
  EXPECT_EQ(Filesel::ok(s), std::vector<std::string>{});

  ::setenv("HOME", deep.c_str(), 1);
  // Makes the overlong HOME take effect for the next record. As with a missing home, that record
  // keeps the path it was given but selects the root.
  Storage::init();
  Filesel::t far = Filesel::make();
  EXPECT_EQ(far.path, deep);
  EXPECT_EQ(Filesel::selected_dir(far), 0);  // the root's row
}

TEST_F(Tree, TheInternalDumpNamesTheSelections) {
  file("x.m3u");
  Filesel::t s = Filesel::make();
  Filesel::select_file(s, 0);
  const Text::fields dump = Text::Parse::entries(Filesel::print_intern(s));
  std::vector<std::string> keys;
  for (const auto& [key, value] : dump) keys.push_back(key);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "columns", "roots", "dirs", "files", "dir", "file", "input"}));
  EXPECT_EQ(Text::Parse::string(Text::Parse::at(dump, "dir")), home);
  EXPECT_EQ(Text::Parse::string(Text::Parse::at(dump, "file")), "x.m3u");
  EXPECT_EQ(Text::Parse::int_(Text::Parse::at(dump, "files")), 1);
  Filesel::deselect_file(s);
  // Having no selected file is written as the string null, so the key is present either way.
  EXPECT_EQ(Text::Parse::string(Text::Parse::at(Text::Parse::entries(Filesel::print_intern(s)), "file")), "null");
}

}  // namespace
