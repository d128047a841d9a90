#include "unicode.hpp"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Audio_file::Unicode {

// ---------------------------------------------------------------------------------------------
// Byte-level helpers

bool is_ascii(std::string_view s) noexcept {
  // Eight bytes at a time: type-ahead asks it of every row's text.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080u) == 0;
}

bool is_utf8(std::string_view s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t more;
    if (b < 0x80)
      more = 0;
    else if (b < 0xC0)
      return false;
    else if (b < 0xE0)
      more = 1;
    else if (b < 0xF0)
      more = 2;
    else if (b < 0xF8)
      more = 3;
    else
      return false;
    if (n - i - 1 < more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if (!is_con(static_cast<unsigned char>(s[i + k]))) return false;
    i += more + 1;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) noexcept {
  std::size_t count = 0;
  for (unsigned char c : s)
    if (!is_con(c)) ++count;
  return count;
}

bool has_utf16_bom(std::string_view s) noexcept {
  if (s.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto b1 = static_cast<unsigned char>(s[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

int little_endian(unsigned char byte0, unsigned char byte1) noexcept { return byte0 + 256 * byte1; }

int big_endian(unsigned char byte0, unsigned char byte1) noexcept { return byte1 + 256 * byte0; }

std::string transcode_utf16(std::string_view s) {
  const bool big = s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFE &&
                   static_cast<unsigned char>(s[1]) == 0xFF;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const unsigned u = static_cast<unsigned>(big ? big_endian(b0, b1) : little_endian(b0, b1));
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u != 0xFEFF) {
      out += static_cast<char>(0xE0 | u >> 12);
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string asciify(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 33 && c <= 127) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

bool string_contains_from_(std::string_view s, std::size_t i, std::string_view sub,
                           std::size_t j) noexcept {
  if (j >= sub.size()) return true;
  return std::memcmp(s.data() + i + j, sub.data() + j, sub.size() - j) == 0;
}

bool string_contains_from(std::string_view s, std::size_t i, std::string_view sub) noexcept {
  return i <= s.size() && s.size() - i >= sub.size() && string_contains_from_(s, i, sub, 0);
}

std::optional<std::size_t> index_sub_from_opt(std::string_view s, std::size_t i,
                                              std::string_view sub) noexcept {
  if (sub.empty()) return i;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, sub[0], s.size() - i);
    if (!hit) return std::nullopt;
    const auto j = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (j + sub.size() > s.size()) return std::nullopt;
    if (string_contains_from(s, j, sub)) return j;
    if (j + sub.size() == s.size()) return std::nullopt;
    i = j + 1;
  }
  return std::nullopt;
}

bool contains_utf_8(std::string_view sub, std::string_view s) noexcept {
  return index_sub_from_opt(s, 0, sub).has_value();
}

// ---------------------------------------------------------------------------------------------
// Decoding, normalisation, case folding and collation (on ICU)

namespace {

constexpr char32_t replacement_character = 0xFFFD;

[[noreturn]] void fail_icu(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string("Unicode: ") + what + ": " + u_errorName(status));
}

}  // namespace

namespace {

[[noreturn]] void fail_malformed(std::string_view s, std::size_t i, std::size_t length) {
  throw Malformed(std::string(s.substr(i, length)));
}

void append_utf_8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf_16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    out += static_cast<char16_t>(U16_LEAD(cp));
    out += static_cast<char16_t>(U16_TRAIL(cp));
  }
}

// Strict: the whole text or Malformed with the first malformed sequence.
void utf_8_to_utf_16_strict(std::string_view s, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    std::size_t length;
    const auto cp = decode_utf_8_at(s, i, length);
    if (!cp) fail_malformed(s, i, length);
    append_utf_16(out, *cp);
    i += length;
  }
}

void utf_16_to_utf_8(const char16_t* text, std::size_t length, std::string& out) {
  for (std::size_t i = 0; i < length;) {
    char32_t cp;
    U16_NEXT_UNSAFE(text, i, cp);
    append_utf_8(out, cp);
  }
}

const UNormalizer2* normalizer(Normalization_form form) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    case Normalization_form::Nfc: n = unorm2_getNFCInstance(&status); break;
    case Normalization_form::Nfd: n = unorm2_getNFDInstance(&status); break;
    case Normalization_form::Nfkc: n = unorm2_getNFKCInstance(&status); break;
    case Normalization_form::Nfkd: n = unorm2_getNFKDInstance(&status); break;
  }
  if (U_FAILURE(status)) fail_icu("cannot open a normaliser", status);
  return n;
}

const UNormalizer2* nfkc_casefold() {
  static const UNormalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status)) fail_icu("cannot open the NFKC_Casefold normaliser", status);
    return n;
  }();
  return instance;
}

// `in` normalised: `in` itself when it already is (as most texts are), else `out` filled.
const std::u16string& normalize_utf_16(const UNormalizer2* n, const std::u16string& in,
                                       std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(in.size());
  const int32_t span = unorm2_spanQuickCheckYes(n, in.data(), length, &status);
  if (U_FAILURE(status)) fail_icu("normalisation", status);
  if (span == length) return in;
  out.resize(in.size() * 2 + 16);
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t written = unorm2_normalize(n, in.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    if (U_FAILURE(status)) fail_icu("normalisation", status);
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
}

void write_weight(Key& key, std::uint16_t weight) {
  key += static_cast<char>(weight >> 8);
  key += static_cast<char>(weight & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lenient decoding and case folding

std::string repair_utf_8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t length;
    const auto cp = decode_utf_8_at(s, i, length);
    if (cp)
      out.append(s.substr(i, length));
    else
      append_utf_8(out, replacement_character);
    i += length;
  }
  return out;
}

std::string casefold_utf_8(std::string_view s) {
  std::u16string text;
  text.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length;
    const auto cp = decode_utf_8_at(s, i, length);
    append_utf_16(text, cp.value_or(replacement_character));
    i += length;
  }
  std::u16string buffer;
  const std::u16string& decomposed =
      normalize_utf_16(normalizer(Normalization_form::Nfd), text, buffer);

  // Each decomposed code point is replaced by its own NFKC_Casefold mapping: folding it alone
  // yields exactly that mapping (itself when it has none, nothing for default ignorables).
  const UNormalizer2* fold = nfkc_casefold();
  std::string out;
  out.reserve(3 * s.size());
  char16_t mapped[64];
  for (std::size_t i = 0; i < decomposed.size();) {
    const std::size_t start = i;
    char32_t cp;
    U16_NEXT_UNSAFE(decomposed.data(), i, cp);
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        unorm2_normalize(fold, decomposed.data() + start, static_cast<int32_t>(i - start), mapped,
                         static_cast<int32_t>(std::size(mapped)), &status);
    if (U_FAILURE(status)) fail_icu("case folding", status);  // no mapping is that long
    utf_16_to_utf_8(mapped, static_cast<std::size_t>(written), out);
  }
  return out;
}

bool contains_utf_8_caseless(std::string_view sub, std::string_view s) {
  return contains_utf_8(casefold_utf_8(sub), casefold_utf_8(s));
}

// ---------------------------------------------------------------------------------------------
// Collation

// The root collation as ICU ships it: non-ignorable variable weighting, tertiary strength.
struct Collation_mapping {
  UCollator* collator = nullptr;
};

const Collation_mapping& collation_mapping() {
  // Opened once, on first use from any thread; never closed, since threads may still build
  // keys while the process exits.
  static const Collation_mapping mapping = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    if (U_FAILURE(status)) fail_icu("cannot open the root collation", status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    if (U_FAILURE(status)) fail_icu("cannot set up the root collation", status);
    return Collation_mapping{collator};
  }();
  return mapping;
}

namespace {

// The collation elements of one code point's NFD, as a thread keeps them.
struct Code_point_elements {
  std::uint32_t start = 0;  // in the thread's pool
  std::uint32_t count = 0;
  std::uint32_t key_start = 0;  // its search key's bytes, in the thread's key pool
  std::uint32_t key_size = 0;
  char32_t first = 0, last = 0;  // the first and last code points of its NFD
  bool starter = true;  // its NFD begins with a code point of combining class 0
  bool continues = false;  // that code point follows another one inside a contraction
};

// Where the root collation's contractions (and prefix contexts) join code points: every pair of
// code points next to each other in one. A text whose code points' NFDs begin with starters and
// meet in no such pair has its code points' elements one after another (no contraction spans
// two of them, no canonical reordering moves a mark across), which spares the collation
// iterator. The set includes ICU's own script-boundary contractions, so it errs on the safe side.
struct Contraction_pairs {
  std::vector<std::uint64_t> pairs;  // first << 32 | second, sorted
  std::vector<char32_t> seconds;  // the code points that follow another in one, sorted

  explicit Contraction_pairs(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
    std::vector<UChar> text(64);
    for (int32_t i = 0, n = uset_getItemCount(contractions); U_SUCCESS(status) && i < n; ++i) {
      UChar32 start, end;
      int32_t length = uset_getItem(contractions, i, &start, &end, text.data(),
                                    static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(static_cast<std::size_t>(length));
        length = uset_getItem(contractions, i, &start, &end, text.data(), length, &status);
      }
      char32_t previous = 0;
      for (int32_t k = 0; U_SUCCESS(status) && k < length;) {
        const bool first = k == 0;
        UChar32 cp;
        U16_NEXT(text.data(), k, length, cp);
        const auto c = static_cast<char32_t>(cp);
        if (!first) {
          pairs.push_back(std::uint64_t{previous} << 32 | c);
          seconds.push_back(c);
        }
        previous = c;
      }
    }
    uset_close(contractions);
    if (U_FAILURE(status)) fail_icu("cannot read the root collation's contractions", status);
    std::sort(pairs.begin(), pairs.end());
    std::sort(seconds.begin(), seconds.end());
    seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
  }
  bool follows(char32_t c) const {
    return std::binary_search(seconds.begin(), seconds.end(), c);
  }
  bool joins(char32_t a, char32_t b) const {
    return std::binary_search(pairs.begin(), pairs.end(), std::uint64_t{a} << 32 | b);
  }
};

const Contraction_pairs& contraction_pairs();

// Each thread keeps its own collator clone, element iterator and buffers, so that building a
// key allocates next to nothing and takes no lock.
struct Thread_collation {
  UCollator* collator = nullptr;
  UCollationElements* elements = nullptr;
  std::u16string text;
  std::u16string decomposed;
  std::vector<Collation_element> collation_elements;
  // The elements of the code points met, found through pages of 256 code points (an entry's
  // index + 1; 0 for none yet). At most `most_kept` are kept; texts beyond take the iterator.
  static constexpr std::size_t most_kept = 1 << 16;
  std::vector<std::unique_ptr<std::array<std::uint32_t, 256>>> pages;
  std::vector<Code_point_elements> kept;
  std::vector<Collation_element> pool;
  std::string key_pool;
  std::vector<Collation_element> scratch;
  std::u16string one, one_decomposed;

  Thread_collation() {
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_clone(collation_mapping().collator, &status);
    if (U_FAILURE(status)) fail_icu("cannot clone the root collation", status);
    elements = ucol_openElements(collator, u"", 0, &status);
    if (U_FAILURE(status)) {
      ucol_close(collator);
      fail_icu("cannot open a collation element iterator", status);
    }
  }
  ~Thread_collation() {
    ucol_closeElements(elements);
    ucol_close(collator);
  }
  Thread_collation(const Thread_collation&) = delete;
  Thread_collation& operator=(const Thread_collation&) = delete;
};

Thread_collation& thread_collation() {
  thread_local Thread_collation state;
  return state;
}

const Contraction_pairs& contraction_pairs() {
  static const Contraction_pairs pairs(collation_mapping().collator);
  return pairs;
}

// ICU hands out 64-bit collation elements as one or two old-style 32-bit halves: the first holds
// the top 16 bits of the primary, the top bytes of the secondary and tertiary; a continuation
// (low six bits all set in its tertiary byte) holds the rest. Primaries longer than 16 bits
// become a second element with only a primary, as long primaries do in the default table.
// The case bits are left out of the tertiary weight, as the root collation compares it.
void collect_elements(UCollationElements* elements, std::vector<Collation_element>& out) {
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  for (;;) {
    const int32_t order = ucol_next(elements, &status);
    if (U_FAILURE(status)) fail_icu("collation", status);
    if (order == UCOL_NULLORDER) return;
    const auto half = static_cast<std::uint32_t>(order);
    if ((half & 0xC0) == 0xC0 && !out.empty()) {
      Collation_element& first = out.back();
      first.secondary = static_cast<std::uint16_t>(first.secondary | ((half >> 8) & 0xFF));
      first.tertiary = static_cast<std::uint16_t>(first.tertiary | (half & 0x3F));
      const auto low_primary = static_cast<std::uint16_t>(half >> 16);
      if (low_primary != 0) out.push_back({low_primary, 0, 0, true});
      continue;
    }
    out.push_back({static_cast<std::uint16_t>(half >> 16),
                   static_cast<std::uint16_t>(half & 0xFF00),
                   static_cast<std::uint16_t>((half & 0x3F) << 8)});
  }
}

// The collation elements of UTF-16 text, which must be in NFD, into the thread's buffer.
const std::vector<Collation_element>& elements_of_utf_16(Thread_collation& state,
                                                         const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  ucol_setText(state.elements, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) fail_icu("collation", status);
  collect_elements(state.elements, state.collation_elements);
  return state.collation_elements;
}

Key search_key_of(const std::vector<Collation_element>& elements);

// The kept elements of a code point, made on first sight; none once the thread keeps enough.
const Code_point_elements* code_point_elements(Thread_collation& state, char32_t cp) {
  const std::size_t page = cp >> 8;
  if (state.pages.size() <= page) state.pages.resize(page + 1);
  auto& entries = state.pages[page];
  if (entries && (*entries)[cp & 0xFF] != 0) return &state.kept[(*entries)[cp & 0xFF] - 1];
  if (state.kept.size() >= Thread_collation::most_kept) return nullptr;
  state.one.clear();
  append_utf_16(state.one, cp);
  const std::u16string& nfd =
      normalize_utf_16(normalizer(Normalization_form::Nfd), state.one, state.one_decomposed);
  Code_point_elements e;
  UChar32 c;
  std::size_t i = 0;
  U16_NEXT_UNSAFE(nfd.data(), i, c);
  e.first = static_cast<char32_t>(c);
  i = nfd.size();
  U16_PREV_UNSAFE(nfd.data(), i, c);
  e.last = static_cast<char32_t>(c);
  e.starter = unorm2_getCombiningClass(normalizer(Normalization_form::Nfd), e.first) == 0;
  e.continues = contraction_pairs().follows(e.first);
  UErrorCode status = U_ZERO_ERROR;
  ucol_setText(state.elements, nfd.data(), static_cast<int32_t>(nfd.size()), &status);
  if (U_FAILURE(status)) fail_icu("collation", status);
  collect_elements(state.elements, state.scratch);
  e.start = static_cast<std::uint32_t>(state.pool.size());
  e.count = static_cast<std::uint32_t>(state.scratch.size());
  state.pool.insert(state.pool.end(), state.scratch.begin(), state.scratch.end());
  const Key key = search_key_of(state.scratch);
  e.key_start = static_cast<std::uint32_t>(state.key_pool.size());
  e.key_size = static_cast<std::uint32_t>(key.size());
  state.key_pool += key;
  if (!entries) entries = std::make_unique<std::array<std::uint32_t, 256>>();
  state.kept.push_back(e);
  (*entries)[cp & 0xFF] = static_cast<std::uint32_t>(state.kept.size());
  return &state.kept.back();
}

// Calls f(kept elements) for each code point of a valid UTF-8 text; false (after some calls)
// where its code points' elements one after another may differ from the iterator's elements of
// the whole text, or the text is malformed.
template <class F>
bool for_each_code_point(Thread_collation& state, std::string_view s, F&& f) {
  std::optional<char32_t> last;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = static_cast<unsigned char>(s[i]);
    if (cp < 0x80) {
      ++i;
    } else {
      std::size_t length;
      const auto decoded = decode_utf_8_at(s, i, length);
      if (!decoded) return false;
      cp = *decoded;
      i += length;
    }
    const Code_point_elements* e = code_point_elements(state, cp);
    if (!e || !e->starter) return false;
    if (e->continues && last && contraction_pairs().joins(*last, e->first)) return false;
    f(*e);
    last = e->last;
  }
  return true;
}

// The elements of a text by its code points into the thread's buffer (undefined when false).
bool elements_by_code_point(Thread_collation& state, std::string_view s) {
  std::vector<Collation_element>& out = state.collation_elements;
  out.clear();
  return for_each_code_point(state, s, [&](const Code_point_elements& e) {
    out.insert(out.end(), state.pool.begin() + e.start, state.pool.begin() + e.start + e.count);
  });
}

// Strict decoding, NFD and the collation elements of a UTF-8 text.
const std::vector<Collation_element>& elements_of_utf_8(std::string_view s) {
  Thread_collation& state = thread_collation();
  if (elements_by_code_point(state, s)) return state.collation_elements;
  utf_8_to_utf_16_strict(s, state.text);
  return elements_of_utf_16(
      state, normalize_utf_16(normalizer(Normalization_form::Nfd), state.text, state.decomposed));
}

// A byte that begins no primary weight: the lowest lead byte of the root collation is 02.
constexpr char continuation_mark = '\x01';

Key search_key_of(const std::vector<Collation_element>& elements) {
  Key key;
  key.reserve(256);
  for (const auto& e : elements) {
    if (e.primary == 0) continue;
    if (e.continuation) key += continuation_mark;
    write_weight(key, e.primary);
  }
  return key;
}

// The levels after the first run up to the deepest one at which some element has a weight, so
// that a text of completely ignorable characters has the empty key, as the empty text has.
Key sort_key_of(const std::vector<Collation_element>& elements) {
  Key key;
  key.reserve(6 * elements.size() + 4);
  for (const auto& e : elements)
    if (e.primary != 0) write_weight(key, e.primary);
  int deepest = -1;
  for (const auto& e : elements)
    deepest = std::max(deepest, e.tertiary ? 2 : e.secondary ? 1 : e.primary ? 0 : -1);
  if (deepest >= 1) {
    key.append(2, '\0');
    for (const auto& e : elements)
      if (e.secondary != 0) write_weight(key, e.secondary);
  }
  if (deepest >= 2) {
    key.append(2, '\0');
    for (const auto& e : elements)
      if (e.tertiary != 0) write_weight(key, e.tertiary);
  }
  return key;
}

}  // namespace

Seq<Collation_element> collation_elements(const Collation_mapping&, Seq<char32_t> code_points) {
  // The iterator needs the whole text at once (contractions look ahead), so the code points are
  // gathered on the first pull and the elements handed out from there.
  struct State {
    Seq<char32_t> input;
    std::vector<Collation_element> elements;
    std::size_t next = 0;
    bool started = false;
  };
  auto state = std::make_shared<State>();
  state->input = std::move(code_points);
  return [state]() -> std::optional<Collation_element> {
    if (!state->started) {
      state->started = true;
      Thread_collation& thread = thread_collation();
      std::u16string text;
      while (auto cp = state->input()) append_utf_16(text, *cp);
      state->input = nullptr;
      state->elements = elements_of_utf_16(thread, text);
    }
    if (state->next == state->elements.size()) return std::nullopt;
    return state->elements[state->next++];
  };
}

Key search_key_utf_8(std::string_view s) {
  Key key;
  if (quick_search_key_utf_8(s, key)) return key;
  return search_key_of(elements_of_utf_8(s));
}

bool quick_search_key_utf_8(std::string_view s, Key& out) {
  Thread_collation& state = thread_collation();
  out.clear();
  return for_each_code_point(state, s, [&](const Code_point_elements& e) {
    out.append(state.key_pool, e.key_start, e.key_size);
  });
}

bool free_search_key(char32_t cp, Key& out) {
  Thread_collation& state = thread_collation();
  const Code_point_elements* e = code_point_elements(state, cp);
  if (!e || !e->starter || e->continues) return false;
  out.assign(state.key_pool, e->key_start, e->key_size);
  return true;
}

namespace {

// The collation elements of each ASCII character, taken from the full algorithm once. An ASCII
// text's elements are its characters' elements one after another (the root collation has no
// contractions among them), which spares the collation machinery for the common case.
struct Ascii_elements {
  std::vector<Collation_element> elements;  // every character's, in character order
  std::array<std::uint32_t, 129> start{};   // character c's are [start[c], start[c + 1])
  Ascii_elements() {
    for (int c = 0; c < 128; ++c) {
      start[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(elements.size());
      const auto& of_c = elements_of_utf_8(std::string(1, static_cast<char>(c)));
      elements.insert(elements.end(), of_c.begin(), of_c.end());
    }
    start[128] = static_cast<std::uint32_t>(elements.size());
  }
};

// sort_key_of the elements of an ASCII text, from each character's weights written once: the
// key of every level is its characters' written weights one after another.
struct Ascii_sort_weights {
  // A character's weights at one level: their bytes, copied eight at a time (a key is written
  // with room for that), and how many of them count.
  struct written {
    std::array<char, 8> bytes{};
    std::uint8_t size = 0;
  };
  std::array<std::array<written, 128>, 3> levels;  // primary, secondary, tertiary
  std::array<int, 128> deepest{};  // the deepest level with a weight, -1 for none
  explicit Ascii_sort_weights(const Ascii_elements& table) {
    for (std::size_t c = 0; c < 128; ++c) {
      deepest[c] = -1;
      std::array<Key, 3> of_c;
      for (std::uint32_t i = table.start[c]; i < table.start[c + 1]; ++i) {
        const Collation_element& e = table.elements[i];
        const std::array<std::uint16_t, 3> weights{e.primary, e.secondary, e.tertiary};
        for (std::size_t level = 0; level < 3; ++level) {
          if (weights[level] == 0) continue;
          write_weight(of_c[level], weights[level]);
        }
        deepest[c] = std::max(deepest[c], e.tertiary ? 2 : e.secondary ? 1 : e.primary ? 0 : -1);
      }
      for (std::size_t level = 0; level < 3; ++level) {
        written& w = levels[level][c];
        if (of_c[level].size() > w.bytes.size()) throw std::logic_error("long ASCII weights");
        std::memcpy(w.bytes.data(), of_c[level].data(), of_c[level].size());
        w.size = static_cast<std::uint8_t>(of_c[level].size());
      }
    }
  }
};

const Ascii_sort_weights& ascii_sort_weights() {
  static const Ascii_elements table;
  static const Ascii_sort_weights weights(table);
  return weights;
}

void append_ascii_sort_key(std::string_view s, Key& key) {
  const Ascii_sort_weights& weights = ascii_sort_weights();
  int deepest = -1;
  for (unsigned char c : s) deepest = std::max(deepest, weights.deepest[c]);
  const auto levels = static_cast<std::size_t>(std::max(deepest, 0)) + 1;
  // The key's length first: one resize, then each weight copied in place.
  std::size_t size = 2 * (levels - 1);
  for (std::size_t level = 0; level < levels; ++level)
    for (unsigned char c : s) size += weights.levels[level][c].size;
  std::size_t at = key.size();
  const std::size_t end = at + size;
  // Each character's weights are copied as eight bytes: room for the last one's overhang.
  key.resize(end + sizeof(Ascii_sort_weights::written::bytes));
  char* const out = key.data();
  for (std::size_t level = 0; level < levels; ++level) {
    if (level > 0) {
      out[at++] = '\0';
      out[at++] = '\0';
    }
    for (unsigned char c : s) {
      const Ascii_sort_weights::written& weight = weights.levels[level][c];
      std::memcpy(out + at, weight.bytes.data(), sizeof weight.bytes);
      at += weight.size;
    }
  }
  key.resize(end);
}

// compare_key_utf_8 of an ASCII text: its key's bytes are compared with the key's as they are
// written, level after level, and the first that differs decides.
int compare_ascii_key(std::string_view key, std::string_view s) {
  const Ascii_sort_weights& weights = ascii_sort_weights();
  std::size_t at = 0;
  // 1 or -1 once the bytes differ or the key ends, 0 while they agree.
  auto against = [&](const char* bytes, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++at) {
      if (at == key.size()) return -1;  // the key is a proper prefix
      const auto a = static_cast<unsigned char>(key[at]);
      const auto b = static_cast<unsigned char>(bytes[k]);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  };
  for (unsigned char c : s) {
    const Ascii_sort_weights::written& w = weights.levels[0][c];
    if (int r = against(w.bytes.data(), w.size)) return r;
  }
  int deepest = -1;
  for (unsigned char c : s) deepest = std::max(deepest, weights.deepest[c]);
  static constexpr char separator[2] = {'\0', '\0'};
  for (std::size_t level = 1; static_cast<int>(level) <= deepest; ++level) {
    if (int r = against(separator, 2)) return r;
    for (unsigned char c : s) {
      const Ascii_sort_weights::written& w = weights.levels[level][c];
      if (int r = against(w.bytes.data(), w.size)) return r;
    }
  }
  return at == key.size() ? 0 : 1;
}

Key ascii_sort_key(std::string_view s) {
  Key key;
  key.reserve(6 * s.size() + 4);
  append_ascii_sort_key(s, key);
  return key;
}

}  // namespace

Key sort_key_utf_8(std::string_view s) {
  return is_ascii(s) ? ascii_sort_key(s) : sort_key_of(elements_of_utf_8(s));
}

void append_sort_key_utf_8(std::string_view s, Key& out) {
  if (is_ascii(s))
    append_ascii_sort_key(s, out);
  else
    out += sort_key_of(elements_of_utf_8(s));
}

int compare_utf_8(std::string_view a, std::string_view b) {
  const Key ka = sort_key_utf_8(a);
  const Key kb = sort_key_utf_8(b);
  const int c = ka.compare(kb);
  return (c > 0) - (c < 0);
}

int compare_key_utf_8(std::string_view key, std::string_view s) {
  if (is_ascii(s)) return compare_ascii_key(key, s);
  const int c = key.compare(sort_key_of(elements_of_utf_8(s)));
  return (c > 0) - (c < 0);
}

Key_scan::Key_scan(Key key) : key_(std::move(key)) {
  const Ascii_sort_weights& weights = ascii_sort_weights();
  // As compare_ascii_key meets the first character: its primary weights against the key's
  // first bytes. Where they agree, or it has none, the rest of the text decides.
  for (std::size_t c = 0; c < lead_.size(); ++c) {
    const Ascii_sort_weights::written& w = weights.levels[0][c];
    for (std::size_t k = 0; k < w.size; ++k) {
      if (k == key_.size()) {
        lead_[c] = -1;
        break;
      }
      const auto a = static_cast<unsigned char>(key_[k]);
      const auto b = static_cast<unsigned char>(w.bytes[k]);
      if (a != b) {
        lead_[c] = a < b ? -1 : 1;
        break;
      }
    }
  }
}

int Key_scan::compare_ascii(std::string_view s) const {
  if (!s.empty())
    if (const int lead = lead_[static_cast<unsigned char>(s[0]) & 0x7F]) return lead;
  return compare_ascii_key(key_, s);
}

bool contains_utf_8_diacriticless(std::string_view sub, std::string_view s) {
  const Key key_sub = search_key_utf_8(sub);
  return contains_search_key(key_sub, search_key_utf_8(s));
}

bool contains_search_key(std::string_view sub_key, std::string_view key) noexcept {
  if (sub_key.empty()) return true;
  const std::size_t n = sub_key.size();
  // Weights are two bytes, a marked one three; a match starts on an unmarked weight and is not
  // followed by a marked one.
  for (std::size_t i = 0; i + n <= key.size(); i += key[i] == continuation_mark ? 3 : 2) {
    if (key[i] == continuation_mark || key[i] != sub_key[0]) continue;
    if (std::memcmp(key.data() + i, sub_key.data(), n) != 0) continue;
    if (i + n == key.size() || key[i + n] != continuation_mark) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Staged search keys

namespace Search_key {

Seq<char32_t> decode_utf(std::string source, Encoding encoding) {
  return [source = std::move(source), encoding, i = std::size_t{0}]() mutable
         -> std::optional<char32_t> {
    if (i >= source.size()) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(source[k]); };
    switch (encoding) {
      case Encoding::Utf_8: {
        std::size_t length;
        const auto cp = decode_utf_8_at(source, i, length);
        if (!cp) fail_malformed(source, i, length);
        i += length;
        return cp;
      }
      case Encoding::Us_ascii:
        if (byte(i) >= 0x80) fail_malformed(source, i, 1);
        return byte(i++);
      case Encoding::Iso_8859_1:
        return byte(i++);
      case Encoding::Utf_16be:
      case Encoding::Utf_16le: {
        const bool big = encoding == Encoding::Utf_16be;
        const auto unit_at = [&](std::size_t k) -> char32_t {
          return static_cast<char32_t>(big ? big_endian(byte(k), byte(k + 1))
                                           : little_endian(byte(k), byte(k + 1)));
        };
        if (source.size() - i < 2) fail_malformed(source, i, source.size() - i);
        const char32_t unit = unit_at(i);
        if (U16_IS_TRAIL(unit)) fail_malformed(source, i, 2);
        if (!U16_IS_LEAD(unit)) {
          i += 2;
          return unit;
        }
        if (source.size() - i < 4 || !U16_IS_TRAIL(unit_at(i + 2)))
          fail_malformed(source, i, std::min<std::size_t>(2, source.size() - i));
        const char32_t cp = U16_GET_SUPPLEMENTARY(unit, unit_at(i + 2));
        i += 4;
        return cp;
      }
    }
    return std::nullopt;
  };
}

namespace {

// Texts are normalised a segment at a time: a segment ends before the next code point that has a
// normalisation boundary before it, so each segment can be normalised on its own.
struct Normalize_state {
  const UNormalizer2* normalizer = nullptr;
  Seq<char32_t> input;
  std::optional<char32_t> lookahead;
  bool input_done = false;
  std::u16string segment, normalized;
  std::u32string output;
  std::size_t next = 0;

  std::optional<char32_t> pull() {
    while (next == output.size()) {
      if (!lookahead && !input_done) {
        lookahead = input();
        if (!lookahead) input_done = true;
      }
      if (!lookahead) return std::nullopt;
      fill();
    }
    return output[next++];
  }

  // Normalises the segment that starts at the lookahead into `output`.
  void fill() {
    segment.clear();
    append_utf_16(segment, *lookahead);
    lookahead.reset();
    while (!input_done) {
      const auto cp = input();
      if (!cp) {
        input_done = true;
      } else if (unorm2_hasBoundaryBefore(normalizer, static_cast<UChar32>(*cp))) {
        lookahead = cp;
      } else {
        append_utf_16(segment, *cp);
        continue;
      }
      break;
    }
    const std::u16string& result = normalize_utf_16(normalizer, segment, normalized);
    output.clear();
    next = 0;
    for (std::size_t i = 0; i < result.size();) {
      char32_t cp;
      U16_NEXT_UNSAFE(result.data(), i, cp);
      output += cp;
    }
  }
};

}  // namespace

Seq<char32_t> map_normalize(Normalization_form form, Seq<char32_t> code_points) {
  auto state = std::make_shared<Normalize_state>();
  state->normalizer = normalizer(form);
  state->input = std::move(code_points);
  return [state] { return state->pull(); };
}

Key of_collation_elements(Seq<Collation_element> elements) {
  std::vector<Collation_element> all;
  while (auto e = elements()) all.push_back(*e);
  return search_key_of(all);
}

Key of_uchar_seq(const Collation_mapping& mapping, Seq<char32_t> code_points) {
  return of_collation_elements(
      collation_elements(mapping, map_normalize(Normalization_form::Nfd, std::move(code_points))));
}

Key of_string(const Collation_mapping& mapping, std::string_view s, Encoding encoding) {
  if (encoding == Encoding::Utf_8 && &mapping == &collation_mapping()) return search_key_utf_8(s);
  return of_uchar_seq(mapping, decode_utf(std::string(s), encoding));
}

}  // namespace Search_key

namespace Sort_key {

Key of_collation_elements(Seq<Collation_element> elements) {
  std::vector<Collation_element> all;
  while (auto e = elements()) all.push_back(*e);
  return sort_key_of(all);
}

}  // namespace Sort_key

}  // namespace Audio_file::Unicode
