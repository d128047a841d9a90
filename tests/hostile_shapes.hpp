// Legal-looking audio files made to be slow or hungry to read: each repeats one small record
// until the file has the size asked for. Shared by the readers' tests (a few KB) and
// bench/hostile_bench (MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Hostile {

struct shape {
  const char* name;
  const char* extension;  // picks the readers, as a file's name does
};

// The shapes, in the order of `make`.
inline constexpr shape shapes[] = {
    {"empty_id3v2_frames", ".mp3"},     // ID3v2.3 tag of empty "PRIV" frames
    {"empty_vorbis_comments", ".flac"},  // one comment block of 4-byte empty comments
    {"empty_wav_chunks", ".wav"},       // "fmt " then empty "JUNK" chunks
    {"empty_ogg_pages", ".ogg"},        // an identification page, then empty pages
    {"flac_padding_blocks", ".flac"},   // empty PADDING blocks
    {"no_marker", ".flac"},             // no "fLaC" (nor "OggS") anywhere
    {"unsync_ff_frame", ".mp3"},        // one unsynchronised frame of 0xFF bytes
};
inline constexpr std::size_t shape_count = sizeof shapes / sizeof shapes[0];

namespace detail {

inline void le(std::string& out, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
inline void be(std::string& out, std::uint64_t v, int n) {
  for (int k = n - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}
inline void syncsafe(std::string& out, std::uint64_t v) {
  for (int k = 3; k >= 0; --k) out += static_cast<char>((v >> (7 * k)) & 0x7F);
}

inline std::string id3v2_header(int flags, std::size_t tag_size) {
  std::string out = "ID3";
  out += '\x03';
  out += '\0';
  out += static_cast<char>(flags);
  syncsafe(out, tag_size);
  return out;
}

// A valid STREAMINFO block (not the last one): 4096-sample blocks, 44.1 kHz, stereo, 16 bits.
inline std::string flac_streaminfo() {
  std::string out = "fLaC";
  out += '\0';
  be(out, 34, 3);
  be(out, 4096, 2);
  be(out, 4096, 2);
  be(out, 0, 3);
  be(out, 0, 3);
  // 20 bits rate, 3 bits channels - 1, 5 bits depth - 1, 36 bits samples.
  const std::uint64_t packed = (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) |
                               (std::uint64_t{15} << 36) | 44100;
  be(out, packed, 8);
  out.append(16, '\0');
  return out;
}

inline std::string ogg_page(int flags, std::uint32_t serial, std::uint32_t sequence,
                            std::string_view body) {
  std::string out = "OggS";
  out += '\0';
  out += static_cast<char>(flags);
  le(out, 0, 8);
  le(out, serial, 4);
  le(out, sequence, 4);
  le(out, 0, 4);  // checksum: wrong, which the readers pass over
  out += '\x01';
  out += static_cast<char>(body.size());
  out += body;
  return out;
}

}  // namespace detail

// The file of shape `index` (into `shapes`) with about `size` bytes (never fewer than the
// shape's fixed part).
inline std::string make(std::size_t index, std::size_t size) {
  using namespace detail;
  std::string out;
  out.reserve(size + 64);
  switch (index) {
    case 0: {  // 10-byte frames: "PRIV", size 0, no flags
      const std::size_t frames = size > 10 ? (size - 10) / 10 : 1;
      out = id3v2_header(0, frames * 10);
      for (std::size_t i = 0; i < frames; ++i) out.append("PRIV\0\0\0\0\0\0", 10);
      break;
    }
    case 1: {  // a vendor text, then n comments of length 0; the block length has 24 bits
      out = flac_streaminfo();
      const std::size_t n = std::min<std::size_t>(size > 64 ? (size - 64) / 4 : 1, 0xFFFFF0 / 4);
      out += '\x84';
      be(out, 8 + 4 * n + 1, 3);
      le(out, 1, 4);
      out += 'v';
      le(out, n, 4);
      out.append(4 * n, '\0');
      break;
    }
    case 2: {  // "fmt " of 16-bit stereo PCM, then 8-byte "JUNK" chunks, no "data"
      const std::size_t chunks = size > 44 ? (size - 36) / 8 : 1;
      out = "RIFF";
      le(out, 28 + 8 * chunks, 4);
      out += "WAVEfmt ";
      le(out, 16, 4);
      le(out, 1, 2);
      le(out, 2, 2);
      le(out, 44100, 4);
      le(out, 44100 * 4, 4);
      le(out, 4, 2);
      le(out, 16, 2);
      for (std::size_t i = 0; i < chunks; ++i) out.append("JUNK\0\0\0\0", 8);
      break;
    }
    case 3: {  // a Vorbis identification page, then 28-byte pages of another stream
      std::string id("\x01vorbis", 7);
      le(id, 0, 4);
      id += '\x02';
      le(id, 44100, 4);
      le(id, 0, 4);
      le(id, 128000, 4);
      le(id, 0, 4);
      id += '\xB8';
      id += '\x01';
      out = ogg_page(2, 1, 0, id);
      for (std::uint32_t seq = 1; out.size() + 28 <= size; ++seq) out += ogg_page(0, 2, seq, {});
      break;
    }
    case 4: {  // STREAMINFO, then 4-byte PADDING blocks, the last one flagged
      out = flac_streaminfo();
      while (out.size() + 8 <= size) out.append("\x01\0\0\0", 4);
      out.append("\x81\0\0\0", 4);
      break;
    }
    case 5:  // 'f' bytes: each begins a marker that never completes
      out.assign(size, 'f');
      break;
    case 6: {  // one "PRIV" frame of 0xFF bytes in a tag with the unsynchronisation flag
      const std::size_t body = size > 30 ? size - 20 : 10;
      out = id3v2_header(0x80, body + 10);
      out += "PRIV";
      be(out, body, 4);
      out.append(2, '\0');
      out.append(body, '\xFF');
      break;
    }
    default: break;
  }
  return out;
}

}  // namespace Hostile
