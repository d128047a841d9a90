#include "unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Unicode = Audio_file::Unicode;

namespace {

// ---------------------------------------------------------------------------------------------
// Byte-level helpers

TEST(UnicodeBytes, IsUtf8) {
  struct Case {
    std::string in;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},               // é
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x9F\x8E\xB5", true},       // a four-byte note
      {"\xE9", false},                  // Latin-1 é
      {"a\xC3", false},                 // cut off at the end
      {"\xE2\x82", false},              // cut off at the end
      {"\xF0\x9F\x8E", false},          // cut off at the end
      {"\x80", false},                  // lone continuation byte
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xC3\x41", false},              // lead byte without its continuation
      {std::string("\xC0\x80", 2), true},  // overlong: only the byte structure counts
      {"\xED\xA0\x80", true},           // encoded surrogate
      {"\xF5\x80\x80\x80", true},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Unicode::is_utf8(c.in), c.want) << Unicode::asciify(c.in);
}

TEST(UnicodeBytes, SmallPredicates) {
  EXPECT_TRUE(Unicode::is_ascii(""));
  EXPECT_TRUE(Unicode::is_ascii(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(Unicode::is_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(Unicode::is_ascii("\x80"));

  EXPECT_TRUE(Unicode::is_con(0x80));
  EXPECT_TRUE(Unicode::is_con(0xBF));
  EXPECT_FALSE(Unicode::is_con(0x7F));
  EXPECT_FALSE(Unicode::is_con(0xC0));
  EXPECT_TRUE(Unicode::is_con(static_cast<unsigned char>('\xA9')));

  EXPECT_EQ(Unicode::utf8_length("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(Unicode::utf8_length(""), 0u);
  EXPECT_EQ(Unicode::utf8_length("\xF0\x9F\x8E\xB5!"), 2u);

  EXPECT_TRUE(Unicode::has_utf16_bom("\xFF\xFE"));
  EXPECT_TRUE(Unicode::has_utf16_bom("\xFE\xFF\x00"));
  EXPECT_FALSE(Unicode::has_utf16_bom("\xFF"));
  EXPECT_FALSE(Unicode::has_utf16_bom("\xFE\xFE"));
  EXPECT_FALSE(Unicode::has_utf16_bom(""));

  EXPECT_EQ(Unicode::little_endian(0x34, 0x12), 0x1234);
  EXPECT_EQ(Unicode::big_endian(0x12, 0x34), 0x1234);
  EXPECT_EQ(Unicode::little_endian(0xFF, 0xFF), 0xFFFF);
}

TEST(UnicodeBytes, TranscodeUtf16) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), "A"},
      {std::string("\xFE\xFF\x00\x41", 4), "A"},
      {std::string("\x41\x00\x42", 3), "A"},  // odd last byte ignored
      {std::string("\x41\x00\xFF\xFE\x42\x00", 6), "AB"},  // a mark in the middle disappears
      {std::string("\xFF\xFE\xE9\x00\xAC\x20", 6), "\xC3\xA9\xE2\x82\xAC"},  // é €
      // a surrogate pair stays two three-byte sequences
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xED\xA0\xBD\xED\xB8\x80"},
      {std::string("\x00\x00", 2), std::string("\0", 1)},
      {"", ""},
      {"\xFF", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Unicode::transcode_utf16(c.in), c.want) << Unicode::asciify(c.in);
}

TEST(UnicodeBytes, Asciify) {
  EXPECT_EQ(Unicode::asciify("a b%"), "a%20b%");
  EXPECT_EQ(Unicode::asciify("\xC3\xA9"), "%c3%a9");
  EXPECT_EQ(Unicode::asciify(std::string("\0\t!~\x7F", 5)), "%00%09!~\x7F");
  EXPECT_EQ(Unicode::asciify(""), "");
}

TEST(UnicodeBytes, SubstringSearch) {
  EXPECT_TRUE(Unicode::string_contains_from("abcdef", 2, "cd"));
  EXPECT_FALSE(Unicode::string_contains_from("abcdef", 5, "fg"));  // runs past the end
  EXPECT_FALSE(Unicode::string_contains_from("abc", 4, ""));       // start beyond the end
  EXPECT_TRUE(Unicode::string_contains_from("abc", 3, ""));
  EXPECT_TRUE(Unicode::string_contains_from_("xxabcd", 2, "abcd", 2));  // compares from j on
  EXPECT_TRUE(Unicode::string_contains_from_("xxZZcd", 2, "abcd", 2));

  struct Case {
    std::string s;
    std::size_t i;
    std::string sub;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"abcabc", 0, "bc", 1}, {"abcabc", 2, "bc", 4}, {"abcabc", 5, "bc", std::nullopt},
      {"abc", 1, "", 1},      {"", 0, "", 0},         {"", 0, "a", std::nullopt},
      {"aab", 0, "ab", 1},    {"ab", 0, "abc", std::nullopt}, {"abab", 0, "abab", 0},
      {"xaxab", 0, "ab", 3},  {std::string("a\0b", 3), 0, std::string("\0b", 2), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Unicode::index_sub_from_opt(c.s, c.i, c.sub), c.want) << c.s << " / " << c.sub;

  EXPECT_TRUE(Unicode::contains_utf_8("", "anything"));
  EXPECT_TRUE(Unicode::contains_utf_8("\xC3\xA9", "caf\xC3\xA9"));
  EXPECT_FALSE(Unicode::contains_utf_8("e", "caf\xC3\xA9"));
  EXPECT_FALSE(Unicode::contains_utf_8("x", ""));
}

}  // namespace
