// The frame's arithmetic, start-up, the frame loop and the entry point.

#include "main.hpp"

#include <chrono>
#include <cstdio>

#include "app.hpp"
#include "file.hpp"
#include "layout.hpp"
#include "m3u.hpp"
#include "run_control.hpp"
#include "run_filesel.hpp"
#include "run_library.hpp"
#include "run_menu.hpp"
#include "run_playlist.hpp"
#include "run_view.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace Main {

namespace File = Audio_file::File;

// =============================================================================================
// [Frame rules]

frame_start read_frame_start(const Geometry::t& g) {
  // The values are matched to frame_start's fields by position, so the order here must follow the
  // declaration; most neighbours are bool and a swapped pair would still compile.
  return {g.play_open,
          g.lib_open,
          g.filesel_open,
          g.lib_open || g.filesel_open,
          g.menu_open,
          g.popup_pos.has_value(),
          g.lib_side,
          g.lib_width};
}

void take_window_size(Geometry::t& g, const frame_start& f, Api::point size) {
  // The reverse of window_size: the control pane's share is taken off and the rest belongs to the
  // open pane. A closed pane has no share of the window, so its stored size is left alone for the
  // next time it opens.
  if (f.play_open) g.play_height = std::max(Geometry::playlist_min(g), size.y - Geometry::control_height);
  if (f.left_open) g.lib_width = std::max(Geometry::library_min(g), size.x - Geometry::control_width);
}

Api::point window_size(bool left_open, int lib_width, bool play_open, int play_height, int bottom_h) {
  int w = Geometry::control_width + (left_open ? lib_width : 0);
  int h = Geometry::control_height + (play_open ? play_height : left_open ? bottom_h : 0);
  return {w, h};
}

Api::point window_size(const Geometry::t& g) {
  return window_size(g.lib_open || g.filesel_open, g.lib_width, g.play_open, g.play_height,
                     Geometry::bottom_h(g));
}

// The result is added to the window's x. A pane on the left lies between the window's edge and the
// control pane, so showing it pushes the control pane right by its width and the window must go
// left by as much. A pane on the right adds or removes space beyond the control pane and needs no
// move.
int control_dx(bool left_before, Geometry::side side_before, int width_before, bool left_now,
               Geometry::side side_now, int width_now) {
  using Geometry::side;
  // Shown before and after, only a change of side counts: Right to Left with width_now 300 gives
  // -300, Left to Right with width_before 300 gives 300.
  if (left_before && left_now) {
    if (side_before == side::Right && side_now == side::Left) return -width_now;
    if (side_before == side::Left && side_now == side::Right) return width_before;
    return 0;
  }
  // Closing gives back the width the pane had, while opening makes room for the width it has now,
  // hence the two different widths.
  if (left_before && side_before == side::Left) return width_before;
  if (left_now && side_now == side::Left) return -width_now;
  return 0;
}

std::pair<Api::point, Api::point> resize_limits(const frame_start& f, int library_min, int playlist_min) {
  Api::point min{Geometry::control_width, Geometry::control_height};
  // With max equal to min an axis is fixed. An open pane raises the minimum of its own axis and
  // lifts that axis's maximum, so with just the playlist open the height can grow but the width
  // cannot.
  Api::point max = min;
  if (f.left_open) {
    min.x += library_min;
    max.x = -1;
  }
  if (f.play_open) {
    min.y += playlist_min;
    max.y = -1;
  }
  return {min, max};
}

int key_delta(bool enlarge, bool reduce) noexcept { return (enlarge ? 1 : 0) - (reduce ? 1 : 0); }

int step_popup_size(int size, int delta) noexcept {
  // The frame calls this even when no key is pressed; delta 0 adds nothing, but the limits still
  // apply. A size of 500 with delta -1 asks for 400 before they do.
  return Geometry::clamp(Geometry::popup_size_min, Geometry::popup_size_max, size + 100 * delta);
}

// =============================================================================================
// [Program]

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double start_time = 0.0;
// Counted in seconds since start_time, not as a clock reading; starting at 0 puts the first line
// no earlier than ten seconds after the start.
double last_memory_report = 0.0;

// Lives as long as the process: the geometry of every state refers to it.
std::unique_ptr<Ui::t> ui_context;

// Each step on its own: a failing save must not keep the rest from running.
void exit_handler(State::state& st) {
  auto step = [](const char* what, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Storage::log_exn("internal", e, std::string("while exiting: ") + what);
    }
  };
  step("pausing", [&] { Api::Audio::pause(*st.control.audio); });
  step("saving", [&] { State::save(st); });
  step("handing over", [] { release_queue(Storage::path(queue_file)); });
  step("clearing temp", [] { Storage::clear_temp(); });
}

void memory_report() {
  if (!App::debug_perf.load()) return;
  double t = now() - start_time;
  // The next line is due ten seconds after the last one printed, not on a fixed grid: one printed
  // at 10.4 is followed at 20.4 or later.
  if (t < last_memory_report + 10.0) return;
  last_memory_report = t;
  std::printf("%s\n", memory_line(t, memory(), compactions()).c_str());
  std::fflush(stdout);
}

// Under "--dperf", once: the time from the start of the entry point to the end of the first
// frame, which is what a user waits for at start-up.
void first_frame_report() {
  if (!App::debug_perf.load()) return;
  std::printf("    [first frame] %.3f ms\n", (now() - start_time) * 1000.0);
  std::fflush(stdout);
}

std::string printable(std::string path) {
  // The search resumes at the same i after a replacement. The two characters put there are a
  // backslash and a letter, neither of which matches, so the loop moves on and ends.
  for (std::size_t i = 0; (i = path.find_first_of("\r\n", i)) != std::string::npos;)
    path.replace(i, 1, path[i] == '\n' ? "\\n" : "\\r");
  return path;
}

}  // namespace

std::unique_ptr<State::state> fresh_state(std::unique_ptr<State::state> old, Ui::t& ui,
                                          std::shared_ptr<Api::Audio::state> audio) {
  Control::set_visual(old->control, Control::visual::none);
  Control::eject(old->control);
  // The copies are made before the new state exists, so nothing it saves later can replace the
  // files first.
  for (std::string_view name : {State::state_file, std::string_view(Playlist::file_name),
                                Library::browser_file, Library::db_file})
    State::copy_aside(name);
  Library::stop(old->library);
  Storage::log("internal error the loaded state failed its check: starting from a fresh state; "
               "the files read are kept as \".bad\" copies");
  // The old state is destroyed before the new one is made, so the two never use the same ui at
  // once. The audio state outlives it through the shared pointer passed in.
  old.reset();
  auto st = State::make(ui, std::move(audio));
  st->keep_user_files = true;
  return st;
}

std::unique_ptr<State::state> startup() {
  Track::start_updater();
  Storage::clear_temp();
  auto audio = Api::Audio::init();
  // Created without a size and hidden at once; it stays hidden until run_ has finished a frame and
  // reveals it, so no empty window shows while the state loads.
  Api::window win = Api::Window::init(0, 0, 0, 0, std::string(App::name));
  Api::Window::hide(win);
  ui_context = std::make_unique<Ui::t>(Ui::make(win));
  auto st = State::make(*ui_context, audio);
  auto [ok, pos] = State::load(*st);
  if (!ok) st = fresh_state(std::move(st), *ui_context, audio);

  const Geometry::t& g = st->geometry;
  Api::Draw::start(win, Api::Black);
  Api::Window::set_pos(win, pos.x, pos.y);
  // Both panes are counted even when closed. The first frame's take_window_size subtracts the
  // control pane's size again and so gets the loaded lib_width and play_height back; at its end
  // the window shrinks to the panes that are open.
  Api::Window::set_size(win, Geometry::control_width + g.lib_width, Geometry::control_height + g.play_height);
  Api::Draw::finish(win);

  State::state* handled = st.get();
  set_exit_handler([handled] { exit_handler(*handled); });
  return st;
}

void run_(State::state& st) {
  Geometry::t& g = st.geometry;
  Ui::t& ui = g.ui;
  Api::window win = Ui::window(ui);

  if (Api::Window::closed(win)) Run_control::quit(st);

  if (std::optional<std::string> text = poll_queue())
    Run_view::external_queue_on_playlist(st, Audio_file::M3u::parse(*text),
                                         Api::Key::is_modifier_down(Api::modifier::Shift));
  drain_mailbox(st);

  Ui::start(ui);
  // Read after the queue and the mailbox have been handled, so a pane flag changed by them already
  // counts in this frame. From here on f stays fixed while the controllers may change g.
  const frame_start f = read_frame_start(g);
  take_window_size(g, f, Api::Window::size(win));

  // Runs even while the window is minimized, unlike the controllers below.
  Run_control::run(st);
  if (!Api::Window::is_minimized(win)) {
    if (f.play_open) Run_playlist::run(st);
    // The file selector and the library share the left pane; when both flags are set the file
    // selector is the one that runs.
    if (f.filesel_open)
      Run_filesel::run(st);
    else if (f.lib_open)
      Run_library::run(st);
    if (f.play_open || f.left_open) Run_view::run_edit_panel(st);
    Run_control::run_toggle_panel(st);
    if (f.menu_open) Run_menu::run(st);
    if (f.popup_open) Run_menu::run_popup(st);
  }

  State::run_deferred(st);

  Run_control::resize_text(st, key_delta(Layout::enlarge_text_key(g), Layout::reduce_text_key(g)));
  Run_control::resize_grid(st, key_delta(Layout::enlarge_grid_key(g), Layout::reduce_grid_key(g)));
  // The popup keys work while a menu or the popup holds the input.
  bool modal = Ui::is_modal(ui);
  if (modal) Ui::nonmodal(ui);
  int popup = key_delta(Layout::enlarge_popup_key(g), Layout::reduce_popup_key(g));
  if (modal) Ui::modal(ui);
  g.popup_size = step_popup_size(g.popup_size, popup);

  if (int d = key_delta(Layout::enlarge_scale_key(g), Layout::reduce_scale_key(g)); d != 0) {
    Api::point before = Api::Window::scale(win);
    // Taken at the old scale, so the panes keep their share of the screen at the new one.
    Geometry::quad abstract = Geometry::abstract_geo(g);
    Ui::rescale(ui, d, d);
    Api::point after = Api::Window::scale(win);
    // Adds the change the window reports, not the step d that was asked for. If the scale stays at
    // 2 despite d = 1, scaling is unchanged and the window is neither laid out again nor moved.
    Api::point scaling{g.scaling.x + after.x - before.x, g.scaling.y + after.y - before.y};
    if (scaling != g.scaling) {
      g.scaling = scaling;
      Api::point pos = Geometry::apply_geo(g, abstract);
      Api::Window::set_pos(win, pos.x, pos.y);
    }
  }

  if (Layout::lib_cover_key(g)) Library::activate_covers(st.library, !st.library.covers_active);

  Api::point size = window_size(g);
  Api::Window::set_size(win, size.x, size.y);
  // f holds the left pane as the frame began and g as the commands left it, so the window moves
  // once, in the frame that opened, closed or switched the pane.
  int dx = control_dx(f.left_open, f.lib_side, f.lib_width, g.lib_open || g.filesel_open, g.lib_side,
                      g.lib_width);
  if (dx != 0) {
    Api::point pos = Api::Window::pos(win);
    Api::Window::set_pos(win, pos.x + dx, pos.y);
  }

  auto [min_size, max_size] = resize_limits(f, Geometry::library_min(g), Geometry::playlist_min(g));
  Ui::finish(ui, Geometry::margin(g), min_size, max_size);

  if (Api::Window::is_hidden(win)) Api::Window::reveal(win);
  State::save_after(st, 1.0);
}

void run(State::state& st) {
  for (bool first = true;; first = false) {
    // Outside the frame's handler: an exception here ends the program with code 2.
    State::ok(st);
    // The handlers call exit from inside the loop, while the caller still owns st, so the exit
    // handler has a live state to save.
    try {
      run_(st);
    } catch (const std::exception& e) {
      Storage::log_exn("internal", e);
      exit(1);
    } catch (...) {
      Storage::log("internal error unknown exception");
      exit(1);
    }
    if (first) first_frame_report();
    memory_report();
  }
}

void entry(int argc, char** argv) {
  start_time = now();
  try {
    // argc may be 0, with no program name to skip; both ends of the range are then argv and the
    // list is empty.
    command_line c = parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!c.error.empty()) {
      std::fprintf(stderr, "vesk: %s.\n%s", c.error.c_str(), usage().c_str());
      // No exit handler is registered before startup, so leaving here, for help or after a
      // hand-off saves nothing and leaves the stored state untouched.
      exit(2);
    }
    if (c.help) {
      std::fputs(usage().c_str(), stdout);
      exit(0);
    }
    App::debug_perf.store(c.dperf);

    bool relative = false;
    // The working folder is looked up only if some path needs it. With absolute paths alone cwd is
    // "", which handoff_text then never reads.
    for (const std::string& p : c.paths) relative = relative || File::is_relative(p);
    std::vector<std::string> left_out;
    std::string text = handoff_text(c.paths, relative ? File::current_dir() : "", &left_out);
    for (const std::string& p : left_out)
      std::fprintf(stderr, "vesk: a path with a line break cannot be handed over: %s\n", printable(p).c_str());

    start_housekeeping();
    // Called even without paths, because this is also where the instance lock is taken: a bare
    // second launch ends here with 0 when another instance holds it.
    if (hand_off(text) == launch::Handed_over) exit(0);
    std::unique_ptr<State::state> st = startup();
    run(*st);
  } catch (const std::exception& e) {
    Storage::log_exn("internal", e);
  } catch (...) {
    Storage::log("internal error unknown exception");
  }
  exit(2);
}

}  // namespace Main
