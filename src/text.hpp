// The text format of the ".conf" files: a small tree of numbers, texts, lists and records
// (`value`), its printer and parser, and the typed combinators (`Print`, `Parse`) with which every
// persisted record is written and read back in place. Everything here is pure (apart from the
// setters a reader is given) and may run on any thread.
//
// C++ names: `int_`, `bool_`, `float_`, `enum_` and `default_` carry a trailing underscore
// (keywords); the operators are functions: `$` is `Parse::at`, `$?` is `Parse::find`, `|||` is
// `Parse::either`, `>->` is `Parse::then`, `@@@` is `Print::append`.
// Each combinator that takes its subject last also has a form without it that returns the
// printer or reader, e.g. `Print::list(Print::int_)` or `Parse::num(0, 5)`.
//
//   Text::value print_state(const Thing& t) {
//     return Text::Print::record({{"size", Text::Print::nat(t.size)},
//                                 {"name", Text::Print::string(t.name)}});
//   }
//   void parse_state(Thing& t, const Text::value& v) {
//     Text::Parse::record(
//         [&](const Text::fields& r) {
//           Text::Parse::update(r, "size", t.size, Text::Parse::num(0, 100));
//           Text::Parse::update(r, "name", t.name, Text::Parse::string);
//         },
//         v);
//   }
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Text {

// ---------------------------------------------------------------------------------------------
// Values

struct value;

struct Int {
  std::int64_t number = 0;
  friend bool operator==(const Int&, const Int&) = default;
};

struct Float {
  double number = 0.0;
  friend bool operator==(const Float&, const Float&) = default;
};

struct String {
  std::string text;
  friend bool operator==(const String&, const String&) = default;
};

// `flat` asks the printer to keep the list on one line; equality ignores it.
struct List {
  std::vector<value> items;
  bool flat = false;
  friend bool operator==(const List& a, const List& b);
};

// Entries keep their order; keys are normally `String`s, and duplicates are allowed.
struct Record {
  std::vector<std::pair<value, value>> entries;
  bool flat = false;
  friend bool operator==(const Record& a, const Record& b);
};

using value_cases = std::variant<Int, Float, String, List, Record>;

// Use it as the variant it is: std::get_if<Text::String>(&v), std::visit, v.index().
struct value : value_cases {
  using value_cases::value_cases;
  // Out of line: inlined variant moves draw false maybe-uninitialized warnings from GCC 12.
  value() noexcept;
  value(const value&);
  value(value&&) noexcept;
  value& operator=(const value&);
  value& operator=(value&&) noexcept;
  ~value();
};

// A record as the readers see it: (key text, value) pairs in file order.
using fields = std::vector<std::pair<std::string, value>>;

// Malformed text: the byte offset, from 0, at which lexing or parsing failed.
struct Syntax_error : std::runtime_error {
  std::size_t position;
  explicit Syntax_error(std::size_t position);
};

// A value of the wrong case, a name its table lacks, or a wrong number of items.
struct Type_error : std::runtime_error {
  Type_error();
};

// Deeper nesting is a syntax error, so that outside files cannot exhaust the stack; the
// program's own files nest a handful of levels.
inline constexpr int max_depth = 200;

std::string print(const value& v);   // no trailing newline
value parse(std::string_view text);  // or Syntax_error

bool flat(const value& v) noexcept;
// The flat rule of the printers: at most three items, every one flat.
bool is_short(std::span<const value> items) noexcept;

// ---------------------------------------------------------------------------------------------
// Printers: functions from a typed value to `value`

namespace detail {
[[noreturn]] void fault(const char* what);  // the program's own data is inconsistent
}

namespace Print {

value unit();
value bool_(bool b);
value int_(std::int64_t i);
value nat(std::int64_t i);                                    // i >= 0
value num(std::int64_t lo, std::int64_t hi, std::int64_t i);  // lo <= i <= hi
inline auto num(std::int64_t lo, std::int64_t hi) {
  return [=](std::int64_t i) { return num(lo, hi, i); };
}
value float_(double x);
value interval(double lo, double hi, double x);  // lo <= x <= hi
inline auto interval(double lo, double hi) {
  return [=](double x) { return interval(lo, hi, x); };
}
value string(std::string_view s);

// `table` is a range of (name, value) pairs; the first pair holding x gives the name.
template <class Table, class T>
value enum_(const Table& table, const T& x) {
  for (const auto& [name, v] : table)
    if (v == x) return String{std::string(name)};
  detail::fault("Text.Print.enum: value not in the table");
}
template <class Table>
auto enum_(const Table& table) {
  return [table](const auto& x) { return enum_(table, x); };
}

template <class P, class T>
value option(P p, const std::optional<T>& x) {
  return x ? value(std::invoke(p, *x)) : unit();
}
template <class P>
auto option(P p) {
  return [p](const auto& x) { return option(p, x); };
}

template <class P, class R>
value list(P p, const R& xs) {
  List l;
  for (const auto& x : xs) l.items.push_back(std::invoke(p, x));
  l.flat = is_short(l.items);
  return l;
}
template <class P>
auto list(P p) {
  return [p](const auto& xs) { return list(p, xs); };
}
template <class P, class R>
value array(P p, const R& xs) {
  return list(p, xs);
}
template <class P>
auto array(P p) {
  return list(p);
}
template <class P, class R>
value iarray(P p, const R& xs) {
  return list(p, xs);
}
template <class P>
auto iarray(P p) {
  return list(p);
}

// `entries` is a range of (text key, x) pairs; flat when the printed values are short.
template <class P, class R>
value map(P p, const R& entries) {
  Record r;
  std::vector<value> printed;
  for (const auto& [key, x] : entries) {
    printed.push_back(std::invoke(p, x));
    r.entries.emplace_back(String{std::string(key)}, printed.back());
  }
  r.flat = is_short(printed);
  return r;
}
template <class P>
auto map(P p) {
  return [p](const auto& entries) { return map(p, entries); };
}

value tuple(std::vector<value> items);
template <class F, class T>
requires std::invocable<F&, const T&> value tuple(F f, const T& x) {
  return tuple(std::vector<value>(std::invoke(f, x)));
}

template <class P1, class P2>
auto pair(P1 p1, P2 p2) {
  return [p1, p2](const auto& x) {
    return tuple({std::invoke(p1, x.first), std::invoke(p2, x.second)});
  };
}
template <class P1, class P2, class A, class B>
value pair(P1 p1, P2 p2, const std::pair<A, B>& x) {
  return pair(p1, p2)(x);
}
template <class P1, class P2, class P3>
auto triple(P1 p1, P2 p2, P3 p3) {
  return [p1, p2, p3](const auto& x) {
    return tuple({std::invoke(p1, std::get<0>(x)), std::invoke(p2, std::get<1>(x)),
                  std::invoke(p3, std::get<2>(x))});
  };
}
template <class P1, class P2, class P3, class A, class B, class C>
value triple(P1 p1, P2 p2, P3 p3, const std::tuple<A, B, C>& x) {
  return triple(p1, p2, p3)(x);
}

// The (key, printed value) entries of a record, in file order.
value record(fields entries);
template <class F, class T>
requires std::invocable<F&, const T&> value record(F f, const T& x) {
  return record(fields(std::invoke(f, x)));
}

// A one-entry record {name = v}, flat exactly when v is.
value variant(std::string name, value v);
template <class F, class T>
requires std::invocable<F&, const T&> value variant(F f, const T& x) {
  auto [name, v] = std::invoke(f, x);
  return variant(std::string(std::move(name)), value(std::move(v)));
}

template <class P, class F>
auto transform(P p, F f) {
  return [p, f](const auto& x) { return value(std::invoke(p, std::invoke(f, x))); };
}
template <class P, class F, class T>
value transform(P p, F f, const T& x) {
  return std::invoke(p, std::invoke(f, x));
}

// `@@@`: the items of two lists, or the entries of two records, in order; flat when both are.
// Any other pair throws std::invalid_argument("(@@)").
value append(const value& a, const value& b);

}  // namespace Print

// ---------------------------------------------------------------------------------------------
// Readers: functions from `value` to a typed value, raising Type_error

namespace Parse {

template <class P>
using result = std::remove_cvref_t<std::invoke_result_t<P&, const value&>>;

void unit(const value& v);
bool bool_(const value& v);
std::int64_t int_(const value& v);
std::int64_t nat(const value& v);  // negatives are errors
std::int64_t clamp_int(std::int64_t lo, std::int64_t hi, const value& v);
// An integer clamped into [lo, hi], so it always fits I.
template <std::integral I>
I num(I lo, std::type_identity_t<I> hi, const value& v) {
  return static_cast<I>(clamp_int(lo, hi, v));
}
template <std::integral I>
auto num(I lo, std::type_identity_t<I> hi) {
  return [lo, hi](const value& v) { return num<I>(lo, hi, v); };
}
double float_(const value& v);                          // an Int is accepted
double interval(double lo, double hi, const value& v);  // clamped into [lo, hi]
inline auto interval(double lo, double hi) {
  return [lo, hi](const value& v) { return interval(lo, hi, v); };
}
std::string string(const value& v);

// `table` is a range of (name, value) pairs; the first pair with the name gives the value.
template <class Table>
auto enum_(const Table& table, const value& v) {
  const std::string name = string(v);
  for (const auto& [n, x] : table)
    if (std::string_view(n) == name) return x;
  throw Type_error();
}
template <class Table>
auto enum_(const Table& table) {
  return [table](const value& v) { return enum_(table, v); };
}

// The word null is absent; anything else is p of it.
template <class P>
std::optional<result<P>> option(P p, const value& v) {
  if (auto s = std::get_if<String>(&v); s && s->text == "null") return std::nullopt;
  return std::invoke(p, v);
}
template <class P>
auto option(P p) {
  return [p](const value& v) { return option(p, v); };
}

const std::vector<value>& items(const value& v);  // of a List, else Type_error

template <class P>
std::vector<result<P>> list(P p, const value& v) {
  std::vector<result<P>> out;
  for (const auto& item : items(v)) out.push_back(std::invoke(p, item));
  return out;
}
template <class P>
auto list(P p) {
  return [p](const value& v) { return list(p, v); };
}
template <class P>
std::vector<result<P>> array(P p, const value& v) {
  return list(p, v);
}
template <class P>
auto array(P p) {
  return list(p);
}
template <class P>
std::vector<result<P>> iarray(P p, const value& v) {
  return list(p, v);
}
template <class P>
auto iarray(P p) {
  return list(p);
}

// f of the items of a List.
template <class F>
auto tuple(F f, const value& v) {
  return std::invoke(f, items(v));
}
template <class F>
auto tuple(F f) {
  return [f](const value& v) { return tuple(f, v); };
}

const std::vector<value>& items_n(const value& v, std::size_t n);  // exactly n, else Type_error

template <class P1, class P2>
auto pair(P1 p1, P2 p2) {
  return [p1, p2](const value& v) {
    const auto& xs = items_n(v, 2);
    return std::pair<result<P1>, result<P2>>(std::invoke(p1, xs[0]), std::invoke(p2, xs[1]));
  };
}
template <class P1, class P2>
auto pair(P1 p1, P2 p2, const value& v) {
  return pair(p1, p2)(v);
}
template <class P1, class P2, class P3>
auto triple(P1 p1, P2 p2, P3 p3) {
  return [p1, p2, p3](const value& v) {
    const auto& xs = items_n(v, 3);
    return std::tuple<result<P1>, result<P2>, result<P3>>(
        std::invoke(p1, xs[0]), std::invoke(p2, xs[1]), std::invoke(p3, xs[2]));
  };
}
template <class P1, class P2, class P3>
auto triple(P1 p1, P2 p2, P3 p3, const value& v) {
  return triple(p1, p2, p3)(v);
}

// The entries of a Record with text keys, in file order; else Type_error.
fields entries(const value& v);

template <class P>
std::vector<std::pair<std::string, result<P>>> map(P p, const value& v) {
  std::vector<std::pair<std::string, result<P>>> out;
  for (auto& [key, x] : entries(v)) out.emplace_back(std::move(key), std::invoke(p, x));
  return out;
}
template <class P>
auto map(P p) {
  return [p](const value& v) { return map(p, v); };
}

// f of the record's fields; f may return nothing and update a record in place.
template <class F>
auto record(F f, const value& v) {
  return std::invoke(f, static_cast<const fields&>(entries(v)));
}
template <class F>
auto record(F f) {
  return [f](const value& v) { return record(f, v); };
}

const value& at(const fields& r, std::string_view key);  // `$`: the first entry, or Type_error
const value* find(const fields& r, std::string_view key) noexcept;  // `$?`: or nullptr

// A Record of exactly one entry with a text key: f(name, value).
std::pair<std::string, const value&> variant_entry(const value& v);
template <class F>
auto variant(F f, const value& v) {
  auto [name, x] = variant_entry(v);
  return std::invoke(f, static_cast<const std::string&>(name), x);
}
template <class F>
auto variant(F f) {
  return [f](const value& v) { return variant(f, v); };
}

// `|||`: p1, or p2 when p1 raises Type_error; other errors pass through.
template <class P1, class P2>
auto either(P1 p1, P2 p2, const value& v) -> std::common_type_t<result<P1>, result<P2>> {
  try {
    return std::invoke(p1, v);
  } catch (const Type_error&) {
  }
  return std::invoke(p2, v);
}
template <class P1, class P2>
auto either(P1 p1, P2 p2) {
  return [p1, p2](const value& v) { return either(p1, p2, v); };
}

// `>->`: f of what p reads.
template <class P, class F>
auto then(P p, F f, const value& v) {
  return std::invoke(f, std::invoke(p, v));
}
template <class P, class F>
auto then(P p, F f) {
  return [p, f](const value& v) { return then(p, f, v); };
}

// d when v is absent, else p of it.
template <class D, class P>
result<P> default_(D d, P p, const value* v) {
  return v ? std::invoke(p, *v) : result<P>(std::move(d));
}

// Nothing when v is absent, else setter(p of it).
template <class P, class S>
void apply(const value* v, P p, S setter) {
  if (v) std::invoke(setter, std::invoke(p, *v));
}

// In-place field update: when the key is present, target = p of its value. An integer that
// does not fit the target's type is a Type_error rather than a silently wrapped field.
template <class T, class P>
void update(const fields& r, std::string_view key, T& target, P p) {
  apply(find(r, key), p, [&target](auto&& x) {
    using X = std::remove_cvref_t<decltype(x)>;
    if constexpr (std::is_integral_v<T> && std::is_integral_v<X> && !std::is_same_v<T, bool> &&
                  !std::is_same_v<X, bool>)
      if (!std::in_range<T>(x)) throw Type_error();
    target = std::forward<decltype(x)>(x);
  });
}

}  // namespace Parse

}  // namespace Text
