// Sorting a library pane: 100,000 tracks by artist (ascending), year (descending) and title
// (ascending). Keys are made once per row, then rows are compared as plain bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "data_attr.hpp"

namespace {

constexpr std::size_t row_count = 100000;

std::vector<std::shared_ptr<Data::track>> make_rows() {
  static const char* const artists[] = {"Ångström", "Zoë", "alpha", "Beta Band", "Émile",
                                        "the Cure", "ABBA", "Ólafur", "Mønster", "Yello"};
  std::vector<std::shared_ptr<Data::track>> rows;
  rows.reserve(row_count);
  for (std::size_t i = 0; i < row_count; ++i) {
    auto t = Data::make_track("/music/" + std::to_string(i % 977) + "/" + std::to_string(i) +
                              ".flac");
    Audio_file::Meta::meta m;
    m.artist = std::string(artists[(i * 7) % 10]) + " " + std::to_string(i % 313);
    m.title = "Song " + std::to_string((i * 7919) % 100003);
    m.year = 1960 + static_cast<int>(i % 60);
    t->set_meta(std::make_shared<const Audio_file::Meta::meta>(m));
    rows.push_back(std::move(t));
  }
  return rows;
}

void sort_rows(benchmark::State& state, bool drop_cache) {
  const auto rows = make_rows();
  const Data::sorting sort{{Data::attr::Artist, Data::order::Asc},
                           {Data::attr::Year, Data::order::Desc},
                           {Data::attr::Title, Data::order::Asc}};
  auto text = [](Data::track& t, Data::attr a) { return Data::track_attr_string(t, a); };
  for (auto _ : state) {
    if (drop_cache) {
      state.PauseTiming();
      for (auto& t : rows) t->set_memo(std::nullopt);
      state.ResumeTiming();
    }
    std::vector<std::vector<std::string>> keys;
    keys.reserve(rows.size());
    for (auto& t : rows) keys.push_back(Data::key_entry(text, sort, *t));
    std::vector<std::size_t> index(rows.size());
    std::iota(index.begin(), index.end(), 0);
    std::stable_sort(index.begin(), index.end(), [&](std::size_t x, std::size_t y) {
      return Data::compare_keys(keys[x], keys[y]) < 0;
    });
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

// Texts made afresh (first sort after a rescan) and taken from the rows' caches.
void BM_SortRowsColdCache(benchmark::State& state) { sort_rows(state, true); }
void BM_SortRowsWarmCache(benchmark::State& state) { sort_rows(state, false); }

BENCHMARK(BM_SortRowsColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRowsWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace
