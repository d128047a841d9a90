// Big-endian and syncsafe integers for hand-made tag and frame bytes in the reader tests.
#pragma once

#include <cstdint>
#include <string>

namespace Test_bytes {

inline std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

inline std::string syncsafe(std::uint32_t n) {
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
          static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}

// The audio of an MP3 behind an ID3v2.4 tag that cannot be read: a title, then a frame whose
// flags announce a data-length indicator that its size cannot hold.
inline std::string behind_an_unreadable_tag(const std::string& audio) {
  const std::string title = "\x03" "Broken Tag";
  const std::string frames = "TIT2" + syncsafe(static_cast<std::uint32_t>(title.size())) +
                             std::string(2, '\0') + title + "PRIV" + syncsafe(3) +
                             std::string("\0\x01", 2) + "abc";
  return "ID3" + std::string("\x04\0\0", 3) +
         syncsafe(static_cast<std::uint32_t>(frames.size())) + frames + audio;
}

}  // namespace Test_bytes
