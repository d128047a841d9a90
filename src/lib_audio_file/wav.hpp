// Sample format of a RIFF WAVE file from its "fmt " chunk, and the size of its "data" chunk.
// WAV files carry no tags here. No state: any thread may read its own file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "file.hpp"
#include "warning.hpp"

namespace Audio_file::Wav {

struct fmt {
  bool float_ = false;  // `float` is a C++ keyword: true when the sample format is not integer PCM
  int rate = 0;
  int channels = 0;
  int depth = 0;  // bits per sample
  std::int64_t size = 0;  // of the "data" chunk, at most the bytes the file holds after its header
};

bool input_4cc(std::string_view expected, File::In_channel& channel);
std::uint32_t input_int2(File::In_channel& channel);
std::uint32_t input_int4(File::In_channel& channel);
// RIFF size minus 4, or 0 as soon as "RIFF" or "WAVE" does not match. Seeks to 0.
std::int64_t read_wave_header(File::In_channel& channel);
// Skips chunks up to "data" and returns its size; the channel is left at the samples.
std::int64_t read_data(File::In_channel& channel);
// Raises File::End_of_file when the file ends before the "data" chunk header.
std::pair<fmt, warnings> read_format_from(File::In_channel& channel);
fmt read_format(const std::string& path);

}  // namespace Audio_file::Wav
