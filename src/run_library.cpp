#include "run_library.hpp"

namespace Run_library {

void run(State::state&) {}
void drag_on_browser(State::state&) {}
void drop_on_browser(State::state&, const std::vector<std::shared_ptr<Data::track>>&) {}

}  // namespace Run_library
