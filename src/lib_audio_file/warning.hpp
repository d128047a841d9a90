// The diagnostic that every stream and tag reader returns beside its value: a byte position in
// the file and a message, and the failure a reader raises when a required marker is missing
// ("Flac.read_format" and the like). A warning never stops a reader; a reader of a nested
// structure puts the structure's label and ": " before each of its messages. Plain values.
#pragma once

#include <cstddef>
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

// The warnings of one walk over records that a file may repeat without end (frames, comments,
// blocks): the first `kept` as they come, the rest only counted, into one last warning
// "N more warnings" at the first of them. A hostile file can give a warning every few bytes.
class bounded_warnings {
 public:
  static constexpr std::size_t kept = 64;

  std::size_t size() const noexcept { return list_.size(); }
  bool full() const noexcept { return list_.size() >= kept; }  // further warnings are only counted
  void push(warning w) {
    if (list_.size() < kept) list_.push_back(std::move(w));
    else leave_out(w.pos);
  }
  // As append_labelled; the label is only put on the warnings kept.
  void append(std::string_view label, warnings from) {
    for (auto& w : from) {
      if (list_.size() < kept && !label.empty()) w.message.insert(0, std::string(label) + ": ");
      push(std::move(w));
    }
  }
  // Puts w before the warning at index `at` (at most size()); false when it was only counted.
  bool insert(std::size_t at, warning w) {
    if (at >= kept) {
      leave_out(w.pos);
      return false;
    }
    list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
    if (list_.size() > kept) {
      leave_out(list_.back().pos);
      list_.pop_back();
    }
    return true;
  }
  warnings finish() && {
    if (left_out_ > 0) list_.push_back({first_left_out_, std::to_string(left_out_) + " more warnings"});
    return std::move(list_);
  }

 private:
  void leave_out(std::int64_t pos) noexcept {
    if (left_out_ == 0 || pos < first_left_out_) first_left_out_ = pos;
    ++left_out_;
  }
  warnings list_;
  std::int64_t left_out_ = 0;
  std::int64_t first_left_out_ = 0;
};

// A reader's (value, warnings) result: appends the warnings as `append_labelled` does and
// returns the value.
template <class T>
T seq(std::string_view label, warnings& into, std::pair<T, warnings> result) {
  append_labelled(into, label, std::move(result.second));
  return std::move(result.first);
}

}  // namespace Audio_file
