// A fresh data directory for one test: XDG_DATA_HOME points at a new temporary folder (tmpfs
// when there is one, since saves sync), and the folder goes with everything in it when the
// object does, also when the test fails.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "storage.hpp"

class Temp_data_dir {
 public:
  explicit Temp_data_dir(const std::string& prefix = "vesk_test") {
    namespace fs = std::filesystem;
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/" + prefix + "_XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    Storage::init();
  }
  ~Temp_data_dir() {
    Storage::flush();  // the saver thread writes nothing into the removed folder
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Temp_data_dir(const Temp_data_dir&) = delete;
  Temp_data_dir& operator=(const Temp_data_dir&) = delete;

  // The folder itself (XDG_DATA_HOME); the program's data directory is Storage::data_dir().
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};
