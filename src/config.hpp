// The few settings that the user interface does not show: how soon a shown playlist entry has
// its metadata read again, and how the external tag editor is started. The application state
// owns one record and keeps it as the section "config" of "state.conf"; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text.hpp"

namespace Config {

struct Config {
  double delay_track_update = 10.0;  // seconds
  std::string exec_tag = "C:\\Program Files\\Mp3tag\\Mp3tag.exe";
  std::int64_t exec_tag_max_len = 8000;  // longest command line of one start, 0 or more
};

Config make();

// The empty list when the condition holds, else the list holding the message.
std::vector<std::string> check(const std::string& message, bool condition);
// The violated invariants, as short messages.
std::vector<std::string> ok(const Config& config);

Text::value print_state(const Config& config);
// Updates the record in place; a missing key leaves its field, a wrong case raises
// Text::Type_error with the fields read before it already updated.
void parse_state(Config& config, const Text::value& v);

}  // namespace Config
