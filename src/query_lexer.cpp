// The lexer of the query language: operators, quoted texts, keys, numbers with multiplier
// suffixes, durations, dates and bare words.

#include <charconv>
#include <climits>
#include <limits>

#include "meta.hpp"
#include "query.hpp"

namespace Query {

namespace {

constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

// The decimal value of a digit run. A value beyond the 64-bit range saturates at its largest
// value: a typed or stored query must lex, and no finite answer is right for it anyway.
std::int64_t decimal(std::string_view digits) noexcept {
  std::int64_t n = 0;
  for (char c : digits) {
    const int d = c - '0';
    // The test is n * 10 + d <= int_max, rearranged so that it cannot overflow itself. With n =
    // 922337203685477580, a final 7 still fits exactly, while a final 8 lowers the quotient to
    // 922337203685477579 and saturates.
    if (n > (int_max - d) / 10) return int_max;
    n = n * 10 + d;
  }
  return n;
}

// Saturating like `decimal`; both factors are at least 0.
std::int64_t times(std::int64_t a, std::int64_t b) noexcept {
  // Dividing tests the product before it is formed, since signed overflow is undefined; a == 0 is
  // excluded to avoid dividing by zero. "9E" stays exact, "10E" saturates.
  if (a != 0 && b > int_max / a) return int_max;
  return a * b;
}

// A digit run read as a floating-point number; a run too long for a double is infinite.
double floating(std::string_view digits) noexcept {
  double x = 0.0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
  (void)end;
  // On a range error from_chars leaves x untouched, so without this line an overlong run would
  // count as 0.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return x;
}

struct suffix_entry {
  std::string_view name;
  std::int64_t multiplier;
};

// The empty name lets a plain number such as "5" take the same path as "5K", with multiplier 1.
// Names match whole and by case: "5M" is five million, while "5m" finds nothing here and becomes
// 300 seconds through `units`.
constexpr std::array<suffix_entry, 13> suffixes{{
    {"", 1},
    {"K", 1'000},
    {"M", 1'000'000},
    {"G", 1'000'000'000},
    {"T", 1'000'000'000'000},
    {"P", 1'000'000'000'000'000},
    {"E", 1'000'000'000'000'000'000},
    {"Ki", std::int64_t{1} << 10},
    {"Mi", std::int64_t{1} << 20},
    {"Gi", std::int64_t{1} << 30},
    {"Ti", std::int64_t{1} << 40},
    {"Pi", std::int64_t{1} << 50},
    {"Ei", std::int64_t{1} << 60},
}};

struct unit_entry {
  std::string_view name;
  double seconds;
};

constexpr std::array<unit_entry, 5> units{{
    {"y", 31'536'000.0},  // a year of 365 days
    {"d", 86'400.0},
    {"h", 3'600.0},
    {"m", 60.0},
    {"s", 1.0},
}};

std::pair<token, std::size_t> at(token t, std::size_t end) { return {std::move(t), end}; }

token word(std::string_view text, std::size_t from, std::size_t to) {
  return token{token::Word{std::string(text.substr(from, to - from))}};
}

// Expects a digit at i and tries date, integer with suffix, duration and finally word. "1h30m" has
// the rest "h30m", which is no suffix, so scan_time makes it 3600 + 1800 = 5400 seconds.
std::pair<token, std::size_t> number(std::string_view text, std::size_t i) {
  const run digits = scan('0', '9', text, i);
  const std::size_t j = digits.end;
  // This must precede the suffix lookup: '-' counts as a letter, so scan_word would swallow
  // "-01-02" of "2020-01-02" and the literal would end as a word.
  if (is('/', text, j) || is('-', text, j)) return scan_date(text, i);
  const run rest = scan_word(text, j);
  if (auto multiplier = suffix(rest.text))
    return at(token{token::Int{times(decimal(digits.text), *multiplier),
                               std::string(text.substr(i, rest.end - i))}},
              rest.end);
  if (auto duration = scan_time(text, i, 0.0)) {
    const auto [seconds, p] = *duration;
    const run behind = scan_word(text, p);
    // scan_time stops at the first non-digit after a unit, so letters may still follow. "1h-2" is
    // therefore one word, not a duration with a remainder.
    if (behind.text.empty())
      return at(token{token::Time{seconds, std::string(text.substr(i, p - i))}}, p);
    return at(word(text, i, behind.end), behind.end);
  }
  const run whole = scan_word(text, i);
  return at(word(text, i, whole.end), whole.end);
}

}  // namespace

// Positions at or past the end give false, which lets callers probe i + 1 or k + 1 without a
// bounds check.
bool is(char byte, std::string_view text, std::size_t pos) noexcept {
  return pos < text.size() && text[pos] == byte;
}

// Bytes from 128 up count as letters, so multi-byte UTF-8 characters stay inside a word without
// being decoded. The cast matters where char is signed, as those bytes would be negative.
bool is_letter(char byte) noexcept {
  const unsigned char c = static_cast<unsigned char>(byte);
  return c >= 128 || c == '!' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '?' ||
         (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

run scan_word(std::string_view text, std::size_t pos) noexcept {
  // Clamping keeps substr from throwing on a position past the end, which would terminate in a
  // noexcept function.
  const std::size_t start = pos < text.size() ? pos : text.size();
  std::size_t end = start;
  while (end < text.size() && is_letter(text[end])) ++end;
  return {text.substr(start, end - start), end};
}

run scan(char lo, char hi, std::string_view text, std::size_t pos) noexcept {
  const std::size_t start = pos < text.size() ? pos : text.size();
  std::size_t end = start;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= static_cast<unsigned char>(lo) &&
         static_cast<unsigned char>(text[end]) <= static_cast<unsigned char>(hi))
    ++end;
  return {text.substr(start, end - start), end};
}

std::optional<std::int64_t> suffix(std::string_view word) noexcept {
  for (const suffix_entry& s : suffixes)
    if (s.name == word) return s.multiplier;
  return std::nullopt;
}

// Adds the units found from pos on to total and returns the sum with the position behind them.
// Units may repeat and come in any order; one unknown unit rejects the whole run.
std::optional<std::pair<double, std::size_t>> scan_time(std::string_view text, std::size_t pos,
                                                        double total) noexcept {
  // A loop rather than the recursion of one call per unit: "1s1s1s..." may be very long.
  std::size_t q = pos;
  for (;;) {
    const run digits = scan('0', '9', text, q);
    if (digits.text.empty()) return std::make_pair(total, q);
    // The whole lowercase run is looked up, so "5min" fails on "min" instead of reading as 5
    // minutes followed by "in".
    const run letters = scan('a', 'z', text, digits.end);
    const unit_entry* unit = nullptr;
    for (const unit_entry& u : units)
      if (u.name == letters.text) unit = &u;
    if (!unit) return std::nullopt;
    total += floating(digits.text) * unit->seconds;
    q = letters.end;
  }
}

std::pair<token, std::size_t> scan_date(std::string_view text, std::size_t pos) {
  const run year = scan('0', '9', text, pos);
  const std::size_t j = year.end;
  // Gives back only the leading digits and leaves the separator for the next call: "5-3" yields
  // the integer 5, then Sub, then 3.
  auto fallback = [&] {
    return at(token{token::Int{decimal(year.text), std::string(year.text)}}, j);
  };
  if (!is('/', text, j) && !is('-', text, j)) return fallback();
  const char separator = text[j];
  const run month = scan('0', '9', text, j + 1);
  if (month.text.empty() || !is(separator, text, month.end)) return fallback();
  const run day = scan('0', '9', text, month.end + 1);
  if (day.text.empty()) return fallback();
  const run rest = scan_word(text, day.end);
  const std::size_t k = rest.end;
  if (!rest.text.empty()) {
    // '-' is a letter, so "2020-01-02x" reads as one word. '/' is not, so "2020/01/02x" falls back
    // to the integer 2020.
    if (separator == '-') return at(word(text, pos, k), k);
    return fallback();
  }
  // A field too large for the calendar record, or a date the platform cannot convert, cannot
  // be a date: the literal stays a word, as any other number that cannot be read.
  constexpr std::int64_t field_limit = INT_MAX / 2;
  // `decimal` saturates, so even an overlong field lands above the limit and is turned away before
  // the casts to int.
  const std::int64_t y = decimal(year.text), m = decimal(month.text), d = decimal(day.text);
  if (y > field_limit || m > field_limit || d > field_limit) return at(word(text, pos, k), k);
  double seconds;
  try {
    seconds = Audio_file::Meta::date(static_cast<int>(y), static_cast<int>(m),
                                     static_cast<int>(d));
  } catch (const std::exception&) {
    return at(word(text, pos, k), k);
  }
  return at(token{token::Date{seconds, std::string(text.substr(pos, k - pos))}}, k);
}

// The returned position is where the next call starts; at the end of the text each call yields Eof
// again. SyntaxError carries the offset of the offending token, after leading blanks.
std::pair<token, std::size_t> next_token(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  if (i >= text.size()) return at(token{token::Eof{}}, text.size());
  auto binop_at = [](binop op, std::size_t end) { return at(token{token::Binop{op}}, end); };
  const char c = text[i];
  switch (c) {
    case '"': {
      // The backslash escape lets any word, double quotes included, be written as one text.
      std::string content;
      for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] == '"') return at(token{token::Word{std::move(content)}}, k + 1);
        // A backslash before any other character is kept as it stands.
        if (text[k] == '\\' && (is('"', text, k + 1) || is('\\', text, k + 1))) ++k;
        content += text[k];
      }
      // The closing quote never came; the error points at the opening one.
      throw SyntaxError(i);
    }
    case '#': {
      const run name = scan_word(text, i + 1);
      const key_info* info = key_of_name(name.text);
      if (!info) throw SyntaxError(i);
      return at(token{token::Key{info->attr}}, name.end);
    }
    case '&': return binop_at(binop::And, i + 1);
    case '|': return binop_at(binop::Or, i + 1);
    case '=': return binop_at(binop::Eq, i + 1);
    case '<':
      // Two-character operators are tried before their one-character prefixes, or "<=" would split
      // into Lt and Eq.
      if (is('>', text, i + 1)) return binop_at(binop::Ne, i + 2);
      if (is('=', text, i + 1)) return binop_at(binop::Le, i + 2);
      return binop_at(binop::Lt, i + 1);
    case '>':
      if (is('=', text, i + 1)) return binop_at(binop::Ge, i + 2);
      return binop_at(binop::Gt, i + 1);
    case '@': return binop_at(binop::In, i + 1);
    case '~':
      if (is('@', text, i + 1)) return binop_at(binop::NotIn, i + 2);
      return at(token{token::Unop{unop::Not}}, i + 1);
    case '+':
      if (is('+', text, i + 1)) return binop_at(binop::Cat, i + 2);
      return binop_at(binop::Add, i + 1);
    // Reached only when '-' starts a token: "a -b" gives three tokens, "a-b" a single word.
    case '-': return binop_at(binop::Sub, i + 1);
    case '*': return binop_at(binop::Mul, i + 1);
    case '(': return at(token{token::Open{}}, i + 1);
    case ')': return at(token{token::Close{}}, i + 1);
    case '^': return at(token{token::Caret{}}, i + 1);
    default: break;
  }
  // Digits are letters too, so this test has to come before is_letter.
  if (c >= '0' && c <= '9') return number(text, i);
  if (is_letter(c)) {
    const run w = scan_word(text, i);
    return at(word(text, i, w.end), w.end);
  }
  throw SyntaxError(i);
}

}  // namespace Query
