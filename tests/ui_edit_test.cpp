/*
 * Feeds scripted keys, typed text and pointer moves to a text field and checks the text,
 * selection, scroll and character code it answers, at some points also the pixels it draws. The
 * driver takes the input first, and the frame run after it hands that input to the field. The
 * caller holds the text, selection and scroll: Field passes them in and stores the answer for the
 * next frame, so each check depends on the steps before it. Rich does this over an Edit record,
 * which adds focus, undo and history.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "edit.hpp"
#include "ui.hpp"
#include "ui_driver.hpp"

namespace {

using Api::modifier;
using selection = Ui::edit_selection;
using Ui_driver::driver;
const Api::window win{};

const Api::key left = Api::key::Arrow(Api::direction::Left);
const Api::key right = Api::key::Arrow(Api::direction::Right);
const Api::key up = Api::key::Arrow(Api::direction::Up);
const Api::key down = Api::key::Arrow(Api::direction::Down);
// Home and End are one kind of key here, told apart by direction: Up goes to the start of the text
// and Down to its end.
const Api::key home = Api::key::End(Api::direction::Up);
const Api::key end = Api::key::End(Api::direction::Down);
const std::vector<modifier> none{}, shift{modifier::Shift}, command{modifier::Command},
    command_shift{modifier::Command, modifier::Shift};

// The field of most tests: 200 × 24 at (20, 40) with 4 units of room above and below the text.
const Ui::area field{-1, 20, 40, 200, 24};
constexpr int pad = 4;
// 24 - 2 * 4 = 16. Widths are measured at this height, so it has to match the size at which
// edit_text draws in the area with this pad; otherwise the computed click positions and pixel
// probes would miss their characters.
constexpr int text_height = 24 - 2 * pad;

// Turns a selection into text so that a failed comparison prints its offsets. A missing selection
// becomes "none", which no real selection can equal, and a plain selection converts to the
// optional by itself.
std::string show(const std::optional<selection>& s) {
  if (!s) return "none";
  return "(" + std::to_string((*s)[0]) + ", " + std::to_string((*s)[1]) + ", " + std::to_string((*s)[2]) + ")";
}

// The caller's side of a field: the values it keeps from frame to frame.
struct Field {
  // Held by reference, so the driver has to be declared before the field and outlive it. Several
  // fields may use one driver in turn, as the key table does.
  driver& d;
  std::string text;
  // Three byte offsets: the first two bound the fixed part and the third is the cursor, which may
  // lie on either side. {3, 3, 5} selects bytes 3 and 4, {4, 4, 2} selects bytes 2 and 3 with the
  // cursor at the front, and three equal offsets are a bare cursor. Without a value there is no
  // selection.
  std::optional<selection> sel;
  bool focus = true;
  int scroll = 0;
  Ui::area area = field;

  // Runs one frame with the input given to the driver so far, then stores the answer, so that the
  // next step starts from it. The focus is not part of the answer and stays as the test set it.
  Ui::edit_result step() {
    auto r = d.frame([&] {
      Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);  // a plain backdrop for readback
      return Ui::edit_text(d.ui, area, pad, text, scroll, sel, focus);
    });
    text = r.text;
    scroll = r.scroll;
    sel = r.sel;
    return r;
  }

  int width(std::string_view s) { return Api::Draw::text_width(win, Ui::font(d.ui, text_height), text_height, s); }
  // The window x of the middle of the character that starts at byte j.
  int middle_of(int j) {
    // Takes the mean of the widths before and after the character, then shifts it by the field's
    // position and scroll. With widths 10 and 18, x 20 and no scroll the result is 34. j must be a
    // character boundary; at the end of the text both widths are equal and the result is the right
    // edge of the text.
    int next = Ui::find_next_char(text, j);
    auto prefix = [&](int bytes) { return width(text.substr(0, static_cast<std::size_t>(bytes))); };
    return area.x - scroll + (prefix(j) + prefix(next)) / 2;
  }
  // Uses the scroll stored by the last step, and takes effect in the next one.
  void click_char(int j) { d.click(middle_of(j), area.y + area.h / 2); }
};

// ---------------------------------------------------------------------------------------------
// UTF-8 and word steps

TEST(UiEditSteps, CharactersOverWellFormedAndMalformedText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> bounds;  // the walk of find_next_char from 0
  };
  // A byte that belongs to no well-formed character counts as a character of its own, so the two
  // bytes of a cut-off sequence give two steps of 1. Some literals are split in two because a hex
  // escape takes in every hex digit after it: "\x80ab" would be read as one escape.
  const Case cases[] = {
      {"ASCII", "ab", {0, 1, 2}},
      {"2-byte", "\u00E9x", {0, 2, 3}},
      {"3-byte", "\u20AC", {0, 3}},
      {"4-byte", "\U0001F3B5", {0, 4}},
      {"mixed", "a\u20AC\U0001F3B5\u00E9", {0, 1, 4, 8, 10}},
      {"stray continuation bytes first", "\x80\x80" "ab", {0, 1, 2, 3, 4}},
      {"continuation bytes past a character", "\u00E9\x80\x80", {0, 2, 3, 4}},
      {"cut off by the end", "ab\xF0\x9F", {0, 1, 2, 3, 4}},
      {"cut off by ASCII", "\xE2\x82" "a", {0, 1, 2, 3}},
      {"overlong 2-byte", "\xC0\xAF", {0, 1, 2}},
      {"overlong 3-byte", "\xE0\x80\xAF", {0, 1, 2, 3}},
      {"surrogate", "\xED\xA0\x80", {0, 1, 2, 3}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0, 1, 2, 3, 4}},
      {"byte FF", "\xFF", {0, 1}},
      {"Latin-1", "\xE9t\xE9", {0, 1, 2, 3}},
      {"empty", "", {0}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.text.size());
    std::vector<int> walk{0};
    // Records each boundary after 0, the end of the text included. For the empty text the loop
    // does not run and the walk stays {0}.
    for (int i = 0; i < n; i = Ui::find_next_char(c.text, i)) walk.push_back(Ui::find_next_char(c.text, i));
    EXPECT_EQ(walk, c.bounds) << c.name;
    // Every offset up to a boundary steps back to the start of the character it ends or lies in.
    for (std::size_t k = 0; k + 1 < c.bounds.size(); ++k) {
      EXPECT_EQ(Ui::find_prev_char(c.text, Ui::find_next_char(c.text, c.bounds[k])), c.bounds[k]) << c.name;
      // Takes in the offsets inside a character too: in the 4-byte case 1, 2, 3 and 4 all step
      // back to 0. This lets an offset that has landed inside a character return to its start.
      for (int m = c.bounds[k] + 1; m <= c.bounds[k + 1]; ++m)
        EXPECT_EQ(Ui::find_prev_char(c.text, m), c.bounds[k]) << c.name << " from " << m;
    }
    // Never past either end.
    EXPECT_EQ(Ui::find_next_char(c.text, n), n) << c.name;
    // An offset before the text gives its start, not the end of the first character.
    EXPECT_EQ(Ui::find_next_char(c.text, -2), 0) << c.name;
    EXPECT_EQ(Ui::find_prev_char(c.text, 0), 0) << c.name;
    // An offset past the end counts as the end, so the step back still finds the last character.
    EXPECT_EQ(Ui::find_prev_char(c.text, n + 3), Ui::find_prev_char(c.text, n)) << c.name;
  }
}

TEST(UiEditSteps, PrevUndoesNextOnRandomBytes) {
  // A fixed seed gives the same generator output in every run, so a failure can be repeated with
  // the same library.
  std::mt19937 random(27);
  // Bytes of every UTF-8 role: ASCII, continuation bytes, lead bytes of each length, bytes never used.
  const unsigned char alphabet[] = {'a', ' ', 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3,
                                    0xDF, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  // Both bounds are inclusive. The alphabet has one-byte elements, so its sizeof is also its count
  // and the last index is one less. Length 0 is allowed and gives a round without steps.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), size(0, 12);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (std::size_t k = size(random); k > 0; --k) s.push_back(static_cast<char>(alphabet[pick(random)]));
    const int n = static_cast<int>(s.size());
    for (int i = 0; i < n;) {
      int j = Ui::find_next_char(s, i);
      // These have to be ASSERT: if a step did not advance, carrying on would set i to the same
      // offset again and the loop would never end. The upper limit is the longest UTF-8 character,
      // 4 bytes, cut at the end of the text.
      ASSERT_GT(j, i);
      ASSERT_LE(j, std::min(i + 4, n));
      ASSERT_EQ(Ui::find_prev_char(s, j), i) << testing::PrintToString(s) << " at " << i;
      i = j;
    }
  }
}

TEST(UiEditSteps, WordsAreSeparatedBySpaces) {
  struct Case {
    std::string text;
    std::vector<int> next, prev;  // for each offset 0 … length
  };
  // A step forward goes to the start of the next word, past all spaces between, or to the end of
  // the text. In "a  b" offsets 0, 1 and 2 go to 3, and 3 goes to 4. A step back goes to the start
  // of the word before the offset, so 4 goes to 3, but 3, already a word start, goes to 0.
  const Case cases[] = {
      {"hello world foo",
       {6, 6, 6, 6, 6, 6, 12, 12, 12, 12, 12, 12, 15, 15, 15, 15},
       {0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 12, 12, 12}},
      {"a  b", {3, 3, 3, 4, 4}, {0, 0, 0, 0, 3}},
      {"  x", {2, 2, 3, 3}, {0, 0, 0, 2}},
      {"\u00E9 \u00E9", {3, 3, 3, 5, 5, 5}, {0, 0, 0, 0, 3, 3}},  // any other byte is part of a word
      {"", {0}, {0}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i <= static_cast<int>(c.text.size()); ++i) {
      // The checked access throws if a row of the table lists fewer answers than its text has
      // offsets, instead of comparing with stray memory.
      EXPECT_EQ(Ui::find_next_word(c.text, i), c.next.at(static_cast<std::size_t>(i))) << c.text << " " << i;
      EXPECT_EQ(Ui::find_prev_word(c.text, i), c.prev.at(static_cast<std::size_t>(i))) << c.text << " " << i;
    }
    int n = static_cast<int>(c.text.size());
    // Offsets outside the text behave like the nearer end, in both directions.
    EXPECT_EQ(Ui::find_next_word(c.text, n + 4), n);
    EXPECT_EQ(Ui::find_next_word(c.text, -4), c.next.at(0));
    EXPECT_EQ(Ui::find_prev_word(c.text, n + 4), Ui::find_prev_word(c.text, n));
    EXPECT_EQ(Ui::find_prev_word(c.text, -1), 0);
  }
}

TEST(UiEditSteps, PositionIsTheCharacterUnderX) {
  driver d;
  // Mixes characters of one to four bytes with a stray continuation byte, 14 bytes in all, so a
  // result counted in characters instead of bytes would differ.
  const std::string text = "a\u20AC\U0001F3B5 W\u00E9\x80y";
  Api::font font = Ui::font(d.ui, text_height);
  auto width = [&](int bytes) {
    return Api::Draw::text_width(win, font, text_height, text.substr(0, static_cast<std::size_t>(bytes)));
  };
  const int n = static_cast<int>(text.size());
  // Makes sure the text has a real width; with a font that measured nothing, the sweep below would
  // test only a few positions.
  ASSERT_GT(width(n), 40);
  for (int x = -5; x <= width(n) + 5; ++x) {
    // The first character whose right edge lies beyond x, found one by one.
    int want = n;
    // The comparison is strict, so an x exactly on a right edge belongs to the next character: if
    // the first character is 10 wide, x 9 gives offset 0 and x 10 gives the second character. An x
    // left of the text gives 0, and one at or past its full width keeps n.
    for (int j = 0; j < n; j = Ui::find_next_char(text, j)) {
      if (width(Ui::find_next_char(text, j)) > x) {
        want = j;
        break;
      }
    }
    EXPECT_EQ(Ui::find_pos(d.ui, x, text_height, font, text), want) << x;
  }
  EXPECT_EQ(Ui::find_pos(d.ui, 10, text_height, font, ""), 0);
}

// ---------------------------------------------------------------------------------------------
// The keys of a focused field

TEST(UiEditKeys, EachRowOfTheKeyTable) {
  struct Case {
    const char* name;
    std::string text;
    selection sel;
    std::vector<modifier> mods;
    Api::key key;       // None: no key
    std::string typed;  // text input of the frame
    std::string want_text;
    selection want_sel;
    // Stays 0 in a row where the field reports no character. Return and Enter report 10, a typed
    // character its code point.
    char32_t want_code = 0;
    std::optional<std::string> clipboard = {};       // set before ("": no text)
    std::optional<std::string> want_clipboard = {};  // checked after
    bool repeat = false;                             // the key as an auto-repeat
  };
  const Api::key no_key = Api::key::None;
  // Typing, deleting and pasting first remove the selected bytes: "x" over {3, 3, 5} in "abcdef"
  // drops "de", goes in at 3 and leaves the cursor at 4. Plain Left and Right move one character
  // beyond the selection's low or high end, so {2, 2, 4} gives 1 or 5. With Shift only the third
  // offset moves. Return collapses the selection to the cursor, not to its low end: {2, 2, 0}
  // gives 0.
  const Case cases[] = {
      {"typed over a selection", "abcdef", {3, 3, 5}, none, no_key, "x", "abcxf", {4, 4, 4}, U'x'},
      {"typed two-byte", "ab", {2, 2, 2}, none, no_key, "\u00E9", "ab\u00E9", {4, 4, 4}, U'\u00E9'},
      {"typed with Shift", "ab", {0, 0, 0}, shift, no_key, "A", "Aab", {1, 1, 1}, U'A'},
      {"typed control character: reported only", "ab", {1, 1, 1}, none, no_key, "\t", "ab", {1, 1, 1}, U'\t'},
      {"Return", "abc", {0, 0, 2}, none, Api::key::Return, "", "abc", {2, 2, 2}, 10},
      {"Enter", "abc", {2, 2, 0}, none, Api::key::Enter, "", "abc", {0, 0, 0}, 10},
      {"Return repeating", "abc", {0, 0, 2}, none, Api::key::Return, "", "abc", {0, 0, 2}, 0, {}, {}, true},
      {"Shift+Return", "abc", {0, 0, 2}, shift, Api::key::Return, "", "abc", {0, 0, 2}, 0},
      {"Delete a selection", "abcdef", {1, 1, 3}, none, Api::key::Delete, "", "adef", {1, 1, 1}},
      {"Backspace a selection", "abcdef", {4, 4, 2}, none, Api::key::Backspace, "", "abef", {2, 2, 2}},
      {"Delete a character", "a\u00E9b", {1, 1, 1}, none, Api::key::Delete, "", "ab", {1, 1, 1}},
      {"Delete at the end", "ab", {2, 2, 2}, none, Api::key::Delete, "", "ab", {2, 2, 2}},
      {"Backspace a character", "a\u00E9b", {3, 3, 3}, none, Api::key::Backspace, "", "ab", {1, 1, 1}},
      {"Backspace repeating", "abc", {2, 2, 2}, none, Api::key::Backspace, "", "ac", {1, 1, 1}, 0, {}, {}, true},
      {"Backspace at the start", "ab", {0, 0, 0}, none, Api::key::Backspace, "", "ab", {0, 0, 0}},
      {"Left", "a\u00E9b", {3, 3, 3}, none, left, "", "a\u00E9b", {1, 1, 1}},
      {"Left from a selection", "abcdef", {2, 2, 4}, none, left, "", "abcdef", {1, 1, 1}},
      {"Left at the start", "abc", {0, 0, 0}, none, left, "", "abc", {0, 0, 0}},
      {"Right from a selection", "abcdef", {2, 2, 4}, none, right, "", "abcdef", {5, 5, 5}},
      {"Right at the end", "abc", {3, 3, 3}, none, right, "", "abc", {3, 3, 3}},
      {"Home", "abc", {2, 2, 2}, none, home, "", "abc", {0, 0, 0}},
      {"End", "abc", {0, 0, 1}, none, end, "", "abc", {3, 3, 3}},
      {"Shift+Left", "a\u00E9b", {3, 3, 3}, shift, left, "", "a\u00E9b", {3, 3, 1}},
      {"Shift+Left at the start", "ab", {2, 2, 0}, shift, left, "", "ab", {2, 2, 0}},
      {"Shift+Right", "abc", {0, 0, 1}, shift, right, "", "abc", {0, 0, 2}},
      {"Shift+Right at the end", "abc", {0, 0, 3}, shift, right, "", "abc", {0, 0, 3}},
      {"Shift+Home", "abc", {1, 1, 2}, shift, home, "", "abc", {1, 1, 0}},
      {"Shift+End", "abc", {1, 1, 2}, shift, end, "", "abc", {1, 1, 3}},
      {"Command+Left", "hello world foo", {13, 13, 13}, command, left, "", "hello world foo", {12, 12, 12}},
      {"Command+Left at the start", "abc", {0, 0, 0}, command, left, "", "abc", {0, 0, 0}},
      {"Command+Right", "hello world foo", {1, 1, 1}, command, right, "", "hello world foo", {6, 6, 6}},
      {"Command+A", "abc", {1, 1, 1}, command, Api::key::Char('A'), "", "abc", {0, 0, 3}},
      {"Command+N", "abc", {0, 0, 3}, command, Api::key::Char('N'), "", "abc", {3, 3, 3}},
      {"Command+X", "abcdef", {1, 1, 3}, command, Api::key::Char('X'), "", "adef", {1, 1, 1}, 0, "zz", "bc"},
      {"Command+X, nothing selected", "abc", {1, 1, 1}, command, Api::key::Char('X'), "", "abc", {1, 1, 1}, 0, "zz", "zz"},
      {"Command+C", "abcdef", {1, 1, 3}, command, Api::key::Char('C'), "", "abcdef", {1, 1, 3}, 0, "zz", "bc"},
      {"Command+C, nothing selected", "abc", {1, 1, 1}, command, Api::key::Char('C'), "", "abc", {1, 1, 1}, 0, "zz", "zz"},
      {"Command+V over a selection", "abcdef", {1, 1, 3}, command, Api::key::Char('V'), "", "aXYZdef", {4, 4, 4}, 0, "XYZ"},
      {"Command+V unfiltered", "ab", {1, 1, 1}, command, Api::key::Char('V'), "", "a\u00E9\nb", {4, 4, 4}, 0, "\u00E9\n"},
      {"Command+V, no text", "ab", {1, 1, 1}, command, Api::key::Char('V'), "", "ab", {1, 1, 1}, 0, ""},
      {"Command+Shift+Left", "hello world foo", {15, 15, 15}, command_shift, left, "", "hello world foo", {15, 15, 12}},
      {"Command+Shift+Right", "hello world foo", {0, 0, 0}, command_shift, right, "", "hello world foo", {0, 0, 6}},
      {"Command+Shift+Right at the end", "ab", {0, 0, 2}, command_shift, right, "", "ab", {0, 0, 2}},
      {"Alt+Left: anything else", "abc", {2, 2, 2}, {modifier::Alt}, left, "", "abc", {2, 2, 2}},
      {"Shift+A: anything else", "abc", {1, 1, 1}, shift, Api::key::Char('A'), "", "abc", {1, 1, 1}},
      {"no key: clamped to the text", "abc", {9, 7, 9}, none, no_key, "", "abc", {3, 3, 3}},
      {"no key: never inside a character", "\u00E9", {1, 1, 1}, none, no_key, "", "\u00E9", {0, 0, 0}},
  };
  // One driver serves every row, so each row has to leave no key or modifier held for the next.
  driver d;
  for (const auto& c : cases) {
    // The clipboard outlives the row, so rows that depend on it set it first. The "zz" rows tell a
    // copy that wrote nothing from one that wrote an empty text.
    if (c.clipboard) Api::Clipboard::write(win, *c.clipboard);
    d.hold(c.mods);
    if (c.key != Api::key::None) c.repeat ? d.key_repeat(c.key) : d.key_down(c.key);
    d.type(c.typed);
    // A new field for each row takes over no text, selection or scroll from the row before.
    Field f{d, c.text, c.sel};
    Ui::edit_result r = f.step();
    EXPECT_EQ(r.text, c.want_text) << c.name;
    EXPECT_EQ(show(r.sel), show(c.want_sel)) << c.name;
    EXPECT_EQ(r.code, c.want_code) << c.name;
    if (c.want_clipboard) {
      EXPECT_EQ(Api::Clipboard::read(win).value_or(""), *c.want_clipboard) << c.name;
    }
    // The releases are followed by a frame without a field, so that they are used up before the
    // next row gives its input.
    if (c.key != Api::key::None) d.key_up(c.key);
    d.let_go(c.mods);
    d.frame();
  }
}

TEST(UiEditKeys, AllCharactersOfOneEventArriveAsOneEdit) {
  driver d;
  Field f{d, "<>", selection{1, 1, 1}};
  d.type("a\u00E9\U0001F3B5");  // an input method committing three characters at once
  Ui::edit_result r = f.step();
  EXPECT_EQ(r.text, "<a\u00E9\U0001F3B5>");
  // The cursor stood at 1, and the three characters take 1 + 2 + 4 = 7 bytes, which puts it at 8,
  // just before the ">".
  EXPECT_EQ(show(r.sel), show(selection{8, 8, 8}));
  EXPECT_EQ(r.code, U'\U0001F3B5');
  // Control characters among them are dropped; the code is the last inserted character.
  d.type("x\ty\r");
  // Goes on from the cursor left at 8. The event ends in a carriage return, yet the code is that
  // of "y": a control character is reported only when nothing was inserted, as in the tab row of
  // the key table.
  r = f.step();
  EXPECT_EQ(r.text, "<a\u00E9\U0001F3B5xy>");
  EXPECT_EQ(r.code, U'y');
}

TEST(UiEditKeys, TwoByteCharacterInAndOut) {
  driver d;
  Field f{d, "ab", selection{2, 2, 2}};
  d.type("\u00E9");
  EXPECT_EQ(f.step().code, U'\u00E9');
  EXPECT_EQ(show(f.sel), show(selection{4, 4, 4}));
  d.tap(left);
  f.step();
  EXPECT_EQ(show(f.sel), show(selection{2, 2, 2}));
  d.tap(right);
  f.step();
  EXPECT_EQ(show(f.sel), show(selection{4, 4, 4}));
  d.tap(Api::key::Backspace);
  f.step();
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(show(f.sel), show(selection{2, 2, 2}));
}

TEST(UiEditKeys, ShiftRightTwiceThenTyping) {
  driver d;
  Field f{d, "abcdef", selection{3, 3, 3}};
  d.hold(shift);
  d.tap(right);
  f.step();
  d.tap(right);
  f.step();
  // Only the cursor end moved, from 3 to 4 to 5; the fixed end stayed, so the typed "x" replaces
  // "de".
  EXPECT_EQ(show(f.sel), show(selection{3, 3, 5}));
  d.let_go(shift);
  d.type("x");
  f.step();
  EXPECT_EQ(f.text, "abcxf");
  EXPECT_EQ(show(f.sel), show(selection{4, 4, 4}));
}

TEST(UiEditKeys, SelectAllCutAndPasteBack) {
  driver d;
  // A known earlier content, so that the check after the cut proves that the clipboard was
  // written.
  Api::Clipboard::write(win, "old");
  Field f{d, "hello w\u00F6rld", selection{2, 2, 2}};
  d.hold(command);
  d.tap(Api::key::Char('A'));
  f.step();
  d.tap(Api::key::Char('X'));
  f.step();
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(show(f.sel), show(selection{0, 0, 0}));
  EXPECT_EQ(Api::Clipboard::read(win), "hello w\u00F6rld");
  d.tap(Api::key::Char('V'));
  f.step();
  EXPECT_EQ(f.text, "hello w\u00F6rld");
  // The text has 11 characters but 12 bytes, since "ö" takes two, and offsets count bytes.
  EXPECT_EQ(show(f.sel), show(selection{12, 12, 12}));
}

TEST(UiEditKeys, TheScrollFollowsTheCursorAFrameLater) {
  driver d;
  Field f{d, "", std::nullopt};
  f.area = {-1, 20, 40, 100, 24};
  while (f.width(f.text) < 300) f.text += "m";
  const int n = static_cast<int>(f.text.size());
  f.sel = selection{n, n, n};
  const int sp = 1;  // the spacing of the landed text layout
  // Distance of the cursor bar from the start of the text when the cursor is at the end. The text
  // is at least 300 wide in a field of 100, so the bar is visible only if the field scrolls.
  const int bar = f.width(f.text) + sp;
  int bar_x = 0;
  d.frame(
      [&] {
        Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
        auto r = Ui::edit_text(d.ui, f.area, pad, f.text, 0, f.sel, true);
        f.scroll = r.scroll;
      },
      [&] {
        // The scroll passed in was 0, but the frame is already drawn with the scroll it answers,
        // so the bar is looked for with that one. The probe at y + 1 lies in the room above the
        // glyphs, where the text cannot colour it.
        bar_x = f.area.x - f.scroll + bar;
        Api::rgba got = d.pixel(bar_x, f.area.y + 1);
        EXPECT_TRUE(driver::near(got, Api::rgba_of(Ui::text_color(d.ui)))) << driver::show(got);
        EXPECT_TRUE(driver::near(d.pixel(bar_x + 1, f.area.y + 1), Api::rgba_of(Api::Black)));
      });
  // The view moves just far enough to leave the bar and one unit after it inside. With a text 304
  // wide the bar is at 305, the scroll becomes 305 + 1 + 1 - 100 = 207, and the bar shows at 20 -
  // 207 + 305 = 118, two short of the right edge at 120.
  EXPECT_EQ(f.scroll, bar + sp + 1 - 100);
  EXPECT_EQ(bar_x, f.area.x + f.area.w - 2);  // inside the right edge
  d.tap(home);
  const int scrolled = f.scroll;
  EXPECT_EQ(f.step().scroll, scrolled);  // the cursor moved; the view follows next frame
  EXPECT_EQ(show(f.sel), show(selection{0, 0, 0}));
  // For offset 0 the bar lies sp after the start of the text, so a scroll of sp puts it exactly on
  // the field's left edge.
  EXPECT_EQ(f.step().scroll, sp);
}

// ---------------------------------------------------------------------------------------------
// The pointer

// A right click far away, so that the next left click is no double click.
void new_click_series(driver& d) {
  d.move(300, 230);
  d.press(Api::button::Right);
  d.release(Api::button::Right);
  // No field is drawn in these frames, so none answers the right click.
  d.frames(2);
}

TEST(UiEditPointer, ClicksPlaceTheCursor) {
  driver d;
  Field f{d, "hello", std::nullopt, false};
  struct Case {
    int x;  // window x of the click
    int want;
  };
  const int w = f.width("he"), w3 = f.width("hel");
  // A click gives the offset of the character under it, whichever half is hit; it does not round
  // to the nearer gap. The third character spans the widths of "he" to "hel", and both of its ends
  // give 2.
  const Case cases[] = {
      {field.x, 0},               // left of the first character
      {field.x + 150, 5},         // right of the last
      {field.x + w + 1, 2},       // the left half of the third character
      {field.x + w3 - 1, 2},      // its right half still gives the offset before it
  };
  for (const auto& c : cases) {
    d.click(c.x, field.y + 5);
    EXPECT_EQ(show(f.step().sel), show(selection{c.want, c.want, c.want})) << c.x;
    // The press is answered with a selection even though the field was passed as unfocused. A
    // caller that wants to keep it has to set the focus on that answer, or the next frame drops
    // it, as here.
    EXPECT_EQ(f.step().sel, std::nullopt);  // released and unfocused: no selection
    new_click_series(d);
  }
}

TEST(UiEditPointer, AnUnfocusedFieldForgetsItsSelection) {
  driver d;
  Field f{d, "abc", selection{0, 0, 2}, false};
  // Both inputs would change the text of a focused field, so the unchanged "abc" shows that the
  // field ignored them.
  d.type("x");
  d.tap(Api::key::Delete);
  Ui::edit_result r = d.frame(
      [&] {
        Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
        return Ui::edit_text(d.ui, field, pad, f.text, 0, f.sel, false);
      },
      [&] {  // no selection fill, no cursor bar in the room above the text
        for (int x = field.x; x < field.x + 40; ++x)
          EXPECT_TRUE(driver::near(d.pixel(x, field.y + 1), Api::rgba_of(Api::Black))) << x;
      });
  EXPECT_EQ(r, (Ui::edit_result{"abc", 0, std::nullopt, 0}));
}

TEST(UiEditPointer, DoubleClickSelectsAWordWithTheSpacesAfterIt) {
  driver d;
  Field f{d, "hello world foo", std::nullopt};
  struct Case {
    int on;  // byte offset of the clicked character
    selection want;
  };
  // Spaces belong to the word before them: offset 8 lies in "world" and selects 6 to 12, its
  // trailing space included. Offset 5 is the space after "hello" and selects 0 to 6. The last word
  // ends with the text at 15.
  const Case cases[] = {{8, {6, 12, 12}}, {13, {12, 15, 15}}, {5, {0, 6, 6}}};
  for (const auto& c : cases) {
    f.click_char(c.on);
    f.step();
    // The second step gives the click a frame after its release before the next click begins.
    f.step();
    f.click_char(c.on);
    EXPECT_EQ(show(f.step().sel), show(c.want)) << c.on;
    f.step();
  }
}

TEST(UiEditPointer, DragsGrowByCharactersOrAfterADoubleClickByWords) {
  driver d;
  Field f{d, "hello world foo", std::nullopt};
  const int y = field.y + 10;
  // A plain press, then a drag: the cursor follows the pointer.
  d.move(f.middle_of(1), y);
  d.press();
  EXPECT_EQ(show(f.step().sel), show(selection{1, 1, 1}));
  EXPECT_EQ(show(f.step().sel), show(selection{1, 1, 1}));  // held, unmoved
  d.move(f.middle_of(4), y);
  EXPECT_EQ(show(f.step().sel), show(selection{1, 1, 4}));
  d.release();
  f.step();
  // A double click held and dragged: whole words on the side the pointer is on.
  f.click_char(8);
  f.step();
  f.step();
  d.move(f.middle_of(8), y);
  d.press();
  // The double-clicked word, 6 to 12, becomes the fixed part and stays selected through the drag.
  // Over "foo" the cursor goes to that word's end, 15; over "hello" to its start, 0, which selects
  // 0 to 12. Back inside the fixed word it returns to 12.
  EXPECT_EQ(show(f.step().sel), show(selection{6, 12, 12}));
  d.move(f.middle_of(13), y);
  EXPECT_EQ(show(f.step().sel), show(selection{6, 12, 15}));
  d.move(f.middle_of(1), y);
  EXPECT_EQ(show(f.step().sel), show(selection{6, 12, 0}));
  d.move(f.middle_of(9), y);
  EXPECT_EQ(show(f.step().sel), show(selection{6, 12, 12}));
  d.release();
  f.step();
  // A third click selects everything.
  d.move(f.middle_of(8), y);
  d.press();
  d.release();
  // Press and release both reach the field in one frame, and the click still counts as the third.
  EXPECT_EQ(show(f.step().sel), show(selection{0, 0, 15}));
  f.step();
}

TEST(UiEditPointer, ShiftClickExtendsOtherModifiersChangeNothing) {
  driver d;
  Field f{d, "hello world foo", selection{2, 2, 2}};
  d.hold(shift);
  f.click_char(8);
  EXPECT_EQ(show(f.step().sel), show(selection{2, 2, 8}));
  f.step();
  d.let_go(shift);
  d.hold(command);
  // Takes the pointer below the field, whose bottom edge is at 64, for a frame between the two
  // clicks.
  d.move(field.x + 150, 200);
  d.frame();
  f.click_char(13);
  // The Command click on another word moves neither the fixed end nor the cursor.
  EXPECT_EQ(show(f.step().sel), show(selection{2, 2, 8}));
  f.step();
  d.let_go(command);
}

TEST(UiEditPointer, ASelectionIsDrawnFilledWithItsTextInBlack) {
  driver d;
  Field f{d, "hello world", selection{6, 6, 11}};
  // The bounds of the fill, each with one unit of spacing added to the measured widths. The probes
  // lie one or two units to either side of them, so the check does not depend on the exact edge
  // column.
  const int xs = field.x + f.width("hello ") + 1, xe = xs + f.width("world") + 1;
  const Api::rgba lit = Api::rgba_of(Ui::text_color(d.ui)), dark = Api::rgba_of(Api::Black);
  d.frame(
      [&] {
        Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
        Ui::edit_text(d.ui, field, pad, f.text, 0, f.sel, true);
      },
      [&] {
        const int top = field.y + 1;  // above the glyphs
        EXPECT_TRUE(driver::near(d.pixel(xs - 2, top), dark)) << driver::show(d.pixel(xs - 2, top));
        EXPECT_TRUE(driver::near(d.pixel(xs + 1, top), lit)) << driver::show(d.pixel(xs + 1, top));
        EXPECT_TRUE(driver::near(d.pixel(xe - 1, top), lit)) << driver::show(d.pixel(xe - 1, top));
        EXPECT_TRUE(driver::near(d.pixel(xe + 1, top), dark)) << driver::show(d.pixel(xe + 1, top));
        EXPECT_FALSE(Api::Draw::current_clip());  // the field's clip ended with it
      });
}

// ---------------------------------------------------------------------------------------------
// Over an Edit record

struct Rich {
  driver& d;
  // Passed to rich_edit_text and changed in place, so unlike Field nothing has to be copied back
  // after a frame.
  Edit::edit e = Edit::make(10);
  char32_t step() {
    return d.frame([&] {
      Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
      return Ui::rich_edit_text(d.ui, field, pad, e);
    });
  }
};

TEST(UiRichEdit, APressFocusesAndTheFocusStays) {
  driver d;
  Rich r{d};
  r.e.text = "abc";
  r.step();
  EXPECT_FALSE(r.e.focus);
  // Lands right of the short text, so the cursor goes to its end, offset 3. The test never sets
  // the focus itself; the press does.
  d.click(field.x + 150, field.y + 5);
  r.step();
  EXPECT_TRUE(r.e.focus);
  EXPECT_EQ(show(r.e.sel), show(selection{3, 3, 3}));
  r.step();  // released: still focused, still selected
  r.step();
  EXPECT_TRUE(r.e.focus);
  EXPECT_EQ(show(r.e.sel), show(selection{3, 3, 3}));
  EXPECT_TRUE(r.e.undos.empty());  // placing the cursor is no edit
}

TEST(UiRichEdit, UndoOrHistoryWithNothingToRecallChangesNothing) {
  driver d;
  Rich r{d};
  r.e.text = "abc";
  r.e.sel = selection{1, 1, 1};
  r.e.focus = true;
  // Text and selection were set directly and not through Edit::set, so there is neither an undo
  // step nor a history entry to recall.
  const Edit::edit before = r.e;
  d.hold(command);
  d.tap(Api::key::Char('Z'));
  r.step();
  d.let_go(command);
  d.tap(up);
  r.step();
  EXPECT_EQ(r.e.text, before.text);
  EXPECT_EQ(r.e.sel, before.sel);
  EXPECT_TRUE(r.e.undos.empty() && r.e.redos.empty() && r.e.prev.empty() && r.e.next.empty());
}

TEST(UiRichEdit, TypingUndoAndRedo) {
  driver d;
  Rich r{d};
  r.e.focus = true;
  r.e.sel = selection{0, 0, 0};
  d.type("xyz");  // three characters in one event: one edit, one undo step
  EXPECT_EQ(r.step(), U'z');
  EXPECT_EQ(r.e.text, "xyz");
  EXPECT_EQ(r.e.undos.size(), 1u);
  d.type("!");
  r.step();
  EXPECT_EQ(r.e.text, "xyz!");
  EXPECT_EQ(r.e.undos.size(), 2u);

  struct Step {
    std::vector<modifier> mods;
    std::string want;
  };
  // Two undos go back through both edits and a third has nothing left. The combination with Alt
  // must also keep the pending redo, or the last step could not bring back "xyz!".
  const Step steps[] = {
      {command, "xyz"},
      {command, ""},
      {command, ""},  // nothing more to undo
      {command_shift, "xyz"},
      {{modifier::Command, modifier::Alt}, "xyz"},  // other modifiers: neither
      {command_shift, "xyz!"},
  };
  for (const auto& s : steps) {
    d.hold(s.mods);
    d.tap(Api::key::Char('Z'));
    r.step();
    d.let_go(s.mods);
    EXPECT_EQ(r.e.text, s.want) << s.mods.size();
  }
  // The redo restores the cursor together with the text.
  EXPECT_EQ(show(r.e.sel), show(selection{4, 4, 4}));
}

TEST(UiRichEdit, UpAndDownRecallTheHistory) {
  driver d;
  Rich r{d};
  // Setting a new text puts the one before it into the history. Up walks from "" to "second" and
  // "first" and then stays at the oldest; Down walks back to the "" it began with.
  Edit::set(r.e, "first");
  Edit::set(r.e, "second");
  Edit::set(r.e, "");
  Edit::focus(r.e);
  const char* const want[] = {"second", "first", "first", "second", ""};
  const Api::key keys[] = {up, up, up, down, down};
  for (int k = 0; k < 5; ++k) {
    d.hold(k == 1 ? shift : none);  // the arrows work with any modifiers
    d.tap(keys[k]);
    r.step();
    d.let_go(k == 1 ? shift : none);
    EXPECT_EQ(r.e.text, want[k]) << k;
  }
}

TEST(UiRichEdit, FocusBandsOnlyWhileFocused) {
  driver d;
  Rich r{d};
  r.e.text = "a";
  // Draws one frame and returns a pixel from the top edge of the field, 150 units in, well clear
  // of the single letter, so that only the band can colour it.
  auto top = [&] {
    Api::rgba c;
    d.frame(
        [&] {
          Api::Draw::fill(win, 0, 0, 320, 240, Api::Black);
          Ui::rich_edit_text(d.ui, field, pad, r.e);
        },
        [&] { c = d.pixel(field.x + 150, field.y); });
    return c;
  };
  EXPECT_TRUE(driver::near(top(), Api::rgba_of(Api::Black)));
  Edit::focus(r.e);
  Api::rgba lit = top();
  // Asks for a minimum of blue instead of an exact colour, as the band's shade is not fixed here.
  EXPECT_GT(lit.b, 40) << driver::show(lit);
}

// A key acts once: while a focused field is drawn, a plain character binding stays silent, even
// one tested before the field in the frame, and the digit goes into the field alone; a Command
// binding still fires. Without the field the plain binding fires, and two bindings of one key
// fire once a frame.
TEST(UiEditKeys, TheFieldTakesItsKeysAlone) {
  driver d;
  Field f{d, "", selection{0, 0, 0}};
  const Api::key zero = Api::key::Char('0');
  // Presses the key once and counts how often the binding fires in three frames, so a late or
  // repeated firing is counted too. The binding is tested twice a frame, before the field is
  // drawn, and the field's answer is stored so that a digit it takes shows in f.text.
  auto fired = [&](const Ui::key_spec& spec, bool typed) {
    if (typed) d.type("0");
    d.tap(zero);
    int n = 0;
    for (int i = 0; i < 3; ++i)
      d.frame([&] {
        n += Ui::key(d.ui, spec, true);
        n += Ui::key(d.ui, spec, true);
        Ui::edit_result r = Ui::edit_text(d.ui, f.area, pad, f.text, f.scroll, f.sel, f.focus);
        f.text = r.text;
        // Without focus the answer has no selection; a plain cursor at 0 stands in for it.
        f.sel = r.sel.value_or(selection{0, 0, 0});
      });
    return n;
  };
  // The bindings come before the field in a frame, so they can know of it only from an earlier
  // one. This frame shows the focused field before the first key arrives.
  d.frame([&] { Ui::edit_text(d.ui, f.area, pad, f.text, f.scroll, f.sel, f.focus); });
  EXPECT_EQ(fired({{}, zero}, true), 0);
  EXPECT_EQ(f.text, "0");
  d.hold(command);
  EXPECT_EQ(fired({{modifier::Command}, zero}, false), 1);
  d.let_go(command);
  d.frame();
  f.focus = false;
  // A frame without the field in focus, so that its hold on plain keys has ended before the
  // binding is tested again.
  d.frame();
  EXPECT_EQ(fired({{}, zero}, false), 1);
  EXPECT_EQ(f.text, "0");
}

}  // namespace
