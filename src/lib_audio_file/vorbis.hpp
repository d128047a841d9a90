// Reader of Vorbis comments (vendor text and KEY=value comments) and of the pictures beside them:
// FLAC VORBIS_COMMENT and PICTURE metadata blocks, the Ogg Vorbis comment packet, and the Opus
// "OpusTags" packet with its Base64 "METADATA_BLOCK_PICTURE" comments. Called by tag loading and
// the diagnoses of the stream readers. Lenient: checks only add warnings; the end of the input
// inside a structure raises File::End_of_file. No state: any thread may read its own channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file.hpp"
#include "warning.hpp"

namespace Audio_file::Vorbis {

struct comment {
  std::int64_t pos = 0;  // the comment's length field
  std::string key;       // bytes before the first '=', a-z upper-cased
  std::string value;     // bytes after the first '=', unchanged
  bool operator==(const comment&) const = default;
};

// A FLAC PICTURE block, as stored.
struct flac_picture {
  std::int64_t pos = 0;  // the block header, or the comment that carried it in Base64
  std::int64_t picture_type = 0;
  std::string mime;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t depth = 0;
  std::int64_t colors = 0;
  std::string description;
  std::string data;
  bool operator==(const flac_picture&) const = default;
};

struct tag {
  std::int64_t pos = 0;  // four bytes before the vendor length; 0 for a PICTURE block alone
  std::string vendor;    // empty for a PICTURE block alone
  std::vector<comment> comments;  // stored order, picture comments included
  std::vector<flac_picture> pictures;
  bool operator==(const tag&) const = default;
};

using tag_result = std::pair<std::optional<tag>, warnings>;

// From the channel's current position, each finds its tag; (none, no warnings) when the input
// ends before. The channel must be seekable.
tag_result input_flac_tag(File::In_channel& channel);  // after the next "fLaC"
tag_result input_ogg_tag(File::In_channel& channel);   // the page with "\x03vorbis"
tag_result input_opus_tag(File::In_channel& channel);  // the page with "OpusTags"

// ---------------------------------------------------------------------------------------------
// Building blocks of the three readers

using Audio_file::seq;

std::uint64_t input_int(File::In_channel& channel, int n);     // n bytes, little-endian
std::uint64_t input_int_be(File::In_channel& channel, int n);  // n bytes, big-endian
std::pair<std::vector<comment>, warnings> input_comment_field(File::In_channel& channel);
std::pair<std::vector<comment>, warnings> input_comments(File::In_channel& channel,
                                                         std::uint64_t count, std::uint64_t index);
tag_result input_comment(File::In_channel& channel);  // after the packet magic or block header
flac_picture input_picture(File::In_channel& channel);  // one PICTURE block body
tag_result input_flac_metadata(File::In_channel& channel);  // the block walk after "fLaC"
// Runs a reader over an in-memory channel holding exactly the bytes.
template <class F>
auto with_channel_of_string(std::string bytes, F&& reader) {
  File::In_channel channel = File::In_channel::of_string(std::move(bytes));
  return reader(channel);
}
tag_result input_ogg_comment(File::In_channel& channel);  // after the magic, with Base64 pictures
// The Ogg page scan behind input_ogg_tag and input_opus_tag, for the packet magic given.
tag_result input_ogg_tag_(std::string_view magic, File::In_channel& channel);

}  // namespace Audio_file::Vorbis
