// The header of a PNG cover picture held in memory: the signature and the IHDR chunk, for the
// picture's width and height. No pixel is decoded. Used by the tag record; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Audio_file::Png {

// Every failure: bytes too short at any read, a wrong signature, a first chunk other than IHDR.
struct Format : std::runtime_error {
  Format() : std::runtime_error("Audio_file.Png.Format") {}
};

struct png_header {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int compression = 0;
  int filter = 0;
  int interlace = 0;
  bool operator==(const png_header&) const = default;
};

png_header read_format(std::string_view bytes);  // raises Format

// Helpers: each checks that the bytes it reads exist and raises Format otherwise.
void check(std::string_view bytes, std::uint64_t n);  // at least n bytes
std::pair<int, std::size_t> read_byte(std::string_view bytes, std::size_t pos);
std::pair<std::int64_t, std::size_t> read_int(std::string_view bytes, std::size_t pos);  // 32-bit BE
png_header read_chunk(std::string_view bytes, std::size_t pos);  // the first chunk, IHDR

}  // namespace Audio_file::Png
