// Ogg Vorbis stream reader: the identification header of the first Vorbis page, the byte count
// after the second page and the granule position of the last page, for the stream format summary;
// `analyze` adds the Vorbis tag for diagnosis. Fails with "Ogg.read_format" where a page must
// start and does not; File::End_of_file when the file ends inside a structure.
// No state: any thread may read its own channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "file.hpp"
#include "vorbis.hpp"
#include "warning.hpp"

namespace Audio_file::Ogg {

// Every field is read unsigned and is never negative.
struct identification {
  std::int64_t channels = 0;
  std::int64_t rate = 0;  // Hz
  std::int64_t bitrate_max = 0;
  std::int64_t bitrate_nominal = 0;
  std::int64_t bitrate_min = 0;
  std::int64_t samples = 0;  // granule position of the last page
  std::int64_t size = 0;     // bytes after the second page
  bool operator==(const identification&) const = default;
};

struct analysis {
  identification info;
  std::optional<Vorbis::tag> tag;
};

std::uint64_t input_int_le(File::In_channel& channel, int n);  // n = 0 gives 0
int read_packet_header(File::In_channel& channel);  // the packet type after "vorbis", else -1
std::pair<identification, warnings> read_identification_header(File::In_channel& channel);
void read_page(File::In_channel& channel);  // skips the page at the current position
std::uint64_t read_samples(File::In_channel& channel);  // granule position of the last page
std::pair<identification, warnings> read_format_from(File::In_channel& channel);
identification read_format(const std::string& path);  // the warnings are dropped

std::pair<analysis, warnings> analyze_from(File::In_channel& channel);
std::pair<analysis, warnings> analyze(const std::string& path);

}  // namespace Audio_file::Ogg
