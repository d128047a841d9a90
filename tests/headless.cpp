// Every test program runs headless: no window system and no sound card are needed. It also runs
// in a temporary folder of its own, and fails when a test leaves anything there.
#include <cstdlib>

#include "temp_dir.hpp"

namespace {

const bool headless = [] {
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();

const bool temp_checked = Test_support::install_temp_check();

}  // namespace
