// FLAC stream reader: STREAMINFO and the audio byte count after the metadata blocks, for the
// stream format summary; `analyze` adds the Vorbis tag for diagnosis. Fails with
// "Flac.read_format" when the marker or STREAMINFO is missing; File::End_of_file when the file
// ends inside a structure. No state: any thread may read its own channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "file.hpp"
#include "vorbis.hpp"
#include "warning.hpp"

namespace Audio_file::Flac {

struct streaminfo {
  std::int64_t min_block_size = 0;
  std::int64_t max_block_size = 0;
  std::int64_t min_frame_size = 0;  // 0: not recorded
  std::int64_t max_frame_size = 0;  // 0: not recorded
  std::int64_t rate = 0;            // Hz
  std::int64_t channels = 0;
  std::int64_t depth = 0;    // bits per sample
  std::int64_t samples = 0;  // per channel; 0: not recorded
  std::string md5;           // the 16 bytes as stored
  std::int64_t size = 0;     // audio bytes after the last metadata block; never negative
  bool operator==(const streaminfo&) const = default;
};

struct analysis {
  streaminfo info;
  std::optional<Vorbis::tag> tag;
};

std::uint64_t input_int_be(File::In_channel& channel, int n);  // n = 0 gives 0
void read_magic(File::In_channel& channel);  // to just after the next "fLaC"
std::pair<streaminfo, warnings> read_streaminfo_from(File::In_channel& channel);  // size 0
std::int64_t read_size(File::In_channel& channel);  // walks blocks; may be negative if truncated
// From just after the marker: the blocks up to STREAMINFO, then the audio byte count.
std::pair<streaminfo, warnings> read_format_from(File::In_channel& channel);
streaminfo read_format(const std::string& path);  // the warnings are dropped
// The same from the start of an open channel (the tag reader may use it afterwards).
streaminfo read_format(File::In_channel& channel);

std::pair<analysis, warnings> analyze_from(File::In_channel& channel);
std::pair<analysis, warnings> analyze(const std::string& path);

}  // namespace Audio_file::Flac
