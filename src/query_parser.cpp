// The parser of the query language: precedence levels from disjunction down to primaries, the
// coercion of search terms into text searches, the sort list, and the quoting of words.

#include <algorithm>
#include <bit>
#include <span>
#include <vector>

#include "query.hpp"

namespace Query {

namespace {

// A tree with an upper bound of its depth, so that no deep tree is ever built, walked or freed.
// Only nesting makes trees deep: chains of terms side by side, of "&", of "|" and of minuses
// become balanced trees, however long.
struct node {
  expr_ptr e;
  int depth;
  // Terms taken away by a chain of minuses ("a -b -c"), not yet joined to `e`: as a search they
  // become one balanced conjunction, as arithmetic one left-leaning subtraction.
  std::vector<node> minus = {};
};

template <class T>
bool holds(const token& t) {
  return std::holds_alternative<T>(t.v);
}

bool is_binop(const token& t, binop op) {
  const auto* b = std::get_if<token::Binop>(&t.v);
  return b && b->op == op;
}

void bound(int depth, std::size_t pos) {
  if (depth > max_depth) throw SyntaxError(pos);
}

node leaf(expr_ptr e) { return {std::move(e), 1}; }

node bin(binop op, const node& a, const node& b, std::size_t pos);

// The node with its pending minuses made subtractions.
node folded(const node& n, std::size_t pos) {
  if (n.minus.empty()) return n;
  node whole{n.e, n.depth};
  for (const node& m : n.minus) whole = bin(binop::Sub, whole, m, pos);
  return whole;
}

node un(unop op, const node& operand, std::size_t pos) {
  const node a = folded(operand, pos);
  bound(a.depth + 1, pos);
  return {make_un(op, a.e), a.depth + 1};
}

node bin(binop op, const node& left, const node& right, std::size_t pos) {
  const node a = folded(left, pos);
  const node b = folded(right, pos);
  const int depth = std::max(a.depth, b.depth) + 1;
  bound(depth, pos);
  return {make_bin(op, a.e, b.e), depth};
}

// Terms joined by one associative operator as a balanced tree. The left part takes the largest
// power of two below the count, so up to three terms the tree leans left as written.
node balanced(binop op, std::span<const node> terms, std::size_t pos) {
  if (terms.size() == 1) return terms.front();
  const std::size_t left = std::bit_floor(terms.size() - 1);
  return bin(op, balanced(op, terms.first(left), pos), balanced(op, terms.subspan(left), pos), pos);
}

// e @ key, or the rest: 7 disjunctions, a containment and the key false above e.
constexpr int search_extra = static_cast<int>(text_keys.size()) + 1;

node search(const node& n, std::size_t pos) {
  const node e = folded(n, pos);
  bound(e.depth + search_extra, pos);
  return {text_search(e.e), e.depth + search_extra};
}

node coerce(const node& n, std::size_t pos) {
  if (!n.minus.empty()) {
    // a - b - c is a and not b and not c.
    std::vector<node> terms{coerce({n.e, n.depth}, pos)};
    for (const node& m : n.minus) terms.push_back(un(unop::Not, coerce(m, pos), pos));
    return balanced(binop::And, terms, pos);
  }
  const expr& e = *n.e;
  if (std::holds_alternative<expr::Text>(e.node)) return search(n, pos);
  if (auto* i = std::get_if<expr::Int>(&e.node)) return search(leaf(make_text(i->source)), pos);
  if (auto* t = std::get_if<expr::Time>(&e.node)) return search(leaf(make_text(t->source)), pos);
  if (auto* d = std::get_if<expr::Date>(&e.node)) return search(leaf(make_text(d->source)), pos);
  if (auto* k = std::get_if<expr::Key>(&e.node))
    return type_of_key(k->attr) == type::Bool ? n : search(n, pos);
  if (auto* u = std::get_if<expr::Un>(&e.node)) {
    if (u->op == unop::Not) return n;
    return un(unop::Not, coerce({u->operand, n.depth - 1}, pos), pos);
  }
  const auto& b = std::get<expr::Bin>(e.node);
  if (b.op == binop::Sub) {
    // Operands are at most one level shallower than the whole.
    const node left = coerce({b.left, n.depth - 1}, pos);
    const node right = un(unop::Not, coerce({b.right, n.depth - 1}, pos), pos);
    return bin(binop::And, left, right, pos);
  }
  if (b.op == binop::Cat) return search(n, pos);
  return n;
}

struct parser {
  std::string_view text;
  int nesting = 0;

  std::pair<token, std::size_t> peek(std::size_t pos) const { return next_token(text, pos); }

  static bool ends_conj(const token& t) {
    return holds<token::Close>(t) || holds<token::Caret>(t) || holds<token::Eof>(t) ||
           is_binop(t, binop::Or);
  }

  // A single term is returned as it is; several are coerced and joined.
  static node joined(binop op, std::vector<node>& terms, std::size_t pos) {
    if (terms.size() == 1) return terms.front();
    for (node& term : terms) term = coerce(term, pos);
    return balanced(op, terms, pos);
  }

  std::pair<node, std::size_t> parse_disj(std::size_t pos) {
    auto [first, p] = parse_conj(pos);
    std::vector<node> terms{std::move(first)};
    for (;;) {
      auto [t, end] = peek(p);
      if (!is_binop(t, binop::Or)) return {joined(binop::Or, terms, p), p};
      auto [next, q] = parse_conj(end);
      terms.push_back(std::move(next));
      p = q;
    }
  }

  std::pair<node, std::size_t> parse_conj(std::size_t pos) {
    if (ends_conj(peek(pos).first)) return {leaf(make_key(key::True)), pos};
    auto [first, p] = parse_neg(pos);
    std::vector<node> terms{std::move(first)};
    for (;;) {
      auto [t, end] = peek(p);
      if (ends_conj(t)) return {joined(binop::And, terms, p), p};
      // Terms side by side mean both, as with an explicit "&".
      auto [next, q] = parse_neg(is_binop(t, binop::And) ? end : p);
      terms.push_back(std::move(next));
      p = q;
    }
  }

  std::pair<node, std::size_t> parse_neg(std::size_t pos) {
    auto [t, end] = peek(pos);
    if (!holds<token::Unop>(t)) return parse_rel(pos);
    auto [operand, p] = parse_rel(end);
    return {un(unop::Not, coerce(operand, p), p), p};
  }

  static std::optional<binop> relation(const token& t) {
    const auto* b = std::get_if<token::Binop>(&t.v);
    if (!b) return std::nullopt;
    switch (b->op) {
      case binop::Eq: case binop::Ne: case binop::Lt: case binop::Gt: case binop::Le:
      case binop::Ge: case binop::In: case binop::NotIn:
        return b->op;
      default:
        return std::nullopt;
    }
  }

  std::pair<node, std::size_t> parse_rel(std::size_t pos) {
    auto [left, p] = parse_add(pos);
    auto [t, end] = peek(p);
    const auto op = relation(t);
    if (!op) return {left, p};
    auto [right, q] = parse_add(end);
    return {bin(*op, left, right, q), q};
  }

  std::pair<node, std::size_t> parse_add(std::size_t pos) {
    auto [t, end] = peek(pos);
    if (is_binop(t, binop::Sub)) {
      auto [operand, p] = parse_mul(end);
      return parse_add_rest(un(unop::Neg, operand, p), p);
    }
    auto [first, p] = parse_mul(pos);
    return parse_add_rest(first, p);
  }

  std::pair<node, std::size_t> parse_add_rest(node left, std::size_t p) {
    for (;;) {
      auto [t, end] = peek(p);
      const auto* b = std::get_if<token::Binop>(&t.v);
      if (!b || (b->op != binop::Add && b->op != binop::Sub && b->op != binop::Cat))
        return {left, p};
      auto [right, q] = parse_mul(end);
      if (b->op == binop::Sub)
        left.minus.push_back(std::move(right));  // joined once it is known what the chain is for
      else
        left = bin(b->op, left, right, q);
      p = q;
    }
  }

  std::pair<node, std::size_t> parse_mul(std::size_t pos) {
    auto [left, p] = parse_prim(pos);
    return parse_mul_rest(left, p);
  }

  std::pair<node, std::size_t> parse_mul_rest(node left, std::size_t p) {
    for (;;) {
      auto [t, end] = peek(p);
      if (!is_binop(t, binop::Mul)) return {left, p};
      auto [right, q] = parse_prim(end);
      left = bin(binop::Mul, left, right, q);
      p = q;
    }
  }

  std::pair<node, std::size_t> parse_prim(std::size_t pos) {
    auto [t, end] = peek(pos);
    if (holds<token::Open>(t)) {
      if (nesting >= max_nesting) throw SyntaxError(pos);
      ++nesting;
      auto [inner, p] = parse_disj(end);
      --nesting;
      if (!holds<token::Close>(peek(p).first)) throw SyntaxError(p);
      return {inner, peek(p).second};
    }
    if (auto* w = std::get_if<token::Word>(&t.v)) return {leaf(make_text(w->text)), end};
    if (auto* i = std::get_if<token::Int>(&t.v)) return {leaf(make_int(i->value, i->source)), end};
    if (auto* d = std::get_if<token::Time>(&t.v))
      return {leaf(make_time(d->seconds, d->source)), end};
    if (auto* d = std::get_if<token::Date>(&t.v))
      return {leaf(make_date(d->seconds, d->source)), end};
    if (auto* k = std::get_if<token::Key>(&t.v)) return {leaf(make_key(k->attr)), end};
    throw SyntaxError(pos);
  }

  Data::sorting parse_sort(std::size_t pos) const {
    Data::sorting sort;
    for (;;) {
      auto [t, end] = peek(pos);
      if (holds<token::Eof>(t)) return sort;
      Data::order order = Data::order::Asc;
      if (is_binop(t, binop::Sub)) {
        order = Data::order::Desc;
        std::tie(t, end) = peek(end);
      }
      const auto* k = std::get_if<token::Key>(&t.v);
      if (!k || !info_of_key(k->attr)->sortable) throw SyntaxError(pos);
      sort.emplace_back(k->attr, order);
      pos = end;
    }
  }

  query parse_whole() {
    auto [parsed, p] = parse_disj(0);
    const node whole = coerce(parsed, p);
    if (validate(*whole.e) != type::Bool) throw TypeError();
    auto [t, end] = peek(p);
    if (holds<token::Eof>(t)) return {whole.e, {}};
    if (!holds<token::Caret>(t)) throw SyntaxError(p);
    return {whole.e, parse_sort(end)};
  }
};

template <class T, class F>
result<T> catching(F&& f) {
  try {
    return {f(), {}};
  } catch (const TypeError&) {
    return {std::nullopt, std::string(type_error_message)};
  } catch (const std::exception&) {
    // SyntaxError, and whatever else odd input may provoke: the caller sees one message.
    return {std::nullopt, std::string(syntax_error_message)};
  }
}

}  // namespace

expr_ptr text_search(const expr_ptr& e) {
  expr_ptr rest = make_key(key::False);
  for (auto k = text_keys.rbegin(); k != text_keys.rend(); ++k)
    rest = make_bin(binop::Or, make_bin(binop::In, e, make_key(*k)), rest);
  return rest;
}

expr_ptr coerce_bool(const expr_ptr& e) {
  // The depth of a tree from outside is unknown here; the parser bounds its own.
  return coerce({e, 1}, 0).e;
}

result<query> parse_query(std::string_view text) {
  return catching<query>([&] { return parser{text}.parse_whole(); });
}

result<expr_ptr> parse_expr(std::string_view text) {
  return catching<expr_ptr>([&] {
    parser p{text};
    auto [parsed, pos] = p.parse_disj(0);
    const node whole = coerce(parsed, pos);
    if (validate(*whole.e) != type::Bool) throw TypeError();
    if (!holds<token::Eof>(p.peek(pos).first)) throw SyntaxError(pos);
    return whole.e;
  });
}

std::string quote(std::string_view word) {
  const bool plain = !word.empty() && word.front() != '-' &&
                     std::all_of(word.begin(), word.end(), is_letter);
  if (plain) {
    // Word characters may still lex as several tokens ("2024-05" is a subtraction).
    try {
      auto [t, end] = next_token(word, 0);
      const bool one = std::holds_alternative<token::Word>(t.v) ||
                       std::holds_alternative<token::Int>(t.v) ||
                       std::holds_alternative<token::Time>(t.v) ||
                       std::holds_alternative<token::Date>(t.v);
      if (one && end == word.size()) return std::string(word);
    } catch (const SyntaxError&) {
    }
  }
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace Query
