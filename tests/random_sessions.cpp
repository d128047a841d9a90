// Random sessions: the real program, started headless, driven by a random input script in its own
// test-script format (see [Test script] in api.hpp) over a small library of the test fixtures
// with a playlist and a viewlist, and judged afterwards.
//
// A session fails when the program ends before the script's close, writes an "internal" entry to
// "error.log", outlives its time limit, or cannot start again on the same data folder and close
// cleanly. Each session runs in a throw-away folder tree of its own (data, home and a copied music
// folder), and, when started by root, as the user "nobody" where that user can reach the
// program, so that a random save or deletion can reach nothing else. A failing session's folder is kept, with its script, for a replay.
//
//   random_sessions [--first N] [--count N] [--frames N] [--jobs N] [--no-edge-drags]
//                   [--keep DIR] [--timeout SECONDS] [--replay FILE] [--print]
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Options

struct options {
  std::uint64_t first = 1;
  int count = 1;
  int frames = 3000;
  int jobs = 1;
  bool edge_drags = true;
  std::string keep = "random-sessions-failed";
  double timeout = 0.0;  // 0: from the number of frames
  std::string replay;
  bool print = false;
  std::string binary = VESK_BINARY;
  std::string fixtures = VESK_TEST_DATA;
};

const char* const usage_text =
    "Usage: random_sessions [options]\n"
    "  --first N          the first seed (1)\n"
    "  --count N          how many seeds, from the first (1)\n"
    "  --frames N         frames of each session (3000)\n"
    "  --jobs N           sessions run at the same time (1)\n"
    "  --no-edge-drags    no drag starts at the window's edges or corners\n"
    "  --keep DIR         where failing sessions are kept (random-sessions-failed)\n"
    "  --timeout SECONDS  a session's time limit (from the frames: 60 + frames / 10)\n"
    "  --replay FILE      run that script instead of generated ones\n"
    "  --print            print the first seed's script and run nothing\n"
    "  --binary FILE      the program (the one built beside this)\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "random_sessions: %s\n%s", message.c_str(), usage_text);
  std::exit(2);
}

long long number(const std::string& text, const std::string& option) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(text, &used);
    if (used == text.size() && v >= 0) return v;
  } catch (const std::exception&) {
  }
  usage_error("bad number for " + option + ": " + text);
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error("missing value for " + a);
      return argv[++i];
    };
    if (a == "--first") o.first = static_cast<std::uint64_t>(number(value(), a));
    else if (a == "--count") o.count = static_cast<int>(number(value(), a));
    else if (a == "--frames") o.frames = std::max(200, static_cast<int>(number(value(), a)));
    else if (a == "--jobs") o.jobs = std::max(1, static_cast<int>(number(value(), a)));
    else if (a == "--no-edge-drags") o.edge_drags = false;
    else if (a == "--keep") o.keep = value();
    else if (a == "--timeout") o.timeout = static_cast<double>(number(value(), a));
    else if (a == "--replay") o.replay = value();
    else if (a == "--print") o.print = true;
    else if (a == "--binary") o.binary = value();
    else if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    } else usage_error("unknown option " + a);
  }
  return o;
}

// ---------------------------------------------------------------------------------------------
// The music folder: fixtures in a few folders, a playlist, an empty playlist and a viewlist.
// Paths hold no blanks: the script's drop command separates its paths by blanks.

struct placed {
  const char* fixture;  // inside tests/data
  const char* path;     // inside "music"
};

const placed music_files[] = {
    {"mp3_cbr128_stereo_id3v23.mp3", "a/one.mp3"},
    {"mp3_id3v1_only.mp3", "a/two.mp3"},
    {"mp3_no_tag.mp3", "a/three.mp3"},
    {"mp3_cover_image_jpg.mp3", "a/four.mp3"},
    {"covers/cover.jpg", "a/cover.jpg"},
    {"mp3_vbr_v4_id3v24_utf8.mp3", "a/five.mp3"},
    {"flac_16bit_44k_stereo_png.flac", "b/one.flac"},
    {"flac_24bit_96k_mono.flac", "b/two.flac"},
    {"ogg_vorbis_rating.ogg", "b/three.ogg"},
    {"ogg_vorbis_cover.ogg", "b/four.ogg"},
    {"opus_cover.opus", "b/c/one.opus"},
    {"opus_chained.opus", "b/c/two.opus"},
    {"wav_pcm16_stereo.wav", "b/c/three.wav"},
    {"wav_u8_mono.wav", "b/c/four.wav"},
    {"mp3_id3v23_tyer_tdat.mp3", "d/one.mp3"},
    {"mp3_id3v24_unsync.mp3", "d/two.mp3"},
    {"mp3_flac_named_mp3.mp3", "d/bad.mp3"},
    {"mp3_mpeg2_22k_mono.mp3", "d/e/one.mp3"},
    {"images/picture.png", "d/e/folder.png"},
};

// A script names the session's folder by this word; the session puts in its absolute path, since
// a window system drops absolute paths.
constexpr std::string_view root_word = "@ROOT@";

// What a drop may carry, inside the session's folder.
const char* const drop_paths[] = {
    "music",           "music/a",          "music/b",        "music/b/c",     "music/d",
    "music/a/one.mp3", "music/a/four.mp3", "music/b/two.flac", "music/b/c/one.opus",
    "music/d/bad.mp3", "music/a/cover.jpg", "music/list.m3u", "music/b/empty.m3u",
    "music/view.m3v",  "music/missing.mp3", "home",           "music/d/e/folder.png",
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The script with the session's folder put in: for the word, or, in a kept script, for the folder
// named by its "# root" line.
std::string with_root(const std::string& script, const std::string& root) {
  std::string text = replace_all(script, root_word, root);
  const std::string mark = "\n# root ";
  std::size_t at = text.find(mark);
  if (at == std::string::npos) return "# root " + root + "\n" + text;
  std::size_t end = text.find('\n', at + mark.size());
  const std::string old = text.substr(at + mark.size(), end - at - mark.size());
  return old.empty() ? text : replace_all(text, old, root);
}

void copy_fixture(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void make_tree(const fs::path& root, const std::string& fixtures) {
  for (const char* sub : {"data", "home", "music"}) fs::create_directories(root / sub);
  const fs::path music = root / "music";
  for (const placed& p : music_files) copy_fixture(fs::path(fixtures) / p.fixture, music / p.path);
  write_file(music / "list.m3u", "#EXTM3U\n" + (music / "a/one.mp3").string() + "\n" +
                                     (music / "b/three.ogg").string() + "\n../music/b/c/one.opus\n" +
                                     (music / "gone.mp3").string() + "\n" + (music / "a/one.mp3").string() +
                                     "\n");
  write_file(music / "b/empty.m3u", "");
  write_file(music / "view.m3v", "Mono");
}

// ---------------------------------------------------------------------------------------------
// The generator. Its own arithmetic on a 64-bit generator, so that a seed gives the same script
// with any standard library.

class random {
 public:
  explicit random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return in(0, 99) < percent; }
  template <typename T, std::size_t n>
  const T& pick(const T (&items)[n]) {
    return items[next() % n];
  }

 private:
  std::uint64_t state_;
};

// The window as it opens with the library and the playlist shown; other sizes it may take.
struct size {
  int w, h;
};
const size window_sizes[] = {{960, 360}, {960, 360}, {360, 160}, {960, 160}, {360, 360}, {1200, 600}};

const char* const plain_keys[] = {
    "Space", "Return", "Enter", "Escape", "Tab",  "Insert", "Delete", "Backspace", "Left", "Right",
    "Up",    "Down",   "Home",  "End",    "PageUp", "PageDown", "F1", "F2", "F3", "F4", "F5", "F6",
    "F7",    "F8",     "F9",    "F10",    "F11",  "F12",    "a", "c", "d", "e", "f", "l", "n", "o",
    "p",     "r",      "s",     "t",      "v",    "w",      "x", "y", "z", "0", "1", "5", "9", "-",
    "=",     "+",      ".",     ",",      "/",    "[",      "]", "b", "g", "h", "i", "j", "k", "m",
    "u",     "q"};

const char* const modifier_sets[] = {"",      "",      "",           "",          "Ctrl+", "Ctrl+",
                                     "Ctrl+", "Shift+", "Shift+",    "Alt+",      "Ctrl+Shift+",
                                     "Ctrl+Alt+", "Alt+Shift+", "Ctrl+Alt+Shift+"};

const char* const texts[] = {
    "a",     "abc",        "Mono",     "x",       "The one", "\"Mono\" @ #artist", "#artist", "@", "\"",
    "(",     ")",          "1999",     "*",       "-",       ".m3u", "new.m3u", "list",  "ä ö ü",
    "日本語", "name.m3v",   "..",       "/",       "~",       "a b c", "#title = x", "%", "\\",
    "0",     "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",  "#rating > 2", "!", "'"};

// Places of controls in the window as it first opens (960 by 360, the library on the right).
const int playlist_buttons[] = {22, 55, 88, 115, 142, 173, 206, 233};
const int browser_buttons[] = {373, 398, 423, 448, 478};
const int pane_toggles[] = {411, 448, 485};
const int control_buttons[] = {30, 68, 108, 146, 185, 222, 266, 300, 336};

std::string chord(random& r) {
  while (true) {
    std::string c = std::string(r.pick(modifier_sets)) + r.pick(plain_keys);
    // Quit and minimise end or hide the session. The library and playlist keys come in pairs
    // of their own (see `gesture`), so that the session mostly has all its panes to work on.
    const bool ctrl = c.starts_with("Ctrl+");
    if (ctrl && (c.ends_with("+q") || c.ends_with("+l") || c.ends_with("+p"))) continue;
    return c;
  }
}

struct generator {
  random r;
  bool edge_drags;
  std::ostringstream out;
  size win = window_sizes[0];

  void line(int frame, const std::string& text) { out << frame << ' ' << text << '\n'; }

  // The point, moved down off the POWER button (a click there ends the session by design).
  static std::pair<int, int> off_power(std::pair<int, int> p) {
    if (p.first >= 300 && p.first < 360 && p.second < 45) p.second += 50;
    return p;
  }
  // A point in the window, off the POWER button.
  std::pair<int, int> point() {
    const int x = r.in(0, win.w - 1), y = r.in(0, win.h - 1);
    return off_power({x, y});
  }
  // Mostly a control, a row or a column title of the window as it first opens; else anywhere.
  std::pair<int, int> target() {
    if (!r.chance(60)) return point();
    const int jx = r.in(-4, 4), jy = r.in(-3, 3);
    switch (r.in(0, 7)) {
      case 0: return {r.pick(playlist_buttons) + jx, 347 + jy};  // TAG ... LOAD
      case 1: return {r.pick(browser_buttons) + jx, 347 + jy};   // ADD ... SCAN
      case 2: return {r.pick(pane_toggles) + jx, 24 + jy};        // ARTISTS, ALBUMS, TRACKS
      case 3: return {r.in(365, 485), 82 + 16 * r.in(0, 14)};    // browser rows
      case 4: return {r.in(20, 330), 178 + 16 * r.in(0, 9)};     // play-queue rows
      case 5: return {r.in(515, 940), r.chance(30) ? 18 + jy : 36 + 16 * r.in(0, 3)};   // upper pane
      case 6: return {r.in(515, 940), r.chance(30) ? 118 + jy : 136 + 16 * r.in(0, 11)};  // tracks
      default: return {r.pick(control_buttons) + jx, 136 + jy};  // transport, shuffle, repeat, loop
    }
  }
  std::string at(std::pair<int, int> p) { return std::to_string(p.first) + ' ' + std::to_string(p.second); }

  // A point on or just inside an edge or a corner of the window. Points are the window's own,
  // so its left and top edges are always at 0; its size is only guessed.
  std::pair<int, int> edge_point() {
    auto near = [&](int extent) { return r.chance(60) ? r.in(0, 3) : extent - 1 - r.in(0, 3); };
    switch (r.in(0, 2)) {
      case 0: return {near(win.w), r.in(0, win.h - 1)};
      case 1: return {r.in(0, win.w - 1), near(win.h)};
      default: return {near(win.w), near(win.h)};
    }
  }

  // Writes one gesture starting at the frame and returns the frames it takes.
  // (Every gesture begins before `last`; what it schedules later stays before it too.)
  int gesture(int f, int last) {
    if (r.chance(3)) win = r.pick(window_sizes);
    if (r.chance(2)) {  // the library, the playlist or the library's side, and back a while later
      const char* const toggles[] = {"key Ctrl+L", "key Ctrl+P", "key Ctrl+Shift+L", "click left 333 58",
                                     "click left 333 100"};
      const char* toggle = r.pick(toggles);
      line(f, toggle);
      line(std::min(f + r.in(10, 120), last), toggle);
      return 3;
    }
    const int kind = r.in(0, 99);
    if (kind < 16) {  // click
      const bool right = r.chance(25);
      const std::string click = right ? "click right " : "click left ";
      const auto p = target();
      if (r.chance(20)) {
        line(f, "key " + chord(r));
        line(f + 1, click + at(p));
        return 4;
      }
      line(f, click + at(p));
      if (right && r.chance(60)) {  // on an entry of the menu it may have opened
        // The menu may not have opened: the click must still miss the POWER button. A menu opens
        // at the pointer or, to fit the window, above it: a click well below the pointer misses
        // its first entry, which may be Quit (a choice that ends the session by design).
        const int dx = r.in(5, 150), dy = r.in(40, 220);
        line(f + 3, "click left " + at(off_power({p.first + dx, p.second + dy})));
        return 5;
      }
      return 2;
    }
    if (kind < 24) {  // double or triple click
      auto p = target();
      line(f, "double " + at(p));
      if (r.chance(30)) {
        line(f + 4, "click left " + at(p));
        return 6;
      }
      return 4;
    }
    if (kind < 40) {  // drag
      auto p = edge_drags && r.chance(35) ? edge_point() : point();
      const char* button = r.chance(15) ? "right" : "left";
      line(f, "move " + at(p));
      line(f, std::string("down ") + button);
      const int steps = r.in(1, 10);
      if (r.chance(50)) {  // wandering
        for (int i = 1; i <= steps; ++i) {
          p.first += r.in(-60, 60);
          p.second += r.in(-40, 40);
          line(f + i, "move " + at(p));
        }
      } else {  // straight to a point anywhere, also far outside the window
        const std::pair<int, int> from = p, to{r.in(-300, win.w + 300), r.in(-200, win.h + 200)};
        for (int i = 1; i <= steps; ++i) {
          p = {from.first + (to.first - from.first) * i / steps, from.second + (to.second - from.second) * i / steps};
          line(f + i, "move " + at(p));
        }
      }
      line(f + steps + 1, std::string("up ") + button);
      return steps + 2;
    }
    if (kind < 66) {  // key
      line(f, "key " + chord(r));
      return 3;
    }
    if (kind < 74) {  // text
      line(f, std::string("text ") + r.pick(texts));
      return 1;
    }
    if (kind < 84) {  // wheel
      line(f, "move " + at(point()));
      line(f, "wheel " + std::to_string(r.in(-3, 3)) + ' ' + std::to_string(r.in(-6, 6)));
      return 1;
    }
    if (kind < 91) {  // drop
      std::string paths;
      for (int i = r.in(1, 3); i > 0; --i) paths += " " + std::string(root_word) + "/" + r.pick(drop_paths);
      line(f, "drop " + at(point()) + paths);
      return 2;
    }
    line(f, "move " + at(point()));  // hover
    return 1;
  }
};

std::string make_script(std::uint64_t seed, int frames, bool edge_drags) {
  generator g{random(seed), edge_drags, {}, window_sizes[0]};
  g.out << "# Random session, seed " << seed << ", " << frames << " frames"
        << (edge_drags ? "" : ", no edge drags") << ".\n# root " << root_word << "\n";
  // The library and the play queue shown, the music folder made a root, a few files queued.
  g.line(3, "key Ctrl+L");
  g.line(6, "key Ctrl+P");
  const std::string m = std::string(root_word) + "/music/";
  g.line(10, "drop 420 120 " + m.substr(0, m.size() - 1));
  g.line(14, "drop 100 250 " + m + "a/one.mp3 " + m + "b/three.ogg " + m + "b/c/three.wav");
  const int last = frames - 20;  // the longest gesture ends within 14 frames
  for (int f = 30; f < last;) f += g.gesture(f, last) + g.r.in(0, 6);
  g.line(frames - 2, "window");
  g.line(frames, "close");
  return g.out.str();
}

// ---------------------------------------------------------------------------------------------
// Running the program

struct run_result {
  int code = -1;  // -1 when it ended by a signal or was killed
  int signal = 0;
  bool timed_out = false;
  double seconds = 0;
  std::string out, err;
};

constexpr uid_t nobody = 65534;

// Whether the user nobody can reach the program and its assets (a build inside a private home
// folder is out of its reach): only then do sessions started by root run as nobody.
bool nobody_can_run(const std::string& binary) {
  if (::geteuid() != 0) return false;
  const std::string assets = (fs::path(binary).parent_path() / "assets").string();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(1);
    ::_exit(::access(binary.c_str(), X_OK) == 0 && ::access(assets.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_as_nobody = false;  // set once, before any session
bool as_nobody() { return run_as_nobody; }

void give_to_nobody(const fs::path& root) {
  if (!as_nobody()) return;
  ::chown(root.c_str(), nobody, nobody);
  for (const auto& e : fs::recursive_directory_iterator(root)) ::lchown(e.path().c_str(), nobody, nobody);
}

run_result run(const options& o, const fs::path& root, const fs::path& script, const std::string& name,
               double limit) {
  const fs::path out = root / (name + ".out"), err = root / (name + ".err");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const char* n : {"XDG_DATA_HOME=", "HOME=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "VESK_TEST_SCRIPT="})
      replaced = replaced || v.starts_with(n);
    if (!replaced) env.emplace_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("VESK_TEST_SCRIPT=" + script.string());
  std::vector<char*> envp, argv{const_cast<char*>(o.binary.c_str()), nullptr};
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool drop = as_nobody();

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    int in = ::open("/dev/null", O_RDONLY);
    int o1 = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int o2 = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o1 < 0 || o2 < 0 || ::dup2(in, 0) < 0 || ::dup2(o1, 1) < 0 || ::dup2(o2, 2) < 0) ::_exit(126);
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  run_result r;
  int status = 0;
  const auto deadline = started + std::chrono::duration<double>(limit);
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!r.timed_out && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (!r.timed_out && WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = read_file(out).value_or("");
  r.err = read_file(err).value_or("");
  return r;
}

// The error log's entries that begin "internal": their first lines.
std::vector<std::string> internal_entries(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // An entry starts with its time stamp, "YYYY-MM-DD HH:MM:SS ".
    if (line.size() > 20 && line[4] == '-' && line[13] == ':' && line.compare(20, 8, "internal") == 0)
      found.push_back(line.substr(20));
  }
  return found;
}

struct verdict {
  bool ok = true;
  std::string cause;   // one line: what went wrong, for grouping
  std::string detail;  // the program's output and log
  double seconds = 0;
};

std::string ending(const run_result& r) {
  if (r.timed_out) return "timed out";
  if (r.signal) return "killed by signal " + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")";
  return "exit " + std::to_string(r.code);
}

std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The frame of the script's close; the session must still be running two frames before it.
int close_frame(const std::string& script) {
  std::istringstream in(script);
  int found = -1;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int frame = 0;
    std::string command;
    if (words >> frame >> command && command == "close") found = frame;
  }
  if (found < 3) throw std::runtime_error("the script has no close after frame 2");
  return found;
}

verdict judge_session(const options& o, const fs::path& root, const std::string& script_text) {
  verdict v;
  const int frames = close_frame(script_text);
  const fs::path script = root / "session.script";
  write_file(script, script_text);
  give_to_nobody(root);
  const double limit = o.timeout > 0 ? o.timeout : 60.0 + frames / 10.0;
  const fs::path log_path = root / "data" / "Vesk" / "error.log";

  run_result first = run(o, root, script, "first", limit);
  v.seconds = first.seconds;
  const std::string log = read_file(log_path).value_or("");
  const std::vector<std::string> internal = internal_entries(log);
  const std::string closing = "window " + std::to_string(frames - 2) + " ";
  if (script_text.find("\n" + std::to_string(frames - 2) + " window\n") == std::string::npos)
    throw std::runtime_error("the script has no window line two frames before its close");
  const bool reached_close = first.out.find(closing) != std::string::npos;
  auto fail = [&](const std::string& cause, const run_result& r) {
    v.ok = false;
    v.cause = cause;
    v.detail = ending(r) + "\n--- stderr\n" + tail(r.err, 4000) + "\n--- error.log\n" + tail(log, 6000);
  };
  if (first.timed_out) fail("hang: no end within " + std::to_string(static_cast<int>(limit)) + " s", first);
  else if (!internal.empty()) fail(internal.front(), first);
  else if (first.signal) fail(ending(first), first);
  else if (!reached_close || first.code != 0) fail("ended before the script's close: " + ending(first), first);
  if (!v.ok) return v;

  // The same data folder must start again and close cleanly.
  const fs::path again = root / "again.script";
  write_file(again, "2 window\n20 window\n30 close\n");
  give_to_nobody(root);
  run_result second = run(o, root, again, "again", o.timeout > 0 ? o.timeout : 120.0);
  const std::string log2 = read_file(log_path).value_or("");
  const std::vector<std::string> internal2 = internal_entries(log2);
  if (second.timed_out) fail("restart: hang", second);
  else if (internal2.size() > internal.size()) fail("restart: " + internal2[internal.size()], second);
  else if (second.code != 0 || second.out.find("window 20 ") == std::string::npos)
    fail("restart: " + ending(second), second);
  if (!v.ok) v.detail += "\n--- error.log after the restart\n" + tail(log2, 6000);
  return v;
}

// ---------------------------------------------------------------------------------------------

fs::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? fs::path(t) : fs::temp_directory_path();
}

fs::path make_session_dir(const std::string& name) {
  std::string pattern = (temp_root() / ("vesk-random-" + name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + temp_root().string());
  return pattern;
}

struct report {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> failures;  // cause -> seeds
  int passed = 0;
  double seconds = 0;
};

void one(const options& o, const std::string& name, const std::string& script_text, report& rep) {
  const fs::path root = make_session_dir(name);
  verdict v;
  try {
    make_tree(root, o.fixtures);
    v = judge_session(o, root, with_root(script_text, root.string()));
  } catch (const std::exception& e) {
    v.ok = false;
    v.cause = std::string("harness: ") + e.what();
  }
  std::string kept;
  if (!v.ok) {
    const fs::path keep = fs::absolute(fs::path(o.keep) / name);
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::create_directories(keep.parent_path(), ec);
    fs::copy(root, keep, fs::copy_options::recursive, ec);
    write_file(keep / "failure.txt", v.cause + "\n" + v.detail + "\n");
    kept = keep.string();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::lock_guard lock(rep.mutex);
  rep.seconds += v.seconds;
  if (v.ok) {
    ++rep.passed;
    std::printf("%s: ok (%.1f s)\n", name.c_str(), v.seconds);
  } else {
    rep.failures[v.cause].push_back(name);
    std::printf("%s: FAILED: %s\n  kept in %s (replay: random_sessions --replay %s/session.script)\n",
                name.c_str(), v.cause.c_str(), kept.c_str(), kept.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  if (o.print) {
    std::fputs(make_script(o.first, o.frames, o.edge_drags).c_str(), stdout);
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  run_as_nobody = nobody_can_run(o.binary);
  if (::geteuid() == 0 && !run_as_nobody)
    std::printf("note: the user nobody cannot reach %s; the sessions run as root\n", o.binary.c_str());
  report rep;
  if (!o.replay.empty()) {
    std::optional<std::string> text = read_file(o.replay);
    if (!text) usage_error("cannot read " + o.replay);
    one(o, "replay", *text, rep);
  } else {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < std::min(o.jobs, o.count); ++j)
      workers.emplace_back([&] {
        for (int i; (i = next++) < o.count;) {
          const std::uint64_t seed = o.first + static_cast<std::uint64_t>(i);
          one(o, "seed-" + std::to_string(seed), make_script(seed, o.frames, o.edge_drags), rep);
        }
      });
    for (auto& w : workers) w.join();
  }
  int failed = 0;
  for (const auto& [cause, names] : rep.failures) failed += static_cast<int>(names.size());
  std::printf("\n%d passed, %d failed; %.1f s in the program over all sessions\n", rep.passed, failed, rep.seconds);
  for (const auto& [cause, names] : rep.failures) {
    std::printf("  %zu x %s:", names.size(), cause.c_str());
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
  }
  return failed == 0 ? 0 : 1;
}
