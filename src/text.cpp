/*
 * Converts a tree of `value`s to text and back. Printing walks the tree recursively and appends to
 * one string. Parsing pulls one token at a time from a Stream, whose position is the state that
 * lexer and parser share, and looks ahead by saving and restoring that position. The builders in
 * Print set the flat marks that the printer obeys, while the readers in Parse take a tree apart
 * and raise Type_error on a mismatch. Floats are written to three decimals and parsed trees are
 * marked flat throughout, so a round trip can change both precision and layout.
 */
#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace Text {

value::value() noexcept = default;
value::value(const value&) = default;
value::value(value&&) noexcept = default;
value& value::operator=(const value&) = default;
value& value::operator=(value&&) noexcept = default;
value::~value() = default;

// Leaving flat out lets a list compare equal to its own reparsed text, since the parser marks
// every list flat.
bool operator==(const List& a, const List& b) { return a.items == b.items; }
bool operator==(const Record& a, const Record& b) { return a.entries == b.entries; }

Syntax_error::Syntax_error(std::size_t position)
    : std::runtime_error("syntax error at byte " + std::to_string(position)), position(position) {}

Type_error::Type_error() : std::runtime_error("type error") {}

// A logic_error, not a Type_error, so Parse::either does not catch it and try its second reader.
void detail::fault(const char* what) { throw std::logic_error(what); }

namespace {

// Takes the sign and the point too, so that -1.5 is scanned as one run; scan_number then checks
// its shape. Through is_alphanum, words may also contain them after the first letter, as in a-b.c.
bool is_digit(char c) noexcept { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_alphanum(char c) noexcept { return is_digit(c) || is_letter(c); }
// Needs n in 0..15. The letters are upper case because scan_hex accepts no others.
char hex(int n) noexcept { return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10); }

// ---------------------------------------------------------------------------------------------
// Printing

bool is_word(std::string_view s) noexcept {
  // Must accept just those texts that scan reads back whole as a word. A leading digit, sign or
  // point would send scan to the number branch, and an empty text without quotes would leave no
  // token at all.
  return !s.empty() && is_letter(s[0]) && std::all_of(s.begin(), s.end(), is_alphanum);
}

void print_string(std::string& out, std::string_view s) {
  if (is_word(s)) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    // Where char is signed, bytes from 128 up would be negative and pass the test for below 32; as
    // unsigned they are copied through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 32) {
      // Two hex digits, high half first: a newline, byte 10, gives 10 >> 4 = 0 and 10 & 15 = 10,
      // so it is written as \0A.
      out += '\\';
      out += hex(byte >> 4);
      out += hex(byte & 15);
    } else {
      out += c;
    }
  }
  out += '"';
}

void print_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    // A bare "-inf" would lex as a malformed number; as a quoted text it still reads back.
    out += x > 0 ? "inf" : "\"-inf\"";
    return;
  }
  char buffer[400];  // the largest double in fixed notation takes 309 digits
  // Fixed notation, because the lexer knows no exponents. Three decimals means 0.0004 is written
  // as 0.0.
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 3);
  std::string_view s(buffer, error == std::errc() ? end - buffer : 0);
  while (s.ends_with('0')) s.remove_suffix(1);
  out += s;
  // Trimming zeros stops at the point: 2.500 becomes 2.5, and 3.000 becomes 3. and gets one zero
  // back. The point must stay, since a bare 3 would be read back as an Int.
  if (s.ends_with('.')) out += '0';
}

void print_indented(std::string& out, const value& v, int n);

// Opening bracket, items, closing bracket: on one line, or one item per line n spaces in.
template <class Items, class Print_item>
void sep(std::string& out, int n, bool is_flat, char open, char close, const Items& items,
         Print_item print_item) {
  out += open;
  // The mark covers this pair of brackets alone: a child that is not flat still breaks its own
  // lines inside a flat parent. An empty list or record stays on one line whatever its mark.
  if (is_flat || items.empty()) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ", ";
      first = false;
      print_item(item);
    }
  } else {
    bool first = true;
    for (const auto& item : items) {
      if (!first) out += ',';
      first = false;
      out += '\n';
      out.append(static_cast<std::size_t>(n), ' ');
      print_item(item);
    }
    out += '\n';
    // One column less than the items, which lines the bracket up with the line that opened it.
    // Record keys are printed with n = 0, where n - 1 would turn into a huge count.
    if (n > 0) out.append(static_cast<std::size_t>(n - 1), ' ');
  }
  out += close;
}

void print_indented(std::string& out, const value& v, int n) {
  // Each case has its own type, so the branches are chosen at compile time; the final else is
  // reached by Record alone.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Int>) {
          out += std::to_string(c.number);
        } else if constexpr (std::is_same_v<C, Float>) {
          print_float(out, c.number);
        } else if constexpr (std::is_same_v<C, String>) {
          print_string(out, c.text);
        } else if constexpr (std::is_same_v<C, List>) {
          sep(out, n, c.flat, '[', ']', c.items,
              [&](const value& item) { print_indented(out, item, n + 1); });
        } else {
          sep(out, n, c.flat, '{', '}', c.entries, [&](const std::pair<value, value>& entry) {
            // The key starts again at column 0, which shows only if the key is itself a list or
            // record that is not flat.
            print_indented(out, entry.first, 0);
            out += " = ";
            print_indented(out, entry.second, n + 1);
          });
        }
      },
      static_cast<const value_cases&>(v));
}

// ---------------------------------------------------------------------------------------------
// Lexing

enum class Kind {
  // The default kind of a Token, so scan reports the end of input by returning an untouched one.
  End,
  Equal,
  Comma,
  Open_list,
  Close_list,
  Open_record,
  Close_record,
  Int,
  Float,
  Text
};

// The kind tells which field counts: integer for Int, number for Float, text for Text. The others
// keep their defaults.
struct Token {
  Kind kind = Kind::End;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
};

// Views the caller's text without owning it, so that text must outlive the Stream. Position stays
// within 0 and text.size().
struct Stream {
  std::string_view text;
  std::size_t position = 0;
};

// Looks at a byte without moving the position; scan_text moves on once both digits are known to be
// good.
int scan_hex(const Stream& s, std::size_t at) {
  if (at >= s.text.size()) throw Syntax_error(s.text.size());
  const char c = s.text[at];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw Syntax_error(at);
}

// The result points into the stream's text and is empty if the current byte is not a word byte;
// scan calls it after checking that byte.
std::string_view scan_word(Stream& s) {
  const std::size_t start = s.position;
  while (s.position < s.text.size() && is_alphanum(s.text[s.position])) ++s.position;
  return s.text.substr(start, s.position - start);
}

// Just after the opening quote.
std::string scan_text(Stream& s) {
  // Kept for errors: a text that is never closed is reported where it begins, not at the end of
  // the input.
  const std::size_t start = s.position;
  std::string out;
  for (;;) {
    if (s.position >= s.text.size()) throw Syntax_error(start);
    const char c = s.text[s.position];
    if (c == '"') {
      ++s.position;
      return out;
    }
    if (c != '\\') {
      out += c;
      ++s.position;
      continue;
    }
    if (s.position + 1 >= s.text.size()) throw Syntax_error(start);
    const char escaped = s.text[s.position + 1];
    if (escaped == '"' || escaped == '\\') {
      out += escaped;
      s.position += 2;
      continue;
    }
    const int high = scan_hex(s, s.position + 1);
    const int low = scan_hex(s, s.position + 2);
    // For \41 this is 4 * 16 + 1 = 65, the letter A. Any byte may be written this way, though the
    // printer uses it just for those below 32.
    out += static_cast<char>(high * 16 + low);
    s.position += 3;
  }
}

// A run of number characters: an integer, or a float with exactly one decimal point.
Token scan_number(std::string_view run, std::size_t start) {
  Token token;
  const bool negative = run.starts_with('-');
  const std::string_view body = negative ? run.substr(1) : run;
  // The first point splits the digits; a second one ends up in fraction and fails the digit test,
  // as does a minus sign after the first byte.
  const auto point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // An empty part counts as all digits, which lets 5. and .5 through; the size test then rejects a
  // lone sign or point.
  if (!all_digits(whole) || !all_digits(fraction) || whole.size() + fraction.size() == 0)
    throw Syntax_error(start);
  if (point == std::string_view::npos) {
    // On overflow this fails and control falls through to the float path, so 9223372036854775808,
    // one above the largest Int, becomes a Float.
    const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), token.integer);
    if (error == std::errc() && end == run.data() + run.size()) {
      token.kind = Kind::Int;
      return token;
    }
  }
  // Beyond the integer range an integer reads as a float.
  std::string normal = negative ? "-" : "";
  // Fills in a missing side, so .5 is converted as 0.5 and 5. as 5.0.
  normal += whole.empty() ? "0" : whole;
  normal += '.';
  normal += fraction.empty() ? "0" : fraction;
  token.kind = Kind::Float;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(),
                                            token.number, std::chars_format::fixed);
  // The same error covers too large and too small, so the digits before the point decide: a
  // nonzero one there means overflow.
  if (error == std::errc::result_out_of_range) {
    // Overflow keeps the largest finite float, so the value prints and reads back as a float;
    // underflow is zero.
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    token.number = large ? std::numeric_limits<double>::max() : 0.0;
    if (negative) token.number = -token.number;
  } else if (error != std::errc() || end != normal.data() + normal.size()) {
    throw Syntax_error(start);
  }
  return token;
}

void skip_space(Stream& s) noexcept {
  while (s.position < s.text.size()) {
    const char c = s.text[s.position];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++s.position;
  }
}

char closing_byte(Kind close) noexcept { return close == Kind::Close_list ? ']' : '}'; }

// Leaves the position just after the token. At the end of input it can be called again and returns
// End each time.
Token scan(Stream& s) {
  skip_space(s);
  Token token;
  if (s.position >= s.text.size()) return token;
  const char c = s.text[s.position];
  const auto single = [&](Kind kind) {
    ++s.position;
    token.kind = kind;
    return token;
  };
  switch (c) {
    case '=':
      return single(Kind::Equal);
    case ',':
      return single(Kind::Comma);
    case '[':
      return single(Kind::Open_list);
    case ']':
      return single(Kind::Close_list);
    case '{':
      return single(Kind::Open_record);
    case '}':
      return single(Kind::Close_record);
    default:
      break;
  }
  if (c == '"') {
    ++s.position;
    token.kind = Kind::Text;
    token.text = scan_text(s);
    return token;
  }
  if (is_letter(c)) {
    token.kind = Kind::Text;
    token.text = scan_word(s);
    return token;
  }
  if (is_digit(c)) {
    const std::size_t start = s.position;
    const std::string_view run = scan_word(s);
    // The run was taken with letters included, so 12ab is refused as a whole instead of being
    // split into 12 and ab.
    if (!std::all_of(run.begin(), run.end(), is_digit)) throw Syntax_error(start);
    return scan_number(run, start);
  }
  throw Syntax_error(s.position);
}

// ---------------------------------------------------------------------------------------------
// Parsing

value parse_val(Stream& s, int depth);

// The reported offset lies before any spaces: in "1 2" the missing end is reported at byte 1,
// though the 2 is at byte 2.
void expect(Stream& s, Kind kind) {
  const std::size_t saved = s.position;
  if (scan(s).kind != kind) throw Syntax_error(saved);
}

// Items up to the closing token; one trailing comma is accepted.
template <class Item>
void parse_sep(Stream& s, Kind close, Item item) {
  for (;;) {
    // Looking at the next byte instead of lexing the token twice: a closing token is one byte,
    // and whatever else comes is lexed by the item reader with the same errors.
    const std::size_t saved = s.position;
    skip_space(s);
    if (s.position < s.text.size() && s.text[s.position] == closing_byte(close)) {
      ++s.position;
      return;
    }
    // Steps back over the spaces, so that an error in the item is reported from the same offset as
    // elsewhere.
    s.position = saved;
    item();
    const std::size_t after = s.position;
    if (scan(s).kind != Kind::Comma) {
      // Whatever is not a comma must be the closing token, so it is read again through expect,
      // which reports the offset right after the item.
      s.position = after;
      expect(s, close);
      return;
    }
  }
}

// depth counts the lists and records around this value, starting from 0.
value parse_val(Stream& s, int depth) {
  const std::size_t saved = s.position;
  Token token = scan(s);
  switch (token.kind) {
    case Kind::Int:
      return Int{token.integer};
    case Kind::Float:
      return Float{token.number};
    case Kind::Text:
      return String{std::move(token.text)};
    case Kind::Open_list: {
      // With a limit of 200, brackets at depths 0 to 199 are accepted and the 201st nested one is
      // refused before any recursion.
      if (depth >= max_depth) throw Syntax_error(saved);
      List list;
      // The text's line breaks are not recorded, so a parsed tree prints on one line.
      list.flat = true;
      parse_sep(s, Kind::Close_list, [&] { list.items.push_back(parse_val(s, depth + 1)); });
      return list;
    }
    case Kind::Open_record: {
      if (depth >= max_depth) throw Syntax_error(saved);
      Record record;
      record.flat = true;
      parse_sep(s, Kind::Close_record, [&] {
        // Read in its own statement, because the key, the equal sign and the value must be
        // consumed in that order. A key of any case is accepted here; Parse::entries later insists
        // on a String.
        value key = parse_val(s, depth + 1);
        expect(s, Kind::Equal);
        record.entries.emplace_back(std::move(key), parse_val(s, depth + 1));
      });
      return record;
    }
    default:
      throw Syntax_error(saved);
  }
}

}  // namespace

std::string print(const value& v) {
  std::string out;
  // Starting at 1 puts the outer items one space in and the closing bracket at column 0.
  print_indented(out, v, 1);
  return out;
}

value parse(std::string_view text) {
  Stream s{text, 0};
  value v = parse_val(s, 0);
  // Rejects anything but white space after the value, such as a second value.
  expect(s, Kind::End);
  return v;
}

bool flat(const value& v) noexcept {
  if (auto l = std::get_if<List>(&v)) return l->flat;
  if (auto r = std::get_if<Record>(&v)) return r->flat;
  return true;
}

// Looks at the children's marks without descending, so flat parts can add up: three flat lists of
// three numbers still make one line.
bool is_short(std::span<const value> items) noexcept {
  return items.size() <= 3 && std::all_of(items.begin(), items.end(), flat);
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace Print {

value unit() { return String{"null"}; }
value bool_(bool b) { return String{b ? "true" : "false"}; }
value int_(std::int64_t i) { return Int{i}; }

value nat(std::int64_t i) {
  if (i < 0) detail::fault("Text.Print.nat: negative");
  return Int{i};
}

value num(std::int64_t lo, std::int64_t hi, std::int64_t i) {
  if (i < lo || i > hi) detail::fault("Text.Print.num: out of range");
  return Int{i};
}

value float_(double x) { return Float{x}; }

value interval(double lo, double hi, double x) {
  // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
  if (!(lo <= x && x <= hi)) detail::fault("Text.Print.interval: out of range");
  return Float{x};
}

value string(std::string_view s) { return String{std::string(s)}; }

value tuple(std::vector<value> items) {
  List l{std::move(items), false};
  // Must look at l.items, as the parameter has already been moved from.
  l.flat = is_short(l.items);
  return l;
}

value record(fields entries) {
  Record r;
  std::vector<value> printed;
  printed.reserve(entries.size());
  for (auto& [key, v] : entries) {
    // Copied before v is moved into the entry below, because is_short needs the values side by
    // side. Keys do not count towards flatness.
    printed.push_back(v);
    r.entries.emplace_back(String{std::move(key)}, std::move(v));
  }
  r.flat = is_short(printed);
  return r;
}

value variant(std::string name, value v) {
  Record r;
  // Has to come before the next statement, which moves v away.
  r.flat = flat(v);
  r.entries.emplace_back(String{std::move(name)}, std::move(v));
  return r;
}

value append(const value& a, const value& b) {
  if (auto la = std::get_if<List>(&a)) {
    if (auto lb = std::get_if<List>(&b)) {
      // Combines the two marks instead of applying is_short again, so two flat lists of three give
      // a flat list of six.
      List l{la->items, la->flat && lb->flat};
      l.items.insert(l.items.end(), lb->items.begin(), lb->items.end());
      return l;
    }
  } else if (auto ra = std::get_if<Record>(&a)) {
    if (auto rb = std::get_if<Record>(&b)) {
      Record r{ra->entries, ra->flat && rb->flat};
      r.entries.insert(r.entries.end(), rb->entries.begin(), rb->entries.end());
      return r;
    }
  }
  throw std::invalid_argument("(@@)");
}

}  // namespace Print

// ---------------------------------------------------------------------------------------------
// Readers

namespace Parse {

void unit(const value& v) {
  // A value that is not a String already raises Type_error inside string.
  if (string(v) != "null") throw Type_error();
}

bool bool_(const value& v) {
  const std::string s = string(v);
  if (s == "true") return true;
  if (s == "false") return false;
  throw Type_error();
}

std::int64_t int_(const value& v) {
  if (auto i = std::get_if<Int>(&v)) return i->number;
  throw Type_error();
}

std::int64_t nat(const value& v) {
  const std::int64_t i = int_(v);
  if (i < 0) throw Type_error();
  return i;
}

std::int64_t clamp_int(std::int64_t lo, std::int64_t hi, const value& v) {
  const std::int64_t i = int_(v);
  // Pulls a number into the range instead of refusing it: with 0 and 5, 9 reads as 5 and -2 as 0.
  // A Float is still a Type_error.
  return i < lo ? lo : i > hi ? hi : i;
}

double float_(const value& v) {
  if (auto x = std::get_if<Float>(&v)) return x->number;
  // A number written without a point is lexed as an Int, so 3 must be accepted here. Integers
  // beyond 2^53 may be rounded.
  if (auto i = std::get_if<Int>(&v)) return static_cast<double>(i->number);
  throw Type_error();
}

double interval(double lo, double hi, const value& v) {
  const double x = float_(v);
  return x < lo ? lo : x > hi ? hi : x;
}

std::string string(const value& v) {
  if (auto s = std::get_if<String>(&v)) return s->text;
  throw Type_error();
}

// The reference points into v, so it is valid only while v lives and is unchanged.
const std::vector<value>& items(const value& v) {
  if (auto l = std::get_if<List>(&v)) return l->items;
  throw Type_error();
}

const std::vector<value>& items_n(const value& v, std::size_t n) {
  const auto& xs = items(v);
  // Checked before returning, so pair and triple can index the items directly.
  if (xs.size() != n) throw Type_error();
  return xs;
}

fields entries(const value& v) {
  auto r = std::get_if<Record>(&v);
  if (!r) throw Type_error();
  fields out;
  out.reserve(r->entries.size());
  // Copies keys and values, so the result does not depend on v. One key that is not a String fails
  // the whole record.
  for (const auto& [key, x] : r->entries) out.emplace_back(string(key), x);
  return out;
}

const value& at(const fields& r, std::string_view key) {
  if (auto v = find(r, key)) return *v;
  throw Type_error();
}

// A linear search in which the first of several equal keys wins. The pointer leads into r and must
// not outlive it.
const value* find(const fields& r, std::string_view key) noexcept {
  for (const auto& [k, v] : r)
    if (k == key) return &v;
  return nullptr;
}

// The name is a copy, but the second half refers into v, which must outlive the result.
std::pair<std::string, const value&> variant_entry(const value& v) {
  auto r = std::get_if<Record>(&v);
  if (!r || r->entries.size() != 1) throw Type_error();
  return {string(r->entries[0].first), r->entries[0].second};
}

}  // namespace Parse

}  // namespace Text
