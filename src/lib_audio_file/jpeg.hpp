// The frame header of a JPEG cover picture held in memory: a walk over the markers up to the
// first SOF (or DHP) segment, for the width, height and kind of frame (progressive or not).
// No pixel is decoded. Used by the tag record; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Audio_file::Jpeg {

// Every failure: bytes too short at any read, no FF D8 at the start, a byte other than FF where a
// marker must start, a marker that may not come before the frame header.
struct Format : std::runtime_error {
  Format() : std::runtime_error("Audio_file.Jpeg.Format") {}
};

enum class jpeg_mode { Baseline, Sequential, Progressive, Lossless, Hierarchical };

struct jpeg_frame {
  jpeg_mode mode = jpeg_mode::Baseline;
  bool arithmetic = false;
  bool differential = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int precision = 0;
  bool operator==(const jpeg_frame&) const = default;
};

jpeg_frame read_format(std::string_view bytes);  // raises Format

// Helpers: each checks that the bytes it reads exist and raises Format otherwise.
void check(std::string_view bytes, std::uint64_t n);  // at least n bytes
std::pair<int, std::size_t> read_byte(std::string_view bytes, std::size_t pos);
std::pair<std::int64_t, std::size_t> read_int(std::string_view bytes, std::size_t pos);  // 16-bit BE
jpeg_frame read_frame(std::string_view bytes, std::size_t pos);  // the marker walk
jpeg_frame read_sof_frame(std::string_view bytes, std::size_t pos, jpeg_mode mode,
                          bool arithmetic, bool differential);
std::size_t skip_frame(std::string_view bytes, std::size_t pos);  // pos plus the stored length

}  // namespace Audio_file::Jpeg
