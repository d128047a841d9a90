// The open context menu and the cover popup, run each frame while they are open. Main thread only.
// Until they are written, both do nothing.
#pragma once

#include "state.hpp"

namespace Run_menu {

void run(State::state& st);
void run_popup(State::state& st);

}  // namespace Run_menu
