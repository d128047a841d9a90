// The library pane's controller: the browser column, the views or a job's log right of it, and
// the information bar. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "library.hpp"
#include "log.hpp"
#include "menu.hpp"
#include "state.hpp"
#include "ui.hpp"

namespace Run_library {

void run(State::state& st);

// The browser as the target of a drag from another pane: the marker on the playlist under the
// pointer, and the drop that appends the tracks to its file (reloaded when it is the selected
// row). Both act only while the library is shown and the pointer is over a playlist's row.
void drag_on_browser(State::state& st);
void drop_on_browser(State::state& st, const std::vector<std::shared_ptr<Data::track>>& tracks);
// The file's text with the entries appended: the text as it was (byte order mark, comments,
// line ends), a line break when its last line has none, then one entry per track in the file's
// line ends. An empty file gets the whole playlist text, header first.
std::string append_to_playlist(std::string_view text, const std::vector<std::shared_ptr<Data::track>>& tracks);
// The tree's answer while its selected row is dragged (`Drag`) or dropped (`Drop`): dropped on a
// sibling it moves above it; elsewhere it carries the tracks pane's rows to the play queue or a
// playlist row. Any modifier held cancels both; other answers do nothing.
void browser_row_drag(State::state& st, const Ui::table_result& r);

// ---- The result log of a job, as the pane shows it
// A row carries its colour (the palette's text colour when none) and one cell per column.
struct log_types {
  using key = Api::color;
  using cell = Ui::cell;
  using column = Ui::column;
  using headings = Ui::heading;
  using menu_position = Ui::Table_result::Menu;
  static const std::string* text(const Ui::cell& c) {
    const auto* t = std::get_if<Ui::Cell::Text>(&c);
    return t ? &t->text : nullptr;
  }
  static std::size_t heading_count(const Ui::heading& h) { return h.titles.size(); }
};
using log = Log::log<log_types>;
using log_row = Log::row<log_types>;

// The row as stored, in its own colour or the palette's text colour.
std::pair<Api::color, std::vector<Ui::cell>> pp_row(const Ui::t& ui, const log& l, int i);

// What the log table's answer does to the log: clicks and selections leave nothing selected, a
// right click clears the selection and calls `on_menu`, a header click sorts by that column
// (ascending first, flipping on a repeated click), a resize keeps each column's alignment.
void act_on_log(log& l, const Ui::table_result& r);
// A stable sort of the rows by the text of column k, byte by byte as unsigned values; a cell
// that is not text counts as empty. Takes the table's mutex.
void sort_log(log& l, int k, Ui::order order);

// One frame of the log pane; called while the library shows a log of this type.
void run_log(State::state& st);

// ---- The browser's commands: an availability test that only reads, and the action, which the
// menu entries and buttons run only while the test holds.
bool rescan_all_avail(const State::state& st);
void rescan_all(State::state& st, Library::scan_mode mode);
bool rescan_one_avail(const State::state& st);
// A folder is scanned as a folder, a playlist or a viewlist as a list; an album file not at all.
void rescan_one(State::state& st, Library::scan_mode mode);

bool insert_avail(const State::state& st);
void insert(State::state& st);  // asks for a folder in the file selector
// Adds the folder as the last root; the tree flashes when the library refuses it.
void insert_root(State::state& st, const std::string& path);
bool remove_avail(const State::state& st);
void remove(State::state& st);

bool rename_avail(State::state& st, std::optional<int> row);
// Opens the rename box over the row from the next frame on; remembers its folder, so that a
// rebuild of the rows cannot move the box to another one.
void rename(State::state& st, std::optional<int> row);
std::shared_ptr<Data::dir> renamed_dir();  // null when no rename box is open
void forget_renamed();
bool reverse_avail(const State::state& st);
void reverse(State::state& st);

bool remove_list_avail(const State::state& st);
void remove_list(State::state& st);
// Ask for the new list's name in the file selector, beside the current folder.
bool create_playlist_avail(const State::state& st);
void create_playlist(State::state& st);
bool create_viewlist_avail(State::state& st);
void create_viewlist(State::state& st);
// Where the selector starts for a new list beside the folder.
std::string list_start_dir(const Data::dir& d);
// The path with ext added unless its extension is ext in any letter case.
std::string list_path(const std::string& path, std::string_view ext);
// Writes the new list (ext ".m3u" or ".m3v") with its content, shows it in the tree and makes it
// current. Outside the library, or where only the added extension would reach an existing file,
// nothing is written: the error line says why and the tree flashes. Raises a system error when
// the file cannot be written or the library does not find it afterwards.
void create_list(State::state& st, std::string_view ext, std::string_view content, const std::string& path);

bool template_avail(const State::state& st);
void template_(State::state& st);
bool adopt_avail(const State::state& st);
void adopt(State::state& st);

// The playlist jobs (repair, relative, absolute) over the current folder: available while no
// log is shown and a playlist lies in or below it.
using playlist_job = std::function<void(State::state&, const std::shared_ptr<Data::dir>&)>;
bool playlists_avail(const State::state& st);
void playlists_modify(const playlist_job& job, State::state& st, const std::shared_ptr<Data::dir>& folder);

// The tree's error flash: asked for by a command, drawn (and so ended) by the browser's frame.
void flash();
bool take_flash();

// ---- The pane frame
// "3/" for 3 selected, "" for none.
std::string sel(int selected);
// "3/17 tracks", "1 album", "1/1 artist": the plural follows the total.
std::string count(std::string_view name, int selected, int total);
// The three counts of the panes, each read under its table's mutex.
std::string counts(Library::library& lib);
// The information line at wall-clock time now: the library's error for 10 s after it was set,
// else the counts. The flag tells an error.
std::pair<std::string, bool> info_line(Library::library& lib, double now);
// Keeps the browser, left view and upper view sizes within their bounds, the browser first.
void clamp_sizes(Geometry::t& g);
void run_browse_info(State::state& st);
void run_log_info(State::state& st);
void run_log_buttons(State::state& st);
void run_browse_buttons(State::state& st);
// ---- The browser column
// A row of the tree: its folder's name (with the spinner while a scan runs in it, or below it
// while it is folded), in white when it holds the current track.
Ui::browser_entry pp_entry(const Ui::t& ui, const Data::dir& d, std::string_view track_path,
                           const std::optional<std::string>& job, std::string_view spinner);
std::optional<Library::display> cycle_shown(std::optional<Library::display> shown);  // none → table → grid → none
bool nothing_shown(const Library::views& v);
std::vector<std::string> nub(const std::vector<std::string>& list);  // first occurrences, in order
// After the tree changed its selection from `before`: the new current folder (or none), its
// divider positions, and the panes refilled.
void row_change(State::state& st, std::optional<int> before);
// The folder's tracks to the play queue (replacing it and playing the first when replace); the
// panes are refilled first when a refill is pending or a partial selection was cleared.
void queue_folder(State::state& st, bool replace);
// Where roots dropped on a row go among the roots: "All" first, a root before it, a row below
// root k after k, no row (below the last) at the end.
int drop_position(Library::library& lib, std::optional<int> row);
std::vector<Menu::menu_command> browser_menu(State::state& st);
std::vector<Menu::menu_command> search_menu(State::state& st);
void run_browser(State::state& st);

// ---- The library views (run_library_views.cpp)
enum class view_kind { Artists, Albums, Tracks };

// Which panes are drawn this frame and where: artists at the left, albums right of them or at
// the left, tracks below or at the left.
struct placement {
  bool artists = false, albums = false, tracks = false;
  bool right_open = false, lower_open = false;
  bool operator==(const placement&) const = default;
};
placement place_views(bool has_current, const Library::views& v, bool play_open);
// The pane record of the position where the kind is drawn under the geometry's flags.
const Layout::view_pane& position_of(const Geometry::t& g, view_kind k);

// What a pane's controller reads of this frame's input besides the widget's answer.
struct view_input {
  bool shift = false, alt = false, command = false;
  bool left_pressed = false;  // the left button went down in this frame
  bool double_click = false, triple_click = false;
  bool inside = false;  // the pointer is inside the pane's area
  bool any_modifier() const { return shift || alt || command; }
};
view_input read_view_input(State::state& st, const Layout::view_pane& pane);

// The sort list after a header click on the attribute with the modifier count
// p = Shift + 2·Alt − 4·Command: at most four entries, the unique key alone when it goes first.
Data::sorting sort_click(const Data::sorting& sort, std::optional<Data::attr> unique, Data::attr a, int p);
// Each sort entry as (index of the first column of its attribute, order); entries whose
// attribute is not shown are left out.
std::vector<std::pair<int, Ui::order>> convert_sorting(const std::vector<Library::column>& columns,
                                                       const Data::sorting& sorting);
// The folder whose views the panes show: the current one, else the browser's first row ("All"),
// else a fresh folder with default views.
std::shared_ptr<Data::dir> views_folder(Library::library& lib);

// What the widget's answer does to the pane of that kind (drawn as `pane`), with the selection
// as it was before the widget ran. Tests drive it with made-up answers.
void act_on_view(State::state& st, view_kind k, const Ui::table_result& r, const view_input& in,
                 const Table::IntSet& selection_before);

// The rows as the panes print them.
// May queue the track for a metadata update.
Api::color color_of(State::state& st, const std::shared_ptr<Data::track>& t);
std::string text_of(Data::album& a);  // album artist - album title (year)
std::string text_of(Data::track& t);  // artist - title (year)
// Row i of the kind's table; the caller holds the table's mutex (the widget does).
std::pair<Api::color, std::vector<Ui::cell>> pp_row(State::state& st, view_kind k, int i);
std::tuple<Api::texture, Api::color, std::string> pp_cell(State::state& st, view_kind k, int i);

// One pane for this frame, and all three placed and drawn with their dividers.
void run_view(State::state& st, view_kind k);
void run_views(State::state& st);

}  // namespace Run_library
