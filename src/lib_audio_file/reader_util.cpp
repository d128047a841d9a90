#include "reader_util.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Audio_file::Reader_util {

using File::In_channel;

// [SECTION] Escaped bytes

std::string escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      default:
        if (c >= 32 && c <= 126) {
          out += static_cast<char>(c);
        } else {
          char digits[5];
          std::snprintf(digits, sizeof digits, "\\%03u", static_cast<unsigned>(c));
          out += digits;
        }
    }
  }
  return out;
}

// [SECTION] Ogg pages

namespace {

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

ogg_page_header input_ogg_page_header(In_channel& channel, const char* failure) {
  const std::int64_t page = channel.pos();
  if (channel.really_input_string(4) != "OggS") throw Failure(failure);
  channel.seek(page + 26);
  const int segments = channel.input_byte();
  if (segments == 0) throw Failure(failure);
  channel.seek(page + 26 + segments);
  const int last_lacing = channel.input_byte();
  return {page + 27 + segments, 255 * (segments - 1) + last_lacing};
}

void skip_ogg_page(In_channel& channel, const char* failure) {
  const ogg_page_header h = input_ogg_page_header(channel, failure);
  channel.seek(h.body + h.body_length);
}

std::uint64_t read_last_granule(In_channel& channel, const char* failure) {
  const auto page = find_last_page(channel);
  if (!page) throw Failure(failure);  // not even a first page: not an Ogg file
  channel.seek(*page + 6);
  return input_int_le(channel, 8);
}

ogg_stream_end read_ogg_stream_end(In_channel& channel, const char* failure, warnings& ws) {
  skip_ogg_page(channel, failure);
  const std::int64_t end = channel.pos();
  ogg_stream_end result;
  result.size = channel.length() - end;
  if (result.size < 0) {
    ws.push_back({end, "second page extends beyond the end of the file"});
    result.size = 0;
  }
  const std::uint64_t granule = read_last_granule(channel, failure);
  result.samples = checked_samples(granule, channel.pos() - 14, ws);
  return result;
}

std::int64_t find_ogg_capture(In_channel& channel) {
  std::int64_t p = channel.pos();
  for (;;) {
    channel.seek(p);
    if (channel.really_input_string(4) == "OggS") break;
    ++p;
  }
  channel.seek(p);
  return p;
}

}  // namespace Audio_file::Reader_util
