// The library pane's controller. Main thread only. Until the pane is written, it does nothing.
#pragma once

#include "state.hpp"

namespace Run_library {

void run(State::state& st);

}  // namespace Run_library
