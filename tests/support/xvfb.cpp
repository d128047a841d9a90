#include "xvfb.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace Test_support {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

namespace {

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Without -noreset the server starts over each time its last client leaves (an xdotool
  // command), and a client connecting meanwhile is refused: the window's process then found no
  // X server, now and then, whenever it connected while the test was looking for its window.
  server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                   "-noreset"},
                  environment());
  close(fds[1]);
  if (server_ < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (server_ < 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
}

pid_t Xvfb::start_self(const std::string& filter, const std::vector<std::string>& extra) const {
  std::vector<std::string> env;
  // The X and GL libraries keep what they allocate: no leak report for them.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (const auto& e : environment()) {
    if (starts_with(e, "ASAN_OPTIONS=")) asan = e + ":detect_leaks=0";
    else if (!starts_with(e, "DISPLAY=") && !starts_with(e, "SDL_VIDEODRIVER=")) env.push_back(e);
  }
  // The GL driver would keep its shader cache in the user's cache folder: a test leaves none.
  env.insert(env.end(), {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", asan,
                         "MESA_SHADER_CACHE_DISABLE=true"});
  env.insert(env.end(), extra.begin(), extra.end());
  return spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, env);
}

std::optional<std::string> Xvfb::run(const std::string& command) const {
  std::string line = "DISPLAY=" + display_ + " " + command;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool has_program(const std::string& name) {
  std::string line = "command -v " + name + " > /dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

int wait_child(pid_t pid, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Test_support
