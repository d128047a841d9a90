/*
 * Checks that the persistent map behaves like std::map and that copies are independent of each
 * other, first on one thread and then across several. The first test applies the same random
 * changes to both maps and compares them after each step, keeping copies whose content is verified
 * at the end. The second lets reader threads iterate and copy one map while the main thread edits
 * copies of it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "persistent_map.hpp"

namespace {

using pmap = Persistent_map::map<std::string, int>;
using reference = std::map<std::string, int>;

std::vector<std::pair<std::string, int>> entries(const pmap& m) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v);
  return out;
}
std::vector<std::pair<std::string, int>> entries(const reference& m) { return {m.begin(), m.end()}; }

// Random changes against std::map; every copy taken on the way keeps the content it had.
TEST(PersistentMap, BehavesAsAMapAndCopiesKeepTheirContent) {
  std::mt19937 rng(7);
  pmap m;
  reference r;
  std::vector<std::pair<pmap, reference>> copies;
  for (int step = 0; step < 20000; ++step) {
    // Just 500 distinct keys over 20000 steps, so lookups and erasures often meet a key that is
    // present.
    const std::string key = std::to_string(rng() % 500);
    const int value = static_cast<int>(rng() % 1000);
    switch (rng() % 5) {
      case 0: m.insert_or_assign(key, value); r.insert_or_assign(key, value); break;
      case 1: EXPECT_EQ(m.erase(key), r.erase(key)); break;
      case 2: m[key] += value; r[key] += value; break;
      case 3:
        // Assigning through a mutable iterator must change this map alone. A write that reached a
        // shared part would show up in the saved copies.
        if (auto it = m.find(key); it != m.end()) {
          it->second = value;
          r[key] = value;
        } else {
          EXPECT_FALSE(r.contains(key));
        }
        break;
      case 4: {
        // The const view selects the const find, whose iterator is then also used to walk on to
        // the next key.
        auto it = std::as_const(m).find(key);
        ASSERT_EQ(it != m.end(), r.contains(key));
        if (it != m.end()) {
          EXPECT_EQ(it->second, r.at(key));
          EXPECT_EQ(m.at(key), r.at(key));
          // Iterating on from a found entry goes on in key order.
          auto next = r.upper_bound(key);
          ++it;
          EXPECT_EQ(it == m.end(), next == r.end());
          if (next != r.end() && it != m.end()) {
            EXPECT_EQ(it->first, next->first);
          }
        } else {
          EXPECT_THROW(m.at(key), std::out_of_range);
        }
        break;
      }
    }
    ASSERT_EQ(m.size(), r.size());
    ASSERT_EQ(m.empty(), r.empty());
    if (step % 1000 == 0) copies.emplace_back(m, r);
  }
  EXPECT_EQ(entries(m), entries(r));
  // Compared after all the changes, so each copy has had every later step in which to be
  // disturbed.
  for (const auto& [copy, then] : copies) EXPECT_EQ(entries(copy), entries(then));
  pmap cleared = m;
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(entries(m), entries(r));
}

// Threads read and copy one published map while the main thread changes its own copies of it.
TEST(PersistentMapThreads, ReadersOfAMapThatOthersChange) {
  pmap base;
  for (int i = 0; i < 2000; ++i) base.insert_or_assign(std::to_string(i), i);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k)
    readers.emplace_back([&] {
      // base is never written while the threads run; they share it by reference and edit only
      // their own copies. The sum of 0 to 1999 is 1999000, and a torn or altered map would miss
      // it.
      while (!done) {
        long sum = 0;
        for (const auto& [key, value] : base) sum += value;
        EXPECT_EQ(sum, 1999L * 2000 / 2);
        pmap mine = base;
        mine.erase("7");
        EXPECT_EQ(mine.size(), 1999u);
      }
    });
  for (int round = 0; round < 200; ++round) {
    pmap changed = base;
    for (int i = 0; i < 50; ++i) {
      changed[std::to_string(i)] = -1;
      changed.erase(std::to_string(1000 + i));
      changed.insert_or_assign("new" + std::to_string(i), i);
    }
    // Keys 0 to 49 already exist and are overwritten, 50 others are erased and 50 new ones added,
    // which leaves 2000.
    EXPECT_EQ(changed.size(), 2000u);
  }
  done = true;
  // The threads hold references to base and done, and destroying a joinable std::thread ends the
  // program, so they are joined before the final check.
  for (auto& t : readers) t.join();
  EXPECT_EQ(base.at("7"), 7);
}

}  // namespace
