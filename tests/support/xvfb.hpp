// A private X server for the tests that need a real window system (Xvfb), and the programs run
// on it: the test program itself in a child process, and tools such as xdotool. The server gets
// a free display number of its own and stops with the object.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Test_support {

class Xvfb {
 public:
  // `screen` as Xvfb takes it ("1280x800x24"). When Xvfb is missing or does not start, the
  // display is empty and the caller skips its test.
  explicit Xvfb(const std::string& screen = "1280x800x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const noexcept { return display_; }  // ":N"

  // Starts the test program itself on this display with the X11 video driver, running the tests
  // that `filter` picks, with these extra environment entries ("NAME=value"); -1 when it cannot.
  pid_t start_self(const std::string& filter, const std::vector<std::string>& env) const;
  // Runs a command (through the shell) against this display: its standard output, or none when
  // it fails.
  std::optional<std::string> run(const std::string& command) const;

 private:
  pid_t server_ = -1;
  std::string display_;
};

// Starts a program found on the PATH with these arguments and this whole environment; its
// process id, or -1 when it cannot.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env);

// Whether a program is on the PATH.
bool has_program(const std::string& name);

// Waits for a child; its exit code, or -1 when it ended by a signal. A child still running
// after `seconds` is killed first.
int wait_child(pid_t pid, double seconds);

}  // namespace Test_support
