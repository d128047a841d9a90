// Ogg Opus stream reader: the identification header of the first page, the byte count after the
// second page and the granule position (48 kHz samples) of the last page, for the stream format
// summary; `analyze` adds the Opus tag for diagnosis. Fails with "Opus.read_format" where a page
// must start and does not; File::End_of_file when the file ends inside a structure.
// No state: any thread may read its own channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "file.hpp"
#include "vorbis.hpp"
#include "warning.hpp"

namespace Audio_file::Opus {

struct identification {
  std::int64_t channels = 0;
  std::int64_t rate = 0;      // input sample rate in Hz, informational
  std::int64_t pre_skip = 0;  // samples, as read; not subtracted anywhere
  double gain = 0.0;          // output gain in dB
  std::int64_t samples = 0;   // granule position of the last page, 48 kHz; never negative
  std::int64_t size = 0;      // bytes after the second page; never negative
  bool operator==(const identification&) const = default;
};

struct analysis {
  identification info;
  std::optional<Vorbis::tag> tag;
};

std::uint64_t input_int_le(File::In_channel& channel, int n);  // n = 0 gives 0
std::pair<identification, warnings> read_identification_header(File::In_channel& channel);
void read_page(File::In_channel& channel);  // skips the page at the current position
std::uint64_t read_samples(File::In_channel& channel);  // granule position of the last page
std::pair<identification, warnings> read_format_from(File::In_channel& channel);
identification read_format(const std::string& path);  // the warnings are dropped

std::pair<analysis, warnings> analyze_from(File::In_channel& channel);
std::pair<analysis, warnings> analyze(const std::string& path);

}  // namespace Audio_file::Opus
