/*
 * Exercises a text format for trees of integers, floats, texts, lists and records in both
 * directions: print turns a value into text and parse turns text back into a value. Most tests run
 * tables of inputs against exact output or exact error offsets, while seeded random tests check
 * the round trip. On top of this sit two sets of combinators: those in Print build values from
 * typed data, and those in Parse read typed data out of values. Malformed text raises Syntax_error
 * with a position, a well-formed value of the wrong shape raises Type_error, and typed data that a
 * printer cannot represent raises std::logic_error.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>

namespace Text {
// Failures show values in the file format.
void PrintTo(const value& v, std::ostream* os) { *os << print(v); }
}  // namespace Text

namespace {

using namespace Text;

// The flat flag chooses the layout, one line when true and one item per line when false. It is not
// part of what the parsing tests compare, so they can leave it at its default.
value ints(std::initializer_list<std::int64_t> xs, bool is_flat = true) {
  List l;
  for (auto x : xs) l.items.push_back(Int{x});
  l.flat = is_flat;
  return l;
}

// Entries stay in the order given, keys may be values of other kinds than texts, and repeated keys
// are kept, so this can build the same records that parse returns.
value rec(std::vector<std::pair<value, value>> entries, bool is_flat = true) {
  return Record{std::move(entries), is_flat};
}

const double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Printing

TEST(TextPrint, Shapes) {
  struct Case {
    value v;
    const char* want;
  };
  // Floats round to three decimals, drop trailing zeros but keep one digit after the point, so
  // 10.0 does not turn into an integer and -0.0004 keeps its sign as -0.0. A text goes unquoted
  // when it looks like a word; a leading digit or minus forces quotes, which is why -inf is quoted
  // and inf is not. Control bytes become a backslash and exactly two uppercase hex digits, so in
  // \0Ab the b is ordinary text. Bytes from 0x7f up pass through unchanged. Each nesting level
  // indents by one space.
  const Case cases[] = {
      {Int{-5}, "-5"},
      {Int{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {Float{2.5}, "2.5"},
      {Float{10.0}, "10.0"},
      {Float{0.1234}, "0.123"},
      {Float{-0.0004}, "-0.0"},
      {Float{0.0004}, "0.0"},
      {Float{1234567.5}, "1234567.5"},
      {Float{-3.0}, "-3.0"},
      {Float{inf}, "inf"},
      {Float{-inf}, "\"-inf\""},
      {String{"true"}, "true"},
      {String{"grid"}, "grid"},
      {String{"_a-b.c9"}, "_a-b.c9"},
      {String{""}, "\"\""},
      {String{"a b"}, "\"a b\""},
      {String{"1a"}, "\"1a\""},
      {String{"-a"}, "\"-a\""},
      {String{"caf\xc3\xa9"}, "\"caf\xc3\xa9\""},
      {String{"a\nb"}, "\"a\\0Ab\""},
      {String{"\t"}, "\"\\09\""},
      {String{"\x1f\x7f"}, "\"\\1F\x7f\""},
      {String{"say \"hi\" \\o/"}, "\"say \\\"hi\\\" \\\\o/\""},
      {ints({}, false), "[]"},
      {rec({}, false), "{}"},
      {ints({1, 2, 3}), "[1, 2, 3]"},
      {ints({1, 2}, false), "[\n 1,\n 2\n]"},
      {rec({{String{"a"}, Int{1}}, {String{"b c"}, String{"x"}}}), "{a = 1, \"b c\" = x}"},
      {rec({{String{"a"}, Int{1}},
            {String{"b"}, Int{2}},
            {String{"c"}, Int{3}},
            {String{"d"}, Int{4}}},
           false),
       "{\n a = 1,\n b = 2,\n c = 3,\n d = 4\n}"},
      {List{{ints({1, 2}, false), Int{3}}, false}, "[\n [\n  1,\n  2\n ],\n 3\n]"},
      {rec({{String{"k"}, ints({1, 2}, false)}}, false), "{\n k = [\n  1,\n  2\n ]\n}"},
      {rec({{ints({1, 2}), Float{0.5}}}), "{[1, 2] = 0.5}"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.v), c.want) << c.want;
}

TEST(TextPrint, FloatsIgnoreTheProcessLocale) {
  // A locale with a decimal comma must not leak into files.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  // Under this locale the C library formats 2.5 as "2,5", and a comma separates items in this
  // format, so both directions have to work independently of setlocale.
  EXPECT_EQ(print(Float{2.5}), "2.5");
  EXPECT_EQ(std::get<Float>(parse("2.5")).number, 2.5);
  // The locale belongs to the whole process, so later tests would inherit it. "C" is the locale a
  // program starts with.
  std::setlocale(LC_ALL, "C");
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(TextParse, Valid) {
  struct Case {
    const char* text;
    value want;
  };
  // An integer one past the 64-bit maximum, 9223372036854775808, becomes a Float instead of
  // wrapping or failing, while the minimum still fits as an Int. One trailing comma is accepted, a
  // repeated key keeps both entries, and a quoted text may contain a raw line break even though
  // print would write it as \0A.
  const Case cases[] = {
      {"-5", Int{-5}},
      {"0", Int{0}},
      {"9223372036854775807", Int{std::numeric_limits<std::int64_t>::max()}},
      {"-9223372036854775808", Int{std::numeric_limits<std::int64_t>::min()}},
      {"9223372036854775808", Float{9223372036854775808.0}},
      {"5.", Float{5.0}},
      {".5", Float{0.5}},
      {"-.25", Float{-0.25}},
      {"-0.0", Float{-0.0}},
      {" \t\r\nabc \n", String{"abc"}},
      {"a-b.c_1", String{"a-b.c_1"}},
      {"\"\"", String{""}},
      {"\"a\\\"b\\\\c\"", String{"a\"b\\c"}},
      {"\"\\0A\\09\\1F\\FF\"", String{"\n\t\x1f\xff"}},
      {"\"raw\nline\"", String{"raw\nline"}},
      {"[]", ints({})},
      {"{}", rec({})},
      {"[1, 2,]", ints({1, 2})},
      {"[1,2,3,4,5]", ints({1, 2, 3, 4, 5})},
      {"{a = 1, a = x}", rec({{String{"a"}, Int{1}}, {String{"a"}, String{"x"}}})},
      {"{[1] = {}}", rec({{ints({1}), rec({})}})},
      {"[a,\"b\"]", List{{String{"a"}, String{"b"}}, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(TextParse, HugeNumbersStayFinite) {
  // This is 10 to the power 400, beyond the double maximum of about 1.8e308, so the result is
  // clamped to that maximum, with the sign kept. In the other direction 1e-401 is too small for a
  // double and becomes 0.0. Infinity does not appear, which matters because it would print as a
  // word and read back as a text.
  const std::string big = "1" + std::string(400, '0');
  EXPECT_EQ(parse(big), value(Float{std::numeric_limits<double>::max()}));
  EXPECT_EQ(parse("-" + big + ".5"), value(Float{-std::numeric_limits<double>::max()}));
  EXPECT_EQ(parse("0." + std::string(400, '0') + "1"), value(Float{0.0}));
  // and print back as floats
  EXPECT_EQ(parse(print(parse(big))).index(), value(Float{}).index());
}

TEST(TextParse, ParsedTreesAreFlat) {
  // The source is spread over lines and holds four entries, yet it prints on one line: parse does
  // not remember the layout, and the three-item limit of the Print combinators plays no part here.
  const value v = parse("{\n a = [1, 2, 3, 4],\n b = {c = [[1]]},\n d = 1,\n e = 2\n}");
  EXPECT_EQ(print(v), "{a = [1, 2, 3, 4], b = {c = [[1]]}, d = 1, e = 2}");
}

TEST(TextParse, Errors) {
  struct Case {
    const char* text;
    std::size_t position;
  };
  // Positions are zero-based byte offsets. A token that is malformed in itself is reported at its
  // start, as with " 1e3" at 1. A misplaced or missing token is reported where the previous token
  // ended, before any blanks, so "[1 2]" gives 2 and "   " gives 0. An unclosed text points just
  // after its opening quote, and a bad hex escape points at the offending digit or at the end of
  // input; lowercase digits count as bad.
  const Case cases[] = {
      {"", 0},      {"   ", 0},    {"[,]", 1},      {"[1 2]", 2},      {"{a 1}", 2},
      {"1 2", 1},   {"a = 1", 1},  {"1e3", 0},      {"12_000", 0},     {"1-2", 0},
      {"-", 0},     {"+5", 0},     {" 1e3", 1},     {"[1.2.3]", 1},    {".", 0},
      {"\"abc", 1}, {"\"ab\\", 1}, {"x \"\\0", 5},  {"\"\\0a\"", 3},   {"\"\\G0\"", 2},
      {"[1,,]", 3}, {"{a = }", 4}, {"]", 0},        {"[1", 2},         {"{a = 1", 6},
      {"@", 0},     {"x@", 1},     {"[1] ]", 3},    {"{a = 1,, }", 7}, {"{=1}", 1},
      {"\"\\", 1},  {"[\"\\1", 4}, {"[a\"b\"]", 2},
  };
  for (const auto& c : cases) {
    try {
      parse(c.text);
      // Reached only when parse accepts the text. An exception other than Syntax_error leaves the
      // try block and fails the test as well.
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const Syntax_error& e) {
      EXPECT_EQ(e.position, c.position) << c.text;
    }
  }
}

TEST(TextParse, NestingIsBounded) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // The limit is inclusive: exactly max_depth open brackets still parse.
  EXPECT_NO_THROW(parse(nested(max_depth)));
  try {
    parse(nested(max_depth + 1));
    ADD_FAILURE();
  } catch (const Syntax_error& e) {
    // With zero-based offsets, the bracket at index max_depth is the first one too many.
    EXPECT_EQ(e.position, static_cast<std::size_t>(max_depth));
  }
}

TEST(TextParse, HugeMalformedInputs) {
  // 10 << 20 is 10485760 bytes, enough to expose a parser that recurses without a limit or rescans
  // its input for each item.
  const std::size_t ten_mb = 10 << 20;
  struct Case {
    std::string text;
    std::size_t position;
  };
  std::string pairs;
  for (std::size_t i = 0; i < ten_mb / 2; ++i) pairs += "[]";
  std::string keys;
  while (keys.size() < ten_mb) keys += "{a=";
  std::string items = "[";
  while (items.size() < (1 << 20)) items += "1,";
  // The expected offsets follow from the shape of each text. In pairs the first "[]" is a complete
  // value, so the error is at 2. In keys each level takes the three bytes "{a=", so the brace that
  // exceeds the limit sits at 3 * max_depth. In items the trailing comma is legal and the missing
  // bracket is noticed only at the end of the text.
  const Case cases[] = {
      {std::string(ten_mb, '['), static_cast<std::size_t>(max_depth)},
      {std::string(ten_mb, '{'), static_cast<std::size_t>(max_depth)},
      {std::string(ten_mb, ']'), 0},
      {pairs, 2},
      {keys, 3 * static_cast<std::size_t>(max_depth)},
      {"\"" + std::string(ten_mb, 'x'), 1},
      {std::string(ten_mb, '9') + "x", 0},
      {items, items.size()},
  };
  for (const auto& c : cases) {
    try {
      parse(c.text);
      // Only the first 20 characters are shown, since the inputs run to megabytes.
      ADD_FAILURE() << c.text.substr(0, 20);
    } catch (const Syntax_error& e) {
      EXPECT_EQ(e.position, c.position) << c.text.substr(0, 20);
    }
  }
}

// Random texts over the format's own characters: either a value or a Syntax_error, nothing else.
TEST(TextParse, RandomTextsFailCleanly) {
  const std::string alphabet = "[]{}=,\"\\ \n-.0123456789AFaz_@";
  // A fixed seed gives the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 24, ' ');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    try {
      // Floats keep three decimals, so compare after one trip.
      const std::string printed = print(parse(text));
      // The first print settles details such as spacing, trailing commas and extra decimals:
      // 0.1234 becomes 0.123. From then on parsing and printing must change nothing.
      EXPECT_EQ(print(parse(printed)), printed) << text;
    } catch (const Syntax_error& e) {
      // The position may equal the size, because input that ends too early is reported at its end.
      EXPECT_LE(e.position, text.size()) << text;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Round trip

value random_value(std::mt19937_64& rng, int depth) {
  // Gives a number from 0 to n - 1, so n must not be zero. The generator is captured by reference,
  // and each call advances the shared sequence.
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  // From depth 4 on only the three scalar cases can be drawn, which ends the recursion and keeps
  // the trees well inside the parser's nesting limit.
  switch (pick(depth < 4 ? 5 : 3)) {
    case 0: {
      const std::int64_t edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()};
      // A quarter of the integers come from the edge values, which a uniform 64-bit draw would
      // practically never hit.
      return Int{pick(4) == 0 ? edges[pick(4)] : static_cast<std::int64_t>(rng())};
    }
    // The draw is a whole number of thousandths between -1e12 and just under 1e12, so 1234 gives
    // 1.234. That is at most 12 significant digits plus a boundary case, within the 15 a double
    // preserves, so rounding to three decimals loses nothing.
    case 1:
      // Three decimals survive exactly.
      return Float{static_cast<double>(static_cast<std::int64_t>(rng() % 2'000'000'000'000) -
                                       1'000'000'000'000) /
                   1000.0};
    case 2: {
      // Words that print without quotes are rare among random bytes, so a third of the texts come
      // from this list. The rest are 0 to 7 arbitrary bytes, including quotes, backslashes, zero
      // bytes and invalid UTF-8.
      const char* words[] = {"null", "true", "x", "a-b.c", "_"};
      if (pick(3) == 0) return String{words[pick(5)]};
      std::string s(pick(8), ' ');
      for (auto& c : s) c = static_cast<char>(pick(256));
      return String{s};
    }
    case 3: {
      List l;
      l.flat = pick(2) == 0;
      for (auto n = pick(6); n > 0; --n) l.items.push_back(random_value(rng, depth + 1));
      return l;
    }
    default: {
      Record r;
      r.flat = pick(2) == 0;
      for (auto n = pick(6); n > 0; --n) {
        // One key in eight is an arbitrary value, possibly a list or record. The others are k5, k4
        // and so on, distinct because n counts down.
        value key =
            pick(8) == 0 ? random_value(rng, depth + 1) : value(String{"k" + std::to_string(n)});
        r.entries.emplace_back(std::move(key), random_value(rng, depth + 1));
      }
      return r;
    }
  }
}

TEST(TextRoundTrip, PrintThenParseGivesTheValue) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 3000; ++i) {
    const value v = random_value(rng, 0);
    const std::string text = print(v);
    // The random trees carry random flat flags while parsed ones are flat, so this holds only as
    // long as equality ignores the flag.
    ASSERT_EQ(parse(text), v) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Printers

enum class Shown { Table, Grid, Hidden };
// Order matters here: Hidden has two names, printing takes the first match, "off", and reading
// accepts either one.
const std::array<std::pair<const char*, Shown>, 4> shown_names{{{"table", Shown::Table},
                                                                {"grid", Shown::Grid},
                                                                {"off", Shown::Hidden},
                                                                {"hidden", Shown::Hidden}}};

TEST(TextPrintCombinators, Scalars) {
  EXPECT_EQ(print(Print::unit()), "null");
  EXPECT_EQ(print(Print::bool_(false)), "false");
  EXPECT_EQ(print(Print::nat(0)), "0");
  // Arguments are the lower bound, the upper bound and the value. Both bounds are allowed values,
  // here and for interval.
  EXPECT_EQ(print(Print::num(-2, 2, -2)), "-2");
  EXPECT_EQ(print(Print::interval(0.0, 1.0, 1.0)), "1.0");
  EXPECT_EQ(print(Print::enum_(shown_names, Shown::Hidden)), "off");  // the first name
  EXPECT_EQ(print(Print::option(Print::string, std::optional<std::string>())), "null");
  // A present "null" text is written as the word, so it reads back as absent.
  const value null_text = Print::option(Print::string, std::optional<std::string>("null"));
  EXPECT_EQ(Parse::option(Parse::string, parse(print(null_text))), std::nullopt);
  // The function runs first and its result goes to the printer: "abcd" becomes its length, 4, and
  // int_ prints that.
  EXPECT_EQ(print(Print::transform(
                Print::int_, [](const std::string& s) { return s.size(); }, std::string("abcd"))),
            "4");
}

// Printers refuse a value outside its range, whereas the readers num and interval clamp it. Bad
// data in the program is a bug, but a file may hold anything.
TEST(TextPrintCombinators, OutOfRangeIsAnInternalFault) {
  EXPECT_THROW(Print::nat(-1), std::logic_error);
  EXPECT_THROW(Print::num(0, 10, 11), std::logic_error);
  EXPECT_THROW(Print::interval(0.0, 1.0, 1.5), std::logic_error);
  // NaN compares false with both bounds, so a check written as below-low or above-high would let
  // it through.
  EXPECT_THROW(Print::interval(0.0, 1.0, std::nan("")), std::logic_error);
  EXPECT_THROW(Print::enum_(std::array<std::pair<const char*, int>, 1>{{{"one", 1}}}, 2),
               std::logic_error);
}

TEST(TextPrintCombinators, FlatRule) {
  const std::vector<std::pair<std::string, int>> three{{"a", 1}, {"b", 2}, {"c", 3}};
  auto four = three;
  four.emplace_back("d", 4);
  // A collection is flat when it has at most three items and each item is flat itself. Four items
  // are enough to switch to one per line.
  EXPECT_TRUE(flat(Print::map(Print::int_, three)));
  EXPECT_FALSE(flat(Print::map(Print::int_, four)));
  EXPECT_EQ(print(Print::map(Print::int_, three)), "{a = 1, b = 2, c = 3}");
  EXPECT_TRUE(flat(Print::list(Print::int_, std::vector{1, 2, 3})));
  EXPECT_FALSE(flat(Print::list(Print::int_, std::vector{1, 2, 3, 4})));
  const auto nested =
      Print::list(Print::list(Print::int_), std::vector<std::vector<int>>{{1, 2, 3, 4}});
  // The outer list has a single item, but that item is not flat, and this carries outward to
  // whatever contains it.
  EXPECT_FALSE(flat(nested));
  EXPECT_EQ(print(nested), "[\n [\n  1,\n  2,\n  3,\n  4\n ]\n]");
  EXPECT_TRUE(flat(Print::record({{"x", Print::int_(1)}})));
  EXPECT_FALSE(flat(Print::record({{"x", nested}})));
  // Called without data, a combinator returns a printer that can be applied later or passed to
  // another one, as with Print::list(Print::int_) above.
  EXPECT_EQ(print(Print::pair(Print::int_, Print::string)(std::pair(1, std::string("a b")))),
            "[1, \"a b\"]");
  EXPECT_EQ(
      print(Print::triple(Print::int_, Print::bool_, Print::float_, std::tuple(1, true, 0.5))),
      "[1, true, 0.5]");
  EXPECT_EQ(print(Print::tuple(
                [](int x) {
                  return std::vector<value>{Int{x}, Int{-x}};
                },
                3)),
            "[3, -3]");
}

TEST(TextPrintCombinators, Variant) {
  // A variant is a record with one entry, the case name mapped to its content, and it takes its
  // layout from that content.
  EXPECT_EQ(print(Print::variant("repeat", Print::int_(2))), "{repeat = 2}");
  const value wide = Print::variant("cols", Print::list(Print::int_, std::vector{1, 2, 3, 4}));
  EXPECT_FALSE(flat(wide));
  EXPECT_EQ(print(wide), "{\n cols = [\n  1,\n  2,\n  3,\n  4\n ]\n}");
  // This form takes a function that picks both the name and the content from the data.
  const auto by_function =
      Print::variant([](int x) { return std::pair(std::string("n"), Print::int_(x)); }, 5);
  EXPECT_EQ(print(by_function), "{n = 5}");
}

TEST(TextPrintCombinators, Append) {
  // Six items stay on one line: append looks at the flags of its two operands and does not apply
  // the three-item limit to the result.
  EXPECT_EQ(print(Print::append(ints({1, 2, 3}), ints({4, 5, 6}))), "[1, 2, 3, 4, 5, 6]");
  EXPECT_FALSE(flat(Print::append(ints({1}), ints({2}, false))));
  // Entries are joined in operand order and not sorted by key.
  EXPECT_EQ(print(Print::append(Print::record({{"b", Print::int_(1)}}),
                                Print::record({{"a", Print::int_(2)}}))),
            "{b = 1, a = 2}");
  try {
    // Both operands must be lists or both records; mixing them fails, and so do two scalars.
    Print::append(ints({1}), rec({}));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "(@@)");
  }
  EXPECT_THROW(Print::append(Int{1}, Int{2}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Readers

template <class F>
void expect_type_error(F f, const char* text) {
  // The parse call is inside the check too, so text must be well formed: a Syntax_error would
  // count as the wrong exception.
  EXPECT_THROW(f(parse(text)), Type_error) << text;
}

TEST(TextParseCombinators, Scalars) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  // Values outside the range move to the nearest bound: 15 becomes 10 and -3 becomes 0.
  for (auto c : {Case{"15", 10}, Case{"-3", 0}, Case{"7", 7}})
    EXPECT_EQ(Parse::num(0, 10, parse(c.text)), c.want) << c.text;
  // The result takes the type of the bounds, so int bounds give an int that can be stored in an
  // int field without narrowing.
  static_assert(std::is_same_v<decltype(Parse::num(0, 10, Int{})), int>);
  EXPECT_EQ(Parse::interval(1.0, inf, Int{0}), 1.0);
  EXPECT_EQ(Parse::interval(1.0, 2.0, Float{2.5}), 2.0);
  EXPECT_EQ(Parse::float_(Int{3}), 3.0);
  EXPECT_EQ(Parse::nat(Int{0}), 0);
  EXPECT_TRUE(Parse::bool_(String{"true"}));
  EXPECT_FALSE(Parse::bool_(String{"false"}));
  EXPECT_NO_THROW(Parse::unit(String{"null"}));
  EXPECT_EQ(Parse::string(String{"x y"}), "x y");

  // Clamping repairs the size of a number but not its kind, so 2.5 is no integer. The conversion
  // goes one way: float_ accepts the integer 3, int_ refuses 3.0. Unlike num, nat rejects a
  // negative number instead of raising it to 0.
  expect_type_error(Parse::num(0, 10), "2.5");
  expect_type_error(Parse::int_, "3.0");
  expect_type_error(Parse::nat, "-1");
  expect_type_error(Parse::string, "7");
  expect_type_error(Parse::bool_, "yes");
  expect_type_error(Parse::bool_, "[]");
  expect_type_error(Parse::unit, "nil");
  expect_type_error(Parse::float_, "\"1.5\"");
  expect_type_error(Parse::interval(0.0, 1.0), "{}");
}

TEST(TextParseCombinators, EnumAndOption) {
  EXPECT_EQ(Parse::enum_(shown_names, String{"grid"}), Shown::Grid);
  EXPECT_EQ(Parse::enum_(shown_names, String{"hidden"}), Shown::Hidden);
  expect_type_error(Parse::enum_(shown_names), "tree");
  expect_type_error(Parse::enum_(shown_names), "1");
  EXPECT_EQ(Parse::option(Parse::int_, String{"null"}), std::nullopt);
  EXPECT_EQ(Parse::option(Parse::int_, Int{4}), 4);
  // Any value except the word null goes to the inner reader, whose error comes through instead of
  // turning into an absent value.
  expect_type_error(Parse::option(Parse::int_), "x");
}

TEST(TextParseCombinators, ListsAndTuples) {
  EXPECT_EQ(Parse::list(Parse::nat, parse("[1, 2, 3]")), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(Parse::iarray(Parse::string, parse("[]")), std::vector<std::string>{});
  // One bad element fails the whole list; it is not skipped.
  expect_type_error(Parse::list(Parse::nat), "[1, -2]");
  expect_type_error(Parse::array(Parse::nat), "{}");
  EXPECT_EQ(Parse::pair(Parse::int_, Parse::string, parse("[1, a]")),
            std::pair(std::int64_t{1}, std::string("a")));
  expect_type_error(Parse::pair(Parse::int_, Parse::int_), "[1, 2, 3]");
  expect_type_error(Parse::pair(Parse::int_, Parse::int_), "[1]");
  EXPECT_EQ(Parse::triple(Parse::int_, Parse::bool_, Parse::float_)(parse("[1, true, 2]")),
            std::tuple(std::int64_t{1}, true, 2.0));
  expect_type_error(Parse::triple(Parse::int_, Parse::int_, Parse::int_), "[1, 2]");
  // tuple checks only that the value is a list, then hands over the raw items, so checking their
  // number and types is up to the function.
  EXPECT_EQ(
      Parse::tuple([](const std::vector<value>& xs) { return xs.size(); }, parse("[1, [], a]")),
      3u);
  expect_type_error(Parse::tuple([](const std::vector<value>& xs) { return xs.size(); }), "x");
}

TEST(TextParseCombinators, RecordsAndMaps) {
  const value v = parse("{a = 1, b = x, a = 2}");
  // find returns a null pointer for a missing key, which default_ turns into the fallback, while
  // at throws. With a repeated key both use the first entry.
  Parse::record(
      [](const fields& r) {
        EXPECT_EQ(Parse::at(r, "a"), value(Int{1}));  // the first of two
        EXPECT_EQ(*Parse::find(r, "a"), value(Int{1}));
        EXPECT_EQ(Parse::find(r, "c"), nullptr);
        EXPECT_THROW(Parse::at(r, "c"), Type_error);
        EXPECT_EQ(Parse::default_(std::int64_t{9}, Parse::int_, Parse::find(r, "c")), 9);
        EXPECT_EQ(Parse::default_(std::int64_t{9}, Parse::int_, Parse::find(r, "a")), 1);
      },
      v);
  const auto sum = Parse::record([](const fields& r) {
    return Parse::int_(Parse::at(r, "a")) + Parse::int_(Parse::at(r, "b"));
  });
  EXPECT_EQ(sum(parse("{b = 2, z = [], a = 3}")), 5);  // unknown keys are ignored
  expect_type_error(sum, "{a = 3}");
  expect_type_error(sum, "[1, 2]");
  expect_type_error(sum, "{1 = 2, a = 3, b = 4}");  // a key that is not a text
  const auto m = Parse::map(Parse::bool_, parse("{\"/x/\" = true, y = false}"));
  // Has to stop the test on failure, because the next lines index both elements. They also rely on
  // map keeping the order of the text.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], std::pair(std::string("/x/"), true));
  EXPECT_EQ(m[1], std::pair(std::string("y"), false));
  expect_type_error(Parse::map(Parse::bool_), "{a = 1}");
  expect_type_error(Parse::map(Parse::bool_), "{[] = true}");
  expect_type_error(Parse::map(Parse::bool_), "[]");
}

TEST(TextParseCombinators, Variant) {
  const auto reader = Parse::variant([](const std::string& name, const value& v) {
    return name + "=" + std::to_string(Parse::int_(v));
  });
  EXPECT_EQ(reader(parse("{n = 5}")), "n=5");
  // A variant needs exactly one entry with a text key, so an empty record is refused just like one
  // with two.
  expect_type_error(reader, "{}");
  expect_type_error(reader, "{a = 1, b = 2}");
  expect_type_error(reader, "{1 = 1}");
  expect_type_error(reader, "[a, 1]");
  EXPECT_EQ(reader(Print::variant("n", Print::int_(-1))), "n=-1");
}

TEST(TextParseCombinators, AlternativesAndThen) {
  // Old files wrote a number; newer ones a word.
  const auto size = Parse::either(
      Parse::then(Parse::enum_(std::array<std::pair<const char*, int>, 1>{{{"big", 100}}}),
                  [](int x) { return std::int64_t{x}; }),
      Parse::int_);
  EXPECT_EQ(size(String{"big"}), 100);
  EXPECT_EQ(size(Int{7}), 7);
  // Neither alternative accepts the word: the enum has no such name and int_ wants a number, so
  // the second failure is what the caller sees.
  expect_type_error(size, "small");

  bool second_tried = false;
  const auto failing = [](const value&) -> int { throw std::runtime_error("boom"); };
  const auto second = [&](const value&) {
    second_tried = true;
    return 1;
  };
  // Only a Type_error makes either move on. Other exceptions pass straight through, so a genuine
  // fault is not hidden by a second reader that happens to succeed.
  EXPECT_THROW(Parse::either(failing, second, Int{1}), std::runtime_error);
  EXPECT_FALSE(second_tried);
}

// A record read in place, the way every state record is read.
struct Settings {
  // These initial values double as the defaults, since a key missing from the text leaves its
  // field alone.
  int width = 100;
  std::string name = "old";
  Shown shown = Shown::Table;
  std::vector<int> columns{1, 2};
  std::optional<std::string> current;
};

// Fields are read and stored one after another into the caller's object, so the order of the calls
// decides which ones have already changed when a later one throws.
void parse_settings(Settings& s, const value& v) {
  Parse::record(
      [&](const fields& r) {
        Parse::update(r, "width", s.width, Parse::num(0, 1000));
        Parse::update(r, "name", s.name, Parse::string);
        Parse::update(r, "shown", s.shown, Parse::enum_(shown_names));
        // apply runs the callback only if the key was found and its value was read in full, so
        // s.columns is replaced as a whole or not at all.
        Parse::apply(Parse::find(r, "columns"), Parse::list(Parse::num(0, 9)),
                     [&](const std::vector<int>& c) { s.columns = c; });
        Parse::update(r, "current", s.current, Parse::option(Parse::string));
      },
      v);
}

TEST(TextParseCombinators, RecordInPlace) {
  Settings s;
  parse_settings(s, parse("{name = new, unknown = [1, 2], width = 5000, current = \"a b\"}"));
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.name, "new");
  EXPECT_EQ(s.shown, Shown::Table);  // missing key: unchanged
  EXPECT_EQ(s.columns, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.current, "a b");

  // A type error stops at its field: earlier fields are updated, later ones keep their values.
  Settings t;
  EXPECT_THROW(
      parse_settings(t, parse("{width = 5, name = x, shown = tree, columns = [3], current = y}")),
      Type_error);
  EXPECT_EQ(t.width, 5);
  EXPECT_EQ(t.name, "x");
  EXPECT_EQ(t.shown, Shown::Table);
  EXPECT_EQ(t.columns, (std::vector<int>{1, 2}));
  EXPECT_EQ(t.current, std::nullopt);

  Settings u;
  // A list fails before the callback starts, so u is untouched, and the empty record that follows
  // is valid and changes nothing.
  EXPECT_THROW(parse_settings(u, parse("[]")), Type_error);
  parse_settings(u, parse("{}"));
  EXPECT_EQ(u.name, "old");
}

TEST(TextParseCombinators, UpdateRejectsIntegersThatDoNotFit) {
  int small = 1;
  // 5000000000 fits the 64-bit result of Parse::int_ but not a 32-bit int, so the error comes from
  // update when it stores the number, and small keeps its old value instead of a truncated one.
  const value v = parse("{n = 5000000000}");
  Parse::record(
      [&](const fields& r) { EXPECT_THROW(Parse::update(r, "n", small, Parse::int_), Type_error); },
      v);
  EXPECT_EQ(small, 1);
}

}  // namespace
