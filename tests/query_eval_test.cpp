#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "query.hpp"
#include "unicode.hpp"

namespace {

namespace Meta = Audio_file::Meta;
namespace Format = Audio_file::Format;

std::shared_ptr<Data::track> tagged(const char* artist, const char* title) {
  auto t = Data::make_track("/music/Abbey Road/01 Come Together.flac");
  Meta::meta m;
  m.loaded = true;
  m.artist = artist;
  m.title = title;
  m.track_no = 3;
  m.track_total = 12;
  m.track = "3/12";
  m.album = "Abbey Road";
  m.year = 1969;
  m.date = "1969-09-26";
  m.date_secs = Meta::date(1969, 9, 26);
  m.rating = 4;
  t->set_meta(std::make_shared<const Meta::meta>(m));
  Format::format f;
  f.codec = "FLAC";
  f.channels = 2;
  f.rate = 44100;
  f.time = 259.0;
  t->set_format(std::make_shared<const Format::format>(f));
  t->file->time = Query::now() - 3 * 86400.0;
  return t;
}

bool matches(const char* text, const Data::track& t) {
  const auto r = Query::parse_query(text);
  if (!r.ok) {
    ADD_FAILURE() << text << ": " << r.error;
    return false;
  }
  return Query::check(*r.ok->expr, t);
}

TEST(QueryEval, OperatorsOnATaggedTrack) {
  const auto t = tagged("The Beatles", "Come Together");
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"beatles", true},
      {"BEATLES together", true},
      {"beatles -together", false},
      {"stones | together", true},
      {"#artist = Beatles", false},
      {"#artist = \"The Beatles\"", true},
      {"Beatles @ #artist", true},
      {"#artist @ beatles", false},
      {"\"the beatles, live\" ~@ #artist", true},
      {"#title < M", true},
      {"#title < a", true},  // bytes: every upper-case letter comes before a
      {"#track = 3", true},
      {"\"3/\" @ #track", true},
      {"\"1969-09\" @ #date", true},
      {"#year >= 1960 & #year < 1970", true},
      {"#date < 2000-01-01", true},
      {"#date = 1969-09-26", true},
      {"#filetime > #now - 7d", true},
      {"#filetime > #now - 1d", false},
      {"#now - #filetime < 1d", false},
      {"#now - #filetime < 4d", true},
      {"2 * 30s = 1m", true},
      {"30s * 2 = 1m", true},
      {"1h + 30m = 90m", true},
      {"-#length < 0s", true},
      {"-5 + 10 = 5", true},
      {"#length > 4m & #length < 1h", true},
      {"#rating * 2 = 8", true},
      {"#cover = #false", true},
      {"#cover = #fileexists", true},  // no file and no cover
      {"(#artist ++ \"!\") @ \"The Beatles!\"", true},
      {"#random = #random", false},
      {"\"\"", true},
      {"#artist", true},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.text, *t), c.want) << c.text;
  const auto accented = tagged("Beyonc\xC3\xA9", "Halo");
  EXPECT_TRUE(matches("beyonce", *accented));
  EXPECT_TRUE(matches("BEYONC\xC3\x89", *accented));
}

TEST(QueryEval, TypeTable) {
  using Query::type;
  struct Case {
    const char* text;
    std::optional<type> want;  // none: type error
  };
  const Case cases[] = {
      {"#year + 1", type::Int},     {"#length + 1s", type::Time},
      {"#date + 1s", type::Date},   {"#date - #filetime", type::Time},
      {"2 * 1s", type::Time},       {"1s * 2", type::Time},
      {"-1s", type::Time},          {"-#year", type::Int},
      {"a ++ b", type::Text},       {"#year = 1", type::Bool},
      {"#true = #cover", type::Bool},
      {"1s + #date", std::nullopt}, {"1s * 1s", std::nullopt},
      {"#date * 2", std::nullopt},  {"-#date", std::nullopt},
      {"a + b", std::nullopt},      {"#year @ #artist", std::nullopt},
      {"a @ #cover", std::nullopt}, {"#year = #date", std::nullopt},
      {"#date + #date", std::nullopt},
      {"~#year", std::nullopt},     {"#track ++ x", std::nullopt},     {"#cover & #year", std::nullopt},
  };
  for (const Case& c : cases) {
    // Parsed as a relation's operand, where nothing is coerced.
    const auto lexed = Query::parse_query(std::string("(") + c.text + ") = (" + c.text + ")");
    if (c.want) {
      EXPECT_TRUE(lexed.ok) << c.text << ": " << lexed.error;
    } else {
      EXPECT_EQ(lexed.error, Query::type_error_message) << c.text;
    }
  }
  EXPECT_THROW(Query::validate(*Query::make_bin(Query::binop::Add, Query::make_key(Query::key::Length),
                                               Query::make_key(Query::key::Date))),
               Query::TypeError);
}

TEST(QueryEval, ValuesOfArithmetic) {
  const auto t = tagged("A", "B");
  const auto value_of = [&](const char* text) {
    const auto r = Query::parse_query(std::string("(") + text + ") = (" + text + ")");
    EXPECT_TRUE(r.ok) << text;
    const auto& rel = std::get<Query::expr::Bin>(r.ok->expr->node);
    return Query::eval(*rel.left, *t);
  };
  EXPECT_EQ(value_of("#date - 1969-09-25"), (Query::value{Query::value::Time{86400.0, {}}}));
  EXPECT_EQ(value_of("1969-09-25 + 1d"), (Query::value{Query::value::Date{Meta::date(1969, 9, 26), {}}}));
  EXPECT_EQ(value_of("10K * 2"), (Query::value{Query::value::Int{20000, {}}}));
  EXPECT_EQ(value_of("#artist ++ \"!\""), (Query::value{Query::value::Text{"A!"}}));
  // Overflow wraps instead of stopping the search.
  EXPECT_NO_THROW(value_of("9999999999999999999 * 9999999999 + 9999999999999999999"));
}

TEST(QueryEval, ContainmentMatchesTheFullSearchKeys) {
  // The ASCII shortcut against the full algorithm, on every printable byte and random texts.
  std::mt19937 random(3);
  std::vector<std::string> texts = {"", " ", "AC/DC", "ac-dc", "Mr. Big", "a\tb", "x'y"};
  for (int c = 1; c < 128; ++c) texts.push_back(std::string(1, static_cast<char>(c)));
  for (int i = 0; i < 200; ++i) {
    std::string s;
    for (int n = static_cast<int>(random() % 8); n > 0; --n)
      s += static_cast<char>(1 + random() % 127);
    texts.push_back(s);
  }
  for (const auto& sub : texts)
    for (std::size_t i = 0; i < texts.size(); i += 7)
      ASSERT_EQ(Query::contains(sub, texts[i]),
                Audio_file::Unicode::contains_utf_8_diacriticless(sub, texts[i]))
          << "[" << sub << "] in [" << texts[i] << "]";
  // A letter is not found inside an ideograph's weight, nor across two weights.
  EXPECT_FALSE(Query::contains("q", "\xE5\xA0\xB4"));                        // 場
  EXPECT_FALSE(Query::contains("c", "\xE9\x9F\xB3\xE6\xA5\xBD"));            // 音楽
  EXPECT_FALSE(Query::contains("\xCF\x88", "\xE3\x83\x92\xE3\x83\xAD\xC5\xAF"));  // ψ, ヒロů
  EXPECT_TRUE(Query::contains("\xE6\xA5\xBD", "\xE9\x9F\xB3\xE6\xA5\xBD"));
  // Malformed UTF-8 in a tag is searched, not fatal.
  EXPECT_TRUE(Query::contains("abc", "\xFF" "abc\xC3"));
  EXPECT_FALSE(Query::contains("xyz", "\xFF" "abc"));
  const auto t = tagged("Bad\xFF" "Tag", "T");
  EXPECT_TRUE(matches("bad", *t));
}

// A prepared check finds a word in the keys a track keeps as the plain check finds it in the
// texts: at either end of a field (the title's end is the keys' end here), in a whole field,
// among many of its first letter, but not across two fields nor past the last one; before the
// keys are kept and after.
TEST(QueryEval, KeptKeysFindWordsWithinOneField) {
  struct Case {
    const char* artist;
    const char* title;
    const char* query;
    bool want;
  };
  const Case cases[] = {
      {"love song", "x", "love", true},
      {"a", "endless love", "love", true},
      {"a", "xl", "l", true},
      {"love", "b", "love", true},
      {"lo", "ve", "love", false},
      {"llllllll", "lllove", "love", true},
      {"lllll", "ovelll", "love", false},
      {"a", "lov", "love", false},
      {"a", "b", "\"a b and more\"", false},
      {"Caf\xC3\xA9", "love", "love", true},
      {"Caf\xC3\xA9 love", "b", "love", true},
      {"Caf\xC3\xA9", "b", "cafe", true},
      {"lo", "ve", "love @ #title", false},
      {"love", "b", "love @ #title", false},
  };
  for (const Case& c : cases) {
    auto t = Data::make_track("/music/x.flac");
    Meta::meta m;
    m.loaded = true;
    m.artist = c.artist;
    m.title = c.title;
    t->set_meta(std::make_shared<const Meta::meta>(m));
    const auto r = Query::parse_query(c.query);
    ASSERT_TRUE(r.ok) << c.query;
    const auto p = Query::prepare(r.ok->expr);
    for (int round = 0; round < 2; ++round)  // the keys made, then kept
      EXPECT_EQ(Query::check(*p, *t, nullptr), c.want)
          << c.artist << " / " << c.title << ": " << c.query << " " << round;
    EXPECT_EQ(Query::check(*r.ok->expr, *t), c.want) << c.artist << " / " << c.title;
  }
}

// A word whose every two letters in a row occur in a track's tags, but which is not there, fails
// the track by the filter it keeps, as most tracks fail a word: its keys are never made.
TEST(QueryEval, FilterFailsAWordWhoseLetterPairsAllOccur) {
  struct Case {
    const char* title;
    const char* query;
  };
  const Case cases[] = {
      {"Storm Mirror", "stormirror"},
      {"Silver River", "silverive"},
      {"Ocean Garden", "gardean"},
      {"Caf\xC3\xA9 S\xC3\xA9" "ance", "caf\xC3\xA9" "ance"},
  };
  for (const Case& c : cases) {
    auto t = Data::make_track("/music/x.flac");
    Meta::meta m;
    m.loaded = true;
    m.title = c.title;
    t->set_meta(std::make_shared<const Meta::meta>(m));
    const auto r = Query::parse_query(c.query);
    ASSERT_TRUE(r.ok) << c.query;
    EXPECT_FALSE(Query::check(*Query::prepare(r.ok->expr), *t, nullptr)) << c.query;
    EXPECT_FALSE(t->get_parts().keys) << c.title << ": " << c.query;
  }
}

// The keys an ASCII tag keeps are made from its bytes directly: a word (quoted: any printable
// characters) is found in them, by the track's filter and keys, where containment in the full
// search keys finds it.
// Each word, quoted, finds a track through the keys and filter the track keeps wherever the
// plain evaluation (every text searched in its full key) finds it.
void expect_kept_keys_agree(const std::vector<std::string>& texts,
                            const std::vector<std::string>& words) {
  std::vector<std::shared_ptr<Data::track>> tracks;
  for (std::size_t i = 0; i < texts.size(); ++i)
    tracks.push_back(tagged(texts[i].c_str(), texts[(i * 7 + 3) % texts.size()].c_str()));
  for (const std::string& w : words) {
    const auto r = Query::parse_query("\"" + w + "\"");
    ASSERT_TRUE(r.ok) << w;
    const auto p = Query::prepare(r.ok->expr);
    for (const auto& t : tracks) {
      Query::row_snapshot plain = Query::snapshot_of(*t);
      plain.keys = nullptr;
      const bool want = Query::check(*r.ok->expr, plain);
      ASSERT_EQ(Query::check(*p, *t, nullptr), want)
          << "[" << w << "] in [" << t->meta()->artist << "] / [" << t->meta()->title << "]";
    }
  }
}

TEST(QueryEval, KeptKeysOfAsciiTagsFindWhatContainmentFinds) {
  std::mt19937 random(7);
  auto printable = [&] {
    char c;
    do c = static_cast<char>(32 + random() % 95);
    while (c == '"' || c == '\\');
    return c;
  };
  std::vector<std::string> texts = {"", "AC/DC", "a\tb", "x'y", "Mr. Big", "a--b", "L'amour"};
  for (int c = 1; c < 128; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "ab");
  for (int i = 0; i < 150; ++i) {
    std::string s;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) s += static_cast<char>(1 + random() % 127);
    texts.push_back(s);
  }
  std::vector<std::string> words = {"ab", "a b", "b", "ac dc", "acdc", "mr big", "la"};
  for (int i = 0; i < 60; ++i) {
    std::string w;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) w += printable();
    words.push_back(w);
  }
  expect_kept_keys_agree(texts, words);
}

// Texts beyond ASCII are held by their code points' weight numbers where each code point keeps
// its own key: letters with accents, ligatures and the like. Marks typed apart, code points that
// join a contraction ("l·", Thai vowels), other scripts and malformed texts are not.
TEST(QueryEval, KeptKeysOfTagsBeyondAsciiFindWhatContainmentFinds) {
  const std::vector<std::string> pool = {
      "a", "e", "l", "s", "i", "f", "n", "o", " ", "-", ".", "1",
      "\u00E9", "\u00C9", "\u00F1", "\u00DF", "\u00E6", "\u00F8", "\u0142", "\u0131",
      "\u0149", "\u01C5", "\uFB01", "\u00BD", "\u00B2", "\u2103", "\uFF21", "\u00AD",
      "\u00A0", "\u00B7", "\u0301", "\u0308", "\u0327", "\u0E40", "\u0E01", "\u0434",
      "\u03A3", "\u6771", "\uAC00", "\u1100", "\u30AB", "\u30FC", "\U0001F600",
      "\u0130", "\u1E9E", "\u2160", "\u00E0", "\u1EA1", "\u01F0", "\u2026", "\u2019"};
  std::mt19937 random(11);
  auto text_of = [&](int most) {
    std::string s;
    for (int n = 1 + static_cast<int>(random() % static_cast<unsigned>(most)); n > 0; --n)
      s += pool[random() % pool.size()];
    return s;
  };
  std::vector<std::string> texts = {"Caf\u00E9", "Stra\u00DFe", "l\u00B7l", "Cafe\u0301",
                                    "\xC3", "ab\xE2\x82", "\xED\xA0\x80x"};
  texts.insert(texts.end(), pool.begin(), pool.end());
  for (int i = 0; i < 300; ++i) texts.push_back(text_of(8));
  std::vector<std::string> words = {"cafe", "strasse", "l", "ss", "fi", "a", "e\u0301"};
  for (int i = 0; i < 60; ++i) {
    std::string w = text_of(3);
    if (w.find('"') == std::string::npos && w.find('\\') == std::string::npos) words.push_back(w);
  }
  expect_kept_keys_agree(texts, words);
}

// A text in another script gets its filter first and its key only when a search gets past the
// filter: a search ruled out by the filter leaves the key to make, for this track and for the
// next one holding the same text.
TEST(QueryEval, KeysLeftForLaterByAFilterAreMadeWhenASearchNeedsThem) {
  const auto nothing = Query::prepare(Query::parse_query("xyzzy").ok->expr);
  for (const char* artist : {"\u6771\u4EAC", "\u041C\u043E\u0441\u043A\u0432\u0430 Night",
                             "Caf\u00E9 \uAC00\u1100", "\u03A3\u00B7\u0434"}) {
    const auto word = Query::prepare(Query::parse_query(std::string("\"") + artist + "\"").ok->expr);
    const auto first = tagged(artist, "One");
    const auto next = tagged(artist, "Two");
    EXPECT_FALSE(Query::check(*nothing, *first, nullptr)) << artist;
    EXPECT_TRUE(Query::check(*word, *next, nullptr)) << artist;
    EXPECT_TRUE(Query::check(*word, *first, nullptr)) << artist;
    EXPECT_FALSE(Query::check(*nothing, *next, nullptr)) << artist;
  }
}

TEST(QueryEvalThreads, ChecksOnManyThreadsAtOnce) {
  const auto r = Query::parse_query("beatles #year > 1960 | #random > 5");
  ASSERT_TRUE(r.ok);
  const auto t = tagged("The Beatles", "Something");
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 500; ++n) hits[i] += Query::check(*r.ok->expr, *t);
    });
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 500);
}

}  // namespace
