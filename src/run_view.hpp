// The commands shared by the playlist and the library's panes: the edit panel, and the files
// handed over by another launch. Main thread only. Until they are written, both do nothing.
#pragma once

#include <string>
#include <vector>

#include "state.hpp"

namespace Run_view {

void run_edit_panel(State::state& st);
// The paths another launch handed over: appended to the playlist, or with Shift held in place of
// it.
void external_queue_on_playlist(State::state& st, const std::vector<std::string>& paths, bool shift);

}  // namespace Run_view
