/*
 * Exercises the program's state record as a whole: deferred actions, the movement of the focus,
 * the invariants across its parts with their log reports, and loading and saving. The fixture
 * makes a new state for each case, and many results are judged by the files left in its home
 * folder, such as the log, the saved state and the copies set aside. Cases steer time and
 * violations by replacing the global State::clock and State::extra_check, which the fixture puts
 * back afterwards.
 */
#include "state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app_env.hpp"
#include "m3u.hpp"
#include "storage.hpp"

namespace {

namespace fs = std::filesystem;

// Counts overlapping matches, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
  return n;
}

// Log entries begin with their time stamp: "2026-12-16 13:32:54 ".
std::size_t entries(const std::string& log) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    // An entry is known by the shape of its stamp, tested at three positions. The length test
    // comes first and keeps those reads inside the text. Backtrace and dump lines lack the shape
    // and are not counted.
    if (log.size() - start > 20 && log[start + 4] == '-' && log[start + 13] == ':' && log[start + 19] == ' ') ++n;
    std::size_t end = log.find('\n', start);
    // A last line without a newline has already been counted when the loop ends here.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return n;
}

// Returns the top-level keys in the order of the text, so a comparison with all_sections checks
// the order as well as the names.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  for (const auto& [key, v] : Text::Parse::entries(Text::parse(text))) keys.push_back(key);
  return keys;
}

// The order matters: key lists are compared with it as whole vectors, and the dump test picks
// sections 2 and 6 by index.
const std::vector<std::string> all_sections{"layout", "config", "control", "playlist", "library", "filesel", "menu"};

// Members are destroyed in reverse order, so home, declared first, outlives st. SetUp builds the
// state only after the global reports and notices are emptied, because those live outside the
// record and a new st would not clear them.
class StateTest : public ::testing::Test {
 protected:
  App_env::home home;
  // Copied when the fixture is constructed, before a test body can replace the clock.
  std::function<double()> wall_clock = State::clock;
  std::unique_ptr<State::state> st;

  void SetUp() override {
    State::reset_reports();
    Storage::take_notices();
    st = State::make(App_env::ui(), App_env::audio());
  }
  void TearDown() override {
    st.reset();
    State::extra_check = nullptr;
    // A replaced clock refers to a local of the test body, which has ended by now, so the saved
    // one must be back before the next call.
    State::clock = wall_clock;
    State::reset_reports();
  }

  static std::string log() { return App_env::home::read("error.log"); }
  Library::library& lib() { return st->library; }

  // The names alone are enough, because State::focus lists only what has the focus: one focused
  // part gives a list of one name.
  std::vector<std::string> focused() {
    std::vector<std::string> names;
    for (const auto& [name, on] : State::focus(*st)) names.push_back(name);
    return names;
  }

  // Turns a name from the FocusRing table into the matching focus call. The empty name matches no
  // branch and leaves the focus as it was.
  void focus_by_name(const std::string& name) {
    State::state& s = *st;
    if (name == "playlist") State::focus_playlist(s);
    if (name == "search") State::focus_edit(lib().search, s);
    if (name == "browser") State::focus_library(lib().browser, s);
    if (name == "artists") State::focus_library(lib().artists, s);
    if (name == "albums") State::focus_library(lib().albums, s);
    if (name == "tracks") State::focus_library(lib().tracks, s);
    if (name == "directories") State::focus_filesel(s.filesel.dirs, s);
    if (name == "files") State::focus_filesel(s.filesel.files, s);
    if (name == "input") State::focus_edit(s.filesel.input, s);
  }

  // Each call makes new track objects, although the paths repeat from t0.wav on. Queue and library
  // therefore share no records in these tests, which matters because a queue renumbers its tracks
  // in place.
  std::vector<std::shared_ptr<Data::track>> tracks(int n) {
    std::vector<std::shared_ptr<Data::track>> out;
    for (int i = 0; i < n; ++i) out.push_back(Data::make_track(home.path("music/t" + std::to_string(i) + ".wav")));
    return out;
  }
};

// =============================================================================================
// Record

TEST_F(StateTest, DeferredActionsRunNewestFirstAndTheirOwnDeferralsWaitAFrame) {
  std::string ran;
  State::delay(*st, [&] { ran += "a"; });
  State::delay(*st, [&] {
    ran += "b";
    // Added while the list is being run. If the same pass ran it too, ran would hold three letters
    // after the first call instead of "ba".
    State::delay(*st, [&] { ran += "c"; });
  });
  State::run_deferred(*st);
  EXPECT_EQ(ran, "ba");
  EXPECT_EQ(st->deferred.size(), 1u);
  State::run_deferred(*st);
  EXPECT_EQ(ran, "bac");
  EXPECT_TRUE(st->deferred.empty());
}

// =============================================================================================
// Focus

TEST_F(StateTest, FocusRing) {
  using Library::pane;
  // One row sets which areas are open, whether a folder is current and a log is shown, and which
  // panes are hidden or waiting for a refill. The row starts at from, and next and prev name where
  // one step forward or back must land; "" there means that nothing gets the focus.
  struct Case {
    const char* name;
    bool play, lib, filesel;
    bool current, log;
    std::set<pane> hidden, busy;
    const char* from;  // "" for nothing focused
    const char* next;
    const char* prev;
  };
  // With everything shown the ring is playlist, search, browser, artists, albums, tracks and round
  // again. A hidden pane drops out alone, so Tab from browser skips artists and lands on albums. A
  // busy one takes the panes after it along: with artists busy, albums and tracks go too and Tab
  // lands on playlist.
  const Case cases[] = {
      {"nothing focused", true, true, false, true, false, {}, {}, "", "playlist", "tracks"},
      {"tracks refilling", true, true, false, true, false, {}, {pane::Tracks}, "", "playlist", "albums"},
      {"wrap to playlist", true, true, false, true, false, {}, {}, "tracks", "playlist", "albums"},
      {"wrap without playlist", false, true, false, true, false, {}, {}, "tracks", "search", "albums"},
      {"playlist back to the last", true, true, false, true, false, {}, {}, "playlist", "search", "tracks"},
      {"no current folder", true, true, false, false, false, {}, {}, "browser", "playlist", "search"},
      {"log shown", true, true, false, true, true, {}, {}, "browser", "playlist", "search"},
      {"hidden pane skipped", true, true, false, true, false, {pane::Artists}, {}, "browser", "albums", "search"},
      {"busy cascades", true, true, false, true, false, {}, {pane::Artists}, "browser", "playlist", "search"},
      {"file selector", true, true, true, true, false, {}, {}, "playlist", "directories", "input"},
      {"file selector inside", true, false, true, false, false, {}, {}, "files", "input", "directories"},
      {"nothing shown", false, false, false, true, false, {}, {}, "", "", ""},
  };
  auto folder = Data::make_dir(home.path("music/"), std::string(), 0, Library::make_views_for(lib(), home.path("music/")));
  for (const Case& c : cases) {
    Geometry::t& g = st->geometry;
    g.play_open = c.play;
    g.lib_open = c.lib;
    g.filesel_open = c.filesel;
    // New views for each row, so a pane hidden in one row is not still hidden in the next.
    auto views = Library::make_views();
    for (pane p : {pane::Artists, pane::Albums, pane::Tracks}) {
      Library::view& v = p == pane::Artists ? views->artists : p == pane::Albums ? views->albums : views->tracks;
      v.shown = c.hidden.count(p) ? std::nullopt : std::optional(Library::display::Table);
      // The busy flags are guarded by requests_mutex. The lock is held for one loop step only and
      // is released before the focus calls.
      std::lock_guard lock(lib().scan.requests_mutex);
      Library::request_of(lib(), p).busy = c.busy.count(p) > 0;
    }
    folder->set_views(views);
    lib().current = c.current ? folder : nullptr;
    // Any non-null pointer makes the log count as shown here; the int is not read in this test.
    lib().log = c.log ? std::make_shared<int>(0) : nullptr;

    for (bool forward : {true, false}) {
      // Both directions start from the same place. Without this, a row that starts with nothing
      // focused would begin its second step where the first one landed.
      State::defocus_all(*st);
      focus_by_name(c.from);
      if (forward)
        State::focus_next(*st);
      else
        State::focus_prev(*st);
      std::vector<std::string> want;
      // Tests the first character, so an expected "" leaves want empty.
      if (*(forward ? c.next : c.prev)) want.push_back(forward ? c.next : c.prev);
      EXPECT_EQ(focused(), want) << c.name << (forward ? " (Tab)" : " (Shift Tab)");
    }
  }
  lib().current = nullptr;
  lib().log = nullptr;
  for (pane p : {pane::Artists, pane::Albums, pane::Tracks}) {
    std::lock_guard lock(lib().scan.requests_mutex);
    Library::request_of(lib(), p).busy = false;
  }
}

TEST_F(StateTest, FocusKeepsTheSelectionsApart) {
  // Inserting also selects the new entries: the first check below finds a selection although
  // nothing was selected explicitly.
  Playlist::insert(st->playlist, 0, tracks(3));
  auto select_library_tracks = [&] {
    // The lock ends with the lambda, so the focus calls, which change this selection, run without
    // it.
    std::lock_guard lock(lib().tracks.mutex);
    Table::set(lib().tracks, tracks(2));
    Table::select(lib().tracks, 0, 1);
  };
  auto library_selection = [&] {
    std::lock_guard lock(lib().tracks.mutex);
    return Table::has_selection(lib().tracks);
  };

  select_library_tracks();
  State::focus_edit(lib().search, *st);  // a text field clears nothing
  EXPECT_TRUE(Playlist::has_selection(st->playlist));
  EXPECT_TRUE(library_selection());

  State::focus_playlist(*st);
  EXPECT_TRUE(Playlist::has_selection(st->playlist));
  EXPECT_FALSE(library_selection());
  EXPECT_EQ(focused(), std::vector<std::string>{"playlist"});

  select_library_tracks();
  State::focus_library(lib().tracks, *st);
  EXPECT_FALSE(Playlist::has_selection(st->playlist));
  // The running total must go back to zero together with the selection it sums.
  EXPECT_EQ(st->playlist.total_selected, Playlist::zero);
  EXPECT_TRUE(library_selection());

  Playlist::select_all(st->playlist);
  State::focus_filesel(st->filesel.files, *st);
  EXPECT_FALSE(Playlist::has_selection(st->playlist));
  EXPECT_FALSE(library_selection());
  EXPECT_EQ(focused(), std::vector<std::string>{"files"});
}

// =============================================================================================
// Invariants

TEST_F(StateTest, ALoadedDefaultStateIsSoundAndReportsNothing) {
  // load() returns whether the state is sound and the window position, which stays at (0, 0) when
  // no saved state supplies one.
  auto [sound, pos] = State::load(*st);
  EXPECT_TRUE(sound);
  EXPECT_EQ(pos, (Api::point{0, 0}));
  EXPECT_EQ(State::violations(*st), std::vector<std::string>{});
  EXPECT_TRUE(State::ok(*st));
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(fs::exists(App_env::home::data("error.log.old")));
  EXPECT_EQ(focused(), std::vector<std::string>{"playlist"});
}

TEST_F(StateTest, CrossRecordChecks) {
  State::load(*st);
  // spoil breaks a rule and mend undoes it, so one loaded state serves all rows. The full list of
  // violations is compared, so anything left over by one row shows up in the next.
  struct Case {
    const char* name;
    std::function<void(State::state&)> spoil;
    std::function<void(State::state&)> mend;
    std::vector<std::string> want;
  };
  // An open menu needs both an action and a modal window, so the first row breaks two rules and
  // the second, with the window modal, only one. In the focus row, load() has already focused the
  // playlist, so focusing the search field as well makes two.
  const Case cases[] = {
      {"menu open without an action", [](State::state& s) { s.geometry.menu_open = true; },
       [](State::state& s) { s.geometry.menu_open = false; }, {"menu with op", "menu modal"}},
      {"menu open and modal", [](State::state& s) {
         s.geometry.menu_open = true;
         Ui::modal(s.geometry.ui);
       },
       [](State::state& s) {
         s.geometry.menu_open = false;
         Ui::nonmodal(s.geometry.ui);
       },
       {"menu with op"}},
      {"file selector without a request", [](State::state& s) { s.geometry.filesel_open = true; },
       [](State::state& s) { s.geometry.filesel_open = false; }, {"file selection with op"}},
      {"two focused", [](State::state& s) { Edit::focus(s.library.search); },
       [](State::state& s) { Edit::defocus(s.library.search); }, {"at most one focus"}},
      {"renaming while not modal", [](State::state& s) {
         // The playlist is still focused here, yet only the modal rule is expected: the focus of
         // the rename field does not count towards the one allowed focus.
         s.library.rename = 0;
         s.library.rename_edit.focus = true;
       },
       [](State::state& s) {
         s.library.rename.reset();
         s.library.rename_edit.focus = false;
       },
       {"rename modal"}},
  };
  for (const Case& c : cases) {
    c.spoil(*st);
    EXPECT_EQ(State::violations(*st), c.want) << c.name;
    c.mend(*st);
  }

  Playlist::insert(st->playlist, 0, tracks(2));
  {
    std::lock_guard lock(lib().tracks.mutex);
    Table::set(lib().tracks, tracks(2));
    Table::select(lib().tracks, 1, 1);
  }
  // Queue entries without a current track break the first rule. The second fails because insert()
  // selected the queue's new entries while a library row is selected too.
  EXPECT_EQ(State::violations(*st),
            (std::vector<std::string>{"playlist empty when no current track", "at most one selection"}));
}

TEST_F(StateTest, FirstReportMovesTheOldLogAsideAndWritesEachMessageAndTheDump) {
  State::load(*st);
  // Written after load() and before the first report, because that report is what moves an
  // existing log aside.
  App_env::home::write("error.log", "2026-01-01 00:00:00 an earlier entry\n");
  State::extra_check = [](State::state&) { return std::vector<std::string>{"first thing", "second thing"}; };
  // Violations are reported but do not make ok() fail; only an exception during the check does, as
  // a later test shows.
  EXPECT_TRUE(State::ok(*st));
  EXPECT_EQ(App_env::home::read("error.log.old"), "2026-01-01 00:00:00 an earlier entry\n");
  std::string text = log();
  // Two messages and one dump, each with its own time stamp.
  EXPECT_EQ(entries(text), 3u) << text;
  EXPECT_NE(text.find(" Invariant violated: first thing\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Invariant violated: second thing\n"), std::string::npos) << text;
  std::size_t dump = text.find(" State:\n");
  ASSERT_NE(dump, std::string::npos) << text;
  // " State:\n" is 8 characters long, so the rest of the log starts at the dump and must parse as
  // one value.
  EXPECT_EQ(keys_of(text.substr(dump + 8)), all_sections);
  EXPECT_LT(text.find("first thing"), text.find("second thing"));
}

TEST_F(StateTest, APersistingViolationIsWrittenAtMostOnceAMinute) {
  // The calls fall at 1000, 1001, 1059, 1061, 1122 and 1123 seconds. The first is written, the
  // next two come within a minute of it, and the one at 1061 is 61 seconds later and has a changed
  // dump. At 1122 the minute is over but the text is the same, and at 1123 the messages differ.
  double now = 1000.0;
  State::clock = [&] { return now; };
  State::extra_check = [](State::state&) { return std::vector<std::string>{"stuck"}; };
  State::ok(*st);
  EXPECT_EQ(count(log(), "stuck"), 1u);

  now += 1.0;
  Control::volume(st->control, 0.25);  // the dump changes every frame while a track plays
  State::ok(*st);
  now += 58.0;
  State::ok(*st);
  EXPECT_EQ(count(log(), "stuck"), 1u);

  now += 2.0;
  State::ok(*st);
  EXPECT_EQ(count(log(), "stuck"), 2u);

  // Unchanged after another minute: nothing new to say.
  now += 61.0;
  State::ok(*st);
  EXPECT_EQ(count(log(), "stuck"), 2u);

  // Other messages are written at once.
  State::extra_check = [](State::state&) { return std::vector<std::string>{"stuck", "worse"}; };
  now += 1.0;
  State::ok(*st);
  // A new message causes the whole list to be written, so "stuck" is logged again along with
  // "worse", although its minute is not over.
  EXPECT_EQ(count(log(), "stuck"), 3u);
  EXPECT_EQ(count(log(), "worse"), 1u);
  // Only a log that was there before the first report is moved aside; later reports add to the one
  // just made.
  EXPECT_FALSE(fs::exists(App_env::home::data("error.log.old")));
}

TEST_F(StateTest, ACheckThatRaisesIsReportedWithItsBacktrace) {
  State::extra_check = [](State::state&) -> std::vector<std::string> { throw std::runtime_error("boom"); };
  EXPECT_FALSE(State::ok(*st));
  std::string text = log();
  EXPECT_EQ(entries(text), 2u) << text;
  std::size_t at = text.find(" Exception during validation: std::runtime_error(\"boom\")\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::size_t dump = text.find(" State:\n{");
  ASSERT_NE(dump, std::string::npos) << text;
  // The backtrace: lines between the message and the dump.
  EXPECT_GE(count(text.substr(at, dump - at), "\n"), 3u) << text;
}

TEST_F(StateTest, AnUnwritableLogDoesNotStopTheCheck) {
  for (const char* name : {"error.log", "error.log.old"}) {
    // A folder cannot be opened as a log file, and because error.log.old is a folder with content,
    // error.log cannot be renamed over it either. Both steps of a first report therefore fail, and
    // the messages must go to stderr.
    fs::create_directories(fs::path(App_env::home::data(name)) / "full");
  }
  State::extra_check = [](State::state&) { return std::vector<std::string>{"nowhere to go"}; };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(State::ok(*st));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot move error.log aside"), std::string::npos) << err;
  EXPECT_NE(err.find("Invariant violated: nowhere to go"), std::string::npos) << err;
}

TEST_F(StateTest, DumpHoldsEveryRecordsDiagnosticForm) {
  Text::value dump = Text::parse(State::to_string(*st));
  EXPECT_EQ(keys_of(State::to_string(*st)), all_sections);
  const Text::fields f = Text::Parse::entries(dump);
  EXPECT_NE(Text::Parse::find(Text::Parse::entries(f[2].second), "fps"), nullptr);      // control
  EXPECT_NE(Text::Parse::find(Text::Parse::entries(f[6].second), "items"), nullptr);    // menu
}

// =============================================================================================
// State file

TEST_F(StateTest, ABadSectionCostsOnlyItself) {
  Playlist::insert(st->playlist, 0, tracks(3));  // saves "playlist.m3u"
  // The queue must be on disk before the state is dropped, since the load below reads its three
  // entries back.
  Storage::flush();
  const std::string text =
      "{layout = {lib_open = true, lib_width = 500},\n"
      " config = {delay_track_update = 5.0},\n"
      " control = {volume = \"loud\"},\n"
      " playlist = {pos = 2},\n"
      " library = {lib_cover = false},\n"
      " filesel = {columns = [20, 210, 90, 90]},\n"
      " menu = {}}";
  App_env::home::write("state.conf", text);
  st.reset();
  st = State::make(App_env::ui(), App_env::audio());
  auto [sound, pos] = State::load(*st);
  EXPECT_TRUE(sound);
  EXPECT_TRUE(st->geometry.lib_open);
  EXPECT_EQ(st->geometry.lib_width, 500);
  EXPECT_EQ(st->config.delay_track_update, 5.0);
  // The volume is text where a number is needed, so it keeps its default of 0.5 while the other
  // six sections are applied.
  EXPECT_EQ(st->control.volume, 0.5);
  EXPECT_EQ(st->playlist.table.pos, 2);
  EXPECT_FALSE(st->library.covers_active);
  EXPECT_EQ(st->filesel.columns, (std::array<int, 4>{20, 210, 90, 90}));
  // The queue's current entry becomes the current track, not played.
  ASSERT_TRUE(st->control.current);
  EXPECT_EQ(st->control.current->path, st->playlist.table.entries[2]->path);
  EXPECT_NE(Control::status(st->control), Control::control_status::playing);

  std::string errors = log();
  EXPECT_EQ(count(errors, "parse error"), 1u) << errors;
  EXPECT_NE(errors.find("section \"control\""), std::string::npos) << errors;
  // The whole file is kept, not just the bad section, so nothing written in it is lost at the next
  // save.
  EXPECT_EQ(App_env::home::read("state.conf.bad"), text);
}

TEST_F(StateTest, UnreadableStateFileIsKeptAsideAndTheDefaultsStay) {
  struct Case {
    const char* text;
  };
  // The first text breaks off in the middle of a word. The second parses, but it is a list where
  // named sections are needed.
  const Case cases[] = {{"{layout = {lib_open = tru"}, {"[1, 2]"}};
  for (const Case& c : cases) {
    // A copy left by the previous row would keep its name, and this row's copy would become
    // state.conf.bad.1, as the end of the test shows.
    fs::remove(App_env::home::data("state.conf.bad"));
    fs::remove(App_env::home::data("error.log"));
    App_env::home::write("state.conf", c.text);
    st.reset();
    st = State::make(App_env::ui(), App_env::audio());
    auto [sound, pos] = State::load(*st);
    EXPECT_TRUE(sound) << c.text;
    EXPECT_EQ(pos, (Api::point{0, 0}));
    EXPECT_FALSE(st->geometry.lib_open);
    EXPECT_EQ(count(log(), "parse error"), 1u) << c.text << "\n" << log();
    EXPECT_EQ(App_env::home::read("state.conf.bad"), c.text);
  }
  // A second bad file does not replace the first copy.
  App_env::home::write("state.conf", "(");
  State::load(*st);
  EXPECT_EQ(App_env::home::read("state.conf.bad"), "[1, 2]");
  EXPECT_EQ(App_env::home::read("state.conf.bad.1"), "(");
}

TEST_F(StateTest, UndecodableLibraryIsMovedAsideAndStartUpGoesOn) {
  App_env::home::write("library.bin", "not a library");
  auto [sound, pos] = State::load(*st);
  EXPECT_TRUE(sound);
  EXPECT_FALSE(fs::exists(App_env::home::data("library.bin")));
  EXPECT_EQ(App_env::home::read("library.bin.bad"), "not a library");
}

TEST_F(StateTest, SavesAtMostOnceASecondAndAlwaysAtExit) {
  double now = 500.0;
  State::clock = [&] { return now; };
  // The age of the last save starts at 0 on the replaced clock, so only the steps below make a
  // save due.
  st->last_save = 500.0;
  // Reads the volume back from the saved file; -1, a value this test never sets, means that
  // nothing has been written yet.
  auto saved_volume = [] {
    std::string text = App_env::home::read("state.conf");
    if (text.empty()) return -1.0;
    const Text::fields f = Text::Parse::entries(Text::parse(text));
    return Text::Parse::float_(Text::Parse::at(Text::Parse::entries(Text::Parse::at(f, "control")), "volume"));
  };

  now = 501.0;  // exactly one second: not older than the delay
  State::save_after(*st, 1.0);
  EXPECT_EQ(saved_volume(), -1.0);
  now = 501.25;
  State::save_after(*st, 1.0);
  EXPECT_EQ(saved_volume(), 0.5);
  EXPECT_EQ(st->last_save, 501.25);

  Control::volume(st->control, 0.75);
  // The clock has not moved since the save at 501.25, so the change to 0.75 waits.
  State::save_after(*st, 1.0);
  EXPECT_EQ(saved_volume(), 0.5);
  State::save(*st);  // at exit, even within the same clock tick
  EXPECT_EQ(saved_volume(), 0.75);
  EXPECT_EQ(keys_of(App_env::home::read("state.conf")), all_sections);
  EXPECT_TRUE(fs::exists(App_env::home::data("playlist.m3u")));
  EXPECT_TRUE(fs::exists(App_env::home::data("browser.conf")));
  EXPECT_EQ(Text::print(State::print_state(*st)).find("menu = {}") != std::string::npos, true);
}

// A library that cannot be written (here a track that a queue renumbered in place) must not
// cost the other files at exit: each is saved, and the failure is raised after them.
TEST_F(StateTest, ALibraryThatCannotBeSavedCostsNoOtherFile) {
  auto folder = Data::make_dir(home.path("music/"), "", 0, nullptr);
  auto track = Data::make_track(home.path("music/a.wav"));
  track->pos = 0;
  folder->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(
      std::vector<std::shared_ptr<Data::track>>{track}));
  // The folder is hung under the root so that saving the library reaches the renumbered track.
  Library::root(lib())->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
      std::vector<std::shared_ptr<Data::dir>>{folder}));
  // Marks the library as changed, so that save() tries to write it.
  lib().scan.dirty = true;
  Playlist::insert(st->playlist, 0, tracks(2));
  Control::volume(st->control, 0.25);

  EXPECT_THROW(State::save(*st), std::logic_error);
  // The failed attempt must not leave a partial library behind.
  EXPECT_FALSE(fs::exists(App_env::home::data("library.bin")));
  EXPECT_EQ(Audio_file::M3u::parse(App_env::home::read("playlist.m3u")).size(), 2u);
  EXPECT_TRUE(fs::exists(App_env::home::data("browser.conf")));
  EXPECT_NE(App_env::home::read("state.conf").find("volume = 0.25"), std::string::npos);
}

// A state file that is there but cannot be read is moved aside before anything is saved over
// it, and the library's error line says so; the next save makes a new file beside the copy.
TEST_F(StateTest, UnreadableStateFilesAreSetAsideToldAndNeverSavedOver) {
  // make puts something unreadable at the given path: a folder, a link to nowhere, text that
  // breaks off, or bytes that are no library.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"state.conf", [](const std::string& p) { fs::create_directory(p); }},
      {"playlist.m3u", [](const std::string& p) { fs::create_symlink("/no/such/disk/queue.m3u", p); }},
      {"browser.conf", [](const std::string& p) { std::ofstream(p) << "{"; }},
      {"library.bin", [](const std::string& p) { std::ofstream(p) << "not a library"; }},
  };
  for (const Case& c : cases) {
    const std::string at = App_env::home::data(c.name);
    // Saves in earlier rows have written good files. This one is replaced by a bad one and the
    // others stay readable, so exactly one name appears in the error line.
    fs::remove(at);
    c.make(at);
    st.reset();
    st = State::make(App_env::ui(), App_env::audio());
    State::load(*st);
    EXPECT_EQ(lib().error.load().text, std::string("Cannot read ") + c.name + ", kept as " + c.name + ".bad")
        << c.name;
    // symlink_status() does not follow links, so the dangling playlist link counts as present
    // under its new name.
    EXPECT_NE(fs::symlink_status(at + ".bad").type(), fs::file_type::not_found) << c.name;
    State::save(*st);
    // library.bin may stay missing, because nothing in the library has changed and a save need not
    // write it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)) || std::string(c.name) == "library.bin") << c.name;
    EXPECT_NE(fs::symlink_status(at + ".bad").type(), fs::file_type::not_found) << c.name;
  }
  // The link itself was moved; its target is still the same missing path.
  EXPECT_EQ(fs::read_symlink(App_env::home::data("playlist.m3u.bad")), "/no/such/disk/queue.m3u");
  EXPECT_EQ(App_env::home::read("browser.conf.bad"), "{");
  // Several at once share the line.
  App_env::home::write("library.bin", "still not a library");
  App_env::home::write("browser.conf", "}");
  st.reset();
  st = State::make(App_env::ui(), App_env::audio());
  State::load(*st);
  // Both .bad names are taken by the rows above, so the copies get .bad.1. The messages are joined
  // with "; ", the library first.
  EXPECT_EQ(lib().error.load().text,
            "Cannot read library.bin, kept as library.bin.bad.1; Cannot read browser.conf, kept as browser.conf.bad.1");
}

// With nothing changed, "state.conf" is not written again; a change is.
TEST_F(StateTest, StateFileIsWrittenOnlyWhenItsTextChanged) {
  double now = 500.0;
  State::clock = [&] { return now; };
  st->last_save = 0.0;
  State::save_after(*st, 1.0);
  const std::string at = App_env::home::data("state.conf");
  const auto first = fs::last_write_time(at);
  // A save puts a new file in place of the old one, so a new inode number shows a write even when
  // the time stamps are too coarse to differ.
  const auto inode = [&] {
    struct stat s {};
    ::stat(at.c_str(), &s);
    return s.st_ino;
  };
  const auto first_inode = inode();
  for (int i = 0; i < 5; ++i) {
    // Two seconds exceed the delay of one, so each of the five calls is due and only the unchanged
    // text keeps the file from being written.
    now += 2.0;
    State::save_after(*st, 1.0);
  }
  EXPECT_EQ(inode(), first_inode);
  EXPECT_EQ(fs::last_write_time(at), first);
  Control::volume(st->control, 0.25);
  now += 2.0;
  State::save_after(*st, 1.0);
  EXPECT_NE(inode(), first_inode);
}

// A folder where "state.conf" should be: every save fails; the user is told once, and the log
// gets one entry a minute, not one a second.
TEST_F(StateTest, AFailingStateSaveIsToldOnceAndLoggedOnceAMinute) {
  double now = 500.0;
  State::clock = [&] { return now; };
  st->last_save = 0.0;
  fs::create_directories(App_env::home::data("state.conf/inside"));
  // Thirty steps of two seconds run from 502 to 560, which is 58 seconds and so less than the
  // minute after which a second entry would be allowed.
  for (int i = 0; i < 30; ++i) {
    now += 2.0;
    State::save_after(*st, 1.0);
    if (i == 0) {
      EXPECT_EQ(lib().error.load().text, "Cannot write state.conf");
      // Clearing the line after the first failure lets the check after the loop notice any later
      // telling.
      Library::clear_error(lib());
    }
  }
  EXPECT_EQ(lib().error.load().text, "");
  EXPECT_EQ(count(log(), "while saving state.conf"), 1u) << log();
}

}  // namespace
