#include "unicode.hpp"

#include <cstring>

namespace Audio_file::Unicode {

// ---------------------------------------------------------------------------------------------
// Byte-level helpers

bool is_ascii(std::string_view s) noexcept {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool is_con(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

bool is_utf8(std::string_view s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t more;
    if (b < 0x80)
      more = 0;
    else if (b < 0xC0)
      return false;
    else if (b < 0xE0)
      more = 1;
    else if (b < 0xF0)
      more = 2;
    else if (b < 0xF8)
      more = 3;
    else
      return false;
    if (n - i - 1 < more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if (!is_con(static_cast<unsigned char>(s[i + k]))) return false;
    i += more + 1;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) noexcept {
  std::size_t count = 0;
  for (unsigned char c : s)
    if (!is_con(c)) ++count;
  return count;
}

bool has_utf16_bom(std::string_view s) noexcept {
  if (s.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto b1 = static_cast<unsigned char>(s[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

int little_endian(unsigned char byte0, unsigned char byte1) noexcept { return byte0 + 256 * byte1; }

int big_endian(unsigned char byte0, unsigned char byte1) noexcept { return byte1 + 256 * byte0; }

std::string transcode_utf16(std::string_view s) {
  const bool big = s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFE &&
                   static_cast<unsigned char>(s[1]) == 0xFF;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const unsigned u = static_cast<unsigned>(big ? big_endian(b0, b1) : little_endian(b0, b1));
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u != 0xFEFF) {
      out += static_cast<char>(0xE0 | u >> 12);
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string asciify(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 33 && c <= 127) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

bool string_contains_from_(std::string_view s, std::size_t i, std::string_view sub,
                           std::size_t j) noexcept {
  if (j >= sub.size()) return true;
  return std::memcmp(s.data() + i + j, sub.data() + j, sub.size() - j) == 0;
}

bool string_contains_from(std::string_view s, std::size_t i, std::string_view sub) noexcept {
  return i <= s.size() && s.size() - i >= sub.size() && string_contains_from_(s, i, sub, 0);
}

std::optional<std::size_t> index_sub_from_opt(std::string_view s, std::size_t i,
                                              std::string_view sub) noexcept {
  if (sub.empty()) return i;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, sub[0], s.size() - i);
    if (!hit) return std::nullopt;
    const auto j = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    if (j + sub.size() > s.size()) return std::nullopt;
    if (string_contains_from(s, j, sub)) return j;
    if (j + sub.size() == s.size()) return std::nullopt;
    i = j + 1;
  }
  return std::nullopt;
}

bool contains_utf_8(std::string_view sub, std::string_view s) noexcept {
  return index_sub_from_opt(s, 0, sub).has_value();
}

}  // namespace Audio_file::Unicode
