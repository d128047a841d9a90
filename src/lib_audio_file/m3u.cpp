/*
 * Turns playlist text into items and back, and rewrites their paths against a directory. Reading
 * runs from load through parse_ext and lines, then resolves each path; writing runs from save
 * through relative and make_ext down to append_lines. Both directions share one layout: an
 * optional "#EXTINF:" line with time, comma and title, then the path on a line of its own. A path
 * must therefore hold no line break, and the writers test this before they append anything.
 * Separator entries pass through the path rewriting unchanged.
 */
#include "m3u.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "file.hpp"
#include "int_literal.hpp"

namespace Audio_file::M3u {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view extinf = "#EXTINF:";
constexpr std::string_view blanks = " \t\r\n\f";

std::string absolute(const std::string& path) {
  return File::is_relative(path) ? File::concat(File::current_dir(), path) : path;
}

template <class F>
std::vector<item> map_items(const std::vector<item>& items, F&& rewrite) {
  std::vector<item> result;
  result.reserve(items.size());
  for (const item& entry : items) result.push_back(rewrite(entry));
  return result;
}

}  // namespace

bool is_known_ext(std::string_view path) {
  std::string ext = File::lower_extension(path);
  return ext == ".m3u" || ext == ".m3u8";
}

bool is_separator(std::string_view path) noexcept { return path.starts_with("separator:"); }

// A '\n' would split the path into two entries, and lines would trim a '\r' at its end.
bool is_writable_path(std::string_view path) noexcept {
  // Not find_first_of: it searches the set once per byte of the path.
  return std::none_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\r'; });
}

namespace {

// Appends the title with control characters as blanks and without trailing blanks: reading
// trims the line's end, so they would not come back.
void append_title(std::string& text, std::initializer_list<std::string_view> title) {
  // Only the part from start on is changed or cut, since text may already hold earlier entries.
  const std::size_t start = text.size();
  for (std::string_view piece : title) text += piece;
  std::size_t end = start;
  // end stays just after the last character that is not a blank: "A\tB\n" becomes "A B", and a
  // title of blanks alone leaves nothing. The unsigned comparison keeps UTF-8 bytes from 0x80 up,
  // which may be negative as char, from counting as control characters.
  for (std::size_t i = start; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20) text[i] = ' ';
    if (text[i] != ' ') end = i + 1;
  }
  text.resize(end);
}

// Appends an entry's lines (without the last line break) to `text`; its path is writable.
void append_lines(std::string& text, std::string_view path, std::optional<int> time,
                  std::initializer_list<std::string_view> title) {
  if (time) {
    text += extinf;
    // A 32-bit int needs at most 11 characters ("-2147483648"), so to_chars has room and its error
    // code is not looked at.
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, *time).ptr);
    text += ',';
    append_title(text, title);
    text += '\n';
  }
  text += path;
}

void append_item(std::string& text, const item& entry) {
  if (entry.info) append_lines(text, entry.path, entry.info->time, {entry.info->title});
  else append_lines(text, entry.path, std::nullopt, {});
}

}  // namespace

std::string writable_title(std::string_view title) {
  std::string text;
  append_title(text, {title});
  return text;
}

// Gives the entry without a final line break, and throws on an unwritable path where append_ext
// returns false.
std::string string_of_item(const item& entry) {
  if (!is_writable_path(entry.path))
    throw std::invalid_argument("M3u: a line break in the path " + entry.path);
  std::string text;
  append_item(text, entry);
  return text;
}

bool append_ext(std::string& text, std::string_view path, std::optional<int> time,
                std::initializer_list<std::string_view> title) {
  // Tested before the first append, so a refused entry leaves text as it was, with no stray title
  // line.
  if (!is_writable_path(path)) return false;
  append_lines(text, path, time, title);
  text += '\n';
  return true;
}

std::string make_ext(const std::vector<item>& items, std::vector<std::string>* left_out) {
  std::string text(ext_header);
  for (const item& entry : items) {
    const bool written = entry.info
                             ? append_ext(text, entry.path, entry.info->time, {entry.info->title})
                             : append_ext(text, entry.path);
    // A refused entry does not stop the rest; its path is reported when the caller passed a list
    // for it.
    if (!written && left_out) left_out->push_back(entry.path);
  }
  return text;
}

std::string make(const std::vector<std::string>& paths, std::vector<std::string>* left_out) {
  std::string text;
  for (const std::string& path : paths) {
    if (!is_writable_path(path)) {
      if (left_out) left_out->push_back(path);
      continue;
    }
    text += path;
    text += '\n';
  }
  // With no path written the result is a single line break, which lines reads back as no entries.
  return text.empty() ? "\n" : text;
}

std::vector<std::string> lines(std::string_view text) {
  // Left in place, the mark would hide a '#' at the start of the first line.
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  std::vector<std::string> result;
  std::size_t start = 0;
  // start may equal the size, which gives one last empty piece that is dropped; after a piece
  // without '\n', start passes the size and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    std::size_t first = piece.find_first_not_of(blanks);
    // Blank lines are dropped here, so every line returned has at least one character and callers
    // may read line[0] unchecked. Trimming also removes the '\r' of a CRLF ending.
    if (first != std::string_view::npos) {
      std::size_t last = piece.find_last_not_of(blanks);
      result.emplace_back(piece.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return result;
}

std::vector<std::string> parse(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string& line : lines(text))
    if (line[0] != '#') paths.push_back(std::move(line));
  return paths;
}

std::optional<info> parse_info(std::string_view line) {
  if (!line.starts_with(extinf)) return std::nullopt;
  // The first comma ends the time and later ones belong to the title: "#EXTINF:-1,A, B" gives time
  // 0 and title "A, B". A time that is not an integer literal fitting in int, such as "12.5",
  // gives no info at all.
  std::size_t comma = line.find(',', extinf.size());
  if (comma == std::string_view::npos) return std::nullopt;
  auto time = parse_int_literal<int>(line.substr(extinf.size(), comma - extinf.size()));
  if (!time) return std::nullopt;
  return info{*time < 0 ? 0 : *time, std::string(line.substr(comma + 1))};
}

std::string parse_path(std::string_view line) {
  std::string path(line);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::vector<item> parse_ext(std::string_view text) {
  std::vector<item> items;
  std::optional<info> pending;
  for (const std::string& line : lines(text)) {
    if (line[0] == '#') {
      // Every '#' line replaces what was pending, so an info line counts only when it is the last
      // '#' line before its path.
      pending = parse_info(line);
    } else {
      items.push_back(item{parse_path(line), std::move(pending)});
      // A moved-from optional still holds a value, so without this the next path would inherit the
      // old time.
      pending.reset();
    }
  }
  return items;
}

std::string local_path(std::string_view dir, std::string_view path) {
  if (is_separator(path)) return std::string(path);
  std::string result = File::resolve(dir, path);
  // The drive is dropped only when it matches that of dir; a path on another drive would lose its
  // place without it.
  if (File::drive(result) == File::drive(dir)) return File::remove_drive(result);
  return result;
}

std::string resolve_path(std::string_view dir, std::string_view path) {
  if (is_separator(path)) return std::string(path);
  return File::normalize(File::resolve(dir, path));
}

std::string relative_path(std::string_view dir, std::string_view path) {
  if (is_separator(path)) return std::string(path);
  // Resolving first makes an entry that is already relative count from dir too.
  return File::normalize(File::relative(dir, File::resolve(dir, path)));
}

item local_item(std::string_view dir, const item& entry) {
  return item{local_path(dir, entry.path), entry.info};
}
item resolve_item(std::string_view dir, const item& entry) {
  return item{resolve_path(dir, entry.path), entry.info};
}
item relative_item(std::string_view dir, const item& entry) {
  return item{relative_path(dir, entry.path), entry.info};
}

std::vector<item> local(std::string_view dir, const std::vector<item>& items) {
  return map_items(items, [dir](const item& entry) { return local_item(dir, entry); });
}
std::vector<item> resolve(std::string_view dir, const std::vector<item>& items) {
  return map_items(items, [dir](const item& entry) { return resolve_item(dir, entry); });
}
std::vector<item> relative(std::string_view dir, const std::vector<item>& items) {
  return map_items(items, [dir](const item& entry) { return relative_item(dir, entry); });
}

std::vector<item> load(const std::string& path) {
  std::string full = absolute(path);
  // Entries are resolved against the playlist's own directory, not the current one, which is why
  // the path is made absolute first.
  return resolve(File::dirname(full), parse_ext(File::load(File::Mode::Bin, full)));
}

void save(const std::string& path, const std::vector<item>& items) {
  std::string dir = File::dirname(absolute(path));
  std::vector<std::string> left_out;
  std::string text = make_ext(relative(dir, items), &left_out);
  // Checked before the file is touched: one unwritable path refuses the whole save, and an
  // existing playlist stays as it was. The message names the first such path in its rewritten,
  // relative form.
  if (!left_out.empty())
    throw File::File_error(path + ": cannot write the entry " + left_out.front() +
                           ": it holds a line break");
  File::save(File::Mode::Bin, path, text);
}

}  // namespace Audio_file::M3u
