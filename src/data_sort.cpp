/*
 * Turns attribute texts into byte strings that sort correctly by plain byte comparison, and edits
 * the list of attributes to sort by. An attribute selects a fold, its text becomes a key, and
 * descending order complements the key's bytes, so compare_keys needs to know neither attribute
 * nor order. Collated keys of non-ASCII texts go through a cache owned by the calling thread.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "data_attr.hpp"
#include "unicode.hpp"

namespace Data {

namespace {

std::string collated_uncached(std::string_view text) {
  using namespace Audio_file::Unicode;
  return sort_key_utf_8(repair_utf_8(text));
}

// Keys of texts outside ASCII come from the collator: those a thread made are kept.
key_cache<collated_uncached>& collated_cache() {
  thread_local key_cache<collated_uncached> cache;
  return cache;
}

// ASCII is well-formed UTF-8: its keys need no repair (and no copy) first.
std::string collated(std::string_view text) {
  if (Audio_file::Unicode::is_ascii(text)) return Audio_file::Unicode::sort_key_utf_8(text);
  return std::string(collated_cache().key_of(text));
}

std::string collated_passing(std::string_view text) {
  if (Audio_file::Unicode::is_ascii(text)) return Audio_file::Unicode::sort_key_utf_8(text);
  return collated_cache().passing_key_of(text);
}

std::string identity(std::string_view text) { return std::string(text); }

}  // namespace

// The function returned also serves as a tag: attr_fold_passing and append_key compare it with
// collated, so those attributes must get that very function.
fold attr_fold(attr a) noexcept {
  switch (a) {
    case attr::FileName: case attr::FilePath: case attr::FileDir: case attr::FileExt:
    case attr::Codec: case attr::Artist: case attr::Title: case attr::AlbumArtist:
    case attr::AlbumTitle: case attr::Label: case attr::Country:
      return collated;
    default:
      return identity;
  }
}

fold attr_fold_passing(attr a) noexcept {
  const fold f = attr_fold(a);
  return f == collated ? collated_passing : f;
}

// Complementing reverses the byte order, and the closing 0xFF places a key after longer ones that
// begin with it: "a" gives 9E FF and "ab" gives 9E 9D FF, so "ab" comes first.
std::string descending_key(std::string_view key) {
  std::string out(key.size() + 1, '\xFF');
  for (std::size_t i = 0; i < key.size(); ++i)
    out[i] = static_cast<char>(255 - static_cast<unsigned char>(key[i]));
  return out;
}

void append_key(attr a, order o, bool passing, std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  if (attr_fold(a) != collated)
    out += text;
  else if (Audio_file::Unicode::is_ascii(text))
    Audio_file::Unicode::append_sort_key_utf_8(text, out);
  else if (passing)
    collated_cache().append_passing_key(text, out);
  else
    out += collated_cache().key_of(text);
  if (o == order::Desc) {
    // Only the bytes this call added are complemented; what out held before start may belong to
    // earlier keys.
    for (std::size_t i = start; i < out.size(); ++i)
      out[i] = static_cast<char>(255 - static_cast<unsigned char>(out[i]));
    out += '\xFF';
  }
}

int compare_keys(const std::vector<std::string>& a, const std::vector<std::string>& b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // std::string compares its bytes as unsigned char.
    const int c = a[i].compare(b[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

order rev_order(order o) noexcept { return o == order::Asc ? order::Desc : order::Asc; }

// Walks s while pos counts down to the place for a. If a turns up before that place, the list
// stays as it is; exactly there, its order flips; after a was inserted, its old entry is dropped.
// Putting y at 0 in [x Asc, y Desc] gives [y Asc, x Asc].
sorting insert_sorting(std::optional<attr> anchor, attr a, int pos, int limit, const sorting& s) {
  sorting out;
  // Every negative position acts alike; keeping it at -1 avoids overflow as it counts down.
  if (pos < 0) pos = -1;
  for (std::size_t i = 0;; ++i) {
    if (limit <= 0) return out;
    if (i == s.size()) {
      if (pos >= 0) out.emplace_back(a, order::Asc);
      return out;
    }
    const auto& [a1, o1] = s[i];
    if (a1 == a) {
      if (pos < 0) {
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end());
      } else if (pos == 0) {
        out.emplace_back(a, rev_order(o1));
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end());
      } else {
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
      }
      return out;
    }
    if (pos == 0) {
      out.emplace_back(a, order::Asc);
      // When a is also the anchor, it ends the list and the entries after it are dropped.
      if (anchor == a) return out;
    }
    out.emplace_back(a1, o1);
    if (pos >= 0) --pos;
    --limit;
  }
}

sorting remove_sorting(attr a, const sorting& s) {
  // Position -1 never inserts, so a's first entry is just left out, and the limit is too high to
  // cut s.
  return insert_sorting(std::nullopt, a, -1, std::numeric_limits<int>::max(), s);
}

}  // namespace Data
