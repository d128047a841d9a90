#include "run_playlist.hpp"

namespace Run_playlist {

void run(State::state&) {}

}  // namespace Run_playlist
