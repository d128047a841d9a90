#include "base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Base64 = Audio_file::Base64;

namespace {

TEST(Base64, DecodesValidTexts) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm\n9v\r\nYm\tFy ", "foobar"},  // white space anywhere, inside groups too
      {"Zg==\n  \n", "f"},              // a padded group followed only by white space
      {"//79", "\xff\xfe\xfd"},
      {"AA==", std::string(1, '\0')},
      // Long runs of whole groups, broken by white space inside and between groups.
      {"Zm9vYmFyZm9vYmFy", "foobarfoobar"},
      {"Zm9vYmFy Zm9v\nYmFyZg==", "foobarfoobarf"},
      {"Zm9vY mFyZm9vYmFyZm8=", "foobarfoobarfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64::decode(c.in), c.want) << c.in;
}

TEST(Base64, RefusesInvalidTexts) {
  const char* cases[] = {
      "Z",          "Zm",        "Zm9",       "Zm9vY",     // not whole groups of four
      "=m9v",       "Z=9v",                              // padding in the first two places
      "Zm=v",                                            // third '=' with a fourth that is not
      "Zh==",                                            // "==" with low bits of x set
      "Zm9=",                                            // "=" with low bits of y set
      "Zg==Zg==",   "Zm8=Zm9v",                          // something after a padded group
      "Zm9-",       "Zm9_",      "Zm9v\x0b",  "Zm9v\x0c",  // URL-safe letters, VT, FF
      "Zm9v====",   "Zm9v\x80" "AAA",
      "Zm9vYmFyZg==Zm9vYmFy",  "Zm9vYmFyZm9-YmFy",  "Zm9vYmFyZm9v\x80" "AAA",  // after long runs
      "Zm9vYmFyZm9vY",
  };
  for (const char* c : cases) EXPECT_THROW(Base64::decode(c), Base64::Invalid) << c;
}

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
                        {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(Base64::encode(c.in), c.want) << c.in;
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string bytes = all.substr(0, n) + all.substr(all.size() - n % 3);
    const std::string text = Base64::encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(Base64::decode(text), bytes);
  }
}

TEST(Base64, InvalidNamesItself) {
  EXPECT_STREQ(Base64::Invalid().what(), "Audio_file.Base64.Invalid");
}

}  // namespace
