#include "id3v2.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "picture_switch.hpp"
#include "reader_util.hpp"
#include "unicode.hpp"

namespace Audio_file::Id3v2 {

using File::In_channel;

namespace {

using texts_result = std::pair<std::vector<std::string>, warnings>;

// Exactly n bytes read directly. A negative n is a caller's miscount of a malformed frame.
std::string input_direct(In_channel& channel, std::int64_t n) {
  if (n < 0) throw std::invalid_argument("Id3v2: negative length");
  return channel.really_input_string(static_cast<std::size_t>(n));
}

header with_unsync(header h) {
  h.flags.unsync = true;
  return h;
}

// Splits at every zero byte: a terminating zero gives an empty last text. The first text keeps
// the bytes of `text` itself: a frame mostly holds one text and its terminator.
std::vector<std::string> split_at_zeros(std::string text) {
  std::vector<std::string> result;
  const std::size_t first_zero = text.find('\0');
  if (first_zero == std::string::npos) {
    result.push_back(std::move(text));
    return result;
  }
  result.reserve(2);
  result.emplace_back();  // the first text, taken from `text` once the others are copied out
  for (std::size_t start = first_zero + 1;;) {
    const std::size_t zero = text.find('\0', start);
    if (zero == std::string::npos) {
      result.push_back(text.substr(start));
      break;
    }
    result.push_back(text.substr(start, zero - start));
    start = zero + 1;
  }
  text.resize(first_zero);
  result.front() = std::move(text);
  return result;
}

}  // namespace

std::string quote(std::string_view text) { return '"' + Reader_util::escape(text) + '"'; }

// The message is made into a text only when the check fails: most checks pass, on every frame.
void require(bool condition, std::string_view message, std::int64_t pos, warnings& into) {
  if (!condition) into.push_back({pos, std::string(message)});
}

std::uint8_t input_unsync_byte(In_channel& channel, const header& h) {
  std::uint8_t b = channel.input_byte();
  if (b == 0xFF && h.flags.unsync) {
    std::int64_t next = channel.pos();
    if (next < channel.length()) {
      if (channel.input_byte() != 0x00) channel.seek(next);
    }
  }
  return b;
}

std::int64_t input_int(In_channel& channel, const header& h, int n) {
  std::int64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | input_unsync_byte(channel, h);
  return value;
}

std::int32_t input_int32(In_channel& channel, const header& h, int n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(input_int(channel, h, n)));
}

std::pair<std::int64_t, warnings> input_syncsafe_int(In_channel& channel, int n) {
  warnings ws;
  std::int64_t value = 0;
  for (int i = 0; i < n; ++i) {
    std::int64_t at = channel.pos();
    std::uint8_t b = channel.input_byte();
    require((b & 0x80) == 0, "invalid byte", at, ws);
    value = (value << 7) | b;
  }
  return {value, std::move(ws)};
}

std::pair<std::int32_t, warnings> input_syncsafe_int32(In_channel& channel) {
  auto [value, ws] = input_syncsafe_int(channel, 5);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), std::move(ws)};
}

std::string input_blob(In_channel& channel, const header& h, std::int64_t n) {
  if (!h.flags.unsync) return input_direct(channel, n);
  if (n <= 0) return {};
  // As n calls of input_unsync_byte, read in blocks: an FF takes the 00 after it along.
  std::string out;
  std::int64_t at = channel.pos();
  const std::int64_t length = channel.length();
  out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(length - at, 0, n)));
  bool after_ff = false;
  std::array<char, 4096> block;
  while (static_cast<std::int64_t>(out.size()) < n) {
    const std::size_t got = channel.input(block.data(), block.size());
    if (got == 0) throw File::End_of_file();
    std::size_t i = 0;
    for (; i < got && static_cast<std::int64_t>(out.size()) < n; ++i) {
      const char c = block[i];
      if (after_ff) {
        after_ff = false;
        if (c == '\0') continue;
      }
      out += c;
      after_ff = static_cast<unsigned char>(c) == 0xFF;
    }
    at += static_cast<std::int64_t>(i);
    if (i < got) channel.seek(at);
  }
  if (after_ff && at < length && channel.input_byte() != 0x00) channel.seek(at);
  return out;
}

std::pair<flags, warnings> input_flags(In_channel& channel, int version) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::uint8_t b = channel.input_byte();
  flags f{(b & 0x80) != 0, (b & 0x40) != 0, (b & 0x20) != 0, (b & 0x10) != 0};
  require((b & 0x0F) == 0, "invalid flags", at, ws);
  require(!(f.extended && version < 3), "extended invalid in version", at, ws);
  require(!(f.experimental && version < 3), "expermental invalid in version", at, ws);
  require(!(f.footer && version < 4), "footer invalid in version", at, ws);
  return {f, std::move(ws)};
}

std::pair<header, warnings> input_header(In_channel& channel) {
  warnings ws;
  header h;
  h.pos = channel.pos() - 3;
  std::int64_t at = channel.pos();
  h.version = channel.input_byte();
  if (h.version > 4) ws.push_back({at, "unknown version " + std::to_string(h.version)});
  h.revision = channel.input_byte();
  h.flags = seq("flags", ws, input_flags(channel, h.version));
  h.size = seq("size", ws, input_syncsafe_int(channel, 4));
  return {h, std::move(ws)};
}

restrictions input_restrictions(In_channel& channel) {
  std::uint8_t b = channel.input_byte();
  return {(b >> 6) & 3, (b & 0x20) != 0, (b >> 3) & 3, (b & 0x04) != 0, b & 3};
}

std::pair<std::optional<extended_header>, warnings> input_extended_header_v4(
    In_channel& channel, const header&) {
  warnings ws;
  extended_header e;
  e.pos = channel.pos();
  e.size = seq("size", ws, input_syncsafe_int(channel, 4));
  std::int64_t at = channel.pos();
  require(channel.input_byte() == 1, "flags size", at, ws);
  at = channel.pos();
  std::uint8_t f = channel.input_byte();
  require((f & 0x8F) == 0, "invalid flags", at, ws);
  e.update = (f & 0x40) != 0;
  if (e.update) {
    at = channel.pos();
    require(channel.input_byte() == 0, "invalid update data length", at, ws);
  }
  if (f & 0x20) {
    at = channel.pos();
    require(channel.input_byte() == 5, "invalid CRC data length", at, ws);
    e.crc = seq("crc", ws, input_syncsafe_int32(channel));
  }
  if (f & 0x10) {
    at = channel.pos();
    require(channel.input_byte() == 1, "invalid restrictions data length", at, ws);
    e.restrictions = input_restrictions(channel);
  }
  return {e, std::move(ws)};
}

std::pair<std::optional<extended_header>, warnings> input_extended_header_v3(
    In_channel& channel, const header& h) {
  warnings ws;
  extended_header e;
  e.pos = channel.pos();
  e.size = input_int(channel, h, 4);
  std::int64_t at = channel.pos();
  std::uint8_t f1 = channel.input_byte();
  require((f1 & 0x7F) == 0, "invalid flags", at, ws);
  at = channel.pos();
  require(channel.input_byte() == 0, "invalid flags", at, ws);
  input_int(channel, h, 4);  // the size of the padding, which the tag size already implies
  if (f1 & 0x80) e.crc = input_int32(channel, h, 4);
  return {e, std::move(ws)};
}

std::pair<std::optional<extended_header>, warnings> input_extended_header(In_channel& channel,
                                                                         const header& h) {
  return h.version == 4 ? input_extended_header_v4(channel, h)
                        : input_extended_header_v3(channel, h);
}

bool is_id_letter(std::uint8_t byte) noexcept {
  return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

std::pair<status_flags, warnings> input_status_flags_v4(In_channel& channel) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::uint8_t b = channel.input_byte();
  require((b & 0x8F) == 0, "invalid flags", at, ws);
  return {{(b & 0x40) != 0, (b & 0x20) != 0, (b & 0x10) != 0}, std::move(ws)};
}

std::pair<status_flags, warnings> input_status_flags_v3(In_channel& channel) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::uint8_t b = channel.input_byte();
  require((b & 0x1F) == 0, "invalid flags", at, ws);
  return {{(b & 0x80) != 0, (b & 0x40) != 0, (b & 0x20) != 0}, std::move(ws)};
}

std::pair<status_flags, warnings> input_status_flags(In_channel& channel, const header& h) {
  return h.version == 4 ? input_status_flags_v4(channel) : input_status_flags_v3(channel);
}

std::pair<format_flags, warnings> input_format_flags_v4(In_channel& channel) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::uint8_t b = channel.input_byte();
  require((b & 0xB0) == 0, "invalid flags", at, ws);
  format_flags f{(b & 0x40) != 0, (b & 0x08) != 0, (b & 0x04) != 0, (b & 0x02) != 0,
                 (b & 0x01) != 0};
  require(!(f.compression && !f.data_length), "missing data length", at, ws);
  return {f, std::move(ws)};
}

std::pair<format_flags, warnings> input_format_flags_v3(In_channel& channel) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::uint8_t b = channel.input_byte();
  require((b & 0x1F) == 0, "invalid flags", at, ws);
  format_flags f;
  f.compression = (b & 0x80) != 0;
  f.encryption = (b & 0x40) != 0;
  f.grouping = (b & 0x20) != 0;
  return {f, std::move(ws)};
}

std::pair<format_flags, warnings> input_format_flags(In_channel& channel, const header& h) {
  return h.version == 4 ? input_format_flags_v4(channel) : input_format_flags_v3(channel);
}

void encode_utf8(std::uint32_t cp, std::string& out) {
  auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp == 0xFEFF) {
    // A byte-order mark inside a text carries no character.
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | ((cp >> 18) & 0x07));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

texts_result input_iso(In_channel& channel, const header& h, std::int64_t n) {
  std::string bytes = input_blob(channel, h, n);
  // ASCII is its own UTF-8.
  const auto non_ascii = std::find_if(bytes.begin(), bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (non_ascii == bytes.end()) return {split_at_zeros(std::move(bytes)), {}};
  std::string text(bytes.begin(), non_ascii);
  text.reserve(bytes.size() + bytes.size() / 2);
  for (auto c = non_ascii; c != bytes.end(); ++c) encode_utf8(static_cast<unsigned char>(*c), text);
  return {split_at_zeros(std::move(text)), {}};
}

texts_result input_utf8(In_channel& channel, std::int64_t n) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::string bytes = input_direct(channel, n);
  require(Unicode::is_utf8(bytes), "invalid UTF-8", at, ws);
  return {split_at_zeros(std::move(bytes)), std::move(ws)};
}

texts_result input_utf16(In_channel& channel, const header& h, std::int64_t n,
                         bool big_endian) {
  warnings ws;
  std::string bytes = input_blob(channel, h, n);
  require(bytes.size() % 2 == 0, "unicode text has odd length", channel.pos(), ws);
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  };
  // Mostly ASCII: each unit becomes its low byte, written over the bytes already read.
  std::size_t i = 0;
  while (i < units && unit(i) < 0x80) {
    bytes[i] = static_cast<char>(unit(i));
    ++i;
  }
  if (i == units) {
    bytes.resize(units);
    return {split_at_zeros(std::move(bytes)), std::move(ws)};
  }
  std::string text(bytes, 0, i);
  text.reserve(i + 3 * (units - i));  // at most three bytes a unit, four for two
  for (; i < units; ++i) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        encode_utf8(0x10000 + (u - 0xD800) * 1024 + (low - 0xDC00), text);
        ++i;
        continue;
      }
    }
    encode_utf8(u, text);
  }
  return {split_at_zeros(std::move(text)), std::move(ws)};
}

texts_result input_text(In_channel& channel, const header& h, std::int64_t n) {
  warnings ws;
  std::int64_t p = channel.pos();
  // Real taggers write empty frames without their encoding byte, or a UTF-16 one without its
  // byte-order mark: such a frame holds no text and is passed over, the next read where it ends.
  const auto too_short = [&] {
    ws.push_back({p, "text frame too short"});
    return texts_result{{}, std::move(ws)};
  };
  if (n == 0) return too_short();
  std::uint8_t encoding = channel.input_byte();
  switch (encoding) {
    case 0:
      return input_iso(channel, h, n - 1);
    case 1: {
      if (n < 3) {
        input_blob(channel, h, n - 1);  // what there is of the byte-order mark
        return too_short();
      }
      std::string bom = input_blob(channel, h, 2);
      bool big_endian = bom == "\xFE\xFF";
      require(big_endian || bom == "\xFF\xFE", "missing BOM in unicode", p, ws);
      auto texts = seq("", ws, input_utf16(channel, h, n - 3, big_endian));
      return {std::move(texts), std::move(ws)};
    }
    case 2:
      return input_utf16(channel, h, n - 1, true);
    case 3: {
      auto result = input_utf8(channel, n - 1);
      return result;
    }
    default:
      ws.push_back({p, "invalid encoding"});
      return {{input_blob(channel, h, n - 1)}, std::move(ws)};
  }
}

std::pair<apic, warnings> input_pic(In_channel& channel, const header& h, std::int64_t n) {
  if (!Picture_switch::on() && !h.flags.unsync) {
    // Passed over: the caller drops the picture. A body beyond the input ends it, as reading would.
    if (n < 0) throw std::invalid_argument("Id3v2: negative length");
    if (n > channel.length() - channel.pos()) throw File::End_of_file();
    channel.seek(channel.pos() + n);
    return {apic{}, {}};
  }
  std::string body = input_blob(channel, h, n);
  auto malformed = [] { return std::invalid_argument("Id3v2: malformed APIC frame"); };
  if (body.empty()) throw malformed();
  auto encoding = static_cast<unsigned char>(body[0]);
  std::size_t mime_end = body.find('\0', 1);
  if (mime_end == std::string::npos || mime_end + 1 >= body.size()) throw malformed();
  apic pic;
  pic.mime = body.substr(1, mime_end - 1);
  pic.picture_type = static_cast<unsigned char>(body[mime_end + 1]);
  std::size_t start = mime_end + 2;
  std::size_t end = std::string::npos;
  std::size_t after = 0;
  if (encoding == 1 || encoding == 2) {
    for (std::size_t i = start; i + 1 < body.size(); i += 2) {
      if (body[i] == '\0' && body[i + 1] == '\0') {
        end = i;
        after = i + 2;
        break;
      }
    }
  } else {
    end = body.find('\0', start);
    after = end + 1;
  }
  if (end == std::string::npos) throw malformed();
  pic.description = body.substr(start, end - start);
  body.erase(0, after);  // the picture is most of the body: no second allocation
  pic.data = std::move(body);
  return {std::move(pic), {}};
}

namespace {

// The bytes with every 00 that follows an FF dropped.
std::string undo_unsync(std::string stored) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    stored[out++] = stored[i];
    if (static_cast<unsigned char>(stored[i]) == 0xFF && i + 1 < stored.size() &&
        stored[i + 1] == '\0')
      ++i;
  }
  stored.resize(out);
  return stored;
}

// The body of `f` (f.size bytes) by the kind of frame, into its texts or picture.
void input_body(In_channel& channel, const header& h, frame& f, warnings& ws) {
  if (f.id[0] == 'T') {
    f.texts = seq(f.id + " text", ws, input_text(channel, h, f.size));
  } else if (f.id == "APIC") {
    f.picture = seq("", ws, input_pic(channel, h, f.size));
  } else {
    f.texts.push_back(input_blob(channel, h, f.size));
  }
}

}  // namespace

std::pair<frame, warnings> input_frame(In_channel& channel, std::int64_t limit, const header& h) {
  warnings ws;
  frame f;
  f.pos = channel.pos();
  f.id = channel.really_input_string(4);
  bool valid_id = std::all_of(f.id.begin(), f.id.end(),
                              [](char c) { return is_id_letter(static_cast<std::uint8_t>(c)); });
  if (!valid_id) ws.push_back({f.pos, "invalid frame id " + quote(f.id)});
  std::int64_t size = h.version <= 3 ? input_int(channel, h, 4)
                                     : seq("frame size", ws, input_syncsafe_int(channel, 4));
  f.status = seq("status flags", ws, input_status_flags(channel, h));
  f.format = seq("format flags", ws, input_format_flags(channel, h));
  if (f.format.grouping) {
    f.group = channel.input_byte();
    size -= 1;
  }
  if (f.format.data_length) {
    size -= 4;
    f.data_length = seq("data length", ws, input_syncsafe_int(channel, 4));
  }
  std::int64_t b = channel.pos();
  require(b + size <= limit, "frame size out of bounds", b, ws);
  f.size = std::min(size, limit - b);
  header body_header = f.format.unsync ? with_unsync(h) : h;
  if (h.version < 4 || !body_header.flags.unsync) {
    input_body(channel, body_header, f, ws);
    return {std::move(f), std::move(ws)};
  }
  // Version 4 counts the body as stored: read that much, then undo the unsynchronisation
  // inside it alone. A body too short for its group byte and indicator reads as empty, as it
  // does through the unsynchronisation reader.
  std::string body = undo_unsync(input_direct(channel, std::max<std::int64_t>(0, f.size)));
  const auto found = static_cast<std::int64_t>(body.size());
  // Compressed or encrypted bodies state the length of what they stand for.
  if (f.data_length && !f.format.compression && !f.format.encryption && *f.data_length != found)
    ws.push_back({b, "inconsistent data length (expected " + std::to_string(*f.data_length) +
                         ", found " + std::to_string(found) + ")"});
  File::In_channel undone = File::In_channel::of_string(std::move(body));
  header plain = h;
  plain.flags.unsync = false;
  frame parsed = f;
  parsed.size = found;
  warnings body_ws;
  input_body(undone, plain, parsed, body_ws);
  f.texts = std::move(parsed.texts);
  f.picture = std::move(parsed.picture);
  for (auto& w : body_ws) {
    w.pos += b;
    ws.push_back(std::move(w));
  }
  return {std::move(f), std::move(ws)};
}

namespace {

// Real tags hold a few frames without content; a hostile one can be nothing but them, each a
// large record for its ten header bytes. Those after the first few are passed over.
constexpr std::size_t kept_empty_frames = 64;

bool is_empty(const frame& f) noexcept {
  return !f.picture && std::all_of(f.texts.begin(), f.texts.end(),
                                   [](const std::string& t) { return t.empty(); });
}

// A frame header that input_frame reads, without a warning, into an empty frame: a valid id
// of neither a text frame nor a picture, size 0, no flags. Once enough empty frames are kept,
// such frames are passed over without building their record.
bool plainly_empty(const std::array<char, 10>& bytes) noexcept {
  const std::string_view id(bytes.data(), 4);
  return id[0] != 'T' && id != "APIC" &&
         std::all_of(id.begin(), id.end(),
                     [](char c) { return is_id_letter(static_cast<std::uint8_t>(c)); }) &&
         std::all_of(bytes.begin() + 4, bytes.end(), [](char c) { return c == 0; });
}

// A text frame header of size 0, no flags: input_frame reads it into an empty frame with one
// warning at its end. Once the warnings are only counted too, such frames are counted and
// passed over in the same way.
bool plainly_short_text(const std::array<char, 10>& bytes) noexcept {
  return bytes[0] == 'T' &&
         std::all_of(bytes.begin(), bytes.begin() + 4,
                     [](char c) { return is_id_letter(static_cast<std::uint8_t>(c)); }) &&
         std::all_of(bytes.begin() + 4, bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

std::pair<std::vector<frame>, warnings> input_frames(In_channel& channel, std::int64_t limit,
                                                     const header& h) {
  bounded_warnings ws;
  std::vector<frame> frames;
  // Room for the frames of a common tag at once, rather than growing through six moves of every
  // frame; no more than the tag's bytes could hold.
  constexpr std::int64_t common_frames = 32;
  frames.reserve(static_cast<std::size_t>(
      std::clamp<std::int64_t>((limit - channel.pos()) / 10, 0, common_frames)));
  std::size_t empty_frames = 0;
  for (;;) {
    std::int64_t at = channel.pos();
    if (at + 10 > limit) break;
    // The end of the input counts as the start of the padding. The header lies before limit,
    // which is inside the input.
    if (at >= channel.length()) break;
    std::array<char, 10> bytes;
    channel.really_input(bytes.data(), bytes.size());
    if (bytes[0] == 0) {
      channel.seek(at);
      break;
    }
    if (empty_frames >= kept_empty_frames && plainly_empty(bytes)) {
      ++empty_frames;
      continue;
    }
    if (empty_frames >= kept_empty_frames && ws.full() && plainly_short_text(bytes)) {
      ++empty_frames;
      ws.push({at + 10, {}});  // counted only, as its message would be
      continue;
    }
    channel.seek(at);
    auto [f, frame_ws] = input_frame(channel, limit, h);
    ws.append("", std::move(frame_ws));
    if (is_empty(f) && ++empty_frames > kept_empty_frames) continue;
    frames.push_back(std::move(f));
  }
  return {std::move(frames), std::move(ws).finish()};
}

std::pair<tag, warnings> input_tag_body(In_channel& channel) {
  warnings ws;
  tag t;
  t.header = seq("header", ws, input_header(channel));
  if (t.header.flags.extended)
    t.extended = seq("extended header", ws, input_extended_header(channel, t.header));
  std::int64_t tag_end = t.header.pos + 10 + t.header.size;
  std::int64_t limit = std::min(tag_end, channel.length());
  t.frames = seq("", ws, input_frames(channel, limit, t.header));
  std::int64_t q = channel.pos();
  if (t.header.flags.footer) {
    require(q == tag_end, "inconsistent tag size", q, ws);
    std::int64_t at = channel.pos();
    require(channel.really_input_string(3) == "3DI", "invalid footer tag", at, ws);
    header footer = seq("footer", ws, input_header(channel));
    bool same = footer.version == t.header.version && footer.revision == t.header.revision &&
                footer.flags == t.header.flags && footer.size == t.header.size;
    require(same, "footer inconsistent", tag_end, ws);
    t.padding = 0;
  } else {
    require(q <= tag_end, "inconsistent tag size", q, ws);
    const std::int64_t size = std::max<std::int64_t>(0, tag_end - q);
    // A padding longer than the input ends it, before anything is read.
    const std::int64_t remaining = channel.length() - q;
    if (remaining < 0 || size > remaining) throw File::End_of_file();
    t.padding = size;
    // Checked in blocks; the text escapes every byte, so it is read whole only for padding that
    // is not all zeros.
    std::array<char, 4096> block;
    bool zeros = true;
    for (std::int64_t left = size; zeros && left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
      channel.really_input(block.data(), n);
      zeros = std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n),
                          [](char c) { return c == 0; });
      left -= static_cast<std::int64_t>(n);
    }
    if (!zeros) {
      channel.seek(q);
      ws.push_back({q, "invalid padding string " + quote(input_direct(channel, size))});
    }
  }
  return {std::move(t), std::move(ws)};
}

std::pair<std::optional<tag>, warnings> input_tag(In_channel& channel) {
  std::int64_t start = channel.pos();
  std::string id;
  try {
    id = channel.really_input_string(3);
  } catch (const File::End_of_file&) {
  }
  std::pair<std::optional<tag>, warnings> result;
  if (id != "ID3") {
    channel.seek(start);
    return result;
  }
  auto body = input_tag_body(channel);
  result.first.emplace(std::move(body.first));
  result.second = std::move(body.second);
  return result;
}

}  // namespace Audio_file::Id3v2
