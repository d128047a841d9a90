/*
 * Checks how playlists are read, written and moved between folders. Text goes through the parser
 * to items, each a path with an optional time and title, and back through the writer, with the
 * round trip compared where it should be exact. Line breaks inside titles or paths get special
 * care, since one written as it is would turn into an extra entry on reading. The path tests
 * compare three ways of rewriting an entry against the playlist's folder, and the fixture at the
 * end repeats reading and writing with real files.
 */
#include "m3u.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "file.hpp"

namespace M3u = Audio_file::M3u;
namespace File = Audio_file::File;

namespace {

using Items = std::vector<M3u::item>;

M3u::item with_info(std::string path, int time, std::string title) {
  return M3u::item{std::move(path), M3u::info{time, std::move(title)}};
}
M3u::item plain(std::string path) { return M3u::item{std::move(path), std::nullopt}; }

TEST(M3uParse, InfoLines) {
  struct Case {
    const char* line;
    std::optional<M3u::info> want;
  };
  // The time is a whole number that may have a sign, a base prefix or underscores between digits,
  // so 0x10 gives 16 and 1_000 gives 1000. A negative time becomes 0. Fractions, spaces, missing
  // digits and numbers too large to hold reject the line. The title starts after the first comma,
  // which is required even if the title is empty, and later commas belong to it.
  const Case cases[] = {
      {"#EXTINF:215,Artist - Title", M3u::info{215, "Artist - Title"}},
      {"#EXTINF:-1,Stream", M3u::info{0, "Stream"}},
      {"#EXTINF:0x10,X", M3u::info{16, "X"}},
      {"#EXTINF:0o17,X", M3u::info{15, "X"}},
      {"#EXTINF:0b101,X", M3u::info{5, "X"}},
      {"#EXTINF:+7,X", M3u::info{7, "X"}},
      {"#EXTINF:1_000,X", M3u::info{1000, "X"}},
      {"#EXTINF:3,", M3u::info{3, ""}},
      {"#EXTINF:3,a, b,c", M3u::info{3, "a, b,c"}},
      {"#EXTINF:12.5,X", std::nullopt},
      {"#EXTINF: 12,X", std::nullopt},
      {"#EXTINF:12", std::nullopt},
      {"#EXTINF:,X", std::nullopt},
      {"#EXTINF:_1,X", std::nullopt},
      {"#EXTINF:0x,X", std::nullopt},
      {"#EXTINF:99999999999999999999,X", std::nullopt},
      {"#extinf:3,X", std::nullopt},
      {"#EXTM3U", std::nullopt},
      {"a.mp3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(M3u::parse_info(c.line), c.want) << c.line;
}

TEST(M3uParse, ExtendedText) {
  struct Case {
    const char* name;
    std::string text;
    Items want;
  };
  // An info line waits for the next path. Blank lines leave it waiting, while a comment or a
  // malformed info line discards it, and the path then stands alone. A byte-order mark is dropped
  // only at the very start of the text.
  const Case cases[] = {
      {"basic", "#EXTM3U\n#EXTINF:215,Artist - Title\nMusic\\Artist\\01.mp3\n",
       {with_info("Music/Artist/01.mp3", 215, "Artist - Title")}},
      {"comment clears the info", "#EXTINF:100,A\n#comment\nx.mp3\n", {plain("x.mp3")}},
      {"malformed info clears the info", "#EXTINF:100,A\n#EXTINF:1.5,B\nx.mp3\n",
       {plain("x.mp3")}},
      {"empty lines do not separate", "#EXTINF:100,A\n\n  \nx.mp3\ny.mp3", {with_info("x.mp3", 100, "A"), plain("y.mp3")}},
      {"trailing info is dropped", "a.mp3\n#EXTINF:5,B\n", {plain("a.mp3")}},
      {"byte-order mark", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,T\na.mp3\n",
       {with_info("a.mp3", 1, "T")}},
      {"mark inside the text stays", "a.mp3\n\xEF\xBB\xBF" "b.mp3\n",
       {plain("a.mp3"), plain("\xEF\xBB\xBF" "b.mp3")}},
      {"windows line ends and spaces", "#EXTM3U\r\n#EXTINF:2,T\r\n  a b.mp3 \t\r\n",
       {with_info("a b.mp3", 2, "T")}},
      {"lone carriage return does not end a line", "a.mp3\rb.mp3\n", {plain("a.mp3\rb.mp3")}},
      {"not m3u at all", "hello\nworld", {plain("hello"), plain("world")}},
      {"separator kept", "#EXTINF:0,\nseparator://\n", {with_info("separator://", 0, "")}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(M3u::parse_ext(c.text), c.want) << c.name;
}

TEST(M3uParse, PlainPathsAndLines) {
  // The plain parser keeps backslashes as they are, unlike parse_ext, which turns them into
  // slashes.
  EXPECT_EQ(M3u::parse("#EXTM3U\n#x\n a\\b.mp3 \r\n\nc.mp3"),
            (std::vector<std::string>{"a\\b.mp3", "c.mp3"}));
  // The mark goes first and then the form feeds are trimmed like spaces, so the first line comes
  // out as "a". Blank lines yield nothing.
  EXPECT_EQ(M3u::lines("\xEF\xBB\xBF\f a \f\n\n b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(M3u::parse_path("C:\\x/y\\z"), "C:/x/y/z");
}

TEST(M3uWrite, MakeAndRoundTrip) {
  EXPECT_EQ(M3u::make_ext({}), "#EXTM3U\n");
  // Without entries the plain form is still one line end, while the extended form has its header.
  EXPECT_EQ(M3u::make({}), "\n");
  EXPECT_EQ(M3u::make({"a", "b"}), "a\nb\n");
  // The writer keeps a negative time as it is, although the parser reads one as 0, so such an item
  // would not survive a round trip.
  EXPECT_EQ(M3u::string_of_item(with_info("p", -3, "t")), "#EXTINF:-3,t\np");
  EXPECT_EQ(M3u::string_of_item(plain("p")), "p");

  // Chosen to survive the trip unchanged: a title with a comma, a zero time with an empty title,
  // which still gets its info line, and entries with no info.
  const Items items = {with_info("/m/a.mp3", 215, "A, B - C"), plain("separator://"),
                       with_info("rel/b.flac", 0, ""), plain("/m/c.opus")};
  std::string text = M3u::make_ext(items);
  EXPECT_EQ(text,
            "#EXTM3U\n#EXTINF:215,A, B - C\n/m/a.mp3\nseparator://\n#EXTINF:0,\nrel/b.flac\n"
            "/m/c.opus\n");
  EXPECT_EQ(M3u::parse_ext(text), items);
}

TEST(M3uWrite, ControlCharactersNeverEndAnEntry) {
  struct Case {
    const char* title;
    const char* written;
  };
  // Each control character below the space becomes one space, and spaces at the end are then
  // dropped. A carriage return with a newline thus gives two spaces in the middle of a title and
  // nothing at its end. Byte 0x7f and the bytes of UTF-8 letters stay.
  const Case cases[] = {
      {"T\n/etc/passwd.mp3", "T /etc/passwd.mp3"},
      {"A\r\n#EXTINF:1,B", "A  #EXTINF:1,B"},
      {"\x01\x1f tabs\tand\fform feeds", "   tabs and form feeds"},
      {"trailing\r\n", "trailing"},
      {"\n", ""},
      {"Caf\xC3\xA9 \x7f kept", "Caf\xC3\xA9 \x7f kept"},
  };
  Items items;
  for (const auto& c : cases) {
    EXPECT_EQ(M3u::writable_title(c.title), c.written) << c.title;
    items.push_back(with_info("/m/" + std::to_string(items.size()) + ".mp3", 5, c.title));
  }
  const Items back = M3u::parse_ext(M3u::make_ext(items));
  // An equal count shows that no title broke out into an entry of its own. The loop below indexes
  // all three lists, so a mismatch has to stop the test here.
  ASSERT_EQ(back.size(), items.size());
  for (std::size_t i = 0; i < back.size(); ++i)
    EXPECT_EQ(back[i], with_info(items[i].path, 5, cases[i].written));
}

TEST(M3uWrite, PathsWithLineBreaksAreLeftOut) {
  // A title can be softened, but a path with a space in place of the line break would name another
  // file, so it is refused.
  for (const char* bad : {"/m/a\n/etc/passwd.mp3", "/m/b\r.mp3", "\n"}) {
    EXPECT_FALSE(M3u::is_writable_path(bad));
    EXPECT_THROW(M3u::string_of_item(plain(bad)), std::invalid_argument);
  }
  // Only line breaks rule a path out; other control characters are written as they are.
  EXPECT_TRUE(M3u::is_writable_path("/m/\x01 odd but one line.mp3"));
  std::vector<std::string> left_out;
  // The whole entry goes, its info line included, and the path is handed back through the list so
  // that the caller can report it.
  EXPECT_EQ(M3u::make_ext({plain("/m/a.mp3"), with_info("/m/x\ny.mp3", 1, "X"), plain("/m/b.mp3")},
                          &left_out),
            "#EXTM3U\n/m/a.mp3\n/m/b.mp3\n");
  EXPECT_EQ(left_out, (std::vector<std::string>{"/m/x\ny.mp3"}));
  left_out.clear();
  EXPECT_EQ(M3u::make({"a\rb", "c"}, &left_out), "c\n");
  // The list is optional. Leaving out the only entry gives the same text as having none, and the
  // list filled by the previous call stays as it was.
  EXPECT_EQ(M3u::make({"a\nb"}), "\n");
  EXPECT_EQ(left_out, (std::vector<std::string>{"a\rb"}));
}

TEST(M3uPaths, KnownExtensionsAndSeparators) {
  struct Case {
    const char* path;
    bool known;
  };
  // Upper and lower case are treated alike, and only the last extension counts. There must be a
  // name before the dot, so ".m3u" is refused just like "m3u".
  const Case cases[] = {{"a.M3U8", true}, {"b.m3u", true}, {"/x/c.M3u", true},
                        {"d.m3v", false}, {"m3u", false},  {".m3u", false},
                        {"e.m3u.mp3", false}};
  for (const auto& c : cases) EXPECT_EQ(M3u::is_known_ext(c.path), c.known) << c.path;
  // What counts is the start, "separator:" with its colon; what follows is free.
  EXPECT_TRUE(M3u::is_separator("separator://"));
  EXPECT_TRUE(M3u::is_separator("separator:x"));
  EXPECT_FALSE(M3u::is_separator("separator"));
  EXPECT_FALSE(M3u::is_separator("/separator:"));
}

TEST(M3uPaths, Rewriting) {
  struct Case {
    const char* dir;
    const char* path;
    const char* local;
    const char* resolved;
    const char* relative;
  };
  // The columns after the path are the results of local, resolve and relative. Local only joins
  // folder and path and keeps "..", resolve also folds it away, and relative goes back from the
  // folder. A path on another drive cannot be made relative and stays absolute. Separators pass
  // through untouched, even one containing "..".
  const Case cases[] = {
      {"/music/pl", "../a/b.mp3", "/music/pl/../a/b.mp3", "/music/a/b.mp3", "../a/b.mp3"},
      {"/music", "/music/a.mp3", "/music/a.mp3", "/music/a.mp3", "a.mp3"},
      {"/music/pl", "../a/./b.mp3", "/music/pl/../a/./b.mp3", "/music/a/b.mp3", "../a/b.mp3"},
      {"/music/rock", "/music/jazz/a.mp3", "/music/jazz/a.mp3", "/music/jazz/a.mp3",
       "../jazz/a.mp3"},
      {"D:/m", "x.mp3", "/m/x.mp3", "D:/m/x.mp3", "x.mp3"},
      {"D:/m", "E:/x.mp3", "E:/x.mp3", "E:/x.mp3", "E:/x.mp3"},
      {"/m", "separator://", "separator://", "separator://", "separator://"},
      {"/m", "separator:../x", "separator:../x", "separator:../x", "separator:../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(M3u::local_path(c.dir, c.path), c.local) << c.dir << " " << c.path;
    EXPECT_EQ(M3u::resolve_path(c.dir, c.path), c.resolved) << c.dir << " " << c.path;
    EXPECT_EQ(M3u::relative_path(c.dir, c.path), c.relative) << c.dir << " " << c.path;
  }
  const Items items = {with_info("a/../b.mp3", 3, "T"), plain("separator://")};
  EXPECT_EQ(M3u::resolve("/m", items), (Items{with_info("/m/b.mp3", 3, "T"), plain("separator://")}));
  // Going there and back tidies the path: "a/../b.mp3" resolves to "/m/b.mp3" and returns as
  // "b.mp3".
  EXPECT_EQ(M3u::relative("/m", M3u::resolve("/m", items)),
            (Items{with_info("b.mp3", 3, "T"), plain("separator://")}));
  EXPECT_EQ(M3u::local("/m", items),
            (Items{with_info("/m/a/../b.mp3", 3, "T"), plain("separator://")}));
}

// Gives each test a real folder with a "pl" subfolder for playlists, and removes it afterwards.
class M3uFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("m3u_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "pl");
    // Remembered because a test may move into the folder, and the working directory is shared by
    // the whole process.
    old_cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    // Goes back before deleting, so that the process is not left in a directory that no longer
    // exists.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(M3uFiles, LoadResolvesAgainstThePlaylistFolder) {
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // load reads it.
  std::ofstream(dir_ / "pl" / "list.m3u8")
      << "#EXTM3U\r\n#EXTINF:7,Seven\r\n..\\a\\b.mp3\r\nseparator://\r\n/abs/c.mp3\r\n";
  // Makes the playlist's own path relative too. The entries must still come out absolute, so
  // "..\a\b.mp3" seen from "pl" becomes a/b.mp3 under the test folder.
  std::filesystem::current_path(dir_);
  const std::string root = dir_.string();
  EXPECT_EQ(M3u::load("pl/list.m3u8"),
            (Items{with_info(root + "/a/b.mp3", 7, "Seven"), plain("separator://"),
                   plain("/abs/c.mp3")}));
}

TEST_F(M3uFiles, SaveWritesRelativePathsAndLoadReadsThemBack) {
  const std::string root = dir_.string();
  const Items items = {with_info(root + "/a/b.mp3", 7, "Seven"), plain("separator://"),
                       plain(root + "/pl/c.mp3")};
  const std::string playlist = root + "/pl/out.m3u";
  M3u::save(playlist, items);
  // Compared byte for byte. Seen from "pl", the first track is one level up and the last lies
  // beside the playlist, while the separator is not rewritten.
  EXPECT_EQ(File::load(File::Mode::Bin, playlist),
            "#EXTM3U\n#EXTINF:7,Seven\n../a/b.mp3\nseparator://\nc.mp3\n");
  EXPECT_EQ(M3u::load(playlist), items);
}

TEST_F(M3uFiles, SaveRefusesAPathItCannotWrite) {
  const std::string playlist = dir_.string() + "/pl/out.m3u";
  // Earlier content, there to show that a refused save leaves the file alone.
  File::save(File::Mode::Bin, playlist, "kept");
  // Unlike make_ext, which leaves such an entry out, save fails as a whole, even though the first
  // path could be written.
  EXPECT_THROW(M3u::save(playlist, {plain("/m/a.mp3"), plain("/m/x\n/etc/passwd.mp3")}),
               File::File_error);
  EXPECT_EQ(File::load(File::Mode::Bin, playlist), "kept");
}

TEST_F(M3uFiles, MissingFileFails) {
  EXPECT_ANY_THROW(M3u::load(dir_.string() + "/none.m3u"));
}

}  // namespace
