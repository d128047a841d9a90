/*
 * Finds the Vorbis stream in an Ogg file and gathers its parameters. read_format_from walks page
 * by page from the current position until a page body opens with a type 1 Vorbis packet, parses
 * the rest of that packet, then lets Reader_util supply the size and sample count from the later
 * pages. The reads are strictly sequential, so each helper relies on the channel standing where
 * the previous one stopped.
 */
#include "ogg.hpp"

#include "reader_util.hpp"

namespace Audio_file::Ogg {

using File::In_channel;

namespace {

constexpr const char* failure = Reader_util::vorbis_codec.failure;

}  // namespace

std::uint64_t input_int_le(In_channel& channel, int n) {
  return Reader_util::input_int_le(channel, n);
}

// Consumes seven bytes whether or not they match. The -1 cannot be mistaken for a packet type,
// which is a byte from 0 to 255.
int read_packet_header(In_channel& channel) {
  const int type = channel.input_byte();
  return channel.really_input_string(6) == "vorbis" ? type : -1;
}

std::pair<identification, warnings> read_identification_header(In_channel& channel) {
  const std::int64_t pos = channel.pos();
  identification id;
  const std::uint64_t version = input_int_le(channel, 4);
  id.channels = channel.input_byte();
  id.rate = static_cast<std::int64_t>(input_int_le(channel, 4));
  id.bitrate_max = static_cast<std::int64_t>(input_int_le(channel, 4));
  id.bitrate_nominal = static_cast<std::int64_t>(input_int_le(channel, 4));
  id.bitrate_min = static_cast<std::int64_t>(input_int_le(channel, 4));
  const int block_sizes = channel.input_byte();
  const int framing = channel.input_byte();
  warnings ws;  // the last failed check first
  if ((framing & 0xFE) != 0) ws.push_back({pos, "invalid framing flag"});
  // The low half is the exponent of the short block and the high half that of the long one: 0xB8
  // gives 8 and 11, which passes, while 0x8B is reported.
  if ((block_sizes & 0x0F) > (block_sizes >> 4)) ws.push_back({pos, "invalid block sizes"});
  if (version != 0) ws.push_back({pos, "invalid vorbis version"});
  return {id, std::move(ws)};
}

void read_page(In_channel& channel) { Reader_util::skip_ogg_page(channel, failure); }

std::uint64_t read_samples(In_channel& channel) {
  return Reader_util::read_last_granule(channel, failure);
}

std::pair<identification, warnings> read_format_from(In_channel& channel) {
  for (;;) {
    const Reader_util::ogg_page_header h = Reader_util::input_ogg_page_header(channel, failure);
    if (read_packet_header(channel) == 1) {
      auto [id, ws] = read_identification_header(channel);
      // The second page must follow the 30-byte packet.
      const auto end = Reader_util::read_ogg_stream_end(channel, Reader_util::vorbis_codec, h, ws);
      id.size = end.size;
      id.samples = end.samples;
      return {id, std::move(ws)};
    }
    // Counted from the body's start, so the seven bytes already consumed do not matter.
    channel.seek(h.body + h.body_length);  // another stream's page
  }
}

identification read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format_from(channel).first; });
}

std::pair<analysis, warnings> analyze_from(In_channel& channel) {
  return Reader_util::analyze_ogg_from<analysis>(channel, read_format_from, Vorbis::input_ogg_tag);
}

std::pair<analysis, warnings> analyze(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return analyze_from(channel); });
}

}  // namespace Audio_file::Ogg
