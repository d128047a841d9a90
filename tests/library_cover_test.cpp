#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "api.hpp"
#include "api_internal.hpp"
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

  // Polls the map (the collector has no end to wait for); false at the deadline, which a loaded
  // machine under the sanitizers should never need.
  template <class F>
  bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Runs `body` while the cover thread waits in a job of its own: the requests made meanwhile
  // queue behind it, so that the body sees them loading however soon the thread would answer.
  template <class F>
  void with_cover_thread_held(F&& body) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    Library::add_job(*t.lib, Library::worker::Cover, Library::job{false, "", [released] {
                       while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return false;
                     }});
    struct release {
      std::atomic<bool>& r;
      ~release() { r = true; }
    } at_end{*released};
    body();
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
  with_cover_thread_held([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(load(c.rel), nullptr) << c.rel;
      EXPECT_EQ(state(c.rel), "Loading") << c.rel;
    }
  });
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
  // Bytes that a track scan read are first looked at on the cover thread.
  for (const auto& c : cases) {
    put_picture(c.rel, c.mime, c.data);
    EXPECT_EQ(load(c.rel), nullptr) << c.rel;
  }
  Library::wait_idle(*t.lib);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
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
    with_cover_thread_held([&] {
      EXPECT_EQ(load("n.flac"), nullptr);
      EXPECT_EQ(state("n.flac"), c.retried ? "Loading" : "NoCover") << c.frame;
    });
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
// Distinct pictures: shared, kept at the size they are drawn at, within the budget

// A JPEG that the decoder reads like `jpeg` but whose bytes differ: bytes after the picture's end.
std::string distinct_jpeg(const std::string& jpeg, int i) { return jpeg + "#" + std::to_string(i); }

std::size_t pictures_held(Library::library& lib) {
  std::lock_guard lock(lib.cover_pictures.mutex);
  return lib.cover_pictures.pictures.size();
}

std::size_t bytes_held(Library::library& lib) {
  std::lock_guard lock(lib.cover_pictures.mutex);
  return lib.cover_pictures.bytes;
}

// Files that hold the same picture show one texture, decoded once, whichever way their bytes were
// read; another picture is its own.
TEST_F(LibraryCover, FilesWithOnePictureShareOneCopy) {
  const char* same[] = {"a/1.mp3", "a/2.mp3", "b/3.mp3"};
  for (const char* rel : same) t.put(rel, "mp3_cbr128_stereo_id3v23.mp3");
  t.put("c/4.flac", "flac_16bit_44k_stereo_png.flac");
  put_picture("d/5.mp3", "image/jpeg", read_bytes(Music_tree::fixture("covers/cover.jpg")));
  put_picture("d/6.mp3", "image/jpeg", read_bytes(Music_tree::fixture("covers/cover.jpg")));
  for (const char* rel : same) load(rel);
  load("c/4.flac");
  load("d/5.mp3");
  load("d/6.mp3");
  Library::wait_idle(*t.lib);
  const Api::texture shared = load(same[0]);
  ASSERT_NE(shared, nullptr);
  for (const char* rel : same) EXPECT_EQ(load(rel), shared) << rel;
  const Api::texture other = load("c/4.flac");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, shared);
  // The same picture as bytes that a track scan read (the MP3s hold this very JPEG).
  EXPECT_EQ(load("d/5.mp3"), shared);
  EXPECT_EQ(load("d/6.mp3"), shared);
  EXPECT_EQ(pictures_held(*t.lib), 2u);
}

// Asked for at a small size, a picture is kept at that size; drawn larger, it is scaled again
// (the smaller one shows meanwhile), but never beyond its own size, and never down again.
TEST_F(LibraryCover, APictureDrawnLargerIsMadeAgainLarger) {
  const int s = Api::Buffer::needed_scale(w).x;  // pixels per unit
  put_picture("a.mp3", "image/png", read_bytes(Music_tree::fixture("covers/cover_large.png")));
  put_picture("b.mp3", "image/png", read_bytes(Music_tree::fixture("covers/cover_large.png")));
  const int own = 140;
  auto side = [](const Api::texture& x) { return std::max(Api::Image::size(x).x, Api::Image::size(x).y); };
  EXPECT_EQ(Library::load_cover(*t.lib, w, t.path("a.mp3"), {16, 16}), nullptr);
  Library::wait_idle(*t.lib);
  const Api::texture small = Library::load_cover(*t.lib, w, t.path("a.mp3"), {16, 16});
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(side(small), std::min(own, 16 * s));
  EXPECT_EQ(Api::Image::size(small).x, Api::Image::size(small).y) << "a square stays square";

  struct Case {
    Api::point box;
    int side;  // kept afterwards, in units before the scale
  };
  const Case cases[] = {
      {{60, 0}, 60},      // a table cell: its width
      {{30, 30}, 60},     // smaller: the larger copy stays
      {{0, 100}, 100},    // by its height
      {{900, 900}, own},  // a large popup: its own size, not enlarged
  };
  Api::texture before = small;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.x);
    const int want = std::min(own, c.side * s);
    const Api::texture now = Library::load_cover(*t.lib, w, t.path("a.mp3"), c.box);
    EXPECT_EQ(now, before) << "the kept copy shows until the new one is ready";
    Library::wait_idle(*t.lib);
    const Api::texture after = Library::load_cover(*t.lib, w, t.path("a.mp3"), c.box);
    EXPECT_EQ(side(after), std::max(side(before), want));
    before = after;
  }
  // The other file of the same picture shows the same copy.
  EXPECT_EQ(Library::load_cover(*t.lib, w, t.path("b.mp3"), {16, 16}), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_EQ(Library::load_cover(*t.lib, w, t.path("b.mp3"), {16, 16}), before);
  EXPECT_EQ(pictures_held(*t.lib), 1u);
}

// Textures are made a bounded amount per frame: a screenful of new pictures (here 60 of 140 by
// 140 pixels, 4.7 MB) is spread over a few frames instead of stalling one.
TEST_F(LibraryCover, TexturesAreMadeABoundedAmountPerFrame) {
  const std::string png = read_bytes(Music_tree::fixture("covers/cover_large.png"));
  const int n = 60;
  auto rel = [](int i) { return std::to_string(i) + ".mp3"; };
  for (int i = 0; i < n; ++i) put_picture(rel(i), "image/png", png + std::string(1 + i % 7, ' ') + std::to_string(i));
  for (int i = 0; i < n; ++i) load(rel(i));
  Library::wait_idle(*t.lib);
  ASSERT_EQ(pictures_held(*t.lib), static_cast<std::size_t>(n));
  auto shown = [&] {
    int k = 0;
    for (int i = 0; i < n; ++i) k += load(rel(i)) != nullptr;
    return k;
  };
  const int first = shown();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, n);
  frame = frame + 1;
  EXPECT_EQ(shown(), n);
}

// Beyond the budget the least recently used pictures go (never one shown in this frame), their
// memory counted out; a path whose picture went reads its file again when asked.
TEST(LibraryCoverBudget, LeastRecentlyUsedPicturesGoBeyondTheBudget) {
  const Api::window w = Api::Window::init(0, 0, 64, 64, "Vesk test");
  const std::string jpeg = read_bytes(Music_tree::fixture("covers/cover.jpg"));
  const int box = 8;  // units
  const Api::point s = Api::Buffer::needed_scale(w);
  // What one picture holds once shown: its bytes and its texture (box × box, the picture square).
  const std::size_t each = distinct_jpeg(jpeg, 0).size() + static_cast<std::size_t>(box * s.x * box * s.y * 4);
  std::atomic<int> frame{1};
  Library::options o = Music_tree::quiet();
  o.frame = [&frame] { return frame.load(); };
  o.cover_budget = 3 * each + each / 2;
  Music_tree t(o);
  auto rel = [](int i) { return std::to_string(i) + ".mp3"; };
  auto load = [&](int i) { return Library::load_cover(*t.lib, w, t.path(rel(i)), {box, box}); };
  auto show = [&](int i) {
    Library::update_cover(*t.lib, [&](Library::cover_map m) {
      m[t.path(rel(i))] = {cover_entry::Picture{std::make_shared<const Audio_file::Meta::picture>(
          Audio_file::Meta::picture{"image/jpeg", -1, -1, false, distinct_jpeg(jpeg, i)})}};
      return m;
    });
    load(i);
    Library::wait_idle(*t.lib);
    return load(i);
  };
  for (int i = 0; i < 6; ++i) {
    frame = 10 * (i + 1);
    ASSERT_NE(show(i), nullptr) << i;
    // Picture 0 is used again at every step: it stays.
    EXPECT_NE(load(0), nullptr) << i;
    EXPECT_LE(bytes_held(*t.lib), o.cover_budget) << i;
  }
  EXPECT_EQ(pictures_held(*t.lib), 3u);
  frame = 100;
  for (int i : {0, 4, 5}) EXPECT_NE(load(i), nullptr) << i;
  for (int i : {1, 2, 3}) EXPECT_EQ(load(i), nullptr) << i;
  // Read again: their files are missing here, so no cover; the budget still holds.
  Library::wait_idle(*t.lib);
  auto map = t.lib->covers.load();
  for (int i : {1, 2, 3})
    EXPECT_TRUE(std::holds_alternative<cover_entry::NoCover>(map->at(t.path(rel(i))).v)) << i;
  EXPECT_LE(bytes_held(*t.lib), o.cover_budget);
}

// A purge lets go of every picture and texture at once, also of those that paths' entries in
// older copies of the map still name.
TEST_F(LibraryCover, APurgeLetsGoOfEveryPicture) {
  for (const char* rel : {"a.mp3", "b.mp3"}) t.put(rel, "mp3_cbr128_stereo_id3v23.mp3");
  t.put("c.flac", "flac_16bit_44k_stereo_png.flac");
  for (const char* rel : {"a.mp3", "b.mp3", "c.flac"}) load(rel);
  Library::wait_idle(*t.lib);
  std::weak_ptr<Api::texture_data> made;
  {
    auto old_map = t.lib->covers.load();
    Api::texture shown = load("a.mp3");
    ASSERT_NE(shown, nullptr);
    made = shown;
    load("c.flac");
    EXPECT_GT(bytes_held(*t.lib), 0u);
    shown.reset();
    Library::purge_covers(*t.lib);
    EXPECT_TRUE(made.expired());
  }
  EXPECT_EQ(pictures_held(*t.lib), 0u);
  EXPECT_EQ(bytes_held(*t.lib), 0u);
  EXPECT_TRUE(t.lib->covers.load()->empty());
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
    with_cover_thread_held([&] {
      EXPECT_EQ(load("c.mp3"), nullptr) << "loaded again when asked for";
      EXPECT_EQ(state("c.mp3"), "Loading");
    });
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
  // The first ten are used before the frame counter jumps past the others' limit: the collector
  // may read the new frame before this thread's next request, and must find them recent then.
  frame = 15000;
  for (int i = 0; i < 10; ++i) ASSERT_NE(load(std::to_string(i) + ".mp3"), nullptr);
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

// A texture let go of while a frame still draws it lasts until the frame is shown: let go of by
// the cover thread (its picture went beyond the budget), it is destroyed at the next frame's
// start on the main thread; by a purge on the main thread, after the drawing that waits for it.
TEST(LibraryCoverBudgetThreads, NothingIsDrawnFromAFreedTexture) {
  const Api::window w = Api::Window::init(0, 0, 64, 64, "Vesk test");
  const std::string jpeg = read_bytes(Music_tree::fixture("covers/cover.jpg"));
  std::atomic<int> frame{1};
  Library::options o = Music_tree::quiet();
  o.frame = [&frame] { return frame.load(); };
  o.cover_budget = jpeg.size() * 3 / 2;  // one picture's bytes and little more
  Music_tree t(o);
  auto show = [&](const std::string& rel, int i) {
    Library::update_cover(*t.lib, [&](Library::cover_map m) {
      m[t.path(rel)] = {cover_entry::Picture{std::make_shared<const Audio_file::Meta::picture>(
          Audio_file::Meta::picture{"image/jpeg", -1, -1, false, distinct_jpeg(jpeg, i)})}};
      return m;
    });
    Library::load_cover(*t.lib, w, t.path(rel), {8, 8});
    Library::wait_idle(*t.lib);
    return Library::load_cover(*t.lib, w, t.path(rel), {8, 8});
  };
  Api::texture first = show("a.mp3", 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Api::Internal::released_textures(), 0u);
  Api::Draw::start(w, Api::Black);
  Api::Draw::image_part(w, 0, 0, 64, 64, 0, 0, 8, 8, first);
  first.reset();
  frame = 2;
  Api::texture second = show("b.mp3", 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pictures_held(*t.lib), 1u);
  EXPECT_EQ(Api::Internal::released_textures(), 1u) << "dropped on the cover thread, not destroyed";
  Api::Draw::finish(w);
  Api::Draw::start(w, Api::Black);
  EXPECT_EQ(Api::Internal::released_textures(), 0u);
  Api::Draw::image_part(w, 0, 0, 64, 64, 0, 0, 8, 8, second);
  second.reset();
  Library::purge_covers(*t.lib);
  Api::Draw::finish(w);
  EXPECT_EQ(pictures_held(*t.lib), 0u);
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
