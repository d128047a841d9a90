/*
 * Tests the list model of table.hpp: cursor, scrolling, selection, invariant check, edits and
 * undo. Most tests start from fill(), where an entry's value is its starting index, so the entries
 * after an edit show where each one went. State copies the undoable fields, which lets a test
 * compare the table before an edit with the table after pop_undo(), and the edited table with the
 * one after pop_redo(). The last test mixes random operations, checks the invariants and index
 * maps as it goes, and finally undoes everything back to the start.
 */
#include "table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Tab = Table::table<int>;
using Table::IntSet;
using Table::range;

// Entries 0 .. n-1: each value is its starting index, so moves are easy to read.
void fill(Tab& t, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  // set() puts the cursor on entry 0 when there was none and pushes no snapshot, so a new table is
  // still without undo steps after this.
  Table::set(t, v);
}

// The fields that an undo snapshot covers.
struct State {
  std::vector<int> entries;
  std::optional<int> pos;
  int vscroll;
  std::optional<range> sel_range;
  IntSet selected;
  bool operator==(const State&) const = default;
};

// Horizontal scroll, focus, the dirty flag and the cache are left out, so these comparisons say
// nothing about them.
State state(const Tab& t) { return {t.entries, t.pos, t.vscroll, t.sel_range, t.selected}; }

// GoogleTest finds this function by argument-dependent lookup and uses it to print a State in a
// failed comparison.
void PrintTo(const State& s, std::ostream* os) {
  *os << "entries";
  for (int e : s.entries) *os << " " << e;
  *os << "; pos " << (s.pos ? std::to_string(*s.pos) : "none") << "; vscroll " << s.vscroll << "; range ";
  if (s.sel_range) *os << s.sel_range->first << "," << s.sel_range->second;
  else *os << "none";
  *os << "; selected";
  for (int i : s.selected) *os << " " << i;
}

std::vector<std::string> lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// ---------------------------------------------------------------------------------------------

TEST(TableModel, NewTableIsEmptyDirtyAndOk) {
  auto t = Table::make<int>(nullptr, 0);
  EXPECT_EQ(Table::length(t), 0);
  EXPECT_FALSE(t.pos);
  // A table starts dirty, which is why later tests call clean() before they check whether a call
  // sets the flag.
  EXPECT_TRUE(t.dirty);
  EXPECT_FALSE(t.focus);
  EXPECT_EQ(t.vscroll, 0);
  EXPECT_FALSE(Table::has_selection(t));
  EXPECT_TRUE(Table::ok("t", t).empty());
}

TEST(TableModel, FlagsAndCache) {
  Tab t;
  Table::clean(t);
  Table::focus(t);
  Table::cache(t, std::make_shared<int>(7));
  EXPECT_TRUE(t.focus);
  EXPECT_FALSE(t.dirty);  // neither focus nor storing the cache marks it dirty
  // The cache is held without its type, so the cast has to name the type that was stored.
  EXPECT_EQ(*std::static_pointer_cast<int>(t.cache), 7);
  Table::uncache(t);
  EXPECT_FALSE(t.cache);
  EXPECT_TRUE(t.dirty);
  Table::defocus(t);
  EXPECT_FALSE(t.focus);
}

TEST(TableModel, Cursor) {
  Tab t;
  Table::set_pos(t, 3);
  EXPECT_FALSE(t.pos) << "an empty table has no cursor";
  EXPECT_FALSE(Table::current_opt(t));
  EXPECT_THROW(Table::current(t), std::logic_error);

  fill(t, 3);
  Table::set_pos(t, std::nullopt);
  // A table with entries has a cursor, so asking for none puts it on the first entry.
  EXPECT_EQ(t.pos, 0);
  Table::set_pos(t, 2);
  EXPECT_EQ(Table::current(t), 2);
  EXPECT_EQ(Table::current_opt(t), 2);
  Table::clean(t);
  Table::set_pos(t, 7);  // stored unchecked; the invariant check reports it
  EXPECT_TRUE(t.dirty);
  EXPECT_EQ(t.pos, 7);
  EXPECT_EQ(Table::ok("playlist", t), lines({"playlist position in range"}));
  // A cursor past the end throws from both accessors. With no cursor at all, current_opt() answers
  // nothing and only current() throws.
  EXPECT_THROW(Table::current_opt(t), std::out_of_range);
  EXPECT_THROW(Table::current(t), std::out_of_range);
}

TEST(TableScroll, SetVscrollClamps) {
  struct Case {
    int len, v, cols, page, want;
  };
  // The limit counts whole rows: 10 entries in 4 columns make 3 rows and a page of 8 shows 2, so
  // scrolling stops one row down, at entry 4. In one column, 25 entries with a page of 10 stop at
  // 15. A value below the limit is kept even when it is not the start of a row, as 3 is with 4
  // columns.
  const Case cases[] = {
      {25, 50, 1, 10, 15}, {5, 50, 1, 10, 0},  {10, 3, 4, 8, 3}, {10, 9, 4, 8, 4},
      {10, -5, 1, 4, 0},   {0, 3, 1, 4, 0},    {20, 9, 1, 10, 9}, {21, 30, 1, 10, 11},
      {10, 30, 1, 0, 9},   {10, 30, 4, 0, 9},  // a view shorter than a row still leaves an entry in view
  };
  for (const auto& c : cases) {
    Tab t;
    fill(t, c.len);
    Table::set_vscroll(t, c.v, c.cols, c.page);
    EXPECT_EQ(t.vscroll, c.want) << c.len << " " << c.v << " " << c.cols << " " << c.page;
    EXPECT_TRUE(Table::ok("t", t).empty());
  }
}

TEST(TableScroll, SetVscrollErrorsAndDirty) {
  Tab t;
  fill(t, 10);
  // A page of 8 is not a whole number of rows of 3, which is refused; zero columns get an error
  // type of their own.
  EXPECT_THROW(Table::set_vscroll(t, 3, 3, 8), std::logic_error);
  EXPECT_THROW(Table::set_vscroll(t, 3, 0, 8), std::domain_error);
  EXPECT_THROW(Table::adjust_vscroll(t, 3, 0, 8), std::domain_error);
  Table::set_vscroll(t, 2, 1, 4);
  Table::clean(t);
  Table::set_vscroll(t, 2, 1, 4);
  EXPECT_FALSE(t.dirty) << "an unchanged value leaves the table clean";
  Table::set_vscroll(t, 3, 1, 4);
  EXPECT_TRUE(t.dirty);
}

TEST(TableScroll, AdjustVscrollKeepsEntryVisible) {
  struct Case {
    int vscroll, i, want;
  };
  // With a page of 20, a visible entry leaves the view alone: from 20 the last visible one is 39.
  // Any other entry is brought near the middle, at i − 9: entry 40 gives 31 and entry 10 gives 1.
  // The result is then clamped, so entry 99 gives 80 and not 90.
  const Case cases[] = {{0, 40, 31}, {30, 40, 30}, {20, 39, 20}, {20, 40, 31}, {50, 10, 1}, {0, 0, 0}, {0, 99, 80}};
  for (const auto& c : cases) {
    Tab t;
    fill(t, 100);
    t.vscroll = c.vscroll;
    Table::adjust_vscroll(t, c.i, 1, 20);
    EXPECT_EQ(t.vscroll, c.want) << c.vscroll << " " << c.i;
  }
  Tab t;
  fill(t, 10);
  t.vscroll = 9;  // visible entry, but the view is clamped again
  Table::adjust_vscroll(t, 9, 1, 4);
  // The last full page of 4 among 10 entries starts at 10 − 4 = 6.
  EXPECT_EQ(t.vscroll, 6);
}

TEST(TableScroll, Hscroll) {
  Tab t;
  Table::clean(t);
  // The negative value is clamped to 0, which is the present value, so the table stays clean.
  Table::set_hscroll(t, -5);
  EXPECT_EQ(t.hscroll, 0);
  EXPECT_FALSE(t.dirty);
  Table::set_hscroll(t, 12);
  EXPECT_EQ(t.hscroll, 12);
  EXPECT_TRUE(t.dirty);
}

TEST(TableSelection, RangesKeepTheirEnds) {
  Tab t;
  fill(t, 8);
  // The marks are the same whichever end comes first, but the range keeps the order given, with
  // the primary end first.
  Table::select(t, 5, 2);
  EXPECT_EQ(t.selected, (IntSet{2, 3, 4, 5}));
  EXPECT_EQ(t.sel_range, range(5, 2));
  EXPECT_EQ(Table::num_selected(t), 4);
  EXPECT_EQ(Table::first_selected(t), 2);
  EXPECT_EQ(Table::last_selected(t), 5);
  EXPECT_TRUE(Table::is_selected(t, 3));
  EXPECT_FALSE(Table::is_selected(t, 6));
  EXPECT_EQ(Table::selected(t), (std::vector<int>{2, 3, 4, 5}));

  // Deselecting clears the marks and still records its own ends as the range, so a range can exist
  // with no marks at all.
  Table::deselect(t, 2, 5);
  EXPECT_TRUE(t.selected.empty());
  EXPECT_EQ(t.sel_range, range(2, 5));
  EXPECT_TRUE(Table::has_selection(t)) << "the range, not the set, tells";
  // These two answer nothing once the marks are gone, although the range remains.
  EXPECT_FALSE(Table::first_selected(t));
  EXPECT_FALSE(Table::max_sel_range(t));

  Table::clean(t);
  // Clearing a leftover range alone counts as a change and marks the table dirty.
  Table::deselect_all(t);
  EXPECT_FALSE(Table::has_selection(t));
  EXPECT_TRUE(t.dirty);
  Table::clean(t);
  Table::deselect_all(t);
  EXPECT_FALSE(t.dirty) << "nothing to clear";
}

TEST(TableSelection, SelectAllAndInvert) {
  Tab t;
  Table::select_all(t);
  Table::select_invert(t);
  EXPECT_FALSE(Table::has_selection(t)) << "an empty table never changes";

  fill(t, 4);
  Table::select(t, 1, 2);
  Table::select_invert(t);
  EXPECT_EQ(t.selected, (IntSet{0, 3}));
  // After inverting, the range runs from the first mark to the last, even across the unmarked 1
  // and 2.
  EXPECT_EQ(t.sel_range, range(0, 3));

  Table::select_all(t);
  EXPECT_EQ(t.selected, (IntSet{0, 1, 2, 3}));
  EXPECT_EQ(t.sel_range, range(0, 3));
  // Set by hand to a value that select_all() would not produce, so that a rewritten range would
  // show.
  t.sel_range = range{2, 1};
  Table::clean(t);
  Table::select_all(t);
  EXPECT_EQ(t.sel_range, range(2, 1)) << "all selected already: untouched";
  EXPECT_FALSE(t.dirty);

  // Inverting a full selection leaves neither marks nor a range.
  Table::select_invert(t);
  EXPECT_TRUE(t.selected.empty());
  EXPECT_FALSE(t.sel_range);
}

TEST(TableSelection, SavedSetsAreValues) {
  Tab t;
  fill(t, 5);
  Table::select(t, 1, 2);
  IntSet kept = t.selected;
  // select() adds to the marks already there, giving {1, 2, 4}; the copy taken above must not
  // follow.
  Table::select(t, 4, 4);
  EXPECT_EQ(kept, (IntSet{1, 2}));
  Table::clean(t);
  Table::reset_selected(t, kept);
  EXPECT_EQ(t.selected, kept);
  EXPECT_EQ(t.sel_range, range(4, 4)) << "reset leaves the range";
  EXPECT_TRUE(t.dirty);
}

TEST(TableSelection, SaveAndRestoreByKey) {
  Table::table<std::string> t;
  Table::set(t, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  Table::select(t, 4, 4);
  Table::select(t, 9, 9);
  Table::select(t, 2, 2);
  auto saved = Table::save_selection(t);
  // The saved entries come in index order (2, 4, 9), not in the order of selecting, and saving
  // also clears the selection.
  EXPECT_EQ(saved, (std::vector<std::string>{"c", "e", "j"}));
  EXPECT_FALSE(Table::has_selection(t));

  // The entries are replaced; "c" is gone, "e" and "j" stand elsewhere.
  Table::set(t, {"x", "j", "y", "e", "z"});
  auto key = [](const std::string& s) { return s; };
  Table::restore_selection(t, saved, key);
  EXPECT_EQ(t.selected, (IntSet{1, 3}));
  // The range covers the single entry 3 and does not span both matches.
  EXPECT_EQ(t.sel_range, range(3, 3));

  Table::clean(t);
  // An empty saved list does nothing at all, whereas the list without a match further down still
  // marks the table dirty.
  Table::restore_selection(t, std::vector<std::string>{}, key);
  EXPECT_FALSE(t.dirty);
  EXPECT_EQ(t.selected, (IntSet{1, 3}));

  Table::restore_selection(t, std::vector<std::string>{"nope"}, key);
  EXPECT_TRUE(t.dirty);
  EXPECT_EQ(t.sel_range, range(3, 3)) << "no match: the range stays";
}

TEST(TableCheck, ReportsEachBrokenInvariant) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since none of the lambdas below captures anything.
    void (*breakit)(Tab&);
    std::vector<std::string> want;
  };
  // The tables have 5 entries, so 5 is the first index past the end and -1 the first before the
  // start. Every case starts from a valid table with 1 and 2 selected, and the messages carry the
  // name given to ok().
  const Case cases[] = {
      {"intact", [](Tab&) {}, {}},
      {"no cursor", [](Tab& t) { t.pos.reset(); }, lines({"x position in range"})},
      {"cursor past end", [](Tab& t) { t.pos = 5; }, lines({"x position in range"})},
      {"negative cursor", [](Tab& t) { t.pos = -1; }, lines({"x position in range"})},
      {"vscroll at length", [](Tab& t) { t.vscroll = 5; }, lines({"x vertical scroll position in range"})},
      {"negative vscroll", [](Tab& t) { t.vscroll = -1; }, lines({"x vertical scroll position in range"})},
      {"negative hscroll", [](Tab& t) { t.hscroll = -1; }, lines({"x horizontal scroll position in range"})},
      {"selected past end", [](Tab& t) { t.selected.insert(5); },
       lines({"x selections in range"})},
      {"set without range", [](Tab& t) { t.sel_range.reset(); },
       lines({"x selection range when selection"})},
      {"primary out", [](Tab& t) { t.sel_range->first = 5; }, lines({"x primary selection position in range"})},
      {"secondary out", [](Tab& t) { t.sel_range->second = -1; },
       lines({"x secondary selection position in range"})},
      {"several, in order",
       [](Tab& t) {
         // Three assignments give four messages, because both ends of the range are out. The
         // messages have to come in the order in which ok() makes its checks.
         t.pos = 9;
         t.hscroll = -2;
         t.sel_range = range{-1, 7};
       },
       lines({"x position in range", "x horizontal scroll position in range",
              "x primary selection position in range", "x secondary selection position in range"})},
  };
  for (const auto& c : cases) {
    Tab t;
    fill(t, 5);
    Table::select(t, 1, 2);
    c.breakit(t);
    EXPECT_EQ(Table::ok("x", t), c.want) << c.what;
  }
  Tab empty;
  // An empty table must have no cursor, so even 0 is out of range.
  empty.pos = 0;
  EXPECT_EQ(Table::ok("t", empty), lines({"t position in range"}));
  EXPECT_EQ(Table::check("n", "m", false), lines({"n m"}));
  EXPECT_TRUE(Table::check("n", "m", true).empty());
  // An absent value passes without a call to the predicate.
  EXPECT_TRUE(Table::opt_forall([](int i) { return i > 0; }, std::optional<int>{}));
  EXPECT_FALSE(Table::opt_forall([](int i) { return i > 0; }, std::optional<int>{0}));
}

// ---------------------------------------------------------------------------------------------
// Edits

TEST(TableEdits, SetReplacesWithoutUndo) {
  Tab t(nullptr, 10);
  fill(t, 20);
  t.vscroll = 8;
  Table::select(t, 1, 3);
  Table::set(t, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  // The view moves up from 8 to 6 although index 8 still exists among the 10 new entries.
  EXPECT_EQ(t.vscroll, 6);
  EXPECT_FALSE(Table::has_selection(t));
  EXPECT_TRUE(t.selected.empty());
  EXPECT_TRUE(t.undos.empty());

  Tab e;
  Table::clean(e);
  // Replacing nothing with nothing is no change, so the table stays clean.
  Table::set(e, {});
  EXPECT_FALSE(e.dirty);
  Table::set(e, {1, 2});
  EXPECT_EQ(e.pos, 0);
  Table::set(e, {});
  EXPECT_FALSE(e.pos);
  EXPECT_TRUE(Table::ok("e", e).empty());
}

TEST(TableEdits, Insert) {
  Tab t(nullptr, 10);
  fill(t, 3);
  t.pos = 2;
  Table::select(t, 0, 0);
  Table::select(t, 2, 2);
  State before = state(t);
  // Two entries go in before index 1, so what stood at 1 or later moves by 2: the cursor, the mark
  // and the range at 2 all go to 4, while the mark at 0 stays.
  Table::insert(t, 1, {10, 11});
  EXPECT_EQ(t.entries, (std::vector<int>{0, 10, 11, 1, 2}));
  EXPECT_EQ(t.pos, 4);
  EXPECT_EQ(t.selected, (IntSet{0, 4}));
  EXPECT_EQ(t.sel_range, range(4, 4));
  State after = state(t);
  Table::pop_undo(t);
  EXPECT_EQ(state(t), before);
  Table::pop_redo(t);
  EXPECT_EQ(state(t), after);

  // Positions 0 to the length are valid, the length meaning the end. The table now has 5 entries,
  // so 6 is the first one refused.
  EXPECT_THROW(Table::insert(t, 6, {1}), std::logic_error);
  EXPECT_THROW(Table::insert(t, -1, {1}), std::logic_error);
  EXPECT_EQ(state(t), after) << "a refused insert changes nothing";
  std::size_t undos = t.undos.size();
  Table::insert(t, 0, {});
  EXPECT_EQ(t.undos.size(), undos) << "nothing inserted, nothing pushed";

  Tab e(nullptr, 10);
  Table::insert(e, 0, {7, 8});
  // The first entries of an empty table bring a cursor with them, and the undo below takes it away
  // again.
  EXPECT_EQ(e.pos, 0);
  EXPECT_TRUE(Table::ok("e", e).empty());
  Table::pop_undo(e);
  EXPECT_EQ(Table::length(e), 0);
  EXPECT_FALSE(e.pos);
}

TEST(TableEdits, RemoveAll) {
  Tab t(nullptr, 10);
  fill(t, 4);
  t.pos = 2;
  t.vscroll = 1;
  Table::select(t, 1, 3);
  State before = state(t);
  Table::remove_all(t);
  EXPECT_EQ(Table::length(t), 0);
  EXPECT_FALSE(t.pos);
  EXPECT_FALSE(Table::has_selection(t));
  EXPECT_EQ(t.vscroll, 0);
  EXPECT_TRUE(Table::ok("t", t).empty());
  Table::pop_undo(t);
  EXPECT_EQ(state(t), before);
  // The undo above emptied the stack, so the single snapshot counted below comes from the first of
  // these two calls.
  Table::remove_all(t);
  Table::remove_all(t);  // empty: no second snapshot
  EXPECT_EQ(t.undos.size(), 1u);
}

TEST(TableEdits, RemoveIf) {
  struct Case {
    std::vector<int> remove;
    int pos;
    std::vector<int> entries;
    std::optional<int> want_pos;
    // For each old index its new one, or -1 for a removed entry.
    std::vector<int> map;
  };
  // A cursor on a removed entry goes to the next kept one: with 1 and 2 removed it lands on entry
  // 3, now at index 1. When none follows, it goes to the last kept entry, and to nothing when the
  // table is emptied.
  const Case cases[] = {
      {{1, 2}, 1, {0, 3}, 1, {0, -1, -1, 1}},
      {{2, 3}, 3, {0, 1}, 1, {0, 1, -1, -1}},
      {{0, 1, 2, 3}, 2, {}, std::nullopt, {-1, -1, -1, -1}},
      {{0}, 0, {1, 2, 3}, 0, {-1, 0, 1, 2}},
      {{0, 2}, 3, {1, 3}, 1, {-1, 0, -1, 1}},
  };
  for (const auto& c : cases) {
    Tab t(nullptr, 10);
    fill(t, 4);
    t.pos = c.pos;
    State before = state(t);
    // The last argument has to equal the number of indices that the predicate accepts.
    auto map = Table::remove_if([&](int i) { return std::find(c.remove.begin(), c.remove.end(), i) != c.remove.end(); },
                                t, static_cast<int>(c.remove.size()));
    EXPECT_EQ(t.entries, c.entries);
    EXPECT_EQ(t.pos, c.want_pos);
    EXPECT_EQ(map, c.map);
    EXPECT_TRUE(Table::ok("t", t).empty());
    Table::pop_undo(t);
    EXPECT_EQ(state(t), before);
  }
}

TEST(TableEdits, RemoveIfMovesSelectionAndScroll) {
  Tab t(nullptr, 10);
  fill(t, 8);
  t.vscroll = 6;
  Table::select(t, 1, 1);
  Table::select(t, 3, 6);  // {1, 3, 4, 5, 6}
  auto map = Table::remove_if([](int i) { return i % 2 == 0; }, t, 4);
  EXPECT_EQ(t.entries, (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(map, (std::vector<int>{-1, 0, -1, 1, -1, 2, -1, 3}));
  EXPECT_EQ(t.selected, (IntSet{0, 1, 2})) << "kept entries keep their marks";
  // The range is rebuilt from the first and last remaining marks: the old range was (3, 6), and
  // entry 3 alone would have given 1 as its first end.
  EXPECT_EQ(t.sel_range, range(0, 2));
  // Scroll position 6 is past the four entries left, so it becomes the last index.
  EXPECT_EQ(t.vscroll, 3);
  EXPECT_TRUE(Table::ok("t", t).empty());
}

TEST(TableEdits, RemoveIfRefusesAWrongCount) {
  Tab t(nullptr, 10);
  fill(t, 4);
  Table::select(t, 1, 2);
  State before = state(t);
  int calls = 0;
  // A count of zero returns at once, without asking the predicate.
  EXPECT_TRUE(Table::remove_if([&](int) { ++calls; return true; }, t, 0).empty());
  EXPECT_EQ(calls, 0);
  // The predicate accepts three indices against a count of 2, and on the next line one against 2.
  // Both have to be noticed before the table is touched or a snapshot pushed.
  EXPECT_THROW(Table::remove_if([](int i) { return i < 3; }, t, 2), std::out_of_range);
  EXPECT_THROW(Table::remove_if([](int i) { return i < 1; }, t, 2), std::logic_error);
  EXPECT_THROW(Table::remove_if([](int i) -> bool { if (i == 2) throw std::runtime_error("p"); return true; }, t, 4),
               std::runtime_error);
  EXPECT_EQ(state(t), before) << "a failed removal changes nothing";
  EXPECT_TRUE(t.undos.empty());

  std::vector<int> order;
  Table::remove_if([&](int i) { order.push_back(i); return i == 3; }, t, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << "pred runs once per index, in order";
}

TEST(TableEdits, MoveSelected) {
  struct Case {
    int delta;
    std::vector<int> entries;
    IntSet selected;
    std::vector<int> map;
  };
  // Entries 1 and 2 are selected and move as a block until one reaches an edge: +5 acts as +1
  // because 2 can only go to 3, and -3 acts as -1 because 1 can only go to 0. The entry passed
  // over takes the place left free: with +1, entry 3 goes to index 1.
  const Case cases[] = {
      {+1, {0, 3, 1, 2}, {2, 3}, {0, 2, 3, 1}},
      {+5, {0, 3, 1, 2}, {2, 3}, {0, 2, 3, 1}},
      {-3, {1, 2, 0, 3}, {0, 1}, {2, 0, 1, 3}},
      {-1, {1, 2, 0, 3}, {0, 1}, {2, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    Tab t(nullptr, 10);
    fill(t, 4);
    t.pos = 2;
    Table::select(t, 1, 2);
    State before = state(t);
    auto map = Table::move_selected(t, c.delta);
    EXPECT_EQ(t.entries, c.entries) << c.delta;
    EXPECT_EQ(t.selected, c.selected) << c.delta;
    EXPECT_EQ(map, c.map) << c.delta;
    EXPECT_EQ(t.entries[static_cast<std::size_t>(*t.pos)], 2) << "the cursor follows its entry";
    EXPECT_EQ(t.sel_range, range(map[1], map[2])) << "the range ends follow their entries";
    EXPECT_TRUE(Table::ok("t", t).empty());
    State after = state(t);
    Table::pop_undo(t);
    EXPECT_EQ(state(t), before);
    Table::pop_redo(t);
    EXPECT_EQ(state(t), after);
  }
}

TEST(TableEdits, MoveSelectedScattered) {
  Tab t(nullptr, 10);
  fill(t, 7);
  Table::select(t, 0, 0);
  Table::select(t, 3, 3);
  Table::select(t, 5, 5);
  auto map = Table::move_selected(t, 1);
  // The gaps between the marks are kept, so each selected entry changes places with its next
  // neighbour: 0 with 1, 3 with 4 and 5 with 6.
  EXPECT_EQ(t.entries, (std::vector<int>{1, 0, 2, 4, 3, 6, 5}));
  EXPECT_EQ(map, (std::vector<int>{1, 0, 2, 4, 3, 6, 5}));
  EXPECT_EQ(t.selected, (IntSet{1, 4, 6}));
  map = Table::move_selected(t, -2);  // clamped to -1 by the entry at 1
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.selected, (IntSet{0, 3, 5}));
  // Moving back makes the same three exchanges, so the map is the same as before.
  EXPECT_EQ(map, (std::vector<int>{1, 0, 2, 4, 3, 6, 5}));
}

TEST(TableEdits, MoveSelectedNothingToDo) {
  Tab t(nullptr, 10);
  fill(t, 4);
  EXPECT_TRUE(Table::move_selected(t, 1).empty()) << "nothing selected";
  Table::select(t, 0, 1);
  EXPECT_TRUE(Table::move_selected(t, 0).empty());
  EXPECT_TRUE(t.undos.empty());

  Table::clean(t);
  auto map = Table::move_selected(t, -1);  // clamped to 0: a snapshot, but no move
  EXPECT_EQ(map, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(t.dirty);
  EXPECT_EQ(t.undos.size(), 1u);
  // A snapshot whose entries equal the present ones is dropped, which removes the step left by a
  // move that changed nothing.
  Table::clean_undo(t);
  EXPECT_TRUE(t.undos.empty());

  t.selected.insert(9);  // broken selection: refused before anything moves
  EXPECT_THROW(Table::move_selected(t, 1), std::out_of_range);
  EXPECT_THROW(Table::reverse_selected(t), std::out_of_range);
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(t.undos.empty());
}

TEST(TableEdits, ReverseSelected) {
  Tab t(nullptr, 10);
  fill(t, 8);
  t.pos = 1;
  Table::select(t, 1, 1);
  Table::select(t, 4, 4);
  Table::select(t, 6, 6);
  State before = state(t);
  auto map = Table::reverse_selected(t);
  // Only the marked places take part: entries 1 and 6 change places, 4 is the middle one and
  // stays, and the unmarked entries do not move.
  EXPECT_EQ(t.entries, (std::vector<int>{0, 6, 2, 3, 4, 5, 1, 7}));
  EXPECT_EQ(map, (std::vector<int>{0, 6, 2, 3, 4, 5, 1, 7}));
  EXPECT_EQ(t.selected, (IntSet{1, 4, 6}));
  // Unlike move_selected(), which takes the cursor along with its entry, this leaves it at index
  // 1, where entry 6 now stands.
  EXPECT_EQ(t.pos, 1) << "the cursor stays at its index";
  Table::pop_undo(t);
  EXPECT_EQ(state(t), before);

  Table::deselect_all(t);
  Table::select(t, 2, 2);
  // One selected entry has nothing to change places with, so the map comes back empty.
  EXPECT_TRUE(Table::reverse_selected(t).empty());
  Table::select(t, 3, 3);
  EXPECT_EQ(Table::reverse_selected(t), (std::vector<int>{0, 1, 3, 2, 4, 5, 6, 7}));
}

TEST(TableEdits, ReverseAll) {
  Tab t(nullptr, 10);
  fill(t, 5);
  t.pos = 1;
  t.vscroll = 2;
  Table::select(t, 0, 0);
  State before = state(t);
  Table::reverse_all(t);
  EXPECT_EQ(t.entries, (std::vector<int>{4, 3, 2, 1, 0}));
  // In a table of 5, index i becomes 4 − i for marks and range ends, while the cursor and the
  // scroll position stay where they are.
  EXPECT_EQ(t.selected, (IntSet{4}));
  EXPECT_EQ(t.sel_range, range(4, 4));
  EXPECT_EQ(t.pos, 1);
  EXPECT_EQ(t.vscroll, 2);
  Table::pop_undo(t);
  EXPECT_EQ(state(t), before);

  Table::select(t, 3, 1);  // {0, 1, 2, 3}, range (3, 1)
  Table::reverse_all(t);
  EXPECT_EQ(t.selected, (IntSet{1, 2, 3, 4}));
  // Each end is mapped on its own, 3 to 1 and 1 to 3, so the primary end stays first.
  EXPECT_EQ(t.sel_range, range(1, 3));

  Tab one(nullptr, 10);
  fill(one, 1);
  Table::reverse_all(one);
  EXPECT_TRUE(one.undos.empty());
}

TEST(TableEdits, MovePos) {
  Tab t;
  fill(t, 5);
  t.pos = 2;
  Table::select(t, 2, 4);  // {2, 3, 4}, range (2, 4)
  Table::move_pos(t, 2, 7, 5);  // the cursor and range end stop at the last index, the mark goes to 7
  EXPECT_EQ(t.pos, 4);
  // The range's first end was at the moved index 2 and follows to 4; the other end was at 4
  // already.
  EXPECT_EQ(t.sel_range, range(4, 4));
  EXPECT_EQ(t.selected, (IntSet{3, 4, 7}));
  Table::move_pos(t, 3, 0, 5);
  // The mark at 3 goes to 0, while the marks at 4 and 7 take no part.
  EXPECT_EQ(t.selected, (IntSet{0, 4, 7}));
  Table::move_pos(t, 1, 0, 5);  // an unmarked index clears the target mark
  EXPECT_EQ(t.selected, (IntSet{4, 7}));
}

// ---------------------------------------------------------------------------------------------
// Undo

TEST(TableUndo, DepthCutBeforePush) {
  Tab t(nullptr, 2);
  // Each insert cuts the stack to 2 snapshots and then pushes its own, so up to 3 are kept. After
  // five inserts they hold the tables of 2, 3 and 4 entries.
  for (int i = 0; i < 5; ++i) Table::insert(t, Table::length(t), {i});
  EXPECT_EQ(t.undos.size(), 3u) << "cut to 2, then pushed";
  Table::pop_undo(t);
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1, 2, 3}));
  Table::pop_undo(t);
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1, 2}));
  Table::pop_undo(t);
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1}));
  Table::clean(t);
  Table::pop_undo(t);
  EXPECT_EQ(t.entries, (std::vector<int>{0, 1}));
  EXPECT_FALSE(t.dirty) << "an empty stack changes nothing";
  // Each of the three undone states has gone to the redo stack; the undo on the empty stack added
  // none.
  EXPECT_EQ(t.redos.size(), 3u);
}

TEST(TableUndo, NewEditEmptiesRedo) {
  Tab t(nullptr, 10);
  fill(t, 3);
  Table::reverse_all(t);
  Table::pop_undo(t);
  EXPECT_EQ(t.redos.size(), 1u);
  // Any new snapshot makes the undone future invalid, so pushing one empties the redo stack.
  Table::push_undo(t);
  EXPECT_TRUE(t.redos.empty());
  EXPECT_THROW(Table::drop_redo(t), std::logic_error);
  Table::drop_undo(t);
  EXPECT_TRUE(t.undos.empty());
  EXPECT_THROW(Table::drop_undo(t), std::logic_error);
}

TEST(TableUndo, NoDepthNoSnapshots) {
  Tab t(nullptr, 0);
  fill(t, 3);
  Table::reverse_all(t);
  Table::push_undo(t);
  // A depth of 0 turns undo off: no snapshot is stored, and the pop below leaves the table
  // reversed.
  EXPECT_TRUE(t.undos.empty());
  Table::pop_undo(t);
  EXPECT_EQ(t.entries, (std::vector<int>{2, 1, 0}));
}

TEST(TableUndo, HookRestoresOutsideState) {
  int shuffle = 0;  // state kept beside the table, as the play list's shuffle order
  int hook_calls = 0;
  Tab t(
      [&] {
        ++hook_calls;
        // The value is copied when the snapshot is taken and restored by the returned function.
        // Capturing only a reference would bring back whatever the variable held later.
        int saved = shuffle;
        return [&shuffle, saved] { shuffle = saved; };
      },
      10);
  fill(t, 3);
  shuffle = 1;
  Table::reverse_all(t);  // snapshot holds shuffle 1
  shuffle = 2;
  EXPECT_EQ(hook_calls, 1);
  // The present state, with shuffle 2, has to be saved for redo before the old one is restored;
  // otherwise the redo below could not bring back 2.
  Table::pop_undo(t);
  EXPECT_EQ(shuffle, 1);
  EXPECT_EQ(hook_calls, 2) << "the state left is snapshotted too";
  Table::pop_redo(t);
  EXPECT_EQ(shuffle, 2);
  EXPECT_EQ(hook_calls, 3);
}

TEST(TableUndo, CleanUndoComparesEntriesOnly) {
  Tab t(nullptr, 10);
  fill(t, 3);
  Table::push_undo(t);
  Table::select(t, 0, 1);
  t.pos = 2;
  Table::clean_undo(t);
  // Only the selection and the cursor changed since the snapshot, which does not count as an edit,
  // so it is dropped. Changing an entry, as below, keeps it.
  EXPECT_TRUE(t.undos.empty());
  Table::push_undo(t);
  t.entries[0] = 9;
  Table::clean_undo(t);
  EXPECT_EQ(t.undos.size(), 1u);
  Table::clear_undo(t);
  EXPECT_TRUE(t.undos.empty());
  Table::clean_undo(t);  // empty stack: nothing
}

TEST(TableUndo, RandomEditsKeepInvariantsAndUndoToStart) {
  // The fixed seed repeats the same sequence from run to run, so a failing step can be found
  // again.
  std::mt19937 rng(20261216);
  auto rand = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<int> outside;  // kept beside the table; the hook saves and restores it
  // The depth is far above the 4000 steps below, so no snapshot is ever cut and the final loop can
  // get back to the start.
  Tab t(
      [&] {
        auto saved = outside;
        return [&outside, saved] { outside = saved; };
      },
      1 << 20);
  fill(t, 6);
  outside = t.entries;
  const State start = state(t);
  // New entries count up from 100, apart from the starting 0 to 5, so no value occurs twice and a
  // wrong index map cannot pass by chance.
  int next = 100;
  int longest = 0, moved = 0;

  for (int step = 0; step < 4000; ++step) {
    State before = state(t);
    std::size_t undos_before = t.undos.size();
    int len = Table::length(t);
    // 0 to 5 are edits of the entries, 6 and 7 undo, 8 redoes, and 9 to 11 change the cursor, the
    // scroll position or the selection.
    int op = rand(0, 11);
    std::vector<int> map;
    switch (op) {
      case 0: {
        std::vector<int> add;
        for (int k = rand(1, 3); k > 0; --k) add.push_back(next++);
        Table::insert(t, rand(0, len), add);
        break;
      }
      case 1: {
        std::vector<char> drop(static_cast<std::size_t>(len));
        int n = 0;
        // Flags about one entry in four and counts the flags in the same step, so n matches what
        // the predicate will accept.
        for (auto& d : drop) n += d = rand(0, 3) == 0;
        map = Table::remove_if([&](int i) { return drop[static_cast<std::size_t>(i)] != 0; }, t, n);
        break;
      }
      case 2: map = Table::move_selected(t, rand(-4, 4)); break;
      case 3: map = Table::reverse_selected(t); break;
      case 4: Table::reverse_all(t); break;
      case 5:
        // Emptying the table is kept rare, so that it has time to grow.
        if (rand(0, 9) == 0) Table::remove_all(t);
        break;
      case 6:
      case 7: Table::pop_undo(t); break;
      case 8: Table::pop_redo(t); break;
      default:
        // Cursor, scroll and selection changes, each made undoable as a caller would.
        if (len == 0) break;
        // The calls below push no snapshot themselves, so one is pushed first; without it an undo
        // would return to a state from before an earlier edit.
        Table::push_undo(t);
        switch (rand(0, 5)) {
          case 0: Table::select(t, rand(0, len - 1), rand(0, len - 1)); break;
          case 1: Table::deselect(t, rand(0, len - 1), rand(0, len - 1)); break;
          case 2: Table::select_invert(t); break;
          case 3: Table::deselect_all(t); break;
          case 4: Table::set_pos(t, rand(0, len - 1)); break;
          default: Table::adjust_vscroll(t, rand(0, len - 1), 1, 4); break;
        }
        break;
    }
    // Only edits update the outside copy by hand. After an undo or a redo the hook alone can have
    // set it right, and that is what the second assertion below checks.
    if (op <= 5) outside = t.entries;
    longest = std::max(longest, Table::length(t));
    if (op == 2 && !map.empty()) ++moved;
    ASSERT_EQ(Table::ok("t", t), std::vector<std::string>{}) << "step " << step << " op " << op;
    ASSERT_EQ(outside, t.entries) << "step " << step << " op " << op;
    if (!map.empty()) {
      ASSERT_EQ(map.size(), before.entries.size());
      for (std::size_t i = 0; i < map.size(); ++i) {
        // A removed entry has no new place to compare.
        if (map[i] < 0) continue;
        ASSERT_EQ(t.entries[static_cast<std::size_t>(map[i])], before.entries[i]) << "step " << step;
        ASSERT_EQ(t.selected.contains(map[i]), before.selected.contains(static_cast<int>(i)))
            << "step " << step << ": a kept entry keeps its mark";
      }
    }
    // Some edits do nothing and push no snapshot, so the round trip is tried only when the stack
    // grew. It ends in the state it began with, and the run goes on undisturbed.
    if (op <= 5 && t.undos.size() > undos_before && rand(0, 4) == 0) {
      State after = state(t);
      Table::pop_undo(t);
      ASSERT_EQ(state(t), before) << "step " << step;
      Table::pop_redo(t);
      ASSERT_EQ(state(t), after) << "step " << step;
    }
  }
  // These two guard the test itself: a run in which the table stayed small or little was moved
  // would prove little.
  EXPECT_GT(longest, 12) << "the table grew";
  EXPECT_GT(moved, 100) << "selections were moved";
  // Undoing everything must give a valid table at every step and end with the starting table and
  // the starting outside copy.
  while (!t.undos.empty()) {
    Table::pop_undo(t);
    ASSERT_TRUE(Table::ok("t", t).empty());
  }
  EXPECT_EQ(state(t), start);
  EXPECT_EQ(outside, start.entries);
}

}  // namespace
