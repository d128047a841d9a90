// The library roots, the folders on disk that the user adds (the children of "All", in the
// user's order, never overlapping), and the search text of the current folder. Main thread.
#include <algorithm>
#include <stdexcept>

#include "file.hpp"
#include "library.hpp"

namespace Library {

namespace File = Audio_file::File;

namespace {

using dir_ptr = std::shared_ptr<Data::dir>;

// One lies inside the other, or both are the same folder.
bool overlaps(const std::string& given, const std::string& folder, const Data::dir& other) {
  return other.path == given || other.path.starts_with(folder) || folder.starts_with(other.path);
}

void set_roots(Data::dir& all, std::vector<dir_ptr> roots) {
  all.set_children(std::make_shared<const std::vector<dir_ptr>>(std::move(roots)));
}

}  // namespace

made_root make_root(library& lib, const std::string& path, const std::vector<dir_ptr>& also) {
  if (!File::exists(path)) return {nullptr, path + " does not exist"};
  bool folder_on_disk = false;
  try {
    folder_on_disk = File::is_dir(path);
  } catch (const File::System_error&) {
    // Gone or unreadable since the test above: not a folder the library can scan.
  }
  if (!folder_on_disk) return {nullptr, path + " is not a directory"};
  const std::string folder = File::concat(path, "");
  auto refused = [&folder](const Data::dir& other) {
    return made_root{nullptr, folder + " overlaps with " + other.name() + " (" + other.path + ")"};
  };
  const Data::dir_array roots = root(lib)->children();
  for (const dir_ptr& existing : *roots)
    if (overlaps(path, folder, *existing)) return refused(*existing);
  // Two overlapping folders added at once would list every track below the inner one twice.
  for (const dir_ptr& earlier : also)
    if (overlaps(path, folder, *earlier)) return refused(*earlier);
  return {Data::make_dir(folder, std::string(), 0, make_views_for(lib, folder)), ""};
}

bool insert_roots(library& lib, const std::vector<std::string>& paths, int position) {
  const dir_ptr all = root(lib);
  const int count = static_cast<int>(all->children()->size());
  if (position < 0 || position > count)
    throw std::out_of_range("Library.insert_roots: position " + std::to_string(position) +
                            " outside 0 … " + std::to_string(count));
  clear_error(lib);
  std::vector<dir_ptr> made;
  for (const std::string& path : paths) {
    made_root r = make_root(lib, path, made);
    if (!r.root) {
      error(lib, std::move(r.error));
      return false;
    }
    made.push_back(std::move(r.root));
  }
  {
    std::lock_guard lock(lib.tree_lock);
    std::vector<dir_ptr> roots(*all->children());
    roots.insert(roots.begin() + position, made.begin(), made.end());
    set_roots(*all, std::move(roots));
  }
  lib.scan.dirty = true;
  save_db_soon(lib);  // a crash before the next period must not forget the root
  for (const dir_ptr& r : made) rescan_dir(lib, scan_mode::Thorough, r);
  refresh_browser(lib);
  // With no folder current the panes show nothing at all: the first new root becomes current,
  // so its tracks show as the scan finds them.
  if (!lib.current && !made.empty())
    if (const std::optional<int> row = find_entry_dir(lib, *made.front())) select_dir(lib, *row);
  refresh_artists_albums_tracks(lib, true);
  return true;
}

bool remove_root(library& lib, const std::string& path) {
  const std::string folder = File::concat(path, "");
  const dir_ptr all = root(lib);
  dir_ptr gone;
  const Data::dir_array roots = all->children();
  for (const dir_ptr& r : *roots)
    if (r->path == folder) gone = r;
  if (!gone) {
    error(lib, "Directory is not a root directory");
    return false;
  }
  // Leaving the current folder first: an edited search saved on the way out must not leave a
  // views file behind for a folder whose files are deleted next.
  deselect_dir(lib);
  Data::iter_dir([&lib](const dir_ptr& d) { delete_dir(lib, *d); }, gone);
  {
    std::lock_guard lock(lib.tree_lock);
    std::vector<dir_ptr> roots(*all->children());
    std::erase(roots, gone);
    set_roots(*all, std::move(roots));
  }
  lib.scan.dirty = true;
  save_db_soon(lib);
  refresh_browser(lib);
  refresh_artists_albums_tracks(lib, true);
  return true;
}

bool remove_roots(library& lib, const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (!remove_root(lib, path)) return false;
  return true;
}

void set_search(library& lib, const std::string& text) {
  if (!lib.current) return;
  Data::dir& d = *lib.current;
  auto v = d.views();
  if (v && v->search == text && v->query) return;
  if (!v) {
    v = make_views_for(lib, d.path.str());
    d.set_views(v);
  }
  v->search = text;
  update_view_query(lib, d);
  // A synced write costs about 10 ms on a disk: too long for every keystroke.
  save_dir_later(lib, d);
  refresh_artists_albums_tracks(lib, true);
}

}  // namespace Library
