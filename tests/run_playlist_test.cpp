// The playlist pane (formats, rows, the table's answers, the drag protocol, real frames), its
// layout, the view record and its services, and the drags, drops, path expansion and queueing
// shared by the panes.
#include "run_playlist.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_env.hpp"
#include "audio_files.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "permission_bits.hpp"
#include "run_view.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Control::control_status;
using Run_playlist::track_ptr;
namespace R = Ui::Table_result;

using App_env::wait_for;

// Fixture for the pane tests: every test gets its own temporary home and its own state, while the
// ui and audio come from the shared App_env. SetUp swaps the pane's outside targets for recorders,
// so a drag that leaves the pane can be observed without another pane present. The helpers build
// queues out of one-letter names, so that an order reads as a short string such as "bcdaef".
class PlaylistPane : public ::testing::Test {
 protected:
  App_env::home home;
  std::unique_ptr<State::state> st;
  // Initialised while the fixture is constructed, thus before SetUp overwrites the global;
  // TearDown puts this copy back.
  Run_playlist::outside_targets saved = Run_playlist::outside;
  std::vector<std::vector<track_ptr>> dropped_outside;
  int dragged_outside = 0;

  void SetUp() override {
    st = State::make(App_env::ui(), App_env::audio());
    // These callbacks capture the fixture, so they must not stay in the global beyond its
    // lifetime. The first counts drag steps over a target, the second keeps the dropped tracks,
    // the third does nothing.
    Run_playlist::outside = {[this](State::state&) { ++dragged_outside; },
                             [this](State::state&, const std::vector<track_ptr>& t) { dropped_outside.push_back(t); },
                             [](State::state&) {}};
  }
  void TearDown() override {
    Run_playlist::outside = saved;
    // Ejecting comes before st.reset(), while the control it works on still exists.
    Control::eject(st->control);
    Api::Script::clear();
    st.reset();
  }

  Playlist::playlist& pl() { return st->playlist; }

  std::string wav(const std::string& name, double seconds = 1.0) {
    const std::string path = home.path(name);
    // Writes seconds * 8000 frames, rounded down. The samples form a sawtooth that repeats after
    // 40 frames and runs from -0.1 up to 0.095, so the file holds sound, not silence.
    Test_audio::write_float_wav(path, 8000, 1, static_cast<int>(seconds * 8000),
                                [](int f, int) { return 0.1f * static_cast<float>((f % 40) - 20) / 20.0f; });
    return path;
  }

  std::vector<track_ptr> tracks(const std::vector<std::string>& names) {
    std::vector<track_ptr> out;
    // Makes track objects from names alone; no file is created. Tests that really play an entry
    // must also call wav() with the same stem.
    for (const auto& n : names) out.push_back(Data::make_track(home.path(n + ".wav")));
    return out;
  }
  void queue(const std::vector<std::string>& names) {
    // Leaves the given entries with nothing selected. This may itself add undo steps, which is why
    // the drag tests take their undo count after calling it and compare against that.
    Playlist::remove_all(pl());
    Playlist::insert(pl(), 0, tracks(names));
    Playlist::deselect_all(pl());
  }
  // The stems of the queue's entries, joined.
  std::string order() {
    std::string s;
    for (const auto& t : Playlist::tracks(pl())) s += fs::path(t->path.str()).stem().string();
    return s;
  }
  std::string saved_order() {
    std::string s;
    // Pending writes must reach the disk first, or the parse below could read an older playlist.
    Storage::flush();
    for (const auto& p : Audio_file::M3u::parse(App_env::home::read(Playlist::file_name)))
      s += fs::path(p).stem().string();
    return s;
  }

  void frame(const std::function<void()>& body) {
    Ui::t& ui = App_env::ui();
    // The body has to run between start and finish, because the ui calls it makes belong to a
    // frame.
    Ui::start(ui);
    body();
    Ui::finish(ui, 0, {0, 0}, {-1, -1});
  }
};

// ---------------------------------------------------------------------------------------------
// Formats

TEST(PlaylistFormats, TimesTotalsAndDigits) {
  struct row {
    double t;
    std::string time, time3;
  };
  // Fractions are cut, not rounded: 59.9 gives 0:59. The two-part form lets minutes grow past 59,
  // so 5999.5 is 99:59, while the three-part form carries into hours, 1:39:59. Negative and NaN
  // times show as zero. A huge value is held at 1e15 seconds: 16666666666666 * 60 + 40.
  for (const row& r : std::vector<row>{{0.0, "0:00", "0:00"},
                                       {59.9, "0:59", "0:59"},
                                       {3599.4, "59:59", "59:59"},
                                       {3600.0, "60:00", "1:00:00"},
                                       {5999.5, "99:59", "1:39:59"},
                                       {86399.0, "1439:59", "23:59:59"},
                                       {-3.0, "0:00", "0:00"},
                                       {std::nan(""), "0:00", "0:00"},
                                       {1e300, "16666666666666:40", "277777777777:46:40"}}) {
    EXPECT_EQ(Run_playlist::fmt_time(r.t), r.time) << r.t;
    EXPECT_EQ(Run_playlist::fmt_time3(r.t), r.time3) << r.t;
  }
  // A nonzero second member, here 1, adds the plus sign; 450 seconds with a zero there is plain
  // 7:30. In the totals line the second argument is printed first, before the slash, and when it
  // is zero it disappears together with the slash.
  EXPECT_EQ(Run_playlist::fmt_total({3600.0, 1}), "1:00:00+");
  EXPECT_EQ(Run_playlist::fmt_total({450.0, 0}), "7:30");
  EXPECT_EQ(Run_playlist::totals_line({3600.0, 1}, {450.0, 0}), "7:30/1:00:00+");
  EXPECT_EQ(Run_playlist::totals_line({3600.0, 1}, Playlist::zero), "1:00:00+");
  // The number column's digits: those of the length plus one.
  for (auto [n, digits] : std::vector<std::pair<int, int>>{{0, 1}, {8, 1}, {9, 2}, {98, 2}, {99, 3}, {999999, 7}})
    EXPECT_EQ(1 + Run_playlist::log10(n + 1), digits) << n;
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST_F(PlaylistPane, RowColoursAndCells) {
  // Nine entries, because the cell checks below need index 8 to show as number 9.
  queue({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
  auto& entries = pl().table.entries;
  Ui::t& ui = st->geometry.ui;
  const Api::color text = Ui::text_color(ui);
  struct row {
    const char* name;
    Data::status status;
    bool separator;
    std::optional<std::string> current;  // the current track's stem
    Api::color colour;
  };
  // The rows are ordered by precedence. At the current position a loaded track decides the colour:
  // white if its path equals the entry's, even if that entry is invalid, and gray if the paths
  // differ. With no track loaded the entry's status decides. A separator takes the text colour
  // even when undetermined, where a track would be dimmed.
  for (const row& r : std::vector<row>{
           {"current, same path", Data::status::Invalid, false, "a", Api::White},
           {"current, other path", Data::status::Det, false, "z", Api::Gray(192)},
           {"no current track: its status", Data::status::Absent, false, std::nullopt, Ui::error_color(ui)},
           {"undetermined", Data::status::Undet, false, std::nullopt, Ui::semilit_color(text)},
           {"invalid", Data::status::Invalid, false, std::nullopt, Ui::warn_color(ui)},
           {"determined", Data::status::Det, false, std::nullopt, text},
           {"predetermined", Data::status::Predet, false, std::nullopt, text},
           {"separator", Data::status::Undet, true, std::nullopt, text}}) {
    SCOPED_TRACE(r.name);
    // A new entry for each row keeps the status of the previous row from leaking in.
    entries[0] = r.separator ? Data::make_separator() : Data::make_track(home.path("a.wav"));
    entries[0]->status = r.status;
    pl().table.pos = 0;
    // The current track is a separate object from the entry, so a match here can come from the
    // path but not from pointer identity.
    st->control.current = r.current ? Data::make_track(home.path(*r.current + ".wav")) : nullptr;
    EXPECT_EQ(Run_playlist::row_color(*st, 0), r.colour);
  }
  st->control.current = nullptr;
  // Not the current position: the status decides.
  entries[1]->status = Data::status::Absent;
  EXPECT_EQ(Run_playlist::row_color(*st, 1), Ui::error_color(ui));

  // Nine entries number with two digits; an entry without a length has an empty time cell.
  auto [colour, cells] = Run_playlist::pp_row(*st, {5.0, 2}, 8);
  ASSERT_EQ(cells.size(), 3u);
  // The index counts from zero and the shown number from one; it is padded with a zero to the two
  // digits passed in.
  EXPECT_EQ(std::get<Ui::Cell::Text>(cells[0]).text, "09.");
  EXPECT_EQ(std::get<Ui::Cell::Text>(cells[1]).text, Track::name(*entries[8]));
  EXPECT_EQ(std::get<Ui::Cell::Text>(cells[2]).text, "");
  // Within the delay the entry is left alone; past it, it is queued once (its age becomes −1).
  EXPECT_EQ(entries[8]->file->age.load(), 0.0);
  // Deriving the time from the configured delay puts it past the limit whatever the delay is set
  // to.
  Run_playlist::pp_row(*st, {st->config.delay_track_update + 1.0, 2}, 8);
  EXPECT_EQ(entries[8]->file->age.load(), -1.0);
}

// ---------------------------------------------------------------------------------------------
// The drag protocol, with the widget's answers fed in

TEST_F(PlaylistPane, DragWithinThePaneIsOneUndoStep) {
  queue({"a", "b", "c", "d", "e", "f"});
  Playlist::select(pl(), 0, 0);
  // Taken after queue() and select(), so that the difference checked later belongs to the drag
  // alone.
  const std::size_t undos = pl().table.undos.size();
  // The last flag says that the pointer is over the pane; the first, false here, is the modifier
  // that would suppress dragging.
  const Run_playlist::frame_input inside{false, false, false, true};
  // A drag opens with Moving and a zero offset; the Moved answers that follow carry offsets
  // relative to the previous step, not to the start.
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moving, Ui::place::Inside}, inside);
  // Three steps of one row carry a from index 0 to 3: bacdef, bcadef, bcdaef. All three must merge
  // into the single undo step counted below.
  for (int i = 0; i < 3; ++i) Run_playlist::act(*st, R::Drag{1, Ui::motion::Moved, Ui::place::Inside}, inside);
  Run_playlist::act(*st, R::Drop{}, inside);
  EXPECT_EQ(order(), "bcdaef");
  EXPECT_EQ(saved_order(), "bcdaef");
  EXPECT_EQ(pl().table.undos.size(), undos + 1);
  EXPECT_EQ(dragged_outside, 0);
  // One undo must take back the whole drag, not just its last row.
  Playlist::undo(pl());
  EXPECT_EQ(order(), "abcdef");

  // A drag that ends where it began leaves no undo step.
  Playlist::select(pl(), 0, 0);
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moving, Ui::place::Inside}, inside);
  Run_playlist::act(*st, R::Drag{1, Ui::motion::Moved, Ui::place::Inside}, inside);
  Run_playlist::act(*st, R::Drag{-1, Ui::motion::Moved, Ui::place::Inside}, inside);
  // Counted during the drag, when its undo step already exists. The drop must find the order
  // unchanged and discard that step, hence one less afterwards.
  const std::size_t before_drop = pl().table.undos.size();
  Run_playlist::act(*st, R::Drop{}, inside);
  EXPECT_EQ(order(), "abcdef");
  EXPECT_EQ(pl().table.undos.size(), before_drop - 1);
}

TEST_F(PlaylistPane, DragOutShowsTheOldOrderAndDropsTheSelectionOnTheTarget) {
  queue({"a", "b", "c", "d", "e", "f"});
  // Selects a and b, which then move as a block: an offset of 2 turns abcdef into cdabef.
  Playlist::select(pl(), 0, 1);
  const std::size_t undos = pl().table.undos.size();
  const Run_playlist::frame_input in{false, false, false, true};
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moving, Ui::place::Inside}, in);
  Run_playlist::act(*st, R::Drag{2, Ui::motion::Moved, Ui::place::Inside}, in);
  EXPECT_EQ(order(), "cdabef");
  // Out: the old order, shown and saved; the target shows its marker.
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moved, Ui::place::Outward}, in);
  EXPECT_EQ(order(), "abcdef");
  EXPECT_EQ(saved_order(), "abcdef");
  // Outside the pane the offset of 3 must not touch the order; it just reports to the target.
  Run_playlist::act(*st, R::Drag{3, Ui::motion::Moved, Ui::place::Outside}, in);
  EXPECT_EQ(order(), "abcdef");
  // One call for the Outward step and one for the Outside step; the earlier moves inside the pane
  // count nothing.
  EXPECT_EQ(dragged_outside, 2);
  // Back in: the moves return.
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moved, Ui::place::Inward}, in);
  EXPECT_EQ(order(), "cdabef");
  // Out again and released there: the old order stays, the target gets the selected entries.
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moved, Ui::place::Outward}, in);
  // The false last flag marks a release away from the pane, which turns the drop into a delivery
  // to the outside target.
  Run_playlist::act(*st, R::Drop{}, {false, false, false, false});
  EXPECT_EQ(order(), "abcdef");
  // If a redo entry remained, a later redo could bring back the move that was given up when the
  // tracks left the pane.
  EXPECT_TRUE(pl().table.redos.empty());
  ASSERT_EQ(dropped_outside.size(), 1u);
  ASSERT_EQ(dropped_outside[0].size(), 2u);
  // The target receives the selection in queue order, a before b.
  EXPECT_EQ(fs::path(dropped_outside[0][0]->path.str()).stem(), "a");
  EXPECT_EQ(fs::path(dropped_outside[0][1]->path.str()).stem(), "b");
  // The order never changed for good: no undo step is left of the drag.
  EXPECT_EQ(pl().table.undos.size(), undos);
}

TEST_F(PlaylistPane, ModifiersStopTheDragAndKeysMoveTheSelection) {
  queue({"a", "b", "c", "d"});
  Playlist::select(pl(), 1, 1);
  const std::size_t undos = pl().table.undos.size();
  // The set first flag stands for a held modifier; the pointer is still over the pane.
  const Run_playlist::frame_input shift{true, false, false, true};
  Run_playlist::act(*st, R::Drag{0, Ui::motion::Moving, Ui::place::Inside}, shift);
  Run_playlist::act(*st, R::Drag{2, Ui::motion::Moved, Ui::place::Inside}, shift);
  // Released away from the pane with the modifier still held: besides the unchanged order, nothing
  // may reach the outside target and no undo step may appear.
  Run_playlist::act(*st, R::Drop{}, {true, false, false, false});
  EXPECT_EQ(order(), "abcd");
  EXPECT_EQ(pl().table.undos.size(), undos);
  EXPECT_TRUE(dropped_outside.empty());
  // The keyboard path needs no drag: b goes from index 1 to 2, and the default input has no
  // modifier set.
  Run_playlist::act(*st, R::Move{1}, {});
  EXPECT_EQ(order(), "acbd");
}

TEST_F(PlaylistPane, DoubleClickPlaysASingleClickFocuses) {
  queue({"a", "b", "c"});
  // Playback needs real files. Only a and b get one, since c is not played here.
  wav("a.wav");
  wav("b.wav");
  {
    // The library's tracks table is guarded by its mutex; the inner scope releases it before act()
    // runs.
    std::lock_guard lock(st->library.tracks.mutex);
    st->library.tracks.focus = true;
  }
  // The third flag, false here, tells a single click from a double one. A single click takes the
  // focus away from the library but must not load a track.
  Run_playlist::act(*st, R::Click{1, 1}, {false, true, false, true});
  EXPECT_TRUE(pl().table.focus);
  EXPECT_FALSE(st->library.tracks.focus);
  EXPECT_EQ(st->control.current, nullptr);
  Run_playlist::act(*st, R::Click{1, 1}, {false, true, true, true});
  EXPECT_EQ(pl().table.pos, 1);
  ASSERT_NE(st->control.current, nullptr);
  EXPECT_EQ(st->control.current->path, home.path("b.wav"));
  EXPECT_EQ(Control::status(st->control), control_status::playing);
  // Below the last row: no row, nothing plays anew.
  Run_playlist::act(*st, R::Click{std::nullopt, std::nullopt}, {false, true, true, true});
  EXPECT_EQ(pl().table.pos, 1);
}

// ---------------------------------------------------------------------------------------------
// Path expansion

TEST_F(PlaylistPane, ExpandPaths) {
  const fs::path root = home.path("music");
  fs::create_directories(root / "sub" / "deeper");
  // The content is not audio, so files are taken or passed over by extension; notes.txt yields
  // nothing.
  for (const char* f : {"1.wav", "2.mp3", "notes.txt", "sub/3.ogg", "sub/deeper/4.flac"})
    std::ofstream(root / f) << "x";
  // Entries are resolved against the playlist's own folder, so ../1.wav means 1.wav in the root.
  // missing.opus does not exist and is still kept. The 61 seconds of the first entry serve to
  // recognise it at the end.
  std::ofstream(root / "sub" / "list.m3u") << "#EXTM3U\n#EXTINF:61,Artist - Song\n../1.wav\nmissing.opus\n";
  std::ofstream(root / "sub" / "bad.m3v") << "((";
  // A viewlist whose query (no condition) gives every track of the library, in the library.
  std::ofstream(root / "all.m3v") << "";
  const std::string lib_folder = home.path("lib");
  // These two exist just as library objects, not on disk, so finding them in the result shows that
  // the viewlist was answered from the library.
  std::vector<track_ptr> lib_tracks{Data::make_track(lib_folder + "/l1.wav"), Data::make_track(lib_folder + "/l2.wav")};
  auto folder = Data::make_dir(lib_folder, std::string(), 0, Library::make_views_for(st->library, lib_folder));
  folder->set_tracks(std::make_shared<const std::vector<track_ptr>>(lib_tracks));
  Library::root(st->library)->set_children(
      std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(std::vector<std::shared_ptr<Data::dir>>{folder}));
  // A link back to an ancestor: each folder is entered once.
  fs::create_directory_symlink("..", root / "sub" / "deeper" / "up");

  // The expected order follows the directory listing, level by level as the rules recurse.
  std::vector<std::string> expected;
  // Listing with the same read_dir keeps the expectation independent of the order a file system
  // returns names in. It is a std::function because the lambda has to call itself.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    for (const std::string& name : Audio_file::File::read_dir(dir)) {
      std::string p = Audio_file::File::concat(dir, name);
      // is_directory follows links, so without this the walk would go round through the ancestor
      // again and again.
      if (name == "up") continue;
      if (fs::is_directory(p))
        walk(p);
      else if (name == "all.m3v") {
        expected.push_back(lib_folder + "/l1.wav");
        expected.push_back(lib_folder + "/l2.wav");
      } else if (name == "list.m3u") {
        // 1.wav is also listed in the root itself, so it is expected twice: duplicates are kept.
        expected.push_back((root / "1.wav").string());
        expected.push_back((root / "sub" / "missing.opus").string());
      } else if (name != "notes.txt" && name != "bad.m3v")
        expected.push_back(p);
    }
  };
  walk(root.string());

  // The last three arguments do not exist. A missing path without an audio extension and a missing
  // playlist contribute nothing, whereas x.wav becomes a track by its name alone.
  std::vector<track_ptr> got = Run_view::expand_paths(
      *st, {root.string(), home.path("gone"), home.path("nothing.m3u"), home.path("x.wav")});
  std::vector<std::string> paths;
  // Normalizing collapses parts such as sub/../1.wav, which the playlist's relative entry can
  // leave in the path, so that both sides compare equal.
  for (const auto& t : got) paths.push_back(Audio_file::File::normalize(t->path));
  expected.push_back(home.path("x.wav"));
  EXPECT_EQ(paths, expected);
  // The playlist's entry keeps its information; the bad viewlist's message is the library's error.
  auto it = std::find_if(got.begin(), got.end(), [](const track_ptr& t) { return t->file && Track::time(*t) == 61.0; });
  EXPECT_NE(it, got.end());
  EXPECT_EQ(st->library.error.load().text, "Syntax error");
}

TEST_F(PlaylistPane, ExpandPathsSkipsUnreadableFoldersAndGoesOn) {
  const fs::path root = home.path("drop");
  fs::create_directories(root / "locked");
  fs::create_directories(root / "sub" / "locked");
  for (const char* f : {"a.wav", "z.wav", "locked/x.wav", "sub/b.wav", "sub/locked/y.wav"}) std::ofstream(root / f) << "x";
  std::ofstream(root / "sub" / "locked.m3u") << "#EXTM3U\n../a.wav\n";
  const std::vector<fs::path> locked{root / "locked", root / "sub" / "locked", root / "sub" / "locked.m3u"};
  // The modes come back before the folder is removed, also when a check fails.
  struct modes {
    // Held by reference, so the vector must outlive this guard.
    const std::vector<fs::path>& paths;
    explicit modes(const std::vector<fs::path>& p) : paths(p) { set(fs::perms::none); }
    ~modes() { set(fs::perms::owner_all); }
    void set(fs::perms p) const {
      for (const fs::path& l : paths) fs::permissions(l, p);
    }
  };
  std::vector<std::string> paths;
  {
    // Destruction runs in reverse: the hold ends first, then the guard restores the modes. Both
    // happen at the end of this block, before the final check.
    const modes locked_modes(locked);
    permission_bits_hold hold;
    // Probes that the folder is really closed to this process. If it could be opened, the
    // expansion would meet no failure and the result would prove nothing.
    DIR* d = ::opendir((root / "locked").c_str());
    if (d) ::closedir(d);
    ASSERT_EQ(d, nullptr) << "the folder is still readable";

    // A folder that cannot be listed, a folder holding one beside a playlist that cannot be read,
    // and a folder that is gone by the time it is handled.
    for (const auto& t : Run_view::expand_paths(*st, {(root / "a.wav").string(), (root / "locked").string(),
                                                       (root / "sub").string(), (root / "gone").string() + "/",
                                                       (root / "z.wav").string()}))
      paths.push_back(fs::path(t->path.str()).filename().string());
  }
  // a.wav appears once, from the direct argument, since the locked playlist that also names it
  // adds nothing. b.wav shows that its unreadable neighbours do not end the listing of sub, and
  // z.wav that later arguments are still handled.
  EXPECT_EQ(paths, (std::vector<std::string>{"a.wav", "b.wav", "z.wav"}));
}

// ---------------------------------------------------------------------------------------------
// Queueing

TEST_F(PlaylistPane, QueueOnPlaylist) {
  // Two seconds of sound give each row time for its checks before the playing track could run out.
  for (const char* n : {"a", "b", "c", "d"}) wav(std::string(n) + ".wav", 2.0);
  struct row {
    const char* name;
    bool replace;
    control_status from;
    std::string order;
    int pos;
    std::string current;
    control_status to;
  };
  // Appending starts the first new track only if nothing was playing or paused: c at position 2 of
  // abcd. Otherwise position, track and status stay as they were. Replacing starts the first new
  // track at position 0 in both cases shown.
  for (const row& r : std::vector<row>{
           {"append while ejected", false, control_status::ejected, "abcd", 2, "c", control_status::playing},
           {"append while stopped", false, control_status::stopped, "abcd", 2, "c", control_status::playing},
           {"append while playing", false, control_status::playing, "abcd", 0, "a", control_status::playing},
           {"append while paused", false, control_status::paused, "abcd", 0, "a", control_status::paused},
           {"replace while playing", true, control_status::playing, "cd", 0, "c", control_status::playing},
           {"replace while stopped", true, control_status::stopped, "cd", 0, "c", control_status::playing}}) {
    SCOPED_TRACE(r.name);
    queue({"a", "b"});
    Playlist::jump(pl(), 0);
    // Clears what the previous row left playing, so that every row starts from the ejected state.
    Control::eject(st->control);
    // The states build on each other: stopped needs a loaded track, playing needs play() on top,
    // and paused needs a track that is already playing.
    if (r.from != control_status::ejected) {
      Control::switch_(st->control, Playlist::current(pl()));
      if (r.from != control_status::stopped) {
        Control::play(st->control);
        // Waits until sound has really advanced, so that the queueing meets a running track and
        // not one just starting.
        ASSERT_TRUE(wait_for([&] { return Control::elapsed(st->control) > 0.0; }));
        if (r.from == control_status::paused) Control::pause(st->control);
      }
    }
    Run_view::queue_on_playlist(*st, tracks({"c", "d"}), r.replace);
    EXPECT_EQ(order(), r.order);
    EXPECT_EQ(pl().table.pos, r.pos);
    ASSERT_NE(st->control.current, nullptr);
    EXPECT_EQ(fs::path(st->control.current->path.str()).stem(), r.current);
    EXPECT_EQ(Control::status(st->control), r.to);
    // Appended tracks must not be left selected.
    if (!r.replace) {
      EXPECT_EQ(Playlist::num_selected(pl()), 0);
    }
  }
  // Nothing to queue: nothing changes.
  Run_view::queue_on_playlist(*st, {}, true);
  // The last row left cd. Even with replace set, an empty list must not clear the queue.
  EXPECT_EQ(order(), "cd");
}

// ---------------------------------------------------------------------------------------------
// The view record and its services

TEST_F(PlaylistPane, ViewsBindTheirPanesAndTheTracksPane) {
  queue({"a", "b"});
  Playlist::select(pl(), 0, 0);
  {
    std::lock_guard lock(st->library.tracks.mutex);
    st->library.tracks.entries = tracks({"x", "y", "z"});
  }
  {
    std::lock_guard lock(st->library.albums.mutex);
    // One album against three tracks, so that the two lengths below cannot be confused.
    st->library.albums.entries = {std::make_shared<Data::album>(home.path("album"))};
  }
  Run_view::view albums = Run_view::albums_view(*st);
  // The view's length counts the entries of the tracks pane, while pane_ops counts those of the
  // view's own pane, here the single album.
  EXPECT_EQ(albums.length(), 3);
  EXPECT_EQ(albums.pane_ops.length(), 1);
  EXPECT_FALSE(albums.track_rows);
  // From the albums view this leaves the playlist's selection alone; from the tracks view below,
  // the same call clears it.
  albums.deselect_other();
  EXPECT_EQ(Playlist::num_selected(pl()), 1);

  Run_view::view tracks_view = Run_view::tracks_view(*st);
  tracks_view.select_all();
  EXPECT_EQ(tracks_view.num_selected(), 3);
  tracks_view.deselect_other();
  EXPECT_EQ(Playlist::num_selected(pl()), 0);

  Run_view::view queue_view = Run_view::playlist_view(*st);
  EXPECT_EQ(queue_view.length(), 2);
  queue_view.select_all();
  // In the other direction, the playlist view clears the library's selection, which was three
  // tracks.
  queue_view.deselect_other();
  EXPECT_EQ(Library::num_selected(st->library), 0);
  EXPECT_EQ(queue_view.selected().size(), 2u);
  queue_view.focus(*st);
  EXPECT_TRUE(pl().table.focus);
  // Compares addresses: the view must refer to the live table, not to a copy.
  EXPECT_EQ(&queue_view.table(), &pl().table);
  // Even the artists view gives the library's tracks table, because its table() means the track
  // rows beside the pane.
  EXPECT_EQ(&Run_view::artists_view(*st).table(), &st->library.tracks);
}

TEST_F(PlaylistPane, UpdateControlGridAndSpinner) {
  queue({"a", "b"});
  Playlist::jump(pl(), 1);
  // With nothing loaded, this takes the entry at the playlist position. It is the same object as
  // in the queue, not a second track with an equal path.
  Run_view::update_control(*st);
  ASSERT_NE(st->control.current, nullptr);
  EXPECT_EQ(st->control.current, Playlist::tracks(pl())[1]);
  // A current track stays.
  Playlist::jump(pl(), 0);
  Run_view::update_control(*st);
  EXPECT_EQ(st->control.current, Playlist::tracks(pl())[1]);
  EXPECT_FALSE(Run_view::current_is_grid(*st));

  // Every sign lasts three frames, so a full turn takes twelve and frame 12 is back at the bar.
  // The changed flag is set on the first frame of a sign: 0, 3, 6, 9 and 12.
  const std::string expected = "|||///---\\\\\\|";
  for (int f = 0; f < 13; ++f) {
    EXPECT_EQ(Run_view::spin_of_frame(f), expected.substr(static_cast<std::size_t>(f), 1)) << f;
    EXPECT_EQ(Run_view::spin_changed_of_frame(f), f % 3 == 0) << f;
  }
}

TEST_F(PlaylistPane, ExecPassesArgumentsUnchanged) {
  const std::string out = home.path("out");
  // The word after the script becomes $0, so the quoted text is $1, the text with the dollar sign
  // and backticks $2 and the output path $3. Reading the file right afterwards relies on exec
  // returning once the program has finished.
  Run_view::exec("/bin/sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3\"", "sh", "it's a b", "$HOME `x`", out});
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "it's a b|$HOME `x`");
  EXPECT_THROW(Run_view::exec(home.path("no-such-program"), {}), Audio_file::File::System_error);
  // Inside single quotes a quote cannot be escaped, so the quoting is closed, an escaped quote is
  // added and the quoting is opened again.
  EXPECT_EQ(Run_view::command_line("/usr/bin/tag", {"it's"}), "'/usr/bin/tag' 'it'\\''s'");
}

// ---------------------------------------------------------------------------------------------
// Layout and real frames

TEST_F(PlaylistPane, LayoutFollowsThePlaylistColumn) {
  Geometry::t& g = st->geometry;
  // Pairs of group and button. Buttons are 27 wide and count on across groups, with 5 more before
  // each new group: x = 10 + 27 * button + 5 * group, so {4, 7} gives 10 + 189 + 20 = 219.
  const std::vector<std::pair<int, int>> places{{0, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}, {4, 6}, {4, 7}};
  const std::vector<int> xs{10, 42, 74, 101, 128, 160, 192, 219};
  for (std::size_t k = 0; k < places.size(); ++k) {
    Ui::area a = Layout::edit_area(g, places[k].first, places[k].second);
    EXPECT_EQ(a.x, xs[k]);
    // A negative y counts from the bottom edge; in the 400 high window below it resolves to 377.
    EXPECT_EQ(a.y, -23);
    EXPECT_EQ(a.w, 27);
    EXPECT_EQ(a.h, 23);
  }
  Ui::area box = Layout::playlist_total_box_area(g);
  EXPECT_EQ(box.x, -111);
  EXPECT_EQ(box.w, -21);
  EXPECT_EQ(box.y, g.play_height - 21);
  EXPECT_EQ(Layout::playlist_total_text_area(g).w, -25);

  const Api::window win = Ui::window(App_env::ui());
  const Api::point size = Api::Window::size(win);
  // Wide enough for the 360 of the player plus the library beside it.
  Api::Window::set_size(win, 360 + g.lib_width, 400);
  // An empty frame lets the new size take effect before areas are measured.
  frame([] {});
  for (bool left : {false, true}) {
    g.lib_open = left;
    g.lib_side = left ? Geometry::side::Left : Geometry::side::Right;
    frame([&] {
      Layout::playlist_pane(g);
      Layout::edit_pane(g);
      // Relative areas get their absolute place here, so the two pane calls above must come first
      // in the same frame.
      Api::rect area = Ui::dim(g.ui, Layout::playlist_area(g));
      // A library on the left pushes the playlist column over by its width; on the right it leaves
      // the column in place.
      int x = left ? g.lib_width : 0;
      EXPECT_EQ(area.x, x + 10);
      EXPECT_EQ(area.y, 170);
      EXPECT_EQ(area.w, 340);
      EXPECT_EQ(area.h, 400 - 160 - 26 - 10 - 1);
      EXPECT_EQ(Ui::dim(g.ui, Layout::edit_area(g, 0, 0)).x, x + 10);
      EXPECT_EQ(Ui::dim(g.ui, Layout::edit_area(g, 0, 0)).y, 400 - 23);
    });
  }
  g.lib_open = false;
  // The window is shared with the other tests, so its size goes back, followed by a frame that
  // applies it.
  Api::Window::set_size(win, size.x, size.y);
  frame([] {});
}

// The pane over real frames: drawn, a double click plays a row, a folder dropped on row 1 goes
// in before it.
TEST_F(PlaylistPane, Frames) {
  Geometry::t& g = st->geometry;
  const Api::window win = Ui::window(App_env::ui());
  const Api::point size = Api::Window::size(win);
  Api::Window::set_size(win, 360, 400);
  frame([] {});
  g.play_open = true;
  g.play_height = 240;
  for (const char* n : {"a", "b", "c"}) wav(std::string(n) + ".wav");
  fs::create_directories(home.path("drop"));
  wav("drop/x.wav");
  queue({"a", "b", "c"});
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) frame([&] { Run_playlist::run(*st); });
  };
  // Draws the pane once before any input is fed, so that the events meet rows already laid out.
  run(1);
  const int row_h = Geometry::line_h(g);
  // The list starts at 160 + 10, as the layout test checks; adding row 0 and half a row hits the
  // middle of row 1.
  const int row1_y = 160 + 10 + row_h + row_h / 2;
  Api::Script::feed("0 double 100 " + std::to_string(row1_y) + "\n");
  // Several frames, since a double click is made of more than one press and release.
  run(4);
  EXPECT_EQ(pl().table.pos, 1);
  ASSERT_NE(st->control.current, nullptr);
  EXPECT_EQ(st->control.current->path, home.path("b.wav"));
  EXPECT_EQ(Control::status(st->control), control_status::playing);

  Api::Script::feed("0 drop 100 " + std::to_string(row1_y) + " " + home.path("drop") + "\n");
  run(2);
  // The folder itself is not queued; it is expanded to its one file x, which goes in before b.
  EXPECT_EQ(order(), "axbc");
  Api::Window::set_size(win, size.x, size.y);
  frame([] {});
}

}  // namespace
