// The diagnostic that every stream and tag reader returns beside its value: a byte position in
// the file and a message. A warning never stops a reader. A reader of a nested structure puts the
// structure's label and ": " before each message of that structure.
#pragma once

#include <cstdint>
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

// Appends `from` to `into`, each message behind `label` and ": " (no prefix for an empty label).
inline void append_labelled(warnings& into, std::string_view label, warnings from) {
  for (auto& w : from) {
    if (!label.empty()) w.message.insert(0, std::string(label) + ": ");
    into.push_back(std::move(w));
  }
}

}  // namespace Audio_file
