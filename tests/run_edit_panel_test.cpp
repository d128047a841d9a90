// The edit panel (its buttons and shortcuts on the focused view) and the views' context menus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api.hpp"
#include "app_env.hpp"
#include "layout.hpp"
#include "library_tree.hpp"
#include "run_view.hpp"
#include "track.hpp"

namespace {

using Run_view::track_ptr;
using strings = std::vector<std::string>;

// "-" for a separator, else the label, the shown key in brackets and " (off)" when disabled.
strings shown(const std::vector<Menu::menu_command>& cs) {
  strings out;
  for (const auto& c : cs) {
    if (std::holds_alternative<Ui::Menu_item::Separator>(c.item)) {
      out.push_back("-");
      continue;
    }
    const auto& e = std::get<Ui::Menu_item::Entry>(c.item);
    const std::string key = Ui::shortcut_label(e.key);
    out.push_back(e.label + (key.empty() ? "" : " [" + key + "]") + (e.enabled ? "" : " (off)"));
  }
  return out;
}

void choose(const std::vector<Menu::menu_command>& cs, const std::string& label) {
  for (const auto& c : cs)
    if (const auto* e = std::get_if<Ui::Menu_item::Entry>(&c.item); e && e->label == label) return c.action();
  ADD_FAILURE() << "no entry " << label;
}

class RunEditPanel : public ::testing::Test {
 protected:
  App_env::home home;
  std::unique_ptr<State::state> st;

  Api::point old_size;
  void SetUp() override {
    st = State::make(App_env::ui(), App_env::audio());
    const Api::window win = Ui::window(App_env::ui());
    old_size = Api::Window::size(win);
    Api::Window::set_size(win, 360 + st->geometry.lib_width, 400);
    Api::Clipboard::write(Ui::window(st->geometry.ui), "/x/y.mp3\n");
  }
  void TearDown() override {
    Api::Script::clear();
    Control::eject(st->control);
    st.reset();
    Api::Window::set_size(Ui::window(App_env::ui()), old_size.x, old_size.y);
  }

  Playlist::playlist& pl() { return st->playlist; }
  void queue(const strings& paths) {
    std::vector<track_ptr> ts;
    for (const auto& p : paths) ts.push_back(Data::make_track(p));
    Playlist::insert(pl(), Playlist::length(pl()), ts);
    Playlist::deselect_all(pl());
  }
  strings queue_paths() { return Library_tree::paths_of(Playlist::tracks(pl())); }

  // The library's one root holds the playlist "p.m3u" with n entries and the folder "m".
  void library_playlist(int n) {
    using namespace Library_tree;
    Library::library& lib = st->library;
    const std::string top = home.path("lib") + "/";
    std::filesystem::create_directories(top);  // edits of the playlist are saved to its file
    std::vector<track_ptr> items;
    for (int i = 0; i < n; ++i)
      items.push_back(entry(track(top + "m/" + std::to_string(i) + ".flac", "Art", "T" + std::to_string(i), "Alb", "x"), i));
    music_dir = node(lib, top + "m/", top, 1, {track(top + "m/a.flac", "Art", "a", "Alb"), track(top + "m/b.flac", "Art", "b", "Alb")});
    playlist_dir = node(lib, top + "p.m3u", top, 1, items);
    set_roots(lib, {node(lib, top, "", 0, {}, {music_dir, playlist_dir})});
    Library::refresh_browser(lib);
    show(playlist_dir);
    st->geometry.lib_open = true;
  }
  void show(const Library_tree::dir_ptr& d) {
    Library::set_dir_opt(st->library, d);
    Library::refresh_artists_albums_tracks_sync(st->library);
  }
  Library_tree::dir_ptr playlist_dir, music_dir;

  // The selector took the focus when it opened.
  void close_selector() {
    st->geometry.filesel_open = false;
    st->filesel.op.reset();
    State::focus_library(st->library.tracks, *st);
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      Ui::t& ui = App_env::ui();
      Ui::start(ui);
      Run_view::run_edit_panel(*st);
      Ui::finish(ui, 0, {0, 0}, {-1, -1});
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Menus

TEST_F(RunEditPanel, EditMenuOfTheQueueWithNothingSelected) {
  queue({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
  const Run_view::view v = Run_view::playlist_view(*st);
  EXPECT_EQ(shown(Run_view::edit_menu_commands(*st, v, {"Abbey", "Road"}, 1)),
            (strings{"Insert Separator [Ins]", "-", "Tag All [Ctrl+T] (off)", "Rescan All [Ctrl+R]",
                     "Remove All [Del]", "Reverse All [Ctrl+B]", "-", "Cut [Ctrl+X] (off)", "Copy [Ctrl+C] (off)",
                     "Paste [Ctrl+V]", "Crop [Ctrl+K] (off)", "-", "Select All [Ctrl+A]", "Select None [Ctrl+N] (off)",
                     "Invert Selection [Ctrl+I] (off)", "-", "Wipe All [Ctrl+W] (off)", "Dedupe All [Shift+Ctrl+W] (off)",
                     "Repair All... (off)", "-", "Undo [Ctrl+Z]", "Redo [Shift+Ctrl+Z] (off)", "-",
                     "Search for \"Abbey\" \"Road\" (off)", "-", "Load... [Ctrl+O]", "Save... [Ctrl+S]",
                     "Save Selection... (off)", "-", "Export All Files...", "Export All Files with Position..."}));
}

// Nothing selected in a 12-track playlist folder: every subject label carries " All", and the
// groups the queue drops are there.
TEST_F(RunEditPanel, EditMenuOfAPlainPlaylistWithNothingSelected) {
  library_playlist(12);
  const Run_view::view v = Run_view::tracks_view(*st);
  ASSERT_EQ(v.length(), 12);
  const auto cs = Run_view::edit_menu_commands(*st, v, {"T3"}, 3);
  EXPECT_EQ(shown(cs),
            (strings{"Insert Separator [Ins]", "-", "Tag All [Ctrl+T] (off)", "Rescan All [Ctrl+R]",
                     "Remove All [Del]", "Reverse All [Ctrl+B]", "-", "Reorder as Sorted (off)", "-",
                     "Cut [Ctrl+X] (off)", "Copy [Ctrl+C] (off)", "Paste [Ctrl+V]", "Crop [Ctrl+K] (off)", "-",
                     "Select All [Ctrl+A]", "Select None [Ctrl+N] (off)", "Invert Selection [Ctrl+I] (off)", "-",
                     "Wipe All [Ctrl+W] (off)", "Dedupe All [Shift+Ctrl+W] (off)", "Repair All... (off)", "-",
                     "Undo [Ctrl+Z] (off)", "Redo [Shift+Ctrl+Z] (off)", "-", "Search for \"T3\"", "-",
                     "Load... [Ctrl+O]", "Save... [Ctrl+S]", "Save Selection... (off)", "Save View... [Shift+Ctrl+S] (off)",
                     "Queue All to Playlist... [Ctrl+M]", "-", "Export All Files...", "Export All Files with Position..."}));
  choose(cs, "Reverse All");
  EXPECT_EQ(v.tracks().front()->path, home.path("lib") + "/m/11.flac");
  choose(cs, "Queue All to Playlist...");
  EXPECT_EQ(Playlist::length(pl()), 12);
  choose(cs, "Remove All");
  EXPECT_EQ(v.length(), 0);
}

// One row selected: "Reverse" stays listed but is off, "Remove" removes the selection only; the
// subject is the one at the moment of the choice.
TEST_F(RunEditPanel, EditMenuWithOneRowSelected) {
  queue({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
  const Run_view::view v = Run_view::playlist_view(*st);
  Playlist::select(pl(), 1, 1);
  const auto cs = Run_view::edit_menu_commands(*st, v, {}, 1);
  const strings labels = shown(cs);
  EXPECT_EQ(labels[2], "Tag [Ctrl+T] (off)");
  EXPECT_EQ(labels[4], "Remove [Del]");
  EXPECT_EQ(labels[5], "Reverse [Ctrl+B] (off)");
  EXPECT_EQ(labels.back(), "Export Files with Position...");
  choose(cs, "Remove");
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/c.mp3"}));
  choose(Run_view::edit_menu_commands(*st, v, {}, 0), "Undo");
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
}

// A click on a separator row gives no words: no "Search for" and no separator of its own; the
// separator goes in at the clicked row, or at the end for a click below the last row.
TEST_F(RunEditPanel, EditMenuWithoutWordsAndInsertionRow) {
  queue({"/m/a.mp3", "/m/b.mp3"});
  const Run_view::view v = Run_view::playlist_view(*st);
  const strings labels = shown(Run_view::edit_menu_commands(*st, v, {}, 1));
  const auto redo = std::find(labels.begin(), labels.end(), "Redo [Shift+Ctrl+Z] (off)");
  ASSERT_NE(redo, labels.end());
  EXPECT_EQ(*(redo + 1), "-");
  EXPECT_EQ(*(redo + 2), "Load... [Ctrl+O]");
  EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const std::string& s) { return s.starts_with("Search"); }), 0);

  choose(Run_view::edit_menu_commands(*st, v, {}, 1), "Insert Separator");
  EXPECT_TRUE(Data::is_separator(*Playlist::tracks(pl())[1]));
  choose(Run_view::edit_menu_commands(*st, v, {}, std::nullopt), "Insert Separator");
  ASSERT_EQ(Playlist::length(pl()), 4);
  EXPECT_TRUE(Data::is_separator(*Playlist::tracks(pl())[3]));
}

// The list menu of the albums pane (the subject is the tracks pane's rows that follow the
// selection) and of a folder's tracks pane.
TEST_F(RunEditPanel, ListMenus) {
  library_playlist(3);
  show(music_dir);
  const Run_view::view albums = Run_view::albums_view(*st);
  {
    std::lock_guard lock(st->library.albums.mutex);
    Table::select(st->library.albums, 0, 0);
  }
  EXPECT_EQ(shown(Run_view::list_menu_commands(*st, albums, {"Alb"})),
            (strings{"Tag [Ctrl+T] (off)", "Rescan [Ctrl+R]", "-", "Reorder as Sorted (off)", "-",
                     "Select All [Ctrl+A] (off)", "Select None [Ctrl+N]", "Invert Selection [Ctrl+I]", "-",
                     "Search... [Ctrl+F]", "Search for \"Alb\"", "-", "Save as Playlist... [Ctrl+S]",
                     "Save Selection as Playlist... (off)", "Save as Viewlist... [Shift+Ctrl+S]",
                     "Queue to Playlist... [Ctrl+M]"}));
  const Run_view::view tracks = Run_view::tracks_view(*st);
  const auto cs = Run_view::list_menu_commands(*st, tracks, {});
  EXPECT_EQ(shown(cs),
            (strings{"Tag All [Ctrl+T] (off)", "Rescan All [Ctrl+R]", "-", "Reorder as Sorted (off)", "-",
                     "Select All [Ctrl+A]", "Select None [Ctrl+N] (off)", "Invert Selection [Ctrl+I] (off)", "-",
                     "Search... [Ctrl+F]", "-", "Save as Playlist... [Ctrl+S]", "Save Selection as Playlist... (off)",
                     "Save as Viewlist... [Shift+Ctrl+S]", "Queue All to Playlist... [Ctrl+M]"}));
  choose(cs, "Queue All to Playlist...");
  EXPECT_EQ(Playlist::length(pl()), 2);
}

// ---------------------------------------------------------------------------------------------
// Panel

// Which buttons are live for each focus: the queue; the playlist's tracks pane; the albums pane
// with the tracks pane hidden (no button, but copy and queue act); the search field (nothing).
TEST_F(RunEditPanel, PanelActivityFollowsTheFocus) {
  enum class focus { Queue, Tracks, AlbumsHidden, Search };
  struct row {
    focus f;
    bool active, library_focus;
  };
  const row rows[] = {{focus::Queue, true, false},
                      {focus::Tracks, true, true},
                      {focus::AlbumsHidden, false, true},
                      {focus::Search, false, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.f));
    st = State::make(App_env::ui(), App_env::audio());
    queue({"/m/a.mp3", "/m/a.mp3"});
    library_playlist(3);
    switch (r.f) {
      case focus::Queue: State::focus_playlist(*st); break;
      case focus::Tracks: State::focus_library(st->library.tracks, *st); break;
      case focus::AlbumsHidden: {
        auto views = Library::copy_views(*playlist_dir->views());
        views->tracks.shown.reset();
        playlist_dir->set_views(views);
        State::focus_library(st->library.albums, *st);
        break;
      }
      case focus::Search: State::focus_edit(st->library.search, *st); break;
    }
    const Run_view::panel p = Run_view::panel_of(*st);
    EXPECT_EQ(p.active, r.active);
    EXPECT_EQ(p.library_focus, r.library_focus);
    EXPECT_TRUE(p.none_selected);
    EXPECT_EQ(Run_view::active_if(Run_view::load_avail, p), r.active ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(Run_view::active_if(Run_view::separator_avail, p).has_value(), r.active);

    // Ctrl+A selects nothing here: select the first row of the view by hand, then copy and queue.
    p.v.select_all();
    Api::Clipboard::write(Ui::window(st->geometry.ui), "none");
    const int queued = Playlist::length(pl());
    Api::Script::feed("0 key Ctrl+C\n2 key Ctrl+M\n");
    frames(5);
    const bool copies = r.active || r.library_focus;
    EXPECT_EQ(Api::Clipboard::read(Ui::window(st->geometry.ui)) != "none", copies);
    EXPECT_EQ(Playlist::length(pl()) - queued, r.library_focus ? 3 : 0);
    const int before = p.v.length();
    Api::Script::feed("0 key Backspace\n");
    frames(3);
    EXPECT_EQ(p.v.length() == 0, r.active) << before;  // Backspace removed the selection
    Playlist::remove_all(pl());
  }
}

TEST_F(RunEditPanel, SaveKeysAndShiftClick) {
  library_playlist(3);
  State::focus_library(st->library.tracks, *st);
  st->library.search.text = "T";
  frames(1);
  Api::Script::feed("0 key Ctrl+S\n");
  frames(3);
  ASSERT_TRUE(st->geometry.filesel_open);
  EXPECT_EQ(st->filesel.input.text, ".m3u");
  close_selector();

  // A Shift-click on SAVE: the held Shift (from a chord of an unbound key) covers the click.
  const Api::rect save = Ui::dim(st->geometry.ui, Layout::edit_area(st->geometry, 4, 6));
  const int x = save.x + save.w / 2, y = save.y + save.h / 2;
  Api::Script::feed("0 key Shift+F12\n0 click left " + std::to_string(x) + " " + std::to_string(y) + "\n");
  frames(4);
  ASSERT_TRUE(st->geometry.filesel_open);
  EXPECT_EQ(st->filesel.input.text, ".m3v");
  close_selector();

  Api::Script::feed("0 click left " + std::to_string(x) + " " + std::to_string(y) + "\n");
  frames(3);
  ASSERT_TRUE(st->geometry.filesel_open);
  EXPECT_EQ(st->filesel.input.text, ".m3u");
}

// A Shift-click on WIPE or UNDO runs the hidden control under the pointer alone: the repeats go
// and the missing entry stays; redo runs without the undo before it.
TEST_F(RunEditPanel, ShiftClickRunsOnlyTheHiddenControl) {
  const auto shift_click = [&](int group, int place) {
    const Api::rect r = Ui::dim(st->geometry.ui, Layout::edit_area(st->geometry, group, place));
    Api::Script::feed("0 key Shift+F12\n0 click left " + std::to_string(r.x + r.w / 2) + " " +
                      std::to_string(r.y + r.h / 2) + "\n");
    frames(4);
  };
  State::focus_playlist(*st);
  frames(1);  // the edit pane is placed
  queue({"/m/a.mp3", "/m/a.mp3", "/m/gone.mp3"});
  Playlist::tracks(pl())[2]->status.store(Data::status::Absent);
  shift_click(2, 4);  // WIPE
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/gone.mp3"}));

  Playlist::remove_all(pl());
  queue({"/m/a.mp3", "/m/b.mp3"});
  Playlist::select(pl(), 1, 1);
  Api::Script::feed("0 key Delete\n2 key Ctrl+Z\n");
  frames(5);
  ASSERT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/b.mp3"}));
  shift_click(3, 5);  // UNDO
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3"}));
}

// Copy then paste duplicates the entry before the selection; undo takes it back.
TEST_F(RunEditPanel, ClipboardAndUndoKeysOnTheQueue) {
  queue({"/m/a.mp3", "/m/b.mp3"});
  State::focus_playlist(*st);
  Playlist::select(pl(), 1, 1);
  Api::Script::feed("0 key Ctrl+C\n2 key Ctrl+V\n");
  frames(5);
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/b.mp3", "/m/b.mp3"}));
  Api::Script::feed("0 key Ctrl+Z\n");
  frames(3);
  EXPECT_EQ(queue_paths(), (strings{"/m/a.mp3", "/m/b.mp3"}));
  Playlist::select(pl(), 0, 0);
  Api::Script::feed("0 key Insert\n");
  frames(3);
  EXPECT_TRUE(Data::is_separator(*Playlist::tracks(pl())[0]));
}

}  // namespace
