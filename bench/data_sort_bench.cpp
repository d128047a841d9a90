// Sorting a library pane: 100,000 tracks by artist (ascending), year (descending) and title
// (ascending), with the sort that the panes and searches use (Query::sort), the rows' caches
// dropped first (the first sort after a rescan) and as an earlier sort left them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "query.hpp"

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
  std::vector<std::shared_ptr<Data::track>> sorted;
  if (!drop_cache) {
    sorted = rows;
    Query::sort(sort, sorted);
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (drop_cache)
      for (auto& t : rows) {
        t->set_memo(std::nullopt);
        t->set_meta(t->meta());  // drops the search keys kept with the tags
      }
    sorted = rows;
    state.ResumeTiming();
    Query::sort(sort, sorted);
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

// Texts made afresh (first sort after a rescan) and taken from the rows' caches.
void BM_SortRowsColdCache(benchmark::State& state) { sort_rows(state, true); }
void BM_SortRowsWarmCache(benchmark::State& state) { sort_rows(state, false); }

BENCHMARK(BM_SortRowsColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRowsWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace
