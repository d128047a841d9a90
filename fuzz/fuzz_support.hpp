// Helpers shared by the fuzz targets: the input as a string, and a scratch file for the readers
// that only take a path. Each fuzzing process (libFuzzer -jobs runs several) writes its own file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "../tests/support/ogg_pages.hpp"

namespace Fuzz {

inline std::string bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes the bytes to a file with the extension given and returns its path; the same path is
// reused for every input with that extension.
inline std::string scratch_file(std::string_view contents, std::string_view ext) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vesk-fuzz-" + std::to_string(::getpid()) + std::string(ext)))
                               .string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), out) != contents.size())
    std::abort();
  if (std::fclose(out) != 0) std::abort();
  return path;
}

inline void remove_file(const std::string& path) { std::remove(path.c_str()); }

// The extension for a file-based reader, chosen by the input's first byte, which is then dropped.
template <std::size_t N>
std::string_view pick(std::string& input, const std::string_view (&choices)[N]) {
  if (input.empty()) return choices[0];
  const std::string_view choice = choices[static_cast<unsigned char>(input[0]) % N];
  input.erase(0, 1);
  return choice;
}

// The input laid out as a well-formed Ogg stream, so that the page walks and the joining of a
// packet from several pages are reached with fuzzed contents: an identification page, a comment
// packet (its magic, then the input) spread over pages of a few segments, for Vorbis a set-up
// packet, then a last page. Byte 0 picks the codec and the page size; byte 1 damages the stream
// (a continuation flag cleared, a page of another stream, the end cut off).
inline std::string ogg_stream_of(std::string_view input) {
  if (input.size() < 2) return std::string(input);
  const auto choice = static_cast<unsigned char>(input[0]);
  const auto damage = static_cast<unsigned char>(input[1]);
  const bool opus = choice & 1;
  const std::size_t segments = 1 + (choice >> 1) % 8;
  Test_ogg::stream s;
  s.serial = 7;
  std::string out = s.packet(opus ? "OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0"
                                  : "\x01vorbis\0\0\0\0\x02\x44\xac\0\0\0\0\0\0"
                                    "\0\xfa\0\0\0\0\0\0\xb8\x01",
                             0, Test_ogg::first);
  const std::size_t comment_start = out.size();
  const std::string magic = opus ? "OpusTags" : "\x03vorbis";
  out += s.packet(magic + std::string(input.substr(2)), 0, 0, segments);
  if (!opus) out += s.packet("\x05vorbis" + std::string(20, '\x42'));
  out += s.page(4800, "\x05", "audio", Test_ogg::last);
  // The damage falls on the comment's second page, where there is one.
  const std::size_t second = out.find("OggS", comment_start + 1);
  switch (damage % 4) {
    case 1:
      if (second != std::string::npos) out[second + 5] = 0;
      break;
    case 2:
      if (second != std::string::npos) out[second + 14] ^= 0x55;
      break;
    case 3:
      out.resize(out.size() - 1 - damage / 4 % out.size());
      break;
    default:
      break;
  }
  return out;
}

}  // namespace Fuzz
