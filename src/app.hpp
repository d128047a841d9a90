// The application's name and version, and the timing flag that "--dperf" sets.
// `debug_perf` is set once at start-up and read from any thread.
#pragma once

#include <atomic>
#include <string_view>

namespace App {

inline constexpr std::string_view name = "Vesk";
inline constexpr std::string_view version = "0.9.0";
inline std::atomic<bool> debug_perf{false};

}  // namespace App
