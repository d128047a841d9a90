// The control pane's frame and the toggle panel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app.hpp"
#include "file.hpp"
#include "layout.hpp"
#include "run_control.hpp"
#include "run_menu.hpp"
#include "track.hpp"

namespace Run_control {

// =============================================================================================
// [Pane] pure pieces

lcd_text lcd_chars(bool paused, double now, Control::timemode mode, double elapsed, double remaining) {
  // While the display is blanked the sign is always '+', in remaining mode too. With now at 12.7
  // the floor is 12, so the digits and colon vanish; at 13.2 they are back.
  if (paused && static_cast<long long>(std::floor(now)) % 2 == 0) return {{'+', ' ', ' ', ' ', ' '}, false};
  const bool remain = mode == Control::timemode::remaining;
  // The engine's position may pass the length; the display never counts below zero.
  const long long n = std::max(0LL, std::llround(remain ? remaining : elapsed));
  auto digit = [](long long d) { return static_cast<char>('0' + d); };
  // Each digit is cut out by a modulo and a division. For n = 754 they are 754 / 600 = 1, 154 / 60
  // = 2, 34 / 10 = 3 and 4, shown as 12:34. The modulo by 6000 keeps the first digit within 0 to
  // 9, so the display starts again at 00:00 after 100 minutes.
  return {{remain ? '-' : '+', digit(n % 6000 / 600), digit(n % 600 / 60), digit(n % 60 / 10), digit(n % 10)}, true};
}

// For a .flac path with a bitrate of 1411200, a rate of 44100 and 2 channels the result is "FLAC
// 1411 KBPS  44.1 KHZ  16 BIT  STEREO".
std::string info_line(const std::string& path, double bitrate, int rate, int channels) {
  std::string ext = Audio_file::File::extension(path);
  if (ext.empty() || ext[0] != '.') {
    ext = "???";
  } else {
    ext.erase(0, 1);
    // Only the ASCII letters a to z are raised; other bytes, such as those of a UTF-8 sequence,
    // pass through unchanged.
    for (char& ch : ext)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  char bits[32] = "?";  // no bits figure without a rate and channels
  if (rate > 0 && channels > 0) {
    // Bits per sample follow from the bitrate: 1411200 / 44100 / 2 = 16 prints as "16". A
    // compressed stream rarely divides evenly and keeps one decimal: 320000 / 44100 / 2 prints as
    // "3.6".
    const double b = bitrate / rate / channels;
    std::snprintf(bits, sizeof bits, b == std::round(b) ? "%.0f" : "%.1f", b);
  }
  char chan[32];
  if (channels == 1) std::snprintf(chan, sizeof chan, "MONO");
  else if (channels == 2) std::snprintf(chan, sizeof chan, "STEREO");
  else std::snprintf(chan, sizeof chan, "%d CHAN", channels);
  char line[512];
  std::snprintf(line, sizeof line, "%s  %.0f KBPS  %.1f KHZ  %s BIT  %s", ext.c_str(), bitrate / 1000.0,
                rate / 1000.0, bits, chan);
  return line;
}

bars bar_geometry(int w, int bands) noexcept {
  // With w = 95 and 8 bands the pitch is 96 / 8 = 12 and the gap 2, so the last bar covers 84 to
  // 93. The one added to w allows for blank space after the last bar. A band count of zero is
  // treated as one to avoid dividing by zero.
  const int bw = (w + 1) / std::max(1, bands);
  return {bw, bw <= 4 ? 1 : bands <= 10 ? 2 : 3};
}

namespace {

using G = Geometry::t;

// ---------------------------------------------------------------------------------------------
// Graph

void draw_wave(const G& g, const Api::rect& r, const std::vector<float>& buf) {
  const Api::window w = Ui::window(g.ui);
  for (int i = 0; i < r.w / 2; ++i) {
    // The sample index equals the pixel offset, and every second pixel gets a dot. Where the
    // buffer is shorter than the graph is wide, the dots lie on the middle line.
    const std::size_t k = static_cast<std::size_t>(2 * i);
    const double v = k < buf.size() ? buf[k] : 0.0;
    // Loud samples stay on the graph instead of drawing over its neighbours.
    const int y = std::clamp(r.y + r.h / 2 - static_cast<int>(std::trunc(v * r.h / 1.5)), r.y, r.y + r.h - 1);
    Api::Draw::fill(w, r.x + 2 * i, y, 1, 1, Api::White);
  }
}

// Zooms the oscilloscope by dragging, or resets it on a double click. It runs before the curve's
// step is computed, so a new scale already shows in the same frame.
void drag_oscilloscope(State::state& st, const Api::rect& r) {
  Control::Control& c = st.control;
  const Ui::drag_status_result d = Layout::graph_drag(st.geometry, {1, 1});
  if (std::holds_alternative<Ui::Drag_status::Take>(d) && Api::Mouse::is_double_click(Api::button::Left)) {
    Control::reset_osc(c);
  } else if (const auto* drag = std::get_if<Ui::Drag_status::Drag>(&d)) {
    int dx = drag->delta.x;
    int dy = drag->delta.y;
    if (dx == 0 && dy == 0) return;
    // A drag scales one axis at a time, the one with the larger movement; a tie goes to the
    // vertical. The other delta becomes zero, which makes that axis's ratio below exactly 1.
    if (std::abs(dx) > std::abs(dy)) dy = 0;
    else dx = 0;
    const Api::point m = Api::Mouse::pos(Ui::window(st.geometry.ui));
    // x0 and y0 are the pointer's place before the movement. Both ends are kept at least one pixel
    // from the left or bottom edge, so the divisors below cannot reach zero and the scales cannot
    // change sign.
    const int x0 = std::max(m.x - dx, r.x + 1);
    const int mx = std::max(m.x, r.x + 1);
    const int y0 = std::min(m.y - dy, r.y + r.h - 1);
    const int my = std::min(m.y, r.y + r.h - 1);
    // The scale grows with the pointer's distance from the left edge, or from the bottom edge for
    // the vertical. A move from 50 to 100 pixels off the left edge doubles osc_x. The
    // multiplication comes first, so the division is not done in integers.
    Control::set_osc(c, c.osc_x * (mx - r.x) / (x0 - r.x), c.osc_y * (r.y + r.h - my) / (r.y + r.h - y0));
  }
}

void draw_oscilloscope(State::state& st, const Api::rect& r) {
  const std::vector<float>& buf = st.control.display;
  if (buf.empty()) return;
  drag_oscilloscope(st, r);
  const Control::Control& c = st.control;
  const double n = static_cast<double>(buf.size());
  // The lower limit makes the whole buffer span at least 80 percent of the width. With r.w = 200
  // and 400 samples the step is at least 0.4, so zooming out stops at 160 pixels. At a step of 1
  // only the first 200 samples are used.
  const double step = std::max(0.8 * r.w / n, c.osc_x);
  const auto count = static_cast<std::size_t>(std::min(n, std::ceil(r.w / step)));
  std::vector<float> points;
  points.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const double v = i < buf.size() ? buf[i] : 0.0;
    points.push_back(static_cast<float>(r.x + step * static_cast<double>(i)));
    points.push_back(static_cast<float>(r.y + r.h / 2.0 * (1.0 + c.osc_y * v)));
  }
  const Api::window w = Ui::window(st.geometry.ui);
  // With osc_y at most 1, samples from -1 to 1 stay within the rectangle's height; a larger factor
  // can push the curve out, so drawing is then limited to the graph.
  const bool clip = c.osc_x < 1.0 || c.osc_y > 1.0;
  if (clip) Api::Draw::clip(w, r.x, r.y, r.w, r.h);
  Api::Draw::spline(w, points, 0.5f, Api::White);
  if (clip) Api::Draw::unclip(w);
}

void draw_spectrum(State::state& st, const Api::rect& r) {
  const Control::Control& c = st.control;
  const Ui::t& ui = st.geometry.ui;
  const Api::window w = Ui::window(ui);
  const int nb = c.spec_bands;
  // The buffer is read as band levels only if its size matches the band count. Otherwise the bars
  // are drawn unlit, which also keeps the index below in range.
  const bool fresh = static_cast<int>(c.display.size()) == nb;
  const int y2 = r.y + 2;
  const int h = r.h - 4;
  const bars b = bar_geometry(r.w, nb);
  const int z1 = 10 * h / 12;
  const int z2 = 8 * h / 12;
  const Api::color text = Ui::text_color(ui), warn = Ui::warn_color(ui), error = Ui::error_color(ui);
  const Api::color dim_text = Ui::unlit_color(text), dim_warn = Ui::unlit_color(warn), dim_error = Ui::unlit_color(error);
  // Fills part of a bar from the bottom up. Taller fills must come first, because each shorter one
  // paints over the lower part of the one before and leaves only its top visible.
  auto bottom = [&](int x, int height, const Api::color& col) {
    if (height > 0) Api::Draw::fill(w, x, y2 + h - height, b.bw - b.gap, height, col);
  };
  for (int i = 0; i < nb; ++i) {
    const double v = fresh ? c.display[static_cast<std::size_t>(i)] : 0.0;
    const int x = r.x + i * b.bw;
    bottom(x, h, dim_error);
    bottom(x, z1, dim_warn);
    bottom(x, z2, dim_text);
    // A level of 5 fills the bar. With h = 24 the zones end at 16 and 20; a level of 4.5 gives l =
    // 21, drawn as 16 rows in the text colour, 4 in the warning colour and 1 in the error colour.
    const int l = std::clamp(static_cast<int>(std::trunc(v / 5.0 * h)), 0, h);
    bottom(x, l, error);
    bottom(x, std::min(l, z1), warn);
    bottom(x, std::min(l, z2), text);
  }
  // Black lines over every second row cut the finished bars into segments, so this has to follow
  // all the fills.
  for (int j = 0; j < h / 2; ++j) Api::Draw::fill(w, r.x, y2 + 2 * j, r.w, 1, Api::Black);
}

void draw_graph(State::state& st) {
  Control::Control& c = st.control;
  const G& g = st.geometry;
  const Api::rect r = Ui::dim(g.ui, Layout::graph_area(g));
  // The buffer is refreshed only for the visuals that draw from it. This happens before the
  // switch, so all three see the same frame's data.
  if (c.visual != Control::visual::none && c.visual != Control::visual::cover) Control::update_display(c);
  switch (c.visual) {
    case Control::visual::wave: draw_wave(g, r, c.display); break;
    case Control::visual::oscilloscope: draw_oscilloscope(st, r); break;
    case Control::visual::spectrum: draw_spectrum(st, r); break;
    case Control::visual::cover:
      if (c.current) {
        // Cropped to the display's height: the width decides the size.
        const Api::rect area = Ui::dim(g.ui, Layout::cover_area(g));
        Api::texture t = Library::load_cover(st.library, Ui::window(g.ui), c.current->path.str(), {area.w, 0});
        if (t) Layout::cover(g, t);
      }
      break;
    case Control::visual::none: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Display lines

void draw_time(const G& g, const snapshot& snap, const Control::Control& c, double elapsed, double remaining) {
  const lcd_text t = lcd_chars(snap.paused, time(), c.timemode, elapsed, remaining);
  if (t.colon) Layout::lcd_colon(g, ':');
  Layout::lcd_sign(g, t.chars[0]);
  Layout::lcd_min1(g, t.chars[1]);
  Layout::lcd_min2(g, t.chars[2]);
  Layout::lcd_sec1(g, t.chars[3]);
  Layout::lcd_sec2(g, t.chars[4]);
}

// A separator counts as no track here: the ticker then falls back to the program's name and
// version.
std::string ticker_text(const Control::Control& c) {
  if (c.current && !Data::is_separator(*c.current))
    return Track::name(*c.current) + " - " + fmt_time(Track::time(*c.current));
  return std::string(App::name) + " " + std::string(App::version);
}

void volume_and_mute(State::state& st, bool keys_active) {
  G& g = st.geometry;
  Control::Control& c = st.control;
  const double v = Layout::volume_bar(g, c.volume);
  const bool on_mute = Ui::mouse_inside(g.ui, Layout::mute_area(g));
  const bool mute_dragged = !std::holds_alternative<Ui::Drag_status::None>(Layout::mute_drag(g, {1, 1}));
  // A press on MUTE, or a drag that began there, must not move the volume as well, so the bar's
  // value is dropped in both cases.
  if (!on_mute && !mute_dragged && v != c.volume) Control::volume(c, v);
  // Wheel and keys are added into one step; volume up and volume down held together cancel out.
  const double step = Layout::volume_wheel(g).second + float_of_bool(Layout::volup_key(g, keys_active)) -
                      float_of_bool(Layout::voldown_key(g, keys_active));
  shift_volume(st, step);
  Layout::mute_text(g, Ui::error_color(g.ui), Ui::text_style::Inverted, c.mute, "MUTE");
  if (Layout::mute_button(g)) toggle_mute(st);
}

void seek_bar(State::state& st, const snapshot& snap, double elapsed, bool keys_active) {
  G& g = st.geometry;
  Control::Control& c = st.control;
  const double f = snap.length > 0.0 ? elapsed / snap.length : 0.0;
  const double v = Layout::seek_bar(g, f);
  // A value equal to f means the bar was not moved. Comparing with the last sought fraction keeps
  // a bar held in one spot from seeking there again as playback moves on, while a press of the
  // left button may seek to the same spot once more.
  if ((v != c.seek || Api::Mouse::is_pressed(Api::button::Left)) && v != f && c.current) Control::seek(c, v);
  seek(st, float_of_bool(Layout::ff_key(g, keys_active)) - float_of_bool(Layout::rw_key(g, keys_active)));
}

void transport_row(State::state& st, snapshot& snap, bool keys_active) {
  G& g = st.geometry;
  // The queue values go into the caller's snapshot, so the later advance and the menu work from
  // the same position as the buttons here.
  take_queue(st, snap);
  Layout::button_shadow(g);
  skip(st, snap,
       static_cast<int>(Layout::fwd_button(g, keys_active, false)) -
           static_cast<int>(Layout::bwd_button(g, keys_active, false)));
  const bool play_pressed = Layout::play_button(g, keys_active, snap.playing);
  if (play_pressed && !snap.playing) {
    // Only this flag records the press; snap.playing keeps its value from the start of the frame,
    // and the commands below still see that situation.
    snap.playing_after_play = true;
    play(st, snap);
  }
  // The button returns the wanted state, so only a difference from the snapshot counts as a click.
  const bool paused = Layout::pause_button(g, keys_active, snap.paused);
  if (paused != snap.paused) pause(st, snap, paused);
  if (Layout::stop_button(g, keys_active, false)) stop(st, snap);
  if (Layout::eject_button(g, keys_active, false)) eject(st);
  if (Layout::start_stop_key(g, keys_active)) start_stop(st, snap);
}

void mode_buttons(State::state& st, const snapshot& snap, bool keys_active) {
  G& g = st.geometry;
  const Control::Control& c = st.control;
  const bool shuffled = st.playlist.shuffle.has_value();
  Layout::shuffle_label(g);
  Layout::shuffle_indicator(g, shuffled);
  Layout::shuffle_shadow(g);
  if (Layout::shuffle_button(g, keys_active, shuffled) != shuffled) toggle_shuffle(st, snap);

  Layout::repeat_label(g);
  Layout::repeat_indicator1(g, c.repeat == Control::repeat::one);
  Layout::repeat_indicator2(g, c.repeat == Control::repeat::all);
  Layout::repeat_shadow(g);
  if (Layout::repeat_button(g, keys_active, false)) cycle_repeat(st);

  Layout::loop_label(g);
  // The first lamp is lit in any loop state but none, the second only once both ends are set. A
  // state between the two therefore lights the first lamp alone.
  Layout::loop_indicator1(g, !std::holds_alternative<Control::loop_none>(c.loop));
  Layout::loop_indicator2(g, std::holds_alternative<Control::loop_ab>(c.loop));
  Layout::loop_shadow(g);
  if (Layout::loop_button(g, keys_active, false)) cycle_loop(st);
}

}  // namespace

// =============================================================================================
// [Pane]

void run(State::state& st) {
  G& g = st.geometry;
  Ui::t& ui = g.ui;
  Control::Control& c = st.control;

  Layout::control_pane(g);

  // POWER answers while a menu or the popup holds the interface.
  const bool modal = Ui::is_modal(ui);
  Ui::nonmodal(ui);
  Layout::power_shadow(g);
  // The button is drawn as on, and a false result means it was switched off. With Shift held that
  // is ignored; otherwise `quit` does not return and the rest of the frame is skipped.
  if (!Layout::power_button(g, true) && !Api::Key::is_modifier_down(Api::modifier::Shift)) quit(st);
  if (modal) Ui::modal(ui);
  Layout::power_label(g);

  snapshot snap = take_snapshot(st);
  const bool silent = Control::silent(c);
  const double elapsed = Control::elapsed(c);
  const double remaining = snap.length - elapsed;
  // Transport keys work while the playlist has the focus, or while neither library, file selector
  // nor menu is open.
  const bool keys_active = st.playlist.table.focus || (!g.lib_open && !g.filesel_open && !g.menu_open);

  Layout::info_box(g);
  draw_time(g, snap, c, elapsed, remaining);
  if (Layout::lcd_button(g))
    c.timemode = c.timemode == Control::timemode::elapsed ? Control::timemode::remaining : Control::timemode::elapsed;
  if (Layout::color_button(g)) cycle_color(st, Api::Key::is_modifier_down(Api::modifier::Shift) ? -1 : 1);

  // Remembered so that a click that switches to the cover does not open the cover's popup in the
  // same frame.
  const Control::visual visual_before = c.visual;
  if (Layout::visual_key(g) || Layout::visual_button(g) ||
      (c.visual == Control::visual::none && Layout::novisual_button(g)))
    cycle_visual(st);
  draw_graph(st);

  if (c.fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%d FPS", Api::Window::fps(Ui::window(ui)));
    Layout::fps_text(g, Ui::text_style::Regular, true, text);
  }
  if (Layout::fps_key(g)) c.fps = !c.fps;
  if (Layout::sdf_key(g)) toggle_sdf(st);

  if (!silent && c.current)
    Layout::prop_text(g, Ui::text_style::Regular, true,
                      info_line(c.current->path.str(), Control::bitrate(c), Control::rate(c), Control::channels(c)));
  Layout::title_ticker(g, ticker_text(c));

  volume_and_mute(st, keys_active);
  seek_bar(st, snap, elapsed, keys_active);
  Layout::info_refl(g);

  // Past the loop's end, playback returns to its start. Seeking takes a fraction: a start of 30 s
  // in a track of 240 s gives 0.125. The length test guards that division.
  if (const auto* ab = std::get_if<Control::loop_ab>(&c.loop);
      ab && snap.playing && elapsed > ab->end && snap.length > 0.0)
    Control::seek(c, ab->start / snap.length);

  transport_row(st, snap, keys_active);
  snap.length = Control::length(c);  // the menu's length is the one the advance reads
  advance(st, snap);
  mode_buttons(st, snap, keys_active);

  // A context menu takes precedence over the cover popup. Silence is asked for again below, since
  // commands earlier in this frame may have stopped or ejected the track.
  if (Layout::control_context(g) || Layout::seek_context(g) || Layout::volume_context(g)) {
    Run_menu::command_menu(st, control_menu(st, snap));
  } else if (c.visual == Control::visual::cover && visual_before == Control::visual::cover && !Control::silent(c) &&
             Layout::cover_popup_open(g)) {
    Run_menu::popup(st, State::current_track{});
  }
}

void run_toggle_panel(State::state& st) {
  G& g = st.geometry;
  Layout::playlist_label(g);
  Layout::playlist_shadow(g);
  Layout::playlist_indicator(g, g.play_open);
  g.play_open = Layout::playlist_button(g, g.play_open);
  // A closed playlist must not keep the focus, because `run` would then leave the transport keys
  // active while the library is open.
  if (!g.play_open) Playlist::defocus(st.playlist);

  Layout::library_label(g);
  Layout::library_shadow(g);
  Layout::library_indicator(g, g.lib_open);
  // A plain click opens or closes the library. A click with Shift moves an open library to its
  // other side and does nothing when it is closed. The side key is looked at only when the button
  // was not clicked.
  if (Layout::library_button(g, g.lib_open) != g.lib_open) {
    if (!Api::Key::is_modifier_down(Api::modifier::Shift)) toggle_library(st);
    else if (g.lib_open) toggle_side(st);
  } else if (Layout::library_side_key(g)) {
    toggle_side(st);
  }

  if (Layout::minimize_button(g)) minimize(st);
  if (Layout::info_context(g) || Layout::shown_context(g)) Run_menu::command_menu(st, toggle_menu(st));
}

}  // namespace Run_control
