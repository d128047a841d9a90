/*
 * Supplies the application's tests with one engine and one window, made on first use, and with a
 * separate data directory for each home object. Such an object remembers XDG_DATA_HOME and HOME,
 * points both into its own folder and then calls Storage::init; on destruction it flushes pending
 * saves before putting the variables back. Its file functions go through Storage::path, so they
 * act on the directory of the latest init.
 */
#include "app_env.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "api.hpp"
#include "storage.hpp"

namespace App_env {

namespace {

// Keeps an unset variable apart from an empty one, so that restore can unset it again.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& v) {
  if (v)
    ::setenv(name, v->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

std::shared_ptr<Api::Audio::state> audio() {
  static std::shared_ptr<Api::Audio::state> engine = [] {
    // Set ahead of init, so that the engine starts with the folder in place.
    Api::Audio::assets_dir() = VESK_ASSETS;
    return Api::Audio::init();
  }();
  return engine;
}

Ui::t& ui() {
  static Ui::t context = [] {
    Ui::assets = VESK_ASSETS;
    Api::window win = Api::Window::init(0, 0, 320, 240, "Vesk test");
    Api::Window::set_target_fps(win, 0);
    return Ui::make(win);
  }();
  return context;
}

// The initializers save both variables before the body overwrites them.
home::home() : dir_("vesk-app-"), saved_data_(env("XDG_DATA_HOME")), saved_home_(env("HOME")) {
  std::filesystem::create_directory(dir_ / "data");
  std::filesystem::create_directory(dir_ / "home");
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  Storage::init();
}

// Storage keeps the removed folder until the next test's `home`: calling `init` here would make
// the restored data directory, which may be the user's own.
home::~home() {
  Storage::flush();  // the saver thread writes nothing into the next test's folder
  // dir_ is destroyed after this body, so the flush above still finds its folder.
  restore("XDG_DATA_HOME", saved_data_);
  restore("HOME", saved_home_);
}

std::string home::data(std::string_view name) { return Storage::path(name); }

std::string home::read(std::string_view name) {
  std::ifstream in(data(name), std::ios::binary);
  std::ostringstream text;
  // A missing file inserts nothing, so the result is "".
  text << in.rdbuf();
  return text.str();
}

void home::write(std::string_view name, std::string_view text) {
  std::ofstream out(data(name), std::ios::binary);
  out << text;
}

std::string music_folder(const home& h, std::initializer_list<std::string_view> files) {
  const std::string music = h.path("music") + "/";
  std::filesystem::create_directories(music);
  for (std::string_view f : files) {
    const std::filesystem::path target = music + std::string(f);
    if (f.ends_with('/')) {
      std::filesystem::create_directories(target);
      continue;
    }
    std::filesystem::create_directories(target.parent_path());
    // copy_file throws when the target exists, so a path listed twice fails. The content is WAV
    // whatever the extension says.
    std::filesystem::copy_file(std::string(VESK_TEST_DATA) + "/wav_u8_mono.wav", target);
  }
  return music;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written out on return.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace App_env
