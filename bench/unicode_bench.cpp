// Sort keys and search-key containment over artist and title strings of a music library.
#include "unicode.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace Unicode = Audio_file::Unicode;

namespace {

// Times building sort and search keys, and containment tests, over one fixed list of mixed-script
// strings. Each benchmark walks the list cyclically, handling one string per iteration, so its
// rate is an average over short, long, ASCII and multi-byte text. The list is built on the first
// call and only read afterwards, which lets the threaded benchmark share it without a lock.
const std::vector<std::string>& titles() {
  // Some literals are split before an "e" because a hex escape takes in every hex digit after it:
  // "\xBC" "e" unsplit would read as \xBCe.
  static const std::vector<std::string> texts = {
      "The Beatles",
      "Abbey Road (Remastered 2009)",
      "Bj\xC3\xB6rk",
      "J\xC3\xB3hann J\xC3\xB3hannsson",
      "Sigur R\xC3\xB3s - Hopp\xC3\xADpolla",
      "M\xC3\xB6tley Cr\xC3\xBC" "e",
      "Beyonc\xC3\xA9",
      "Caf\xC3\xA9 Tacvba",
      "Symphony No. 9 in D minor, Op. 125: IV. Presto",
      "Les Mis\xC3\xA9rables",
      "\xC3\x86nima",
      "Stra\xC3\x9F" "e der Sehnsucht",
      "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE - \xD0\x93\xD1\x80\xD1\x83\xD0\xBF\xD0\xBF\xD0\xB0 "
      "\xD0\xBA\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB8",
      "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80",
      "\xE3\x83\x9C\xE3\x82\xA2\xE3\x83\x80\xE3\x83\xA0",
      "Daft Punk",
      "Harder, Better, Faster, Stronger",
      "Dancing Queen",
      "R\xC3\xB6yksopp",
      "Mot\xC3\xB6rhead",
  };
  return texts;
}

void BM_sort_key(benchmark::State& state) {
  const auto& texts = titles();
  std::size_t i = 0;
  for (auto _ : state) {
    // Keeps the result observable, so the optimizer can't discard the work being timed.
    benchmark::DoNotOptimize(Unicode::sort_key_utf_8(texts[i]));
    // Wraps by comparison, which keeps a division out of the timed loop.
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_sort_key);

void BM_search_key(benchmark::State& state) {
  const auto& texts = titles();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unicode::search_key_utf_8(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_search_key);

// A search as the query language runs it: the needle against each title.
void BM_contains_diacriticless(benchmark::State& state) {
  const auto& texts = titles();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unicode::contains_utf_8_diacriticless("bjork", texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_contains_diacriticless);

// Containment between keys built beforehand, as a library that caches them does.
void BM_search_key_containment(benchmark::State& state) {
  std::vector<Unicode::Key> keys;
  for (const auto& t : titles()) keys.push_back(Unicode::search_key_utf_8(t));
  // Needle and title keys are built before the loop, so only the containment test is timed.
  const Unicode::Key needle = Unicode::search_key_utf_8("rose");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unicode::contains_utf_8(needle, keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_search_key_containment);

void BM_sort_key_threads(benchmark::State& state) {
  const auto& texts = titles();
  // Threads start on different titles: with three, at 0, 1 and 2. The index keeps growing and is
  // reduced at use, so 20 reads title 0 again.
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Unicode::sort_key_utf_8(texts[i % texts.size()]));
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_sort_key_threads)->Threads(1)->Threads(3);

}  // namespace
