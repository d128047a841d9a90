// The artists, albums and tracks panes of the current folder: the selection filters, the sort,
// filling a pane under its table's mutex with the selection kept by key, the cascades run now or
// posted to the refresher, the busy queries, the periodic refresh after scans, re-sorting in
// place, and the default pane settings of each kind of folder.
#include <algorithm>
#include <bit>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "library.hpp"
#include "storage.hpp"

namespace Library {

using Data::attr;

// =============================================================================================
// Accessors and keys

const Data::sorting& artists_sorting(const views& v) { return v.artists.sort; }
const Data::sorting& albums_sorting(const views& v) { return v.albums.sort; }
const Data::sorting& tracks_sorting(const views& v) { return v.tracks.sort; }

std::string artist_key(const Data::artist& a) { return a.name; }

std::string album_key(const std::shared_ptr<Data::album>& a) {
  std::string key;
  for (const std::string& text : Query::album_key(*a)) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

namespace {

std::string path_key(const std::shared_ptr<Data::track>& t) { return t->path.str(); }
std::string position_key(const std::shared_ptr<Data::track>& t) {
  return std::to_string(t->pos.load());
}

bool has_positions(const Data::dir& d) { return Data::is_playlist(d) || Data::is_viewlist(d); }

// A folder always has views once it was made current; a bare record shows its kind's defaults.
std::shared_ptr<views> views_of(const library& lib, const Data::dir& d) {
  auto v = d.views();
  return v ? v : make_views_for(lib, d.path.str());
}

}  // namespace

track_key_function track_key_of(bool positions) { return positions ? position_key : path_key; }

track_key_function track_key(const library& lib) {
  return track_key_of(lib.current && has_positions(*lib.current));
}

// =============================================================================================
// Filters

namespace {

std::set<std::string> selected_artists(library& lib) {
  std::set<std::string> names;
  std::lock_guard lock(lib.artists.mutex);
  for (const Data::artist& a : Table::selected(lib.artists)) names.insert(a.name);
  return names;
}

track_test artist_test(std::set<std::string> names) {
  if (names.empty()) return [](Data::track&) { return true; };
  return [names = std::move(names)](Data::track& t) {
    const std::string artist = Data::track_attr_string(t, attr::Artist);
    if (names.contains(artist)) return true;
    const std::string album_artist = Data::track_attr_string(t, attr::AlbumArtist);
    if (names.contains(album_artist)) return true;
    for (const std::string* text : {&artist, &album_artist})
      for (const std::string& single : Audio_file::Meta::artists_of_artist(*text))
        if (names.contains(single)) return true;
    return false;
  };
}

}  // namespace

track_test filter_artist(library& lib) { return artist_test(selected_artists(lib)); }

track_test filter_album(library& lib) {
  Query::AlbumSet keys;
  {
    std::lock_guard lock(lib.albums.mutex);
    for (const auto& a : Table::selected(lib.albums)) keys.insert(Query::album_key(*a));
  }
  if (keys.empty()) return [](Data::track&) { return true; };
  return [keys = std::move(keys)](Data::track& t) {
    return keys.contains(Query::track_album_key(t));
  };
}

Query::want_function filter(library& lib, bool artists, bool albums, bool tracks,
                            bool keep_separators, bool* narrowed) {
  std::set<std::string> names = selected_artists(lib);
  if (narrowed) *narrowed = !names.empty();
  track_test by_artist = artist_test(std::move(names));
  track_test by_album = filter_album(lib);
  return [=](const Data::track& row) {
    // The tree's records are not const; the display texts fill their caches.
    Data::track& t = const_cast<Data::track&>(row);
    const bool separator = Data::is_separator(t);
    Query::want w{false, false, false};
    w.artists = artists && !separator;
    const bool need_artist = (albums && !separator) || (tracks && (!separator || keep_separators));
    if (!need_artist || !by_artist(t)) return w;
    w.albums = albums && !separator;
    w.tracks = tracks && (!separator || keep_separators) && by_album(t);
    return w;
  };
}

// =============================================================================================
// Sorting

namespace {

// Rows whose keys are all equal are ordered by their own fields in their declared order: the
// path (or name) bytewise first, then the numbers.
// The numbers are read only when the texts are equal: ties on the sort keys are frequent, and
// most of them are settled by the text alone.
template <class Row, class Numbers>
int compare_fields(std::string_view a, std::string_view b, const Row& ra, const Row& rb,
                   Numbers&& numbers) {
  if (int c = a.compare(b)) return (c > 0) - (c < 0);
  const auto na = numbers(ra);
  const auto nb = numbers(rb);
  return (nb < na) - (na < nb);
}

int compare_rows(const Data::artist& a, const Data::artist& b) {
  return compare_fields(a.name, b.name, a, b,
                        [](const Data::artist& x) { return std::pair(x.albums, x.tracks); });
}

int compare_rows(const std::shared_ptr<Data::album>& a, const std::shared_ptr<Data::album>& b) {
  return compare_fields(a->path, b->path, *a, *b, [](const Data::album& x) {
    return std::make_tuple(x.file.size.load(), x.file.time.load(), x.file.age.load());
  });
}

int compare_rows(const std::shared_ptr<Data::track>& a, const std::shared_ptr<Data::track>& b) {
  return compare_fields(a->path, b->path, *a, *b, [](const Data::track& t) {
    return std::make_tuple(t.file->size.load(), t.file->time.load(), t.file->age.load(),
                           t.pos.load(), static_cast<int>(t.status.load()));
  });
}

// The text that compare_rows compares first.
std::string_view tie_text(const Data::artist& a) { return a.name; }
std::string_view tie_text(const std::shared_ptr<Data::album>& a) { return a->path; }
std::string_view tie_text(const std::shared_ptr<Data::track>& t) { return t->path; }

// key_entry_ over a text that is its own display text.
std::string fold_text(const std::string& text, attr) { return text; }

// The sort keys of the rows as ranks, one per entry of the sorting: rows whose keys are
// bytewise equal get equal ranks, a bytewise smaller key a smaller rank. Rows share texts (an
// artist's tracks, the few codecs), so each distinct text becomes a collation key once, and the
// sort then compares small numbers instead of byte strings.
template <class Row, class AttrString>
std::vector<std::uint32_t> ranks_of(const Data::sorting& s, std::vector<Row>& rows,
                                    AttrString& attr_string) {
  const std::size_t width = s.size();
  std::vector<std::unordered_map<std::string, std::uint32_t>> slot_of_text(width);
  std::vector<std::vector<std::string>> keys(width);
  std::vector<std::uint32_t> ranks(rows.size() * width);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < width; ++j) {
      const auto next = static_cast<std::uint32_t>(keys[j].size());
      auto [at, fresh] = slot_of_text[j].try_emplace(attr_string(rows[i], s[j].first), next);
      if (fresh) keys[j].push_back(Data::key_entry_(at->first, fold_text, s[j]));
      ranks[i * width + j] = at->second;
    }
  for (std::size_t j = 0; j < width; ++j) {
    const std::vector<std::string>& k = keys[j];
    std::vector<std::uint32_t> by_key(k.size());
    std::iota(by_key.begin(), by_key.end(), 0u);
    std::sort(by_key.begin(), by_key.end(),
              [&k](std::uint32_t x, std::uint32_t y) { return k[x] < k[y]; });
    std::vector<std::uint32_t> rank(k.size());
    for (std::size_t m = 0; m < by_key.size(); ++m)
      rank[by_key[m]] = m > 0 && k[by_key[m]] == k[by_key[m - 1]]
                            ? rank[by_key[m - 1]]
                            : static_cast<std::uint32_t>(m);
    for (std::size_t i = 0; i < rows.size(); ++i)
      ranks[i * width + j] = rank[ranks[i * width + j]];
  }
  return ranks;
}

// The row order for the ranks: by the ranks, entry by entry, then by the rows' own fields. When
// the ranks of a row fit one 64-bit number (nearly always), that number is what is compared.
template <class Row>
std::vector<std::size_t> order_of(const std::vector<Row>& rows,
                                  const std::vector<std::uint32_t>& ranks, std::size_t width) {
  const std::uint32_t highest = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end());
  const auto bits = static_cast<std::size_t>(std::bit_width(highest));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (bits * width <= 64) {
    // The row's own text rides along: equal ranks are common, and the text settles most ties
    // without a walk to the row.
    struct packed_row {
      std::uint64_t ranks = 0;
      std::string_view text;
      std::size_t index = 0;
    };
    std::vector<packed_row> packed(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      packed[i].index = i;
      packed[i].text = tie_text(rows[i]);
      for (std::size_t j = 0; j < width; ++j)
        packed[i].ranks = packed[i].ranks << bits | ranks[i * width + j];
    }
    std::stable_sort(packed.begin(), packed.end(), [&rows](const auto& x, const auto& y) {
      if (x.ranks != y.ranks) return x.ranks < y.ranks;
      if (int c = x.text.compare(y.text)) return c < 0;
      return compare_rows(rows[x.index], rows[y.index]) < 0;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = packed[i].index;
    return order;
  }
  const auto w = static_cast<std::ptrdiff_t>(width);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const auto rx = ranks.begin() + static_cast<std::ptrdiff_t>(x) * w;
    const auto ry = ranks.begin() + static_cast<std::ptrdiff_t>(y) * w;
    const auto [dx, dy] = std::mismatch(rx, rx + w, ry);
    if (dx != rx + w) return *dx < *dy;
    return compare_rows(rows[x], rows[y]) < 0;
  });
  return order;
}

template <class Row, class AttrString>
void sort_rows(const Data::sorting& s, std::vector<Row>& rows, AttrString attr_string) {
  if (s.empty()) return;
  Storage::log_time("sort", [&] {
    const std::vector<std::size_t> order = order_of(rows, ranks_of(s, rows, attr_string), s.size());
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  });
}

}  // namespace

void sort(const Data::sorting& s, std::vector<Data::artist>& rows) {
  sort_rows(s, rows, [](Data::artist& a, attr x) { return Data::artist_attr_string(a, x); });
}

void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::album>>& rows) {
  sort_rows(s, rows, [](std::shared_ptr<Data::album>& a, attr x) {
    return Data::album_attr_string(*a, x);
  });
}

void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& rows) {
  sort_rows(s, rows, [](std::shared_ptr<Data::track>& t, attr x) {
    return Data::track_attr_string(*t, x);
  });
}

namespace {

template <class Row, class AttrString>
bool merge_rows(const Data::sorting& s, std::vector<Row>& rows, std::vector<Row> fresh,
                AttrString attr_string) {
  if (fresh.empty()) return true;
  if (s.empty()) return false;
  sort_rows(s, fresh, attr_string);
  // The keys that ranks_of gives ranks of, made only for the rows a search looks at.
  auto keys_of = [&](Row& row) {
    std::vector<std::string> keys;
    for (const auto& entry : s) {
      const std::string text = attr_string(row, entry.first);
      keys.push_back(Data::key_entry_(text, fold_text, entry));
    }
    return keys;
  };
  std::vector<std::vector<std::string>> row_keys(rows.size());
  auto compare = [&](Row& f, const std::vector<std::string>& f_keys, std::size_t i) {
    if (row_keys[i].empty()) row_keys[i] = keys_of(rows[i]);
    if (f_keys != row_keys[i]) return f_keys < row_keys[i] ? -1 : 1;
    if (int c = tie_text(f).compare(tie_text(rows[i]))) return (c > 0) - (c < 0);
    return compare_rows(f, rows[i]);
  };
  // Where each fresh row goes: before the first row that sorts after it.
  std::vector<std::size_t> at(fresh.size());
  std::size_t lo = 0;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const std::vector<std::string> f_keys = keys_of(fresh[k]);
    std::size_t first = lo, count = rows.size() - lo;
    while (count > 0) {
      const std::size_t half = count / 2;
      if (compare(fresh[k], f_keys, first + half) >= 0) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (first > 0 && compare(fresh[k], f_keys, first - 1) == 0) return false;
    at[k] = lo = first;
  }
  std::vector<Row> merged;
  merged.reserve(rows.size() + fresh.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    for (; next < at[k]; ++next) merged.push_back(std::move(rows[next]));
    merged.push_back(std::move(fresh[k]));
  }
  for (; next < rows.size(); ++next) merged.push_back(std::move(rows[next]));
  rows = std::move(merged);
  return true;
}

}  // namespace

bool merge_sorted(const Data::sorting& s, std::vector<std::shared_ptr<Data::album>>& rows,
                  std::vector<std::shared_ptr<Data::album>> fresh) {
  return merge_rows(s, rows, std::move(fresh), [](std::shared_ptr<Data::album>& a, attr x) {
    return Data::album_attr_string(*a, x);
  });
}

bool merge_sorted(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& rows,
                  std::vector<std::shared_ptr<Data::track>> fresh) {
  return merge_rows(s, rows, std::move(fresh), [](std::shared_ptr<Data::track>& t, attr x) {
    return Data::track_attr_string(*t, x);
  });
}

// =============================================================================================
// Filling a pane

namespace {

// The three panes, so that one template serves them all.
template <class T>
struct pane_of {
  Table::table<T>& table;
  pane_guard& guard;
  std::uint64_t pane_source::*cleared;
  const Data::sorting& (*sorting)(const views& v);
};

pane_of<Data::artist> artists_pane(library& lib) {
  return {lib.artists, lib.artists_guard, &pane_source::artists_cleared, artists_sorting};
}
pane_of<std::shared_ptr<Data::album>> albums_pane(library& lib) {
  return {lib.albums, lib.albums_guard, &pane_source::albums_cleared, albums_sorting};
}
pane_of<std::shared_ptr<Data::track>> tracks_pane(library& lib) {
  return {lib.tracks, lib.tracks_guard, &pane_source::tracks_cleared, tracks_sorting};
}

template <class T>
bool stale(const pane_of<T>& p, const pane_source& source) {
  std::lock_guard lock(p.table.mutex);
  return p.guard.cleared != source.*p.cleared;
}

// After Table::set: a cursor past the new rows goes to the last one.
template <class T>
void clamp_pos(Table::table<T>& t) {
  const int len = Table::length(t);
  if (t.pos && *t.pos >= len) Table::set_pos(t, len - 1);
}

// Empties the table as Table::set does (no undo step), handing the old rows to the caller to
// free after the lock. A one-row stand-in makes Table::set clear the marks of the old rows.
template <class T>
std::vector<T> take_rows(Table::table<T>& t) {
  std::vector<T> old;
  if (t.entries.empty()) return old;
  old.swap(t.entries);
  t.entries.push_back(old.front());
  Table::set(t, {});
  return old;
}

// Empties a pane unless a newer clearing request owns it.
template <class T>
void empty_pane(const pane_of<T>& p, const pane_source& source) {
  std::vector<T> old;
  std::lock_guard lock(p.table.mutex);
  if (p.guard.cleared != source.*p.cleared) return;
  old = take_rows(p.table);
  p.guard.filled_from.reset();
  p.guard.made_from.reset();
}

// Puts sorted rows into the pane and selects again the rows whose keys were selected. The keys
// are computed outside the mutex (the table widget waits for it on the main thread), and so is
// the release of the old rows. Returns false when a newer clearing request owns the pane.
template <class T, class Key>
bool fill_pane(library& lib, const pane_of<T>& p, const pane_source& source,
               std::vector<T> rows, Data::sorting used, Key&& key,
               const std::weak_ptr<const void>& from, const std::weak_ptr<const void>& made_from) {
  Table::table<T>& t = p.table;
  std::vector<T> old;
  for (;;) {
    std::vector<T> seen;
    bool resort = false;
    {
      std::lock_guard lock(t.mutex);
      if (p.guard.cleared != source.*p.cleared) return false;
      resort = p.guard.sort != used;
      if (resort) used = p.guard.sort;
      else seen = Table::selected(t);
    }
    if (resort) {
      sort(used, rows);
      continue;
    }
    Table::IntSet chosen;
    if (!seen.empty()) {
      Table::KeySet keys;
      for (const T& e : seen) keys.insert(std::string(key(e)));
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (keys.contains(std::string(key(rows[i])))) chosen.insert(static_cast<int>(i));
    }
    std::lock_guard lock(t.mutex);
    if (p.guard.cleared != source.*p.cleared) return false;
    if (p.guard.sort != used) continue;
    // The user may have clicked since: then the keys are those of the rows selected now.
    const bool clicked = Table::selected(t) != seen;
    std::vector<T> saved = Table::save_selection(t);
    // The cursor stays where it was (Table::set keeps it), unless nothing is left.
    if (rows.empty()) old = take_rows(t);
    else old.swap(t.entries);
    Table::set(t, std::move(rows));
    clamp_pos(t);
    p.guard.filled_from = from;
    p.guard.made_from = made_from;
    if (clicked) {
      Table::restore_selection(t, saved, key);
    } else {
      for (int i : chosen) Table::select(t, i, i);
    }
    break;
  }
  lower_deadline(lib, now(lib) + 5.0);
  return true;
}

}  // namespace

// =============================================================================================
// Refreshing

namespace {

// The panes' part of refresh_view: sorts the rows (unless they are sorted already) and puts
// them in, each pane unless a newer clearing request owns it.
void fill_sorted(library& lib, const pane_source& source, pane_rows rows,
                 const std::weak_ptr<const void>& from, const std::weak_ptr<const void>& made_from,
                 bool unsorted) {
  const auto artists = artists_pane(lib);
  const auto albums = albums_pane(lib);
  const auto tracks = tracks_pane(lib);
  if (rows.artists && !stale(artists, source)) {
    if (unsorted) sort(source.artists_sort, *rows.artists);
    fill_pane(lib, artists, source, std::move(*rows.artists), source.artists_sort, artist_key,
              from, made_from);
  }
  if (rows.albums && !stale(albums, source)) {
    if (unsorted) sort(source.albums_sort, *rows.albums);
    fill_pane(lib, albums, source, std::move(*rows.albums), source.albums_sort, album_key, from,
              made_from);
  }
  if (rows.tracks && !stale(tracks, source)) {
    if (unsorted) sort(source.tracks_sort, *rows.tracks);
    fill_pane(lib, tracks, source, std::move(*rows.tracks), source.tracks_sort,
              track_key_of(source.position_keys), from, made_from);
  }
}

}  // namespace

pane_source capture_panes(library& lib) {
  pane_source source;
  source.folder = lib.current;
  if (source.folder) {
    const auto v = views_of(lib, *source.folder);
    source.query = v->query;
    source.artists_sort = v->artists.sort;
    source.albums_sort = v->albums.sort;
    source.tracks_sort = v->tracks.sort;
    source.playlist = Data::is_playlist(*source.folder);
    source.position_keys = has_positions(*source.folder);
  }
  auto take = [&source](auto pane, const Data::sorting& sort) {
    std::lock_guard lock(pane.table.mutex);
    pane.guard.sort = sort;
    source.*pane.cleared = pane.guard.cleared;
  };
  take(artists_pane(lib), source.artists_sort);
  take(albums_pane(lib), source.albums_sort);
  take(tracks_pane(lib), source.tracks_sort);
  return source;
}

void refresh_view(library& lib, const pane_source& source, Query::want panes) {
  const auto artists = artists_pane(lib);
  const auto albums = albums_pane(lib);
  const auto tracks = tracks_pane(lib);
  if (!source.folder) {
    if (panes.artists) empty_pane(artists, source);
    if (panes.albums) empty_pane(albums, source);
    if (panes.tracks) empty_pane(tracks, source);
    return;
  }
  // A request overtaken by a clearing one for every pane it fills has nothing left to do.
  if ((!panes.artists || stale(artists, source)) && (!panes.albums || stale(albums, source)) &&
      (!panes.tracks || stale(tracks, source)))
    return;

  // The folder's error is the scanner's (a viewlist whose query does not parse): read now.
  Query::query query = Query::true_query;
  bool every_track = !source.query;
  if (std::string folder_error = source.folder->error(); !folder_error.empty()) {
    error(lib, std::move(folder_error));
    query = Query::false_query;
    every_track = false;
  } else if (source.query) {
    query = *source.query;
  }
  bool narrowed = false;
  const Query::want_function wanted =
      filter(lib, panes.artists, panes.albums, panes.tracks, source.playlist, &narrowed);
  const Data::track_array read = source.folder->tracks();
  Query::exec_result rows = Query::exec(query, wanted, *source.folder);
  // Rows of the list taken here, when the query read that list; of the whole list besides when
  // nothing was left out.
  std::weak_ptr<const void> made_from;
  if (source.folder->tracks() == read) made_from = read;
  std::weak_ptr<const void> from;
  if (every_track && !narrowed) from = made_from;

  pane_rows out;
  if (panes.artists) out.artists = std::move(rows.artists);
  if (panes.albums) out.albums = std::move(rows.albums);
  if (panes.tracks) out.tracks = std::move(rows.tracks);
  fill_sorted(lib, source, std::move(out), from, made_from, true);
}

void fill_panes(library& lib, const pane_source& source, pane_rows rows,
                const Data::track_array& from) {
  fill_sorted(lib, source, std::move(rows), from, from, false);
}

std::optional<std::vector<std::shared_ptr<Data::album>>> albums_filled_from(
    library& lib, const Data::track_array& entries) {
  std::lock_guard lock(lib.albums.mutex);
  if (!entries || lib.albums_guard.filled_from.lock() != entries) return std::nullopt;
  return lib.albums.entries;
}

namespace {

constexpr Query::want tracks_only{false, false, true};
constexpr Query::want albums_tracks{false, true, true};
constexpr Query::want artists_albums{true, true, false};
constexpr Query::want all_panes{true, true, true};

void refresh_now(library& lib, Query::want panes) {
  refresh_view(lib, capture_panes(lib), panes);
}

// The refresher frees what clearing requests took out of the panes.
void free_released(library& lib) {
  std::vector<std::shared_ptr<void>> rows;
  std::lock_guard lock(lib.released_mutex);
  rows.swap(lib.released);
}

// The pane whose request cell serves the cascade is its topmost.
void post(library& lib, pane top, Query::want panes, bool clear) {
  if (clear) {
    auto empty = [&lib](auto pane) {
      using rows = decltype(pane.table.entries);
      auto old = std::make_shared<rows>();
      {
        std::lock_guard lock(pane.table.mutex);
        ++pane.guard.cleared;
        *old = take_rows(pane.table);
        pane.guard.filled_from.reset();
        pane.guard.made_from.reset();
      }
      if (old->empty()) return;
      std::lock_guard lock(lib.released_mutex);
      lib.released.push_back(std::move(old));
    };
    if (panes.artists) empty(artists_pane(lib));
    if (panes.albums) empty(albums_pane(lib));
    if (panes.tracks) empty(tracks_pane(lib));
  }
  post_refresh(lib, top, clear, [&lib, source = capture_panes(lib), panes] {
    free_released(lib);
    refresh_view(lib, source, panes);
  });
}

}  // namespace

void refresh_tracks_sync(library& lib) { refresh_now(lib, tracks_only); }
void refresh_albums_tracks_sync(library& lib) { refresh_now(lib, albums_tracks); }
void refresh_artists_albums_sync(library& lib) { refresh_now(lib, artists_albums); }
void refresh_artists_albums_tracks_sync(library& lib) { refresh_now(lib, all_panes); }

void refresh_tracks(library& lib, bool clear) { post(lib, pane::Tracks, tracks_only, clear); }
void refresh_albums_tracks(library& lib, bool clear) {
  post(lib, pane::Albums, albums_tracks, clear);
}
void refresh_artists_albums_tracks(library& lib, bool clear) {
  post(lib, pane::Artists, all_panes, clear);
}

bool refresh_artists_busy(library& lib) { return refresh_busy(lib, pane::Artists); }
bool refresh_albums_busy(library& lib) {
  return refresh_busy(lib, pane::Albums) || refresh_artists_busy(lib);
}
bool refresh_tracks_busy(library& lib) {
  return refresh_busy(lib, pane::Tracks) || refresh_albums_busy(lib);
}

void refresh_after_rescan(library& lib) {
  const std::vector<std::optional<std::string>> done = rescan_done(lib);
  const bool scanned = !done.empty();
  bool waiting_list = false;
  if (lib.current && has_positions(*lib.current)) {
    std::lock_guard lock(lib.tracks.mutex);
    waiting_list = lib.tracks.entries.empty();
  }
  // A reread of the shown playlist has run: its edits wait for the panes to show the new
  // entries, so they are filled at once.
  const bool shown_reread = lib.current && Data::is_playlist(*lib.current) &&
                            std::find(done.begin(), done.end(), lib.current->path) != done.end();
  if (scanned || waiting_list) lower_deadline(lib, now(lib) + 5.0);
  if (shown_reread || now(lib) > lib.refresh_deadline.load()) {
    lib.refresh_deadline.store(std::numeric_limits<double>::infinity());
    refresh_browser(lib);
    refresh_artists_albums_tracks(lib, false);
  }
}

// =============================================================================================
// Re-sorting in place

namespace {

template <class T, class Key>
void reorder(library& lib, const pane_of<T>& p, Key&& key) {
  if (!lib.current) return;
  const Data::sorting s = p.sorting(*views_of(lib, *lib.current));
  std::lock_guard lock(p.table.mutex);
  // A fill still running sorted by the old list; it sorts again by this one.
  p.guard.sort = s;
  if (s.empty()) return;
  std::vector<T> saved = Table::save_selection(p.table);
  sort(s, p.table.entries);
  Table::dirty(p.table);
  Table::restore_selection(p.table, saved, key);
}

}  // namespace

void reorder_artists(library& lib) { reorder(lib, artists_pane(lib), artist_key); }
void reorder_albums(library& lib) { reorder(lib, albums_pane(lib), album_key); }
void reorder_tracks(library& lib) { reorder(lib, tracks_pane(lib), track_key(lib)); }

// =============================================================================================
// Default views per kind of folder

void set_views_dir_default(library& lib, const views& v) { lib.views_dir_default = copy_views(v); }
void set_views_album_default(library& lib, const views& v) {
  lib.views_album_default = copy_views(v);
}
void set_views_playlist_default(library& lib, const views& v) {
  lib.views_playlist_default = copy_views(v);
}

void current_to_default_views(library& lib) {
  if (!lib.current) return;
  Data::dir& d = *lib.current;
  auto v = views_of(lib, d);
  if (Data::is_playlist_path(d.path) || Data::is_viewlist_path(d.path))
    set_views_playlist_default(lib, *v);
  else if (Data::is_album_path(d.path))
    set_views_album_default(lib, *v);
  else
    set_views_dir_default(lib, *v);
  v->custom = false;
  d.set_views(v);
  save_dir(lib, d);
}

void current_of_default_views(library& lib) {
  if (!lib.current) return;
  Data::dir& d = *lib.current;
  auto old = views_of(lib, d);
  auto fresh = make_views_for(lib, d.path.str());
  if (fresh != old) {
    fresh->search = old->search;
    fresh->query = old->query;
    fresh->fold = old->fold;
  }
  d.set_views(fresh);
  save_dir(lib, d);
}

}  // namespace Library
