#include "run_view.hpp"

namespace Run_view {

void run_edit_panel(State::state&) {}
void external_queue_on_playlist(State::state&, const std::vector<std::string>&, bool) {}

}  // namespace Run_view
