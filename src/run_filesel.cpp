/*
 * Opens the file selector for a command and runs it frame by frame until the user confirms or
 * cancels. filesel() stores a request with the caller's action and opens the pane; run() draws the
 * tree, the file table and the name box, and lets their input change the shared selector state. It
 * then gathers that state into facts, from which decide() and confirms(), which touch no state,
 * work out the buttons and whether to go on. Confirming either opens a folder or hands the chosen
 * path to the action and closes the selector.
 */
#include "run_filesel.hpp"

#include <cmath>
#include <system_error>
#include <variant>

#include "api.hpp"
#include "layout.hpp"
#include "lib_audio_file/file.hpp"
#include "storage.hpp"

namespace Run_filesel {

namespace File = Audio_file::File;

// Returns an action that owns its copy of the caller's action and a pointer to the state, as it
// runs long after this call. File errors and system errors end up as a library message; other
// exceptions pass on to the caller.
action wrap(State::state& st, Filesel::mode mode, action a) {
  State::state* s = &st;
  return [s, mode, a = std::move(a)](const std::string& path) {
    auto report = [&](const std::exception& e) {
      Library::error(s->library, std::string("Error ") + (mode == Filesel::mode::Read ? "reading" : "writing") +
                                     " file " + path + ", " + e.what());
    };
    // Every failure of a file operation is the user's to see, never the end of the program.
    try {
      a(path);
    } catch (const File::System_error& e) {
      report(e);
    } catch (const File::File_error& e) {
      report(e);
    } catch (const std::system_error& e) {
      report(e);
    }
  };
}

void filesel(State::state& st, Filesel::target kind, Filesel::mode mode, const std::string& directory,
             const std::string& name, action a) {
  action wrapped = wrap(st, mode, std::move(a));
  // An empty directory leaves the selector in the folder it was in last.
  if (!directory.empty()) Filesel::set_dir_path(st.filesel, directory);
  st.filesel.op = Filesel::request{kind, mode, std::move(wrapped)};
  st.geometry.filesel_open = true;
  Filesel::init(st.filesel);
  Edit::set(st.filesel.input, name);
  Edit::move_begin(st.filesel.input);
  // Focus is cleared everywhere first and then given to the name box; the other way round the box
  // would lose it again.
  State::defocus_all(st);
  Filesel::focus_input(st.filesel);
}

decision decide(const facts& f) {
  decision d;
  const bool write = f.mode == Filesel::mode::Write;
  const bool name_valid = !f.name.empty() && f.name[0] != '.';
  // True when the user's focus is on a folder, in the tree or in the table, rather than on a file
  // or a typed name.
  d.on_directory = f.tree_focus || (f.files_focus && f.sel_is_dir);
  // While a folder has the focus, the name in the box doesn't count, so it can't call for an
  // overwrite.
  const bool exists = !d.on_directory && f.file_exists;
  d.directory_pick = f.kind == Filesel::target::Dir && f.files_focus && f.sel_is_dir;
  d.tree_pick = f.kind == Filesel::target::Dir && f.tree_focus;
  d.overwrite = exists && write;
  if (f.kind == Filesel::target::Dir)
    // A folder is chosen only when it is there: a typed name of a missing folder, or an empty
    // name, would make every later use of it fail.
    d.ok_enabled = (d.directory_pick || d.tree_pick || !d.on_directory) && f.chosen_is_dir;
  else
    d.ok_enabled = !d.on_directory && !d.overwrite && (exists || (write && name_valid));
  return d;
}

// Return in the name box or a double click (accepting) counts when OK is enabled or a folder is
// focused. When saving over an existing file OK is disabled, so Return does nothing and replacing
// the file takes a click on the button.
bool confirms(const decision& d, bool button, bool return_key, bool accepting) {
  return button || (d.on_directory && return_key) || (accepting && (d.ok_enabled || d.on_directory));
}

Ui::browser_entry pp_entry(const Ui::t& ui, const Filesel::t& fs, const std::string& home, int i) {
  const Filesel::dir& d = *fs.dirs.entries.at(static_cast<std::size_t>(i));
  std::string name = File::basename(d.path);
  if (name.empty() || name == d.path) {
    // A file-system root is shown by its path, without a trailing separator but for "/" itself.
    name = d.path;
    // "D:/" is shown as "D:", while "/" has length 1 and stays whole.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
  }
  // A folded folder above the home folder is white too, so the way home stays visible; once
  // unfolded it takes the normal colour, as its children then show the way.
  const bool on_way_home = d.folded && home.starts_with(File::concat(d.path, ""));
  Api::color colour = d.path == home || on_way_home ? Api::White : Ui::text_color(ui);
  // Dimming comes last and works on the colour chosen above, so an inaccessible home folder is
  // dimmed as well.
  if (!d.accessible) colour = Ui::semilit_color(colour);
  return {d.depth, d.folded, colour, name};
}

std::pair<Api::color, std::vector<Ui::cell>> pp_row(const Ui::t& ui, const Filesel::t& fs, int i) {
  const Filesel::file& f = fs.files.entries.at(static_cast<std::size_t>(i));
  // Highlights the row whose name equals the text in the box, even when that name was typed and
  // the row isn't selected.
  Api::color colour = f.name == fs.input.text ? Api::White : Ui::text_color(ui);
  if (!f.accessible) colour = Ui::semilit_color(colour);
  std::vector<Ui::cell> cells;
  for (std::string& text : Filesel::row(f)) cells.push_back(Ui::Cell::Text{std::move(text)});
  return {colour, cells};
}

namespace {

namespace R = Ui::Table_result;

std::optional<int> selected_row(Table::table<Filesel::dir_ptr>& t) {
  std::lock_guard lock(t.mutex);
  return Table::first_selected(t);
}

// The remembered row again when the tree lost its selection, else the selected row's folder.
// That row is in view (clicked, or reached by a key the tree scrolled for), so the tree stays
// where it is: a jump would bring another row under the pointer before a click's release.
void follow_tree(State::state& st, std::optional<int> remembered) {
  Filesel::t& fs = st.filesel;
  std::optional<int> now = selected_row(fs.dirs);
  if (!now) {
    if (remembered) Filesel::select_dir(fs, *remembered);
  } else {
    Filesel::select_dir(fs, *now);
    Filesel::refresh_dirs(fs);
  }
}

// Steps 3 and 4 of the frame; whether a double click accepted.
bool run_tree(State::state& st) {
  Filesel::t& fs = st.filesel;
  const Geometry::t& g = st.geometry;
  // Read before the table is drawn, because drawing also handles input and may clear the
  // selection; follow_tree needs the old row to restore it.
  std::optional<int> remembered = selected_row(fs.dirs);
  const std::string home = Storage::home_dir();
  Ui::table_result r =
      Layout::directories_table(g, fs.dirs, [&](int i) { return pp_entry(g.ui, fs, home, i); });
  if (std::holds_alternative<R::Select>(r)) {
    State::focus_filesel(fs.dirs, st);
    follow_tree(st, remembered);
  } else if (auto* fold = std::get_if<R::Fold>(&r)) {
    // The row is checked against the current entries before it is used as an index; a fold result
    // outside them is ignored.
    if (fold->row >= 0 && static_cast<std::size_t>(fold->row) < fs.dirs.entries.size()) {
      Filesel::dir_ptr d = fs.dirs.entries[static_cast<std::size_t>(fold->row)];
      Filesel::fold_dir(fs, d, !d->folded);
    }
  } else if (std::holds_alternative<R::Click>(r) || std::holds_alternative<R::Menu>(r)) {
    std::optional<int> row = std::holds_alternative<R::Click>(r) ? std::get<R::Click>(r).row : std::get<R::Menu>(r).row;
    if (row) {
      // On a row, focus moves just while the left button is down, so a menu click leaves the focus
      // where it was.
      if (Api::Mouse::is_pressed(Api::button::Left)) State::focus_filesel(fs.dirs, st);
      follow_tree(st, remembered);
    } else {
      State::focus_filesel(fs.dirs, st);
      // A click beside the rows may have cleared the selection; the remembered row is put back, so
      // that the tree keeps a current folder.
      if (!selected_row(fs.dirs) && remembered) Filesel::select_dir(fs, *remembered);
    }
  }
  return false;
}

// Returns true when a double click on a row accepts the choice; run() treats that like Return in
// the name box.
bool run_files(State::state& st, Filesel::target kind) {
  Filesel::t& fs = st.filesel;
  const Geometry::t& g = st.geometry;
  Ui::table_result r = Layout::files_table(g, Filesel::columns(fs), Filesel::headings, fs.files,
                                           [&](int i) { return pp_row(g.ui, fs, i); });
  // Null without a selection. The pointer refers into the entries, so it must not be kept across a
  // change of folder or order.
  auto selected_entry = [&]() -> const Filesel::file* {
    std::optional<int> i = Filesel::selected_file(fs);
    return i ? &fs.files.entries.at(static_cast<std::size_t>(*i)) : nullptr;
  };
  // A folder's name goes into the box only when a folder is being chosen. When choosing a file,
  // selecting a folder keeps the name typed so far, so the user can change folders before saving.
  auto take_name = [&] {
    if (const Filesel::file* f = selected_entry())
      if (!f->is_dir || kind == Filesel::target::Dir) Edit::set(fs.input, f->name);
  };
  auto* click = std::get_if<R::Click>(&r);
  const bool double_click = click && click->row && Api::Mouse::is_pressed(Api::button::Left) &&
                            Api::Mouse::is_double_click(Api::button::Left);
  if (double_click) {
    State::focus_filesel(fs.files, st);
    // A double-clicked folder leaves the name box alone; run() then opens it, or picks it when a
    // folder is wanted.
    if (const Filesel::file* f = selected_entry(); f && !f->is_dir) Edit::set(fs.input, f->name);
    return true;
  }
  if (std::holds_alternative<R::Select>(r) || (click && click->row)) {
    State::focus_filesel(fs.files, st);
    take_name();
  } else if (click || std::holds_alternative<R::Menu>(r) || std::holds_alternative<R::HeadMenu>(r)) {
    State::focus_filesel(fs.files, st);
  } else if (auto* resize = std::get_if<R::Resize>(&r)) {
    // Bounded by both lists, so a result with more or fewer widths than there are columns can't
    // write or read past an end.
    for (std::size_t i = 0; i < fs.columns.size() && i < resize->widths.size(); ++i)
      fs.columns[i] = resize->widths[i];
  } else if (auto* sort = std::get_if<R::Sort>(&r)) {
    Filesel::reorder_files(fs, sort->column);
  }
  return false;
}

void close(State::state& st) {
  Filesel::reset(st.filesel);
  st.geometry.filesel_open = false;
}

}  // namespace

void run(State::state& st) {
  Filesel::t& fs = st.filesel;
  Geometry::t& g = st.geometry;
  if (!fs.op) {  // an open selector always has a request; without one there is nothing to do
    g.filesel_open = false;
    return;
  }
  const Filesel::target kind = fs.op->target;
  const Filesel::mode mode = fs.op->mode;

  // 1–2
  g.directories_width = std::clamp(g.directories_width, Geometry::directories_min(g), Geometry::directories_max(g));
  Layout::directories_pane(g);
  // True while the fraction of now is below 0.02, so the roots are not read again on every frame:
  // 12.01 gives 600, a multiple of 50, and 12.03 gives 601, which is not.
  if (static_cast<long long>(std::floor(Library::now(st.library) * 50)) % 50 == 0) Filesel::refresh_roots(fs);

  // 3–4
  run_tree(st);
  Layout::files_pane(g);
  bool accepting = run_files(st, kind);

  // 5–6
  Layout::file_label(g);
  Layout::file_box(g);
  if (Layout::file_button(g) && !fs.input.text.empty()) Edit::clear(fs.input);
  if (Layout::file_edit(g, fs.input) == 10) accepting = true;
  if (fs.input.focus) {
    // The name box and the file table don't hold a choice together: with the box focused, the
    // table's selection goes. This runs before the facts are read, so they see neither tree nor
    // table focused.
    Filesel::deselect_file(fs);
    State::defocus_all(st);
    Filesel::focus_input(fs);
  }

  // 7
  facts f;
  // Collected after the tree, table and name box have run, so the decision fits this frame's input
  // and not the last one's.
  f.kind = kind;
  f.mode = mode;
  f.name = fs.input.text;
  f.tree_focus = fs.dirs.focus;
  f.files_focus = fs.files.focus;
  f.sel_is_dir = Filesel::current_sel_is_dir(fs);
  f.file_exists = Filesel::current_file_exists(fs);
  // Choosing a folder with the tree focused, OK takes the tree's folder.
  const bool tree_pick = kind == Filesel::target::Dir && f.tree_focus;
  std::optional<std::string> chosen = tree_pick ? std::optional<std::string>(fs.path) : Filesel::current_file_path(fs);
  // With no path chosen this is false, which keeps OK disabled when a folder is wanted.
  f.chosen_is_dir = chosen && File::exists_dir(*chosen);
  const decision d = decide(f);

  // 8–9: Return on a folder is the tree's or the table's (fold, enter) before it is OK's.
  const bool return_pressed = d.on_directory && Layout::return_key(g);
  // One of the two buttons is drawn, never both: the overwrite button takes the place of OK when
  // the target exists.
  const bool button = d.overwrite ? Layout::select_overwrite_button(g) : Layout::select_ok_button(g, d.ok_enabled);

  // 10
  if (confirms(d, button, return_pressed, accepting)) {
    // Confirming on a folder that isn't the answer moves around instead: the tree folds or unfolds
    // its row, the table enters the folder. When a folder is wanted and the tree is focused, the
    // button takes that folder, while Return still folds it.
    if (d.on_directory && !d.directory_pick && !(d.tree_pick && button)) {
      if (fs.dirs.focus) {
        if (std::optional<int> i = selected_row(fs.dirs)) {
          Filesel::dir_ptr dir = fs.dirs.entries.at(static_cast<std::size_t>(*i));
          Filesel::fold_dir(fs, dir, !dir->folded);
        }
      } else if (std::optional<int> i = Filesel::selected_file(fs)) {
        Filesel::set_dir_path(fs, File::concat(fs.path, fs.files.entries.at(static_cast<std::size_t>(*i)).name));
      }
    } else if (chosen && (kind == Filesel::target::File || d.ok_enabled)) {
      // The action runs before the selector closes; it may open the selector again.
      Filesel::request op = *fs.op;
      op.action(*chosen);
      close(st);
    }
  }

  // 11
  if (Layout::select_cancel_button(g) && !accepting && fs.op) {
    // Cancel is ignored in a frame that also accepted, and fs.op is tested because the selector
    // may already have been closed above. The button comes first in the condition, so it is drawn
    // in every case.
    close(st);
    State::focus_playlist(st);
  }

  // 12
  g.directories_width = std::clamp(Layout::directories_divider(g), Geometry::directories_min(g),
                                   Geometry::directories_max(g));
}

}  // namespace Run_filesel
