/*
 * Walks a byte view by position: the readers take a position and give back a value with the
 * position after it, so no state is shared. read_format demands the FF D8 start and hands over to
 * read_frame, which hops from marker to marker by the stored lengths until read_sof_frame picks
 * out the fields. A read that runs short ends in check, which throws.
 */
#include "jpeg.hpp"

#include <tuple>

namespace Audio_file::Jpeg {

void check(std::string_view bytes, std::uint64_t n) {
  if (bytes.size() < n) throw Format();
}

std::pair<int, std::size_t> read_byte(std::string_view bytes, std::size_t pos) {
  // The sum is taken in 64 bits, so that a position near the top of a 32-bit size_t cannot wrap to
  // a small number and pass.
  check(bytes, std::uint64_t{pos} + 1);
  return {static_cast<unsigned char>(bytes[pos]), pos + 1};
}

std::pair<std::int64_t, std::size_t> read_int(std::string_view bytes, std::size_t pos) {
  check(bytes, std::uint64_t{pos} + 2);
  const auto hi = static_cast<unsigned char>(bytes[pos]);
  const auto lo = static_cast<unsigned char>(bytes[pos + 1]);
  return {hi * 256 + lo, pos + 2};
}

std::size_t skip_frame(std::string_view bytes, std::size_t pos) {
  const auto [length, next] = read_int(bytes, pos);
  (void)next;
  return pos + static_cast<std::size_t>(length);
}

jpeg_frame read_sof_frame(std::string_view bytes, std::size_t pos, jpeg_mode mode,
                          bool arithmetic, bool differential) {
  jpeg_frame f;
  f.mode = mode;
  f.arithmetic = arithmetic;
  f.differential = differential;
  std::int64_t length = 0;
  std::tie(length, pos) = read_int(bytes, pos);  // the segment length is not needed
  std::tie(f.precision, pos) = read_byte(bytes, pos);
  // Height is stored before width, and each read moves pos, so these reads must keep their order.
  std::tie(f.height, pos) = read_int(bytes, pos);
  std::tie(f.width, pos) = read_int(bytes, pos);
  return f;
}

jpeg_frame read_frame(std::string_view bytes, std::size_t pos) {
  using enum jpeg_mode;
  static constexpr jpeg_mode sof_modes[4] = {Baseline, Sequential, Progressive, Lossless};
  // Each step moves at least two bytes on, so the walk ends on any input.
  for (;;) {
    check(bytes, std::uint64_t{pos} + 2);
    if (static_cast<unsigned char>(bytes[pos]) != 0xFF) throw Format();
    const int marker = static_cast<unsigned char>(bytes[pos + 1]);
    if (marker < 0xC0) throw Format();
    if (marker == 0xD8) {
      pos += 2;
      continue;
    }
    if (marker == 0xDE) return read_sof_frame(bytes, pos + 2, Hierarchical, false, false);
    // C0-C3, C5-C7, C9-CB, CD-CF: the low two bits give the mode, bit 2 differential and bit 3
    // arithmetic coding; C4, C8 and CC are not frame headers.
    if (marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // For example C6 is 1100 0110: low bits 2 give Progressive, bit 2 is set and bit 3 is not,
      // so differential without arithmetic coding.
      const bool differential = (marker & 4) != 0;
      const bool arithmetic = (marker & 8) != 0;
      return read_sof_frame(bytes, pos + 2, sof_modes[marker & 3], arithmetic, differential);
    }
    const bool skipped = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC ||
                         marker == 0xDD || marker == 0xDF || (marker >= 0xE0 && marker <= 0xEF) ||
                         marker == 0xFE;
    if (!skipped) throw Format();
    const auto [length, after] = read_int(bytes, pos + 2);
    (void)after;
    // The length counts its own two bytes but not the marker: with a marker at 2 and length 16,
    // the next one is at 20.
    pos = pos + 2 + static_cast<std::size_t>(length);
  }
}

jpeg_frame read_format(std::string_view bytes) {
  check(bytes, 2);
  if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    throw Format();
  // Starts at 0, since the walk steps over the D8 marker itself.
  return read_frame(bytes, 0);
}

}  // namespace Audio_file::Jpeg
