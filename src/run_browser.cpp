// The browser column: the scan lamp, the view buttons, the search field, the folder tree with its
// rename box, and the tree's context menu.
#include "layout.hpp"
#include "run_library.hpp"

namespace Run_library {

void run_browser(State::state& st) {
  const Geometry::t& g = st.geometry;
  Layout::browser_pane(g);
  Layout::scan_label(g);
  Layout::scan_indicator(g, Library::rescan_busy(st.library).has_value());
  if (take_flash()) Layout::browser_error_box(g);
}

}  // namespace Run_library
