#include "opus.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace Audio_file::Opus {

namespace {

using File::In_channel;

constexpr const char* failure = "Opus.read_format";

struct page_header {
  std::int64_t body = 0;         // where the body begins
  std::int64_t body_length = 0;  // 255 x (segments - 1) + the last lacing value
};

// "OggS" and the segment count at the current position; the module's failure when either is
// wrong. The body length is exact for a page that holds a single packet.
page_header input_page_header(In_channel& channel) {
  const std::int64_t page = channel.pos();
  if (channel.really_input_string(4) != "OggS") throw Failure(failure);
  channel.seek(page + 26);
  const int segments = channel.input_byte();
  if (segments == 0) throw Failure(failure);
  channel.seek(page + 26 + segments);
  const int last_lacing = channel.input_byte();
  return {page + 27 + segments, 255 * (segments - 1) + last_lacing};
}

// The start of the last "OggS" in the file, searched backwards in blocks: a byte-by-byte walk
// back would refill the channel's buffer at every step.
std::optional<std::int64_t> find_last_page(In_channel& channel) {
  constexpr std::int64_t block = 1 << 16;
  constexpr std::string_view capture = "OggS";
  const std::int64_t length = channel.length();
  std::int64_t end = length;  // the search covers starts below `end`
  std::string bytes;
  while (end > 0) {
    const std::int64_t start = std::max<std::int64_t>(0, end - block);
    // Three more bytes so that a capture pattern across the block border is seen.
    const std::int64_t stop = std::min(length, end + 3);
    channel.seek(start);
    bytes = channel.really_input_string(static_cast<std::size_t>(stop - start));
    const auto found = bytes.rfind(capture);
    if (found != std::string::npos) return start + static_cast<std::int64_t>(found);
    end = start;
  }
  return std::nullopt;
}

// The granule position as an unsigned number (all ones means "no packet ends here"); a value
// that does not fit the record's signed field is clamped to 0 with a warning.
std::int64_t checked_samples(std::uint64_t granule, std::int64_t page, warnings& ws) {
  if (granule > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ws.push_back({page, "invalid granule position"});
    return 0;
  }
  return static_cast<std::int64_t>(granule);
}

}  // namespace

std::uint64_t input_int_le(In_channel& channel, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n; ++k) value |= std::uint64_t{channel.input_byte()} << (8 * k);
  return value;
}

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

void read_page(In_channel& channel) {
  const page_header h = input_page_header(channel);
  channel.seek(h.body + h.body_length);
}

std::uint64_t read_samples(In_channel& channel) {
  const auto page = find_last_page(channel);
  if (!page) throw Failure(failure);  // not even a first page: not an Ogg file
  channel.seek(*page + 6);
  return input_int_le(channel, 8);
}

std::pair<identification, warnings> read_format_from(In_channel& channel) {
  // The first page is taken as holding the identification header; no search.
  const page_header h = input_page_header(channel);
  auto [id, ws] = read_identification_header(channel);
  channel.seek(h.body + h.body_length);
  read_page(channel);
  const std::int64_t end = channel.pos();
  id.size = channel.length() - end;
  if (id.size < 0) {
    ws.push_back({end, "second page extends beyond the end of the file"});
    id.size = 0;
  }
  const std::uint64_t granule = read_samples(channel);
  id.samples = checked_samples(granule, channel.pos() - 14, ws);
  return {id, std::move(ws)};
}

identification read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format_from(channel).first; });
}

std::pair<analysis, warnings> analyze_from(In_channel& channel) {
  std::int64_t p = channel.pos();
  for (;;) {
    channel.seek(p);
    if (channel.really_input_string(4) == "OggS") break;
    ++p;
  }
  channel.seek(p);
  auto [info, info_warnings] = read_format_from(channel);
  channel.seek(0);
  auto [tag, tag_warnings] = Vorbis::input_opus_tag(channel);
  warnings ws;
  if (p != 0) ws.push_back({0, "junk before stream marker"});
  for (auto& w : info_warnings) ws.push_back(std::move(w));
  for (auto& w : tag_warnings) ws.push_back(std::move(w));
  return {analysis{info, std::move(tag)}, std::move(ws)};
}

std::pair<analysis, warnings> analyze(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return analyze_from(channel); });
}

}  // namespace Audio_file::Opus
