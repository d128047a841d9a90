/*
 * Drives Storage against a real data directory in a fresh temporary folder and judges it by the
 * files on disk, the text of error.log and stderr, and the queued notices. XDG_DATA_HOME is set
 * before Storage::init, and a test that changes the variable calls init again. Storage keeps its
 * state for the whole process, so the fixture drains the notices before a test starts. Two tests
 * fork children that die in the middle of a save, after which the parent reads what is left at the
 * name. Deferred saves end with Storage::flush, so that nothing is still being written when the
 * folder is removed.
 */
#include "storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "permission_bits.hpp"

namespace File = Audio_file::File;

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary name comes with a file standing at it, which has to go before a folder can
    // take the name.
    root = File::temp(std::nullopt, "vesk-storage-", "");
    File::delete_file(root);
    File::create_dir(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Storage::init();
    // Notices are queued until taken, so those left by an earlier test or by init would break the
    // exact list comparisons below.
    Storage::take_notices();
  }
  // The variable keeps pointing at the removed folder until the next SetUp sets it anew.
  void TearDown() override { std::filesystem::remove_all(root); }

  // Gives "" for a log that does not exist, so a test can compare with "" whether the log is
  // missing or empty.
  std::string log_text() {
    std::string path = Storage::path("error.log");
    return File::exists(path) ? File::load(File::Mode::Bin, path) : "";
  }
  std::string root;
};

TEST_F(StorageTest, DataDirectoryComesFromXdgDataHome) {
  EXPECT_EQ(Storage::data_dir(), root + "/Vesk");
  // Init has already made the data directory itself, unlike the temp folder checked below.
  EXPECT_TRUE(File::exists_dir(Storage::data_dir()));
  EXPECT_EQ(Storage::path("state.conf"), root + "/Vesk/state.conf");
  EXPECT_EQ(Storage::temp_dir(), root + "/Vesk/temp");
  EXPECT_FALSE(File::exists(Storage::temp_dir()));  // made only when needed
}

TEST_F(StorageTest, WithoutXdgDataHomeUsesLocalShareInHome) {
  const char* home = std::getenv("HOME");
  // A copy is needed because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = home ? home : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", root.c_str(), 1);
  // SetUp ran init with XDG_DATA_HOME set, so it has to run again to pick up the changed
  // variables.
  Storage::init();
  EXPECT_EQ(Storage::home_dir(), root);
  EXPECT_EQ(Storage::data_dir(), root + "/.local/share/Vesk");
  // The checks above are EXPECT and not ASSERT, so this line is reached even when one of them
  // fails.
  if (home) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(StorageTest, SaveReplacesContentAndRemovesStaleFiles) {
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("one"); }));
  // Plants the leftover of an interrupted save at the name a save uses for its unfinished file.
  // The next save has to replace "stale" and leave nothing there.
  File::save(File::Mode::Bin, Storage::path("state.conf.new"), "stale");
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("two"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("state.conf")), "two");
  EXPECT_FALSE(File::exists(Storage::path("state.conf.new")));
  EXPECT_FALSE(File::exists(Storage::path("state.conf.old")));
  // An empty log shows that neither the stale file nor the replacement was treated as a failure.
  EXPECT_EQ(log_text(), "");
}

TEST_F(StorageTest, SaveCreatesTheDataDirectoryWhenMissing) {
  // Init made this folder, so the save has to be able to make it a second time.
  std::filesystem::remove_all(Storage::data_dir());
  EXPECT_TRUE(Storage::save_string("playlist.m3u", [] { return std::string("#EXTM3U\n"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("playlist.m3u")), "#EXTM3U\n");
}

TEST_F(StorageTest, WriterErrorsPassAndLeaveTheFileUntouched) {
  Storage::save_string("state.conf", [] { return std::string("kept"); });
  // The exception comes from the callback that produces the text, so it must reach the caller as
  // it is and not become a false result.
  EXPECT_THROW(Storage::save_string("state.conf", []() -> std::string { throw std::logic_error("bad"); }),
               std::logic_error);
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("state.conf")), "kept");
  // A later save that succeeds shows that the exception left nothing behind that blocks the name.
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("next"); }));
  EXPECT_FALSE(File::exists(Storage::path("state.conf.new")));
}

TEST_F(StorageTest, FailuresAreLoggedUnderTheirOperationWord) {
  // A folder where a file should be makes every operation on that name fail.
  File::create_dir(Storage::path("blocked.new"));
  // A folder with something in it can be neither replaced by a rename nor removed like an empty
  // one, so the failure is certain.
  File::save(File::Mode::Bin, Storage::path("blocked.new/x"), "");
  File::create_dir(Storage::path("dir"));
  File::save(File::Mode::Bin, Storage::path("dir/x"), "");
  // One failing operation: the word and name expected in the log entry, and a call that must
  // return false. The loading and stating rows fail because their file is missing, the other three
  // because a folder is in the way.
  struct Row {
    const char* word;
    const char* name;
    std::function<bool()> run;
  };
  const Row rows[] = {
      {"loading", "library.bin",
       [] { return Storage::load_string("library.bin", [](std::string) { ADD_FAILURE(); }); }},
      {"saving", "blocked", [] { return Storage::save_string("blocked", [] { return std::string("x"); }); }},
      {"appending to", "dir",
       [] { return Storage::save_string_append("dir", [] { return std::string("x"); }); }},
      {"stating", "queue.m3u", [] { return Storage::time("queue.m3u").has_value(); }},
      {"deleting", "dir", [] { return Storage::delete_("dir"); }},
  };
  for (const auto& r : rows) {
    // Clearing first leaves just this row's entry in the log, which the comparison with stderr
    // needs.
    Storage::log_clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.run()) << r.word;
    std::string err = testing::internal::GetCapturedStderr();
    std::string log = log_text();
    // The entry is a time stamp, "file error", some description, then the operation and the name.
    // For the first row it ends in "while loading library.bin" and a line break.
    std::regex first_line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d file error \\S.* while " +
                          std::string(r.word) + " " + r.name + "\n");
    EXPECT_TRUE(std::regex_search(log, first_line)) << r.word << "\n" << log;
    EXPECT_EQ(err, log) << r.word;  // the same lines, time stamps included
  }
}

// The _opt loads treat a missing file as normal: they return false without calling the reader and
// write no log entry. The plain load_string logs the same situation, as the table of failures
// above shows.
TEST_F(StorageTest, OptionalLoadsOfMissingFilesDoNothing) {
  bool called = false;
  EXPECT_FALSE(Storage::load_opt("browser.conf", [&](File::In_channel&) { called = true; }));
  EXPECT_FALSE(Storage::load_string_opt("browser.conf", [&](std::string) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(Storage::delete_("browser.conf"));  // nothing to delete is no error
  EXPECT_EQ(log_text(), "");
}

TEST_F(StorageTest, LoadOtherErrorsPassToTheCaller) {
  Storage::save_string("state.conf", [] { return std::string("x"); });
  // A type local to this test is unknown to Storage, so it stands for whatever a reader may throw
  // on bad content.
  struct Parse_error : std::exception {};
  EXPECT_THROW(Storage::load_string("state.conf", [](std::string) { throw Parse_error(); }),
               Parse_error);
  // An end of input inside the reader is a load failure, logged.
  EXPECT_FALSE(Storage::load("state.conf", [](File::In_channel& in) { in.really_input_string(5); }));
  // The file holds one byte and the reader asked for five, so the input ended early. That counts
  // as a failure of the load, unlike Parse_error, which passed through.
  EXPECT_NE(log_text().find("while loading state.conf"), std::string::npos);
}

TEST_F(StorageTest, ExceptionEntryFormat) {
  testing::internal::CaptureStderr();
  Storage::log_exn("internal", File::File_error("x: broken"));
  testing::internal::GetCapturedStderr();
  std::string log = log_text();
  // Without a line break find gives npos and substr takes the whole log, in which case the size
  // check at the end fails.
  std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(std::regex_match(first, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                 "internal error File_error\\(\"x: broken\"\\)$")))
      << first;
  // The 1 stands for the line break: a log of just the first line has exactly first.size() + 1
  // characters, so more means that further lines follow.
  EXPECT_GT(log.size(), first.size() + 1);  // the backtrace follows
}

TEST_F(StorageTest, BacktracesNameTheFunctions) {
  testing::internal::CaptureStderr();
  Storage::log_exn("internal", std::runtime_error("boom"));
  testing::internal::GetCapturedStderr();
  // The logging function itself, demangled, and the test framework that called it.
  const std::string log = log_text();
  // The opening parenthesis ties the match to the place where a backtrace line names its function,
  // so the same name elsewhere in the text does not count.
  EXPECT_NE(log.find("(Storage::log_exn("), std::string::npos) << log;
  EXPECT_NE(log.find("(testing::"), std::string::npos) << log;
}

TEST_F(StorageTest, ADataDirectoryThatCannotBeMadeIsReported) {
  // A file where a parent folder must go: the data directory cannot be made.
  const std::string blocked = File::concat(root, "blocked");
  // With a regular file at "blocked", making "blocked/share" below it fails with ENOTDIR, whatever
  // the user's permissions are.
  File::save(File::Mode::Bin, blocked, "");
  ::setenv("XDG_DATA_HOME", File::concat(blocked, "share").c_str(), 1);
  testing::internal::CaptureStderr();
  // Init must return normally here. The failure can be told on stderr alone, since there is no
  // folder to hold a log.
  Storage::init();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("while creating the data directory"), std::string::npos) << said;
  EXPECT_NE(said.find("ENOTDIR"), std::string::npos) << said;
  // Once the obstacle is gone, the first entry of the log tells what happened, once.
  File::delete_file(blocked);
  // Both entries go to stderr as well. The capture keeps them out of the test's output, and the
  // checks read the log file.
  testing::internal::CaptureStderr();
  Storage::log("first");
  Storage::log("second");
  testing::internal::GetCapturedStderr();
  const std::string log = log_text();
  const auto reported = log.find("while creating the data directory");
  EXPECT_NE(reported, std::string::npos) << log;
  // The report held back since init has to come before the entry that made writing it possible.
  EXPECT_LT(reported, log.find("first"));
  // Searching on from one character past the first report finds a second one if the report was
  // repeated with the "second" entry.
  EXPECT_EQ(log.find("while creating the data directory", reported + 1), std::string::npos);
}

TEST_F(StorageTest, TempCopiesKeepTheExtension) {
  std::string source = File::concat(root, "song.flac");
  File::save(File::Mode::Bin, source, "fLaC");
  std::string copy = Storage::copy_to_temp(source);
  EXPECT_EQ(File::dirname(copy), Storage::temp_dir());
  // With position 0, rfind can match at the very start alone, so this tests for the prefix "temp".
  EXPECT_EQ(File::basename(copy).rfind("temp", 0), 0u);
  EXPECT_EQ(File::extension(copy), ".flac");
  EXPECT_EQ(File::load(File::Mode::Bin, copy), "fLaC");
  std::string plain = File::concat(root, "noext");
  File::save(File::Mode::Bin, plain, "");
  // A source without an extension must give a copy without one, not a name ending in a dot.
  EXPECT_EQ(File::extension(Storage::copy_to_temp(plain)), "");
  Storage::clear_temp();
  // Clearing empties the folder but keeps it, as read_dir on a missing folder would not give an
  // empty list here.
  EXPECT_TRUE(File::read_dir(Storage::temp_dir()).empty());
  std::filesystem::remove_all(Storage::temp_dir());
  // With the folder gone, clearing must neither fail nor make it again.
  Storage::clear_temp();
  EXPECT_FALSE(File::exists(Storage::temp_dir()));
}

TEST_F(StorageTest, LogTimePrintsOnlyWithTheFlag) {
  testing::internal::CaptureStdout();
  // log_time hands back the result of the function it ran, whether or not it prints the time.
  EXPECT_EQ(Storage::log_time("sort", [] { return 7; }), 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  App::debug_perf = true;
  testing::internal::CaptureStdout();
  Storage::log_time("sort", [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
  std::string line = testing::internal::GetCapturedStdout();
  // The flag is global, so it is reset before the ASSERT below, which leaves the test when it
  // fails.
  App::debug_perf = false;
  std::smatch m;
  // The match results point into line, so line has to outlive them. A fitting line is four spaces
  // and "[sort] 250.113 ms".
  ASSERT_TRUE(std::regex_match(line, m, std::regex("^    \\[sort\\] (\\d+\\.\\d{3}) ms\n$"))) << line;
  // sleep_for sleeps at least as long as asked, so 250 is a firm lower bound. An upper bound would
  // depend on the load of the machine.
  EXPECT_GE(std::stod(m[1]), 250.0);
}

// A writer killed at any instant leaves the old or the new content, complete, at the name.
TEST_F(StorageTest, SaveSurvivesBeingKilledAtAnyMoment) {
  // 262144 bytes take long enough to write that some of the kills fall in the middle of a write.
  const std::size_t length = 256 << 10;
  // The text is one letter repeated, so a mix of two generations shows as a second letter and a
  // cut as a wrong length.
  auto content = [&](char generation) { return std::string(length, generation); };
  ASSERT_TRUE(Storage::save_string("library.bin", [&] { return content('a'); }));
  // The fixed seed gives the same sequence of delays in each run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child loops until it is killed and so never returns into the test framework. The
      // letters run from a to z and start over.
      for (char g = 'a';; g = g == 'z' ? 'a' : g + 1)
        Storage::save_string("library.bin", [&] { return content(g); });
    }
    // The delay is 0 to 7999 microseconds, so kills fall before, during and between saves.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped by now, so no writer is active while the file is read.
    std::string now = File::load(File::Mode::Bin, Storage::path("library.bin"));
    // The length is checked first, and a failing ASSERT leaves the test, so the next line can rely
    // on now[0] being there.
    ASSERT_EQ(now.size(), length) << "round " << round;
    ASSERT_EQ(now, content(now[0])) << "round " << round;
  }
}

// Counts overlapping matches too, since the search goes on one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives 0 when the path cannot be examined. A link is followed, so the number is that of its
// target.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Uses lstat because stat would follow the link and describe the target instead.
bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whatever stands at the name and cannot be read is moved aside, told, and never saved over.
TEST_F(StorageTest, UnreadableFilesAreSetAsideToldAndNotSavedOver) {
  // One kind of obstacle: its name for failure messages, and a function that puts it at the given
  // path.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  // These fail in different ways. Opening a FIFO without a writer could block for good, and a
  // dangling link looks like a missing file to a check that follows links.
  const Case cases[] = {
      {"folder", [](const std::string& p) { File::create_dir(p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }},
      {"loop of links", [](const std::string& p) { ASSERT_EQ(::symlink(p.c_str(), p.c_str()), 0); }},
  };
  const std::string name = "playlist.m3u";
  const std::string at = Storage::path(name);
  // With ".bad" already taken, set-aside names have to go on to ".bad.1", and this file must
  // survive to the end.
  File::save(File::Mode::Bin, at + ".bad", "an earlier one");
  int n = 0;
  for (const Case& c : cases) {
    c.make(at);
    bool called = false;
    EXPECT_FALSE(Storage::load_string_opt(name, [&](std::string) { called = true; })) << c.what;
    EXPECT_FALSE(called) << c.what;
    // The counter rises before use and runs on through the cases: the folder goes to ".bad.1" and
    // the loop of links to ".bad.4".
    const std::string aside = at + ".bad." + std::to_string(++n);
    // symlink_status looks at the entry itself. Following it would report the dangling link as not
    // found although it was moved correctly.
    EXPECT_TRUE(std::filesystem::symlink_status(aside).type() != std::filesystem::file_type::not_found)
        << c.what;
    EXPECT_EQ(Storage::take_notices(),
              std::vector<std::string>{"Cannot read playlist.m3u, kept as playlist.m3u.bad." +
                                       std::to_string(n)})
        << c.what;
    // The log is not cleared between cases; the number keeps an earlier case's entry from
    // satisfying this check.
    EXPECT_NE(log_text().find("moved aside as playlist.m3u.bad." + std::to_string(n)), std::string::npos)
        << c.what;
    // The next save makes a new file; what was there stays aside.
    EXPECT_TRUE(Storage::save_string(name, [] { return std::string("#EXTM3U\n"); })) << c.what;
    EXPECT_EQ(File::load(File::Mode::Bin, at), "#EXTM3U\n") << c.what;
    // Frees the name for the next obstacle.
    File::delete_file(at);
  }
  EXPECT_EQ(File::load(File::Mode::Bin, at + ".bad"), "an earlier one");
  // A file that is simply missing is no failure at all.
  EXPECT_FALSE(Storage::load_string_opt(name, [](std::string) { ADD_FAILURE(); }));
  EXPECT_TRUE(Storage::take_notices().empty());
}

// When an unreadable file cannot even be moved aside (a folder that is not writable), it stays
// where it is and no save writes over it, until it can be moved aside after all.
TEST_F(StorageTest, AnUnreadableFileThatCannotBeMovedIsNeverSavedOver) {
  const std::string at = Storage::path("state.conf");
  File::create_dir(at);
  File::save(File::Mode::Bin, File::concat(at, "kept"), "the user's");
  // A rename needs write permission on the folder that holds the entry, so mode 0555 makes moving
  // state.conf aside fail.
  ASSERT_EQ(::chmod(Storage::data_dir().c_str(), 0555), 0);
  // The results start as true and are judged after the mode is restored. A failing ASSERT inside
  // the block would leave the folder read-only and TearDown unable to empty it.
  bool moved = true;
  bool saved = true;
  {
    permission_bits_hold hold;  // this thread is held to the folder's mode
    moved = Storage::set_aside("state.conf", "a test").has_value();
    saved = Storage::save_string("state.conf", [] { return std::string("defaults"); });
  }
  ASSERT_EQ(::chmod(Storage::data_dir().c_str(), 0755), 0);
  ASSERT_FALSE(moved) << "the folder is still writable";
  EXPECT_FALSE(saved);
  EXPECT_EQ(File::load(File::Mode::Bin, File::concat(at, "kept")), "the user's");
  // The notices come in the order of the calls: the first from set_aside, the second from the
  // refused save.
  EXPECT_EQ(Storage::take_notices(),
            (std::vector<std::string>{"Cannot read state.conf, and it is not saved over",
                                      "Cannot write state.conf"}));
  // Moved aside at the next load, the name is free again.
  EXPECT_FALSE(Storage::load_string("state.conf", [](std::string) { ADD_FAILURE(); }));
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("defaults"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "defaults");
  // The folder was moved as a whole, so the user's file is found inside it under the new name.
  EXPECT_EQ(File::load(File::Mode::Bin, at + ".bad/kept"), "the user's");
}

// The refusal lasts only while the unreadable file stands at the name: once the folder can be
// written the next save moves it aside first, and once the user removed it the save just goes on.
TEST_F(StorageTest, ARefusedNameIsSavedOnceItsFileIsMovedOrGone) {
  const std::string at = Storage::path("state.conf");
  // Leaves state.conf as a folder that could not be moved aside, in a data directory that is
  // writable again, with no notices pending. An ASSERT that fails in here leaves just the lambda,
  // not the test.
  auto refuse = [&] {
    File::create_dir(at);
    File::save(File::Mode::Bin, File::concat(at, "kept"), "the user's");
    ASSERT_EQ(::chmod(Storage::data_dir().c_str(), 0555), 0);
    bool moved = true;
    {
      permission_bits_hold hold;
      moved = Storage::set_aside("state.conf", "a test").has_value();
    }
    ASSERT_EQ(::chmod(Storage::data_dir().c_str(), 0755), 0);
    ASSERT_FALSE(moved) << "the folder is still writable";
    Storage::take_notices();
  };
  refuse();
  // The folder can be written again, so this save first moves the obstacle to ".bad" and then
  // writes.
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("first"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "first");
  EXPECT_EQ(File::load(File::Mode::Bin, at + ".bad/kept"), "the user's");
  EXPECT_EQ(Storage::take_notices(), std::vector<std::string>{"Cannot read state.conf, kept as state.conf.bad"});
  File::delete_file(at);
  refuse();
  // Stands for the user taking the obstacle away by hand. Nothing needs moving aside then, which
  // is why no notice is expected below.
  std::filesystem::rename(at, File::concat(root, "elsewhere"));
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("second"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "second");
  EXPECT_TRUE(Storage::take_notices().empty());
}

// A save that fails is told once until one succeeds, and logged once per cause and minute.
TEST_F(StorageTest, FailedSavesAreToldOnceAndLoggedOncePerCause) {
  const std::string at = Storage::path("state.conf");
  File::create_dir(at);
  // The entry inside keeps the rename of the finished file from replacing the folder.
  File::save(File::Mode::Bin, File::concat(at, "x"), "");
  // The text differs from try to try, so none of the five can be skipped as unchanged.
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(Storage::save_string("state.conf", [i] { return std::to_string(i); }));
  EXPECT_EQ(Storage::take_notices(), std::vector<std::string>{"Cannot write state.conf"});
  // The five failures have the same cause and follow within moments, so they share one log entry.
  EXPECT_EQ(count(log_text(), "while saving state.conf"), 1u) << log_text();
  std::filesystem::remove_all(at);
  // The success ends the silence about this name, so the next failure is told anew.
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("saved"); }));
  EXPECT_TRUE(Storage::take_notices().empty());
  // Failing again after a success is news again.
  File::delete_file(at);
  File::create_dir(at);
  File::save(File::Mode::Bin, File::concat(at, "x"), "");
  EXPECT_FALSE(Storage::save_string("state.conf", [] { return std::string("again"); }));
  EXPECT_EQ(Storage::take_notices(), std::vector<std::string>{"Cannot write state.conf"});
}

TEST_F(StorageTest, AnUnchangedTextIsNotWrittenAgain) {
  const std::string at = Storage::path("state.conf");
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("same"); }));
  const ino_t first = inode(at);
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("same"); }));
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number. Equal numbers therefore mean that nothing was written.
  EXPECT_EQ(inode(at), first);  // an atomic replace would have made a new file
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("changed"); }));
  EXPECT_NE(inode(at), first);
  EXPECT_EQ(File::load(File::Mode::Bin, at), "changed");
  // Another program's change is no reason to skip: the text is written again.
  std::filesystem::resize_file(at, 3);
  // The resize cut "changed" to "cha". Comparing with the last saved text alone would skip this
  // save and leave the short file in place.
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("changed"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "changed");
  File::delete_file(at);
  // The same holds for a file that is gone: the remembered text must not count as saved.
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("changed"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "changed");
}

// Counted by the save hook, which can run on the saver's thread while the test reads it, hence
// atomic.
std::atomic<int> renames = 0;

TEST_F(StorageTest, LaterSavesKeepOnlyTheLatestTextAndYieldToSynchronousOnes) {
  const std::string at = Storage::path("playlist.m3u");
  // A burst of edits costs a write or two, not one each.
  renames = 0;
  // Step 4 is reported when the new file has taken the name, so counting it counts completed
  // writes.
  File::save_step_hook = [](int step) {
    if (step == 4) ++renames;
  };
  for (int i = 0; i < 1000; ++i) Storage::save_later("playlist.m3u", "#EXTM3U\n" + std::to_string(i));
  // Waits for the pending text to be written, so that the hook can be taken away and the file
  // checked.
  Storage::flush();
  File::save_step_hook = nullptr;
  // A text that arrives while another is waiting replaces it. That leaves room for a write already
  // under way and one for the last text, "999".
  EXPECT_LE(renames.load(), 2);
  EXPECT_EQ(File::load(File::Mode::Bin, at), "#EXTM3U\n999");
  Storage::save_later("playlist.m3u", "older");
  // The synchronous save has to discard the waiting "older", or the flush below would put it over
  // "newer".
  EXPECT_TRUE(Storage::save_string("playlist.m3u", [] { return std::string("newer"); }));
  Storage::flush();
  EXPECT_EQ(File::load(File::Mode::Bin, at), "newer");
  // Left alone, the saver writes it by itself.
  Storage::save_later("playlist.m3u", "by the saver");
  // Waits up to 2000 times 10 ms, about 20 seconds, and stops as soon as the text is there. No
  // flush is called, since that would do the saver's work for it.
  for (int i = 0; i < 2000 && File::load(File::Mode::Bin, at) != "by the saver"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(File::load(File::Mode::Bin, at), "by the saver");
  Storage::flush();  // the saver's last steps are done too
}

TEST_F(StorageTest, SavesGoThroughALinkToItsTarget) {
  const std::string real = File::concat(root, "kept.conf");
  File::save(File::Mode::Bin, real, "old");
  ASSERT_EQ(::symlink(real.c_str(), Storage::path("state.conf").c_str()), 0);
  ASSERT_TRUE(Storage::save_string("state.conf", [] { return std::string("new"); }));
  // A rename onto the name itself would have put a plain file in place of the link and left the
  // target old.
  EXPECT_TRUE(is_link(Storage::path("state.conf")));
  EXPECT_EQ(File::load(File::Mode::Bin, real), "new");
}

// Set in the forked child alone, so the parent keeps -1, which matches no step. It is global so
// that the hook needs no capture.
int kill_at_step = -1;

// A save killed after any of its steps leaves the old content at the name up to the rename and
// the new one from there on, never a mix, also through a link; the next save goes through.
TEST_F(StorageTest, KilledAtEveryStepOfASaveLeavesTheOldOrTheNewContent) {
  const std::string dotfiles = File::concat(root, "dotfiles");
  File::create_dir(dotfiles);
  // The targets exist from the start, so that the links to them do not dangle.
  File::save(File::Mode::Bin, File::concat(dotfiles, "browser.conf"), "");
  File::save(File::Mode::Bin, File::concat(dotfiles, "real.m3u"), "");
  ASSERT_EQ(::symlink(File::concat(dotfiles, "browser.conf").c_str(),
                      Storage::path("browser.conf").c_str()), 0);
  const std::string list = File::concat(root, "list.m3u");
  const std::string linked_list = File::concat(root, "linked.m3u");
  ASSERT_EQ(::symlink(File::concat(dotfiles, "real.m3u").c_str(), linked_list.c_str()), 0);
  // Makes a save function for one name. The result is ignored, as the content is read back
  // afterwards.
  auto storage_save = [](const char* name) {
    return [name](const std::string& text) { Storage::save_string(name, [&] { return text; }); };
  };
  auto playlist_save = [](const std::string& path) {
    return [path](const std::string& text) {
      // A true result means the save failed. In the child, exit code 3 is then no death by signal,
      // so the parent's check of the status catches it.
      if (File::save_safe(File::Mode::Bin, path, text)) std::_Exit(3);
    };
  };
  // One way of saving. For the links, path is the target and not the link, so reading it back
  // proves that the content arrived there.
  struct Kind {
    const char* what;
    std::string path;  // where the content is read back
    std::size_t length;
    std::function<void(const std::string&)> save;
  };
  const Kind kinds[] = {
      {"state.conf", Storage::path("state.conf"), 100, storage_save("state.conf")},
      {"library.bin", Storage::path("library.bin"), 300 << 10, storage_save("library.bin")},
      {"playlist.m3u", Storage::path("playlist.m3u"), 5000, storage_save("playlist.m3u")},
      {"browser.conf through a link", File::concat(dotfiles, "browser.conf"), 100,
       storage_save("browser.conf")},
      {"a playlist", list, 70 << 10, playlist_save(list)},
      {"a playlist through a link", File::concat(dotfiles, "real.m3u"), 70 << 10,
       playlist_save(linked_list)},
  };
  for (const Kind& k : kinds) {
    const std::string old_text(k.length, 'o');
    // The new text uses another letter and is 7 bytes longer, 107 against 100 for state.conf, so a
    // mixed or cut file equals neither.
    const std::string new_text(k.length + 7, 'n');
    for (int step = 0; step <= 6; ++step) {
      // Puts the old text back, since a child killed at step 4 or later has left the new one.
      k.save(old_text);
      // Comparing inside ASSERT_TRUE keeps a failure from printing hundreds of thousands of
      // characters.
      ASSERT_TRUE(File::load(File::Mode::Bin, k.path) == old_text) << k.what << " step " << step;
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        kill_at_step = step;
        File::save_step_hook = [](int s) {
          if (s == kill_at_step) ::raise(SIGKILL);
        };
        k.save(new_text);
        // Reached if the hook did not fire at this step. _Exit ends the child without going back
        // into the test framework, and the parent sees an exit instead of SIGKILL.
        std::_Exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k.what << " step " << step;
      const std::string now = File::load(File::Mode::Bin, k.path);
      // Steps 0 to 3 come before the new file has taken the name, steps 4 to 6 after it.
      EXPECT_TRUE(now == (step < 4 ? old_text : new_text)) << k.what << " step " << step;
    }
    // The added "!" makes a third text, so this save has to write, whatever the last killed child
    // left behind.
    k.save(new_text + "!");
    EXPECT_TRUE(File::load(File::Mode::Bin, k.path) == new_text + "!") << k.what;
  }
  EXPECT_TRUE(is_link(Storage::path("browser.conf")));
  EXPECT_TRUE(is_link(linked_list));
}

// Runs outside the fixture and so prepares its own data directory. It mixes saves of two names to
// show that deferred and direct ones can run at once.
TEST(StorageThreads, LaterAndSynchronousSavesFromSeveralThreads) {
  const std::string root = File::temp(std::nullopt, "vesk-storage-", "");
  File::delete_file(root);
  File::create_dir(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  Storage::init();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        Storage::save_later("playlist.m3u", std::to_string(t) + ":" + std::to_string(i));
        // True for i = 0, 50, 100 and 150, which makes 4 direct saves in each thread and 16
        // together.
        if (i % 50 == 0) Storage::save_string("state.conf", [i] { return std::to_string(i); });
      }
    });
  for (auto& t : threads) t.join();
  // The other threads have been joined, so this is surely the latest text and the result does not
  // depend on their order.
  Storage::save_later("playlist.m3u", "last");
  Storage::flush();
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("playlist.m3u")), "last");
  std::filesystem::remove_all(root);
}

}  // namespace
