#include "config.hpp"

#include <limits>

namespace Config {

Config make() { return Config{}; }

std::vector<std::string> check(const std::string& message, bool condition) {
  if (condition) return {};
  return {message};
}

std::vector<std::string> ok(const Config& config) {
  // Written so that a delay that is not a number fails too.
  return check("track update delay in range", config.delay_track_update >= 0.0);
}

Text::value print_state(const Config& config) {
  return Text::Print::record({
      {"delay_track_update", Text::Print::float_(config.delay_track_update)},
      {"exec_tag", Text::Print::string(config.exec_tag)},
      {"exec_tag_max_len", Text::Print::nat(config.exec_tag_max_len)},
  });
}

void parse_state(Config& config, const Text::value& v) {
  namespace Parse = Text::Parse;
  Parse::record(
      [&](const Text::fields& r) {
        // Below a second the updater would re-read shown entries every frame.
        Parse::update(r, "delay_track_update", config.delay_track_update,
                      Parse::interval(1.0, std::numeric_limits<double>::infinity()));
        Parse::update(r, "exec_tag", config.exec_tag, Parse::string);
        Parse::update(r, "exec_tag_max_len", config.exec_tag_max_len, Parse::nat);
      },
      v);
}

}  // namespace Config
