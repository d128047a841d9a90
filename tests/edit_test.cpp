/*
 * Drives the model of an editable text line through its free functions, checking text, history,
 * undo stacks and selection offsets after each group of calls. Browsing moves entries between
 * `prev` (older, newest first), the shown text and `next` (newer). A change made while browsing
 * first folds these back into `prev`, so the order of calls decides what is stored. Undo entries
 * are snapshots of text, scroll and selection, and offsets count UTF-8 bytes, not characters.
 */
#include "edit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Sel = Edit::selection;

Strings prev(const Edit::edit& e) { return {e.prev.begin(), e.prev.end()}; }
Strings next(const Edit::edit& e) { return {e.next.begin(), e.next.end()}; }

// A field whose history is the given entries, newest first, with an empty line.
Edit::edit with_history(Strings h, int depth = 100) {
  auto e = Edit::make(depth);
  // Filling `prev` directly leaves the undo stack empty, so undo entries seen later come from the
  // test's own calls.
  e.prev.assign(h.begin(), h.end());
  return e;
}

TEST(EditModel, NewField) {
  auto e = Edit::make(100);
  EXPECT_EQ(e.text, "");
  EXPECT_TRUE(Edit::history(e).empty());
  Edit::prev_history(e);
  Edit::pop_undo(e);
  Edit::pop_redo(e);
  EXPECT_EQ(e.text, "");
  EXPECT_TRUE(e.undos.empty() && e.redos.empty() && e.next.empty());
  // Popping an empty stack does nothing, but dropping from one is an error.
  EXPECT_THROW(Edit::drop_undo(e), std::logic_error);
  EXPECT_THROW(Edit::drop_redo(e), std::logic_error);
}

TEST(EditHistory, BrowsingUpAndDown) {
  auto e = with_history({"b", "a"});
  Edit::prev_history(e);
  EXPECT_EQ(e.text, "b");
  EXPECT_EQ(next(e), Strings{""}) << "the marker of the empty line";
  Edit::prev_history(e);
  EXPECT_EQ(e.text, "a");
  Edit::prev_history(e);  // nothing older
  EXPECT_EQ(e.text, "a");
  Edit::next_history(e);
  EXPECT_EQ(e.text, "b");
  Edit::next_history(e);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(prev(e), (Strings{"b", "a"}));
  EXPECT_TRUE(e.next.empty());
  EXPECT_EQ(e.sel, (Sel{0, 0, 0}));
}

TEST(EditHistory, DownStoresTheTypedLine) {
  auto e = with_history({"a"});
  Edit::update(e, "x");
  // With nothing newer to show, going down folds the typed line into the history and leaves an
  // empty line.
  Edit::next_history(e);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(prev(e), (Strings{"x", "a"}));
  Edit::prev_history(e);
  EXPECT_EQ(e.text, "x");
}

TEST(EditHistory, EditingARecalledEntryKeepsIt) {
  auto e = with_history({"b", "a"});
  Edit::prev_history(e);
  // The update folds first: "b" returns to `prev` ahead of "a" and the empty line's marker is
  // discarded. "bd" is stored only when the next set replaces it.
  Edit::update(e, "bd");
  EXPECT_EQ(e.text, "bd");
  EXPECT_EQ(prev(e), (Strings{"b", "a"}));
  EXPECT_TRUE(e.next.empty());
  Edit::set(e, "z");
  EXPECT_EQ(e.text, "z");
  EXPECT_EQ(prev(e), (Strings{"bd", "b", "a"}));
}

TEST(EditHistory, Clear) {
  auto e = with_history({"a"});
  Edit::update(e, "q");
  std::size_t undos = e.undos.size();
  Edit::clear(e);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(prev(e), (Strings{"q", "a"}));
  EXPECT_EQ(e.undos.size(), undos + 1);
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "q");

  // One step back from an empty line: the recalled entry is stored once.
  auto f = with_history({"b", "a"});
  Edit::prev_history(f);
  Edit::clear(f);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(prev(f), (Strings{"b", "a"}));

  auto g = with_history({"b", "a"});
  Edit::update(g, "q");
  // Unlike clear, this discards the typed "q" along with the stored entries.
  Edit::clear_history(g);
  EXPECT_EQ(g.text, "");
  EXPECT_TRUE(Edit::history(g).empty());
}

TEST(EditHistory, WholeHistoryWhileBrowsing) {
  auto e = Edit::make(100);
  // As if browsing had started on an empty line and gone up twice: "d" is the nearest newer entry
  // and "" is the starting line, which the result leaves out.
  e.next = {"d", ""};
  e.text = "b";
  e.prev = {"a"};
  EXPECT_EQ(Edit::history(e), (Strings{"d", "b", "a"}));
  EXPECT_EQ(e.text, "b") << "nothing changes";
  Edit::add_history(e);
  EXPECT_EQ(prev(e), (Strings{"d", "b", "a"}));
  EXPECT_TRUE(e.next.empty());
}

TEST(EditHistory, DepthBoundsHistoryAndUndo) {
  auto e = Edit::make(2);
  for (const char* s : {"x", "y", "z"}) Edit::set(e, s);
  Edit::set(e, "w");  // the third fold that adds a text
  EXPECT_EQ(prev(e), (Strings{"z", "y"}));
  // With depth 2, setting "z" and "w" each cut the stack to two and then push one, so it can stand
  // one above the depth.
  EXPECT_EQ(e.undos.size(), 3u) << "cut to the depth before each push";

  auto none = Edit::make(0);
  Edit::set(none, "x");
  Edit::set(none, "y");
  EXPECT_TRUE(none.prev.empty());
  // Depth 0 is a case of its own: nothing is pushed, not even the one entry beyond the depth.
  EXPECT_TRUE(none.undos.empty());
}

TEST(EditUndo, UndoRedoRestoreTextScrollAndSelection) {
  auto e = Edit::make(100);
  Edit::update(e, "héllo");
  Edit::scroll(e, 5);
  Edit::select(e, Sel{1, 3, 3});
  Edit::update(e, "héllo wörld");
  // "héllo wörld" has 11 characters but 13 bytes, since é and ö take two each. An update puts the
  // whole selection at the end and resets the scroll.
  EXPECT_EQ(e.sel, (Sel{13, 13, 13}));
  EXPECT_EQ(e.scroll, 0);
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "héllo");
  EXPECT_EQ(e.scroll, 5);
  EXPECT_EQ(e.sel, (Sel{1, 3, 3}));
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "");
  Edit::pop_redo(e);
  Edit::pop_redo(e);
  EXPECT_EQ(e.text, "héllo wörld");
  EXPECT_EQ(e.sel, (Sel{13, 13, 13}));
  EXPECT_TRUE(e.redos.empty());

  Edit::pop_undo(e);
  Edit::update(e, "new");
  EXPECT_TRUE(e.redos.empty()) << "a new change empties the redo stack";

  std::size_t undos = e.undos.size();
  Edit::scroll(e, 9);
  // Even with unchanged text, the scroll and selection are reset.
  Edit::update(e, "new");
  EXPECT_EQ(e.undos.size(), undos) << "the same text pushes nothing";
  EXPECT_EQ(e.scroll, 0);
  EXPECT_EQ(e.sel, (Sel{3, 3, 3}));

  Edit::drop_undo(e);
  EXPECT_EQ(e.undos.size(), undos - 1);
  Edit::clear_undo(e);
  EXPECT_TRUE(e.undos.empty());
}

TEST(EditUndo, UndoWhileBrowsingFoldsFirst) {
  auto e = with_history({"b", "a"});
  Edit::update(e, "x");
  Edit::prev_history(e);  // shows b, one undo entry for it
  Edit::pop_undo(e);
  // Undo returns to "x" although folding has just stored it, so "x" is both the shown text and the
  // newest entry.
  EXPECT_EQ(e.text, "x");
  EXPECT_TRUE(e.next.empty()) << "browsing ends; the line it started from joins the history";
  EXPECT_EQ(prev(e), (Strings{"x", "b", "a"}));
  Edit::pop_redo(e);
  EXPECT_EQ(e.text, "b");
}

TEST(EditOffsets, Shift) {
  struct Case {
    int x, at, delta, want;
  };
  // An offset at or after the edit point moves by delta, but a removal stops it at that point: for
  // x 2, at 1, delta -2, the sum 0 is raised to 1.
  const Case cases[] = {{1, 2, 5, 1}, {2, 2, 5, 7}, {4, 2, 2, 6}, {2, 1, -2, 1}, {4, 1, -2, 2}, {0, 0, -3, 0}};
  for (const auto& c : cases) EXPECT_EQ(Edit::shift(c.x, c.at, c.delta), c.want) << c.x << " " << c.at << " " << c.delta;
}

TEST(EditOffsets, InsertAndRemoveShiftTheOffsets) {
  auto e = Edit::make(100);
  Edit::update(e, "abcd");
  Edit::select(e, Sel{1, 2, 4});
  Edit::insert(e, 2, "XY");
  EXPECT_EQ(e.text, "abXYcd");
  EXPECT_EQ(e.sel, (Sel{1, 4, 6}));
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "abcd");
  EXPECT_EQ(e.sel, (Sel{1, 2, 4}));
  Edit::remove(e, 1, 2);
  EXPECT_EQ(e.text, "ad");
  // Removing "bc" takes 1 and 2 to the cut at 1, and 4 to 2.
  EXPECT_EQ(e.sel, (Sel{1, 1, 2}));
}

TEST(EditOffsets, MultiByteText) {
  // "añ€𝄞z": a(1) ñ(2) €(3) 𝄞(4) z(1); boundaries 0 1 3 6 10 11.
  auto e = Edit::make(100);
  Edit::set(e, "añ€𝄞z");
  EXPECT_EQ(e.sel, (Sel{11, 11, 11}));
  Edit::move_begin(e);
  EXPECT_EQ(e.sel, (Sel{0, 0, 0}));
  Edit::select(e, Sel{3, 6, 10});
  Edit::remove(e, 3, 3);  // the euro sign
  EXPECT_EQ(e.text, "añ𝄞z");
  // The removed bytes are 3 to 5, so 6 falls back to 3 and 10 becomes 7.
  EXPECT_EQ(e.sel, (Sel{3, 3, 7}));
  Edit::insert(e, 1, "ü");
  EXPECT_EQ(e.text, "aüñ𝄞z");
  EXPECT_EQ(e.sel, (Sel{5, 5, 9}));
  Edit::move_end(e);
  EXPECT_EQ(e.sel, (Sel{10, 10, 10}));

  const std::string before = e.text;
  struct Bad {
    int at, n;
  };
  // The text is now 10 bytes with boundaries 0 1 3 5 9 10: 2 splits ü, and -1 and 11 lie outside.
  for (const Bad& b : {Bad{2, 0}, Bad{-1, 0}, Bad{11, 0}}) EXPECT_THROW(Edit::insert(e, b.at, "x"), std::invalid_argument) << b.at;
  // Both ends of the removed range must be boundaries: {1, 1} ends inside ü, {2, 2} starts inside
  // it, and {5, 2} ends inside the four-byte character.
  for (const Bad& b : {Bad{1, 1}, Bad{2, 2}, Bad{5, 2}, Bad{10, 3}, Bad{0, -1}})
    EXPECT_THROW(Edit::remove(e, b.at, b.n), std::invalid_argument) << b.at << " " << b.n;
  EXPECT_EQ(e.text, before) << "refused edits change nothing";

  // The first undo reverts the "ü" insertion, which shows that the refused edits pushed no
  // entries.
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "añ𝄞z");
  Edit::pop_undo(e);
  EXPECT_EQ(e.text, "añ€𝄞z");
  EXPECT_EQ(e.sel, (Sel{3, 6, 10}));
}

TEST(EditModel, FlagsAndOffsets) {
  auto e = Edit::make(10);
  Edit::focus(e);
  EXPECT_TRUE(e.focus);
  Edit::defocus(e);
  EXPECT_FALSE(e.focus);
  Edit::scroll(e, -7);
  EXPECT_EQ(e.scroll, -7);
  Edit::select(e, std::nullopt);
  Edit::insert(e, 0, "ab");
  EXPECT_FALSE(e.sel) << "no offsets to shift";
  // An insert keeps the scroll, where an update would reset it to 0.
  EXPECT_EQ(Edit::make_undo(e), (Edit::undo{"ab", -7, std::nullopt}));
}

}  // namespace
