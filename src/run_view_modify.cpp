// Playlist modification jobs: the sweep on the job's thread, the apply step and the log's row
// menu on the main thread.
//
// Hand-overs: the log's rows go through Log::append (the table's mutex); its message, flags and
// completion action are Log::shared or atomic; the library's error line is set through the
// mailbox; a view's entries, the colours and the column widths are copied on the main thread
// before the thread starts; the log lives behind a shared pointer, so a log closed early
// outlives the thread that still sweeps it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "data_attr.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "main.hpp"
#include "query.hpp"
#include "run_control.hpp"
#include "run_menu.hpp"
#include "run_view.hpp"
#include "storage.hpp"

namespace Run_view {

namespace File = Audio_file::File;
namespace M3u = Audio_file::M3u;

namespace {

// Raised on the main thread before a job starts and lowered by the job's thread as its last act,
// hence atomic.
std::atomic<int> running{0};

constexpr const char* no_changes = "No playlist modifications needed or applicable";
constexpr const char* aborted = "Playlist modifications aborted";

// The job's own spinner: 60 steps a second from the wall clock, as the frame's spinner steps.
std::string_view job_spin() {
  using namespace std::chrono;
  // At 1050 ms this gives step 63; with four characters of three steps each, that is the second
  // character. The remainder is taken before the cast so that the value fits an int, and 1200 is a
  // multiple of the 12 steps of a full turn, so the wrap does not make the spinner jump.
  const long long ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return spin_of_frame(static_cast<int>((ms * 60 / 1000) % 1200));
}

// Callable from the job's thread, since the library is touched inside the posted function. An
// empty text clears the error line.
void post_error(std::string text) {
  Main::post([text = std::move(text)](State::state& st) {
    if (text.empty()) Library::clear_error(st.library);
    else Library::error(st.library, text);
  });
}

std::vector<int> widths_of(const Run_library::log& l) {
  std::vector<int> w;
  for (const Ui::column& c : l.columns) w.push_back(c.width);
  return w;
}

// Keeps order and length, which the sweep relies on when it pairs old and new entries by index.
template <class T>
std::vector<T> map_vector(const std::function<T(const T&)>& f, const std::vector<T>& v) {
  std::vector<T> out;
  out.reserve(v.size());
  for (const T& x : v) out.push_back(f(x));
  return out;
}

// Compares pairs up to the shorter length and ignores the rest, so a difference in length alone is
// not reported; the sweep tests the lengths first.
template <class T>
bool exists2_vector(const std::function<bool(const T&, const T&)>& p, const std::vector<T>& a, const std::vector<T>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (p(a[i], b[i])) return true;
  return false;
}

template <class Element, class Entry>
void fill_common(list_ops<Element, Entry>& ops) {
  ops.map = map_vector<Entry>;
  ops.exists2 = exists2_vector<Entry>;
}

// The sweep: every list of the subject through the transform; the changed ones become pending
// modifications, run later by the apply step.
template <class Element, class Entry>
void sweep(const list_ops<Element, Entry>& ops, const Element& subject, const prepare_fn& prepare,
           const transform_fn<Entry>& transform, const std::shared_ptr<Run_library::log>& log,
           const std::function<void(std::vector<std::function<void()>>)>& install) {
  Run_library::log& l = *log;
  // Kept from one playlist to the next, so a running total stays visible in front of the spinner
  // while the next list is read.
  std::string text;  // the job's message
  // Set for each playlist just before its transform runs; `add_row` reads it by reference and so
  // labels its rows with the right playlist.
  std::vector<std::string> prefix;
  const add_row_fn add_row = [&](Api::color c, const std::string& entry, const std::string& replacement) {
    extend_log(l, prefix, c, entry, replacement);
  };
  const set_message_fn set_message = [&](const std::string& m) { text = m; };
  // Each element writes one changed playlist when called. Nothing is called here: the list is
  // handed to `install`, or dropped when the job is cancelled.
  std::vector<std::function<void()>> pending;
  try {
    // Runs once, before the first playlist, and its result goes to each transform. A Cancel thrown
    // in it ends the job through the handler below.
    const std::any context = prepare(l);
    ops.iter(
        [&](const Element& e) {
          // Tested once per folder or playlist, outside `protect`: a cancel takes effect between
          // two lists and leaves the whole iteration.
          if (l.cancel.load()) throw Cancel{};
          const std::string name = ops.name(e);
          l.message.store(text + " " + std::string(job_spin()) + " " + name);
          // The iteration also visits plain folders; for those the message above is all there is
          // to do.
          if (!ops.is_list(e)) return;
          // A playlist that cannot be read or transformed is logged and skipped, and the sweep
          // goes on with the next. Rows it had already added stay in the log.
          protect(
              [&] {
                std::vector<Entry> entries = ops.load(e);
                // The folder that relative entries are counted from: "rock/best.m3u" gives "rock".
                // A view has an empty name and gets ".".
                const std::string base = name.empty() ? std::string(".") : File::dirname(name);
                prefix = ops.named ? std::vector<std::string>{name} : std::vector<std::string>{};
                std::vector<Entry> fresh = transform(add_row, set_message, context, base, entries);
                // Old and new entries are matched by index from here to the save, so a missing or
                // extra one would pair the wrong tracks. `protect` catches this and the playlist
                // is left out.
                if (fresh.size() != entries.size()) throw std::logic_error("transform changed the number of entries");
                // Paths alone decide. A playlist whose rows all say "(not found)" keeps its paths
                // and therefore gets no write.
                const bool changed = ops.exists2(
                    [&ops](const Entry& a, const Entry& b) { return ops.path(a) != ops.path(b); }, entries, fresh);
                // Everything is captured by value because the closure runs after the sweep has
                // ended. The vectors may be moved since the comparison is already done.
                if (changed)
                  pending.push_back([ops, e, name, old = std::move(entries), fresh = std::move(fresh)] {
                    // Protected a second time, for the apply step: a save that fails is logged and
                    // the remaining playlists are still written.
                    protect([&] { ops.save(e, old, fresh); }, name);
                  });
              },
              name);
        },
        subject);
    // Takes the spinner and the last name off the message.
    l.message.store(text);
    // Also reached when rows were added but no path changed; the fixed text then takes the place
    // of the counts, and `ready` stays false because there is nothing to confirm.
    if (pending.empty()) {
      l.message.store(no_changes);
      post_error("");
    } else {
      // The action goes in before `ready` is raised, so whoever sees the flag finds the applying
      // action in place. In the other order an early confirmation would close the log without
      // writing.
      install(std::move(pending));
      l.ready.store(true);
    }
  } catch (const Cancel&) {
    // `pending` is discarded on leaving, so a cancelled sweep has changed no playlist.
    post_error(aborted);
  }
}

}  // namespace

int jobs_running() { return running.load(); }

// Bytes outside ASCII fall to the default and are kept, so the letters of a UTF-8 name are not
// torn apart.
bool punct_re(char c) {
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '[': case ']': case '(': case ')': case '{': case '}': case '\'': case ',': case ';': case ':':
    case '&': case '?': case '!': case '$': case '%': case '@': case '_': case '*': case '+': case '-':
      return true;
    default:
      return false;
  }
}

// "rock/01 - Blue_Sky (live).mp3" loses folder and extension, its digits, dash, underscore and
// parentheses become spaces, and the words Blue, Sky and live remain, each quoted. A name made of
// such bytes alone gives an empty string.
std::string search_words(std::string_view entry_path) {
  std::string name = File::remove_extension(File::basename(entry_path));
  for (char& c : name)
    if (punct_re(c)) c = ' ';
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    // Without a further space `find` returns npos, and the minimum turns that into the end of the
    // name. When `j` equals `i` the loop stands on a space, so runs of spaces add no empty words.
    const std::size_t j = std::min(name.find(' ', i), name.size());
    if (j > i) {
      if (!out.empty()) out += ' ';
      out += Query::quote(std::string_view(name).substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// The stored order is playlist, entry, replacement. An unnamed log with widths {200, 300} and a
// first width of 120 gives {120, 200, 300}, so a view's job does not disturb the playlist column
// of folder jobs. A missing column counts as 0.
std::array<int, 3> mk_columns(const std::vector<int>& widths, const closing& c) {
  auto at = [&widths](std::size_t i) { return i < widths.size() ? widths[i] : 0; };
  if (c.named) return {at(0), at(1), at(2)};
  return {c.first_width, at(0), at(1)};
}

void close(State::state& st, bool ok, Run_library::log& l, const closing& c) {
  st.geometry.repair_cols = mk_columns(widths_of(l), c);
  // Compared by address: another log may have taken this one's place, and that one must stay. `c`
  // is still read after this call, so it has to outlive the log's removal from the library.
  if (st.library.log.get() == static_cast<void*>(&l)) Library::end_log(st.library);
  // Runs last, because a view's finish may close the library pane in which the log was shown.
  if (c.finish) c.finish(ok);
}

void protect(const std::function<void()>& action, const std::string& name) {
  try {
    action();
  } catch (const Cancel&) {
    // Must come before the catch-all; otherwise a cancel would be logged as a failed playlist and
    // the loop around it would carry on.
    throw;
  } catch (...) {
    Storage::log_exn("file", std::current_exception(), "modifying playlist " + name);
  }
}

// The cells have to match the log's columns: one prefix cell in a named log, none otherwise, then
// entry and replacement.
void extend_log(Run_library::log& l, const std::vector<std::string>& prefix, Api::color colour,
                const std::string& entry, const std::string& replacement) {
  Run_library::log_row r;
  r.key = colour;
  for (const std::string& p : prefix) r.cells.push_back(Ui::Cell::Text{p});
  r.cells.push_back(Ui::Cell::Text{entry});
  r.cells.push_back(Ui::Cell::Text{replacement});
  Log::append(l, {std::move(r)});
}

void log_row_menu(State::state& st, Run_library::log& l, const Ui::Table_result::Menu& m, const closing& c) {
  // An owning pointer, captured by the menu's actions below, so the log is still there when an
  // entry is chosen even if it was closed meanwhile.
  const std::shared_ptr<Run_library::log> shown = Library::log_as<Run_library::log_types>(st.library);
  // No menu for a click below the rows, or when the library no longer shows this log.
  if (!m.row || shown.get() != &l) return;
  const int row = *m.row;
  std::string entry;
  {
    // The sweep may be appending rows at this moment. The range test, the read and the selection
    // share one lock so that they see the same table.
    std::lock_guard lock(l.table.mutex);
    if (row < 0 || row >= Table::length(l.table)) return;
    // The entry path is in the second column when the playlist's name comes first, else in the
    // first.
    entry = Log::text(l, row, c.named ? 1 : 0);
    Table::select(l.table, row, row);
  }
  const std::string words = search_words(entry);
  Library::library& lib = st.library;
  // The library's root comes first and stands for everything, followed by its direct children.
  std::vector<folder> folders{Library::root(lib)};
  for (const folder& r : *Library::root(lib)->children()) folders.push_back(r);
  std::vector<Menu::menu_command> items;
  const Api::color colour = Ui::text_color(st.geometry.ui);
  for (const folder& f : folders) {
    // `f` and `shown` are shared pointers held by the action; `words` was worked out before, so
    // choosing the entry does not read the row again.
    items.push_back({Ui::menu_entry{colour, "Search for Song in " + f->name(), Layout::nokey, true},
                     [&st, f, words, shown, c] {
                       Library::library& lib = st.library;
                       {
                         std::lock_guard lock(shown->table.mutex);
                         Table::deselect_all(shown->table);
                       }
                       // When the folder has no row in the browser, selection and pane sizes stay
                       // as they are and the search is still made.
                       if (const std::optional<int> r = Library::find_entry_dir(lib, *f)) {
                         Library::select_dir(lib, *r);
                         // Each folder remembers its own pane sizes. They may not fit the present
                         // window, hence the clamping right after.
                         st.geometry.left_width = f->views()->div_w;
                         st.geometry.upper_height = f->views()->div_h;
                         Run_library::clamp_sizes(st.geometry);
                         Library::refresh_artists_albums_tracks(lib);
                       }
                       // The search field and the library's search are set separately; with just
                       // one of them the visible text and the shown tracks would disagree.
                       Edit::set(lib.search, words);
                       Library::set_search(lib, words);
                       // Not ok, so that a library pane opened for the job stays open: the search
                       // result is shown there.
                       close(st, false, *shown, c);
                     }});
  }
  Run_menu::command_menu(st, std::move(items));
}

// A folder's rescan queues the rereads of its playlists only when it runs, which may be long
// after the apply step: an edit of the shown playlist meanwhile would write its old entries over
// the job's rewrite. Its reread is queued at once, and edits wait for it.
namespace {
// An empty folder path is a prefix of every path, so the caller for the whole library passes "".
void reread_shown_playlist(Library::library& lib, const std::string& folder_path) {
  const folder shown = lib.current;
  if (shown && Data::is_playlist(*shown) && shown->path.starts_with(folder_path))
    Library::rescan_playlist(lib, Library::scan_mode::Quick, shown);
}
}  // namespace

// Runs on the main thread in a fixed order: read the stored widths, make and show the log, choose
// what to reread afterwards, prepare the apply step, then start the thread with copies of all it
// needs. `prepare` and `transform` run on that thread; `ops.save` and `ops.finish` run later on
// the main thread.
template <class Element, class Entry>
void modify(const list_ops<Element, Entry>& ops, State::state& st, const Element& subject, prepare_fn prepare,
            transform_fn<Entry> transform) {
  const std::array<int, 3> stored = st.geometry.repair_cols;
  // Carries the first stored width through the job, since an unnamed log has no column to hold it.
  const closing c{ops.named, stored[0], ops.finish};
  std::vector<std::string> titles{"Entry", "Replacement"};
  std::vector<Ui::column> columns{{stored[1], Ui::alignment::Left}, {stored[2], Ui::alignment::Left}};
  if (ops.named) {
    titles.insert(titles.begin(), "Playlist");
    columns.insert(columns.begin(), {stored[0], Ui::alignment::Left});
  }
  // The callbacks run long after this function has returned, so they hold the state's address by
  // value; the state must outlive the log and the job.
  State::state* s = &st;
  // This first completion action just closes the log. When the sweep finds changes, `install` puts
  // the applying one in its place.
  auto log = Log::make<Run_library::log_types>(
      Ui::heading{titles, {}}, columns, [s, c](Run_library::log& l) { close(*s, true, l, c); },
      [s, c](Run_library::log& l, const Ui::Table_result::Menu& m) { log_row_menu(*s, l, m, c); });
  // Shown from here, on the main thread: the frame reads the library's log every frame.
  Library::start_log(st.library, log);

  // After the apply step the library rereads what was rewritten: a playlist as a list (a folder
  // job over it would do nothing), a folder as a folder, "All" through its roots.
  std::function<void(Library::library&)> reread = [name = ops.name(subject)](Library::library& lib) {
    // A view has no name and needs no reread, since its save works on the live entries themselves.
    if (name.empty()) return;
    if (const folder d = Library::find_dir(lib, name)) {
      if (Data::is_playlist(*d)) {
        Library::rescan_playlist(lib, Library::scan_mode::Quick, d);
      } else {
        Library::rescan_dirs(lib, Library::scan_mode::Quick, {d});
        reread_shown_playlist(lib, d->path.str());
      }
    }
  };
  // The root folder has an empty path, so the general function above would take it for a view and
  // return at once. The test is made at compile time because a view has no `path`.
  if constexpr (std::is_same_v<Element, folder>)
    if (subject && subject->path.empty())
      reread = [](Library::library& lib) {
        Library::rescan_root(lib, Library::scan_mode::Quick);
        reread_shown_playlist(lib, "");
      };

  // The apply step: the completion action once the sweep found changes (OK and CANCEL).
  auto install = [s, c, reread, log_weak = std::weak_ptr<Run_library::log>(log)](std::vector<std::function<void()>> pending) {
    // While the sweep runs the thread's body holds the log, so the lock succeeds there.
    const auto l = log_weak.lock();
    if (!l) return;
    // The action is stored inside the log, so it captures no pointer to that log, which would keep
    // it alive for ever; it gets the log as its argument instead.
    l->on_complete.store([s, c, reread, pending = std::move(pending)](Run_library::log& lg) {
      Library::library& lib = s->library;
      // Lowered before the first write, as the changes are no longer waiting for an answer.
      lg.ready.store(false);
      Library::clear_error(lib);
      try {
        for (const auto& p : pending) {
          // CANCEL comes through this same action with the flag set, so the first test throws
          // before anything is written.
          if (lg.cancel.load()) throw Cancel{};
          p();
        }
      } catch (const Cancel&) {
        Library::error(lib, aborted);
      }
      // Done after a cancel as well. Closing comes after it and passes true in both cases, so a
      // library pane opened for the job is closed again.
      reread(lib);
      close(*s, true, lg, c);
    });
  };

  // Counted before the thread exists; counted inside it, `jobs_running` could still return 0 just
  // after this function returned.
  ++running;
  // Captures by value throughout, because the locals of this function are gone while the thread
  // runs. The shared `log` keeps the log alive even when the user closes it early.
  auto body = [ops, subject, prepare = std::move(prepare), transform = std::move(transform), log, install] {
    try {
      sweep<Element, Entry>(ops, subject, prepare, transform, log, install);
    } catch (...) {
      // Escaping the thread would end the program unsaved.
      Storage::log_exn("internal", std::current_exception(), "modifying playlists");
      // Replaces the last spinner text, which would otherwise stand there as if the job were still
      // running.
      log->message.store("Playlist modifications failed");
    }
  };
  try {
    std::thread([body = std::move(body)]() mutable {
      {
        auto run = std::move(body);  // what it holds is released before the job counts as ended
        run();
      }
      // Comes after the inner block, so whoever sees the count reach zero knows that the log
      // pointer and the entry copies held by the job have been let go.
      --running;
    }).detach();
  } catch (const std::system_error& e) {
    // When no thread can be started the body never runs, so the count is taken back here. The log
    // stays open and shows the failure.
    --running;
    Storage::log_exn("internal", e, "modifying playlists");
    log->message.store("Playlist modifications failed");
  }
}

template <class Element, class Entry>
job<Element> modify_simple(path_fn fpath, const list_ops<Element, Entry>& ops) {
  return [fpath = std::move(fpath), ops](State::state& st, const Element& subject) {
    const Api::color text = Ui::text_color(st.geometry.ui);
    // Shared because the transform is copied on its way to the thread and all copies must add to
    // one count. It is made anew at each start, so a second run begins at 0.
    auto n = std::make_shared<int>(0);  // per job, across its playlists
    transform_fn<Entry> transform = [fpath, ops, text, n](const add_row_fn& add_row, const set_message_fn& set_message,
                                                          const std::any&, const std::string& base,
                                                          const std::vector<Entry>& entries) {
      std::vector<Entry> out = ops.map(
          [&](const Entry& e) {
            const std::string p = ops.path(e);
            const std::string p2 = fpath(base, p);
            // An entry that needs no change is returned as it is and gets no row.
            if (p2 == p) return e;
            ++*n;
            add_row(text, p, p2);
            return ops.with_path(e, p2);
          },
          entries);
      // Set after each playlist, so it is a running total: with 2 changes in the first and 3 in
      // the second, the text goes from 2 to 5.
      set_message(std::to_string(*n) + " entries to be updated");
      return out;
    };
    // These jobs need nothing prepared, so the context is empty and the transform ignores it.
    modify<Element, Entry>(ops, st, subject, [](Run_library::log&) { return std::any(); }, std::move(transform));
  };
}

// This job and the two after it differ in the path function alone, which gets the playlist's
// folder and the entry's path and returns the new path, or the same one for no change.
template <class Element, class Entry>
job<Element> modify_relative(const list_ops<Element, Entry>& ops) {
  return modify_simple<Element, Entry>(M3u::relative_path, ops);
}
template <class Element, class Entry>
job<Element> modify_local(const list_ops<Element, Entry>& ops) {
  return modify_simple<Element, Entry>(M3u::local_path, ops);
}
template <class Element, class Entry>
job<Element> modify_resolve(const list_ops<Element, Entry>& ops) {
  return modify_simple<Element, Entry>(M3u::resolve_path, ops);
}

// Works in two stages on the job's thread: `prepare` builds an index of the library once, then the
// transform looks up each entry of each playlist in it. Only entries with a single match get a new
// path; the others are listed for the user and kept.
template <class Element, class Entry>
job<Element> modify_repair(const list_ops<Element, Entry>& ops) {
  return [ops](State::state& st, const Element& subject) {
    const Api::color text = Ui::text_color(st.geometry.ui), warn = Ui::warn_color(st.geometry.ui),
                     error = Ui::error_color(st.geometry.ui);
    Library::library* lib = &st.library;
    prepare_fn prepare = [lib](Run_library::log& l) {
      // The callback is the one place to react while the index is built: it stops the job by
      // throwing through `repair_map` and keeps the spinner turning.
      auto map = std::make_shared<const Library::repair_index>(
          Library::repair_map(*lib, [&l](const std::shared_ptr<Data::dir>&) {
            if (l.cancel.load()) throw Cancel{};
            l.message.store(std::string(job_spin()));
          }));
      l.message.store("");
      // The `any` holds a shared pointer, so copying the context does not copy the index.
      return std::any(map);
    };
    struct counts {
      int repaired = 0, not_found = 0, ambiguous = 0;
    };
    auto n = std::make_shared<counts>();
    transform_fn<Entry> transform = [ops, text, warn, error, n](const add_row_fn& add_row, const set_message_fn& set_message,
                                                                const std::any& context, const std::string& base,
                                                                const std::vector<Entry>& entries) {
      // The type must match the stored one exactly, including the const, or the cast throws.
      const auto& map = *std::any_cast<std::shared_ptr<const Library::repair_index>>(context);
      return ops.map(
          [&](const Entry& e) {
            const std::string p = ops.path(e);
            const Library::repair_result r = Library::repair_path(map, base, p);
            // Starts as the unchanged entry, so the missing and ambiguous cases below add a row
            // without changing the path.
            Entry out = e;
            std::string replacement;
            Api::color colour = text;
            if (const auto* found = std::get_if<Library::repair_result::Replace>(&r.v)) {
              out = ops.with_found(e, found->track);
              replacement = found->track->path;
              ++n->repaired;
            } else if (std::holds_alternative<Library::repair_result::Missing>(r.v)) {
              replacement = "(not found)";
              colour = error;
              ++n->not_found;
            } else if (std::holds_alternative<Library::repair_result::Ambiguous>(r.v)) {
              replacement = "(multiple found)";
              colour = warn;
              ++n->ambiguous;
            } else {
              // Any other result means there is nothing to report: no row, no count, and the
              // message stays.
              return e;
            }
            // Zero counts are left out: 3 repaired, none missing and 1 ambiguous read "3 entries
            // can be repaired, 1 entries ambiguous".
            std::vector<std::string> parts;
            if (n->repaired) parts.push_back(std::to_string(n->repaired) + " entries can be repaired");
            if (n->not_found) parts.push_back(std::to_string(n->not_found) + " entries not found");
            if (n->ambiguous) parts.push_back(std::to_string(n->ambiguous) + " entries ambiguous");
            std::string m;
            for (const std::string& s : parts) m += (m.empty() ? "" : ", ") + s;
            set_message(m);
            add_row(colour, p, replacement);
            return out;
          },
          entries);
    };
    modify<Element, Entry>(ops, st, subject, std::move(prepare), std::move(transform));
  };
}

// ---------------------------------------------------------------------------------------------
// The two kinds of subject

folder_ops dir_ops() {
  folder_ops ops;
  ops.iter = [](const std::function<void(const folder&)>& f, const folder& d) { Data::iter_dir(f, d); };
  ops.is_list = [](const folder& d) { return Data::is_playlist(*d); };
  // The path serves as the name, so it labels the log's rows, gives the base folder for relative
  // entries and finds the folder again for the reread.
  ops.name = [](const folder& d) { return d->path.str(); };
  ops.load = [](const folder& d) { return M3u::parse_ext(File::load(File::Mode::Bin, d->path.str())); };
  ops.save = [](const folder& d, const std::vector<M3u::item>& old, const std::vector<M3u::item>& fresh) {
    // A drop or an edit may have rewritten the file since the sweep read it: that content wins.
    if (M3u::parse_ext(File::load(File::Mode::Bin, d->path.str())) != old)
      throw std::runtime_error("changed since the check");
    // A playlist holds one entry per line, so a path with a line break would be read back as two.
    // All entries are tested before the file is touched, so one bad path leaves it unchanged.
    for (const M3u::item& i : fresh)
      if (!M3u::is_writable_path(i.path)) throw std::runtime_error("an entry's new path holds a line break");
    if (std::exception_ptr late = File::save_safe(File::Mode::Bin, d->path.str(), M3u::make_ext(fresh)))
      Storage::log_exn("file", late, "modifying playlist " + d->path);
  };
  fill_common(ops);
  ops.path = [](const M3u::item& i) { return i.path; };
  // Only the path is exchanged; the entry's own info stays with it, here and in `with_found`.
  ops.with_path = [](const M3u::item& i, const std::string& p) { return M3u::item{p, i.info}; };
  ops.with_found = [](const M3u::item& i, const track_ptr& t) { return M3u::item{t->path.str(), i.info}; };
  ops.finish = [](bool) {};
  return ops;
}

view_ops view_list_ops(State::state& st, const view& v, bool all) {
  view_ops ops;
  // Taken here, on the main thread: the sweep must not read the live entries.
  const auto entries = std::make_shared<const std::vector<track_ptr>>(all ? v.tracks() : v.selected());
  const bool is_queue = std::holds_alternative<Playlist::playlist*>(v.model);
  // Remembered so that the save can tell whether the user has moved to another folder in the
  // meantime.
  const folder shown = is_queue ? nullptr : st.library.current;
  // Has to be read before `modify_view` opens the pane, or `finish` could not tell that the job
  // was what opened it.
  const bool was_closed = !st.geometry.lib_open;
  State::state* s = &st;
  ops.iter = [](const std::function<void(const view&)>& f, const view& x) { f(x); };
  ops.is_list = [](const view&) { return true; };
  // Being empty, it gives the base "." in the sweep and makes the general reread do nothing.
  ops.name = [](const view&) { return std::string(); };
  ops.load = [entries](const view&) { return *entries; };
  ops.save = [s, is_queue, shown](const view& x, const std::vector<track_ptr>& old,
                                  const std::vector<track_ptr>& fresh) {
    // Maps each old path to its replacement. `emplace` keeps the first, so if a path occurs twice
    // in the view, both entries get the replacement found for the first.
    std::map<std::string, track_ptr> map;
    for (std::size_t i = 0; i < old.size() && i < fresh.size(); ++i)
      if (old[i]->path != fresh[i]->path) map.emplace(old[i]->path, fresh[i]);
    // By path over every entry as it is now: what the user added meanwhile stays, and a selection
    // changed while the log waited does not drop the repairs it showed.
    if (is_queue) {
      x.replace_map(map, true);
      Playlist::save_playlist(s->playlist);
      update_control(*s);
      return;
    }
    Library::library& lib = s->library;
    // The view edits whatever the tracks pane shows, so without this test the repairs could land
    // in another playlist. The exception is caught by the `protect` around the save and logged.
    if (lib.current != shown || !Library::current_is_playlist(lib))
      throw std::runtime_error(shown ? shown->path + ": no longer shown" : "no playlist shown");
    x.replace_map(map, true);
    Library::save_playlist(lib);
  };
  fill_common(ops);
  ops.path = [](const track_ptr& t) { return t->path.str(); };
  ops.with_path = [](const track_ptr& t, const std::string& p) {
    // A new track instead of a change in place: the old one is shared with the live list, and the
    // sweep runs on another thread. Format, metadata, status and position are carried over.
    auto copy = std::make_shared<Data::track>(p);
    copy->set_format(t->format());
    copy->set_meta(t->meta());
    copy->status.store(t->status.load());
    copy->pos.store(t->pos.load());
    return copy;
  };
  ops.with_found = [](const track_ptr& t, const track_ptr& found) {
    // Copies the library's track so that setting the position does not alter the library's own
    // object. Everything else comes from the match, while the position stays that of the replaced
    // entry.
    auto copy = std::make_shared<Data::track>(*found);
    copy->pos.store(t->pos.load());
    return copy;
  };
  ops.finish = [s, was_closed](bool ok) {
    // Closes the pane if it was closed before the job and is still open now. A search from the row
    // menu passes false and keeps it.
    if (ok && was_closed && s->geometry.lib_open) Run_control::toggle_library(*s);
  };
  return ops;
}

job<folder> modify_dir(const folder_job& m) { return m(dir_ops()); }

void modify_view(const view_job& m, State::state& st, const view& v, bool all) {
  // Comes before the toggle: the operations copy the entries and note whether the pane was closed,
  // and both must reflect the state before the job.
  view_ops ops = view_list_ops(st, v, all);
  if (!st.geometry.lib_open) Run_control::toggle_library(st);
  m(ops)(st, v);
}

// The job template is passed as a function from operations to a job; `modify_dir` supplies the
// folder operations, and the job it returns is called at once with the folder.
void local_dir(State::state& st, const folder& d) { modify_dir(modify_local<folder, M3u::item>)(st, d); }
void relative_dir(State::state& st, const folder& d) { modify_dir(modify_relative<folder, M3u::item>)(st, d); }
void resolve_dir(State::state& st, const folder& d) { modify_dir(modify_resolve<folder, M3u::item>)(st, d); }
void repair_dir(State::state& st, const folder& d) { modify_dir(modify_repair<folder, M3u::item>)(st, d); }
void local_view(State::state& st, const view& v, bool all) { modify_view(modify_local<view, track_ptr>, st, v, all); }
void relative_view(State::state& st, const view& v, bool all) {
  modify_view(modify_relative<view, track_ptr>, st, v, all);
}
void resolve_view(State::state& st, const view& v, bool all) {
  modify_view(modify_resolve<view, track_ptr>, st, v, all);
}
void repair_view(State::state& st, const view& v, bool all) { modify_view(modify_repair<view, track_ptr>, st, v, all); }

// The template bodies are in this file while the header only declares them, so other translation
// units can link just to the instances made here. A new kind of subject used from outside needs
// its own lines.
template void modify<folder, M3u::item>(const folder_ops&, State::state&, const folder&, prepare_fn,
                                        transform_fn<M3u::item>);
template void modify<view, track_ptr>(const view_ops&, State::state&, const view&, prepare_fn, transform_fn<track_ptr>);
template job<folder> modify_simple<folder, M3u::item>(path_fn, const folder_ops&);
template job<view> modify_simple<view, track_ptr>(path_fn, const view_ops&);
template job<folder> modify_repair<folder, M3u::item>(const folder_ops&);
template job<view> modify_repair<view, track_ptr>(const view_ops&);

}  // namespace Run_view
