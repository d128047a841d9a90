// The result log of a background job: rows in a table without undo that the job's thread
// appends while the frame loop draws them, a status message, cancel and ready flags and the
// completion action that the user's confirmation runs.
// Threads: `insert`, `append`, `length` and `ok` take the table's mutex; `text` does not (the
// caller holds the mutex while the job may still append). `message`, `cancel`, `ready` and
// `on_complete` are read and written whole, atomically, from any thread; a job installs its
// confirming action before it sets `ready`. `columns`, `headings` and `on_menu` belong to the
// main thread.
#pragma once

#include "table.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Log {

// A value that two threads read and replace whole.
template <class T>
class shared {
 public:
  shared() = default;
  explicit shared(T value) : value_(std::move(value)) {}
  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The toolkit's forms, supplied by the user of the log as one bundle of types:
//   key            chosen by the job for each row (the row colour); the log never reads it
//   cell           a table cell; one kind holds a plain string
//   column         a column description
//   headings       the heading row: a container of titles, or a pair whose `first` is one
//   menu_position  what the table widget reports for a context menu
// Optionally `static const std::string* text(const cell&)` (the string of a plain text cell,
// else null; std::string cells and std::variant cells holding a std::string need none) and
// `static std::size_t heading_count(const headings&)`.
template <class Types>
struct row {
  std::optional<typename Types::key> key;
  std::vector<typename Types::cell> cells;
  bool operator==(const row&) const = default;
};

template <class Types>
struct log {
  using row_type = row<Types>;
  using action = std::function<void(log&)>;
  using menu_action = std::function<void(log&, const typename Types::menu_position&)>;

  Table::table<row_type> table{nullptr, 0};
  std::vector<typename Types::column> columns;
  std::optional<typename Types::headings> headings;
  shared<std::string> message;
  std::atomic<bool> cancel{false};
  std::atomic<bool> ready{false};
  shared<action> on_complete;
  menu_action on_menu;
};

// Shared by the job's thread and the frame, so it lives behind a shared pointer.
template <class Types>
std::shared_ptr<log<Types>> make(std::optional<typename Types::headings> headings,
                                 std::vector<typename Types::column> columns,
                                 typename log<Types>::action on_complete,
                                 typename log<Types>::menu_action on_menu) {
  auto l = std::make_shared<log<Types>>();
  l->headings = std::move(headings);
  l->columns = std::move(columns);
  l->on_complete.store(std::move(on_complete));
  l->on_menu = std::move(on_menu);
  return l;
}

template <class Types>
int length(log<Types>& l) {
  std::lock_guard lock(l.table.mutex);
  return Table::length(l.table);
}

template <class Types>
void insert(log<Types>& l, int at, std::vector<row<Types>> rows) {
  std::lock_guard lock(l.table.mutex);
  Table::insert(l.table, at, std::move(rows));
}

// The length is read under the same lock as the insertion, so appends from several threads
// cannot interleave.
template <class Types>
void append(log<Types>& l, std::vector<row<Types>> rows) {
  std::lock_guard lock(l.table.mutex);
  Table::insert(l.table, Table::length(l.table), std::move(rows));
}

namespace detail {
template <class Types>
const std::string* plain_text(const typename Types::cell& c) {
  using cell = typename Types::cell;
  if constexpr (requires { { Types::text(c) } -> std::convertible_to<const std::string*>; }) {
    return Types::text(c);
  } else if constexpr (std::is_same_v<cell, std::string>) {
    return &c;
  } else {
    return std::get_if<std::string>(&c);
  }
}

template <class Types>
std::size_t heading_count(const typename Types::headings& h) {
  if constexpr (requires { Types::heading_count(h); }) return Types::heading_count(h);
  else if constexpr (requires { h.size(); }) return h.size();
  else return h.first.size();
}
}  // namespace detail

// std::out_of_range outside the rows or columns; std::invalid_argument "Log.text" for a cell
// that is not plain text.
template <class Types>
const std::string& text(const log<Types>& l, int row_index, int column) {
  const auto& r = l.table.entries.at(static_cast<std::size_t>(row_index));
  const auto& c = r.cells.at(static_cast<std::size_t>(column));
  const std::string* s = detail::plain_text<Types>(c);
  if (!s) throw std::invalid_argument("Log.text");
  return *s;
}

// Runs the completion action at most once, however many threads call it: the action is
// swapped for one that does nothing before it runs. It may install a new action.
template <class Types>
void complete(log<Types>& l) {
  auto action = l.on_complete.exchange([](log<Types>&) {});
  if (action) action(l);
}

std::vector<std::string> check(const std::string& msg, bool cond);

template <class V, class F>
std::vector<std::string> check_opt(const std::optional<V>& opt, F&& f) {
  if (!opt) return {};
  return f(*opt);
}

template <class Types>
std::vector<std::string> ok(log<Types>& l) {
  std::vector<std::string> out;
  std::size_t ncols = l.columns.size();
  if (l.headings && detail::heading_count<Types>(*l.headings) != ncols) out.push_back("consistent headers");
  std::lock_guard lock(l.table.mutex);
  for (const auto& r : l.table.entries) {
    if (r.cells.size() != ncols) {
      out.push_back("consistent table");
      break;
    }
  }
  return out;
}

}  // namespace Log
