/*
 * Exercises the player's main-program functions one by one: command-line parsing, handing paths
 * from a new launch to a running one, window and pane arithmetic, the memory report, recovery from
 * a failed load, the mailbox and the exit. In the hand-off tests text travels through a queue file
 * in the data folder: one side appends, the other takes the text and leaves the file empty. A lock
 * on that folder tells a launch whether another instance is alive, so the fixture gives the lock
 * back after each test. The load-check hook and the exit handler are process-wide, so they are
 * reset afterwards or set in a child process.
 */
#include "main.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "app_env.hpp"
#include "m3u.hpp"
#include "storage.hpp"

namespace {

using namespace std::chrono_literals;
using Geometry::side;

// The search resumes one character after each hit, not after its end, so overlapping matches
// count: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
  return n;
}

// =============================================================================================
// Command line

TEST(MainCommandLine, OptionsAndPaths) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    bool dperf;
    std::vector<std::string> paths;
    std::string error;
  };
  // The first decisive option ends the parse. "--help" before "--bogus" gives help and no error,
  // while the reverse order gives the error and no help. A lone "-" is an unknown option, not a
  // path, and "#1 hit.mp3" shows that a leading '#' means nothing here.
  const Case cases[] = {
      {{}, false, false, {}, ""},
      {{"a.mp3", "dir/", "#1 hit.mp3"}, false, false, {"a.mp3", "dir/", "#1 hit.mp3"}, ""},
      {{"--dperf", "x.flac"}, false, true, {"x.flac"}, ""},
      {{"-help"}, true, false, {}, ""},
      {{"x", "--help", "--bogus"}, true, false, {"x"}, ""},
      {{"--bogus", "--help"}, false, false, {}, "unknown option '--bogus'"},
      {{"-"}, false, false, {}, "unknown option '-'"},
      {{"-dperf"}, false, false, {}, "unknown option '-dperf'"},
  };
  for (const Case& c : cases) {
    Main::command_line got = Main::parse_command_line(c.args);
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(got.help, c.help) << args;
    EXPECT_EQ(got.dperf, c.dperf) << args;
    EXPECT_EQ(got.paths, c.paths) << args;
    EXPECT_EQ(got.error, c.error) << args;
  }
  EXPECT_NE(Main::usage().find("--dperf  Log times"), std::string::npos);
}

// =============================================================================================
// Hand-off

TEST(MainHandoff, PathsArriveAbsoluteAndIntact) {
  std::vector<std::string> left_out;
  // Relative paths are joined to the given folder and "." and ".." are resolved in the text, so
  // "./a/../b.mp3" becomes "/home/u/music/b.mp3". The empty path is dropped without a report. A
  // path with a newline would be read back as two lines, so it goes to left_out instead.
  std::string text = Main::handoff_text(
      {"rel/c.wav", "#x.wav", "./a/../b.mp3", "/abs/../y.mp3", "", "bad\nname.mp3"}, "/home/u/music", &left_out);
  EXPECT_EQ(text, "/home/u/music/rel/c.wav\n/home/u/music/#x.wav\n/home/u/music/b.mp3\n/y.mp3\n");
  EXPECT_EQ(left_out, std::vector<std::string>{"/home/u/music/bad\nname.mp3"});
  // M3U treats a line that starts with '#' as a comment. "#x.wav" survives the round trip because
  // it is made absolute before it is written.
  EXPECT_EQ(Audio_file::M3u::parse(text),
            (std::vector<std::string>{"/home/u/music/rel/c.wav", "/home/u/music/#x.wav",
                                      "/home/u/music/b.mp3", "/y.mp3"}));
  // With no paths the text is still one newline, not an empty string, and the list of refused
  // paths may be null.
  EXPECT_EQ(Main::handoff_text({}, "/x", nullptr), "\n");
}

// Twenty threads append while this one keeps taking. Taking must read and empty the file as one
// step as far as the writers can tell: a line appended between a separate read and truncation
// would vanish.
TEST(HandoffThreads, RacingLaunchersAndTakerLoseNothing) {
  Test_support::Temp_dir dir;
  const std::string path = dir / "queue.m3u";
  constexpr int launchers = 20, lines_each = 5;
  // The threads spin on this flag until all of them have been created, so their appends overlap
  // instead of running one thread after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int l = 0; l < launchers; ++l)
    threads.emplace_back([&, l] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < lines_each; ++i)
        Main::append_queue(path, "/m/" + std::to_string(l) + "-" + std::to_string(i) + ".wav\n");
    });
  // Counts per path stand beside the total because the total alone could hide a lost line behind a
  // duplicate: 99 different lines with one taken twice also make 100.
  std::map<std::string, int> taken;
  std::size_t total = 0;
  go.store(true);
  // A lost line would keep the total below 100 for ever; the deadline turns that hang into a
  // failed expectation.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (total < launchers * lines_each && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& p : Audio_file::M3u::parse(Main::take_queue(path))) {
      ++taken[p];
      ++total;
    }
  }
  for (auto& t : threads) t.join();
  // After the joins nobody can append, so one last take collects what is left if the loop stopped
  // at its deadline, and would also reveal extra lines that came after the hundredth.
  for (const std::string& p : Audio_file::M3u::parse(Main::take_queue(path))) {
    ++taken[p];
    ++total;
  }
  EXPECT_EQ(total, std::size_t{launchers * lines_each});
  EXPECT_EQ(taken.size(), std::size_t{launchers * lines_each});
  for (const auto& [p, n] : taken) EXPECT_EQ(n, 1) << p;
  // Taking leaves an empty file in place and does not delete it; file_size would throw if the file
  // were gone.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

class MainHandoffData : public ::testing::Test {
 protected:
  // Declared before the queue path, so the home is set up by the time data() is asked for the path
  // inside it.
  App_env::home home;
  std::string queue = App_env::home::data("queue.m3u");
  // A launch that ends in Start may leave this process holding the instance lock, and the next
  // test must not begin with it held.
  void TearDown() override { Main::unlock_instance(); }
};

// A forked child plays the running instance. The launch must see the held lock, leave its text in
// the queue and return without the waiting step that the fallback uses.
TEST_F(MainHandoffData, LaunchAgainstAHeldLockEndsAtOnce) {
  const std::string folder = Storage::data_dir();
  // The ready pipe tells the parent that the lock is taken; the done pipe keeps the child alive,
  // and the lock with it, until the parent closes its write end.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child first closes its own copy of the write end of done, since its read would otherwise
  // never meet the end of the file. It leaves through _exit, so the test framework and the
  // destructors of objects copied by the fork do not run a second time.
  if (child == 0) {
    ::close(done[1]);
    ::close(ready[0]);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    ssize_t until_closed = ::read(done[0], &c, 1);  // the parent closes its end
    ::_exit(until_closed == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  // This blocks until the child has tried the lock. Should the child die first, the read returns
  // 0, because the parent has already closed its copy of the write end.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Main::hand_off("/m/a.wav\n", [] { ADD_FAILURE() << "waited"; }), Main::launch::Handed_over);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(App_env::home::read("queue.m3u"), "/m/a.wav\n");

  ::close(done[1]);
  ::close(ready[0]);
  // Once waitpid returns, the child's descriptors are closed and the kernel has dropped its flock,
  // so the next launch cannot race with a dying holder.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The lock died with its holder: this launch starts, and its text waits for its first frame.
  EXPECT_EQ(Main::hand_off("/m/b.wav\n"), Main::launch::Start);
  // Nobody polled in between, so the first launch's text is still there and the second is added
  // after it, not written over it.
  EXPECT_EQ(App_env::home::read("queue.m3u"), "/m/a.wav\n/m/b.wav\n");
  EXPECT_EQ(Main::lock_instance(Storage::data_dir()), Main::liveness::Held);
}

// The fallback decides by what happens to the file during its wait. Emptied means somebody took
// the text, so the launch is handed over; unchanged or gone means nobody listens, so it starts,
// and a vanished file is written again. A file that did not exist before the append has no reader,
// so there is no wait at all.
TEST_F(MainHandoffData, FallbackWatchesTheFileForASecond) {
  struct Case {
    const char* name;
    bool existed;
    // Runs in place of the one-second wait and plays what another process does to the file
    // meanwhile.
    std::function<void(const std::string&)> meanwhile;
    Main::launch want;
    const char* left;  // the file afterwards; nullptr: missing
  };
  const Case cases[] = {
      {"untouched", true, [](const std::string&) {}, Main::launch::Start, "/m/a.wav\n"},
      {"taken", true, [](const std::string& p) { Main::take_queue(p); }, Main::launch::Handed_over, ""},
      {"vanished", true, [](const std::string& p) { std::filesystem::remove(p); }, Main::launch::Start,
       "/m/a.wav\n"},
      {"new file", false, [](const std::string&) { ADD_FAILURE() << "waited"; }, Main::launch::Start,
       "/m/a.wav\n"},
  };
  for (const Case& c : cases) {
    // Every case starts from a file that holds the one appended text, whatever the case before it
    // left behind.
    std::filesystem::remove(queue);
    Main::append_queue(queue, "/m/a.wav\n");
    EXPECT_EQ(Main::hand_off_fallback(queue, "/m/a.wav\n", c.existed, [&] { c.meanwhile(queue); }), c.want)
        << c.name;
    EXPECT_EQ(App_env::home::read("queue.m3u"), c.left) << c.name;
  }
}

// A missing file is logged once per disappearance, not once per poll: the first poll makes the
// file again, so the following polls find it empty and stay quiet.
TEST_F(MainHandoffData, PollTakesTheTextAndRemakesAMissingFileLoggingOnce) {
  auto missing_lines = [] { return count(App_env::home::read("error.log"), "was missing"); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Main::poll_queue(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(queue));
  EXPECT_EQ(missing_lines(), 1u);

  Main::append_queue(queue, "/m/a.wav\n");
  EXPECT_EQ(Main::poll_queue(), "/m/a.wav\n");
  EXPECT_EQ(Main::poll_queue(), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(queue), 0u);

  // Removing the file a second time is a new disappearance, so the count of log lines goes from 1
  // to 2 and stays there on the second poll.
  std::filesystem::remove(queue);
  EXPECT_EQ(Main::poll_queue(), std::nullopt);
  EXPECT_EQ(Main::poll_queue(), std::nullopt);
  EXPECT_EQ(missing_lines(), 2u);
}

// A launch that cannot append to the file logs it and starts all the same; so does the
// fallback that finds the file gone and writes it again.
TEST_F(MainHandoffData, LaunchThatCannotWriteTheFileLogsAndStarts) {
  // A directory under the queue's name cannot be opened for appending, which makes the append fail
  // whatever the permissions are.
  std::filesystem::create_directory(queue);
  // Preset to the other outcome, so that Start can only have come from the call.
  Main::launch got = Main::launch::Handed_over;
  EXPECT_NO_THROW(got = Main::hand_off("/m/a.wav\n", [] { ADD_FAILURE() << "waited"; }));
  EXPECT_EQ(got, Main::launch::Start);
  EXPECT_EQ(count(App_env::home::read("error.log"), "while appending to queue.m3u"), 1u);

  // The fallback finds no file after its second (a link to nowhere stats as none) and cannot
  // make it again.
  std::filesystem::remove(queue);
  // The link's target lies in a folder that does not exist, so creating the file through the link
  // fails as well.
  auto to_nowhere = [&] { std::filesystem::create_symlink(home.path("no-such-folder/queue.m3u"), queue); };
  got = Main::launch::Handed_over;
  EXPECT_NO_THROW(got = Main::hand_off_fallback(queue, "/m/a.wav\n", true, to_nowhere));
  EXPECT_EQ(got, Main::launch::Start);
  EXPECT_EQ(count(App_env::home::read("error.log"), "while appending to queue.m3u"), 2u);
  std::filesystem::remove(queue);
}

// At exit, text that arrived after the last poll must outlive the process, so a file with content
// stays and an empty one is deleted.
TEST_F(MainHandoffData, ExitDeletesOnlyAnEmptyFile) {
  Main::release_queue(queue);  // none: nothing to do, nothing to report
  EXPECT_EQ(App_env::home::read("error.log"), "");
  Main::append_queue(queue, "/m/late.wav\n");
  Main::release_queue(queue);
  EXPECT_EQ(App_env::home::read("queue.m3u"), "/m/late.wav\n");
  Main::take_queue(queue);
  Main::release_queue(queue);
  EXPECT_FALSE(std::filesystem::exists(queue));
}

// =============================================================================================
// Frame rules

TEST(MainFrame, ControlPaneKeepsItsPlace) {
  // Only one combination matters: open with side::Left. Entering it shifts by minus the width now,
  // -700; leaving it, by closing or by changing sides, shifts by the width at the frame's start,
  // 500. Any other change gives 0.
  struct Case {
    bool left_before;
    side side_before;
    bool left_now;
    side side_now;
    int dx;
  };
  // Widths: 500 at the frame's start, 700 now.
  const Case cases[] = {
      {true, side::Right, true, side::Left, -700},  {true, side::Left, true, side::Right, 500},
      {true, side::Left, false, side::Left, 500},   {true, side::Left, false, side::Right, 500},
      {false, side::Left, true, side::Left, -700},  {false, side::Right, true, side::Left, -700},
      {true, side::Left, true, side::Left, 0},      {true, side::Right, true, side::Right, 0},
      {true, side::Right, false, side::Right, 0},   {true, side::Right, false, side::Left, 0},
      {false, side::Left, true, side::Right, 0},    {false, side::Left, false, side::Left, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Main::control_dx(c.left_before, c.side_before, 500, c.left_now, c.side_now, 700), c.dx)
        << c.left_before << static_cast<int>(c.side_before) << c.left_now << static_cast<int>(c.side_now);
}

// The closed window is 360 by 160. The left pane adds its 600 to the width, the play pane its 200
// to the height. The bar's 25 counts only when the left pane is open alone: 160 + 25 = 185.
TEST(MainFrame, WindowSizeRule) {
  struct Case {
    bool left;
    bool play;
    Api::point size;
  };
  const Case cases[] = {
      {false, false, {360, 160}},
      {true, false, {960, 185}},  // the bottom bar under the left pane
      {false, true, {360, 360}},
      {true, true, {960, 360}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Main::window_size(c.left, 600, c.play, 200, 25), c.size) << c.left << c.play;
}

// A closed pane pins its direction, with minimum equal to maximum. An open one raises the minimum
// by its own, 360 + 200 = 560 or 160 + 70 = 230, and -1 takes the place of a maximum.
TEST(MainFrame, ResizeLimits) {
  struct Case {
    bool left;
    bool play;
    Api::point min;
    Api::point max;
  };
  const Case cases[] = {
      {false, false, {360, 160}, {360, 160}},
      {true, false, {560, 160}, {-1, 160}},
      {false, true, {360, 230}, {360, -1}},
      {true, true, {560, 230}, {-1, -1}},
  };
  for (const Case& c : cases) {
    Main::frame_start f;
    f.left_open = c.left;
    f.play_open = c.play;
    EXPECT_EQ(Main::resize_limits(f, 200, 70), std::make_pair(c.min, c.max)) << c.left << c.play;
  }
}

TEST(MainFrame, KeyPairsAndPopupSize) {
  EXPECT_EQ(Main::key_delta(false, false), 0);
  EXPECT_EQ(Main::key_delta(true, false), 1);
  EXPECT_EQ(Main::key_delta(false, true), -1);
  EXPECT_EQ(Main::key_delta(true, true), 0);
  struct Case {
    int size;
    int delta;
    int want;
  };
  // A step is 100 and the result is held between 100 and 1000, so 950 goes to 1000 and not to
  // 1050.
  const Case cases[] = {{500, 1, 600}, {500, -1, 400}, {1000, 1, 1000}, {100, -1, 100}, {950, 1, 1000}, {500, 0, 500}};
  for (const Case& c : cases) EXPECT_EQ(Main::step_popup_size(c.size, c.delta), c.want) << c.size << c.delta;
}

TEST(MainFrame, TakenWindowSizeKeepsThePanesMinimums) {
  Ui::t ui;
  Geometry::t g = Geometry::make(ui);
  g.play_open = g.lib_open = true;
  Main::frame_start f = Main::read_frame_start(g);
  ASSERT_TRUE(f.left_open && f.play_open);
  // The window is smaller than the closed 360 by 160, so what remains for the panes is negative
  // and both fall back to their minimums.
  Main::take_window_size(g, f, {300, 120});
  EXPECT_EQ(g.lib_width, Geometry::library_min(g));
  EXPECT_EQ(g.play_height, Geometry::playlist_min(g));
  EXPECT_GE(g.browser_width, 0);
  // The panes get what the fixed part leaves: 1000 - 360 = 640 and 500 - 160 = 340.
  Main::take_window_size(g, f, {1000, 500});
  EXPECT_EQ(g.lib_width, 640);
  EXPECT_EQ(g.play_height, 340);
  // Panes that are not shown keep their sizes.
  Main::take_window_size(g, Main::frame_start{}, {300, 120});
  EXPECT_EQ(g.lib_width, 640);
  EXPECT_EQ(g.play_height, 340);
}

// =============================================================================================
// Memory

TEST(MainMemory, ReportLine) {
  struct Case {
    long long n;
    const char* grouped;
  };
  const Case cases[] = {{0, "0"}, {999, "999"}, {1000, "1_000"}, {123456, "123_456"}, {1234567, "1_234_567"},
                        {-1234, "-1_234"}};
  for (const Case& c : cases) EXPECT_EQ(Main::group_digits(c.n), c.grouped);
  // The figures go in as bytes and are printed as words of eight bytes, hence the factor 8.
  Main::memory_stats m{8 * 1234567LL, 8 * 2000000LL, 0};
  EXPECT_EQ(Main::memory_line(10.5, m, 3),
            "[0:10] GC memory 1_234_567 live, 2_000_000 total, 0 collections, 3 compactions");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hour appears only when there is one, and
  // the fraction in 10.5 above is cut off.
  EXPECT_EQ(Main::memory_line(3725.0, {}, 0), "[1:02:05] GC memory 0 live, 0 total, 0 collections, 0 compactions");
}

TEST(HousekeepingThreads, CompactsOnlyWhenMoreIsFreeThanUsed) {
  // The counter belongs to the whole process, so the test compares with its value at the start.
  // Equal amounts, 100 and 100, do not compact yet: the comparison is strict.
  long long before = Main::compactions();
  EXPECT_FALSE(Main::compact_if_loose({100, 200, 100}));
  EXPECT_EQ(Main::compactions(), before);
  EXPECT_TRUE(Main::compact_if_loose({100, 300, 101}));
  EXPECT_EQ(Main::compactions(), before + 1);

  // The hour's wait ends when asked; the thread does its one round and is done.
  Main::start_housekeeping(1h);
  Main::wake_housekeeping();
  // The thread's own round may or may not compact again, so the count has only a lower bound.
  EXPECT_GE(Main::compactions(), before + 1);
}

// =============================================================================================
// State: the fresh start after a failed load, and the mailbox

class MainState : public ::testing::Test {
 protected:
  App_env::home home;
  // The hook is global; clearing it here also covers a test that stops early at a failed
  // assertion.
  void TearDown() override { State::extra_check = nullptr; }

  std::unique_ptr<State::state> make() { return State::make(App_env::ui(), App_env::audio()); }
};

TEST_F(MainState, FreshStateKeepsTheUsersFiles) {
  const std::vector<std::string> files{"state.conf", "playlist.m3u", "browser.conf", "library.bin"};
  {
    // The first state exists only to write the four files and is gone, with its scope, before the
    // second one loads them.
    auto earlier = make();
    std::string root = home.path("music/");
    auto dir = Data::make_dir(root, std::string(), 0, Library::make_views_for(earlier->library, root));
    Library::root(earlier->library)->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(
        std::vector<std::shared_ptr<Data::dir>>{dir}));
    earlier->library.scan.dirty = true;
    Playlist::insert(earlier->playlist, 0, {Data::make_track(home.path("music/a.wav"))});
    State::save(*earlier);
  }
  std::map<std::string, std::string> users;
  for (const auto& f : files) {
    users[f] = App_env::home::read(f);
    // An empty copy would let the comparisons below pass without proving anything.
    ASSERT_FALSE(users[f].empty()) << f;
  }

  auto st = make();
  // The files are sound; the throwing check alone makes the load fail. It is cleared again before
  // the fresh state is made.
  State::extra_check = [](State::state&) -> std::vector<std::string> { throw std::logic_error("inconsistent"); };
  EXPECT_FALSE(State::load(*st).first);
  State::extra_check = nullptr;
  st = Main::fresh_state(std::move(st), App_env::ui(), App_env::audio());

  EXPECT_EQ(Playlist::length(st->playlist), 0);
  EXPECT_EQ(count(App_env::home::read("error.log"), "starting from a fresh state"), 1u);
  State::save(*st);  // as the exit does
  // Each file must have a ".bad" copy with the user's content. The originals must also survive the
  // save of an empty state, except state.conf, which that save may rewrite.
  for (const auto& f : files) {
    EXPECT_EQ(App_env::home::read(f + ".bad"), users[f]) << f;
    if (f != "state.conf") {
      EXPECT_EQ(App_env::home::read(f), users[f]) << f;
    }
  }

  // Once the fresh state holds a track of its own, its play queue is saved again.
  Playlist::insert(st->playlist, 0, {Data::make_track(home.path("music/b.wav"))});
  State::save(*st);
  EXPECT_NE(App_env::home::read("playlist.m3u").find("b.wav"), std::string::npos);
  EXPECT_EQ(App_env::home::read("playlist.m3u").find("a.wav"), std::string::npos);
}

TEST(MailboxThreads, PostedWorkRunsOnTheMainThread) {
  App_env::home home;
  auto st = State::make(App_env::ui(), App_env::audio());
  const auto main_thread = std::this_thread::get_id();
  // Plain variables are enough although four threads post: the posted functions run inside
  // drain_mailbox, on the thread that calls it. A function run elsewhere would be caught by the
  // thread comparison.
  int ran = 0;
  bool elsewhere = false;
  std::vector<std::thread> jobs;
  for (int j = 0; j < 4; ++j)
    jobs.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        Main::post([&](State::state& s) {
          ++ran;
          elsewhere = elsewhere || std::this_thread::get_id() != main_thread || &s != st.get();
        });
    });
  // Joining before the drain puts all 4 * 50 = 200 functions in the mailbox, so a single drain
  // must run every one.
  for (auto& t : jobs) t.join();
  Main::drain_mailbox(*st);
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(elsewhere);
  // Mail posted by mail waits for the next frame.
  Main::post([&](State::state&) { Main::post([&](State::state&) { ran += 10; }); });
  // This drain runs the outer function, which posts the inner one. Leaving that for the next drain
  // keeps mail that posts mail from holding up a frame without end.
  Main::drain_mailbox(*st);
  EXPECT_EQ(ran, 200);
  Main::drain_mailbox(*st);
  EXPECT_EQ(ran, 210);
}

// =============================================================================================
// Exit

TEST(MainExitDeathTest, RunsTheHandlerOnceThenEnds) {
  // The exit happens in a child process, so neither the handler nor the exit touches this one. The
  // anchored pattern also proves a single run, as a second would print another line.
  EXPECT_EXIT(
      {
        Main::set_exit_handler([] { std::fputs("saved\n", stderr); });
        Main::exit(5);
      },
      ::testing::ExitedWithCode(5), "^saved\n$");
  // A handler that asks to exit again ends the process at once with that code.
  EXPECT_EXIT(
      {
        Main::set_exit_handler([] {
          std::fputs("saving\n", stderr);
          Main::exit(7);
        });
        Main::exit(0);
      },
      ::testing::ExitedWithCode(7), "^saving\n$");
}

}  // namespace
