// The diagnostics that the stream and tag readers return beside their values, and the failure
// they raise when a required marker is missing ("Flac.read_format" and the like).
// A warning never stops a reader. Plain values; any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Audio_file {

// A byte position in the file and a message text.
struct warning {
  std::int64_t pos;
  std::string message;
  bool operator==(const warning&) const = default;
};

// A reader's hard failure, carrying only its message ("Flac.read_format").
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace Audio_file
