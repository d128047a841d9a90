// Every test program runs headless: no window system and no sound card are needed.
#include <cstdlib>

namespace {

const bool headless = [] {
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  return true;
}();

}  // namespace
