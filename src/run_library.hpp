// The library pane's controller. Main thread only. Until the pane is written, it does nothing.
#pragma once

#include <memory>
#include <vector>

#include "state.hpp"

namespace Run_library {

void run(State::state& st);

// The browser as the target of a drag from another pane: the marker on the playlist under the
// pointer, and the drop that adds the tracks to it. Reached only while the library is shown;
// until the browser's drops are written they do nothing.
void drag_on_browser(State::state& st);
void drop_on_browser(State::state& st, const std::vector<std::shared_ptr<Data::track>>& tracks);

}  // namespace Run_library
