// Waiting in tests for what another thread (a device, a worker) does, instead of sleeping a
// fixed time that a loaded machine may not honour.
#pragma once

#include <chrono>
#include <thread>

namespace Test_support {

// Polls `done` until it holds; false after `limit`, which a loaded machine running the
// sanitizer build (several times slower, beside other test programs) should never need.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (auto end = std::chrono::steady_clock::now() + limit; !done();
       std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    if (std::chrono::steady_clock::now() >= end) return false;
  return true;
}

}  // namespace Test_support
