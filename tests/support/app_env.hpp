// What the application's tests share: one audio engine and one window with its Ui context for
// the whole test program, and per test a data directory and a home folder of its own.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "api_audio.hpp"
#include "temp_dir.hpp"
#include "ui.hpp"

namespace App_env {

// Polls the condition every 5 ms until it holds or the limit passes; its last answer. The limit
// is only for a fault: a loaded machine running the sanitizer build may take seconds.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Made on first use and kept for the program: the engine and the window are one per process.
std::shared_ptr<Api::Audio::state> audio();
Ui::t& ui();

// XDG_DATA_HOME and HOME point into a new temporary folder (with "data" and "home") until the
// object goes; then the folder is removed and the variables are restored. Make it before, and
// so end it after, everything that writes to the data directory.
class home {
 public:
  home();
  ~home();
  home(const home&) = delete;
  home& operator=(const home&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(std::string_view name) const { return dir_ / name; }
  // A file of the program's data directory.
  static std::string data(std::string_view name);
  static std::string read(std::string_view name);  // "" when missing
  static void write(std::string_view name, std::string_view text);

 private:
  Test_support::Temp_dir dir_;
  std::optional<std::string> saved_data_;
  std::optional<std::string> saved_home_;
};

// The folder "music" of the home folder, holding a copy of one short WAV fixture at each given
// path (relative to it; a path ending in '/' is an empty folder), folders made as needed. Its
// path, ending in '/'.
std::string music_folder(const home& h, std::initializer_list<std::string_view> files);

// A whole file's bytes ("" when missing), and a file written with exactly these bytes.
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);

}  // namespace App_env
