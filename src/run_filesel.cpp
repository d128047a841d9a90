#include "run_filesel.hpp"

namespace Run_filesel {

void run(State::state&) {}

}  // namespace Run_filesel
