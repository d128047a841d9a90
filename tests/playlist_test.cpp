/*
 * Exercises the play queue: its table of entries, the running totals of time, the shuffle order,
 * undo and redo, and the file and state keys it is saved under. Tests build a queue from small
 * track builders, call one or more operations, and then mostly run expect_consistent, which
 * recomputes what the queue keeps incrementally and compares. The fixture gives each test a data
 * folder of its own. Writing happens on a saver thread, so the tests flush the storage before they
 * look at the file.
 */
#include "playlist.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data.hpp"
#include "query.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using Playlist::entry;
using Playlist::total;

// A track whose length counts in the totals: that needs both the status Det and a format with a
// time.
entry known(const std::string& path, double seconds) {
  auto t = Data::make_track(path);
  t->status = Data::status::Det;
  Audio_file::Format::format f;
  f.codec = "MP3";
  f.time = seconds;
  t->set_format(std::make_shared<const Audio_file::Format::format>(f));
  return t;
}

entry unknown(const std::string& path) { return Data::make_track(path); }

entry invalid(const std::string& path) {
  auto t = Data::make_track(path);
  t->status = Data::status::Invalid;
  return t;
}

// Entry i lasts 10 + i seconds, so a sum of seconds reveals which entries were counted. A
// different from gives paths that do not collide with those already queued.
std::vector<entry> tracks_of(int n, int from = 0) {
  std::vector<entry> out;
  for (int i = from; i < from + n; ++i) out.push_back(known("/m/" + std::to_string(i) + ".mp3", 10.0 + i));
  return out;
}

// A queue of n entries, nothing selected, entry 0 current.
void fill(Playlist::playlist& pl, int n) {
  // An insert leaves the new entries selected, hence the deselect that follows. It also records
  // one undo step, which tests that count steps have to include.
  Playlist::insert(pl, 0, tracks_of(n));
  Playlist::deselect_all(pl);
}

std::vector<std::string> paths(const Playlist::playlist& pl) {
  std::vector<std::string> out;
  for (const auto& e : Playlist::tracks(pl)) out.push_back(e->path.str());
  return out;
}

std::string path_of(int i) { return "/m/" + std::to_string(i) + ".mp3"; }

// Everything that must hold after any operation: no invariant message, the shuffle order a
// permutation whose current element is the table's current entry, totals as recomputed.
void expect_consistent(Playlist::playlist& pl, const std::string& where = "") {
  SCOPED_TRACE(where);
  EXPECT_EQ(Playlist::ok(pl), std::vector<std::string>{});
  total all = pl.total, sel = pl.total_selected;
  // The totals are normally updated by adding and subtracting, and here they are summed anew from
  // the entries. For an empty queue the range is 0 to -1, which must give zero.
  auto [fresh_all, fresh_sel] = Playlist::range_total(pl, 0, Playlist::length(pl) - 1);
  EXPECT_EQ(all.unknown, fresh_all.unknown);
  // Repeated additions and subtractions of doubles leave rounding errors, so seconds are compared
  // with a tolerance. The counts of unknown entries are integers and must match exactly.
  EXPECT_NEAR(all.seconds, fresh_all.seconds, 1e-6);
  EXPECT_EQ(sel.unknown, fresh_sel.unknown);
  EXPECT_NEAR(sel.seconds, fresh_sel.seconds, 1e-6);
  if (!pl.shuffle) return;
  // Sorting a copy leaves the real order untouched. In a permutation of 0 to n-1 the sorted
  // element i equals i, so a missing, repeated or out-of-range index shows up.
  std::vector<int> sorted = pl.shuffle->order;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < static_cast<int>(sorted.size()); ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
  if (pl.shuffle->pos) {
    ASSERT_TRUE(pl.table.pos.has_value());
    EXPECT_EQ(pl.shuffle->order[static_cast<std::size_t>(*pl.shuffle->pos)], *pl.table.pos);
  }
}

// Gives each test a fresh temporary folder as its data folder, so a saved queue from one test
// cannot be seen by the next. Storage::init runs after XDG_DATA_HOME has been set to that folder.
class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmpfs when there is one: every edit writes the queue with fsync.
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/vesk_playlist_XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so it needs the mutable
    // buffer, and the folder name is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    Storage::init();
    // With a fixed seed, random choices repeat from run to run.
    Query::seed_random(12345);
  }
  void TearDown() override {
    Storage::flush();  // nothing is left for the saver thread to write into the removed folder
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The saved queue as the saver thread will have written it.
  bool saved() const {
    Storage::flush();
    return Storage::exists(Playlist::file_name);
  }
  std::string saved_text() const {
    // The flush comes before opening the file, as an edit returns before its write is done. Binary
    // mode keeps the bytes as written.
    Storage::flush();
    std::ifstream in(Storage::path(Playlist::file_name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------------------------
// Model, totals and selection

TEST_F(PlaylistTest, NewQueueIsEmptyAndValid) {
  auto pl = Playlist::make();
  EXPECT_EQ(Playlist::length(pl), 0);
  EXPECT_FALSE(pl.shuffle);
  EXPECT_EQ(pl.total, Playlist::zero);
  EXPECT_EQ(pl.total_selected, Playlist::zero);
  EXPECT_FALSE(pl.table.pos);
  EXPECT_TRUE(Playlist::ok(pl).empty());
  EXPECT_EQ(pl.table.undo_depth, 100);
  // An empty queue has no current entry: current throws with this exact message, while current_opt
  // returns an empty value.
  try {
    Playlist::current(pl);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "option is None");
  }
  EXPECT_FALSE(Playlist::current_opt(pl));
}

TEST_F(PlaylistTest, TrackTotal) {
  auto det = known("/a.mp3", 245.3);
  auto zero_time = known("/b.mp3", 0.0);
  auto undet = known("/c.mp3", 12.0);
  undet->status = Data::status::Undet;
  auto predet = known("/d.mp3", 7.5);
  predet->status = Data::status::Predet;
  auto absent = known("/e.mp3", 7.5);
  absent->status = Data::status::Absent;
  auto no_format = Data::make_track("/f.mp3");
  no_format->status = Data::status::Det;
  struct Case {
    const char* name;
    entry track;
    total want;
  };
  // Seconds count only for Det and Predet, and only with a format whose time is not zero.
  // Otherwise the track adds 1 to the unknown count, even when a time is present, as for the 12
  // seconds of the Undet track. A separator adds nothing to either number.
  const Case cases[] = {
      {"det", det, {245.3, 0}},          {"zero time", zero_time, {0.0, 1}},
      {"undet", undet, {0.0, 1}},        {"predet", predet, {7.5, 0}},
      {"absent", absent, {0.0, 1}},      {"no format", no_format, {0.0, 1}},
      {"separator", Data::make_separator(), {0.0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Playlist::track_total(*c.track), c.want) << c.name;
}

TEST_F(PlaylistTest, TotalsArithmeticClampsAtZero) {
  EXPECT_EQ((total{1.5, 2} + total{2.0, 1}), (total{3.5, 3}));
  // Each part is clamped on its own: 1.5 - 2.0 becomes 0.0 while 2 - 1 stays 1.
  EXPECT_EQ((total{1.5, 2} - total{2.0, 1}), (total{0.0, 1}));
  EXPECT_EQ((total{3.0, 0} - total{1.0, 4}), (total{2.0, 0}));
}

TEST_F(PlaylistTest, IncrementalSelectionTotals) {
  auto pl = Playlist::make();
  std::vector<entry> ts = tracks_of(10);
  // Slot 3 has no known time and slot 6 is a separator, so a selection across them tests the two
  // kinds that add no seconds.
  ts[3] = unknown("/u3.mp3");
  ts[6] = Data::make_separator();
  Playlist::insert(pl, 0, ts);
  Playlist::deselect_all(pl);
  EXPECT_EQ(pl.total_selected, Playlist::zero);
  EXPECT_EQ(pl.total.unknown, 1);

  Playlist::select(pl, 2, 5);
  // This covers 4 to 7 and overlaps the earlier 2 to 5. Entries 4 and 5 must not be added twice,
  // so the sum is 12 + 14 + 15 + 17 = 58, with entry 3 as the one unknown.
  Playlist::select(pl, 7, 4);  // reversed ends: the table records (7, 4)
  total stepwise = pl.total_selected;
  EXPECT_EQ(pl.table.sel_range, (Table::range{7, 4}));

  // A single selection over the same span must give the same totals as the two overlapping ones.
  auto other = Playlist::make();
  Playlist::insert(other, 0, ts);
  Playlist::deselect_all(other);
  Playlist::select(other, 2, 7);
  EXPECT_EQ(stepwise, other.total_selected);
  EXPECT_EQ(stepwise.unknown, 1);
  EXPECT_DOUBLE_EQ(stepwise.seconds, 12 + 14 + 15 + 17);

  Playlist::deselect(pl, 3, 3);
  EXPECT_EQ(pl.total_selected.unknown, 0);
  // Entry 5 takes its 15 seconds away, 58 - 15 = 43. Removing entry 3 before it had changed only
  // the unknown count.
  Playlist::deselect(pl, 5, 5);
  EXPECT_DOUBLE_EQ(pl.total_selected.seconds, 12 + 14 + 17);
  expect_consistent(pl);

  Playlist::select_invert(pl);
  expect_consistent(pl, "invert");
  Playlist::select_all(pl);
  EXPECT_EQ(pl.total_selected, pl.total);
  Playlist::deselect_all(pl);
  EXPECT_EQ(pl.total_selected, Playlist::zero);
  expect_consistent(pl, "deselect all");
}

TEST_F(PlaylistTest, InvariantMessages) {
  auto pl = Playlist::make();
  fill(pl, 3);
  // Breaks several rules at once: a negative time, more unknown entries selected than the total
  // has, and an order of two for three entries with a position beyond its end. All the messages
  // must be reported, in this order.
  pl.total = {-1.0, 0};
  pl.total_selected = {0.0, 4};
  pl.shuffle = Playlist::shuffle_state{{0, 1}, 2, 2};
  EXPECT_EQ(Playlist::ok(pl), (std::vector<std::string>{
                                  "playlist total in range",
                                  "playlist selection total in range",
                                  "shuffle list has consistent length",
                                  "shuffle position in range",
                                  "shuffle observation in range",
                              }));
  // The table's own position is checked too, and its message stands before those about totals and
  // shuffling.
  pl.table.pos = 7;
  EXPECT_EQ(Playlist::ok(pl).front(), "playlist position in range");
  pl.table.pos = 0;
  // An order with entries but without a position is not reported as a message: ok throws.
  pl.shuffle = Playlist::shuffle_state{{0, 1, 2}, std::nullopt, 1};
  EXPECT_THROW(Playlist::ok(pl), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

TEST_F(PlaylistTest, UndoOnEmptyStackChangesNothing) {
  auto pl = Playlist::make();
  Playlist::insert(pl, 0, tracks_of(3));
  // Drops the step recorded by the insert, so undo has nothing to go back to. Neither undo nor
  // redo may then touch the entries, the totals or the selection.
  Playlist::table(pl).undos.clear();
  Playlist::select(pl, 1, 1);
  total before = pl.total, before_sel = pl.total_selected;
  Playlist::undo(pl);
  Playlist::redo(pl);
  EXPECT_EQ(Playlist::length(pl), 3);
  EXPECT_EQ(pl.total, before);
  EXPECT_EQ(pl.total_selected, before_sel);
  EXPECT_TRUE(Playlist::is_selected(pl, 1));
}

TEST_F(PlaylistTest, UndoRedoWithoutShuffle) {
  auto pl = Playlist::make();
  fill(pl, 4);
  Playlist::jump(pl, 2);
  Playlist::select(pl, 0, 1);
  // Entries 0 and 1 lie before the current one, so the cursor moves from 2 to 0 to stay on the
  // same track.
  Playlist::remove_selected(pl);
  EXPECT_EQ(paths(pl), (std::vector<std::string>{path_of(2), path_of(3)}));
  EXPECT_EQ(pl.table.pos, 0);
  Playlist::undo(pl);
  EXPECT_EQ(Playlist::length(pl), 4);
  EXPECT_EQ(Playlist::current(pl)->path, path_of(2));
  EXPECT_FALSE(pl.shuffle);
  EXPECT_DOUBLE_EQ(pl.total.seconds, 10 + 11 + 12 + 13);
  // Undo brings back the selection along with the entries, and with it the selection's total, 10 +
  // 11.
  EXPECT_DOUBLE_EQ(pl.total_selected.seconds, 10 + 11);
  expect_consistent(pl, "undo");
  Playlist::redo(pl);
  EXPECT_EQ(Playlist::length(pl), 2);
  EXPECT_DOUBLE_EQ(pl.total.seconds, 12 + 13);
  expect_consistent(pl, "redo");
}

TEST_F(PlaylistTest, UndoWhileShufflingStartsAFreshOrderAtTheCurrentEntry) {
  auto pl = Playlist::make();
  fill(pl, 8);
  Playlist::jump(pl, 5);
  Playlist::shuffle(pl, 5);
  Playlist::select(pl, 6, 7);
  Playlist::remove_selected(pl);
  Playlist::jump(pl, 2);
  // While shuffling is on, undo does not bring back the saved order. It makes a new one that
  // begins with the restored current entry, and that entry alone counts as visited. Redo follows
  // the same rule.
  Playlist::undo(pl);
  ASSERT_TRUE(pl.shuffle);
  EXPECT_EQ(Playlist::length(pl), 8);
  EXPECT_EQ(pl.shuffle->order.front(), *pl.table.pos);
  EXPECT_EQ(pl.shuffle->pos, 0);
  EXPECT_EQ(pl.shuffle->unobserved, 1);
  expect_consistent(pl, "undo");
  Playlist::redo(pl);
  ASSERT_TRUE(pl.shuffle);
  EXPECT_EQ(Playlist::length(pl), 6);
  EXPECT_EQ(pl.shuffle->order.front(), *pl.table.pos);
  expect_consistent(pl, "redo");
}

TEST_F(PlaylistTest, UndoWhileNotShufflingRestoresTheOrderOfTheEdit) {
  auto pl = Playlist::make();
  fill(pl, 6);
  Playlist::shuffle(pl, 0);
  Playlist::skip(pl, 1, false);
  // Copied before the move: the undo step holds the state from before the edit, and that is what
  // must come back.
  Playlist::shuffle_state at_edit = *pl.shuffle;
  std::optional<int> pos_at_edit = pl.table.pos;
  Playlist::select(pl, 0, 0);
  Playlist::move_selected(pl, 2);
  // Turning shuffling off is what makes the next undo restore the saved order with its position
  // and visited count, where a fresh one would be made if shuffling were on.
  Playlist::unshuffle(pl);
  Playlist::undo(pl);
  ASSERT_TRUE(pl.shuffle);
  EXPECT_EQ(*pl.shuffle, at_edit);
  EXPECT_EQ(pl.table.pos, pos_at_edit);
  expect_consistent(pl, "undo");
  // The snapshot taken by the undo itself records shuffling as off.
  Playlist::unshuffle(pl);
  // Shuffling had been switched on again by the undo, and it has to be off here, or redo would
  // build a fresh order and hide what was recorded.
  Playlist::redo(pl);
  EXPECT_FALSE(pl.shuffle);
}

// ---------------------------------------------------------------------------------------------
// Shuffle, skip and jump

TEST_F(PlaylistTest, ShuffleFromAPosition) {
  {
    auto pl = Playlist::make();
    fill(pl, 1);
    Playlist::shuffle(pl, 0);
    // The three fields are the order of table indexes, the position in that order, and how many
    // leading elements have been visited. Starting on the only entry visits it at once, hence 1.
    EXPECT_EQ(*pl.shuffle, (Playlist::shuffle_state{{0}, 0, 1}));
  }
  {
    auto pl = Playlist::make();
    fill(pl, 5);
    Playlist::jump(pl, 3);
    Playlist::shuffle(pl, 3);
    EXPECT_EQ(pl.shuffle->order.front(), 3);
    EXPECT_EQ(pl.shuffle->pos, 0);
    EXPECT_EQ(pl.shuffle->unobserved, 1);
    EXPECT_EQ(pl.table.pos, 3);
    expect_consistent(pl);
  }
  {
    // Without a start the first entry is random, and becomes current.
    std::set<int> firsts;
    // Forty queues of five entries should not all begin with the same entry; a single distinct
    // first would mean the start is not random.
    for (int k = 0; k < 40; ++k) {
      auto pl = Playlist::make();
      fill(pl, 5);
      Playlist::shuffle(pl, std::nullopt);
      EXPECT_EQ(pl.table.pos, pl.shuffle->order.front());
      EXPECT_EQ(pl.shuffle->unobserved, 1);
      firsts.insert(pl.shuffle->order.front());
      expect_consistent(pl);
    }
    EXPECT_GT(firsts.size(), 1u);
  }
  {
    auto pl = Playlist::make();
    Playlist::shuffle(pl, std::nullopt);
    // Shuffling an empty queue is allowed: it is on, but with no order, no position and nothing
    // visited.
    EXPECT_EQ(*pl.shuffle, (Playlist::shuffle_state{{}, std::nullopt, 0}));
    EXPECT_TRUE(Playlist::ok(pl).empty());
    Playlist::unshuffle(pl);
    EXPECT_FALSE(pl.shuffle);
  }
}

TEST_F(PlaylistTest, Skip) {
  struct Case {
    const char* name;
    int n;
    std::optional<Playlist::shuffle_state> shuffle;
    int start;  // the table's position before
    int delta;
    bool repeat;
    bool moved;
    int want_pos;                         // the table's position after
    std::optional<int> want_shuffle_pos;  // when shuffling
    int want_unobserved;
  };
  // Positions run through this order. Two ahead from position 1 is position 3, where the order
  // holds entry 1, and the visited count grows from 2 to 4. Going back two from position 3 reaches
  // position 1 and entry 0, and the visited count stays 4.
  const std::vector<int> order{2, 0, 4, 1, 3};
  const Case cases[] = {
      {"end of order, no repeat", 5, Playlist::shuffle_state{order, 4, 5}, 3, 1, false, false, 3, 4, 5},
      {"end of order, repeat", 5, Playlist::shuffle_state{order, 4, 5}, 3, 1, true, true, 2, 0, 5},
      {"back from first, repeat", 5, Playlist::shuffle_state{order, 0, 1}, 2, -1, true, true, 3, 4, 5},
      {"back from first, no repeat", 5, Playlist::shuffle_state{order, 0, 1}, 2, -1, false, false, 2, 0, 1},
      {"two ahead", 5, Playlist::shuffle_state{order, 1, 2}, 0, 2, false, true, 1, 3, 4},
      {"back through visited", 5, Playlist::shuffle_state{order, 3, 4}, 1, -2, false, true, 0, 1, 4},
      {"plain back from first, repeat", 5, std::nullopt, 0, -1, true, true, 4, std::nullopt, 0},
      {"plain back from first", 5, std::nullopt, 0, -1, false, false, 0, std::nullopt, 0},
      {"plain next", 5, std::nullopt, 1, 1, false, true, 2, std::nullopt, 0},
      {"plain past end, repeat", 5, std::nullopt, 4, 1, true, true, 0, std::nullopt, 0},
      {"plain past end", 5, std::nullopt, 4, 1, false, false, 4, std::nullopt, 0},
      {"plain wrap by many", 5, std::nullopt, 1, -13, true, true, 3, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pl = Playlist::make();
    fill(pl, c.n);
    // The state is set directly, so start must equal the element of the order at the shuffle
    // position, or the consistency check at the end would fail.
    pl.table.pos = c.start;
    pl.shuffle = c.shuffle;
    // The return value tells whether the queue moved. Without repeat, a step over either end is
    // refused and leaves the position alone; with repeat it wraps, so 1 - 13 = -12 becomes 3 in a
    // queue of five.
    EXPECT_EQ(Playlist::skip(pl, c.delta, c.repeat), c.moved);
    EXPECT_EQ(pl.table.pos, c.want_pos);
    if (c.shuffle) {
      EXPECT_EQ(pl.shuffle->pos, c.want_shuffle_pos);
      EXPECT_EQ(pl.shuffle->unobserved, c.want_unobserved);
      EXPECT_EQ(pl.shuffle->order, order);
    }
    expect_consistent(pl);
  }
  auto empty = Playlist::make();
  // With no entries there is nothing to wrap around, so even repeat returns false, shuffling or
  // not.
  EXPECT_FALSE(Playlist::skip(empty, 1, true));
  Playlist::shuffle(empty, std::nullopt);
  EXPECT_FALSE(Playlist::skip(empty, -1, true));
  // In C++ -1 % 5 is -1, which would be no valid index. modulo must return a value from 0 to 4
  // here.
  EXPECT_EQ(Playlist::modulo(-1, 5), 4);
  EXPECT_EQ(Playlist::modulo(-10, 5), 0);
  EXPECT_EQ(Playlist::modulo(7, 5), 2);
}

TEST_F(PlaylistTest, Jump) {
  auto pl = Playlist::make();
  fill(pl, 5);
  pl.table.pos = 2;
  pl.shuffle = Playlist::shuffle_state{{2, 0, 4, 1, 3}, 2, 3};
  // Entry 0 is at index 1 of the order, inside the three visited ones, so only the position
  // changes and the order stays.
  Playlist::jump(pl, 0);  // visited
  EXPECT_EQ(*pl.shuffle, (Playlist::shuffle_state{{2, 0, 4, 1, 3}, 1, 3}));
  EXPECT_EQ(pl.table.pos, 0);
  // Entry 3 is at index 4, beyond the visited part. It changes places with entry 1 at index 3, the
  // first one not visited, and the visited count becomes 4.
  Playlist::jump(pl, 3);  // not yet visited: becomes the latest visited
  EXPECT_EQ(*pl.shuffle, (Playlist::shuffle_state{{2, 0, 4, 3, 1}, 3, 4}));
  EXPECT_EQ(pl.table.pos, 3);
  expect_consistent(pl);
  Playlist::unshuffle(pl);
  Playlist::jump(pl, 4);
  EXPECT_EQ(pl.table.pos, 4);
  // An index outside the table is refused, here one past the last entry and a negative one.
  EXPECT_THROW(Playlist::jump(pl, 5), std::out_of_range);
  EXPECT_THROW(Playlist::jump(pl, -1), std::out_of_range);
  std::vector<int> a{1, 2};
  EXPECT_THROW(Playlist::swap(a, 0, 2), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Edits

TEST_F(PlaylistTest, InsertPlacesSelectsAndCounts) {
  auto pl = Playlist::make();
  fill(pl, 4);
  Playlist::jump(pl, 1);
  Playlist::select(pl, 0, 0);
  std::vector<entry> three{known("/x.mp3", 1.0), unknown("/y.mp3"), known("/z.mp3", 2.0)};
  // Position 10 lies beyond the four entries, so the new ones are appended at 4. They replace the
  // earlier selection of entry 0, and the selection's total counts them alone: 3 seconds and one
  // unknown.
  Playlist::insert(pl, 10, three);
  EXPECT_EQ(Playlist::length(pl), 7);
  EXPECT_EQ(Playlist::tracks(pl)[4]->path, "/x.mp3");
  EXPECT_EQ(pl.table.selected, (Table::IntSet{4, 5, 6}));
  EXPECT_EQ(pl.total_selected, (total{3.0, 1}));
  EXPECT_EQ(pl.table.pos, 1);
  expect_consistent(pl, "append");

  // Before the current entry: the cursor follows its entry.
  Playlist::insert(pl, 0, {known("/w.mp3", 1.0)});
  EXPECT_EQ(pl.table.pos, 2);
  EXPECT_EQ(Playlist::current(pl)->path, path_of(1));
  EXPECT_TRUE(saved());
  expect_consistent(pl, "front");
}

TEST_F(PlaylistTest, InsertWhileShuffling) {
  auto pl = Playlist::make();
  Playlist::shuffle(pl, std::nullopt);
  // The first entries put into an empty shuffled queue must also start the order, with the table's
  // current entry in front and visited.
  Playlist::insert(pl, 0, tracks_of(6));
  EXPECT_EQ(pl.table.pos, 0);
  EXPECT_EQ(pl.shuffle->pos, 0);
  EXPECT_EQ(pl.shuffle->unobserved, 1);
  // The order starts with the entry the table made current.
  EXPECT_EQ(pl.shuffle->order.front(), 0);
  expect_consistent(pl, "into empty");

  Playlist::jump(pl, 3);
  // The jump and the skip extend the visited part to three elements, so there is something to
  // compare after the insert.
  Playlist::skip(pl, 1, false);
  std::vector<int> before = pl.shuffle->order;
  int visited = pl.shuffle->unobserved;
  int current = *pl.table.pos;
  Playlist::insert(pl, 2, tracks_of(2, 100));
  // Two entries go in at index 2, so indexes from 2 upwards move up by 2 and lower ones stay.
  EXPECT_EQ(*pl.table.pos, current >= 2 ? current + 2 : current);
  // The visited part keeps its elements, renumbered.
  for (int k = 0; k < visited; ++k) {
    int x = before[static_cast<std::size_t>(k)];
    EXPECT_EQ(pl.shuffle->order[static_cast<std::size_t>(k)], x >= 2 ? x + 2 : x);
  }
  expect_consistent(pl, "in the middle");
}

TEST_F(PlaylistTest, RemoveAll) {
  auto pl = Playlist::make();
  // Clearing an empty queue does nothing: no file is written and no undo step is recorded.
  Playlist::remove_all(pl);
  EXPECT_FALSE(saved());
  EXPECT_TRUE(pl.table.undos.empty());
  fill(pl, 3);
  Playlist::shuffle(pl, 1);
  Playlist::select(pl, 0, 1);
  Playlist::remove_all(pl);
  EXPECT_EQ(Playlist::length(pl), 0);
  EXPECT_EQ(pl.total, Playlist::zero);
  EXPECT_EQ(pl.total_selected, Playlist::zero);
  // Shuffling stays on after clearing, with an empty order, and is not switched off.
  EXPECT_EQ(*pl.shuffle, (Playlist::shuffle_state{}));
  expect_consistent(pl);
  Playlist::undo(pl);
  EXPECT_EQ(Playlist::length(pl), 3);
  expect_consistent(pl, "undo");
}

TEST_F(PlaylistTest, RemovalsWhileShuffling) {
  // The wanted orders use the numbering after removal. In the first case, taking entry 1 out of 3
  // 1 5 0 2 4 leaves 3 5 0 2 4, which renumbers to 2 4 0 1 3. The current position then falls on
  // old entry 5, the next one kept. If nothing is kept after the current element, the last kept
  // one becomes current. The visited count drops by the removed visited elements, but always
  // includes the new current entry.
  struct Case {
    const char* name;
    Playlist::shuffle_state before;
    std::vector<int> remove;
    Playlist::shuffle_state want;
  };
  // Six entries; the table's position is order[pos] before and after.
  const Case cases[] = {
      {"current removed: next kept element of the order", {{3, 1, 5, 0, 2, 4}, 1, 2}, {1}, {{2, 4, 0, 1, 3}, 1, 2}},
      {"current and following removed", {{3, 1, 5, 0, 2, 4}, 1, 3}, {1, 5}, {{2, 0, 1, 3}, 1, 2}},
      {"tail of the order with current", {{3, 1, 5, 0, 2, 4}, 4, 5}, {2, 4}, {{2, 1, 3, 0}, 3, 4}},
      {"visited part ends on a removed element", {{3, 1, 5, 0, 2, 4}, 0, 3}, {5}, {{3, 1, 0, 2, 4}, 0, 2}},
      {"before the current entry", {{3, 1, 5, 0, 2, 4}, 2, 4}, {0, 3}, {{0, 3, 1, 2}, 1, 2}},
      {"everything", {{3, 1, 5, 0, 2, 4}, 2, 4}, {0, 1, 2, 3, 4, 5}, {{}, std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pl = Playlist::make();
    fill(pl, 6);
    pl.shuffle = c.before;
    // Starts the table on the entry that the order names as current, as the two must agree before
    // the edit.
    pl.table.pos = c.before.order[static_cast<std::size_t>(*c.before.pos)];
    for (int i : c.remove) Playlist::select(pl, i, i);
    Playlist::remove_selected(pl);
    EXPECT_EQ(*pl.shuffle, c.want);
    EXPECT_EQ(Playlist::num_selected(pl), 0);
    expect_consistent(pl);
  }
}

TEST_F(PlaylistTest, TheFourRemovals) {
  struct Case {
    const char* name;
    std::vector<std::string> queue;  // "!" marks an invalid entry, "-" a separator
    std::vector<int> select;
    void (*edit)(Playlist::playlist&);
    std::vector<std::string> want;
  };
  // Removing duplicates keeps the first of each path, and separators count as equal to each other,
  // so the second one goes. Limited to the selection, only selected entries are compared: the p at
  // index 2 stays, because the earlier p is not selected, while the q at 3 and 5 repeat the
  // selected q at 1. Cropping with nothing selected removes everything.
  const Case cases[] = {
      {"selected", {"a", "b", "c", "d"}, {1, 3}, Playlist::remove_selected, {"a", "c"}},
      {"crop", {"a", "b", "c", "d"}, {1, 3}, Playlist::remove_unselected, {"b", "d"}},
      {"crop with nothing selected", {"a", "b", "c"}, {}, Playlist::remove_unselected, {}},
      {"wipe all", {"a", "!b", "c", "!d"}, {0}, [](Playlist::playlist& p) { Playlist::remove_invalid(p, true); }, {"a", "c"}},
      {"wipe selected", {"a", "!b", "c", "!d"}, {0, 1}, [](Playlist::playlist& p) { Playlist::remove_invalid(p, false); }, {"a", "c", "!d"}},
      {"dedupe all",
       {"p", "q", "p", "-", "r", "-", "q"}, {},
       [](Playlist::playlist& p) { Playlist::remove_duplicates(p, true); },
       {"p", "q", "-", "r"}},
      {"dedupe selected",
       {"p", "q", "p", "q", "r", "q"}, {1, 2, 3, 5},
       [](Playlist::playlist& p) { Playlist::remove_duplicates(p, false); },
       {"p", "q", "p", "r"}},
      {"nothing to remove", {"a", "b"}, {}, Playlist::remove_selected, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same entries must remain whether or not a shuffle order has to be renumbered along with
    // the table.
    for (bool shuffling : {false, true}) {
      auto pl = Playlist::make();
      std::vector<entry> ts;
      for (const auto& name : c.queue) {
        if (name == "-") ts.push_back(Data::make_separator());
        else if (name[0] == '!') ts.push_back(invalid("/" + name.substr(1)));
        else ts.push_back(known("/" + name, 1.0));
      }
      Playlist::insert(pl, 0, ts);
      Playlist::deselect_all(pl);
      if (shuffling) Playlist::shuffle(pl, std::nullopt);
      for (int i : c.select) Playlist::select(pl, i, i);
      // Counted just before the edit, because building the queue has already recorded a step.
      std::size_t undos = pl.table.undos.size();
      c.edit(pl);
      std::vector<std::string> got;
      for (const auto& e : Playlist::tracks(pl)) {
        if (Data::is_separator(*e)) got.push_back("-");
        else got.push_back((Data::is_invalid(*e) ? "!" : "") + e->path.substr(1));
      }
      EXPECT_EQ(got, c.want);
      // An edit that removed something adds exactly one undo step, and one that removed nothing
      // adds none.
      EXPECT_EQ(pl.table.undos.size(), undos + (c.want.size() == c.queue.size() ? 0 : 1));
      expect_consistent(pl, shuffling ? "shuffling" : "plain");
    }
  }
}

TEST_F(PlaylistTest, RemovingTheCurrentEntryKeepsTheCursorOnANeighbour) {
  auto pl = Playlist::make();
  fill(pl, 4);
  Playlist::jump(pl, 3);
  Playlist::select(pl, 3, 3);
  // The last entry has no successor, so the cursor steps back from 3 to 2. The second removal
  // takes an entry from the middle, and there the cursor keeps its index and the following track
  // moves under it.
  Playlist::remove_selected(pl);
  EXPECT_EQ(pl.table.pos, 2);
  Playlist::jump(pl, 1);
  Playlist::select(pl, 1, 1);
  Playlist::remove_selected(pl);
  EXPECT_EQ(Playlist::current(pl)->path, path_of(2));
  expect_consistent(pl);
}

TEST_F(PlaylistTest, ReplaceAll) {
  auto pl = Playlist::make();
  // Replacing an empty queue by nothing neither writes the file nor records a step.
  Playlist::replace_all(pl, {});
  EXPECT_FALSE(saved());
  // Into an empty queue this works as an insert does: the new entries come out selected, with one
  // undo step.
  Playlist::replace_all(pl, tracks_of(3));
  EXPECT_EQ(pl.table.selected, (Table::IntSet{0, 1, 2}));
  EXPECT_EQ(pl.table.undos.size(), 1u);

  Playlist::shuffle(pl, std::nullopt);
  // When the queue already has entries, the new ones are not selected. The first becomes current,
  // and with shuffling on a new order starts from it.
  Playlist::replace_all(pl, tracks_of(5, 10));
  EXPECT_EQ(Playlist::length(pl), 5);
  EXPECT_EQ(Playlist::num_selected(pl), 0);
  EXPECT_EQ(pl.total_selected, Playlist::zero);
  EXPECT_EQ(pl.table.pos, 0);
  EXPECT_EQ(pl.shuffle->pos, 0);
  EXPECT_EQ(pl.shuffle->unobserved, 1);
  EXPECT_EQ(pl.shuffle->order.front(), 0);
  EXPECT_EQ(pl.table.undos.size(), 2u);
  expect_consistent(pl, "replaced");
  Playlist::undo(pl);
  EXPECT_EQ(paths(pl), (std::vector<std::string>{path_of(0), path_of(1), path_of(2)}));
  expect_consistent(pl, "undone");
}

TEST_F(PlaylistTest, ReplaceMap) {
  auto pl = Playlist::make();
  fill(pl, 4);
  Playlist::reorder_all(pl);
  Playlist::select(pl, 1, 2);
  auto replacement = known("/new.mp3", 99.0);
  std::map<std::string, entry> map{{path_of(1), replacement}, {path_of(3), replacement}};
  // A call that matches no path still records an undo step: one comes from the fill and one from
  // here.
  Playlist::replace_map(pl, {{"/nowhere", replacement}}, true);
  EXPECT_EQ(pl.table.undos.size(), 2u);
  // With false, only selected entries are replaced. Entry 3 is in the map too but lies outside the
  // selection 1 to 2, so it keeps its path.
  Playlist::replace_map(pl, map, false);
  EXPECT_EQ(paths(pl), (std::vector<std::string>{path_of(0), "/new.mp3", path_of(2), path_of(3)}));
  const entry& put = Playlist::tracks(pl)[1];
  EXPECT_NE(put, replacement);  // a copy, carrying the replaced entry's place
  EXPECT_EQ(put->pos.load(), 1);
  EXPECT_EQ(replacement->pos.load(), -1);
  // With true, the selection does not matter and entry 3 is replaced as well. The undo below takes
  // back this call alone.
  Playlist::replace_map(pl, map, true);
  EXPECT_EQ(Playlist::tracks(pl)[3]->path, "/new.mp3");
  EXPECT_EQ(Playlist::tracks(pl)[3]->pos.load(), 3);
  Playlist::undo(pl);
  EXPECT_EQ(Playlist::tracks(pl)[3]->path, path_of(3));
}

TEST_F(PlaylistTest, MoveAndReverseKeepTheCurrentEntryAndTheOrder) {
  struct Case {
    const char* name;
    std::vector<int> select;
    void (*edit)(Playlist::playlist&);
  };
  // The moves and reversals change table indexes only. A shift of -9 is more than the room above
  // the selection and has to stop at the top.
  const Case cases[] = {
      {"move down", {1, 2}, [](Playlist::playlist& p) { Playlist::move_selected(p, 2); }},
      {"move up, clamped", {3, 5}, [](Playlist::playlist& p) { Playlist::move_selected(p, -9); }},
      {"reverse selected", {0, 2, 5}, Playlist::reverse_selected},
      {"reverse all", {1}, Playlist::reverse_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pl = Playlist::make();
    fill(pl, 6);
    Playlist::jump(pl, 2);
    Playlist::shuffle(pl, 2);
    // Moves on in the shuffle order, so the current entry is no longer the one the order began
    // with.
    Playlist::skip(pl, 2, false);
    std::vector<std::string> visited;
    // Indexes change with the edit, so the order is remembered as paths and translated back
    // through the table afterwards.
    for (int x : pl.shuffle->order) visited.push_back(path_of(x));
    std::string playing = Playlist::current(pl)->path.str();
    std::vector<std::string> selected;
    for (int i : c.select) {
      Playlist::select(pl, i, i);
      selected.push_back(path_of(i));
    }
    c.edit(pl);
    EXPECT_EQ(Playlist::current(pl)->path, playing);
    std::vector<std::string> after;
    for (int x : pl.shuffle->order) after.push_back(Playlist::tracks(pl)[static_cast<std::size_t>(x)]->path.str());
    EXPECT_EQ(after, visited);  // the same entries in the same playing order
    std::vector<std::string> still;
    for (const auto& e : Playlist::selected(pl)) still.push_back(e->path.str());
    // A reversal lists the selected entries in another sequence, so both lists are sorted and only
    // their content is compared.
    std::sort(still.begin(), still.end());
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(still, selected);
    EXPECT_EQ(pl.table.undos.size(), 2u);
    expect_consistent(pl);
  }
}

TEST_F(PlaylistTest, ReverseAllOfThree) {
  auto pl = Playlist::make();
  fill(pl, 3);
  Playlist::jump(pl, 1);
  pl.shuffle = Playlist::shuffle_state{{1, 0, 2}, 0, 1};
  Playlist::reverse_all(pl);
  EXPECT_EQ(pl.table.pos, 1);
  // Reversing three entries sends index i to 2 - i, which turns the order 1 0 2 into 1 2 0. The
  // middle entry stays current at index 1.
  EXPECT_EQ(pl.shuffle->order, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(paths(pl), (std::vector<std::string>{path_of(2), path_of(1), path_of(0)}));
}

TEST_F(PlaylistTest, EditsWithNothingToDoLeaveNoTrace) {
  auto pl = Playlist::make();
  // On an empty queue, none of these three calls may write the file.
  Playlist::insert(pl, 0, {});
  Playlist::move_selected(pl, 1);
  Playlist::reverse_all(pl);
  EXPECT_FALSE(saved());
  Playlist::insert(pl, 0, {known("/one.mp3", 1.0)});
  Playlist::deselect_all(pl);
  std::size_t undos = pl.table.undos.size();
  // With a single valid entry, reversing, moving by 0, removing invalid entries and removing
  // duplicates change nothing, so no undo step may be added.
  Playlist::select(pl, 0, 0);
  Playlist::reverse_selected(pl);
  Playlist::reverse_all(pl);
  Playlist::move_selected(pl, 0);
  Playlist::remove_invalid(pl, true);
  Playlist::remove_duplicates(pl, true);
  EXPECT_EQ(pl.table.undos.size(), undos);
}

TEST_F(PlaylistTest, ReorderAllRenumbersAndSaves) {
  auto pl = Playlist::make();
  fill(pl, 3);
  Playlist::select(pl, 2, 2);
  Playlist::move_selected(pl, -2);
  std::size_t undos = pl.table.undos.size();
  Storage::flush();
  // The file is deleted so that its return proves that reorder_all saved the queue. The flush
  // comes first, or a write still waiting from the move could put the file back.
  ASSERT_TRUE(fs::remove(Storage::path(Playlist::file_name)));
  Playlist::reorder_all(pl);
  EXPECT_TRUE(saved());
  EXPECT_EQ(pl.table.undos.size(), undos);
  // The number stored in each record now matches its index again, after the move had put the last
  // track first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Playlist::tracks(pl)[static_cast<std::size_t>(i)]->pos.load(), i);
  EXPECT_EQ(Playlist::tracks(pl)[0]->path, path_of(2));
}

// The queue keeps records of its own: the tracks it was given (a library folder's, with
// position -1, or a library playlist's entries) stay as they were through every operation.
TEST_F(PlaylistTest, OperationsNeverChangeTheGivenRecords) {
  auto pl = Playlist::make();
  std::vector<entry> given = tracks_of(4);
  // A position other than -1 shows whether the queue would renumber a record that belongs to
  // another list.
  given[3]->pos = 7;  // an entry of some playlist
  Playlist::insert(pl, 0, given);
  // Compares pointers: the queue must hold copies, as it writes positions into its records.
  for (std::size_t i = 0; i < given.size(); ++i) EXPECT_NE(Playlist::tracks(pl)[i], given[i]) << i;
  Playlist::reverse_all(pl);
  Playlist::reorder_all(pl);
  Playlist::undo(pl);
  Playlist::redo(pl);
  Playlist::reorder_all(pl);
  // Takes records from the given list a second time, and these too must be copied before they are
  // renumbered.
  Playlist::replace_all(pl, {given[1], given[2]});
  Playlist::reorder_all(pl);
  Playlist::undo(pl);
  Playlist::reorder_all(pl);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(given[static_cast<std::size_t>(i)]->pos.load(), -1) << i;
  EXPECT_EQ(given[3]->pos.load(), 7);
  for (int i = 0; i < Playlist::length(pl); ++i)
    EXPECT_EQ(Playlist::tracks(pl)[static_cast<std::size_t>(i)]->pos.load(), i);
}

// Undo and redo change the queue as an edit does, and save it as an edit does.
TEST_F(PlaylistTest, UndoAndRedoSaveTheQueue) {
  auto pl = Playlist::make();
  fill(pl, 3);
  const std::string three = saved_text();
  Playlist::select(pl, 0, 0);
  Playlist::remove_selected(pl);
  const std::string two = saved_text();
  // The later comparisons would prove nothing if both saved texts were equal.
  ASSERT_NE(two, three);
  Playlist::undo(pl);
  EXPECT_EQ(saved_text(), three);
  Playlist::redo(pl);
  EXPECT_EQ(saved_text(), two);
  Playlist::remove_all(pl);
  Playlist::undo(pl);  // as after Eject and Ctrl+Z
  EXPECT_EQ(saved_text(), two);
}

// Thousands of random operations; after each the queue must be consistent.
TEST_F(PlaylistTest, RandomOperationsKeepEverythingConsistent) {
  std::mt19937 rng(2024);
  // Returns 0 to n - 1, and 0 when n is zero or less, so a call with an empty queue stays defined.
  // Callers that need a real index test n first.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, std::max(0, n - 1))(rng); };
  std::vector<entry> pool;
  // The conditions are tried in this order, so the pool has separators at 4 and 9, invalid entries
  // at 3, 7 and 11, unknown ones at 2, 5 and 8, and known ones at the rest. Drawing from only
  // twelve makes duplicates frequent.
  for (int i = 0; i < 12; ++i) {
    if (i % 5 == 4) pool.push_back(Data::make_separator());
    else if (i % 4 == 3) pool.push_back(invalid("/bad" + std::to_string(i) + ".mp3"));
    else if (i % 3 == 2) pool.push_back(unknown("/u" + std::to_string(i) + ".mp3"));
    else pool.push_back(known("/k" + std::to_string(i) + ".mp3", 1.0 + i));
  }
  auto pl = Playlist::make();
  for (int step = 0; step < 3000; ++step) {
    int n = Playlist::length(pl);
    int op = pick(20);
    switch (op) {
      case 0:
      case 1: {
        std::vector<entry> ts;
        for (int k = pick(4); k > 0; --k) ts.push_back(pool[static_cast<std::size_t>(pick(12))]);
        // The position may lie up to two places past the end, which covers the clamping of
        // inserts.
        Playlist::insert(pl, pick(n + 3), ts);
        break;
      }
      // Clearing, cropping and replacing happen less often than their turn comes up, so that the
      // queue has time to grow between them.
      case 2: if (pick(6) == 0) Playlist::remove_all(pl); break;
      case 3: Playlist::remove_selected(pl); break;
      case 4: if (pick(4) == 0) Playlist::remove_unselected(pl); break;
      case 5: Playlist::remove_invalid(pl, pick(2) == 0); break;
      case 6: Playlist::remove_duplicates(pl, pick(2) == 0); break;
      case 7: if (pick(4) == 0) Playlist::replace_all(pl, {pool[0], pool[1], pool[5]}); break;
      case 8: Playlist::move_selected(pl, pick(7) - 3); break;
      case 9: Playlist::reverse_selected(pl); break;
      case 10: Playlist::reverse_all(pl); break;
      case 11: if (n > 0) Playlist::select(pl, pick(n), pick(n)); break;
      case 12: if (n > 0) Playlist::deselect(pl, pick(n), pick(n)); else Playlist::select_invert(pl); break;
      case 13: Playlist::undo(pl); break;
      case 14: Playlist::redo(pl); break;
      case 15:
        if (pl.shuffle) Playlist::unshuffle(pl);
        else Playlist::shuffle(pl, pick(2) == 0 || n == 0 ? std::nullopt : std::optional<int>(pick(n)));
        break;
      case 16: if (n > 0) Playlist::jump(pl, pick(n)); break;
      case 17:
      case 18: Playlist::skip(pl, pick(5) - 2, pick(2) == 0); break;
      case 19: {
        std::map<std::string, entry> map{{pool[static_cast<std::size_t>(pick(12))]->path.str(), pool[0]}};
        Playlist::replace_map(pl, map, pick(2) == 0);
        // A replacement can have a different length from the entry it replaces, so the totals are
        // recomputed before they are checked.
        Playlist::refresh_total(pl);
        break;
      }
    }
    expect_consistent(pl, "step " + std::to_string(step) + " op " + std::to_string(op));
    // Stops at the first inconsistent step. Later steps would only repeat its consequences, and
    // the trace already names the step and the operation.
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Saved queue and state keys

TEST_F(PlaylistTest, SavedQueueRoundTrip) {
  auto pl = Playlist::make();
  auto tagged = known("/music/Björk/Jóga.flac", 245.0);
  Audio_file::Meta::meta m;
  m.loaded = true;
  m.artist = "Björk";
  m.title = "Jóga";
  tagged->set_meta(std::make_shared<const Audio_file::Meta::meta>(m));
  // One entry of each kind the file has to carry: tagged with a known time, a separator, a path
  // outside ASCII, and a path that is not an audio file.
  std::vector<entry> ts{tagged, Data::make_separator(), unknown("/music/日本/歌.mp3"),
                        unknown("/music/notes.txt")};
  Playlist::insert(pl, 0, ts);
  std::string text = saved_text();
  EXPECT_EQ(text.rfind("#EXTM3U\n", 0), 0u) << text;
  EXPECT_NE(text.find("#EXTINF:245,Björk - Jóga\n/music/Björk/Jóga.flac\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nseparator://\n"), std::string::npos) << text;

  auto back = Playlist::make();
  Playlist::load_playlist(back);
  EXPECT_EQ(paths(back), paths(pl));
  ASSERT_EQ(Playlist::length(back), 4);
  EXPECT_TRUE(Data::is_separator(*Playlist::tracks(back)[1]));
  // The status from before saving is not restored. On loading, the .mp3 path becomes Undet and the
  // .txt path Invalid, though both were queued as plain tracks.
  EXPECT_EQ(Playlist::tracks(back)[2]->status.load(), Data::status::Undet);
  EXPECT_EQ(Playlist::tracks(back)[3]->status.load(), Data::status::Invalid);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Playlist::tracks(back)[static_cast<std::size_t>(i)]->pos.load(), i);
  EXPECT_EQ(back.table.pos, 0);
  // Loading is not an edit: it leaves nothing to undo and nothing selected.
  EXPECT_TRUE(back.table.undos.empty());
  EXPECT_EQ(Playlist::num_selected(back), 0);
  // The "#EXTINF:" data read back is written out again.
  Playlist::save_playlist(back);
  EXPECT_EQ(saved_text(), text);
}

TEST_F(PlaylistTest, LoadingWithoutOrWithAnUnreadableFileKeepsTheQueue) {
  auto pl = Playlist::make();
  Playlist::load_playlist(pl);
  EXPECT_EQ(Playlist::length(pl), 0);
  EXPECT_FALSE(pl.table.pos);
  fill(pl, 2);
  Storage::flush();
  ASSERT_TRUE(fs::remove(Storage::path(Playlist::file_name)));
  // A folder under the file's name makes both reading and writing fail, so the load has to leave
  // the two entries in place.
  fs::create_directory(Storage::path(Playlist::file_name));
  Playlist::load_playlist(pl);
  EXPECT_EQ(Playlist::length(pl), 2);
  // Saving over a folder fails quietly into the log.
  Playlist::insert(pl, 0, tracks_of(1, 7));
  EXPECT_EQ(Playlist::length(pl), 3);
}

TEST_F(PlaylistTest, StateKeys) {
  struct Case {
    const char* name;
    int entries;
    const char* text;
    std::optional<int> want_pos;
    int want_scroll;
  };
  // Values out of range are clamped to the queue: position 99 of five entries becomes 4, and -3
  // becomes 0. A scroll of 50 over 20 entries stops at 16. In an empty queue there is no position
  // at all, whatever the text says.
  const Case cases[] = {
      {"scroll past the end", 20, "{scroll = 50}", 0, 16},
      {"pos past the end", 5, "{pos = 99}", 4, 0},
      {"pos null", 5, "{pos = null}", 0, 0},
      {"negative pos", 5, "{pos = -3}", 0, 0},
      {"empty queue", 0, "{pos = 3, scroll = 2}", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pl = Playlist::make();
    if (c.entries > 0) fill(pl, c.entries);
    Playlist::parse_state(pl, Text::parse(c.text));
    EXPECT_EQ(pl.table.pos, c.want_pos);
    EXPECT_EQ(pl.table.vscroll, c.want_scroll);
    EXPECT_FALSE(pl.shuffle);
    expect_consistent(pl);
  }

  auto empty = Playlist::make();
  Playlist::parse_state(empty, Text::parse("{shuffle = true}"));
  ASSERT_TRUE(empty.shuffle);
  EXPECT_TRUE(empty.shuffle->order.empty());

  // Printed and read back.
  auto pl = Playlist::make();
  fill(pl, 12);
  Playlist::jump(pl, 7);
  Table::set_vscroll(pl.table, 5, 1, 4);
  Playlist::shuffle(pl, 7);
  std::string printed = Text::print(Playlist::print_state(pl));
  auto fields = Text::Parse::entries(Text::parse(printed));
  // The state has only these three keys; the shuffle order itself is not among them.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].first, "pos");
  EXPECT_EQ(fields[1].first, "scroll");
  EXPECT_EQ(fields[2].first, "shuffle");

  auto back = Playlist::make();
  fill(back, 12);
  pl.total = Playlist::zero;  // parse_state recomputes the totals
  back.total = Playlist::zero;
  Playlist::parse_state(back, Text::parse(printed));
  EXPECT_EQ(back.table.pos, 7);
  EXPECT_EQ(back.table.vscroll, 5);
  ASSERT_TRUE(back.shuffle);
  // Just the fact that shuffling was on is stored, so reading it back makes a new order that
  // starts at the restored position, 7.
  EXPECT_EQ(back.shuffle->order.front(), 7);
  EXPECT_DOUBLE_EQ(back.total.seconds, 10 * 12 + 66);
  expect_consistent(back);

  auto none = Playlist::make();
  EXPECT_TRUE(Playlist::print_state(none) == Text::parse("{pos = null, scroll = 0, shuffle = false}"));

  // A wrong form raises; the keys read before it stay applied.
  auto bad = Playlist::make();
  fill(bad, 5);
  EXPECT_THROW(Playlist::parse_state(bad, Text::parse("{pos = 3, scroll = \"x\"}")), Text::Type_error);
  EXPECT_EQ(bad.table.pos, 3);
  EXPECT_THROW(Playlist::parse_state(bad, Text::parse("[1, 2]")), Text::Type_error);
}

TEST_F(PlaylistTest, InternDump) {
  auto pl = Playlist::make();
  fill(pl, 4);
  // The ends are given in reverse, to tell the selection itself from the range as it was entered.
  Playlist::select(pl, 3, 1);
  Playlist::shuffle(pl, 0);
  auto fields = Text::Parse::entries(Playlist::print_intern(pl));
  std::vector<std::string> keys;
  for (const auto& [k, v] : fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pos", "scroll", "shuffle", "length", "selected", "sel_range", "total",
                                            "total_selected", "undo", "redo", "shuffling"}));
  // The selection gives its count, 3, and then 1 and 3 in ascending order, while sel_range keeps
  // the ends as they were passed, 3 and 1.
  EXPECT_TRUE(fields[4].second == Text::parse("[3, [1, 3]]"));
  EXPECT_TRUE(fields[5].second == Text::parse("[3, 1]"));
  EXPECT_TRUE(fields[10].second == Text::parse("{length = 4, pos = 0, unobserved = 1}"));
  auto empty = Playlist::make();
  auto e = Text::Parse::entries(Playlist::print_intern(empty));
  // An empty selection has a count of 0 and null, and the shuffling key is still present, with
  // null, when shuffling is off.
  EXPECT_TRUE(e[4].second == Text::parse("[0, null]"));
  EXPECT_TRUE(e[10].second == Text::parse("null"));
}

}  // namespace
