/*
 * Reads the parameters of an Ogg Opus file from its first page and the stream's end.
 * read_format_from parses the identification header, moves to the end of that page, and only then
 * asks Reader_util for the size and last granule position. Header faults are collected as
 * warnings, while a missing page raises an exception.
 */
#include "opus.hpp"

#include "reader_util.hpp"

namespace Audio_file::Opus {

using File::In_channel;

namespace {

constexpr const char* failure = Reader_util::opus_codec.failure;

}  // namespace

std::uint64_t input_int_le(In_channel& channel, int n) {
  return Reader_util::input_int_le(channel, n);
}

// Expects the channel at the first byte of the page body and consumes 18 bytes. A wrong signature
// or version does not stop the parse: the fields are still filled from whatever bytes stand there,
// so callers that drop the warnings cannot tell.
std::pair<identification, warnings> read_identification_header(In_channel& channel) {
  const std::int64_t pos = channel.pos();
  identification id;
  const std::string magic = channel.really_input_string(8);
  const int version = channel.input_byte();
  id.channels = channel.input_byte();
  id.pre_skip = static_cast<std::int64_t>(input_int_le(channel, 2));
  id.rate = static_cast<std::int64_t>(input_int_le(channel, 4));
  // The gain is a signed Q7.8 number of decibels: -1 dB is stored as 0xFF00, not 255 dB.
  id.gain = static_cast<std::int16_t>(input_int_le(channel, 2)) / 256.0;
  warnings ws;  // the last failed check first
  if (version != 1) ws.push_back({pos, "invalid opus version"});
  if (magic != "OpusHead") ws.push_back({pos, "invalid magic signature"});
  return {id, std::move(ws)};
}

void read_page(In_channel& channel) { Reader_util::skip_ogg_page(channel, failure); }

std::uint64_t read_samples(In_channel& channel) {
  return Reader_util::read_last_granule(channel, failure);
}

std::pair<identification, warnings> read_format_from(In_channel& channel) {
  // The first page is taken as holding the identification header; no search.
  const Reader_util::ogg_page_header h = Reader_util::input_ogg_page_header(channel, failure);
  auto [id, ws] = read_identification_header(channel);
  // The identification header may be longer than the 18 bytes parsed, so the channel goes to the
  // page's end by its declared length.
  channel.seek(h.body + h.body_length);
  const auto end = Reader_util::read_ogg_stream_end(channel, Reader_util::opus_codec, h, ws);
  id.size = end.size;
  id.samples = end.samples;
  return {id, std::move(ws)};
}

identification read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format_from(channel).first; });
}

std::pair<analysis, warnings> analyze_from(In_channel& channel) {
  return Reader_util::analyze_ogg_from<analysis>(channel, read_format_from, Vorbis::input_opus_tag);
}

std::pair<analysis, warnings> analyze(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return analyze_from(channel); });
}

}  // namespace Audio_file::Opus
