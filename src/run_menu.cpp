#include "run_menu.hpp"

namespace Run_menu {

void run(State::state&) {}
void run_popup(State::state&) {}

}  // namespace Run_menu
