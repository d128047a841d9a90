/*
 * Works out an MPEG audio file's duration, bit rate and frame count from its first frame and its
 * length, decoding no sound. The channel position carries state between the steps:
 * read_frame_header must leave it just past the four header bytes, because complete subtracts 4 to
 * get first_frame and read_xing_header skips onward from there. A candidate header is accepted
 * only after next_frame_agrees has looked beyond it. analyze_from takes the same path but keeps
 * the warnings and a non-finite time, and also reads the tags at both ends.
 */
#include "mp3.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Audio_file::Mp3 {

using File::In_channel;

// The first index is the numeric value of mpeg_version and the second is layer - 1, so the rows
// must keep the order of that enum. Fifteen columns are enough because decode_frame_header rejects
// index 15 before the lookup.
const int bitrates[3][3][15] = {
    // MPEG-1: Layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2: Layer I, then the table that Layers II and III share
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // MPEG-2.5 uses the MPEG-2 tables
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

const int sample_rates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

int samples_per_frame(const header& h) noexcept {
  if (h.layer == 1) return 384;
  if (h.layer == 2) return 1152;
  return h.version == mpeg_version::Mpeg_1 ? 1152 : 576;
}

// Bytes between the frame header and the place where a Xing tag sits; read_xing_header skips
// exactly this many.
int side_info_size(const header& h) noexcept {
  bool mono = h.mode.kind == channel_mode::Single_channel;
  if (h.version == mpeg_version::Mpeg_1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

namespace {

// The integer part of a finite value, clamped to the range of the result; 0 when not finite.
std::int64_t to_int(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  // The limit lies just below 2^63 (about 9.223e18), so the cast below never meets a value out of
  // range, which would be undefined behaviour.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Steps 3 to 7 of read_format_from, after the frame header; `replace` clears non-finite times.
header complete(In_channel& channel, header h, bool replace) {
  h.first_frame = channel.pos() - 4;
  h.size = channel.length();
  auto xing = read_xing_header(channel, h);
  double spf = samples_per_frame(h);
  if (xing) {
    auto [frames, bytes] = *xing;
    h.time = static_cast<double>(frames) * spf / h.rate;
    // Bytes times 8 over 1000 gives kilobits: 1000 frames of 1152 samples at 44100 Hz last 26.12
    // s, and 417959 bytes then give 128. With zero frames the division yields an infinity or a
    // NaN, which to_int turns into 0.
    h.bitrate = to_int(static_cast<double>(bytes) * 0.008 / h.time + 0.5);
    if (replace) h.time = check(h.time);
    h.vbr = true;
    h.frames = frames;
  } else {
    // read_xing_header has moved the channel past the side information and 8 more bytes, so the
    // estimate counts from there to the end of the file, a trailing tag included.
    std::int64_t remaining = h.size - channel.pos();
    // A free-format bitrate of 0 makes this infinite or NaN, and frames then becomes 0. Otherwise
    // 4800000 bytes at 192 kbit/s give 200 s, which at 44100 Hz and 1152 samples is 7656.25
    // frames, rounded to 7656.
    h.time = static_cast<double>(remaining) * 0.008 / static_cast<double>(h.bitrate);
    h.frames = to_int(h.time * h.rate / spf + 0.5);
    if (replace) h.time = check(h.time);
    h.vbr = false;
  }
  return h;
}

// The bytes of the frame that the header word begins; 0 for the free format, whose length only
// the next header shows.
std::int64_t frame_length(const header& h, std::uint32_t word) noexcept {
  const std::int64_t padding = (word >> 9) & 1;
  const std::int64_t bits_per_second = h.bitrate * 1000;
  if (h.layer == 1) return (12 * bits_per_second / h.rate + padding) * 4;
  // For MPEG-1 Layer III at 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 truncates to 417 bytes,
  // or 418 with padding.
  return samples_per_frame(h) / 8 * bits_per_second / h.rate + padding;
}

// The bit rate is left out of the comparison because it may change from frame to frame within one
// stream.
bool same_stream(const header& a, const std::optional<header>& b) noexcept {
  return b && b->version == a.version && b->layer == a.layer && b->rate == a.rate;
}

// Sync bits occur by chance in any data (a FLAC or WAV file named ".mp3"): a header counts only
// when the next frame's header agrees with it, or when the file (or a trailing ID3v1 tag) begins
// where the frame ends. A free-format frame's end is the next header of the same stream within
// the longest such frame (640 kbit/s). The channel is left anywhere.
bool next_frame_agrees(In_channel& channel, const header& h, std::uint32_t word,
                       std::int64_t at) {
  const std::int64_t length = channel.length();
  auto header_at = [&](std::int64_t pos) {
    channel.seek(pos);
    auto [top, next] = input_int(channel);
    return decode_frame_header(top, next);
  };
  if (h.bitrate == 0) {
    const std::int64_t longest = samples_per_frame(h) / 8 * 640000 / h.rate + 1;
    const std::int64_t end = std::min(length, at + 4 + longest + 4);
    if (end <= at + 4) return false;
    channel.seek(at + 4);
    const std::string bytes = channel.really_input_string(static_cast<std::size_t>(end - at - 4));
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      next = (next << 8) | static_cast<unsigned char>(bytes[i]);
      if (i < 3) continue;
      auto n = decode_frame_header((next & 0x80000000u) != 0, next);
      if (same_stream(h, n) && n->bitrate == 0) return true;
    }
    return false;
  }
  const std::int64_t end = at + frame_length(h, word);
  // Zero to three bytes after the frame leave no room for another header, so the frame counts as
  // the last one.
  if (end <= length && length < end + 4) return true;
  // Refuses a frame that runs past the end of the file, which also guarantees header_at four bytes
  // to read.
  if (end + 4 > length) return false;
  if (same_stream(h, header_at(end))) return true;
  if (end + 128 != length) return false;
  channel.seek(end);
  return channel.really_input_string(3) == "TAG";
}

}  // namespace

bool is_id3_header(std::string_view b) noexcept {
  if (b.size() < 10 || b.substr(0, 3) != "ID3") return false;
  // Without the unsigned cast a byte of 0xFF could become negative and pass the tests against 0xFF
  // and 0x80.
  auto u = [&](int i) { return static_cast<unsigned char>(b[static_cast<std::size_t>(i)]); };
  return u(3) < 0xFF && u(4) < 0xFF && u(6) < 0x80 && u(7) < 0x80 && u(8) < 0x80 &&
         u(9) < 0x80;
}

std::int64_t read_id3_header_size(In_channel& channel) {
  channel.seek(0);
  std::string b = channel.really_input_string(10);
  if (!is_id3_header(b)) return 0;
  auto u = [&](int i) { return static_cast<std::int64_t>(static_cast<unsigned char>(b[i])); };
  // Each size byte carries 7 bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so the result is 267, or
  // 277 when flag 0x10 announces a footer.
  std::int64_t size = (u(6) << 21) + (u(7) << 14) + (u(8) << 7) + u(9);
  return size + 10 + ((u(5) & 0x10) ? 10 : 0);
}

std::pair<bool, std::uint32_t> input_int(In_channel& channel) {
  unsigned char b[4];
  channel.really_input(reinterpret_cast<char*>(b), 4);
  std::uint32_t word = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                       (std::uint32_t{b[2]} << 8) | b[3];
  return {b[0] >= 0x80, word};
}

std::optional<header> decode_frame_header(bool top, std::uint32_t h) noexcept {
  // Extracts count bits, the highest being bit number high: bits(20, 2) shifts right by 19 and
  // masks with 3. The word 0xFFFB9064 decodes as MPEG-1, Layer III, bit-rate index 9 (128 kbit/s),
  // 44100 Hz, joint stereo with ms_stereo set.
  auto bits = [&](int high, int count) { return (h >> (high - count + 1)) & ((1u << count) - 1); };
  if (!top || bits(30, 10) != 0x3FF) return std::nullopt;
  header r;
  switch (bits(20, 2)) {
    case 3: r.version = mpeg_version::Mpeg_1; break;
    case 2: r.version = mpeg_version::Mpeg_2; break;
    case 0: r.version = mpeg_version::Mpeg_2_5; break;
    default: return std::nullopt;
  }
  unsigned layer_bits = bits(18, 2);
  if (layer_bits == 0) return std::nullopt;
  r.layer = 4 - static_cast<int>(layer_bits);
  unsigned bitrate_index = bits(15, 4);
  if (bitrate_index == 15) return std::nullopt;
  unsigned rate_index = bits(11, 2);
  if (rate_index == 3) return std::nullopt;
  auto v = static_cast<int>(r.version);
  r.bitrate = bitrates[v][r.layer - 1][bitrate_index];
  r.rate = sample_rates[v][rate_index];
  switch (bits(7, 2)) {
    case 0: r.mode.kind = channel_mode::Stereo; break;
    case 1:
      r.mode.kind = channel_mode::Joint_stereo;
      r.mode.ms_stereo = bits(5, 1) != 0;
      r.mode.intensity_stereo = bits(4, 1) != 0;
      break;
    case 2: r.mode.kind = channel_mode::Dual_channel; break;
    default: r.mode.kind = channel_mode::Single_channel; break;
  }
  switch (bits(1, 2)) {
    case 1: r.emphasis = emphasis_mode::Emphasis_50_15; break;
    case 2: r.emphasis = emphasis_mode::Emphasis_reserved; break;
    case 3: r.emphasis = emphasis_mode::Emphasis_ccitt_j17; break;
    default: break;
  }
  r.protection_bit = bits(16, 1) != 0;
  r.private_bit = bits(8, 1) != 0;
  r.copy_protected = bits(3, 1) != 0;
  r.first_generation = bits(2, 1) != 0;
  return r;
}

std::pair<header, warnings> read_frame_header(In_channel& channel) {
  std::int64_t start = channel.pos();
  // A sliding 4-byte window over the buffered channel: the same candidates as seeking to every
  // offset, without a seek per byte of junk.
  std::uint32_t word = 0;
  // Bytes seen since start. This count and word both outlive a chunk, so a header split across two
  // reads is still found.
  std::int64_t have = 0;
  char chunk[4096];
  for (;;) {
    std::size_t got = channel.input(chunk, sizeof chunk);
    if (got == 0) throw File::End_of_file();
    // Where the channel stands after this read. next_frame_agrees moves it, so a rejected
    // candidate must seek back here before the scan can read its next chunk.
    const std::int64_t chunk_end = start + have + static_cast<std::int64_t>(got);
    for (std::size_t i = 0; i < got; ++i) {
      word = (word << 8) | static_cast<unsigned char>(chunk[i]);
      if (++have < 4) continue;
      auto h = decode_frame_header((word & 0x80000000u) != 0, word);
      if (!h) continue;
      std::int64_t k = have - 4;
      if (!next_frame_agrees(channel, *h, word, start + k)) {
        channel.seek(chunk_end);
        continue;
      }
      channel.seek(start + have);
      warnings ws;
      if (k > 0) {
        char message[80];
        std::snprintf(message, sizeof message, "0x%llx (%lld) bytes of junk at start",
                      static_cast<unsigned long long>(k), static_cast<long long>(k));
        ws.push_back({start, message});
      }
      return {*h, std::move(ws)};
    }
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> read_xing_header(In_channel& channel,
                                                                      const header& h) {
  channel.seek(channel.pos() + side_info_size(h));
  std::string tag = channel.really_input_string(4);
  auto [top, flags] = input_int(channel);
  (void)top;
  // Both counts are required: bit 0 flags the frame count and bit 1 the byte count, stored in that
  // order.
  if (tag != "Xing" || (flags & 3) != 3) return std::nullopt;
  std::int64_t frames = input_int(channel).second;
  std::int64_t bytes = input_int(channel).second;
  return std::pair{frames, bytes};
}

double check(double value) noexcept { return std::isfinite(value) ? value : 0.0; }

header read_format_from(In_channel& channel) {
  // The size reader leaves the channel after the ten bytes it examined, so this seek is needed
  // even when the size is 0.
  channel.seek(read_id3_header_size(channel));
  header h = read_frame_header(channel).first;
  return complete(channel, h, true);
}

header read_format(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return read_format_from(channel); });
}

std::pair<analysis, warnings> analyze_from(In_channel& channel) {
  warnings ws;
  analysis a;
  std::int64_t n = read_id3_header_size(channel);
  channel.seek(0);
  if (n > 0) a.id3v2 = Mp3::seq("id3v2 tag", ws, Id3v2::input_tag(channel));
  channel.seek(n);
  header h = Mp3::seq("first frame", ws, read_frame_header(channel));
  a.header = complete(channel, h, false);
  // A file shorter than a tag cannot hold one; seeking before its start would fail.
  std::int64_t length = channel.length();
  if (length >= 128) {
    channel.seek(length - 128);
    a.id3v1 = Mp3::seq("id3v1 tag", ws, Id3v1::input_tag(channel));
  }
  return {std::move(a), std::move(ws)};
}

std::pair<analysis, warnings> analyze(const std::string& path) {
  return File::with_open_in(File::Mode::Bin, path,
                            [](In_channel& channel) { return analyze_from(channel); });
}

}  // namespace Audio_file::Mp3
