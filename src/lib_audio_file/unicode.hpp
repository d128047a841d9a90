// UTF-8 and UTF-16 byte helpers, case folding, and the collation keys behind the library's order
// (sort keys) and its accent- and case-insensitive search (search keys). All text is UTF-8 in
// byte strings. Every function is pure and may run on any thread at once without locks: the root
// collation data is opened once on first use, and each thread keeps its own collator clone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Audio_file::Unicode {

// A strict decoder met a malformed sequence; the message is exactly the malformed bytes. `bytes`
// holds them too, since what() stops at a zero byte (possible in UTF-16 only).
struct Malformed : std::runtime_error {
  std::string bytes;
  explicit Malformed(const std::string& malformed)
      : std::runtime_error(malformed), bytes(malformed) {}
};

// A sort or search key: bytes to compare bytewise or to search for byte containment.
using Key = std::string;

// ---------------------------------------------------------------------------------------------
// Byte-level helpers

bool is_ascii(std::string_view s) noexcept;  // true for the empty string
inline bool is_con(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }  // 10xxxxxx
// The byte structure of UTF-8 only: overlong forms, encoded surrogates and lead bytes F5 to F7
// pass; a sequence cut off by the end fails.
bool is_utf8(std::string_view s) noexcept;
// One step of UTF-8 decoding from s[i] (i < s.size()). On success returns the code point and
// sets `length`; on a malformed sequence returns nothing and sets `length` to the length of its
// maximal subpart (the bytes a replacement character stands for), which is at least 1.
// Inline: the search keys of texts beyond ASCII take it for each of their code points.
inline std::optional<char32_t> decode_utf_8_at(std::string_view s, std::size_t i,
                                               std::size_t& length) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  length = 1;
  if (b < 0x80) return b;
  std::size_t more;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    cp = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    more = 3;
    cp = b & 0x07;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return std::nullopt;  // continuation byte, C0, C1 or F5 and above
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    const unsigned char c = at(i + k);
    const bool ok = k == 1 ? (c >= low && c <= high) : is_con(c);
    if (!ok) return std::nullopt;
    cp = cp << 6 | (c & 0x3F);
    length = k + 1;
  }
  return cp;
}
std::size_t utf8_length(std::string_view s) noexcept;  // bytes that are not continuation bytes
bool has_utf16_bom(std::string_view s) noexcept;       // starts with FF FE or FE FF
int little_endian(unsigned char byte0, unsigned char byte1) noexcept;
int big_endian(unsigned char byte0, unsigned char byte1) noexcept;
// Big-endian after a leading FE FF, little-endian otherwise. Every U+FEFF is dropped, surrogates
// are encoded one by one (pairs are not combined), and an odd last byte is ignored.
std::string transcode_utf16(std::string_view s);
// Bytes 33 to 127 stay; every other byte becomes '%' and two lower-case hex digits.
std::string asciify(std::string_view s);
// NFD, then the NFKC_Casefold mapping. Never fails: malformed UTF-8 reads as U+FFFD.
std::string casefold_utf_8(std::string_view s);
// A copy of s in which every malformed UTF-8 sequence is replaced by U+FFFD (the same lenient
// decoding as casefold_utf_8), so that keys can be built from texts read from outside.
std::string repair_utf_8(std::string_view s);

// The bytes of sub from index j on equal the bytes of s from i + j on; s must hold them.
// (The checked form is string_contains_from; the trailing underscore marks the unchecked one.)
bool string_contains_from_(std::string_view s, std::size_t i, std::string_view sub,
                           std::size_t j) noexcept;
// At least sub's length remains in s from i on, and those bytes equal sub.
bool string_contains_from(std::string_view s, std::size_t i, std::string_view sub) noexcept;
// The first index at or after i where sub occurs in s (i itself for an empty sub).
// i must lie between 0 and the length of s.
std::optional<std::size_t> index_sub_from_opt(std::string_view s, std::size_t i,
                                              std::string_view sub) noexcept;
bool contains_utf_8(std::string_view sub, std::string_view s) noexcept;  // bytewise
bool contains_utf_8_caseless(std::string_view sub, std::string_view s);  // casefolded
// Search-key containment: accents, case and characters without a primary weight are ignored.
// Raises Malformed.
bool contains_utf_8_diacriticless(std::string_view sub, std::string_view s);
// Whether the search key `key` holds `sub_key` starting on a weight that begins a collation
// element and ending where one ends: the halves of a long primary weight stay together, so a
// letter is never found inside an ideograph, nor across the border of two weights.
bool contains_search_key(std::string_view sub_key, std::string_view key) noexcept;

// ---------------------------------------------------------------------------------------------
// Keys and order (all raise Malformed on malformed UTF-8)

Key search_key_utf_8(std::string_view s);
// search_key_utf_8 into `out` when it can be made from each code point's own key, as for most
// texts (no contraction or reordering of marks joins two code points): true then; false (out
// undefined) for the others and for malformed texts, whose keys take the whole collation.
bool quick_search_key_utf_8(std::string_view s, Key& out);
// The search key of a code point into `out` when every text holds it as is wherever the code
// point stands (its NFD begins with a starter that follows no other code point inside a
// contraction): a text made of such code points has their keys one after another as its search
// key. False (out undefined) for the others.
bool free_search_key(char32_t cp, Key& out);
Key sort_key_utf_8(std::string_view s);
// The same key appended to out (a sort of many texts keeps theirs side by side).
void append_sort_key_utf_8(std::string_view s, Key& out);
int compare_utf_8(std::string_view a, std::string_view b);  // -1, 0 or 1 by sort keys
// The sign of key.compare(sort_key_utf_8(s)): -1, 0 or 1. Of an ASCII s only as many weights are
// built as decide it, mostly its first character's, so that scanning many texts for the first
// that sorts at or after a short key stays cheap.
int compare_key_utf_8(std::string_view key, std::string_view s);
// One key compared with many texts in turn (type-ahead: the first row at or after a typed
// character). What an ASCII text's first character decides is worked out once for each of the
// 128, so most texts are answered from their first byte.
class Key_scan {
 public:
  explicit Key_scan(Key key);
  const Key& key() const noexcept { return key_; }
  // compare_key_utf_8(key(), s) of an ASCII s.
  int compare_ascii(std::string_view s) const;

 private:
  Key key_;
  // -1 or 1: the answer for every ASCII text that starts with the byte; 0: the rest counts.
  std::array<std::int8_t, 128> lead_{};
};

// ---------------------------------------------------------------------------------------------
// Collation elements and the staged search-key builder

// The weights of one unit of text: primary (base letter), secondary (accents), tertiary (case
// and variants); 0 means ignorable at that level. Variable elements keep their weights.
struct Collation_element {
  std::uint16_t primary = 0;
  std::uint16_t secondary = 0;
  std::uint16_t tertiary = 0;
  // The low half of a primary weight longer than 16 bits (an ideograph's, for one), which
  // belongs to the element before it.
  bool continuation = false;
  bool operator==(const Collation_element&) const = default;
};

// A lazy sequence: each call yields the next item, or nothing once the sequence is over.
template <class T>
using Seq = std::function<std::optional<T>()>;

enum class Encoding { Utf_8, Utf_16be, Utf_16le, Us_ascii, Iso_8859_1 };
enum class Normalization_form { Nfc, Nfd, Nfkc, Nfkd };

// The default (root) collation table: code-point sequences, contractions included, to collation
// elements. Opened once and only read afterwards.
struct Collation_mapping;
const Collation_mapping& collation_mapping();

// The collation elements of a text that is already in NFD, in text order.
Seq<Collation_element> collation_elements(const Collation_mapping& mapping,
                                          Seq<char32_t> code_points);

namespace Search_key {

// Strict decoding of the whole source; raises Malformed when the consumer reaches a malformed
// sequence.
Seq<char32_t> decode_utf(std::string source, Encoding encoding = Encoding::Utf_8);
// The input in the given form, produced as the input is consumed.
Seq<char32_t> map_normalize(Normalization_form form, Seq<char32_t> code_points);
// The non-zero primary weights, two bytes each, most significant first; a continuation weight
// is marked by a byte 01 before it (no weight begins with 00 or 01).
Key of_collation_elements(Seq<Collation_element> elements);
// NFD, then the mapping's collation elements, then of_collation_elements.
Key of_uchar_seq(const Collation_mapping& mapping, Seq<char32_t> code_points);
// decode_utf, then of_uchar_seq.
Key of_string(const Collation_mapping& mapping, std::string_view s,
              Encoding encoding = Encoding::Utf_8);

}  // namespace Search_key

namespace Sort_key {

// The sort key of collation elements, as sort_key_utf_8 builds it from a text's: the primary
// weights, then the secondary and tertiary levels down to the deepest one that has a weight.
Key of_collation_elements(Seq<Collation_element> elements);

}  // namespace Sort_key

}  // namespace Audio_file::Unicode
