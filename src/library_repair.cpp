// Playlist repair: a key of a file's base name that survives the renamings files go through
// (case, accents, dash, bracket and quote styles, "?" and "!", runs of spaces), the library's
// files by key, and the verdict for one playlist entry.
#include <algorithm>

#include "file.hpp"
#include "library.hpp"
#include "unicode.hpp"

namespace Library {

namespace File = Audio_file::File;
namespace M3u = Audio_file::M3u;
namespace Unicode = Audio_file::Unicode;

namespace {

// The bytes of one UTF-8 character starting at s[i]; 1 for a byte that starts none.
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

bool is_dash(std::string_view c) {
  return c == "-" || c == "\u2012" || c == "\u2013" || c == "\u2014";
}

// The seven rewrites one after the other, in one pass: a dash run is one of the input (the
// removal of "?" and "!" comes later and joins none), a space run one of the output (that
// removal comes first, so "A ? B" loses both of its spaces but one).
std::string rewrite(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool after_dash = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = char_length(name, i);
    const std::string_view c = name.substr(i, n);
    i += n;
    const bool dash = is_dash(c);
    if (dash) {
      if (!after_dash) out += '-';
    } else if (c == "\u2026") {
      out += "...";
    } else if (c == "]" || c == "}") {
      out += ')';
    } else if (c == "[" || c == "{") {
      out += '(';
    } else if (c == "\u00B4" || c == "`") {
      out += '\'';
    } else if (c == "?" || c == "!") {
      // removed
    } else if (c == " ") {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
    after_dash = dash;
  }
  return out;
}

}  // namespace

std::string repair_key(std::string_view path) {
  const std::string name = File::basename(path);
  try {
    return Unicode::search_key_utf_8(rewrite(name));
  } catch (const Unicode::Malformed&) {
    // A name that is not UTF-8 (Latin-1 from an old disk) still gets a key.
    return Unicode::search_key_utf_8(rewrite(Unicode::repair_utf_8(name)));
  }
}

repair_index repair_map(library& lib,
                        const std::function<void(const std::shared_ptr<Data::dir>&)>& progress) {
  repair_index map;
  Data::iter_dir(
      [&](const std::shared_ptr<Data::dir>& d) {
        progress(d);
        if (!Data::is_dir(*d)) return;
        const Data::track_array tracks = d->tracks();
        for (const track_ptr& t : *tracks) map[repair_key(t->path)].push_back(t);
      },
      root(lib));
  for (auto& [key, list] : map) std::reverse(list.begin(), list.end());
  return map;
}

repair_result repair_path(const repair_index& map, std::string_view base, std::string_view path) {
  if (M3u::is_separator(path)) return {repair_result::Ok{}};
  const std::string resolved = M3u::resolve_path(base, path);
  if (M3u::is_separator(resolved)) return {repair_result::Ok{}};
  try {
    if (File::exists(resolved) && File::basename(resolved) == File::basename(File::real(resolved)))
      return {repair_result::Ok{}};
  } catch (const std::exception&) {
    // A failing check counts as a missing file.
  }
  auto found = map.find(repair_key(resolved));
  if (found == map.end() || found->second.empty()) return {repair_result::Missing{}};
  if (found->second.size() == 1) return {repair_result::Replace{found->second.front()}};
  return {repair_result::Ambiguous{}};
}

}  // namespace Library
