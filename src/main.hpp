// The program's top-level control flow: the command line, the single-instance hand-off through
// "queue.m3u", start-up, the frame loop that runs every pane controller in a fixed order, and the
// one way out (`exit`), which saves everything. `main` in vesk.cpp calls `entry`.
//
// Threads: everything runs on the main thread except the housekeeping thread (it shares only the
// allocator) and the job threads of the panes, which reach the state only through the mailbox
// (`post`). `exit` may be called from any thread; the first caller ends the process.
//
// Sections: [Command line] [Hand-off] [Exit] [Housekeeping] [Mailbox] [Frame rules] [Program]
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "api_audio.hpp"
#include "geometry.hpp"
#include "safe_queue.hpp"
#include "state.hpp"
#include "ui.hpp"

namespace Main {

// =============================================================================================
// [Command line]

struct command_line {
  bool help = false;   // "-help" or "--help": print the usage and end with 0
  bool dperf = false;  // "--dperf": timing and memory lines on standard output
  std::vector<std::string> paths;  // every other argument, in order, as given
  std::string error;   // a bad option: why; the program prints it with the usage and ends with 2
};

// The arguments without the program's name.
command_line parse_command_line(const std::vector<std::string>& args);
std::string usage();

// =============================================================================================
// [Hand-off] of the command line's files to the instance already running.
//
// The launcher appends its paths to "queue.m3u" and ends when another instance holds the lock on
// the data directory; else it keeps that lock for its whole life and starts, and its own first
// frame takes the text. Appends and takes hold `flock` on the file, and a take empties the file
// in place, so no text is lost between them. Where the file system refuses a directory lock, a
// launcher falls back to watching the file for a second.

inline constexpr std::string_view queue_file = "queue.m3u";

// The paths made absolute against cwd (lexically, without following links: the running instance
// has another working folder) as plain M3U text. Paths that cannot be written to M3U (a line
// break) go to `left_out`; empty arguments name nothing and are dropped.
std::string handoff_text(const std::vector<std::string>& paths, const std::string& cwd,
                         std::vector<std::string>* left_out);

// Appends under the file's lock, creating the file; File::System_error on failure.
void append_queue(const std::string& path, std::string_view text);
// Takes the whole text under the lock and empties the file in place: "" when it is empty or
// missing; File::System_error on failure.
std::string take_queue(const std::string& path);
// The exit's rule: the file is deleted only when it is empty (under the lock), so text that came
// after the last take waits for the next start. Failures are logged.
void release_queue(const std::string& path);

enum class liveness { Free, Held, Unsupported };
// Tries the lock on the folder without waiting. `Free`: this process now holds it until it ends.
// `Held`: another instance runs or is starting. `Unsupported`: the file system has no such locks.
liveness lock_instance(const std::string& folder);
// Gives up the lock that `lock_instance` took (tests).
void unlock_instance();

enum class launch { Start, Handed_over };
// The launch side in the data directory. `wait` is the fallback's second (tests shorten it).
launch hand_off(std::string_view text, const std::function<void()>& wait = {});
// The fallback's test: unless the file did not exist before the append, compare the file's
// modification time and size across `wait`. A changed file was taken; a vanished one was not,
// and the text is written again.
launch hand_off_fallback(const std::string& path, std::string_view text, bool existed,
                         const std::function<void()>& wait);

// The running side, once a frame: the text handed over since the last poll, if any. A missing
// file is made again (logged once, not every frame); failures are logged once until a poll
// succeeds again.
std::optional<std::string> poll_queue();

// =============================================================================================
// [Exit]

// Registered by `startup`; run at most once, by `exit`.
void set_exit_handler(std::function<void()> handler);
// Runs the exit handler (once), flushes the standard streams and ends the process at once, with
// no static destructors under the threads still running. The first caller wins; a caller on
// another thread waits for it.
[[noreturn]] void exit(int code);

// =============================================================================================
// [Housekeeping] a thread that waits an hour once, then hands free memory back to the system
// when more is free than in use.

struct memory_stats {
  long long live = 0;   // bytes in use
  long long total = 0;  // bytes taken from the system
  long long free = 0;   // bytes free inside the heap
};
memory_stats memory();
// "_" between groups of three digits: 1_234_567.
std::string group_digits(long long n);
// The "--dperf" line: t seconds since start, live and total in words, compactions so far.
std::string memory_line(double t, const memory_stats& m, long long compactions);
// Trims the heap when more is free than in use; true when it did.
bool compact_if_loose(const memory_stats& m);
long long compactions();

// Starts the thread (never joined: `exit` ends the process under it).
void start_housekeeping(std::chrono::seconds wait = std::chrono::hours(1));
// Ends the wait at once (tests); returns when the thread has done its work.
void wake_housekeeping();

// =============================================================================================
// [Mailbox] for job threads: closures run on the main thread in the frame's second step.

using mail = std::function<void(State::state&)>;
void post(mail m);  // any thread
void drain_mailbox(State::state& st);  // main thread

// =============================================================================================
// [Frame rules] the frame's arithmetic, pure so that each rule can be checked by itself

// The geometry flags as a frame begins: the frame runs the controllers they name even when a
// command changes them meanwhile.
struct frame_start {
  bool play_open = false;
  bool lib_open = false;
  bool filesel_open = false;
  bool left_open = false;  // library or file selector
  bool menu_open = false;
  bool popup_open = false;
  Geometry::side lib_side = Geometry::side::Left;
  int lib_width = 0;
};
frame_start read_frame_start(const Geometry::t& g);

// The window's size as the user left it becomes the pane sizes, never below their minimums (a
// tiling window manager may give less).
void take_window_size(Geometry::t& g, const frame_start& f, Api::point size);
// The window size the panes ask for: the control pane, the left pane's width while it is shown,
// and the playlist's height, or else the bottom bar while only the left pane is shown.
Api::point window_size(bool left_open, int lib_width, bool play_open, int play_height, int bottom_h);
Api::point window_size(const Geometry::t& g);
// How far the window moves so that the control pane keeps its place on the screen when the left
// pane opens, closes or changes side on the left.
int control_dx(bool left_before, Geometry::side side_before, int width_before, bool left_now,
               Geometry::side side_now, int width_now);
// The limits of the user's resizing (−1: none) for `Ui::finish`: (min, max).
std::pair<Api::point, Api::point> resize_limits(const frame_start& f, int library_min, int playlist_min);
// A pair of keys pressed together cancels out.
int key_delta(bool enlarge, bool reduce) noexcept;
int step_popup_size(int size, int delta) noexcept;

// =============================================================================================
// [Program]

// Opens the audio device and the hidden window, makes and loads the state (or a fresh one when
// the loaded state fails its check), places the window, and registers the exit handler.
std::unique_ptr<State::state> startup();
// Discards a state whose check failed after loading: the user's files are copied aside as
// "<name>.bad", the old library's workers are stopped, and a fresh state takes its place that
// leaves the user's playlist and browser files as they are until the user changes them.
std::unique_ptr<State::state> fresh_state(std::unique_ptr<State::state> old, Ui::t& ui,
                                          std::shared_ptr<Api::Audio::state> audio);
// The frame loop; ends only through `exit`.
[[noreturn]] void run(State::state& st);
// One frame.
void run_(State::state& st);
// The whole program; every way out goes through `exit`.
[[noreturn]] void entry(int argc, char** argv);

}  // namespace Main
