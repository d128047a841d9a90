// The library pane: the browser column's and the log pane's layout, and the log pane's answers
// to its table.
#include "run_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app_env.hpp"
#include "control.hpp"
#include "layout.hpp"
#include "playlist.hpp"
#include "filesel.hpp"
#include "lib_audio_file/file.hpp"
#include "lib_audio_file/m3u.hpp"
#include "run_control.hpp"
#include "run_filesel.hpp"
#include "run_menu.hpp"
#include "run_playlist.hpp"
#include "run_view.hpp"
#include "bin.hpp"
#include "edit.hpp"
#include "main.hpp"
#include "track.hpp"
#include <sys/stat.h>

namespace {

using Api::rect;
using Layout::lamp_side;
namespace R = Ui::Table_result;

std::string show(const rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
         std::to_string(r.h) + ")";
}

// ---------------------------------------------------------------------------------------------
// Layout

// A context without a window: the browser column at the window's left edge, 600 high, and the
// log and information panes beside it, as `browser_pane`, `log_pane` and `info_pane` place them.
struct BrowserLayout : ::testing::Test {
  static constexpr int height = 600;
  Ui::t ui;
  Geometry::t g = Geometry::make(ui);
  BrowserLayout() { place(); }
  void place() {
    ui.panes.assign(10, rect{});
    ui.panes[Layout::Pane::browser] = {Geometry::library_x(g), 0, g.browser_width, height};
    ui.panes[Layout::Pane::log] = {Layout::log_x(g), 0, Layout::log_w(g), height - Geometry::bottom_h(g)};
    ui.panes[Layout::Pane::info] = {Layout::log_x(g), height - Geometry::bottom_h(g), Layout::log_w(g),
                                    Geometry::bottom_h(g)};
  }
  rect at(const Ui::area& a) const { return Ui::dim(ui, a); }
};

struct Element {
  const char* name;
  std::function<Ui::area(const Geometry::t&)> area;
  rect expected;  // with the default geometry
  bool follows_divider;
};

const std::vector<Element>& browser_elements() {
  using namespace Layout;
  static const std::vector<Element> elements{
      {"scan_indicator", scan_indicator_area, {20, 21, 12, 12}, false},
      {"scan_label", scan_label_area, {10, 10, 32, 9}, false},
      {"artists_indicator", [](const auto& g) { return view_indicator_area(g, 2, lamp_side::Centre); }, {59, 10, 7, 7}, true},
      {"albums_indicator1", [](const auto& g) { return view_indicator_area(g, 1, lamp_side::Left); }, {90, 10, 7, 7}, true},
      {"albums_indicator2", [](const auto& g) { return view_indicator_area(g, 1, lamp_side::Right); }, {100, 10, 7, 7}, true},
      {"tracks_indicator1", [](const auto& g) { return view_indicator_area(g, 0, lamp_side::Left); }, {127, 10, 7, 7}, true},
      {"tracks_indicator2", [](const auto& g) { return view_indicator_area(g, 0, lamp_side::Right); }, {137, 10, 7, 7}, true},
      {"artists_button", [](const auto& g) { return view_pane_button_area(g, 2); }, {49, 18, 25, 12}, true},
      {"albums_button", [](const auto& g) { return view_pane_button_area(g, 1); }, {86, 18, 25, 12}, true},
      {"tracks_button", [](const auto& g) { return view_pane_button_area(g, 0); }, {123, 18, 25, 12}, true},
      {"artists_label", [](const auto& g) { return view_label_area(g, 2); }, {45, 31, 33, 9}, true},
      {"tracks_label", [](const auto& g) { return view_label_area(g, 0); }, {119, 31, 33, 9}, true},
      {"search_label", search_label_area, {10, 52, 30, 9}, false},
      {"search_button", search_button_area, {10, 48, 30, 16}, false},
      {"search_box", search_box_area, {43, 48, 107, 16}, false},
      {"search_edit", search_edit_area, {45, 48, 103, 16}, false},
      {"browser_area", browser_area, {10, 74, 140, 500}, false},
      {"browser_divider", browser_divider_area, {150, 10, 10, 564}, true},
      {"insert_button", [](const auto& g) { return ledit_area(g, 0, 0); }, {10, 577, 25, 23}, false},
      {"remove_button", [](const auto& g) { return ledit_area(g, 0, 1); }, {35, 577, 25, 23}, false},
      {"create_button", [](const auto& g) { return ledit_area(g, 0, 2); }, {60, 577, 25, 23}, false},
      {"view_button", [](const auto& g) { return ledit_area(g, 0, 3); }, {85, 577, 25, 23}, false},
      {"rescan_button", [](const auto& g) { return ledit_area(g, 1, 4); }, {115, 577, 25, 23}, false},
      {"log_ok_button", [](const auto& g) { return log_button_area(g, 0); }, {10, 577, 70, 23}, false},
      {"log_cancel_button", [](const auto& g) { return log_button_area(g, 1); }, {80, 577, 70, 23}, false},
  };
  return elements;
}

TEST_F(BrowserLayout, DefaultPlaces) {
  EXPECT_EQ(Layout::search_y(g), 48);
  EXPECT_EQ(Layout::browser_y(g), 74);
  for (const Element& e : browser_elements()) EXPECT_EQ(show(at(e.area(g))), show(e.expected)) << e.name;
}

// A wider column moves the right-anchored elements by the difference, their left-anchored
// neighbours not at all; the search field and the tree keep their left edge and grow.
TEST_F(BrowserLayout, DividerMovesOnlyTheRightAnchoredElements) {
  const int wider = 40;
  g.browser_width += wider;
  place();
  for (const Element& e : browser_elements()) {
    const rect r = at(e.area(g));
    rect want = e.expected;
    const std::string name = e.name;
    if (e.follows_divider) {
      want.x += wider;
    } else if (name == "search_box" || name == "search_edit" || name == "browser_area") {
      want.w += wider;
    } else if (name.starts_with("log_")) {  // each log button takes half the wider row
      want.w = 90;
      want.x = 10 + (name == "log_cancel_button" ? 90 : 0);
    }
    EXPECT_EQ(show(r), show(want)) << name;
  }
}

TEST_F(BrowserLayout, LibraryOnTheRightStartsInsideTheControlColumn) {
  g.lib_side = Geometry::side::Right;
  EXPECT_EQ(Geometry::library_x(g), 350);
  EXPECT_EQ(Layout::left_x(g), 510);
  EXPECT_EQ(Layout::log_x(g), 510);
}

TEST_F(BrowserLayout, ViewPaneDimensions) {
  struct row {
    bool right_open, lower_open;
    int left_w, right_w, upper_h;
  };
  for (const row& r : std::vector<row>{{false, false, 440, 0, -26}, {true, false, 200, 240, -26},
                                       {false, true, 440, 0, 200}, {true, true, 200, 240, 200}}) {
    g.right_open = r.right_open;
    g.lower_open = r.lower_open;
    g.left_width = 200;
    g.upper_height = 200;
    EXPECT_EQ(Layout::left_x(g), 160);
    EXPECT_EQ(Layout::left_w(g), r.left_w) << r.right_open;
    EXPECT_EQ(Layout::right_w(g), r.right_w) << r.right_open;
    EXPECT_EQ(Layout::upper_h(g), r.upper_h) << r.lower_open;
    EXPECT_EQ(Layout::lower_h(g), -26);
  }
}

TEST_F(BrowserLayout, LogPaneAndMessageLine) {
  EXPECT_EQ(Layout::log_x(g), 160);
  EXPECT_EQ(Layout::log_w(g), 440);
  EXPECT_EQ(Layout::log_button_w(g), 70);
  EXPECT_EQ(Layout::log_button_h(g), 23);
  EXPECT_EQ(show(at(Layout::log_area(g))), show({160, 10, 439, 563}));
  // In the information bar's own coordinates: the bar is 26 high at 160.
  rect box = at(Layout::msg_box_area(g)), text = at(Layout::msg_text_area(g));
  const int bar_y = height - 26;
  EXPECT_EQ(show({box.x - 160, box.y - bar_y, box.w, box.h}), show({0, 5, 439, 16}));
  EXPECT_EQ(show({text.x - 160, text.y - bar_y, text.w, text.h}), show({0, 6, 437, 14}));
  EXPECT_EQ(Layout::msg_box_area(g).pane, Layout::Pane::info);
}

// ---------------------------------------------------------------------------------------------
// The log's answers to its table

Run_library::log_row row(std::vector<std::string> cells) {
  Run_library::log_row r;
  for (auto& c : cells) r.cells.push_back(Ui::Cell::Text{std::move(c)});
  return r;
}

struct LogPane : ::testing::Test {
  std::vector<std::pair<int, R::Menu>> menus;
  std::shared_ptr<Run_library::log> l = Log::make<Run_library::log_types>(
      Ui::heading{{"Entry", "Found", "Note"}, {}},
      {{100, Ui::alignment::Left}, {50, Ui::alignment::Right}, {80, Ui::alignment::Center}}, {},
      [this](Run_library::log& self, const R::Menu& m) { menus.emplace_back(Log::length(self), m); });

  void fill(const std::vector<std::vector<std::string>>& rows) {
    std::vector<Run_library::log_row> rs;
    for (const auto& r : rows) rs.push_back(row(r));
    Log::append(*l, std::move(rs));
  }
  std::string column(int k) const {
    std::string s;
    for (const auto& r : l->table.entries) s += (s.empty() ? "" : " ") + *Run_library::log_types::text(r.cells.at(k));
    return s;
  }
  std::vector<std::pair<int, Ui::order>> sorting() const { return l->headings->sort; }
};

TEST_F(LogPane, HeaderClicksFlipOneColumnAndSortStably) {
  fill({{"b", "1", "x"}, {"a", "2", "y"}, {"b", "3", "x"}, {"a", "4", "z"}});
  using O = Ui::order;
  Run_library::act_on_log(*l, R::Sort{0});
  EXPECT_EQ(sorting(), (std::vector<std::pair<int, O>>{{0, O::Asc}}));
  EXPECT_EQ(column(1), "2 4 1 3");
  Run_library::act_on_log(*l, R::Sort{0});
  EXPECT_EQ(sorting(), (std::vector<std::pair<int, O>>{{0, O::Desc}}));
  EXPECT_EQ(column(1), "1 3 2 4");  // equal cells keep their order: not the reverse
  Run_library::act_on_log(*l, R::Sort{0});
  EXPECT_EQ(sorting(), (std::vector<std::pair<int, O>>{{0, O::Asc}}));
  Run_library::act_on_log(*l, R::Sort{2});
  EXPECT_EQ(sorting(), (std::vector<std::pair<int, O>>{{2, O::Asc}}));
  EXPECT_EQ(column(2), "x x y z");
  // Several sort keys, or another column's, start again ascending.
  l->headings->sort = {{2, O::Asc}, {0, O::Desc}};
  Run_library::act_on_log(*l, R::Sort{2});
  EXPECT_EQ(sorting(), (std::vector<std::pair<int, O>>{{2, O::Asc}}));
}

TEST_F(LogPane, SortComparesUnsignedBytesWithPrefixesFirst) {
  fill({{"\xC3\xA9t\xC3\xA9", "", ""}, {"z", "", ""}, {"abc", "", ""}, {"ab", "", ""}, {"B", "", ""}});
  Run_library::act_on_log(*l, R::Sort{0});
  EXPECT_EQ(column(0), "B ab abc z \xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(l->table.dirty);
}

TEST_F(LogPane, WithoutHeadingsAndForOtherAnswersNothingMoves) {
  fill({{"b", "1", ""}, {"a", "2", ""}});
  const auto columns = l->columns;
  const auto headings = l->headings;
  for (const Ui::table_result& r : std::vector<Ui::table_result>{R::Reorder{{2, 0, 1}}, R::HeadMenu{1}, R::Scroll{},
                                                                  R::Move{1}, R::None{}}) {
    Run_library::act_on_log(*l, r);
    EXPECT_EQ(column(0), "b a") << r.index();
    EXPECT_EQ(l->columns, columns) << r.index();
    EXPECT_EQ(l->headings, headings) << r.index();
  }
  l->headings.reset();
  Run_library::act_on_log(*l, R::Sort{0});
  EXPECT_EQ(column(0), "b a");
  EXPECT_FALSE(l->headings);
}

TEST_F(LogPane, NoSelectionSurvivesAndARightClickStillReachesTheMenu) {
  fill({{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
  auto select_two = [&] {
    std::lock_guard lock(l->table.mutex);
    Table::select(l->table, 0, 1);
  };
  for (const Ui::table_result& r : std::vector<Ui::table_result>{R::Select{}, R::Click{1, 0}}) {
    select_two();
    Run_library::act_on_log(*l, r);
    EXPECT_EQ(Table::num_selected(l->table), 0) << r.index();
  }
  select_two();
  Run_library::act_on_log(*l, R::Menu{2, 1});
  EXPECT_EQ(Table::num_selected(l->table), 0);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].first, 3);
  EXPECT_EQ(menus[0].second, (R::Menu{2, 1}));
}

TEST_F(LogPane, ResizeKeepsAlignments) {
  Run_library::act_on_log(*l, R::Resize{{120, 60, 30}});
  EXPECT_EQ(l->columns, (std::vector<Ui::column>{{120, Ui::alignment::Left}, {60, Ui::alignment::Right},
                                                  {30, Ui::alignment::Center}}));
}

TEST_F(LogPane, RowsKeepTheirColourOrTakeTheText) {
  Ui::t ui;
  fill({{"a", "", ""}});
  Run_library::log_row red = row({"b", "", ""});
  red.key = Api::Red;
  Log::append(*l, {red});
  EXPECT_EQ(Run_library::pp_row(ui, *l, 0).first, Ui::text_color(ui));
  EXPECT_EQ(Run_library::pp_row(ui, *l, 1).first, Api::Red);
  EXPECT_EQ(Run_library::pp_row(ui, *l, 1).second, red.cells);
}

// ---------------------------------------------------------------------------------------------
// The information line

TEST(LibraryInfo, Counts) {
  struct row {
    const char* name;
    int selected, total;
    const char* text;
  };
  for (const row& r : std::vector<row>{{"artist", 0, 12, "12 artists"}, {"album", 0, 1, "1 album"},
                                       {"track", 3, 17, "3/17 tracks"}, {"artist", 1, 1, "1/1 artist"},
                                       {"album", 2, 5, "2/5 albums"}, {"track", 0, 0, "0 tracks"}})
    EXPECT_EQ(Run_library::count(r.name, r.selected, r.total), r.text);
}

// ---------------------------------------------------------------------------------------------
// Commands over a library with one root on disk

namespace fs = std::filesystem;

class LibraryCommands : public ::testing::Test {
 protected:
  App_env::home home;
  std::unique_ptr<State::state> st;
  std::string music;

  void SetUp() override {
    st = State::make(App_env::ui(), App_env::audio());
    music = App_env::music_folder(home, {"Album/1.wav", "Album/2.wav"});
    ASSERT_TRUE(Library::insert_roots(lib(), {music}, 0));
    Library::wait_idle(lib());
  }
  void TearDown() override {
    Library::wait_idle(lib());
    st.reset();
  }
  Library::library& lib() { return st->library; }

  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Makes the folder of that path current through its browser row, unfolding its parents.
  void make_current(const std::string& path) {
    auto d = Library::find_dir(lib(), path);
    ASSERT_NE(d, nullptr) << path;
    for (auto p = Library::find_parent(lib(), *d); p; p = Library::find_parent(lib(), *p)) Library::fold_dir(lib(), p, false);
    Library::refresh_browser(lib());
    auto row = Library::find_entry_dir(lib(), *d);
    ASSERT_TRUE(row) << path;
    Library::select_dir(lib(), *row);
    Library::wait_idle(lib());
    ASSERT_EQ(lib().current, d);
  }
  std::string error() { return lib().error.load().text; }
  // n frames of a part of the pane, the library shown on the left.
  void frames(int n, void (*part)(State::state&)) {
    Ui::t& ui = App_env::ui();
    st->geometry.lib_open = true;
    st->geometry.lib_side = Geometry::side::Left;
    for (int i = 0; i < n; ++i) {
      Ui::start(ui);
      part(*st);
      Ui::finish(ui, 0, {0, 0}, {-1, -1});
    }
  }
};

TEST_F(LibraryCommands, CreateListAddsItsExtensionOnlyWhenMissing) {
  struct row {
    const char* typed;
    const char* made;
  };
  make_current(music + "Album/");
  for (const row& r : std::vector<row>{{"mix", "mix.m3u"}, {"Loud.M3U", "Loud.M3U"}, {"a.txt", "a.txt.m3u"}}) {
    State::defocus_all(*st);
    Run_library::create_list(*st, ".m3u", "", music + "Album/" + r.typed);
    EXPECT_TRUE(fs::exists(music + "Album/" + r.made)) << r.typed;
    ASSERT_NE(lib().current, nullptr) << r.typed;
    EXPECT_EQ(lib().current->path, music + "Album/" + r.made) << r.typed;
    EXPECT_TRUE(lib().tracks.focus) << r.typed;
  }
  EXPECT_FALSE(Run_library::take_flash());
}

TEST_F(LibraryCommands, CreateListRefusesWhatTheUserDidNotConfirm) {
  const std::string mix = music + "Album/mix.m3u";
  write(mix, music + "Album/1.wav\n");
  Library::insert_dir(lib(), mix);
  // "mix" was typed: the existing "mix.m3u" is reached only through the added extension.
  Run_library::create_list(*st, ".m3u", "", music + "Album/mix");
  EXPECT_EQ(read(mix), music + "Album/1.wav\n");
  EXPECT_EQ(error(), "Error creating file " + music + "Album/mix, file exists");
  EXPECT_TRUE(Run_library::take_flash());
  // The name confirmed as shown is replaced.
  Run_library::create_list(*st, ".m3u", "", mix);
  EXPECT_EQ(read(mix), "");

  const std::string outside = home.path("elsewhere.m3u");
  Run_library::create_list(*st, ".m3u", "", outside);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(error(), "Error creating file " + outside + ", path is outside library");
  EXPECT_TRUE(Run_library::take_flash());
  EXPECT_TRUE(lib().tracks.focus);
}

TEST_F(LibraryCommands, RescanOfACurrentPlaylistRereadsTheList) {
  const std::string mix = music + "Album/mix.m3u";
  write(mix, music + "Album/1.wav\n");
  Library::insert_dir(lib(), mix);
  make_current(mix);
  EXPECT_TRUE(App_env::wait_for([&] { return lib().current->tracks()->size() == 1; }));
  write(mix, music + "Album/1.wav\n" + music + "Album/2.wav\n");
  ASSERT_TRUE(Run_library::rescan_one_avail(*st));
  Run_library::rescan_one(*st, Library::scan_mode::Quick);
  Library::wait_idle(lib());
  EXPECT_EQ(lib().current->tracks()->size(), 2u);
}

TEST_F(LibraryCommands, RemoveListKeepsAFilledPlaylistAndDeletesAViewlist) {
  const std::string mix = music + "Album/mix.m3u", view = music + "Album/all.m3v";
  write(mix, music + "Album/1.wav\n");
  write(view, "");
  Library::insert_dir(lib(), mix);
  Library::insert_dir(lib(), view);
  make_current(mix);
  EXPECT_TRUE(App_env::wait_for([&] { return !lib().current->tracks()->empty(); }));
  ASSERT_TRUE(Run_library::remove_list_avail(*st));
  Run_library::remove_list(*st);
  EXPECT_TRUE(fs::exists(mix));
  EXPECT_EQ(error(), "Playlist is not empty");
  EXPECT_TRUE(Run_library::take_flash());

  make_current(view);
  Run_library::remove_list(*st);
  EXPECT_FALSE(fs::exists(view));
  EXPECT_EQ(Library::find_dir(lib(), view), nullptr);
  EXPECT_FALSE(Run_library::take_flash());
}

// A list whose file is already gone cannot be deleted: the failure is reported with the system's
// description and a flash, and the rescan then finds no file and takes the entry away.
TEST_F(LibraryCommands, RemoveListWhoseFileCannotBeDeletedReportsAndGoesOn) {
  for (const char* name : {"gone.m3u", "gone.m3v"}) {
    const std::string list = music + "Album/" + name;
    write(list, "");
    Library::insert_dir(lib(), list);
    make_current(list);
    fs::remove(list);
    ASSERT_TRUE(Run_library::remove_list_avail(*st)) << name;
    Run_library::remove_list(*st);
    EXPECT_EQ(error(), "Error deleting file " + list + ", " + std::strerror(ENOENT)) << name;
    EXPECT_TRUE(Run_library::take_flash()) << name;
    EXPECT_EQ(Library::find_dir(lib(), list), nullptr) << name;
  }
}

TEST_F(LibraryCommands, AvailabilityFollowsTheCurrentFolder) {
  Library::deselect_dir(lib());  // the first root became current when it was added
  EXPECT_TRUE(Run_library::rescan_all_avail(*st));
  EXPECT_FALSE(Run_library::rescan_one_avail(*st));
  EXPECT_FALSE(Run_library::remove_avail(*st));
  EXPECT_FALSE(Run_library::template_avail(*st));
  Library::refresh_browser(lib());
  EXPECT_FALSE(Run_library::rename_avail(*st, 0));  // "All"
  EXPECT_TRUE(Run_library::rename_avail(*st, 1));
  EXPECT_FALSE(Run_library::rename_avail(*st, std::nullopt));
  EXPECT_FALSE(Run_library::rename_avail(*st, 99));

  make_current(music);
  EXPECT_TRUE(Run_library::remove_avail(*st));
  EXPECT_FALSE(Run_library::remove_list_avail(*st));
  EXPECT_FALSE(Run_library::reverse_avail(*st));  // one child
  EXPECT_FALSE(Run_library::adopt_avail(*st));
  EXPECT_FALSE(Run_library::playlists_avail(*st));  // no playlist in or below it
}

// A row change at the end of a scan rebuilds the rows; the rename box stays with its folder.
TEST_F(LibraryCommands, RenameRemembersItsFolder) {
  Library::refresh_browser(lib());
  Run_library::rename(*st, 1);
  EXPECT_EQ(Run_library::renamed_dir(), Library::find_dir(lib(), music));
  EXPECT_EQ(lib().rename_edit.text, "music");
  Run_library::forget_renamed();
  Ui::t& ui = App_env::ui();
  Ui::start(ui);
  Ui::finish(ui, 0, {0, 0}, {-1, -1});
  Ui::nonmodal(ui);
}

TEST_F(LibraryCommands, ClampNarrowsTheBrowserBeforeTheLeftView) {
  Geometry::t& g = st->geometry;
  g.browser_width = 10'000;
  g.left_width = 10'000;
  Run_library::clamp_sizes(g);
  EXPECT_EQ(g.browser_width, Geometry::browser_max(g));
  EXPECT_EQ(g.left_width, Geometry::left_max(g));
  EXPECT_LE(g.left_width + g.browser_width, Geometry::library_w(g));
}

TEST_F(LibraryCommands, InfoLineShowsTheErrorForTenSeconds) {
  Library::refresh_artists_albums_tracks_sync(lib());  // the root, current since it was added
  Library::error(lib(), "Playlist is not empty");
  const double t = lib().error.load().time;
  using line = std::pair<std::string, bool>;
  EXPECT_EQ(Run_library::info_line(lib(), t + 9.9), line("Playlist is not empty", true));
  EXPECT_EQ(Run_library::info_line(lib(), t + 10.0), line("1 artist, 1 album, 2 tracks", false));
}

// ---------------------------------------------------------------------------------------------
// The browser column

TEST(BrowserParts, CycleNothingShownAndNub) {
  using D = Library::display;
  EXPECT_EQ(Run_library::cycle_shown(std::nullopt), D::Table);
  EXPECT_EQ(Run_library::cycle_shown(D::Table), D::Grid);
  EXPECT_EQ(Run_library::cycle_shown(D::Grid), std::nullopt);
  const auto vp = Library::make_views();
  Library::views& v = *vp;
  EXPECT_FALSE(Run_library::nothing_shown(v));
  v.artists.shown = v.albums.shown = v.tracks.shown = std::nullopt;
  EXPECT_TRUE(Run_library::nothing_shown(v));
  EXPECT_EQ(Run_library::nub({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LibraryCommands, BrowserMenuLabelsAndFlags) {
  struct row {
    std::string current;  // "" for none
    std::vector<std::string> labels;  // entries 1, 2, 10, 12
    std::vector<bool> enabled;        // entries 1, 3, 6, 9, 10, 11, 15
  };
  const std::string mix = music + "Album/mix.m3u";
  write(mix, "");
  Library::insert_dir(lib(), mix);
  Library::refresh_browser(lib());
  const std::vector<row> rows{
      {"", {"Rescan All Quick", "Rescan All Thorough", "Remove Playlist", "Repair Playlist..."},
       {true, false, false, false, false, false, false}},
      {music, {"Rescan Quick", "Rescan Thorough", "Remove Playlist", "Repair Playlists..."},
       {true, true, true, true, false, false, true}},
      {mix, {"Rescan Quick", "Rescan Thorough", "Remove Playlist", "Repair Playlist..."},
       {true, true, false, true, true, false, true}},
  };
  for (const row& r : rows) {
    if (r.current.empty()) Library::deselect_dir(lib());
    else make_current(r.current);
    const auto items = Run_library::browser_menu(*st);
    ASSERT_EQ(items.size(), 20u);
    auto label = [&](std::size_t i) { return std::get<Ui::menu_entry>(items[i].item).label; };
    auto on = [&](std::size_t i) { return std::get<Ui::menu_entry>(items[i].item).enabled; };
    EXPECT_EQ((std::vector<std::string>{label(0), label(1), label(12), label(15)}), r.labels) << r.current;
    EXPECT_EQ((std::vector<bool>{on(0), on(3), on(7), on(11), on(12), on(13), on(19)}), r.enabled) << r.current;
  }
}

TEST_F(LibraryCommands, DropPositionsAmongTheRoots) {
  fs::create_directories(home.path("other"));
  ASSERT_TRUE(Library::insert_roots(lib(), {home.path("other")}, 1));
  Library::wait_idle(lib());
  auto album = Library::find_dir(lib(), music + "Album/");
  Library::fold_dir(lib(), Library::find_dir(lib(), music), false);
  Library::refresh_browser(lib());
  const int album_row = *Library::find_entry_dir(lib(), *album);
  const int other_row = *Library::find_entry_dir(lib(), *Library::find_dir(lib(), home.path("other") + "/"));
  EXPECT_EQ(Run_library::drop_position(lib(), 0), 0);          // "All"
  EXPECT_EQ(Run_library::drop_position(lib(), 1), 0);          // on the first root
  EXPECT_EQ(Run_library::drop_position(lib(), album_row), 1);  // below it: after it
  EXPECT_EQ(Run_library::drop_position(lib(), other_row), 1);
  EXPECT_EQ(Run_library::drop_position(lib(), std::nullopt), 2);
}

// The first press of a double click changed the row and emptied the panes; the second queues
// the whole folder all the same. A third replaces the queue and plays.
TEST_F(LibraryCommands, DoubleAndTripleClickQueueTheWholeFolder) {
  fs::create_directories(music + "Many");
  for (int i = 0; i < 30; ++i)
    fs::copy_file(std::string(VESK_TEST_DATA) + "/wav_u8_mono.wav", music + "Many/" + std::to_string(i) + ".wav");
  Library::rescan_root(lib(), Library::scan_mode::Quick);
  Library::wait_idle(lib());
  make_current(music + "Many/");
  Library::deselect_dir(lib());
  Library::wait_idle(lib());
  auto d = Library::find_dir(lib(), music + "Many/");
  {
    std::lock_guard lock(lib().browser.mutex);
    Table::select(lib().browser, *Library::find_entry_dir(lib(), *d), *Library::find_entry_dir(lib(), *d));
  }
  Run_library::row_change(*st, std::nullopt);
  Run_library::queue_folder(*st, false);
  EXPECT_EQ(Playlist::length(st->playlist), 30);
  Run_library::queue_folder(*st, false);
  EXPECT_EQ(Playlist::length(st->playlist), 60);
  Run_library::queue_folder(*st, true);
  EXPECT_EQ(Playlist::length(st->playlist), 30);
  EXPECT_NE(st->control.current, nullptr);
  Control::eject(st->control);
}

// Rename over real frames: modal from the next frame, Escape cancels, Return commits, and the
// box follows its folder when the rows are rebuilt or closes when it has gone.
TEST_F(LibraryCommands, RenameBoxOverFrames) {
  auto frame = [&](int n) { frames(n, Run_library::run_browser); };
  Ui::t& ui = App_env::ui();
  Library::refresh_browser(lib());
  frame(1);
  Run_library::rename(*st, 1);
  EXPECT_FALSE(Ui::is_modal(ui));
  frame(1);
  EXPECT_TRUE(Ui::is_modal(ui));
  Api::Script::feed("0 key Escape\n");
  frame(3);
  EXPECT_EQ(Run_library::renamed_dir(), nullptr);
  EXPECT_FALSE(Ui::is_modal(ui));
  EXPECT_EQ(Library::find_dir(lib(), music)->name(), "music");

  // A new first root rebuilds the rows under the open box.
  Run_library::rename(*st, 1);
  frame(1);
  fs::create_directories(home.path("first"));
  ASSERT_TRUE(Library::insert_roots(lib(), {home.path("first")}, 0));
  Library::wait_idle(lib());
  Library::refresh_browser(lib());
  Edit::update(lib().rename_edit, "Tunes");
  {
    std::lock_guard lock(lib().browser.mutex);
    Table::select(lib().browser, 1, 1);  // a selected row: Return in the focused tree renames it
  }
  Api::Script::feed("0 key Return\n");
  frame(3);
  EXPECT_EQ(Run_library::renamed_dir(), nullptr);
  EXPECT_EQ(Library::find_dir(lib(), music)->name(), "Tunes");
  EXPECT_EQ(Library::find_dir(lib(), home.path("first") + "/")->name(), "first");

  // The folder goes while the box is open: the box closes.
  Run_library::rename(*st, 1);
  frame(1);
  ASSERT_TRUE(Library::remove_roots(lib(), {home.path("first") + "/"}));
  Library::refresh_browser(lib());
  frame(1);
  EXPECT_EQ(Run_library::renamed_dir(), nullptr);
  EXPECT_FALSE(Ui::is_modal(ui));
  Api::Script::clear();
  frame(1);
}

// The whole pane with a job's log over real frames: Return confirms only a ready log, Escape
// always cancels; either completes the log once.
TEST_F(LibraryCommands, LogButtonsOverFrames) {
  auto frame = [&](int n) { frames(n, Run_library::run); };
  int completed = 0;
  auto l = Log::make<Run_library::log_types>(Ui::heading{{"Entry"}, {}}, {{-1, Ui::alignment::Left}},
                                             [&](Run_library::log&) { ++completed; }, {});
  Log::append(*l, {row({"a"}), row({"b"})});
  l->message.store("2 entries");
  Library::start_log(lib(), l);
  frame(1);
  Api::Script::feed("0 key Return\n");
  frame(3);
  EXPECT_EQ(completed, 0);
  l->ready.store(true);
  Api::Script::feed("0 key Return\n");
  frame(3);
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(l->cancel.load());

  l->on_complete.store([&](Run_library::log&) { ++completed; });
  l->ready.store(false);
  Api::Script::feed("0 key Escape\n");
  frame(3);
  EXPECT_EQ(completed, 2);
  EXPECT_TRUE(l->cancel.load());
  Library::end_log(lib());
  frame(1);
  Api::Script::clear();
}

// With a ready log shown, Return and Escape act once, where the keyboard is: in the rename box
// (commit, cancel) or in the focused tree (open the box); the log's OK and CANCEL stay unpressed.
TEST_F(LibraryCommands, AKeyForTheRenameBoxOrTheTreeLeavesTheLogAlone) {
  auto frame = [&](int n) { frames(n, Run_library::run); };
  Library::refresh_browser(lib());
  struct step {
    const char* what;
    const char* key;
    bool box_open, box_after;
  };
  const step steps[] = {{"commit", "Return", true, false}, {"cancel", "Escape", true, false}, {"open", "Return", false, true}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    int completed = 0;
    auto l = Log::make<Run_library::log_types>(Ui::heading{{"Entry"}, {}}, {{-1, Ui::alignment::Left}},
                                               [&](Run_library::log&) { ++completed; }, {});
    Log::append(*l, {row({"a"})});
    l->ready.store(true);
    Library::start_log(lib(), l);
    frame(1);
    if (s.box_open) {
      Run_library::rename(*st, 1);
      frame(1);
    } else {
      make_current(music);
      State::focus_library(lib().browser, *st);
    }
    Api::Script::feed(std::string("0 key ") + s.key + "\n");
    frame(3);
    EXPECT_EQ(Run_library::renamed_dir() != nullptr, s.box_after);
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(l->cancel.load());
    Library::end_log(lib());
  }
  Api::Script::feed("0 key Escape\n");  // closes the box
  frame(3);
  Api::Script::clear();
}

// Typing "1990" in a text field (the search field, the selector's name entry) puts the digits
// into the field alone: the mute key "0" waits until no text field has the keyboard.
TEST_F(LibraryCommands, TypedDigitsGoToTheTextFieldAlone) {
  make_current(music);
  const char* const typing = "0 text 1\n0 key 1\n3 text 9\n3 key 9\n6 text 9\n6 key 9\n9 text 0\n9 key 0\n";
  frames(1, [](State::state& s) { State::focus_edit(s.library.search, s); });
  Api::Script::feed(typing);
  frames(13, [](State::state& s) {
    Run_control::run(s);
    Run_library::run(s);
  });
  EXPECT_EQ(lib().search.text, "1990");
  EXPECT_FALSE(st->control.mute);

  st->control.mute = false;
  Run_filesel::filesel(*st, Filesel::target::File, Filesel::mode::Write, home.root(), "", [](const std::string&) {});
  Api::Script::feed(typing);
  frames(13, [](State::state& s) {
    Run_control::run(s);
    if (s.geometry.filesel_open) Run_filesel::run(s);
  });
  EXPECT_EQ(st->filesel.input.text, "1990");
  EXPECT_FALSE(st->control.mute);
  st->geometry.filesel_open = false;
  st->filesel.op.reset();

  // Without a text field, "0" mutes.
  st->control.mute = false;
  State::focus_library(lib().tracks, *st);
  Api::Script::feed("0 key 0\n");
  frames(4, [](State::state& s) {
    Run_control::run(s);
    Run_library::run(s);
  });
  EXPECT_TRUE(st->control.mute);
  Api::Script::clear();
}

// NEW asks for a name beside the current folder; the typed "x" becomes "x.m3u", current, with
// the tracks pane focused. ADD asks for a folder that becomes the last root.
TEST_F(LibraryCommands, NewAndAddGoThroughTheFileSelector) {
  make_current(music + "Album/");
  ASSERT_TRUE(Run_library::create_playlist_avail(*st));
  Run_library::create_playlist(*st);
  ASSERT_TRUE(st->filesel.op);
  EXPECT_EQ(st->filesel.op->target, Filesel::target::File);
  EXPECT_EQ(st->filesel.op->mode, Filesel::mode::Write);
  st->filesel.op->action(music + "Album/x");
  EXPECT_TRUE(fs::exists(music + "Album/x.m3u"));
  ASSERT_NE(lib().current, nullptr);
  EXPECT_EQ(lib().current->path, music + "Album/x.m3u");
  EXPECT_TRUE(lib().tracks.focus);
  Filesel::reset(st->filesel);
  st->geometry.filesel_open = false;

  fs::create_directories(home.path("more"));
  ASSERT_TRUE(Run_library::insert_avail(*st));
  Run_library::insert(*st);
  ASSERT_TRUE(st->filesel.op);
  EXPECT_EQ(st->filesel.op->target, Filesel::target::Dir);
  st->filesel.op->action(home.path("more"));
  const auto roots = Library::root(lib())->children();
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ(roots->back()->path, home.path("more") + "/");
  EXPECT_TRUE(lib().browser.focus);
}

// ---------------------------------------------------------------------------------------------
// The library views

TEST(LibraryViews, Placement) {
  using K = Run_library::view_kind;
  struct row {
    bool current, artists, albums, tracks, play_open;
    Run_library::placement want;
    // Where each drawn pane stands: 'L'eft, 'R'ight, 'B'elow.
    const char* where;  // artists, albums, tracks; '-' when not drawn
  };
  const std::vector<row> rows{
      {true, true, true, true, true, {true, true, true, true, true}, "LRB"},
      {true, true, false, true, true, {true, false, true, false, true}, "L-B"},  // artists fill the width
      {true, false, true, true, true, {false, true, true, false, true}, "-LB"},
      {true, true, true, false, true, {true, true, false, true, false}, "LR-"},
      {true, false, false, true, true, {false, false, true, false, false}, "--L"},
      {true, false, true, false, true, {false, true, false, false, false}, "-L-"},
      // Playlist pane closed: the tracks pane alone, even where its setting hides it.
      {true, true, true, false, false, {false, false, true, false, false}, "--L"},
      {true, true, true, true, false, {false, false, true, false, false}, "--L"},
      // No current folder: the tracks pane alone.
      {false, true, true, false, true, {false, false, true, false, false}, "--L"},
  };
  for (const row& r : rows) {
    auto v = Library::make_views();
    auto show = [](bool on) { return on ? std::optional(Library::display::Table) : std::nullopt; };
    v->artists.shown = show(r.artists);
    v->albums.shown = show(r.albums);
    v->tracks.shown = show(r.tracks);
    const Run_library::placement p = Run_library::place_views(r.current, *v, r.play_open);
    const std::string label = std::string(r.where) + " current " + std::to_string(r.current) + " play " +
                              std::to_string(r.play_open);
    EXPECT_EQ(p, r.want) << label;
    Ui::t ui;
    Geometry::t g = Geometry::make(ui);
    g.right_open = p.right_open;
    g.lower_open = p.lower_open;
    std::string where;
    const bool drawn[] = {p.artists, p.albums, p.tracks};
    const K kinds[] = {K::Artists, K::Albums, K::Tracks};
    for (int k = 0; k < 3; ++k) {
      const Layout::view_pane& at = Run_library::position_of(g, kinds[k]);
      where += !drawn[k] ? '-' : &at == &Layout::left_view ? 'L' : &at == &Layout::right_view ? 'R' : 'B';
    }
    EXPECT_EQ(where, r.where) << label;
  }
}

TEST(LibraryViews, PaneRectanglesAndAreas) {
  App_env::home home;
  Ui::t& ui = App_env::ui();
  const Api::window win = Ui::window(ui);
  const Api::point size = Api::Window::size(win);
  Api::Window::set_size(win, 960, 600);
  Ui::start(ui);  // the new size is the window's from the next frame on
  Ui::finish(ui, 0, {0, 0}, {-1, -1});
  Geometry::t g = Geometry::make(ui);
  g.lib_open = true;
  g.lib_side = Geometry::side::Left;
  g.left_width = 200;
  g.upper_height = 180;
  Ui::start(ui);
  for (bool open : {false, true}) {
    g.right_open = g.lower_open = open;
    Layout::left_pane(g);
    Layout::right_pane(g);
    Layout::lower_pane(g);
    const rect left = ui.panes.at(Layout::Pane::left);
    const rect right = ui.panes.at(Layout::Pane::right);
    const rect lower = ui.panes.at(Layout::Pane::lower);
    EXPECT_EQ(left.x, 160);
    EXPECT_EQ(left.w, open ? 200 : 440) << open;
    EXPECT_EQ(right.x, 360);
    EXPECT_EQ(right.w, open ? 240 : 0) << open;
    EXPECT_EQ(lower.y, 180);  // whatever the lower view holds
    EXPECT_EQ(lower.w, 440);
    if (!open) {
      EXPECT_EQ(left.y + left.h, lower.y + lower.h) << "no lower view: the upper panes reach the bottom bar";
    }
    // The areas start past the divider strips: 10 right of the right pane's edge, 10 under the
    // lower pane's top; the left view's 10 under its top.
    const rect la = Ui::dim(ui, Layout::left_area(g)), ra = Ui::dim(ui, Layout::right_area(g)),
               wa = Ui::dim(ui, Layout::lower_area(g));
    EXPECT_EQ(show(la), show({left.x, left.y + 10, left.w - 1, left.h - 11}));
    EXPECT_EQ(show(ra), show({right.x + 10, right.y + 10, right.w - 11, right.h - 11}));
    EXPECT_EQ(show(wa), show({lower.x, lower.y + 10, lower.w - 1, lower.h - 11}));
  }
  Ui::finish(ui, 0, {0, 0}, {-1, -1});
  Api::Window::set_size(win, size.x, size.y);
}

TEST(LibraryViews, ConvertSortingKeepsShownAttributesAtTheirFirstColumn) {
  using A = Data::attr;
  using O = Data::order;
  const std::vector<Library::column> columns{{A::Artist, 10}, {A::Title, 10}, {A::Artist, 10}, {A::Year, 10}};
  EXPECT_EQ(Run_library::convert_sorting(columns, {{A::Year, O::Desc}, {A::Codec, O::Asc}, {A::Artist, O::Asc}}),
            (std::vector<std::pair<int, Ui::order>>{{3, Ui::order::Desc}, {0, Ui::order::Asc}}));
}

// The library of LibraryCommands with the views' parts: a plain playlist of six entries, the
// play queue pane in the window for drops, and the browser's rows under the pointer.
class LibraryViewsOnDisk : public LibraryCommands {
 protected:
  using K = Run_library::view_kind;
  std::string mix;

  Api::point window_size{};

  void SetUp() override {
    LibraryCommands::SetUp();
    window_size = Api::Window::size(Ui::window(App_env::ui()));
    mix = music + "Album/mix.m3u";
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 6; ++i) text += music + "Album/" + std::to_string(i) + ".wav\n";
    write(mix, text);
    Library::insert_dir(lib(), mix);
  }
  void TearDown() override {
    Api::Script::clear();
    Api::Window::set_size(Ui::window(App_env::ui()), window_size.x, window_size.y);
    frames(1, [](State::state&) {});
    LibraryCommands::TearDown();
  }
  void resize(int w, int h) {
    Api::Window::set_size(Ui::window(App_env::ui()), w, h);
    Ui::start(App_env::ui());  // the new size is the window's from the next frame on
    Ui::finish(App_env::ui(), 0, {0, 0}, {-1, -1});
  }
  // The tracks pane's rows by their files' names ("012345").
  std::string order() {
    std::string out;
    for (const auto& t : Library::tracks(lib())) out += fs::path(t->path.str()).stem().string();
    return out;
  }
  std::string file_order() {
    std::string out;
    for (const auto& p : Audio_file::M3u::parse(read(mix))) out += fs::path(p).stem().string();
    return out;
  }
  void show_playlist(std::size_t entries = 6) {
    make_current(mix);
    ASSERT_TRUE(App_env::wait_for([&] { return lib().current->tracks()->size() == entries; }));
    Library::refresh_artists_albums_tracks_sync(lib());
    ASSERT_TRUE(Library::current_is_plain_playlist(lib()));
  }
  void act(K k, const Ui::table_result& r, Run_library::view_input in = {}) {
    Table::IntSet before;
    {
      std::lock_guard lock(lib().tracks.mutex);
      before = lib().tracks.selected;
    }
    Run_library::act_on_view(*st, k, r, in, before);
  }
  // The folder's views as read back from its file.
  std::shared_ptr<Library::views> saved(const std::shared_ptr<Data::dir>& d) {
    auto copy = Data::make_dir(d->path, d->parent, d->nest, nullptr);
    Library::load_dir(lib(), *copy);
    return copy->views();
  }
  // The pointer over the browser's row i, the library shown on the left of a 900 × 600 window.
  void pointer_on_row(int i) {
    Geometry::t& g = st->geometry;
    g.play_open = false;
    resize(960, 600);
    const int y = Layout::browser_y(g) + Geometry::line_h(g) * i + Geometry::line_h(g) / 2;
    Api::Script::feed("0 move 60 " + std::to_string(y) + "\n");
    frames(2, [](State::state& s) { Layout::browser_pane(s.geometry); });
  }
  int row_of(const std::string& path) {
    Library::refresh_browser(lib());
    auto row = Library::find_entry_dir(lib(), *Library::find_dir(lib(), path));
    EXPECT_TRUE(row) << path;
    return row.value_or(-1);
  }
};

TEST_F(LibraryViewsOnDisk, SortClicksThroughTheHandler) {
  using A = Data::attr;
  using O = Data::order;
  using S = Data::sorting;
  struct row {
    const char* what;
    bool playlist;
    S start;
    A clicked;
    bool shift, alt, command;
    S want;
  };
  const S by_artist{{A::Artist, O::Asc}};
  const std::vector<row> rows{
      {"plain: first, ascending", false, by_artist, A::Title, false, false, false, {{A::Title, O::Asc}, {A::Artist, O::Asc}}},
      {"plain again: flips", false, {{A::Title, O::Asc}, {A::Artist, O::Asc}}, A::Title, false, false, false,
       {{A::Title, O::Desc}, {A::Artist, O::Asc}}},
      {"plain drops it from later places", false, {{A::Artist, O::Asc}, {A::Title, O::Desc}}, A::Title, false, false,
       false, {{A::Title, O::Asc}, {A::Artist, O::Asc}}},
      {"shift: second", false, by_artist, A::Title, true, false, false, {{A::Artist, O::Asc}, {A::Title, O::Asc}}},
      {"shift on the second: flips", false, {{A::Artist, O::Asc}, {A::Title, O::Asc}}, A::Title, true, false, false,
       {{A::Artist, O::Asc}, {A::Title, O::Desc}}},
      {"shift on the first: nothing", false, {{A::Title, O::Asc}, {A::Artist, O::Asc}}, A::Title, true, false, false,
       {{A::Title, O::Asc}, {A::Artist, O::Asc}}},
      {"option: third", false, {{A::Artist, O::Asc}, {A::Year, O::Asc}}, A::Title, false, true, false,
       {{A::Artist, O::Asc}, {A::Year, O::Asc}, {A::Title, O::Asc}}},
      {"command: removed", false, {{A::Artist, O::Asc}, {A::Title, O::Desc}}, A::Title, false, false, true, by_artist},
      {"shift+command: removed", false, {{A::Title, O::Asc}, {A::Artist, O::Asc}}, A::Title, true, false, true, by_artist},
      {"never more than four", false, {{A::Artist, O::Asc}, {A::Year, O::Asc}, {A::Codec, O::Asc}, {A::Length, O::Asc}},
       A::Title, false, false, false, {{A::Title, O::Asc}, {A::Artist, O::Asc}, {A::Year, O::Asc}, {A::Codec, O::Asc}}},
      {"file path in a folder: alone", false, {{A::Artist, O::Asc}, {A::Title, O::Asc}}, A::FilePath, false, false,
       false, {{A::FilePath, O::Asc}}},
      {"position in a playlist: alone", true, {{A::Artist, O::Asc}, {A::Title, O::Asc}}, A::Pos, false, false, false,
       {{A::Pos, O::Asc}}},
      {"file path in a playlist: a key like others", true, by_artist, A::FilePath, false, false, false,
       {{A::FilePath, O::Asc}, {A::Artist, O::Asc}}},
  };
  const std::vector<Library::column> columns{{A::Pos, 20}, {A::Artist, 100}, {A::Title, 100}, {A::Year, 40},
                                             {A::Codec, 40}, {A::Length, 40}, {A::FilePath, 200}};
  for (const row& r : rows) {
    make_current(r.playlist ? mix : music + "Album/");
    const auto d = lib().current;
    const auto v = d->views();
    v->custom = false;
    v->tracks.columns = columns;
    v->tracks.sort = r.start;
    const auto at = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == r.clicked; });
    Run_library::view_input in;
    in.shift = r.shift;
    in.alt = r.alt;
    in.command = r.command;
    act(K::Tracks, R::Sort{static_cast<int>(at - columns.begin())}, in);
    EXPECT_EQ(v->tracks.sort, r.want) << r.what;
    const auto back = saved(d);
    EXPECT_TRUE(back->custom) << r.what;
    EXPECT_EQ(back->tracks.sort, r.want) << r.what;
  }
}

// The header menu's Remove and Add, a resize and a reorder each make the folder's views custom
// and write them to its file at once.
TEST_F(LibraryViewsOnDisk, ColumnEditsAreSavedAsCustom) {
  using A = Data::attr;
  make_current(music + "Album/");
  const auto d = lib().current;
  const auto v = d->views();
  using C = std::vector<Library::column>;
  auto reset = [&] {
    v->custom = false;
    v->tracks.columns = {{A::Artist, 100}, {A::Title, 120}, {A::Year, 40}};
    v->tracks.sort = {{A::Title, Data::order::Asc}};
  };
  auto check = [&](const C& want, const char* what) {
    EXPECT_EQ(v->tracks.columns, want) << what;
    const auto back = saved(d);
    EXPECT_TRUE(back->custom) << what;
    EXPECT_EQ(back->tracks.columns, want) << what;
  };
  // The menu's entries: "Remove Title", a separator, then the "Add ..." entries by label.
  auto choose = [&](const std::string& label) {
    ASSERT_TRUE(st->menu.op);
    for (std::size_t i = 0; i < st->menu.items.size(); ++i)
      if (const auto* e = std::get_if<Ui::menu_entry>(&st->menu.items[i]); e && e->label == label) {
        const auto op = *st->menu.op;
        st->geometry.menu_open = false;
        Menu::clear(st->menu);
        Ui::nonmodal(App_env::ui());
        op(static_cast<int>(i));
        return;
      }
    ADD_FAILURE() << "no entry " << label;
  };

  reset();
  act(K::Tracks, R::HeadMenu{1});
  choose("Remove " + Library::attr_name(A::Title));
  check({{A::Artist, 100}, {A::Year, 40}}, "remove");
  EXPECT_TRUE(v->tracks.sort.empty());

  reset();
  act(K::Tracks, R::HeadMenu{0});
  choose("Add " + Library::attr_name(A::Codec));
  check({{A::Artist, 100}, {A::Codec, 40}, {A::Title, 120}, {A::Year, 40}}, "add");

  reset();
  act(K::Tracks, R::HeadMenu{std::nullopt});  // beside the columns: nothing to remove, add at the end
  choose("Add " + Library::attr_name(A::Codec));
  check({{A::Artist, 100}, {A::Title, 120}, {A::Year, 40}, {A::Codec, 40}}, "add at the end");

  reset();
  act(K::Tracks, R::Resize{{90, 130, 40}});
  check({{A::Artist, 90}, {A::Title, 130}, {A::Year, 40}}, "resize");

  reset();
  act(K::Tracks, R::Reorder{{2, 0, 1}});
  check({{A::Year, 40}, {A::Artist, 100}, {A::Title, 120}}, "reorder");
}

// Rows of a plain playlist dragged down three and back above their start: one undo step. Dragged
// out of the pane, the old order shows; dropped on the queue, the selection is appended to it and
// the playlist's file keeps its order.
TEST_F(LibraryViewsOnDisk, PlainPlaylistDragIsOneUndoStep) {
  using M = Ui::motion;
  using P = Ui::place;
  show_playlist();
  Library::select(lib(), 1, 1);
  act(K::Tracks, R::Drag{3, M::Moving, P::Inside});
  EXPECT_EQ(order(), "023415");
  act(K::Tracks, R::Drag{-4, M::Moved, P::Inside});
  EXPECT_EQ(order(), "102345");
  Run_library::view_input inside;
  inside.inside = true;
  act(K::Tracks, R::Drop{}, inside);
  EXPECT_EQ(file_order(), "102345");
  EXPECT_EQ(lib().tracks.undos.size(), 1u);
  Library::undo(lib());
  EXPECT_EQ(order(), "012345");
  EXPECT_EQ(file_order(), "012345");
  EXPECT_TRUE(lib().tracks.undos.empty());

  // Moved and brought back to its place: no undo step at all.
  Library::select(lib(), 1, 1);
  act(K::Tracks, R::Drag{2, M::Moving, P::Inside});
  act(K::Tracks, R::Drag{-2, M::Moved, P::Inside});
  act(K::Tracks, R::Drop{}, inside);
  EXPECT_EQ(order(), "012345");
  EXPECT_TRUE(lib().tracks.undos.empty());

  // The play queue under the control pane, the pointer on it.
  Geometry::t& g = st->geometry;
  resize(360, 400);
  g.play_open = true;
  g.play_height = 240;
  g.lib_open = false;  // the queue at the window's left edge; the browser is no target here
  Api::Script::feed("0 move 100 200\n");
  for (int i = 0; i < 2; ++i) {
    Ui::start(App_env::ui());
    Run_playlist::run(*st);
    Ui::finish(App_env::ui(), 0, {0, 0}, {-1, -1});
  }

  Library::select(lib(), 1, 1);
  act(K::Tracks, R::Drag{2, M::Moving, P::Inside});
  EXPECT_EQ(order(), "023145");
  act(K::Tracks, R::Drag{0, M::Moved, P::Outward});
  EXPECT_EQ(order(), "012345");
  EXPECT_EQ(file_order(), "012345");
  act(K::Tracks, R::Drag{1, M::Moved, P::Outside});  // outside, nothing moves
  EXPECT_EQ(order(), "012345");
  act(K::Tracks, R::Drop{});
  EXPECT_EQ(order(), "012345");
  EXPECT_EQ(file_order(), "012345");
  ASSERT_EQ(Playlist::length(st->playlist), 1);
  EXPECT_EQ(Playlist::tracks(st->playlist)[0]->path, music + "Album/1.wav");
  EXPECT_TRUE(lib().tracks.undos.empty());
  EXPECT_TRUE(lib().tracks.redos.empty());
  Control::eject(st->control);
}

TEST(LibraryViews, AppendKeepsTheTextAndItsLineEnds) {
  const auto t = Data::make_track("/m/new.wav");
  const std::string added = Track::to_m3u({t}).substr(std::string("#EXTM3U\n").size());
  ASSERT_FALSE(added.empty());
  std::string crlf;
  for (char c : added) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct row {
    std::string text, want;
  };
  const std::vector<row> rows{
      {"", Track::to_m3u({t})},
      {"/m/a.wav\n", "/m/a.wav\n" + added},
      {"/m/a.wav", "/m/a.wav\n" + added},
      {"\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Plain title\r\n/m/a.wav\r\n# note\r\n", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Plain title\r\n/m/a.wav\r\n# note\r\n" + crlf},
      {"/m/a.wav\r\n/m/b.wav", "/m/a.wav\r\n/m/b.wav\r\n" + crlf},
  };
  for (const row& r : rows) EXPECT_EQ(Run_library::append_to_playlist(r.text, {t}), r.want) << r.text;
}

// Dropped tracks go after the file's own text, which stays as it was; the file is replaced, not
// rewritten in place; the selected playlist shows them. A failed write leaves the file and logs.
TEST_F(LibraryViewsOnDisk, DropOnBrowserAppendsToThePlaylistFile) {
  const std::string text = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Plain title\r\n" + music + "Album/0.wav\r\n# kept\r\n" +
                           music + "Album/1.wav";
  write(mix, text);
  show_playlist(2);
  ASSERT_EQ(Library::length(lib()), 2);
  const int row = row_of(mix);
  pointer_on_row(row);
  const std::vector<std::shared_ptr<Data::track>> dropped{Data::make_track(music + "Album/2.wav"),
                                                          Data::make_track(music + "Album/3.wav")};
  struct stat before {};
  ASSERT_EQ(::stat(mix.c_str(), &before), 0);
  Run_library::drop_on_browser(*st, dropped);
  const std::string now = read(mix);
  EXPECT_TRUE(now.starts_with(text + "\r\n")) << now;
  auto items = Audio_file::M3u::parse_ext(text);
  for (const auto& item : Audio_file::M3u::parse_ext(Track::to_m3u(dropped))) items.push_back(item);
  EXPECT_EQ(Audio_file::M3u::parse_ext(now), items);
  EXPECT_EQ(items[0].info, (Audio_file::M3u::info{12, "Plain title"}));
  struct stat after {};
  ASSERT_EQ(::stat(mix.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(mix + ".new"));
  EXPECT_FALSE(fs::exists(mix + ".old"));
  // The selected row was read again (its panes follow once the frame sees the finished scan).
  ASSERT_NE(lib().current, nullptr);
  EXPECT_EQ(lib().current->path, mix);
  EXPECT_TRUE(App_env::wait_for([&] { return lib().current->tracks()->size() == 4; }));

  // The replacement cannot be written: the file stays, the log says which playlist.
  fs::create_directories(mix + ".new/x");
  Run_library::drop_on_browser(*st, dropped);
  EXPECT_EQ(read(mix), now);
  EXPECT_NE(App_env::home::read("error.log").find("modifying playlist " + mix), std::string::npos);
  fs::remove_all(mix + ".new");

  // Not a playlist under the pointer: nothing.
  pointer_on_row(row_of(music + "Album/"));
  Run_library::drop_on_browser(*st, dropped);
  EXPECT_EQ(read(mix), now);
}

// A root dropped on another root goes above it; a folder dropped on a row of another parent stays;
// with a modifier held nothing moves.
TEST_F(LibraryViewsOnDisk, BrowserRowDragMovesAmongSiblings) {
  fs::create_directories(home.path("other"));
  ASSERT_TRUE(Library::insert_roots(lib(), {home.path("other")}, 1));
  Library::wait_idle(lib());
  const std::string other = home.path("other") + "/";
  auto roots = [&] {
    std::string out;
    for (const auto& d : *Library::root(lib())->children()) out += d->path == music ? "m" : "o";
    return out;
  };
  ASSERT_EQ(roots(), "mo");

  make_current(other);
  pointer_on_row(row_of(music));
  Run_library::browser_row_drag(*st, R::Drop{});
  EXPECT_EQ(roots(), "om");

  // Album (under music) onto the other root: not a sibling.
  make_current(music + "Album/");
  pointer_on_row(row_of(other));
  Run_library::browser_row_drag(*st, R::Drop{});
  EXPECT_EQ(roots(), "om");
  EXPECT_EQ(Library::find_parent(lib(), *lib().current)->path, music);

  // Shift held.
  make_current(music);
  pointer_on_row(row_of(other));
  Api::Script::feed("0 key Shift+J\n");
  frames(1, [](State::state&) {});
  ASSERT_TRUE(Api::Key::is_modifier_down(Api::modifier::Shift));
  Run_library::browser_row_drag(*st, R::Drop{});
  EXPECT_EQ(roots(), "om");
  frames(3, [](State::state&) {});
  Run_library::browser_row_drag(*st, R::Drop{});
  EXPECT_EQ(roots(), "mo");
}

// A double click on an artist while one of its two albums is selected queues both albums' tracks;
// a triple click replaces the queue with them and plays the first.
TEST_F(LibraryViewsOnDisk, DoubleClickOnAnArtistQueuesAllItsAlbums) {
  fs::create_directories(music + "Test");
  fs::copy_file(std::string(VESK_TEST_DATA) + "/mp3_cbr128_stereo_id3v23.mp3", music + "Test/a.mp3");
  fs::copy_file(std::string(VESK_TEST_DATA) + "/ogg_vorbis_cover.ogg", music + "Test/b.ogg");
  Library::rescan_root(lib(), Library::scan_mode::Quick);
  Library::wait_idle(lib());
  make_current(music);
  Library::refresh_artists_albums_tracks_sync(lib());
  std::optional<int> artist;
  {
    std::lock_guard lock(lib().artists.mutex);
    for (int i = 0; i < Table::length(lib().artists); ++i)
      if (lib().artists.entries[static_cast<std::size_t>(i)].name == "Test Artist") artist = i;
    ASSERT_TRUE(artist);
    Table::select(lib().artists, *artist, *artist);
  }
  auto narrow = [&] {
    Library::refresh_albums_tracks_sync(lib());
    {
      std::lock_guard lock(lib().albums.mutex);
      ASSERT_EQ(Table::length(lib().albums), 2);
      Table::select(lib().albums, 0, 0);
    }
    Library::refresh_tracks_sync(lib());
    ASSERT_EQ(Library::length(lib()), 1);
  };
  auto click = [&](bool triple) {
    Run_library::view_input in;
    in.left_pressed = true;
    (triple ? in.triple_click : in.double_click) = true;
    Table::IntSet before;
    {
      std::lock_guard lock(lib().artists.mutex);
      before = lib().artists.selected;
    }
    Run_library::act_on_view(*st, K::Artists, R::Click{artist, 0}, in, before);
  };
  narrow();
  Playlist::insert(st->playlist, 0, {Data::make_track(music + "Album/0.wav")});
  click(false);
  EXPECT_EQ(Playlist::length(st->playlist), 3);
  EXPECT_EQ(Library::length(lib()), 2);
  {
    std::lock_guard lock(lib().albums.mutex);
    EXPECT_EQ(Table::num_selected(lib().albums), 0);
  }
  narrow();
  click(true);
  ASSERT_EQ(Playlist::length(st->playlist), 2);
  ASSERT_NE(st->control.current, nullptr);
  EXPECT_EQ(st->control.current->path, Playlist::tracks(st->playlist)[0]->path);
  EXPECT_NE(st->control.current->path.find("/Test/"), std::string::npos);
  Control::eject(st->control);
}

// The whole pane over real frames: a press on a track's cover cell opens the cover popup on that
// track; the panes shown as cover grids draw too.
TEST_F(LibraryViewsOnDisk, CoverCellOpensThePopupAndGridsDraw) {
  make_current(music + "Album/");
  Library::refresh_artists_albums_tracks_sync(lib());
  ASSERT_EQ(Library::length(lib()), 2);
  resize(960, 600);
  st->geometry.play_open = false;  // the tracks pane alone, at the left of the views
  frames(1, Run_library::run);
  ASSERT_EQ(lib().current->views()->tracks.columns.front().first, Data::attr::Cover);
  const int row0 = Geometry::margin(st->geometry) + 2 * Geometry::line_h(st->geometry) - 8;
  Api::Script::feed("0 move 175 " + std::to_string(row0) + "\n1 down left\n");
  frames(3, Run_library::run);
  ASSERT_TRUE(st->geometry.popup_pos);
  const auto* shown = std::get_if<std::shared_ptr<Data::track>>(&st->popup);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->path, Library::tracks(lib())[0]->path);
  Api::Script::feed("0 up left\n");
  frames(1, [](State::state&) {});
  st->geometry.popup_pos.reset();
  Ui::nonmodal(App_env::ui());

  st->geometry.play_open = true;
  const auto v = lib().current->views();
  v->artists.shown = Library::display::Table;
  v->albums.shown = Library::display::Grid;
  v->tracks.shown = Library::display::Grid;
  frames(10, Run_library::run);
  EXPECT_TRUE(st->geometry.right_open);
  EXPECT_TRUE(st->geometry.lower_open);
}

// While the albums pane is being refilled it shows its empty placeholder, and the clicks on it act
// on the placeholder: the real table keeps neither focus nor selection.
TEST_F(LibraryViewsOnDisk, BusyPaneShowsAndActsOnItsPlaceholder) {
  make_current(music + "Album/");
  Library::refresh_artists_albums_tracks_sync(lib());
  resize(960, 600);
  const auto v = lib().current->views();
  v->albums.shown = Library::display::Table;
  st->geometry.play_open = true;
  {
    // The refresher waits for the gate: the request stays pending, the pane busy.
    std::lock_guard gate(lib().edit_gate);
    Library::refresh_albums_tracks(lib());
    ASSERT_TRUE(Library::refresh_albums_busy(lib()));
    frames(3, Run_library::run);
    State::defocus_all(*st);
    Run_library::act_on_view(*st, K::Albums, R::Select{}, {}, {});
    EXPECT_FALSE(lib().albums.focus);
  }
  Library::wait_idle(lib());
  EXPECT_FALSE(Library::refresh_albums_busy(lib()));
  std::lock_guard lock(lib().albums.mutex);
  EXPECT_EQ(Table::length(lib().albums), 1);
}

// ---------------------------------------------------------------------------------------------
// Edits that must never lose a playlist's entries or change the library's records

// While an artist selection shows part of a playlist, a drag reorders nothing: the rows seen are
// not the playlist, and the drag's undo would have made them the whole file. Dragged out, they
// still go where they are dropped.
TEST_F(LibraryViewsOnDisk, DragInANarrowedPlaylistKeepsEveryEntry) {
  using M = Ui::motion;
  using P = Ui::place;
  fs::create_directories(music + "Test");
  fs::copy_file(std::string(VESK_TEST_DATA) + "/mp3_cbr128_stereo_id3v23.mp3", music + "Test/a.mp3");
  fs::copy_file(std::string(VESK_TEST_DATA) + "/ogg_vorbis_cover.ogg", music + "Test/b.ogg");
  write(mix, "#EXTM3U\n" + music + "Test/a.mp3\n" + music + "Test/b.ogg\n" + music + "Album/1.wav\n" + music +
                 "Test/a.mp3\n" + music + "Album/2.wav\n" + music + "Test/b.ogg\n");
  Library::rescan_root(lib(), Library::scan_mode::Quick);
  Library::wait_idle(lib());
  show_playlist();
  const std::string before = read(mix);
  {
    std::lock_guard lock(lib().artists.mutex);
    for (int i = 0; i < Table::length(lib().artists); ++i)
      if (lib().artists.entries[static_cast<std::size_t>(i)].name == "Test Artist") Table::select(lib().artists, i, i);
    ASSERT_EQ(Table::num_selected(lib().artists), 1);
  }
  Library::refresh_albums_tracks_sync(lib());
  ASSERT_EQ(order(), "abab");

  // In the pane and back out of it, then dropped outside.
  Library::select(lib(), 1, 1);
  act(K::Tracks, R::Drag{1, M::Moving, P::Inside});
  act(K::Tracks, R::Drag{1, M::Moved, P::Inside});
  act(K::Tracks, R::Drag{0, M::Moved, P::Outward});
  act(K::Tracks, R::Drag{0, M::Moved, P::Outside});
  act(K::Tracks, R::Drop{});
  EXPECT_EQ(read(mix), before);
  EXPECT_EQ(lib().current->tracks()->size(), 6u);
  EXPECT_TRUE(lib().tracks.undos.empty());

  // Dropped inside, too, nothing moved.
  act(K::Tracks, R::Drag{2, M::Moving, P::Inside});
  Run_library::view_input inside;
  inside.inside = true;
  act(K::Tracks, R::Drop{}, inside);
  EXPECT_EQ(read(mix), before);
}

// The queue holds copies of what it is given: queueing a library folder's tracks and a library
// playlist's entries, then reversing and renumbering the queue, changes no record of the
// library. "library.bin" still encodes, and the playlist keeps its order.
TEST_F(LibraryViewsOnDisk, QueueEditsNeverChangeLibraryRecords) {
  make_current(music + "Album/");
  Library::refresh_artists_albums_tracks_sync(lib());
  const std::vector<std::shared_ptr<Data::track>> folder = Library::tracks(lib());
  ASSERT_EQ(folder.size(), 2u);
  Run_view::queue_on_playlist(*st, folder, false);
  show_playlist();
  const std::vector<std::shared_ptr<Data::track>> entries = Library::tracks(lib());
  Run_view::queue(*st, Run_view::tracks_view(*st), entries);
  const Run_view::view q = Run_view::playlist_view(*st);
  Run_view::reverse_all(*st, q);
  Run_view::reorder(*st, q);
  Run_view::undo(*st, q);
  Run_view::reorder(*st, q);
  ASSERT_EQ(Playlist::length(st->playlist), 8);
  for (const auto& t : folder) EXPECT_EQ(t->pos.load(), -1) << t->path;
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->pos.load(), static_cast<int>(i));
  ASSERT_NE(st->control.current, nullptr);
  EXPECT_NE(st->control.current, folder[0]);  // the queue's own entry plays
  EXPECT_NO_THROW(Bin::encode(Data::Encode::dir(), *Library::root(lib())));
  Library::save_playlist(lib());
  EXPECT_EQ(file_order(), "012345");
  Control::eject(st->control);
}

// A triple click on a track replaces an empty queue and leaves a selection in one pane only.
TEST_F(LibraryViewsOnDisk, TripleClickOnATrackLeavesOneSelection) {
  show_playlist();
  Library::select(lib(), 1, 1);
  Run_library::view_input in;
  in.left_pressed = true;
  in.triple_click = true;
  act(K::Tracks, R::Click{1, 0}, in);
  ASSERT_EQ(Playlist::length(st->playlist), 1);
  const std::vector<std::string> broken = State::violations(*st);
  EXPECT_EQ(std::count(broken.begin(), broken.end(), "at most one selection"), 0);
  Control::eject(st->control);
}

// A playlist file without entries loaded into a library playlist changes nothing.
TEST_F(LibraryViewsOnDisk, LoadingAnEmptyFileKeepsThePlaylist) {
  show_playlist();
  const std::string before = read(mix);
  for (const char* text : {"", "#EXTM3U\n", "#EXTM3U\r\n#EXTINF:3,x\r\n"}) {
    const std::string empty = home.path("empty.m3u");
    write(empty, text);
    Run_view::load_file(*st, Run_view::tracks_view(*st), empty);
    EXPECT_EQ(read(mix), before) << text;
    EXPECT_EQ(order(), "012345") << text;
  }
  EXPECT_TRUE(lib().tracks.undos.empty());
}

// While the file selector covers the library, neither its tracks pane nor its browser takes a
// drop, though their places from earlier frames lie under the pointer.
TEST_F(LibraryViewsOnDisk, PanesUnderTheFileSelectorTakeNoDrops) {
  show_playlist();
  const std::string before = read(mix);
  const std::vector<std::shared_ptr<Data::track>> dropped{Data::make_track(music + "Album/7.wav")};
  pointer_on_row(row_of(mix));
  st->geometry.filesel_open = true;
  Run_library::drop_on_browser(*st, dropped);
  EXPECT_EQ(read(mix), before);
  st->geometry.filesel_open = false;

  Api::Script::feed("0 move 400 60\n");
  frames(2, Run_library::run);
  for (const bool covered : {true, false}) {
    st->geometry.filesel_open = covered;
    Run_view::drop_on_tracks(*st, dropped);
    EXPECT_EQ(read(mix) == before, covered) << covered;
  }
  st->geometry.filesel_open = false;
}

// A viewlist's search is its content, not history: Clear Search History leaves it and its file.
TEST_F(LibraryCommands, ClearSearchHistoryKeepsViewlists) {
  const std::string viewlist = music + "v.m3v";
  write(viewlist, "Album\n");
  Library::insert_dir(lib(), viewlist);
  Library::wait_idle(lib());
  make_current(viewlist);
  const std::string query = lib().current->views()->search;
  ASSERT_FALSE(query.empty());
  make_current(music + "Album/");
  Edit::set(lib().search, "2");
  Library::set_search(lib(), "2");
  for (const Menu::menu_command& c : Run_library::search_menu(*st))
    if (const auto* e = std::get_if<Ui::menu_entry>(&c.item); e && e->label == "Clear Search History") c.action();
  EXPECT_TRUE(Edit::history(lib().search).empty());
  EXPECT_EQ(read(viewlist), "Album\n");
  EXPECT_EQ(Library::find_dir(lib(), viewlist)->views()->search, query);

  // Cleared while the viewlist is current, then left: its search stays its own.
  make_current(viewlist);
  for (const Menu::menu_command& c : Run_library::search_menu(*st))
    if (const auto* e = std::get_if<Ui::menu_entry>(&c.item); e && e->label == "Clear Search History") c.action();
  EXPECT_EQ(lib().search.text, query);
  make_current(music + "Album/");
  Library::wait_idle(lib());
  EXPECT_EQ(read(viewlist), "Album\n");
  EXPECT_EQ(Library::find_dir(lib(), viewlist)->views()->search, query);
}

// ---------------------------------------------------------------------------------------------
// Random sequences of edits over the application's handlers. After every step: each library
// playlist's file parses to exactly its entry list, numbered 0 … n-1, and holds every entry that
// the step did not remove; "library.bin" encodes and reads back to the same tree; the viewlist's
// file changed only in a step that edited the viewlist; no invariant is broken. A failing
// sequence is cut down by dropping steps while it still fails.

namespace edit_property {

using track_ptr = std::shared_ptr<Data::track>;
using K = Run_library::view_kind;
using M = Ui::motion;
using P = Ui::place;

enum class kind {
  current,        // a playlist, the viewlist or a folder becomes current
  narrow,         // an artist (and album) selected, or the narrowing lifted
  select,         // rows of the tracks pane selected
  drag,           // the tracks pane's selection dragged in the pane, out and back, dropped
  drag_artists,   // the artists pane's rows dragged out onto the queue
  queue_drag,     // the queue's selection dragged in its pane, out and back, dropped
  queue_command,  // an edit command on the queue
  list_command,   // an edit command on the tracks pane
  sort,           // a header click on the tracks pane
  load,           // a playlist file, empty, malformed or not, loaded into a view
  clear_history,  // Clear Search History
  search,         // a search text typed
  export_,        // the queue's first tracks exported beside a file named like a temporary
  save_queue,     // the queue saved as a playlist file
  drop_on_list,   // the queue's selection dropped on a row of the tracks pane
  click_queue,    // a double or triple click on a row of the tracks or artists pane
  reorder,        // Reorder as sorted, on the queue or on the tracks pane
  save_view,      // the current folder's search saved as a viewlist
  count
};

const char* const kind_names[] = {
    "current",       "narrow", "select",       "drag",       "drag_artists", "queue_drag",
    "queue_command", "list_command", "sort",   "load",       "clear_history", "search",
    "export",        "save_queue",   "drop_on_list", "click_queue", "reorder",
    "save_view"};
static_assert(std::size(kind_names) == static_cast<std::size_t>(kind::count));

struct step {
  kind what;
  std::uint32_t a, b, c;  // read modulo what there is when the step runs
};

std::string describe(const std::vector<step>& steps) {
  std::string out;
  for (const step& s : steps)
    out += std::string(kind_names[static_cast<int>(s.what)]) + "(" + std::to_string(s.a) + ", " +
           std::to_string(s.b) + ", " + std::to_string(s.c) + ")\n";
  return out;
}

std::vector<step> random_steps(unsigned seed, int n) {
  std::mt19937 draw(seed);
  std::vector<step> out;
  for (int i = 0; i < n; ++i) {
    const auto what = static_cast<kind>(draw() % static_cast<unsigned>(kind::count));
    out.push_back({what, static_cast<std::uint32_t>(draw()), static_cast<std::uint32_t>(draw()),
                   static_cast<std::uint32_t>(draw())});
  }
  return out;
}

// What a step may do to a library playlist's entries.
enum class change { keep, grow, any };

class world {
 public:
  world() {
    window_size_ = Api::Window::size(Ui::window(App_env::ui()));
    st_ = State::make(App_env::ui(), App_env::audio());
    music_ = App_env::music_folder(home_, {"A/1.wav", "A/2.wav", "A/3.wav", "B/4.wav"});
    fs::create_directories(music_ + "T");
    fs::copy_file(std::string(VESK_TEST_DATA) + "/mp3_cbr128_stereo_id3v23.mp3", music_ + "T/a.mp3");
    fs::copy_file(std::string(VESK_TEST_DATA) + "/ogg_vorbis_cover.ogg", music_ + "T/b.ogg");
    lists_ = {music_ + "p1.m3u", music_ + "p2.m3u"};
    App_env::spit(lists_[0], m3u({"A/1.wav", "T/a.mp3", "A/2.wav", "T/b.ogg", "A/3.wav", "B/4.wav", "A/1.wav"}));
    App_env::spit(lists_[1], m3u({"T/b.ogg", "A/2.wav", "X/gone.wav"}));
    viewlist_ = music_ + "v.m3v";
    App_env::spit(viewlist_, "Test | wav\n");
    out_ = home_.path("out") + "/";
    fs::create_directories(out_);
    App_env::spit(out_ + ".vesk-export-1.wav", "mine");
    ok_ = Library::insert_roots(lib(), {music_}, 0);
    Library::wait_idle(lib());
    // The queue at the window's left edge with the pointer on it: what the tracks pane drops
    // outside lands there.
    Geometry::t& g = st_->geometry;
    Api::Window::set_size(Ui::window(App_env::ui()), 360, 400);
    frame([](State::state&) {});
    g.play_open = true;
    g.play_height = 240;
    g.lib_open = false;
    Api::Script::feed("0 move 100 200\n");
    for (int i = 0; i < 2; ++i) frame(Run_playlist::run);
  }
  ~world() {
    Library::wait_idle(lib());
    Api::Script::clear();
    Api::Window::set_size(Ui::window(App_env::ui()), window_size_.x, window_size_.y);
    frame([](State::state&) {});
    Control::eject(st_->control);
    Library::wait_idle(lib());
    st_.reset();
  }
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  // The failure, if any, of the step and of the checks after it.
  std::optional<std::string> run(const step& s) {
    if (!ok_) return "the root was not added";
    const snapshot before = take();
    change c = change::keep;
    bool viewlist_edited = false;
    try {
      if (auto failed = act(s, c, viewlist_edited)) return failed;
    } catch (const std::exception& e) {
      return std::string("raised ") + e.what();
    }
    Library::wait_idle(lib());
    Library::write_deferred(lib());
    return check(before, c, viewlist_edited);
  }

 private:
  App_env::home home_;
  std::unique_ptr<State::state> st_;
  Api::point window_size_{};
  std::string music_, viewlist_, out_;
  std::vector<std::string> lists_;
  bool ok_ = false;

  Library::library& lib() { return st_->library; }
  Playlist::playlist& queue() { return st_->playlist; }
  bool is_queue(const Run_view::view& v) { return &v.table() == &Playlist::table(queue()); }

  std::string m3u(const std::vector<std::string>& names) const {
    std::string text = "#EXTM3U\n";
    for (const auto& n : names) text += music_ + n + "\n";
    return text;
  }

  void frame(void (*part)(State::state&)) {
    Ui::start(App_env::ui());
    part(*st_);
    Ui::finish(App_env::ui(), 0, {0, 0}, {-1, -1});
  }

  // ---- The steps

  bool make_current(const std::string& path) {
    auto d = Library::find_dir(lib(), path);
    if (!d) return false;
    for (auto p = Library::find_parent(lib(), *d); p; p = Library::find_parent(lib(), *p))
      Library::fold_dir(lib(), p, false);
    Library::refresh_browser(lib());
    auto row = Library::find_entry_dir(lib(), *d);
    if (!row) return false;
    Library::select_dir(lib(), *row);
    Library::wait_idle(lib());
    Library::refresh_artists_albums_tracks_sync(lib());
    return lib().current == d;
  }

  template <class T>
  Table::IntSet selection_of(Table::table<T>& t) {
    std::lock_guard lock(t.mutex);
    return t.selected;
  }

  void on_view(K k, const Ui::table_result& r, Run_library::view_input in = {}) {
    Table::IntSet before;
    if (k == K::Tracks) before = selection_of(lib().tracks);
    else if (k == K::Artists) before = selection_of(lib().artists);
    else before = selection_of(lib().albums);
    Run_library::act_on_view(*st_, k, r, in, before);
    Library::wait_idle(lib());
  }

  // Selects row i of a pane (none when i is past its end) and tells the pane.
  template <class T>
  void pick(K k, Table::table<T>& t, std::uint32_t i) {
    {
      std::lock_guard lock(t.mutex);
      Table::deselect_all(t);
      const int n = Table::length(t);
      if (n > 0 && static_cast<int>(i % static_cast<std::uint32_t>(n + 1)) < n) {
        const int row = static_cast<int>(i % static_cast<std::uint32_t>(n + 1));
        Table::select(t, row, row);
      }
    }
    on_view(k, R::Select{});
  }

  std::optional<std::string> act(const step& s, change& c, bool& viewlist_edited) {
    Library::library& l = lib();
    const Run_view::view tracks = Run_view::tracks_view(*st_);
    const Run_view::view q = Run_view::playlist_view(*st_);
    switch (s.what) {
      case kind::current: {
        const std::string targets[] = {lists_[0], lists_[1], viewlist_, music_ + "A/", music_ + "T/"};
        const std::string& target = targets[s.a % 5];
        if (!make_current(target)) return "cannot make " + target + " current";
        break;
      }
      case kind::narrow:
        if (!l.current) break;
        pick(K::Artists, l.artists, s.a);
        if (s.b % 2) pick(K::Albums, l.albums, s.c);
        break;
      case kind::select: {
        const int n = Library::length(l);
        Library::deselect_all(l);
        if (n > 0) Library::select(l, static_cast<int>(s.a % static_cast<std::uint32_t>(n)),
                                   static_cast<int>(s.b % static_cast<std::uint32_t>(n)));
        on_view(K::Tracks, R::Select{});
        break;
      }
      case kind::drag: {
        if (!l.current) break;
        on_view(K::Tracks, R::Drag{static_cast<int>(s.a % 7) - 3, M::Moving, P::Inside});
        if (s.c & 1) on_view(K::Tracks, R::Drag{static_cast<int>(s.b % 5) - 2, M::Moved, P::Inside});
        bool out = (s.c & 2) != 0;
        if (out) {
          on_view(K::Tracks, R::Drag{0, M::Moved, P::Outward});
          on_view(K::Tracks, R::Drag{1, M::Moved, P::Outside});
          if (s.c & 4) {
            on_view(K::Tracks, R::Drag{0, M::Moved, P::Inward});
            out = false;
          }
        }
        Run_library::view_input in;
        in.inside = !out;
        on_view(K::Tracks, R::Drop{}, in);
        break;
      }
      case kind::drag_artists:
        if (!l.current) break;
        on_view(K::Artists, R::Drag{0, M::Moving, P::Outside});
        on_view(K::Artists, R::Drop{});
        break;
      case kind::queue_drag: {
        const int n = Playlist::length(queue());
        if (n == 0) break;
        Playlist::deselect_all(queue());
        Playlist::select(queue(), static_cast<int>(s.a % static_cast<std::uint32_t>(n)),
                         static_cast<int>(s.b % static_cast<std::uint32_t>(n)));
        Run_playlist::frame_input in;
        in.inside = true;
        Run_playlist::act(*st_, R::Select{}, in);
        Run_playlist::act(*st_, R::Drag{static_cast<int>(s.c % 5) - 2, M::Moving, P::Inside}, in);
        if (s.c & 8) {
          in.inside = false;
          Run_playlist::act(*st_, R::Drag{0, M::Moved, P::Outward}, in);
          if (s.c & 16) {
            in.inside = true;
            Run_playlist::act(*st_, R::Drag{0, M::Moved, P::Inward}, in);
          }
        }
        Run_playlist::act(*st_, R::Drop{}, in);
        break;
      }
      case kind::queue_command:
        command(q, s, c);
        c = change::keep;  // the queue is no library playlist
        break;
      case kind::list_command:
        if (Run_view::editable(*st_, tracks) && !is_queue(tracks)) command(tracks, s, c);
        break;
      case kind::sort: {
        if (!l.current) break;
        const std::size_t columns = l.current->views()->tracks.columns.size();
        if (columns == 0) break;
        Run_library::view_input in;
        in.shift = s.b & 1;
        in.alt = s.b & 2;
        in.command = (s.b & 12) == 12;
        on_view(K::Tracks, R::Sort{static_cast<int>(s.a % columns)}, in);
        break;
      }
      case kind::load: {
        const std::string texts[] = {"", "#EXTM3U\n", "\xFF\xFE\x00#EXTINF:x,\n\n#EXTINF:-1,\r\n \t\n",
                                     "#EXTM3U\n#EXTINF:-1,\n" + music_ + "A/2.wav\nseparator://\n",
                                     "\n\n#EXTM3U\r\n#EXTINF:12,only a title\r\n"};
        const std::string& text = texts[s.a % 5];
        const std::string path = home_.path("load.m3u");
        App_env::spit(path, text);
        const Run_view::view& v = s.b % 2 ? tracks : q;
        if (!Run_view::load_avail(*st_, v)) break;
        if (!Audio_file::M3u::load(path).empty() && !is_queue(v)) c = change::any;
        Run_view::load_file(*st_, v, path);
        break;
      }
      case kind::clear_history:
        Edit::set(l.search, "x");
        for (const Menu::menu_command& m : Run_library::search_menu(*st_))
          if (const auto* e = std::get_if<Ui::menu_entry>(&m.item); e && e->label == "Clear Search History")
            m.action();
        break;
      case kind::search: {
        const char* const texts[] = {"", "1", "Test", "wav ^ -#filepath", "#length > 0", "(("};
        const std::string text = texts[s.a % 6];
        viewlist_edited = Library::current_is_viewlist(l);
        Edit::set(l.search, text);
        Library::set_search(l, text);
        break;
      }
      case kind::export_: {
        std::vector<std::string> paths;
        for (const track_ptr& t : Playlist::tracks(queue()))
          if (paths.size() < 3) paths.push_back(t->path.str());
        Run_view::export_files(paths, out_, s.a % 2 != 0);
        Main::drain_mailbox(*st_);
        if (App_env::slurp(out_ + ".vesk-export-1.wav") != "mine") return std::string("export replaced a file");
        break;
      }
      case kind::save_queue: {
        const std::string path = out_ + "q.m3u";
        Run_view::write_file(path, Track::to_m3u(Playlist::tracks(queue())));
        std::vector<std::string> saved;
        for (const auto& item : Audio_file::M3u::load(path)) saved.push_back(item.path);
        if (saved != paths_of_tracks(Playlist::tracks(queue()))) return std::string("saved queue differs");
        break;
      }
      case kind::drop_on_list: {
        if (!Library::current_is_shown_playlist(l) || !Playlist::has_selection(queue())) break;
        const int n = Library::length(l);
        const int row = static_cast<int>(s.a % static_cast<std::uint32_t>(n + 1));
        Run_view::drop(
            *st_, Playlist::selected(queue()),
            [row, n](const Geometry::t&, Table::table<track_ptr>&) -> std::optional<std::optional<int>> {
              if (row == n) return std::optional<int>();
              return row;
            },
            tracks);
        c = change::grow;
        break;
      }
      case kind::click_queue: {
        if (!l.current) break;
        const K k = s.b % 2 ? K::Tracks : K::Artists;
        const int n = k == K::Tracks ? Library::length(l) : [&] {
          std::lock_guard lock(l.artists.mutex);
          return Table::length(l.artists);
        }();
        if (n == 0) break;
        Run_library::view_input in;
        in.left_pressed = true;
        (s.c % 3 == 0 ? in.triple_click : in.double_click) = true;
        on_view(k, R::Click{static_cast<int>(s.a % static_cast<std::uint32_t>(n)), 0}, in);
        break;
      }
      case kind::reorder: {
        const Run_view::view& v = s.a % 2 ? tracks : q;
        if (Run_view::reorder_avail(*st_, v)) Run_view::reorder(*st_, v);
        break;
      }
      case kind::save_view: {
        // What Save View writes: a search that parses gives a viewlist that parses, in its order.
        if (!l.current) break;
        const std::string path = out_ + "s.m3v";
        Run_view::write_file(path, Library::make_viewlist(*l.current) + "\n");
        const Query::result<Query::query> search = Query::parse_query(l.current->views()->search);
        const Query::result<Query::query> saved = Query::parse_query(App_env::slurp(path));
        if (search.ok && !saved.ok) return "the viewlist of \"" + l.current->views()->search + "\" does not parse";
        if (search.ok && saved.ok->sort != search.ok->sort) return std::string("the viewlist sorts otherwise");
        break;
      }
      case kind::count:
        break;
    }
    return std::nullopt;
  }

  static std::vector<std::string> paths_of_tracks(const std::vector<track_ptr>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t->path.str());
    return out;
  }

  // An edit command of a view, offered as its menu offers it.
  void command(const Run_view::view& v, const step& s, change& c) {
    State::state& st = *st_;
    const int n = v.length();
    if (n > 0 && s.b % 3 != 0) {
      v.deselect_all();
      const int i = static_cast<int>(s.b % static_cast<std::uint32_t>(n));
      const int j = static_cast<int>(s.c % static_cast<std::uint32_t>(n));
      if (is_queue(v)) {
        Playlist::select(queue(), i, j);
        Run_playlist::act(st, R::Select{}, {});
      } else {
        Library::select(lib(), i, j);
        on_view(K::Tracks, R::Select{});
      }
    }
    switch (s.a % 11) {
      case 0: if (Run_view::reverse_all_avail(st, v)) Run_view::reverse_all(st, v); break;
      case 1: if (Run_view::reverse_avail(st, v)) Run_view::reverse(st, v); break;
      case 2: if (Run_view::reorder_avail(st, v)) Run_view::reorder(st, v); break;
      case 3: if (Run_view::remove_avail(st, v)) { c = change::any; Run_view::remove(st, v); } break;
      case 4: if (Run_view::crop_avail(st, v)) { c = change::any; Run_view::crop(st, v); } break;
      case 5: if (Run_view::dedupe_avail(true, st, v)) { c = change::any; Run_view::dedupe(true, st, v); } break;
      case 6: if (Run_view::undo_avail(st, v)) { c = change::any; Run_view::undo(st, v); } break;
      case 7: if (Run_view::redo_avail(st, v)) { c = change::any; Run_view::redo(st, v); } break;
      case 8:
        if (Run_view::separator_avail(st, v)) {
          c = change::grow;
          Run_view::separator(st, v, static_cast<int>(s.c % static_cast<std::uint32_t>(n + 1)));
        }
        break;
      case 9:
        if (Run_view::paste_avail(st, v)) {
          c = change::grow;
          Run_view::paste_text(st, v, "#EXTM3U\n" + music_ + "B/4.wav\n" + music_ + "T/a.mp3\n");
        }
        break;
      case 10: if (Run_view::clear_avail(st, v)) { c = change::any; Run_view::clear(st, v); } break;
    }
  }

  // ---- The checks

  struct snapshot {
    std::vector<std::multiset<std::string>> lists;
    std::string viewlist;
  };

  snapshot take() {
    snapshot s;
    for (const std::string& p : lists_) {
      std::multiset<std::string> entries;
      for (const auto& item : Audio_file::M3u::load(p)) entries.insert(item.path);
      s.lists.push_back(std::move(entries));
    }
    s.viewlist = App_env::slurp(viewlist_);
    return s;
  }

  std::optional<std::string> check(const snapshot& before, change c, bool viewlist_edited) {
    const snapshot after = take();
    for (std::size_t k = 0; k < lists_.size(); ++k) {
      const std::string& path = lists_[k];
      const auto d = Library::find_dir(lib(), path);
      if (!d) return path + " left the library";
      const Data::track_array entries = d->tracks();
      std::vector<std::string> file;
      for (const auto& item : Audio_file::M3u::load(path)) file.push_back(item.path);
      if (file != paths_of_tracks(*entries)) return path + ": the file is not the entry list";
      for (std::size_t i = 0; i < entries->size(); ++i)
        if ((*entries)[i]->pos.load() != static_cast<int>(i)) return path + ": entry " + std::to_string(i) + " misnumbered";
      const auto& was = before.lists[k];
      const auto& now = after.lists[k];
      if (c == change::keep && now != was) return path + ": entries changed";
      if (c == change::grow && !std::includes(now.begin(), now.end(), was.begin(), was.end()))
        return path + ": an entry was lost";
    }
    if (!viewlist_edited && after.viewlist != before.viewlist)
      return "the viewlist's file changed: \"" + after.viewlist + "\"";
    try {
      const std::string bytes = Bin::encode(Data::Encode::dir(), *Library::root(lib()));
      Library::library& l = lib();
      const auto back = Bin::decode(
          Data::Decode::dir([&l](const std::string& p) { return Library::make_views_for(l, p); }), bytes);
      if (Bin::encode(Data::Encode::dir(), *back) != bytes) return std::string("library.bin reads back otherwise");
    } catch (const std::exception& e) {
      return std::string("library.bin: ") + e.what();
    }
    const std::vector<std::string> broken = State::violations(*st_);
    if (!broken.empty()) return "invariant: " + broken.front();
    return std::nullopt;
  }
};

// The first failure of the sequence, with the number of the step that failed.
std::optional<std::string> failure_of(const std::vector<step>& steps) {
  world w;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (auto failed = w.run(steps[i])) return "step " + std::to_string(i) + ": " + *failed;
  return std::nullopt;
}

}  // namespace edit_property

TEST(EditProperty, RandomEditsKeepEveryPlaylistWhole) {
  using namespace edit_property;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    std::vector<step> steps = random_steps(seed, 50);
    std::optional<std::string> failure = failure_of(steps);
    if (!failure) continue;
    // Cut the case down: drop steps while it still fails.
    for (bool shorter = true; shorter;) {
      shorter = false;
      for (std::size_t i = 0; i < steps.size() && !shorter; ++i) {
        std::vector<step> fewer = steps;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
        if (auto f = failure_of(fewer)) {
          steps = std::move(fewer);
          failure = std::move(f);
          shorter = true;
        }
      }
    }
    ADD_FAILURE() << "seed " << seed << ", " << *failure << "\n" << describe(steps);
  }
}

}  // namespace
