/*
 * Checks the defaults, the one-line text form and the rules for reading that text back. Most tests
 * parse a short literal with Text::parse, hand the result to Config::parse_state and then compare
 * the fields. Because parse_state changes an existing record in place, a field that keeps its
 * starting value shows that its key was skipped or never reached.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Config, Defaults) {
  const Config::Config c = Config::make();
  EXPECT_EQ(c.delay_track_update, 10.0);
  EXPECT_EQ(c.exec_tag, "C:\\Program Files\\Mp3tag\\Mp3tag.exe");
  // The doubled backslashes are escapes, one character each: 3 + 13 + 1 + 6 + 1 + 10 = 34.
  EXPECT_EQ(c.exec_tag.size(), 34u);
  EXPECT_EQ(c.exec_tag_max_len, 8000);
  EXPECT_TRUE(Config::ok(c).empty());
}

TEST(Config, PrintsOneLineAndReadsBack) {
  const std::string text = Text::print(Config::print_state(Config::make()));
  EXPECT_EQ(
      text,
      "{delay_track_update = 10.0, exec_tag = \"C:\\\\Program Files\\\\Mp3tag\\\\Mp3tag.exe\", "
      "exec_tag_max_len = 8000}");
  // The fields start away from their defaults, so the checks below pass only if parse_state wrote
  // all three.
  Config::Config c;
  c.delay_track_update = 3.0;
  c.exec_tag = "x";
  c.exec_tag_max_len = 1;
  Config::parse_state(c, Text::parse(text));
  EXPECT_EQ(c.delay_track_update, 10.0);
  EXPECT_EQ(c.exec_tag, Config::make().exec_tag);
  EXPECT_EQ(c.exec_tag_max_len, 8000);
}

TEST(Config, DelayIsReadWithAFloorOfOneSecond) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {{"0.5", 1.0}, {"0", 1.0}, {"-5", 1.0}, {"30", 30.0}, {"2.25", 2.25}};
  for (const auto& c : cases) {
    Config::Config config;
    Config::parse_state(config, Text::parse(std::string("{delay_track_update = ") + c.text + "}"));
    EXPECT_EQ(config.delay_track_update, c.want) << c.text;
    EXPECT_TRUE(Config::ok(config).empty());
  }
}

TEST(Config, TypeErrorsKeepTheFieldsReadBefore) {
  Config::Config c;
  // The bad key stands first in the text, yet the other two are stored: parse_state reads in its
  // own fixed order, not the order written.
  EXPECT_THROW(Config::parse_state(c, Text::parse("{exec_tag_max_len = -1, exec_tag = t, "
                                                  "delay_track_update = 4}")),
               Text::Type_error);
  EXPECT_EQ(c.delay_track_update, 4.0);
  EXPECT_EQ(c.exec_tag, "t");
  EXPECT_EQ(c.exec_tag_max_len, 8000);

  Config::Config d;
  // Here the second key read has the wrong type, so the valid 10 after it is never reached and
  // 8000 stays.
  EXPECT_THROW(Config::parse_state(d, Text::parse("{delay_track_update = 4, exec_tag = 5, "
                                                  "exec_tag_max_len = 10}")),
               Text::Type_error);
  EXPECT_EQ(d.delay_track_update, 4.0);
  EXPECT_EQ(d.exec_tag_max_len, 8000);

  Config::Config e;
  EXPECT_THROW(Config::parse_state(e, Text::parse("[1]")), Text::Type_error);
  EXPECT_THROW(Config::parse_state(e, Text::parse("{delay_track_update = fast}")),
               Text::Type_error);
}

TEST(Config, MissingAndUnknownKeysChangeNothing) {
  Config::Config c;
  Config::parse_state(c, Text::parse("{}"));
  Config::parse_state(c, Text::parse("{colour = red, exec_tag_max_len = 100}"));
  EXPECT_EQ(c.delay_track_update, 10.0);
  EXPECT_EQ(c.exec_tag, Config::make().exec_tag);
  EXPECT_EQ(c.exec_tag_max_len, 100);
}

TEST(Config, OkReportsABadDelay) {
  for (double bad : {-1.0, std::nan("")}) {
    Config::Config c;
    // Set directly, because parse_state would lift a negative delay to 1.0.
    c.delay_track_update = bad;
    EXPECT_EQ(Config::ok(c), std::vector<std::string>{"track update delay in range"}) << bad;
  }
  EXPECT_EQ(Config::check("m", true), std::vector<std::string>{});
  EXPECT_EQ(Config::check("m", false), std::vector<std::string>{"m"});
}

}  // namespace
