/*
 * Converts between bytes and Base64 text. Decoding runs a fast loop over unbroken groups of four
 * characters and falls back to a checked path, one character at a time, for white space, padding
 * and errors; after an unpadded group it returns to the fast loop. Encoding writes no line breaks
 * and always pads to a multiple of four.
 */
#include "base64.hpp"

#include <array>
#include <cassert>
#include <cstdint>

namespace Audio_file::Base64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character; 255 for padding, white space and everything else.
constexpr std::array<std::uint8_t, 256> values = [] {
  std::array<std::uint8_t, 256> table{};
  // 255 has bits above the low six set, which no real value has; decode relies on that.
  table.fill(255);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}();

}  // namespace

bool is_space(unsigned char c) noexcept { return c == 9 || c == 10 || c == 13 || c == 32; }

void skip_space(std::string_view text, std::size_t& pos) noexcept {
  while (pos < text.size() && is_space(static_cast<unsigned char>(text[pos]))) ++pos;
}

// Tells '=' apart from invalid characters, which the table above does not. White space is skipped
// only before the character, so decode must deal with any that trails the text.
int decode_char(std::string_view text, std::size_t& pos) {
  skip_space(text, pos);
  if (pos >= text.size()) throw Invalid();
  const char c = text[pos++];
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  throw Invalid();
}

char encode_char(int value) noexcept {
  assert(value >= 0 && value < 64);
  return alphabet[static_cast<std::size_t>(value)];
}

std::string decode(std::string_view text) {
  // Every group takes four characters of the text and gives at most three bytes.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t n = 0;
  std::size_t pos = 0;
  bool padded = false;
  for (;;) {
    // Four alphabet characters in a row (all groups but the last of an unbroken text) decode
    // without the checks below; padding, white space and anything else take the general path.
    while (!padded && text.size() - pos >= 4) {
      const auto at = [&](std::size_t k) -> unsigned {
        // The cast matters where char is signed: a byte above 127 would give a negative index.
        return values[static_cast<unsigned char>(text[pos + k])];
      };
      const unsigned w = at(0), x = at(1), y = at(2), z = at(3);
      // One test covers all four, since a single 255 lifts the combined value above 63.
      if ((w | x | y | z) > 63) break;
      // "TWFu" has the values 19, 22, 5, 46 and gives 77, 97, 110, which is "Man".
      out[n++] = static_cast<char>(w << 2 | x >> 4);
      out[n++] = static_cast<char>((x & 15) << 4 | y >> 2);
      out[n++] = static_cast<char>((y & 3) << 6 | z);
      pos += 4;
    }
    // Without this, a final line feed would look like the start of a truncated group and raise
    // Invalid.
    skip_space(text, pos);
    if (pos >= text.size()) {
      // Padding and white space make the first size too large: "TQ==" reserves three bytes and
      // fills one.
      out.resize(n);
      return out;
    }
    if (padded) throw Invalid();  // only white space may follow a padded group
    const int w = decode_char(text, pos);
    const int x = decode_char(text, pos);
    const int y = decode_char(text, pos);
    const int z = decode_char(text, pos);
    if (w < 0 || x < 0) throw Invalid();
    out[n++] = static_cast<char>((w * 4 + x / 16) % 256);
    if (y < 0) {
      // The unused low bits must be zero: "TQ==" passes with Q = 16, "TR==" fails with R = 17.
      if ((x % 16) != 0 || z >= 0) throw Invalid();
    } else {
      out[n++] = static_cast<char>(((x % 16) * 16 + y / 4) % 256);
      if (z < 0) {
        if ((y % 4) != 0) throw Invalid();
      } else {
        out[n++] = static_cast<char>(((y % 4) * 64 + z) % 256);
      }
    }
    padded = z < 0;
  }
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as i + 3 because size() - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned a = byte(i), b = byte(i + 1), c = byte(i + 2);
    out.push_back(encode_char(static_cast<int>(a >> 2)));
    out.push_back(encode_char(static_cast<int>(((a & 3) << 4) | (b >> 4))));
    out.push_back(encode_char(static_cast<int>(((b & 15) << 2) | (c >> 6))));
    out.push_back(encode_char(static_cast<int>(c & 63)));
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The byte 77 gives 19 and 16, hence "TQ=="; the bits left over are zero, as decode demands.
    const unsigned a = byte(i);
    out.push_back(encode_char(static_cast<int>(a >> 2)));
    out.push_back(encode_char(static_cast<int>((a & 3) << 4)));
    out += "==";
  } else if (rest == 2) {
    const unsigned a = byte(i), b = byte(i + 1);
    out.push_back(encode_char(static_cast<int>(a >> 2)));
    out.push_back(encode_char(static_cast<int>(((a & 3) << 4) | (b >> 4))));
    out.push_back(encode_char(static_cast<int>((b & 15) << 2)));
    out += "=";
  }
  return out;
}

}  // namespace Audio_file::Base64
