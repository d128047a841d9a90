/*
 * Reads a fixed-width tag at the channel's position: three identifying bytes, then a body of 125
 * bytes taken field by field in stored order. Each text field consumes its full width whatever it
 * holds, which keeps the next one aligned, and its warnings are gathered into the tag's list.
 */
#include "id3v1.hpp"

#include <algorithm>

#include "int_literal.hpp"
#include "reader_util.hpp"

namespace Audio_file::Id3v1 {

using File::In_channel;

std::string quote(std::string_view text) { return '"' + Reader_util::escape(text) + '"'; }

void _require(bool condition, const std::string& message, std::int64_t pos, warnings& into) {
  if (!condition) into.push_back({pos, message});
}

std::pair<std::string, warnings> input_padded_string(In_channel& channel, int n) {
  warnings ws;
  std::int64_t at = channel.pos();
  std::string field = channel.really_input_string(static_cast<std::size_t>(n));
  // Without a NUL, find gives npos and the minimum makes the whole field the text.
  std::size_t end = std::min(field.find('\0'), field.size());
  bool clean = std::all_of(field.begin() + static_cast<std::ptrdiff_t>(end), field.end(),
                           [](char c) { return c == '\0'; });
  if (!clean) ws.push_back({at, "invalid string " + quote(field)});
  return {field.substr(0, end), std::move(ws)};
}

std::pair<tag, warnings> input_tag_body(In_channel& channel) {
  warnings ws;
  tag t;
  // The caller has already consumed the three bytes of "TAG".
  t.position = channel.pos() - 3;
  t.title = seq("title", ws, input_padded_string(channel, 30));
  t.artist = seq("artist", ws, input_padded_string(channel, 30));
  t.album = seq("album", ws, input_padded_string(channel, 30));
  std::int64_t year_at = channel.pos();
  std::string year = seq("year", ws, input_padded_string(channel, 4));
  if (!year.empty()) {
    if (year.size() == 4) t.year = parse_int_literal<int>(year, true);  // 0u allowed here
    if (!t.year) ws.push_back({year_at, "year: invalid string " + quote(year)});
  }
  t.comment = seq("comment", ws, input_padded_string(channel, 29));
  std::uint8_t track = channel.input_byte();
  if (track != 0) {
    // A comment shorter than 29 bytes ended in a NUL, so the byte after the field is a track
    // number. A full one runs on into it: 28 characters and a byte 5 give track 5, 29 characters
    // and '!' a comment of 30.
    if (t.comment.size() < 29)
      t.track = track;
    else
      t.comment += static_cast<char>(track);
  }
  t.genre = channel.input_byte();
  return {std::move(t), std::move(ws)};
}

std::pair<std::optional<tag>, warnings> input_tag(In_channel& channel) {
  std::int64_t start = channel.pos();
  std::string id;
  // An input shorter than three bytes leaves `id` empty and so counts as no tag.
  try {
    id = channel.really_input_string(3);
  } catch (const File::End_of_file&) {
  }
  if (id != "TAG") {
    channel.seek(start);
    return {std::nullopt, {}};
  }
  auto [t, ws] = input_tag_body(channel);
  return {std::move(t), std::move(ws)};
}

}  // namespace Audio_file::Id3v1
