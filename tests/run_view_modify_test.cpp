// Playlist modification jobs over a library on disk: the sweep's rows and messages, OK and
// CANCEL, the apply step's checks, and the log's row menu.
#include "run_view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "app_env.hpp"
#include "lib_audio_file/file.hpp"
#include "main.hpp"
#include "run_control.hpp"

namespace {

namespace fs = std::filesystem;
using Run_view::track_ptr;
using strings = std::vector<std::string>;

using App_env::slurp;
using App_env::spit;

strings Library_tree_paths(const std::vector<track_ptr>& ts) {
  strings out;
  for (const auto& t : ts) out.push_back(t->path.str());
  return out;
}

// "#EXTM3U" and one line per path.
std::string m3u(const strings& paths) {
  std::string s = "#EXTM3U\n";
  for (const auto& p : paths) s += p + "\n";
  return s;
}

class Jobs : public ::testing::Test {
 protected:
  using Library_dir = std::shared_ptr<Data::dir>;
  App_env::home home;
  std::unique_ptr<State::state> st;
  std::string music;

  void SetUp() override {
    st = State::make(App_env::ui(), App_env::audio());
    music = App_env::music_folder(home, {"Album/found1.wav", "Album/found2.wav", "Album/found3.wav", "Album/dup.wav",
                                         "Other/dup.wav", "Lists/"});
  }
  void TearDown() override {
    EXPECT_TRUE(done());
    Library::wait_idle(lib());
    Api::Script::clear();
    st.reset();
  }
  Library::library& lib() { return st->library; }

  // The root is added after the test has written its playlists, so that one scan finds them.
  void scan() {
    ASSERT_TRUE(Library::insert_roots(lib(), {music}, 0));
    Library::wait_idle(lib());
  }
  Library_dir dir(const std::string& path) {
    auto d = Library::find_dir(lib(), path);
    EXPECT_NE(d, nullptr) << path;
    return d;
  }
  std::shared_ptr<Run_library::log> log() { return Library::log_as<Run_library::log_types>(lib()); }
  // Every job thread has ended, and what they posted has run.
  bool done() {
    const bool ended = App_env::wait_for([] { return Run_view::jobs_running() == 0; });
    Main::drain_mailbox(*st);
    return ended;
  }
  std::string error() { return lib().error.load().text; }
  static strings column(Run_library::log& l, int k) {
    strings out;
    std::lock_guard lock(l.table.mutex);
    for (int i = 0; i < Table::length(l.table); ++i) out.push_back(Log::text(l, i, k));
    return out;
  }
  static std::vector<Api::color> colours(Run_library::log& l) {
    std::vector<Api::color> out;
    std::lock_guard lock(l.table.mutex);
    for (const auto& r : l.table.entries) out.push_back(r.key.value_or(Api::Black));
    return out;
  }
  // n frames of the library pane (shown on the left).
  void frames(int n) {
    Ui::t& ui = App_env::ui();
    for (int i = 0; i < n; ++i) {
      Ui::start(ui);
      Run_library::run(*st);
      Ui::finish(ui, 0, {0, 0}, {-1, -1});
    }
  }
  Ui::t& ui() { return st->geometry.ui; }
};

// The cases whose threads race with the frame: CI runs them under ThreadSanitizer.
class JobsThreads : public Jobs {
 protected:
  // Shows the playlist p, holding an entry that a repair finds and one found already, with its
  // panes filled, and runs a repair over the folder or playlist at `subject` up to OK. Its
  // ready log, else null.
  std::shared_ptr<Run_library::log> repair_shown(const std::string& p, const std::string& subject) {
    spit(p, m3u({"/gone/found1.wav", music + "Album/found2.wav"}));
    scan();
    Library::set_dir_opt(lib(), dir(p));
    Library::wait_idle(lib());
    Library::refresh_artists_albums_tracks_sync(lib());
    Run_view::repair_dir(*st, dir(subject));
    if (!done()) return nullptr;
    auto l = log();
    return l && l->ready.load() ? l : nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// Path jobs

// Three conversions in one playlist and two in the next count on to five; separators and
// entries that are relative already give no row.
TEST_F(Jobs, RelativeCountsAcrossPlaylists) {
  spit(music + "Lists/a.m3u", m3u({music + "Album/found1.wav", "separator://", music + "Album/found2.wav",
                                   music + "Other/dup.wav"}));
  spit(music + "Lists/b.m3u", m3u({music + "Album/found3.wav", "../Album/dup.wav", music + "Album/dup.wav"}));
  scan();
  // Through the browser's menu, on the current folder.
  Library::set_dir_opt(lib(), dir(music));
  Library::error(lib(), "old error");
  bool chosen = false;
  for (const Menu::menu_command& c : Run_library::browser_menu(*st)) {
    const auto* e = std::get_if<Ui::menu_entry>(&c.item);
    if (!e || e->label != "Turn Playlists Relative...") continue;
    EXPECT_TRUE(e->enabled);
    c.action();
    chosen = true;
  }
  ASSERT_TRUE(chosen);
  auto l = log();
  ASSERT_NE(l, nullptr);  // shown at once
  EXPECT_FALSE(Run_library::playlists_avail(*st));  // one log at a time
  ASSERT_TRUE(done());
  EXPECT_TRUE(l->ready.load());
  EXPECT_EQ(l->message.load(), "5 entries to be updated");
  EXPECT_EQ(column(*l, 0), (strings{music + "Album/found1.wav", music + "Album/found2.wav", music + "Other/dup.wav",
                                    music + "Album/found3.wav", music + "Album/dup.wav"}));
  EXPECT_EQ(column(*l, 1), (strings{"../Album/found1.wav", "../Album/found2.wav", "../Other/dup.wav",
                                    "../Album/found3.wav", "../Album/dup.wav"}));
  EXPECT_EQ(l->headings->titles, (strings{"Entry", "Replacement"}));
  EXPECT_EQ(error(), "old error");  // a job with changes leaves it until OK
  // Nothing is written before OK.
  EXPECT_NE(slurp(music + "Lists/a.m3u").find(music + "Album/found1.wav"), std::string::npos);

  Run_library::act_on_log(*l, Ui::Table_result::Resize{{250, 350}});
  Log::complete(*l);  // OK
  EXPECT_EQ(lib().log, nullptr);
  EXPECT_EQ(st->geometry.repair_cols, (std::array<int, 3>{200, 250, 350}));  // the unnamed first stays
  EXPECT_EQ(slurp(music + "Lists/a.m3u"),
            "#EXTM3U\n../Album/found1.wav\nseparator://\n../Album/found2.wav\n../Other/dup.wav\n");
  EXPECT_EQ(slurp(music + "Lists/b.m3u"), "#EXTM3U\n../Album/found3.wav\n../Album/dup.wav\n../Album/dup.wav\n");

  // Run again: everything is relative now.
  Library::error(lib(), "old error");
  Run_view::relative_dir(*st, dir(music));
  ASSERT_TRUE(done());
  l = log();
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->ready.load());
  EXPECT_EQ(l->message.load(), "No playlist modifications needed or applicable");
  EXPECT_EQ(Log::length(*l), 0);
  EXPECT_EQ(error(), "");
  l->cancel.store(true);  // CANCEL closes it
  Log::complete(*l);
  EXPECT_EQ(lib().log, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Repair

TEST_F(Jobs, RepairRowsColoursAndCounts) {
  struct row {
    const char* name;
    strings entries;
    strings replacements;
    std::vector<int> kinds;  // 0 text, 1 warning, 2 error
    const char* message;
    bool ready;
  };
  const std::string gone = "/gone/";
  const std::vector<row> rows{
      {"mixed",
       {gone + "found1.wav", gone + "found2.wav", music + "Album/found3.wav", gone + "missing.wav", gone + "dup.wav",
        "separator://", gone + "found3.wav", gone + "DUP.wav"},
       {music + "Album/found1.wav", music + "Album/found2.wav", "(not found)", "(multiple found)",
        music + "Album/found3.wav", "(multiple found)"},
       {0, 0, 2, 1, 0, 1},
       "3 entries can be repaired, 1 entries not found, 2 entries ambiguous",
       true},
      {"broken beyond repair",
       {gone + "missing.wav", gone + "dup.wav"},
       {"(not found)", "(multiple found)"},
       {2, 1},
       "No playlist modifications needed or applicable",
       false},
  };
  spit(music + "Lists/p.m3u", m3u(rows[0].entries));
  spit(music + "Lists/q.m3u", m3u(rows[1].entries));
  scan();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.name);
    const std::string path = music + (i == 0 ? "Lists/p.m3u" : "Lists/q.m3u");
    Run_view::repair_dir(*st, dir(path));
    ASSERT_TRUE(done());
    auto l = log();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ready.load(), r.ready);
    EXPECT_EQ(l->message.load(), r.message);
    strings entries;
    for (const auto& e : r.entries)
      if (e.starts_with(gone)) entries.push_back(e);
    EXPECT_EQ(column(*l, 0), entries);
    EXPECT_EQ(column(*l, 1), r.replacements);
    std::vector<Api::color> want;
    for (int k : r.kinds) want.push_back(k == 0 ? Ui::text_color(ui()) : k == 1 ? Ui::warn_color(ui()) : Ui::error_color(ui()));
    EXPECT_EQ(colours(*l), want);
    l->cancel.store(true);
    Log::complete(*l);
    ASSERT_TRUE(done());
    EXPECT_EQ(slurp(path), m3u(r.entries));  // CANCEL writes nothing
  }
}

// OK rewrites the playlist (atomically: no ".new" or ".old" stays) and rereads it as a list.
// CANCEL after the sweep writes nothing, says so, and still rereads.
TEST_F(Jobs, OkWritesAndRereadsCancelWritesNothing) {
  const std::string p = music + "Lists/p.m3u";
  const std::string text = "#EXTM3U\n#EXTINF:12,One\n/gone/found1.wav\n";
  spit(p, text);
  scan();
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "CANCEL");
    Run_view::repair_dir(*st, dir(p));
    ASSERT_TRUE(done());
    auto l = log();
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->ready.load());
    if (!ok) l->cancel.store(true);
    Log::complete(*l);
    EXPECT_EQ(lib().log, nullptr);
    EXPECT_FALSE(l->ready.load());
    Library::wait_idle(lib());
    const auto tracks = dir(p)->tracks();
    ASSERT_EQ(tracks->size(), 1u);
    if (!ok) {
      EXPECT_EQ(error(), "Playlist modifications aborted");
      EXPECT_EQ(slurp(p), text);
      EXPECT_EQ((*tracks)[0]->path, "/gone/found1.wav");
    } else {
      EXPECT_EQ(error(), "");
      EXPECT_EQ(slurp(p), "#EXTM3U\n#EXTINF:12,One\n" + music + "Album/found1.wav\n");
      EXPECT_FALSE(fs::exists(p + ".new"));
      EXPECT_FALSE(fs::exists(p + ".old"));
      EXPECT_EQ((*tracks)[0]->path, music + "Album/found1.wav");  // the playlist was reread
    }
  }
}

// A job over "All" has no folder path to rescan: the roots are reread instead.
TEST_F(Jobs, OkOverAllRereadsTheRoots) {
  const std::string q = music + "Lists/q.m3u";
  spit(q, m3u({"/gone/found2.wav"}));
  scan();
  Run_view::repair_dir(*st, Library::root(lib()));
  ASSERT_TRUE(done());
  auto l = log();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->ready.load());
  Log::complete(*l);
  EXPECT_TRUE(App_env::wait_for([&] {
    Library::wait_idle(lib());
    const auto tracks = dir(q)->tracks();
    return tracks->size() == 1 && (*tracks)[0]->path == music + "Album/found2.wav";
  }));
}

// The repair of a playlist's tracks pane writes that playlist on OK, but only while it is still
// the one shown: after a change of folder the rows belong to another list.
TEST_F(Jobs, TracksPaneRepairWritesOnlyTheShownPlaylist) {
  const std::string p = music + "Lists/p.m3u";
  const std::string text = m3u({"/gone/found1.wav", "/gone/missing.wav"});
  spit(p, text);
  scan();
  for (bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved" : "shown");
    Library::set_dir_opt(lib(), dir(p));
    Library::refresh_artists_albums_tracks_sync(lib());
    Run_view::repair_view(*st, Run_view::tracks_view(*st), true);
    ASSERT_TRUE(done());
    auto l = log();
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->ready.load());
    EXPECT_EQ(l->message.load(), "1 entries can be repaired, 1 entries not found");
    if (moved) Library::set_dir_opt(lib(), dir(music));
    Log::complete(*l);
    EXPECT_EQ(lib().log, nullptr);
    if (moved) {
      EXPECT_EQ(slurp(p), text);
      EXPECT_NE(App_env::home::read("error.log").find("no longer shown"), std::string::npos);
    } else {
      const std::string written = slurp(p);  // with the library track's "#EXTINF" line
      EXPECT_NE(written.find("\n" + music + "Album/found1.wav\n/gone/missing.wav\n"), std::string::npos) << written;
      EXPECT_EQ(Library_tree_paths(Library::tracks(lib())), (strings{music + "Album/found1.wav", "/gone/missing.wav"}));
    }
  }
}

// CANCEL while the sweep runs closes the log at once; the sweep stops at its next check.
TEST_F(Jobs, CancelDuringTheSweepClosesAtOnce) {
  spit(music + "Lists/p.m3u", m3u({music + "Album/found1.wav"}));
  scan();
  std::atomic<bool> release{false};
  std::atomic<int> transformed{0};
  Run_view::modify<Run_view::folder, Audio_file::M3u::item>(
      Run_view::dir_ops(), *st, dir(music),
      [&release](Run_library::log&) {
        EXPECT_TRUE(App_env::wait_for([&release] { return release.load(); }));
        return std::any();
      },
      [&transformed](const Run_view::add_row_fn&, const Run_view::set_message_fn&, const std::any&, const std::string&,
                     const std::vector<Audio_file::M3u::item>& e) {
        ++transformed;
        return e;
      });
  auto l = log();
  ASSERT_NE(l, nullptr);
  l->cancel.store(true);
  Log::complete(*l);
  EXPECT_EQ(lib().log, nullptr);
  release.store(true);
  ASSERT_TRUE(done());
  EXPECT_EQ(transformed.load(), 0);
  EXPECT_EQ(error(), "Playlist modifications aborted");
}

// Resized columns become the stored widths; an unnamed log keeps the first stored width.
TEST(JobsColumns, MkColumns) {
  Run_view::closing unnamed{false, 150, {}}, named{true, 150, {}};
  EXPECT_EQ(Run_view::mk_columns({310, 320}, unnamed), (std::array<int, 3>{150, 310, 320}));
  EXPECT_EQ(Run_view::mk_columns({90, 310, 320}, named), (std::array<int, 3>{90, 310, 320}));
}

// ---------------------------------------------------------------------------------------------
// The row menu

TEST(JobsRowMenu, SearchWordsFromFileNames) {
  struct row {
    const char* entry;
    const char* words;
  };
  for (const row& r : std::vector<row>{
           {"/m/Some Artist - Song Title (1999).mp3", "Some Artist Song Title"},
           {"/m/[2001] Don't_Stop!.flac", "Don t Stop"},
           {"a/b/01-02.mp3", ""},
           {"/m/Caf\xC3\xA9 \"live\".ogg", "Caf\xC3\xA9 \"\\\"live\\\"\""},
           {"/m/no extension", "no extension"},
       })
    EXPECT_EQ(Run_view::search_words(r.entry), r.words) << r.entry;
  const std::string cls = "[](){}',;:&?!$%@_0123456789*+-";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(Run_view::punct_re(ch), cls.find(ch) != std::string::npos) << c;
  }
}

// Repair of the play queue with the library pane closed: the pane opens for the log. The row
// menu's search in "All" selects it, searches the row's words and keeps the pane open; OK
// instead closes it again.
TEST_F(Jobs, QueueRepairOpensThePaneAndTheRowMenuSearches) {
  scan();
  for (bool search : {true, false}) {
    SCOPED_TRACE(search ? "search" : "OK");
    st->geometry.lib_open = false;
    Playlist::remove_all(st->playlist);
    Playlist::insert(st->playlist, 0, {Data::make_track("/gone/Some Artist - found1 (1999).wav")});
    Playlist::deselect_all(st->playlist);
    Run_view::repair_view(*st, Run_view::playlist_view(*st), true);
    State::run_deferred(*st);
    EXPECT_TRUE(st->geometry.lib_open);
    ASSERT_TRUE(done());
    auto l = log();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(column(*l, 1), (strings{"(not found)"}));
    if (search) {
      l->on_menu(*l, Ui::Table_result::Menu{0, 0});
      ASSERT_TRUE(st->menu.op);
      ASSERT_EQ(st->menu.items.size(), 2u);  // "All" and the one root
      EXPECT_EQ(std::get<Ui::menu_entry>(st->menu.items[0]).label, "Search for Song in All");
      EXPECT_EQ(std::get<Ui::menu_entry>(st->menu.items[1]).label, "Search for Song in music");
      EXPECT_EQ(Table::num_selected(l->table), 1);  // the row stays marked under the menu
      (*st->menu.op)(0);
      EXPECT_EQ(lib().log, nullptr);
      EXPECT_EQ(Table::num_selected(l->table), 0);
      EXPECT_EQ(lib().current, Library::root(lib()));
      EXPECT_EQ(lib().search.text, "Some Artist found");
      State::run_deferred(*st);
      EXPECT_TRUE(st->geometry.lib_open);
      Menu::clear(st->menu);
    } else {
      l->cancel.store(true);  // nothing to apply: CANCEL closes, as OK would
      Log::complete(*l);
      State::run_deferred(*st);
      EXPECT_FALSE(st->geometry.lib_open);
    }
  }
}

// A repair of the selected entries applies what the log showed even when the user selects other
// rows while it waits for OK: the repair goes by path, not by the selection of that moment.
TEST_F(Jobs, SelectedRepairOutlivesALaterSelection) {
  scan();
  Playlist::insert(st->playlist, 0, {Data::make_track("/gone/found1.wav"), Data::make_track("/gone/found2.wav")});
  Playlist::deselect_all(st->playlist);
  Playlist::select(st->playlist, 0, 0);
  Run_view::repair_view(*st, Run_view::playlist_view(*st), false);
  ASSERT_TRUE(done());
  auto l = log();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->ready.load());
  EXPECT_EQ(column(*l, 0), (strings{"/gone/found1.wav"}));  // only the selected entry was swept
  Playlist::deselect_all(st->playlist);
  Playlist::select(st->playlist, 1, 1);
  Log::complete(*l);
  EXPECT_EQ(Library_tree_paths(Playlist::tracks(st->playlist)),
            (strings{music + "Album/found1.wav", "/gone/found2.wav"}));
}

// ---------------------------------------------------------------------------------------------
// Threads (run under ThreadSanitizer)

// The queue's repair sweeps a copy while the frame appends entries and draws the log; OK applies
// by path, so the appended entries stay and the broken one is repaired where it now stands.
TEST_F(JobsThreads, QueueRepairKeepsLaterEntries) {
  scan();
  st->geometry.lib_open = true;
  st->geometry.lib_side = Geometry::side::Left;
  Playlist::insert(st->playlist, 0, {Data::make_track("/gone/found1.wav"), Data::make_track("/gone/missing.wav")});
  Playlist::deselect_all(st->playlist);
  Run_view::repair_view(*st, Run_view::playlist_view(*st), true);
  auto l = log();
  ASSERT_NE(l, nullptr);
  int added = 0;
  while (!l->ready.load() && added < 200) {
    Playlist::insert(st->playlist, 0, {Data::make_track("/new/" + std::to_string(added++) + ".wav")});
    frames(1);
  }
  ASSERT_TRUE(done());
  ASSERT_TRUE(l->ready.load());
  frames(1);
  Log::complete(*l);
  const auto tracks = Playlist::tracks(st->playlist);
  ASSERT_EQ(static_cast<int>(tracks.size()), added + 2);
  EXPECT_EQ(tracks[static_cast<std::size_t>(added)]->path, music + "Album/found1.wav");
  EXPECT_EQ(tracks[static_cast<std::size_t>(added) + 1]->path, "/gone/missing.wav");
  EXPECT_EQ(lib().log, nullptr);
}

// A playlist rewritten between the sweep and OK keeps its new content; the others are written.
TEST_F(JobsThreads, ChangedPlaylistIsSkippedAndLogged) {
  const std::string a = music + "Lists/a.m3u", b = music + "Lists/b.m3u";
  spit(a, m3u({music + "Album/found1.wav"}));
  spit(b, m3u({music + "Album/found2.wav"}));
  scan();
  Run_view::relative_dir(*st, dir(music + "Lists/"));
  ASSERT_TRUE(done());
  auto l = log();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->ready.load());
  const std::string dropped = m3u({music + "Album/found1.wav", music + "Album/found3.wav"});
  spit(a, dropped);
  Log::complete(*l);
  EXPECT_EQ(slurp(a), dropped);
  EXPECT_EQ(slurp(b), "#EXTM3U\n../Album/found2.wav\n");
  const std::string errors = App_env::home::read("error.log");
  EXPECT_NE(errors.find("changed since the check"), std::string::npos) << errors;
  EXPECT_NE(errors.find("modifying playlist " + a), std::string::npos) << errors;
}

// OK on a folder holding the shown playlist: the folder's rescan, which may wait long behind other
// scans, queues the rereads of its playlists only when it runs. An edit before the shown
// playlist's reread has run would write the old entries over the job's rewrite: it is refused.
TEST_F(JobsThreads, OkOnAFolderRefusesEditsOfItsShownPlaylistUntilItIsReread) {
  const std::string p = music + "Lists/p.m3u";
  auto l = repair_shown(p, music + "Lists/");
  ASSERT_NE(l, nullptr);
  // Both workers are held, so that what OK queues stays queued.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  for (Library::worker w : {Library::worker::Scan, Library::worker::List})
    Library::add_job(lib(), w, {false, "hold", [held] {
                                  held.wait();
                                  return true;
                                }});
  Log::complete(*l);
  const std::string repaired = music + "Album/found1.wav";
  ASSERT_NE(slurp(p).find(repaired), std::string::npos);
  const auto found3 = Library::find_track(lib(), music + "Album/found3.wav");
  ASSERT_NE(found3, nullptr);
  Library::insert(lib(), 0, {found3});
  EXPECT_EQ(error(), "Playlist " + p + " is still being read; try again");
  EXPECT_EQ(slurp(p).find("/gone/found1.wav"), std::string::npos) << slurp(p);

  release.set_value();
  Library::wait_idle(lib());
  Library::refresh_artists_albums_tracks_sync(lib());
  Library::clear_error(lib());
  Library::insert(lib(), 0, {found3});
  EXPECT_EQ(error(), "");
  EXPECT_EQ(Library_tree_paths(*dir(p)->tracks()), (strings{music + "Album/found3.wav", repaired, music + "Album/found2.wav"}));
  EXPECT_NE(slurp(p).find(repaired), std::string::npos) << slurp(p);
}

// Once the shown playlist's reread has run, its rows are those of the list it replaced until the
// panes are filled again, as many as the new entries after a repair: an edit in between would
// write them over the job's rewrite. It is refused, and the next check after the reread fills
// the panes at once, without waiting for the periodic refresh.
TEST_F(JobsThreads, EditsWaitForThePanesToShowTheRereadPlaylist) {
  const std::string p = music + "Lists/p.m3u";
  auto l = repair_shown(p, p);
  ASSERT_NE(l, nullptr);
  Log::complete(*l);
  Library::wait_idle(lib());
  const std::string repaired = music + "Album/found1.wav";
  ASSERT_EQ(Library_tree_paths(*dir(p)->tracks()), (strings{repaired, music + "Album/found2.wav"}));
  ASSERT_EQ(Library_tree_paths(Library::tracks(lib())), (strings{"/gone/found1.wav", music + "Album/found2.wav"}));
  const auto found3 = Library::find_track(lib(), music + "Album/found3.wav");
  ASSERT_NE(found3, nullptr);
  Library::insert(lib(), 0, {found3});
  EXPECT_EQ(error(), "Playlist " + p + " is still being read; try again");
  EXPECT_EQ(slurp(p).find("/gone/found1.wav"), std::string::npos) << slurp(p);

  Library::clear_error(lib());
  Library::refresh_after_rescan(lib());  // the frame's check, long before the periodic refresh
  Library::wait_idle(lib());
  EXPECT_EQ(Library_tree_paths(Library::tracks(lib())), (strings{repaired, music + "Album/found2.wav"}));
  Library::insert(lib(), 0, {found3});
  EXPECT_EQ(error(), "");
  EXPECT_EQ(Library_tree_paths(*dir(p)->tracks()), (strings{music + "Album/found3.wav", repaired, music + "Album/found2.wav"}));
  EXPECT_NE(slurp(p).find(repaired), std::string::npos) << slurp(p);
}

// An exception in the job's own code is logged; the log says the job failed, and CANCEL closes it.
TEST_F(JobsThreads, ExceptionInPrepareIsLogged) {
  scan();
  Run_view::modify<Run_view::folder, Audio_file::M3u::item>(
      Run_view::dir_ops(), *st, dir(music),
      [](Run_library::log&) -> std::any { throw std::runtime_error("no map today"); },
      [](const Run_view::add_row_fn&, const Run_view::set_message_fn&, const std::any&, const std::string&,
         const std::vector<Audio_file::M3u::item>& e) { return e; });
  auto l = log();
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(done());
  EXPECT_EQ(l->message.load(), "Playlist modifications failed");
  EXPECT_FALSE(l->ready.load());
  const std::string errors = App_env::home::read("error.log");
  EXPECT_NE(errors.find("internal error"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no map today"), std::string::npos) << errors;
  EXPECT_NE(errors.find("modifying playlists"), std::string::npos) << errors;
  l->cancel.store(true);
  Log::complete(*l);
  EXPECT_EQ(lib().log, nullptr);
}

}  // namespace
