// The library pane's frame: the column sizes, the browser, then the views with the counts and the
// library buttons, or a job's log with its message and OK and CANCEL; the copy key and the
// browser's divider.
#include "run_library.hpp"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "run_view.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace Run_library {

namespace {

constexpr double error_seconds = 10.0;

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <class T>
std::pair<int, int> selected_and_length(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return {Table::num_selected(t), Table::length(t)};
}

Library::scan_mode held_mode() {
  return Api::Key::is_modifier_down(Api::modifier::Shift) ? Library::scan_mode::Thorough : Library::scan_mode::Quick;
}

template <class T>
bool has_selection(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return Table::has_selection(t);
}

std::vector<std::shared_ptr<Data::track>> all_tracks(Library::library& lib) {
  std::lock_guard lock(lib.tracks.mutex);
  return lib.tracks.entries;
}

// SCAN: a selection rescans its tracks thoroughly, a search its tracks with the held mode, and a
// plain folder is scanned as a folder (or a list as a list).
void rescan_current(State::state& st) {
  Library::library& lib = st.library;
  const auto d = lib.current;
  if (!d) return;
  const auto v = d->views();
  const Library::scan_mode mode = held_mode();
  if (v->tracks.shown && has_selection(lib.tracks)) {
    Library::rescan_tracks(lib, Library::scan_mode::Thorough, Library::selected(lib));
  } else if ((v->albums.shown && has_selection(lib.albums)) || (v->artists.shown && has_selection(lib.artists))) {
    Library::rescan_tracks(lib, Library::scan_mode::Thorough, all_tracks(lib));
  } else if (!v->search.empty()) {
    Library::rescan_tracks(lib, mode, all_tracks(lib));
  } else {
    rescan_one(st, mode);
  }
}

// An enabled, unlit button answers true exactly when it was pressed.
std::optional<bool> enabled(bool avail) { return avail ? std::optional<bool>(false) : std::nullopt; }

}  // namespace

std::string sel(int selected) { return selected == 0 ? std::string() : std::to_string(selected) + "/"; }

std::string count(std::string_view name, int selected, int total) {
  return sel(selected) + std::to_string(total) + " " + std::string(name) + (total == 1 ? "" : "s");
}

std::string counts(Library::library& lib) {
  const auto [ar_sel, ar_len] = selected_and_length(lib.artists);
  const auto [al_sel, al_len] = selected_and_length(lib.albums);
  const auto [tr_sel, tr_len] = selected_and_length(lib.tracks);
  return count("artist", ar_sel, ar_len) + ", " + count("album", al_sel, al_len) + ", " + count("track", tr_sel, tr_len);
}

std::pair<std::string, bool> info_line(Library::library& lib, double now) {
  const Library::timed_error e = lib.error.load();
  if (!e.text.empty() && now - e.time < error_seconds) return {e.text, true};
  return {counts(lib), false};
}

void clamp_sizes(Geometry::t& g) {
  g.browser_width = Geometry::clamp(Geometry::browser_min(g), Geometry::browser_max(g), g.browser_width);
  g.left_width = Geometry::clamp(Geometry::left_min(g), Geometry::left_max(g), g.left_width);
  g.upper_height = Geometry::clamp(Geometry::upper_min(g), Geometry::upper_max(g), g.upper_height);
}

void run_browse_info(State::state& st) {
  const Geometry::t& g = st.geometry;
  Layout::info_pane(g);
  Layout::msg_box(g);
  const auto [text, is_error] = info_line(st.library, wall_clock());
  Layout::msg_text(g, is_error ? Ui::error_color(g.ui) : Ui::text_color(g.ui), Ui::text_style::Regular, true, text);
}

void run_log_info(State::state& st) {
  const Geometry::t& g = st.geometry;
  Layout::info_pane(g);
  Layout::msg_box(g);
  const auto l = Library::log_as<log_types>(st.library);
  Layout::msg_text(g, Ui::text_color(g.ui), Ui::text_style::Regular, true, l ? l->message.load() : std::string());
}

void run_log_buttons(State::state& st) {
  const auto l = Library::log_as<log_types>(st.library);
  if (!l) return;
  const Geometry::t& g = st.geometry;
  const bool ready = l->ready.load();
  const bool ok = Layout::log_ok_button(g, ready ? std::optional<bool>(true) : std::nullopt) != ready;
  const bool cancel = Layout::log_cancel_button(g, false);
  if (cancel) l->cancel.store(true);
  if ((ok && ready) || cancel) Log::complete(*l);
}

void run_browse_buttons(State::state& st) {
  const Geometry::t& g = st.geometry;
  Library::library& lib = st.library;
  if (Layout::insert_button(g, enabled(insert_avail(st)))) insert(st);
  if (Layout::remove_button(g, enabled(Library::current_is_root(lib) || remove_list_avail(st)))) {
    if (const auto d = lib.current) {
      if (Data::is_dir(*d)) remove(st);
      else if (Data::is_playlist(*d) || Data::is_viewlist(*d)) remove_list(st);
    }
  }
  if (Layout::create_button(g, enabled(create_playlist_avail(st)))) create_playlist(st);
  if (Layout::view_button(g, enabled(create_viewlist_avail(st)))) create_viewlist(st);
  if (Layout::rescan_button(g, enabled(rescan_one_avail(st)))) rescan_current(st);
}

void run(State::state& st) {
  Geometry::t& g = st.geometry;
  Library::library& lib = st.library;
  clamp_sizes(g);
  Library::refresh_after_rescan(lib);
  run_browser(st);
  if (!lib.log) {
    run_browse_info(st);
    run_browse_buttons(st);
    run_views(st);
  } else {
    run_log(st);
    run_log_info(st);
    run_log_buttons(st);
  }

  bool tracks_shown = false;
  {
    std::lock_guard lock(lib.tracks.mutex);
    tracks_shown = Table::length(lib.tracks) > 0;
  }
  const bool copy_active = tracks_shown && (lib.browser.focus || lib.artists.focus || lib.albums.focus);
  if (Ui::key(g.ui, Layout::key_copy, copy_active))
    Api::Clipboard::write(Ui::window(g.ui), Track::to_m3u(all_tracks(lib)));

  g.browser_width = Layout::browser_divider(g, g.browser_width, Geometry::browser_min(g), Geometry::browser_max(g));
}

// ---------------------------------------------------------------------------------------------
// Drags onto the browser

namespace {

using dir_ptr = std::shared_ptr<Data::dir>;

// The browser row under the pointer and its folder; none outside the tree, below the last row
// or while the browser is not drawn (the library hidden, or the file selector over it).
std::optional<std::pair<int, dir_ptr>> row_under_pointer(State::state& st) {
  const Geometry::t& g = st.geometry;
  Library::library& lib = st.library;
  if (!Run_view::browser_drawn(st)) return std::nullopt;
  const auto at = Layout::browser_mouse(g, lib.browser);
  if (!at || !at->first) return std::nullopt;
  std::lock_guard lock(lib.browser.mutex);
  const int i = *at->first;
  if (i < 0 || i >= Table::length(lib.browser)) return std::nullopt;
  return std::pair{i, lib.browser.entries[static_cast<std::size_t>(i)]};
}

// The marker is drawn when the frame ends, over every pane.
void mark_row(State::state& st, Ui::focus_side side) {
  const Geometry::t* g = &st.geometry;
  Table::table<dir_ptr>* browser = &st.library.browser;
  Ui::delay(st.geometry.ui, [g, browser, side] { Layout::browser_drag(*g, side, *browser); });
}

std::optional<int> selected_browser_row(Library::library& lib) {
  std::lock_guard lock(lib.browser.mutex);
  return Library::selected_dir(lib);
}

}  // namespace

std::string append_to_playlist(std::string_view text, const std::vector<std::shared_ptr<Data::track>>& tracks) {
  std::string entries = Track::to_m3u(tracks);
  if (text.empty()) return entries;
  // The header is the file's business; only the entries are added.
  constexpr std::string_view header = "#EXTM3U\n";
  if (std::string_view(entries).starts_with(header)) entries.erase(0, header.size());
  const std::size_t lf = text.find('\n');
  const bool crlf = lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r';
  std::string out(text);
  if (out.back() != '\n') out += crlf ? "\r\n" : "\n";
  if (!crlf) return out + entries;
  for (char c : entries) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void drag_on_browser(State::state& st) {
  const auto row = row_under_pointer(st);
  if (row && Data::is_playlist(*row->second)) mark_row(st, Ui::focus_side::Inside);
}

void drop_on_browser(State::state& st, const std::vector<std::shared_ptr<Data::track>>& tracks) {
  Library::library& lib = st.library;
  const auto row = row_under_pointer(st);
  if (!row || !Data::is_playlist(*row->second)) return;
  const auto& [i, d] = *row;
  const std::string& path = d->path.str();
  if (!tracks.empty()) {
    // Appended to the text as it is, and the whole file replaced at once: a rewrite of the parsed
    // entries would lose the comments and titles it does not keep, a failure midway the playlist.
    namespace File = Audio_file::File;
    try {
      const std::string text = File::load(File::Mode::Bin, path);
      if (std::exception_ptr late = File::save_safe(File::Mode::Bin, path, append_to_playlist(text, tracks)))
        Storage::log_exn("file", late, "modifying playlist " + path);
    } catch (const std::exception& e) {
      Storage::log_exn("file", e, "modifying playlist " + path);
    }
  }
  if (selected_browser_row(lib) != i) return;
  Library::deselect_dir(lib);
  Library::select_dir(lib, i);
  Library::refresh_artists_albums_tracks(lib);
}

void browser_row_drag(State::state& st, const Ui::table_result& r) {
  namespace R = Ui::Table_result;
  const auto* drag = std::get_if<R::Drag>(&r);
  const bool drop = std::holds_alternative<R::Drop>(r);
  if ((!drag && !drop) || !Api::Key::are_modifiers_down({})) return;
  Library::library& lib = st.library;
  const std::optional<int> s = selected_browser_row(lib);
  dir_ptr dragged;
  if (s) {
    std::lock_guard lock(lib.browser.mutex);
    if (*s < Table::length(lib.browser)) dragged = lib.browser.entries[static_cast<std::size_t>(*s)];
  }
  if (!dragged) return;
  const auto target = row_under_pointer(st);
  const bool other = target && target->first != *s;
  const bool siblings = other && target->second->parent == dragged->parent;
  if (drag) {
    if (Library::length(lib) > 0) {
      if (drag->motion != Ui::motion::Unmoved) Run_view::set_drop_cursor(st);
      Run_view::drag_on_playlist(st);
    }
    if (!other) return;
    if (siblings) {
      Api::Mouse::set_cursor(Ui::window(st.geometry.ui), Api::cursor::Point);
      mark_row(st, Ui::focus_side::Above);
    } else {
      drag_on_browser(st);
    }
    return;
  }
  const std::vector<std::shared_ptr<Data::track>> tracks = all_tracks(lib);
  Run_view::drop_on_playlist(st, tracks);
  if (!other) return;
  if (!siblings) {
    drop_on_browser(st, tracks);
    return;
  }
  const dir_ptr parent = Library::find_parent(lib, *dragged);
  if (!parent) return;
  try {
    const int from = Library::find_parent_pos(lib, *dragged);
    int to = Library::find_parent_pos(lib, *target->second);
    // Removing the dragged folder first shifts the later ones up: it lands above the target.
    if (to > from) --to;
    // False when a scan replaced the children since: nothing moves.
    Library::move_dir(lib, *parent, from, to);
  } catch (const std::invalid_argument&) {
    // A scan replaced a record of the rows since they were built: nothing to move.
  }
}

}  // namespace Run_library
