#include "wav.hpp"

#include <algorithm>
#include <limits>

namespace Audio_file::Wav {

using File::In_channel;

namespace {

constexpr int format_pcm = 1;
constexpr int format_float = 3;
constexpr int format_extensible = 0xFFFE;

// RIFF chunks are aligned to even offsets: an odd-sized chunk is followed by a pad byte.
std::int64_t padded(std::int64_t size) noexcept { return size + (size & 1); }

void skip(In_channel& channel, std::int64_t n) { channel.seek(channel.pos() + n); }

}  // namespace

bool input_4cc(std::string_view expected, In_channel& channel) {
  return channel.really_input_string(4) == expected;
}

std::uint32_t input_int2(In_channel& channel) {
  std::uint32_t b0 = channel.input_byte();
  std::uint32_t b1 = channel.input_byte();
  return b0 | (b1 << 8);
}

std::uint32_t input_int4(In_channel& channel) {
  std::uint32_t low = input_int2(channel);
  return low | (input_int2(channel) << 16);
}

std::int64_t read_wave_header(In_channel& channel) {
  channel.seek(0);
  if (!input_4cc("RIFF", channel)) return 0;
  std::int64_t size = input_int4(channel);
  if (!input_4cc("WAVE", channel)) return 0;
  return size - 4;
}

std::int64_t read_data(In_channel& channel) {
  for (;;) {
    bool data = input_4cc("data", channel);
    std::int64_t size = input_int4(channel);
    if (data) return size;
    skip(channel, padded(size));
  }
}

std::pair<fmt, warnings> read_format_from(In_channel& channel) {
  warnings ws;
  std::int64_t at = channel.pos();
  auto require = [&](bool condition, const char* message) {
    if (!condition) ws.push_back({at, message});
  };
  fmt f;
  std::int64_t m = read_wave_header(channel);
  require(m > 32, "invalid master chunk or size");
  bool fmt_here = input_4cc("fmt ", channel);
  require(fmt_here, "invalid data format chunk");
  std::int64_t fmt_size = input_int4(channel);
  if (!fmt_here && m > 0) {
    // Some writers put chunks ("JUNK", "bext") before "fmt ": walk to it.
    skip(channel, padded(fmt_size));
    for (;;) {
      fmt_here = input_4cc("fmt ", channel);
      fmt_size = input_int4(channel);
      if (fmt_here) break;
      skip(channel, padded(fmt_size));
    }
  }
  std::int64_t fields = channel.pos();
  require(fmt_size == 16, "invalid data format chunk size");
  int format_tag = static_cast<int>(input_int2(channel));
  require(format_tag == format_pcm || format_tag == format_float, "unknown data type");
  f.channels = static_cast<int>(input_int2(channel));
  std::int64_t rate = input_int4(channel);
  // A 32-bit rate of 2^31 or more does not fit the record: saturate rather than go negative.
  f.rate = static_cast<int>(std::min<std::int64_t>(rate, std::numeric_limits<int>::max()));
  std::int64_t byte_rate = input_int4(channel);
  std::int64_t block_align = input_int2(channel);
  f.depth = static_cast<int>(input_int2(channel));
  require(byte_rate == rate * block_align, "inconsistent byte rate");
  require(block_align == (std::int64_t{f.channels} * f.depth) / 8, "inconsistent depth");
  if (format_tag == format_extensible && fmt_size >= 40) {
    // The extension's sub-format GUID begins with the actual format tag.
    skip(channel, 8);
    format_tag = static_cast<int>(input_int2(channel));
  }
  f.float_ = format_tag != format_pcm;
  // The fmt chunk may be longer than its 16 bytes of fields (a cbSize, an extension).
  if (fmt_here && fmt_size > 16)
    channel.seek(fields + padded(fmt_size));
  else
    channel.seek(fields + 16);
  // Streamed files state 0xFFFFFFFF and cut files more than they hold: count what is there.
  const std::int64_t stated = read_data(channel);
  f.size = std::min(stated, channel.length() - channel.pos());
  return {f, std::move(ws)};
}

fmt read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format_from(channel).first; });
}

}  // namespace Audio_file::Wav
