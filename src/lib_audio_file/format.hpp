// The stream summary of an audio file (codec, channels, depth, rates, duration, size), read by
// the stream reader that the file's extension picks. Called by the library scanners, the
// metadata updater and the audio engine; keeps no state, any thread may call it at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flac.hpp"
#include "mp3.hpp"
#include "ogg.hpp"
#include "opus.hpp"
#include "wav.hpp"

namespace Audio_file::Format {

struct format {
  std::string codec;  // "FLAC", "OPUS", "MP3", "OGG", "WAV"; empty without stream information
  int channels = 0;
  int depth = 0;  // stored sample width (FLAC, WAV); average coded bits per sample and channel
  int rate = 0;   // hertz; for Opus the input rate recorded in the header
  double bitrate = 0.0;  // bits per second
  double time = 0.0;     // seconds
  std::int64_t size = 0;  // bytes: the whole file for MP3, the audio data for the others
  bool operator==(const format&) const = default;
};

// The summary of a file without stream information.
inline const format unknown{};

// ".mp3", ".flac", ".wav", ".ogg", ".opus", ".mod": files that count as audio (".mod" plays
// but is not analysed).
bool is_known_ext(std::string_view path);

// 0.0 for a NaN or an infinity, else the value.
double check(double value) noexcept;

// Reads the file's stream summary, chosen by the extension in lower case; any other extension
// gives `unknown` without opening the file. Errors of the readers pass through (end of file,
// the readers' format failures, the system error of opening).
format read(const std::string& path);
// The same over a channel open on the path's file, read from its start; the channel may be read
// again afterwards (one open for the format and the tags).
format read_from(File::In_channel& channel, const std::string& path);

// The summary of each reader's record, as `read` builds it. A division by zero in an integer
// formula gives 0; a time or bit rate that is not finite gives 0.0.
format of_flac(const Flac::streaminfo& info);
format of_opus(const Opus::identification& info);
format of_mp3(const Mp3::header& info);
format of_ogg(const Ogg::identification& info);
format of_wav(const Wav::fmt& info);

}  // namespace Audio_file::Format
