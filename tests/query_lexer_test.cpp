/*
 * Feeds query text to Query::next_token and checks the tokens, their end positions and the places
 * of syntax errors. lex_all drives the lexer over a whole text, passing each returned end back as
 * the next start until Eof or a SyntaxError. The table tests compare tokens through show, so that
 * a mismatch prints as readable text; other tests compare tokens directly. The later tests call
 * the scanning helpers on their own, then try long, exhaustive and pseudo-random inputs, which
 * must either lex or raise a SyntaxError at a position inside the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meta.hpp"
#include "query.hpp"

namespace {

using Query::binop;
using Query::key;
using Query::token;
using Query::unop;

// Integer literals too large for 64 bits saturate to this value; 8Ei, which is 2^63, is the first
// power of two that does.
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

token word(const char* s) { return token{token::Word{s}}; }
token number(std::int64_t n, const char* source) { return token{token::Int{n, source}}; }
token duration(double s, const char* source) { return token{token::Time{s, source}}; }
// The expected seconds come from Meta::date itself, so the row 2024-13-40 checks that the lexer
// agrees with that function on month 13 and day 40, not which instant they stand for.
token date(int y, int m, int d, const char* source) {
  return token{token::Date{Audio_file::Meta::date(y, m, d), source}};
}
token key_token(key k) { return token{token::Key{k}}; }
token op(binop b) { return token{token::Binop{b}}; }
const token open{token::Open{}};
const token close{token::Close{}};
const token caret{token::Caret{}};
const token negation{token::Unop{unop::Not}};

// Every token of the text up to Eof (not included), or the SyntaxError's position.
struct lexed {
  std::vector<token> tokens;
  std::optional<std::size_t> error;
};

// Only SyntaxError is caught, so an exception of another type escapes and fails the calling test.
// That is what lets the byte-pair and random tests detect it.
lexed lex_all(std::string_view text) {
  lexed out;
  std::size_t pos = 0;
  try {
    for (;;) {
      auto [t, end] = Query::next_token(text, pos);
      if (std::holds_alternative<token::Eof>(t.v)) break;
      // A token other than Eof must consume at least one byte and end within the text. Without
      // this check a lexer that stood still would keep the loop running for ever.
      if (end <= pos || end > text.size()) {
        ADD_FAILURE() << "no progress or past the end at " << pos << " in " << text;
        break;
      }
      out.tokens.push_back(std::move(t));
      pos = end;
    }
  } catch (const Query::SyntaxError& e) {
    // Tokens read before the error stay in the result, so a caller can check both the prefix and
    // the error position.
    out.error = e.position;
  }
  return out;
}

// Gives different kinds of token different text and includes the source spelling of numbers, times
// and dates, so 0042 and 42 differ although both hold 42. std::to_string prints six decimals, so
// comparing through it ignores smaller differences in seconds.
std::string show(const token& t) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, token::Open>) return "(";
        else if constexpr (std::is_same_v<T, token::Close>) return ")";
        else if constexpr (std::is_same_v<T, token::Caret>) return "^";
        else if constexpr (std::is_same_v<T, token::Eof>) return "eof";
        else if constexpr (std::is_same_v<T, token::Word>) return "word[" + x.text + "]";
        else if constexpr (std::is_same_v<T, token::Int>)
          return "int[" + std::to_string(x.value) + "," + x.source + "]";
        else if constexpr (std::is_same_v<T, token::Time>)
          return "time[" + std::to_string(x.seconds) + "," + x.source + "]";
        else if constexpr (std::is_same_v<T, token::Date>)
          return "date[" + std::to_string(x.seconds) + "," + x.source + "]";
        else if constexpr (std::is_same_v<T, token::Key>)
          return "#" + Query::string_of_key(x.attr);
        else if constexpr (std::is_same_v<T, token::Unop>) return Query::string_of_unop(x.op);
        else return "op" + Query::string_of_binop(x.op);
      },
      t.v);
}

std::string show(const std::vector<token>& ts) {
  std::string s;
  for (const token& t : ts) s += show(t) + " ";
  return s;
}

// Covers how neighbouring tokens are split, with longest match first: "+++" is Cat then Add, and
// "~@" is NotIn while "~ @" is Not then In.
TEST(QueryLexer, TokenSequences) {
  struct Case {
    std::string text;
    std::vector<token> want;
  };
  // A hyphen continues a word but cannot start one, so "beatles-live" is one word and "-live" is
  // Sub and a word. After digits that form no date it is Sub again: "2024-05x" gives 2024, Sub and
  // the word 05x. A quote ends the text at once, without a doubled-quote escape, so a closing
  // quote followed by two more yields a second, empty word.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n ", {}},
      {"( ) ^", {open, close, caret}},
      {"a&b|c", {word("a"), op(binop::And), word("b"), op(binop::Or), word("c")}},
      {"= <> < > <= >= @ ~@ + - * ++",
       {op(binop::Eq), op(binop::Ne), op(binop::Lt), op(binop::Gt), op(binop::Le), op(binop::Ge),
        op(binop::In), op(binop::NotIn), op(binop::Add), op(binop::Sub), op(binop::Mul),
        op(binop::Cat)}},
      {"<>=", {op(binop::Ne), op(binop::Eq)}},
      {"+++", {op(binop::Cat), op(binop::Add)}},
      {"~ @", {negation, op(binop::In)}},
      {"~~x", {negation, negation, word("x")}},
      {"#year>1990", {key_token(key::Year), op(binop::Gt), number(1990, "1990")}},
      {"#album #albumartist #disctrack",
       {key_token(key::AlbumTitle), key_token(key::AlbumArtist), key_token(key::DiscTrack)}},
      {"beatles ^ #year -#rating",
       {word("beatles"), caret, key_token(key::Year), op(binop::Sub), key_token(key::Rating)}},
      {"\"a b\"\"\"", {word("a b"), word("")}},
      {"\"#&|()^\t\"x", {word("#&|()^\t"), word("x")}},
      {"beatles-live 1.5K .mp3 !live a?b _x",
       {word("beatles-live"), word("1.5K"), word(".mp3"), word("!live"), word("a?b"),
        word("_x")}},
      {"-live", {op(binop::Sub), word("live")}},
      {"caf\xc3\xa9 \xff\xfe", {word("caf\xc3\xa9"), word("\xff\xfe")}},
      {"2024-05", {number(2024, "2024"), op(binop::Sub), number(5, "05")}},
      {"2024-live", {number(2024, "2024"), op(binop::Sub), word("live")}},
      {"2024-05x", {number(2024, "2024"), op(binop::Sub), word("05x")}},
      {"now - 7d", {word("now"), op(binop::Sub), duration(604800, "7d")}},
      {"x(y)z", {word("x"), open, word("y"), close, word("z")}},
  };
  for (const Case& c : cases) {
    lexed got = lex_all(c.text);
    EXPECT_FALSE(got.error) << c.text;
    EXPECT_EQ(show(got.tokens), show(c.want)) << c.text;
  }
}

// Each row must be consumed whole as one token, which the check of end against the text size
// enforces.
TEST(QueryLexer, NumericLiterals) {
  struct Case {
    std::string text;
    token want;
  };
  // Case matters: 5m is 300 seconds, 5M is five million and 5k is a word. Unit parts add up in any
  // order and may repeat, so 1s1s1m is 1 + 1 + 60 = 62 and 2d1h is 172800 + 3600 = 176400. A
  // number followed by stray word bytes, or a date with an oversized year or day, becomes one word
  // instead of an error.
  const std::vector<Case> cases = {
      {"0", number(0, "0")},
      {"0042", number(42, "0042")},
      {"10K", number(10'000, "10K")},
      {"5M", number(5'000'000, "5M")},
      {"3G", number(3'000'000'000, "3G")},
      {"2T", number(2'000'000'000'000, "2T")},
      {"2P", number(2'000'000'000'000'000, "2P")},
      {"9E", number(9'000'000'000'000'000'000, "9E")},
      {"5Ki", number(5'120, "5Ki")},
      {"1Mi", number(1 << 20, "1Mi")},
      {"1Gi", number(std::int64_t{1} << 30, "1Gi")},
      {"1Ti", number(std::int64_t{1} << 40, "1Ti")},
      {"1Pi", number(std::int64_t{1} << 50, "1Pi")},
      {"7Ei", number(std::int64_t{7} << 60, "7Ei")},
      // Saturation: digits or a product beyond 64 bits give the largest integer.
      {"9223372036854775807", number(int_max, "9223372036854775807")},
      {"9223372036854775808", number(int_max, "9223372036854775808")},
      {"99999999999999999999999999999", number(int_max, "99999999999999999999999999999")},
      {"10E", number(int_max, "10E")},
      {"8Ei", number(int_max, "8Ei")},
      {"0E", number(0, "0E")},
      // Durations.
      {"5m", duration(300, "5m")},
      {"90s", duration(90, "90s")},
      {"2d1h", duration(176'400, "2d1h")},
      {"1h30m", duration(5'400, "1h30m")},
      {"1y", duration(31'536'000, "1y")},
      {"1s1s1m", duration(62, "1s1s1m")},
      {"0s", duration(0, "0s")},
      // Words.
      {"5k", word("5k")},
      {"1h30", word("1h30")},
      {"5m!", word("5m!")},
      {"1.5K", word("1.5K")},
      {"5mi", word("5mi")},
      {"5Kb", word("5Kb")},
      {"12abc", word("12abc")},
      {"3_000", word("3_000")},
      {"5S", word("5S")},
      // Dates and their fallbacks.
      {"2024-05-01", date(2024, 5, 1, "2024-05-01")},
      {"2024/05/01", date(2024, 5, 1, "2024/05/01")},
      {"2024-5-1", date(2024, 5, 1, "2024-5-1")},
      {"1969-12-31", date(1969, 12, 31, "1969-12-31")},
      {"2024-13-40", date(2024, 13, 40, "2024-13-40")},
      {"2024-05-01x", word("2024-05-01x")},
      {"2024-05-01-02", word("2024-05-01-02")},
      {"99999999999-01-01", word("99999999999-01-01")},
      {"2024-05-99999999999999999999", word("2024-05-99999999999999999999")},
  };
  for (const Case& c : cases) {
    auto [t, end] = Query::next_token(c.text, 0);
    EXPECT_EQ(show(t), show(c.want)) << c.text;
    EXPECT_EQ(end, c.text.size()) << c.text;
  }
}

// Covers text that starts like a date but is not one: the leading number stands alone and lexing
// resumes at the separator. A hyphen is then Sub, but a slash starts no token and is an error at
// its own position.
TEST(QueryLexer, DateFallbackLexesTheSeparatorNext) {
  struct Case {
    std::string text;
    std::vector<token> want;  // before the error, if any
    std::optional<std::size_t> error;
  };
  // In "2024-05/01" the separators differ, so 2024, Sub and 05 come out before the slash fails at
  // 7. "2024/05/01x" stops at 4, whereas "2024-05-01x" is a single word, because a hyphen may
  // stand inside a word and a slash may not.
  const std::vector<Case> cases = {
      {"2024/05/01x", {number(2024, "2024")}, 4},
      {"10/2", {number(10, "10")}, 2},
      {"2024/05", {number(2024, "2024")}, 4},
      {"2024/05-01", {number(2024, "2024")}, 4},
      {"2024-05/01", {number(2024, "2024"), op(binop::Sub), number(5, "05")}, 7},
      {"2024--05", {number(2024, "2024"), op(binop::Sub), op(binop::Sub), number(5, "05")}, {}},
      {"2024-05-", {number(2024, "2024"), op(binop::Sub), number(5, "05"), op(binop::Sub)}, {}},
      {"7-", {number(7, "7"), op(binop::Sub)}, {}},
  };
  for (const Case& c : cases) {
    lexed got = lex_all(c.text);
    EXPECT_EQ(got.error, c.error) << c.text;
    EXPECT_EQ(show(got.tokens), show(c.want)) << c.text;
  }
}

// An error points to the first byte of the token that failed, not to where the scan gave up: an
// unclosed quote is reported at its opening quote.
TEST(QueryLexer, SyntaxErrorsAtTheTokenStart) {
  struct Case {
    std::string text;
    std::size_t position;
  };
  // The name after # runs as far as a word does, so "#year- 1" looks up "year-" and fails at 0.
  // Vertical tab and form feed do not count as blanks. The row with a NUL passes its length
  // explicitly, since a plain literal would be cut off at that byte.
  const std::vector<Case> cases = {
      {"#Artist", 0},   {"#", 0},          {"a #", 2},        {"#year- 1", 0},
      {"#yearx", 0},    {"x \"abc", 2},    {"\"", 0},         {"ab\"c\"\"d", 5},
      {"$", 0},         {"a %", 2},        {"'x'", 0},        {"a,b", 1},
      {"a/b", 1},       {"a:b", 1},        {"a;", 1},         {"[", 0},
      {"\\", 0},        {"]", 0},          {"{", 0},          {"}", 0},
      {"`", 0},         {"\x7f", 0},       {std::string("a\0b", 3), 1},
      {"\x01", 0},      {"\x1b[0m", 0},    {"  \x0b", 2},     {"\x0c", 0},
  };
  for (const Case& c : cases) {
    lexed got = lex_all(c.text);
    EXPECT_EQ(got.error, std::optional<std::size_t>(c.position)) << c.text;
  }
}

// Walks the key table itself, so a key added there is covered here without a new row.
TEST(QueryLexer, EveryKeyNameLexesToItsKey) {
  for (const Query::key_info& info : Query::keys) {
    std::string text = "#" + std::string(info.name);
    auto [t, end] = Query::next_token(text, 0);
    EXPECT_EQ(t, key_token(info.attr)) << text;
    EXPECT_EQ(end, text.size());
  }
}

// The returned end is clamped to the text size, here 3, even for a start of 100, so a caller that
// feeds it back stays at Eof.
TEST(QueryLexer, PositionsPastTheEndGiveEof) {
  for (std::size_t pos : {3u, 4u, 100u}) {
    auto [t, end] = Query::next_token("abc", pos);
    EXPECT_TRUE(std::holds_alternative<token::Eof>(t.v));
    EXPECT_EQ(end, 3u);
  }
}

TEST(QueryLexer, Helpers) {
  EXPECT_TRUE(Query::is('a', "xa", 1));
  EXPECT_FALSE(Query::is('a', "xa", 0));
  // Index 2 is one past the end; it must not match NUL, although a std::string keeps a terminator
  // there.
  EXPECT_FALSE(Query::is('\0', "xa", 2));
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Bytes from 128 up count as letters, which keeps a UTF-8 sequence, or even invalid bytes,
    // together in one word.
    const bool want = b >= 128 || std::string_view("!-.?_").find(c) != std::string_view::npos ||
                      (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(Query::is_letter(c), want) << b;
  }
  const Query::run w = Query::scan_word("ab-c.d e", 0);
  EXPECT_EQ(w.text, "ab-c.d");
  EXPECT_EQ(w.end, 6u);
  EXPECT_EQ(Query::scan_word("ab", 7).end, 2u);
  const Query::run d = Query::scan('0', '9', "0123a", 1);
  EXPECT_EQ(d.text, "123");
  EXPECT_EQ(d.end, 4u);
  EXPECT_EQ(Query::scan('a', 'z', "\xe9z", 0).end, 0u);  // bytes above 127 are not in a … z
  EXPECT_EQ(Query::suffix("Ki"), std::optional<std::int64_t>(1024));
  // No suffix means a factor of 1, while an unknown suffix gives no value at all; the two must
  // stay apart.
  EXPECT_EQ(Query::suffix(""), std::optional<std::int64_t>(1));
  EXPECT_EQ(Query::suffix("k"), std::nullopt);
  EXPECT_EQ(Query::suffix("KI"), std::nullopt);
  // The third argument is the sum so far: 10 + 3600 + 120 = 3730. The scan stops at the blank,
  // index 4.
  auto t = Query::scan_time("1h2m x", 0, 10.0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->first, 3730.0);
  EXPECT_EQ(t->second, 4u);
  // Digits without a unit, or a unit followed by another letter, make the whole duration fail
  // instead of returning the part read so far.
  EXPECT_FALSE(Query::scan_time("1h2", 0, 0.0));
  EXPECT_FALSE(Query::scan_time("1hh", 0, 0.0));
  EXPECT_EQ(Query::scan_date("12x3x4", 0).first, number(12, "12"));
  EXPECT_EQ(Query::scan_date("12-3-4", 0).first, date(12, 3, 4, "12-3-4"));
  // Text that does not start with a digit is not a failure: the scan succeeds with nothing
  // consumed, so a caller has to look at the end position.
  auto empty = Query::scan_time("x", 0, 0.0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->second, 0u);
}

TEST(QueryLexer, HostileInputs) {
  // Long runs: no recursion per unit and no quadratic work.
  std::string units;
  for (int i = 0; i < 100'000; ++i) units += "1s";
  auto [t, end] = Query::next_token(units, 0);
  EXPECT_EQ(t, duration(100'000, units.c_str()));
  EXPECT_EQ(end, units.size());

  // A digit run too long for a double is an infinite duration, not a failure.
  const std::string digits(400, '9');
  auto [big, big_end] = Query::next_token(digits + "s", 0);
  ASSERT_TRUE(std::holds_alternative<token::Time>(big.v));
  EXPECT_TRUE(std::isinf(std::get<token::Time>(big.v).seconds));
  EXPECT_EQ(big_end, digits.size() + 1);
  // The same 400 digits without a unit saturate as an integer instead of becoming infinite.
  auto [huge, huge_end] = Query::next_token(digits, 0);
  EXPECT_EQ(huge, number(int_max, digits.c_str()));
  EXPECT_EQ(huge_end, digits.size());

  // Every single byte either lexes or is a syntax error at 0; so does every byte pair.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string s{static_cast<char>(a), static_cast<char>(b)};
      lexed got = lex_all(s);
      if (got.error) {
        EXPECT_LT(*got.error, 2u);
      }
    }
  }

  // Random byte strings, biased towards the bytes that start literals.
  std::mt19937 rng(17);
  const std::string alphabet = "0123456789-/\"#~<>+@ smhdyKMi^()\xc3\xff\x80xE.";
  for (int n = 0; n < 20'000; ++n) {
    std::string s(rng() % 24, '\0');
    // About one byte in four is drawn from all 256 values and the rest from the alphabet; lengths
    // run from 0 to 23.
    for (char& c : s)
      c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    lexed got = lex_all(s);
    if (got.error) {
      EXPECT_LT(*got.error, s.size()) << s;
    }
  }
}

}  // namespace
