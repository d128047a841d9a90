#include "unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
  // Read in words: a high byte anywhere in a text of any length, the words' and the rest's.
  for (std::size_t n = 1; n <= 20; ++n) {
    EXPECT_TRUE(Unicode::is_ascii(std::string(n, '\x7F'))) << n;
    for (std::size_t at = 0; at < n; ++at)
      for (char high : {'\x80', '\xFF'}) {
        std::string s(n, 'a');
        s[at] = high;
        EXPECT_FALSE(Unicode::is_ascii(s)) << n << " " << at;
        EXPECT_FALSE(Unicode::is_ascii(std::string_view(s).substr(at))) << n << " " << at;
      }
  }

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

// ---------------------------------------------------------------------------------------------
// Lenient decoding and case folding

TEST(UnicodeFold, RepairReplacesEachMalformedSequence) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE2\x82", fffd},                           // cut-off sequence: one replacement
      {"\xE2\x82" "A", fffd + "A"},
      {std::string("\xC0\x80", 2), fffd + fffd},   // overlong: neither byte can start anything
      {"\xED\xA0\x80", fffd + fffd + fffd},         // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unicode::repair_utf_8(c.in), c.want) << Unicode::asciify(c.in);
    EXPECT_TRUE(Unicode::is_utf8(Unicode::repair_utf_8(c.in)));
    EXPECT_NO_THROW(Unicode::sort_key_utf_8(Unicode::repair_utf_8(c.in))) << Unicode::asciify(c.in);
  }
}

TEST(UnicodeFold, Casefold) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"Stra\xC3\x9F" "e", "strasse"},             // ß folds to ss
      {"CAF\xC3\x89", "cafe\xCC\x81"},              // decomposed, accent kept
      {"\xEF\xAC\x81", "fi"},                       // the ligature fi
      {"\xEF\xBC\xA1", "a"},                        // fullwidth A
      {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x83"},  // ΣΟΣ -> σοσ
      {"a\xC2\xAD" "b", "ab"},                      // soft hyphen is dropped
      {"x\xFF", "x\xEF\xBF\xBD"},                   // malformed reads as U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Unicode::casefold_utf_8(c.in), c.want) << c.in;

  EXPECT_TRUE(Unicode::contains_utf_8_caseless("STRASSE", "Die Stra\xC3\x9F" "e"));
  EXPECT_TRUE(Unicode::contains_utf_8_caseless("caf\xC3\xA9", "CAFE\xCC\x81 NOIR"));
  EXPECT_FALSE(Unicode::contains_utf_8_caseless("cafe ", "CAF\xC3\x89 NOIR"));  // the accent counts
  EXPECT_TRUE(Unicode::contains_utf_8_caseless("", "\xFF"));
}

// ---------------------------------------------------------------------------------------------
// Keys and order

TEST(UnicodeKeys, CollationOrder) {
  // Each text sorts strictly before the next one.
  const std::vector<std::string> chain = {
      "",
      "\xCC\x81",             // a lone accent has only lower-level weights
      " ",
      "-",
      "10",
      "9",                    // digits compare as characters
      "a",
      "ab",                   // a proper prefix comes first
      "apple",
      "Apple",                // third level: lower case first
      "\xC3\x84pple",         // Äpple: second level
      "\xC3\xA4pples",        // äpples: the first level decides before the accent
      "Bj\xC3\xB6rk",
      "Stra\xC3\x9F" "e",
      "Strasse ",
      "Zebra",
      "\xCE\xB1",             // Greek after Latin
      "\xD0\xB0",             // Cyrillic after Greek
      "\xE4\xB8\x80",         // a Han ideograph after the alphabets
  };
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const auto& a = chain[i];
    const auto& b = chain[i + 1];
    EXPECT_EQ(Unicode::compare_utf_8(a, b), -1) << Unicode::asciify(a) << " < " << Unicode::asciify(b);
    EXPECT_EQ(Unicode::compare_utf_8(b, a), 1) << Unicode::asciify(b) << " > " << Unicode::asciify(a);
    EXPECT_LT(Unicode::sort_key_utf_8(a), Unicode::sort_key_utf_8(b)) << Unicode::asciify(a);
  }
}

TEST(UnicodeKeys, EqualKeysForEquivalentTexts) {
  struct Case {
    std::string a, b;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "cafe\xCC\x81"},                          // precomposed and decomposed
      {"a\xCC\xA3\xCC\x81", "a\xCC\x81\xCC\xA3"},               // marks in either order
      {"\xE2\x84\xAB", "\xC3\x85"},                             // Angstrom sign and Å
      {"", std::string("\0", 1)},                               // completely ignorable
      {"ab", "a\xE2\x80\x8B" "b"},                              // zero-width space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unicode::sort_key_utf_8(c.a), Unicode::sort_key_utf_8(c.b)) << Unicode::asciify(c.a);
    EXPECT_EQ(Unicode::compare_utf_8(c.a, c.b), 0) << Unicode::asciify(c.a);
  }
}

TEST(UnicodeKeys, KeyLayout) {
  EXPECT_EQ(Unicode::sort_key_utf_8(""), "");
  EXPECT_EQ(Unicode::search_key_utf_8(""), "");

  // One weight per level for a plain letter: primary, 00 00, secondary, 00 00, tertiary.
  const auto a = Unicode::sort_key_utf_8("a");
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a.substr(0, 2), Unicode::search_key_utf_8("a"));
  EXPECT_EQ(a.substr(2, 2), std::string(2, '\0'));
  EXPECT_EQ(a.substr(6, 2), std::string(2, '\0'));
  EXPECT_NE(a[0], '\0');

  // The sort key starts with the primary weights of the search key (without the marks of
  // continuation weights); the accent and case show only further on.
  for (const char* s : {"Caf\xC3\xA9", "The Beatles", "\xE4\xB8\x80\xE4\xBA\x8C"}) {
    const auto search = Unicode::search_key_utf_8(s);
    std::string primaries;
    for (std::size_t i = 0; i < search.size(); i += 2) {
      if (search[i] == '\x01') ++i;
      primaries += search.substr(i, 2);
    }
    const auto sort = Unicode::sort_key_utf_8(s);
    EXPECT_EQ(sort.substr(0, primaries.size() + 2), primaries + std::string(2, '\0')) << s;
  }
  EXPECT_EQ(Unicode::search_key_utf_8("Caf\xC3\xA9").size(), 8u);
  // A Han ideograph has a long primary: two weights, both in the search key, the second marked
  // as the continuation of the first.
  const auto han = Unicode::search_key_utf_8("\xE4\xB8\x80");
  ASSERT_EQ(han.size(), 5u);
  EXPECT_EQ(han[2], '\x01');
}

TEST(UnicodeKeys, DiacriticlessSearch) {
  EXPECT_EQ(Unicode::search_key_utf_8("Caf\xC3\xA9"), Unicode::search_key_utf_8("cafe"));
  EXPECT_EQ(Unicode::search_key_utf_8("CAFE"), Unicode::search_key_utf_8("cafe"));
  EXPECT_NE(Unicode::search_key_utf_8("cafe"), Unicode::search_key_utf_8("cafes"));

  struct Case {
    const char* sub;
    const char* s;
    bool want;
  };
  const Case cases[] = {
      {"bjork", "Bj\xC3\xB6rk", true},
      {"BJ\xC3\x96RK", "bjork", true},
      {"", "anything", true},
      {"", "", true},
      {"x", "", false},
      {"a-b", "ab", false},  // the hyphen has a primary weight
      {"ab", "a-b", false},
      {"motley", "M\xC3\xB6tley Cr\xC3\xBC" "e", true},
      {"crue", "M\xC3\xB6tley Cr\xC3\xBC" "e", true},
      {"sigur ros", "Sigur R\xC3\xB3s", true},
      {"sigurros", "Sigur R\xC3\xB3s", false},  // the space has a primary weight
      {"strasse", "Stra\xC3\x9F" "e", true},
      {"e\xCC\x81", "caf\xC3\xA9", true},
      // The halves of an ideograph's weight stay together: the second half of 場's weight
      // equals q's, and of 楽's c's.
      {"q", "\xE5\xA0\xB4", false},                                   // 場
      {"c", "\xE9\x9F\xB3\xE6\xA5\xBD", false},                        // 音楽
      {"q", "\xE5\xBA\x83\xE5\xA0\xB4\xE3\x81\xA7 Quiet", true},      // 広場で Quiet
      {"\xE5\xA0\xB4", "\xE5\xBA\x83\xE5\xA0\xB4\xE3\x81\xA7", true},  // 場 in 広場で
      {"\xE5\xBA\x83\xE5\xA0\xB4", "\xE5\xBA\x83\xE5\xA0\xB4", true},
      {"\xE9\x9F\xB3", "\xE9\x9F\xB3\xE6\xA5\xBD", true},             // 音 in 音楽
      {"\xE6\xA5\xBD", "\xE9\x9F\xB3\xE6\xA5\xBD", true},             // 楽 in 音楽
      // Mixed scripts: no match across the border of two weights (ロ's weight ends with the
      // byte that begins ψ's, and ů's begins with the one that ends it).
      {"\xCF\x88", "\xE3\x83\x92\xE3\x83\xAD\xC5\xAF\xC5\xBE" "ek \xC5\x82\xC3\xB3" "d\xC5\xBA", false},
      {"uzek", "\xE3\x83\x92\xE3\x83\xAD\xC5\xAF\xC5\xBE" "ek \xC5\x82\xC3\xB3" "d\xC5\xBA", true},
      {"lodz", "\xE3\x83\x92\xE3\x83\xAD\xC5\xAF\xC5\xBE" "ek \xC5\x82\xC3\xB3" "d\xC5\xBA", true},
      {"\xE3\x83\xAD\xC5\xAF", "\xE3\x83\x92\xE3\x83\xAD\xC5\xAF\xC5\xBE" "ek", true},  // ロů
  };
  for (const auto& c : cases)
    EXPECT_EQ(Unicode::contains_utf_8_diacriticless(c.sub, c.s), c.want) << c.sub << " in " << c.s;
}

TEST(UnicodeKeys, MalformedInputFailsWithItsBytes) {
  struct Case {
    std::string in;
    std::string bytes;  // the message
  };
  const Case cases[] = {
      {"\xFF", "\xFF"},
      {"ok \xFF then", "\xFF"},
      {"\xE2\x82", "\xE2\x82"},                         // cut off by the end
      {"\xE2\x82" "A", "\xE2\x82"},                     // cut off by a letter
      {std::string("\xC0\x80", 2), "\xC0"},             // overlong
      {"\xED\xA0\x80", "\xED"},                         // encoded surrogate
      {"\x80", "\x80"},
      {"\xC3\xA9\xF8\x88\x80\x80\x80", "\xF8"},
  };
  using Key_function = std::function<void(const std::string&)>;
  const Key_function functions[] = {
      [](const std::string& s) { (void)Unicode::sort_key_utf_8(s); },
      [](const std::string& s) { (void)Unicode::search_key_utf_8(s); },
      [](const std::string& s) { (void)Unicode::compare_utf_8("a", s); },
      [](const std::string& s) { (void)Unicode::compare_key_utf_8(Unicode::sort_key_utf_8("a"), s); },
      [](const std::string& s) { (void)Unicode::contains_utf_8_diacriticless(s, "a"); },
      [](const std::string& s) { (void)Unicode::contains_utf_8_diacriticless("a", s); },
      [](const std::string& s) {
        (void)Unicode::Search_key::of_uchar_seq(Unicode::collation_mapping(),
                                                Unicode::Search_key::decode_utf(s));
      },
  };
  for (const auto& c : cases) {
    for (const auto& f : functions) {
      try {
        f(c.in);
        ADD_FAILURE() << "no error for " << Unicode::asciify(c.in);
      } catch (const Unicode::Malformed& e) {
        EXPECT_EQ(std::string(e.what()), c.bytes) << Unicode::asciify(c.in);
        EXPECT_EQ(e.bytes, c.bytes);
      }
    }
  }
}

// Every ASCII character alone and followed by each of `seconds`, and 300 random ASCII texts.
void add_ascii_texts(std::vector<std::string>& texts, std::initializer_list<char> seconds) {
  for (int a = 0; a < 128; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (char b : seconds) texts.push_back(std::string{static_cast<char>(a), b});
  }
  std::mt19937 random(59);
  for (int i = 0; i < 300; ++i) {
    std::string s;
    for (int n = static_cast<int>(random() % 8); n > 0; --n) s += static_cast<char>(random() % 128);
    texts.push_back(s);
  }
}

// compare_key_utf_8 decides from the first weights of an ASCII text: whatever the key and the
// text, it answers what a comparison with the text's whole key answers.
TEST(UnicodeKeys, CompareKeyAgreesWithTheWholeKey) {
  std::vector<std::string> texts = {"", "The Beatles", "AC/DC", "a\tb", "x'y", "--", "10cc", "Ab", "ab",
                                    "AB", "a\x01", "\x01a", "\x7F", "  ", "\u00E9d", "\u00C4pple", "e\u0301",
                                    "\u03C9", "\u65E5\u672C", "stra\u00DFe", "\U0001F600"};
  add_ascii_texts(texts, {'\0', '\x01', ' ', '-', '0', 'A', 'a', 'z', '~', '\x7F'});
  // The keys of one typed character, and of longer texts: a key may end inside any level.
  std::vector<Unicode::Key> keys;
  for (const auto& t : texts) keys.push_back(Unicode::sort_key_utf_8(t));
  keys.push_back(std::string("\0\0", 2));
  keys.push_back(std::string("\xFF\xFF\xFF"));
  for (const auto& t : texts) {
    const Unicode::Key whole = Unicode::sort_key_utf_8(t);
    for (const auto& key : keys) {
      const int c = key.compare(whole);
      ASSERT_EQ(Unicode::compare_key_utf_8(key, t), (c > 0) - (c < 0))
          << Unicode::asciify(key) << " against " << Unicode::asciify(t);
    }
  }
}

// A scan answers an ASCII text from its first byte where that byte decides: it must answer what
// compare_key_utf_8 answers for keys whose first weights equal an ASCII letter's (case, accents,
// ligatures), lie between two of them, beyond them all (CJK, emoji), or end early (an empty key).
TEST(UnicodeKeys, KeyScanAgreesWithCompareKey) {
  std::vector<std::string> texts = {"", " ", "The Beatles", "the beatles", "AC/DC", "a\tb", "\x01a", "\x7F",
                                    "Ae", "AE", "ae", "fi", "Fine", "ss", "SS", "a-b", "ab", "a", "A"};
  add_ascii_texts(texts, {'\0', '\x01', ' ', '-', '0', 'A', 'a', 'e', 'z', '~', '\x7F'});
  std::vector<Unicode::Key> keys = {Unicode::Key(), std::string("\0\0", 2), std::string("\xFF\xFF\xFF")};
  const char* typed[] = {"\u00E9", "\u00C9", "\u00E6", "\u00C6", "\u00DF", "\uFB01", "\u0142", "\u00F8",
                         "\u03C9", "\u0416", "\u65E5", "\u3042", "\uAC00", "\U0001F600", "\u00B7", "\u2013",
                         "ab", "AB", "a\u0301", "\u0301"};
  for (const char* t : typed) keys.push_back(Unicode::sort_key_utf_8(t));
  for (int a = 0; a < 128; ++a) keys.push_back(Unicode::sort_key_utf_8(std::string(1, static_cast<char>(a))));
  for (const auto& key : keys) {
    const Unicode::Key_scan scan(key);
    for (const auto& t : texts)
      ASSERT_EQ(scan.compare_ascii(t), Unicode::compare_key_utf_8(key, t))
          << Unicode::asciify(key) << " against " << Unicode::asciify(t);
  }
}

// A text's keys are made from its code points' own collation elements where no contraction,
// prefix context or reordering of marks joins two of them: texts from scripts and marks where
// those do join must still get the keys of the whole text's collation.
TEST(UnicodeKeys, KeysByCodePointAgreeWithTheWholeText) {
  namespace Search_key = Unicode::Search_key;
  const std::vector<std::string> pool = {
      "a", "L", "l", "z", "4", "-", " ", "\u00B7", "\u0387", "\u00E9", "\u00DF", "\u00E6",
      "\u0142", "\u0151", "\u01C5", "\u0300", "\u0301", "\u0306", "\u0327", "\u0323",
      "\u0344", "\u03C9", "\u03AC", "\u0390", "\u0438", "\u0439", "\u0451", "\u042F",
      "\u0457", "\u05D0", "\u0627", "\u0644", "\u0653", "\u0654", "\u0E40", "\u0E01",
      "\u0E33", "\u0EC0", "\u0E81", "\u0915", "\u094D", "\u0937", "\u093E", "\u0F40",
      "\u0F72", "\u0F71", "\u0F73", "\u0F80", "\u0FB2", "\u0F81", "\uAC00", "\uD7A3",
      "\u1100", "\u1161", "\u11A8", "\u304B", "\u309D", "\u309E", "\u30AB", "\u30FC",
      "\u30FD", "\u65E5", "\u672C", "\u4E1C", "\uFB01", "\u2460", "\uFF76", "\uFFEE",
      "\uFFFD", "\uFDD0", "\U0001F600", "\U0001F44D", "\U0001F3FD", "\u200D", "\uFE0F",
      "\u0378", "\uE000", "\U00020000", "\u1B05", "\u1B35", "\u0DD9", "\u0DCA", "\u0DCF",
      "\u09C7", "\u09BE", "\u0B47", "\u0B3E", "\u0CC6", "\u0CC2", "\u1025", "\u102E",
      "\u0BC6", "\u0BBE", "\u0DDC"};
  std::vector<std::string> texts = {"l\u00B7l", "L\u00B7", "\u0E40\u0E01", "\u30AB\u30FC",
                                    "\u304B\u30FC", "\u304B\u309D", "\u0438\u0306",
                                    "e\u0327\u0301", "e\u0301\u0327", "\u0F71\u0F72"};
  std::mt19937 random(59);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) t += pool[random() % pool.size()];
    texts.push_back(t);
  }
  const auto& mapping = Unicode::collation_mapping();
  auto whole_elements = [&](const std::string& t) {
    return Unicode::collation_elements(
        mapping, Search_key::map_normalize(Unicode::Normalization_form::Nfd, Search_key::decode_utf(t)));
  };
  for (int round = 0; round < 2; ++round)  // the second with every code point's elements kept
    for (const auto& t : texts) {
      ASSERT_EQ(Unicode::search_key_utf_8(t), Search_key::of_collation_elements(whole_elements(t)))
          << Unicode::asciify(t);
      ASSERT_EQ(Unicode::sort_key_utf_8(t), Unicode::Sort_key::of_collation_elements(whole_elements(t)))
          << Unicode::asciify(t);
    }
}

// ---------------------------------------------------------------------------------------------
// Staged search keys

std::vector<char32_t> drain(Unicode::Seq<char32_t> seq) {
  std::vector<char32_t> out;
  while (auto cp = seq()) out.push_back(*cp);
  return out;
}

TEST(UnicodeSearchKey, Decode) {
  namespace Search_key = Unicode::Search_key;
  using Enc = Unicode::Encoding;
  using V = std::vector<char32_t>;
  EXPECT_EQ(drain(Search_key::decode_utf("a\xC3\xA9\xF0\x9F\x8E\xB5")), (V{'a', 0xE9, 0x1F3B5}));
  EXPECT_EQ(drain(Search_key::decode_utf("")), V{});
  EXPECT_EQ(drain(Search_key::decode_utf(std::string("\x00\x41\xD8\x3C\xDF\xB5", 6), Enc::Utf_16be)),
            (V{'A', 0x1F3B5}));
  EXPECT_EQ(drain(Search_key::decode_utf(std::string("\x41\x00\xE9\x00", 4), Enc::Utf_16le)),
            (V{'A', 0xE9}));
  EXPECT_EQ(drain(Search_key::decode_utf("\xE9t\xE9", Enc::Iso_8859_1)), (V{0xE9, 't', 0xE9}));

  // Decoding is lazy: the code points before a malformed sequence come out first.
  auto seq = Search_key::decode_utf("ab\xFF", Enc::Utf_8);
  EXPECT_EQ(seq(), std::optional<char32_t>('a'));
  EXPECT_EQ(seq(), std::optional<char32_t>('b'));
  EXPECT_THROW(seq(), Unicode::Malformed);

  struct Bad {
    std::string in;
    Enc encoding;
    std::string bytes;
  };
  const Bad bad[] = {
      {std::string("\x41\x00\x00", 3), Enc::Utf_16le, std::string("\x00", 1)},  // odd length
      {std::string("\x00\xDC", 2), Enc::Utf_16le, std::string("\x00\xDC", 2)},  // lone trail
      {"\xD8\x3C\x00\x41", Enc::Utf_16be, "\xD8\x3C"},                 // lead without trail
      {"\xD8\x3C", Enc::Utf_16be, "\xD8\x3C"},                         // lead at the end
      {"ok\x80", Enc::Us_ascii, "\x80"},
  };
  for (const auto& b : bad) {
    try {
      drain(Search_key::decode_utf(b.in, b.encoding));
      ADD_FAILURE() << "no error for " << Unicode::asciify(b.in);
    } catch (const Unicode::Malformed& e) {
      EXPECT_EQ(e.bytes, b.bytes) << Unicode::asciify(b.in);
    }
  }
}

TEST(UnicodeSearchKey, Normalize) {
  namespace Search_key = Unicode::Search_key;
  using Form = Unicode::Normalization_form;
  using V = std::vector<char32_t>;
  const auto normalize = [](Form form, V in) {
    auto seq = [in, i = std::size_t{0}]() mutable -> std::optional<char32_t> {
      if (i == in.size()) return std::nullopt;
      return in[i++];
    };
    return drain(Search_key::map_normalize(form, seq));
  };
  // é, then e with a dot below and an acute given out of canonical order, then the ligature fi
  const V in = {0xE9, 'e', 0x301, 0x323, 0xFB01};
  EXPECT_EQ(normalize(Form::Nfd, in), (V{'e', 0x301, 'e', 0x323, 0x301, 0xFB01}));
  EXPECT_EQ(normalize(Form::Nfc, in), (V{0xE9, 0x1EB9, 0x301, 0xFB01}));
  EXPECT_EQ(normalize(Form::Nfkd, in), (V{'e', 0x301, 'e', 0x323, 0x301, 'f', 'i'}));
  EXPECT_EQ(normalize(Form::Nfkc, in), (V{0xE9, 0x1EB9, 0x301, 'f', 'i'}));
  EXPECT_EQ(normalize(Form::Nfd, {}), V{});
  EXPECT_EQ(normalize(Form::Nfc, {0x301, 0x301}), (V{0x301, 0x301}));  // no base letter
  EXPECT_EQ(normalize(Form::Nfc, {0x1100, 0x1161, 0x11A8}), V{0xAC01});  // Hangul jamo compose

  // Lazy: the first segment comes out before the input is read to its malformed end.
  auto seq = Search_key::map_normalize(Form::Nfc, Search_key::decode_utf("xe\xCC\x81 \xFF"));
  EXPECT_EQ(seq(), std::optional<char32_t>('x'));
  EXPECT_EQ(seq(), std::optional<char32_t>(0xE9));
  EXPECT_THROW(drain(seq), Unicode::Malformed);
}

TEST(UnicodeSearchKey, StagesAgreeWithTheDirectKey) {
  namespace Search_key = Unicode::Search_key;
  const auto& mapping = Unicode::collation_mapping();
  const char* texts[] = {"", "Caf\xC3\xA9 del Mar", "cafe\xCC\x81", "A-ha", "\xE4\xB8\x80\xE4\xBA\x8C",
                         "\xEF\xAC\x81" "ne", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "\xF0\x9F\x8E\xB5 x"};
  for (const char* t : texts) {
    const auto want = Unicode::search_key_utf_8(t);
    EXPECT_EQ(Search_key::of_string(mapping, t), want) << t;
    EXPECT_EQ(Search_key::of_uchar_seq(mapping, Search_key::decode_utf(t)), want) << t;
    EXPECT_EQ(Search_key::of_collation_elements(Unicode::collation_elements(
                  mapping, Search_key::map_normalize(Unicode::Normalization_form::Nfd,
                                                     Search_key::decode_utf(t)))),
              want)
        << t;
  }
  // Other encodings give the same key as the UTF-8 text.
  EXPECT_EQ(Search_key::of_string(mapping, std::string("C\0a\0f\0\xE9\0", 8),
                                  Unicode::Encoding::Utf_16le),
            Unicode::search_key_utf_8("Caf\xC3\xA9"));
  EXPECT_EQ(Search_key::of_string(mapping, "Caf\xE9", Unicode::Encoding::Iso_8859_1),
            Unicode::search_key_utf_8("cafe"));
}

// Sort keys of ASCII texts take a shortcut; the staged elements go through the collator with
// the whole text. Every pair of ASCII characters (contractions would show there) and random
// texts with controls, digits and punctuation.
TEST(UnicodeSortKey, AsciiTextsAgreeWithTheCollationElements) {
  namespace Search_key = Unicode::Search_key;
  const auto& mapping = Unicode::collation_mapping();
  auto staged = [&](const std::string& t) {
    return Unicode::Sort_key::of_collation_elements(Unicode::collation_elements(
        mapping, Search_key::map_normalize(Unicode::Normalization_form::Nfd,
                                           Search_key::decode_utf(t))));
  };
  std::vector<std::string> texts = {"", "The Beatles", "AC/DC", "a\tb", "x'y", "--", "10cc"};
  for (int a = 0; a < 128; ++a)
    for (int b = 0; b < 128; ++b)
      texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  std::mt19937 random(24);
  for (int i = 0; i < 300; ++i) {
    std::string s;
    for (int n = static_cast<int>(random() % 12); n > 0; --n)
      s += static_cast<char>(random() % 128);
    texts.push_back(s);
  }
  for (const auto& t : texts) ASSERT_EQ(Unicode::sort_key_utf_8(t), staged(t))
        << Unicode::asciify(t);
}

TEST(UnicodeSearchKey, OfCollationElements) {
  using E = Unicode::Collation_element;
  const std::vector<E> elements = {{0x1234, 5, 5}, {0, 0x88, 5}, {0xFF01, 5, 0x1C}, {0, 0, 0}};
  auto seq = [elements, i = std::size_t{0}]() mutable -> std::optional<E> {
    if (i == elements.size()) return std::nullopt;
    return elements[i++];
  };
  EXPECT_EQ(Unicode::Search_key::of_collation_elements(seq), std::string("\x12\x34\xFF\x01", 4));

  // The mapping yields elements with weights at all three levels for a letter.
  const auto letters = Unicode::collation_elements(Unicode::collation_mapping(),
                                                   Unicode::Search_key::decode_utf("a\xCC\x81"));
  const auto a = letters();
  const auto acute = letters();
  ASSERT_TRUE(a && acute);
  EXPECT_FALSE(letters());
  EXPECT_NE(a->primary, 0);
  EXPECT_NE(a->secondary, 0);
  EXPECT_NE(a->tertiary, 0);
  EXPECT_EQ(acute->primary, 0);
  EXPECT_NE(acute->secondary, 0);
}

// ---------------------------------------------------------------------------------------------
// Agreement with ICU's own root collator on generated texts

class Root_collator {
 public:
  Root_collator() {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);
    // Canonically equivalent texts (accents in either order) are equal only with this on.
    ucol_setAttribute(collator_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  }
  ~Root_collator() { ucol_close(collator_); }
  int compare(const std::string& a, const std::string& b) const {
    UErrorCode status = U_ZERO_ERROR;
    const auto r = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                    static_cast<int32_t>(b.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }

 private:
  UCollator* collator_ = nullptr;
};

std::vector<std::string> generated_texts(std::size_t count, unsigned seed) {
  // Pieces that stress the levels: case pairs, precomposed and decomposed accents, marks out of
  // order, contractions-free scripts, long primaries (Han, emoji), variable characters.
  static const std::vector<std::string> pieces = {
      "a", "A", "b", "B", "e", "E", "o", "O", "s", "S", "z", "Z", "n", "N",
      "\xC3\xA9", "\xC3\x89", "e\xCC\x81", "E\xCC\x81", "\xC3\xA8", "\xC3\xAA",
      "\xC3\xB6", "\xC3\x96", "o\xCC\x88", "\xC3\xB8", "\xC3\x85", "\xE2\x84\xAB",
      "\xC3\xB1", "\xC3\x9F", "\xC5\x93", "\xC5\x92", "\xC3\xA6",
      "e\xCC\xA3\xCC\x81", "e\xCC\x81\xCC\xA3",
      "0", "1", "9", " ", "-", "'", ".", "&", "(", "!", "_", "/",
      "\xCE\xB1", "\xCE\x91", "\xCE\xAC", "\xD0\xB0", "\xD0\x90", "\xD0\xB9",
      "\xD7\x90", "\xD8\xB9", "\xE0\xA4\x95",
      "\xE3\x81\x82", "\xE3\x82\xA2", "\xEA\xB0\x80", "\xE4\xB8\x80", "\xE4\xB8\xAD",
      "\xF0\x9F\x8E\xB5", "\xEF\xBC\xA1", "\xEF\xAC\x81", "\xE2\x80\x8B", "\xC2\xAD",
  };
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(0, 7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    for (std::size_t n = length(random); n > 0; --n) t += pieces[pick(random)];
    texts.push_back(std::move(t));
  }
  return texts;
}

TEST(UnicodeKeys, OrderAgreesWithTheRootCollator) {
  const Root_collator root;
  auto texts = generated_texts(3000, 20261216);
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& t : texts) keyed.emplace_back(Unicode::sort_key_utf_8(t), t);
  std::sort(keyed.begin(), keyed.end());

  // Sorted by our keys, every neighbour pair is in ICU's order (equal keys: equal for ICU).
  int mismatches = 0;
  for (std::size_t i = 0; i + 1 < keyed.size() && mismatches < 10; ++i) {
    const auto& [ka, a] = keyed[i];
    const auto& [kb, b] = keyed[i + 1];
    const int want = root.compare(a, b);
    const int got = ka == kb ? 0 : -1;
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << Unicode::asciify(a) << " vs " << Unicode::asciify(b) << ": ours " << got
                    << ", ICU " << want;
    }
  }
  // And random pairs through compare_utf_8 itself.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, texts.size() - 1);
  for (int n = 0; n < 3000 && mismatches < 10; ++n) {
    const auto& a = texts[pick(random)];
    const auto& b = texts[pick(random)];
    if (Unicode::compare_utf_8(a, b) != root.compare(a, b)) {
      ++mismatches;
      ADD_FAILURE() << Unicode::asciify(a) << " vs " << Unicode::asciify(b);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(UnicodeKeysThreads, KeysFromManyThreadsMatchOneThread) {
  const auto texts = generated_texts(400, 99);
  std::vector<std::string> want;
  for (const auto& t : texts) want.push_back(Unicode::sort_key_utf_8(t) + Unicode::search_key_utf_8(t));

  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const auto& t = texts[(i * (k + 1)) % texts.size()];
          const auto& w = want[(i * (k + 1)) % texts.size()];
          if (Unicode::sort_key_utf_8(t) + Unicode::search_key_utf_8(t) != w) ++failures[k];
        }
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(failures[k], 0) << "thread " << k;
}

}  // namespace
