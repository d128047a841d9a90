// A data directory of the benchmark's own, for the library's files and the error log: on tmpfs
// when there is one, or on the disk when a write's real cost is what is measured. Removed with
// everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage.hpp"

struct Bench_data_dir {
  std::string path;
  explicit Bench_data_dir(const std::string& prefix, bool on_disk = false) {
    namespace fs = std::filesystem;
    const bool shm = !on_disk && fs::exists("/dev/shm");
    path = (shm ? std::string("/dev/shm") : fs::temp_directory_path().string()) + "/" + prefix +
           "_XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    Storage::init();
  }
  ~Bench_data_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Bench_data_dir(const Bench_data_dir&) = delete;
  Bench_data_dir& operator=(const Bench_data_dir&) = delete;
};
