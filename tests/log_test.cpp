/*
 * Checks the log model twice over: first on one thread, for its rows, cell text, completion action
 * and consistency messages, then with a job thread filling the log while another thread reads it
 * as a frame would. Both kinds of log used here, one with variant cells and one with cells and
 * headings of its own, go through the same functions. The two threads meet in the table, the
 * message and the cancel and ready flags, and the job has to install its completion action before
 * it sets ready.
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Rows keyed by a colour number, cells plain text or an image number.
struct Types {
  using key = int;
  using cell = std::variant<std::string, int>;
  using column = int;
  using headings = std::vector<std::string>;
  using menu_position = int;
};
using Row = Log::row<Types>;
using Strings = std::vector<std::string>;

// The cells are taken by value so that their strings can be moved into the row. The key is a fixed
// 1, as the tests do not depend on it.
Row text_row(Strings cells) {
  Row r{1, {}};
  for (auto& c : cells) r.cells.emplace_back(std::move(c));
  return r;
}

// Parentheses matter in the column vector: they give ncols entries of 100, where braces would give
// the two values ncols and 100. The last callback does nothing.
std::shared_ptr<Log::log<Types>> make(std::optional<Strings> headings, int ncols, Log::log<Types>::action done = {}) {
  return Log::make<Types>(std::move(headings), std::vector<int>(static_cast<std::size_t>(ncols), 100), std::move(done),
                          [](Log::log<Types>&, const int&) {});
}

TEST(LogModel, NewLog) {
  auto l = make(Strings{"Entry", "Replacement"}, 2);
  EXPECT_EQ(Log::length(*l), 0);
  EXPECT_EQ(l->message.load(), "");
  EXPECT_FALSE(l->cancel);
  EXPECT_FALSE(l->ready);
  EXPECT_TRUE(Log::ok(*l).empty());
  EXPECT_EQ(l->table.undo_depth, 0);
  Log::complete(*l);  // no action given: nothing to run
}

TEST(LogModel, AppendAndText) {
  auto l = make(std::nullopt, 2);
  Log::append(*l, {text_row({"a", "1"}), text_row({"b", "2"}), text_row({"c", "3"})});
  EXPECT_EQ(Log::length(*l), 3);
  EXPECT_EQ(l->table.pos, 0);
  Log::append(*l, {text_row({"d", "4"}), text_row({"e", "5"})});
  EXPECT_EQ(Log::length(*l), 5);
  // Rows added at the end leave the position where it was, both for an empty table and for a
  // filled one.
  EXPECT_EQ(l->table.pos, 0);
  Strings firsts;
  for (int i = 0; i < 5; ++i) firsts.push_back(Log::text(*l, i, 0));
  EXPECT_EQ(firsts, (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Log::text(*l, 4, 1), "5");
  // Inserting at 1 moves "b" and the rows after it down by one. That makes six rows, so the image
  // row appended below gets index 6.
  Log::insert(*l, 1, {text_row({"x", "y"})});
  EXPECT_EQ(Log::text(*l, 1, 0), "x");
  // Neither append nor insert leaves anything to undo.
  EXPECT_TRUE(l->table.undos.empty());

  // A row without a key, whose second cell holds the number 7 and not a string.
  Log::append(*l, {Row{std::nullopt, {std::string("img"), 7}}});
  EXPECT_EQ(Log::text(*l, 6, 0), "img");
  // Written out as try and catch because the message is checked as well as the type.
  try {
    Log::text(*l, 6, 1);
    FAIL() << "an image cell has no text";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Log.text");
  }
  // Seven rows and two columns make 6 and 1 the last valid indices, so 7 and 2 are each just past
  // the end. A negative row must throw too.
  EXPECT_THROW(Log::text(*l, 7, 0), std::out_of_range);
  EXPECT_THROW(Log::text(*l, 0, 2), std::out_of_range);
  EXPECT_THROW(Log::text(*l, -1, 0), std::out_of_range);
}

TEST(LogModel, CompleteRunsTheActionOnce) {
  int runs = 0;
  auto l = make(std::nullopt, 1, [&](Log::log<Types>&) { ++runs; });
  Log::complete(*l);
  Log::complete(*l);
  EXPECT_EQ(runs, 1);

  // An action may install the next one, which a later completion runs.
  int second = 0;
  // The action stores its successor while it is running. So complete has to take the action out
  // before calling it; clearing the slot afterwards would wipe out the new one.
  l->on_complete.store([&](Log::log<Types>& self) {
    ++runs;
    self.on_complete.store([&](Log::log<Types>&) { ++second; });
  });
  // The first call runs the new action and installs the next, the second runs that one, and the
  // third finds nothing, which gives 2 and 1.
  Log::complete(*l);
  Log::complete(*l);
  Log::complete(*l);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(second, 1);
}

TEST(LogModel, Ok) {
  struct Case {
    std::optional<Strings> headings;
    std::vector<Strings> rows;
    Strings want;
  };
  const Case cases[] = {
      {Strings{"a", "b", "c"}, {{"1", "2", "3"}}, {}},
      {std::nullopt, {{"1", "2", "3"}, {"1", "2"}}, {"consistent table"}},
      {Strings{"a", "b"}, {{"1", "2", "3"}}, {"consistent headers"}},
      {Strings{"a", "b"}, {{"1", "2", "3"}, {"1", "2", "3", "4"}}, {"consistent headers", "consistent table"}},
  };
  for (const auto& c : cases) {
    // The log always has 3 columns, and headings and rows are each measured against that. Two
    // headings break the headers rule, and a row of 2 or 4 cells breaks the table rule; the
    // headers message comes first.
    auto l = make(c.headings, 3);
    std::vector<Row> rows;
    for (const auto& r : c.rows) rows.push_back(text_row(r));
    Log::append(*l, rows);
    EXPECT_EQ(Log::ok(*l), c.want);
  }
  EXPECT_EQ(Log::check("m", false), Strings{"m"});
  EXPECT_TRUE(Log::check("m", true).empty());
  auto f = [](int v) { return Log::check("positive", v > 0); };
  // An absent value passes without being tested. A present 0 is tested and fails, since 0 > 0 is
  // false.
  EXPECT_TRUE(Log::check_opt(std::optional<int>{}, f).empty());
  EXPECT_EQ(Log::check_opt(std::optional<int>{0}, f), Strings{"positive"});
}

// Headings as (titles, sort list) and cells of the log's own kind, read through the hooks.
struct Custom {
  struct cell {
    bool is_text;
    std::string s;
    bool operator==(const cell&) const = default;
  };
  using key = int;
  using column = int;
  using headings = std::pair<Strings, std::vector<int>>;
  using menu_position = int;
  // Returns a pointer into the cell, valid only as long as the cell is, or null when the cell has
  // no text, which Log::text turns into an exception.
  static const std::string* text(const cell& c) { return c.is_text ? &c.s : nullptr; }
};

TEST(LogModel, CustomCellsAndHeadings) {
  // Two titles match the two columns, and the empty sort list does not count against them.
  auto l = Log::make<Custom>(Custom::headings{{"a", "b"}, {}}, {1, 2}, {}, {});
  Log::append(*l, {Log::row<Custom>{std::nullopt, {{true, "t"}, {false, "i"}}}});
  EXPECT_EQ(Log::text(*l, 0, 0), "t");
  EXPECT_THROW(Log::text(*l, 0, 1), std::invalid_argument);
  EXPECT_TRUE(Log::ok(*l).empty());
  // With a third column, both the two titles and the row of two cells are one short, so both
  // messages appear.
  l->columns.push_back(3);
  EXPECT_EQ(Log::ok(*l), (Strings{"consistent headers", "consistent table"}));
}

// ---------------------------------------------------------------------------------------------

TEST(LogThreads, CompleteFromTwoThreadsRunsOnce) {
  // Each round gives the race only one chance, so it is repeated with a fresh log.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    auto l = make(std::nullopt, 1, [&](Log::log<Types>&) { runs.fetch_add(1); });
    // Holds both threads until they exist, so that their calls come as close together as possible.
    std::atomic<bool> go{false};
    auto body = [&] {
      while (!go.load()) std::this_thread::yield();
      Log::complete(*l);
    };
    std::thread a(body), b(body);
    go.store(true);
    a.join();
    b.join();
    ASSERT_EQ(runs.load(), 1) << "round " << round;
  }
}

// A job appends rows and rewrites the message while the frame reads them; it installs its
// confirming action, then sets ready, and the frame that sees ready runs that action.
TEST(LogThreads, JobAndFrameShareTheLog) {
  std::atomic<int> confirmed{0};
  // The action given here does nothing. If the job's own action failed to replace it, the
  // confirmed count would stay at 0.
  auto l = make(Strings{"Entry", "Replacement"}, 2, [](Log::log<Types>&) {});
  constexpr int rows = 300;
  std::atomic<int> frames{0};
  // The job holds its own shared pointer, so the log lives as long as either thread uses it.
  std::thread job([l, &confirmed, &frames] {
    while (frames.load() == 0) std::this_thread::yield();  // overlap with at least one frame
    for (int i = 0; i < rows && !l->cancel.load(); ++i) {
      l->message.store("row " + std::to_string(i));
      Log::append(*l, {text_row({std::to_string(i), "r"})});
    }
    // Stored before ready is set. In the other order a frame could see ready and run the old
    // action.
    l->on_complete.store([&confirmed](Log::log<Types>& self) { confirmed.fetch_add(Log::length(self)); });
    l->ready.store(true);
  });
  while (!l->ready.load()) {
    {
      // Held over the length and the whole loop, so the count and the rows read belong to one
      // state of the table.
      std::lock_guard lock(l->table.mutex);
      int n = Table::length(l->table);
      for (int i = 0; i < n; ++i) ASSERT_EQ(Log::text(*l, i, 0), std::to_string(i));
      Table::deselect_all(l->table);
    }
    EXPECT_TRUE(Log::ok(*l).empty());
    std::string m = l->message.load();
    // The message is either still empty or one complete text such as "row 12", never a mixture of
    // two.
    EXPECT_TRUE(m.empty() || m.rfind("row ", 0) == 0) << m;
    // The first increment lets the job begin, so at least one frame has seen the log before it
    // fills.
    ++frames;
    std::this_thread::yield();
  }
  Log::complete(*l);
  job.join();
  // The action adds the log's length when it runs, so 300 shows both that it ran once and that all
  // rows were there by then.
  EXPECT_EQ(confirmed.load(), rows);
  EXPECT_EQ(Log::length(*l), rows);
  EXPECT_GT(frames.load(), 0);
}

TEST(LogThreads, CancelStopsTheJob) {
  auto l = make(std::nullopt, 1);
  std::atomic<int> done{0};
  std::thread job([l, &done] {
    // The job looks at the flag before each row, so it ends at most one row after the cancel. The
    // test waits for ten rows first, to be sure it cancels a job that is under way.
    while (!l->cancel.load()) {
      Log::append(*l, {text_row({"x"})});
      std::this_thread::yield();
    }
    done.store(1);
  });
  while (Log::length(*l) < 10) std::this_thread::yield();
  l->cancel.store(true);
  job.join();
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
