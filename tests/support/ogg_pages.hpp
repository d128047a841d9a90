// Ogg pages for hand-made streams in the reader tests and the fuzz targets, with the checksum
// that real writers put in (CRC-32, polynomial 0x04C11DB7, no reflection), and packets laid over
// several pages. Header only, without the test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace Test_ogg {

inline std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

inline std::uint32_t crc(const std::string& bytes) {
  std::uint32_t r = 0;
  for (unsigned char c : bytes) {
    r ^= std::uint32_t{c} << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

// Header type flags.
constexpr int continued = 1, first = 2, last = 4;

struct stream {
  std::uint32_t serial = 1;
  std::uint32_t sequence = 0;

  // One page with the given segment table and body, its checksum filled in.
  std::string page(std::uint64_t granule, const std::string& lacing, const std::string& body,
                   int flags = 0) {
    std::string out = "OggS" + std::string(1, '\0') + static_cast<char>(flags) + le(granule, 8) +
                      le(serial, 4) + le(sequence++, 4) + std::string(4, '\0') +
                      static_cast<char>(lacing.size()) + lacing + body;
    out.replace(22, 4, le(crc(out), 4));
    return out;
  }

  // A packet on as many pages as it needs, at most `segments` lacing values each; the pages
  // after the first are marked as continuing it.
  std::string packet(const std::string& bytes, std::uint64_t granule = 0, int flags = 0,
                     std::size_t segments = 255) {
    std::string lacing(bytes.size() / 255, '\xff');
    lacing.push_back(static_cast<char>(bytes.size() % 255));
    std::string out;
    std::size_t body = 0;
    for (std::size_t from = 0; from < lacing.size(); from += segments) {
      const std::string part = lacing.substr(from, segments);
      std::size_t length = 0;
      for (unsigned char v : part) length += v;
      const bool last_part = from + segments >= lacing.size();
      out += page(last_part ? granule : ~0ull, part, bytes.substr(body, length),
                  (from > 0 ? continued : 0) | (from == 0 ? flags : 0));
      body += length;
    }
    return out;
  }
};

}  // namespace Test_ogg
