/*
 * Checks the values that query keys take from tracks and album rows, the key table, the random
 * source, and the printing of values, expressions and queries. Short builders make the expected
 * values, with or without the source text that a tag or literal carried. The QueryValues fixture
 * builds a few tracks and an album before each of its tests, with numbers that differ between
 * file, format and tags so that a result shows where it came from. The last test prints expression
 * trees and lexes the text again, tying the printer to Query::next_token.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data.hpp"
#include "data_attr.hpp"
#include "query.hpp"
#include "temp_dir.hpp"

namespace {

using Query::key;
using Query::type;
using Query::value;
namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;

value b(bool x) { return value{value::Bool{x}}; }
// Builds a number without source text, as a key gives when the value is computed or has no
// spelling of its own. The overload below adds the spelling, as in 3 with "3/12".
value n(std::int64_t x) { return value{value::Int{x, std::nullopt}}; }
value n(std::int64_t x, const char* source) { return value{value::Int{x, source}}; }
value secs(double x) { return value{value::Time{x, std::nullopt}}; }
value secs(double x, const char* source) { return value{value::Time{x, source}}; }
value when(double x) { return value{value::Date{x, std::nullopt}}; }
value when(double x, const char* source) { return value{value::Date{x, source}}; }
value s(const char* x) { return value{value::Text{x}}; }

// Checks lookups in both directions against each table entry. They are compared by address, so a
// lookup must return the entry itself and not a copy.
TEST(QueryKeys, TableMapsNamesAndAttributesOneToOne) {
  std::set<std::string_view> names;
  std::set<key> attrs;
  for (const Query::key_info& info : Query::keys) {
    names.insert(info.name);
    attrs.insert(info.attr);
    EXPECT_EQ(Query::key_of_name(info.name), &info);
    EXPECT_EQ(Query::info_of_key(info.attr), &info);
    EXPECT_EQ(Query::string_of_key(info.attr), info.name);
    EXPECT_EQ(Query::type_of_key(info.attr), info.key_type);
  }
  // A set drops duplicates, so equal sizes prove that no name and no attribute occurs twice.
  EXPECT_EQ(names.size(), Query::keys.size());
  EXPECT_EQ(attrs.size(), Query::keys.size());
  // Ties the key table to the attribute list: a new attribute without a key, or the reverse, fails
  // here until the table or this count is changed.
  EXPECT_EQ(Query::keys.size() + 2, Data::attr_count);  // all but Rate and Albums
  EXPECT_FALSE(Query::is_key(key::Rate));
  EXPECT_FALSE(Query::is_key(key::Albums));
  EXPECT_THROW(Query::type_of_key(key::Rate), std::invalid_argument);
  EXPECT_THROW(Query::string_of_key(key::Albums), std::invalid_argument);
  // Names are matched exactly, with case, and the name of AlbumTitle is "album", so "albumtitle"
  // finds nothing.
  EXPECT_EQ(Query::key_of_name("Artist"), nullptr);
  EXPECT_EQ(Query::key_of_name(""), nullptr);
  EXPECT_EQ(Query::key_of_name("albumtitle"), nullptr);
  EXPECT_EQ(Query::key_of_name("album")->attr, key::AlbumTitle);
  for (key k : {key::True, key::False, key::Now, key::Random})
    EXPECT_FALSE(Query::info_of_key(k)->sortable);
  EXPECT_TRUE(Query::info_of_key(key::Pos)->sortable);
}

// A small library built by hand: a fully tagged FLAC track in a playlist, a track whose
// format and tags were never read, tracks that exercise the fallbacks, and an album row.
class QueryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    existing = temp / "Artist - Song.flac";
    // The temporary stream closes at the end of this statement, so the file exists before a test
    // asks for it. It holds one byte, yet the size stored below is 12345678, which shows that
    // FileSize reads the stored record and not the disk.
    std::ofstream(existing) << "x";

    full = Data::make_track(existing);
    full->file->size.store(12'345'678);
    full->file->time.store(1'700'000'000.5);
    // Stored positions count from 0 and the Pos key counts from 1, so this track gives 1. A track
    // outside a playlist gives 0.
    full->pos.store(0);
    Format::format f;
    f.codec = "FLAC";
    f.channels = 2;
    f.depth = 16;
    f.rate = 44'100;
    // The fraction is dropped, so BitRate gives 1411200. Divided by 44100 * 2 this rate also
    // yields 16, the same as the stored depth.
    f.bitrate = 1'411'200.9;
    f.time = 215.5;
    f.size = 12'000'000;
    full->set_format(std::make_shared<const Format::format>(f));
    Meta::meta m;
    m.loaded = true;
    m.artist = "The Beatles";
    m.title = "Something";
    m.track_no = 3;
    m.track_total = 12;
    m.track = "3/12";
    m.disc_no = 2;
    m.disc_total = 2;
    m.disc = "2/2";
    m.aartist = "Beatles, The";
    m.album = "Abbey Road";
    m.year = 1969;
    m.date_secs = Meta::date(1969, 9, 26);
    m.date = "1969-09-26";
    m.label = "Apple";
    m.country = "UK";
    // Differs from the 215.5 seconds of the format on purpose: the Length key must prefer the
    // format's duration and use this one only when that is zero.
    m.length = 999.0;
    m.rating = 4;
    m.cover = Meta::picture{"image/jpeg", 1, 1, false, "\xff\xd8"};
    // The tags are copied into a shared constant object, so reusing m for the album below leaves
    // this track unchanged.
    full->set_meta(std::make_shared<const Meta::meta>(m));

    // Gets no position, format or tags, so its keys must fall back to zero, false or empty text.
    bare = Data::make_track("/nowhere/x/no tags.mp3");

    // Has a year but no date seconds, and a date text that is no date, to test the step from year
    // to date.
    Meta::meta year_only;
    year_only.year = 1999;
    year_only.date = "sometime";
    year_only.track_no = 7;
    year_only.track = "7";
    year_only.length = 61.0;
    fallbacks = Data::make_track("/nowhere/y.ogg");
    fallbacks->pos.store(4);
    // Channels, depth and duration are zero here, so Depth has no divisor and Length must come
    // from the tags' 61 seconds.
    fallbacks->set_format(std::make_shared<const Format::format>(Format::format{
        "OGG", 0, 0, 48'000, 160'000.0, 0.0, 1000}));
    fallbacks->set_meta(std::make_shared<const Meta::meta>(year_only));

    // The reverse case: date seconds without a year, so Year must be taken from the date.
    Meta::meta date_only;
    date_only.date_secs = Meta::date(2003, 6, 1);
    date_only.date = "2003-06-01";
    dated = Data::make_track("relative.wav");
    dated->set_meta(std::make_shared<const Meta::meta>(date_only));

    separator = Data::make_track("separator://");

    album = Data::make_album("/music/album/01.flac");
    album->file.size.store(77);
    album->format = std::make_shared<const Format::format>(f);
    Meta::meta merged = m;
    // Sets the album apart from the track, whose total is 12; a result of 9 can only come from the
    // album's own tags.
    merged.track_total = 9;
    album->meta = std::make_shared<const Meta::meta>(merged);
  }
  // Created together with the fixture object, so the directory path is ready when SetUp asks for
  // it. Each test gets a new fixture object.
  const Test_support::Temp_dir temp{"query_model_test"};
  std::string dir, existing;
  std::shared_ptr<Data::track> full, bare, fallbacks, dated, separator;
  std::shared_ptr<Data::album> album;
};

TEST_F(QueryValues, EveryKeyOfATaggedTrack) {
  struct Case {
    key k;
    value want;
  };
  // Track and Disc keep the tag's spelling as source, while Tracks and Discs are plain numbers.
  // DiscTrack pads the track to two digits after the disc, so disc 2 and track 3 give "2.03". Now
  // and Random have no fixed value and are checked in NowAndRandom.
  const std::vector<Case> cases = {
      {key::True, b(true)},
      {key::False, b(false)},
      {key::Pos, n(1)},
      {key::FileExists, b(true)},
      {key::FilePath, s(existing.c_str())},
      {key::FileDir, s(dir.c_str())},
      {key::FileName, s("Artist - Song.flac")},
      {key::FileExt, s(".flac")},
      {key::FileSize, n(12'345'678)},
      {key::FileTime, when(1'700'000'000.5)},
      {key::Codec, s("FLAC")},
      {key::Channels, n(2)},
      {key::SampleRate, n(44'100)},
      {key::BitRate, n(1'411'200)},
      {key::Depth, n(16)},
      {key::Length, secs(215.5)},
      {key::Artist, s("The Beatles")},
      {key::Title, s("Something")},
      {key::AlbumArtist, s("Beatles, The")},
      {key::AlbumTitle, s("Abbey Road")},
      {key::Label, s("Apple")},
      {key::Country, s("UK")},
      {key::Track, n(3, "3/12")},
      {key::Tracks, n(12)},
      {key::Disc, n(2, "2/2")},
      {key::Discs, n(2)},
      {key::DiscTrack, s("2.03")},
      {key::Year, n(1969)},
      {key::Date, when(Meta::date(1969, 9, 26), "1969-09-26")},
      {key::Rating, n(4)},
      {key::Cover, b(true)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Query::key_value(c.k, *full), c.want) << Query::string_of_key(c.k);
}

TEST_F(QueryValues, ATrackWithoutFormatOrTags) {
  struct Case {
    key k;
    value want;
  };
  // Absent records give defaults, not exceptions. Track, Disc and Date carry an empty source text
  // here, not a missing one. Without a disc number DiscTrack starts with two spaces where the disc
  // and its dot would be.
  const std::vector<Case> cases = {
      {key::Pos, n(0)},
      {key::FileExists, b(false)},
      {key::FileDir, s("/nowhere/x")},
      {key::FileName, s("no tags.mp3")},
      {key::FileSize, n(0)},
      {key::FileTime, when(0)},
      {key::Codec, s("")},
      {key::Channels, n(0)},
      {key::SampleRate, n(0)},
      {key::BitRate, n(0)},
      {key::Depth, n(0)},
      {key::Length, secs(0)},
      {key::Artist, s("")},
      {key::Track, n(0, "")},
      {key::Disc, n(0, "")},
      {key::DiscTrack, s("  0")},
      {key::Year, n(0)},
      {key::Date, when(0, "")},
      {key::Rating, n(0)},
      {key::Cover, b(false)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Query::key_value(c.k, *bare), c.want) << Query::string_of_key(c.k);
}

TEST_F(QueryValues, FallbacksBetweenFormatAndTagsAndBetweenYearAndDate) {
  // No channels: depth is 0 whatever the rates; no duration: the tags' length stands.
  EXPECT_EQ(Query::key_value(key::Depth, *fallbacks), n(0));
  EXPECT_EQ(Query::key_value(key::BitRate, *fallbacks), n(160'000));
  EXPECT_EQ(Query::key_value(key::Length, *fallbacks), secs(61.0));
  EXPECT_EQ(Query::key_value(key::DiscTrack, *fallbacks), s("  7"));
  EXPECT_EQ(Query::key_value(key::Pos, *fallbacks), n(5));
  // A year without date seconds gives 1 January of that year, without the tag's date text.
  const value date = Query::key_value(key::Date, *fallbacks);
  EXPECT_EQ(date, when(Data::date_of_year(1999)));
  // With no source attached, the text is made from the computed seconds, so the tag's "sometime"
  // does not show.
  EXPECT_EQ(Query::text(date), Data::string_of_date_time(Data::date_of_year(1999)));
  EXPECT_EQ(Query::key_value(key::Year, *fallbacks), n(1999));
  // Date seconds without a year give the year of the date; a tag year wins over the date.
  Meta::meta both;
  both.year = 2001;
  both.date_secs = Meta::date(2003, 6, 1);
  // The tag says 2001 and the date 2003; the explicit year wins.
  EXPECT_EQ(Query::meta_value(&both, key::Year), n(2001));
  EXPECT_EQ(Query::key_value(key::Year, *dated), n(2003));
  // Here the seconds come straight from the tag, so its spelling is kept as source.
  EXPECT_EQ(Query::key_value(key::Date, *dated), when(Meta::date(2003, 6, 1), "2003-06-01"));
  // A path without a directory part gives "." and not empty text.
  EXPECT_EQ(Query::key_value(key::FileDir, *dated), s("."));
  EXPECT_EQ(Query::key_value(key::FileExt, *dated), s(".wav"));
  // A separator counts as existing without asking the file system.
  EXPECT_EQ(Query::key_value(key::FileExists, *separator), b(true));
}

TEST_F(QueryValues, AlbumRows) {
  EXPECT_EQ(Query::key_value(key::FilePath, *album), s("/music/album/01.flac"));
  EXPECT_EQ(Query::key_value(key::FileSize, *album), n(77));
  EXPECT_EQ(Query::key_value(key::Codec, *album), s("FLAC"));
  EXPECT_EQ(Query::key_value(key::Tracks, *album), n(9));
  EXPECT_EQ(Query::key_value(key::AlbumTitle, *album), s("Abbey Road"));
  EXPECT_EQ(Query::key_value(key::Pos, *album), n(0));
}

// Each part function answers for its own keys and throws for the others, so a wrong dispatch is
// noticed instead of giving a default value.
TEST_F(QueryValues, PartsRejectKeysOfOtherParts) {
  EXPECT_THROW(Query::key_value(key::Rate, *full), std::invalid_argument);
  EXPECT_THROW(Query::key_value(key::Albums, *full), std::invalid_argument);
  EXPECT_THROW(Query::format_value(nullptr, key::Artist), std::invalid_argument);
  EXPECT_THROW(Query::meta_value(nullptr, key::Codec), std::invalid_argument);
  EXPECT_THROW(Query::file_value("x", Data::file{}, key::Title), std::invalid_argument);
  // The tags' own length, as the tag states it.
  EXPECT_EQ(Query::meta_value(full->meta().get(), key::Length), secs(999.0));
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so such values must
// be handled before the cast: NaN gives 0 and the others clamp to the nearest limit.
TEST(QueryValuesEdge, CorruptFormatNumbersStayDefined) {
  Format::format f;
  // With one channel and a rate of 1 the divisor for Depth is 1, so the computed depth equals the
  // bit rate and meets the same extremes.
  f.channels = 1;
  f.rate = 1;
  f.bitrate = std::nan("");
  EXPECT_EQ(Query::format_value(&f, key::BitRate), n(0));
  EXPECT_EQ(Query::format_value(&f, key::Depth), n(0));
  f.bitrate = 1e300;
  EXPECT_EQ(Query::format_value(&f, key::BitRate), n(std::numeric_limits<std::int64_t>::max()));
  f.bitrate = -1e300;
  EXPECT_EQ(Query::format_value(&f, key::Depth), n(std::numeric_limits<std::int64_t>::min()));
}

TEST(QueryValuesEdge, NowAndRandom) {
  Data::file f;
  const value a = Query::file_value("x", f, key::Now);
  const double t = std::get<value::Date>(a.v).seconds;
  // The two clock reads are separate and std::time has whole seconds, so they may differ slightly;
  // 2 seconds of slack covers that.
  EXPECT_NEAR(t, static_cast<double>(std::time(nullptr)), 2.0);
  EXPECT_FALSE(std::get<value::Date>(a.v).source);

  // Over many draws both halves of the 32-bit range appear, and nothing lies outside it.
  int high = 0;
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t r = std::get<value::Int>(Query::file_value("x", f, key::Random).v).n;
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 0xFFFFFFFFll);
    // Adds 1 for a draw in the upper half of the range. About 1000 of 2000 are expected with a
    // standard deviation near 22, so the limits of 800 and 1200 hardly ever fail by chance.
    high += r >= (std::int64_t{1} << 31);
    seen.insert(r);
  }
  EXPECT_GT(high, 800);
  EXPECT_LT(high, 1200);
  // Repeats among 2000 draws from 2^32 values are very rare, so fewer than 1991 distinct ones
  // would mean a narrow or cycling generator.
  EXPECT_GT(seen.size(), 1990u);
}

// Seeding the generator again must restart the sequence, which also requires that nothing else
// draws between the two loops.
TEST(QueryRandom, SeedMakesTheSequenceRepeatable) {
  Query::seed_random(42);
  std::vector<std::int64_t> first;
  for (int i = 0; i < 10; ++i) first.push_back(Query::random_below(1000));
  Query::seed_random(42);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Query::random_below(1000), first[i]);
  // A bound of zero or less has no valid result below it, so 0 is returned instead of dividing by
  // it or throwing.
  EXPECT_EQ(Query::random_below(0), 0);
  EXPECT_EQ(Query::random_below(-5), 0);
  EXPECT_EQ(Query::random_below(1), 0);
}

TEST(QueryRandomThreads, DrawsFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can fill its own set without
  // a lock.
  std::vector<std::set<std::uint32_t>> seen(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&seen, i] {
      for (int j = 0; j < 5000; ++j) seen[i].insert(Query::random_uint32());
    });
  // The sets are read only after all threads have finished writing.
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  // Of 20000 draws from 2^32 values nearly all differ. If two threads shared one sequence, at most
  // 15000 would.
  EXPECT_GT(all.size(), 19'900u);  // no two threads replayed one sequence
}

TEST(QueryValuesText, TextAndLit) {
  struct Case {
    value x;
    std::string want;
  };
  // A source text wins over the number, so 3 with "3/12" reads "3/12". Otherwise the value is
  // formatted: 3725.9 is 3600 + 120 + 5 with the fraction dropped, hence "1:02:05". Text comes
  // back as it is, tab included.
  const std::vector<Case> cases = {
      {b(true), "true"},
      {b(false), "false"},
      {n(-42), "-42"},
      {n(3, "3/12"), "3/12"},
      {secs(3725.9), "1:02:05"},
      {secs(5, "5s"), "5s"},
      {when(Meta::date(2024, 5, 1)), Data::string_of_date_time(Meta::date(2024, 5, 1))},
      {when(0, "2024"), "2024"},
      {s("a\tb"), "a\tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(Query::text(c.x), c.want);
  // lit removes the source and keeps the value, so that the result prints from the number; text
  // has no source and passes through.
  EXPECT_EQ(Query::lit(n(3, "3/12")), n(3));
  EXPECT_EQ(Query::lit(secs(5, "5s")), secs(5));
  EXPECT_EQ(Query::lit(when(7, "x")), when(7));
  EXPECT_EQ(Query::lit(s("x")), s("x"));
  EXPECT_EQ(Query::type_of_value(when(7)), type::Date);
  EXPECT_EQ(Query::type_of_value(s("")), type::Text);
}

TEST(QueryPrinters, Values) {
  struct Case {
    value x;
    std::string want;
  };
  // Unlike text, string_of_value ignores the source, so 3 with "3/12" prints "3". From one day up
  // a day count is added: 90061 is 86400 + 3600 + 60 + 1. Text is quoted and bytes below 0x20
  // become a backslash and two hex digits, while inner quotes, 0x7f and UTF-8 bytes are left as
  // they are.
  const std::vector<Case> cases = {
      {b(true), "true"},
      {n(3, "3/12"), "3"},
      {n(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {secs(59.9), "0:59"},
      {secs(90061), "1d 01:01:01"},
      {when(Meta::date(2024, 5, 1), "x"), Data::string_of_date_time(Meta::date(2024, 5, 1))},
      {s("a\tb"), "\"a\\09b\""},
      {s("\x01\x1f \"q\" \x7f\xc3\xa9"), "\"\\01\\1f \"q\" \x7f\xc3\xa9\""},
      {s(""), "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Query::string_of_value(c.x), c.want);
}

TEST(QueryPrinters, ExpressionsAndQueries) {
  using Query::binop;
  using Query::make_bin;
  using Query::make_key;
  using Query::unop;
  // Each operation gets its own parentheses, so the tree can be read back from the text without
  // precedence rules.
  const Query::expr_ptr e =
      make_bin(binop::And,
               make_bin(binop::Ge, make_key(key::Year), Query::make_int(1990, "1990")),
               make_un(unop::Not, make_bin(binop::In, Query::make_text("live"),
                                           make_key(key::AlbumTitle))));
  EXPECT_EQ(Query::string_of_expr(*e), "((#year >= 1990) & (~ (\"live\" @ #album)))");
  // Literals in expressions print their source, "1m30s", and not the 90 seconds they hold.
  EXPECT_EQ(Query::string_of_expr(*Query::make_un(unop::Neg, Query::make_time(90, "1m30s"))),
            "(- 1m30s)");
  // The caret and the space after it are printed even when the list of sort keys is empty.
  EXPECT_EQ(Query::string_of_query(Query::true_query), "#true ^ ");
  EXPECT_EQ(Query::string_of_query(Query::false_query), "#false ^ ");
  const Query::query q{e, {{key::Year, Data::order::Asc}, {key::Rating, Data::order::Desc}}};
  EXPECT_EQ(Query::string_of_query(q),
            "((#year >= 1990) & (~ (\"live\" @ #album))) ^ #year -#rating");
  EXPECT_EQ(Query::string_of_order(Data::order::Desc), "-");
  EXPECT_EQ(Query::string_of_order(Data::order::Asc), "");
}

// The tokens that a printed tree must lex back to: each node's own tokens, with parentheses
// around every operation.
void expected_tokens(const Query::expr& e, std::vector<Query::token>& out) {
  using Query::token;
  // Appends to the one shared list in printing order: left operand, operator, right operand.
  // Literals carry both value and source, so a changed spelling counts as a difference even if the
  // number is the same.
  std::visit(
      [&out](const auto& x) {
        using N = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<N, Query::expr::Text>) out.push_back({token::Word{x.text}});
        else if constexpr (std::is_same_v<N, Query::expr::Int>)
          out.push_back({token::Int{x.value, x.source}});
        else if constexpr (std::is_same_v<N, Query::expr::Time>)
          out.push_back({token::Time{x.seconds, x.source}});
        else if constexpr (std::is_same_v<N, Query::expr::Date>)
          out.push_back({token::Date{x.seconds, x.source}});
        else if constexpr (std::is_same_v<N, Query::expr::Key>) out.push_back({token::Key{x.attr}});
        else if constexpr (std::is_same_v<N, Query::expr::Un>) {
          out.push_back({token::Open{}});
          // The lexer has no unary minus. Both negation and subtraction come back as the binary
          // Sub token, and telling them apart is left to whoever reads the tokens.
          if (x.op == Query::unop::Not) out.push_back({token::Unop{Query::unop::Not}});
          else out.push_back({token::Binop{Query::binop::Sub}});
          expected_tokens(*x.operand, out);
          out.push_back({token::Close{}});
        } else {
          out.push_back({token::Open{}});
          expected_tokens(*x.left, out);
          out.push_back({token::Binop{x.op}});
          expected_tokens(*x.right, out);
          out.push_back({token::Close{}});
        }
      },
      e.node);
}

TEST(QueryPrinters, PrintedQueriesLexToTheSameTokens) {
  using Query::binop;
  using Query::make_bin;
  using Query::make_key;
  using Query::token;
  using Query::unop;
  // Literals as the lexer makes them, so that the tree is one a parser could build.
  auto literal = [](const char* text) {
    auto [t, end] = Query::next_token(text, 0);
    // The branches must all return the same type for std::visit, so token kinds that are not
    // literals throw instead of yielding a null expression.
    return std::visit(
        [](const auto& x) -> Query::expr_ptr {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, token::Int>) return Query::make_int(x.value, x.source);
          else if constexpr (std::is_same_v<T, token::Time>)
            return Query::make_time(x.seconds, x.source);
          else if constexpr (std::is_same_v<T, token::Date>)
            return Query::make_date(x.seconds, x.source);
          else if constexpr (std::is_same_v<T, token::Word>) return Query::make_text(x.text);
          else throw std::logic_error("not a literal");
        },
        t.v);
  };
  // Mixes spellings that a printer could easily normalise: leading zeros, suffixes, both date
  // separators, empty text, a tab with parentheses inside quotes, and a number that saturates.
  std::vector<Query::expr_ptr> leaves = {
      literal("10K"),          literal("0042"),      literal("5Ki"),
      literal("1h30m"),        literal("2024-05-01"), literal("2024/5/1"),
      literal("beatles-live"), literal("\"a b\t(c)\""), literal("\"\""),
      literal("\"\xc3\xa9\""), literal("99999999999999999999")};
  for (const Query::key_info& info : Query::keys) leaves.push_back(make_key(info.attr));
  const std::vector<binop> ops = {binop::And, binop::Or, binop::Eq,    binop::Ne,
                                  binop::Lt,  binop::Gt, binop::Le,    binop::Ge,
                                  binop::In,  binop::NotIn, binop::Add, binop::Sub,
                                  binop::Mul, binop::Cat};
  std::vector<Query::expr_ptr> trees;
  // Cycles through the operators and pairs each leaf with another one. For i = 0 that gives (10K &
  // (- 1h30m)), and the second tree wraps it as ((10K & (- 1h30m)) > 10K). The operand types need
  // not fit, since only tokens are compared.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto& a = leaves[i];
    const auto& c = leaves[(i * 7 + 3) % leaves.size()];
    const binop op = ops[i % ops.size()];
    trees.push_back(make_bin(op, a, Query::make_un(i % 2 ? unop::Not : unop::Neg, c)));
    // trees.back() is read while the new node is built, before push_back can move the vector's
    // storage.
    trees.push_back(make_bin(ops[(i + 5) % ops.size()], trees.back(), a));
  }
  for (const Query::expr_ptr& e : trees) {
    const Query::query q{e, {{key::Pos, Data::order::Desc}, {key::Title, Data::order::Asc}}};
    const std::string text = Query::string_of_query(q);
    std::vector<token> want;
    expected_tokens(*e, want);
    want.push_back({token::Caret{}});
    // A descending sort key is printed with a leading minus, which lexes as Sub; an ascending key
    // has no sign, so Title stands alone.
    want.push_back({token::Binop{binop::Sub}});
    want.push_back({token::Key{key::Pos}});
    want.push_back({token::Key{key::Title}});
    want.push_back({token::Eof{}});
    std::vector<token> got;
    std::size_t pos = 0;
    for (;;) {
      auto [t, end] = Query::next_token(text, pos);
      // Stored before the test for Eof, because the expected list ends with Eof too. This way both
      // lists must end at the same point.
      got.push_back(t);
      pos = end;
      if (std::holds_alternative<token::Eof>(t.v)) break;
    }
    EXPECT_EQ(got, want) << text;
  }
}

}  // namespace
