/*
 * Draws the play queue once a frame and applies what the table reports back. The frame function
 * measures the columns, then the table asks for its rows through callbacks, and its answer goes
 * together with the frame's mouse and key state to a dispatcher that picks the handler. The
 * handlers change the playlist in the shared state; a drag also leans on the table's undo and redo
 * steps from its first movement to the drop. Rows leaving the pane reach the library through
 * replaceable callbacks. The totals are drawn last, so they show what the handlers changed.
 */
#include "run_playlist.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "api.hpp"
#include "layout.hpp"
#include "run_library.hpp"
#include "run_view.hpp"
#include "track.hpp"

namespace Run_playlist {

namespace {

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const double start_time = wall_clock();

// Whole seconds of a duration; nothing below zero, and values no stream has (NaN, overflow)
// never reach the integer conversion.
long long whole_seconds(double t) {
  // Written as a negated test because each comparison with NaN is false; a plain t <= 0.0 would
  // let NaN through.
  if (!(t > 0.0)) return 0;
  // Infinity and huge values end at 1e15, which long long holds.
  return static_cast<long long>(std::min(t, 1e15));
}

}  // namespace

// =============================================================================================
// Formats

std::string fmt_time(double t) {
  // Fractions are cut, not rounded: 59.9 gives "0:59", and 3725 gives "62:05".
  long long s = whole_seconds(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string fmt_time3(double t) {
  long long s = whole_seconds(t);
  if (s < 3600) return fmt_time(t);
  char buf[64];
  // For 3725 the hours are 1, the minutes 62 % 60 = 2 and the seconds 5, so the text is "1:02:05".
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string fmt_total(const Playlist::total& t) { return fmt_time3(t.seconds) + (t.unknown > 0 ? "+" : ""); }

int log10(int n) noexcept {
  // Counts how often n can be divided by ten: 9 gives 0, 10 gives 1, 100 gives 2. Zero and
  // negative numbers give 0.
  int d = 0;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

double time() { return wall_clock() - start_time; }

std::string totals_line(const Playlist::total& total, const Playlist::total& selected) {
  std::string prefix = selected == Playlist::zero ? "" : fmt_total(selected) + "/";
  return prefix + fmt_total(total);
}

// =============================================================================================
// Rows

Api::color row_color(State::state& st, int i) {
  const Table::table<track_ptr>& table = st.playlist.table;
  const Data::track& entry = *table.entries.at(static_cast<std::size_t>(i));
  const std::shared_ptr<Data::track>& current = st.control.current;
  Ui::t& ui = st.geometry.ui;
  // The queue's current position outranks separators and metadata states. It is white while the
  // control holds the same path, and grey when the control has a different track loaded.
  if (table.pos == i && current) return entry.path == current->path ? Api::White : Api::Gray(192);
  // Tested before the status, so a separator is not coloured as a missing or broken file.
  if (Data::is_separator(entry)) return Ui::text_color(ui);
  switch (entry.status.load()) {
    case Data::status::Undet:
      return Ui::semilit_color(Ui::text_color(ui));
    case Data::status::Absent:
      return Ui::error_color(ui);
    case Data::status::Invalid:
      return Ui::warn_color(ui);
    case Data::status::Predet:
    case Data::status::Det:
      break;
  }
  return Ui::text_color(ui);
}

std::string number_text(const row_context& c, int i) {
  char number[32];
  // Pads with zeros to the digit count: row 4 with three digits gives "005.". The clamp keeps the
  // width within the buffer whatever the context holds.
  std::snprintf(number, sizeof number, "%0*d.", std::clamp(c.digits, 1, 10), i + 1);
  return number;
}

std::string time_text(const track_ptr& entry) {
  // A duration of exactly 0 leaves the cell empty instead of showing "0:00".
  double t = Track::time(*entry);
  return t == 0.0 ? std::string() : fmt_time(t);
}

std::pair<Api::color, std::vector<Ui::cell>> pp_row(State::state& st, const row_context& c, int i) {
  const track_ptr& entry = st.playlist.table.entries.at(static_cast<std::size_t>(i));
  // The cells below use what is known now; what the refresh finds shows in a later redraw.
  if (c.now - entry->file->age.load() > st.config.delay_track_update) Track::update(entry);
  std::vector<Ui::cell> cells{Ui::Cell::Text{number_text(c, i)}, Ui::Cell::Text{Track::name(*entry)},
                              Ui::Cell::Text{time_text(entry)}};
  return {row_color(st, i), std::move(cells)};
}

// One cell of pp_row for type-ahead, without refreshing the row's track.
bool pp_text(State::state& st, const row_context& c, int i, int column, std::string& out) {
  const track_ptr& entry = st.playlist.table.entries.at(static_cast<std::size_t>(i));
  switch (column) {
    case 0: out = number_text(c, i); return true;
    case 1: out = Track::name(*entry); return true;
    case 2: out = time_text(entry); return true;
    default: return false;
  }
}

// =============================================================================================
// The table's answers

frame_input read_input(State::state& st) {
  using Api::Key::is_modifier_down;
  frame_input in;
  in.modifier = is_modifier_down(Api::modifier::Shift) || is_modifier_down(Api::modifier::Alt) ||
                is_modifier_down(Api::modifier::Command);
  in.left_pressed = Api::Mouse::is_pressed(Api::button::Left);
  in.double_click = Api::Mouse::is_double_click(Api::button::Left);
  in.inside = Ui::mouse_inside(st.geometry.ui, Layout::playlist_area(st.geometry));
  return in;
}

// Both library panes are told of each drag and drop; no choice between them is made here.
outside_targets outside{
    [](State::state& st) {
      Run_view::drag_on_tracks(st);
      Run_library::drag_on_browser(st);
    },
    [](State::state& st, const std::vector<track_ptr>& tracks) {
      Run_view::drop_on_tracks(st, tracks);
      Run_library::drop_on_browser(st, tracks);
    },
    [](State::state& st) { Run_view::set_drop_cursor(st); }};

namespace {

void click(State::state& st, const Ui::Table_result::Click& c, const frame_input& in) {
  Playlist::playlist& pl = st.playlist;
  // The row may be absent or beyond the queue, so it is checked before it serves as an index.
  // Asking for the press as well ties playback to the frame in which the button goes down.
  if (in.left_pressed && in.double_click && c.row && *c.row >= 0 && *c.row < Playlist::length(pl)) {
    // The queue's position moves first, so that it and the control name the same entry once
    // playback starts.
    Playlist::jump(pl, *c.row);
    Control::switch_(st.control, Playlist::tracks(pl)[static_cast<std::size_t>(*c.row)]);
    Control::play(st.control);
    Run_view::dirty_library_tables(st);
    return;
  }
  if (in.left_pressed) State::focus_playlist(st);
  // Refreshed for each click that does not start playback, since a click can change the selection
  // without a new press.
  Playlist::refresh_total_selected(pl);
}

void context_menu(State::state& st, std::optional<int> row) {
  Playlist::playlist& pl = st.playlist;
  State::focus_playlist(st);
  Playlist::refresh_total_selected(pl);
  // Stays empty for a click beside the rows or on a separator; the menu opens all the same.
  std::optional<std::vector<std::string>> words;
  if (row && *row >= 0 && *row < Playlist::length(pl)) {
    const Data::track& entry = *Playlist::tracks(pl)[static_cast<std::size_t>(*row)];
    if (!Data::is_separator(entry)) words = Track::split_name(Track::name(entry));
  }
  Run_view::edit_menu(st, Run_view::playlist_view(st), words, row);
}

// One undo step per drag: the snapshot taken when it starts moving; each move's own step is
// dropped. While the pointer is outside, the queue shows (and stores) its order from before.
void drag(State::state& st, const Ui::Table_result::Drag& d, const frame_input& in) {
  if (in.modifier) return;
  Playlist::playlist& pl = st.playlist;
  Table::table<track_ptr>& table = pl.table;
  State::focus_playlist(st);
  // Outward counts as outside too, so the move below is skipped in the very frame in which the
  // order from before is restored.
  bool out = d.place == Ui::place::Outside || d.place == Ui::place::Outward;
  if (Playlist::has_selection(pl)) {
    if (d.motion != Ui::motion::Unmoved) outside.cursor(st);
    if (out) outside.drag(st);
  }
  if (d.motion == Ui::motion::Moving) Table::push_undo(table);
  if (d.place == Ui::place::Inward) {
    // If dragging turned A B C into B A C, leaving the pane shows A B C through the undo, and
    // coming back brings B A C again through this redo.
    Playlist::redo(pl);
  } else if (d.place == Ui::place::Outward) {
    Playlist::undo(pl);  // which saves the order from before
  }
  // move_selected makes an undo step exactly when rows are selected and the delta is not 0.
  if (d.delta != 0 && Playlist::num_selected(pl) > 0 && !out) {
    // Both tests above must hold before the step is dropped: with nothing selected no step is
    // made, and drop_undo would remove the drag's snapshot instead.
    Playlist::move_selected(pl, d.delta);
    Table::drop_undo(table);
  }
}

void drop(State::state& st, const frame_input& in) {
  if (in.modifier) return;
  Table::table<track_ptr>& table = st.playlist.table;
  if (in.inside) {
    Table::clean_undo(table);
    return;
  }
  // Leaving the pane put the dragged order on the redo stack. It is dropped here, so that a later
  // redo does not bring back a move that ended outside.
  if (!table.redos.empty()) Table::drop_redo(table);
  outside.drop(st, Playlist::selected(st.playlist));
}

}  // namespace

// Answers of other kinds, such as a sort or a resize, change nothing.
void act(State::state& st, const Ui::table_result& result, const frame_input& in) {
  namespace R = Ui::Table_result;
  Playlist::playlist& pl = st.playlist;
  if (std::holds_alternative<R::Select>(result)) {
    State::focus_playlist(st);
    Playlist::refresh_total_selected(pl);
  } else if (const auto* c = std::get_if<R::Click>(&result)) {
    click(st, *c, in);
  } else if (const auto* m = std::get_if<R::Move>(&result)) {
    Playlist::move_selected(pl, m->delta);
  } else if (const auto* menu = std::get_if<R::Menu>(&result)) {
    context_menu(st, menu->row);
  } else if (const auto* d = std::get_if<R::Drag>(&result)) {
    drag(st, *d, in);
  } else if (std::holds_alternative<R::Drop>(result)) {
    drop(st, in);
  }
}

// =============================================================================================
// The frame

void run(State::state& st) {
  Playlist::playlist& pl = st.playlist;
  Table::table<track_ptr>& table = pl.table;
  Geometry::t& g = st.geometry;
  Api::window win = Ui::window(g.ui);

  int n = Table::length(table);
  double now = std::floor(wall_clock());
  Layout::playlist_pane(g);

  int h = Ui::dim(g.ui, Layout::playlist_area(g)).h;
  // Both limits guard small sizes: the text size is never a zero divisor, and at least one row is
  // counted.
  int rows = std::max(1, h / std::max(1, g.text_size));
  // Sized from n + 1, so the column widens one entry early: 98 entries give 2 digits, 99 give 1 +
  // log10(100) = 3.
  row_context c{now, 1 + log10(n + 1)};

  // The time column is as wide as the longest duration shown needs.
  int minute_digits = 1;
  for (int i = std::max(0, table.vscroll), end = std::min(table.vscroll + rows, n); i < end; ++i) {
    double t = Track::time(*table.entries[static_cast<std::size_t>(i)]);
    // The limits lie just under 100 and 10 minutes, so 6000 seconds reserve three minute digits
    // and 600 reserve two. Only rows in sight count, so the width can change while scrolling.
    if (t > 5999.4)
      minute_digits = std::max(minute_digits, 3);
    else if (t > 599.4)
      minute_digits = std::max(minute_digits, 2);
  }
  Api::font font = Ui::font(g.ui, g.text_size);
  // Measured with zeros in place of real numbers, so the width depends on the digit count alone
  // and is the same for all rows.
  int w_num = Api::Draw::text_width(win, font, g.text_size, std::string(static_cast<std::size_t>(c.digits), '0') + ".") + 1;
  int w_time =
      Api::Draw::text_width(win, font, g.text_size, std::string(static_cast<std::size_t>(minute_digits), '0') + ":00") + 1;
  std::vector<Ui::column> columns{
      {w_num, Ui::alignment::Right}, {-1, Ui::alignment::Left}, {w_time, Ui::alignment::Right}};

  // The updater fills records in the background: redraw now and then to show what it found.
  if (Api::Draw::frame(win) % 9 == 0) Table::dirty(table);

  Ui::table_result result =
      Layout::playlist_table(g, columns, std::nullopt, table, [&st, &c](int i) { return pp_row(st, c, i); },
                             [&st, &c](int i, int column, std::string& out) { return pp_text(st, c, i, column, out); });
  // The input is read in the same frame as the answer, so the press flags belong to the click they
  // are judged with.
  act(st, result, read_input(st));

  Run_view::external_drop_on_playlist(st);

  // True throughout each tenth second (20.0 up to 21.0, say), so lengths found in the meantime
  // enter the total without a sum in every frame.
  if (static_cast<long long>(time()) % 10 == 0) Playlist::refresh_total(pl);

  Layout::playlist_total_box(g);
  Layout::playlist_total_text(g, Ui::text_style::Regular, true, totals_line(pl.total, pl.total_selected));
}

}  // namespace Run_playlist
