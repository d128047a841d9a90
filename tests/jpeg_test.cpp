#include "jpeg.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Jpeg = Audio_file::Jpeg;
using Jpeg::jpeg_mode;

namespace {

std::string marker(int m) { return {'\xFF', static_cast<char>(m)}; }

// A segment: marker, 16-bit length counting itself, and filler for the rest.
std::string segment(int m, int body_size) {
  const int length = body_size + 2;
  return marker(m) + std::string{static_cast<char>(length >> 8), static_cast<char>(length)} +
         std::string(static_cast<std::size_t>(body_size), 'x');
}

// A frame header of width w, height h and precision 8, with one component.
std::string sof(int m, int w, int h) {
  return marker(m) + std::string{0, 11, 8, static_cast<char>(h >> 8), static_cast<char>(h),
                                 static_cast<char>(w >> 8), static_cast<char>(w), 1, 1, 0x11, 0};
}

const std::string head = marker(0xD8) + segment(0xE0, 14) + segment(0xE1, 30) +
                         segment(0xDB, 65) + segment(0xC4, 28);

TEST(Jpeg, WalksToTheFrameHeader) {
  struct Case {
    int sof_marker;
    jpeg_mode mode;
    bool arithmetic;
    bool differential;
  };
  const Case cases[] = {
      {0xC0, jpeg_mode::Baseline, false, false},     {0xC1, jpeg_mode::Sequential, false, false},
      {0xC2, jpeg_mode::Progressive, false, false},  {0xC3, jpeg_mode::Lossless, false, false},
      {0xC5, jpeg_mode::Sequential, false, true},    {0xC6, jpeg_mode::Progressive, false, true},
      {0xC7, jpeg_mode::Lossless, false, true},      {0xC9, jpeg_mode::Sequential, true, false},
      {0xCA, jpeg_mode::Progressive, true, false},   {0xCB, jpeg_mode::Lossless, true, false},
      {0xCD, jpeg_mode::Sequential, true, true},     {0xCE, jpeg_mode::Progressive, true, true},
      {0xCF, jpeg_mode::Lossless, true, true},       {0xDE, jpeg_mode::Hierarchical, false, false},
  };
  for (const auto& c : cases) {
    const Jpeg::jpeg_frame want{c.mode, c.arithmetic, c.differential, 640, 480, 8};
    EXPECT_EQ(Jpeg::read_format(head + sof(c.sof_marker, 640, 480)), want) << c.sof_marker;
  }
}

TEST(Jpeg, SkipsEverySegmentKind) {
  std::string bytes = marker(0xD8);
  for (int m : {0xC4, 0xCC, 0xDB, 0xDC, 0xDD, 0xDF, 0xE0, 0xE7, 0xEF, 0xFE}) bytes += segment(m, 3);
  bytes += marker(0xD8) + segment(0xFE, 0);  // a repeated start of image and an empty comment
  const auto f = Jpeg::read_format(bytes + sof(0xC2, 1, 65535));
  EXPECT_EQ(f.mode, jpeg_mode::Progressive);
  EXPECT_EQ(f.width, 1);
  EXPECT_EQ(f.height, 65535);
}

TEST(Jpeg, RefusesBadWalks) {
  const std::string frame = sof(0xC0, 640, 480);
  const std::string cases[] = {
      "",
      "\xFF",
      "\xFF\xD9",                                       // not a start of image
      head + marker(0xDA) + frame,                      // scan before any frame header
      head + marker(0xD9),                              // end of image first
      head + "\xFF" + frame,                            // fill byte before a marker
      head + std::string(1, '\0') + frame,                           // no FF where a marker starts
      head + marker(0xC8) + frame,                      // JPG extension marker
      head + marker(0xD0) + frame,                      // restart marker
      head + marker(0xF0) + frame,
      head + marker(0xBF) + frame,                      // below C0
      head,                                             // ends between segments
      head + "\xFF\xE0\x00",                            // cut inside a segment length
      head + "\xFF\xE0\x00\x40",                        // length beyond the end
      head + frame.substr(0, 8),                        // cut inside the frame header
  };
  for (const auto& c : cases) EXPECT_THROW(Jpeg::read_format(c), Jpeg::Format) << c.size();
  EXPECT_STREQ(Jpeg::Format().what(), "Audio_file.Jpeg.Format");
}

TEST(Jpeg, ShortSegmentLengthsStillMoveOn) {
  // Lengths 0 and 1 are nonsense but must not stall the walk.
  const std::string bytes = marker(0xD8) + marker(0xE0) + std::string{0, 0} + marker(0xE1) +
                            std::string{0, 1} + "\xFF\xFF\xC0";
  EXPECT_THROW(Jpeg::read_format(bytes), Jpeg::Format);
}

TEST(Jpeg, ReadsTheFixtureCover) {
  std::ifstream in(VESK_TEST_DATA "/covers/cover.jpg", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto f = Jpeg::read_format(bytes.str());
  EXPECT_EQ(f.mode, jpeg_mode::Baseline);
  EXPECT_EQ(f.width, 120);
  EXPECT_EQ(f.height, 120);
  EXPECT_EQ(f.precision, 8);
}

}  // namespace
