// The type check and the evaluator of query expressions: comparisons, containment without regard
// to case and accents, and the arithmetic of integers, durations and dates.

#include <array>
#include <bit>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "query.hpp"
#include "unicode.hpp"

namespace Query {

namespace {

namespace Unicode = Audio_file::Unicode;

// =============================================================================================
// Type check

bool is_number(type t) { return t == type::Int || t == type::Time || t == type::Date; }

type validate_bin(binop op, type a, type b) {
  switch (op) {
    case binop::And:
    case binop::Or:
      if (a == type::Bool && b == type::Bool) return type::Bool;
      break;
    case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
    case binop::Ge:
      if (a == b) return type::Bool;
      break;
    case binop::In:
    case binop::NotIn:
      if (a == type::Text && (b == type::Text || is_number(b))) return type::Bool;
      break;
    case binop::Add:
    case binop::Sub:
      if (a == type::Int && b == type::Int) return type::Int;
      if (a == type::Time && b == type::Time) return type::Time;
      if (a == type::Date && b == type::Time) return type::Date;
      if (op == binop::Sub && a == type::Date && b == type::Date) return type::Time;
      break;
    case binop::Mul:
      if (a == type::Int && b == type::Int) return type::Int;
      if ((a == type::Int && b == type::Time) || (a == type::Time && b == type::Int))
        return type::Time;
      break;
    case binop::Cat:
      if (a == type::Text && b == type::Text) return type::Text;
      break;
  }
  throw TypeError();
}

// =============================================================================================
// Containment

// The search key of each ASCII byte, taken from the full algorithm once. An ASCII text's key is
// the concatenation of its bytes' keys (the root collation has no ASCII contractions), which
// spares the collation machinery for the common case; a test holds the two paths equal.
struct ascii_keys {
  static constexpr std::size_t width = 8;
  std::array<std::array<char, width>, 128> key{};
  std::array<std::uint8_t, 128> length{};
  std::size_t longest = 0;
  bool usable = true;  // every key fits `width`
  ascii_keys() {
    for (int c = 0; c < 128; ++c) {
      const std::string k = Unicode::search_key_utf_8(std::string(1, char(c)));
      if (k.size() > width) usable = false;
      length[c] = static_cast<std::uint8_t>(std::min(k.size(), width));
      std::copy_n(k.data(), length[c], key[c].data());
      longest = std::max(longest, k.size());
    }
  }
};

const ascii_keys& ascii_table() {
  static const ascii_keys table;
  return table;
}

// The key of an ASCII text written into out (which must hold the text's length times
// `longest` bytes): its length, or none when the text is not ASCII.
std::optional<std::size_t> ascii_search_key(const ascii_keys& table, std::string_view s,
                                            char* out) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 128) return std::nullopt;
    const char* k = table.key[b].data();
    for (std::size_t i = 0, m = table.length[b]; i < m; ++i) out[n++] = k[i];
  }
  return n;
}

std::string search_key_uncached(std::string_view s) {
  try {
    return Unicode::search_key_utf_8(s);
  } catch (const Unicode::Malformed&) {
    return Unicode::search_key_utf_8(Unicode::repair_utf_8(s));
  }
}

// The full collation is slow, and a library repeats its non-ASCII texts (an artist on every
// track of an album, the query's own word on every track): each thread keeps the keys it made.
std::string_view search_key(std::string_view s) {
  thread_local Data::key_cache<search_key_uncached> keys;
  return keys.key_of(s);
}

// The search key of a text into `key`: the ASCII table, else its code points' kept keys, else
// the thread's keys of whole texts.
void key_of_text(std::string_view s, std::string& key) {
  const ascii_keys& table = ascii_table();
  if (table.usable && Unicode::is_ascii(s)) {
    key.resize(s.size() * table.longest);
    key.resize(*ascii_search_key(table, s, key.data()));
    return;
  }
  if (!Unicode::quick_search_key_utf_8(s, key)) key = search_key(s);
}

std::string key_of_text(std::string_view s) {
  std::string key;
  key_of_text(s, key);
  return key;
}

// =============================================================================================
// The search keys a track keeps of its tag texts: one block per track, made at its first plain
// search and read by every search after it. A text equal to an earlier one shares its key. Keys
// made only of weights that ASCII letters have (Latin script with or without accents: most
// tags) are held a byte a weight, as their weights' numbers in that short list; the others
// whole. The block: a byte that tells whether the keys are held (keys too long for 16-bit
// offsets are not: searches read those texts instead); per text key (in the order of
// `text_keys`) the start and end of its key in the bytes, 16 bits each; two bits per text key
// for the way it is held; the ends of the short keys and of the whole keys without
// continuation weights, which come first and second; then the keys.

constexpr std::size_t field_count = text_keys.size();
static_assert(field_count <= 8, "two bits per text key");
constexpr std::size_t kinds_at = 1 + 4 * field_count;
constexpr std::size_t short_end_at = kinds_at + 2;
constexpr std::size_t plain_end_at = short_end_at + 2;
constexpr std::size_t header_size = plain_end_at + 2;
enum class held_as { Short, Plain, Marked };  // by weight numbers; whole; whole with marks

// The index of a text key in `text_keys`, or none.
std::optional<std::size_t> field_of_key(key k) noexcept {
  for (std::size_t i = 0; i < field_count; ++i)
    if (text_keys[i] == k) return i;
  return std::nullopt;
}

// Whether a search key holds a continuation weight (a byte 01 where a weight begins).
bool has_marks(std::string_view key) noexcept {
  for (std::size_t i = 0; i < key.size(); i += key[i] == '\x01' ? 3 : 2)
    if (key[i] == '\x01') return true;
  return false;
}

// The numbers 1 to n of the weights that ASCII characters have; 0 for every other weight.
const std::array<std::uint8_t, 65536>& weight_numbers() {
  static const std::unique_ptr<std::array<std::uint8_t, 65536>> numbers = [] {
    auto n = std::make_unique<std::array<std::uint8_t, 65536>>();
    n->fill(0);
    std::uint8_t next = 1;
    for (int c = 0; c < 128; ++c) {
      const std::string k = Unicode::search_key_utf_8(std::string(1, static_cast<char>(c)));
      for (std::size_t i = 0; i + 1 < k.size() && k[i] != '\x01'; i += 2) {
        std::uint8_t& slot = (*n)[static_cast<unsigned char>(k[i]) << 8 |
                                  static_cast<unsigned char>(k[i + 1])];
        if (slot == 0 && next != 0) slot = next++;
      }
    }
    return n;
  }();
  return *numbers;
}

// A key without continuation weights as its weights' numbers into `out`; false (out then
// undefined) when a weight has none.
bool short_form(std::string_view key, std::string& out) {
  if (key.size() % 2 != 0 || has_marks(key)) return false;
  const auto& numbers = weight_numbers();
  out.resize(key.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t n = numbers[static_cast<unsigned char>(key[2 * i]) << 8 |
                                   static_cast<unsigned char>(key[2 * i + 1])];
    if (n == 0) return false;
    out[i] = static_cast<char>(n);
  }
  return true;
}

std::optional<std::string> short_form(std::string_view key) {
  std::string out;
  if (!short_form(key, out)) return std::nullopt;
  return out;
}

// A word as the keys are searched for it: its search key, whether that has continuation
// weights, and its short form when it has one.
struct word_key {
  std::string key;
  bool marked = false;
  std::optional<std::string> short_key;
  explicit word_key(std::string k)
      : key(std::move(k)), marked(has_marks(key)), short_key(short_form(key)) {}
};

void put_16(char* at, std::size_t n) noexcept {
  at[0] = static_cast<char>(n & 0xFF);
  at[1] = static_cast<char>(n >> 8);
}

std::size_t get_16(const char* at) noexcept {
  return static_cast<std::size_t>(static_cast<unsigned char>(at[0])) |
         static_cast<std::size_t>(static_cast<unsigned char>(at[1])) << 8;
}

// Calls f(weight) for every weight of a search key, a marked weight (a continuation) counted as
// another weight than the same bytes unmarked.
template <class F>
void for_each_key_weight(std::string_view key, F&& f) {
  for (std::size_t i = 0; i < key.size();) {
    const bool marked = key[i] == '\x01';
    if (marked) ++i;
    if (i + 2 > key.size()) break;
    f((marked ? 0x10000u : 0u) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])) << 8 |
      static_cast<unsigned char>(key[i + 1]));
    i += 2;
  }
}

// Calls pair(a, b) for every two weights in a row of a search key, and triple(a, b, c) for every
// three.
template <class Pair, class Triple>
void for_each_weight_run(std::string_view key, Pair&& pair, Triple&& triple) {
  std::uint32_t before = 0, previous = 0;
  std::size_t seen = 0;
  for_each_key_weight(key, [&](std::uint32_t weight) {
    if (seen >= 1) pair(previous, weight);
    if (seen >= 2) triple(before, previous, weight);
    before = previous;
    previous = weight;
    ++seen;
  });
}

// Bit 0 of the filter marks it as made (Data::track); the pairs of weights take the other 255
// bits of the first 256, the triples the last 128. A word found in a key has every pair and
// every triple of its weights in that key: the triples pass over the many tracks whose words
// hold every pair of a word's letters without holding the word. Apart, the pairs still pass
// over a whole subtree that lacks one, as the many triples of its tracks leave no bit unset.
std::uint32_t filter_bit(std::uint32_t a, std::uint32_t b) noexcept {
  return 1 + (((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u)) * 0xC2B2AE3Du >> 24) % 255;
}
// The triple's bit of its weights each multiplied by its factor: a maker of many keys keeps
// the products.
constexpr std::array<std::uint32_t, 3> triple_factors{0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du};
std::uint32_t triple_bit(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return 256 + ((a ^ b ^ c) * 0x27D4EB2Fu >> 25);
}
std::uint32_t filter_bit(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
  return triple_bit(a * triple_factors[0], b * triple_factors[1], c * triple_factors[2]);
}

// The first word of the triples' bits.
constexpr std::size_t triple_words = 4;

void set_filter_bit(Data::key_filter& filter, std::uint32_t bit) noexcept {
  filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void add_to_filter(Data::key_filter& filter, std::string_view key, bool pairs = true,
                   bool triples = true) {
  for_each_weight_run(
      key,
      [&](std::uint32_t a, std::uint32_t b) {
        if (pairs) set_filter_bit(filter, filter_bit(a, b));
      },
      [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (triples) set_filter_bit(filter, filter_bit(a, b, c));
      });
}

// What ASCII adds to a text's short key and filter, straight from its bytes: each byte's
// weights' numbers (its key has no continuation weight), and the filter bit of every two numbers
// in a row, taken from the full key once. The same bytes and bits as the key made and then
// shortened.
struct ascii_short_keys {
  static constexpr std::size_t width = 4;
  std::array<std::array<std::uint8_t, width>, 128> numbers{};
  std::array<std::uint8_t, 128> length{};
  // The numbers go up to the count of ASCII's weights (some 70): the bits of their pairs fit
  // in the first level of cache, which every byte of every tag reads.
  std::size_t stride = 0;
  std::vector<std::uint8_t> pair_bits;  // [a * stride + b] for numbers a and b
  std::array<std::uint32_t, 256> weight_of{};  // each number's weight
  // Each number's weight times each of triple_factors, for the triples' bits.
  std::array<std::array<std::uint32_t, 256>, 3> triple_products{};
  bool usable = true;
  ascii_short_keys() {
    const auto& all = weight_numbers();
    stride = 1 + *std::max_element(all.begin(), all.end());
    pair_bits.assign(stride * stride, 0);
    for (int c = 0; c < 128; ++c) {
      const std::string k = Unicode::search_key_utf_8(std::string(1, static_cast<char>(c)));
      const auto n = short_form(k);
      if (!n || n->size() > width) {
        usable = false;
        continue;
      }
      length[c] = static_cast<std::uint8_t>(n->size());
      for (std::size_t i = 0; i < n->size(); ++i) {
        numbers[c][i] = static_cast<std::uint8_t>((*n)[i]);
        weight_of[static_cast<unsigned char>((*n)[i])] =
            static_cast<std::uint32_t>(static_cast<unsigned char>(k[2 * i])) << 8 |
            static_cast<unsigned char>(k[2 * i + 1]);
      }
    }
    for (std::size_t a = 1; a < stride; ++a)
      for (std::size_t b = 1; b < stride; ++b)
        pair_bits[a * stride + b] =
            static_cast<std::uint8_t>(filter_bit(weight_of[a], weight_of[b]));
    for (std::size_t k = 0; k < triple_factors.size(); ++k)
      for (std::size_t n = 0; n < weight_of.size(); ++n)
        triple_products[k][n] = weight_of[n] * triple_factors[k];
  }
};

const ascii_short_keys& ascii_short_table() {
  static const ascii_short_keys table;
  return table;
}

// The triples' bits of a short key made of its text's bytes (its weights' numbers).
void add_short_triples(Data::key_filter& filter, std::string_view numbers) {
  const ascii_short_keys& ascii = ascii_short_table();
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    set_filter_bit(filter,
                   triple_bit(ascii.triple_products[0][static_cast<unsigned char>(numbers[i - 2])],
                              ascii.triple_products[1][static_cast<unsigned char>(numbers[i - 1])],
                              ascii.triple_products[2][static_cast<unsigned char>(numbers[i])]));
  }
}

// The short key and filter bits of a text in one pass, from the ASCII table above and, beyond
// ASCII, for a text whose code points' keys it holds one after another (Unicode::free_search_key)
// and whose weights all have numbers, as most texts in Latin script with accents: each such code
// point's numbers are taken from its key once a thread. A text of such code points of which some
// have weights without numbers (other scripts) gets its filter bits alone, from their weights kept
// the same way: a search that its filter rules out never needs its key.
class short_keys_of_texts {
 public:
  enum class made {
    Short,    // `out` holds the short key, the filter has the text's bits
    Filter,   // the filter has the text's bits; its key is still to be made
    Neither,  // the text is none of these (or malformed); `out` and the filter are undefined
  };

  made make(std::string_view s, std::string& out, Data::key_filter& filter) {
    const ascii_short_keys& ascii = ascii_short_table();
    if (!ascii.usable) return made::Neither;
    Data::key_filter bits{};
    out.resize(s.size() * ascii_short_keys::width);
    // In locals: the key's bytes are written through a char pointer, which may alias the
    // tables' fields and the string's own, and would have them read again at every byte.
    char* const key = out.data();
    const std::uint8_t* const pair_bits = ascii.pair_bits.data();
    const std::size_t stride = ascii.stride;
    const char* const text = s.data();
    const std::size_t size = s.size();
    std::size_t at = 0;
    unsigned previous = 0;
    for (std::size_t i = 0; i < size;) {
      const std::uint8_t* numbers;
      std::size_t count;
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        numbers = ascii.numbers[b].data();
        count = ascii.length[b];
        ++i;
      } else {
        std::size_t length;
        const auto cp = Unicode::decode_utf_8_at(s, i, length);
        if (!cp) return made::Neither;
        const entry& e = of(*cp);
        if (e.state != entry::Numbers)
          return e.state == entry::Weights && filter_of(s, filter) ? made::Filter : made::Neither;
        numbers = e.numbers.data();
        count = e.length;
        i += length;
      }
      for (std::size_t k = 0; k < count; ++k) {
        const unsigned n = numbers[k];
        if (previous != 0) set_filter_bit(bits, pair_bits[previous * stride + n]);
        previous = n;
        key[at++] = static_cast<char>(n);
      }
    }
    out.resize(at);
    for (std::size_t k = 0; k < bits.size(); ++k) filter[k] |= bits[k];
    return made::Short;
  }

 private:
  struct entry {
    enum : std::uint8_t { Unseen, Numbers, Weights, None };
    std::uint8_t state = Unseen;
    std::uint8_t length = 0;  // of the numbers, or of the weights
    std::array<std::uint8_t, ascii_short_keys::width> numbers{};
    std::uint32_t weights_at = 0;  // in weights_
  };

  // The filter bits of a text whose code points all have kept numbers or weights, from the
  // weights, as add_to_filter takes them from its key; false (filter as it was) for another.
  bool filter_of(std::string_view s, Data::key_filter& filter) {
    const ascii_short_keys& ascii = ascii_short_table();
    Data::key_filter bits{};
    std::uint32_t previous = 0;
    bool first = true;
    auto add = [&](std::uint32_t weight) {
      if (!first) set_filter_bit(bits, filter_bit(previous, weight));
      previous = weight;
      first = false;
    };
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        for (std::size_t k = 0; k < ascii.length[b]; ++k)
          add(ascii.weight_of[ascii.numbers[b][k]]);
        ++i;
        continue;
      }
      std::size_t length;
      const auto cp = Unicode::decode_utf_8_at(s, i, length);
      if (!cp) return false;
      const entry& e = of(*cp);
      if (e.state == entry::Numbers) {
        for (std::size_t k = 0; k < e.length; ++k) add(ascii.weight_of[e.numbers[k]]);
      } else if (e.state == entry::Weights) {
        for (std::size_t k = 0; k < e.length; ++k) add(weights_[e.weights_at + k]);
      } else {
        return false;
      }
      i += length;
    }
    for (std::size_t k = 0; k < bits.size(); ++k) filter[k] |= bits[k];
    return true;
  }
  using page = std::array<entry, 256>;
  // Pages of 256 code points; a text of many scripts leaves the ones past the most to the keys.
  static constexpr std::size_t most_pages = 256;
  std::vector<std::unique_ptr<page>> pages_;
  std::size_t made_ = 0;
  std::string key_, short_;
  std::vector<std::uint32_t> weights_;
  entry none_{entry::None};

  const entry& of(char32_t cp) {
    const std::size_t p = cp >> 8;
    if (p >= pages_.size()) pages_.resize(p + 1);
    if (!pages_[p]) {
      if (made_ == most_pages) return none_;
      pages_[p] = std::make_unique<page>();
      ++made_;
    }
    entry& e = (*pages_[p])[cp & 0xFF];
    if (e.state == entry::Unseen) {
      e.state = entry::None;
      if (Unicode::free_search_key(cp, key_)) {
        if (short_form(key_, short_) && short_.size() <= e.numbers.size()) {
          e.state = entry::Numbers;
          e.length = static_cast<std::uint8_t>(short_.size());
          std::copy(short_.begin(), short_.end(), e.numbers.begin());
        } else {
          const std::size_t at = weights_.size();
          for_each_key_weight(key_, [this](std::uint32_t w) { weights_.push_back(w); });
          if (weights_.size() - at <= 0xFF) {
            e.state = entry::Weights;
            e.length = static_cast<std::uint8_t>(weights_.size() - at);
            e.weights_at = static_cast<std::uint32_t>(at);
          } else {
            weights_.resize(at);
          }
        }
      }
    }
    return e;
  }
};

// Whether keys of this filter may hold the words a search requires, by the filters' first
// `words` words (triple_words of them: by the pairs alone).
bool has_required(const Data::key_filter& filter, const Data::key_filter& required,
                  std::size_t words = std::tuple_size_v<Data::key_filter>) {
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint64_t wanted = required[i] & ~std::uint64_t{i == 0};  // bit 0: made
    if ((filter[i] & wanted) != wanted) return false;
  }
  return true;
}

struct text_keys_and_filter {
  Data::text_keys_ptr keys;  // none when the filter alone was asked for
  Data::key_filter filter{};
};

// The texts of the text keys as a search reads them (what text(meta_value(m, key)) gives) from
// a record of tag texts (a meta, or the texts of a stored one): the tags' own texts, and for
// the date, as meta_value's date has it, the first day of the year of a tag with a year alone
// (whose date_secs, which date_secs_zero tells, is 0) or else the date's text.
template <class Tags, class DateSecsZero>
std::array<std::string_view, field_count> field_texts(const Tags& x, DateSecsZero date_secs_zero) {
  static_assert(text_keys.back() == key::Date);
  std::array<std::string_view, field_count> texts;
  for (std::size_t i = 0; i < field_count; ++i) {
    switch (text_keys[i]) {
      case key::Artist: texts[i] = x.artist; break;
      case key::Title: texts[i] = x.title; break;
      case key::AlbumArtist: texts[i] = x.aartist; break;
      case key::AlbumTitle: texts[i] = x.album; break;
      case key::Label: texts[i] = x.label; break;
      case key::Country: texts[i] = x.country; break;
      default:
        if (x.year != 0 && date_secs_zero())
          texts[i] = Data::detail::date_text_of_year(x.year);
        else
          texts[i] = x.date;
    }
  }
  return texts;
}

// Whether two texts are the same, inline: a search compares each track's texts with one another
// and with the texts of the track before, and most of them are short.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  std::size_t n = a.size();
  for (; n >= 8; n -= 8, x += 8, y += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  for (; n > 0; --n)
    if (*x++ != *y++) return false;
  return true;
}

// How a text's whole key is held, its short form put into `short_key` when it has one.
held_as kind_of_key(std::string_view key, std::string& short_key) {
  return short_form(key, short_key) ? held_as::Short
         : has_marks(key)           ? held_as::Marked
                                    : held_as::Plain;
}

// With `required`, keys whose filter lacks a bit of it are not made: the filter alone is given.
text_keys_and_filter make_text_keys_of(const std::array<std::string_view, field_count>& texts,
                                       const Data::key_filter* required = nullptr);

text_keys_and_filter make_text_keys(const Audio_file::Meta::meta* m,
                                    const Data::key_filter* required = nullptr) {
  const Audio_file::Meta::meta& x = m ? *m : Audio_file::Meta::unknown;
  return make_text_keys_of(field_texts(x, [&x] { return x.date_secs == 0.0; }), required);
}

// The same from a track's stored texts, as a meta read from them would give them.
text_keys_and_filter make_text_keys(const Data::detail::stored_texts& x,
                                    const Data::key_filter* required) {
  if (!x.has_meta) return make_text_keys(nullptr, required);
  return make_text_keys_of(field_texts(x, [&x] {
    return !x.date.empty() && Audio_file::Meta::date_may_be_epoch(x.date) &&
           Data::detail::stored_date_secs(x.date) == 0.0;
  }), required);
}

text_keys_and_filter make_text_keys_of(const std::array<std::string_view, field_count>& texts,
                                       const Data::key_filter* required) {
  // Reused: no allocation per track. Each field's keys stay from the track made before, with
  // its text: the tracks of an album, searched one after another, share all but the title.
  thread_local std::array<std::string, field_count> keys;
  thread_local std::array<std::string, field_count> short_keys;
  thread_local std::array<held_as, field_count> kinds{};
  thread_local std::array<std::string, field_count> made_of;
  thread_local std::array<Data::key_filter, field_count> bits;  // of the pairs
  thread_local std::array<Data::key_filter, field_count> triple_bits;
  thread_local std::array<bool, field_count> made{};
  thread_local std::array<bool, field_count> triples_made{};
  thread_local std::array<bool, field_count> key_due{};  // the pairs' bits made, the key not yet
  thread_local short_keys_of_texts short_texts;
  std::array<std::size_t, field_count> same{};  // the first field with the same text
  text_keys_and_filter out;
  for (std::size_t i = 0; i < field_count; ++i) {
    same[i] = i;
    for (std::size_t j = 0; j < i; ++j)
      if (same_text(texts[j], texts[i])) {
        same[i] = j;
        break;
      }
    if (same[i] != i) continue;
    if (!made[i] || !same_text(made_of[i], texts[i])) {
      made[i] = false;  // until the keys below are whole
      triples_made[i] = false;
      bits[i] = {};
      keys[i].clear();
      key_due[i] = false;
      switch (short_texts.make(texts[i], short_keys[i], bits[i])) {
        case short_keys_of_texts::made::Short: kinds[i] = held_as::Short; break;
        case short_keys_of_texts::made::Filter: key_due[i] = true; break;
        case short_keys_of_texts::made::Neither:
          bits[i] = {};
          key_of_text(texts[i], keys[i]);
          add_to_filter(bits[i], keys[i], true, false);
          kinds[i] = kind_of_key(keys[i], short_keys[i]);
      }
      made_of[i] = texts[i];
      made[i] = true;
    }
    for (std::size_t k = 0; k < out.filter.size(); ++k) out.filter[k] |= bits[i][k];
  }
  // The triples only of texts that hold the pairs of the words searched: the others' filter
  // has every triple's bit, and most tracks fail a search by their pairs.
  if (required && !has_required(out.filter, *required, triple_words)) {
    for (std::size_t k = triple_words; k < out.filter.size(); ++k) out.filter[k] = ~0ull;
    return out;
  }
  for (std::size_t i = 0; i < field_count; ++i) {
    if (same[i] != i) continue;
    if (key_due[i]) {
      key_of_text(texts[i], keys[i]);
      kinds[i] = kind_of_key(keys[i], short_keys[i]);
      key_due[i] = false;
    }
    if (!triples_made[i]) {
      triple_bits[i] = {};
      if (!keys[i].empty()) add_to_filter(triple_bits[i], keys[i], false, true);
      else add_short_triples(triple_bits[i], short_keys[i]);
      triples_made[i] = true;
    }
    for (std::size_t k = triple_words; k < out.filter.size(); ++k)
      out.filter[k] |= triple_bits[i][k];
  }
  if (required && !has_required(out.filter, *required)) return out;
  // Short keys first, then whole ones without continuation weights: each kind is searched in
  // one pass.
  auto bytes_of = [&](std::size_t i) -> std::string_view {
    return kinds[i] == held_as::Short ? std::string_view(short_keys[i]) : keys[i];
  };
  std::array<std::pair<std::size_t, std::size_t>, field_count> ranges{};
  std::array<std::size_t, 3> kind_end{};
  std::size_t length = 0;
  for (const held_as kind : {held_as::Short, held_as::Plain, held_as::Marked}) {
    for (std::size_t i = 0; i < field_count; ++i) {
      if (same[i] != i || kinds[i] != kind) continue;
      ranges[i] = {length, length + bytes_of(i).size()};
      length += bytes_of(i).size();
    }
    kind_end[static_cast<std::size_t>(kind)] = length;
  }
  const bool held = length <= 0xFFFF;
  // Every byte is written below: only the header is cleared first.
  std::shared_ptr<char[]> block =
      std::make_shared_for_overwrite<char[]>(header_size + (held ? length : 0));
  std::memset(block.get(), 0, header_size);
  block[0] = held ? 1 : 0;
  if (held) {
    unsigned kind_bits = 0;
    for (std::size_t i = 0; i < field_count; ++i) {
      put_16(&block[1 + 4 * i], ranges[same[i]].first);
      put_16(&block[3 + 4 * i], ranges[same[i]].second);
      kind_bits |= static_cast<unsigned>(kinds[same[i]]) << (2 * i);
      if (same[i] == i)
        std::memcpy(&block[header_size + ranges[i].first], bytes_of(i).data(),
                    bytes_of(i).size());
    }
    put_16(&block[kinds_at], kind_bits);
    put_16(&block[short_end_at], kind_end[0]);
    put_16(&block[plain_end_at], kind_end[1]);
  }
  out.keys = std::move(block);
  return out;
}

bool keys_held(const char* keys) noexcept { return keys && keys[0] == 1; }

std::pair<std::size_t, std::size_t> field_range(const char* keys, std::size_t field) noexcept {
  return {get_16(keys + 1 + 4 * field), get_16(keys + 3 + 4 * field)};
}

held_as kind_of(const char* keys, std::size_t field) noexcept {
  return static_cast<held_as>((get_16(keys + kinds_at) >> (2 * field)) & 3u);
}

// Calls visit(offset) for every even offset of `bytes` where the two bytes of `weight` lie
// (and perhaps at a few more), until it returns true. Eight bytes are looked at a time: a
// search key's weights are two bytes long, and the letters of one script share lead bytes, so a
// search for a single byte would stop at nearly every weight.
template <class Visit>
bool for_each_weight(std::string_view bytes, const char* weight, Visit&& visit) {
  std::uint16_t w;
  std::memcpy(&w, weight, 2);
  const std::uint64_t pattern = 0x0001000100010001ull * w;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes.data() + at, 8);
    const std::uint64_t x = chunk ^ pattern;  // a zero lane where the weight is
    // Every zero lane sets its top bit here (lanes after one may too: they are checked).
    std::uint64_t zero = (x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull;
    while (zero) {
      const int bit = std::endian::native == std::endian::little ? __builtin_ctzll(zero)
                                                                 : 63 - __builtin_clzll(zero);
      const std::size_t lane = std::endian::native == std::endian::little
                                   ? static_cast<std::size_t>(bit) / 16
                                   : 3 - static_cast<std::size_t>(bit) / 16;
      if (visit(at + 2 * lane)) return true;
      zero &= ~(std::uint64_t{1} << bit);
    }
  }
  for (; at + 2 <= bytes.size(); at += 2)
    if (bytes[at] == weight[0] && bytes[at + 1] == weight[1] && visit(at)) return true;
  return false;
}

// Whether the word occurs, as Unicode::contains_search_key finds it, in the key of a field
// whose bit is set in `fields`.
bool contains_in_fields(const word_key& word, const char* keys, unsigned fields) noexcept {
  if (word.key.empty()) return true;
  const char* bytes = keys + header_size;
  // Where sub occurs in region [begin, end) of the bytes at an offset (from begin) that `fits`,
  // inside a key of the given kind.
  auto found_in = [&](std::string_view sub, std::size_t begin, std::size_t end, held_as kind,
                      std::size_t at) {
    const std::size_t from = begin + at;
    if (from + sub.size() > end || std::memcmp(bytes + from, sub.data(), sub.size()) != 0)
      return false;
    for (std::size_t i = 0; i < field_count; ++i) {
      const auto [start, stop] = field_range(keys, i);
      if ((fields & (1u << i)) && kind_of(keys, i) == kind && start <= from &&
          from + sub.size() <= stop)
        return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < field_count; ++i) {
    if (!(fields & (1u << i)) || kind_of(keys, i) != held_as::Marked) continue;
    const auto [start, stop] = field_range(keys, i);
    if (Unicode::contains_search_key(word.key, std::string_view(bytes + start, stop - start)))
      return true;
  }
  // A short key holds the word where its short form lies (at any offset: a byte a weight); a
  // whole key without continuation weights where its key lies at an even offset. Neither holds
  // a word with continuation weights, nor a short key one with weights that ASCII has not.
  const std::size_t short_end = get_16(keys + short_end_at);
  const std::size_t plain_end = get_16(keys + plain_end_at);
  if (word.short_key) {
    // The short keys are a few dozen bytes: a search for the word's first byte costs less than
    // memmem's set-up. The word's key is not empty, so neither is its short form.
    const std::string_view sub = *word.short_key;
    if (sub.size() <= short_end) {
      const char* const last = bytes + (short_end - sub.size());  // where sub fits last
      for (const char* at = bytes; at <= last; ++at) {
        at = static_cast<const char*>(
            std::memchr(at, sub[0], static_cast<std::size_t>(last - at) + 1));
        if (!at) break;
        if (found_in(sub, 0, short_end, held_as::Short, static_cast<std::size_t>(at - bytes)))
          return true;
      }
    }
  }
  if (word.marked || word.key.size() < 2) return false;
  return for_each_weight(std::string_view(bytes + short_end, plain_end - short_end),
                         word.key.data(), [&](std::size_t at) {
                           return found_in(word.key, short_end, plain_end, held_as::Plain, at);
                         });
}

// =============================================================================================
// Evaluation

// Wrapping arithmetic: overflow is defined and never stops a search.
std::int64_t wrap(std::uint64_t x) { return static_cast<std::int64_t>(x); }
std::int64_t add(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The number of a numeric value as a double (Time, Date) or integer.
double seconds(const value& x) {
  if (auto* t = std::get_if<value::Time>(&x.v)) return t->seconds;
  if (auto* d = std::get_if<value::Date>(&x.v)) return d->seconds;
  if (auto* i = std::get_if<value::Int>(&x.v)) return static_cast<double>(i->n);
  throw std::logic_error("Query: not a number");
}

template <class T>
int order_of(const T& a, const T& b) {
  return (b < a) - (a < b);
}

// Negative, zero or positive; NaN durations compare as unordered (every relation but <> false).
std::optional<int> compare_values(const value& a, const value& b) {
  if (a.v.index() != b.v.index()) throw std::logic_error("Query: compared values differ in type");
  if (auto* x = std::get_if<value::Bool>(&a.v)) return order_of(x->b, std::get<value::Bool>(b.v).b);
  if (auto* x = std::get_if<value::Int>(&a.v)) return order_of(x->n, std::get<value::Int>(b.v).n);
  if (auto* x = std::get_if<value::Text>(&a.v)) {
    const int c = x->text.compare(std::get<value::Text>(b.v).text);
    return (c > 0) - (c < 0);
  }
  const double p = seconds(a), q = seconds(b);
  if (p != p || q != q) return std::nullopt;
  return order_of(p, q);
}

bool relation(binop op, const value& a, const value& b) {
  const auto c = compare_values(a, b);
  if (!c) return op == binop::Ne;
  switch (op) {
    case binop::Eq: return *c == 0;
    case binop::Ne: return *c != 0;
    case binop::Lt: return *c < 0;
    case binop::Gt: return *c > 0;
    case binop::Le: return *c <= 0;
    case binop::Ge: return *c >= 0;
    default: throw std::logic_error("Query: not a relation");
  }
}

value arithmetic(binop op, const value& a, const value& b) {
  const auto* ia = std::get_if<value::Int>(&a.v);
  const auto* ib = std::get_if<value::Int>(&b.v);
  if (ia && ib) {
    if (op == binop::Add) return {value::Int{add(ia->n, ib->n), std::nullopt}};
    if (op == binop::Sub) return {value::Int{sub(ia->n, ib->n), std::nullopt}};
    return {value::Int{mul(ia->n, ib->n), std::nullopt}};
  }
  const double x = seconds(a), y = seconds(b);
  if (op == binop::Mul) return {value::Time{x * y, std::nullopt}};
  const bool a_date = std::holds_alternative<value::Date>(a.v);
  const bool b_date = std::holds_alternative<value::Date>(b.v);
  const double r = op == binop::Add ? x + y : x - y;
  if (a_date && !b_date) return {value::Date{r, std::nullopt}};
  return {value::Time{r, std::nullopt}};
}

// The text of a key that is a tag or format field as stored, or none for other keys; the view
// lives as long as the snapshot.
std::optional<std::string_view> text_field(key k, const row_snapshot& r) {
  const auto& m = r.meta ? *r.meta : Audio_file::Meta::unknown;
  switch (k) {
    case key::Artist: return m.artist;
    case key::Title: return m.title;
    case key::AlbumArtist: return m.aartist;
    case key::AlbumTitle: return m.album;
    case key::Label: return m.label;
    case key::Country: return m.country;
    case key::Codec: return (r.format ? *r.format : Audio_file::Format::unknown).codec;
    case key::FilePath: return r.path;
    default: return std::nullopt;
  }
}

}  // namespace

type validate(const expr& e) {
  return std::visit(
      [](const auto& n) -> type {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Text>) return type::Text;
        else if constexpr (std::is_same_v<N, expr::Int>) return type::Int;
        else if constexpr (std::is_same_v<N, expr::Time>) return type::Time;
        else if constexpr (std::is_same_v<N, expr::Date>) return type::Date;
        else if constexpr (std::is_same_v<N, expr::Key>) {
          if (!is_key(n.attr)) throw TypeError();
          return type_of_key(n.attr);
        } else if constexpr (std::is_same_v<N, expr::Un>) {
          const type t = validate(*n.operand);
          if (n.op == unop::Not && t == type::Bool) return type::Bool;
          if (n.op == unop::Neg && (t == type::Int || t == type::Time)) return t;
          throw TypeError();
        } else {
          const type a = validate(*n.left);
          const type b = validate(*n.right);
          return validate_bin(n.op, a, b);
        }
      },
      e.node);
}

bool contains(std::string_view sub, std::string_view s) {
  if (sub.empty()) return true;
  // Short texts (nearly all tags) build their keys on the stack: this runs for every text key
  // of every track.
  constexpr std::size_t stack_bytes = 1024;
  const ascii_keys& table = ascii_table();
  if (table.usable && (sub.size() + s.size()) * table.longest <= stack_bytes) {
    char buffer[stack_bytes];
    const auto n_sub = ascii_search_key(table, sub, buffer);
    if (n_sub) {
      const auto n_s = ascii_search_key(table, s, buffer + *n_sub);
      if (n_s)
        return Unicode::contains_search_key(std::string_view(buffer, *n_sub),
                                            std::string_view(buffer + *n_sub, *n_s));
    }
  }
  // The copy: the second look-up may empty the table.
  const std::string key_sub(search_key(sub));
  return Unicode::contains_search_key(key_sub, search_key(s));
}

value eval(const expr& e, const row_snapshot& t) {
  return std::visit(
      [&t, &e](const auto& n) -> value {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Text>) return {value::Text{n.text}};
        else if constexpr (std::is_same_v<N, expr::Int>) return {value::Int{n.value, n.source}};
        else if constexpr (std::is_same_v<N, expr::Time>)
          return {value::Time{n.seconds, n.source}};
        else if constexpr (std::is_same_v<N, expr::Date>)
          return {value::Date{n.seconds, n.source}};
        else if constexpr (std::is_same_v<N, expr::Key>) return key_value(n.attr, t);
        else if constexpr (std::is_same_v<N, expr::Un>) {
          if (n.op == unop::Not) return {value::Bool{!check(*n.operand, t)}};
          const value x = eval(*n.operand, t);
          if (auto* i = std::get_if<value::Int>(&x.v))
            return {value::Int{sub(0, i->n), std::nullopt}};
          return {value::Time{-seconds(x), std::nullopt}};
        } else {
          switch (n.op) {
            case binop::And:
            case binop::Or:
            case binop::In:
            case binop::NotIn:
            case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
            case binop::Ge:
              return {value::Bool{check(e, t)}};
            case binop::Cat:
              return {value::Text{text(eval(*n.left, t)) + text(eval(*n.right, t))}};
            default:
              return arithmetic(n.op, eval(*n.left, t), eval(*n.right, t));
          }
        }
      },
      e.node);
}

bool check(const expr& e, const row_snapshot& t) {
  if (auto* b = std::get_if<expr::Bin>(&e.node)) {
    switch (b->op) {
      case binop::And: return check(*b->left, t) && check(*b->right, t);
      case binop::Or: return check(*b->left, t) || check(*b->right, t);
      case binop::In:
      case binop::NotIn: {
        // A word searched in a tag (what every plain search word becomes): compare the texts
        // where they lie instead of copying them into values.
        const auto* word = std::get_if<expr::Text>(&b->left->node);
        const auto* in = std::get_if<expr::Key>(&b->right->node);
        if (word && in) {
          const auto field = field_of_key(in->attr);
          if (field && keys_held(t.keys.get())) {
            const bool found =
                word->text.empty() ||
                contains_in_fields(word_key(key_of_text(word->text)), t.keys.get(), 1u << *field);
            return found == (b->op == binop::In);
          }
          if (const auto field_text = text_field(in->attr, t))
            return contains(word->text, *field_text) == (b->op == binop::In);
        }
        const value a = eval(*b->left, t);
        const value s = eval(*b->right, t);
        return contains(text(a), text(s)) == (b->op == binop::In);
      }
      case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
      case binop::Ge:
        return relation(b->op, lit(eval(*b->left, t)), lit(eval(*b->right, t)));
      default:
        break;
    }
  }
  if (auto* u = std::get_if<expr::Un>(&e.node); u && u->op == unop::Not)
    return !check(*u->operand, t);
  if (auto* k = std::get_if<expr::Key>(&e.node)) {
    if (k->attr == key::True) return true;
    if (k->attr == key::False) return false;
  }
  const value x = eval(e, t);
  if (auto* b = std::get_if<value::Bool>(&x.v)) return b->b;
  throw std::logic_error("Query: a boolean expression gave another value");
}

value eval(const expr& e, const Data::track& t) { return eval(e, snapshot_of(t)); }

bool check(const expr& e, const Data::track& t) { return check(e, snapshot_of(t)); }

// =============================================================================================
// Prepared expressions

struct prepared {
  // A node: "word in any of these text keys, or else the rest", the boolean connectives, or any
  // other expression checked as it is.
  struct node {
    enum class kind { Words, And, Or, Not, Number, Other } what = kind::Other;
    const expr* original = nullptr;  // the subtree this node stands for
    std::optional<word_key> word;    // Words: the word's keys
    bool word_empty = false;         // Words: the empty word, found everywhere
    bool negated = false;            // Words: "~@", a single key
    unsigned fields = 0;             // Words: bits of the text keys searched
    std::size_t index = 0;           // Words: its place among the Words nodes
    std::unique_ptr<node> left, right;  // Words: right is the rest (none: false)
    // Number: "#key op literal" over a whole-number tag, the key on the left.
    key number_key = key::Year;
    binop number_op = binop::Eq;
    std::int64_t number = 0;
  };
  expr_ptr tree;
  std::unique_ptr<node> root;
  bool uses_keys = false;
  std::size_t words = 0;    // Words nodes
  bool keys_first = false;  // the keys may decide before the rest of the track is read
  bool numbers = false;     // a Number node reads the tag record
  std::optional<bool> constant;  // #true or #false: no track is read
  // The filter bits of the words that a matching track must hold (and that can be checked
  // first); none: no track is passed over by its filter.
  std::optional<Data::key_filter> required;
  // The years that a matching track's year lies in, when the checks of #year tell.
  std::optional<year_range> years;
};

namespace {

using prepared_node = prepared::node;

// What one check has found of its Words nodes (by index; the first few): 0 not looked at yet,
// 1 found, 2 not found. The keys pass and the full check see the same keys, so neither
// searches a word twice.
struct words_found {
  static constexpr std::size_t kept = 16;
  std::array<std::int8_t, kept> state{};

  bool get(const prepared_node& n, const char* keys) {
    if (n.index < kept && state[n.index]) return state[n.index] == 1;
    const bool found = n.word_empty || contains_in_fields(*n.word, keys, n.fields);
    if (n.index < kept) state[n.index] = found ? 1 : 2;
    return found;
  }
};

// The word and text key of "word @ #key" (or "~@"), or none.
std::optional<std::pair<const std::string*, std::size_t>> word_in_field(const expr& e,
                                                                       binop op) {
  const auto* b = std::get_if<expr::Bin>(&e.node);
  if (!b || b->op != op) return std::nullopt;
  const auto* word = std::get_if<expr::Text>(&b->left->node);
  const auto* in = std::get_if<expr::Key>(&b->right->node);
  if (!word || !in) return std::nullopt;
  const auto field = field_of_key(in->attr);
  if (!field) return std::nullopt;
  return std::pair{&word->text, *field};
}

// The tags whose value is a whole number taken from the tag record alone.
bool is_number_tag(key k) {
  switch (k) {
    case key::Year: case key::Rating: case key::Track: case key::Tracks: case key::Disc:
    case key::Discs:
      return true;
    default:
      return false;
  }
}

// That number of the record (none: the unknown one), as meta_value gives it.
std::int64_t number_tag(key k, const Audio_file::Meta::meta* m) {
  const Audio_file::Meta::meta& x = m ? *m : Audio_file::Meta::unknown;
  switch (k) {
    case key::Year:
      if (x.year == 0 && x.date_secs != 0.0) return Data::year_of_date(x.date_secs);
      return x.year;
    case key::Rating: return x.rating;
    case key::Track: return x.track_no;
    case key::Tracks: return x.track_total;
    case key::Disc: return x.disc_no;
    default: return x.disc_total;
  }
}

// The relation with its sides swapped: a op b is b (mirrored op) a.
binop mirrored(binop op) {
  switch (op) {
    case binop::Lt: return binop::Gt;
    case binop::Gt: return binop::Lt;
    case binop::Le: return binop::Ge;
    case binop::Ge: return binop::Le;
    default: return op;
  }
}

bool holds(binop op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case binop::Eq: return a == b;
    case binop::Ne: return a != b;
    case binop::Lt: return a < b;
    case binop::Gt: return a > b;
    case binop::Le: return a <= b;
    default: return a >= b;
  }
}

bool is_relation(binop op) {
  return op == binop::Eq || op == binop::Ne || op == binop::Lt || op == binop::Gt ||
         op == binop::Le || op == binop::Ge;
}

bool check_number(const prepared_node& n, const Audio_file::Meta::meta* m) {
  return holds(n.number_op, number_tag(n.number_key, m), n.number);
}

bool is_false(const expr& e) {
  const auto* k = std::get_if<expr::Key>(&e.node);
  return k && k->attr == key::False;
}

// Whether a node reads nothing but the track's search keys and tag numbers: it cannot fail or
// draw a random number, so it may be checked before or after its neighbours alike.
bool reads_keys_only(const prepared_node& n) {
  switch (n.what) {
    case prepared_node::kind::Words: return !n.right || reads_keys_only(*n.right);
    case prepared_node::kind::Number: return true;
    case prepared_node::kind::And:
    case prepared_node::kind::Or: return reads_keys_only(*n.left) && reads_keys_only(*n.right);
    case prepared_node::kind::Not: return reads_keys_only(*n.left);
    case prepared_node::kind::Other: break;
  }
  return false;
}

bool has_words(const prepared_node& n) {
  if (n.what == prepared_node::kind::Words) return true;
  return (n.left && has_words(*n.left)) || (n.right && has_words(*n.right));
}

std::unique_ptr<prepared_node> prepare_node(const expr& e, prepared& p) {
  auto n = std::make_unique<prepared_node>();
  n->original = &e;
  auto words = [&](const std::string& word) {
    n->what = prepared_node::kind::Words;
    n->word_empty = word.empty();
    n->word.emplace(key_of_text(word));
    n->index = p.words++;
    p.uses_keys = true;
  };
  if (const auto single = word_in_field(e, binop::NotIn)) {
    words(*single->first);
    n->fields = 1u << single->second;
    n->negated = true;
    return n;
  }
  if (const auto single = word_in_field(e, binop::In)) {
    words(*single->first);
    n->fields = 1u << single->second;
    return n;
  }
  const auto* b = std::get_if<expr::Bin>(&e.node);
  if (b && b->op == binop::Or) {
    // The chain that a plain word becomes: word @ #artist | (word @ #title | (... | #false)).
    // The tests have no side effects, so one pass over the keys stands for them all.
    const auto first = word_in_field(*b->left, binop::In);
    if (first) {
      words(*first->first);
      n->fields = 1u << first->second;
      const expr* rest = b->right.get();
      for (;;) {
        const auto* next = std::get_if<expr::Bin>(&rest->node);
        const auto* in = next && next->op == binop::Or ? &*next->left : rest;
        const auto same = word_in_field(*in, binop::In);
        if (!same || *same->first != *first->first) break;
        n->fields |= 1u << same->second;
        if (in == rest) {
          rest = nullptr;
          break;
        }
        rest = next->right.get();
      }
      if (rest && !is_false(*rest)) n->right = prepare_node(*rest, p);
      return n;
    }
  }
  if (b && is_relation(b->op)) {
    // A whole-number tag against a literal (a year range): read from the record in place.
    const auto* lk = std::get_if<expr::Key>(&b->left->node);
    const auto* rk = std::get_if<expr::Key>(&b->right->node);
    const auto* li = std::get_if<expr::Int>(&b->left->node);
    const auto* ri = std::get_if<expr::Int>(&b->right->node);
    if ((lk && ri && is_number_tag(lk->attr)) || (rk && li && is_number_tag(rk->attr))) {
      n->what = prepared_node::kind::Number;
      p.numbers = true;
      n->number_key = lk ? lk->attr : rk->attr;
      n->number_op = lk ? b->op : mirrored(b->op);
      n->number = lk ? ri->value : li->value;
      return n;
    }
  }
  if (b && (b->op == binop::And || b->op == binop::Or)) {
    n->what = b->op == binop::And ? prepared_node::kind::And : prepared_node::kind::Or;
    n->left = prepare_node(*b->left, p);
    n->right = prepare_node(*b->right, p);
    // A number read from the tag record decides more cheaply than words searched in the keys
    // (a year range fails most tracks that hold the word): it goes first where the order
    // cannot change the result.
    if (reads_keys_only(*n->left) && reads_keys_only(*n->right) && has_words(*n->left) &&
        !has_words(*n->right))
      std::swap(n->left, n->right);
    return n;
  }
  if (const auto* u = std::get_if<expr::Un>(&e.node); u && u->op == unop::Not) {
    n->what = prepared_node::kind::Not;
    n->left = prepare_node(*u->operand, p);
    return n;
  }
  return n;
}

// The node's value from the keys alone, or none where it needs more of the track. The parts
// it needs are left for the full check, so this may decide where that check would evaluate a
// part first: only for expressions whose parts have no effects (no #random).
std::optional<bool> check_keys(const prepared_node& n, const char* keys,
                               const Audio_file::Meta::meta* m, words_found& words) {
  switch (n.what) {
    case prepared_node::kind::Words: {
      const bool found = words.get(n, keys);
      if (n.negated) return !found;
      if (found || !n.right) return found;
      return check_keys(*n.right, keys, m, words);
    }
    case prepared_node::kind::And:
    case prepared_node::kind::Or: {
      const bool is_and = n.what == prepared_node::kind::And;
      const std::optional<bool> left = check_keys(*n.left, keys, m, words);
      if (left && *left != is_and) return left;  // false for "and", true for "or"
      const std::optional<bool> right = check_keys(*n.right, keys, m, words);
      if (right && *right != is_and) return right;
      if (left && right) return is_and;
      return std::nullopt;
    }
    case prepared_node::kind::Not: {
      const std::optional<bool> operand = check_keys(*n.left, keys, m, words);
      if (operand) return !*operand;
      return std::nullopt;
    }
    case prepared_node::kind::Number: return check_number(n, m);
    case prepared_node::kind::Other: break;
  }
  return std::nullopt;
}

// Adds the filter bits of the words that the node is false without: words searched without a
// rest, and those of both sides of an "and".
void add_required(const prepared_node& n, Data::key_filter& filter) {
  if (n.what == prepared_node::kind::Words && !n.negated && !n.right && !n.word_empty)
    add_to_filter(filter, n.word->key);
  if (n.what == prepared_node::kind::And) {
    add_required(*n.left, filter);
    add_required(*n.right, filter);
  }
}

// Narrows `range` to the years that the node is false outside of: its checks of #year against a
// number, and those of both sides of an "and".
void add_required_years(const prepared_node& n, std::optional<year_range>& range) {
  if (n.what == prepared_node::kind::Number && n.number_key == key::Year &&
      n.number_op != binop::Ne) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    year_range r{lowest, highest};
    const std::int64_t x = n.number;
    switch (n.number_op) {
      case binop::Eq: r = {x, x}; break;
      case binop::Lt:
        if (x == lowest) r = {highest, lowest};  // none
        else r.high = x - 1;
        break;
      case binop::Le: r.high = x; break;
      case binop::Gt:
        if (x == highest) r = {highest, lowest};
        else r.low = x + 1;
        break;
      default: r.low = x; break;  // Ge
    }
    if (!range) range = r;
    range->low = std::max(range->low, r.low);
    range->high = std::min(range->high, r.high);
  }
  if (n.what == prepared_node::kind::And) {
    add_required_years(*n.left, range);
    add_required_years(*n.right, range);
  }
}

// Whether an expression draws random numbers.
bool draws_random(const expr& e) {
  return std::visit(
      [](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Key>) return n.attr == key::Random;
        else if constexpr (std::is_same_v<N, expr::Un>) return draws_random(*n.operand);
        else if constexpr (std::is_same_v<N, expr::Bin>)
          return draws_random(*n.left) || draws_random(*n.right);
        else return false;
      },
      e.node);
}

bool check_node(const prepared_node& n, const row_snapshot& r, words_found& words) {
  switch (n.what) {
    case prepared_node::kind::Words: {
      if (!keys_held(r.keys.get())) return check(*n.original, r);
      const bool found = words.get(n, r.keys.get());
      if (n.negated) return !found;
      return found || (n.right && check_node(*n.right, r, words));
    }
    case prepared_node::kind::And:
      return check_node(*n.left, r, words) && check_node(*n.right, r, words);
    case prepared_node::kind::Or:
      return check_node(*n.left, r, words) || check_node(*n.right, r, words);
    case prepared_node::kind::Not: return !check_node(*n.left, r, words);
    case prepared_node::kind::Number: return check_number(n, r.meta.get());
    case prepared_node::kind::Other: break;
  }
  return check(*n.original, r);
}

}  // namespace

std::shared_ptr<const prepared> prepare(const expr_ptr& e) {
  auto p = std::make_shared<prepared>();
  p->tree = e;
  p->root = prepare_node(*e, *p);
  // Words searched in tags that decide the rest (mostly they find nothing) are checked in the
  // keys, under the track's lock, before any record is copied.
  p->keys_first = p->uses_keys && !draws_random(*e);
  if (p->keys_first) {
    Data::key_filter filter{};
    add_required(*p->root, filter);
    if (filter != Data::key_filter{}) p->required = filter;
    add_required_years(*p->root, p->years);
  }
  if (const auto* k = std::get_if<expr::Key>(&e->node); k && (k->attr == key::True || k->attr == key::False))
    p->constant = k->attr == key::True;
  return p;
}

const Data::key_filter* required_filter(const prepared& p) {
  return p.required ? &*p.required : nullptr;
}

const year_range* required_years(const prepared& p) { return p.years ? &*p.years : nullptr; }

std::optional<int> record_year(const Audio_file::Meta::meta* m) {
  if (m && m->year == 0 && m->date_secs != 0.0) return std::nullopt;
  return static_cast<int>(number_tag(key::Year, m));
}

bool check(const prepared& p, const Data::track& t, std::optional<Data::track::parts>* read,
           std::optional<int>* year) {
  if (p.constant) return *p.constant;
  if (p.required && !t.filter_has(*p.required)) return false;
  // A stored track without keys gets them from the texts in its bytes, under its lock, which
  // decide most tracks without reading even the thread's records. Its year is read with them:
  // outside the years it fails unread and without keys.
  bool year_read = false;
  if (p.keys_first && p.required && t.maybe_stored_unkeyed()) {
    bool outside = false;
    const std::optional<Data::key_filter> kept = t.make_stored_text_keys(
        [&](std::string_view bytes)
            -> std::optional<std::pair<Data::text_keys_ptr, Data::key_filter>> {
          Data::detail::stored_texts x;
          if (!Data::detail::stored_texts_of(bytes, x)) return std::nullopt;
          // A year of 0 is none: the date may give one.
          if (x.has_meta && x.year != 0) {
            year_read = true;
            if (year) *year = x.year;
            if (p.years && !p.years->has(x.year)) {
              outside = true;
              return std::nullopt;
            }
          }
          // Without the words, the filter alone.
          text_keys_and_filter made = make_text_keys(x, &*p.required);
          return std::pair{std::move(made.keys), made.filter};
        },
        year != nullptr);
    if (outside) return false;
    if (kept && !has_required(*kept, *p.required)) return false;
  }
  // A track not read since the load fails years it lies outside unread.
  if (p.years && !year_read) {
    const std::optional<int> stored_year = t.stored_year(year != nullptr);
    if (year) *year = stored_year;
    if (stored_year && !p.years->has(*stored_year)) return false;
  }
  words_found words;
  Data::track::parts parts;
  std::optional<bool> found;
  bool format_taken = true;
  // A track still in its "library.bin" bytes is looked at in the thread's own records, and stays
  // unread unless it matches: its records are then read for the caller's rows.
  std::string_view stored;
  if (p.keys_first && !p.numbers && t.maybe_stored()) {
    // Words that fail a stored track by its kept keys alone leave its records unread: most
    // tracks that hold every pair of a word's letters lack the word.
    bool failed = false;
    t.with_kept_keys([&](const char* keys) {
      if (keys_held(keys)) failed = check_keys(*p.root, keys, nullptr, words) == false;
    });
    if (failed) return false;
  }
  if (p.keys_first) {
    // The keys decide under the track's lock, mostly; else the parts are taken under it too.
    bool read_whole = false;  // a stored track that the keys found, or did not decide
    t.with_parts_unread([&](const Data::track::parts& now, std::string_view bytes) {
      if (keys_held(now.keys.get()) &&
          (found = check_keys(*p.root, now.keys.get(), now.meta.get(), words))) {
        // A match's records are taken now: the caller's rows read them.
        if (*found && read) {
          if (bytes.empty()) read->emplace(Data::track::parts{now.format, now.meta, nullptr});
          else read_whole = true;
        }
        return;
      }
      if (!now.keys) {
        // The keys about to be made decide most tracks without the format (whose count lies
        // in memory no search otherwise reads). The thread's records of a stored track serve
        // until this thread looks at another track.
        parts.meta = now.meta;
        stored = bytes;
        format_taken = false;
        return;
      }
      if (bytes.empty()) parts = now;
      else read_whole = true;
    });
    if (read_whole) {
      parts = t.get_parts();
      if (found) read->emplace(Data::track::parts{parts.format, parts.meta, nullptr});
    }
    if (found) return *found;
  } else {
    parts = t.get_parts();
  }
  if (p.uses_keys && !parts.keys) {
    const std::optional<int> meta_year = record_year(parts.meta.get());
    // Outside the years the search requires the track fails it without its keys: a first
    // search with a year range makes the keys of the tracks inside the range alone.
    if (p.years && meta_year && !p.years->has(*meta_year)) return false;
    // A track that lacks the words is passed over by its filter, kept without its keys: most
    // tracks never need theirs.
    const bool filter_decides = !format_taken && p.required;
    text_keys_and_filter made =
        make_text_keys(parts.meta.get(), filter_decides ? &*p.required : nullptr);
    // The track keeps a filter of this meta, whose year the caller's folder filters take from
    // here rather than from the track again.
    if (year && stored.empty()) *year = meta_year;
    if (!made.keys) {
      if (!stored.empty())
        t.set_stored_text_keys(stored, nullptr, made.filter);
      else
        t.set_text_filter(parts.meta, made.filter);
      return false;
    }
    parts.keys = made.keys;
    if (!stored.empty())
      t.set_stored_text_keys(stored, std::move(made.keys), made.filter);
    else
      t.set_text_keys(parts.meta, std::move(made.keys), made.filter);
    if (!format_taken) {
      // As a search that finds the keys kept: the filter, then the keys.
      if (p.required && !has_required(made.filter, *p.required)) return false;
      if (keys_held(parts.keys.get()))
        found = check_keys(*p.root, parts.keys.get(), parts.meta.get(), words);
      if (found && !(*found && read)) return *found;
    }
  }
  if (!format_taken) {
    // The format as the track holds it now; its meta may be newer than the one searched, as a
    // track read between its two setters is. One looked at in its stored bytes is read now.
    t.with_parts([&parts, &stored](const Data::track::parts& now) {
      parts.format = now.format;
      if (!stored.empty()) parts.meta = now.meta;
    });
    if (found) {
      read->emplace(Data::track::parts{std::move(parts.format), std::move(parts.meta), nullptr});
      return true;
    }
  }
  row_snapshot r{t.path,       t.file.get(), std::move(parts.format), std::move(parts.meta),
                 t.pos.load(), std::move(parts.keys)};
  const bool matches = check_node(*p.root, r, words);
  if (read) read->emplace(Data::track::parts{std::move(r.format), std::move(r.meta), nullptr});
  return matches;
}

}  // namespace Query
