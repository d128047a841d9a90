// The tracks pane as the editor of the current playlist: the pane's accessors, the edits with
// their undo and redo, writing the playlist file, and the query text of a new viewlist.
//
// An edit brings the rows into position order (normal form), edits them there through the
// table, numbers the positions 0 … n-1 again, installs the rows as the folder's entry list and
// writes the file under `tree_lock`, then returns the rows to the view's order.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "file.hpp"
#include "library.hpp"
#include "storage.hpp"
#include "track.hpp"

namespace Library {

namespace File = Audio_file::File;
namespace M3u = Audio_file::M3u;

using rows_t = std::vector<track_ptr>;

// =============================================================================================
// Accessors

namespace {

template <class F>
auto with_tracks(library& lib, F&& f) {
  std::lock_guard lock(lib.tracks.mutex);
  return f(lib.tracks);
}

}  // namespace

int length(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::length(t); });
}
std::vector<track_ptr> tracks(library& lib) {
  return with_tracks(lib, [](auto& t) { return t.entries; });
}
Table::table<track_ptr>& table(library& lib) { return lib.tracks; }
bool has_selection(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::has_selection(t); });
}
int num_selected(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::num_selected(t); });
}
std::optional<int> first_selected(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::first_selected(t); });
}
std::optional<int> last_selected(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::last_selected(t); });
}
bool is_selected(library& lib, int row) {
  return with_tracks(lib, [row](auto& t) { return Table::is_selected(t, row); });
}
std::vector<track_ptr> selected(library& lib) {
  return with_tracks(lib, [](auto& t) { return Table::selected(t); });
}
void select_all(library& lib) {
  with_tracks(lib, [](auto& t) { Table::select_all(t); });
}
void deselect_all(library& lib) {
  with_tracks(lib, [](auto& t) { Table::deselect_all(t); });
}
void select_invert(library& lib) {
  with_tracks(lib, [](auto& t) { Table::select_invert(t); });
}
void select(library& lib, int from, int to) {
  with_tracks(lib, [=](auto& t) { Table::select(t, from, to); });
}
void deselect(library& lib, int from, int to) {
  with_tracks(lib, [=](auto& t) { Table::deselect(t, from, to); });
}

// =============================================================================================
// Normal form

bool narrowed(library& lib) {
  auto selects = [](auto& t) {
    std::lock_guard lock(t.mutex);
    return Table::has_selection(t) || Table::num_selected(t) > 0;
  };
  return selects(lib.artists) || selects(lib.albums);
}

bool compare_pos(const track_ptr& a, const track_ptr& b) { return a->pos.load() < b->pos.load(); }

namespace {

Data::sorting tracks_sort_of(library& lib) {
  std::shared_ptr<views> v = lib.current->views();
  if (!v) v = make_views_for(lib, lib.current->path.str());
  return v->tracks.sort;
}

// Reorders the rows in place, keeping the selection by key.
template <class F>
void reorder_rows(library& lib, F&& how) {
  const track_key_function key = track_key(lib);
  with_tracks(lib, [&](auto& t) {
    rows_t saved = Table::save_selection(t);
    how(t.entries);
    Table::dirty(t);
    Table::restore_selection(t, saved, key);
  });
}

void sort_by_pos(rows_t& rows) {
  if (!std::is_sorted(rows.begin(), rows.end(), compare_pos))
    std::stable_sort(rows.begin(), rows.end(), compare_pos);
}

// Lifts the artist and album narrowing.
void widen(library& lib) {
  if (!narrowed(lib)) return;
  auto clear = [](auto& t) {
    std::lock_guard lock(t.mutex);
    Table::reset_selected(t, {});
    Table::deselect_all(t);
  };
  clear(lib.artists);
  clear(lib.albums);
  refresh_artists_albums_tracks_sync(lib);
}

}  // namespace

restore_token normalize_playlist(library& lib) {
  widen(lib);
  const Data::sorting s = tracks_sort_of(lib);
  if (s.empty() || s.front().first != Data::attr::Pos) {
    reorder_rows(lib, sort_by_pos);
    return restore_token::Other;
  }
  if (s.front().second == Data::order::Asc) {
    // A view sorted by position is in normal form already; a stray order is mended.
    reorder_rows(lib, sort_by_pos);
    return restore_token::Ascending;
  }
  reorder_rows(lib, [](rows_t& rows) {
    array_rev(rows);
    sort_by_pos(rows);
  });
  return restore_token::Descending;
}

void restore_playlist(library& lib, restore_token token) {
  switch (token) {
    case restore_token::Ascending:
      return;
    case restore_token::Descending:
      reorder_rows(lib, [](rows_t& rows) { array_rev(rows); });
      return;
    case restore_token::Other:
      reorder_tracks(lib);
      return;
  }
}

// =============================================================================================
// Writing the playlist

namespace {

void require_playlist(const library& lib, const char* who) {
  if (!current_is_playlist(lib))
    throw std::logic_error(std::string("Library.") + who + ": the current folder is no playlist");
}

// Position := row index; the rows are in normal form.
void renumber(library& lib) {
  with_tracks(lib, [](auto& t) {
    for (std::size_t i = 0; i < t.entries.size(); ++i) t.entries[i]->pos = static_cast<int>(i);
    Table::dirty(t);
  });
}

// The rows become the folder's entry list and are written to its file, both under tree_lock,
// so that a playlist scan either stored its entries before or reads the file written here.
// "library.bin" keeps no playlist entries: it is not marked changed.
void install_and_write(library& lib, rows_t rows) {
  sort_by_pos(rows);
  std::vector<std::string> left_out;
  const std::string text = Track::m3u_text(rows, left_out);
  const std::shared_ptr<Data::dir> folder = lib.current;
  const std::string& path = folder->path.str();
  const std::string context = "writing playlist " + path;
  for (const std::string& p : left_out)
    Storage::log(context + ": entry left out, its path holds a line break: " +
                 M3u::writable_title(p));
  bool failed = false;
  const Data::track_array installed = std::make_shared<const rows_t>(std::move(rows));
  with_tracks(lib, [&](auto&) { lib.tracks_guard.made_from = installed; });
  {
    std::lock_guard lock(lib.tree_lock);
    folder->set_tracks(installed);
    try {
      // The new content has its name already; a failing folder sync is only reported.
      if (std::exception_ptr late = File::save_safe(File::Mode::Bin, path, text))
        Storage::log_exn("file", late, context);
      note_playlist_file(lib, path);
    } catch (const std::exception& e) {
      Storage::log_exn("file", e, context);
      failed = true;
    }
  }
  // A failure the user does not see would let them believe the playlist is kept.
  if (failed) error(lib, "Cannot write playlist " + path);
}

void commit(library& lib) { install_and_write(lib, tracks(lib)); }

// Whether the rows hold every entry of the playlist: a search text may hide entries, and
// writing the rows then would drop them from the file. While a reread of the file is queued
// (after a drop on its row or a job's rewrite), the file holds entries the rows do not yet; once
// it has run, until the panes are filled again, the rows are those of the list it replaced (as
// many as the new entries when a job rewrote paths).
bool whole(library& lib) {
  const Data::track_array entries = lib.current->tracks();
  const bool current_rows = with_tracks(lib, [&](auto& t) {
    return static_cast<std::size_t>(Table::length(t)) == entries->size() &&
           lib.tracks_guard.made_from.lock() == entries;
  });
  return current_rows && !reread_pending(lib, lib.current->path.str());
}

void refuse(library& lib) {
  std::shared_ptr<views> v = lib.current->views();
  if (v && !v->search.empty() && !reread_pending(lib, lib.current->path.str()))
    error(lib, "Clear the search to edit playlist " + lib.current->path);
  else
    error(lib, "Playlist " + lib.current->path + " is still being read; try again");
}

// What an edit that updates the panes in place of refilling them needs of the state before it.
struct before_edit {
  Data::track_array entries;  // the playlist's entry list
  rows_t view;                // the tracks pane's rows, in the view's order
  Data::sorting sort;         // the view's sort list
  bool sorted = false;        // whether the rows are in the order of that list
};

// Normalises; when the rows do not hold the whole playlist they go back to the view's order,
// the user is told, and the edit stops.
std::optional<restore_token> begin(library& lib, before_edit* before = nullptr) {
  if (before) {
    widen(lib);
    before->entries = lib.current->tracks();
    before->sort = tracks_sort_of(lib);
    with_tracks(lib, [&](auto& t) {
      before->view = t.entries;
      before->sorted = lib.tracks_guard.sort == before->sort;
    });
  }
  restore_token token = normalize_playlist(lib);
  // Another program changed the file since it was read or written here: writing the rows would
  // drop its change, so the file is read again instead and the edit is not made.
  if (const std::string& path = lib.current->path.str(); whole(lib) && playlist_file_changed(lib, path)) {
    restore_playlist(lib, token);
    rescan_playlist(lib, scan_mode::Quick, lib.current);
    error(lib, "Playlist " + path + " was changed by another program: read again, the edit is not made");
    return std::nullopt;
  }
  if (whole(lib)) return token;
  restore_playlist(lib, token);
  refuse(lib);
  return std::nullopt;
}

// Copy of the library's record for a file the library holds, else of the given track; metadata
// that the library did not read itself is "predet".
track_ptr new_entry(const library& lib, const track_ptr& given, int pos) {
  track_ptr entry;
  if (track_ptr own = find_track(lib, given->path)) {
    entry = std::make_shared<Data::track>(*own);
  } else {
    entry = std::make_shared<Data::track>(*given);
    if (!Data::is_separator(*entry) && entry->status == Data::status::Det)
      entry->status = Data::status::Predet;
  }
  entry->pos = pos;
  return entry;
}

using gate_lock = std::lock_guard<std::mutex>;

// -------------------------------------------------------------------------------------------
// Updating the panes after an edit
//
// An edit changes few entries of a long playlist; refilling the three panes runs the query over
// all of them and sorts every pane. In place of that, when the panes show the whole entry list
// as it was before the edit (no search, no narrowing) and the entries kept are in the same
// order as before, the tracks pane keeps its rows and order with the new rows put where the
// sort puts them, the albums pane rebuilds only the albums whose tracks came or went, and the
// artists pane is counted again without album rows, from what each entry counts under as
// lib.edit_artists keeps it between edits. The result is the refill's.

bool depends_on_position(const Data::sorting& s) {
  return std::any_of(s.begin(), s.end(), [](const auto& e) { return e.first == Data::attr::Pos; });
}

// The entries' places in their list, by record address. Every edit indexes the whole playlist:
// an open-addressed table of a power-of-two size, with no node per entry.
class entry_index {
 public:
  static constexpr std::size_t npos = SIZE_MAX;
  // False when an entry occurs twice.
  bool build(const rows_t& entries) {
    std::size_t slots = 16;
    while (slots < entries.size() * 2) slots *= 2;
    slots_.assign(slots, {nullptr, 0});
    mask_ = slots - 1;
    size_ = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t at = home(entries[i].get());
      while (slots_[at].first) {
        if (slots_[at].first == entries[i].get()) return false;
        at = (at + 1) & mask_;
      }
      slots_[at] = {entries[i].get(), i};
    }
    return true;
  }
  std::size_t find(const Data::track* t) const {
    for (std::size_t at = home(t); slots_[at].first; at = (at + 1) & mask_)
      if (slots_[at].first == t) return slots_[at].second;
    return npos;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t home(const Data::track* t) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(t) >> 4) *
                                    0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  std::vector<std::pair<const Data::track*, std::size_t>> slots_;
  std::size_t mask_ = 0, size_ = 0;
};

// The entries that came and went; false when an entry occurs twice or the kept ones changed
// their order (a move, a reverse, an undo of one): their places in the panes may change.
bool entries_changed(const rows_t& before, const entry_index& index, const rows_t& after,
                     rows_t& added, rows_t& removed) {
  std::vector<char> kept(before.size(), 0);
  std::unordered_set<const Data::track*> fresh;
  std::size_t next = 0;
  for (const track_ptr& t : after) {
    const std::size_t at = index.find(t.get());
    if (at == entry_index::npos) {
      if (!fresh.insert(t.get()).second) return false;
      added.push_back(t);
    } else {
      if (at < next) return false;
      kept[at] = 1;
      next = at + 1;
    }
  }
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!kept[i]) removed.push_back(before[i]);
  return true;
}

// Whether the rows are the indexed entries in some order, each once.
bool same_entries(const rows_t& rows, const entry_index& index) {
  if (rows.size() != index.size()) return false;
  std::vector<char> seen(rows.size(), 0);
  for (const track_ptr& t : rows) {
    const std::size_t at = index.find(t.get());
    if (at == entry_index::npos || seen[at]) return false;
    seen[at] = 1;
  }
  return true;
}

rows_t without(const rows_t& rows, const rows_t& gone) {
  if (gone.empty()) return rows;
  std::unordered_set<const Data::track*> drop;
  for (const track_ptr& t : gone) drop.insert(t.get());
  rows_t out;
  out.reserve(rows.size());
  for (const track_ptr& t : rows)
    if (!drop.contains(t.get())) out.push_back(t);
  return out;
}

// The album artist and title as album keys hold them, into `out`: a quick test before the
// whole key is made.
const std::string& album_names(const Data::meta_ptr& m, std::string& out) {
  auto add = [&out](const std::string& text) {
    if (text.empty()) out += Data::unknown_name;
    else out += text;
  };
  static const std::string none;
  out.clear();
  add(m ? m->aartist : none);
  out += '\0';
  add(m ? m->album : none);
  return out;
}

// The albums pane after the change: the rows of albums untouched by it are kept, those of
// albums that gained or lost tracks are made again from all their tracks now.
// `shown` are the entries that the panes count and `album_of` their album numbers by
// lib.edit_artists.
std::optional<std::vector<std::shared_ptr<Data::album>>> albums_after(
    library& lib, const Data::sorting& s, std::vector<std::shared_ptr<Data::album>> rows,
    const rows_t& shown, const std::vector<std::uint32_t>& album_of, const rows_t& added,
    const rows_t& removed) {
  Query::AlbumSet touched;
  std::unordered_set<std::uint32_t> touched_numbers;
  std::unordered_set<std::string> names;
  std::string buffer;
  for (const rows_t* list : {&added, &removed})
    for (const track_ptr& t : *list)
      if (!Data::is_separator(*t)) {
        touched.insert(Query::track_album_key(*t));
        touched_numbers.insert(lib.edit_artists.album(t));
        names.insert(album_names(t->meta(), buffer));
      }
  if (touched.empty()) return rows;
  std::vector<std::shared_ptr<Data::album>> kept;
  kept.reserve(rows.size());
  for (std::shared_ptr<Data::album>& a : rows)
    if (!names.contains(album_names(a->meta, buffer)) || !touched.contains(Query::album_key(*a)))
      kept.push_back(std::move(a));
  auto members = std::make_shared<rows_t>();
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (touched_numbers.contains(album_of[i])) members->push_back(shown[i]);
  // The query walks a folder: one of the touched albums' tracks, in the playlist's order.
  const std::shared_ptr<Data::dir> holder = Data::make_dir(lib.current->path, "", 0, nullptr);
  holder->set_tracks(std::move(members));
  Query::exec_result made = Query::exec(
      Query::true_query, [](const Data::track&) { return Query::want{false, true, false}; },
      *holder);
  if (!merge_sorted(s, kept, std::move(made.albums))) return std::nullopt;
  return kept;
}

// After the change has been written: the panes as a refill would make them. The tracks pane
// gets its rows in the view's order — through a fill like the refill's when `fill_tracks`,
// else re-sorted in place like reorder_tracks. False, with nothing changed, when a case is not
// handled here: the caller refills.
bool update_panes(library& lib, restore_token token, const before_edit& before,
                  bool fill_tracks) {
  const pane_source source = capture_panes(lib);
  if (!before.entries || source.query || !source.folder || !source.folder->error().empty())
    return false;
  std::vector<std::shared_ptr<Data::album>> old_albums;
  if (auto rows = albums_filled_from(lib, before.entries)) old_albums = std::move(*rows);
  else return false;
  const Data::track_array now = lib.current->tracks();
  entry_index index;
  rows_t added, removed;
  if (!index.build(*before.entries) ||
      !entries_changed(*before.entries, index, *now, added, removed))
    return false;

  // The tracks pane in the view's order.
  std::optional<rows_t> view;
  if (token == restore_token::Other && !before.sort.empty()) {
    if (!before.sorted || depends_on_position(before.sort) ||
        !same_entries(before.view, index))
      return false;
    rows_t rows = without(before.view, removed);
    if (!merge_sorted(before.sort, rows, added)) return false;
    view = std::move(rows);
  }

  rows_t shown;  // what the artists and albums panes count
  shown.reserve(now->size());
  for (const track_ptr& t : *now)
    if (!Data::is_separator(*t)) shown.push_back(t);
  std::vector<std::uint32_t> album_of;
  std::vector<Data::artist> artists = lib.edit_artists.rows(shown, &album_of);
  std::optional<std::vector<std::shared_ptr<Data::album>>> albums = albums_after(
      lib, source.albums_sort, std::move(old_albums), shown, album_of, added, removed);
  if (!albums) return false;
  sort(source.artists_sort, artists);

  // From here on the update cannot fail.
  if (view) {
    if (!fill_tracks) {
      const track_key_function key = track_key(lib);
      with_tracks(lib, [&](auto& t) {
        lib.tracks_guard.sort = before.sort;
        rows_t saved = Table::save_selection(t);
        t.entries = std::move(*view);
        Table::dirty(t);
        Table::restore_selection(t, saved, key);
      });
      view.reset();
    }
  } else {
    restore_playlist(lib, token);
    if (fill_tracks) view = tracks(lib);
  }
  fill_panes(lib, source, pane_rows{std::move(artists), std::move(albums), std::move(view)}, now);
  return true;
}

bool insert_gated(library& lib, int row, const std::vector<track_ptr>& given) {
  if (given.empty()) return false;
  const long long anchor = with_tracks(lib, [row](auto& t) -> long long {
    Table::deselect_all(t);
    if (row >= 0 && row < Table::length(t)) return t.entries[static_cast<std::size_t>(row)]->pos;
    return LLONG_MAX / 2;
  });
  before_edit before;
  const std::optional<restore_token> token = begin(lib, &before);
  if (!token) return false;
  const bool descending = *token == restore_token::Descending;
  const int n = static_cast<int>(given.size());
  const int m = length(lib);
  const int p = static_cast<int>(std::clamp<long long>(anchor + (descending ? 1 : 0), 0, m));
  // In position order, so that a descending view shows them in the given order.
  rows_t fresh(given.size());
  for (int i = 0; i < n; ++i) {
    const int offset = descending ? n - 1 - i : i;
    fresh[static_cast<std::size_t>(offset)] =
        new_entry(lib, given[static_cast<std::size_t>(i)], p + offset);
  }
  with_tracks(lib, [&](auto& t) {
    Table::deselect_all(t);
    for (int k = p; k < m; ++k) t.entries[static_cast<std::size_t>(k)]->pos += n;
    Table::insert(t, p, std::move(fresh));
    Table::select(t, p, p + n - 1);
  });
  commit(lib);
  if (update_panes(lib, *token, before, true)) return true;
  // The refill sorts the rows by the view itself: sorting them here first would be wasted.
  if (*token != restore_token::Other) restore_playlist(lib, *token);
  refresh_artists_albums_tracks_sync(lib);
  return true;
}

bool remove_all_gated(library& lib) {
  if (length(lib) == 0) return false;
  const std::optional<restore_token> token = begin(lib);
  if (!token) return false;
  with_tracks(lib, [](auto& t) { Table::remove_all(t); });
  install_and_write(lib, {});
  return true;
}

// After a change of the rows in normal form: positions, entry list and file, view order.
void finish(library& lib, restore_token token) {
  renumber(lib);
  commit(lib);
  restore_playlist(lib, token);
}

// finish, with the artists and albums panes brought up to date as well.
void finish_and_update(library& lib, restore_token token, const before_edit& before) {
  renumber(lib);
  commit(lib);
  if (update_panes(lib, token, before, false)) return;
  restore_playlist(lib, token);
  refresh_artists_albums_sync(lib);
}

// Normalises, runs `change` on the table (true: it changed the rows), then finishes; with
// `panes`, also the artists and albums panes.
template <class Change>
void edit_rows(library& lib, Change&& change, bool panes = false) {
  before_edit before;
  const std::optional<restore_token> token = begin(lib, panes ? &before : nullptr);
  if (!token) return;
  if (!with_tracks(lib, change)) {
    restore_playlist(lib, *token);
    return;
  }
  if (panes) finish_and_update(lib, *token, before);
  else finish(lib, *token);
}

}  // namespace

void save_playlist(library& lib) {
  require_playlist(lib, "save_playlist");
  gate_lock gate(lib.edit_gate);
  const std::optional<restore_token> token = begin(lib);
  if (!token) return;
  commit(lib);
  restore_playlist(lib, *token);
}

// =============================================================================================
// Edits

void insert(library& lib, int row, const std::vector<track_ptr>& given) {
  require_playlist(lib, "insert");
  gate_lock gate(lib.edit_gate);
  insert_gated(lib, row, given);
}

void remove_all(library& lib) {
  require_playlist(lib, "remove_all");
  gate_lock gate(lib.edit_gate);
  remove_all_gated(lib);
}

void remove_if(const row_flags& test, library& lib) {
  require_playlist(lib, "remove_if");
  gate_lock gate(lib.edit_gate);
  auto flags_of = [&test](auto& t) { return test(t.entries, t.selected); };
  auto count = [](const std::vector<char>& flags) {
    return static_cast<int>(std::count(flags.begin(), flags.end(), 1));
  };
  if (count(with_tracks(lib, flags_of)) == 0) return;
  before_edit before;
  const std::optional<restore_token> token = begin(lib, &before);
  if (!token) return;
  // Lifting the narrowing may have brought more qualifying rows: count them here.
  const bool removed = with_tracks(lib, [&](auto& t) {
    const std::vector<char> flags = flags_of(t);
    const int n = count(flags);
    Table::remove_if([&flags](int i) { return flags.at(static_cast<std::size_t>(i)) == 1; }, t, n);
    return n > 0;
  });
  if (!removed) {
    restore_playlist(lib, *token);
    return;
  }
  finish_and_update(lib, *token, before);
}

namespace {

row_flags flag_rows(std::function<bool(const track_ptr& t, bool selected)> test) {
  return [test = std::move(test)](const rows_t& rows, const Table::IntSet& selected) {
    std::vector<char> flags(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      flags[i] = test(rows[i], selected.contains(static_cast<int>(i))) ? 1 : 0;
    return flags;
  };
}

}  // namespace

void remove_selected(library& lib) {
  remove_if(flag_rows([](const track_ptr&, bool selected) { return selected; }), lib);
}

void remove_unselected(library& lib) {
  remove_if(flag_rows([](const track_ptr&, bool selected) { return !selected; }), lib);
}

void remove_invalid(library& lib, bool all) {
  remove_if(flag_rows([all](const track_ptr& t, bool selected) {
              return (all || selected) && Data::is_invalid(*t);
            }),
            lib);
}

void remove_duplicates(library& lib, bool all) {
  // A fresh set for every evaluation: the test runs on the rows as shown, then in file order.
  remove_if(
      [all](const rows_t& rows, const Table::IntSet& selected) {
        std::set<std::string> seen;
        return flag_rows([&](const track_ptr& t, bool sel) {
          return (all || sel) && !seen.insert(t->path.str()).second;
        })(rows, selected);
      },
      lib);
}

void replace_all(library& lib, const std::vector<track_ptr>& given) {
  require_playlist(lib, "replace_all");
  gate_lock gate(lib.edit_gate);
  // Nothing to put in (a playlist file without entries was loaded): the entries stay, as the
  // queue's do. Clearing is remove_all's.
  if (given.empty()) return;
  if (length(lib) == 0) {
    insert_gated(lib, 0, given);
    return;
  }
  if (!remove_all_gated(lib)) return;
  if (!insert_gated(lib, 0, given)) return;
  // One undo step for both: the one that brings the old entries back.
  with_tracks(lib, [](auto& t) {
    Table::deselect_all(t);
    Table::drop_undo(t);
  });
}

void replace_map(library& lib, const std::map<std::string, track_ptr>& map, bool all) {
  gate_lock gate(lib.edit_gate);
  auto replace = [&map, all](auto& t) {
    Table::push_undo(t);
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
      if (!all && !Table::is_selected(t, static_cast<int>(i))) continue;
      auto found = map.find(t.entries[i]->path.str());
      if (found == map.end() || !found->second) continue;
      auto copy = std::make_shared<Data::track>(*found->second);
      copy->pos = t.entries[i]->pos.load();
      t.entries[i] = std::move(copy);
    }
    Table::dirty(t);
  };
  if (!current_is_playlist(lib)) {
    with_tracks(lib, replace);
    return;
  }
  // The undo step holds the rows in position order like every other edit's, so that undoing a
  // repair keeps the playlist's order.
  const std::optional<restore_token> token = begin(lib);
  if (!token) return;
  with_tracks(lib, replace);
  restore_playlist(lib, *token);
}

void move_selected(library& lib, int delta) {
  require_playlist(lib, "move_selected");
  gate_lock gate(lib.edit_gate);
  if (num_selected(lib) == 0 || delta == 0) return;
  const std::optional<restore_token> token = begin(lib);
  if (!token) return;
  // Rows move the way the user sees them go: in a descending view that is against positions.
  const int d = *token == restore_token::Descending ? -delta : delta;
  const bool moved = with_tracks(lib, [d](auto& t) {
    const std::vector<int> map = Table::move_selected(t, d);
    if (map.empty()) return false;
    for (std::size_t i = 0; i < map.size(); ++i)
      if (map[i] != static_cast<int>(i)) return true;
    Table::drop_undo(t);  // clamped to no move at all
    return false;
  });
  if (!moved) {
    restore_playlist(lib, *token);
    return;
  }
  finish(lib, *token);
}

void reverse_selected(library& lib) {
  require_playlist(lib, "reverse_selected");
  gate_lock gate(lib.edit_gate);
  if (num_selected(lib) < 2) return;
  edit_rows(lib, [](auto& t) { return !Table::reverse_selected(t).empty(); });
}

void reverse_all(library& lib) {
  require_playlist(lib, "reverse_all");
  gate_lock gate(lib.edit_gate);
  if (length(lib) < 2) return;
  edit_rows(lib, [](auto& t) {
    if (Table::length(t) < 2) return false;
    Table::reverse_all(t);
    return true;
  });
}

void reorder_all(library& lib) {
  require_playlist(lib, "reorder_all");
  gate_lock gate(lib.edit_gate);
  // The whole playlist must be shown for its order to become the file's.
  widen(lib);
  if (!whole(lib)) {
    refuse(lib);
    return;
  }
  renumber(lib);
  commit(lib);
  // A view sorted by position shows the new numbers in its own direction.
  reorder_tracks(lib);
}

namespace {

void unredo(library& lib, bool is_undo) {
  require_playlist(lib, is_undo ? "undo" : "redo");
  gate_lock gate(lib.edit_gate);
  const bool empty = with_tracks(lib, [is_undo](auto& t) {
    return is_undo ? t.undos.empty() : t.redos.empty();
  });
  if (empty) return;
  edit_rows(
      lib,
      [is_undo](auto& t) {
        if (is_undo) Table::pop_undo(t);
        else Table::pop_redo(t);
        return true;
      },
      true);
}

}  // namespace

void undo(library& lib) { unredo(lib, true); }
void redo(library& lib) { unredo(lib, false); }

// =============================================================================================
// New viewlists

namespace {

// The search cut before its sort list ("beatles ^ #year" into "beatles " and "^ #year"). A text
// that does not lex has no sort list to cut.
std::pair<std::string_view, std::string_view> cut_sort(std::string_view search) {
  try {
    for (std::size_t pos = 0;;) {
      const auto [t, end] = Query::next_token(search, pos);
      if (std::holds_alternative<Query::token::Eof>(t.v)) break;
      if (std::holds_alternative<Query::token::Caret>(t.v))
        return {search.substr(0, pos), search.substr(pos)};
      pos = end;
    }
  } catch (const Query::SyntaxError&) {
  }
  return {search, {}};
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string make_viewlist(const Data::dir& folder) {
  std::shared_ptr<views> v = folder.views();
  const std::string search = v ? v->search : std::string();
  if (Data::is_all(folder) || Data::is_viewlist(folder)) return search;
  // Quoted, and the search's expression in parentheses: "a | b" must not escape the folder. Its
  // sort list stays outside them, at the end, where the parser takes it.
  const auto [condition, sort] = cut_sort(search);
  std::string text = Query::quote(folder.path) + " @ #filepath ";
  if (!blank(condition)) text += "(" + std::string(condition) + ")";
  if (!sort.empty()) text += (blank(condition) ? "" : " ") + std::string(sort);
  return text;
}

}  // namespace Library
