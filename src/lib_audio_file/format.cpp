/*
 * Turns the header records of five codecs into one common summary. The path's extension selects a
 * reader, the reader parses the channel from offset 0, and the matching conversion derives
 * duration, bit rate and depth from the record. Headers can hold zeros, so quotients with a
 * divisor from the record go through `divide` for integers and through a finiteness check for
 * doubles, which turn an impossible result into 0. Exceptions of the readers are not caught here.
 */
#include "format.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "file.hpp"

namespace Audio_file::Format {

namespace {

// Integer division truncating toward zero; 0 for a zero divisor (and for the one quotient that
// does not fit).
std::int64_t divide(std::int64_t a, std::int64_t b) noexcept {
  if (b == 0) return 0;
  if (b == -1 && a == std::numeric_limits<std::int64_t>::min()) return 0;
  return a / b;
}

// Stream fields are small counts read from headers; saturate rather than wrap on absurd ones.
int to_int(std::int64_t n) noexcept {
  if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(n);
}

// Converting a double outside the integer's range is undefined behaviour, so the limits sit just
// below 2^63, about 9.22e18.
std::int64_t floor_to_int(double x) noexcept {
  // x is finite here; keep it inside the range of the integer.
  if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::floor(x));
}

}  // namespace

bool is_known_ext(std::string_view path) {
  std::string ext = File::lower_extension(path);
  for (std::string_view known : {".mp3", ".flac", ".wav", ".ogg", ".opus", ".mod"})
    if (ext == known) return true;
  return false;
}

double check(double value) noexcept { return std::isfinite(value) ? value : 0.0; }

// A zero rate makes the time infinite or NaN, and unrecorded samples make it 0; in each case the
// bit rate is 0. For 441000 samples at 44100 Hz the time is 10 s, and 1000000 bytes give 800000
// bits per second.
format of_flac(const Flac::streaminfo& info) {
  double time = static_cast<double>(info.samples) / static_cast<double>(info.rate);
  double bitrate = time == 0.0 || !std::isfinite(time)
                       ? 0.0
                       : check(static_cast<double>(8 * info.size) / time);
  return format{"FLAC",      to_int(info.channels), to_int(info.depth), to_int(info.rate),
                bitrate,     check(time),           info.size};
}

// Samples count at 48000 per second whatever `info.rate` says, and 384000 is 8 bits times 48000.
// So 160000 bytes over 480000 samples (10 s) give 128000 bits per second; at rate 48000 with two
// channels the depth is 128000 / 48000 = 2, then 2 / 2 = 1.
format of_opus(const Opus::identification& info) {
  double bitrate =
      check(static_cast<double>(384000 * info.size) / static_cast<double>(info.samples));
  std::int64_t depth = divide(divide(floor_to_int(bitrate), info.rate), info.channels);
  return format{"OPUS",
                to_int(info.channels),
                to_int(depth),
                to_int(info.rate),
                bitrate,
                static_cast<double>(info.samples) / 48000.0,
                info.size};
}

format of_mp3(const Mp3::header& info) {
  std::int64_t channels = info.mode.kind == Mp3::channel_mode::Single_channel ? 1 : 2;
  // The record holds kilobits: 128 becomes 128000 bits per second.
  std::int64_t bits = 1000 * info.bitrate;
  return format{"MP3",
                to_int(channels),
                to_int(divide(divide(bits, info.rate), channels)),
                info.rate,
                static_cast<double>(bits),
                info.time,
                info.size};
}

format of_ogg(const Ogg::identification& info) {
  return format{"OGG",
                to_int(info.channels),
                to_int(divide(divide(info.bitrate_nominal, info.rate), info.channels)),
                to_int(info.rate),
                static_cast<double>(info.bitrate_nominal),
                check(static_cast<double>(info.samples) / static_cast<double>(info.rate)),
                info.size};
}

format of_wav(const Wav::fmt& info) {
  std::int64_t rate = info.rate, channels = info.channels, depth = info.depth;
  // Each step truncates, so the time is in whole seconds: 1000000 bytes, 2 channels, 16 bits at
  // 44100 Hz go 500000, 250000, 5. A depth below 8 makes the inner quotient 0, and with it the
  // time.
  std::int64_t seconds = divide(divide(divide(info.size, channels), divide(depth, 8)), rate);
  return format{"WAV",
                info.channels,
                info.depth,
                info.rate,
                static_cast<double>(rate * depth * channels),
                static_cast<double>(seconds),
                info.size};
}

namespace {

enum class reader { Flac, Opus, Mp3, Ogg, Wav, None };

reader reader_of(std::string_view path) {
  const std::string ext = File::lower_extension(path);
  if (ext == ".flac") return reader::Flac;
  if (ext == ".opus") return reader::Opus;
  if (ext == ".mp3") return reader::Mp3;
  if (ext == ".ogg") return reader::Ogg;
  if (ext == ".wav") return reader::Wav;
  return reader::None;
}

format read_with(reader r, File::In_channel& channel) {
  // The caller may have moved the channel already, for example to read tags.
  channel.seek(0);
  switch (r) {
    case reader::Flac: return of_flac(Flac::read_format(channel));
    case reader::Opus: return of_opus(Opus::read_format_from(channel).first);
    case reader::Mp3: return of_mp3(Mp3::read_format_from(channel));
    case reader::Ogg: return of_ogg(Ogg::read_format_from(channel).first);
    case reader::Wav: return of_wav(Wav::read_format_from(channel).first);
    case reader::None: break;
  }
  return unknown;
}

}  // namespace

format read(const std::string& path) {
  const reader r = reader_of(path);
  // Decided before opening, so a missing file with another extension gives `unknown`, not an
  // error.
  if (r == reader::None) return unknown;
  return File::with_open_in(File::Mode::Bin, path,
                            [r](File::In_channel& channel) { return read_with(r, channel); });
}

format read_from(File::In_channel& channel, const std::string& path) {
  return read_with(reader_of(path), channel);
}

}  // namespace Audio_file::Format
