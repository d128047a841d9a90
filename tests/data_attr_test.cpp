#include "data_attr.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "file.hpp"

namespace {

using Strings = std::vector<std::string>;

TEST(DataFormat, Durations) {
  struct Case { double t; const char* want; };
  const Case cases[] = {
      {0.0, "0:00"},          {59.9, "0:59"},          {60.0, "1:00"},
      {3599.0, "59:59"},      {3600.0, "1:00:00"},     {86399.0, "23:59:59"},
      {86400.0, "1d 00:00:00"}, {90061.0, "1d 01:01:01"}, {10 * 86400.0 + 5, "10d 00:00:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::string_of_time(c.t), c.want) << c.t;
}

TEST(DataFormat, DurationsOfBadValuesStayBounded) {
  EXPECT_EQ(Data::string_of_time(std::nan("")), "0:00");
  EXPECT_FALSE(Data::string_of_time(1e300).empty());
  EXPECT_FALSE(Data::string_of_time(-1e300).empty());
}

TEST(DataFormat, DatesInLocalTime) {
  Audio_file::File::Tm r = Audio_file::File::zero_time();
  r.tm_year = 2024 - 1900;
  r.tm_mon = 2;
  r.tm_mday = 5;
  r.tm_hour = 7;
  r.tm_min = 8;
  r.tm_sec = 9;
  r.tm_isdst = -1;
  const double t = Audio_file::File::make_time(r);
  EXPECT_EQ(Data::string_of_date(t), "2024-03-05");
  EXPECT_EQ(Data::string_of_date_time(t), "2024-03-05 07:08:09");
}

TEST(DataFormat, SizesAndRates) {
  EXPECT_EQ(Data::size_text(0), "");
  EXPECT_EQ(Data::size_text(1572864), "1.5 MB");
  EXPECT_EQ(Data::size_text(12 * 1048576LL), "12.0 MB");
  EXPECT_EQ(Data::sample_rate_text(0), "");
  EXPECT_EQ(Data::sample_rate_text(44100), "44.1 KHz");
  EXPECT_EQ(Data::sample_rate_text(8000), "8.0 KHz");
  EXPECT_EQ(Data::bit_rate_text(0.0), "");
  EXPECT_EQ(Data::bit_rate_text(320000.0), " 320 kbps");
  EXPECT_EQ(Data::bit_rate_text(1411200.0), "1411 kbps");
  EXPECT_EQ(Data::bit_rate_text(12345678.0), "12346 kbps");

  struct Case { const char* codec; const char* want; };
  const Case cases[] = {{"MP3", " 320 kbps"}, {"OGG", " 320 kbps"}, {"OPUS", " 320 kbps"},
                        {"FLAC", "44.1 KHz"},  {"WAV", "44.1 KHz"},  {"mp3", "44.1 KHz"},
                        {"", "44.1 KHz"}};
  for (const auto& c : cases) {
    Audio_file::Format::format f;
    f.codec = c.codec;
    f.rate = 44100;
    f.bitrate = 320000.0;
    EXPECT_EQ(Data::rate_text(f), c.want) << c.codec;
  }
}

TEST(DataFormat, Depths) {
  struct Case { double bitrate; int rate; int channels; int depth; const char* want; };
  const Case cases[] = {
      {1411200.0, 44100, 2, 16, "16"},   // WAV: exact
      {900000.0, 44100, 2, 16, "10.2"},  // FLAC: average coded bits
      {1650.0, 100, 1, 17, "17"},        // 16.5 rounds away from zero to the stored 17
      {1650.0, 100, 1, 16, "16.5"},
      {1025.0, 100, 1, 16, "10.3"},      // 10.25: the decimal half rounds up too
      {-1650.0, 100, 1, -17, "-17"},
      {0.0, 44100, 2, 16, ""},           // no bit rate
      {1411200.0, 0, 2, 16, ""},         // stream not analysed
      {1411200.0, 44100, 0, 16, ""},
  };
  for (const auto& c : cases) {
    Audio_file::Format::format f;
    f.bitrate = c.bitrate;
    f.rate = c.rate;
    f.channels = c.channels;
    f.depth = c.depth;
    EXPECT_EQ(Data::depth_text(f), c.want) << c.bitrate << " " << c.rate;
  }
}

TEST(DataFormat, MissingValues) {
  EXPECT_EQ(Data::nonzero_int(3, 0), "");
  EXPECT_EQ(Data::nonzero_int(3, 1), "  1");
  EXPECT_EQ(Data::nonzero_int(2, 123), "123");
  EXPECT_EQ(Data::nonzero_int(4, -5), "  -5");
  auto twice = [](double x) { return std::to_string(static_cast<int>(2 * x)); };
  EXPECT_EQ(Data::nonzero(0.0, twice, 0.0), "");
  EXPECT_EQ(Data::nonzero(0.0, twice, 2.0), "4");
  auto text = [](const std::string& v, int) { return v; };
  EXPECT_EQ(Data::nonempty(text, std::optional<std::string>(), 0), "");
  EXPECT_EQ(Data::nonempty(text, std::optional<std::string>("x"), 0), "x");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>(), 0), "[unknown]");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>(""), 0), "[unknown]");
  EXPECT_EQ(Data::unknown(text, std::optional<std::string>("x"), 0), "x");
  EXPECT_LT(Data::compare_length("ab", "abc"), 0);
  EXPECT_EQ(Data::compare_length("xy", "ab"), 0);
  EXPECT_GT(Data::compare_length("abc", ""), 0);
}

TEST(DataFormat, SprintfGrowsPastItsBuffer) {
  const std::string long_text(1000, 'x');
  EXPECT_EQ(Data::sprintf("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(Data::sprintf("%05.1f", 2.25), "002.2");
}

TEST(DataNames, SeparatorName) {
  EXPECT_EQ(Data::name_separator.size(), 160u);
  EXPECT_EQ(Data::name_separator.substr(0, 2), "\xC2\xB7");
  EXPECT_EQ(Data::name_separator.substr(158), "\xC2\xB7");
}

TEST(DataNames, FieldsOfName) {
  struct Case { std::string in; Strings want; };
  const Case cases[] = {
      {"Artist - Title", {"Artist", "Title"}},
      {"01 - Ann - Bob - Dan", {"01", "Ann", "Bob", "Dan"}},
      {"a-b - x", {"a-b", "x"}},
      {"a -", {"a -"}},
      {"a - ", {"a"}},
      {" - a", {" - a"}},
      {"", {}},
      {"-", {"-"}},
      {"x - - y", {"x", "- y"}},
      {"x -  - y", {"x", " - y"}},
      {"ab - cd - ", {"ab", "cd"}},
      {"x -- y", {"x -- y"}},
      {"Title", {"Title"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::fields_of_name(c.in), c.want) << '"' << c.in << '"';
}

TEST(DataNames, FieldsOfPath) {
  EXPECT_EQ(Data::fields_of_path("/m/07 - Band - Song.flac"), (Strings{"07", "Band", "Song"}));
  EXPECT_EQ(Data::fields_of_path("/m/a - b.c/Song.flac"), (Strings{"Song"}));
  EXPECT_EQ(Data::fields_of_path("Band - Song"), (Strings{"Band", "Song"}));
  EXPECT_EQ(Data::fields_of_path("separator://"),
            (Strings{Data::name_separator, Data::name_separator}));
  EXPECT_EQ(Data::fields_of_path("separator:x - y"),
            (Strings{Data::name_separator, Data::name_separator}));
}

TEST(DataNames, IntOfPos) {
  struct Case { const char* in; std::optional<int> want; };
  const Case cases[] = {
      {"03", 3},          {"CD1.05", 5},      {"1.2.3", 3},        {"-4", -4},
      {"+7", 7},          {"0x1F", 31},       {"0o17", 15},        {"0B101", 5},
      {"0u42", 42},       {"-0U4", -4},       {"1_000", 1000},     {"A1", std::nullopt},
      {"", std::nullopt}, {"3.", std::nullopt}, {" 3", std::nullopt}, {"0u", std::nullopt},
      {"0ux", std::nullopt}, {"0u0x1", std::nullopt}, {"_1", std::nullopt},
      {"2147483647", INT_MAX}, {"2147483648", std::nullopt}, {"-2147483648", INT_MIN},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::int_of_pos(c.in), c.want) << c.in;
}

TEST(DataNames, ArtistTitle) {
  EXPECT_EQ(Data::artist_title({}), std::nullopt);
  EXPECT_EQ(Data::artist_title({"x"}), (Data::artist_title_pair{"[unknown]", "x"}));
  EXPECT_EQ(Data::artist_title({"x", "y"}), (Data::artist_title_pair{"x", "y"}));
  EXPECT_EQ(Data::artist_title({"x", "y", "z"}), (Data::artist_title_pair{"x", "y - z"}));

  struct Case { Strings in; Data::pos_artist_title_triple want; };
  const Case cases[] = {
      {{"03", "A", "T"}, {2, "A", "T"}},
      {{"CD1.05", "A", "T"}, {4, "A", "T"}},
      {{"A1", "B", "T"}, {-1, "B", "T"}},
      {{"A", "T"}, {-1, "A", "T"}},
      {{"03", "T"}, {-1, "03", "T"}},
      {{"T"}, {-1, "[unknown]", "T"}},
      {{"1", "A", "B", "C"}, {0, "A", "B - C"}},
      {{"0", "A", "T"}, {-1, "A", "T"}},
      {{"-2147483648", "A", "T"}, {-2147483649LL, "A", "T"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Data::pos_artist_title(c.in), c.want) << c.in[0];
  EXPECT_EQ(Data::pos_artist_title({}), std::nullopt);
}

}  // namespace
