#include "vorbis.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <tuple>

#include "base64.hpp"
#include "picture_switch.hpp"
#include "reader_util.hpp"

namespace Audio_file::Vorbis {

namespace {

using File::End_of_file;
using File::In_channel;

// Raises End_of_file when fewer than n bytes remain: checked before their room is allocated.
void require_remaining(const In_channel& channel, std::uint64_t n) {
  const std::int64_t remaining = channel.length() - channel.pos();
  if (remaining < 0 || n > static_cast<std::uint64_t>(remaining)) throw End_of_file();
}

// Reads n bytes, raising End_of_file before allocating when fewer remain.
std::string input_bytes(In_channel& channel, std::uint64_t n) {
  require_remaining(channel, n);
  return channel.really_input_string(static_cast<std::size_t>(n));
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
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

namespace {

constexpr const char* not_an_equation = "not an equation";

// The comment at the channel, or none when it holds no '=' (its warning belongs at p + 4).
std::optional<comment> input_equation(In_channel& channel, std::int64_t& p) {
  p = channel.pos();
  std::array<unsigned char, 4> field;
  channel.really_input(reinterpret_cast<char*>(field.data()), field.size());
  const std::uint64_t length =
      std::uint64_t{field[3]} << 24 | field[2] << 16 | field[1] << 8 | field[0];
  if (length == 0) return std::nullopt;  // the commonest hostile comment: read no further
  require_remaining(channel, length);
  // Keys are short: the first bytes hold the '=' of nearly every comment, and the value is then
  // read straight into its own text, not copied out of the whole comment (a Base64 cover).
  std::array<char, 64> first;
  const auto first_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, first.size()));
  channel.really_input(first.data(), first_size);
  const std::string_view head(first.data(), first_size);
  if (const auto equals = head.find('='); equals != std::string_view::npos) {
    std::string value(static_cast<std::size_t>(length) - equals - 1, '\0');
    const std::string_view value_head = head.substr(equals + 1);
    std::memcpy(value.data(), value_head.data(), value_head.size());
    channel.really_input(value.data() + value_head.size(), value.size() - value_head.size());
    return comment{p, upper_ascii(std::string(head.substr(0, equals))), std::move(value)};
  }
  if (first_size == length) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::memcpy(bytes.data(), first.data(), first_size);
  channel.really_input(bytes.data() + first_size, bytes.size() - first_size);
  const auto equals = bytes.find('=', first_size);
  if (equals == std::string::npos) return std::nullopt;
  std::string key = upper_ascii(bytes.substr(0, equals));
  bytes.erase(0, equals + 1);  // the value keeps the comment's bytes
  return comment{p, std::move(key), std::move(bytes)};
}

}  // namespace

std::pair<std::vector<comment>, warnings> input_comment_field(In_channel& channel) {
  std::int64_t p = 0;
  auto c = input_equation(channel, p);
  if (!c) return {{}, {{p + 4, not_an_equation}}};
  return {{std::move(*c)}, {}};
}

namespace {

// input_comments into the warnings of a whole walk. No list per comment: a hostile block holds
// millions of empty ones.
std::vector<comment> input_comments_into(In_channel& channel, std::uint64_t count,
                                         std::uint64_t index, bounded_warnings& ws) {
  // A loop, not a recursion: the count comes from the file. Each comment takes at least its
  // four length bytes, so a huge count ends at the end of the input.
  std::vector<comment> comments;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t p = 0;
    if (auto c = input_equation(channel, p)) {
      comments.push_back(std::move(*c));
    } else {
      // The label is only made for a warning that is kept.
      ws.push({p + 4, ws.full() ? std::string()
                                : "comment " + std::to_string(index + i) + ": " + not_an_equation});
    }
  }
  return comments;
}

tag input_comment_into(In_channel& channel, bounded_warnings& ws) {
  tag t;
  t.pos = channel.pos() - 4;
  t.vendor = input_bytes(channel, input_int(channel, 4));
  const std::uint64_t count = input_int(channel, 4);
  t.comments = input_comments_into(channel, count, 0, ws);
  return t;
}

}  // namespace

std::pair<std::vector<comment>, warnings> input_comments(In_channel& channel, std::uint64_t count,
                                                         std::uint64_t index) {
  bounded_warnings ws;
  auto comments = input_comments_into(channel, count, index, ws);
  return {std::move(comments), std::move(ws).finish()};
}

tag_result input_comment(In_channel& channel) {
  bounded_warnings ws;
  tag t = input_comment_into(channel, ws);
  return {std::move(t), std::move(ws).finish()};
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
  // The blocks are merged as they are read: the first vendor and position, all comments and
  // pictures in file order. No record is kept per block, since a file may hold millions of
  // empty ones. Each block with a vendor text warns at the one with a vendor before it, in
  // front of that block's own warnings.
  std::optional<tag> result;
  bounded_warnings ws;
  std::optional<std::int64_t> vendor_body;  // the last block with a vendor text so far
  std::size_t vendor_warnings = 0;          // where its warnings begin
  for (;;) {
    // Blocks other than comments and pictures are passed over in bulk up to the last one.
    const auto [last, type, length] = Reader_util::input_flac_block_header_until(
        channel, [](const Reader_util::flac_block_header& b) {
          return b.type == 4 || b.type == 6 || b.last;
        });
    const std::int64_t body = channel.pos();
    std::size_t first_warning = ws.size();
    std::optional<tag> t;
    if (type == 4) {
      t = input_comment_into(channel, ws);
    } else if (type == 6) {
      t.emplace();
      if (Picture_switch::on()) t->pictures.push_back(input_picture(channel));
      else channel.seek(body + length);
    } else {
      channel.seek(body + length);
    }
    const std::int64_t found = channel.pos() - body;
    const bool consistent = found == length;
    if (!consistent)
      ws.insert(first_warning, {body, "inconsistent block length (type " + std::to_string(type) +
                                          ", expected " + std::to_string(length) + ", found " +
                                          std::to_string(found) + ")"});
    if (t && !t->vendor.empty()) {
      if (vendor_body && ws.insert(vendor_warnings, {*vendor_body, "multiple comment blocks"}))
        first_warning = std::min(first_warning + 1, ws.size());
      vendor_body = body;
      vendor_warnings = first_warning;
    }
    if (t && !result) {
      result = std::move(t);
    } else if (t) {
      if (result->pos == 0) result->pos = t->pos;
      if (result->vendor.empty()) result->vendor = std::move(t->vendor);
      for (auto& c : t->comments) result->comments.push_back(std::move(c));
      for (auto& p : t->pictures) result->pictures.push_back(std::move(p));
    }
    if (!consistent || last) break;
  }
  return {std::move(result), std::move(ws).finish()};
}

tag_result input_flac_tag(In_channel& channel) {
  const auto marker = Reader_util::find_marker(channel, channel.pos(), "fLaC");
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
    // Read in place at the packet's end: no piece of its own to copy over.
    require_remaining(channel, length);
    const std::size_t joined = packet.size();
    packet.resize(joined + static_cast<std::size_t>(length));
    channel.really_input(packet.data() + joined, static_cast<std::size_t>(length));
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
  Reader_util::ogg_page_block block(channel);
  for (std::int64_t page = channel.pos();;) {
    // Pages before the comment packet are passed over in memory; the page that holds it, and
    // anything broken or cut, are read through the channel.
    if (const auto h = block.header_at(page)) {
      if (block.holds(h->body, magic) == false) {
        page = h->end();
        continue;
      }
    }
    channel.seek(page);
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
    page = h.end();
  }
}

tag_result input_ogg_tag(In_channel& channel) {
  return input_ogg_tag_(std::string_view("\x03vorbis", 7), channel);
}

tag_result input_opus_tag(In_channel& channel) { return input_ogg_tag_("OpusTags", channel); }

}  // namespace Audio_file::Vorbis
