// The file selector pane's controller, and how commands open it. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state.hpp"
#include "ui.hpp"

namespace Run_filesel {

using action = std::function<void(const std::string& path)>;

// The action as the selector runs it: a failure of a file operation inside shows "Error reading
// file <p>, <message>" (or "writing") in the library's error line instead of passing out.
action wrap(State::state& st, Filesel::mode mode, action a);

// Opens the selector for a file or a folder, to read or to write; an empty directory keeps the
// current one; `name` starts the name entry with the cursor before it.
void filesel(State::state& st, Filesel::target kind, Filesel::mode mode, const std::string& directory,
             const std::string& name, action a);

// What the frame knows when it decides.
struct facts {
  Filesel::target kind = Filesel::target::File;
  Filesel::mode mode = Filesel::mode::Read;
  std::string name;         // the name entry's text
  bool tree_focus = false;  // the folder tree has the keyboard focus
  bool files_focus = false;
  bool sel_is_dir = false;      // the entries table's selected entry is an accessible folder
  bool file_exists = false;     // the chosen path is an existing file, not a folder
  bool chosen_is_dir = false;   // the chosen path (the tree's folder on a tree pick) is an existing folder
};

struct decision {
  bool on_directory = false;
  bool directory_pick = false;
  bool tree_pick = false;  // a folder is chosen and the tree has the focus: OK takes its folder
  bool overwrite = false;
  bool ok_enabled = false;
};

decision decide(const facts& f);

// Whether the frame confirms: a click on OK or OVERWRITE, Return while on a folder, or accepting
// (a double click or Return in the name entry) while OK is enabled or on a folder.
bool confirms(const decision& d, bool button, bool return_key, bool accepting);

// A tree row: indented by depth, white for the home folder and the folded folders on the way to
// it, dimmed when unreadable; a root shows its path.
Ui::browser_entry pp_entry(const Ui::t& ui, const Filesel::t& fs, const std::string& home, int i);
// An entry row: white when its name is the name entry's text, dimmed when unreadable.
std::pair<Api::color, std::vector<Ui::cell>> pp_row(const Ui::t& ui, const Filesel::t& fs, int i);

// One frame of the selector: the tree, the entries, the name entry, OK or OVERWRITE, CANCEL and
// the divider; confirming runs the request's action on the chosen path, then closes.
void run(State::state& st);

}  // namespace Run_filesel
