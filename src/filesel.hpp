// The model behind the file selector that the application shows in place of the library pane
// when it needs a folder or a file from the user: the pending request, the current folder, a tree
// of folders from the file-system root that remembers its unfolded branches, the current folder's
// entries, the file-name input and the files table's column widths. The tree lives for the whole
// run; only the request, the file selection and the input are reset between uses.
// Main thread only; nothing here is locked (the tables' mutexes are not taken).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edit.hpp"
#include "table.hpp"
#include "text.hpp"
#include "ui.hpp"

namespace Filesel {

// ---------------------------------------------------------------------------------------------
// Entries

// One name listed in a folder.
struct file {
  std::string name;  // as the file system has it, possibly not UTF-8
  std::int64_t size = 0;
  double time = 0.0;  // modification time, seconds
  bool is_dir = false;  // symbolic links are followed
  bool accessible = false;
  friend bool operator==(const file&, const file&) = default;
};

// A node of the folder tree. Nodes are shared: the tree rows of `t::dirs` are the tree's nodes.
struct dir {
  std::string path;
  int depth = 0;  // 0 for a root
  bool accessible = false;
  bool folded = true;
  std::vector<std::shared_ptr<dir>> subdirs;  // in name order
  std::vector<file> files;                    // sub-folders first, then the rest, each in name order
};
using dir_ptr = std::shared_ptr<dir>;

// Read access, and for a folder search access too. The system's check by default; tests replace
// it (as root, the system grants nearly everything).
extern std::function<bool(const std::string& path, bool need_exec)> access_check;

// One node for the file-system root, at depth 0.
std::vector<dir_ptr> roots();
// Rereads the folder's entries. A folder that is missing or not a folder reads as empty, and so
// does an unreadable one; entries whose status cannot be read are dropped; nodes of sub-folders
// that are still there and accessible are kept with their fold state and subtree.
void scan_dir(dir& d);
// The visible tree rows: the nodes in pre-order, the children of folded nodes left out.
std::vector<dir_ptr> entries(const std::vector<dir_ptr>& roots);

// ---------------------------------------------------------------------------------------------
// The record

enum class target { Dir, File };
enum class mode { Read, Write };

// A pending request: what is chosen, for reading or writing, and what to do with the chosen path.
struct request {
  Filesel::target target = target::Dir;
  Filesel::mode mode = mode::Read;
  std::function<void(const std::string&)> action;
};

// Holds two tables, hence a mutex each: built in place, never moved.
struct t {
  t();  // as `make`
  std::optional<request> op;
  std::string path;  // the current folder, normally the selected tree row's path
  std::vector<dir_ptr> roots;
  Table::table<dir_ptr> dirs;   // the visible tree rows
  Table::table<file> files;     // the current folder's entries
  Edit::edit input = Edit::make(100);
  std::array<int, 4> columns{12, 200, 80, 80};  // mode, name, size and date
};

// A record at the home folder: the tree climbed and scanned down to it and its row selected (the
// root's when the climb stops short), its entries listed.
t make();

// Makes p the current folder: climbing down from the root, scanning every folder on the way, it
// ends at the deepest existing, visible folder on the way to p, and scrolls the tree to it; on a
// system error the current folder stays what it was.
void set_dir_path(t& fs, std::string p);
// Selects tree row i as the current folder, rescans it and lists its entries (the tree rows stay).
void select_dir(t& fs, int i);
// The selected tree row; std::invalid_argument("option is None") when none is.
int selected_dir(const t& fs);
std::optional<int> selected_file(const t& fs);
// Selects file row i and puts its name in the input.
void select_file(t& fs, int i);
void deselect_file(t& fs);
void deselect_file_if_input_differs(t& fs);
// Folds or unfolds a node (unfolding an inaccessible one does nothing). Folding the current
// folder's ancestor makes it the current folder.
void fold_dir(t& fs, dir_ptr d, bool folded);
// Lists the selected tree row's entries, folders first, scrolled to the top.
void refresh_files(t& fs);
// Rebuilds the tree rows, keeping the selected row by path.
void refresh_dirs(t& fs);
// Takes in a changed set of roots without rescanning; a vanished current folder gives way to the
// home folder.
void refresh_roots(t& fs);
void init(t& fs);   // the selector opens: rescan and list the current folder, its row in view
void reset(t& fs);  // the selector closes

void defocus(t& fs);
void focus_directories(t& fs);
void focus_files(t& fs);
void focus_input(t& fs);

std::optional<std::string> current_file_path(const t& fs);
bool current_file_exists(const t& fs);
bool current_sel_is_dir(const t& fs);

// ---------------------------------------------------------------------------------------------
// The files table

// The header: the mode column untitled, then name, size and date; sorted by name, ascending.
extern const Ui::heading headings;
// The widths of `t::columns` with their alignments: texts on the left, numbers on the right.
std::vector<Ui::column> columns(const t& fs);

std::string string_of_mode(const file& f);
std::string string_of_size(std::int64_t bytes);
std::string string_of_col(const file& f, int col);
std::array<std::string, 4> row(const file& f);
// Collation order of two texts; malformed UTF-8 (a Latin-1 file name) compares as its repair.
int cmp(const std::string& a, const std::string& b);
// Sorts the files table by a column: ascending, or descending when it already is ascending.
// Sizes and dates sort as their texts.
void reorder_files(t& fs, int col);

std::vector<std::string> ok(const t& fs);

// ---------------------------------------------------------------------------------------------
// The "filesel" section of "state.conf"

Text::value print_state(const t& fs);
Text::value print_intern(const t& fs);  // print_state and the tree and table state
// "path" is applied with `set_dir_path`; "columns" replaces the widths only when it holds four.
// A negative width or a value of the wrong shape raises Text::Type_error.
void parse_state(t& fs, const Text::value& v);

}  // namespace Filesel
