// Keys, expressions, values, the key values of tracks and albums, the printers, the clock and
// the random source.

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "file.hpp"
#include "m3u.hpp"
#include "query.hpp"

namespace Query {

namespace File = Audio_file::File;
namespace Format = Audio_file::Format;
namespace Meta = Audio_file::Meta;

// =============================================================================================
// Keys and operators

const key_info* key_of_name(std::string_view name) noexcept {
  for (const key_info& info : keys)
    if (info.name == name) return &info;
  // The result points into the keys table and is not owned by the caller. Null means that no entry
  // has exactly this name, so callers must test it before use.
  return nullptr;
}

const key_info* info_of_key(key k) noexcept {
  for (const key_info& info : keys)
    if (info.attr == k) return &info;
  return nullptr;
}

// A Data::attr can name something that is not a query key; membership in the keys table decides.
bool is_key(Data::attr a) noexcept { return info_of_key(a) != nullptr; }

namespace {

// The throwing counterpart of info_of_key, for callers that have no sensible answer without a
// table entry. Both type_of_key and string_of_key therefore throw std::invalid_argument for a
// foreign attribute.
const key_info& checked_info(key k) {
  const key_info* info = info_of_key(k);
  if (!info) throw std::invalid_argument("Query: attribute is not a query key");
  return *info;
}

}  // namespace

type type_of_key(key k) { return checked_info(k).key_type; }

// =============================================================================================
// Expressions, values and queries

namespace {

bool same_tree(const expr_ptr& a, const expr_ptr& b) {
  // Equal pointers settle the matter without a walk, which pays off because trees share nodes:
  // text_search puts the same operand under every containment it builds. This line also makes two
  // null pointers equal, while the next makes a null differ from a real tree.
  if (a == b) return true;
  return a && b && *a == *b;
}

}  // namespace

bool expr::Un::operator==(const Un& other) const {
  return op == other.op && same_tree(operand, other.operand);
}

// Comparison is structural and ordered, so a & b differs from b & a although both mean the same.
// The recursion runs through same_tree and goes as deep as the tree.
bool expr::Bin::operator==(const Bin& other) const {
  return op == other.op && same_tree(left, other.left) && same_tree(right, other.right);
}

expr_ptr make_text(std::string text) {
  return std::make_shared<const expr>(expr{expr::Text{std::move(text)}});
}
expr_ptr make_int(std::int64_t value, std::string source) {
  return std::make_shared<const expr>(expr{expr::Int{value, std::move(source)}});
}
expr_ptr make_time(double seconds, std::string source) {
  return std::make_shared<const expr>(expr{expr::Time{seconds, std::move(source)}});
}
expr_ptr make_date(double seconds, std::string source) {
  return std::make_shared<const expr>(expr{expr::Date{seconds, std::move(source)}});
}
expr_ptr make_key(key k) { return std::make_shared<const expr>(expr{expr::Key{k}}); }
expr_ptr make_un(unop op, expr_ptr operand) {
  return std::make_shared<const expr>(expr{expr::Un{op, std::move(operand)}});
}
expr_ptr make_bin(binop op, expr_ptr left, expr_ptr right) {
  return std::make_shared<const expr>(expr{expr::Bin{op, std::move(left), std::move(right)}});
}

type type_of_value(const value& x) noexcept {
  // The cases follow the order of the alternatives in the variant: Bool, Int, Time, Date, Text.
  // Reordering or inserting an alternative without changing these numbers would still compile but
  // report wrong types.
  switch (x.v.index()) {
    case 0: return type::Bool;
    case 1: return type::Int;
    case 2: return type::Time;
    case 3: return type::Date;
    default: return type::Text;
  }
}

// Drops the remembered spelling from a copy of the value, so that text() afterwards formats the
// number itself. Bool and Text carry no spelling and pass through unchanged.
value lit(value x) {
  if (auto* n = std::get_if<value::Int>(&x.v)) n->source.reset();
  if (auto* t = std::get_if<value::Time>(&x.v)) t->source.reset();
  if (auto* d = std::get_if<value::Date>(&x.v)) d->source.reset();
  return x;
}

// Prefers the spelling kept with a number, time or date over a formatted one: an Int of 3 with
// source "03" gives "03" here, but "3" after lit() or from string_of_value.
std::string text(const value& x) {
  if (auto* b = std::get_if<value::Bool>(&x.v)) return b->b ? "true" : "false";
  if (auto* n = std::get_if<value::Int>(&x.v)) return n->source ? *n->source : std::to_string(n->n);
  if (auto* t = std::get_if<value::Time>(&x.v))
    return t->source ? *t->source : Data::string_of_time(t->seconds);
  if (auto* d = std::get_if<value::Date>(&x.v))
    return d->source ? *d->source : Data::string_of_date_time(d->seconds);
  return std::get<value::Text>(x.v).text;
}

const query false_query{make_key(key::False), {}};
// Has the same expression as a parsed query whose text holds no terms, since parse_conj yields the
// key True when it meets the end at once.
const query true_query{make_key(key::True), {}};

// The message is constant; the place of the error travels only in the position member and does not
// appear in what().
SyntaxError::SyntaxError(std::size_t position)
    : std::runtime_error("Syntax error"), position(position) {}

// Kept as a type of its own because the parser's catching() picks the message by exception type,
// and both errors derive from std::runtime_error.
TypeError::TypeError() : std::runtime_error("Type error") {}

// =============================================================================================
// Clock and random source

double now() {
  using namespace std::chrono;
  // Seconds with their fraction since the epoch of the system clock, the form that Date values
  // hold. This is wall time, so a later call can return a smaller number when the clock is set
  // back.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

// One engine behind a lock rather than one per thread: draws are rare next to the work of a
// query, and a single seeded sequence keeps shuffles reproducible from a seed.
struct Random_source {
  std::mutex lock;
  std::mt19937_64 engine;
  // Guarded by the lock like the engine. It separates an engine that still needs entropy from one
  // that was given a seed on purpose.
  bool seeded = false;
};

Random_source& source() {
  // A local static is built on first use, and the language makes that safe between threads, so a
  // draw works even during the initialisation of other globals.
  static Random_source s;
  return s;
}

std::uint64_t draw() {
  Random_source& s = source();
  std::lock_guard<std::mutex> guard(s.lock);
  // The lazy seeding happens under the same lock as the draw, so two first callers cannot both
  // seed. If seed_random ran earlier, the flag is set and its sequence is kept.
  if (!s.seeded) {
    std::random_device entropy;
    // The entropy source gives 32 bits a call, so two calls fill the upper and lower halves of the
    // 64-bit seed.
    s.engine.seed((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    s.seeded = true;
  }
  return s.engine();
}

}  // namespace

void seed_random(std::uint64_t seed) {
  Random_source& s = source();
  std::lock_guard<std::mutex> guard(s.lock);
  // Seeding again restarts the sequence, also after draws have been made. Setting the flag below
  // is what stops the next draw from replacing this seed with entropy.
  s.engine.seed(seed);
  s.seeded = true;
}

// Takes the upper half of one 64-bit draw, so each call advances the shared sequence by one step.
std::uint32_t random_uint32() { return static_cast<std::uint32_t>(draw() >> 32); }

// Returns a number from 0 to bound - 1. A bound of zero or less gives 0 without a draw, which also
// keeps the remainder below from dividing by zero.
std::int64_t random_below(std::int64_t bound) {
  if (bound <= 0) return 0;
  // Rejection keeps the draw uniform for bounds that do not divide 2^64.
  const std::uint64_t n = static_cast<std::uint64_t>(bound);
  // The largest multiple of n that fits. For a bound of 10 the maximum 18446744073709551615 leaves
  // 5, so the limit ends in 610 and only the top six values are redrawn. As n is below 2^63, more
  // than half of all draws are accepted and the loop ends quickly.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                              std::numeric_limits<std::uint64_t>::max() % n;
  std::uint64_t x;
  do x = draw();
  while (x >= limit);
  return static_cast<std::int64_t>(x % n);
}

// =============================================================================================
// Key values

namespace {

// Truncates toward zero; NaN gives 0 and values beyond the 64-bit range saturate, so that a
// corrupt format record cannot make the conversion undefined.
std::int64_t truncate(double x) noexcept {
  if (std::isnan(x)) return 0;
  // Slightly below 2^63, about 9.223e18, since casting a double outside the integer range is
  // undefined. Doubles between the two saturate as well, so 9.21e18 gives the maximum.
  constexpr double limit = 9.2e18;
  if (x >= limit) return std::numeric_limits<std::int64_t>::max();
  if (x <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

value bool_value(bool b) { return value{value::Bool{b}}; }
value int_value(std::int64_t n) { return value{value::Int{n, std::nullopt}}; }
value text_value(std::string s) { return value{value::Text{std::move(s)}}; }

// Marked as not returning so that the switches below can end in it without a value. It is reached
// when a caller hands a part a key that belongs elsewhere; row_value does the routing.
[[noreturn]] void not_in_part() {
  throw std::invalid_argument("Query: key of another part of the row");
}

}  // namespace

value file_value(std::string_view path, const Data::file& f, key k) {
  switch (k) {
    case key::True: return bool_value(true);
    case key::False: return bool_value(false);
    case key::Now: return value{value::Date{now(), std::nullopt}};
    // Every evaluation draws afresh, so reading this key twice for one row gives unrelated
    // numbers. Code that sorts by it must read it once per row and keep the result.
    case key::Random: return int_value(random_uint32());
    case key::FileExists:
      // A separator entry of a playlist counts as existing without a look at the disk. For other
      // paths the check is made on each call, whereas size and time come from the file record.
      return bool_value(Audio_file::M3u::is_separator(path) || File::exists(std::string(path)));
    case key::FilePath: return text_value(std::string(path));
    case key::FileDir: return text_value(File::dirname(path));
    case key::FileName: return text_value(File::basename(path));
    case key::FileExt: return text_value(File::extension(path));
    case key::FileSize: return int_value(f.size.load());
    case key::FileTime: return value{value::Date{f.time.load(), std::nullopt}};
    default: not_in_part();
  }
}

value format_value(const Format::format* f, key k) {
  // A null format reads from the shared unknown record, so a row without format data still yields
  // a value of the right type.
  const Format::format& x = f ? *f : Format::unknown;
  switch (k) {
    case key::Codec: return text_value(x.codec);
    case key::Channels: return int_value(x.channels);
    case key::SampleRate: return int_value(x.rate);
    case key::BitRate: return int_value(truncate(x.bitrate));
    case key::Depth:
      // Guards the divisions below. With a bit rate of 1411200, a rate of 44100 and 2 channels the
      // result is 1411200 / 44100 / 2 = 16.
      if (x.rate == 0 || x.channels == 0) return int_value(0);
      return int_value(truncate(x.bitrate / x.rate / x.channels));
    case key::Length: return value{value::Time{x.time, std::nullopt}};
    default: not_in_part();
  }
}

value meta_value(const Meta::meta* m, key k) {
  const Meta::meta& x = m ? *m : Meta::unknown;
  switch (k) {
    case key::Artist: return text_value(x.artist);
    case key::Title: return text_value(x.title);
    case key::AlbumArtist: return text_value(x.aartist);
    case key::AlbumTitle: return text_value(x.album);
    case key::Label: return text_value(x.label);
    case key::Country: return text_value(x.country);
    // Keeps the number for comparison and the tag's own text as source, so text() can show the
    // track as it was written.
    case key::Track: return value{value::Int{x.track_no, x.track}};
    case key::Tracks: return int_value(x.track_total);
    case key::Disc: return value{value::Int{x.disc_no, x.disc}};
    case key::Discs: return int_value(x.disc_total);
    case key::DiscTrack:
      // The padding makes text order follow number order: track 5 gives "  5" without a disc,
      // ahead of " 12", and "1.05" on disc 1, ahead of "1.10".
      return text_value(x.disc_no == 0 ? Data::sprintf("%3d", x.track_no)
                                       : Data::sprintf("%d.%02d", x.disc_no, x.track_no));
    case key::Year:
      // Zero stands for missing in both fields, so year and date fill in for each other: the year
      // is taken from the date here, and the date from the year in the Date case.
      if (x.year == 0 && x.date_secs != 0.0) return int_value(Data::year_of_date(x.date_secs));
      return int_value(x.year);
    case key::Date:
      if (x.date_secs == 0.0 && x.year != 0)
        return value{value::Date{Data::date_of_year(x.year), std::nullopt}};
      return value{value::Date{x.date_secs, x.date}};
    case key::Rating: return int_value(x.rating);
    case key::Cover: return bool_value(x.cover.has_value());
    case key::Length: return value{value::Time{x.length, std::nullopt}};
    default: not_in_part();
  }
}

namespace {

// Routes a key to the part of the row that holds it. Tracks and albums both come through here, so
// a new key needs a case here as well as in its part's function.
value row_value(key k, std::string_view path, const Data::file& f, const Format::format* fmt,
                const Meta::meta* m, int pos) {
  switch (k) {
    case key::True: case key::False: case key::Now: case key::Random:
    case key::FileExists: case key::FilePath: case key::FileDir: case key::FileName:
    case key::FileExt: case key::FileSize: case key::FileTime:
      return file_value(path, f, k);
    case key::Codec: case key::Channels: case key::SampleRate: case key::BitRate:
    case key::Depth:
      return format_value(fmt, k);
    case key::Length: {
      value length = format_value(fmt, k);
      // The format's length wins and the tag's length serves only when that is zero. The std::get
      // is sound because format_value returns a Time for this key.
      if (std::get<value::Time>(length.v).seconds != 0.0) return length;
      return meta_value(m, k);
    }
    case key::Artist: case key::Title: case key::AlbumArtist: case key::AlbumTitle:
    case key::Label: case key::Country: case key::Track: case key::Tracks: case key::Disc:
    case key::Discs: case key::DiscTrack: case key::Year: case key::Date: case key::Rating:
    case key::Cover:
      return meta_value(m, k);
    // Positions are stored from 0 and shown from 1. Widening before the addition keeps the largest
    // int from overflowing, and the -1 passed for albums comes out as 0.
    case key::Pos: return int_value(static_cast<std::int64_t>(pos) + 1);
    default: throw std::invalid_argument("Query: attribute is not a query key");
  }
}

}  // namespace

row_snapshot snapshot_of(const Data::track& t) {
  // Read once, under one lock; other threads may publish new parts meanwhile.
  Data::track::parts parts = t.get_parts();
  return {t.path,       t.file.get(), std::move(parts.format), std::move(parts.meta),
          t.pos.load(), std::move(parts.keys)};
}

value key_value(key k, const row_snapshot& r) {
  return row_value(k, r.path, *r.file, r.format.get(), r.meta.get(), r.pos);
}

// Takes a new snapshot on every call. Code that needs several keys of one track to agree should
// take one snapshot and use the overload above.
value key_value(key k, const Data::track& t) { return key_value(k, snapshot_of(t)); }

value key_value(key k, const Data::album& a) {
  return row_value(k, a.path, a.file, a.format.get(), a.meta.get(), -1);
}

// =============================================================================================
// Printers

std::string string_of_key(key k) { return std::string(checked_info(k).name); }

// Ascending prints nothing because parse_sort assumes it when no minus precedes a key.
std::string string_of_order(Data::order o) { return o == Data::order::Desc ? "-" : ""; }

std::string string_of_unop(unop op) { return op == unop::Not ? "~" : "-"; }

std::string string_of_binop(binop op) {
  switch (op) {
    case binop::And: return "&";
    case binop::Or: return "|";
    case binop::Eq: return "=";
    case binop::Ne: return "<>";
    case binop::Lt: return "<";
    case binop::Gt: return ">";
    case binop::Le: return "<=";
    case binop::Ge: return ">=";
    case binop::In: return "@";
    case binop::NotIn: return "~@";
    case binop::Add: return "+";
    case binop::Sub: return "-";
    case binop::Mul: return "*";
    case binop::Cat: return "++";
  }
  return "?";
}

std::string string_of_value(const value& x) {
  if (auto* b = std::get_if<value::Bool>(&x.v)) return b->b ? "true" : "false";
  if (auto* n = std::get_if<value::Int>(&x.v)) return std::to_string(n->n);
  if (auto* t = std::get_if<value::Time>(&x.v)) return Data::string_of_time(t->seconds);
  if (auto* d = std::get_if<value::Date>(&x.v)) return Data::string_of_date_time(d->seconds);
  const std::string& s = std::get<value::Text>(x.v).text;
  std::string out = "\"";
  for (char c : s) {
    // The cast matters where char is signed: bytes of UTF-8 text from 128 up would be negative and
    // be taken for control characters. A tab, byte 9, prints as \09.
    if (static_cast<unsigned char>(c) < 32)
      out += Data::sprintf("\\%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    else
      out += c;
  }
  out += '"';
  return out;
}

namespace {

// Puts parentheses around every operator, so the output shows the tree's grouping without relying
// on precedence: a & b | c becomes ((a & b) | c), with the words quoted. Operands are dereferenced
// unchecked and must not be null.
void print_expr(const expr& e, std::string& out) {
  std::visit(
      [&out](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, expr::Text>) {
          out += '"';
          for (char c : n.text) {
            // Escapes the same two characters as quote() in the parser, so a quote inside the text
            // cannot end it early.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
          }
          out += '"';
        } else if constexpr (std::is_same_v<N, expr::Key>) {
          out += '#';
          out += string_of_key(n.attr);
        } else if constexpr (std::is_same_v<N, expr::Un>) {
          out += '(';
          out += string_of_unop(n.op);
          out += ' ';
          print_expr(*n.operand, out);
          out += ')';
        } else if constexpr (std::is_same_v<N, expr::Bin>) {
          out += '(';
          print_expr(*n.left, out);
          out += ' ';
          out += string_of_binop(n.op);
          out += ' ';
          print_expr(*n.right, out);
          out += ')';
        } else {
          // Integers, times and dates print the spelling they were built with, not one formatted
          // from their value.
          out += n.source;
        }
      },
      e.node);
}

}  // namespace

std::string string_of_expr(const expr& e) {
  std::string out;
  print_expr(e, out);
  return out;
}

std::string string_of_query(const query& q) {
  std::string out = string_of_expr(*q.expr);
  out += " ^ ";
  bool first = true;
  // With an empty sort list the text ends after the caret, which the parser accepts as no sorting.
  // Otherwise the keys follow in order of precedence, such as "-#a #b" for a descending and then b
  // ascending.
  for (const auto& [attr, order] : q.sort) {
    if (!first) out += ' ';
    first = false;
    out += string_of_order(order);
    out += '#';
    out += string_of_key(attr);
  }
  return out;
}

}  // namespace Query
