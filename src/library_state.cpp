// The "library" section of "state.conf": the browser's scroll and current folder, the cover
// switch and the default pane settings of each kind of folder; and the longer record of
// internal fields that goes to the error log when an invariant check fails. Main thread.
#include <algorithm>

#include "library.hpp"

namespace Library {

namespace TP = Text::Print;
namespace TR = Text::Parse;

namespace {

Text::fields state_fields(library& lib) {
  std::optional<std::string> current;
  if (lib.current) current = lib.current->path;
  return {
      {"browser_scroll", TP::int_(lib.browser.vscroll)},
      {"browser_current", TP::option(TP::string, current)},
      {"lib_cover", TP::bool_(lib.covers_active)},
      {"views_dir_default", Print::views(true, *lib.views_dir_default.load())},
      {"views_album_default", Print::views(true, *lib.views_album_default.load())},
      {"views_playlist_default", Print::views(true, *lib.views_playlist_default.load())},
  };
}

}  // namespace

Text::value print_state(library& lib) { return TP::record(state_fields(lib)); }

Text::value print_intern(library& lib) {
  Text::fields f = state_fields(lib);
  const auto& rows = lib.browser.entries;
  // Written when an invariant failed: a selection outside the rows must not stop the dump.
  auto selected_row = [&rows](int i) {
    const bool inside = i >= 0 && static_cast<std::size_t>(i) < rows.size();
    return TP::tuple({TP::int_(i), TP::string(inside ? rows[static_cast<std::size_t>(i)]->name()
                                                     : std::string())});
  };
  f.emplace_back("browser_pos", TP::option(TP::int_, lib.browser.pos));
  f.emplace_back("browser_length", TP::int_(Table::length(lib.browser)));
  f.emplace_back("browser_selected", TP::option(selected_row, Table::first_selected(lib.browser)));
  {
    std::lock_guard lock(lib.tracks.mutex);
    f.emplace_back("tracks_pos", TP::option(TP::int_, lib.tracks.pos));
    f.emplace_back("tracks_vscroll", TP::int_(lib.tracks.vscroll));
    f.emplace_back("tracks_hscroll", TP::int_(lib.tracks.hscroll));
    f.emplace_back("tracks_length", TP::int_(Table::length(lib.tracks)));
  }
  f.emplace_back("root_length", TP::int_(static_cast<std::int64_t>(root(lib)->children()->size())));
  const timed_error e = lib.error.load();
  f.emplace_back("lib_error", TP::string(e.text));
  f.emplace_back("lib_error_time", TP::float_(e.time));
  return TP::record(std::move(f));
}

std::function<void(const Text::value&)> parse_state(library& lib) {
  return [&lib](const Text::value& value) {
    TR::record(
        [&lib](const Text::fields& r) {
          // The scroll and the current folder apply to the rows the loaded folds give.
          refresh_browser(lib);
          if (const Text::value* v = TR::find(r, "browser_scroll")) {
            const int last = std::max(0, length_browser(lib) - 1);
            Table::set_vscroll(lib.browser, TR::num<int>(0, last, *v), 1, 4);
          }
          auto read_views = [&r](std::string_view key, shared_ptr_cell<views>& into) {
            if (const Text::value* v = TR::find(r, key))
              into = TR::record([](const Text::fields& f) { return Parse::views(f); }, *v);
          };
          read_views("views_dir_default", lib.views_dir_default);
          read_views("views_album_default", lib.views_album_default);
          read_views("views_playlist_default", lib.views_playlist_default);
          if (const Text::value* v = TR::find(r, "browser_current")) {
            // A stored null reads as the text "null", which no row has: none current.
            const std::string path = TR::string(*v);
            deselect_dir(lib);
            const auto& rows = lib.browser.entries;
            for (std::size_t i = 0; i < rows.size(); ++i)
              if (rows[i]->path == path) {
                select_dir(lib, static_cast<int>(i));
                break;
              }
          }
          TR::update(r, "lib_cover", lib.covers_active, TR::bool_);
          refresh_artists_albums_tracks(lib, true);
        },
        value);
  };
}

}  // namespace Library
