/*
 * Runs the program as a child process inside a session's temporary folder and turns what it leaves
 * behind into results a test can check. A run goes through `start`, then optionally
 * `wait_for_output`, then `wait`, which collects the exit status and the output; `run` joins the
 * first and the last. Standard output and error go to numbered files instead of pipes, so a child
 * cannot block on a full pipe and its output can be read while it runs. The PNG helpers at the end
 * decode an image afresh on each call.
 */
#include "e2e.hpp"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <SDL2/SDL_image.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace E2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string binary;

std::chrono::seconds time_limit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 120s;
#else
  return 30s;
#endif
}

session::session() : dir_("vesk-e2e-") {
  for (const char* sub : {"data", "home", "music"}) fs::create_directory(dir_ / sub);
}

session::~session() = default;

std::string session::music(std::string_view name) const { return (fs::path(dir_ / "music") / name).string(); }

std::string session::data_dir() const { return (fs::path(dir_ / "data") / "Vesk").string(); }

std::string session::data(std::string_view name) const { return (fs::path(data_dir()) / name).string(); }

void session::write(const std::string& path, std::string_view text) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives none, while an empty one gives an empty string, so a test can
// tell them apart.
std::optional<std::string> session::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the whole file in memory, a 44-byte header and then the samples. Half a second gives 4000
// frames, so the data size is 8000 and the RIFF size 8036.
std::string session::write_wav(std::string_view name, double seconds) const {
  constexpr int rate = 8000;
  auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string bytes;
  auto u32 = [&](std::uint32_t v) {
    // WAV integers are little-endian; shifting out the bytes gives that order on any host.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>(v >> 8);
  };
  bytes += "RIFF";
  // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36, plus two bytes a frame.
  u32(36 + 2 * frames);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(2 * rate);
  u16(2);
  u16(16);
  bytes += "data";
  u32(2 * frames);
  // A step of 0.05 radians at 8000 Hz is a tone of about 64 Hz, peaking at 3000 of 32767.
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(i * 0.05))));
  std::string path = music(name);
  write(path, bytes);
  return path;
}

process session::start(const std::vector<std::string>& args, std::string_view script,
                       const std::string& cwd) const {
  // A fresh number for each run keeps its files apart from those of earlier or simultaneous runs
  // in the session.
  int n = ++runs_;
  process p;
  p.out_file = dir_ / ("run" + std::to_string(n) + ".out");
  p.err_file = dir_ / ("run" + std::to_string(n) + ".err");
  std::string script_file;
  if (!script.empty()) {
    script_file = dir_ / ("run" + std::to_string(n) + ".script");
    write(script_file, script);
  }

  // The test's environment, with the data, home, drivers and script of this session.
  auto replaced = [](std::string_view v) {
    // Inherited values are dropped, since a name listed twice could resolve to the old one. The
    // "=" keeps longer names that merely begin alike.
    for (const char* name : {"XDG_DATA_HOME=", "HOME=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "VESK_TEST_SCRIPT="})
      if (v.starts_with(name)) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  env.push_back("XDG_DATA_HOME=" + (dir_ / "data"));
  env.push_back("HOME=" + (dir_ / "home"));
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  if (!script_file.empty()) env.push_back("VESK_TEST_SCRIPT=" + script_file);

  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These arrays point into `argv_text` and `env`, which must not change until the spawn; both
  // need a closing null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, p.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, p.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string folder = cwd.empty() ? root() : cwd;
  // File actions run in the order added, before the program is executed, so a relative `binary`
  // would be looked up from this folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  p.started = std::chrono::steady_clock::now();
  int error = posix_spawn(&p.pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + binary + ": " + std::to_string(error));
  return p;
}

// Call it once per process, because it reaps the child. The limit counts from the start of the
// run, so time spent in `wait_for_output` is included.
result session::wait(const process& p) const {
  result r;
  int status = 0;
  auto deadline = p.started + time_limit();
  while (true) {
    pid_t done = ::waitpid(p.pid, &status, WNOHANG);
    if (done == p.pid) break;
    // SIGKILL cannot be caught, so the blocking `waitpid` after it returns soon and leaves no
    // zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.started).count();
  if (!r.timed_out && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = read(p.out_file).value_or("");
  r.err = read(p.err_file).value_or("");
  return r;
}

result session::run(const std::vector<std::string>& args, std::string_view script, const std::string& cwd) const {
  return wait(start(args, script, cwd));
}

bool session::wait_for_output(const process& p, std::string_view text) const {
  auto deadline = p.started + time_limit();
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again on each poll, so a text that arrives in several writes is still
    // found.
    if (read(p.out_file).value_or("").find(text) != std::string::npos) return true;
    int status = 0;
    if (::waitpid(p.pid, &status, WNOHANG | WNOWAIT) == p.pid) return false;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

namespace {

// Owns the decoded image, converted to one 32-bit layout whatever the PNG's own format; `s` stays
// null when loading or converting fails.
struct surface {
  SDL_Surface* s = nullptr;
  explicit surface(const std::string& png) {
    if (SDL_Surface* loaded = IMG_Load(png.c_str())) {
      s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(loaded);
    }
  }
  ~surface() { SDL_FreeSurface(s); }
  surface(const surface&) = delete;
  surface& operator=(const surface&) = delete;
};

}  // namespace

std::optional<rgb> pixel(const std::string& png, int x, int y) {
  surface img(png);
  if (!img.s || x < 0 || y < 0 || x >= img.s->w || y >= img.s->h) return std::nullopt;
  // Rows may be padded, so the step to row y uses the pitch in bytes, and only then is x counted
  // in pixels.
  auto* row = static_cast<const std::uint8_t*>(img.s->pixels) + static_cast<std::ptrdiff_t>(y) * img.s->pitch;
  std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
  // Alpha is dropped: 0xFF336699 gives 51, 102, 153.
  return rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

std::optional<std::pair<int, int>> png_size(const std::string& png) {
  surface img(png);
  if (!img.s) return std::nullopt;
  return std::make_pair(img.s->w, img.s->h);
}

}  // namespace E2e
