/*
 * Drives the library's background threads from outside: closures are posted as refreshes or scan
 * jobs, and the checks look at which ran, in what order, and what the busy flags, the done list
 * and the log show. Many tests park a worker inside a Gate so that what is posted next has to
 * queue, then release it and call wait_idle before reading plain variables the closures wrote. The
 * saver tests shorten or stretch its period through the options, and some put a counter in place
 * of the save. The last group runs several threads against the same library to catch lost, doubled
 * or half-seen state. Where a test uses a Temp_data_dir, it is declared before the library and so
 * is destroyed after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library.hpp"
#include "storage.hpp"
#include "temp_data_dir.hpp"

namespace {

using Library::pane;
using Library::worker;
using entries = std::vector<std::optional<std::string>>;

// Polls a condition that another thread makes true soon; false after a minute at least, which
// only a fault needs (a loaded machine running the sanitizer build may take seconds).
template <class P>
bool eventually(P&& p) {
  // Each pass sleeps at least 1 ms, so 60000 passes make up the minute. The condition is called
  // again and again and should have no side effects.
  for (int i = 0; i < 60000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more check after the last sleep, so a condition that became true during it still counts.
  return p();
}

// Gives an empty string when the log does not exist, as inserting from an unopened buffer adds
// nothing, so a count of zero then needs no special case.
std::string error_log() {
  std::ifstream in(Storage::path("error.log"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The braces follow the member order of Library::job, with the refresh flag first, while callers
// here give the name first.
Library::job make_job(std::string name, bool refresh, std::function<bool()> run) {
  return Library::job{refresh, std::move(name), std::move(run)};
}

// An action that reports its start and then waits until released.
struct Gate {
  // A latch cannot be reset, so a Gate serves one run of its action; a second run would count
  // below zero.
  std::latch started{1};
  std::latch released{1};
  // The closure keeps a bare pointer to the Gate. The tests declare the Gate after the library, so
  // it dies first, and they must see the action finish (wait_idle or stop) before they return.
  std::function<void()> action() {
    return [this] {
      started.count_down();
      released.wait();
    };
  }
};

// ---------------------------------------------------------------------------------------------
// Refresh requests

TEST(LibraryWorkers, OnlyTheLatestRequestOfACellRuns) {
  Library::library lib;
  std::vector<std::string> ran;
  Gate gate;
  // The blocker goes to another pane than the one under test, so the Tracks cell is empty when
  // "first" arrives.
  Library::post_refresh(lib, pane::Artists, false, gate.action());
  // Without this wait the refresher might not be busy yet, and could run "first" before "second"
  // replaces it.
  gate.started.wait();
  Library::post_refresh(lib, pane::Tracks, false, [&] { ran.push_back("first"); });
  Library::post_refresh(lib, pane::Tracks, false, [&] { ran.push_back("second"); });
  gate.released.count_down();
  // The vector is not atomic. It may be read only once the refresher has finished with it.
  Library::wait_idle(lib);
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST(LibraryWorkers, TracksBeforeAlbumsBeforeArtists) {
  Library::library lib;
  std::vector<std::string> ran;
  Gate gate;
  Library::post_refresh(lib, pane::Tracks, false, gate.action());
  gate.started.wait();
  // Posted in the reverse of the expected order, so running them simply in order of arrival would
  // fail the test.
  Library::post_refresh(lib, pane::Artists, false, [&] { ran.push_back("artists"); });
  Library::post_refresh(lib, pane::Albums, false, [&] { ran.push_back("albums"); });
  // The blocker is itself a Tracks request: a running request does not stop a new one from waiting
  // in the same cell.
  Library::post_refresh(lib, pane::Tracks, false, [&] { ran.push_back("tracks"); });
  gate.released.count_down();
  Library::wait_idle(lib);
  EXPECT_EQ(ran, (std::vector<std::string>{"tracks", "albums", "artists"}));
}

TEST(LibraryWorkers, ClearingRequestDuringARunningOneKeepsBusy) {
  Library::library lib;
  Gate first, second;
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Tracks));
  Library::post_refresh(lib, pane::Tracks, true, first.action());
  // Holds whether or not the refresher has picked the request up yet, because the first action
  // cannot end before its latch is released.
  EXPECT_TRUE(Library::refresh_busy(lib, pane::Tracks));
  first.started.wait();
  EXPECT_TRUE(Library::refresh_busy(lib, pane::Tracks));
  // This waits as the cell's pending request beside the running one. Busy has to stay up across
  // the handover, or the pane would look finished while still empty.
  Library::post_refresh(lib, pane::Tracks, true, second.action());
  first.released.count_down();
  second.started.wait();
  // The first has ended; the second has not.
  EXPECT_TRUE(Library::refresh_busy(lib, pane::Tracks));
  second.released.count_down();
  Library::wait_idle(lib);
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Tracks));
}

TEST(LibraryWorkers, BusyFollowsClearingRequestsOnly) {
  Library::library lib;
  Gate gate;
  Library::post_refresh(lib, pane::Artists, false, gate.action());
  gate.started.wait();
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Artists));  // a non-clearing one runs

  // A clearing request replaced by a non-clearing one: its emptied panes still wait.
  int ran = 0;
  // The increments tell the outcomes apart: 10 means only the replacement ran, 1 only the replaced
  // request, and 11 both.
  Library::post_refresh(lib, pane::Albums, true, [&] { ran += 1; });
  Library::post_refresh(lib, pane::Albums, false, [&] { ran += 10; });
  // The refresher is still held by the gate, so neither Albums request can have started and the
  // flag cannot change under the check.
  EXPECT_TRUE(Library::refresh_busy(lib, pane::Albums));
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Tracks));
  gate.released.count_down();
  Library::wait_idle(lib);
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Albums));
}

TEST(LibraryWorkers, AFailingRefreshIsLoggedAndTheRefresherGoesOn) {
  Temp_data_dir data;
  Library::library lib;
  // The exception must end this request only: wait_idle still returns, and the busy flag raised by
  // the clearing request falls again.
  Library::post_refresh(lib, pane::Tracks, true, [] { throw std::runtime_error("boom"); });
  Library::wait_idle(lib);
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Tracks));
  bool ran = false;
  // A second request on the same pane proves that the thread outlived the exception.
  Library::post_refresh(lib, pane::Tracks, false, [&] { ran = true; });
  Library::wait_idle(lib);
  EXPECT_TRUE(ran);
  const std::string log = error_log();
  // One failure makes one entry, which also names the activity. The whole log is printed if the
  // count is off.
  EXPECT_EQ(count_of(log, "internal error"), 1) << log;
  EXPECT_EQ(count_of(log, "refreshing view"), 1) << log;
}

TEST(LibraryWorkers, RefresherHoldsTheEditGate) {
  Library::library lib;
  // The refresher needs this lock to run a request, so while the test holds it the posted closure
  // cannot start.
  std::unique_lock gate(lib.edit_gate);
  // Atomic because the test reads it while the refresher may be about to write it.
  std::atomic<bool> ran = false;
  Library::post_refresh(lib, pane::Tracks, false, [&] { ran = true; });
  // A fixed sleep is enough here: a slow machine only leaves the flag false for longer, so it
  // cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran);
  // Must come before wait_idle, which would otherwise wait for a request that waits for this lock.
  gate.unlock();
  Library::wait_idle(lib);
  EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------------------------
// Scanners

TEST(LibraryWorkers, CompletedJobsAreReportedMostRecentFirst) {
  Library::library lib;
  std::vector<std::string> ran;
  // Builds a job body that records its name and returns the given result. The name is copied into
  // the closure because the parameter is gone when the job runs.
  auto body = [&ran](std::string name, bool result) {
    return [&ran, name, result] {
      ran.push_back(name);
      return result;
    };
  };
  // The four jobs cover how the refresh flag and the result combine. Jobs a and d have both true
  // and are reported by name, b succeeds without the flag and leaves an empty entry, and c returns
  // false and leaves none.
  Library::add_job(lib, worker::Scan, make_job("/m/a/", true, body("a", true)));
  Library::add_job(lib, worker::Scan, make_job("/m/b/", false, body("b", true)));
  Library::add_job(lib, worker::Scan, make_job("/m/c.mp3", true, body("c", false)));
  Library::add_job(lib, worker::Scan, make_job("/m/d.m3u", true, body("d", true)));
  Library::wait_idle(lib);
  // Jobs of one queue run in the order they were added; only the report is reversed.
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Library::rescan_done(lib), (entries{"/m/d.m3u", std::nullopt, "/m/a/"}));
  // Reading the report also empties it, so a second read finds nothing.
  EXPECT_EQ(Library::rescan_done(lib), entries{});
}

TEST(LibraryWorkers, RescanBusyShowsTheFolderJobFirst) {
  Library::library lib;
  Gate folder, list, cover;
  // Returns false once released, so none of these jobs enters the done list, as the last check
  // confirms.
  auto blocking = [](Gate& g) {
    return [&g] {
      g.action()();
      return false;
    };
  };
  EXPECT_EQ(Library::rescan_busy(lib), std::nullopt);
  // Three jobs are held at the same time below, which works only because each queue has its own
  // worker.
  Library::add_job(lib, worker::Cover, make_job("/m/cover.mp3", false, blocking(cover)));
  cover.started.wait();
  EXPECT_EQ(Library::rescan_busy(lib), std::nullopt);  // covers do not count
  Library::add_job(lib, worker::List, make_job("/m/list.m3u", true, blocking(list)));
  list.started.wait();
  EXPECT_EQ(Library::rescan_busy(lib), "/m/list.m3u");
  Library::add_job(lib, worker::Scan, make_job("/m/folder/", false, blocking(folder)));
  folder.started.wait();
  EXPECT_EQ(Library::rescan_busy(lib), "/m/folder/");
  EXPECT_EQ(lib.scan.cover_busy.load(), "/m/cover.mp3");
  folder.released.count_down();
  // The worker clears its busy name some time after the latch opens, and wait_idle would hang on
  // the two jobs still held, so the change is polled for.
  EXPECT_TRUE(eventually([&] { return Library::rescan_busy(lib) == "/m/list.m3u"; }));
  list.released.count_down();
  // Both remaining gates have to be open before wait_idle, or it would never return.
  cover.released.count_down();
  Library::wait_idle(lib);
  EXPECT_EQ(Library::rescan_busy(lib), std::nullopt);
  EXPECT_EQ(lib.scan.cover_busy.load(), std::nullopt);
  EXPECT_EQ(Library::rescan_done(lib), entries{});
}

TEST(LibraryWorkers, AJobThatThrowsLeavesTheScannerRunning) {
  Temp_data_dir data;
  Library::library lib;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  Library::add_job(lib, worker::List, make_job("/m/bad.m3u", true, []() -> bool {
                     throw std::logic_error("merge out of order");
                   }));
  // An int does not derive from std::exception, so the worker has to catch everything, not just
  // standard exceptions.
  Library::add_job(lib, worker::List, make_job("/m/worse.m3u", true, []() -> bool { throw 42; }));
  Library::add_job(lib, worker::List, make_job("/m/good.m3u", true, [] { return true; }));
  Library::wait_idle(lib);
  // Only the job that returned counts as completed; the two that threw leave no entry.
  EXPECT_EQ(Library::rescan_done(lib), entries{"/m/good.m3u"});
  EXPECT_EQ(lib.scan.list_busy.load(), std::nullopt);
  const std::string log = error_log();
  // Two throws make two entries, and the first of them carries both the job's name and the
  // exception's text.
  EXPECT_EQ(count_of(log, "internal error"), 2) << log;
  EXPECT_EQ(count_of(log, "/m/bad.m3u"), 1) << log;
  EXPECT_EQ(count_of(log, "merge out of order"), 1) << log;
}

TEST(LibraryWorkers, StopDropsQueuedJobsAndJoins) {
  Library::library lib;
  Gate gate;
  std::atomic<int> ran = 0;
  Library::add_job(lib, worker::Scan, make_job("/m/", false, [&] {
                     gate.action()();
                     return true;
                   }));
  for (int i = 0; i < 3; ++i)
    Library::add_job(lib, worker::Scan, make_job("/m/x/", false, [&] {
                       ++ran;
                       return true;
                     }));
  // Once the first job has started it is off the queue, so the three others are what stop finds
  // waiting.
  gate.started.wait();
  // Stop waits for the running job, which waits for this test to open the gate, so it has to be
  // called on another thread.
  auto stopped = std::async(std::launch::async, [&] { Library::stop(lib); });
  // Only the stop request is left behind the running job.
  EXPECT_TRUE(eventually([&] { return Safe_queue::length(lib.scan.scan_queue) == 1; }));
  gate.released.count_down();
  // Waits for stop to return, and would rethrow anything it threw.
  stopped.get();
  EXPECT_EQ(ran, 0);
  // A second stop on an already stopped library must return rather than hang.
  Library::stop(lib);
  Library::wait_idle(lib);  // nothing is outstanding after a stop
}

// ---------------------------------------------------------------------------------------------
// Saver

TEST(LibraryWorkers, SaverRunsEachPeriodAndSurvivesFailures) {
  // Declared before the library because the saver thread calls the closure that refers to it.
  std::atomic<int> calls = 0;
  Library::options o;
  o.saver_period = 0.005;
  o.save_db_fwd = [&calls](Library::library&) {
    // Only the first call throws, so the later ones show that the saver kept its rhythm.
    if (++calls == 1) throw std::logic_error("a track with a playlist position");
  };
  Temp_data_dir data;
  Library::library lib(o);
  // The third call is proof enough that the thread survived the first.
  EXPECT_TRUE(eventually([&] { return calls >= 3; }));
  EXPECT_TRUE(lib.scan.dirty);  // set again after the failure
  EXPECT_EQ(count_of(error_log(), "saving library"), 1);
}

TEST(LibraryWorkers, SaverWritesTheLibraryWhenDirty) {
  Temp_data_dir data;
  Library::options o;
  o.saver_period = 0.005;
  Library::library lib(o);
  // Several chances to save pass with nothing dirty. As above, a slow machine cannot make this
  // check fail falsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(Storage::exists("library.bin"));
  // Setting the flag is all a change has to do; the saver notices it at its next period.
  lib.scan.dirty = true;
  EXPECT_TRUE(eventually([] { return Storage::exists("library.bin"); }));
}

// A new or removed root is written at once, not at the end of the period: a crash meanwhile
// would forget it.
TEST(LibraryWorkers, AddingOrRemovingARootSavesAtOnce) {
  Temp_data_dir data;
  std::atomic<int> calls = 0;
  Library::options o;
  // Far longer than eventually waits, so a save seen in this test comes from the change of roots
  // and not from the period running out.
  o.saver_period = 1e6;
  o.save_db_fwd = [&calls](Library::library&) { ++calls; };
  Library::library lib(o);
  const std::string folder = data.path() + "/Music";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(Library::insert_roots(lib, {folder}, 0));
  EXPECT_TRUE(eventually([&] { return calls >= 1; }));
  // The insertion may have saved more than once, so the removal is measured against the count
  // reached here and not against a fixed number.
  const int before = calls;
  ASSERT_TRUE(Library::remove_root(lib, folder));
  EXPECT_TRUE(eventually([&] { return calls > before; }));
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(LibraryWorkerThreads, CompletionsFromManyThreadsAreEachSeenOnce) {
  Library::library lib;
  // Makes 6 * 1500 = 9000 completions, each with a name of its own such as "3:17" for thread 3 and
  // call 17.
  constexpr int threads = 6, calls = 1500;
  std::vector<std::thread> pushers;
  std::atomic<int> finished = 0;
  for (int t = 0; t < threads; ++t)
    pushers.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i)
        Library::complete(lib.scan, std::to_string(t) + ":" + std::to_string(i));
      // Raised after the thread's last completion, so once all six are counted, a single further
      // take collects whatever is left.
      ++finished;
    });
  std::map<std::string, int> seen;
  // Empties the done list and adds it to the totals. It runs while the threads are still pushing,
  // which is where an entry could get lost or be handed out twice.
  auto take = [&] {
    auto batch = Library::rescan_done(lib);
    // Within a batch each thread's entries come most recent first.
    std::map<int, int> last;
    for (const auto& e : batch) {
      ASSERT_TRUE(e);
      ++seen[*e];
      const int t = std::stoi(e->substr(0, e->find(':')));
      const int i = std::stoi(e->substr(e->find(':') + 1));
      // For thread 2 a batch may read "2:9", "2:8": 9 is stored first, then 8 must be less than 9.
      // The map starts afresh with each batch, as order holds only within one.
      if (last.contains(t)) {
        EXPECT_LT(i, last[t]);
      }
      last[t] = i;
    }
  };
  while (finished < threads) take();
  for (auto& p : pushers) p.join();
  // Picks up what was pushed between the loop's last take and the end of the threads.
  take();
  // The number of names shows that none was lost; the loop below shows that none came twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * calls));
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
}

TEST(LibraryWorkerThreads, BusyIsExactlyAClearingRequestPendingOrRunning) {
  Library::library lib;
  auto& cell = Library::request_of(lib, pane::Tracks);
  std::atomic<int> violations = 0, served = 0;
  // Read under the cells' lock, so the flag and the requests are seen together.
  auto consistent = [&] {
    std::lock_guard lock(lib.scan.requests_mutex);
    // The running member is empty when nothing runs and otherwise holds that request's clear flag.
    // A plain request running with a clearing one pending is busy; a plain one running alone is
    // not.
    const bool want = (cell.pending && cell.pending->clear) || (cell.running && *cell.running);
    return cell.busy == want;
  };
  auto poster = std::thread([&] {
    // A fixed seed gives the same sequence of flags in each run; only the interleaving of the
    // threads varies.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
      const bool clear = random() % 2 == 0;
      // Runs on the refresher and takes the cells' lock itself through the check, so the rule is
      // also tested from inside a running request.
      Library::post_refresh(lib, pane::Tracks, clear, [&] {
        ++served;
        if (!consistent()) ++violations;
        if (!Library::refresh_busy(lib, pane::Tracks) && !consistent()) ++violations;
      });
      if (!consistent()) ++violations;
      // Gives the refresher a turn now and then. Otherwise most posts would merely replace one
      // another.
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  auto reader = std::thread([&] {
    for (int i = 0; i < 3000; ++i)
      if (!consistent()) ++violations;
  });
  poster.join();
  reader.join();
  Library::wait_idle(lib);
  EXPECT_EQ(violations, 0);
  // The number served depends on timing, since a post replaces one still pending, so only a lower
  // bound can be checked.
  EXPECT_GT(served, 0);
  EXPECT_FALSE(Library::refresh_busy(lib, pane::Tracks));
}

TEST(LibraryWorkerThreads, JobsFromSeveralThreadsAllRun) {
  Library::library lib;
  std::atomic<int> ran = 0;
  std::vector<std::thread> adders;
  for (worker w : {worker::Scan, worker::List, worker::Cover})
    adders.emplace_back([&lib, &ran, w] {
      for (int i = 0; i < 300; ++i)
        Library::add_job(lib, w, make_job("/j/", true, [&ran, &lib, w] {
                           ++ran;
                           // A job may queue more work on another queue, as folder jobs do.
                           if (w == worker::Scan && ran % 50 == 0)
                             Library::add_job(lib, worker::List, make_job("/k/", false, [&ran] {
                                                // These extra jobs return false and leave no entry,
                                                // so they raise the run count but not the size of
                                                // the done list.
                                                ++ran;
                                                return false;
                                              }));
                           return true;
                         }));
    });
  for (auto& a : adders) a.join();
  // An extra job is added while its parent still counts as outstanding, so the count cannot touch
  // zero between the two.
  Library::wait_idle(lib);
  // Only a lower bound, because the counter is shared by three workers and how often one sees a
  // multiple of 50 depends on timing.
  EXPECT_GE(ran, 900);
  EXPECT_EQ(Library::rescan_done(lib).size(), 900u);
}

// What a job or a request holds (a playlist's reread mark) is let go while the work still counts
// as outstanding: whoever waited for the workers to be idle finds nothing of it left. One piece
// of work at a time, so that a release after the end would find the count at zero.
TEST(LibraryWorkerThreads, WorkIsReleasedBeforeItCountsAsEnded) {
  Temp_data_dir data;  // the failing job is logged
  // Stands for something a job owns. Its destructor runs when the last copy of the closure is
  // gone, and looks at whether the work still counts at that moment.
  struct holder {
    Library::library& lib;
    std::atomic<int>& counted;  // releases made while the work still counted
    holder(Library::library& l, std::atomic<int>& c) : lib(l), counted(c) {}
    // Without copies there is exactly one destructor call for each holder made.
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    ~holder() {
      // The worker must let go of the closure without holding this mutex, since the destructor
      // takes it.
      std::lock_guard lock(lib.scan.idle_mutex);
      if (lib.scan.outstanding > 0) ++counted;
    }
  };
  Library::library lib;
  std::atomic<int> counted = 0;
  // A shared pointer, because std::function needs a closure that can be copied and the holder
  // itself cannot be.
  auto held = [&] { return std::make_shared<holder>(lib, counted); };
  // Covers each way work can end: a job on each of the three queues, a job that throws, and a
  // refresh.
  const std::vector<std::function<void()>> posts{
      [&] { Library::add_job(lib, worker::Scan, make_job("/s/", true, [h = held()] { return true; })); },
      [&] { Library::add_job(lib, worker::List, make_job("/l/", false, [h = held()] { return false; })); },
      [&] { Library::add_job(lib, worker::Cover, make_job("/c/", true, [h = held()] { return true; })); },
      [&] {
        Library::add_job(lib, worker::List, make_job("/t/", true, [h = held()]() -> bool { throw std::runtime_error("job"); }));
      },
      [&] { Library::post_refresh(lib, pane::Tracks, true, [h = held()] {}); },
  };

  for (std::size_t i = 0; i < posts.size(); ++i) {
    posts[i]();
    Library::wait_idle(lib);
    // Each post adds one release, so after the third the count must be 3. A holder released too
    // late would find nothing outstanding and leave the count one short.
    EXPECT_EQ(counted, static_cast<int>(i + 1)) << i;
  }
}

TEST(LibraryWorkerThreads, SaverEncodesWhileAScannerReplacesFolders) {
  Temp_data_dir data;
  Library::options o;
  o.saver_period = 0.002;
  Library::library lib(o);
  auto music = Data::make_dir("/m/", "", 0, Library::make_views_for(lib, "/m/"));
  // Moves a vector into a shared constant array. The tree is changed by publishing a new array, so
  // a reader holding the old one can finish walking it.
  auto array_of = [](auto xs) {
    return std::make_shared<const std::vector<typename decltype(xs)::value_type>>(std::move(xs));
  };
  Library::root(lib)->set_children(array_of(std::vector<std::shared_ptr<Data::dir>>{music}));
  std::atomic<bool> done = false;
  std::thread scanner([&] {
    for (int round = 0; round < 300; ++round) {
      std::vector<std::shared_ptr<Data::dir>> folders;
      for (int k = 0; k < 4; ++k) {
        const std::string path = "/m/" + std::to_string(k) + "/";
        auto folder = Data::make_dir(path, "/m/", 1, Library::make_views_for(lib, path));
        std::vector<std::shared_ptr<Data::track>> tracks;
        for (int t = 0; t < 3; ++t) tracks.push_back(Data::make_track(path + std::to_string(t) + ".mp3"));
        folder->set_tracks(array_of(std::move(tracks)));
        folders.push_back(std::move(folder));
      }
      music->set_children(array_of(std::move(folders)));
      // Fields of tracks already in the tree change in place, as the track job does.
      // The arrays are held: the range-for would not keep a returned pointer alive.
      const Data::dir_array now = music->children();
      for (const auto& folder : *now) {
        const Data::track_array tracks = folder->tracks();
        for (const auto& t : *tracks) {
          // Status and size are written straight into the shared track while a save may be reading
          // it, which is the overlap this test is after.
          t->status = Data::status::Det;
          t->file->size = round;
          Audio_file::Format::format f;
          f.codec = "MP3";
          // The format is replaced as a whole by a new constant object, so a reader sees the old
          // one or the new one and no mixture.
          t->set_format(std::make_shared<const Audio_file::Format::format>(f));
        }
      }
      music->set_name("Music " + std::to_string(round));
      lib.scan.dirty = true;
    }
    done = true;
  });
  // The main thread saves too, as the exit handler does while the saver runs.
  while (!done) Library::save_db(lib);
  scanner.join();
  // An earlier save may have cleared the flag, so it is set again to make sure that the last save
  // covers the final round.
  lib.scan.dirty = true;
  Library::save_db(lib);
  std::shared_ptr<Data::dir> back;
  ASSERT_TRUE(Storage::load_string("library.bin", [&](std::string bytes) {
    // Decoding the file from scratch shows that concurrent saves left a whole, readable library
    // behind.
    back = Bin::decode(Data::Decode::dir(nullptr), bytes);
  }));
  ASSERT_EQ(back->children()->size(), 1u);
  // The rounds run from 0 to 299, so this is the name given by the last one.
  EXPECT_EQ(back->children()->at(0)->name(), "Music 299");
  EXPECT_EQ(back->children()->at(0)->children()->size(), 4u);
}

}  // namespace
