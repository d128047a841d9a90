// M3U playlists: parsing, then the path rewriting that loading and saving do, and the text
// written back.
#include "fuzz_support.hpp"
#include "m3u.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  M3u::parse(input);
  const auto items = M3u::parse_ext(input);
  const auto resolved = M3u::resolve("/music/lists", items);
  M3u::local("/music/lists", resolved);
  const auto relative = M3u::relative("/music/lists", resolved);
  M3u::make_ext(relative);
  return 0;
}
