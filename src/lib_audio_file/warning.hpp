// The diagnostic that every stream and tag reader returns beside its value: a byte position in
// the file and a message, and the failure a reader raises when a required marker is missing
// ("Flac.read_format" and the like). A warning never stops a reader; a reader of a nested
// structure puts the structure's label and ": " before each of its messages. Plain values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Audio_file {

struct warning {
  std::int64_t pos = 0;
  std::string message;
  bool operator==(const warning&) const = default;
};

using warnings = std::vector<warning>;

// A reader's hard failure, carrying only its message ("Flac.read_format").
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends `from` to `into`, each message behind `label` and ": " (no prefix for an empty label).
inline void append_labelled(warnings& into, std::string_view label, warnings from) {
  for (auto& w : from) {
    if (!label.empty()) w.message.insert(0, std::string(label) + ": ");
    into.push_back(std::move(w));
  }
}

// A reader's (value, warnings) result: appends the warnings as `append_labelled` does and
// returns the value.
template <class T>
T seq(std::string_view label, warnings& into, std::pair<T, warnings> result) {
  append_labelled(into, label, std::move(result.second));
  return std::move(result.first);
}

}  // namespace Audio_file
