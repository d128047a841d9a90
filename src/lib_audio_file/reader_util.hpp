// Pieces that several readers of this library share and that are not part of its interface:
// the escaping of raw bytes inside warning texts, and the Ogg page walk of the Ogg Vorbis and Opus
// readers, which differ only in the failure message they raise. Pure functions, or functions over
// the caller's own channel: any thread.
//
// Sections:
//   [SECTION] Escaped bytes
//   [SECTION] Markers
//   [SECTION] FLAC blocks
//   [SECTION] Ogg pages
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file.hpp"
#include "warning.hpp"

namespace Audio_file::Reader_util {

// [SECTION] Escaped bytes

// The bytes as printable ASCII, for a warning: backslash and double quote behind a backslash;
// newline, tab, carriage return and backspace as \n, \t, \r and \b; any other byte outside 32
// to 126 as a backslash and three decimal digits. No quotes around it.
std::string escape(std::string_view bytes);

// [SECTION] Markers

// The first position at or after `from` where `marker` begins, searched in a window of large
// blocks (a file may hold none at all); none when the input ends first. The channel's position
// is left anywhere.
std::optional<std::int64_t> find_marker(File::In_channel& channel, std::int64_t from,
                                        std::string_view marker);

// [SECTION] FLAC blocks

// The header of a FLAC metadata block, read in one piece: a file may hold millions of blocks.
struct flac_block_header {
  bool last = false;
  int type = 0;
  std::int64_t length = 0;
};
flac_block_header input_flac_block_header(File::In_channel& channel);
flac_block_header flac_block_header_of(const char* bytes) noexcept;  // its four bytes

// The header of the next block that `stop` accepts, the channel standing after it; the blocks
// before it are passed over. Their headers are read from a block of the channel's bytes at a
// time: a file may hold millions of empty blocks. Raises File::End_of_file as
// input_flac_block_header does.
template <class Stop>
flac_block_header input_flac_block_header_until(File::In_channel& channel, Stop stop) {
  std::array<char, 4096> bytes;
  for (;;) {
    const std::int64_t start = channel.pos();
    const std::size_t got = channel.input(bytes.data(), bytes.size());
    std::size_t i = 0;  // the next header in bytes
    bool body_beyond = false;
    while (!body_beyond && i + 4 <= got) {
      const flac_block_header h = flac_block_header_of(bytes.data() + i);
      i += 4;
      if (stop(h)) {
        channel.seek(start + static_cast<std::int64_t>(i));
        return h;
      }
      body_beyond = static_cast<std::uint64_t>(h.length) > got - i;
      i += static_cast<std::size_t>(h.length);
    }
    channel.seek(start + static_cast<std::int64_t>(i));
    if (body_beyond) continue;
    // A header across the end of the bytes read, or at the end of the input.
    const flac_block_header h = input_flac_block_header(channel);
    if (stop(h)) return h;
    channel.seek(channel.pos() + h.length);
  }
}

// [SECTION] Ogg pages

struct ogg_page_header {
  std::int64_t pos = 0;          // the "OggS"
  int flags = 0;                 // 1 continued packet, 2 first page, 4 last page of its stream
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::string lacing;            // the segment table
  std::int64_t body = 0;         // where the body begins
  std::int64_t body_length = 0;  // the sum of the lacing values
  std::int64_t end() const noexcept { return body + body_length; }
};

// What tells the Ogg Vorbis and Opus readers apart.
struct ogg_codec {
  const char* failure;     // the message of a missing page ("Ogg.read_format")
  std::string_view magic;  // the start of the identification packet
  int header_packets;      // the packets after it before the audio (comments, set-up)
};

inline constexpr ogg_codec vorbis_codec{"Ogg.read_format", std::string_view("\x01vorbis", 7), 2};
inline constexpr ogg_codec opus_codec{"Opus.read_format", "OpusHead", 1};

std::uint64_t input_int_le(File::In_channel& channel, int n);  // n = 0 gives 0

// The header of the page whose "OggS" (already read) is at `page`: the fields after it and the
// segment table. File::End_of_file when the input ends inside it.
ogg_page_header input_ogg_page_fields(File::In_channel& channel, std::int64_t page);

// Pages parsed from a block of the channel's bytes at a time, for walks that pass over many pages
// (a file may hold millions of empty ones) without several channel calls per page. It moves the
// channel's position: a caller reading through the channel seeks first.
class ogg_page_block {
 public:
  explicit ogg_page_block(File::In_channel& channel) : channel_(channel) {}
  // The header of the page at `page` when "OggS", its fields and its segment table lie in the
  // file and it has segments; none otherwise, for the caller to read it through the channel,
  // which raises or warns as the walk should.
  std::optional<ogg_page_header> header_at(std::int64_t page);
  // Whether the bytes at `pos` are `bytes`; none when the file ends before their end.
  std::optional<bool> holds(std::int64_t pos, std::string_view bytes);

 private:
  bool load(std::int64_t pos, std::size_t n);  // [pos, pos + n) into the block, if in the file
  File::In_channel& channel_;
  std::array<char, 4096> bytes_;
  std::int64_t start_ = 0;  // the file position of bytes_[0]
  std::size_t got_ = 0;
};

// "OggS" and the header at the current position; Failure(failure) when the capture pattern is
// missing or the page has no segments.
ogg_page_header input_ogg_page_header(File::In_channel& channel, const char* failure);

// Skips the page that starts at the current position.
void skip_ogg_page(File::In_channel& channel, const char* failure);

// The granule position of the last page whose header and checksum check out (see
// find_last_ogg_page).
std::uint64_t read_last_granule(File::In_channel& channel, const char* failure);

struct ogg_stream_end {
  std::int64_t size = 0;     // bytes after the header pages of the link the samples come from
  std::int64_t samples = 0;  // granule position of the last page
};

// From the start of the second page of the stream whose identification page is `id_page`:
// skips the pages of the header packets, then measures what follows and reads the last page's
// granule position. In a chained file whose last page belongs to a later link, the bytes are
// those after that link's header pages. Appends its warnings to `ws`.
ogg_stream_end read_ogg_stream_end(File::In_channel& channel, const ogg_codec& codec,
                                   const ogg_page_header& id_page, warnings& ws);

// The first "OggS" at or after the current position; the channel is left there. File::End_of_file when there is none.
std::int64_t find_ogg_capture(File::In_channel& channel);

// `analyze_from` of the Ogg readers: the record from `read_format_from` at the first "OggS", the
// tag from `input_tag` at 0, and the warning "junk before stream marker" when the stream does not
// start the file.
template <class Analysis, class Read_format_from, class Input_tag>
std::pair<Analysis, warnings> analyze_ogg_from(File::In_channel& channel,
                                               Read_format_from read_format_from,
                                               Input_tag input_tag) {
  const std::int64_t p = find_ogg_capture(channel);
  auto [info, info_warnings] = read_format_from(channel);
  channel.seek(0);
  auto [tag, tag_warnings] = input_tag(channel);
  warnings ws;
  if (p != 0) ws.push_back({0, "junk before stream marker"});
  for (auto& w : info_warnings) ws.push_back(std::move(w));
  for (auto& w : tag_warnings) ws.push_back(std::move(w));
  return {Analysis{info, std::move(tag)}, std::move(ws)};
}

}  // namespace Audio_file::Reader_util
