/*
 * Checks the query parser by comparing trees: short helpers build the expected expression, and
 * both it and the parsed one are printed to text, so a failed check shows two readable queries.
 * Fixed tables cover accepted queries, long chains, errors, sort lists and quoting. Two seeded
 * generators then go further: random characters must give a result or one of the two known errors,
 * and random well-typed trees must come back equal after being printed and parsed. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "query.hpp"

namespace {

using Query::binop;
using Query::expr_ptr;
using Query::key;
using Query::unop;

expr_ptr txt(const char* s) { return Query::make_text(s); }
expr_ptr k(key x) { return Query::make_key(x); }
// Stands for what the parser makes of a text where a condition is wanted: a bare word, but also a
// text key, as in the "#artist" example below.
expr_ptr search(expr_ptr e) { return Query::text_search(std::move(e)); }
expr_ptr search(const char* s) { return search(txt(s)); }
expr_ptr bin(binop op, expr_ptr a, expr_ptr b) {
  return Query::make_bin(op, std::move(a), std::move(b));
}
expr_ptr no(expr_ptr a) { return Query::make_un(unop::Not, std::move(a)); }
// The literal that the lexer makes of a source text.
expr_ptr lit(const char* source) {
  // Only the first token is read, so the source has to be one whole literal; whatever follows it
  // would be dropped without notice.
  const Query::token t = Query::next_token(source, 0).first;
  // The node takes both the value and the spelling from the lexer, so an expected tree carries the
  // same pair as a parsed one.
  if (auto* i = std::get_if<Query::token::Int>(&t.v)) return Query::make_int(i->value, i->source);
  if (auto* d = std::get_if<Query::token::Time>(&t.v))
    return Query::make_time(d->seconds, d->source);
  if (auto* d = std::get_if<Query::token::Date>(&t.v))
    return Query::make_date(d->seconds, d->source);
  // Records the failure without stopping the test; the text node returned after it keeps callers
  // from receiving a null tree.
  ADD_FAILURE() << source << " is not a literal";
  return txt(source);
}

std::string printed(const expr_ptr& e) { return Query::string_of_expr(*e); }

TEST(QueryParser, WorkedExamples) {
  struct Case {
    const char* text;
    expr_ptr want;
  };
  // The rows pin precedence and context. And binds tighter than Or, so "a b | c" is (a b) | c. A
  // minus inside a word belongs to the word, yet "2024-05" splits into 2024 and a negated 05. A
  // literal standing alone is searched by its spelling, while next to a comparison it keeps its
  // type: "1h30m" is a search, "#length > 1h30m" compares times.
  const Case cases[] = {
      {"", k(key::True)},
      {"   ", k(key::True)},
      {"^", k(key::True)},
      {"()", k(key::True)},
      {"beatles", search("beatles")},
      {"beatles abbey", bin(binop::And, search("beatles"), search("abbey"))},
      {"beatles & abbey", bin(binop::And, search("beatles"), search("abbey"))},
      {"beatles -live", bin(binop::And, search("beatles"), no(search("live")))},
      {"-live", no(search("live"))},
      {"beatles-live", search("beatles-live")},
      {"a b | c", bin(binop::Or, bin(binop::And, search("a"), search("b")), search("c"))},
      {"a | b c", bin(binop::Or, search("a"), bin(binop::And, search("b"), search("c")))},
      {"~a b", bin(binop::And, no(search("a")), search("b"))},
      {"beatles |", bin(binop::Or, search("beatles"), k(key::True))},
      {"\"\"", search("")},
      {"#year >= 1990 & #rating > 3",
       bin(binop::And, bin(binop::Ge, k(key::Year), lit("1990")),
           bin(binop::Gt, k(key::Rating), lit("3")))},
      {"1h30m", search("1h30m")},
      {"#length > 1h30m", bin(binop::Gt, k(key::Length), lit("1h30m"))},
      {"#filetime > #now - 7d", bin(binop::Gt, k(key::FileTime),
                                    bin(binop::Sub, k(key::Now), lit("7d")))},
      {"10K", search("10K")},
      {"#filesize > 10M", bin(binop::Gt, k(key::FileSize), lit("10M"))},
      {"2024-05", bin(binop::And, search("2024"), no(search("05")))},
      {"#artist", search(k(key::Artist))},
      {"#cover", k(key::Cover)},
      {"\"1990\" @ #date", bin(binop::In, txt("1990"), k(key::Date))},
      {"1 + 2 * 3 = 7", bin(binop::Eq, bin(binop::Add, lit("1"), bin(binop::Mul, lit("2"),
                                                                     lit("3"))),
                            lit("7"))},
      {"-#year < 3", bin(binop::Lt, Query::make_un(unop::Neg, k(key::Year)), lit("3"))},
      {"a ++ b", search(bin(binop::Cat, txt("a"), txt("b")))},
      {"\"say \\\"hi\\\"\"", search("say \"hi\"")},
  };
  for (const Case& c : cases) {
    const auto r = Query::parse_query(c.text);
    // A fatal check, because the next lines dereference the result; one rejected query therefore
    // ends the whole test.
    ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
    EXPECT_EQ(printed(r.ok->expr), printed(c.want)) << c.text;
    EXPECT_TRUE(r.ok->sort.empty()) << c.text;
  }
}

// Only nesting counts against the depth limit: terms side by side, "&", "|" and minus chains of
// any length make balanced trees. Up to three terms the tree leans left as written.
TEST(QueryParser, FlatChainsOfAnyLengthParse) {
  auto join = [](int n, const std::string& separator) {
    std::string text;
    // The separator goes before every word but the first: three words joined by " x | " give "w0 x
    // | w1 x | w2", a long Or whose terms are themselves Ands.
    for (int i = 0; i < n; ++i) text += (i ? separator : "") + "w" + std::to_string(i);
    return text;
  };
  for (const char* separator : {" ", " & ", " | ", " -", " x | "}) {
    // The sort list at the end shows that the parser really reaches the end of the chain and goes
    // on from there.
    const auto r = Query::parse_query(join(5000, separator) + " ^ #year");
    EXPECT_TRUE(r.ok) << "terms joined by '" << separator << "': " << r.error;
  }
  const auto s = [](const char* w) { return search(w); };
  const auto both = [](expr_ptr a, expr_ptr b) { return bin(binop::And, a, b); };
  struct Case {
    const char* text;
    expr_ptr want;
  };
  // From four terms on, neighbours are paired before the pairs are joined: five terms give ((a b)
  // (c d)) e. A subtracted term becomes a negated one and then counts as any other term. A group
  // in parentheses is one term of the outer chain and is balanced by itself.
  const Case cases[] = {
      {"a b c", both(both(s("a"), s("b")), s("c"))},
      {"a | b | c", bin(binop::Or, bin(binop::Or, s("a"), s("b")), s("c"))},
      {"a -b -c", both(both(s("a"), no(s("b"))), no(s("c")))},
      {"a b c d", both(both(s("a"), s("b")), both(s("c"), s("d")))},
      {"a b c d e", both(both(both(s("a"), s("b")), both(s("c"), s("d"))), s("e"))},
      {"a -(b -c) -d", both(both(s("a"), no(both(s("b"), no(s("c"))))), no(s("d")))},
      {"-a -b", both(no(s("a")), no(s("b")))},
      // Arithmetic keeps the subtraction as written.
      {"#year = 2000 - 1 - 1",
       bin(binop::Eq, k(key::Year),
           bin(binop::Sub, bin(binop::Sub, lit("2000"), lit("1")), lit("1")))},
      {"#year = 2000 - 2 + 1",
       bin(binop::Eq, k(key::Year),
           bin(binop::Add, bin(binop::Sub, lit("2000"), lit("2")), lit("1")))},
  };
  for (const Case& c : cases) {
    const auto r = Query::parse_query(c.text);
    ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
    EXPECT_EQ(printed(r.ok->expr), printed(c.want)) << c.text;
  }
  // Real nesting still has its limit.
  const std::string deep = std::string(300, '(') + "x" + std::string(300, ')');
  // 300 levels are refused here, while a later test needs 100 to pass, so the limit has to stay
  // between the two.
  EXPECT_EQ(Query::parse_query(deep).error, Query::syntax_error_message);
  // The 5000 terms parse when they stand alone; here the parentheses around them alone use up the
  // depth.
  const std::string deep_chain = std::string(300, '(') + join(5000, " ") + std::string(300, ')');
  EXPECT_EQ(Query::parse_query(deep_chain).error, Query::syntax_error_message);
}

TEST(QueryParser, Errors) {
  struct Case {
    const char* text;
    std::string_view want;
  };
  // Syntax rows cannot be read at all: comparisons do not chain, a negation cannot follow another,
  // key names are case-sensitive, and #true, #now and #random are no sort keys. Type rows can be
  // read but do not fit: the whole must be a condition, the left side of @ must be text, and a
  // date must stand before the time added to it, so "30m + #filetime" fails.
  const Case cases[] = {
      {"x = y = z", Query::syntax_error_message},
      {"~~x", Query::syntax_error_message},
      {"x = ~y", Query::syntax_error_message},
      {"x & & y", Query::syntax_error_message},
      {"x & | y", Query::syntax_error_message},
      {"(x", Query::syntax_error_message},
      {"x)", Query::syntax_error_message},
      {"#Artist", Query::syntax_error_message},
      {"\"open", Query::syntax_error_message},
      {"10/2", Query::syntax_error_message},
      {"a ^ #true", Query::syntax_error_message},
      {"a ^ #now", Query::syntax_error_message},
      {"a ^ #random", Query::syntax_error_message},
      {"a ^ word", Query::syntax_error_message},
      {"a ^ #year ^ #title", Query::syntax_error_message},
      {"a ^ -", Query::syntax_error_message},
      {"#year", Query::type_error_message},
      {"5 + 3", Query::type_error_message},
      {"1990 @ #date", Query::type_error_message},
      {"#year = \"1999\"", Query::type_error_message},
      {"30m + #filetime > #now", Query::type_error_message},
      {"#cover = true", Query::type_error_message},
      {"#filetime > now - 7d", Query::type_error_message},  // a bare now is a word
      // The type check comes before the sort list is read.
      {"#year ^ word", Query::type_error_message},
  };
  for (const Case& c : cases) {
    const auto r = Query::parse_query(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.want) << c.text;
  }
}

TEST(QueryParser, SortLists) {
  using Data::order;
  struct Case {
    const char* text;
    Data::sorting want;
  };
  // A minus, with or without a blank after it, turns only the key that follows it to descending.
  // Keys keep the order they are written in, and nothing after "^" means no sorting.
  const Case cases[] = {
      {"beatles ^ #year -#rating", {{key::Year, order::Asc}, {key::Rating, order::Desc}}},
      {"^ - #year", {{key::Year, order::Desc}}},
      {"a ^", {}},
      {"^#pos #fileexists", {{key::Pos, order::Asc}, {key::FileExists, order::Asc}}},
  };
  for (const Case& c : cases) {
    const auto r = Query::parse_query(c.text);
    ASSERT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.ok->sort, c.want) << c.text;
  }
  EXPECT_TRUE(Query::parse_expr("a b").ok);
  // parse_expr takes an expression alone, so even an empty sort list is a syntax error, though
  // parse_query accepts the same text. The type check still applies, as the next line shows.
  EXPECT_EQ(Query::parse_expr("a ^").error, Query::syntax_error_message);
  EXPECT_EQ(Query::parse_expr("#year").error, Query::type_error_message);
}

TEST(QueryParser, QuotedWordsReadBackAsThemselves) {
  struct Case {
    const char* word;
    const char* want;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"2024", "2024"},
      {"beatles-live", "beatles-live"},
      {"", "\"\""},
      {"-live", "\"-live\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"end\\", "\"end\\\\\""},
      {"2024-05", "\"2024-05\""},  // unquoted it would be a subtraction
      {"a&b", "\"a&b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Query::quote(c.word), c.want) << c.word;
    // The second half of the contract: the quoted form must parse to a search for the original
    // word, whatever it contains.
    const auto r = Query::parse_query(Query::quote(c.word));
    ASSERT_TRUE(r.ok) << c.word;
    EXPECT_EQ(printed(r.ok->expr), printed(search(c.word))) << c.word;
  }
}

TEST(QueryParser, HostileInputsGiveAnErrorNotACrash) {
  const std::string deep_parens = std::string(100000, '(') + "x" + std::string(100000, ')');
  // The depth limit has to stop the descent before the call stack runs out; a crash would end the
  // test program instead of failing one check.
  EXPECT_EQ(Query::parse_query(deep_parens).error, Query::syntax_error_message);
  // Arithmetic is walked as written, so a long sum is as deep as it is long.
  std::string long_sum = "#year = 1";
  // Each " + 1" puts one more level on top of the left operand, so the tree ends up about 50000
  // levels deep without a single parenthesis.
  for (int i = 0; i < 50000; ++i) long_sum += " + 1";
  EXPECT_EQ(Query::parse_query(long_sum).error, Query::syntax_error_message);
  // Moderate queries stay well inside the bounds.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "(w" + std::to_string(i) + " -x) ";
  EXPECT_TRUE(Query::parse_query(fifty).ok);
  EXPECT_TRUE(Query::parse_query(std::string(100, '(') + "x" + std::string(100, ')')).ok);

  // The fixed seed makes a failing text come back on the next run.
  std::mt19937 random(7);
  // Mostly operators, quotes and suffix letters, so that short texts often come close to valid
  // queries.
  const std::string alphabet = "ab1 2-~&|=<>@+*()^#\"\\/.:yearKi";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Lengths run from 0 to 23, so the empty query is among them.
    const int length = static_cast<int>(random() % 24);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    const auto r = Query::parse_query(text);
    // Either outcome is accepted. The messages are spelled out here, so changing their wording
    // breaks this check as well.
    if (!r.ok) {
      EXPECT_TRUE(r.error == "Syntax error" || r.error == "Type error") << text;
    }
  }
  // The first number does not fit in 64 bits and the second text has no valid month or day;
  // neither may turn the query into an error.
  EXPECT_TRUE(Query::parse_query("99999999999999999999999 9999999999999999-99-99").ok);
}

// Random well-typed trees, built only from forms the grammar can write.
struct generator {
  // The seed fixes the numbers drawn, but nested calls draw inside argument lists, whose
  // evaluation order is left to the compiler, so the trees can differ from one compiler to
  // another.
  std::mt19937 random{12345};
  // Gives 0 to n - 1; n must be positive. The literal counts passed below have to follow the sizes
  // of their arrays.
  int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  expr_ptr text_literal() {
    // Most of these need quotes or escapes when printed; the accented word adds bytes outside
    // ASCII.
    const char* words[] = {"beatles", "", "two words", "quote\"inside", "back\\slash\\",
                           "\xC3\xA9t\xC3\xA9", "#hash", "tab\there"};
    return txt(words[pick(8)]);
  }
  // Builds a random tree whose type is t. Every recursive call passes depth - 1, so at most depth
  // operators lie above any leaf and the recursion ends.
  expr_ptr of(Query::type t, int depth) {
    using Query::type;
    // At depth 0 a leaf is forced; above it one node in three is a leaf anyway, which gives trees
    // of uneven shape.
    const bool leaf = depth <= 0 || pick(3) == 0;
    switch (t) {
      case type::Bool: {
        if (leaf) {
          const key keys[] = {key::True, key::False, key::FileExists, key::Cover};
          return k(keys[pick(4)]);
        }
        switch (pick(5)) {
          case 0: return no(of(type::Bool, depth - 1));
          case 1: return bin(pick(2) ? binop::And : binop::Or, of(type::Bool, depth - 1),
                             of(type::Bool, depth - 1));
          case 2: {
            // Relies on the five types being numbered 0 to 4.
            const type u = static_cast<type>(pick(5));
            const binop ops[] = {binop::Eq, binop::Ne, binop::Lt, binop::Gt, binop::Le, binop::Ge};
            // Both sides share one type, or the comparison would not pass the type check. With
            // conditions on both sides the printer has to add parentheses, since comparisons do
            // not chain.
            return bin(ops[pick(6)], of(u, depth - 1), of(u, depth - 1));
          }
          // Taken for 3 and 4, so two times in five. The left side is always text; the right side
          // may have any type but Bool.
          default: {
            const type right[] = {type::Text, type::Int, type::Time, type::Date};
            return bin(pick(2) ? binop::In : binop::NotIn, of(type::Text, depth - 1),
                       of(right[pick(4)], depth - 1));
          }
        }
      }
      case type::Text:
        if (leaf) return pick(2) ? text_literal() : k(pick(2) ? key::Artist : key::FilePath);
        return bin(binop::Cat, of(type::Text, depth - 1), of(type::Text, depth - 1));
      case type::Int:
        if (leaf) {
          // Suffixes and leading zeros check that unusual spellings survive printing.
          const char* sources[] = {"0", "42", "10K", "5Ki", "0042"};
          return pick(3) ? lit(sources[pick(5)]) : k(pick(2) ? key::Year : key::Random);
        }
        if (pick(4) == 0) return Query::make_un(unop::Neg, of(type::Int, depth - 1));
        // After the one in four taken by negation, the rest splits evenly, so each of the four
        // operators comes up a quarter of the time.
        return bin(pick(3) == 0 ? binop::Mul : pick(2) ? binop::Add : binop::Sub,
                   of(type::Int, depth - 1), of(type::Int, depth - 1));
      case type::Time:
        if (leaf) {
          const char* sources[] = {"90s", "1h30m", "2d1h", "5m"};
          return pick(3) ? lit(sources[pick(4)]) : k(key::Length);
        }
        switch (pick(4)) {
          case 0: return Query::make_un(unop::Neg, of(type::Time, depth - 1));
          // The number goes on the left of the product and the time on the right.
          case 1: return bin(binop::Mul, of(type::Int, depth - 1), of(type::Time, depth - 1));
          case 2: return bin(binop::Sub, of(type::Date, depth - 1), of(type::Date, depth - 1));
          default: return bin(binop::Add, of(type::Time, depth - 1), of(type::Time, depth - 1));
        }
      case type::Date:
        if (leaf) return pick(2) ? lit("2024-05-01") : k(pick(2) ? key::Now : key::FileTime);
        // The date stays on the left for both operators, the order the type check demands.
        return bin(pick(2) ? binop::Add : binop::Sub, of(type::Date, depth - 1),
                   of(type::Time, depth - 1));
    }
    // Reached only if t is none of the five types.
    return nullptr;
  }
};

TEST(QueryParser, PrintedQueriesParseToEqualQueries) {
  generator g;
  const key sortable[] = {key::Year, key::Title, key::FilePath, key::Length, key::Pos};
  for (int i = 0; i < 400; ++i) {
    Query::query q{g.of(Query::type::Bool, 6), {}};
    // Tests the generator first, so that an ill-typed tree is not mistaken for a parser failure.
    ASSERT_EQ(Query::validate(*q.expr), Query::type::Bool);
    // Adds none, one or two keys; the same key may come twice.
    for (int n = g.pick(3); n > 0; --n)
      q.sort.emplace_back(sortable[g.pick(5)], g.pick(2) ? Data::order::Asc : Data::order::Desc);
    const std::string text = Query::string_of_query(q);
    const auto r = Query::parse_query(text);
    ASSERT_TRUE(r.ok) << text << ": " << r.error;
    // Compares the trees themselves, not their printed forms, because two different trees could
    // print alike if the printer left out parentheses.
    EXPECT_TRUE(*r.ok->expr == *q.expr) << text << "\n" << printed(r.ok->expr);
    EXPECT_EQ(r.ok->sort, q.sort) << text;
  }
}

}  // namespace
