#include "storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

namespace File = Audio_file::File;

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = File::temp(std::nullopt, "vesk-storage-", "");
    File::delete_file(root);
    File::create_dir(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Storage::init();
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string log_text() {
    std::string path = Storage::path("error.log");
    return File::exists(path) ? File::load(File::Mode::Bin, path) : "";
  }
  std::string root;
};

TEST_F(StorageTest, DataDirectoryComesFromXdgDataHome) {
  EXPECT_EQ(Storage::data_dir(), root + "/Vesk");
  EXPECT_TRUE(File::exists_dir(Storage::data_dir()));
  EXPECT_EQ(Storage::path("state.conf"), root + "/Vesk/state.conf");
  EXPECT_EQ(Storage::temp_dir(), root + "/Vesk/temp");
  EXPECT_FALSE(File::exists(Storage::temp_dir()));  // made only when needed
}

TEST_F(StorageTest, WithoutXdgDataHomeUsesLocalShareInHome) {
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", root.c_str(), 1);
  Storage::init();
  EXPECT_EQ(Storage::home_dir(), root);
  EXPECT_EQ(Storage::data_dir(), root + "/.local/share/Vesk");
  if (home) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(StorageTest, SaveReplacesContentAndRemovesStaleFiles) {
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("one"); }));
  File::save(File::Mode::Bin, Storage::path("state.conf.new"), "stale");
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("two"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("state.conf")), "two");
  EXPECT_FALSE(File::exists(Storage::path("state.conf.new")));
  EXPECT_FALSE(File::exists(Storage::path("state.conf.old")));
  EXPECT_EQ(log_text(), "");
}

TEST_F(StorageTest, SaveCreatesTheDataDirectoryWhenMissing) {
  std::filesystem::remove_all(Storage::data_dir());
  EXPECT_TRUE(Storage::save_string("playlist.m3u", [] { return std::string("#EXTM3U\n"); }));
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("playlist.m3u")), "#EXTM3U\n");
}

TEST_F(StorageTest, WriterErrorsPassAndLeaveTheFileUntouched) {
  Storage::save_string("state.conf", [] { return std::string("kept"); });
  EXPECT_THROW(Storage::save_string("state.conf", []() -> std::string { throw std::logic_error("bad"); }),
               std::logic_error);
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("state.conf")), "kept");
  EXPECT_EQ(File::load(File::Mode::Bin, Storage::path("state.conf.new")), "");
  EXPECT_TRUE(Storage::save_string("state.conf", [] { return std::string("next"); }));
  EXPECT_FALSE(File::exists(Storage::path("state.conf.new")));
}

TEST_F(StorageTest, FailuresAreLoggedUnderTheirOperationWord) {
  // A folder where a file should be makes every operation on that name fail.
  File::create_dir(Storage::path("blocked.new"));
  File::save(File::Mode::Bin, Storage::path("blocked.new/x"), "");
  File::create_dir(Storage::path("dir"));
  File::save(File::Mode::Bin, Storage::path("dir/x"), "");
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
    Storage::log_clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.run()) << r.word;
    std::string err = testing::internal::GetCapturedStderr();
    std::string log = log_text();
    std::regex first_line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d file error \\S.* while " +
                          std::string(r.word) + " " + r.name + "\n");
    EXPECT_TRUE(std::regex_search(log, first_line)) << r.word << "\n" << log;
    EXPECT_EQ(err, log) << r.word;  // the same lines, time stamps included
  }
}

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
  struct Parse_error : std::exception {};
  EXPECT_THROW(Storage::load_string("state.conf", [](std::string) { throw Parse_error(); }),
               Parse_error);
  // An end of input inside the reader is a load failure, logged.
  EXPECT_FALSE(Storage::load("state.conf", [](File::In_channel& in) { in.really_input_string(5); }));
  EXPECT_NE(log_text().find("while loading state.conf"), std::string::npos);
}

TEST_F(StorageTest, ExceptionEntryFormat) {
  testing::internal::CaptureStderr();
  Storage::log_exn("internal", File::File_error("x: broken"));
  testing::internal::GetCapturedStderr();
  std::string log = log_text();
  std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(std::regex_match(first, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                 "internal error File_error\\(\"x: broken\"\\)$")))
      << first;
  EXPECT_GT(log.size(), first.size() + 1);  // the backtrace follows
}

TEST_F(StorageTest, BacktracesNameTheFunctions) {
  testing::internal::CaptureStderr();
  Storage::log_exn("internal", std::runtime_error("boom"));
  testing::internal::GetCapturedStderr();
  // The logging function itself, demangled, and the test framework that called it.
  const std::string log = log_text();
  EXPECT_NE(log.find("(Storage::log_exn("), std::string::npos) << log;
  EXPECT_NE(log.find("(testing::"), std::string::npos) << log;
}

TEST_F(StorageTest, ADataDirectoryThatCannotBeMadeIsReported) {
  // A file where a parent folder must go: the data directory cannot be made.
  const std::string blocked = File::concat(root, "blocked");
  File::save(File::Mode::Bin, blocked, "");
  ::setenv("XDG_DATA_HOME", File::concat(blocked, "share").c_str(), 1);
  testing::internal::CaptureStderr();
  Storage::init();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("while creating the data directory"), std::string::npos) << said;
  EXPECT_NE(said.find("ENOTDIR"), std::string::npos) << said;
  // Once the obstacle is gone, the first entry of the log tells what happened, once.
  File::delete_file(blocked);
  testing::internal::CaptureStderr();
  Storage::log("first");
  Storage::log("second");
  testing::internal::GetCapturedStderr();
  const std::string log = log_text();
  const auto reported = log.find("while creating the data directory");
  EXPECT_NE(reported, std::string::npos) << log;
  EXPECT_LT(reported, log.find("first"));
  EXPECT_EQ(log.find("while creating the data directory", reported + 1), std::string::npos);
}

TEST_F(StorageTest, TempCopiesKeepTheExtension) {
  std::string source = File::concat(root, "song.flac");
  File::save(File::Mode::Bin, source, "fLaC");
  std::string copy = Storage::copy_to_temp(source);
  EXPECT_EQ(File::dirname(copy), Storage::temp_dir());
  EXPECT_EQ(File::basename(copy).rfind("temp", 0), 0u);
  EXPECT_EQ(File::extension(copy), ".flac");
  EXPECT_EQ(File::load(File::Mode::Bin, copy), "fLaC");
  std::string plain = File::concat(root, "noext");
  File::save(File::Mode::Bin, plain, "");
  EXPECT_EQ(File::extension(Storage::copy_to_temp(plain)), "");
  Storage::clear_temp();
  EXPECT_TRUE(File::read_dir(Storage::temp_dir()).empty());
  std::filesystem::remove_all(Storage::temp_dir());
  Storage::clear_temp();
  EXPECT_FALSE(File::exists(Storage::temp_dir()));
}

TEST_F(StorageTest, LogTimePrintsOnlyWithTheFlag) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Storage::log_time("sort", [] { return 7; }), 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  App::debug_perf = true;
  testing::internal::CaptureStdout();
  Storage::log_time("sort", [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
  std::string line = testing::internal::GetCapturedStdout();
  App::debug_perf = false;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("^    \\[sort\\] (\\d+\\.\\d{3}) ms\n$"))) << line;
  EXPECT_GE(std::stod(m[1]), 250.0);
}

// A writer killed at any instant leaves the old or the new content, complete, at the name.
TEST_F(StorageTest, SaveSurvivesBeingKilledAtAnyMoment) {
  const std::size_t length = 256 << 10;
  auto content = [&](char generation) { return std::string(length, generation); };
  ASSERT_TRUE(Storage::save_string("library.bin", [&] { return content('a'); }));
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (char g = 'a';; g = g == 'z' ? 'a' : g + 1)
        Storage::save_string("library.bin", [&] { return content(g); });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string now = File::load(File::Mode::Bin, Storage::path("library.bin"));
    ASSERT_EQ(now.size(), length) << "round " << round;
    ASSERT_EQ(now, content(now[0])) << "round " << round;
  }
}

}  // namespace
