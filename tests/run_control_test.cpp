// The control pane's commands on a real playback record and play queue, its display rules, its
// menus, the context-menu runner and the cover popup.
#include "run_control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "app_env.hpp"
#include "audio_files.hpp"
#include "layout.hpp"
#include "run_menu.hpp"

namespace {

using namespace std::chrono_literals;
using Control::control_status;
using Control::repeat;

using App_env::wait_for;

// Fixture for the tests that need a live application state. Each test gets a new state built on
// the Ui and audio from App_env, so whatever a test changes in those two has to be put back.
class RunControl : public ::testing::Test {
 protected:
  App_env::home home;
  std::unique_ptr<State::state> st;

  void SetUp() override { st = State::make(App_env::ui(), App_env::audio()); }
  // The track is ejected while the state still exists. After that the modal flag and any unread
  // scripted input are cleared, because both live outside the state and would otherwise reach the
  // next test.
  void TearDown() override {
    Control::eject(st->control);
    if (Ui::is_modal(App_env::ui())) Ui::nonmodal(App_env::ui());
    Api::Script::clear();
    st.reset();
  }

  Control::Control& c() { return st->control; }
  Playlist::playlist& pl() { return st->playlist; }
  std::optional<int> pos() { return pl().table.pos; }

  // A quiet mono tone of that many seconds.
  std::string wav(const std::string& name, double seconds) {
    const std::string path = home.path(name);
    // The frame count is seconds times 8000, so a 1-s file has 8000 frames. The ramp repeats every
    // 40 frames, which gives 200 Hz, and runs from -0.1 up to 0.095.
    Test_audio::write_float_wav(path, 8000, 1, static_cast<int>(seconds * 8000),
                                [](int f, int) { return 0.1f * static_cast<float>((f % 40) - 20) / 20.0f; });
    return path;
  }

  // Names: "a", "b", "c" are 1-s WAVs, "long" a 10-s one, "-" a separator, "m…" missing files.
  std::shared_ptr<Data::track> track(const std::string& name) {
    if (name == "-") return Data::make_separator();
    // The path is never written to disk, so loading it fails. This is how the tests get an entry
    // that counts as a track but cannot be played.
    if (name[0] == 'm') return std::make_shared<Data::track>(home.path(name + ".wav"));
    return std::make_shared<Data::track>(wav(name + ".wav", name == "long" ? 10.0 : 1.0));
  }

  // Replaces the whole queue and makes entry `at` current. With no `at` or an empty list there is
  // no jump, so the rows that start from an empty queue keep a position of nothing.
  void queue(const std::vector<std::string>& names, std::optional<int> at = 0) {
    std::vector<Playlist::entry> entries;
    for (const auto& n : names) entries.push_back(track(n));
    Playlist::remove_all(pl());
    Playlist::insert(pl(), 0, entries);
    if (at && !entries.empty()) Playlist::jump(pl(), *at);
  }

  // Puts the queue's current entry (or nothing) into the status.
  void status(control_status s) {
    // Each state is built on the one before it: the track is switched in for stopped, then played
    // for playing, then paused for paused. Ejected needs none of these steps and returns first.
    if (s == control_status::ejected) return Control::eject(c());
    // The control gets its own hold on the entry here, so a test can empty the queue afterwards
    // and still have a current track.
    Control::switch_(c(), Playlist::current(pl()));
    if (s == control_status::stopped) return;
    Control::play(c());
    // The engine reports paused only once something has played.
    if (!Control::silent(c())) {
      // A silent entry, such as a separator or a missing file, skips this wait because it has no
      // playback to wait for.
      EXPECT_TRUE(wait_for([&] { return Control::elapsed(c()) > 0.0; }));
    }
    if (s == control_status::paused) Control::pause(c());
  }

  // The commands decide by the snapshot they are given, so tests take a new one after each change
  // instead of keeping an old one.
  Run_control::snapshot snap() { return Run_control::take_snapshot(*st); }
  // Gives the file name without folder and extension, "a" for a.wav, and an empty string when no
  // track is current, as on a separator.
  std::string current_name() { return c().current ? std::filesystem::path(c().current->path.str()).stem().string() : ""; }

  // Runs the body as one complete Ui frame. Scripted input is taken up over such frames, so tests
  // that feed a click or key call this several times.
  void frame(const std::function<void()>& body) {
    Ui::t& ui = App_env::ui();
    Ui::start(ui);
    body();
    Ui::finish(ui, 0, {0, 0}, {-1, -1});
  }
};

// ---------------------------------------------------------------------------------------------
// Transport

TEST_F(RunControl, TransportCommands) {
  enum class cmd { next, prev, play, start_stop, eject, pause, stop };
  struct row {
    const char* name;
    std::vector<std::string> queue;
    // Queue position before the command; nothing leaves the queue without a current entry.
    std::optional<int> at;
    control_status from;
    repeat mode;
    cmd command;
    control_status to;
    // Queue position expected after the command, which is checked apart from the track held by the
    // control.
    std::optional<int> pos;
    std::string current;
  };
  // Next and Previous differ on separators: Next lands on one and plays silence, while Previous
  // walks past them to a track. Under repeat all, Previous from m2 finds nothing loadable in the
  // whole queue and ends on m2 again, still playing.
  const std::vector<row> rows{
      {"empty queue: Next does nothing", {}, {}, control_status::ejected, repeat::none, cmd::next, control_status::ejected, {}, ""},
      {"empty queue: Previous does nothing", {}, {}, control_status::ejected, repeat::all, cmd::prev, control_status::ejected, {}, ""},
      {"empty queue: Start/Stop does nothing", {}, {}, control_status::ejected, repeat::none, cmd::start_stop, control_status::ejected, {}, ""},
      {"empty queue: Play does nothing", {}, {}, control_status::ejected, repeat::none, cmd::play, control_status::ejected, {}, ""},
      {"Eject empties", {"a", "b"}, 1, control_status::playing, repeat::none, cmd::eject, control_status::ejected, {}, ""},
      {"last entry, no repeat: Next stops on it", {"a", "b"}, 1, control_status::playing, repeat::none, cmd::next, control_status::stopped, 1, "b"},
      {"first entry, no repeat: Previous stops on it", {"a", "b"}, 0, control_status::playing, repeat::none, cmd::prev, control_status::stopped, 0, "a"},
      {"repeat one wraps for Next", {"a", "b"}, 1, control_status::playing, repeat::one, cmd::next, control_status::playing, 0, "a"},
      {"Previous passes two separators", {"a", "-", "-", "b"}, 3, control_status::playing, repeat::none, cmd::prev, control_status::playing, 0, "a"},
      {"Previous over unplayable entries stops where it started", {"m1", "m2", "m3"}, 1, control_status::playing, repeat::all, cmd::prev, control_status::playing, 1, "m2"},
      {"Next onto a separator plays silence", {"a", "-", "b"}, 0, control_status::playing, repeat::none, cmd::next, control_status::playing, 1, ""},
      {"Play while stopped plays the queue's entry", {"a", "b"}, 1, control_status::stopped, repeat::none, cmd::play, control_status::playing, 1, "b"},
      {"Play while playing does nothing", {"a", "b"}, 0, control_status::playing, repeat::none, cmd::play, control_status::playing, 0, "a"},
      {"Start/Stop pauses", {"a"}, 0, control_status::playing, repeat::none, cmd::start_stop, control_status::paused, 0, "a"},
      {"Start/Stop resumes", {"a"}, 0, control_status::paused, repeat::none, cmd::start_stop, control_status::playing, 0, "a"},
      {"Start/Stop starts", {"a", "b"}, 1, control_status::ejected, repeat::none, cmd::start_stop, control_status::playing, 1, "b"},
      {"Pause on ejected does nothing", {}, {}, control_status::ejected, repeat::none, cmd::pause, control_status::ejected, {}, ""},
      {"Pause pauses", {"a"}, 0, control_status::playing, repeat::none, cmd::pause, control_status::paused, 0, "a"},
      {"Stop keeps the track", {"a"}, 0, control_status::paused, repeat::none, cmd::stop, control_status::stopped, 0, "a"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // All rows share one state, so each starts by dropping the track that the previous row left
    // behind.
    Control::eject(c());
    queue(r.queue, r.at);
    c().repeat = r.mode;
    status(r.from);
    // Taken once the queue, repeat mode and status are in place, because the command below judges
    // the situation by it.
    const Run_control::snapshot s = snap();
    switch (r.command) {
      case cmd::next: Run_control::skip(*st, s, 1); break;
      case cmd::prev: Run_control::skip(*st, s, -1); break;
      case cmd::play: Run_control::play(*st, s); break;
      case cmd::start_stop: Run_control::start_stop(*st, s); break;
      case cmd::eject: Run_control::eject(*st); break;
      // The last argument is the wanted state, not a toggle. Passing the opposite of the
      // snapshot's value asks a playing track to pause.
      case cmd::pause: Run_control::pause(*st, s, !s.paused); break;
      case cmd::stop: Run_control::stop(*st, s); break;
    }
    // Status, queue position and track name are checked separately, since a command could move the
    // queue without switching the track, or the reverse.
    EXPECT_EQ(Control::status(c()), r.to);
    EXPECT_EQ(pos(), r.pos);
    EXPECT_EQ(current_name(), r.current);
  }
}

TEST_F(RunControl, PlayReplaysTheCurrentTrackOfAnEmptyQueue) {
  queue({"a"});
  status(control_status::stopped);
  // Clears the queue after "a" has been switched in, so the control still holds a track that no
  // queue entry stands for. Play has to fall back on it.
  Playlist::remove_all(pl());
  Run_control::play(*st, snap());
  EXPECT_EQ(Control::status(c()), control_status::playing);
  EXPECT_EQ(current_name(), "a");
}

TEST_F(RunControl, ShuffledNextFollowsTheOrder) {
  queue({"a", "b", "c", "-", "-"});
  status(control_status::playing);
  Run_control::toggle_shuffle(*st, snap());
  ASSERT_TRUE(pl().shuffle);
  // A copy, so that the comparison at the end can show that moving on did not reshuffle the queue.
  const std::vector<int> order = pl().shuffle->order;
  EXPECT_EQ(order[0], 0);  // the playing entry stays first
  Run_control::skip(*st, snap(), 1);
  // order[1] may be any of the other four entries, including a separator. Both kinds are valid
  // here because Next also stops on separators.
  EXPECT_EQ(pos(), order[1]);
  EXPECT_EQ(pl().shuffle->order, order);
}

TEST_F(RunControl, PreviousInFrontOfThousandsOfMissingEntriesReturns) {
  std::vector<Playlist::entry> entries;
  // The 5000 entries share one path that does not exist, so each attempt to load one fails. The
  // only playable entry is the last, at index 5000.
  for (int i = 0; i < 5000; ++i) entries.push_back(std::make_shared<Data::track>(home.path("gone.wav")));
  entries.push_back(track("a"));
  Playlist::replace_all(pl(), entries);
  Playlist::jump(pl(), 5000);
  status(control_status::playing);
  Run_control::skip(*st, snap(), -1);
  // The walk back tries entry after entry down to index 0. Nothing lies before that one, so
  // playback stops there instead of going round the queue.
  EXPECT_EQ(pos(), 0);
  EXPECT_EQ(Control::status(c()), control_status::stopped);
}

TEST_F(RunControl, SeekStepsFromThePlayingPosition) {
  queue({"long"});
  // Paused, so the position cannot drift between a seek and the checks that follow it.
  status(control_status::paused);
  Control::seek(c(), 0.3);
  c().seek = 0.0;  // as after three seconds of playback from the start
  // The argument counts steps of 0.05 of the track. The step starts from the real position, 3 s of
  // 10 s or 0.3, and gives 0.35; starting from the stale field of 0.0 would give 0.05.
  Run_control::seek(*st, 1.0);
  EXPECT_NEAR(c().seek, 0.35, 1e-3);
  EXPECT_NEAR(Control::elapsed(c()), 3.5, 0.05);
  Run_control::seek(*st, 1.0);
  EXPECT_NEAR(c().seek, 0.40, 1e-3);  // two seeks add 0.10
  Control::seek(c(), 0.98);
  Run_control::seek(*st, 1.0);
  // 0.98 plus one step would be 1.03, so the result is held at the end of the track.
  EXPECT_EQ(c().seek, 1.0);
  // Zero steps leave the position where it is. The argument is a signed amount, not a target
  // position.
  Run_control::seek(*st, 0.0);
  EXPECT_EQ(c().seek, 1.0);
}

TEST_F(RunControl, LoopVolumeAndMute) {
  queue({"long"});
  status(control_status::paused);
  // Moves to a given second of the 10-s track and presses the loop command once. The command takes
  // its loop point from that position.
  auto loop_at = [&](double seconds) {
    Control::seek(c(), seconds / 10.0);
    Run_control::cycle_loop(*st);
  };
  loop_at(1.0);
  EXPECT_EQ(c().loop, Control::loop(Control::loop_a{1.0}));
  loop_at(2.0);
  EXPECT_EQ(c().loop, Control::loop(Control::loop_ab{1.0, 2.0}));
  loop_at(3.0);
  // The third press clears the loop, whatever the position. The next press, also at 3.0, therefore
  // sets a new start point.
  EXPECT_EQ(c().loop, Control::loop(Control::loop_none{}));
  loop_at(3.0);
  loop_at(0.5);  // before the start point: the start moves
  EXPECT_EQ(c().loop, Control::loop(Control::loop_a{0.5}));

  c().volume = 0.02;
  // Volume steps are 0.05 as well: 0.02 minus 0.05 would be below zero and is held at 0.0. From
  // there 2.5 steps give 0.125.
  Run_control::shift_volume(*st, -1.0);
  EXPECT_EQ(c().volume, 0.0);
  Run_control::shift_volume(*st, 2.5);
  EXPECT_NEAR(c().volume, 0.125, 1e-9);
  Run_control::toggle_mute(*st);
  EXPECT_TRUE(c().mute);
  // The modes run none, one, all and back to none, so two presses reach repeat all and the third
  // returns to none.
  Run_control::cycle_repeat(*st);
  Run_control::cycle_repeat(*st);
  EXPECT_EQ(c().repeat, repeat::all);
  Run_control::cycle_repeat(*st);
  EXPECT_EQ(c().repeat, repeat::none);
}

// ---------------------------------------------------------------------------------------------
// End of track

TEST_F(RunControl, EndOfTrackAdvances) {
  struct row {
    repeat mode;
    int at;
    std::optional<int> first, second;  // positions after one and two advances
    control_status after;              // status after the second
  };
  const std::vector<row> rows{
      {repeat::none, 0, 1, 2, control_status::playing},    // past the separator to the third
      {repeat::one, 0, 0, 0, control_status::playing},     // the same entry again
      {repeat::all, 0, 1, 2, control_status::playing},
      {repeat::none, 2, 2, 2, control_status::stopped},    // stops on the last
      {repeat::all, 2, 0, 1, control_status::playing},     // wraps
  };
  for (const row& r : rows) {
    // The trace number combines mode and start position. Positions here stay below ten, so no two
    // rows share a number.
    SCOPED_TRACE(static_cast<int>(r.mode) * 10 + r.at);
    queue({"a", "-", "c"}, r.at);
    c().repeat = r.mode;
    status(control_status::playing);
    // Saves waiting for the 1-s file to play out: 0.85 leaves 0.15 s.
    Control::seek(c(), 0.85);  // less than 0.2 s left
    Run_control::advance(*st, snap());
    EXPECT_EQ(pos(), r.first);
    // A track started by the first advance is at its beginning and has to be moved near its end
    // again. A separator is silent and passes without that, and a stopped control is left alone so
    // that the second advance meets it as it is.
    if (Control::status(c()) == control_status::playing && !Control::silent(c())) Control::seek(c(), 0.85);
    Run_control::advance(*st, snap());
    EXPECT_EQ(pos(), r.second);
    // In the row that stops on the last entry, the second advance meets a stopped control and must
    // change nothing.
    EXPECT_EQ(Control::status(c()), r.after);
  }
}

TEST_F(RunControl, EndOfTrackAfterAStallDoesNotReplay) {
  queue({"a", "b"});
  status(control_status::playing);
  Control::seek(c(), 0.6);
  // Lets the track run past its end with no advance in between. The position is then near the
  // start again, so the time left no longer shows that the track ended; the wrap count does.
  ASSERT_TRUE(wait_for([&] { return Control::wraps(c()) > 0; }));
  Run_control::advance(*st, snap());
  EXPECT_EQ(pos(), 1);
  EXPECT_EQ(current_name(), "b");
  Run_control::advance(*st, snap());  // b has just started: nothing moves
  EXPECT_EQ(pos(), 1);
}

// A damaged file whose decoding stops partway (noise in the middle of an MP3) ends there: the
// queue moves on to the next entry instead of standing still on a silent "playing" track.
TEST_F(RunControl, ATrackWhoseDecodingStopsEndsThereAndTheQueueMovesOn) {
  const std::string damaged = home.path("damaged.mp3");
  std::filesystem::copy_file(VESK_TEST_DATA "/engine/mp3_vbr_garbage_middle.mp3", damaged);
  Playlist::remove_all(pl());
  Playlist::insert(pl(), 0, {std::make_shared<Data::track>(damaged), track("b")});
  Playlist::jump(pl(), 0);
  status(control_status::playing);
  // The file loads, so this is not the missing-file case. The trouble shows only later, during
  // decoding.
  ASSERT_FALSE(Control::silent(c()));
  // The decoder reaches the noise in its own time, so advance is polled as the frames of a running
  // program would do, until the queue has moved.
  EXPECT_TRUE(wait_for([&] {
    Run_control::advance(*st, snap());
    return pos() == 1;
  }));
  EXPECT_EQ(current_name(), "b");
  EXPECT_EQ(Control::status(c()), control_status::playing);
}

// Files that load but whose decoding stops at once (a real MP3 whose frames after the first
// few are overwritten by noise) found nothing playable, like files that cannot be loaded: once
// a whole round found nothing the queue stops instead of moving on every frame forever.
TEST_F(RunControl, TracksWhoseDecodingStopsAtOnceStopTheQueueAfterARound) {
  // Builds a file that loads but yields next to nothing. The first 1200 bytes stay as they are so
  // that it is still recognized, and the rest becomes noise.
  auto dead = [&](const std::string& name) {
    std::ifstream in(VESK_TEST_DATA "/engine/mp3_ramp_44k.mp3", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed seed makes the noise the same in each run, so the decoder meets the same bytes
    // every time.
    std::minstd_rand noise(7);
    for (std::size_t i = 1200; i < bytes.size(); ++i) bytes[i] = static_cast<char>(noise() & 0xff);
    const std::string path = home.path(name + ".mp3");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a track refers to it.
    std::ofstream(path, std::ios::binary) << bytes;
    return std::make_shared<Data::track>(path);
  };
  struct row {
    repeat mode;
    int entries;
  };
  for (const row r : {row{repeat::all, 3}, row{repeat::one, 1}}) {
    SCOPED_TRACE(static_cast<int>(r.mode));
    std::vector<Playlist::entry> entries;
    for (int i = 0; i < r.entries; ++i) entries.push_back(dead("dead" + std::to_string(i)));
    Playlist::remove_all(pl());
    Playlist::insert(pl(), 0, entries);
    Playlist::jump(pl(), 0);
    c().repeat = r.mode;
    // Switched and played by hand, because status() waits for the elapsed time to grow and these
    // files may stop before it does.
    Control::switch_(c(), Playlist::current(pl()));
    Control::play(c());
    ASSERT_FALSE(Control::silent(c()));
    int moves = 0;
    EXPECT_TRUE(wait_for([&] {
      const std::optional<int> before = pos();
      Run_control::advance(*st, snap());
      if (pos() != before) ++moves;
      // The second condition ends the wait when the queue keeps circling, so a failure shows up as
      // a wrong status and move count.
      return Control::status(c()) != control_status::playing || moves > 2 * r.entries;
    }));
    EXPECT_EQ(Control::status(c()), control_status::stopped);
    // With three entries under repeat all the queue goes 0, 1, 2 and back to 0, which is three
    // moves, and stops there. Repeat one stays on its entry, so it stops without a move.
    EXPECT_EQ(moves, r.mode == repeat::one ? 0 : r.entries);
    EXPECT_EQ(pos(), 0);
  }
}

// A damaged file that played for a while before its decoder stopped is not "nothing playable":
// alone in the queue under repeat all it ends and starts over.
TEST_F(RunControl, ATrackThatPlayedAWhileBeforeItsDecodingStoppedStartsOverUnderRepeatAll) {
  const std::string damaged = home.path("damaged.mp3");
  std::filesystem::copy_file(VESK_TEST_DATA "/engine/mp3_vbr_garbage_middle.mp3", damaged);
  Playlist::remove_all(pl());
  Playlist::insert(pl(), 0, {std::make_shared<Data::track>(damaged)});
  Playlist::jump(pl(), 0);
  c().repeat = repeat::all;
  status(control_status::playing);
  // The value is present once the decoder has stopped early, and it tells how far playback had
  // come. That amount separates this track from one that gave nothing.
  ASSERT_TRUE(wait_for([&] { return Control::gave_up_after(c()).has_value(); }));
  EXPECT_GT(*Control::gave_up_after(c()), 0.5);
  Run_control::advance(*st, snap());
  EXPECT_EQ(Control::status(c()), control_status::playing);
  // Starting over has to clear the old value. If it stayed, the next advance would take the new
  // run as ended too.
  EXPECT_FALSE(Control::gave_up_after(c()).has_value());
  EXPECT_LT(Control::elapsed(c()), 0.5);
}

TEST_F(RunControl, UnplayableEntriesStopInsteadOfRetryingForever) {
  queue({"m1"});
  c().repeat = repeat::one;
  status(control_status::playing);
  ASSERT_TRUE(Control::silent(c()));
  // Repeat one would pick the same missing file again, so a single failed round is enough to stop.
  // The track stays current, which keeps its name available.
  Run_control::advance(*st, snap());
  EXPECT_EQ(Control::status(c()), control_status::stopped);
  EXPECT_EQ(current_name(), "m1");

  queue({"m1", "m2", "m3"});
  c().repeat = repeat::all;
  status(control_status::playing);
  // The first two advances reach m2 and m3 and keep the status at playing, since the round is not
  // finished yet.
  for (int i = 1; i <= 2; ++i) {
    Run_control::advance(*st, snap());
    EXPECT_EQ(pos(), i);
    EXPECT_EQ(Control::status(c()), control_status::playing);
  }
  // The third advance comes back to m1, where the round began. All three entries have failed by
  // then, so the queue stops at position 0.
  Run_control::advance(*st, snap());
  EXPECT_EQ(pos(), 0);
  EXPECT_EQ(Control::status(c()), control_status::stopped);
}

// ---------------------------------------------------------------------------------------------
// Display

TEST(RunControlDisplay, TimeDisplay) {
  using Control::timemode;
  struct row {
    bool paused;
    double now;
    timemode mode;
    double elapsed, remaining;
    std::string chars;
    bool colon;
  };
  // Minutes keep their last two digits, so 115:30 shows as 1530. Times are rounded, 59.5 s giving
  // 01:00, and a negative remainder shows as zero. While paused the digits and colon are shown at
  // 1.5 and blank at 2.5, but the sign stays.
  const std::vector<row> rows{
      {true, 1.5, timemode::elapsed, 83.0, 0.0, "+0123", true},
      {true, 2.5, timemode::elapsed, 83.0, 0.0, "+    ", false},
      {false, 2.5, timemode::elapsed, 83.4, 0.0, "+0123", true},
      {false, 0.0, timemode::remaining, 0.0, 115 * 60 + 30, "-1530", true},
      {false, 0.0, timemode::remaining, 0.0, 75 * 60 + 30, "-7530", true},
      {false, 0.0, timemode::elapsed, 59.5, 0.0, "+0100", true},
      {false, 0.0, timemode::remaining, 0.0, -3.0, "-0000", true},
      {false, 0.0, timemode::elapsed, 0.0, 0.0, "+0000", true},
  };
  for (const row& r : rows) {
    const Run_control::lcd_text t = Run_control::lcd_chars(r.paused, r.now, r.mode, r.elapsed, r.remaining);
    EXPECT_EQ(std::string(t.chars.begin(), t.chars.end()), r.chars) << r.chars;
    EXPECT_EQ(t.colon, r.colon) << r.chars;
  }
}

TEST(RunControlDisplay, InformationLine) {
  struct row {
    std::string path;
    double bitrate;
    int rate, channels;
    std::string line;
  };
  // The bit figure is the bitrate divided by rate times channels: 320000 / (44100 * 2) is 3.6, and
  // 1411200 / 88200 is exactly 16, shown without a decimal. With a rate of zero there is nothing
  // to divide by, so a question mark stands in.
  const std::vector<row> rows{
      {"/m/x.mp3", 320000, 44100, 2, "MP3  320 KBPS  44.1 KHZ  3.6 BIT  STEREO"},
      {"/m/x.wav", 1411200, 44100, 2, "WAV  1411 KBPS  44.1 KHZ  16 BIT  STEREO"},
      {"/m/noext", 128000, 48000, 1, "???  128 KBPS  48.0 KHZ  2.7 BIT  MONO"},
      {"/m/x.flac", 3000000, 48000, 6, "FLAC  3000 KBPS  48.0 KHZ  10.4 BIT  6 CHAN"},
      {"/m/x.mod", 0, 0, 0, "MOD  0 KBPS  0.0 KHZ  ? BIT  0 CHAN"},
  };
  for (const row& r : rows) EXPECT_EQ(Run_control::info_line(r.path, r.bitrate, r.rate, r.channels), r.line);
}

TEST(RunControlDisplay, SpectrumBars) {
  // The first result is the first argument divided by the second, rounded down: 300 / 12 is 25,
  // 300 / 64 is 4 and 300 / 8 is 37.
  EXPECT_EQ(Run_control::bar_geometry(300, 12), (Run_control::bars{25, 3}));
  EXPECT_EQ(Run_control::bar_geometry(300, 64), (Run_control::bars{4, 1}));
  EXPECT_EQ(Run_control::bar_geometry(300, 8), (Run_control::bars{37, 2}));
}

TEST(RunControlDisplay, Helpers) {
  // Minutes do not carry over into hours, and the fraction of a second is cut off. 59.9 therefore
  // gives 0:59, where the large time display would round up to a minute.
  EXPECT_EQ(Run_control::fmt_time(4530.0), "75:30");
  EXPECT_EQ(Run_control::fmt_time(59.9), "0:59");
  // The flag tells what the command will do, not what is visible now: true offers to show the
  // thing, false to hide it.
  EXPECT_EQ(Run_control::show("FPS", true), "Show FPS");
  EXPECT_EQ(Run_control::show("FPS", false), "Hide FPS");
  EXPECT_EQ(Run_control::float_of_bool(true), 1.0);
  // Follows the sizes upwards from 100, each step starting from the last result. The loop caps the
  // values at 1024 itself.
  std::vector<int> up{100};
  while (up.back() < 1024) up.push_back(std::min(1024, Run_control::inc(1, up.back())));
  EXPECT_EQ(up[1], 108);
  // Six steps of 8 lead from 100 to 148. From there the step is 16, which gives 164.
  EXPECT_EQ(up[6], 148);
  EXPECT_EQ(up[7], 164);
  EXPECT_EQ(Run_control::inc(-1, 100), 92);
  // Steps are smaller for small sizes: 60 goes down by 4, while 100 goes down by 8.
  EXPECT_EQ(Run_control::inc(-1, 60), 56);
}

// ---------------------------------------------------------------------------------------------
// Window and display commands

TEST(RunControlWindow, LibrarySide) {
  using Geometry::side;
  struct row {
    side from;
    // px is the left edge of the control pane, min_x the left edge of the screen and max_w the
    // screen's width.
    int px, min_x, max_w;
    side to;
  };
  // Touching an edge already counts as having no room: 664 plus the pane's 360 is exactly 1024. On
  // the second screen the right edge is 1024 + 1280, so a pane at 1024 has room on its right.
  const std::vector<row> rows{
      {side::Left, 0, 0, 1024, side::Right},      // at the left edge
      {side::Left, 300, 0, 1024, side::Left},
      {side::Right, 664, 0, 1024, side::Left},    // the control pane touches the right edge
      {side::Right, 300, 0, 1024, side::Right},
      {side::Left, 1024, 1024, 1280, side::Right},  // a second screen's left edge
      {side::Left, 1024, 0, 1024, side::Left},    // no room either way: right, then left again
  };
  for (const row& r : rows) EXPECT_EQ(Run_control::library_side(r.from, r.px, 360, r.min_x, r.max_w), r.to) << r.px;
}

TEST_F(RunControl, SizesAndDeferredToggles) {
  Geometry::t& g = st->geometry;
  g.text_size = 64;
  // 64 is the largest text size, so a step up is refused while a step down still works.
  EXPECT_FALSE(Run_control::resize_text_avail(*st, 1));
  Run_control::resize_text(*st, -1);
  EXPECT_EQ(g.text_size, 63);
  g.text_pad_x = 3;
  g.text_pad_y = 1;
  Run_control::resize_pad(*st, 1);
  // The padding command changes the vertical value and leaves the horizontal one alone.
  EXPECT_EQ(g.text_pad_y, 2);
  EXPECT_EQ(g.text_pad_x, 3);
  g.popup_size = 950;
  EXPECT_TRUE(Run_control::resize_popup_avail(*st, 1));
  Run_control::resize_popup(*st, 1);
  EXPECT_EQ(g.popup_size, 1000);
  EXPECT_FALSE(Run_control::resize_popup_avail(*st, 1));

  EXPECT_FALSE(Run_control::resize_grid_avail(*st, 1));  // no current folder
  // One list is shown as a table and the other as a grid, so the test can tell which of the two
  // cover sizes the command picks.
  auto dir = std::make_shared<Data::dir>(home.path("music") + "/", std::nullopt, 0, Library::make_views());
  dir->views()->albums.shown = Library::display::Table;
  dir->views()->tracks.shown = Library::display::Grid;
  st->library.current = dir;
  g.album_grid = 100;
  g.track_grid = 100;
  Run_control::resize_grid(*st, 1);
  // Only the tracks are shown as a grid, so only their cover size moves, by the step of 8 used at
  // 100.
  EXPECT_EQ(g.track_grid, 108);
  EXPECT_EQ(g.album_grid, 100);
  g.track_grid = 1020;
  Run_control::resize_grid(*st, 1);
  // A full step from 1020 would pass the limit, so the size is cut to 1024, and from there no
  // further increase is offered.
  EXPECT_EQ(g.track_grid, 1024);
  EXPECT_FALSE(Run_control::resize_grid_avail(*st, 1));
  dir->views()->tracks.shown = Library::display::Table;
  // With both lists shown as tables there is no grid to resize, so even a decrease is unavailable.
  EXPECT_FALSE(Run_control::resize_grid_avail(*st, -1));
  st->library.current = nullptr;

  const int palettes = Ui::num_palette(g.ui);
  // The palette belongs to the Ui and not to this test's state, so it is remembered here and put
  // back after the wrap checks in both directions.
  const int palette = Ui::get_palette(g.ui);
  Ui::set_palette(g.ui, palettes - 1);
  Run_control::cycle_color(*st, 1);
  EXPECT_EQ(Ui::get_palette(g.ui), 0);
  Run_control::cycle_color(*st, -1);
  EXPECT_EQ(Ui::get_palette(g.ui), palettes - 1);
  Ui::set_palette(g.ui, palette);

  c().visual = Control::visual::oscilloscope;
  c().display = {0.5f};
  Run_control::cycle_visual(*st);
  EXPECT_EQ(c().visual, Control::visual::none);
  // The data of the old visual is dropped on the change, so the next one does not start from
  // values made for another kind of display.
  EXPECT_TRUE(c().display.empty());
  Run_control::cycle_visual(*st);
  EXPECT_EQ(c().visual, Control::visual::cover);

  // Pane changes wait for the end of the frame.
  g.play_open = false;
  g.lib_open = true;
  g.lib_side = Geometry::side::Left;
  Run_control::toggle_playlist(*st);
  Run_control::toggle_side(*st);
  Run_control::toggle_library(*st);
  EXPECT_FALSE(g.play_open);
  EXPECT_TRUE(g.lib_open);
  // Up to here the three commands have only been queued. This call carries them out, and the same
  // flags then read differently.
  State::run_deferred(*st);
  EXPECT_TRUE(g.play_open);
  EXPECT_EQ(g.lib_side, Geometry::side::Right);
  EXPECT_FALSE(g.lib_open);
  EXPECT_TRUE(pl().table.focus);  // the playlist takes the focus when the library closes
}

// Over real frames: a click on LIBRARY opens and closes the library; with Shift held it switches
// the side of an open library and leaves a closed one closed.
TEST_F(RunControl, ShiftClickOnLibrarySwitchesTheSideOnlyWhenOpen) {
  Geometry::t& g = st->geometry;
  const Api::window win = Ui::window(g.ui);
  const Api::point size = Api::Window::size(win);
  // Wide enough for the control pane and the library side by side, so the button can be reached
  // whichever side the library is on.
  Api::Window::set_size(win, Geometry::control_w(g) + g.lib_width, Geometry::control_h(g) + 40);
  // An empty frame after the resize, so that the new size has been through a frame before any
  // layout is read.
  frame([] {});
  auto run = [&] {
    Layout::control_pane(g);
    Run_control::run_toggle_panel(*st);
  };
  // The button moves with the library's side, so its place is read before each click.
  auto click = [&](bool shift) {
    Api::rect r;
    // This frame only lays out the pane and reads the button's place. The panel itself does not
    // run, so no command can be triggered while measuring.
    frame([&] {
      Layout::control_pane(g);
      r = Ui::widget(g.ui, Layout::shown_button_area(g, Layout::Member::library.slot)).first;
    });
    const std::string at = std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2);
    // A Shift chord whose key nothing here reads holds Shift over the press and the release.
    Api::Script::feed((shift ? "0 key Shift+F9\n" : "") + ("0 click left " + at + "\n"));
    // Key, press and release may be taken up in different frames, so several are run. Deferred
    // commands are carried out after each, because the library does not open, close or move before
    // that.
    for (int i = 0; i < 4; ++i) {
      frame(run);
      State::run_deferred(*st);
    }
  };
  using Geometry::side;

  g.lib_open = false;
  g.lib_side = side::Left;
  click(true);
  EXPECT_FALSE(g.lib_open);
  EXPECT_EQ(g.lib_side, side::Left);
  click(false);  // the same click without Shift reaches the button
  ASSERT_TRUE(g.lib_open);

  // Two rounds cover both directions, since the second starts from the side the first one switched
  // to.
  for (int i = 0; i < 2; ++i) {
    const side before = g.lib_side;
    click(true);
    EXPECT_TRUE(g.lib_open);
    EXPECT_NE(g.lib_side, before) << i;
  }
  click(false);
  EXPECT_FALSE(g.lib_open);

  // The window is shared with the other tests, so its former size is restored.
  Api::Window::set_size(win, size.x, size.y);
  frame([] {});
}

// ---------------------------------------------------------------------------------------------
// Menus

struct shown_item {
  std::string label;  // "-" for a separator
  std::string key;
  bool enabled = true;
  // Lets whole menus be compared in one EXPECT_EQ. The stream operator below makes a mismatch
  // readable in the test output.
  friend bool operator==(const shown_item&, const shown_item&) = default;
  friend std::ostream& operator<<(std::ostream& o, const shown_item& i) {
    return o << i.label << " [" << i.key << "] " << (i.enabled ? "on" : "off");
  }
};

// Reduces commands to what a user would see and leaves out their actions, which cannot be
// compared. Separators are reported as enabled, so they show up as true in the lists of flags.
std::vector<shown_item> shown(const std::vector<Menu::menu_command>& commands) {
  std::vector<shown_item> out;
  for (const auto& c : commands) {
    if (const auto* e = std::get_if<Ui::menu_entry>(&c.item))
      out.push_back({e->label, Ui::shortcut_label(e->key), e->enabled});
    else
      out.push_back({"-", "", true});
  }
  return out;
}

std::vector<std::string> labels(const std::vector<shown_item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}
std::vector<bool> enabled(const std::vector<shown_item>& items) {
  std::vector<bool> out;
  for (const auto& i : items) out.push_back(i.enabled);
  return out;
}

TEST_F(RunControl, ControlMenu) {
  // Nothing queued or current.
  std::vector<shown_item> m = shown(Run_control::control_menu(*st, snap()));
  // An assertion and not an expectation, because the checks below index into the list.
  ASSERT_EQ(m.size(), 18u);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"Start/Stop", "Play", "Unpause", "Stop", "Next", "Previous", "Eject",
                                                 "-", "Seek Backwards", "Seek Forwards", "-", "Shuffle On ",
                                                 "Repeat One", "Loop Start", "-", "Mute", "Volume Up",
                                                 "Volume Down"}));
  // Without a track the transport and seek entries are off, while settings such as shuffle,
  // repeat, loop, mute and volume can still be changed. The true values at 7, 10 and 14 are
  // separators.
  EXPECT_EQ(enabled(m), (std::vector<bool>{false, false, false, false, false, false, false, true, false, false, true,
                                           true, true, true, true, true, true, true}));
  EXPECT_EQ(m[0].key, Ui::shortcut_label(Layout::key_startstop));
  EXPECT_EQ(m[8].key, Ui::shortcut_label(Layout::key_rw));
  EXPECT_EQ(m[15].key, Ui::shortcut_label(Layout::key_mute));

  // Playing a queue of two.
  queue({"long", "a"});
  status(control_status::playing);
  m = shown(Run_control::control_menu(*st, snap()));
  EXPECT_EQ(m[2].label, "Pause");
  // Play is off while playing. Seek Backwards depends on whether the position has left zero, so
  // its expected value is worked out from the running track.
  EXPECT_EQ(enabled(m), (std::vector<bool>{true, false, true, true, true, true, true, true, c().seek > 0.0 || Control::elapsed(c()) > 0.0, true, true, true,
                                           true, true, true, true, true, true}));

  // Paused at the end, muted, full volume, shuffled, repeat one, loop start set.
  Control::pause(c());
  // The end position turns off Seek Forwards at index 9, and the full volume set below turns off
  // Volume Up at index 16.
  Control::seek(c(), 1.0);
  Control::mute(c(), true);
  c().volume = 1.0;
  c().repeat = repeat::one;
  c().loop = Control::loop_a{1.0};
  Playlist::shuffle(pl(), 0);
  m = shown(Run_control::control_menu(*st, snap()));
  // Labels name what the entry will do next, not the present state: a muted control offers Unmute,
  // and repeat one offers Repeat All.
  EXPECT_EQ(labels(m)[2], "Unpause");
  EXPECT_EQ(labels(m)[11], "Shuffle Off ");
  EXPECT_EQ(labels(m)[12], "Repeat All");
  EXPECT_EQ(labels(m)[13], "Loop End");
  EXPECT_EQ(labels(m)[15], "Unmute");
  EXPECT_EQ(enabled(m), (std::vector<bool>{true, false, true, true, true, true, true, true, true, false, true, true,
                                           true, true, true, true, false, true}));

  // The menu's commands keep the snapshot of its frame: Unpause still resumes.
  std::vector<Menu::menu_command> menu = Run_control::control_menu(*st, snap());
  menu[2].action();
  EXPECT_EQ(Control::status(c()), control_status::playing);
}

TEST_F(RunControl, ToggleMenu) {
  Geometry::t& g = st->geometry;
  g.play_open = true;
  g.lib_open = false;
  g.lib_side = Geometry::side::Right;
  // The sizes are chosen to hit limits: 64 turns off the text increase, padding 0 turns off its
  // decrease, and a popup size of 500 leaves both directions open. No folder is current, so both
  // grid entries are off.
  g.text_size = 64;
  g.text_pad_y = 0;
  g.popup_size = 500;
  c().fps = false;
  const std::vector<shown_item> m = shown(Run_control::toggle_menu(*st));
  auto key = [](const Ui::key_spec& k) { return Ui::shortcut_label(k); };
  const std::vector<shown_item> want{
      {"Quit", key(Layout::key_quit), true},
      {"Minimize", key(Layout::key_min), true},
      {"-", "", true},
      {"Hide Playlist", key(Layout::key_pl), true},
      {"Show Library", key(Layout::key_lib), true},
      {"Expand to Left", key(Layout::key_side), true},
      {"-", "", true},
      {"Cycle Color", "", true},
      {"Cycle Visual", key(Layout::key_visual), true},
      {"Show FPS", key(Layout::key_fps), true},
      {"-", "", true},
      {"Increase Text Size", key(Layout::key_textup), false},
      {"Decrease Text Size", key(Layout::key_textdn), true},
      {"Increase Text Padding", "", true},
      {"Decrease Text Padding", "", false},
      {"Increase Grid Cover Size", key(Layout::key_gridup), false},
      {"Decrease Grid Cover Size", key(Layout::key_griddn), false},
      {"Increase Popup Cover Size", key(Layout::key_popupup), true},
      {"Decrease Popup Cover Size", key(Layout::key_popupdn), true},
  };
  EXPECT_EQ(m, want);
  // Index 9 is the FPS entry, counting separators. The menu is built anew for each call, so the
  // changed label appears only in the next one.
  Run_control::toggle_menu(*st)[9].action();
  EXPECT_TRUE(c().fps);
  EXPECT_EQ(shown(Run_control::toggle_menu(*st))[9].label, "Hide FPS");
}

TEST_F(RunControl, HeaderMenu) {
  auto views = Library::make_views();
  Library::view& v = views->tracks;
  v.columns = {{Data::attr::Artist, 100}, {Data::attr::Title, 180}, {Data::attr::Length, 30}};
  // Title is both a column and the first sort key, which lets the removal below show its effect on
  // the sorting.
  v.sort = {{Data::attr::Title, Data::order::Asc}, {Data::attr::Artist, Data::order::Asc}};
  auto items = [&] {
    std::vector<shown_item> out;
    for (const auto& i : st->menu.items) {
      if (const auto* e = std::get_if<Ui::menu_entry>(&i)) out.push_back({e->label, "", e->enabled});
      else out.push_back({"-", "", true});
    }
    return out;
  };
  auto choose = [&](int i) {
    // The operation is copied out first, because clearing the menu drops it. It then runs with the
    // menu already closed and the Ui no longer modal.
    auto op = *st->menu.op;
    Menu::clear(st->menu);
    st->geometry.menu_open = false;
    Ui::nonmodal(App_env::ui());
    op(i);
  };

  // The 1 is the clicked column, followed by the attributes that can be removed and those that can
  // be added.
  Run_menu::header_menu(*st, views, &Library::views::tracks, 1, {Data::attr::Title}, {});
  EXPECT_EQ(items(), (std::vector<shown_item>{{"Remove " + Library::attr_name(Data::attr::Title), "", true}}));
  EXPECT_TRUE(st->geometry.menu_open);
  choose(0);
  EXPECT_EQ(v.columns, (std::vector<Library::column>{{Data::attr::Artist, 100}, {Data::attr::Length, 30}}));
  // Removing a column also removes its sort key, so the list is not left sorted by something no
  // longer shown. The remaining key moves up.
  EXPECT_EQ(v.sort, (Data::sorting{{Data::attr::Artist, Data::order::Asc}}));

  Run_menu::header_menu(*st, views, &Library::views::tracks, 2, {}, {});
  // An empty menu is avoided by one disabled line. Choosing it changes nothing, as the column
  // check at the end confirms.
  EXPECT_EQ(items(), (std::vector<shown_item>{{"(Nothing to add)", "", false}}));
  choose(0);

  Run_menu::header_menu(*st, views, &Library::views::tracks, 0, {Data::attr::Artist},
                        {Data::attr::Year, Data::attr::Codec});
  const std::vector<shown_item> got = items();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].label, "-");
  EXPECT_LT(got[2].label, got[3].label);
  // The additions are sorted by label, so the place of Year depends on the attribute names and is
  // looked up instead of assumed.
  const int year = got[2].label == "Add " + Library::attr_name(Data::attr::Year) ? 2 : 3;
  choose(year);
  // The new column goes directly behind the clicked one, here column 0, and starts with a width of
  // 40.
  EXPECT_EQ(v.columns, (std::vector<Library::column>{{Data::attr::Artist, 100}, {Data::attr::Year, 40},
                                                      {Data::attr::Length, 30}}));
}

// ---------------------------------------------------------------------------------------------
// The menu runner and the popup, over real frames

TEST_F(RunControl, MenuRunsAndCloses) {
  Geometry::t& g = st->geometry;
  // -1 means that no entry has run, so a menu closed without a choice can be told from one that
  // ran entry 0.
  int chosen = -1;
  auto open = [&](Api::point at) {
    std::vector<Menu::menu_command> commands;
    commands.push_back({Ui::menu_entry{Api::White, "Off", Ui::no_key, false}, [&] { chosen = 0; }});
    commands.push_back({Ui::menu_entry{Api::White, "On", Ui::no_key, true}, [&] { chosen = 1; }});
    Api::Script::feed("0 move " + std::to_string(at.x) + " " + std::to_string(at.y) + "\n");
    // This frame takes up the pointer move before the menu is opened in the next one, since the
    // menu is placed at the pointer.
    frame([&] {});
    frame([&] { Run_menu::command_menu(*st, std::move(commands)); });
  };
  auto run = [&](const std::string& script, int frames) {
    Api::Script::feed(script);
    // Stops as soon as the menu has closed, so the runner is not called without an open menu. The
    // frame count limits the wait if it stays open.
    for (int i = 0; i < frames && g.menu_open; ++i) frame([&] { Run_menu::run(*st); });
  };

  const int line = Geometry::line_h(g);
  const int pm = Geometry::popup_margin(g);
  open({300, 230});  // at the bottom-right corner: moved inside the window
  ASSERT_TRUE(g.menu_open);
  EXPECT_TRUE(Ui::is_modal(g.ui));
  const Api::point win = Api::Window::size(Ui::window(g.ui));
  // The click is aimed half a row above the bottom margin, counted from the window's edge. It
  // meets the last entry only if the menu was moved to fit.
  run("0 click left " + std::to_string(win.x - pm - 3) + " " + std::to_string(win.y - pm - line / 2 - 1) + "\n", 3);
  EXPECT_FALSE(g.menu_open);  // its last row lies on the window's last rows
  EXPECT_EQ(chosen, 1);

  chosen = -1;
  open({300, 230});
  run("0 click right 10 10\n", 3);
  EXPECT_FALSE(g.menu_open);
  EXPECT_FALSE(Ui::is_modal(g.ui));
  EXPECT_FALSE(st->menu.op);
  // Closing by a right click outside runs no entry, but it still has to end the modal state and
  // drop the operation.
  EXPECT_EQ(chosen, -1);

  open({20, 20});
  // The rows lie below the pointer, disabled first.
  run("0 click left " + std::to_string(20 + pm + 5) + " " + std::to_string(20 + pm + line / 2) + "\n", 3);
  EXPECT_TRUE(g.menu_open);  // a disabled entry keeps it open
  // One and a half rows below the top margin is the middle of the second row, the enabled one. The
  // click before it was half a row down, on the first.
  run("0 click left " + std::to_string(20 + pm + 5) + " " + std::to_string(20 + pm + line + line / 2) + "\n", 3);
  EXPECT_FALSE(g.menu_open);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(Menu::ok(st->menu), std::vector<std::string>{});
}

TEST_F(RunControl, PopupFollowsTheCurrentTrackAndClosesWhenItStops) {
  Geometry::t& g = st->geometry;
  queue({"a"});
  status(control_status::playing);
  frame([&] { Run_menu::popup(*st, State::current_track{}); });
  ASSERT_TRUE(g.popup_pos);
  EXPECT_TRUE(Ui::is_modal(g.ui));
  frame([&] { Run_menu::run_popup(*st); });
  EXPECT_TRUE(g.popup_pos);
  Control::stop(c());
  // No input is fed here. The popup shows the current track, so running it once after the stop is
  // enough to close it and end the modal state.
  frame([&] { Run_menu::run_popup(*st); });
  EXPECT_FALSE(g.popup_pos);
  EXPECT_FALSE(Ui::is_modal(g.ui));

  // An album subject stays until a click.
  auto album = std::make_shared<Data::album>(home.path("a.wav"));
  frame([&] { Run_menu::popup(*st, album); });
  frame([&] { Run_menu::run_popup(*st); });
  EXPECT_TRUE(g.popup_pos);
  Api::Script::feed("0 click right 5 5\n");
  for (int i = 0; i < 3 && g.popup_pos; ++i) frame([&] { Run_menu::run_popup(*st); });
  EXPECT_FALSE(g.popup_pos);
  // The subject stays stored after closing. Whether the popup is open is told by popup_pos alone.
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Data::album>>(st->popup));
}

// Every visual and the whole pane drawn over a few frames while a track plays, with the menus.
TEST_F(RunControl, PaneFrames) {
  // The window as large as the control pane.
  const Api::window win = Ui::window(App_env::ui());
  const Api::point size = Api::Window::size(win);
  Api::Window::set_size(win, 360, 240);
  frame([] {});
  queue({"a", "b"});
  status(control_status::playing);
  for (Control::visual v : {Control::visual::cover, Control::visual::spectrum, Control::visual::wave,
                            Control::visual::oscilloscope, Control::visual::none}) {
    c().visual = v;
    c().fps = true;
    {
      // The samples are guarded by a mutex, so the lock is taken before they are replaced. The
      // inner block releases it before the frame is drawn.
      std::lock_guard lock(c().samples->mutex);
      c().samples->samples.assign(3000, 0.9f);
    }
    frame([&] {
      Run_control::run(*st);
      Run_control::run_toggle_panel(*st);
    });
  }
  Api::Script::feed("0 key Space\n");
  for (int i = 0; i < 3; ++i) frame([&] { Run_control::run(*st); });
  // Space runs Start/Stop, which pauses because the track was playing. More than one frame is run
  // so that the key is certain to have been read.
  EXPECT_EQ(Control::status(c()), control_status::paused);
  // A right click on the transport row opens the control menu, not the toggle menu.
  Api::Script::feed("0 click right 100 140\n");
  for (int i = 0; i < 3 && !st->geometry.menu_open; ++i) frame([&] {
      Run_control::run(*st);
      Run_control::run_toggle_panel(*st);
    });
  EXPECT_TRUE(st->geometry.menu_open);
  // The count tells the two menus apart: the control menu has 18 items, the toggle menu 19.
  EXPECT_EQ(st->menu.items.size(), 18u);
  Api::Window::set_size(win, size.x, size.y);
  frame([] {});
}

}  // namespace
