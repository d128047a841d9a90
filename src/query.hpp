// The query language of the library search and of viewlists: keys, operators, expression trees,
// values and types, the value of every key on a track, the printers, and the lexer.
// Everything here keeps no state but the random source, which has its own lock; any thread may
// call any function at any time. Queries run without locks of their own on the main thread, the
// refresher thread and the scanner threads; key values read whichever track fields are current.
//
// Sections: [Keys and operators] [Expressions, values and queries] [Clock and random source]
//           [Key values] [Printers] [Lexer] [Parser] [Type check and evaluation] [Execution]
// C++ names: the functions `Query.value` and `Query.token` would clash with the types of the same
// names; they are `key_value` and `next_token`. Variant constructors are nested structs of their
// type (`expr::Bin`, `value::Int`, `token::Word`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data.hpp"
#include "data_attr.hpp"

namespace Query {

// =============================================================================================
// [Keys and operators]

// A key is an attribute that has a row in `keys`; `Rate` and `Albums` have none.
using key = Data::attr;

// The static types of expressions and values.
enum class type { Bool, Text, Int, Time, Date };

struct key_info {
  std::string_view name;  // written after a "#"
  key attr;
  type key_type;
  bool sortable;  // may stand in a sort list
};

inline constexpr std::array<key_info, 33> keys{{
    {"true", key::True, type::Bool, false},
    {"false", key::False, type::Bool, false},
    {"now", key::Now, type::Date, false},
    {"random", key::Random, type::Int, false},
    {"fileexists", key::FileExists, type::Bool, true},
    {"filetime", key::FileTime, type::Date, true},
    {"filesize", key::FileSize, type::Int, true},
    {"filepath", key::FilePath, type::Text, true},
    {"filedir", key::FileDir, type::Text, true},
    {"filename", key::FileName, type::Text, true},
    {"fileext", key::FileExt, type::Text, true},
    {"title", key::Title, type::Text, true},
    {"artist", key::Artist, type::Text, true},
    {"disc", key::Disc, type::Int, true},
    {"track", key::Track, type::Int, true},
    {"discs", key::Discs, type::Int, true},
    {"tracks", key::Tracks, type::Int, true},
    {"disctrack", key::DiscTrack, type::Text, true},
    {"album", key::AlbumTitle, type::Text, true},
    {"albumartist", key::AlbumArtist, type::Text, true},
    {"year", key::Year, type::Int, true},
    {"date", key::Date, type::Date, true},
    {"label", key::Label, type::Text, true},
    {"country", key::Country, type::Text, true},
    {"length", key::Length, type::Time, true},
    {"rating", key::Rating, type::Int, true},
    {"codec", key::Codec, type::Text, true},
    {"channels", key::Channels, type::Int, true},
    {"depth", key::Depth, type::Int, true},
    {"samplerate", key::SampleRate, type::Int, true},
    {"bitrate", key::BitRate, type::Int, true},
    {"cover", key::Cover, type::Bool, true},
    {"pos", key::Pos, type::Int, true},
}};

// The keys that a plain search word is looked up in, in this order.
inline constexpr std::array<key, 7> text_keys{key::Artist,  key::Title,   key::AlbumArtist,
                                              key::AlbumTitle, key::Label, key::Country,
                                              key::Date};

// The row of a key name (exact, lower case), or none.
const key_info* key_of_name(std::string_view name) noexcept;
// The row of an attribute, or none for `Rate` and `Albums`.
const key_info* info_of_key(key k) noexcept;
bool is_key(Data::attr a) noexcept;
// The key's static type; std::invalid_argument for an attribute that is not a key.
type type_of_key(key k);

enum class unop { Not, Neg };
enum class binop { And, Or, Eq, Ne, Lt, Gt, Le, Ge, In, NotIn, Add, Sub, Mul, Cat };

// =============================================================================================
// [Expressions, values and queries]

struct expr;
// Trees are immutable once built and shared freely between threads. They are walked
// recursively, so whoever builds them from outside text bounds their depth.
using expr_ptr = std::shared_ptr<const expr>;

struct expr {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // Numeric literals keep the exact text they were written as ("10K" for 10000).
  struct Int {
    std::int64_t value;
    std::string source;
    bool operator==(const Int&) const = default;
  };
  struct Time {
    double seconds;
    std::string source;
    bool operator==(const Time&) const = default;
  };
  struct Date {
    double seconds;  // since the epoch
    std::string source;
    bool operator==(const Date&) const = default;
  };
  struct Key {
    key attr;
    bool operator==(const Key&) const = default;
  };
  struct Un {
    unop op;
    expr_ptr operand;
    bool operator==(const Un& other) const;  // compares the operand trees
  };
  struct Bin {
    binop op;
    expr_ptr left;
    expr_ptr right;
    bool operator==(const Bin& other) const;
  };
  std::variant<Text, Int, Time, Date, Key, Un, Bin> node;
  bool operator==(const expr&) const = default;
};

expr_ptr make_text(std::string text);
expr_ptr make_int(std::int64_t value, std::string source);
expr_ptr make_time(double seconds, std::string source);
expr_ptr make_date(double seconds, std::string source);
expr_ptr make_key(key k);
expr_ptr make_un(unop op, expr_ptr operand);
expr_ptr make_bin(binop op, expr_ptr left, expr_ptr right);

// The value of an expression on one track. A numeric value may carry the text it came from (a
// literal's text, a tag's own text such as "3/12"), so that containment and concatenation see
// the number as written; comparisons ignore it.
struct value {
  struct Bool {
    bool b;
    bool operator==(const Bool&) const = default;
  };
  struct Int {
    std::int64_t n;
    std::optional<std::string> source;
    bool operator==(const Int&) const = default;
  };
  struct Time {
    double seconds;
    std::optional<std::string> source;
    bool operator==(const Time&) const = default;
  };
  struct Date {
    double seconds;  // since the epoch
    std::optional<std::string> source;
    bool operator==(const Date&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  std::variant<Bool, Int, Time, Date, Text> v;
  bool operator==(const value&) const = default;
};

type type_of_value(const value& x) noexcept;
// The value without its source text.
value lit(value x);
// "true"/"false"; a number's source text, else its decimal, duration or date-and-time text; the
// string of a text.
std::string text(const value& x);

// A compiled search: a boolean expression and a sort list (empty: no sorting).
struct query {
  expr_ptr expr;
  Data::sorting sort;
};

// Match no track and every track.
extern const query false_query;
extern const query true_query;

// Raised inside the lexer, parser and type check; the parser turns them into its two messages.
struct SyntaxError : std::runtime_error {
  std::size_t position;  // byte offset into the query text
  explicit SyntaxError(std::size_t position);
};
struct TypeError : std::runtime_error {
  TypeError();
};

// =============================================================================================
// [Clock and random source]

// The wall clock in seconds since the epoch, with sub-second resolution.
double now();

// One uniform random source for the whole program (the key random, shuffling), guarded by its
// own lock so that any thread may draw. Until `seed_random` is called it is seeded once from the
// system's entropy.
void seed_random(std::uint64_t seed);
// Uniform in 0 … 2^32 - 1.
std::uint32_t random_uint32();
// Uniform in 0 … bound - 1; 0 when bound is 0 or negative.
std::int64_t random_below(std::int64_t bound);

// =============================================================================================
// [Key values]

// The value of a key for a track: its path, file record, stream format and tags. A missing
// format reads as the all-zero format, missing tags as the empty tag record.
// std::invalid_argument for an attribute that is not a key.
value key_value(key k, const Data::track& t);
// The same for an album row (its path, file facts, merged format and tags; pos is 0).
value key_value(key k, const Data::album& a);
// A track's fields read once: a search evaluates every key of a track against one consistent
// record and takes the track's lock once, not once per key. `keys` are the search keys of the
// meta's texts when the track has them (see `prepare`), else null.
struct row_snapshot {
  std::string_view path;
  const Data::file* file;
  Data::format_ptr format;
  Data::meta_ptr meta;
  int pos;
  Data::text_keys_ptr keys;
};
row_snapshot snapshot_of(const Data::track& t);
value key_value(key k, const row_snapshot& r);

// The three parts of key_value: the keys of the path and file record (and the constant keys,
// now, random), of the stream format, and of the tags. Each raises std::invalid_argument for a
// key outside its part. The tags' part gives length as the tags state it.
value file_value(std::string_view path, const Data::file& f, key k);
value format_value(const Audio_file::Format::format* f, key k);  // null: no format
value meta_value(const Audio_file::Meta::meta* m, key k);        // null: no tags

// =============================================================================================
// [Printers] an expression prints fully parenthesised, so its text reads back without
// precedence; numeric literals print as their source text.

std::string string_of_key(key k);  // the name, without "#"
std::string string_of_order(Data::order o);  // "-" for descending, "" for ascending
std::string string_of_unop(unop op);
std::string string_of_binop(binop op);
// A text is quoted with every byte below 32 written as "\" and two lower-case hex digits.
std::string string_of_value(const value& x);
// Text literals are written between double quotes, a double quote or backslash in them behind a
// backslash, so every tree prints as text that lexes back to the same tokens.
std::string string_of_expr(const expr& e);
// The expression, " ^ ", then the sort entries ("-#year", "#title") joined by blanks.
std::string string_of_query(const query& q);

// =============================================================================================
// [Lexer] Positions are byte offsets; bytes of 128 and above count as letters, so UTF-8 text
// passes through undecoded. Lexing never reads outside the text.

struct token {
  struct Open {
    bool operator==(const Open&) const = default;
  };
  struct Close {
    bool operator==(const Close&) const = default;
  };
  struct Caret {  // starts the sort list
    bool operator==(const Caret&) const = default;
  };
  struct Eof {
    bool operator==(const Eof&) const = default;
  };
  struct Word {  // a quoted text or a bare word
    std::string text;
    bool operator==(const Word&) const = default;
  };
  struct Int {
    std::int64_t value;
    std::string source;
    bool operator==(const Int&) const = default;
  };
  struct Time {
    double seconds;
    std::string source;
    bool operator==(const Time&) const = default;
  };
  struct Date {
    double seconds;
    std::string source;
    bool operator==(const Date&) const = default;
  };
  struct Key {
    key attr;
    bool operator==(const Key&) const = default;
  };
  struct Unop {  // only Not: "-" lexes as the binary Sub
    unop op;
    bool operator==(const Unop&) const = default;
  };
  struct Binop {
    binop op;
    bool operator==(const Binop&) const = default;
  };
  std::variant<Open, Close, Caret, Eof, Word, Int, Time, Date, Key, Unop, Binop> v;
  bool operator==(const token&) const = default;
};

// A run of bytes found by a scan: the bytes and the position behind them.
struct run {
  std::string_view text;
  std::size_t end;
};

// Inside double quotes a backslash makes the next double quote or backslash part of the text;
// any other backslash stands for itself.
// The next token at or after pos (whitespace skipped) and the position behind it. SyntaxError at
// the token's first byte for a byte that starts no token, an unclosed double quote, or a "#"
// without a known key name. A numeric literal never fails: what is not a number, duration or
// date is a word (or the year alone, when a date is cut short).
std::pair<token, std::size_t> next_token(std::string_view text, std::size_t pos);

// pos lies inside the text and holds the byte.
bool is(char byte, std::string_view text, std::size_t pos) noexcept;
// A word character: ! - . 0-9 ? A-Z _ a-z and every byte from 128.
bool is_letter(char byte) noexcept;
run scan_word(std::string_view text, std::size_t pos) noexcept;
// The longest run of bytes within lo … hi.
run scan(char lo, char hi, std::string_view text, std::size_t pos) noexcept;
// The multiplier of a number suffix ("K", "Mi", ...), or none; "" gives 1.
std::optional<std::int64_t> suffix(std::string_view word) noexcept;
// A duration of digit runs each followed by a unit (y d h m s) from pos, added to total: the
// seconds and the position behind it, or none.
std::optional<std::pair<double, std::size_t>> scan_time(std::string_view text, std::size_t pos,
                                                        double total) noexcept;
// The date literal at pos (digits followed by "/" or "-"), or its fallback token: the digits
// alone as a number, ending in front of the separator.
std::pair<token, std::size_t> scan_date(std::string_view text, std::size_t pos);

// =============================================================================================
// [Parser] words and other non-boolean terms become searches over `text_keys`; terms written
// side by side must all match; a trailing "^" starts the sort list.

// Success (ok set) or the one message "Syntax error" or "Type error".
template <class T>
struct result {
  std::optional<T> ok;
  std::string error;
};

inline constexpr std::string_view syntax_error_message = "Syntax error";
inline constexpr std::string_view type_error_message = "Type error";

// Trees deeper than this, or parentheses nested deeper than `max_nesting`, are syntax errors:
// every tree is walked recursively, and query texts come from users and files.
inline constexpr int max_depth = 1000;
inline constexpr int max_nesting = 200;

result<query> parse_query(std::string_view text);
// The same for a text without a sort list; a sort list (even an empty one) is a syntax error.
result<expr_ptr> parse_expr(std::string_view text);
// A term as a boolean: words, literals and non-boolean keys become text searches, a negated or
// subtracted term an exclusion; boolean terms stay.
expr_ptr coerce_bool(const expr_ptr& e);
// The search of e over every text key (e @ #artist | e @ #title | ... | #false).
expr_ptr text_search(const expr_ptr& e);
// Query text that stands for the word: the word itself when the lexer reads it back whole as one
// word or number, else the word in double quotes with '"' and '\' escaped by a backslash.
std::string quote(std::string_view word);

// =============================================================================================
// [Type check and evaluation] pure and reentrant; `check` is what runs once per track.

// The expression's type; TypeError at the first ill-typed node (operands before the node).
type validate(const expr& e);
// The value of a well-typed expression on a track. Integer arithmetic wraps around.
value eval(const expr& e, const Data::track& t);
// The boolean of a well-typed expression of type Bool.
bool check(const expr& e, const Data::track& t);
// The same over a track's fields read beforehand.
value eval(const expr& e, const row_snapshot& r);
bool check(const expr& e, const row_snapshot& r);
// Whether sub occurs in s ignoring case and accents (search keys); malformed UTF-8 in either is
// read as U+FFFD instead of failing.
bool contains(std::string_view sub, std::string_view s);

// A boolean expression made ready for checking many tracks: the search keys of its words are
// computed once, and a word searched in the text keys (what a plain search word becomes) is
// looked up in the search keys that each track keeps of its tag texts. The track makes them at
// the first such check and drops them when its meta changes. A prepared expression is
// immutable and keeps its tree alive; any thread may check with it.
struct prepared;
std::shared_ptr<const prepared> prepare(const expr_ptr& e);
// What check(e, t) gives for the expression e was prepared from. When the check read the track's
// parts (one consistent record), they are put into `read` for the caller's further use. When it
// read the year of a track still in its stored bytes (Data::track::stored_year), that year is
// put into `year`: the track then keeps a filter, or is marked as stored_year(true) marks it.
// When it made the keys or the filter of a track from the track's own meta, that meta's year
// (none where its year is 0 and its date is set) is put there too.
bool check(const prepared& p, const Data::track& t,
           std::optional<Data::track::parts>* read = nullptr, std::optional<int>* year = nullptr);
// The filter bits that every track the expression holds for has in its kept filter
// (Data::track::filter_has); null when there are none.
const Data::key_filter* required_filter(const prepared& p);
// The years [low, high] (as #year reads them) that every track the expression holds for lies
// in, as far as its checks of #year against numbers joined by "and" tell; null when they tell
// nothing, or when the expression may draw random numbers (it must see every track).
struct year_range {
  std::int64_t low, high;
  bool has(std::int64_t year) const noexcept { return low <= year && year <= high; }
};
const year_range* required_years(const prepared& p);
// The year of a tag record (null: the unknown one's) as #year reads it, when the record alone
// gives it; none when it is taken from the date in the local time zone.
std::optional<int> record_year(const Audio_file::Meta::meta* m);

// =============================================================================================
// [Execution] a query over every track below a folder, with the rows of the artists and albums
// panes. Nothing is shared between calls; the returned tracks are the tree's own records.

// Album artist, album title, codec and label as the panes show them.
using album_key_type = std::array<std::string, 4>;
// Structural order of album keys: the four texts bytewise, in order.
int compare(const album_key_type& a, const album_key_type& b) noexcept;
using AlbumSet = std::set<album_key_type>;
using AlbumMap = std::map<album_key_type, std::shared_ptr<Data::album>>;

template <class Row, class AttrString>
album_key_type album_key_(AttrString&& attr_string, Row& row) {
  return {attr_string(row, Data::attr::AlbumArtist), attr_string(row, Data::attr::AlbumTitle),
          attr_string(row, Data::attr::Codec), attr_string(row, Data::attr::Label)};
}
album_key_type album_key(Data::album& a);
album_key_type track_album_key(Data::track& t);

// Which panes want a matching track.
struct want {
  bool artists = true;
  bool albums = true;
  bool tracks = true;
};
using want_function = std::function<want(const Data::track&)>;

struct exec_result {
  std::vector<Data::artist> artists;  // in the order first met
  // In the order first met. They share their memory in batches: a row kept keeps its batch.
  std::vector<std::shared_ptr<Data::album>> albums;
  std::vector<std::shared_ptr<Data::track>> tracks;  // sorted by the query's sort list
};

// Under "--dperf" prints one timing line on the standard output.
exec_result exec(const query& q, const want_function& wanted, const Data::dir& folder);
// The artists pane's rows as exec gives them when every one of these tracks matches and is
// wanted by the artists and albums panes, without building the album rows.
std::vector<Data::artist> artist_rows(const std::vector<std::shared_ptr<Data::track>>& tracks);
// artist_rows of a list of tracks counted after every change of it (a playlist being edited):
// what each track counts under — its album key, the names of its artist and album artist — is
// kept from one count to the next while the track keeps the same meta and format records, so
// that a count reads little more than each track's two record pointers. Numbers for the albums
// come with it. Not for sharing between threads; the tracks may change on others meanwhile.
class artist_counter {
 public:
  artist_counter();
  // artist_rows(tracks); `albums`, when given, gets each track's album number.
  std::vector<Data::artist> rows(const std::vector<std::shared_ptr<Data::track>>& tracks,
                                 std::vector<std::uint32_t>* albums = nullptr);
  // The number of the track's album: equal for tracks of the same album key. The numbers hold
  // from one call of rows to the next.
  std::uint32_t album(const std::shared_ptr<Data::track>& t);

 private:
  struct state;
  std::shared_ptr<state> state_;
};
// Stable sort by the sort keys of the sorting; equal keys fall back to the records' fields.
void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& tracks);
// Every track below the folder: each child folder completely, then the folder's own tracks.
void iter_dir(const std::function<void(const std::shared_ptr<Data::track>&)>& f,
              const Data::dir& folder);

// Album rows: a new row of one track (tags copied, track total 1, no display cache), and the
// merges of two rows' parts.
std::shared_ptr<Data::album> new_album_of_track(const Data::track& t);
Data::artist new_artist(std::string name);
std::string accumulate_string(const std::string& a, const std::string& b);
void accumulate_file(Data::file& into, const Data::file& a, const Data::file& b);
Audio_file::Format::format accumulate_format(const Audio_file::Format::format& a,
                                             const Audio_file::Format::format& b);
Audio_file::Meta::meta accumulate_meta(const Audio_file::Meta::meta& a,
                                       const Audio_file::Meta::meta& b);
template <class T, class Merge>
std::shared_ptr<const T> accumulate_option(Merge&& merge, const std::shared_ptr<const T>& a,
                                           const std::shared_ptr<const T>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::make_shared<const T>(merge(*a, *b));
}

}  // namespace Query
