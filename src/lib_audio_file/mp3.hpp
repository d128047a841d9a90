// Stream parameters of an MPEG audio file (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III): skips a
// leading ID3v2 tag, finds the first frame header, and takes the counts from a Xing header or
// estimates them from the file length. `analyze` adds both tags and every warning, for
// diagnosis only. No state: any thread may read its own file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file.hpp"
#include "id3v1.hpp"
#include "id3v2.hpp"
#include "warning.hpp"

namespace Audio_file::Mp3 {

enum class mpeg_version { Mpeg_1, Mpeg_2, Mpeg_2_5 };

struct channel_mode {
  enum kind_t { Stereo, Joint_stereo, Dual_channel, Single_channel } kind = Stereo;
  bool ms_stereo = false;         // Joint_stereo only
  bool intensity_stereo = false;  // Joint_stereo only
};

enum class emphasis_mode { Emphasis_50_15, Emphasis_reserved, Emphasis_ccitt_j17 };

struct header {
  mpeg_version version = mpeg_version::Mpeg_1;
  int layer = 0;              // 1, 2 or 3
  std::int64_t bitrate = 0;   // kilobits per second; 0 for free format
  int rate = 0;               // hertz
  channel_mode mode;
  bool vbr = false;           // the counts come from a Xing header
  std::optional<emphasis_mode> emphasis;
  bool protection_bit = false;  // set: no CRC follows the header
  bool private_bit = false;
  bool copy_protected = false;
  bool first_generation = false;
  std::int64_t frames = 0;
  double time = 0.0;  // seconds
  std::int64_t size = 0;  // the whole file
  std::int64_t first_frame = 0;
};

struct analysis {
  Mp3::header header;
  std::optional<Id3v1::tag> id3v1;
  std::optional<Id3v2::tag> id3v2;
};

// Kilobits per second by version, layer and bit-rate index 0..14 (0 is free format).
extern const int bitrates[3][3][15];
// Hertz by version and sample-rate index 0..2.
extern const int sample_rates[3][3];
int samples_per_frame(const header& h) noexcept;
int side_info_size(const header& h) noexcept;

bool is_id3_header(std::string_view ten_bytes) noexcept;
// Whole size of a leading ID3v2 tag (header and footer included), 0 without one. Seeks to 0.
std::int64_t read_id3_header_size(File::In_channel& channel);
// Four bytes big-endian: (top bit set, the 32-bit word).
std::pair<bool, std::uint32_t> input_int(File::In_channel& channel);
std::optional<header> decode_frame_header(bool top, std::uint32_t word) noexcept;
// The first valid frame header at or after the position; the channel is left after its 4
// bytes. Raises File::End_of_file when the file has none.
std::pair<header, warnings> read_frame_header(File::In_channel& channel);
// (frames, bytes) of a Xing header right after the frame header just read.
std::optional<std::pair<std::int64_t, std::int64_t>> read_xing_header(File::In_channel& channel,
                                                                      const header& h);
double check(double value) noexcept;  // 0.0 for a NaN or an infinity

header read_format_from(File::In_channel& channel);
header read_format(const std::string& path);
std::pair<analysis, warnings> analyze_from(File::In_channel& channel);
std::pair<analysis, warnings> analyze(const std::string& path);

using Audio_file::seq;
using Id3v1::_require;

}  // namespace Audio_file::Mp3
