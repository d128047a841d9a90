#include "file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "permission_bits.hpp"

namespace File = Audio_file::File;

namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(FilePaths, Normalize) {
  const Case cases[] = {
      {"a/./b//d/", "a/b/d"}, {"/a/../b", "/b"}, {"a/b/../d", "a/d"}, {"a/../b", "a/../b"},
      {"a/b/..", "a/b/.."},   {"../../a", "../../a"}, {".", "."},  {"", ""},
      {"/", "/"},             {"//", "/"},           {"./", ""},           {"/a/b/../../c", "/c"}, {"a/b/../../c", "a/../c"},
  };
  for (const auto& c : cases) EXPECT_EQ(File::normalize(c.in), c.want) << c.in;
}

TEST(FilePaths, DirnameAndBasename) {
  struct Row {
    const char* path;
    const char* dir;
    const char* base;
  };
  const Row rows[] = {
      {"", ".", "."},          {"a", ".", "a"},         {"/", "/", "/"},
      {"//", "/", "/"},        {"/a", "/", "a"},        {"/a/", "/", "a"},
      {"a/b", "a", "b"},       {"a//b//", "a", "b"},    {"/x/y/z.mp3", "/x/y", "z.mp3"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(File::dirname(r.path), r.dir) << r.path;
    EXPECT_EQ(File::basename(r.path), r.base) << r.path;
  }
}

TEST(FilePaths, Extension) {
  const Case cases[] = {
      {"a.mp3", ".mp3"}, {"/x.y/a.MP3", ".MP3"}, {".abc", ""},    {"..a", ""},
      {"a.", "."},       {"/x.y/abc", ""},       {"a.b.c", ".c"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(File::extension(c.in), c.want) << c.in;
    EXPECT_EQ(File::remove_extension(c.in) + File::extension(c.in), c.in) << c.in;
  }
  // Only ASCII letters change case.
  const Case lower[] = {{"/X.Y/a.MP3", ".mp3"}, {"a.FlAc", ".flac"}, {"a.\xC3\x89T", ".\xC3\x89t"},
                        {"ABC", ""}};
  for (const auto& c : lower) EXPECT_EQ(File::lower_extension(c.in), c.want) << c.in;
}

TEST(FilePaths, DrivesUrlsAndProperNames) {
  struct Row {
    const char* text;
    bool drive;
    bool url;
    bool proper;
  };
  const Row rows[] = {
      {"D:", true, false, true},        {"x:/a", true, false, true},
      {"1:", true, false, true},        {"D", false, false, true},
      {"", false, false, false},        {"/D:", false, false, true},
      {"file:///a", false, true, true}, {"separator://", false, true, true},
      {"D:/x", true, false, true},      {"a:/", true, false, true},
      {"D://x", true, true, true},      {".hidden", false, false, false},
      {"$RECYCLE.BIN", false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(File::has_drive(r.text), r.drive) << r.text;
    EXPECT_EQ(File::is_url(r.text), r.url) << r.text;
    EXPECT_EQ(File::is_proper(r.text), r.proper) << r.text;
  }
}

TEST(FilePaths, ExplodeImplode) {
  EXPECT_EQ(File::explode(""), std::vector<std::string>{""});
  EXPECT_EQ(File::explode("/a"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(File::explode("a/"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(File::implode({}), ".");
  EXPECT_EQ(File::implode({"", "a", "b"}), "/a/b");
}

TEST(FilePaths, RelativeAndResolve) {
  struct Row {
    const char* dir;
    const char* path;
    const char* want;
  };
  const Row relative[] = {
      {"/music/rock", "/music/jazz/a.mp3", "../jazz/a.mp3"},
      {"/a", "/a", "."},
      {"/a/b", "/a", ".."},
      {"D:/x", "/x/y", "y"},
      {"C:/x", "D:/x/y", "D:/x/y"},
  };
  for (const auto& r : relative)
    EXPECT_EQ(File::relative(r.dir, r.path), r.want) << r.dir << " " << r.path;
  const Row resolve[] = {
      {"/music", "a/b.mp3", "/music/a/b.mp3"}, {"/music/", "a", "/music/a"},
      {"/music", "/x/y", "/x/y"},              {"D:/m", "x", "D:/m/x"},
      {"D:/m", "E:x", "E:/m/x"},               {"/m", "", "/m/"},
      {"D:/m", "/x", "D:/x"},
  };
  for (const auto& r : resolve)
    EXPECT_EQ(File::resolve(r.dir, r.path), r.want) << r.dir << " " << r.path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File system

namespace {

// Central European time with its daylight-saving rules, independent of the installed zone data.
// Set before the first conversion of the process.
const bool zone_set = (::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), true);

class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = File::temp(std::nullopt, "vesk-file-test-", "");
    File::delete_file(dir);
    File::create_dir(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string at(const std::string& name) const { return File::concat(dir, name); }
  std::string dir;
};

TEST_F(FileSystem, ChannelsReadBytesPositionsAndEnd) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  File::save(File::Mode::Bin, at("data"), bytes);
  auto check = [&](File::In_channel& in) {
    EXPECT_EQ(in.length(), 200000);
    EXPECT_EQ(in.input_byte(), 0);
    EXPECT_EQ(in.input_byte(), 7);
    EXPECT_EQ(in.pos(), 2);
    in.seek(150000);
    EXPECT_EQ(in.really_input_string(3), bytes.substr(150000, 3));
    in.seek(10);  // back, outside the current window
    EXPECT_EQ(in.input_byte(), static_cast<std::uint8_t>(bytes[10]));
    in.seek(199999);
    EXPECT_EQ(in.input_byte(), static_cast<std::uint8_t>(bytes[199999]));
    EXPECT_THROW(in.input_byte(), File::End_of_file);
    in.seek(199998);
    EXPECT_THROW(in.really_input_string(3), File::End_of_file);
    in.seek(1'000'000);  // past the end is allowed; reading there is not
    EXPECT_EQ(in.pos(), 1'000'000);
    EXPECT_THROW(in.input_byte(), File::End_of_file);
    in.seek(0);
    // A hostile length never allocates what the channel cannot deliver.
    EXPECT_THROW(in.really_input_string(std::size_t{1} << 40), File::End_of_file);
    std::string all(200000, '\0');
    in.really_input(all.data(), all.size());
    EXPECT_EQ(all, bytes);
  };
  File::with_open_in(File::Mode::Bin, at("data"), [&](File::In_channel& in) { check(in); });
  File::In_channel memory = File::In_channel::of_string(bytes);
  check(memory);
  EXPECT_EQ(File::load(File::Mode::Bin, at("data")), bytes);
}

// Reads of every size around the channel's read sizes (short first reads, the window, reads
// long enough to bypass it), each after a seek or straight on, give the file's bytes and leave
// the position behind them; a long read that meets the end stands at the end. Seeks back before
// the window (a walk back to a file's last page) read on correctly from the wider window, and so
// do reads among the first bytes after the window grew from the start and moved away.
TEST_F(FileSystem, ChannelReadsOfAnyLengthAfterAnySeekGiveTheBytes) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 13 + i / 256);
  File::save(File::Mode::Bin, at("data"), bytes);
  struct Step {
    std::int64_t seek;  // -1: read on from where the last read ended
    std::size_t length;
  };
  const Step steps[] = {{0, 10},        {-1, 4086},     {-1, 1},      {-1, 16384},
                        {-1, 3},        {20000, 70000}, {-1, 5},      {20001, 2},
                        {-1, 65536},    {-1, 65535},    {4095, 2},    {150000, 16383},
                        {149990, 20},   {-1, 16385},    {299990, 10}, {0, 300000},
                        {123456, 4096}, {-1, 4097},   {250000, 4},  {249000, 2},
                        {200000, 60000}, {5, 3},        {-1, 65540},  {3, 1},
                        // Back to the start after reads further on, across the end of the bytes
                        // first read there, and a long read that begins among them.
                        {100000, 8},    {4000, 200},    {150000, 1},  {0, 4096},
                        {-1, 1},        {60000, 2},     {10, 20000},  {7, 1},
                        {299999, 1},    {4095, 3},      {1, 65536},
                        // Straight on from the start past the whole window, a look at the end,
                        // and back among the first bytes.
                        {0, 4000},      {-1, 8000},     {-1, 12000},  {-1, 15000},
                        {-1, 15000},    {-1, 12000},    {280000, 10}, {30000, 100},
                        {5000, 10},     {-1, 16383},    {65530, 12},  {0, 2},
                        // A jump forward, the start, bytes just before the jump, the window
                        // left there and the one read after it in turn, and on past the end
                        // of each; the same near the end of the bytes.
                        {0, 100},       {40000, 10},    {0, 50},      {39000, 100},
                        {39990, 20},    {120000, 8},    {39995, 10},  {120004, 4},
                        {44000, 300},   {119000, 1200}, {42000, 5000}, {0, 4200},
                        {296000, 8},    {2, 2},         {295000, 30}, {296004, 3996},
                        {299500, 500},  {295990, 20},   {4100, 10},   {296010, 6}};
  // Each from the opening: a jump forward, back to the start, then into the window left at the
  // jump and on past its end; just before that window; into such a window at the end of the
  // bytes, and on to their end.
  const std::vector<std::vector<Step>> from_the_opening = {
      {{0, 10}, {40000, 10}, {5, 10}, {44000, 200}},
      {{0, 10}, {40000, 10}, {5, 10}, {39996, 8}},
      {{0, 10}, {299990, 10}, {5, 10}, {299995, 5}}};
  auto check_steps = [&](File::In_channel& in, const auto& steps) {
    std::int64_t at_now = 0;
    for (const Step& s : steps) {
      if (s.seek >= 0) in.seek(at_now = s.seek);
      std::string got(s.length, '\0');
      in.really_input(got.data(), got.size());
      EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(at_now), s.length))
          << s.seek << " " << s.length;
      at_now += static_cast<std::int64_t>(s.length);
      EXPECT_EQ(in.pos(), at_now) << s.seek << " " << s.length;
    }
  };
  auto check = [&](File::In_channel& in) {
    check_steps(in, steps);
    in.seek(290000);
    std::string rest(20000, '\0');
    EXPECT_THROW(in.really_input(rest.data(), rest.size()), File::End_of_file);
    EXPECT_EQ(in.pos(), 300000);
    EXPECT_EQ(rest.substr(0, 10000), bytes.substr(290000));
  };
  File::with_open_in(File::Mode::Bin, at("data"), [&](File::In_channel& in) { check(in); });
  File::In_channel memory = File::In_channel::of_string(bytes);
  check(memory);
  for (const auto& opened : from_the_opening)
    File::with_open_in(File::Mode::Bin, at("data"), [&](File::In_channel& in) {
      check_steps(in, opened);
      if (in.pos() == 300000) {
        EXPECT_THROW(in.input_byte(), File::End_of_file);
      }
    });
}

// A channel's buffers pass to the next channel the thread opens: a shorter file, read after a
// longer one, gives its own bytes and then its end, never the bytes the buffers held before.
TEST_F(FileSystem, ChannelsOpenedOneAfterAnotherGiveOnlyTheirOwnBytes) {
  std::string longer(100000, 'L'), shorter = "short file";
  File::save(File::Mode::Bin, at("longer"), longer);
  File::save(File::Mode::Bin, at("shorter"), shorter);
  for (int round = 0; round < 3; ++round) {
    File::with_open_in(File::Mode::Bin, at("longer"), [&](File::In_channel& in) {
      in.seek(90000);
      EXPECT_EQ(in.really_input_string(5000), longer.substr(90000, 5000));
      in.seek(0);
      EXPECT_EQ(in.really_input_string(10), longer.substr(0, 10));
      in.seek(50000);
      EXPECT_EQ(in.input_byte(), 'L');
    });
    File::with_open_in(File::Mode::Bin, at("shorter"), [&](File::In_channel& in) {
      char buffer[64];
      EXPECT_EQ(in.input(buffer, sizeof buffer), shorter.size());
      EXPECT_EQ(std::string(buffer, shorter.size()), shorter);
      EXPECT_EQ(in.input(buffer, sizeof buffer), 0u);
      EXPECT_THROW(in.input_byte(), File::End_of_file);
      in.seek(4);
      EXPECT_EQ(in.really_input_string(6), shorter.substr(4));
      in.seek(20);
      EXPECT_THROW(in.input_byte(), File::End_of_file);
      in.seek(0);
      EXPECT_THROW(in.really_input_string(11), File::End_of_file);
    });
  }
}

// The status a channel's opening found is the path's, as a stat of it tells.
TEST_F(FileSystem, ChannelTellsTheStatusOfItsOpening) {
  File::save(File::Mode::Bin, at("data"), std::string(1234, 'x'));
  const File::Status st = File::stat(at("data"));
  File::with_open_in(File::Mode::Bin, at("data"), [&](File::In_channel& in) {
    const File::Status opened = in.status();
    EXPECT_EQ(opened.size, 1234);
    EXPECT_EQ(opened.mtime, st.mtime);
    EXPECT_EQ(opened.mode, st.mode);
    EXPECT_EQ(opened.inode, st.inode);
    EXPECT_TRUE(opened.is_regular());
  });
  EXPECT_EQ(File::In_channel::of_string("abc").status().size, 3);
}

TEST_F(FileSystem, ChannelErrorsAreFileErrors) {
  EXPECT_THROW(File::open_in(File::Mode::Bin, at("missing")), File::File_error);
  EXPECT_THROW(File::load(File::Mode::Text, at("missing")), File::File_error);
  EXPECT_THROW(File::save(File::Mode::Text, at("no/such/dir/x"), "x"), File::File_error);
  EXPECT_THROW(File::delete_file(at("missing")), File::File_error);
  EXPECT_THROW(File::is_dir(at("missing")), File::File_error);
  EXPECT_TRUE(File::is_dir(at("missing/")));  // answered from the name alone
}

TEST_F(FileSystem, AccessibleAsksForReadAndForSearch) {
  File::save(File::Mode::Text, at("plain"), "x");
  ::chmod(at("plain").c_str(), 0644);
  File::create_dir(at("folder"));
  EXPECT_TRUE(File::accessible(at("plain"), false));
  // Without any execute bit even root may not run a file.
  EXPECT_FALSE(File::accessible(at("plain"), true));
  EXPECT_TRUE(File::accessible(at("folder"), true));
  EXPECT_FALSE(File::accessible(at("missing"), false));
  EXPECT_FALSE(File::accessible(at("folder") + std::string(1, '\0') + "x", false));
  if (::geteuid() != 0) {
    ::chmod(at("folder").c_str(), 0600);
    EXPECT_TRUE(File::accessible(at("folder"), false));
    EXPECT_FALSE(File::accessible(at("folder"), true));
    ::chmod(at("folder").c_str(), 0750);
  }
}

TEST_F(FileSystem, AppendAddsToTheEnd) {
  File::save(File::Mode::Text, at("log"), "a\n");
  File::with_open_append(File::Mode::Text, at("log"), [](File::Out_channel& out) { out.output("b\n"); });
  EXPECT_EQ(File::load(File::Mode::Text, at("log")), "a\nb\n");
}

TEST_F(FileSystem, SaveSafeReplacesAtomicallyAndLeavesNoOldFile) {
  File::save_safe(File::Mode::Text, at("state.conf"), "one");
  EXPECT_EQ(File::load(File::Mode::Text, at("state.conf")), "one");
  EXPECT_FALSE(File::exists(at("state.conf.old")));
  File::save_safe(File::Mode::Text, at("state.conf"), "two");
  EXPECT_EQ(File::load(File::Mode::Text, at("state.conf")), "two");
  EXPECT_FALSE(File::exists(at("state.conf.old")));
  EXPECT_FALSE(File::exists(at("state.conf.new")));
  // A failing first step leaves the file untouched.
  File::create_dir(at("state.conf.new"));
  EXPECT_THROW(File::save_safe(File::Mode::Text, at("state.conf"), "three"), File::File_error);
  EXPECT_EQ(File::load(File::Mode::Text, at("state.conf")), "two");
}

// A save replaces what a link leads to, not the link, and the new file keeps the old one's
// permissions and group. A hard link cannot follow an atomic replace: it keeps the old content.
TEST_F(FileSystem, SaveSafeGoesThroughLinksAndKeepsModeAndGroup) {
  File::create_dir(at("real"));
  const std::string real = at("real/list.m3u");
  File::save(File::Mode::Bin, real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::chown(real.c_str(), static_cast<uid_t>(-1), 4321), 0);
  ASSERT_EQ(::symlink("real/list.m3u", at("link.m3u").c_str()), 0);
  EXPECT_FALSE(File::save_safe(File::Mode::Bin, at("link.m3u"), "new"));
  struct stat st {};
  ASSERT_EQ(::lstat(at("link.m3u").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(File::load(File::Mode::Bin, real), "new");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(File::read_dir(at("real")), std::vector<std::string>{"list.m3u"});
  // A link that leads nowhere, or back to itself, is no file to replace: it stays as it is.
  ASSERT_EQ(::symlink("nowhere", at("dangling.m3u").c_str()), 0);
  ASSERT_EQ(::symlink("loop.m3u", at("loop.m3u").c_str()), 0);
  for (const char* name : {"dangling.m3u", "loop.m3u"}) {
    EXPECT_THROW(File::save_safe(File::Mode::Bin, at(name), "x"), File::System_error) << name;
    ASSERT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_FALSE(File::exists(at("nowhere")));
}

// A save that stopped midway (a full disk) leaves its ".new" with the mode of the file it was to
// replace; a read-only playlist must not make that leftover block every later save.
TEST_F(FileSystem, SaveSafeGoesOverALeftoverReadOnlyNewFile) {
  const std::string list = at("list.m3u");
  File::save(File::Mode::Bin, list, "old");
  ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
  File::save(File::Mode::Bin, list + ".new", "half");
  ASSERT_EQ(::chmod((list + ".new").c_str(), 0444), 0);
  {
    permission_bits_hold hold;  // this thread is held to the files' modes, as a user is
    EXPECT_NO_THROW(File::save_safe(File::Mode::Bin, list, "new"));
  }
  EXPECT_EQ(File::load(File::Mode::Bin, list), "new");
  struct stat st {};
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_FALSE(File::exists(list + ".new"));
}

// Only regular files are opened for reading, and finding out never waits on the file.
TEST_F(FileSystem, OnlyRegularFilesOpenForReading) {
  ASSERT_EQ(::mkfifo(at("fifo.mp3").c_str(), 0600), 0);
  File::create_dir(at("folder.mp3"));
  File::save(File::Mode::Bin, at("song.mp3"), "ID3");
  for (const char* name : {"fifo.mp3", "folder.mp3", "/dev/null"}) {
    const std::string path = name[0] == '/' ? name : at(name);
    EXPECT_THROW(File::check_regular(path), File::File_error) << name;
    EXPECT_THROW(File::load(File::Mode::Bin, path), File::File_error) << name;
  }
  EXPECT_NO_THROW(File::check_regular(at("song.mp3")));
  EXPECT_THROW(File::check_regular(at("missing.mp3")), File::File_error);
}

TEST_F(FileSystem, CopyKeepsBytesAndModificationTime) {
  struct Row {
    const char* name;
    std::size_t size;
  };
  const Row rows[] = {{"empty", 0}, {"small", 5}, {"multi-chunk", 300000}};
  for (const auto& r : rows) {
    std::string bytes(r.size, 'x');
    if (!bytes.empty()) bytes.back() = 'y';
    File::save(File::Mode::Bin, at(r.name), bytes);
    File::set_time(at(r.name), 1'000'000'000.5);
    File::copy(at(r.name), at(std::string(r.name) + ".copy"));
    EXPECT_EQ(File::load(File::Mode::Bin, at(std::string(r.name) + ".copy")), bytes) << r.name;
    EXPECT_DOUBLE_EQ(File::time(at(std::string(r.name) + ".copy")), 1'000'000'000.5) << r.name;
  }
  EXPECT_THROW(File::copy(at("missing"), at("dst")), File::System_error);
}

TEST_F(FileSystem, CopyOfAFileAboveFourGigabytesGoesThroughMappings) {
  const std::int64_t length = (std::int64_t{5} << 30) + 3;
  {
    std::string path = at("big");
    File::save(File::Mode::Bin, path, "head");
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
    File::Out_channel out = File::open_append(File::Mode::Bin, path);
    out.output("tail");
    out.close();
  }
  ::chmod(at("big").c_str(), 0640);
  File::set_time(at("big"), 1234.0);
  File::copy(at("big"), at("big.copy"));
  File::Status st = File::stat(at("big.copy"));
  EXPECT_EQ(st.size, length + 4);
  EXPECT_EQ(st.mode & 0777, 0640u);
  EXPECT_DOUBLE_EQ(st.mtime, 1234.0);
  File::In_channel in = File::open_in(File::Mode::Bin, at("big.copy"));
  EXPECT_EQ(in.really_input_string(4), "head");
  in.seek(length / 2);
  EXPECT_EQ(in.input_byte(), 0);
  in.seek(length);
  EXPECT_EQ(in.really_input_string(4), "tail");
}

TEST_F(FileSystem, FoldersCreateListAndFail) {
  File::create_dir(at("a/b/d"));
  EXPECT_TRUE(File::exists_dir(at("a/b/d")));
  EXPECT_THROW(File::create_dir(at("a/b")), File::System_error);
  File::save(File::Mode::Text, at("a/f"), "");
  auto names = File::read_dir(at("a"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "f"}));

  struct Row {
    const char* path;
    const char* name;
  };
  const std::string long_name(300, 'n');
  const Row failures[] = {{"missing", "ENOENT"},
                          {"a/f", "ENOTDIR"},
                          {"a/f/below", "ENOTDIR"},  // the system's reason, not "missing"
                          {long_name.c_str(), "ENAMETOOLONG"}};
  for (const auto& r : failures) {
    // The listing with kinds fails as the plain one does.
    for (const bool kinds : {false, true}) {
      try {
        if (kinds) File::read_dir_entries(at(r.path));
        else File::read_dir(at(r.path));
        ADD_FAILURE() << r.path;
      } catch (const File::System_error& e) {
        EXPECT_EQ(e.name, r.name) << r.path;
        EXPECT_EQ(e.call, "check_dir");
        EXPECT_EQ(e.arg, at(r.path));
      }
    }
  }
  try {
    File::check(at("missing"));
    ADD_FAILURE();
  } catch (const File::System_error& e) {
    EXPECT_EQ(e.name, "ENOENT");
    EXPECT_EQ(e.call, "check");
  }
}

// The kinds spare a stat per entry; a link is Unknown, whatever it leads to, since only a stat
// of the path tells that.
TEST_F(FileSystem, ListingGivesKindsButNotThroughLinks) {
  using Kind = File::Dir_entry::Kind;
  File::create_dir(at("l/folder"));
  File::save(File::Mode::Text, at("l/file.mp3"), "");
  ASSERT_EQ(::mkfifo(at("l/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("folder", at("l/to_folder").c_str()), 0);
  ASSERT_EQ(::symlink("file.mp3", at("l/to_file.mp3").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", at("l/dangling").c_str()), 0);
  const std::vector<File::Dir_entry> entries = File::read_dir_entries(at("l"));
  std::vector<std::string> names;
  std::map<std::string, Kind> kinds;
  for (const auto& e : entries) {
    names.push_back(e.name);
    kinds[e.name] = e.kind;
  }
  EXPECT_EQ(names, File::read_dir(at("l")));  // the same entries in the same order
  // Some file systems tell no kinds at all; where they do, they must be these.
  if (kinds["folder"] != Kind::Unknown) {
    EXPECT_EQ(kinds["folder"], Kind::Dir);
    EXPECT_EQ(kinds["file.mp3"], Kind::Regular);
    EXPECT_EQ(kinds["pipe"], Kind::Other);
  }
  for (const char* link : {"to_folder", "to_file.mp3", "dangling"})
    EXPECT_EQ(kinds[link], Kind::Unknown) << link;
  EXPECT_TRUE(File::read_dir_entries(at("l/folder")).empty());
}

TEST_F(FileSystem, FolderThatCannotBeListedGivesEmptyList) {
  File::create_dir(at("full"));
  File::save(File::Mode::Text, at("full/x"), "");
  // Out of descriptors the listing fails even for root, while the folder check still passes.
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  std::vector<std::string> names = File::read_dir(at("full"));
  const std::vector<File::Dir_entry> entries = File::read_dir_entries(at("full"));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(entries.empty());
}

TEST_F(FileSystem, HostileNamesAndSelfCopiesLoseNothing) {
  File::save(File::Mode::Bin, at("a"), "content");
  // A NUL byte must not let an operation reach the file named by the part before it.
  std::string cut = at("a") + std::string("\0b", 2);
  EXPECT_FALSE(File::exists(cut));
  EXPECT_THROW(File::delete_file(cut), File::System_error);
  EXPECT_THROW(File::load(File::Mode::Bin, cut), File::System_error);
  File::copy(at("a"), at("a"));
  File::copy(at("a"), at(".") + "/a");
  EXPECT_EQ(File::load(File::Mode::Bin, at("a")), "content");
  // A FIFO fails at its first read instead of blocking for a writer.
  ASSERT_EQ(::mkfifo(at("pipe.mp3").c_str(), 0600), 0);
  EXPECT_THROW(File::load(File::Mode::Bin, at("pipe.mp3")), File::File_error);
}

TEST_F(FileSystem, TempMakesPrivateDistinctFiles) {
  std::string a = File::temp(dir, "x-", ".mp3");
  std::string b = File::temp(dir, "x-", ".mp3");
  EXPECT_NE(a, b);
  EXPECT_EQ(File::dirname(a), dir);
  EXPECT_EQ(File::extension(a), ".mp3");
  EXPECT_EQ(File::stat(a).mode & 0777, 0600u);
  EXPECT_THROW(File::temp(at("missing"), "x", ""), File::System_error);
}

TEST(FileRun, ReturnsStandardOutput) {
  EXPECT_EQ(File::run("printf 'a\\nb\\n'"), "a\nb\n");
  EXPECT_EQ(File::run("exit 3"), "");
}

// ---------------------------------------------------------------------------------------------
// Local time

File::Tm date(int year, int month, int day, int hour, int minute, int second, int dst) {
  File::Tm r = File::zero_time();
  r.tm_year = year - 1900;
  r.tm_mon = month - 1;
  r.tm_mday = day;
  r.tm_hour = hour;
  r.tm_min = minute;
  r.tm_sec = second;
  r.tm_isdst = dst;
  return r;
}

TEST(FileTime, LocalTimeOfNegativeTimesShiftsByWholeYears) {
  File::Tm r = File::local_time(-1.0);  // 31,535,999 converted, shifted back one year
  EXPECT_EQ(r.tm_year, 70);
  EXPECT_EQ(r.tm_mon, 0);
  EXPECT_EQ(r.tm_mday, 1);
  EXPECT_EQ(r.tm_hour, 0);  // 23:59:59 UTC is 00:59:59 in CET
  EXPECT_EQ(r.tm_min, 59);
  EXPECT_EQ(r.tm_sec, 59);
  EXPECT_LT(File::make_time(date(1969, 6, 1, 0, 0, 0, 0)), 0.0);
}

TEST(FileTime, RoundTripsIncludingDaylightSavingChanges) {
  const double times[] = {
      0.0, -1.0, -86400.0 * 365 * 30, 1616893200.0, 1616893199.0,  // spring forward 2021
      1635640200.0, 1635643800.0,  // 02:30 CEST and 02:30 CET on 31 October 2021
      4102444800.0, -2208988800.0,
  };
  for (double t : times) EXPECT_DOUBLE_EQ(File::make_time(File::local_time(t)), t) << t;
}

TEST(FileTime, MakeTimeDecidesDaylightSavingItself) {
  // Dates built from zero_time carry no daylight-saving flag of their own.
  EXPECT_DOUBLE_EQ(File::make_time(date(2021, 7, 1, 12, 0, 0, 0)), 1625133600.0);
  EXPECT_DOUBLE_EQ(File::make_time(date(2021, 1, 1, 12, 0, 0, 0)), 1609498800.0);
  // Fields out of range are normalised: day 0 is the last day of the previous month.
  EXPECT_DOUBLE_EQ(File::make_time(date(2021, 3, 0, 12, 0, 0, 0)),
                   File::make_time(date(2021, 2, 28, 12, 0, 0, 0)));
}

TEST(FileTime, AbsurdYearsDoNotOverflow) {
  const int years[] = {INT_MAX, INT_MIN, 2'000'000'000, -2'000'000'000};
  for (int year : years) {
    File::Tm r = File::zero_time();
    r.tm_year = year;
    double t = File::make_time(r);
    EXPECT_TRUE(std::isfinite(t)) << year;
    File::local_time(t);
  }
  File::local_time(1e300);
  File::local_time(-1e300);
  File::local_time(std::nan(""));
}

TEST(FileTimeThreads, FirstConversionsFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<double> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[i] = File::make_time(File::local_time(1000.0 * i)); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(results[i], 1000.0 * i);
}

}  // namespace
