#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "data_attr.hpp"
#include "unicode.hpp"

namespace {

using Data::attr;
using Data::order;
using Data::sorting;
constexpr auto Asc = order::Asc;
constexpr auto Desc = order::Desc;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A row whose texts are given directly, to test keys apart from the display texts.
struct Row {
  std::string text;
};
std::string row_text(const Row& r, attr) { return r.text; }

std::string key(const char* text, attr a, order o) {
  Row r{text};
  return Data::key_entry_(r, row_text, {a, o});
}

TEST(DataSortKeys, DescendingKeysInvertBytesAndEndWith255) {
  EXPECT_EQ(key("", attr::Track, Desc), bytes({255}));
  EXPECT_EQ(key("A", attr::Track, Desc), bytes({190, 255}));
  EXPECT_EQ(key("ab", attr::Year, Desc), bytes({158, 157, 255}));
  EXPECT_EQ(key("abc", attr::Year, Desc), bytes({158, 157, 156, 255}));
  EXPECT_EQ(key("\xFF\x01", attr::Year, Desc), bytes({0, 254, 255}));
  EXPECT_EQ(key("abc", attr::Year, Asc), "abc");
}

TEST(DataSortKeys, FoldsByAttribute) {
  // Name-like attributes sort by collation keys, the others by their texts.
  const attr collated[] = {attr::FileName, attr::FilePath, attr::FileDir, attr::FileExt,
                           attr::Codec,    attr::Artist,   attr::Title,   attr::AlbumArtist,
                           attr::AlbumTitle, attr::Label,  attr::Country};
  for (attr a : collated)
    EXPECT_EQ(key("Zoë", a, Asc), Audio_file::Unicode::sort_key_utf_8("Zoë")) << int(a);
  const attr plain[] = {attr::Pos,   attr::FileSize, attr::FileTime, attr::Length, attr::Depth,
                        attr::Track, attr::Year,     attr::Date,     attr::Rating, attr::Cover,
                        attr::Albums, attr::True,    attr::Random};
  for (attr a : plain) EXPECT_EQ(key("Zoë", a, Asc), "Zoë") << int(a);
  // Malformed names still give keys: each bad byte counts as U+FFFD.
  EXPECT_EQ(key("a\xFF", attr::Artist, Asc), Audio_file::Unicode::sort_key_utf_8("a\xEF\xBF\xBD"));
}

// The fold for sorts of many texts gives the same keys, whether the thread keeps a text's key
// yet or not.
TEST(DataSortKeys, PassingFoldGivesTheSameKeys) {
  const char* const texts[] = {"", "abc", "Zo\xC3\xAB", "\xE6\x9D\xB1\xE4\xBA\xAC", "a\xFF"};
  for (attr a : Data::track_attrs)
    for (int round = 0; round < 2; ++round)  // before and after attr_fold kept the keys
      for (const char* text : texts)
        EXPECT_EQ(Data::attr_fold_passing(a)(text), Data::attr_fold(a)(text))
            << int(a) << " " << text << " " << round;
}

// Keys appended side by side are the keys each fold makes alone, the bytes before them kept.
TEST(DataSortKeys, AppendedKeysAreTheFoldsKeys) {
  const char* const texts[] = {"", "abc", "Zo\xC3\xAB", "\xE6\x9D\xB1\xE4\xBA\xAC", "a\xFF"};
  for (attr a : Data::track_attrs)
    for (order o : {Asc, Desc})
      for (bool passing : {true, false}) {
        std::string keys = "\x01z";
        std::string want = keys;
        for (const char* text : texts) {
          const std::string key = Data::attr_fold(a)(text);
          want += o == Asc ? key : Data::descending_key(key);
          Data::append_key(a, o, passing, text, keys);
        }
        EXPECT_EQ(keys, want) << int(a) << " " << int(o) << " " << passing;
      }
}

namespace {
// A key function that counts its calls: the key cache's test sees which keys it made.
std::size_t keys_made = 0;
std::string counted_key(std::string_view text) {
  ++keys_made;
  return "<" + std::string(text) + ">";
}
}  // namespace

// A thread's key cache gives each text its own key (texts that share their bytes or hold zero
// bytes too), makes a key once while one of its two generations holds it, keeps the keys in use
// when the newer generation fills, and only uses what it has for passing keys.
TEST(DataSortKeys, KeyCacheKeepsTwoGenerations) {
  using namespace std::string_literals;
  Data::key_cache<counted_key> cache;
  const std::string texts[] = {"", "a", "ab", "b", "abc", "a\0b"s, "a\0c"s, "\xC3\xA9"};
  keys_made = 0;
  for (int round = 0; round < 2; ++round)
    for (const std::string& text : texts)
      EXPECT_EQ(cache.key_of(text), counted_key(text)) << text << " " << round;
  // Made once each while kept; counted_key itself ran twice per text above.
  EXPECT_EQ(keys_made, std::size(texts) * 3);

  const std::size_t generation = Data::key_cache_generation;
  const auto number = [](std::size_t i) { return "n" + std::to_string(i); };
  keys_made = 0;
  std::string out = "x";
  cache.append_passing_key("new", out);
  EXPECT_EQ(cache.passing_key_of("new"), "<new>");
  EXPECT_EQ(out, "x<new>");
  EXPECT_EQ(keys_made, 2u);  // passing keys are made, not kept
  for (std::size_t i = std::size(texts); i < generation; ++i) cache.key_of(number(i));
  keys_made = 0;
  EXPECT_EQ(cache.key_of("fresh"), "<fresh>");  // the full generation becomes the older one
  EXPECT_EQ(cache.key_of("n100"), "<n100>");    // taken from it into the newer
  EXPECT_EQ(cache.passing_key_of("abc"), "<abc>");
  EXPECT_EQ(keys_made, 1u);
  for (std::size_t i = 0; i + 2 < generation; ++i) cache.key_of("m" + std::to_string(i));
  keys_made = 0;
  EXPECT_EQ(cache.key_of("ab"), "<ab>");  // from the first generation, which is then dropped
  EXPECT_EQ(cache.key_of("n100"), "<n100>");
  EXPECT_EQ(cache.key_of("fresh"), "<fresh>");
  EXPECT_EQ(keys_made, 0u);
  EXPECT_EQ(cache.key_of("n101"), "<n101>");
  EXPECT_EQ(cache.passing_key_of("abc"), "<abc>");
  EXPECT_EQ(keys_made, 2u);
}

// The order of texts under one sort entry, as a library pane would sort them.
std::vector<std::string> sorted(std::vector<std::string> texts, attr a, order o) {
  std::vector<Row> rows;
  for (auto& t : texts) rows.push_back({t});
  std::vector<std::vector<std::string>> keys;
  for (auto& r : rows) keys.push_back(Data::key_entry(row_text, sorting{{a, o}}, r));
  std::vector<std::size_t> index(rows.size());
  std::iota(index.begin(), index.end(), 0);
  std::stable_sort(index.begin(), index.end(), [&](std::size_t x, std::size_t y) {
    return Data::compare_keys(keys[x], keys[y]) < 0;
  });
  std::vector<std::string> out;
  for (auto i : index) out.push_back(rows[i].text);
  return out;
}

TEST(DataSortKeys, RowOrder) {
  using V = std::vector<std::string>;
  struct Case { V in; attr a; order o; V want; };
  const Case cases[] = {
      {{" 10", "  9", ""}, attr::Track, Asc, {"", "  9", " 10"}},
      {{" 10", "  9", ""}, attr::Track, Desc, {" 10", "  9", ""}},
      {{"9:59", "10:00"}, attr::Length, Asc, {"10:00", "9:59"}},
      {{"5.2 MB", "12.0 MB"}, attr::FileSize, Asc, {"12.0 MB", "5.2 MB"}},
      {{"abc", "ab", ""}, attr::Year, Desc, {"abc", "ab", ""}},
      {{"b", "", "a"}, attr::Artist, Asc, {"", "a", "b"}},
      {{"b", "", "a"}, attr::Artist, Desc, {"b", "a", ""}},
      {{"beta", "Alpha", "álpha", "alpha"}, attr::Title, Asc, {"alpha", "Alpha", "álpha", "beta"}},
      {{"\xC3", "\xC3\xBF"}, attr::Title, Asc, {"\xC3\xBF", "\xC3"}},  // bad bytes last
      {{"**", "*****", ""}, attr::Rating, Desc, {"*****", "**", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.in, c.a, c.o), c.want) << c.in[0];
}

TEST(DataSortKeys, KeyListsCompareEntryByEntry) {
  using K = std::vector<std::string>;
  EXPECT_EQ(Data::compare_keys(K{"a", "z"}, K{"b", "a"}), -1);
  EXPECT_EQ(Data::compare_keys(K{"a", "b"}, K{"a", "a"}), 1);
  EXPECT_EQ(Data::compare_keys(K{"a", "b"}, K{"a", "b"}), 0);
  EXPECT_EQ(Data::compare_keys(K{"a"}, K{"a", ""}), -1);
  EXPECT_EQ(Data::compare_keys(K{bytes({200})}, K{bytes({100})}), 1);  // bytes are unsigned

  auto t = Data::make_track("/m/03 - Ann - Song.mp3");
  auto keys = Data::key_entry(
      [](Data::track& x, attr a) { return Data::track_attr_string(x, a); },
      sorting{{attr::Artist, Asc}, {attr::Pos, Desc}}, *t);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], Audio_file::Unicode::sort_key_utf_8("Ann"));
  EXPECT_EQ(keys[1], bytes({255}));
}

TEST(DataSorting, InsertSorting) {
  const std::optional<attr> none;
  const sorting four{{attr::Artist, Asc}, {attr::Title, Asc}, {attr::Year, Asc}, {attr::Track, Asc}};
  const sorting five{{attr::Artist, Asc}, {attr::Title, Asc}, {attr::Year, Asc},
                     {attr::Track, Asc},  {attr::Date, Desc}};
  struct Case { std::optional<attr> anchor; attr a; int pos; int limit; sorting in; sorting want; };
  const Case cases[] = {
      {none, attr::Title, 0, 4, {}, {{attr::Title, Asc}}},
      {none, attr::Title, -1, 4, {}, {}},
      {none, attr::Title, 0, 0, {{attr::Artist, Asc}}, {}},
      {none, attr::Title, 0, 4, {{attr::Title, Asc}}, {{attr::Title, Desc}}},
      {none, attr::Title, 0, 4, {{attr::Title, Desc}}, {{attr::Title, Asc}}},
      {none, attr::Artist, 0, 4, {{attr::Title, Asc}}, {{attr::Artist, Asc}, {attr::Title, Asc}}},
      {none, attr::Artist, 1, 4, {{attr::Artist, Desc}, {attr::Title, Asc}},
       {{attr::Artist, Desc}, {attr::Title, Asc}}},
      {none, attr::Year, 1, 4, {{attr::Artist, Asc}, {attr::Title, Asc}, {attr::Year, Desc}},
       {{attr::Artist, Asc}, {attr::Year, Asc}, {attr::Title, Asc}}},
      {attr::Title, attr::Title, 0, 4, {{attr::Artist, Asc}}, {{attr::Title, Asc}}},
      {attr::Title, attr::Title, 1, 4, {{attr::Artist, Asc}, {attr::Year, Asc}},
       {{attr::Artist, Asc}, {attr::Title, Asc}}},
      // The limit counts old entries only: an insertion into a full list gives five.
      {none, attr::Label, 0, 4, four,
       {{attr::Label, Asc}, {attr::Artist, Asc}, {attr::Title, Asc}, {attr::Year, Asc},
        {attr::Track, Asc}}},
      {none, attr::Label, 4, 4, four, four},
      {none, attr::Label, 9, 5, four, {four[0], four[1], four[2], four[3], {attr::Label, Asc}}},
      {none, attr::Label, -1, 4, five, four},
      {none, attr::Label, -7, 4, five, four},
      {none, attr::Title, -1, 4, four, {four[0], four[2], four[3]}},
      {none, attr::Title, INT_MIN, INT_MAX, four, {four[0], four[2], four[3]}},
      // Removal and flipping keep the rest of the list whole, beyond the limit.
      {none, attr::Artist, -1, 1, five, {five[1], five[2], five[3], five[4]}},
      {none, attr::Artist, 0, 1, five,
       {{attr::Artist, Desc}, five[1], five[2], five[3], five[4]}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Data::insert_sorting(c.anchor, c.a, c.pos, c.limit, c.in), c.want)
        << int(c.a) << " at " << c.pos << " limit " << c.limit;
}

TEST(DataSorting, RemoveSortingAndRevOrder) {
  EXPECT_EQ(Data::remove_sorting(attr::Year, {{attr::Year, Asc}, {attr::Title, Asc}}),
            (sorting{{attr::Title, Asc}}));
  EXPECT_EQ(Data::remove_sorting(attr::Year, {{attr::Title, Asc}, {attr::Year, Desc}}),
            (sorting{{attr::Title, Asc}}));
  EXPECT_EQ(Data::remove_sorting(attr::Year, {}), sorting{});
  EXPECT_EQ(Data::rev_order(Asc), Desc);
  EXPECT_EQ(Data::rev_order(Desc), Asc);
}

// A small tree: / with a/ (holding a/x/) and b/.
struct Tree {
  std::shared_ptr<Data::dir> root = Data::make_dir("", std::nullopt, -1, nullptr);
  std::shared_ptr<Data::dir> a = Data::make_dir("/a/", std::string(), 0, nullptr);
  std::shared_ptr<Data::dir> x = Data::make_dir("/a/x/", std::string("/a/"), 1, nullptr);
  std::shared_ptr<Data::dir> b = Data::make_dir("/b/", std::string(), 0, nullptr);
  Tree() {
    using Array = std::vector<std::shared_ptr<Data::dir>>;
    a->set_children(std::make_shared<const Array>(Array{x}));
    root->set_children(std::make_shared<const Array>(Array{a, b}));
  }
};

TEST(DataWalks, IterDirVisitsParentsFirstInOrder) {
  Tree t;
  std::vector<std::string> seen;
  Data::iter_dir([&](const std::shared_ptr<Data::dir>& d) { seen.push_back(d->path.str()); }, t.root);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a/", "/a/x/", "/b/"}));
}

TEST(DataWalks, ExistsAndForAllStopEarly) {
  Tree t;
  std::vector<std::string> seen;
  auto is_x = [&](const std::shared_ptr<Data::dir>& d) {
    seen.push_back(d->path.str());
    return d->path == "/a/x/";
  };
  EXPECT_TRUE(Data::exists_dir(is_x, t.root));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a/", "/a/x/"}));
  seen.clear();
  auto not_a = [&](const std::shared_ptr<Data::dir>& d) {
    seen.push_back(d->path.str());
    return d->path != "/a/";
  };
  EXPECT_FALSE(Data::for_all_dir(not_a, t.root));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a/"}));
  auto any = [](const std::shared_ptr<Data::dir>&) { return true; };
  auto no = [](const std::shared_ptr<Data::dir>&) { return false; };
  EXPECT_TRUE(Data::for_all_dir(any, t.root));
  EXPECT_FALSE(Data::exists_dir(no, t.root));
  auto leaf = Data::make_dir("/c/", std::string(), 0, nullptr);
  EXPECT_TRUE(Data::exists_dir(any, leaf));
  EXPECT_FALSE(Data::for_all_dir(no, leaf));
}

TEST(DataWalks, DeepTreesDoNotExhaustTheStack) {
  using Array = std::vector<std::shared_ptr<Data::dir>>;
  auto root = Data::make_dir("/", std::string(), 0, nullptr);
  auto node = root;
  for (int i = 0; i < 200000; ++i) {
    auto child = Data::make_dir("/d/", std::string("/"), 1, nullptr);
    node->set_children(std::make_shared<const Array>(Array{child}));
    node = child;
  }
  int count = 0;
  Data::iter_dir([&](const std::shared_ptr<Data::dir>&) { ++count; }, root);
  EXPECT_EQ(count, 200001);
  // Unlink iteratively: the destructor chain of a deep tree would recurse as well.
  node = root;
  while (node) {
    auto children = node->children();
    auto next = children->empty() ? nullptr : (*children)[0];
    node->set_children(std::make_shared<const Array>());
    node = next;
  }
}

}  // namespace
