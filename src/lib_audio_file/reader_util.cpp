#include "reader_util.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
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

// [SECTION] Markers

std::optional<std::int64_t> find_marker(In_channel& channel, std::int64_t from,
                                        std::string_view marker) {
  constexpr std::size_t largest_block = 1 << 16;
  // The marker mostly begins the file: the first block is short, and the blocks grow from there.
  std::size_t block = 1 << 12;
  const std::size_t keep_size = marker.empty() ? 0 : marker.size() - 1;
  // The tail of the previous block that could still begin the marker, then the new block.
  std::string window;
  std::size_t kept = 0;
  std::int64_t window_start = from;
  channel.seek(from);
  // Not std::string::find: it compares at every byte that begins the marker, and a file may be
  // nothing but such bytes.
  const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
  for (;; block = std::min(2 * block, largest_block)) {
    if (window.size() < keep_size + block) window.resize(keep_size + block);
    const std::size_t got = channel.input(window.data() + kept, block);
    if (got == 0) return std::nullopt;
    const std::size_t held = kept + got;
    const char* begin = window.data();
    const char* end = begin + held;
    const char* found = std::search(begin, end, searcher);
    if (found != end) return window_start + (found - begin);
    kept = std::min(held, keep_size);
    window_start += static_cast<std::int64_t>(held - kept);
    std::memmove(window.data(), end - kept, kept);
  }
}

// [SECTION] FLAC blocks

flac_block_header flac_block_header_of(const char* bytes) noexcept {
  const auto byte = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
  return {(byte(0) & 0x80) != 0, byte(0) & 0x7F,
          static_cast<std::int64_t>(byte(1)) << 16 | byte(2) << 8 | byte(3)};
}

flac_block_header input_flac_block_header(In_channel& channel) {
  std::array<char, 4> bytes;
  channel.really_input(bytes.data(), bytes.size());
  return flac_block_header_of(bytes.data());
}

// [SECTION] Ogg pages

namespace {

constexpr std::string_view capture = "OggS";

// The checksum of Ogg pages: CRC-32 with the polynomial 0x04C11DB7, most significant bit first,
// no reflection, initial value 0, no final inversion. Taken eight bytes at a time: table k gives
// the remainder of a byte followed by k zero bytes, so that eight lookups stand for eight steps.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crc_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    tables[0][i] = r;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t r = tables[k - 1][i];
      tables[k][i] = (r << 8) ^ tables[0][r >> 24];
    }
  return tables;
}();

std::uint32_t ogg_crc(std::string_view bytes, std::uint32_t crc = 0) noexcept {
  const auto& t = crc_tables;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  const auto word = [](const unsigned char* q) {
    return std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 | std::uint32_t{q[2]} << 8 | q[3];
  };
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint32_t high = crc ^ word(p);
    const std::uint32_t low = word(p + 4);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^
          t[4][high & 0xFF] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^
          t[1][(low >> 8) & 0xFF] ^ t[0][low & 0xFF];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

// The largest page: its header, 255 segments of 255 bytes.
constexpr std::size_t largest_page = 27 + 255 + 255 * 255;

// The header of the page whose bytes begin at `p` (the whole segment table is there).
ogg_page_header page_header_of(const char* p, std::int64_t page) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
  };
  const std::size_t segments = static_cast<std::size_t>(byte(26));
  ogg_page_header h;
  h.pos = page;
  h.flags = static_cast<int>(byte(5));
  for (std::size_t k = 0; k < 8; ++k) h.granule |= byte(6 + k) << (8 * k);
  for (std::size_t k = 0; k < 4; ++k)
    h.serial |= static_cast<std::uint32_t>(byte(14 + k) << (8 * k));
  h.lacing.assign(p + 27, segments);
  for (unsigned char v : h.lacing) h.body_length += v;
  h.body = page + 27 + static_cast<std::int64_t>(segments);
  return h;
}

// The page at `page` lies wholly inside the file with version 0: its header, or none. `held`
// is the file's bytes from `page` on, up to the end of the file or at least a largest page.
std::optional<ogg_page_header> whole_page_at(std::int64_t page, std::string_view held) {
  if (held.size() < 27 || held[4] != 0 ||
      held.size() < 27 + static_cast<std::size_t>(static_cast<unsigned char>(held[26])))
    return std::nullopt;
  ogg_page_header h = page_header_of(held.data(), page);
  if (h.end() - page > static_cast<std::int64_t>(held.size())) return std::nullopt;
  return h;
}

bool checksum_agrees(std::string_view page) {
  const auto stored = static_cast<std::uint32_t>(
      static_cast<unsigned char>(page[22]) | static_cast<unsigned char>(page[23]) << 8 |
      static_cast<unsigned char>(page[24]) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(page[25])) << 24);
  // The checksum is taken with its own field as zeros.
  constexpr char zeros[4] = {};
  const std::uint32_t crc = ogg_crc(page.substr(0, 22));
  return ogg_crc(page.substr(26), ogg_crc(std::string_view(zeros, 4), crc)) == stored;
}

// Calls `visit` with the start of every "OggS" from the end of the file back to `from`, and the
// file's bytes from there on (to the end of the file, or at least a largest page), until it
// returns true; searched in blocks, since a byte-by-byte walk back would refill the channel's
// buffer at every step. The first block is short, as the last page mostly is; the blocks grow
// from there, each held with the head of the bytes after it.
// Returns whether a visit returned true.
template <class Visit>
bool for_each_capture_backwards(In_channel& channel, std::int64_t from, Visit visit) {
  constexpr std::int64_t largest_block = 1 << 16;
  std::int64_t block = 1 << 13;
  std::int64_t end = channel.length();  // the search covers starts below `end`
  std::string bytes;                     // the file's bytes from `end` on, then from `start`
  for (; end > from; block = std::min(2 * block, largest_block)) {
    const std::int64_t start = std::max(from, end - block);
    bytes.resize(std::min(bytes.size(), largest_page));
    channel.seek(start);
    std::string block_bytes = channel.really_input_string(static_cast<std::size_t>(end - start));
    if (bytes.empty()) bytes = std::move(block_bytes);
    else bytes.insert(0, block_bytes);
    // Captures that begin before `end`, also those that reach across it.
    const std::string_view held = bytes;
    for (std::size_t found = held.rfind(capture, static_cast<std::size_t>(end - start - 1));
         found != std::string::npos;
         found = found == 0 ? std::string::npos : held.rfind(capture, found - 1)) {
      if (visit(start + static_cast<std::int64_t>(found), held.substr(found))) return true;
    }
    end = start;
  }
  return false;
}

// The last page whose header and checksum check out: a cut file's broken last page and "OggS"
// inside packet data are passed over. Some writers leave wrong checksums; when none agrees
// within the bytes checked, the last page that lies whole in the file serves, and failing that
// the last "OggS".
std::optional<ogg_page_header> find_last_page(In_channel& channel) {
  constexpr std::int64_t checksum_budget = 1 << 20;
  std::int64_t checked = 0;
  std::optional<ogg_page_header> found, whole;
  std::optional<std::int64_t> last_capture;
  for_each_capture_backwards(channel, 0, [&](std::int64_t page, std::string_view held) {
    if (!last_capture) last_capture = page;
    auto h = whole_page_at(page, held);
    if (!h) return false;
    if (!whole) whole = h;
    checked += h->end() - h->pos;
    if (checked > checksum_budget) return true;
    if (!checksum_agrees(held.substr(0, static_cast<std::size_t>(h->end() - h->pos)))) return false;
    found = std::move(h);
    return true;
  });
  if (found) return found;
  if (whole) return whole;
  if (!last_capture) return std::nullopt;
  ogg_page_header h;
  h.pos = *last_capture;
  channel.seek(h.pos + 6);
  h.granule = input_int_le(channel, 8);
  return h;
}

}  // namespace

bool ogg_page_block::load(std::int64_t pos, std::size_t n) {
  const auto held = static_cast<std::int64_t>(got_);
  if (pos >= start_ && pos - start_ + static_cast<std::int64_t>(n) <= held) return true;
  channel_.seek(pos);
  start_ = pos;
  got_ = 0;
  while (got_ < bytes_.size()) {
    const std::size_t k = channel_.input(bytes_.data() + got_, bytes_.size() - got_);
    if (k == 0) break;
    got_ += k;
  }
  return got_ >= n;
}

std::optional<ogg_page_header> ogg_page_block::header_at(std::int64_t page) {
  if (page < 0 || !load(page, 27)) return std::nullopt;
  const char* p = bytes_.data() + (page - start_);
  if (std::string_view(p, 4) != capture) return std::nullopt;
  const auto segments = static_cast<std::size_t>(static_cast<unsigned char>(p[26]));
  if (segments == 0 || !load(page, 27 + segments)) return std::nullopt;
  // The block may have been read again from `page`.
  return page_header_of(bytes_.data() + (page - start_), page);
}

std::optional<bool> ogg_page_block::holds(std::int64_t pos, std::string_view bytes) {
  if (pos < 0 || !load(pos, bytes.size())) return std::nullopt;
  return std::string_view(bytes_.data() + (pos - start_), bytes.size()) == bytes;
}

namespace {

// The granule position as an unsigned number (all ones means "no packet ends here"); a value
// that does not fit the record's signed field is clamped to 0 with a warning.
std::int64_t checked_samples(std::uint64_t granule, std::int64_t page, warnings& ws) {
  if (granule > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ws.push_back({page, "invalid granule position"});
    return 0;
  }
  return static_cast<std::int64_t>(granule);
}

// From the second page of a stream: skips its pages (and those of other streams between them)
// until its header packets are complete; returns where the audio begins, or none with a
// warning when the header pages run past the end of the file.
std::optional<std::int64_t> skip_header_pages(In_channel& channel, const ogg_codec& codec,
                                              std::uint32_t serial, warnings& ws) {
  const std::int64_t length = channel.length();
  ogg_page_block block(channel);
  int packets = 0;
  std::int64_t page = channel.pos();
  for (bool second = true;; second = false) {
    if (page >= length && !second) {
      ws.push_back({page, "header pages extend beyond the end of the file"});
      return std::nullopt;
    }
    std::optional<ogg_page_header> read = block.header_at(page);
    if (!read) {  // a broken page or the end of the file: raises as a page read singly does
      channel.seek(page);
      read = input_ogg_page_header(channel, codec.failure);
    }
    const ogg_page_header& h = *read;
    if (h.serial == serial)
      for (unsigned char v : h.lacing) packets += v < 255;
    if (h.end() > length) {
      ws.push_back({h.end(), second ? "second page extends beyond the end of the file"
                                    : "header pages extend beyond the end of the file"});
      return std::nullopt;
    }
    page = h.end();
    if (packets >= codec.header_packets) {
      channel.seek(page);
      return page;
    }
  }
}

// The first page of the link whose pages carry `serial`, searched back from `before`: a page
// that begins its stream and holds this codec's identification packet.
std::optional<ogg_page_header> find_link_start(In_channel& channel, const ogg_codec& codec,
                                               std::uint32_t serial, std::int64_t before) {
  std::optional<ogg_page_header> start;
  for_each_capture_backwards(channel, 0, [&](std::int64_t page, std::string_view held) {
    if (page > before) return false;
    auto h = whole_page_at(page, held);
    if (!h || h->serial != serial || !(h->flags & 2) ||
        h->body_length < static_cast<std::int64_t>(codec.magic.size()))
      return false;
    if (held.substr(static_cast<std::size_t>(h->body - h->pos), codec.magic.size()) != codec.magic)
      return false;
    start = std::move(h);
    return true;
  });
  return start;
}

}  // namespace

std::uint64_t input_int_le(In_channel& channel, int n) {
  std::uint64_t value = 0;
  for (int k = 0; k < n; ++k) value |= std::uint64_t{channel.input_byte()} << (8 * k);
  return value;
}

ogg_page_header input_ogg_page_fields(In_channel& channel, std::int64_t page) {
  channel.seek(page + 4);
  std::array<char, 23> fields;
  channel.really_input(fields.data(), fields.size());
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(fields[i]));
  };
  ogg_page_header h;
  h.pos = page;
  h.flags = static_cast<int>(byte(1));
  for (int k = 0; k < 8; ++k) h.granule |= byte(2 + static_cast<std::size_t>(k)) << (8 * k);
  for (int k = 0; k < 4; ++k)
    h.serial |= static_cast<std::uint32_t>(byte(10 + static_cast<std::size_t>(k)) << (8 * k));
  h.lacing = channel.really_input_string(static_cast<std::size_t>(byte(22)));
  for (unsigned char v : h.lacing) h.body_length += v;
  h.body = channel.pos();
  return h;
}

ogg_page_header input_ogg_page_header(In_channel& channel, const char* failure) {
  const std::int64_t page = channel.pos();
  std::array<char, 4> pattern;
  channel.really_input(pattern.data(), pattern.size());
  if (std::string_view(pattern.data(), pattern.size()) != capture) throw Failure(failure);
  ogg_page_header h = input_ogg_page_fields(channel, page);
  if (h.lacing.empty()) throw Failure(failure);
  return h;
}

void skip_ogg_page(In_channel& channel, const char* failure) {
  const ogg_page_header h = input_ogg_page_header(channel, failure);
  channel.seek(h.end());
}

std::uint64_t read_last_granule(In_channel& channel, const char* failure) {
  const auto page = find_last_page(channel);
  if (!page) throw Failure(failure);  // not even a first page: not an Ogg file
  return page->granule;
}

ogg_stream_end read_ogg_stream_end(In_channel& channel, const ogg_codec& codec,
                                   const ogg_page_header& id_page, warnings& ws) {
  std::optional<std::int64_t> audio = skip_header_pages(channel, codec, id_page.serial, ws);
  const auto last = find_last_page(channel);
  if (!last) throw Failure(codec.failure);
  ogg_stream_end result;
  result.samples = checked_samples(last->granule, last->pos, ws);
  // A chained file: the samples count the last link alone, and so must the bytes.
  if (last->serial != id_page.serial && last->pos > id_page.pos) {
    if (const auto link = find_link_start(channel, codec, last->serial, last->pos)) {
      channel.seek(link->end());
      warnings link_ws;
      audio = skip_header_pages(channel, codec, last->serial, link_ws);
    }
  }
  if (audio) result.size = channel.length() - *audio;
  return result;
}

std::int64_t find_ogg_capture(In_channel& channel) {
  const auto p = find_marker(channel, channel.pos(), capture);
  if (!p) throw File::End_of_file();
  channel.seek(*p);
  return *p;
}

}  // namespace Audio_file::Reader_util
