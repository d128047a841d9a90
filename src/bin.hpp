// Compact binary encoding behind "library.bin": little-endian fixed widths, LEB128 naturals,
// length-prefixed strings, records as a field count followed by the fields; no type tags.
// Encoders append to a growable buffer; decoders read one input at a moving position and fail
// with Decode::Decode_error (a byte offset). No shared state: any thread may encode or decode.
// C++ keywords get a trailing underscore: bool_, float_, enum_.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Bin {

using Buffer = std::string;  // the growable output; starts empty and grows as needed
struct Unit {};              // the empty value
template <class T>
using Iarray = std::shared_ptr<const std::vector<T>>;  // an immutable array; null reads as empty

// =============================================================================================
// Encode: an encoder is a callable (value, Buffer&) appending the value's bytes; a writer is a
// callable (Buffer&), an encoder already given its value.

namespace Encode {

void unit(Unit, Buffer& b) noexcept;
void bool_(bool x, Buffer& b);
// Throws std::invalid_argument for a negative value: a negative natural has no encoding.
void nat(std::int64_t x, Buffer& b);
// Fixed widths keep the low bytes of the value, no range check.
void nat8(std::int64_t x, Buffer& b);
void nat16(std::int64_t x, Buffer& b);
void nat32(std::int64_t x, Buffer& b);
void nat64(std::int64_t x, Buffer& b);
void int8(std::int64_t x, Buffer& b);
void int16(std::int64_t x, Buffer& b);
void int32(std::int64_t x, Buffer& b);
void int64(std::int64_t x, Buffer& b);
void float_(double x, Buffer& b);
void string(std::string_view x, Buffer& b);

// A writer holds its value, or a reference to it when given an lvalue: the record's fields
// must outlive the writers, which they do inside one encoder call.
template <class E, class T>
struct Writer {
  E enc;
  T value;
  void operator()(Buffer& b) const { enc(value, b); }
};
template <class E, class T>
Writer<E, T> writer(E enc, T&& x) {
  return {enc, std::forward<T>(x)};
}

// table: a range of (code, value) pairs. A value that the table lacks throws
// std::invalid_argument: every table lists every value of its enumeration.
template <class Table>
auto enum_(Table table) {
  using Value = typename Table::value_type::second_type;
  return [table](const Value& x, Buffer& b) {
    for (const auto& [code, value] : table)
      if (value == x) return nat(code, b);
    throw std::invalid_argument("Bin::Encode::enum_: value not in its table");
  };
}

// Present or absent: std::optional, std::shared_ptr and plain pointers alike.
template <class E>
auto option(E item) {
  return [item](const auto& x, Buffer& b) {
    if (x) {
      bool_(true, b);
      item(*x, b);
    } else {
      bool_(false, b);
    }
  };
}

template <class E>
auto list(E item) {
  return [item](const auto& xs, Buffer& b) {
    nat(static_cast<std::int64_t>(std::size(xs)), b);
    for (const auto& x : xs) item(x, b);
  };
}
template <class E>
auto array(E item) {
  return list(item);
}
template <class E>
auto iarray(E item) {
  return [item](const auto& xs, Buffer& b) {
    if (!xs) return nat(0, b);
    list(item)(*xs, b);
  };
}

// pairs: a range of (string key, value).
template <class E>
auto map(E item) {
  return [item](const auto& pairs, Buffer& b) {
    nat(static_cast<std::int64_t>(std::size(pairs)), b);
    for (const auto& [key, value] : pairs) {
      string(key, b);
      item(value, b);
    }
  };
}

// f: value -> std::tuple of writers, written in order without a count.
template <class F>
auto tuple(F f) {
  return [f](const auto& x, Buffer& b) {
    auto writers = f(x);
    std::apply([&b](const auto&... w) { (w(b), ...); }, writers);
  };
}
template <class E1, class E2>
auto pair(E1 e1, E2 e2) {
  return [e1, e2](const auto& x, Buffer& b) {
    e1(x.first, b);
    e2(x.second, b);
  };
}
template <class E1, class E2, class E3>
auto triple(E1 e1, E2 e2, E3 e3) {
  return [e1, e2, e3](const auto& x, Buffer& b) {
    e1(std::get<0>(x), b);
    e2(std::get<1>(x), b);
    e3(std::get<2>(x), b);
  };
}

// f: value -> std::tuple of the fields' writers; the count of writers goes first.
template <class F>
auto record(F f) {
  return [f](const auto& x, Buffer& b) {
    auto writers = f(x);
    nat(static_cast<std::int64_t>(std::tuple_size_v<decltype(writers)>), b);
    std::apply([&b](const auto&... w) { (w(b), ...); }, writers);
  };
}

// f: value -> (tag, writer of the payload).
template <class F>
auto variant(F f) {
  return [f](const auto& x, Buffer& b) {
    auto [tag, payload] = f(x);
    nat(tag, b);
    payload(b);
  };
}

}  // namespace Encode

// =============================================================================================
// Decode: a decoder is a callable (State&) -> value that advances the state past what it read.

namespace Decode {

struct Decode_error : std::runtime_error {
  std::size_t offset;  // byte offset into the input
  explicit Decode_error(std::size_t offset);
};

// Records and variants nest at most this deep: hostile input must not exhaust the stack.
inline constexpr int max_depth = 1000;

struct State {
  std::string_view src;  // the whole input
  std::size_t pos = 0;
  int depth = 0;  // records and variants being read
  // The input itself when the caller handed it over (decode of a moved string): a decoder may
  // keep it and read parts of it later. Null: the input lives only as long as the decode.
  std::shared_ptr<const std::string> held = nullptr;
};

[[noreturn]] void error(State& st);
Unit unit(State& st) noexcept;
bool bool_(State& st);
namespace detail {
std::int64_t long_nat(State& st);
}
// A value beyond the 64-bit signed range fails at its first byte.
inline std::int64_t nat(State& st) {
  // Most naturals are counts, lengths and flags below 128: one byte, read here.
  if (st.pos < st.src.size()) {
    const auto b = static_cast<unsigned char>(st.src[st.pos]);
    if (b < 128) {
      ++st.pos;
      return b;
    }
  }
  return detail::long_nat(st);
}
std::int64_t nat8(State& st);
std::int64_t nat16(State& st);
std::int64_t nat32(State& st);
std::int64_t nat64(State& st);
std::int64_t int8(State& st);
std::int64_t int16(State& st);
std::int64_t int32(State& st);
std::int64_t int64(State& st);
double float_(State& st);
std::string string(State& st);
// The bytes of a string in place, the state moved past them; fails as string(st) does.
std::string_view string_bytes(State& st);
// The next n bytes in place, the state moved past them; fails where they would start.
inline std::string_view bytes(State& st, std::size_t n) {
  if (n > st.src.size() - st.pos) throw Decode_error(st.pos);
  const std::string_view x = st.src.substr(st.pos, n);
  st.pos += n;
  return x;
}
// A string read into x (its old text replaced), as string(st) would give it.
void string_into(State& st, std::string& x);

namespace detail {
// Reads a value with d and fails at its start unless lo <= value <= hi (a NaN always fails).
template <class T, class D>
T in_range(State& st, D d, T lo, T hi) {
  const std::size_t start = st.pos;
  const T x = d(st);
  if (!(lo <= x && x <= hi)) throw Decode_error(start);
  return x;
}
// Reads an item count. Every stored item takes at least one byte, so a count beyond the bytes
// left fails at the count before anything is reserved for it.
std::size_t count(State& st);
struct Nesting {
  State& st;
  explicit Nesting(State& st, std::size_t start);
  ~Nesting() { --st.depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
};
}  // namespace detail

inline auto num(std::int64_t lo, std::int64_t hi) {
  return [lo, hi](State& st) { return detail::in_range(st, nat, lo, hi); };
}
inline auto num8(std::int64_t lo, std::int64_t hi) {
  return [lo, hi](State& st) { return detail::in_range(st, nat8, lo, hi); };
}
inline auto num16(std::int64_t lo, std::int64_t hi) {
  return [lo, hi](State& st) { return detail::in_range(st, nat16, lo, hi); };
}
inline auto num32(std::int64_t lo, std::int64_t hi) {
  return [lo, hi](State& st) { return detail::in_range(st, nat32, lo, hi); };
}
inline auto num64(std::int64_t lo, std::int64_t hi) {
  return [lo, hi](State& st) { return detail::in_range(st, nat64, lo, hi); };
}
inline auto interval(double lo, double hi) {
  return [lo, hi](State& st) { return detail::in_range(st, float_, lo, hi); };
}

// table: a range of (code, value) pairs; an unlisted code fails at the code's first byte.
template <class Table>
auto enum_(Table table) {
  using Value = typename Table::value_type::second_type;
  return [table](State& st) -> Value {
    const std::size_t start = st.pos;
    const std::int64_t code = nat(st);
    for (const auto& [c, value] : table)
      if (c == code) return value;
    throw Decode_error(start);
  };
}

template <class D>
auto option(D item) {
  return [item](State& st) -> std::optional<std::decay_t<decltype(item(st))>> {
    if (!bool_(st)) return std::nullopt;
    return item(st);
  };
}

template <class D>
auto array(D item) {
  return [item](State& st) {
    const std::size_t n = detail::count(st);
    std::vector<std::decay_t<decltype(item(st))>> xs;
    xs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) xs.push_back(item(st));
    return xs;
  };
}
template <class D>
auto list(D item) {
  return array(item);
}
template <class D>
auto iarray(D item) {
  return [item](State& st) {
    using Item = std::decay_t<decltype(item(st))>;
    return Iarray<Item>(std::make_shared<const std::vector<Item>>(array(item)(st)));
  };
}

template <class D>
auto tuple(D d) {
  return d;
}
template <class D1, class D2>
auto pair(D1 d1, D2 d2) {
  return [d1, d2](State& st) {
    auto first = d1(st);
    auto second = d2(st);
    return std::pair(std::move(first), std::move(second));
  };
}
template <class D1, class D2, class D3>
auto triple(D1 d1, D2 d2, D3 d3) {
  return [d1, d2, d3](State& st) {
    auto first = d1(st);
    auto second = d2(st);
    auto third = d3(st);
    return std::tuple(std::move(first), std::move(second), std::move(third));
  };
}

template <class D>
auto map(D item) {
  return [item](State& st) {
    const std::size_t n = detail::count(st);
    std::vector<std::pair<std::string, std::decay_t<decltype(item(st))>>> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::string key = string(st);
      pairs.emplace_back(std::move(key), item(st));
    }
    return pairs;
  };
}

// f: (stored field count, State&) -> value; it checks the count and reads the fields in order.
template <class F>
auto record(F f) {
  return [f](State& st) {
    const std::size_t start = st.pos;
    const std::int64_t fields = nat(st);
    detail::Nesting nesting(st, start);
    return f(fields, st);
  };
}

// f: (tag, State&) -> value; it reads the payload that the tag selects.
template <class F>
auto variant(F f) {
  return [f](State& st) {
    const std::size_t start = st.pos;
    const std::int64_t tag = nat(st);
    detail::Nesting nesting(st, start);
    return f(tag, st);
  };
}

}  // namespace Decode

// =============================================================================================
// Drivers

template <class E, class T>
std::string encode(const E& enc, const T& x) {
  Buffer b;
  enc(x, b);
  return b;
}

// The whole input must be used: leftover bytes fail with the input's length.
template <class D>
auto decode(const D& dec, std::string_view s) {
  Decode::State st{s};
  auto x = dec(st);
  if (st.pos != s.size()) throw Decode::Decode_error(s.size());
  return x;
}
// The same, with the input handed over: the value may keep it (State::held) and read the rest
// of what it holds later, so that decoding is only checking what is not needed yet.
template <class D>
auto decode(const D& dec, std::string&& s) {
  auto held = std::make_shared<const std::string>(std::move(s));
  Decode::State st{*held, 0, 0, held};
  auto x = dec(st);
  if (st.pos != held->size()) throw Decode::Decode_error(held->size());
  return x;
}

}  // namespace Bin
