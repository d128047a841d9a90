// Platform layer: the input script of the headless end-to-end tests (see [Test script] in
// api.hpp). Each command becomes steps on three lists keyed by frame: events pushed before the
// frame's events are taken, work at the frame's start, work on the finished frame.

#include "api.hpp"
#include "api_internal.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Api {

namespace {

using step = std::function<void()>;

// The lists are multimaps because one frame may have many steps. Equal keys keep the order in
// which they were added, so steps of one frame run in the order of the script's lines.
struct script_state {
  std::multimap<int, step> input;  // events pushed before the frame takes its events
  std::multimap<int, step> start;  // run as the frame begins
  std::multimap<int, step> end;    // run on the finished frame, before it is presented
  // Kept up to date when the steps run, not when the script is read, so a later button step
  // presses wherever the last motion went.
  point pointer;                   // the pointer as the pushed events left it
};

script_state& script() {
  static script_state s;
  return s;
}

// Runs every step due at this frame or earlier, so steps of a skipped frame are late but not lost:
// a step for frame 3 still runs when the next call is for frame 5. If a step throws, those after
// it stay in the list for the next call.
void run_due(std::multimap<int, step>& steps, int frame) {
  // Taken off the list first: a step may throw (the `throw` command).
  while (!steps.empty() && steps.begin()->first <= frame) {
    step s = std::move(steps.begin()->second);
    steps.erase(steps.begin());
    s();
  }
}

// ---------------------------------------------------------------------------------------------
// Events

Uint32 window_id() { return Internal::sdl_window ? SDL_GetWindowID(Internal::sdl_window) : 0; }

void push(SDL_Event& e) {
  if (SDL_PushEvent(&e) < 0) std::fprintf(stderr, "test script: cannot push an event: %s\n", SDL_GetError());
}

void push_motion(point p) {
  // From here on pointer_on_screen follows the pushed events and no longer asks the system for its
  // pointer.
  Internal::script_moves_pointer = true;
  // Read before it is overwritten, since the relative motion is the difference of the two.
  point before = script().pointer;
  script().pointer = p;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id();
  e.motion.x = Window::sx(p.x);
  e.motion.y = Window::sy(p.y);
  e.motion.xrel = Window::sx(p.x - before.x);
  e.motion.yrel = Window::sy(p.y - before.y);
  push(e);
}

// A button event carries no place of its own in the script: it happens where the last motion left
// the pointer. A step that needs a certain point must push the motion first.
void push_button(bool down, Uint8 button) {
  Internal::script_moves_pointer = true;
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window_id();
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  // Stays 1 even for a double click, because count_presses works out the series itself from time
  // and distance.
  e.button.clicks = 1;
  e.button.x = Window::sx(script().pointer.x);
  e.button.y = Window::sy(script().pointer.y);
  push(e);
}

// Sets the scancode, which is what the key flags are indexed by. No text event goes with it, so a
// key command types no characters; the text command does that.
void push_key(bool down, int scancode) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window_id();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  push(e);
}

void push_text(const std::string& chunk) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_id();
  // copy adds no terminator. The event starts zeroed and the last byte is left alone, so the text
  // always ends in a zero.
  chunk.copy(e.text.text, sizeof e.text.text - 1);
  push(e);
}

void push_simple(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  e.drop.windowID = window_id();
  push(e);
}

void push_drop_file(const std::string& path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.windowID = window_id();
  // SDL has the receiver of a drop event release the name with SDL_free, so the event needs its
  // own copy from SDL's allocator.
  e.drop.file = SDL_strdup(path.c_str());
  push(e);
}

void push_wheel(float dx, float dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window_id();
  // The whole-number fields lose the fraction, so 0.5 becomes 0 here. The precise fields below
  // carry the full value.
  e.wheel.x = static_cast<Sint32>(dx);
  e.wheel.y = static_cast<Sint32>(dy);
  e.wheel.preciseX = dx;
  e.wheel.preciseY = dy;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  push(e);
}

// Runs on the finished frame before it is presented, because a renderer's back buffer need not
// keep its contents after that. A failure is only reported on stderr and the script goes on.
void save_shot(const std::string& path) {
  SDL_Renderer* r = Internal::renderer;
  int w = 0, h = 0;
  if (!r || SDL_GetRendererOutputSize(r, &w, &h) != 0 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "test script: no frame to save as %s\n", path.c_str());
    return;
  }
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  // The steps stop at the first failure, so a missing surface is never read into. The pixels are
  // asked for in the surface's own format, so they can be written straight into it.
  bool saved = s && SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) == 0 &&
               IMG_SavePNG(s, path.c_str()) == 0;
  if (!saved) std::fprintf(stderr, "test script: cannot save %s: %s\n", path.c_str(), SDL_GetError());
  SDL_FreeSurface(s);
}

void report_window(int frame) {
  int x = 0, y = 0, w = 0, h = 0;
  // With no window the report says hidden.
  bool hidden = true;
  if (Internal::sdl_window) {
    SDL_GetWindowPosition(Internal::sdl_window, &x, &y);
    SDL_GetWindowSize(Internal::sdl_window, &w, &h);
    hidden = (SDL_GetWindowFlags(Internal::sdl_window) & SDL_WINDOW_HIDDEN) != 0;
  }
  std::printf("window %d %s %d %d %d %d\n", frame, hidden ? "hidden" : "shown", Window::ux(x), Window::uy(y),
              Window::ux(w), Window::uy(h));
  // Output to a pipe is buffered in blocks, so without the flush a test waiting for this line
  // might not see it until much later.
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// Reading commands

struct bad_line {};

// The whole word has to be a number: "12px", "+5" and a value too large for int are bad lines,
// while "-3" is accepted.
int to_int(const std::string& word) {
  int v = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (error != std::errc{} || end != word.data() + word.size()) throw bad_line{};
  return v;
}

float to_float(const std::string& word) {
  float v = 0.0f;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (error != std::errc{} || end != word.data() + word.size()) throw bad_line{};
  return v;
}

Uint8 to_button(const std::string& word) {
  if (word == "left") return SDL_BUTTON_LEFT;
  if (word == "right") return SDL_BUTTON_RIGHT;
  throw bad_line{};
}

// Looks for a full name first, then a single character, then a function key. So "F" is the letter
// and "F5" the function key. "F13" is read as a number here and turned down later by Key::key.
key named_key(const std::string& name) {
  static const std::map<std::string, key> names{
      {"Space", key::Char(' ')},
      {"Return", key::Return},
      {"Enter", key::Enter},
      {"Escape", key::Escape},
      {"Esc", key::Escape},
      {"Tab", key::Tab},
      {"Insert", key::Insert},
      {"Delete", key::Delete},
      {"Backspace", key::Backspace},
      {"Left", key::Arrow(direction::Left)},
      {"Right", key::Arrow(direction::Right)},
      {"Up", key::Arrow(direction::Up)},
      {"Down", key::Arrow(direction::Down)},
      {"Home", key::End(direction::Up)},
      {"End", key::End(direction::Down)},
      {"PageUp", key::Page(direction::Up)},
      {"PageDown", key::Page(direction::Down)},
  };
  if (auto it = names.find(name); it != names.end()) return it->second;
  // Through unsigned char, so that a byte above 127 does not become a negative code.
  if (name.size() == 1) return key::Char(static_cast<unsigned char>(name[0]));
  if (name.size() >= 2 && name[0] == 'F') return key::F(to_int(name.substr(1)));
  throw bad_line{};
}

key modifier_key(const std::string& name) {
  if (name == "Shift") return key::Shift(side::Left);
  if (name == "Alt" || name == "Opt") return key::Alt(side::Left);
  // All three names give the same key, which Key::key turns into GUI on macOS and Ctrl elsewhere,
  // so one script serves every platform.
  if (name == "Ctrl" || name == "Cmd" || name == "Command") return key::Command(side::Left);
  throw bad_line{};
}

// Key::key throws std::runtime_error for a key it does not know. add_text catches only bad_line,
// so without this change of type the error would lose its line number.
int scancode(const key& k) {
  try {
    return Key::key(k);
  } catch (const std::runtime_error&) {
    throw bad_line{};
  }
}

// "Ctrl+Shift+L": the modifiers' scancodes and the key's.
std::pair<std::vector<int>, int> parse_chord(const std::string& chord) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // "Ctrl++" is cut at index 4, giving "Ctrl". The next plus, at index 5, ends the string, so
    // "+" is the last part. "Ctrl+" is not cut at all and fails as an unknown key name.
    std::size_t plus = chord.find('+', start);
    // A "+" that ends the chord is the key itself ("Ctrl++").
    if (plus == std::string::npos || plus + 1 == chord.size()) {
      parts.push_back(chord.substr(start));
      break;
    }
    parts.push_back(chord.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.back().empty()) throw bad_line{};
  std::vector<int> modifiers;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) modifiers.push_back(scancode(modifier_key(parts[i])));
  return {modifiers, scancode(named_key(parts.back()))};
}

// UTF-8 pieces of at most 31 bytes, each whole characters.
std::vector<std::string> text_chunks(const std::string& text) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    // 31 bytes is what an SDL text event holds beside its terminator. With 30 ASCII bytes before a
    // two-byte character and more text after, the cut at 31 would split that character, so it
    // moves back to 30 and the character opens the next piece.
    std::size_t end = std::min(text.size(), start + 31);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Only continuation bytes were found, which is not valid UTF-8. Cutting at the full length
    // anyway keeps the loop moving forward.
    if (end == start) end = std::min(text.size(), start + 31);
    chunks.push_back(text.substr(start, end - start));
    start = end;
  }
  return chunks;
}

// The rest of the line after the first `skip` words and the blanks that follow them.
std::string rest_of(const std::string& line, int skip) {
  // Works on the line itself, not on its split words, so blanks inside the rest survive: "5 text a
  // b" with two words skipped gives "a  b".
  std::size_t i = 0;
  for (int w = 0; w < skip; ++w) {
    i = line.find_first_not_of(" \t", i);
    i = line.find_first_of(" \t", i);
    if (i == std::string::npos) return "";
  }
  i = line.find_first_not_of(" \t", i);
  return i == std::string::npos ? "" : line.substr(i);
}

// Reads one line, a frame number, a command and its arguments, and queues steps for it. Arguments
// are checked here, before anything runs, so a mistake is reported at loading and not in the
// middle of a test. Blank lines and lines starting with # add nothing.
void add_line(script_state& s, int base, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty() || words[0][0] == '#') return;
  if (words.size() < 2) throw bad_line{};
  // Frame numbers in the script count from base: with base 10, "3 move 5 6" runs at frame 13. A
  // negative number would fall before base and is refused.
  int frame = base + to_int(words[0]);
  if (frame < base) throw bad_line{};
  const std::string& command = words[1];
  auto args = [&](std::size_t n) {
    // Words 0 and 1 are the frame and the command, so n arguments make n + 2 words. Extra words
    // are an error too.
    if (words.size() != n + 2) throw bad_line{};
  };
  auto at = [&](int f, step st) { s.input.emplace(f, std::move(st)); };

  if (command == "move") {
    args(2);
    point p{to_int(words[2]), to_int(words[3])};
    at(frame, [p] { push_motion(p); });
  } else if (command == "down" || command == "up") {
    args(1);
    Uint8 b = to_button(words[2]);
    bool down = command == "down";
    at(frame, [down, b] { push_button(down, b); });
  } else if (command == "click") {
    args(3);
    Uint8 b = to_button(words[2]);
    point p{to_int(words[3]), to_int(words[4])};
    at(frame, [p, b] {
      // The motion goes first, because push_button takes its place from the pointer.
      push_motion(p);
      push_button(true, b);
    });
    // The release waits for the next frame, so there is one frame in which the button is seen
    // held.
    at(frame + 1, [b] { push_button(false, b); });
  } else if (command == "double") {
    args(2);
    point p{to_int(words[2]), to_int(words[3])};
    // Presses fall on frames f and f + 2 and releases on f + 1 and f + 3. By the script's clock
    // the presses are 2/60 s apart, well within the half second count_presses allows.
    for (int i = 0; i < 2; ++i) {
      at(frame + 2 * i, [p] {
        push_motion(p);
        push_button(true, SDL_BUTTON_LEFT);
      });
      at(frame + 2 * i + 1, [] { push_button(false, SDL_BUTTON_LEFT); });
    }
  } else if (command == "key") {
    args(1);
    std::pair<std::vector<int>, int> chord = parse_chord(words[2]);
    std::vector<int> modifiers = chord.first;
    int code = chord.second;
    // Modifiers go down before the key and come up a frame after it, so both the press and the
    // release of the key happen with them held.
    at(frame, [modifiers, code] {
      for (int m : modifiers) push_key(true, m);
      push_key(true, code);
    });
    at(frame + 1, [code] { push_key(false, code); });
    at(frame + 2, [modifiers] {
      for (int m : modifiers) push_key(false, m);
    });
  } else if (command == "text") {
    std::string text = rest_of(line, 2);
    if (text.empty()) throw bad_line{};
    at(frame, [chunks = text_chunks(text)] {
      for (const std::string& c : chunks) push_text(c);
    });
  } else if (command == "wheel") {
    args(2);
    float dx = to_float(words[2]), dy = to_float(words[3]);
    at(frame, [dx, dy] { push_wheel(dx, dy); });
  } else if (command == "drop") {
    // Frame, command, x, y and at least one path. Paths are separate words, so a path cannot
    // contain blanks.
    if (words.size() < 5) throw bad_line{};
    point p{to_int(words[2]), to_int(words[3])};
    std::vector<std::string> paths(words.begin() + 4, words.end());
    at(frame, [p, paths] {
      // The motion comes inside the drop, so that on a real display the drop lands at the
      // script's point, not at the system pointer's.
      push_simple(SDL_DROPBEGIN);
      push_motion(p);
      for (const std::string& path : paths) push_drop_file(path);
      push_simple(SDL_DROPCOMPLETE);
    });
  } else if (command == "shot") {
    // The rest of the line is the path, so blanks in it are allowed.
    std::string path = rest_of(line, 2);
    if (path.empty()) throw bad_line{};
    s.end.emplace(frame, [path] { save_shot(path); });
  } else if (command == "window") {
    args(0);
    // The number printed is the one the script asked for, even if the step runs late.
    s.start.emplace(frame, [frame] { report_window(frame); });
  } else if (command == "close") {
    args(0);
    at(frame, [] { push_simple(SDL_QUIT); });
  } else if (command == "signal") {
    args(1);
    int sig = words[2] == "TERM" ? SIGTERM : words[2] == "INT" ? SIGINT : words[2] == "HUP" ? SIGHUP : 0;
    if (sig == 0) throw bad_line{};
    // The signal is raised while the frame's input is gathered, so a handler installed by the
    // program runs at that point.
    at(frame, [sig] { std::raise(sig); });
  } else if (command == "throw") {
    args(0);
    // run_due has already removed the step when this throws, so the exception comes once and does
    // not repeat on the next frame.
    s.start.emplace(frame, [] { throw std::runtime_error("test"); });
  } else {
    throw bad_line{};
  }
}

// A script's presses are counted into click series on its own clock of frames (60 a second), so
// that its double clicks stay double however slowly a loaded machine runs the frames.
double script_press_clock() { return Draw::frame(window{}) / 60.0; }

// Adds every line, or nothing when one is bad: its number (from 1) and text are the error.
void add_text(std::string_view text, int base, std::string& bad) {
  // Counted in frames, a second press 29 frames after the first (0.48 s) still continues the
  // series.
  Internal::press_clock = script_press_clock;
  // Lines are first collected apart from the live script. A bad line returns early and drops them
  // all, so half a script never runs.
  script_state staged;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Files with Windows line ends leave a carriage return, which rest_of would otherwise keep at
    // the end of a text or a file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      add_line(staged, base, line);
    } catch (const bad_line&) {
      bad = "line " + std::to_string(number) + ": " + line;
      return;
    }
  }
  auto& s = script();
  // Joins the steps already waiting, so several feeds add up. The staged pointer is not carried
  // over, since the steps use the live one when they run.
  s.input.merge(staged.input);
  s.start.merge(staged.start);
  s.end.merge(staged.end);
}

}  // namespace

namespace Script {

void feed(std::string_view text) {
  std::string bad;
  // Before the window exists its first frame takes the input; after, the frame that ends now
  // or next has had its input, so the next one is the first to see ours.
  add_text(text, Internal::sdl_window ? Draw::frame(window{}) + 1 : 0, bad);
  if (!bad.empty()) throw std::invalid_argument("Api.Script.feed: " + bad);
}

// Drops the steps still waiting and nothing else: the pointer stays where the script put it, and
// presses are still counted by frames.
void clear() {
  auto& s = script();
  s.input.clear();
  s.start.clear();
  s.end.clear();
}

}  // namespace Script

namespace Internal {

void load_script_from_env() {
  static bool loaded = false;
  if (loaded) return;
  // Set before the reading, so later calls do nothing and the script cannot be queued twice.
  loaded = true;
  const char* path = std::getenv("VESK_TEST_SCRIPT");
  if (!path || !*path) return;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string bad;
  // A file that failed to open is still marked failed here. An empty file marks only the text
  // stream as failed, so it counts as an empty script and not as an error.
  if (!file)
    bad = "cannot be read";
  else
    add_text(text.str(), Draw::frame(window{}), bad);
  if (bad.empty()) return;
  std::fprintf(stderr, "VESK_TEST_SCRIPT %s: %s\n", path, bad.c_str());
  // _Exit neither flushes the C streams nor runs destructors or exit handlers, so whatever is
  // still buffered has to be written out first.
  std::fflush(nullptr);
  std::_Exit(3);
}

// These three are the only places where queued steps run. Each takes from its own list, so within
// one frame the order between lists depends on when the frame loop calls them, not on the order of
// the script's lines.
void script_input(int frame) { run_due(script().input, frame); }
void script_frame_start(int frame) { run_due(script().start, frame); }
void script_frame_end(int frame) { run_due(script().end, frame); }

}  // namespace Internal
}  // namespace Api
