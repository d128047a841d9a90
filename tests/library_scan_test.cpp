#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "api.hpp"
#include "api_internal.hpp"
#include "bin.hpp"
#include "byte_builders.hpp"
#include "library.hpp"
#include "library_scan_detail.hpp"
#include "music_tree.hpp"
#include "permission_bits.hpp"

namespace {

using Library::scan_mode;
using Names = std::vector<std::string>;
using dir_ptr = std::shared_ptr<Data::dir>;

const char* const mp3 = "mp3_cbr128_stereo_id3v23.mp3";   // has a cover
const char* const flac = "flac_24bit_96k_mono.flac";        // no cover
const char* const ogg = "ogg_vorbis_cover.ogg";             // has a cover

std::shared_ptr<const std::vector<dir_ptr>> share(std::vector<dir_ptr> v) {
  return std::make_shared<const std::vector<dir_ptr>>(std::move(v));
}

// The user's move in the browser: the children in a new order, under the tree lock.
void arrange(Library::library& lib, Data::dir& d, const Names& order) {
  std::lock_guard lock(lib.tree_lock);
  const Data::dir_array before = d.children();
  std::vector<dir_ptr> children;
  for (const auto& name : order)
    for (const auto& c : *before)
      if (c->name() == name) children.push_back(c);
  ASSERT_EQ(children.size(), before->size());
  d.set_children(share(std::move(children)));
}

bool reported(Library::library& lib, const std::string& name) {
  for (const auto& e : Library::rescan_done(lib))
    if (e == name) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// What a scan makes of the disk

TEST(LibraryScan, ModesAndTheRoot) {
  EXPECT_TRUE(Library::is_very_quick(scan_mode::VeryQuick));
  EXPECT_FALSE(Library::is_very_quick(scan_mode::Quick));
  EXPECT_FALSE(Library::is_very_quick(scan_mode::Thorough));

  Music_tree t;
  t.put("Artist/Album/01.mp3", mp3);
  t.put("Artist/Album/02.flac", flac);
  t.put("Artist/Album/cover.jpg", "covers/cover.jpg");
  t.put("top.ogg", ogg);
  t.scan(scan_mode::Thorough);
  EXPECT_EQ(Music_tree::names(*t.root()), (Names{"Artist"}));
  auto album = t.dir("Artist/Album/");
  ASSERT_TRUE(album);
  EXPECT_EQ(album->nest, 2);
  EXPECT_EQ(album->parent, t.path("Artist/"));
  EXPECT_TRUE(album->children()->empty());
  std::set<std::string> paths;
  const Data::track_array tracks = album->tracks();
  for (const auto& track : *tracks) {
    paths.insert(track->path.str());
    EXPECT_EQ(track->status, Data::status::Det);
    EXPECT_EQ(track->pos, -1);
    EXPECT_TRUE(track->meta() && track->format());
    EXPECT_FALSE(track->meta()->cover) << "library tracks never keep the picture";
    EXPECT_EQ(track->file->size, static_cast<std::int64_t>(std::filesystem::file_size(track->path.str())));
  }
  EXPECT_EQ(paths, (std::set<std::string>{t.path("Artist/Album/01.mp3"), t.path("Artist/Album/02.flac")}));
  EXPECT_EQ(t.root()->tracks()->size(), 1u);
  EXPECT_EQ(t.track("Artist/Album/01.mp3")->meta()->artist, "Test Artist");
  EXPECT_TRUE(t.lib->scan.dirty);
  EXPECT_EQ(Library::ok(*t.lib), std::vector<std::string>{"browser nonempty"});
}

// The edge cases of scanning: a tree, a first thorough scan, a change on disk (or by the user),
// a second scan, and what it must show.
TEST(LibraryScan, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Music_tree&)> before;
    std::function<void(Music_tree&)> change;
    scan_mode mode;
    std::function<void(Music_tree&)> check;
  };
  // Tracks' tag records before the second scan: a new record means the file was read again.
  static std::map<std::string, Data::meta_ptr> metas;
  auto remember = [](Music_tree& t, std::initializer_list<const char*> rels) {
    metas.clear();
    for (const char* rel : rels) metas[rel] = t.track(rel)->meta();
  };
  auto reread = [](Music_tree& t, const char* rel) { return t.track(rel)->meta() != metas.at(rel); };

  const Case cases[] = {
      {"new file in a known folder",
       [](Music_tree& t) { t.put("A/1.mp3", mp3); },
       [&](Music_tree& t) {
         remember(t, {"A/1.mp3"});
         t.put("A/2.flac", flac);
         Library::rescan_done(*t.lib);
       },
       scan_mode::Quick,
       [&](Music_tree& t) {
         ASSERT_EQ(t.dir("A/")->tracks()->size(), 2u);
         EXPECT_EQ(t.track("A/2.flac")->status, Data::status::Det);
         EXPECT_FALSE(reread(t, "A/1.mp3"));
         EXPECT_TRUE(reported(*t.lib, t.path("A/")));
       }},
      {"folders with nothing and with a viewlist only",
       [](Music_tree& t) { t.put("A/1.mp3", mp3); },
       [](Music_tree& t) {
         t.write("Notes/readme.txt", "x");
         t.write("Views/all.m3v", "Test");
         t.make_folder("Empty");
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()), (Names{"A", "Views"}));
         EXPECT_EQ(Music_tree::names(*t.dir("Views/")), (Names{"all"}));
       }},
      {"new child after the user's order",
       [](Music_tree& t) {
         t.put("Alpha/1.mp3", mp3);
         t.put("Beta/1.mp3", mp3);
       },
       [](Music_tree& t) {
         ASSERT_EQ(Music_tree::names(*t.root()), (Names{"Alpha", "Beta"}));
         arrange(*t.lib, *t.root(), {"Beta", "Alpha"});
         t.put("Gamma/1.mp3", mp3);
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()), (Names{"Beta", "Alpha", "Gamma"}));
       }},
      {"new children in the order of their names, case and accents aside",
       [](Music_tree& t) {
         for (const char* name : {"b", "Zed", "a", "\xC3\x89mile", "\xC3\xA1" "bc", "Bz"})
           t.put(std::string(name) + "/1.mp3", mp3);
       },
       [](Music_tree&) {},
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()),
                   (Names{"a", "\xC3\xA1" "bc", "b", "Bz", "\xC3\x89mile", "Zed"}));
       }},
      {"new child before the user's order",
       [](Music_tree& t) {
         t.put("Alpha/1.mp3", mp3);
         t.put("Beta/1.mp3", mp3);
       },
       [](Music_tree& t) {
         arrange(*t.lib, *t.root(), {"Beta", "Alpha"});
         t.put("Aaron/1.mp3", mp3);
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()), (Names{"Aaron", "Beta", "Alpha"}));
       }},
      {"removed subfolder",
       [](Music_tree& t) {
         t.put("Keep/1.mp3", mp3);
         t.put("Gone/Deeper/1.mp3", mp3);
         t.put("Gone/2.flac", flac);
       },
       [&](Music_tree& t) {
         metas.clear();
         t.remove("Gone");
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()), (Names{"Keep"}));
         EXPECT_FALSE(t.dir("Gone/"));
       }},
      {"touched file in a quick scan",
       [](Music_tree& t) {
         t.put("A/1.mp3", mp3);
         t.put("A/2.flac", flac);
       },
       [&](Music_tree& t) {
         remember(t, {"A/1.mp3", "A/2.flac"});
         t.touch("A/2.flac", 1e9);
       },
       scan_mode::Quick,
       [&](Music_tree& t) {
         EXPECT_TRUE(reread(t, "A/2.flac"));
         EXPECT_FALSE(reread(t, "A/1.mp3"));
         EXPECT_EQ(t.track("A/2.flac")->file->time, 1e9);
       }},
      {"undetermined track in a quick scan",
       [](Music_tree& t) {
         t.put("A/1.mp3", mp3);
         t.put("A/2.flac", flac);
       },
       [&](Music_tree& t) {
         remember(t, {"A/1.mp3", "A/2.flac"});
         t.track("A/1.mp3")->status = Data::status::Undet;
       },
       scan_mode::Quick,
       [&](Music_tree& t) {
         EXPECT_TRUE(reread(t, "A/1.mp3"));
         EXPECT_EQ(t.track("A/1.mp3")->status, Data::status::Det);
         EXPECT_FALSE(reread(t, "A/2.flac"));
       }},
      {"untouched files in a thorough scan",
       [](Music_tree& t) { t.put("A/1.mp3", mp3); },
       [&](Music_tree& t) { remember(t, {"A/1.mp3"}); },
       scan_mode::Thorough,
       [&](Music_tree& t) { EXPECT_TRUE(reread(t, "A/1.mp3")); }},
      {"folder named like an audio file, playlist",
       [](Music_tree& t) {
         t.put("Live.mp3/1.mp3", mp3);
         t.put("Live.mp3.mp3/1.mp3", mp3);
         t.write("Best.m3u", "Live.mp3/1.mp3\n");
       },
       [](Music_tree&) {},
       scan_mode::Quick,
       [](Music_tree& t) {
         EXPECT_EQ(Music_tree::names(*t.root()), (Names{"Best", "Live", "Live.mp3"}));
         auto best = t.dir("Best.m3u");
         ASSERT_EQ(best->tracks()->size(), 1u);
         EXPECT_EQ(best->tracks()->at(0)->pos, 0);
         EXPECT_EQ(best->tracks()->at(0)->file, t.track("Live.mp3/1.mp3")->file);
       }},
      {"viewlist that does not parse",
       [](Music_tree& t) {
         t.put("A/1.mp3", mp3);
         t.write("V/good.m3v", "\"CBR Stereo\"");
       },
       [](Music_tree& t) {
         // Run again over the whole tree: the first run may have come before the tracks.
         auto v = t.dir("V/good.m3v");
         Library::rescan_viewlist_(*t.lib, scan_mode::Quick, v);
         ASSERT_EQ(v->tracks()->size(), 1u);
         EXPECT_EQ(v->tracks()->at(0)->pos, 0);
         EXPECT_EQ(v->error(), "");
         t.write("V/good.m3v", "((");
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         auto v = t.dir("V/good.m3v");
         const std::string want = "Syntax error in viewlist query " + t.path("V/good.m3v");
         EXPECT_EQ(v->error(), want);
         EXPECT_TRUE(v->tracks()->empty());
         EXPECT_EQ(t.lib->error.load().text, want);
       }},
      {"unreadable playlist",
       [](Music_tree& t) {
         t.put("A/1.mp3", mp3);
         t.write("P/list.m3u", "../A/1.mp3\n../A/missing.mp3\n");
       },
       [](Music_tree& t) {
         ASSERT_EQ(t.dir("P/list.m3u")->tracks()->size(), 2u);
         t.remove("P/list.m3u");
         // A FIFO opens but cannot be read.
         ASSERT_EQ(::mkfifo(t.path("P/list.m3u").c_str(), 0600), 0);
       },
       scan_mode::Quick,
       [](Music_tree& t) {
         auto p = t.dir("P/list.m3u");
         ASSERT_TRUE(p);
         EXPECT_EQ(p->tracks()->size(), 2u);
         EXPECT_EQ(Music_tree::count_in_log("scanning playlist"), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Music_tree t;
    c.before(t);
    t.scan(scan_mode::Thorough);
    c.change(t);
    if (testing::Test::HasFatalFailure()) return;
    t.scan(c.mode);
    c.check(t);
  }
}

// A folder that cannot be listed is skipped, and said once in the log, not at every rescan.
TEST(LibraryScan, AFolderThatCannotBeListedIsLoggedOnce) {
  Music_tree t;
  t.put("Open/01.mp3", mp3);
  t.put("Locked/02.mp3", mp3);
  std::filesystem::permissions(t.path("Locked"), std::filesystem::perms::none);
  {
    // The scan runs on this thread, the one that lacks the overriding capabilities.
    permission_bits_hold hold;
    const bool listable = Audio_file::File::listable(t.path("Locked/"));
    if (!listable)
      for (int i = 0; i < 3; ++i) Library::rescan_dir_(*t.lib, scan_mode::Quick, t.root());
    std::filesystem::permissions(t.path("Locked"), std::filesystem::perms::owner_all);
    ASSERT_FALSE(listable) << "the folder is still readable";
  }
  Library::wait_idle(*t.lib);
  EXPECT_EQ(Music_tree::count_in_log("cannot list folder " + t.path("Locked/") + ": skipped"), 1)
      << Music_tree::error_log();
}

TEST(LibraryScan, RemovedFolderMarksEveryTrackBelowAbsent) {
  Music_tree t;
  t.put("Keep/1.mp3", mp3);
  t.put("Gone/Deeper/1.mp3", mp3);
  t.put("Gone/2.flac", flac);
  t.write("Gone/list.m3u", "2.flac\n");
  t.scan(scan_mode::Thorough);
  auto deeper = t.track("Gone/Deeper/1.mp3");
  auto second = t.track("Gone/2.flac");
  // Read again now that the folder's tracks are there: the entry is a copy of the library's.
  auto list = t.dir("Gone/list.m3u");
  Library::rescan_playlist_(*t.lib, scan_mode::Quick, list);
  auto entry = list->tracks()->at(0);
  ASSERT_EQ(entry->file, second->file);
  t.remove("Gone");
  t.lib->scan.dirty = false;
  t.scan(scan_mode::Quick);
  EXPECT_EQ(deeper->status, Data::status::Absent);
  EXPECT_EQ(second->status, Data::status::Absent);
  EXPECT_EQ(entry->status, Data::status::Det) << "playlist entries are not touched";
  EXPECT_EQ(t.track("Keep/1.mp3")->status, Data::status::Det);
  EXPECT_TRUE(t.lib->scan.dirty);
}

// A root that goes away keeps its children with every track absent, without a change to save;
// back unchanged, its tracks are undetermined and not read again, and their covers forgotten.
TEST(LibraryScan, MissingRootAndItsReturn) {
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.put("A/B/2.flac", flac);
  t.scan(scan_mode::Thorough);
  auto one = t.track("A/1.mp3");
  auto meta = one->meta();
  const std::string root = t.root_path;
  std::filesystem::rename(root, t.aside());
  t.lib->scan.dirty = false;
  t.scan(scan_mode::Quick);
  EXPECT_FALSE(t.lib->scan.dirty);
  EXPECT_EQ(Music_tree::names(*t.root()), (Names{"A"}));
  EXPECT_EQ(one->status, Data::status::Absent);
  EXPECT_EQ(t.track("A/B/2.flac")->status, Data::status::Absent);

  Library::update_cover(*t.lib, [&](Library::cover_map m) {
    m[one->path.str()] = {Library::cover_entry::NoCover{}};
    m["/elsewhere.mp3"] = {Library::cover_entry::NoCover{}};
    return m;
  });
  std::filesystem::rename(t.aside(), root);
  t.scan(scan_mode::Quick);
  EXPECT_EQ(one->status, Data::status::Undet);
  EXPECT_EQ(one->meta(), meta);
  EXPECT_EQ(t.track("A/1.mp3"), one);
  EXPECT_FALSE(t.lib->covers.load()->contains(one->path.str()));
  EXPECT_TRUE(t.lib->covers.load()->contains("/elsewhere.mp3"));
  t.scan(scan_mode::Quick);
  EXPECT_EQ(one->status, Data::status::Det);
}

// A folder job's own folder is never dropped: with nothing left it keeps what it had.
TEST(LibraryScan, StartFolderWithNothingLeftKeepsItsChildren) {
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.put("B/1.mp3", mp3);
  t.scan(scan_mode::Thorough);
  t.remove("A/1.mp3");
  t.write("A/notes.txt", "x");
  Library::rescan_dir(*t.lib, scan_mode::Quick, t.dir("A/"));
  Library::wait_idle(*t.lib);
  EXPECT_EQ(t.dir("A/")->tracks()->size(), 1u) << "no tracks job for a folder without a result";
  t.scan(scan_mode::Quick);
  EXPECT_FALSE(t.dir("A/")) << "its parent drops it";
}

// Jobs report as the workers expect: a folder job without a name, a tracks job by its folder
// when something changed, a track job when the record changed, lists always.
TEST(LibraryScan, CompletionReports) {
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.write("A/l.m3u", "1.mp3\n");
  t.scan(scan_mode::Thorough);
  Library::rescan_done(*t.lib);
  t.scan(scan_mode::Quick);
  auto done = Library::rescan_done(*t.lib);
  std::multiset<std::optional<std::string>> got(done.begin(), done.end());
  EXPECT_EQ(got, (std::multiset<std::optional<std::string>>{std::nullopt, t.path("A/l.m3u")}))
      << "unchanged tracks are not reported";
  auto track = t.track("A/1.mp3");
  EXPECT_FALSE(Library::rescan_track_(*t.lib, scan_mode::Quick, *track));
  EXPECT_FALSE(Library::rescan_track_(*t.lib, scan_mode::Thorough, *track)) << "read, the same";
  Library::rescan_tracks(*t.lib, scan_mode::Quick, {track});
  Library::wait_idle(*t.lib);
  EXPECT_TRUE(Library::rescan_done(*t.lib).empty());
  t.touch("A/1.mp3", 1e9);
  Library::rescan_tracks(*t.lib, scan_mode::Quick, {track});
  Library::wait_idle(*t.lib);
  EXPECT_EQ(Library::rescan_done(*t.lib), (std::vector<std::optional<std::string>>{track->path.str()}));
}

TEST(LibraryScan, TrackJobOnOtherThings) {
  Music_tree t;
  t.make_folder("D.mp3");
  t.write("notes.txt", "x");
  struct Case {
    std::string path;
    Data::status want;
  };
  const Case cases[] = {
      {t.path("missing.mp3"), Data::status::Absent},
      {t.path("D.mp3"), Data::status::Invalid},
      {t.path("notes.txt"), Data::status::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto track = Data::make_track(c.path);
    EXPECT_TRUE(Library::rescan_track_(*t.lib, scan_mode::Quick, *track));
    EXPECT_EQ(track->status, c.want);
  }
  auto notes = Data::make_track(t.path("notes.txt"));
  Library::rescan_track_(*t.lib, scan_mode::Quick, *notes);
  EXPECT_EQ(notes->file->size, 1);
}

// The queue and the playlists hold copies of the library's records that share their file facts.
// Rereading such an entry rereads the record with it: else the record would take the new facts
// with its old tags, and no later quick scan would read the file again.
TEST(LibraryScan, RescanOfAnEntryRereadsTheRecordItShares) {
  for (const scan_mode mode : {scan_mode::Quick, scan_mode::Thorough}) {
    SCOPED_TRACE(mode == scan_mode::Quick ? "quick" : "thorough");
    Music_tree t;
    t.put("A/1.flac", flac);
    t.scan(scan_mode::Thorough);
    const auto record = t.track("A/1.flac");
    const auto entry = std::make_shared<Data::track>(*record);
    entry->pos = 0;
    t.put("A/1.flac", "flac_16bit_44k_stereo_png.flac");
    t.touch("A/1.flac", 1e9);
    Library::rescan_tracks(*t.lib, mode, {entry});
    Library::wait_idle(*t.lib);
    const std::string fresh = "Fixture FLAC 16-bit";
    ASSERT_TRUE(entry->meta() && record->meta());
    EXPECT_EQ(entry->meta()->title, fresh);
    EXPECT_EQ(record->meta()->title, fresh);
    EXPECT_EQ(record->format()->channels, 2);
    EXPECT_EQ(entry->pos, 0);
    EXPECT_EQ(record->pos, -1);
    t.scan(scan_mode::Quick);
    EXPECT_EQ(record->meta()->title, fresh);
  }
}

// ---------------------------------------------------------------------------------------------
// The order-keeping merge

// The walk over the name-sorted array exactly as the merge is defined: the old children in their
// order, an index map into the array, entries shifted right when a known child moves forward.
struct Reference_merge {
  std::vector<std::string> children;
  std::vector<std::string> vanished;
  bool changed;
};
Reference_merge reference_merge(const std::vector<std::string>& old, std::vector<std::string> a) {
  Reference_merge r{{}, {}, a.size() != old.size()};
  std::map<std::string, std::size_t> index;
  for (std::size_t k = 0; k < a.size(); ++k) index[a[k]] = k;
  std::set<std::string> known(old.begin(), old.end());
  std::size_t i = 0, j = 0;
  while (i < old.size()) {
    const std::string& o = old[i];
    auto at = index.find(o);
    if (at == index.end()) {
      r.vanished.push_back(o);
      r.changed = true;
      ++i;
    } else if (at->second == j) {
      ++i;
      ++j;
    } else if (!known.contains(a.at(j))) {
      r.changed = true;
      ++j;
    } else {
      const std::size_t k = at->second;
      if (k <= j) throw std::logic_error("k must be greater than j");
      std::string moved = a[k];
      for (std::size_t m = k; m > j; --m) {
        a[m] = a[m - 1];
        index[a[m]] = m;
      }
      a[j] = moved;
      index[moved] = j;
      ++i;
      ++j;
    }
  }
  r.children = a;
  return r;
}

TEST(LibraryScan, MergeKeepsTheKnownOrderAgainstTheReferenceWalk) {
  std::mt19937 rng(32);
  for (int round = 0; round < 3000; ++round) {
    const int universe = 1 + static_cast<int>(rng() % 12);
    std::vector<std::string> all;
    for (int k = 0; k < universe; ++k) all.push_back("/m/" + std::string(1, static_cast<char>('a' + k)) + "/");
    std::vector<std::string> old, disk;
    for (const auto& p : all) {
      if (rng() % 3 != 0) old.push_back(p);
      if (rng() % 3 != 0) disk.push_back(p);
    }
    std::shuffle(old.begin(), old.end(), rng);  // the user's order
    std::map<std::string, dir_ptr> records;
    auto record = [&](const std::string& p) {
      auto& r = records[p];
      if (!r) r = Data::make_dir(p, "/m/", 1, nullptr);
      return r;
    };
    std::vector<dir_ptr> old_dirs, found;
    for (const auto& p : old) old_dirs.push_back(record(p));
    for (const auto& p : disk) found.push_back(record(p));  // already in name order

    Library::merge_result got = Library::merge_children(old_dirs, found);
    Reference_merge want = reference_merge(old, disk);
    auto paths = [](const std::vector<dir_ptr>& v) {
      std::vector<std::string> out;
      for (const auto& d : v) out.push_back(d->path.str());
      return out;
    };
    SCOPED_TRACE(testing::PrintToString(old) + " + " + testing::PrintToString(disk));
    ASSERT_EQ(paths(got.children), want.children);
    ASSERT_EQ(paths(got.vanished), want.vanished);
    ASSERT_EQ(got.changed, want.changed);
    // What the walk promises: known children in their old relative order, all of the disk.
    std::vector<std::string> kept;
    for (const auto& p : want.children)
      if (std::find(old.begin(), old.end(), p) != old.end()) kept.push_back(p);
    std::vector<std::string> old_kept;
    for (const auto& p : old)
      if (std::find(disk.begin(), disk.end(), p) != disk.end()) old_kept.push_back(p);
    ASSERT_EQ(kept, old_kept);
    ASSERT_EQ(got.changed, paths(got.children) != old);
  }
}

TEST(LibraryScan, MergeRefusesAPathTwice) {
  auto a = Data::make_dir("/m/a/", "/m/", 1, nullptr);
  auto a2 = Data::make_dir("/m/a/", "/m/", 1, nullptr);
  EXPECT_THROW(Library::merge_children({a, a2}, {a}), std::logic_error);
}

// The same walk through scan_dir, on folders on disk, from random orders the user gave.
TEST(LibraryScan, ScanDirMergesRandomTreesOnDisk) {
  std::mt19937 rng(7);
  const Names all{"ant", "Bee", "cat", "Dog", "eel", "fox"};
  for (int round = 0; round < 12; ++round) {
    Music_tree t;
    Names before, after;
    for (const auto& n : all) {
      if (rng() % 3 != 0) before.push_back(n);
      if (rng() % 3 != 0) after.push_back(n);
    }
    for (const auto& n : before) t.put(n + "/1.mp3", mp3);
    t.scan(scan_mode::Quick);
    Names order = Music_tree::names(*t.root());
    std::shuffle(order.begin(), order.end(), rng);
    arrange(*t.lib, *t.root(), order);
    for (const auto& n : before)
      if (std::find(after.begin(), after.end(), n) == after.end()) t.remove(n);
    for (const auto& n : after) t.put(n + "/1.mp3", mp3);
    t.scan(scan_mode::Quick);

    auto to_paths = [&](const Names& names) {
      std::vector<std::string> out;
      for (const auto& n : names) out.push_back(t.path(n + "/"));
      return out;
    };
    Names sorted = after;  // the names' collation order: case ignored here
    std::sort(sorted.begin(), sorted.end(), [](std::string a, std::string b) {
      for (auto* s : {&a, &b})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return a < b;
    });
    Reference_merge want = reference_merge(to_paths(order), to_paths(sorted));
    std::vector<std::string> got;
    const Data::dir_array children = t.root()->children();
    for (const auto& c : *children) got.push_back(c->path.str());
    EXPECT_EQ(got, want.children) << testing::PrintToString(order) << " -> "
                                  << testing::PrintToString(after);
  }
}

// ---------------------------------------------------------------------------------------------
// Mended faults

// A reread that fails changes nothing of the track, so the next quick scan tries again.
TEST(LibraryScan, FailedRereadLeavesTheTrackAndIsRetried) {
  Music_tree t;
  t.put("A/1.flac", "flac_16bit_44k_stereo_png.flac");
  t.scan(scan_mode::Thorough);
  auto track = t.track("A/1.flac");
  const std::int64_t size = track->file->size;
  const double time = track->file->time;
  auto meta = track->meta();
  auto format = track->format();
  t.write("A/1.flac", std::string(5000, 'x'));  // no stream information at all
  t.touch("A/1.flac", 1e9);
  for (int scan = 1; scan <= 2; ++scan) {
    t.scan(scan_mode::Quick);
    EXPECT_EQ(track->file->size, size);
    EXPECT_EQ(track->file->time, time);
    EXPECT_EQ(track->meta(), meta);
    EXPECT_EQ(track->format(), format);
    EXPECT_EQ(track->status, Data::status::Det);
    EXPECT_EQ(Music_tree::count_in_log("scanning track " + track->path), scan);
  }
  t.put("A/1.flac", flac);
  t.scan(scan_mode::Quick);
  EXPECT_NE(track->meta(), meta);
  EXPECT_EQ(track->meta()->title, "Fixture FLAC 24-bit 96k");
}

// A tag that cannot be read after the format leaves the track read, with its format: it is
// logged once and read again only when its file changes, as any other track.
TEST(LibraryScan, AnUnreadableTagKeepsTheFormatAndIsReadOnce) {
  Music_tree t;
  const std::string audio =
      Audio_file::File::load(Audio_file::File::Mode::Bin, Music_tree::fixture("mp3_no_tag.mp3"));
  const std::string bytes = Test_bytes::behind_an_unreadable_tag(audio);
  t.write("A/1.mp3", bytes);
  for (int scan = 1; scan <= 2; ++scan) {
    t.scan(scan_mode::Quick);
    auto track = t.track("A/1.mp3");
    EXPECT_EQ(track->status, Data::status::Det) << scan;
    ASSERT_TRUE(track->format()) << scan;
    EXPECT_EQ(track->format()->codec, "MP3");
    EXPECT_EQ(track->format()->rate, 32000);
    EXPECT_EQ(track->file->size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(Music_tree::count_in_log("scanning track " + track->path), 1) << scan;
  }
}

// A dangling link, a link back up the tree and a file that is gone since the listing skip that
// entry; the rest of the root is scanned, and each job logs once.
TEST(LibraryScan, BrokenEntriesDoNotStopTheScan) {
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.put("A/Sub/2.mp3", mp3);
  t.put("B/3.flac", flac);
  t.link("dangling", "/nonexistent/folder");
  t.link("A/dangling.mp3", "/nonexistent/file.mp3");
  t.link("A/dangling2.mp3", "/nonexistent/file2.mp3");
  t.link("A/Sub/loop", "..");
  t.link("A/self", ".");
  t.scan(scan_mode::Thorough);
  EXPECT_EQ(Music_tree::names(*t.root()), (Names{"A", "B"}));
  EXPECT_EQ(Music_tree::names(*t.dir("A/")), (Names{"Sub"}));
  EXPECT_EQ(t.track("A/Sub/2.mp3")->status, Data::status::Det);
  EXPECT_EQ(t.track("B/3.flac")->status, Data::status::Det);
  EXPECT_EQ(t.dir("A/")->tracks()->size(), 1u);
  EXPECT_EQ(Music_tree::count_in_log("scanning directory " + t.root_path), 1);
  EXPECT_EQ(Music_tree::count_in_log("scanning tracks in directory " + t.path("A/")), 1);
  EXPECT_EQ(Music_tree::count_in_log("scanning track "), 0);
}

// Below a link to a folder, folders lie where the link leads: a link back up from there is cut
// where it would repeat a folder of the walk, whether reached through the link or not.
TEST(LibraryScan, LinksBackUpAreCutBelowALinkedFolder) {
  Music_tree t;
  t.put("A/Sub/Deep/1.mp3", mp3);
  t.put("A/Sub/2.mp3", mp3);
  t.link("B", "A");
  t.link("A/Sub/Deep/up", "..");
  t.link("A/Sub/Deep/top", "../..");
  for (scan_mode mode : {scan_mode::Thorough, scan_mode::Quick}) {
    t.scan(mode);
    EXPECT_EQ(Music_tree::names(*t.root()), (Names{"A", "B"}));
    for (const char* deep : {"A/Sub/Deep/", "B/Sub/Deep/"}) {
      ASSERT_TRUE(t.dir(deep)) << deep;
      EXPECT_EQ(Music_tree::names(*t.dir(deep)), Names{}) << deep;
      EXPECT_EQ(t.dir(deep)->tracks()->size(), 1u) << deep;
    }
    EXPECT_EQ(t.track("B/Sub/2.mp3")->status, Data::status::Det);
  }
}

// Scans never fill the cover cache: a cover is read when it is asked for. One already cached
// is refreshed when its file is read again.
TEST(LibraryScan, ScansLeaveTheCoverCacheAlone) {
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.put("A/2.ogg", ogg);
  t.put("A/3.opus", "opus_cover.opus");
  t.put("A/4.flac", "flac_16bit_44k_stereo_png.flac");
  t.scan(scan_mode::Thorough);
  EXPECT_TRUE(t.lib->covers.load()->empty());

  const std::string cached = t.path("A/4.flac");
  Library::update_cover(*t.lib, [&](Library::cover_map m) {
    m[cached] = {Library::cover_entry::NoCover{}};
    return m;
  });
  t.scan(scan_mode::Thorough);
  auto covers = t.lib->covers.load();
  ASSERT_EQ(covers->size(), 1u);
  auto* picture = std::get_if<Library::cover_entry::Picture>(&covers->at(cached).v);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->picture->mime, "image/png");
  EXPECT_FALSE(t.track("A/4.flac")->meta()->cover);

  // A file that lost its cover shows none.
  t.put("A/4.flac", flac);
  t.scan(scan_mode::Quick);
  EXPECT_TRUE(std::holds_alternative<Library::cover_entry::NoCover>(
      t.lib->covers.load()->at(cached).v));
}

// The folder-tracks job gives the same tracks, order, log and report with one reader as with
// eight: the tracks in listing order, the failures logged in that order.
TEST(LibraryScan, ReaderThreadsChangeNothingObservable) {
  std::vector<std::vector<std::string>> results;
  for (int readers : {1, 8}) {
    Library::options o = Music_tree::quiet();
    o.readers = readers;
    Music_tree t(o);
    for (int i = 0; i < 30; ++i) {
      t.put("A/" + std::to_string(i) + (i % 2 ? ".mp3" : ".flac"), i % 2 ? mp3 : flac);
      if (i % 4 == 0) t.write("A/" + std::to_string(i) + "x.flac", "bad");
    }
    t.write("A/notes.txt", "x");
    t.put("B/1.flac", flac);
    t.scan(scan_mode::Thorough);
    std::vector<std::string> listed, bad, seen, logged;
    for (const auto& name : Audio_file::File::read_dir(t.path("A/"))) {
      if (name.ends_with(".txt")) continue;
      listed.push_back(t.path("A/" + name));
      if (name.ends_with("x.flac")) bad.push_back(t.path("A/" + name));
    }
    std::vector<std::string> order;
    const Data::track_array tracks = t.dir("A/")->tracks();
    for (const auto& track : *tracks) {
      order.push_back(track->path.str());
      seen.push_back(track->path.substr(t.root_path.size()) + " " +
                     std::to_string(static_cast<int>(track->status.load())) + " " +
                     (track->meta() ? track->meta()->title : "-"));
    }
    EXPECT_EQ(order, listed);
    const std::string log = Music_tree::error_log();
    for (auto at = log.find("scanning track "); at != std::string::npos;
         at = log.find("scanning track ", at + 1))
      logged.push_back(log.substr(at + 15, log.find_first_of(" \n", at + 15) - at - 15));
    EXPECT_EQ(logged, bad);
    auto done = Library::rescan_done(*t.lib);
    EXPECT_EQ(std::count(done.begin(), done.end(), t.path("A/")), 1);
    std::sort(seen.begin(), seen.end());
    results.push_back(seen);
  }
  EXPECT_EQ(results[0], results[1]);
}

// A library of many folders, scanned thoroughly into an empty library, thoroughly again, quickly
// after changes on disk, and thoroughly with two jobs of one folder queued ahead of the walk (the
// folder is expected three times): on one, two and four readers the tree (every record, check
// times aside) and the log come out byte for byte the same. With many folders the readers read
// ahead into folders whose jobs come later, take the walk's listings, and hand over what they
// read.
TEST(LibraryScan, ReadingAheadOverManyFoldersChangesNothing) {
  // Every file with the same time in every run.
  auto put = [](Music_tree& t, const std::string& rel, const char* fixture) {
    t.put(rel, fixture);
    t.touch(rel, 1.5e9);
  };
  auto write = [](Music_tree& t, const std::string& rel, const std::string& bytes) {
    t.write(rel, bytes);
    t.touch(rel, 1.5e9);
  };
  auto build = [&](Music_tree& t) {
    const char* const kinds[] = {mp3, flac, ogg};
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 5; ++b) {
        const std::string album = "Artist " + std::to_string(a) + "/Album " + std::to_string(b) + "/";
        for (int i = 0; i < 1 + (a + b) % 5; ++i)
          put(t, album + std::to_string(i) + "." + (i % 3 == 0 ? "mp3" : i % 3 == 1 ? "flac" : "ogg"),
              kinds[i % 3]);
        if ((a + b) % 4 == 0) write(t, album + "bad.flac", "not a flac file");
        if ((a + b) % 7 == 0) write(t, album + "notes.txt", "x");
      }
    put(t, "Artist 2/Live.mp3/1.mp3", mp3);
    t.make_folder("Artist 3/Album 1/Folder.flac");
    t.link("Linked", "Artist 1");
    t.link("Artist 4/Album 0/gone.mp3", "/nonexistent/gone.mp3");
    put(t, "Artist 5/top.flac", flac);
  };
  auto change = [&](Music_tree& t) {
    t.touch("Artist 0/Album 1/0.mp3", 1e9);
    put(t, "Artist 6/Album 2/9.ogg", ogg);
    t.remove("Artist 7/Album 4/");
    write(t, "Artist 1/Album 0/0.mp3", "no longer an mp3");
  };
  // The whole tree as "library.bin" holds it, with the temporary root's name (the same length
  // in every run) masked, and the log lines of the scans without their times.
  auto record = [](Music_tree& t, std::size_t log_from) {
    std::function<void(const Data::dir&)> unchecked = [&](const Data::dir& d) {
      const Data::track_array tracks = d.tracks();
      for (const auto& track : *tracks) track->file->age = 0.0;
      const Data::dir_array children = d.children();
      for (const auto& c : *children) unchecked(*c);
    };
    unchecked(*t.root());
    Bin::Buffer b;
    Data::Encode::dir()(*t.root(), b);
    std::string lines;
    const std::string log = Music_tree::error_log().substr(log_from);
    for (std::size_t at = log.find(" scanning "); at != std::string::npos;
         at = log.find(" scanning ", at + 1))
      lines += log.substr(at, log.find('\n', at) - at) + "\n";
    b += lines;
    const std::string mask(t.root_path.size(), '#');
    for (auto at = b.find(t.root_path); at != std::string::npos; at = b.find(t.root_path, at))
      b.replace(at, mask.size(), mask);
    return b;
  };
  std::vector<std::vector<std::string>> runs;
  for (int readers : {1, 2, 4}) {
    Library::options o = Music_tree::quiet();
    o.readers = readers;
    Music_tree t(o);
    build(t);
    std::vector<std::string>& run = runs.emplace_back();
    for (int step = 0; step < 4; ++step) {
      if (step == 2) change(t);
      const std::size_t log_from = Music_tree::error_log().size();
      if (step == 3)
        for (int twice = 0; twice < 2; ++twice)
          Library::rescan_dir_tracks(*t.lib, scan_mode::Thorough, t.dir("Artist 4/Album 0/"));
      t.scan(step == 2 ? scan_mode::Quick : scan_mode::Thorough);
      run.push_back(record(t, log_from));
    }
    EXPECT_NE(run[0].find("bad.flac"), std::string::npos) << "the bad files were logged";
    EXPECT_NE(run[2].find("Artist 6/Album 2/9.ogg"), std::string::npos);
  }
  for (std::size_t r = 1; r < runs.size(); ++r)
    for (std::size_t step = 0; step < 4; ++step) {
      const std::string& a = runs[0][step];
      const std::string& b = runs[r][step];
      const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
      EXPECT_TRUE(a == b) << "readers run " << r << ", scan " << step << ", from byte " << at
                          << ":\n" << a.substr(at, 120) << "\n" << b.substr(at, 120);
    }
}

// A quick folder-tracks job queued before a thorough walk of the same folder runs after the walk
// has asked the readers to read the folder ahead, and after they did. It is a quick scan still:
// files back unchanged are read when next asked for, not now; the walk's own job after it reads
// them all.
TEST(LibraryScan, AQuickJobBetweenAWalkAndItsJobLeavesTheReadAheadAlone) {
  Library::options o = Music_tree::quiet();
  o.readers = 2;
  Music_tree t(o);
  for (const auto* rel : {"F/1.mp3", "F/2.flac", "F/3.ogg"})
    t.put(rel, rel[4] == 'm' ? mp3 : rel[4] == 'f' ? flac : ogg);
  t.scan(scan_mode::Thorough);
  const dir_ptr folder = t.dir("F/");
  ASSERT_TRUE(folder);
  auto statuses = [&] {
    std::vector<Data::status> out;
    const Data::track_array tracks = folder->tracks();
    for (const auto& track : *tracks) out.push_back(track->status.load());
    return out;
  };
  ASSERT_EQ(statuses(), std::vector<Data::status>(3, Data::status::Det));
  {
    // As a folder that went away and came back unchanged leaves them.
    const Data::track_array tracks = folder->tracks();
    for (const auto& track : *tracks) track->status = Data::status::Absent;
  }

  // The folder scanner's queue: a gate, the walk (which queues its job at the end), a wait for
  // the read-ahead, the quick job, and a look at what the quick job made.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  Library::add_job(*t.lib, Library::worker::Scan, {false, "", [opened] {
                     opened.wait();
                     return false;
                   }});
  Library::rescan_dir(*t.lib, scan_mode::Thorough, folder);
  Library::library& lib = *t.lib;
  bool read_ahead = false;
  Library::add_job(lib, Library::worker::Scan, {false, "", [&lib, &read_ahead] {
                     // A minute: a read-ahead that never comes fails the test, not hangs it.
                     const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                     while (!(read_ahead = Library::Scan_detail::files_read_ahead(lib) >= 3) &&
                            std::chrono::steady_clock::now() < give_up)
                       std::this_thread::yield();
                     return false;
                   }});
  Library::rescan_dir_tracks(lib, scan_mode::Quick, folder);
  std::vector<Data::status> after_quick;
  Library::add_job(lib, Library::worker::Scan, {false, "", [&] {
                     after_quick = statuses();
                     return false;
                   }});
  gate.set_value();
  Library::wait_idle(lib);

  ASSERT_TRUE(read_ahead) << "the readers read nothing ahead";
  EXPECT_EQ(after_quick, std::vector<Data::status>(3, Data::status::Undet));
  EXPECT_EQ(statuses(), std::vector<Data::status>(3, Data::status::Det));
}

// ---------------------------------------------------------------------------------------------
// Threads

// Scans of a tree that changes on disk while the main thread walks the tree and moves children:
// the user's last order survives every scan that ends after it.
TEST(LibraryScanThreads, ScansAndMovesOfAChangingTree) {
  Library::options o = Music_tree::quiet();
  o.readers = 4;
  Music_tree t(o);
  for (int i = 0; i < 8; ++i) t.put("F" + std::to_string(i) + "/1.mp3", mp3);
  t.scan(scan_mode::Thorough);
  std::mt19937 rng(5);
  std::atomic<bool> done{false};
  std::thread disk([&] {
    std::mt19937 r(9);
    while (!done) {
      const std::string extra = "X" + std::to_string(r() % 3);
      if (r() % 2) t.put(extra + "/1.mp3", mp3);
      else t.remove(extra);
      t.touch("F" + std::to_string(r() % 8) + "/1.mp3", 1e9 + r() % 1000);
      std::this_thread::yield();
    }
  });
  Names last;
  for (int round = 0; round < 60; ++round) {
    Library::rescan_root(*t.lib, round % 4 == 0 ? scan_mode::Thorough : scan_mode::Quick);
    // Walk the tree as the browser and the panes do.
    const Data::dir_array children = t.root()->children();
    for (const auto& c : *children) {
      (void)c->name();
      const Data::track_array tracks = c->tracks();
      for (const auto& track : *tracks) (void)Data::track_attr_string(*track, Data::attr::Title);
    }
    auto root = t.root();
    {
      std::lock_guard lock(t.lib->tree_lock);
      const Data::dir_array current = root->children();
      std::vector<dir_ptr> children(current->begin(), current->end());
      std::shuffle(children.begin(), children.end(), rng);
      root->set_children(share(children));
      // The folders that come and go on disk are dropped and found again as new.
      last.clear();
      for (const auto& c : children)
        if (Audio_file::File::basename(c->path)[0] == 'F') last.push_back(c->path.str());
    }
  }
  Library::wait_idle(*t.lib);
  done = true;
  disk.join();
  Names now;
  const Data::dir_array children = t.root()->children();
  for (const auto& c : *children)
    if (std::find(last.begin(), last.end(), c->path) != last.end()) now.push_back(c->path.str());
  Names kept;
  for (const auto& p : last)
    if (std::find(now.begin(), now.end(), p) != now.end()) kept.push_back(p);
  EXPECT_EQ(now, kept) << "the user's last move survives";
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(std::find(now.begin(), now.end(), t.path("F" + std::to_string(i) + "/")) != now.end());
  EXPECT_EQ(Library::ok(*t.lib), std::vector<std::string>{"browser nonempty"});
}

// A playlist job never puts back what it read from the file before an edit: the edit installs
// its entries and writes the file under the tree lock, and the entries shown never go back to an
// older edit while jobs read the file over and over.
TEST(LibraryScanThreads, PlaylistJobsNeverUndoAnEdit) {
  Music_tree t;
  t.write("P/list.m3u", "0.mp3\n");
  t.scan(scan_mode::Quick);
  auto list = t.dir("P/list.m3u");
  ASSERT_TRUE(list);
  auto edit_of = [&](const Data::track_array& entries) {
    const std::string path = entries->at(0)->path.str();
    return std::stoi(Audio_file::File::basename(path));
  };
  std::atomic<bool> done{false};
  std::thread jobs([&] {
    while (!done) {
      Library::rescan_playlist(*t.lib, scan_mode::Thorough, list);
      Library::wait_idle(*t.lib);
    }
  });
  int shown = 0;
  std::optional<int> undone;  // the first edit that a job undid
  for (int edit = 1; edit <= 200 && !undone; ++edit) {
    {
      std::lock_guard lock(t.lib->tree_lock);
      const std::string name = std::to_string(edit) + ".mp3";
      t.write("P/list.m3u", name + "\n");
      auto entry = Data::make_track(t.path("P/" + name));
      entry->pos = 0;
      list->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(1, entry));
    }
    for (int look = 0; look < 20 && !undone; ++look) {
      shown = edit_of(list->tracks());
      if (shown < edit) undone = edit;
      std::this_thread::yield();
    }
  }
  done = true;
  jobs.join();
  EXPECT_FALSE(undone) << "a job put back the file as it was before edit " << *undone;
  EXPECT_EQ(shown, 200);
}

TEST(LibraryScanThreads, CoverMapUpdatesFromThreeThreads) {
  Music_tree t;
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 300; ++i)
        Library::update_cover(*t.lib, [&](Library::cover_map m) {
          m["/" + std::to_string(k) + "/" + std::to_string(i)] = {Library::cover_entry::Loading{}};
          return m;
        });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.lib->covers.load()->size(), 900u);
}

// A scanner that replaces a cover's entry with the file's picture as read lets go of no texture:
// the texture belongs to the picture, which the next request finds again.
TEST(LibraryScanThreads, ScannersLetGoOfNoTexture) {
  const Api::window w = Api::Window::init(0, 0, 64, 64, "Vesk test");
  Music_tree t;
  t.put("A/1.mp3", mp3);
  t.scan(scan_mode::Thorough);
  const std::string path = t.path("A/1.mp3");
  // An entry already there: no collector, whose snapshots would hold the picture too.
  Library::update_cover(*t.lib, [](Library::cover_map m) {
    m["/other.mp3"] = {Library::cover_entry::NoCover{}};
    return m;
  });
  ASSERT_EQ(Library::load_cover(*t.lib, w, path), nullptr);
  Library::wait_idle(*t.lib);
  const Api::texture shown = Library::load_cover(*t.lib, w, path);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(Api::Internal::released_textures(), 0u);
  t.touch("A/1.mp3", 1e9);
  t.scan(scan_mode::Quick);
  EXPECT_TRUE(std::holds_alternative<Library::cover_entry::Picture>(
      t.lib->covers.load()->at(path).v));
  EXPECT_EQ(Api::Internal::released_textures(), 0u);
  EXPECT_EQ(Library::load_cover(*t.lib, w, path), nullptr);
  Library::wait_idle(*t.lib);
  EXPECT_EQ(Library::load_cover(*t.lib, w, path), shown);
}

}  // namespace
