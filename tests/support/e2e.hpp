// The end-to-end runner: the real program started headless in a folder of its own, driven by a
// test script (VESK_TEST_SCRIPT, see [Test script] in api.hpp) and judged by its exit code, its
// output and the files it leaves in its data directory.
//
// Each session has a temporary folder with "data" (XDG_DATA_HOME), "home" (HOME) and "music",
// removed with everything in it when the session ends. A run that outlives its time limit is
// killed and reported.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"

namespace E2e {

// The program under test; the test sets it from its build (VESK_BINARY).
extern std::string binary;

struct result {
  int code = -1;  // the exit code; -1 when killed by a signal or the time limit
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
  double seconds = 0.0;
};

// The time a run may take: longer under the sanitizers.
std::chrono::seconds time_limit();

// A started program (see `session::start`).
struct process {
  pid_t pid = -1;
  std::string out_file;
  std::string err_file;
  std::chrono::steady_clock::time_point started;
};

class session {
 public:
  session();
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(std::string_view name) const { return dir_ / name; }
  std::string music(std::string_view name) const;
  std::string data_dir() const;  // the program's data directory inside "data"
  std::string data(std::string_view name) const;

  // A mono 16-bit PCM WAV of that many seconds of a quiet tone in "music" (folders made).
  std::string write_wav(std::string_view name, double seconds) const;
  void write(const std::string& path, std::string_view text) const;
  static std::optional<std::string> read(const std::string& path);  // none when missing

  // Starts the program with the arguments and, unless empty, the script; cwd "" is the root.
  process start(const std::vector<std::string>& args, std::string_view script = "",
                const std::string& cwd = "") const;
  // Waits for it to end (killed at the time limit).
  result wait(const process& p) const;
  result run(const std::vector<std::string>& args, std::string_view script = "",
             const std::string& cwd = "") const;
  // Waits until its standard output holds the text; false at the time limit or when it ended.
  bool wait_for_output(const process& p, std::string_view text) const;

 private:
  Test_support::Temp_dir dir_;
  mutable int runs_ = 0;
};

// The colour of a pixel of a PNG (in pixels), or none when the file cannot be read.
struct rgb {
  int r = 0, g = 0, b = 0;
};
std::optional<rgb> pixel(const std::string& png, int x, int y);
// The size of a PNG in pixels, or none.
std::optional<std::pair<int, int>> png_size(const std::string& png);

}  // namespace E2e
