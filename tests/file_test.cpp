#include "file.hpp"

#include <gtest/gtest.h>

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
      {"/", "/"},             {"//", "/"},           {"/a/b/../../c", "/c"}, {"a/b/../../c", "a/../c"},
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
