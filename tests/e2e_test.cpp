// The real program, started headless with a test script: its exit codes, its output, and what it
// leaves in its data directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "data.hpp"
#include "e2e.hpp"
#include "library.hpp"
#include "m3u.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> all_sections{"layout", "config", "control", "playlist", "library", "filesel", "menu"};

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { E2e::binary = VESK_BINARY; }

  E2e::session s;

  // The keys of "state.conf" in file order, or a note of why there are none.
  std::vector<std::string> sections() const {
    std::optional<std::string> text = E2e::session::read(s.data("state.conf"));
    if (!text) return {"(no state.conf)"};
    std::vector<std::string> keys;
    for (const auto& [key, v] : Text::Parse::entries(Text::parse(*text))) keys.push_back(key);
    return keys;
  }
  std::string error_log() const { return E2e::session::read(s.data("error.log")).value_or(""); }
  bool has(const std::string& name) const { return fs::exists(s.data(name)); }
  // The paths of the saved play queue.
  std::vector<std::string> queue() const {
    return Audio_file::M3u::parse(E2e::session::read(s.data("playlist.m3u")).value_or(""));
  }
  // The saved current track as "state.conf" prints it; "" when there is none.
  std::string current() const {
    const std::string state = E2e::session::read(s.data("state.conf")).value_or("");
    const Text::fields top = Text::Parse::entries(Text::parse(state));
    const Text::value* control = Text::Parse::find(top, "control");
    if (!control) return std::string();
    const Text::fields keys = Text::Parse::entries(*control);
    const Text::value* play = Text::Parse::find(keys, "play");
    return play ? Text::print(*play) : std::string();
  }
};

std::string context(const E2e::result& r) {
  return "exit " + std::to_string(r.code) + (r.timed_out ? " (timed out)" : "") + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err;
}

TEST_F(EndToEnd, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage_on_stdout;
  };
  const Case cases[] = {{{"--bogus"}, 2, false}, {{"-help"}, 0, true}, {{"--help"}, 0, true}};
  for (const Case& c : cases) {
    E2e::result r = s.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << context(r);
    const std::string& usage = c.usage_on_stdout ? r.out : r.err;
    const std::string& other = c.usage_on_stdout ? r.err : r.out;
    EXPECT_NE(usage.find("Usage: vesk"), std::string::npos) << context(r);
    EXPECT_NE(usage.find("--dperf  Log times"), std::string::npos) << context(r);
    EXPECT_EQ(other.find("Usage"), std::string::npos) << context(r);
  }
  EXPECT_NE(s.run({"--bogus"}).err.find("unknown option '--bogus'"), std::string::npos);
}

TEST_F(EndToEnd, MalformedScriptEndsWithThree) {
  E2e::result r = s.run({}, "1 window\n2 fly away\n");
  EXPECT_EQ(r.code, 3) << context(r);
  EXPECT_NE(r.err.find("line 2: 2 fly away"), std::string::npos) << context(r);
  EXPECT_EQ(r.out, "");
}

TEST_F(EndToEnd, DperfReportsTheFirstFrameOnceAndMemoryEveryTenSeconds) {
  E2e::result r = s.run({"--dperf"}, "700 close\n");
  ASSERT_EQ(r.code, 0) << context(r);
  std::regex line(R"(\[0:1[0-9]\] GC memory [0-9_]+ live, [0-9_]+ total, 0 collections, [0-9]+ compactions\n)");
  EXPECT_TRUE(std::regex_search(r.out, line)) << context(r);
  // The time to the first frame, as start-up is measured, before anything else is printed.
  std::regex first(R"(^    \[first frame\] [0-9]+\.[0-9]{3} ms\n)");
  EXPECT_TRUE(std::regex_search(r.out, first)) << context(r);
  EXPECT_EQ(r.out.find("[first frame]"), r.out.rfind("[first frame]")) << context(r);
}

TEST_F(EndToEnd, StartWithNothingRevealsTheWindowAfterTheFirstFrameAndSavesOnClose) {
  E2e::result r = s.run({}, "1 window\n2 window\n3 shot shot.png\n4 close\n");
  ASSERT_EQ(r.code, 0) << context(r);
  EXPECT_NE(r.out.find("window 1 hidden"), std::string::npos) << context(r);
  EXPECT_NE(r.out.find("window 2 shown 0 0 360 160"), std::string::npos) << context(r);
  EXPECT_EQ(sections(), all_sections);
  std::optional<std::string> playlist = E2e::session::read(s.data("playlist.m3u"));
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(Audio_file::M3u::parse_ext(*playlist).empty()) << *playlist;
  EXPECT_TRUE(has("browser.conf"));
  EXPECT_FALSE(has("queue.m3u"));
  EXPECT_EQ(error_log(), "");
  EXPECT_EQ(E2e::png_size(s.path("shot.png")), std::make_pair(360, 160));
}

TEST_F(EndToEnd, SignalsEndTheProgramAsACloseDoes) {
  for (const char* end : {"signal TERM", "signal INT", "signal HUP"}) {
    fs::remove(s.data("state.conf"));
    E2e::result r = s.run({}, std::string("3 ") + end + "\n");
    EXPECT_EQ(r.code, 0) << end << "\n" << context(r);
    EXPECT_EQ(sections(), all_sections) << end;
    EXPECT_FALSE(has("queue.m3u")) << end;
  }
  EXPECT_EQ(error_log(), "");
}

TEST_F(EndToEnd, ExceptionInAFrameEndsWithOneAfterSaving) {
  E2e::result r = s.run({}, "3 throw\n");
  EXPECT_EQ(r.code, 1) << context(r);
  std::string log = error_log();
  EXPECT_NE(log.find("internal error std::runtime_error(\"test\")"), std::string::npos) << log;
  EXPECT_EQ(sections(), all_sections);
  EXPECT_FALSE(has("queue.m3u"));
}

TEST_F(EndToEnd, LaunchThatCannotWriteTheHandOffFileStarts) {
  fs::create_directories(s.data("queue.m3u"));  // a folder in the file's place
  E2e::result r = s.run({}, "3 close\n");
  EXPECT_EQ(r.code, 0) << context(r);
  EXPECT_EQ(sections(), all_sections);
  std::string log = error_log();
  EXPECT_NE(log.find("while appending to queue.m3u"), std::string::npos) << log;
  EXPECT_EQ(log.find("internal"), std::string::npos) << log;
}

TEST_F(EndToEnd, SecondLaunchHandsOverAndEndsAtOnce) {
  E2e::process a = s.start({}, "1 window\n");
  ASSERT_TRUE(s.wait_for_output(a, "window 1")) << context(s.wait(a));

  fs::create_directories(s.music("rel"));
  E2e::result b = s.run({"rel/c.wav"}, "", s.music(""));
  EXPECT_EQ(b.code, 0) << context(b);
  // That it never waits for the running instance is held by Main's own test of hand_off: a
  // wall-clock bound here failed whenever a loaded machine slowed the launch itself.

  // A takes the text in its next frame and leaves the file empty.
  auto deadline = std::chrono::steady_clock::now() + E2e::time_limit();
  while (E2e::session::read(s.data("queue.m3u")).value_or("?") != "" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(E2e::session::read(s.data("queue.m3u")), "");

  ::kill(a.pid, SIGTERM);
  E2e::result ra = s.wait(a);
  EXPECT_EQ(ra.code, 0) << context(ra);
  EXPECT_FALSE(has("queue.m3u"));
  EXPECT_EQ(error_log(), "");
}

// The scripts that tools/screenshots.sh runs under Xvfb for the README's pictures.
TEST_F(EndToEnd, ScreenshotScriptsRun) {
  for (const auto& entry : fs::directory_iterator(fs::path(VESK_TEST_DATA) / "screens")) {
    std::string script = E2e::session::read(entry.path().string()).value_or("");
    E2e::result r = s.run({}, script);
    EXPECT_EQ(r.code, 0) << entry.path() << "\n" << context(r);
    const std::regex shot_line(R"(shot (\S+))");
    std::smatch shot;
    for (auto it = script.cbegin(); std::regex_search(it, script.cend(), shot, shot_line); it = shot[0].second)
      EXPECT_TRUE(E2e::png_size(s.path(shot[1].str()))) << shot[1];
  }
}

// A library whose root holds a viewlist, unfolded so that its row shows, written as the program
// would have left it.
void write_library(const E2e::session& s, const std::string& root, const std::string& viewlist) {
  ::setenv("XDG_DATA_HOME", s.path("data").c_str(), 1);
  Storage::init();
  Library::library lib;
  auto views = Library::make_views_for(lib, root);
  views->fold = false;
  auto list = Data::make_dir(viewlist, root, 1, Library::make_views_for(lib, viewlist));
  auto dir = Data::make_dir(root, std::string(), 0, views);
  using dirs = std::vector<std::shared_ptr<Data::dir>>;
  dir->set_children(std::make_shared<const dirs>(dirs{list}));
  Library::root(lib)->set_children(std::make_shared<const dirs>(dirs{dir}));
  lib.scan.dirty = true;
  Library::save_db(lib);
  Library::save_browser(lib);
}

TEST_F(EndToEnd, CurrentViewlistThatCannotBeReadStillStarts) {
  std::string root = s.music("");
  std::string viewlist = s.music("gone.m3v");
  write_library(s, root, viewlist);
  s.write(s.data("state.conf"), "{library = {browser_current = " + Text::print(Text::String{viewlist}) + "}}");
  E2e::result r = s.run({}, "3 close\n");
  EXPECT_EQ(r.code, 0) << context(r);
  EXPECT_EQ(sections(), all_sections);
  std::string log = error_log();
  EXPECT_EQ(log.find("internal"), std::string::npos) << log;
  // The viewlist was made current: its file was looked for.
  EXPECT_NE(log.find("gone.m3v"), std::string::npos) << log;
}

// A queue of two WAVs with the playlist open: Space plays it, the second follows the first, and
// Ctrl+Q ends the program with the second as the current track.
TEST_F(EndToEnd, SpacePlaysTheQueueOnAndCommandQQuits) {
  const std::string a = s.write_wav("a.wav", 0.5);
  const std::string b = s.write_wav("b.wav", 3.0);
  s.write(s.data("playlist.m3u"), "#EXTM3U\n" + a + "\n" + b + "\n");
  s.write(s.data("state.conf"), "{layout = {play_open = true}}");
  E2e::result r = s.run({}, "3 key Space\n20 shot playing.png\n100 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(r.code, 0) << context(r);
  const std::string state = E2e::session::read(s.data("state.conf")).value_or("");
  const Text::fields top = Text::Parse::entries(Text::parse(state));
  const Text::value* control = Text::Parse::find(top, "control");
  ASSERT_NE(control, nullptr) << state;
  const Text::fields keys = Text::Parse::entries(*control);
  const Text::value* play = Text::Parse::find(keys, "play");
  ASSERT_NE(play, nullptr) << state;
  EXPECT_NE(Text::print(*play).find(Text::print(Text::String{b})), std::string::npos) << state;

  // The PLAYLIST lamp is lit green; the display is black.
  const std::optional<E2e::rgb> lamp = E2e::pixel(s.path("playing.png"), 333, 52);
  ASSERT_TRUE(lamp);
  EXPECT_GT(lamp->g, 150);
  EXPECT_GT(lamp->g, lamp->r + 50);
  EXPECT_GT(lamp->g, lamp->b + 50);
  const std::optional<E2e::rgb> display = E2e::pixel(s.path("playing.png"), 200, 80);
  ASSERT_TRUE(display);
  EXPECT_EQ(display->r + display->g + display->b, 0);
  EXPECT_EQ(error_log(), "");
}

// The main road: files named on the command line are queued and played, the queue survives the
// next start, a second launch appends while the first keeps playing, and a folder dropped on a
// row goes in before it.
TEST_F(EndToEnd, CommandLineQueuesAndPlaysAndDropsInsert) {
  const std::string a = s.write_wav("a.wav", 30.0);
  const std::string b = s.write_wav("b.wav", 1.0);
  const std::string c = s.write_wav("c.wav", 1.0);
  const std::string x = s.write_wav("drop/x.wav", 1.0);
  const std::string is_a = Text::print(Text::String{a});

  E2e::result r = s.run({"a.wav", "b.wav"}, "5 key Ctrl+P\n20 shot pane.png\n30 key Ctrl+Q\n400 close\n", s.music(""));
  ASSERT_EQ(r.code, 0) << context(r);
  EXPECT_EQ(queue(), (std::vector<std::string>{a, b}));
  EXPECT_NE(current().find(is_a), std::string::npos) << current();
  // The playlist pane under the control pane: the window grew, and the current row's number is
  // drawn in white on the black pane. The shot is written in the working folder.
  const std::string shot = s.music("pane.png");
  const auto size = E2e::png_size(shot);
  ASSERT_TRUE(size);
  EXPECT_GT(size->second, 300);
  bool lit = false;
  for (int px = 12; px < 40 && !lit; ++px)
    for (int py = 172; py < 186 && !lit; ++py) {
      std::optional<E2e::rgb> p = E2e::pixel(shot, px, py);
      lit = p && p->r > 200 && p->g > 200 && p->b > 200;
    }
  EXPECT_TRUE(lit);

  // Restored, stopped on a; Space plays it; another launch appends c and a keeps playing.
  E2e::process p = s.start({}, "1 window\n3 key Space\n8 window\n");
  ASSERT_TRUE(s.wait_for_output(p, "window 8")) << context(s.wait(p));
  E2e::result second = s.run({"c.wav"}, "", s.music(""));
  EXPECT_EQ(second.code, 0) << context(second);
  auto deadline = std::chrono::steady_clock::now() + E2e::time_limit();
  while (queue().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(queue(), (std::vector<std::string>{a, b, c}));
  ::kill(p.pid, SIGTERM);
  E2e::result first = s.wait(p);
  EXPECT_EQ(first.code, 0) << context(first);
  EXPECT_NE(current().find(is_a), std::string::npos) << current();

  // A folder dropped on row 1 goes in before it (rows are 16 high from 170).
  E2e::result dropped = s.run({}, "5 drop 100 194 " + s.music("drop") + "\n10 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(dropped.code, 0) << context(dropped);
  EXPECT_EQ(queue(), (std::vector<std::string>{a, x, b, c}));
  EXPECT_EQ(error_log(), "");
}

// The queue's context menu and the edit keys: row 1 selected, a right-click on it and the menu's
// Delete remove that entry; Ctrl+Z brings it back; Ctrl+C then Ctrl+V duplicate the selected entry.
TEST_F(EndToEnd, ContextMenuRemovesAndEditKeysUndoAndDuplicate) {
  const std::string a = s.write_wav("a.wav", 30.0);
  const std::string b = s.write_wav("b.wav", 1.0);
  const std::string c = s.write_wav("c.wav", 1.0);
  // Rows are 16 high from 170: row 1 is under y 194.
  E2e::result r = s.run({"a.wav", "b.wav", "c.wav"}, "5 key Ctrl+P\n8 click left 100 194\n12 click right 100 194\n16 key Delete\n22 key Ctrl+Q\n400 close\n",
                        s.music(""));
  ASSERT_EQ(r.code, 0) << context(r);
  EXPECT_EQ(queue(), (std::vector<std::string>{a, c}));

  E2e::result again = s.run({},
                            "4 click left 100 194\n8 click right 100 194\n12 key Delete\n18 key Ctrl+Z\n24 click left 100 194\n28 key Ctrl+C\n"
                            "32 key Ctrl+V\n36 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(again.code, 0) << context(again);
  EXPECT_EQ(queue(), (std::vector<std::string>{a, c, c}));
  EXPECT_EQ(error_log(), "");
}

}  // namespace

namespace {

// The library pane: a music folder dropped on the tree becomes a root and is scanned, a click on
// its row makes it current, and the next start restores both.
TEST_F(EndToEnd, DroppedFolderBecomesARootAndStaysCurrent) {
  s.write_wav("album/a.wav", 0.5);
  const std::string music = s.music("");
  s.write(s.data("state.conf"), "{layout = {lib_open = true}}");
  auto current = [&] {
    const std::string state = E2e::session::read(s.data("state.conf")).value_or("");
    const Text::fields top = Text::Parse::entries(Text::parse(state));
    const Text::value* library = Text::Parse::find(top, "library");
    if (!library) return std::string();
    const Text::fields keys = Text::Parse::entries(*library);
    const Text::value* cur = Text::Parse::find(keys, "browser_current");
    return cur ? Text::print(*cur) : std::string();
  };
  // Below the last row, then on the new root's row (the second).
  E2e::result r = s.run({}, "5 drop 60 120 " + music + "\n80 click left 60 97\n120 close\n");
  ASSERT_EQ(r.code, 0) << context(r);
  const std::string root = music.ends_with("/") ? music : music + "/";
  EXPECT_NE(current().find(Text::print(Text::String{root})), std::string::npos) << current();
  EXPECT_EQ(error_log(), "");

  E2e::result again = s.run({}, "5 close\n");
  ASSERT_EQ(again.code, 0) << context(again);
  EXPECT_NE(current().find(Text::print(Text::String{root})), std::string::npos) << current();
  const std::string bin = E2e::session::read(s.data("library.bin")).value_or("");
  EXPECT_NE(bin.find(root), std::string::npos);
}

}  // namespace

namespace {

// One scripted road through the browser, the views, the play queue and the control pane: a root
// of three albums dropped on the tree and made current, the albums pane switched on, an album
// double-clicked (queued and played), another triple-clicked (the queue replaced, its first
// track playing), and a track queued from its row's context menu.
TEST_F(EndToEnd, LibraryViewsQueueAlbumsAndTracks) {
  const std::string data = VESK_TEST_DATA;
  fs::create_directories(s.music("A1"));
  fs::create_directories(s.music("A2"));
  fs::create_directories(s.music("A3"));
  // Untagged WAVs make one album; two tagged MP3s one album each.
  fs::copy_file(data + "/wav_u8_mono.wav", s.music("A1/x.wav"));
  fs::copy_file(data + "/wav_pcm16_stereo.wav", s.music("A1/y.wav"));
  fs::copy_file(data + "/mp3_id3v1_only.mp3", s.music("A2/a.mp3"));
  fs::copy_file(data + "/mp3_vbr_v4_id3v24_utf8.mp3", s.music("A3/b.mp3"));
  const std::string x = s.music("A1/x.wav"), y = s.music("A1/y.wav"), a = s.music("A2/a.mp3"), b = s.music("A3/b.mp3");
  // The library opens right of the control pane: the tree at x 360, the views from x 510, the
  // albums pane's rows from y 26 (16 high), the tracks pane under it from y 126. The scan of the
  // new root has well ended when the album is double-clicked. The dropped root is current at
  // once; "All" and the root again refill the panes with what the scan found.
  E2e::result r = s.run({}, "3 key Ctrl+L\n6 key Ctrl+P\n12 drop 420 120 " + s.music("") +
                                "\n55 click left 420 81\n60 click left 420 97\n70 click left 448 24\n150 double 710 34\n170 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(r.code, 0) << context(r);
  EXPECT_EQ(queue(), (std::vector<std::string>{a}));
  EXPECT_NE(current().find(Text::print(Text::String{a})), std::string::npos) << current();

  // The albums pane stays on: the folder's views were saved as its own.
  E2e::result triple = s.run({}, "20 double 710 50\n24 click left 710 50\n40 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(triple.code, 0) << context(triple);
  EXPECT_EQ(queue(), (std::vector<std::string>{x, y}));
  EXPECT_NE(current().find(Text::print(Text::String{x})), std::string::npos) << current();

  // The list menu of a selected track row, kept inside the window: its last entry, "Queue to
  // Playlist...", is the bottom line.
  E2e::result menu =
      s.run({}, "20 click left 710 134\n26 click right 710 134\n32 click left 700 347\n46 key Ctrl+Q\n400 close\n");
  ASSERT_EQ(menu.code, 0) << context(menu);
  const std::vector<std::string> after = queue();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), (std::vector<std::string>{x, y}));
  EXPECT_TRUE(after[2] == x || after[2] == y || after[2] == a || after[2] == b) << after[2];
  EXPECT_EQ(error_log(), "");
}

}  // namespace
