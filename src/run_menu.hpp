// The one context menu and the cover popup: opening them at the pointer, running them once a
// frame while they are open, and closing them. Every pane opens its menus here. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library.hpp"
#include "menu.hpp"
#include "state.hpp"

namespace Run_menu {

// Opens a menu of the items at the pointer; op runs with the chosen item's index.
void menu_(State::state& st, std::vector<Menu::menu_item> items, std::function<void(int)> op);
// Opens a menu that runs the chosen command's action.
void command_menu(State::state& st, std::vector<Menu::menu_command> commands);
// The column-header menu of a library pane: the pane `pane` of the folder settings `views`,
// clicked on `column` (the number of columns when beside them). Entries remove the attributes
// of `removable` and add those of `addable` (width 40, right of the clicked column); the changed
// settings of the current folder are saved.
void header_menu(State::state& st, std::shared_ptr<Library::views> views, Library::view Library::views::*pane,
                 int column, std::vector<Data::attr> removable, std::vector<Data::attr> addable);
// One frame of the open menu: a chosen entry runs, then the menu closes; a dismissal closes it.
void run(State::state& st);

// Opens the cover popup for the subject at the pointer.
void popup(State::state& st, State::popup_subject subject);
// One frame of the open popup: drawn, then closed on a left release, a right press, or when its
// current-track subject has stopped.
void run_popup(State::state& st);
// "artist - title (year), track n" of an album or a track.
std::string popup_text(Data::album& a);
std::string popup_text(Data::track& t);

}  // namespace Run_menu
