// The per-user data directory with its atomic saves, the "temp" folder and the error log.
// Every function may run on any thread. File errors inside load, save, append, time, existence and
// delete are written to "error.log" and not raised; those functions report success as a bool so
// that a caller can keep its dirty flag. Writes to the error log are serialised by one mutex.
// One save of a file runs at a time; a saver thread, started by the first `save_later`, writes
// the texts handed to it. What the user must hear about the files waits in `take_notices`.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app.hpp"
#include "file.hpp"

namespace Storage {

// Computes the folders from the environment and creates the data directory when it is missing.
// Runs by itself on first use; tests call it again after pointing XDG_DATA_HOME elsewhere.
void init();

std::string home_dir();
std::string data_dir();
std::string temp_dir();
std::string path(std::string_view name);

void make_dir(const std::string& folder);
std::string create_temp();
std::string copy_to_temp(const std::string& source);
void delete_temp(const std::string& path);
void clear_temp();

void log(std::string_view message);
// context " error " printed-error [" " message] "\n" backtrace
void log_exn(std::string_view context, const std::exception& error, std::string_view message = "");
void log_exn(std::string_view context, std::exception_ptr error, std::string_view message = "");
void log_clear();
// Moves "error.log" aside as "error.log.old" (replacing it), under the log's lock, so that the
// next entry starts a new log; nothing when there is no log. File::System_error on failure.
void log_rotate();
// The calling thread's stack, one frame a line.
std::string backtrace();
// The printed form of an error: its type name and its arguments.
std::string describe(const std::exception& error);

template <class F>
auto log_time(std::string_view label, F&& action) {
  if (!App::debug_perf.load()) return action();
  auto start = std::chrono::steady_clock::now();
  auto print = [&] {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    std::printf("    [%.*s] %.3f ms\n", static_cast<int>(label.size()), label.data(), ms);
    std::fflush(stdout);
  };
  if constexpr (std::is_void_v<decltype(action())>) {
    action();
    print();
  } else {
    auto result = action();
    print();
    return result;
  }
}

using Reader = std::function<void(Audio_file::File::In_channel&)>;
using Writer = std::function<void(Audio_file::File::Out_channel&)>;

// A file that is there (even as a dangling link or a loop of links) but cannot be read is set
// aside as by `set_aside`; a missing file is only logged, and `*_opt` skip it without a word.
bool load(std::string_view name, const Reader& reader);
bool load_opt(std::string_view name, const Reader& reader);
bool save(std::string_view name, const Writer& writer);
bool save_append(std::string_view name, const Writer& writer);
bool load_string(std::string_view name, const std::function<void(std::string)>& consumer);
bool load_string_opt(std::string_view name, const std::function<void(std::string)>& consumer);
// A failed save is logged once per cause and minute and told once (`take_notices`) until a
// save of the name succeeds. A text equal to the last one written, while the file is still the
// one written then, is not written again.
bool save_string(std::string_view name, const std::function<std::string()>& producer);
bool save_string_append(std::string_view name, const std::function<std::string()>& producer);
std::optional<double> time(std::string_view name);
// Something is at the name: a file, a folder, or a link even when it leads nowhere.
bool exists(std::string_view name);
bool delete_(std::string_view name);  // `delete` is a C++ keyword; true when no file remains

// The latest text of the named file, written by the saver thread within a second; texts given
// meanwhile replace it unwritten. A later synchronous save of the name wins over it. Any thread.
void save_later(std::string_view name, std::string text);
// Writes what `save_later` still holds, at once, on the calling thread (at exit, in tests).
void flush();

// A data file that exists but cannot be read or parsed: moved aside as "<name>.bad" (or
// "<name>.bad.N", never over an earlier one), logged and told. While it cannot be moved, saves
// of the name are refused so that it is never overwritten in place; each tries the move again,
// and one finding the name free goes on. The new name, or none.
std::optional<std::string> set_aside(std::string_view name, std::string_view reason);
// What the user must be told about the data files since the last call (files set aside, saves
// that failed), oldest first; the state shows them on the library's error line. Any thread.
std::vector<std::string> take_notices();

}  // namespace Storage
