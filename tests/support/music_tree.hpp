// A temporary music folder built from fixture copies, a data directory for the error log, and a
// library whose one root is that folder. Everything goes when the object does.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file.hpp"
#include "library.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

class Music_tree {
 public:
  explicit Music_tree(Library::options options = quiet()) {
    namespace fs = std::filesystem;
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/vesk_music_XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    top_ = templ;
    root_path = top_ + "/music/";
    fs::create_directories(root_path);
    lib = std::make_unique<Library::library>(std::move(options));
    auto root = Data::make_dir(root_path, std::string(), 0,
                               Library::make_views_for(*lib, root_path));
    Library::root(*lib)->set_children(
        std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(1, root));
  }
  ~Music_tree() {
    lib.reset();  // its threads first
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
  }
  Music_tree(const Music_tree&) = delete;
  Music_tree& operator=(const Music_tree&) = delete;

  // No saver run during a test.
  static Library::options quiet() {
    Library::options o;
    o.saver_period = 3600;
    return o;
  }

  static std::string fixture(const std::string& name) {
    return std::string(VESK_TEST_DATA) + "/" + name;
  }

  // Paths below the root; folders are made as needed.
  std::string path(const std::string& rel) const { return root_path + rel; }
  std::string put(const std::string& rel, const std::string& fixture_name) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::filesystem::copy_file(fixture(fixture_name), path(rel),
                               std::filesystem::copy_options::overwrite_existing);
    return path(rel);
  }
  std::string write(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << bytes;
    return path(rel);
  }
  void make_folder(const std::string& rel) { std::filesystem::create_directories(path(rel)); }
  void remove(const std::string& rel) { std::filesystem::remove_all(path(rel)); }
  void touch(const std::string& rel, double time) { Audio_file::File::set_time(path(rel), time); }
  void link(const std::string& rel, const std::string& target) {
    std::filesystem::create_symlink(target, path(rel));
  }
  // Outside the root, for a root that goes away and comes back.
  std::string aside() const { return top_ + "/aside"; }

  std::shared_ptr<Data::dir> root() const { return Library::root(*lib)->children()->at(0); }
  std::shared_ptr<Data::dir> dir(const std::string& rel) const {
    return Library::find_dir(*lib, path(rel));
  }
  std::shared_ptr<Data::track> track(const std::string& rel) const {
    return Library::find_track(*lib, path(rel));
  }
  // The shown names of a folder's children, in order.
  static std::vector<std::string> names(const Data::dir& d) {
    std::vector<std::string> out;
    const Data::dir_array children = d.children();  // the range would not keep it
    for (const auto& c : *children) out.push_back(c->name());
    return out;
  }

  void scan(Library::scan_mode mode) {
    Library::rescan_root(*lib, mode);
    Library::wait_idle(*lib);
  }

  static std::string error_log() {
    std::ifstream in(Storage::path("error.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int count_in_log(const std::string& text) {
    const std::string log = error_log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  Temp_data_dir data;
  std::string root_path;  // ends with the separator
  std::unique_ptr<Library::library> lib;

 private:
  std::string top_;
};
