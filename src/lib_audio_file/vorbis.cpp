#include "vorbis.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "base64.hpp"
#include "picture_switch.hpp"
#include "reader_util.hpp"

namespace Audio_file::Vorbis {

namespace {

using File::End_of_file;
using File::In_channel;

// Reads n bytes, raising End_of_file before allocating when fewer remain.
std::string input_bytes(In_channel& channel, std::uint64_t n) {
  const std::int64_t remaining = channel.length() - channel.pos();
  if (remaining < 0 || n > static_cast<std::uint64_t>(remaining)) throw End_of_file();
  return channel.really_input_string(static_cast<std::size_t>(n));
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The first position at or after `from` where `marker` begins, read in large blocks; none when
// the input ends first.
std::optional<std::int64_t> find_forward(In_channel& channel, std::int64_t from,
                                         std::string_view marker) {
  constexpr std::size_t block = 1 << 16;
  std::string window;
  std::int64_t window_start = from;
  channel.seek(from);
  std::array<char, block> buffer;
  for (;;) {
    const std::size_t got = channel.input(buffer.data(), buffer.size());
    if (got == 0) return std::nullopt;
    window.append(buffer.data(), got);
    const auto found = window.find(marker);
    if (found != std::string::npos) return window_start + static_cast<std::int64_t>(found);
    // Keep the tail that could still begin the marker.
    const std::size_t keep = std::min(window.size(), marker.size() - 1);
    window_start += static_cast<std::int64_t>(window.size() - keep);
    window.erase(0, window.size() - keep);
  }
}

}  // namespace

std::uint64_t input_int(In_channel& channel, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n; ++k) value |= std::uint64_t{channel.input_byte()} << (8 * k);
  return value;
}

std::uint64_t input_int_be(In_channel& channel, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n; ++k) value = (value << 8) | channel.input_byte();
  return value;
}

std::pair<std::vector<comment>, warnings> input_comment_field(In_channel& channel) {
  const std::int64_t p = channel.pos();
  const std::uint64_t length = input_int(channel, 4);
  std::string bytes = input_bytes(channel, length);
  const auto equals = bytes.find('=');
  if (equals == std::string::npos) return {{}, {{p + 4, "not an equation"}}};
  return {{{p, upper_ascii(bytes.substr(0, equals)), bytes.substr(equals + 1)}}, {}};
}

std::pair<std::vector<comment>, warnings> input_comments(In_channel& channel, std::uint64_t count,
                                                         std::uint64_t index) {
  // A loop, not a recursion: the count comes from the file. Each comment takes at least its
  // four length bytes, so a huge count ends at the end of the input.
  std::vector<comment> comments;
  warnings ws;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto got = seq("comment " + std::to_string(index + i), ws, input_comment_field(channel));
    for (auto& c : got) comments.push_back(std::move(c));
  }
  return {std::move(comments), std::move(ws)};
}

tag_result input_comment(In_channel& channel) {
  tag t;
  t.pos = channel.pos() - 4;
  t.vendor = input_bytes(channel, input_int(channel, 4));
  const std::uint64_t count = input_int(channel, 4);
  auto [comments, ws] = input_comments(channel, count, 0);
  t.comments = std::move(comments);
  return {std::move(t), std::move(ws)};
}

flac_picture input_picture(In_channel& channel) {
  flac_picture p;
  p.pos = channel.pos() - 4;
  p.picture_type = static_cast<std::int64_t>(input_int_be(channel, 4));
  p.mime = input_bytes(channel, input_int_be(channel, 4));
  p.description = input_bytes(channel, input_int_be(channel, 4));
  p.width = static_cast<std::int64_t>(input_int_be(channel, 4));
  p.height = static_cast<std::int64_t>(input_int_be(channel, 4));
  p.depth = static_cast<std::int64_t>(input_int_be(channel, 4));
  p.colors = static_cast<std::int64_t>(input_int_be(channel, 4));
  p.data = input_bytes(channel, input_int_be(channel, 4));
  return p;
}

tag_result input_flac_metadata(In_channel& channel) {
  // The blocks are read in a loop and merged from the last one back, as a recursion over the
  // blocks would; a file may hold very many empty blocks, so no recursion.
  struct block {
    std::optional<tag> t;
    warnings ws;
    std::int64_t body;
  };
  std::vector<block> blocks;
  for (;;) {
    const int flags = channel.input_byte();
    const bool last = (flags & 0x80) != 0;
    const int type = flags & 0x7F;
    const auto length = static_cast<std::int64_t>(input_int_be(channel, 3));
    const std::int64_t body = channel.pos();
    block b{std::nullopt, {}, body};
    if (type == 4) {
      std::tie(b.t, b.ws) = input_comment(channel);
    } else if (type == 6) {
      tag t;
      if (Picture_switch::on()) t.pictures.push_back(input_picture(channel));
      else channel.seek(body + length);
      b.t = std::move(t);
    } else {
      channel.seek(body + length);
    }
    const std::int64_t found = channel.pos() - body;
    if (found != length) {
      b.ws.insert(b.ws.begin(), warning{body, "inconsistent block length (type " +
                                                  std::to_string(type) + ", expected " +
                                                  std::to_string(length) + ", found " +
                                                  std::to_string(found) + ")"});
      blocks.push_back(std::move(b));
      break;
    }
    blocks.push_back(std::move(b));
    if (last) break;
  }
  // The merge keeps the first vendor and position, all comments and pictures in file order, and
  // warns at each vendor that a later block repeats. Done front to back in one pass: merging from
  // the back moved everything gathered so far once per block, so a file of many small comment
  // blocks took minutes.
  std::vector<bool> vendor_repeated(blocks.size());
  bool vendor_later = false;
  for (std::size_t i = blocks.size(); i-- > 0;) {
    const std::optional<tag>& t = blocks[i].t;
    if (!t || t->vendor.empty()) continue;
    vendor_repeated[i] = vendor_later;
    vendor_later = true;
  }
  std::optional<tag> result;
  warnings result_warnings;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    block& b = blocks[i];
    if (vendor_repeated[i]) result_warnings.push_back({b.body, "multiple comment blocks"});
    for (auto& w : b.ws) result_warnings.push_back(std::move(w));
    if (!b.t) continue;
    if (!result) {
      result = std::move(b.t);
      continue;
    }
    if (result->pos == 0) result->pos = b.t->pos;
    if (result->vendor.empty()) result->vendor = std::move(b.t->vendor);
    for (auto& c : b.t->comments) result->comments.push_back(std::move(c));
    for (auto& p : b.t->pictures) result->pictures.push_back(std::move(p));
  }
  return {std::move(result), std::move(result_warnings)};
}

tag_result input_flac_tag(In_channel& channel) {
  const auto marker = find_forward(channel, channel.pos(), "fLaC");
  if (!marker) return {};  // no tag, no warnings
  channel.seek(*marker + 4);
  return input_flac_metadata(channel);
}

tag_result input_ogg_comment(In_channel& channel) {
  auto [t, ws] = input_comment(channel);
  for (const comment& c : t->comments) {
    if (c.key != "METADATA_BLOCK_PICTURE" || !Picture_switch::on()) continue;
    std::string bytes;
    try {
      bytes = Base64::decode(c.value);
    } catch (const Base64::Invalid&) {
      continue;  // not Base64: no picture, and no warning
    }
    // Read from memory: the decoded picture never leaves this thread.
    flac_picture p = with_channel_of_string(std::move(bytes), input_picture);
    p.pos = c.pos;
    t->pictures.push_back(std::move(p));
  }
  return {std::move(t), std::move(ws)};
}

namespace {

// A comment packet longer than this is taken for a corrupt stream: covers stay far below it.
constexpr std::uint64_t largest_comment_packet = std::uint64_t{1} << 26;

// The bytes of a page's first packet, or of the piece of it that the page holds, from the
// segment table: up to the first lacing value below 255, which ends the packet.
std::pair<std::uint64_t, bool> first_packet_piece(const std::string& lacing) noexcept {
  std::uint64_t length = 0;
  for (unsigned char v : lacing) {
    length += v;
    if (v < 255) return {length, true};
  }
  return {length, false};
}

// Where each piece of a joined packet begins, in the packet and in the file.
struct packet_piece {
  std::int64_t in_packet;
  std::int64_t in_file;
};

std::int64_t file_position(const std::vector<packet_piece>& pieces, std::int64_t in_packet) {
  std::size_t i = 0;
  while (i + 1 < pieces.size() && pieces[i + 1].in_packet <= in_packet) ++i;
  return pieces[i].in_file + (in_packet - pieces[i].in_packet);
}

// The comment packet that begins the body of `first`, the channel standing after its magic.
// Wholly on that page, it is read in place; one that goes on over later pages (a large cover)
// is joined from the pages of the same stream that continue it, and read from memory.
tag_result input_comment_packet(In_channel& channel, const Reader_util::ogg_page_header& first,
                                std::size_t magic_size) {
  auto [length, complete] = first_packet_piece(first.lacing);
  if (complete) return input_ogg_comment(channel);
  std::vector<packet_piece> pieces{{0, channel.pos()}};
  std::string packet = input_bytes(channel, length - magic_size);
  for (std::int64_t next = first.end(); !complete;) {
    channel.seek(next);
    if (channel.really_input_string(4) != "OggS")
      return {std::nullopt, {{next, "malformed page header"}}};
    const Reader_util::ogg_page_header h = Reader_util::input_ogg_page_fields(channel, next);
    next = h.end();
    if (h.serial != first.serial) continue;  // another stream's page in between
    if (h.lacing.empty()) return {std::nullopt, {{h.pos, "invalid segment count"}}};
    if (!(h.flags & 1)) return {std::nullopt, {{h.pos, "comment packet not continued"}}};
    std::tie(length, complete) = first_packet_piece(h.lacing);
    if (packet.size() + length > largest_comment_packet)
      return {std::nullopt, {{first.pos, "comment packet too large"}}};
    pieces.push_back({static_cast<std::int64_t>(packet.size()), h.body});
    packet += input_bytes(channel, length);
  }
  auto [t, ws] = with_channel_of_string(std::move(packet), input_ogg_comment);
  t->pos = file_position(pieces, t->pos);
  for (comment& c : t->comments) c.pos = file_position(pieces, c.pos);
  for (flac_picture& p : t->pictures) p.pos = file_position(pieces, p.pos);
  for (warning& w : ws) w.pos = file_position(pieces, w.pos);
  return {std::move(t), std::move(ws)};
}

}  // namespace

tag_result input_ogg_tag_(std::string_view magic, In_channel& channel) {
  for (;;) {
    const std::int64_t page = channel.pos();
    char capture[4];
    std::size_t got = 0;
    while (got < 4) {
      const std::size_t n = channel.input(capture + got, 4 - got);
      if (n == 0) return {};
      got += n;
    }
    if (std::string_view(capture, 4) != "OggS") return {std::nullopt, {{page, "malformed page header"}}};
    const Reader_util::ogg_page_header h = Reader_util::input_ogg_page_fields(channel, page);
    if (h.lacing.empty()) return {std::nullopt, {{page, "invalid segment count"}}};
    if (input_bytes(channel, magic.size()) == magic)
      return input_comment_packet(channel, h, magic.size());
    channel.seek(h.end());
  }
}

tag_result input_ogg_tag(In_channel& channel) {
  return input_ogg_tag_(std::string_view("\x03vorbis", 7), channel);
}

tag_result input_opus_tag(In_channel& channel) { return input_ogg_tag_("OpusTags", channel); }

}  // namespace Audio_file::Vorbis
