// Reader of the 128-byte ID3v1 tag (with the ID3v1.1 track number) at the end of MP3 files.
// Only the MP3 diagnosis calls it; tag loading uses ID3v2 alone. No state: any thread may read
// its own channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file.hpp"
#include "warning.hpp"

namespace Audio_file::Id3v1 {

// Texts are the stored bytes up to the first NUL, unconverted and untrimmed.
struct tag {
  std::int64_t position = 0;  // the "TAG" bytes
  std::string title;
  std::string artist;
  std::string album;
  std::optional<int> year;  // none when empty or not a number
  std::string comment;      // up to 30 bytes
  std::optional<int> track;  // 1..255, ID3v1.1 only
  int genre = 0;             // the genre byte as stored
};

// The tag at the channel's position, or none (channel put back, no warnings). Raises
// File::End_of_file when the input ends inside the 125 bytes after "TAG".
std::pair<std::optional<tag>, warnings> input_tag(File::In_channel& channel);

// ---------------------------------------------------------------------------------------------
// Building blocks of input_tag

std::pair<tag, warnings> input_tag_body(File::In_channel& channel);
std::pair<std::string, warnings> input_padded_string(File::In_channel& channel, int n);
std::string quote(std::string_view text);
using Audio_file::seq;
void _require(bool condition, const std::string& message, std::int64_t pos, warnings& into);

}  // namespace Audio_file::Id3v1
