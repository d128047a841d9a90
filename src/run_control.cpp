#include "run_control.hpp"

#include "main.hpp"

namespace Run_control {

void run(State::state&) {}
void run_toggle_panel(State::state&) {}
void resize_text(State::state&, int) {}
void resize_grid(State::state&, int) {}
void quit(State::state&) { Main::exit(0); }

}  // namespace Run_control
