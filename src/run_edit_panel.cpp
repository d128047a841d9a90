// The edit pane's buttons and the view commands' shortcuts, run once a frame on the view that
// has the keyboard focus. Nothing is kept between frames.
#include <mutex>

#include "layout.hpp"
#include "run_view.hpp"

namespace Run_view {

namespace {
// The library's tables are refilled by its refresher thread, so their flags are read locked.
template <class T>
bool focused(Table::table<T>& t) {
  std::lock_guard lock(t.mutex);
  return t.focus;
}
}  // namespace

panel panel_of(State::state& st) {
  Library::library& lib = st.library;
  panel p{st, false, false, false, false, false, {}};
  p.queue_focus = focused(Playlist::table(st.playlist));
  p.library_focus = focused(lib.tracks) || focused(lib.albums) || focused(lib.artists) || focused(lib.browser);
  if (lib.current) {
    const std::shared_ptr<Library::views> views = lib.current->views();
    p.tracks_shown = views && views->tracks.shown.has_value();
  }
  p.active = p.queue_focus || (p.library_focus && p.tracks_shown);
  p.v = p.queue_focus ? playlist_view(st) : tracks_view(st);
  p.none_selected = p.v.num_selected() == 0;
  return p;
}

std::optional<bool> active_if(const std::function<bool(State::state&, const view&)>& pred, const panel& p) {
  if (p.active && pred(p.st, p.v)) return false;
  return std::nullopt;
}

void run_edit_panel(State::state& st) {
  const Geometry::t& g = st.geometry;
  Layout::edit_pane(g);
  const panel p = panel_of(st);
  const view& v = p.v;
  const bool all = p.none_selected;
  // A hidden control (Shift-click or key) is tested first, every frame, so that it takes its
  // input: its Shift-click is used up and never reaches the button under it. It acts when it
  // fired and its condition holds, in its place in the order below.
  auto pred = [&](auto f) { return active_if(f, p); };
  const bool dedupe_fired = Layout::dedupe_button(g);
  const bool redo_fired = Layout::redo_button(g);
  const bool tag_add_fired = Layout::tag_add_button(g);
  const bool save_view_fired = Layout::save_view_button(g);

  if (Layout::sep_button(g, pred(separator_avail))) {
    const std::optional<int> first = v.first_selected();
    separator(st, v, first.value_or(0));
  }
  if (Layout::del_button(g, pred(remove_avail))) remove(st, v);
  if (Layout::del_button_alt(g) && p.active && remove_avail(st, v)) remove(st, v);
  if (Layout::crop_button(g, pred(crop_avail))) crop(st, v);
  if (Layout::wipe_button(g, pred([all](State::state& s, const view& w) { return wipe_avail(all, s, w); }))) wipe(all, st, v);
  if (dedupe_fired && p.active && dedupe_avail(all, st, v)) dedupe(all, st, v);
  if (Layout::undo_button(g, pred(undo_avail))) undo(st, v);
  if (redo_fired && p.active && redo_avail(st, v)) redo(st, v);
  if (Layout::cut_key(g) && p.active && cut_avail(st, v)) cut(st, v);
  if (Layout::copy_key(g) && (p.active || p.library_focus) && v.num_selected() > 0) copy(st, v);
  if (Layout::paste_key(g) && p.active && paste_avail(st, v)) paste(st, v);
  if (Layout::tag_button(g, pred(tag_avail))) tag(st, subject_tracks(v).tracks(), false);
  if (tag_add_fired && p.active && tag_avail(st, v)) tag(st, subject_tracks(v).tracks(), true);
  if (Layout::load_button(g, pred(load_avail))) load(st, v);
  if (Layout::save_button(g, pred(save_avail))) save(st, v);
  if (save_view_fired && p.library_focus && save_view_avail(st)) save_view(st);
  if (Layout::queue_key(g) && p.library_focus && v.length() > 0) queue(st, v, subject_tracks(v).tracks());
  if (Layout::focus_next_key(g)) State::focus_next(st);
  if (Layout::focus_prev_key(g)) State::focus_prev(st);
}

}  // namespace Run_view
