/*
 * Extracts the image header from PNG bytes by passing a position along: each reader checks the
 * bounds, then returns its value with the position after it. read_format verifies the signature
 * and hands position 8 to read_chunk.
 */
#include "png.hpp"

#include <tuple>

namespace Audio_file::Png {

void check(std::string_view bytes, std::uint64_t n) {
  if (bytes.size() < n) throw Format();
}

std::pair<int, std::size_t> read_byte(std::string_view bytes, std::size_t pos) {
  check(bytes, std::uint64_t{pos} + 1);
  return {static_cast<unsigned char>(bytes[pos]), pos + 1};
}

std::pair<std::int64_t, std::size_t> read_int(std::string_view bytes, std::size_t pos) {
  check(bytes, std::uint64_t{pos} + 4);
  std::int64_t value = 0;
  // Big-endian: bytes 0, 0, 1, 44 give 300. The 64-bit result stays non-negative even with the top
  // bit set.
  for (std::size_t k = 0; k < 4; ++k) value = value * 256 + static_cast<unsigned char>(bytes[pos + k]);
  return {value, pos + 4};
}

png_header read_chunk(std::string_view bytes, std::size_t pos) {
  const auto [length, type_pos] = read_int(bytes, pos);
  // Length, type, data and CRC must all be there; 64-bit so a huge length cannot wrap.
  check(bytes, std::uint64_t{pos} + 4 + 4 + static_cast<std::uint64_t>(length) + 4);
  if (bytes.substr(type_pos, 4) != "IHDR") throw Format();
  png_header h;
  std::size_t p = type_pos + 4;
  // The old p is read before tie overwrites it, so each line moves on to the next field; their
  // order is the layout of the chunk.
  std::tie(h.width, p) = read_int(bytes, p);
  std::tie(h.height, p) = read_int(bytes, p);
  std::tie(h.bit_depth, p) = read_byte(bytes, p);
  std::tie(h.color_type, p) = read_byte(bytes, p);
  std::tie(h.compression, p) = read_byte(bytes, p);
  std::tie(h.filter, p) = read_byte(bytes, p);
  std::tie(h.interlace, p) = read_byte(bytes, p);
  read_int(bytes, p);  // the CRC must be present; it is not verified
  return h;
}

png_header read_format(std::string_view bytes) {
  static constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
  check(bytes, 8);
  if (bytes.substr(0, 8) != signature) throw Format();
  return read_chunk(bytes, 8);
}

}  // namespace Audio_file::Png
