// A typical library search: parse, check and execute a query of a word, a key comparison and a
// sort list over a generated library of 100,000 tracks in 2,000 albums.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "query.hpp"

namespace {

namespace Meta = Audio_file::Meta;
namespace Format = Audio_file::Format;

std::shared_ptr<Data::dir> make_library() {
  const char* words[] = {"Blue", "Night", "River", "Gold", "Stone", "Fire", "Rain", "Echo",
                         "Caf\xC3\xA9", "Sound", "Light", "Dream", "Road", "Heart", "Storm"};
  std::vector<std::shared_ptr<Data::dir>> albums;
  int serial = 0;
  for (int a = 0; a < 2000; ++a) {
    const std::string artist = std::string(words[a % 15]) + " " + words[(a / 15) % 15] + " Band";
    const std::string album = std::string(words[(a * 7) % 15]) + " " + std::to_string(a);
    const std::string path = "/music/" + artist + "/" + album + "/";
    std::vector<std::shared_ptr<Data::track>> tracks;
    for (int i = 1; i <= 50; ++i, ++serial) {
      auto t = Data::make_track(path + std::to_string(i) + " Track.flac");
      Meta::meta m;
      m.loaded = true;
      m.artist = artist;
      m.aartist = artist;
      m.album = album;
      m.title = std::string(words[serial % 15]) + " " + words[(serial / 15) % 15];
      m.track_no = i;
      m.track = std::to_string(i);
      m.year = 1960 + a % 60;
      m.date = std::to_string(m.year);
      m.date_secs = Meta::date(m.year, 1, 1);
      m.label = "Label " + std::to_string(a % 40);
      m.country = "UK";
      t->set_meta(std::make_shared<const Meta::meta>(std::move(m)));
      t->set_format(std::make_shared<const Format::format>(
          Format::format{"FLAC", 2, 16, 44100, 900000.0, 200.0 + i, 20000000}));
      tracks.push_back(t);
    }
    auto d = Data::make_dir(path, std::string("/music/"), 1, nullptr);
    d->set_tracks(std::make_shared<const std::vector<std::shared_ptr<Data::track>>>(tracks));
    albums.push_back(d);
  }
  auto root = Data::make_dir("/music/", std::string(), 0, nullptr);
  root->set_children(std::make_shared<const std::vector<std::shared_ptr<Data::dir>>>(albums));
  return root;
}

void run(benchmark::State& state, const char* text) {
  static const auto library = make_library();
  const Query::want_function all = [](const Data::track&) { return Query::want{}; };
  std::size_t found = 0;
  for (auto _ : state) {
    const auto q = Query::parse_query(text);
    if (!q.ok) {
      state.SkipWithError("the query does not parse");
      return;
    }
    const auto r = Query::exec(*q.ok, all, *library);
    found = r.tracks.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["tracks"] = static_cast<double>(found);
}

// The whole query should take well under 50 ms.
void BM_typical_search(benchmark::State& state) { run(state, "night #year >= 1990 ^ #artist -#year #title"); }
BENCHMARK(BM_typical_search)->Unit(benchmark::kMillisecond);

void BM_accented_search(benchmark::State& state) { run(state, "cafe #rating < 3 ^ #title"); }
BENCHMARK(BM_accented_search)->Unit(benchmark::kMillisecond);

void BM_no_match(benchmark::State& state) { run(state, "zzz"); }
BENCHMARK(BM_no_match)->Unit(benchmark::kMillisecond);

}  // namespace
