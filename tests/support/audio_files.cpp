/*
 * Builds small audio files byte by byte for tests and starts the engine on a data directory chosen
 * by the caller. Both writers collect the whole file in a string and write it in one go, so the
 * order of the appends is the file's layout. WAV numbers go lowest byte first and module numbers
 * highest byte first, hence the two put helpers.
 */
#include "audio_files.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "storage.hpp"

namespace Test_audio {

namespace {

// Writes the lowest byte first: 0x1234 in 2 bytes becomes 0x34, 0x12. At most 4 bytes fit the
// 32-bit value.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}
void put_be16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 8 & 0xff);
  out += static_cast<char>(value & 0xff);
}
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void write_float_wav(const std::string& path, int rate, int channels, int frames,
                     const std::function<float(int, int)>& sample) {
  // A float takes 4 bytes: 10 frames of 2 channels make 80.
  std::uint32_t data_size = static_cast<std::uint32_t>(frames * channels * 4);
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36.
  put_le(out, 36 + data_size, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 3, 2);  // IEEE float
  put_le(out, static_cast<std::uint32_t>(channels), 2);
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  put_le(out, static_cast<std::uint32_t>(rate * channels * 4), 4);
  put_le(out, static_cast<std::uint32_t>(channels * 4), 2);
  put_le(out, 32, 2);
  out += "data";
  put_le(out, data_size, 4);
  // Samples are interleaved: the channels of one frame come before the next frame.
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      float v = sample(f, c);
      std::uint32_t bits;
      // Copies the float's bit pattern; a cast would convert the value instead.
      std::memcpy(&bits, &v, 4);
      put_le(out, bits, 4);
    }
  write(path, out);
}

void write_module(const std::string& path) {
  const int sample_words = 128;  // 256 bytes of square wave
  std::string out(20, '\0');
  std::memcpy(out.data(), "vesk test module", 16);
  // The format has 31 sample headers of 30 bytes, so unused ones must be written too.
  for (int i = 0; i < 31; ++i) {
    std::string header(22, '\0');
    if (i == 0) {
      std::memcpy(header.data(), "square", 6);
      out += header;
      put_be16(out, sample_words);
      out += '\0';         // finetune
      out += char(64);     // volume
      put_be16(out, 0);    // loop start
      put_be16(out, sample_words);  // loop length: the whole sample
    } else {
      out += header;
      put_be16(out, 0);
      out += '\0';
      out += '\0';
      put_be16(out, 0);
      put_be16(out, 1);
    }
  }
  out += char(1);    // song length: one position
  out += char(127);  // restart byte
  // Zeros make the positions refer to pattern 0, the one written below.
  std::string orders(128, '\0');
  out += orders;
  out += "M.K.";
  // Pattern 0: row 0, channel 0 plays C-3 (period 214) with sample 1; everything else empty.
  std::string pattern(64 * 4 * 4, '\0');
  // The period is split over two bytes: 214 is 0x0D6, so this one gets 0 and the next 0xD6.
  pattern[0] = static_cast<char>(0x00 | (214 >> 8));
  pattern[1] = static_cast<char>(214 & 0xff);
  pattern[2] = static_cast<char>(0x10);  // low nibble of sample number 1 in the high nibble
  out += pattern;
  // 16 bytes high and 16 low give a period of 32, so the 256 bytes hold 8 cycles.
  for (int i = 0; i < sample_words * 2; ++i) out += static_cast<char>(i % 32 < 16 ? 100 : -100);
  write(path, out);
}

std::shared_ptr<Api::Audio::state> start_engine(const std::string& root) {
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  // Runs after the variable is set, so that Storage uses root.
  Storage::init();
  Api::Audio::assets_dir() = VESK_ASSETS;
  return Api::Audio::init();
}

}  // namespace Test_audio
