/*
 * Builds PNG byte strings in memory and checks that read_format either returns the exact header
 * fields or throws Png::Format. An ihdr body goes into png, which wraps it as the first chunk
 * after the signature, so a test can spoil one part and keep the rest valid. One test reads a real
 * image from the test data instead.
 */
#include "png.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Png = Audio_file::Png;

namespace {

const std::string signature{"\x89PNG\r\n\x1a\n", 8};

// Most significant byte first: 640 (0x280) becomes 00 00 02 80.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A signature and one chunk, its CRC left as zeros (it is never verified).
std::string png(std::uint32_t length, const std::string& type, const std::string& data) {
  // The length is written as given, not taken from data, so a case can declare a false one. With a
  // 13-byte body the total is 8 + 4 + 4 + 13 + 4 = 33 bytes.
  return signature + be32(length) + type + data + std::string(4, '\0');
}

std::string ihdr(std::uint32_t w, std::uint32_t h, int depth, int color, int interlace) {
  return be32(w) + be32(h) + std::string{static_cast<char>(depth), static_cast<char>(color), 0, 0,
                                         static_cast<char>(interlace)};
}

TEST(Png, ReadsIhdr) {
  struct Case {
    std::string bytes;
    Png::png_header want;
  };
  const Case cases[] = {
      {png(13, "IHDR", ihdr(640, 480, 8, 6, 1)), {640, 480, 8, 6, 0, 0, 1}},
      {png(13, "IHDR", ihdr(0, 0, 16, 2, 0)), {0, 0, 16, 2, 0, 0, 0}},  // nothing validated
      {png(13, "IHDR", ihdr(0xFFFFFFFF, 1, 1, 0, 0)), {4294967295, 1, 1, 0, 0, 0, 0}},
      // A declared length shorter than IHDR is read across the chunk's end.
      {png(4, "IHDR", ihdr(7, 9, 8, 0, 0)), {7, 9, 8, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Png::read_format(c.bytes), c.want);
}

TEST(Png, RefusesBadHeaders) {
  const std::string good = png(13, "IHDR", ihdr(640, 480, 8, 6, 0));
  // The cut at 20 keeps 8 + 4 + 4 bytes of framing and just the width.
  const std::string cases[] = {
      "",
      signature.substr(0, 7),
      signature,                                             // no room for a chunk
      "\x88" + good.substr(1),                               // wrong signature
      png(13, "IDAT", ihdr(640, 480, 8, 6, 0)),              // first chunk not IHDR
      good.substr(0, good.size() - 1),                       // CRC cut short
      good.substr(0, 20),                                    // cut inside IHDR
      png(0xFFFFFFFF, "IHDR", ihdr(1, 1, 8, 6, 0)),          // length beyond the bytes
      png(100, "IHDR", ihdr(1, 1, 8, 6, 0)),
  };
  for (const auto& c : cases) EXPECT_THROW(Png::read_format(c), Png::Format) << c.size();
}

TEST(Png, ReadsTheFixtureCover) {
  // Binary mode keeps the signature's \r\n intact on platforms that translate line ends.
  std::ifstream in(VESK_TEST_DATA "/covers/cover.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto h = Png::read_format(bytes.str());
  EXPECT_EQ(h.width, 96);
  EXPECT_EQ(h.height, 64);
  EXPECT_EQ(h.interlace, 0);
}

TEST(Png, EveryPrefixGivesFormatOrAHeader) {
  const std::string good = png(13, "IHDR", ihdr(3, 4, 8, 2, 0));
  // The loop stops short of the full size, so lengths 0 to 32 must all throw.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(Png::read_format(good.substr(0, n)), Png::Format) << n;
  EXPECT_STREQ(Png::Format().what(), "Audio_file.Png.Format");
}

}  // namespace
