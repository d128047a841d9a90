/*
 * Makes temporary folders with mkdtemp and adds a test-event listener that points TMPDIR at a
 * private folder for the run. Temp_dir and program_temp_dir both take their parent from
 * temp_directory_path(), so folders they make after the listener's set-up land inside the private
 * one. At teardown the listener removes the program-long folders, reports whatever is still there,
 * then removes the private folder and puts TMPDIR back.
 */
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace Test_support {

namespace {

std::string make_folder(const fs::path& parent, std::string_view prefix) {
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and is the
  // real path afterwards.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + pattern);
  return pattern;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::mutex program_dirs_mutex;
std::vector<std::string> program_dirs;

// Gives each run of the tests a private temporary folder and fails the run when anything is
// left in it. Environments are torn down before this listener hears of it, so that what they
// hold is gone by then.
class Temp_check : public ::testing::EmptyTestEventListener {
 public:
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override {
    const char* outer = std::getenv("TMPDIR");
    // Unset and empty are kept apart: an unset TMPDIR is unset again at the end, an empty one is
    // set back to empty.
    saved_ = outer ? std::optional<std::string>(outer) : std::nullopt;
    folder_ = make_folder(outer && *outer ? fs::path(outer) : fs::temp_directory_path(),
                          "vesk-tests-");
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }

  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override {
    {
      // These folders lie inside folder_, so they have to go before the scan below, which would
      // report them as left behind.
      std::lock_guard lock(program_dirs_mutex);
      for (const std::string& dir : program_dirs) remove_tree(dir);
      program_dirs.clear();
    }
    std::string left;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder_, error))
      left += "\n  " + entry.path().string();
    if (!left.empty()) ADD_FAILURE() << "the tests left this in the temporary folder:" << left;
    remove_tree(folder_);
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string folder_;
  std::optional<std::string> saved_;
};

}  // namespace

Temp_dir::Temp_dir(std::string_view prefix) : path_(make_folder(fs::temp_directory_path(), prefix)) {}

Temp_dir::~Temp_dir() { remove_tree(path_); }

std::string Temp_dir::operator/(std::string_view name) const {
  return (fs::path(path_) / name).string();
}

std::string program_temp_dir(std::string_view prefix) {
  std::string dir = make_folder(fs::temp_directory_path(), prefix);
  std::lock_guard lock(program_dirs_mutex);
  program_dirs.push_back(dir);
  return dir;
}

bool install_temp_check() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Temp_check);
  return true;
}

}  // namespace Test_support
