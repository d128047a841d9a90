// The integer literals that tag and playlist texts may hold: an optional sign, then decimal
// digits, or 0x/0o/0b (either case of the letter) and digits of that base; '_' may follow any
// digit. Where a caller allows it, 0u (either case) marks decimal digits too. The one reader of
// such texts for `Audio_file` and `Data`; pure, any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace Audio_file {

// The value of the whole text, or nothing when the text is not such a literal or the value
// does not fit in T (no spaces, no fraction, no empty text). `unsigned_prefix` admits 0u.
template <class T = std::int64_t>
std::optional<T> parse_int_literal(std::string_view text, bool unsigned_prefix = false) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (text.size() - i >= 2 && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      case 'u': case 'U':
        if (unsigned_prefix) i += 2;
        break;
      default: break;
    }
    if (base != 10) i += 2;
  }
  // The magnitude is gathered in an unsigned 64-bit value; the negative end of T's range is
  // one larger than the positive one.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // value * base + digit stays within limit while value < cutoff, or value == cutoff and
  // digit <= last_digit: one division per text rather than one per digit.
  const std::uint64_t cutoff = limit / base;
  const std::uint64_t last_digit = limit % base;
  std::uint64_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_' && any_digit) continue;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A') + 10;
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    if (value > cutoff || (value == cutoff && digit > last_digit)) return std::nullopt;
    value = value * base + digit;
    any_digit = true;
  }
  if (!any_digit) return std::nullopt;
  if (negative) return value == 0 ? T(0) : static_cast<T>(-static_cast<T>(value - 1) - 1);
  return static_cast<T>(value);
}

}  // namespace Audio_file
