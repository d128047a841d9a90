// Reader of ID3v2 tags (versions 2.3 and 2.4; older and newer versions read with the 2.3
// layouts) for tag loading and the MP3 diagnosis. Lenient: every deviation it checks becomes a
// warning; only the end of the input and a few malformed bodies are errors. Text frames come
// back as UTF-8 texts, "APIC" split into its fields, every other frame as its raw body.
// No state: any thread may read its own channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file.hpp"
#include "warning.hpp"

namespace Audio_file::Id3v2 {

// The flags byte of the tag header (and footer).
struct flags {
  bool unsync = false;        // 0x80
  bool extended = false;      // 0x40
  bool experimental = false;  // 0x20
  bool footer = false;        // 0x10
  bool operator==(const flags&) const = default;
};

// The tag header, also used for the footer.
struct header {
  std::int64_t pos = 0;  // the "ID3" (or "3DI") bytes
  int version = 0;       // 3 for ID3v2.3, 4 for ID3v2.4
  int revision = 0;
  Id3v2::flags flags;
  std::int64_t size = 0;  // bytes after the 10-byte header, extended header in, footer out
};

// The restrictions byte of a version 4 extended header. Each size class is 0 when the byte
// sets none; the encoding restrictions are single classes, so they are flags.
struct restrictions {
  int tag_size = 0;             // 0..3: 128 frames/1 MB, 64/128 KB, 32/40 KB, 32/4 KB
  bool text_encoding = false;   // texts only in ISO-8859-1 or UTF-8
  int text_size = 0;            // 0 none; 1..3: at most 1024, 128, 30 characters
  bool image_encoding = false;  // images only PNG or JPEG
  int image_size = 0;           // 0 none; 1 at most 256x256, 2 at most 64x64, 3 exactly 64x64
};

struct extended_header {
  std::int64_t pos = 0;  // its size field
  std::int64_t size = 0;  // as stored; not used to find the frames
  bool update = false;
  std::optional<std::int32_t> crc;
  std::optional<Id3v2::restrictions> restrictions;
};

struct status_flags {
  bool tag_alter = false;
  bool file_alter = false;
  bool read_only = false;
};

struct format_flags {
  bool grouping = false;
  bool compression = false;
  bool encryption = false;
  bool unsync = false;       // version 4 only
  bool data_length = false;  // version 4 only
};

// An "APIC" body; the description stays undecoded.
struct apic {
  int picture_type = 0;
  std::string mime;
  std::string description;
  std::string data;
};

struct frame {
  std::int64_t pos = 0;  // the four identifier bytes
  std::string id;
  std::int64_t size = 0;  // body length used for reading
  status_flags status;
  format_flags format;
  std::optional<int> group;
  std::optional<std::int64_t> data_length;
  // Text frames: the decoded values; "APIC": empty; any other frame: the raw body.
  std::vector<std::string> texts;
  std::optional<apic> picture;
};

struct tag {
  Id3v2::header header;
  std::optional<extended_header> extended;
  std::vector<frame> frames;
  std::int64_t padding = 0;  // 0 when the tag has a footer
};

// The tag at the channel's position, or none (channel put back) when none starts there.
// Afterwards the channel stands after the footer or the padding. Raises File::End_of_file when
// the input ends inside the tag, std::invalid_argument for a negative body length read directly
// or an "APIC" body without its terminators.
std::pair<std::optional<tag>, warnings> input_tag(File::In_channel& channel);

// ---------------------------------------------------------------------------------------------
// Building blocks of input_tag

std::string quote(std::string_view text);
void require(bool condition, std::string_view message, std::int64_t pos, warnings& into);
using Audio_file::seq;

std::uint8_t input_unsync_byte(File::In_channel& channel, const header& h);
std::int64_t input_int(File::In_channel& channel, const header& h, int n);
std::int32_t input_int32(File::In_channel& channel, const header& h, int n);
std::pair<std::int64_t, warnings> input_syncsafe_int(File::In_channel& channel, int n);
std::pair<std::int32_t, warnings> input_syncsafe_int32(File::In_channel& channel);
std::string input_blob(File::In_channel& channel, const header& h, std::int64_t n);
std::pair<flags, warnings> input_flags(File::In_channel& channel, int version);
std::pair<header, warnings> input_header(File::In_channel& channel);
restrictions input_restrictions(File::In_channel& channel);
std::pair<std::optional<extended_header>, warnings> input_extended_header_v4(
    File::In_channel& channel, const header& h);
std::pair<std::optional<extended_header>, warnings> input_extended_header_v3(
    File::In_channel& channel, const header& h);
std::pair<std::optional<extended_header>, warnings> input_extended_header(
    File::In_channel& channel, const header& h);
bool is_id_letter(std::uint8_t byte) noexcept;
std::pair<status_flags, warnings> input_status_flags_v4(File::In_channel& channel);
std::pair<status_flags, warnings> input_status_flags_v3(File::In_channel& channel);
std::pair<status_flags, warnings> input_status_flags(File::In_channel& channel, const header& h);
std::pair<format_flags, warnings> input_format_flags_v4(File::In_channel& channel);
std::pair<format_flags, warnings> input_format_flags_v3(File::In_channel& channel);
std::pair<format_flags, warnings> input_format_flags(File::In_channel& channel, const header& h);
void encode_utf8(std::uint32_t code_point, std::string& out);
std::pair<std::vector<std::string>, warnings> input_iso(File::In_channel& channel,
                                                        const header& h, std::int64_t n);
std::pair<std::vector<std::string>, warnings> input_utf8(File::In_channel& channel,
                                                         std::int64_t n);
std::pair<std::vector<std::string>, warnings> input_utf16(File::In_channel& channel,
                                                          const header& h, std::int64_t n,
                                                          bool big_endian);
std::pair<std::vector<std::string>, warnings> input_text(File::In_channel& channel,
                                                         const header& h, std::int64_t n);
std::pair<apic, warnings> input_pic(File::In_channel& channel, const header& h, std::int64_t n);
std::pair<frame, warnings> input_frame(File::In_channel& channel, std::int64_t limit,
                                       const header& h);
std::pair<std::vector<frame>, warnings> input_frames(File::In_channel& channel,
                                                     std::int64_t limit, const header& h);
std::pair<tag, warnings> input_tag_body(File::In_channel& channel);

}  // namespace Audio_file::Id3v2
