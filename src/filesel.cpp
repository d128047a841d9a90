#include "filesel.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "data_attr.hpp"
#include "file.hpp"
#include "storage.hpp"
#include "unicode.hpp"

namespace Filesel {

namespace File = Audio_file::File;
namespace Unicode = Audio_file::Unicode;

std::function<bool(const std::string&, bool)> access_check = File::accessible;

namespace {

// The rows a scroll adjustment assumes in view: the fewest that the selector's tables show.
constexpr int page = 4;

// A collation key for any bytes: file names need not be UTF-8 (old Latin-1 names are common),
// and the collator refuses malformed text, so the key is built from a repaired copy.
Unicode::Key sort_key(const std::string& text) {
  return Unicode::sort_key_utf_8(Unicode::repair_utf_8(text));
}

// Empties a table's selection whatever recorded it.
template <class T>
void clear_selection(Table::table<T>& table) {
  Table::deselect_all(table);
  Table::reset_selected(table, {});
}

const dir& selected_node(const t& fs) { return *fs.dirs.entries.at(static_cast<std::size_t>(selected_dir(fs))); }

// The deepest existing tree node on the way to p below `top`; every folder on the way
// is scanned and every ancestor of a found node unfolded.
dir_ptr climb(dir& top, const std::string& p) {
  const std::string q = File::dirname(p);
  dir_ptr parent_node;
  dir* parent = &top;
  if (q != p) {
    parent_node = climb(top, q);
    parent = parent_node.get();
  }
  for (const dir_ptr& sub : parent->subdirs) {
    if (sub->path == p) {
      scan_dir(*sub);
      parent->folded = false;
      return sub;
    }
  }
  return parent == &top ? top.subdirs.at(0) : parent_node;
}

// The path without trailing separators, except for the root itself.
std::string without_trailing_sep(std::string p) {
  while (p.size() > 1 && p.back() == File::dir_sep[0]) p.pop_back();
  return p;
}

// Climbs from a temporary node above the roots to the current folder. The climb goes one level
// per component, and no system call takes a path this long anyway (a damaged "state.conf" may
// hold one), so it is refused with the system's own error.
dir_ptr scan_path(t& fs) {
  if (fs.path.size() >= PATH_MAX) throw File::System_error(ENAMETOOLONG, "Filesel.scan_path", fs.path);
  dir top{"", -1, true, false, fs.roots, {}};
  return climb(top, fs.path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

std::vector<dir_ptr> roots() {
  const std::string root(File::dir_sep);
  return {std::make_shared<dir>(dir{root, 0, access_check(root, true), true, {}, {}})};
}

void scan_dir(dir& d) {
  std::vector<std::string> names;
  try {
    names = File::read_dir(d.path);
  } catch (const File::System_error&) {
    d.subdirs.clear();
    d.files.clear();
    return;
  }
  std::vector<std::pair<Unicode::Key, std::string>> keyed;
  for (std::string& name : names)
    if (File::is_proper(name)) keyed.emplace_back(sort_key(name), std::move(name));
  // Names that collate alike still get one order, whatever order the system listed them in.
  std::sort(keyed.begin(), keyed.end());

  std::vector<file> folders, others;
  for (auto& [key, name] : keyed) {
    const std::string path = File::concat(d.path, name);
    File::Status status;
    try {
      status = File::stat(path);
    } catch (const File::System_error&) {
      continue;
    }
    const bool is_dir = status.is_dir();
    file f{std::move(name), status.size, status.mtime, is_dir, access_check(path, is_dir)};
    (is_dir ? folders : others).push_back(std::move(f));
  }

  std::map<std::string, dir_ptr> previous;
  for (dir_ptr& sub : d.subdirs) previous.emplace(sub->path, std::move(sub));
  std::vector<dir_ptr> subdirs;
  subdirs.reserve(folders.size());
  for (const file& f : folders) {
    std::string path = File::concat(d.path, f.name);
    // A folder still there keeps its node, so its fold state and subtree survive the rescan.
    if (auto old = previous.find(path); f.accessible && old != previous.end()) {
      old->second->accessible = true;
      subdirs.push_back(std::move(old->second));
    } else {
      subdirs.push_back(std::make_shared<dir>(dir{std::move(path), d.depth + 1, f.accessible, true, {}, {}}));
    }
  }
  d.subdirs = std::move(subdirs);
  folders.insert(folders.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  d.files = std::move(folders);
}

namespace {

void add_entries(std::vector<dir_ptr>& rows, const std::vector<dir_ptr>& nodes) {
  for (const dir_ptr& node : nodes) {
    rows.push_back(node);
    if (!node->folded) add_entries(rows, node->subdirs);
  }
}

}  // namespace

std::vector<dir_ptr> entries(const std::vector<dir_ptr>& roots) {
  std::vector<dir_ptr> rows;
  add_entries(rows, roots);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// The record

t::t() : path(without_trailing_sep(Storage::home_dir())), roots(Filesel::roots()) {
  try {
    scan_path(*this);
  } catch (const File::System_error&) {
    // A home folder out of reach leaves the root selected.
  }
  refresh_dirs(*this);
  int row = 0;  // the root's, when the home folder cannot be reached
  for (int i = 0, n = Table::length(dirs); i < n; ++i)
    if (dirs.entries[static_cast<std::size_t>(i)]->path == path) row = i;
  const std::string home = path;
  select_dir(*this, row);
  path = home;
}

t make() { return t(); }

void set_dir_path(t& fs, std::string p) {
  const std::string old = std::exchange(fs.path, without_trailing_sep(std::move(p)));
  try {
    const dir_ptr reached = scan_path(fs);
    refresh_dirs(fs);
    const auto& rows = fs.dirs.entries;
    const auto row = std::find(rows.begin(), rows.end(), reached);
    // Every ancestor of the node reached was unfolded on the way, so it has a row.
    if (row == rows.end()) throw std::logic_error("Filesel.set_dir_path: the folder reached has no row");
    const int i = static_cast<int>(row - rows.begin());
    select_dir(fs, i);
    // A jump, not a click: the new current folder may lie outside the tree's view. (Rebuilding the
    // rows alone never scrolls, since the pane refreshes the roots every second.)
    Table::adjust_vscroll(fs.dirs, i, 1, page);
  } catch (const File::System_error&) {
    fs.path = old;
  } catch (const File::File_error&) {
    fs.path = old;
  }
}

void select_dir(t& fs, int i) {
  const dir_ptr d = fs.dirs.entries.at(static_cast<std::size_t>(i));
  clear_selection(fs.dirs);
  clear_selection(fs.files);
  Table::select(fs.dirs, i, i);
  Table::set_pos(fs.dirs, i);
  fs.path = d->path;
  scan_dir(*d);
  refresh_files(fs);
}

int selected_dir(const t& fs) {
  const auto i = Table::first_selected(fs.dirs);
  if (!i) throw std::invalid_argument("option is None");
  return *i;
}

std::optional<int> selected_file(const t& fs) { return Table::first_selected(fs.files); }

void select_file(t& fs, int i) {
  const file& f = fs.files.entries.at(static_cast<std::size_t>(i));
  clear_selection(fs.files);
  Table::select(fs.files, i, i);
  Table::set_pos(fs.files, i);
  Edit::set(fs.input, f.name);
}

void deselect_file(t& fs) { clear_selection(fs.files); }

void deselect_file_if_input_differs(t& fs) {
  const auto i = selected_file(fs);
  if (i && fs.files.entries.at(static_cast<std::size_t>(*i)).name != fs.input.text) deselect_file(fs);
}

void fold_dir(t& fs, dir_ptr d, bool folded) {
  if (d->folded == folded || (!folded && !d->accessible)) return;
  if (!folded) scan_dir(*d);
  d->folded = folded;
  // Folding hides the current folder when it lies inside: the folded node takes its place.
  if (folded && fs.path.starts_with(File::concat(d->path, ""))) set_dir_path(fs, d->path);
  refresh_dirs(fs);
}

void refresh_files(t& fs) {
  const dir& d = selected_node(fs);
  clear_selection(fs.files);
  Table::set(fs.files, d.files);
  Table::set_pos(fs.files, std::nullopt);
  Table::set_vscroll(fs.files, 0, 1, page);
}

void refresh_dirs(t& fs) {
  const auto saved = Table::save_selection(fs.dirs);
  Table::set(fs.dirs, entries(fs.roots));
  Table::restore_selection(fs.dirs, saved, [](const dir_ptr& d) -> const std::string& { return d->path; });
  Table::set_pos(fs.dirs, Table::first_selected(fs.dirs));
}

void refresh_roots(t& fs) {
  std::vector<dir_ptr> fresh = roots();
  for (dir_ptr& root : fresh)
    for (const dir_ptr& old : fs.roots)
      if (old->path == root->path) root = old;
  fs.roots = std::move(fresh);
  if (File::exists_dir(fs.path))
    refresh_dirs(fs);
  else
    set_dir_path(fs, Storage::home_dir());
}

void init(t& fs) {
  const int i = selected_dir(fs);
  scan_dir(*fs.dirs.entries.at(static_cast<std::size_t>(i)));
  refresh_files(fs);
  // The selector opens on the folder it lists, wherever the tree was left scrolled.
  Table::adjust_vscroll(fs.dirs, i, 1, page);
}

void reset(t& fs) {
  fs.op.reset();
  deselect_file(fs);
  Edit::clear(fs.input);
}

void defocus(t& fs) {
  Table::defocus(fs.dirs);
  Table::defocus(fs.files);
  Edit::defocus(fs.input);
}

void focus_directories(t& fs) {
  defocus(fs);
  Table::focus(fs.dirs);
}

void focus_files(t& fs) {
  defocus(fs);
  Table::focus(fs.files);
}

void focus_input(t& fs) {
  defocus(fs);
  Edit::focus(fs.input);
}

std::optional<std::string> current_file_path(const t& fs) {
  if (fs.input.text.empty()) return std::nullopt;
  return File::concat(fs.path, fs.input.text);
}

bool current_file_exists(const t& fs) {
  const auto p = current_file_path(fs);
  if (!p) return false;
  try {
    return !File::stat(*p).is_dir();
  } catch (const File::System_error&) {
    return false;
  }
}

bool current_sel_is_dir(const t& fs) {
  const auto i = selected_file(fs);
  if (!i) return false;
  const file& f = fs.files.entries.at(static_cast<std::size_t>(*i));
  return f.is_dir && f.accessible;
}

// ---------------------------------------------------------------------------------------------
// The files table

const Ui::heading headings{{"", "File Name", "File Size", "File Date"}, {{1, Ui::order::Asc}}};

std::vector<Ui::column> columns(const t& fs) {
  using Ui::alignment;
  return {{fs.columns[0], alignment::Left},
          {fs.columns[1], alignment::Left},
          {fs.columns[2], alignment::Right},
          {fs.columns[3], alignment::Right}};
}

std::string string_of_mode(const file& f) { return f.is_dir ? " \u25A1" : "   "; }

std::string string_of_size(std::int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%3.2f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string string_of_col(const file& f, int col) {
  switch (col) {
    case 0: return string_of_mode(f);
    case 1: return f.name;
    case 2: return string_of_size(f.size);
    case 3: return Data::string_of_date_time(f.time);
    default: return "";
  }
}

std::array<std::string, 4> row(const file& f) {
  return {string_of_col(f, 0), string_of_col(f, 1), string_of_col(f, 2), string_of_col(f, 3)};
}

int cmp(const std::string& a, const std::string& b) {
  return Unicode::compare_utf_8(Unicode::repair_utf_8(a), Unicode::repair_utf_8(b));
}

void reorder_files(t& fs, int col) {
  std::vector<std::pair<Unicode::Key, file>> keyed;
  keyed.reserve(fs.files.entries.size());
  for (const file& f : fs.files.entries)
    keyed.emplace_back(sort_key(col == 0 ? string_of_mode(f) + f.name : string_of_col(f, col)), f);
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Already ascending: the second click on a column sorts it the other way. Both sorts are stable.
  if (std::is_sorted(keyed.begin(), keyed.end(), by_key))
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return by_key(b, a); });
  else
    std::stable_sort(keyed.begin(), keyed.end(), by_key);
  std::vector<file> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, f] : keyed) sorted.push_back(std::move(f));
  const auto saved = Table::save_selection(fs.files);
  Table::set(fs.files, std::move(sorted));
  Table::restore_selection(fs.files, saved, [](const file& f) -> const std::string& { return f.name; });
  Table::set_pos(fs.files, Table::first_selected(fs.files));
}

std::vector<std::string> ok(const t& fs) {
  std::vector<std::string> out;
  auto check = [&](const char* message, bool holds) {
    if (!holds) out.emplace_back(message);
  };
  check("one directory selected", Table::num_selected(fs.dirs) == 1);
  check("at most one file selected", Table::num_selected(fs.files) <= 1);
  if (const auto i = Table::first_selected(fs.dirs)) {
    const bool inside = *i >= 0 && *i < Table::length(fs.dirs);
    check("dir selection consistent with path",
          inside && fs.dirs.entries[static_cast<std::size_t>(*i)]->path == fs.path);
  }
  if (const auto j = Table::first_selected(fs.files)) {
    const bool inside = *j >= 0 && *j < Table::length(fs.files);
    const file* f = inside ? &fs.files.entries[static_cast<std::size_t>(*j)] : nullptr;
    check("file selection empty or consistent with input", f && (f->is_dir || f->name == fs.input.text));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The "filesel" section

Text::value print_state(const t& fs) {
  namespace Print = Text::Print;
  return Print::record({{"path", Print::string(fs.path)}, {"columns", Print::list(Print::nat, fs.columns)}});
}

Text::value print_intern(const t& fs) {
  namespace Print = Text::Print;
  std::vector<std::string> root_paths;
  for (const dir_ptr& r : fs.roots) root_paths.push_back(r->path);
  std::optional<std::string> dir_path, file_name;
  if (const auto i = Table::first_selected(fs.dirs); i && *i < Table::length(fs.dirs))
    dir_path = fs.dirs.entries[static_cast<std::size_t>(*i)]->path;
  if (const auto j = Table::first_selected(fs.files); j && *j < Table::length(fs.files))
    file_name = fs.files.entries[static_cast<std::size_t>(*j)].name;
  return Print::append(print_state(fs),
                       Print::record({{"roots", Print::list(Print::string, root_paths)},
                                      {"dirs", Print::nat(Table::length(fs.dirs))},
                                      {"files", Print::nat(Table::length(fs.files))},
                                      {"dir", Print::option(Print::string, dir_path)},
                                      {"file", Print::option(Print::string, file_name)},
                                      {"input", Print::string(fs.input.text)}}));
}

void parse_state(t& fs, const Text::value& v) {
  namespace Parse = Text::Parse;
  Parse::record(
      [&](const Text::fields& r) {
        Parse::apply(Parse::find(r, "path"), Parse::string, [&](std::string p) { set_dir_path(fs, std::move(p)); });
        Parse::apply(Parse::find(r, "columns"), Parse::list(Parse::nat), [&](const std::vector<std::int64_t>& widths) {
          if (widths.size() != fs.columns.size()) return;
          for (std::int64_t w : widths)
            if (!std::in_range<int>(w)) throw Text::Type_error();
          std::copy(widths.begin(), widths.end(), fs.columns.begin());
        });
      },
      v);
}

}  // namespace Filesel
