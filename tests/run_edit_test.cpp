// The commands on views: editing, clipboard, search, load, save, export and the tag editor; and
// the file selector's opening, its wrapped action and its decision rules.
#include "run_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "api.hpp"
#include "app_env.hpp"
#include "audio_files.hpp"
#include "lib_audio_file/file.hpp"
#include "layout.hpp"
#include "library_tree.hpp"
#include "main.hpp"
#include "run_filesel.hpp"
#include "track.hpp"

namespace {

namespace fs = std::filesystem;
using Run_view::track_ptr;
using strings = std::vector<std::string>;

using App_env::slurp;
using App_env::spit;

// Runs the commands on views against a real application state and checks what they leave behind.
// Each test gets its own home folder and a fresh state built on the shared UI and audio objects,
// fills the queue or a small library, and makes a view from the state. It then calls a command
// directly, or feeds scripted keys and clicks and draws frames so that the file selector handles
// them. Results are read back as queue paths, selection, control status, the library's error text
// and files on disk. Commands that take no state post their errors to a mailbox, which a test must
// drain before reading the error.
class RunEdit : public ::testing::Test {
 protected:
  // Declared before the state, so it is built first and destroyed after it.
  App_env::home home;
  std::unique_ptr<State::state> st;

  void SetUp() override { st = State::make(App_env::ui(), App_env::audio()); }
  // The UI is shared between tests, so scripted input left over is dropped first; otherwise the
  // next test's frames would receive it. The track is ejected while the state that owns the
  // control still exists.
  void TearDown() override {
    Api::Script::clear();
    Control::eject(st->control);
    st.reset();
  }

  Playlist::playlist& pl() { return st->playlist; }
  // Writes a silent file, every sample being 0, and returns its path. Tests that load, play or
  // check the current track use such real files; tests that only look at entries make do with
  // invented paths such as "/m/a.mp3".
  std::string wav(const std::string& name) {
    const std::string path = home.path(name);
    Test_audio::write_float_wav(path, 8000, 1, 800, [](int, int) { return 0.0f; });
    return path;
  }
  // Inserts at position 0, so a second call puts its tracks before the earlier ones. It ends with
  // nothing selected, which the tests rely on when they first ask for selection commands.
  void queue(const strings& paths) {
    std::vector<track_ptr> ts;
    for (const auto& p : paths) ts.push_back(Data::make_track(p));
    Playlist::insert(pl(), 0, ts);
    Playlist::deselect_all(pl());
  }
  std::string err() { return st->library.error.load().text; }
  // n real frames of the file selector, as the main loop draws it while it is open.
  void selector_frames(int n) {
    // The open flag is tested anew for each frame: when the selector closes itself halfway, the
    // remaining frames are drawn empty but still advance the scripted input.
    for (int i = 0; i < n; ++i) {
      Ui::t& ui = App_env::ui();
      Ui::start(ui);
      if (st->geometry.filesel_open) Run_filesel::run(*st);
      Ui::finish(ui, 0, {0, 0}, {-1, -1});
    }
  }
  strings queue_paths() { return Library_tree::paths_of(Playlist::tracks(pl())); }

  // The library's one root holds the playlist "p.m3u" with the entries a, a, b.
  void library_playlist() {
    using namespace Library_tree;
    Library::library& lib = st->library;
    const std::string top = home.path("lib") + "/";
    std::vector<track_ptr> items;
    int i = 0;
    // The two "a" entries share one path, giving the dedupe commands a duplicate, while `i` still
    // numbers the entries 0, 1, 2.
    for (const char* n : {"a", "a", "b"})
      items.push_back(entry(track(top + "m/" + n + ".flac", std::string("Art ") + n, n, "Alb", "x"), i++));
    // The first title holds a quote and a backslash. The second is what remains of it when both
    // are lost, so a search that escapes them wrongly could find z.flac instead of a.flac.
    dir_ptr music = node(lib, top + "m/", top, 1, {track(top + "m/a.flac", "", "a\"b\\c"), track(top + "m/z.flac", "", "abc")});
    dir_ptr list = node(lib, top + "p.m3u", top, 1, items);
    set_roots(lib, {node(lib, top, "", 0, {}, {music, list})});
    Library::refresh_browser(lib);
    Library::set_dir_opt(lib, list);
    // The panes are refreshed synchronously, and only after the roots and the current folder are
    // set, so the caller can read the tracks view at once without waiting.
    Library::refresh_artists_albums_tracks_sync(lib);
    playlist_dir = list;
    music_dir = music;
  }
  // Set only by library_playlist(); a test has to call that before it uses either of them.
  Library_tree::dir_ptr playlist_dir, music_dir;
};

// ---------------------------------------------------------------------------------------------
// Predicates

TEST_F(RunEdit, PredicatesFollowEditabilityOfEachView) {
  // The queue, a playlist shown whole, the same playlist narrowed by a search or by a selected
  // artist, and a plain folder.
  enum class setup { Queue, Plain, Search, Artist, Folder };
  struct row {
    setup s;
    // `editable` governs commands that work on the rows shown: wipe, dedupe, remove and repair.
    // `all_editable` governs crop, paste and reorder, which need the whole list in view, so a
    // narrowed playlist has the first but not the second.
    bool editable, all_editable;
  };
  const row rows[] = {{setup::Queue, true, true},
                      {setup::Plain, true, true},
                      {setup::Search, true, false},
                      {setup::Artist, true, false},
                      {setup::Folder, false, false}};
  // Puts a path on the clipboard before the loop, so that whether paste is offered depends on the
  // view alone.
  Api::Clipboard::write(Ui::window(st->geometry.ui), "/x/y.mp3\n");
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.s));
    // A new state for each row, so that the search text, selection or folder of one setup does not
    // carry over to the next. The new state is made before the assignment destroys the old one.
    st = State::make(App_env::ui(), App_env::audio());
    Run_view::view v;
    if (r.s == setup::Queue) {
      queue({"/m/a.mp3", "/m/a.mp3", "/m/b.mp3"});
      v = Run_view::playlist_view(*st);
    } else {
      library_playlist();
      v = Run_view::tracks_view(*st);
      // Only the text is set and no refresh follows, so the rows already shown stay and the view
      // is not empty below.
      if (r.s == setup::Search) st->library.search.text = "x";
      if (r.s == setup::Artist) {
        // The table's mutex is held while its selection changes. The guard ends with this block,
        // before the view is read.
        std::lock_guard lock(st->library.artists.mutex);
        Table::select(st->library.artists, 0, 0);
      }
      if (r.s == setup::Folder) {
        Library::set_dir_opt(st->library, music_dir);
        Library::refresh_artists_albums_tracks_sync(st->library);
      }
    }
    ASSERT_GT(v.length(), 0);
    std::vector<track_ptr> ts = v.tracks();
    // One absent entry gives wipe and repair something to do, and the position 99 on the first row
    // puts the list out of order, so that reorder has work too. What then decides each answer is
    // whether the view may be edited.
    ts[0]->status = Data::status::Absent;
    ts[0]->pos = 99;
    // Row 0 is selected in both tables, so whichever one the view shows has a selection for crop,
    // remove and copy.
    Playlist::select(pl(), 0, 0);
    Library::select(st->library, 0, 0);
    EXPECT_EQ(Run_view::editable(*st, v), r.editable);
    EXPECT_EQ(Run_view::all_editable(*st, v), r.all_editable);
    EXPECT_EQ(Run_view::wipe_avail(true, *st, v), r.editable);
    EXPECT_EQ(Run_view::dedupe_avail(true, *st, v), r.editable && v.length() > 1);
    EXPECT_EQ(Run_view::crop_avail(*st, v), r.all_editable);
    EXPECT_EQ(Run_view::paste_avail(*st, v), r.all_editable);
    EXPECT_EQ(Run_view::reorder_avail(*st, v), r.all_editable);
    EXPECT_EQ(Run_view::remove_avail(*st, v), r.editable);
    EXPECT_TRUE(Run_view::copy_avail(*st, v));
    // An absent entry to repair, no log shown, no file selector open.
    EXPECT_EQ(Run_view::repair_avail(true, *st, v), r.editable);
  }
}

TEST_F(RunEdit, WipeAndDedupeScopes) {
  queue({"/m/a.mp3", "/m/b.mp3", "/m/a.mp3", "/m/c.mp3"});
  Run_view::view v = Run_view::playlist_view(*st);
  std::vector<track_ptr> ts = v.tracks();
  ts[1]->status = Data::status::Invalid;
  EXPECT_FALSE(Run_view::wipe_avail(true, *st, v));  // invalid alone is not enough
  ts[3]->status = Data::status::Absent;
  EXPECT_TRUE(Run_view::wipe_avail(true, *st, v));
  // Once wipe is available it takes the invalid entry along with the absent one: b (invalid) and c
  // (absent) go, and the two a's stay.
  Run_view::wipe(true, *st, v);
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/a.mp3"}));

  Playlist::select(pl(), 1, 1);  // the later a, its earlier twin unselected
  // The first argument chooses the scope: false looks at selected rows only, and a single selected
  // row has no duplicate among them; true looks at the whole list and finds the pair.
  EXPECT_FALSE(Run_view::dedupe_avail(false, *st, v));
  EXPECT_TRUE(Run_view::dedupe_avail(true, *st, v));
  Playlist::select(pl(), 0, 1);
  EXPECT_TRUE(Run_view::dedupe_avail(false, *st, v));
  Run_view::dedupe(false, *st, v);
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3"}));
  EXPECT_TRUE(Run_view::undo_avail(*st, v));
  // Takes back the dedupe alone: the queue returns to two entries, not to the four it had before
  // the wipe.
  Run_view::undo(*st, v);
  EXPECT_EQ(queue_paths().size(), 2u);
  EXPECT_TRUE(Run_view::redo_avail(*st, v));
}

TEST_F(RunEdit, CropSeparatorSelectionAndOrder) {
  queue({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
  Run_view::view v = Run_view::playlist_view(*st);
  EXPECT_FALSE(Run_view::crop_avail(*st, v));
  EXPECT_FALSE(Run_view::select_invert_avail(*st, v));
  EXPECT_TRUE(Run_view::select_all_avail(*st, v));
  Run_view::select_all(*st, v);
  // With every row selected, crop would remove nothing, so it is not offered; with no row
  // selected, above, it is not offered either.
  EXPECT_FALSE(Run_view::crop_avail(*st, v));
  EXPECT_FALSE(Run_view::select_all_avail(*st, v));
  Run_view::select_none(*st, v);
  Playlist::select(pl(), 1, 2);
  // The first selected row is 1, so the separator goes in there and pushes b and c down. It also
  // replaces the two-row selection, leaving one row selected.
  Run_view::separator(*st, v, *v.first_selected());
  EXPECT_EQ(v.tracks()[1]->path, Data::make_separator()->path);
  EXPECT_EQ(v.num_selected(), 1);
  EXPECT_TRUE(Run_view::reverse_all_avail(*st, v));
  // One selected row has no order to reverse, while the four rows of the whole list do.
  EXPECT_FALSE(Run_view::reverse_avail(*st, v));

  std::vector<track_ptr> ts;
  for (int i = 0; i < 3; ++i) ts.push_back(Library_tree::entry(Library_tree::track("/x"), i));
  EXPECT_TRUE(Run_view::tracks_ordered(ts, 0));
  // The second argument is the index where the check starts: a first position of -1 breaks the
  // order when counted from 0 but goes unnoticed when counted from 1.
  ts[0]->pos = -1;
  EXPECT_FALSE(Run_view::tracks_ordered(ts, 0));
  EXPECT_TRUE(Run_view::tracks_ordered(ts, 1));
}

// ---------------------------------------------------------------------------------------------
// Clipboard

TEST_F(RunEdit, PasteTexts) {
  struct row {
    const char* text;
    strings paths;
    std::vector<bool> invalid;
  };
  // The first row's byte order mark must not become part of the path. After an #EXTM3U header
  // notes.txt is left out, but in plain text it is kept and marked invalid. Carriage returns,
  // blank lines and spaces around a path are dropped.
  const row rows[] = {
      {"\xEF\xBB\xBF/m/a.mp3\n/m/b.flac\n", {"/m/a.mp3", "/m/b.flac"}, {false, false}},
      {"#EXTM3U\n/m/notes.txt\n", {}, {}},
      {"/m/a.mp3\r\n\n  /m/notes.txt  \n", {"/m/a.mp3", "/m/notes.txt"}, {false, true}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // Each text is pasted into an empty queue, so the paths compared are those of this row alone.
    Playlist::remove_all(pl());
    Run_view::view v = Run_view::playlist_view(*st);
    Run_view::paste_text(*st, v, r.text);
    EXPECT_EQ(queue_paths(), r.paths);
    for (std::size_t i = 0; i < r.invalid.size(); ++i)
      EXPECT_EQ(v.tracks()[i]->status.load() == Data::status::Invalid, r.invalid[i]);
  }
}

TEST_F(RunEdit, CopyCutPasteThroughTheClipboard) {
  queue({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
  Run_view::view v = Run_view::playlist_view(*st);
  Playlist::select(pl(), 1, 1);
  ASSERT_TRUE(Run_view::cut_avail(*st, v));
  Run_view::cut(*st, v);
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/c.mp3"}));
  // After the cut the rows are a and c, so row 1 is now c; pasting before it puts b back where it
  // was.
  Playlist::select(pl(), 1, 1);
  ASSERT_TRUE(Run_view::paste_avail(*st, v));
  Run_view::paste(*st, v);  // before the first selected row
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
  EXPECT_TRUE(Playlist::is_selected(pl(), 1));
}

TEST_F(RunEdit, PasteIntoAnEmptyQueueMakesTheFirstCurrentWithoutPlaying) {
  const std::string a = wav("a.wav");
  Run_view::view v = Run_view::playlist_view(*st);
  Run_view::paste_text(*st, v, a + "\n" + a + "\n");
  ASSERT_TRUE(st->control.current);
  EXPECT_EQ(st->control.current->path, a);
  // Pasting makes the first entry current but leaves it stopped, unlike load_file on the queue,
  // which starts to play.
  EXPECT_NE(Control::status(st->control), Control::control_status::playing);
}

// A separator put into an empty queue is its current entry: a queue with entries always has a
// current track.
TEST_F(RunEdit, SeparatorIntoAnEmptyQueueIsTheCurrentEntry) {
  Run_view::view v = Run_view::playlist_view(*st);
  Run_view::separator(*st, v, 0);
  ASSERT_EQ(Playlist::length(pl()), 1);
  ASSERT_TRUE(st->control.current);
  EXPECT_TRUE(Data::is_separator(*st->control.current));
  // Counts this one message rather than asking for an empty list, so the test judges only the rule
  // about the current track.
  const std::vector<std::string> broken = State::violations(*st);
  EXPECT_EQ(std::count(broken.begin(), broken.end(), "playlist empty when no current track"), 0);
}

// ---------------------------------------------------------------------------------------------
// Search

TEST_F(RunEdit, SearchForQuotesEveryWord) {
  const std::pair<strings, std::string> rows[] = {
      {{"Abbey", "Road"}, "\"Abbey\" \"Road\""},
      {{"The", "Dark Side"}, "\"The\" \"Dark Side\""},
      {{"a\"b\\c"}, "\"a\\\"b\\\\c\""},
  };
  // Each word gets its own quotes, which keeps "Dark Side" together as one term. Inside them a
  // quote and a backslash each get a backslash in front, so a"b\c becomes "a\"b\\c".
  for (const auto& [words, text] : rows) EXPECT_EQ(Run_view::search_text(words), text);

  library_playlist();
  Library::set_dir_opt(st->library, music_dir);
  st->geometry.lib_open = true;
  ASSERT_TRUE(Run_view::search_for_avail(*st));
  Run_view::search_for(*st, {"a\"b\\c"});
  EXPECT_EQ(st->library.search.text, "\"a\\\"b\\\\c\"");
  // Refreshes synchronously, so that the tracks counted next are those found by the new search
  // text.
  Library::refresh_artists_albums_tracks_sync(st->library);
  ASSERT_EQ(Library::length(st->library), 1);
  EXPECT_TRUE(Library::tracks(st->library)[0]->path.ends_with("/m/a.flac"));
  EXPECT_EQ(err(), "");
}

// ---------------------------------------------------------------------------------------------
// Load, save, queue

TEST_F(RunEdit, LoadIntoTheQueuePlaysTheFirstAndAnEmptyFileChangesNothing) {
  const std::string a = wav("a.wav"), b = wav("b.wav");
  // The second entry is a bare file name; it must come out as the full path of b, resolved against
  // the folder of the playlist file.
  spit(home.path("l.m3u"), "#EXTM3U\n" + a + "\nb.wav\n");
  spit(home.path("empty.m3u"), "#EXTM3U\n");
  Run_view::view v = Run_view::playlist_view(*st);
  Run_view::load_file(*st, v, home.path("l.m3u"));
  EXPECT_EQ(queue_paths(), (strings{a, b}));
  ASSERT_TRUE(st->control.current);
  EXPECT_EQ(st->control.current->path, a);
  EXPECT_EQ(Control::status(st->control), Control::control_status::playing);

  // Leaves no current track, so the checks after loading the empty file show that it neither adds
  // entries nor makes one of the old ones current.
  Control::eject(st->control);
  Run_view::load_file(*st, v, home.path("empty.m3u"));
  EXPECT_EQ(queue_paths(), (strings{a, b}));
  EXPECT_FALSE(st->control.current);
}

TEST_F(RunEdit, SelectorActionsReportFileErrorsAndClose) {
  Run_view::view v = Run_view::playlist_view(*st);
  queue({"/m/a.mp3"});
  fs::create_directories(home.path("busy.m3u/x"));  // a folder where the file must go
  Run_view::save(*st, v);
  ASSERT_TRUE(st->filesel.op.has_value());
  EXPECT_TRUE(st->geometry.filesel_open);
  EXPECT_EQ(st->filesel.input.text, ".m3u");
  // Calls the stored action directly with a path, as confirming in the selector would, without
  // drawing frames.
  st->filesel.op->action(home.path("busy.m3u"));
  EXPECT_TRUE(err().starts_with("Error writing file " + home.path("busy.m3u") + ", "))
      << err();

  for (bool system : {true, false}) {
    // The wrapped action must turn both kinds of exception into an error message instead of
    // letting them out. The mode chooses the wording: Read gives "reading" here, and the save
    // above gave "writing".
    Run_filesel::action a = Run_filesel::wrap(*st, Filesel::mode::Read, [system](const std::string& p) {
      if (system) throw Audio_file::File::System_error(ENOENT, "open", p);
      throw Audio_file::File::File_error("bad");
    });
    a("/p");
    EXPECT_TRUE(err().starts_with("Error reading file /p, ")) << err();
  }

  // The row is selected only after the selector was opened, so the saved file has to hold what is
  // selected when the action runs.
  Run_view::save_sel(*st, v);
  Playlist::select(pl(), 0, 0);
  st->filesel.op->action(home.path("s.m3u"));
  EXPECT_NE(slurp(home.path("s.m3u")).find("/m/a.mp3\n"), std::string::npos);
}

TEST_F(RunEdit, QueueAppendsWithoutChangingTheCurrentTrack) {
  const std::string a = wav("a.wav"), b = wav("b.wav");
  Run_view::view v = Run_view::playlist_view(*st);
  // The first track put into the empty queue becomes the current one. The second is appended
  // behind it, changes neither the current track nor its path, and leaves nothing selected.
  Run_view::queue(*st, v, {Data::make_track(a)});
  ASSERT_TRUE(st->control.current);
  Run_view::queue(*st, v, {Data::make_track(b)});
  EXPECT_EQ(st->control.current->path, a);
  EXPECT_EQ(queue_paths(), (strings{a, b}));
  EXPECT_EQ(Playlist::num_selected(pl()), 0);
}

// ---------------------------------------------------------------------------------------------
// Export

TEST_F(RunEdit, ExportNumbersAndRefusesTakenNames) {
  // The number is padded to as many digits as the count of files has, and numbering starts at 0: 9
  // files give "0 - ", 10 and 12 give "00 - ", 100 give "000 - ". The last of 9 files is therefore
  // "8 - ".
  const std::pair<std::size_t, std::string> widths[] = {{9, "0 - "}, {10, "00 - "}, {100, "000 - "}, {12, "00 - "}};
  for (const auto& [n, first] : widths) EXPECT_EQ(Run_view::export_prefix(true, 0, n), first);
  EXPECT_EQ(Run_view::export_prefix(true, 8, 9), "8 - ");
  EXPECT_EQ(Run_view::export_prefix(false, 3, 9), "");

  fs::create_directories(home.path("one"));
  fs::create_directories(home.path("two"));
  fs::create_directories(home.path("out"));
  fs::create_directories(home.path("fifo/c.wav"));  // reading it fails at once
  spit(home.path("one/a.wav"), "first");
  spit(home.path("two/a.wav"), "second");
  spit(home.path("out/c.wav"), "old");
  spit(home.path("one/d.wav"), "d");
  // Without numbers both a.wav files want the same target, and out/c.wav is already taken. The
  // first a.wav stays, the old c.wav stays, the separator is skipped, and d.wav is still copied
  // although it comes after the failures.
  Run_view::export_files({home.path("one/a.wav"), home.path("two/a.wav"), Data::make_separator()->path.str(),
                          home.path("fifo/c.wav"), home.path("one/d.wav")},
                         home.path("out"), false);
  // export_files is given no state, so its errors wait in the mailbox; until it is drained err()
  // does not show them.
  Main::drain_mailbox(*st);
  EXPECT_EQ(slurp(home.path("out/a.wav")), "first");
  EXPECT_EQ(slurp(home.path("out/c.wav")), "old");
  EXPECT_EQ(slurp(home.path("out/d.wav")), "d");
  // The message left standing is that of c.wav, the later of the two entries that could not be
  // written.
  EXPECT_EQ(err(), "Write error exporting file " + home.path("out/c.wav"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path("out"))) ++files;
  EXPECT_EQ(files, 3u);  // no temporary left

  // With numbers in front the two a.wav files no longer collide, so both are exported.
  Run_view::export_files({home.path("one/a.wav"), home.path("two/a.wav")}, home.path("out"), true);
  EXPECT_EQ(slurp(home.path("out/0 - a.wav")), "first");
  EXPECT_EQ(slurp(home.path("out/1 - a.wav")), "second");
}

// Every name the file system takes is a valid target, however long; the copy in the making
// has a short name of its own, and never one of a file already in the folder.
TEST_F(RunEdit, ExportTakesTheLongestNamesAndKeepsFilesNamedLikeItsTemporary) {
  const std::string longest = std::string(251, 'x') + ".wav";  // 255 bytes
  fs::create_directories(home.path("src"));
  fs::create_directories(home.path("dst"));
  // A working name made by putting the 13 characters of ".vesk-export-" before this one would be
  // 268 bytes long, over the usual limit of 255 for a file name.
  spit(home.path("src/" + longest), "long");
  spit(home.path("src/a.wav"), "a");
  // Already bears the name a simple scheme would give the copy of a.wav in the making. It must
  // survive unchanged and is one of the three files counted at the end.
  spit(home.path("dst/.vesk-export-a.wav"), "mine");
  Run_view::export_files({home.path("src/" + longest), home.path("src/a.wav")}, home.path("dst"), false);
  Main::drain_mailbox(*st);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(slurp(home.path("dst/" + longest)), "long");
  EXPECT_EQ(slurp(home.path("dst/a.wav")), "a");
  EXPECT_EQ(slurp(home.path("dst/.vesk-export-a.wav")), "mine");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path("dst"))) ++files;
  EXPECT_EQ(files, 3u);
}

// ---------------------------------------------------------------------------------------------
// Tag editor

TEST_F(RunEdit, TagRunsAndArguments) {
  auto files = [](int n, std::size_t len) {
    strings out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(len, 'a' + static_cast<char>(i % 26)));
    return out;
  };
  // With 19 short files each gets a run of its own, although they would fit together in 8000. The
  // first run holds just the file, and later ones begin with "/add".
  auto runs19 = Run_view::tag_runs(files(19, 10), 8000, false);
  ASSERT_EQ(runs19.size(), 19u);
  EXPECT_EQ(runs19[0].size(), 1u);
  EXPECT_EQ(runs19[1], (strings{"/add", std::string(10, 'b')}));
  // 20 files of 995 bytes: 8 fit in 8000 (each counts 1000).
  auto runs20 = Run_view::tag_runs(files(20, 995), 8000, false);
  // The first run takes 8 files, 8 × 1000 = 8000. The 12 left over then go one to a run, which
  // makes 1 + 12 = 13.
  ASSERT_EQ(runs20.size(), 13u);
  EXPECT_EQ(runs20[0].size(), 8u);
  // A limit of 0 means no limit, so all 30 files share one run. The last argument set to true, as
  // on the next line, forces one file per run whatever the limit.
  EXPECT_EQ(Run_view::tag_runs(files(30, 10), 0, false).size(), 1u);
  EXPECT_EQ(Run_view::tag_runs(files(3, 10), 0, true).size(), 3u);
  // An empty list still gives one run without arguments, but no run at all when each file is to
  // have its own.
  EXPECT_EQ(Run_view::tag_runs({}, 8000, false), (std::vector<strings>{{}}));
  EXPECT_TRUE(Run_view::tag_runs({}, 8000, true).empty());
  // A name starting with a dash gets "./" in front, so the editor cannot take it for an option.
  EXPECT_EQ(Run_view::tag_runs({"-x.mp3"}, 0, false), (std::vector<strings>{{"./-x.mp3"}}));
}

TEST_F(RunEdit, TagEditorGetsEachPathIntactAndAMissingOneIsReported) {
  const std::string log = home.path("argv.log");
  const std::string editor = home.path("editor.sh");
  spit(editor, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + log + "'; done\necho >> '" + log + "'\n");
  ::chmod(editor.c_str(), 0755);
  const std::string odd = home.path("a'b \"c\" $(touch pwned).mp3");
  spit(odd, "x");
  spit(home.path("b.mp3"), "x");
  // The odd name holds both kinds of quotes and a command substitution. Were it passed through a
  // shell, the name would be split or changed and a file "pwned" would appear, which the checks
  // below look for.
  Run_view::tag_files(editor, {odd, home.path("gone.mp3"), home.path("b.mp3")}, 8000, false);
  // Two runs are logged: the missing file is left out of the arguments, and b.mp3 comes as an
  // addition to the first. The log is read at once, so the test counts on the editor having
  // finished when tag_files returns.
  EXPECT_EQ(slurp(log), odd + "|\n/add|" + home.path("b.mp3") + "|\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(home.path("pwned")));

  Run_view::tag_files(home.path("no-editor"), {odd}, 8000, false);
  Main::drain_mailbox(*st);
  EXPECT_TRUE(err().starts_with("Error starting tag editor " + home.path("no-editor") + ", "))
      << err();
}

// ---------------------------------------------------------------------------------------------
// File selector

TEST_F(RunEdit, SelectorDecisions) {
  using Filesel::mode;
  using Filesel::target;
  struct row {
    const char* what;
    Run_filesel::facts f;
    // `ok` tells whether the OK button is enabled. The other two can be true without it, since
    // Return or a double click on a folder acts on that folder instead of accepting the entry.
    bool overwrite, ok, confirms_on_return, confirms_on_double_click;
  };
  // The bare extension does not count as a name. Writing to an existing file sets `overwrite` and
  // switches plain OK off, while reading requires that the file exists. When a folder is wanted,
  // an existing one can be accepted from the list or from the tree.
  const row rows[] = {
      {"new name unchanged", {target::File, mode::Write, ".m3u"}, false, false, false, false},
      {"new name typed", {target::File, mode::Write, "x.m3u"}, false, true, true, true},
      {"existing file, write", {target::File, mode::Write, "x.m3u", false, false, false, true}, true, false, false, false},
      {"existing file, read", {target::File, mode::Read, "x.m3u", false, true, false, true}, false, true, true, true},
      {"missing file, read", {target::File, mode::Read, "x.m3u"}, false, false, false, false},
      {"tree focus", {target::File, mode::Read, "x.m3u", true}, false, false, true, true},
      {"sub-folder in files", {target::File, mode::Read, "sub", false, true, true, false, true}, false, false, true, true},
      {"folder pick", {target::Dir, mode::Write, "sub", false, true, true, false, true}, false, true, true, true},
      {"missing folder typed", {target::Dir, mode::Write, "nope", false, true, false, false, false}, false, false, false, false},
      {"folder pick emptied", {target::Dir, mode::Write, "", false, true, true, false, false}, false, false, true, true},
      {"folder in the tree", {target::Dir, mode::Read, "", true, false, false, false, true}, false, true, true, true},
      {"missing folder in the tree", {target::Dir, mode::Read, "", true, false, false, false, false}, false, false, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Run_filesel::decision d = Run_filesel::decide(r.f);
    EXPECT_EQ(d.overwrite, r.overwrite);
    EXPECT_EQ(d.ok_enabled, r.ok);
    // Return in the name entry is accepting; Return on a folder confirms too.
    EXPECT_EQ(Run_filesel::confirms(d, false, d.on_directory, true), r.confirms_on_return);
    // Differs from the call above only in its third argument, which is fixed to false here; the
    // table expects the same answer from both in every row.
    EXPECT_EQ(Run_filesel::confirms(d, false, false, true), r.confirms_on_double_click);
  }
}

TEST_F(RunEdit, OpeningTheSelectorSetsItsRequestAndEntry) {
  int called = 0;
  Run_filesel::filesel(*st, Filesel::target::File, Filesel::mode::Read, home.root(), ".m3v",
                       [&](const std::string&) { ++called; });
  EXPECT_TRUE(st->geometry.filesel_open);
  EXPECT_EQ(st->filesel.path, home.root());
  EXPECT_EQ(st->filesel.input.text, ".m3v");
  EXPECT_TRUE(st->filesel.input.focus);
  st->filesel.op->action("/x");
  EXPECT_EQ(called, 1);
}

// Real frames: typing a name and Return saves; over an existing file Return waits and
// Shift+Return overwrites; Escape cancels a load; the divider stays within its bounds.
TEST_F(RunEdit, SelectorFrames) {
  Geometry::t& g = st->geometry;
  const Api::window win = Ui::window(App_env::ui());
  // The window is shared with other tests, so its size is kept here and put back at the end,
  // followed by a frame that takes it up.
  const Api::point size = Api::Window::size(win);
  Api::Window::set_size(win, 360 + g.lib_width, 400);
  auto frames = [this](int n) { selector_frames(n); };
  frames(1);
  queue({"/m/a.mp3"});
  // Fixes the folder in which the names typed below are saved; without it "mine.m3u" would not be
  // looked for in the right place.
  Filesel::set_dir_path(st->filesel, home.root());
  Run_view::view v = Run_view::playlist_view(*st);

  Run_view::save(*st, v);
  Api::Script::feed("0 key Return\n");  // ".m3u" alone: OK is off
  frames(4);
  EXPECT_TRUE(g.filesel_open);
  // The number before each event is a delay in frames, so Return comes one frame after the text.
  // The typed word goes in front of the waiting ".m3u", giving "mine.m3u".
  Api::Script::feed("0 text mine\n1 key Return\n");
  frames(5);
  EXPECT_FALSE(g.filesel_open);
  EXPECT_FALSE(st->filesel.op.has_value());
  EXPECT_NE(slurp(home.path("mine.m3u")).find("/m/a.mp3"), std::string::npos);

  // Changes the queue so that the file's text tells whether it was overwritten: "/m/b.mp3" may
  // appear only after Shift+Return.
  queue({"/m/b.mp3"});
  Run_view::save(*st, v);
  Api::Script::feed("0 text mine\n1 key Return\n");
  frames(5);
  EXPECT_TRUE(g.filesel_open);  // OVERWRITE waits for Shift+Return
  EXPECT_EQ(slurp(home.path("mine.m3u")).find("/m/b.mp3"), std::string::npos);
  Api::Script::feed("0 key Shift+Return\n");
  frames(4);
  EXPECT_FALSE(g.filesel_open);
  EXPECT_NE(slurp(home.path("mine.m3u")).find("/m/b.mp3"), std::string::npos);

  // A double click on a file while Escape is released in the same frame: the file is loaded.
  fs::create_directories(home.path("pl"));
  const std::string song = wav("pl/song.wav");
  spit(home.path("pl/x.m3u"), song + "\n");
  Filesel::set_dir_path(st->filesel, home.path("pl"));
  Run_view::load(*st, v);
  frames(1);
  const Api::rect rows = Ui::dim(g.ui, Layout::files_area(g));
  // Two and a half lines down is the middle of the third line, past the header and one row.
  // Multiplying before dividing keeps the half line, which 5 / 2 on its own would lose.
  const int x = rows.x + 40, y = rows.y + Geometry::line_h(g) * 5 / 2;  // the second row, under the header
  Api::Script::feed("0 double " + std::to_string(x) + " " + std::to_string(y) + "\n1 key Escape\n");
  frames(5);
  EXPECT_FALSE(g.filesel_open);
  EXPECT_EQ(queue_paths(), (strings{song}));
  Control::eject(st->control);

  Run_view::load(*st, v);
  // Far beyond any window width, so that the frames which follow have to bring the divider back
  // within its maximum.
  g.directories_width = 100000;
  Api::Script::feed("0 key Escape\n");
  frames(4);
  EXPECT_FALSE(g.filesel_open);
  EXPECT_FALSE(st->filesel.op.has_value());
  EXPECT_LE(g.directories_width, Geometry::directories_max(g));

  Api::Window::set_size(win, size.x, size.y);
  frames(1);
}

// The selector's tree over real frames, choosing a folder: it opens with the listed folder in
// view; a click on a row far below the top selects that row's folder; OK then takes the tree's
// folder, while Return in the tree folds and unfolds it.
TEST_F(RunEdit, SelectorTreeChoosesTheFolderUnderThePointer) {
  Geometry::t& g = st->geometry;
  Filesel::t& fsel = st->filesel;
  const Api::window win = Ui::window(App_env::ui());
  const Api::point size = Api::Window::size(win);
  Api::Window::set_size(win, 360 + g.lib_width, 400);
  // The widest tree: the rows' fold markers, indented by the depth of the temporary folder,
  // stay left of where the clicks land.
  g.directories_width = Geometry::directories_max(g);
  auto frames = [this](int n) { selector_frames(n); };
  frames(1);
  // Forty unfolded folders above the listed one push it far below the top row; forty more
  // below keep the tree long past it.
  for (int i = 0; i < 40; ++i) fs::create_directories(home.path("a/" + std::to_string(100 + i)));
  for (int i = 0; i < 12; ++i) fs::create_directories(home.path("z/" + std::to_string(100 + i)));
  for (int i = 0; i < 40; ++i) fs::create_directories(home.path("zz/" + std::to_string(100 + i)));
  // Finds a path among the rows now listed, or gives -1. Turned into an index for `at`, -1 raises
  // an exception, so a missing folder fails the test instead of reading a wrong row.
  auto row_of = [&](const std::string& path) {
    for (std::size_t i = 0; i < fsel.dirs.entries.size(); ++i)
      if (fsel.dirs.entries[i]->path == path) return static_cast<int>(i);
    return -1;
  };
  // Each folder is first made the listed one and then unfolded. Unfolding inserts rows and shifts
  // those below, so row numbers are looked up anew each time. z comes last, so it is the listed
  // folder when the selector opens.
  Filesel::set_dir_path(fsel, home.path("a"));
  Filesel::fold_dir(fsel, fsel.dirs.entries.at(static_cast<std::size_t>(row_of(home.path("a")))), false);
  Filesel::set_dir_path(fsel, home.path("zz"));
  Filesel::fold_dir(fsel, fsel.dirs.entries.at(static_cast<std::size_t>(row_of(home.path("zz")))), false);
  Filesel::set_dir_path(fsel, home.path("z"));
  Filesel::fold_dir(fsel, fsel.dirs.entries.at(static_cast<std::size_t>(row_of(home.path("z")))), false);
  Table::set_vscroll(fsel.dirs, 0, 1, 4);  // "/" on top, as the tree starts

  std::vector<std::string> chosen;
  Run_filesel::filesel(*st, Filesel::target::Dir, Filesel::mode::Read, "", "",
                       [&](const std::string& p) { chosen.push_back(p); });
  frames(1);
  const Api::rect tree = Ui::dim(g.ui, Layout::directories_area(g));
  // Counts whole rows only; the division drops a row cut off at the bottom edge.
  const int line = Geometry::line_h(g), in_view = tree.h / line;
  const int z = row_of(home.path("z"));
  // If z were on the first screen anyway, finding it in view would not show that opening the
  // selector had scrolled to it.
  ASSERT_GT(z, in_view);
  EXPECT_LE(fsel.dirs.vscroll, z);
  EXPECT_LT(z, fsel.dirs.vscroll + in_view);
  Table::set_vscroll(fsel.dirs, z - 1, 1, 4);  // the same view for the clicks, whatever came before
  frames(1);

  // The sixth row under z's, well inside the view and more than four rows below its top.
  const int target = z + 6;
  // The row's place in the visible part: with z - 1 on top, z + 6 is seven rows down. The click
  // position is computed from this and not from the row's number in the whole tree.
  const int shown = target - fsel.dirs.vscroll;
  ASSERT_GT(shown, 4);
  ASSERT_LT(shown, in_view - 1);
  const std::string folder = fsel.dirs.entries.at(static_cast<std::size_t>(target))->path;
  // Right of the fold markers, left of the scroll bar; held for a few frames, as a hand does.
  Api::Script::feed("0 move " + std::to_string(tree.x + tree.w - 30) + " " +
                    std::to_string(tree.y + shown * line + line / 2) + "\n1 down left\n5 up left\n");
  frames(8);
  EXPECT_EQ(fsel.path, folder);
  EXPECT_TRUE(fsel.dirs.focus);

  Api::Script::feed("0 key Return\n");  // unfolds the tree's folder; nothing is chosen
  frames(3);
  EXPECT_TRUE(g.filesel_open);
  EXPECT_FALSE(fsel.dirs.entries.at(static_cast<std::size_t>(row_of(fsel.path)))->folded);
  // Kept before OK is clicked, as the value to compare with the path handed to the action.
  const std::string listed = fsel.path;
  const Api::rect ok = Ui::dim(g.ui, Layout::select_button_area(g, 0));
  Api::Script::feed("0 click left " + std::to_string(ok.x + ok.w / 2) + " " + std::to_string(ok.y + ok.h / 2) + "\n");
  frames(3);
  EXPECT_FALSE(g.filesel_open);
  // Exactly one path was chosen, so neither the click in the tree nor Return there had called the
  // action.
  EXPECT_EQ(chosen, (strings{listed}));

  Api::Window::set_size(win, size.x, size.y);
  frames(1);
}

}  // namespace
