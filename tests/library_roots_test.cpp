#include "library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "file.hpp"
#include "library_tree.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

namespace {

using namespace Library_tree;
namespace fs = std::filesystem;

// Folders on disk below the test's own temporary folder.
class LibraryRoots : public ::testing::Test {
 protected:
  Temp_data_dir data;
  Library::library lib;
  std::string disk = data.path() + "/disk";

  std::string folder(const std::string& relative) {
    const std::string path = disk + "/" + relative;
    fs::create_directories(path);
    return path;
  }
  std::string copy_fixture(const std::string& name, const std::string& into) {
    const std::string to = folder(into) + "/" + name;
    fs::copy_file(std::string(VESK_TEST_DATA) + "/" + name, to);
    return to;
  }
  std::vector<std::string> roots() { return paths_of(*Library::root(lib)->children()); }
};

TEST_F(LibraryRoots, MakeRootRefusesWhatCannotBeARoot) {
  const std::string music = folder("Music");
  const std::string rock = folder("Music/Rock");
  const std::string file = copy_fixture("wav_u8_mono.wav", "Music");
  ASSERT_TRUE(Library::insert_roots(lib, {rock}, 0));
  ASSERT_TRUE(Library::insert_roots(lib, {folder("Other")}, 1));
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {disk + "/missing", disk + "/missing does not exist"},
      {file, file + " is not a directory"},
      // A root inside the new folder, and the new folder inside a root.
      {music, music + "/ overlaps with Rock (" + rock + "/)"},
      {rock + "/", rock + "/ overlaps with Rock (" + rock + "/)"},
      {folder("Music/Rock/Live"), rock + "/Live/ overlaps with Rock (" + rock + "/)"},
  };
  for (const Case& c : cases) {
    const Library::made_root made = Library::make_root(lib, c.path);
    EXPECT_EQ(made.root, nullptr) << c.path;
    EXPECT_EQ(made.error, c.error);
    EXPECT_FALSE(Library::insert_roots(lib, {c.path}, 0)) << c.path;
    EXPECT_EQ(lib.error.load().text, c.error);
  }
  const Library::made_root jazz = Library::make_root(lib, folder("Music/Jazz"));
  ASSERT_NE(jazz.root, nullptr);
  EXPECT_EQ(jazz.root->path, music + "/Jazz/");
  EXPECT_EQ(jazz.root->parent, std::string());
  EXPECT_EQ(jazz.root->nest, 0);
  EXPECT_EQ(jazz.root->name(), "Jazz");
  EXPECT_EQ(roots(), (std::vector<std::string>{rock + "/", disk + "/Other/"}));
}

TEST_F(LibraryRoots, AFailedInsertionInsertsNothing) {
  const std::string a = folder("A"), b = folder("B"), b_inner = folder("B/Inner");
  ASSERT_TRUE(Library::insert_roots(lib, {b}, 0));
  lib.scan.dirty = false;
  EXPECT_FALSE(Library::insert_roots(lib, {a, b_inner}, 1));
  EXPECT_EQ(roots(), (std::vector<std::string>{b + "/"}));
  EXPECT_FALSE(lib.scan.dirty);
  // Two folders of one call that overlap each other, either way round.
  const std::string c = folder("C"), c_inner = folder("C/Inner");
  EXPECT_FALSE(Library::insert_roots(lib, {c, c_inner}, 0));
  EXPECT_EQ(lib.error.load().text, c_inner + "/ overlaps with C (" + c + "/)");
  EXPECT_FALSE(Library::insert_roots(lib, {c_inner, c}, 0));
  EXPECT_EQ(lib.error.load().text, c + "/ overlaps with Inner (" + c_inner + "/)");
  EXPECT_FALSE(Library::insert_roots(lib, {c, c}, 0));
  EXPECT_EQ(roots(), (std::vector<std::string>{b + "/"}));
  // A position outside the roots is a fault of the caller.
  EXPECT_THROW(Library::insert_roots(lib, {a}, 2), std::out_of_range);
  EXPECT_THROW(Library::insert_roots(lib, {a}, -1), std::out_of_range);
}

TEST_F(LibraryRoots, InsertionPlacesTheRootsScansThemAndRefreshesEverything) {
  const std::string a = folder("A"), b = folder("B"), c = folder("C");
  copy_fixture("wav_u8_mono.wav", "B");
  copy_fixture("wav_pcm16_stereo.wav", "C/Sub");
  ASSERT_TRUE(Library::insert_roots(lib, {a}, 0));
  Library::error(lib, "earlier");
  lib.scan.dirty = false;
  Library::set_dir_opt(lib, Library::root(lib));
  {
    std::lock_guard gate(lib.edit_gate);
    ASSERT_TRUE(Library::insert_roots(lib, {b, c}, 0));
    EXPECT_TRUE(Library::refresh_artists_busy(lib));
  }
  EXPECT_EQ(roots(), (std::vector<std::string>{b + "/", c + "/", a + "/"}));
  EXPECT_EQ(lib.error.load().text, "");
  // Saved at once, not at the end of the saver's period: a crash would forget the new roots.
  EXPECT_TRUE(Test_support::eventually([&] {
    std::string saved;
    Storage::load_string_opt(Library::db_file, [&](std::string bytes) { saved = std::move(bytes); });
    return saved.find(b + "/") != std::string::npos && saved.find(c + "/") != std::string::npos;
  }));
  EXPECT_EQ(paths_of(lib.browser.entries),
            (std::vector<std::string>{"", b + "/", c + "/", a + "/"}));
  Library::wait_idle(lib);
  EXPECT_NE(Library::find_track(lib, b + "/wav_u8_mono.wav"), nullptr);
  auto sub = Library::find_track(lib, c + "/Sub/wav_pcm16_stereo.wav");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->status.load(), Data::status::Det);
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_EQ(rows_of(lib.tracks).size(), 2u);
}

// With no folder current, the first root added becomes current (and its row selected), so the
// panes show its tracks; a current folder stays current when more roots come.
TEST_F(LibraryRoots, TheFirstRootAddedWithNoFolderCurrentBecomesCurrent) {
  const std::string a = folder("A"), b = folder("B"), c = folder("C");
  copy_fixture("wav_u8_mono.wav", "B");
  ASSERT_EQ(lib.current, nullptr);
  ASSERT_TRUE(Library::insert_roots(lib, {b, a}, 0));
  ASSERT_NE(lib.current, nullptr);
  EXPECT_EQ(lib.current->path, b + "/");
  EXPECT_EQ(Library::selected_dir(lib), std::optional<int>(1));
  Library::wait_idle(lib);
  Library::refresh_artists_albums_tracks_sync(lib);
  EXPECT_EQ(rows_of(lib.tracks).size(), 1u);

  ASSERT_TRUE(Library::insert_roots(lib, {c}, 0));
  EXPECT_EQ(lib.current->path, b + "/");
  Library::wait_idle(lib);
}

TEST_F(LibraryRoots, RemovingARootLeavesNothingOfItBehind) {
  const std::string music = folder("Music"), other = folder("Other");
  copy_fixture("wav_u8_mono.wav", "Music/Sub");
  ASSERT_TRUE(Library::insert_roots(lib, {music, other}, 0));
  Library::wait_idle(lib);
  auto sub = Library::find_dir(lib, music + "/Sub/");
  ASSERT_NE(sub, nullptr);
  auto track = Library::find_track(lib, music + "/Sub/wav_u8_mono.wav");
  ASSERT_NE(track, nullptr);
  auto root_dir = Library::find_dir(lib, music + "/");
  Library::fold_dir(lib, root_dir, false);
  Library::select_dir(lib, *Library::find_entry_dir(lib, *sub));
  Edit::update(lib.search, "edited");  // saved when the folder is left
  Library::save_dir(lib, *root_dir);
  ASSERT_TRUE(Storage::exists(Library::dir_name(*root_dir)));
  Library::refresh_artists_albums_tracks_sync(lib);
  lib.scan.dirty = false;

  EXPECT_FALSE(Library::remove_root(lib, disk + "/Nothing"));
  EXPECT_EQ(lib.error.load().text, "Directory is not a root directory");
  EXPECT_FALSE(Library::remove_root(lib, music + "/Sub"));
  EXPECT_EQ(lib.current, sub);

  // The separator is added before the comparison.
  ASSERT_TRUE(Library::remove_root(lib, music));
  EXPECT_EQ(roots(), (std::vector<std::string>{other + "/"}));
  EXPECT_EQ(lib.current, nullptr);
  EXPECT_FALSE(Library::selected_dir(lib));
  // Saved at once, not at the end of the saver's period: a crash would bring the root back.
  EXPECT_TRUE(Test_support::eventually([&] {
    std::string saved;
    Storage::load_string_opt(Library::db_file, [&](std::string bytes) { saved = std::move(bytes); });
    return saved.find(other + "/") != std::string::npos && saved.find(music + "/") == std::string::npos;
  }));
  EXPECT_FALSE(Storage::exists(Library::dir_name(*root_dir)));
  EXPECT_FALSE(Storage::exists(Library::dir_name(*sub)));
  EXPECT_EQ(track->status.load(), Data::status::Det);
  EXPECT_EQ(paths_of(lib.browser.entries), (std::vector<std::string>{"", other + "/"}));
  Library::wait_idle(lib);
  EXPECT_TRUE(rows_of(lib.tracks).empty());
  EXPECT_TRUE(Library::ok(lib).empty());
}

TEST_F(LibraryRoots, RemoveRootsStopsAtTheFirstFailure) {
  const std::string a = folder("A"), b = folder("B"), c = folder("C");
  ASSERT_TRUE(Library::insert_roots(lib, {a, b, c}, 0));
  EXPECT_TRUE(Library::remove_roots(lib, {}));
  EXPECT_FALSE(Library::remove_roots(lib, {a, disk + "/none", c}));
  EXPECT_EQ(roots(), (std::vector<std::string>{b + "/", c + "/"}));
  EXPECT_TRUE(Library::remove_roots(lib, {c + "/", b}));
  EXPECT_TRUE(roots().empty());
}

TEST_F(LibraryRoots, SetSearch) {
  auto m = node(lib, "/m/", "", 0,
                {track("/m/1.flac", "Ann", "Song"), track("/m/2.flac", "Bob", "Tune")});
  set_roots(lib, {m});
  Library::set_search(lib, "ann");  // nothing current: nothing happens
  EXPECT_FALSE(Library::refresh_artists_busy(lib));

  Library::set_dir_opt(lib, m);
  Library::set_search(lib, "ann");
  Library::wait_idle(lib);
  Library::write_deferred(lib);
  EXPECT_EQ(m->views()->search, "ann");
  EXPECT_EQ(paths_of(rows_of(lib.tracks)), (std::vector<std::string>{"/m/1.flac"}));
  ASSERT_TRUE(Storage::delete_(Library::dir_name(*m)));

  // The same text, compiled: no save, no refresh.
  {
    std::lock_guard gate(lib.edit_gate);
    Library::set_search(lib, "ann");
    EXPECT_FALSE(Library::refresh_artists_busy(lib));
    EXPECT_EQ(rows_of(lib.tracks).size(), 1u);
  }
  Library::write_deferred(lib);
  EXPECT_FALSE(Storage::exists(Library::dir_name(*m)));

  // The same text not yet compiled is compiled, saved and shown.
  m->views()->query.reset();
  Library::set_search(lib, "ann");
  EXPECT_TRUE(m->views()->query.has_value());
  Library::write_deferred(lib);
  EXPECT_TRUE(Storage::exists(Library::dir_name(*m)));
  Library::set_search(lib, "");
  Library::wait_idle(lib);
  EXPECT_EQ(rows_of(lib.tracks).size(), 2u);
}

// The search field's views file (and a viewlist's ".m3v") is written by the saver thread.
TEST_F(LibraryRoots, SearchFilesAreWrittenLaterLatestFirstAndAlwaysBeforeTheyAreRead) {
  const std::string music = folder("Music");
  const std::string list = music + "/best.m3v";
  Audio_file::File::save_safe(Audio_file::File::Mode::Text, list, "old");
  auto m = node(lib, music + "/", "", 0);
  auto v = node(lib, list, music + "/", 1);
  auto other = node(lib, folder("Other") + "/", "", 0);
  m->set_children(array_of<Data::dir>({v}));
  set_roots(lib, {m, other});
  auto search_in = [](const std::string& name) {
    std::string search;
    Storage::load_string_opt(name, [&search](std::string t) {
      search = Text::Parse::string(Text::Parse::at(Text::Parse::entries(Text::parse(t)), "search"));
    });
    return search;
  };

  // Written by the saver at once, without anything else happening: long before the end of its
  // period (half a minute), which would write it anyway. A loaded machine may take seconds.
  Library::set_dir_opt(lib, other);
  Library::set_search(lib, "soon");
  EXPECT_TRUE(Test_support::eventually([&] { return search_in(Library::dir_name(*other)) == "soon"; },
                                       std::chrono::seconds(15)));

  // Read back when the folder is shown again, however soon.
  Library::set_dir_opt(lib, v);
  EXPECT_EQ(lib.search.text, "old");
  for (const char* typed : {"n", "ne", "new"}) {
    Edit::update(lib.search, typed);
    Library::set_search(lib, typed);
  }
  Library::set_dir_opt(lib, other);
  Library::set_dir_opt(lib, v);
  EXPECT_EQ(lib.search.text, "new");
  EXPECT_EQ(Audio_file::File::load(Audio_file::File::Mode::Text, list), "new");

  // A removed folder's file stays removed, whether the saver wrote it before or not.
  Library::set_dir_opt(lib, m);
  Library::set_search(lib, "gone");
  EXPECT_TRUE(Library::remove_root(lib, music));

  // The last text of each file is written when the workers stop.
  Library::set_dir_opt(lib, other);
  for (const char* typed : {"a", "ab", "abc"}) Library::set_search(lib, typed);
  Library::stop(lib);
  EXPECT_EQ(search_in(Library::dir_name(*other)), "abc");
  EXPECT_FALSE(Storage::exists(Library::dir_name(*m)));
  // After the stop a search is saved at once.
  Library::set_search(lib, "abcd");
  EXPECT_EQ(search_in(Library::dir_name(*other)), "abcd");
}

}  // namespace

namespace {

// The saver writes the search field's files while the main thread saves the same folder's
// views: one writer at a time, or their ".new" files collide and a save fails.
TEST(LibraryViewFileThreads, TheSaverAndTheMainThreadTakeTurnsOnOneFile) {
  Temp_data_dir data;
  Library::library lib;
  auto m = node(lib, "/m/", "", 0);
  set_roots(lib, {m});
  Library::set_dir_opt(lib, m);
  std::string last;
  for (int i = 0; i < 300; ++i) {
    last = "text " + std::to_string(i);
    Library::set_search(lib, last);
    if (i % 2) Library::save_dir(lib, *m);
  }
  Library::stop(lib);
  std::string log;
  Storage::load_string_opt("error.log", [&log](std::string text) { log = std::move(text); });
  EXPECT_EQ(log.find("while saving"), std::string::npos) << log;
  std::string saved;
  Storage::load_string(Library::dir_name(*m), [&saved](std::string t) {
    saved = Text::Parse::string(Text::Parse::at(Text::Parse::entries(Text::parse(t)), "search"));
  });
  EXPECT_EQ(saved, last);
}

}  // namespace
