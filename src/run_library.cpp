#include "run_library.hpp"

namespace Run_library {

void run(State::state&) {}

}  // namespace Run_library
