#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "api.hpp"
#include "byte_builders.hpp"
#include "library.hpp"
#include "m3u.hpp"
#include "music_tree.hpp"

namespace {

using Library::cover_entry;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ID3v2.3 tag whose only frame is an "APIC" without the end of its MIME type: the tag reader
// fails on it (not the system).
std::string broken_picture_tag() {
  const std::string body = std::string("\0image/jpe", 10);
  const std::string frame = "APIC" + Test_bytes::be32(static_cast<std::uint32_t>(body.size())) +
                            std::string(2, '\0') + body;
  return std::string("ID3\x03\x00\x00", 6) + Test_bytes::syncsafe(static_cast<std::uint32_t>(frame.size())) + frame;
}

class LibraryCover : public testing::Test {
 protected:
  static void SetUpTestSuite() { Api::Window::init(0, 0, 64, 64, "Vesk test"); }

  static Library::options options(std::atomic<int>& frame) {
    Library::options o = Music_tree::quiet();
    o.frame = [&frame] { return frame.load(); };
    return o;
  }

  Api::texture load(const std::string& rel) { return Library::load_cover(*t.lib, w, t.path(rel)); }

  // The entry's kind: "-" for none.
  std::string state(const std::string& rel) {
    auto map = t.lib->covers.load();
    auto it = map->find(t.path(rel));
    if (it == map->end()) return "-";
    static const char* const names[] = {"NoCover", "Loading", "Picture", "Image"};
    return names[it->second.v.index()];
  }

  void put_picture(const std::string& rel, std::string mime, std::string data) {
    auto p = std::make_shared<const Audio_file::Meta::picture>(
        Audio_file::Meta::picture{std::move(mime), -1, -1, false, std::move(data)});
    Library::update_cover(*t.lib, [&](Library::cover_map m) {
      m[t.path(rel)] = {cover_entry::Picture{p}};
      return m;
    });
  }

  // Polls the map (the collector has no end to wait for); false at the deadline.
  template <class F>
  bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::atomic<int> frame{1};
  Music_tree t{options(frame)};
  const Api::window w{};
};

// The first request finds nothing and queues a load; the next one after it gets a texture, or
// nothing for a file without a cover; a texture is made once.
TEST_F(LibraryCover, FirstRequestLoadsThenTextureOrNoCover) {
  struct Case {
    const char* rel;
    const char* fixture;
    bool cover;
  };
  const Case cases[] = {
      {"c.mp3", "mp3_cbr128_stereo_id3v23.mp3", true},
      {"c.ogg", "ogg_vorbis_cover.ogg", true},
      {"c.opus", "opus_cover.opus", true},
      {"c.flac", "flac_16bit_44k_stereo_png.flac", true},
      {"n.flac", "flac_24bit_96k_mono.flac", false},
      {"n.mp3", "mp3_no_tag.mp3", false},
      {"n.wav", "wav_pcm16_stereo.wav", false},
  };
  for (const auto& c : cases) t.put(c.rel, c.fixture);
  for (const auto& c : cases) {
    EXPECT_EQ(load(c.rel), nullptr) << c.rel;
    EXPECT_EQ(state(c.rel), "Loading") << c.rel;
  }
  EXPECT_EQ(load("missing.mp3"), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_EQ(state("missing.mp3"), "NoCover") << "a system error is no cover";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(state(c.rel), c.cover ? "Picture" : "NoCover");
    Api::texture texture = load(c.rel);
    EXPECT_EQ(texture != nullptr, c.cover);
    EXPECT_EQ(state(c.rel), c.cover ? "Image" : "NoCover");
    if (!c.cover) continue;
    EXPECT_GT(Api::Image::size(texture).x, 0);
    EXPECT_EQ(load(c.rel), texture);
  }
  EXPECT_EQ(Music_tree::count_in_log("scanning cover"), 0);
}

TEST_F(LibraryCover, SeparatorsAreNeverCached) {
  EXPECT_EQ(Library::load_cover(*t.lib, w, std::string(Audio_file::M3u::separator)), nullptr);
  EXPECT_EQ(Library::load_cover(*t.lib, w, "separator:x"), nullptr);
  EXPECT_TRUE(t.lib->covers.load()->empty());
  EXPECT_FALSE(t.lib->collector_started);
}

// A picture the loader rejects, or that gives no pixels, is no cover.
TEST_F(LibraryCover, PicturesThatGiveNoTexture) {
  const std::string jpeg = read_bytes(Music_tree::fixture("covers/cover.jpg"));
  struct Case {
    const char* rel;
    const char* mime;
    std::string data;
    bool texture;
  };
  const Case cases[] = {
      {"jpeg.mp3", "image/jpeg", jpeg, true},
      {"junk.mp3", "image/jpeg", "not a picture", false},  // a 0 x 0 texture
      {"empty.mp3", "image/png", "", false},
      {"upper.mp3", "JPG", jpeg, false},  // not "image/..."
      {"none.mp3", "", jpeg, false},
      {"arrow.mp3", "-->", jpeg, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    put_picture(c.rel, c.mime, c.data);
    EXPECT_EQ(load(c.rel) != nullptr, c.texture);
    EXPECT_EQ(state(c.rel), c.texture ? "Image" : "NoCover");
  }
}

// A cover found missing is looked for again only on frames 13, 313, 613, ...
TEST_F(LibraryCover, NoCoverIsRetriedOnRetryFramesOnly) {
  t.put("n.flac", "flac_24bit_96k_mono.flac");
  load("n.flac");
  Library::wait_idle(*t.lib);
  ASSERT_EQ(state("n.flac"), "NoCover");
  struct Case {
    int frame;
    bool retried;
  };
  const Case cases[] = {{12, false}, {13, true}, {14, false}, {300, false}, {313, true},
                        {312, false}, {613, true}, {913, true}, {1000, false}};
  for (const auto& c : cases) {
    frame = c.frame;
    EXPECT_EQ(load("n.flac"), nullptr);
    EXPECT_EQ(state("n.flac"), c.retried ? "Loading" : "NoCover") << c.frame;
    Library::wait_idle(*t.lib);
  }
}

// A failure of the tag reader (not of the system) is logged and leaves the entry loading: requests
// never retry it; a purge forgets it.
TEST_F(LibraryCover, ReaderFailureStaysLoading) {
  t.write("bad.mp3", broken_picture_tag());
  load("bad.mp3");
  Library::wait_idle(*t.lib);
  EXPECT_EQ(state("bad.mp3"), "Loading");
  EXPECT_EQ(Music_tree::count_in_log("scanning cover " + t.path("bad.mp3")), 1);
  frame = 13;
  EXPECT_EQ(load("bad.mp3"), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_EQ(Music_tree::count_in_log("scanning cover "), 1);
  Library::purge_covers(*t.lib);
  EXPECT_EQ(state("bad.mp3"), "-");
}

// Switched off, the cache is empty and stays so without requests, also when a load queued
// before ends after it.
TEST_F(LibraryCover, SwitchingCoversOffEmptiesTheCache) {
  t.put("c.mp3", "mp3_cbr128_stereo_id3v23.mp3");
  t.put("d.mp3", "mp3_cbr128_stereo_id3v23.mp3");
  load("c.mp3");
  Library::wait_idle(*t.lib);
  ASSERT_NE(load("c.mp3"), nullptr);
  load("d.mp3");
  Library::activate_covers(*t.lib, false);
  EXPECT_FALSE(t.lib->covers_active);
  EXPECT_TRUE(t.lib->covers.load()->empty());
  Library::wait_idle(*t.lib);
  EXPECT_TRUE(t.lib->covers.load()->empty());
  Library::activate_covers(*t.lib, true);
  EXPECT_TRUE(t.lib->covers_active);
  EXPECT_TRUE(t.lib->covers.load()->empty());
}

// Pictures that no request takes up (their rows went past before their jobs ran) do not pile
// up for the whole run: beyond 64 the oldest are forgotten, and read again when asked for.
TEST_F(LibraryCover, PicturesNoRequestTakesUpAreForgotten) {
  const int n = 80, kept = 64;
  auto rel = [](int i) { return std::to_string(i) + ".mp3"; };
  for (int i = 0; i < n; ++i) t.put(rel(i), "mp3_cbr128_stereo_id3v23.mp3");
  for (int i = 0; i < n; ++i) load(rel(i));
  Library::wait_idle(*t.lib);
  for (int i = 0; i < n; ++i) EXPECT_EQ(state(rel(i)), i < n - kept ? "-" : "Picture") << i;
  EXPECT_EQ(load(rel(0)), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_NE(load(rel(0)), nullptr);
  EXPECT_NE(load(rel(n - 1)), nullptr);

  // A scan refreshes the pictures of cached paths; they wait the same way.
  Library::update_cover(*t.lib, [&](Library::cover_map m) {
    for (int i = 0; i < n; ++i) m[t.path(rel(i))] = {cover_entry::NoCover{}};
    return m;
  });
  Library::rescan_dir(*t.lib, Library::scan_mode::Thorough, t.root());
  Library::wait_idle(*t.lib);
  int waiting = 0;
  for (int i = 0; i < n; ++i) waiting += state(rel(i)) == "Picture";
  EXPECT_EQ(waiting, kept);
}

// A change of one entry copies a few entries, not the cache: a miss costs the main thread
// little also when the cache holds the covers (or their absence) of a whole library.
TEST_F(LibraryCover, AChangeDoesNotCopyTheWholeCache) {
  auto p = std::make_shared<const Audio_file::Meta::picture>();
  Library::update_cover(*t.lib, [&](Library::cover_map m) {
    for (int i = 0; i < 10000; ++i) m["/x/" + std::to_string(i)] = {cover_entry::Picture{p}};
    return m;
  });
  const long held = p.use_count();
  long copied = 0;
  Library::update_cover(*t.lib, [&](Library::cover_map m) {
    m["/x/5000a"] = {cover_entry::NoCover{}};
    copied = p.use_count() - held;
    return m;
  });
  EXPECT_LT(copied, 100);
  EXPECT_EQ(t.lib->covers.load()->size(), 10001u);
  // A miss in the big cache is still recorded and answered (the cover job may already have run).
  EXPECT_EQ(load("missing.mp3"), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_EQ(state("missing.mp3"), "NoCover");
}

// ---------------------------------------------------------------------------------------------
// The collector, on the cover thread, against the main thread's requests

using LibraryCoverThreads = LibraryCover;

// An image unused for more than 18000 frames is dropped at the collector's next visit; one used
// every frame never is, nor one used exactly 18000 frames ago. One collector runs, also after the
// cache was emptied and covers switched off and on.
TEST_F(LibraryCoverThreads, UnusedImagesAreDropped) {
  for (const char* rel : {"a.mp3", "b.mp3", "c.mp3"}) t.put(rel, "mp3_cbr128_stereo_id3v23.mp3");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int start = frame;
    for (const char* rel : {"a.mp3", "b.mp3", "c.mp3"}) load(rel);
    EXPECT_TRUE(t.lib->collector_started);
    Library::wait_idle(*t.lib);
    for (const char* rel : {"a.mp3", "b.mp3", "c.mp3"}) ASSERT_NE(load(rel), nullptr);
    // "a" is used every frame; "b" last at start + 1; "c" last at start.
    for (int f = start + 1; f <= start + 18001; f += 100) {
      frame = f;
      load("a.mp3");
      if (f == start + 1) load("b.mp3");
    }
    frame = start + 18001;
    load("a.mp3");
    // In key order the collector visits "b" (18000 frames unused) before "c" (18001).
    EXPECT_TRUE(eventually([&] { return state("c.mp3") == "-"; }));
    EXPECT_EQ(state("a.mp3"), "Image");
    EXPECT_EQ(state("b.mp3"), "Image");
    EXPECT_EQ(load("c.mp3"), nullptr) << "loaded again when asked for";
    EXPECT_EQ(state("c.mp3"), "Loading");
    Library::wait_idle(*t.lib);
    frame = start + 40000;
    // The next round starts on an emptied cache: no second collector is started.
    Library::activate_covers(*t.lib, false);
    Library::activate_covers(*t.lib, true);
  }
}

// The main thread uses an image while the collector reads its last use and removes others.
TEST_F(LibraryCoverThreads, RequestsWhileTheCollectorRuns) {
  for (int i = 0; i < 30; ++i) t.put(std::to_string(i) + ".mp3", "mp3_cbr128_stereo_id3v23.mp3");
  for (int i = 0; i < 30; ++i) load(std::to_string(i) + ".mp3");
  Library::wait_idle(*t.lib);
  for (int i = 0; i < 30; ++i) load(std::to_string(i) + ".mp3");
  frame = 30000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 10; ++i) EXPECT_NE(load(std::to_string(i) + ".mp3"), nullptr);
    Api::Draw::start(w, Api::Black);
    Api::Draw::finish(w);
  }
  EXPECT_TRUE(eventually([&] { return t.lib->covers.load()->size() == 10; }));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(state(std::to_string(i) + ".mp3"), "Image");
}

// Without an injected frame source the collector reads the window's frame counter on the cover
// thread while the main thread counts frames.
TEST(LibraryCoverFrameThreads, TheCollectorReadsTheFrameCounterWhileFramesRun) {
  Api::Window::init(0, 0, 64, 64, "Vesk test");
  const Api::window w{};
  Music_tree t;
  for (const char* rel : {"a.mp3", "b.mp3"}) t.put(rel, "mp3_cbr128_stereo_id3v23.mp3");
  for (const char* rel : {"a.mp3", "b.mp3"}) Library::load_cover(*t.lib, w, t.path(rel));
  ASSERT_TRUE(t.lib->collector_started);
  Library::wait_idle(*t.lib);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < deadline) {
    Api::Draw::start(w, Api::Black);
    Api::Draw::finish(w);
  }
  for (const char* rel : {"a.mp3", "b.mp3"})
    EXPECT_NE(Library::load_cover(*t.lib, w, t.path(rel)), nullptr) << rel;
}

}  // namespace
