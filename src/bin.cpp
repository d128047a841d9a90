#include "bin.hpp"

#include <bit>
#include <cstring>

namespace Bin {

// =============================================================================================
// Encode

namespace Encode {

namespace {

void fixed(std::uint64_t x, int bytes, Buffer& b) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((x >> (8 * i)) & 0xFF));
}

}  // namespace

void unit(Unit, Buffer&) noexcept {}

void bool_(bool x, Buffer& b) { b.push_back(x ? 1 : 0); }

void nat(std::int64_t x, Buffer& b) {
  if (x < 0)
    throw std::invalid_argument("Bin::Encode::nat: negative value " + std::to_string(x));
  auto u = static_cast<std::uint64_t>(x);
  while (u >= 128) {
    b.push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  b.push_back(static_cast<char>(u));
}

void nat8(std::int64_t x, Buffer& b) { fixed(static_cast<std::uint64_t>(x), 1, b); }
void nat16(std::int64_t x, Buffer& b) { fixed(static_cast<std::uint64_t>(x), 2, b); }
void nat32(std::int64_t x, Buffer& b) { fixed(static_cast<std::uint64_t>(x), 4, b); }
void nat64(std::int64_t x, Buffer& b) { fixed(static_cast<std::uint64_t>(x), 8, b); }
void int8(std::int64_t x, Buffer& b) { nat8(x, b); }
void int16(std::int64_t x, Buffer& b) { nat16(x, b); }
void int32(std::int64_t x, Buffer& b) { nat32(x, b); }
void int64(std::int64_t x, Buffer& b) { nat64(x, b); }

void float_(double x, Buffer& b) { fixed(std::bit_cast<std::uint64_t>(x), 8, b); }

void string(std::string_view x, Buffer& b) {
  nat(static_cast<std::int64_t>(x.size()), b);
  b.append(x);
}

}  // namespace Encode

// =============================================================================================
// Decode

namespace Decode {

namespace {

// Reserves the next n bytes and returns their offset; fails where they would start.
std::size_t eat(State& st, std::size_t n) {
  const std::size_t p = st.pos;
  if (n > st.src.size() - p) throw Decode_error(p);
  st.pos = p + n;
  return p;
}

std::uint64_t fixed(State& st, int bytes) {
  const std::size_t p = eat(st, static_cast<std::size_t>(bytes));
  std::uint64_t x = 0;
  for (int i = 0; i < bytes; ++i)
    x |= std::uint64_t{static_cast<unsigned char>(st.src[p + i])} << (8 * i);
  return x;
}

// A fixed-width read taken as a natural: negative fails at its first byte.
std::int64_t as_nat(std::size_t start, std::int64_t x) {
  if (x < 0) throw Decode_error(start);
  return x;
}

}  // namespace

Decode_error::Decode_error(std::size_t offset)
    : std::runtime_error("Bin.Decode.Decode_error at byte " + std::to_string(offset)),
      offset(offset) {}

void error(State& st) { throw Decode_error(st.pos); }

Unit unit(State&) noexcept { return {}; }

bool bool_(State& st) {
  const std::size_t start = st.pos;
  const auto b = static_cast<unsigned char>(st.src[eat(st, 1)]);
  if (b > 1) throw Decode_error(start);
  return b == 1;
}

namespace detail {

std::int64_t long_nat(State& st) {
  const std::size_t start = st.pos;
  std::uint64_t x = 0;
  int shift = 0;
  for (std::size_t p = start;; ++p) {
    if (p >= st.src.size()) throw Decode_error(p);  // cut after a continuation byte
    const std::uint64_t b = static_cast<unsigned char>(st.src[p]);
    const std::uint64_t group = b & 0x7F;
    if (group != 0) {
      // Zero groups past the top are harmless (non-minimal forms); others would overflow.
      if (shift > 56) throw Decode_error(start);
      x |= group << shift;
    }
    if (b < 128) {
      st.pos = p + 1;
      return static_cast<std::int64_t>(x);
    }
    if (shift < 63) shift += 7;
  }
}

}  // namespace detail

std::int64_t nat8(State& st) { return static_cast<std::int64_t>(fixed(st, 1)); }
std::int64_t nat16(State& st) { return static_cast<std::int64_t>(fixed(st, 2)); }
std::int64_t nat32(State& st) {
  const std::size_t start = st.pos;
  return as_nat(start, int32(st));
}
std::int64_t nat64(State& st) {
  const std::size_t start = st.pos;
  return as_nat(start, int64(st));
}
std::int64_t int8(State& st) { return static_cast<std::int8_t>(fixed(st, 1)); }
std::int64_t int16(State& st) { return static_cast<std::int16_t>(fixed(st, 2)); }
std::int64_t int32(State& st) { return static_cast<std::int32_t>(fixed(st, 4)); }
std::int64_t int64(State& st) { return static_cast<std::int64_t>(fixed(st, 8)); }

double float_(State& st) {
  if constexpr (std::endian::native == std::endian::little) {
    double x;
    std::memcpy(&x, st.src.data() + eat(st, 8), sizeof x);
    return x;
  }
  return std::bit_cast<double>(fixed(st, 8));
}

// Its length, then as many bytes; fails at the first byte past the length when fewer are left.
std::string_view string_bytes(State& st) {
  const auto n = static_cast<std::uint64_t>(nat(st));
  if (n > st.src.size() - st.pos) throw Decode_error(st.pos);
  return bytes(st, static_cast<std::size_t>(n));
}

std::string string(State& st) { return std::string(string_bytes(st)); }

// Copied into the string's room when it fits (a reused string's, or the inline room); else made
// new and moved in, since an assignment that grows a string reserves up to twice what it needs
// and a library keeps a hundred thousand of them.
void string_into(State& st, std::string& x) {
  const std::string_view bytes = string_bytes(st);
  if (bytes.size() <= x.capacity())
    x.assign(bytes);
  else
    x = std::string(bytes);
}

namespace detail {

std::size_t count(State& st) {
  const std::size_t start = st.pos;
  const std::int64_t n = nat(st);
  if (static_cast<std::uint64_t>(n) > st.src.size() - st.pos) throw Decode_error(start);
  return static_cast<std::size_t>(n);
}

Nesting::Nesting(State& st, std::size_t start) : st(st) {
  if (st.depth >= max_depth) throw Decode_error(start);
  ++st.depth;
}

}  // namespace detail

}  // namespace Decode

}  // namespace Bin
