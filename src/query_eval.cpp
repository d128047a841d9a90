// The type check and the evaluator of query expressions: comparisons, containment without regard
// to case and accents, and the arithmetic of integers, durations and dates.

#include <array>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "query.hpp"
#include "unicode.hpp"

namespace Query {

namespace {

namespace Unicode = Audio_file::Unicode;

// =============================================================================================
// Type check

bool is_number(type t) { return t == type::Int || t == type::Time || t == type::Date; }

type validate_bin(binop op, type a, type b) {
  switch (op) {
    case binop::And:
    case binop::Or:
      if (a == type::Bool && b == type::Bool) return type::Bool;
      break;
    case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
    case binop::Ge:
      if (a == b) return type::Bool;
      break;
    case binop::In:
    case binop::NotIn:
      if (a == type::Text && (b == type::Text || is_number(b))) return type::Bool;
      break;
    case binop::Add:
    case binop::Sub:
      if (a == type::Int && b == type::Int) return type::Int;
      if (a == type::Time && b == type::Time) return type::Time;
      if (a == type::Date && b == type::Time) return type::Date;
      if (op == binop::Sub && a == type::Date && b == type::Date) return type::Time;
      break;
    case binop::Mul:
      if (a == type::Int && b == type::Int) return type::Int;
      if ((a == type::Int && b == type::Time) || (a == type::Time && b == type::Int))
        return type::Time;
      break;
    case binop::Cat:
      if (a == type::Text && b == type::Text) return type::Text;
      break;
  }
  throw TypeError();
}

// =============================================================================================
// Containment

// The search key of each ASCII byte, taken from the full algorithm once. An ASCII text's key is
// the concatenation of its bytes' keys (the root collation has no ASCII contractions), which
// spares the collation machinery for the common case; a test holds the two paths equal.
struct ascii_keys {
  static constexpr std::size_t width = 8;
  std::array<std::array<char, width>, 128> key{};
  std::array<std::uint8_t, 128> length{};
  std::size_t longest = 0;
  bool usable = true;  // every key fits `width`
  ascii_keys() {
    for (int c = 0; c < 128; ++c) {
      const std::string k = Unicode::search_key_utf_8(std::string(1, char(c)));
      if (k.size() > width) usable = false;
      length[c] = static_cast<std::uint8_t>(std::min(k.size(), width));
      std::copy_n(k.data(), length[c], key[c].data());
      longest = std::max(longest, k.size());
    }
  }
};

const ascii_keys& ascii_table() {
  static const ascii_keys table;
  return table;
}

// The key of an ASCII text written into out (which must hold the text's length times
// `longest` bytes): its length, or none when the text is not ASCII.
std::optional<std::size_t> ascii_search_key(const ascii_keys& table, std::string_view s,
                                            char* out) {
  std::size_t n = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 128) return std::nullopt;
    const char* k = table.key[b].data();
    for (std::size_t i = 0, m = table.length[b]; i < m; ++i) out[n++] = k[i];
  }
  return n;
}

std::string search_key_uncached(std::string_view s) {
  try {
    return Unicode::search_key_utf_8(s);
  } catch (const Unicode::Malformed&) {
    return Unicode::search_key_utf_8(Unicode::repair_utf_8(s));
  }
}

struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// The full collation is slow, and a library repeats its non-ASCII texts (an artist on every
// track of an album, the query's own word on every track). Each thread keeps its own keys, so
// searches running at once share nothing; the table is emptied when it grows large.
const std::string& search_key(std::string_view s) {
  constexpr std::size_t most_keys = 8192;
  thread_local std::unordered_map<std::string, std::string, text_hash, std::equal_to<>> keys;
  if (auto found = keys.find(s); found != keys.end()) return found->second;
  std::string key = search_key_uncached(s);
  if (keys.size() >= most_keys) keys.clear();
  return keys.emplace(std::string(s), std::move(key)).first->second;
}

// =============================================================================================
// Evaluation

// Wrapping arithmetic: overflow is defined and never stops a search.
std::int64_t wrap(std::uint64_t x) { return static_cast<std::int64_t>(x); }
std::int64_t add(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
  return wrap(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The number of a numeric value as a double (Time, Date) or integer.
double seconds(const value& x) {
  if (auto* t = std::get_if<value::Time>(&x.v)) return t->seconds;
  if (auto* d = std::get_if<value::Date>(&x.v)) return d->seconds;
  if (auto* i = std::get_if<value::Int>(&x.v)) return static_cast<double>(i->n);
  throw std::logic_error("Query: not a number");
}

template <class T>
int order_of(const T& a, const T& b) {
  return (b < a) - (a < b);
}

// Negative, zero or positive; NaN durations compare as unordered (every relation but <> false).
std::optional<int> compare_values(const value& a, const value& b) {
  if (a.v.index() != b.v.index()) throw std::logic_error("Query: compared values differ in type");
  if (auto* x = std::get_if<value::Bool>(&a.v)) return order_of(x->b, std::get<value::Bool>(b.v).b);
  if (auto* x = std::get_if<value::Int>(&a.v)) return order_of(x->n, std::get<value::Int>(b.v).n);
  if (auto* x = std::get_if<value::Text>(&a.v)) {
    const int c = x->text.compare(std::get<value::Text>(b.v).text);
    return (c > 0) - (c < 0);
  }
  const double p = seconds(a), q = seconds(b);
  if (p != p || q != q) return std::nullopt;
  return order_of(p, q);
}

bool relation(binop op, const value& a, const value& b) {
  const auto c = compare_values(a, b);
  if (!c) return op == binop::Ne;
  switch (op) {
    case binop::Eq: return *c == 0;
    case binop::Ne: return *c != 0;
    case binop::Lt: return *c < 0;
    case binop::Gt: return *c > 0;
    case binop::Le: return *c <= 0;
    case binop::Ge: return *c >= 0;
    default: throw std::logic_error("Query: not a relation");
  }
}

value arithmetic(binop op, const value& a, const value& b) {
  const auto* ia = std::get_if<value::Int>(&a.v);
  const auto* ib = std::get_if<value::Int>(&b.v);
  if (ia && ib) {
    if (op == binop::Add) return {value::Int{add(ia->n, ib->n), std::nullopt}};
    if (op == binop::Sub) return {value::Int{sub(ia->n, ib->n), std::nullopt}};
    return {value::Int{mul(ia->n, ib->n), std::nullopt}};
  }
  const double x = seconds(a), y = seconds(b);
  if (op == binop::Mul) return {value::Time{x * y, std::nullopt}};
  const bool a_date = std::holds_alternative<value::Date>(a.v);
  const bool b_date = std::holds_alternative<value::Date>(b.v);
  const double r = op == binop::Add ? x + y : x - y;
  if (a_date && !b_date) return {value::Date{r, std::nullopt}};
  return {value::Time{r, std::nullopt}};
}

// The text of a key that is a tag or format field as stored, or none for other keys; the view
// lives as long as the snapshot.
std::optional<std::string_view> text_field(key k, const row_snapshot& r) {
  const auto& m = r.meta ? *r.meta : Audio_file::Meta::unknown;
  switch (k) {
    case key::Artist: return m.artist;
    case key::Title: return m.title;
    case key::AlbumArtist: return m.aartist;
    case key::AlbumTitle: return m.album;
    case key::Label: return m.label;
    case key::Country: return m.country;
    case key::Codec: return (r.format ? *r.format : Audio_file::Format::unknown).codec;
    case key::FilePath: return r.path;
    default: return std::nullopt;
  }
}

}  // namespace

type validate(const expr& e) {
  return std::visit(
      [](const auto& n) -> type {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Text>) return type::Text;
        else if constexpr (std::is_same_v<N, expr::Int>) return type::Int;
        else if constexpr (std::is_same_v<N, expr::Time>) return type::Time;
        else if constexpr (std::is_same_v<N, expr::Date>) return type::Date;
        else if constexpr (std::is_same_v<N, expr::Key>) {
          if (!is_key(n.attr)) throw TypeError();
          return type_of_key(n.attr);
        } else if constexpr (std::is_same_v<N, expr::Un>) {
          const type t = validate(*n.operand);
          if (n.op == unop::Not && t == type::Bool) return type::Bool;
          if (n.op == unop::Neg && (t == type::Int || t == type::Time)) return t;
          throw TypeError();
        } else {
          const type a = validate(*n.left);
          const type b = validate(*n.right);
          return validate_bin(n.op, a, b);
        }
      },
      e.node);
}

bool contains(std::string_view sub, std::string_view s) {
  if (sub.empty()) return true;
  // Short texts (nearly all tags) build their keys on the stack: this runs for every text key
  // of every track.
  constexpr std::size_t stack_bytes = 1024;
  const ascii_keys& table = ascii_table();
  if (table.usable && (sub.size() + s.size()) * table.longest <= stack_bytes) {
    char buffer[stack_bytes];
    const auto n_sub = ascii_search_key(table, sub, buffer);
    if (n_sub) {
      const auto n_s = ascii_search_key(table, s, buffer + *n_sub);
      if (n_s)
        return Unicode::contains_search_key(std::string_view(buffer, *n_sub),
                                            std::string_view(buffer + *n_sub, *n_s));
    }
  }
  // The copy: the second look-up may empty the table.
  const std::string key_sub = search_key(sub);
  return Unicode::contains_search_key(key_sub, search_key(s));
}

value eval(const expr& e, const row_snapshot& t) {
  return std::visit(
      [&t, &e](const auto& n) -> value {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Text>) return {value::Text{n.text}};
        else if constexpr (std::is_same_v<N, expr::Int>) return {value::Int{n.value, n.source}};
        else if constexpr (std::is_same_v<N, expr::Time>)
          return {value::Time{n.seconds, n.source}};
        else if constexpr (std::is_same_v<N, expr::Date>)
          return {value::Date{n.seconds, n.source}};
        else if constexpr (std::is_same_v<N, expr::Key>) return key_value(n.attr, t);
        else if constexpr (std::is_same_v<N, expr::Un>) {
          if (n.op == unop::Not) return {value::Bool{!check(*n.operand, t)}};
          const value x = eval(*n.operand, t);
          if (auto* i = std::get_if<value::Int>(&x.v))
            return {value::Int{sub(0, i->n), std::nullopt}};
          return {value::Time{-seconds(x), std::nullopt}};
        } else {
          switch (n.op) {
            case binop::And:
            case binop::Or:
            case binop::In:
            case binop::NotIn:
            case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
            case binop::Ge:
              return {value::Bool{check(e, t)}};
            case binop::Cat:
              return {value::Text{text(eval(*n.left, t)) + text(eval(*n.right, t))}};
            default:
              return arithmetic(n.op, eval(*n.left, t), eval(*n.right, t));
          }
        }
      },
      e.node);
}

bool check(const expr& e, const row_snapshot& t) {
  if (auto* b = std::get_if<expr::Bin>(&e.node)) {
    switch (b->op) {
      case binop::And: return check(*b->left, t) && check(*b->right, t);
      case binop::Or: return check(*b->left, t) || check(*b->right, t);
      case binop::In:
      case binop::NotIn: {
        // A word searched in a tag (what every plain search word becomes): compare the texts
        // where they lie instead of copying them into values.
        const auto* word = std::get_if<expr::Text>(&b->left->node);
        const auto* in = std::get_if<expr::Key>(&b->right->node);
        if (word && in) {
          if (const auto field = text_field(in->attr, t))
            return contains(word->text, *field) == (b->op == binop::In);
        }
        const value a = eval(*b->left, t);
        const value s = eval(*b->right, t);
        return contains(text(a), text(s)) == (b->op == binop::In);
      }
      case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
      case binop::Ge:
        return relation(b->op, lit(eval(*b->left, t)), lit(eval(*b->right, t)));
      default:
        break;
    }
  }
  if (auto* u = std::get_if<expr::Un>(&e.node); u && u->op == unop::Not)
    return !check(*u->operand, t);
  if (auto* k = std::get_if<expr::Key>(&e.node)) {
    if (k->attr == key::True) return true;
    if (k->attr == key::False) return false;
  }
  const value x = eval(e, t);
  if (auto* b = std::get_if<value::Bool>(&x.v)) return b->b;
  throw std::logic_error("Query: a boolean expression gave another value");
}

value eval(const expr& e, const Data::track& t) { return eval(e, snapshot_of(t)); }

bool check(const expr& e, const Data::track& t) { return check(e, snapshot_of(t)); }

}  // namespace Query
