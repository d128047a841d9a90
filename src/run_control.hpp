// The control pane's controller and the window, pane and display commands. Main thread only.
// Until the pane is written, its frame functions do nothing; `quit` already ends the program.
#pragma once

#include "state.hpp"

namespace Run_control {

void run(State::state& st);
void run_toggle_panel(State::state& st);
// Text and cover-grid sizes, one step per unit of delta (negative: smaller).
void resize_text(State::state& st, int delta);
void resize_grid(State::state& st, int delta);
// Saves everything and ends the program with code 0.
[[noreturn]] void quit(State::state& st);

}  // namespace Run_control
