/*
 * Locates the FLAC marker in an open channel, walks the metadata block headers to STREAMINFO,
 * decodes its packed fields and counts as audio the bytes left after the last block. The channel's
 * position carries the progress from one step to the next, so the readers must run in stream
 * order. The format path drops the warnings; the analysis path keeps them and goes back to offset
 * 0 to read the Vorbis tag.
 */
#include "flac.hpp"

#include <string_view>

#include "reader_util.hpp"

namespace Audio_file::Flac {

namespace {

using File::End_of_file;
using File::In_channel;

constexpr std::string_view marker = "fLaC";
constexpr const char* failure = "Flac.read_format";

// The audio size is the file length less the metadata; a truncated file or a hostile block
// length makes that negative, which no caller can use.
void clamp_size(streaminfo& info, std::int64_t at, warnings& ws) {
  if (info.size < 0) {
    ws.push_back({at, "metadata blocks extend beyond the end of the file"});
    info.size = 0;
  }
}

}  // namespace

// Most significant byte first: 0x0A, 0xC4 gives 10 * 256 + 196 = 2756. With more than eight bytes
// the first ones would be shifted out of the result.
std::uint64_t input_int_be(In_channel& channel, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n; ++k) value = (value << 8) | channel.input_byte();
  return value;
}

void read_magic(In_channel& channel) {
  const auto found = Reader_util::find_marker(channel, channel.pos(), marker);
  if (!found) throw End_of_file();
  channel.seek(*found + 4);
}

std::pair<streaminfo, warnings> read_streaminfo_from(In_channel& channel) {
  const std::int64_t pos = channel.pos();
  streaminfo s;
  s.min_block_size = static_cast<std::int64_t>(input_int_be(channel, 2));
  s.max_block_size = static_cast<std::int64_t>(input_int_be(channel, 2));
  s.min_frame_size = static_cast<std::int64_t>(input_int_be(channel, 3));
  s.max_frame_size = static_cast<std::int64_t>(input_int_be(channel, 3));
  // These eight bytes pack 20 bits of rate, 3 of channels less one, 5 of depth less one and 36 of
  // samples, across byte borders. With w = 0x0AC4, x = 0x42 and y = 0xF0 the rate is 2756 * 16 + 4
  // = 44100, the channels 1 + 1 = 2 and the depth 0 + 15 + 1 = 16.
  const std::uint64_t w = input_int_be(channel, 2);
  const std::uint64_t x = channel.input_byte();
  const std::uint64_t y = channel.input_byte();
  const std::uint64_t z = input_int_be(channel, 4);
  s.md5 = channel.really_input_string(16);
  s.rate = static_cast<std::int64_t>(w * 16 + (x >> 4));
  s.channels = static_cast<std::int64_t>(((x >> 1) & 7) + 1);
  s.depth = static_cast<std::int64_t>((x & 1) * 16 + (y >> 4) + 1);
  s.samples = static_cast<std::int64_t>((y & 0x0F) * (std::uint64_t{1} << 32) + z);

  warnings ws;
  const auto check = [&](bool ok, const char* message) {
    if (!ok) ws.push_back({pos, message});
  };
  check(s.min_block_size >= 16, "invalid min block size");
  check(s.max_block_size >= 16, "invalid max block size");
  check(s.min_block_size <= s.max_block_size, "min block size larger than max");
  // A 0 stands for an unrecorded size, so the two are compared only when both are set.
  check(s.min_frame_size == 0 || s.max_frame_size == 0 || s.min_frame_size <= s.max_frame_size,
        "min frame size larger than max");
  check(s.rate != 0 && s.rate <= 655350, "invalid sample rate");
  return {std::move(s), std::move(ws)};
}

// Expects a block header next. The walk stops behind the last header with its body unread, so the
// body is subtracted too: length 10000, position 500 and a body of 1500 leave 8000.
std::int64_t read_size(In_channel& channel) {
  // Each block moves at least its four header bytes on, so the walk ends at the end of the file.
  const auto block = Reader_util::input_flac_block_header_until(
      channel, [](const Reader_util::flac_block_header& b) { return b.last; });
  return channel.length() - channel.pos() - block.length;
}

std::pair<streaminfo, warnings> read_format_from(In_channel& channel) {
  const auto block = Reader_util::input_flac_block_header_until(
      channel, [](const Reader_util::flac_block_header& b) { return b.type == 0 || b.last; });
  if (block.type != 0) throw Failure(failure);
  const std::int64_t p = channel.pos();
  auto [info, ws] = read_streaminfo_from(channel);
  // After a last block no header follows: read_size would take audio bytes for one.
  info.size = block.last ? channel.length() - (p + block.length) : read_size(channel);
  clamp_size(info, p, ws);
  return {std::move(info), std::move(ws)};
}

streaminfo read_format(In_channel& channel) {
  channel.seek(0);
  // Only the marker search is covered: End_of_file from a block cut short passes to the caller
  // unchanged.
  try {
    read_magic(channel);
  } catch (const End_of_file&) {
    throw Failure(failure);
  }
  return read_format_from(channel).first;
}

streaminfo read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format(channel); });
}

std::pair<analysis, warnings> analyze_from(In_channel& channel) {
  const auto found = Reader_util::find_marker(channel, channel.pos(), marker);
  if (!found) throw End_of_file();
  const std::int64_t p = *found;
  channel.seek(p + 4);
  auto [info, info_warnings] = read_format_from(channel);
  channel.seek(0);
  auto [tag, tag_warnings] = Vorbis::input_flac_tag(channel);
  warnings ws;
  if (p != 0) ws.push_back({0, "junk before stream marker"});
  for (auto& w : info_warnings) ws.push_back(std::move(w));
  for (auto& w : tag_warnings) ws.push_back(std::move(w));
  return {analysis{std::move(info), std::move(tag)}, std::move(ws)};
}

std::pair<analysis, warnings> analyze(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return analyze_from(channel); });
}

}  // namespace Audio_file::Flac
