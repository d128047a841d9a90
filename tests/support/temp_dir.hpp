// Temporary folders of the tests, and the check that a test program leaves nothing behind.
// Every test program runs its tests with TMPDIR pointing at a fresh folder of its own inside the
// system's temporary folder; when the tests are done, whatever is left there fails the program,
// and the folder is removed either way.
#pragma once

#include <string>
#include <string_view>

namespace Test_support {

// A new empty folder in the temporary folder, removed with its contents when the object goes,
// also when the test fails.
class Temp_dir {
 public:
  explicit Temp_dir(std::string_view prefix = "vesk-test-");
  ~Temp_dir();
  Temp_dir(const Temp_dir&) = delete;
  Temp_dir& operator=(const Temp_dir&) = delete;

  const std::string& path() const noexcept { return path_; }
  std::string operator/(std::string_view name) const;  // the path of a name inside

 private:
  std::string path_;
};

// A folder for something that lives as long as the test program (an audio engine made once):
// removed after the last test, before the temporary folder is checked.
std::string program_temp_dir(std::string_view prefix);

// Installs the check of the temporary folder; every test program does it before main.
bool install_temp_check();

}  // namespace Test_support
