// The per-user data directory with its atomic saves, the "temp" folder and the error log.
// Every function may run on any thread. File errors inside load, save, append, time, existence and
// delete are written to "error.log" and not raised; those functions report success as a bool so
// that a caller can keep its dirty flag. Writes to the error log are serialised by one mutex.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

bool load(std::string_view name, const Reader& reader);
bool load_opt(std::string_view name, const Reader& reader);
bool save(std::string_view name, const Writer& writer);
bool save_append(std::string_view name, const Writer& writer);
bool load_string(std::string_view name, const std::function<void(std::string)>& consumer);
bool load_string_opt(std::string_view name, const std::function<void(std::string)>& consumer);
bool save_string(std::string_view name, const std::function<std::string()>& producer);
bool save_string_append(std::string_view name, const std::function<std::string()>& producer);
std::optional<double> time(std::string_view name);
bool exists(std::string_view name);
bool delete_(std::string_view name);  // `delete` is a C++ keyword; true when no file remains

}  // namespace Storage
