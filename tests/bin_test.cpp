/*
 * Checks a binary codec from both sides: encoded values are compared with exact bytes, and decoded
 * bytes with values or with the offset at which decoding has to fail. Encoders and decoders are
 * callable values that combine, so those for lists, records and variants are built from the plain
 * ones and then run through Bin::encode and Bin::decode. Small local types drive the enum, record
 * and nesting checks. The tests share only constants, so they can run in any order.
 */
#include "bin.hpp"
#include "bin_bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace E = Bin::Encode;
namespace D = Bin::Decode;

namespace {

TEST(BinEncode, ByteExactForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  // A nat is written in groups of seven bits, lowest first, with the top bit set on each byte but
  // the last: 300 is 0x2C plus 2 * 128, hence AC 02. Fixed-width forms are little-endian and keep
  // only the low bits, so nat16 of 70000 (0x11170) becomes 70 11.
  const Case cases[] = {
      {Bin::encode(E::nat, std::int64_t{0}), bytes({0x00})},
      {Bin::encode(E::nat, std::int64_t{127}), bytes({0x7F})},
      {Bin::encode(E::nat, std::int64_t{128}), bytes({0x80, 0x01})},
      {Bin::encode(E::nat, std::int64_t{300}), bytes({0xAC, 0x02})},
      {Bin::encode(E::string, std::string_view("")), bytes({0x00})},
      {Bin::encode(E::string, std::string_view("abc")), bytes({0x03, 0x61, 0x62, 0x63})},
      {Bin::encode(E::float_, 1.0), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {Bin::encode(E::float_, -1.0), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0xBF})},
      {Bin::encode(E::bool_, true), bytes({0x01})},
      {Bin::encode(E::option(E::nat), std::optional<std::int64_t>()), bytes({0x00})},
      {Bin::encode(E::option(E::nat), std::optional<std::int64_t>(5)), bytes({0x01, 0x05})},
      {Bin::encode(E::nat16, std::int64_t{70000}), bytes({0x70, 0x11})},
      {Bin::encode(E::nat32, std::int64_t{1} << 31), bytes({0x00, 0x00, 0x00, 0x80})},
      {Bin::encode(E::int16, std::int64_t{-2}), bytes({0xFE, 0xFF})},
      {Bin::encode(E::int64, std::int64_t{-1}), std::string(8, '\xFF')},
      {Bin::encode(E::unit, Bin::Unit{}), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

// The refusal has to come before the first byte is written, so that a caller catching the
// exception still holds an unchanged buffer.
TEST(BinEncode, NegativeNaturalIsRefused) {
  Bin::Buffer b;
  EXPECT_THROW(E::nat(-1, b), std::invalid_argument);
  EXPECT_TRUE(b.empty());
}

enum class Letter { A, B, C };
// Letter::C has no row here, which gives the encoder a value without a code; code 2 is likewise
// unknown to the decoder.
const std::array<std::pair<std::int64_t, Letter>, 2> letters{{{0, Letter::A}, {1, Letter::B}}};

TEST(BinEncode, Enum) {
  EXPECT_EQ(Bin::encode(E::enum_(letters), Letter::B), bytes({0x01}));
  Bin::Buffer b;
  EXPECT_THROW(E::enum_(letters)(Letter::C, b), std::invalid_argument);
}

TEST(BinDecode, FailureOffsets) {
  struct Case {
    const char* what;
    std::function<void()> run;
    // Counted in bytes from the start of the input.
    long long offset;
  };
  // The inputs are named locals because the closures below capture them by reference and run only
  // in the final loop.
  const std::string nat_cut = bytes({0x80});
  const std::string short_string = bytes({0x05, 'a', 'b', 'c'});
  const std::string bad_bool = bytes({0x00, 0x02});
  const std::string six = bytes({0x06});
  const std::string enum_two = bytes({0x02});
  const std::string nat32_neg = bytes({0x00, 0x00, 0x00, 0x80});
  const std::string nat64_neg = bytes({1, 0, 0, 0, 0, 0, 0, 0x80});
  const std::string extra = bytes({0x05, 0x00});
  const std::string nan = Bin::encode(E::float_, std::nan(""));
  // The first five bytes are the count 4294967295, with a single byte after it. The failure is
  // expected at 0, where the count starts, not where the items run out.
  const std::string huge_count = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01});
  // Nine empty groups put the final 1 at bit 63, giving 2^63, one more than std::int64_t can hold.
  const std::string too_big = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  const std::string short_float = bytes({0x00, 0x00, 0x00});
  // A value that is cut short or out of range is mostly reported at its own start, as with the
  // float at 0. A string is reported at 1, after its length byte, and a cut nat at the end of the
  // input. The leftover byte gives 2, the input's length, not 1 where that byte lies.
  const Case cases[] = {
      {"nat cut after a continuation byte",
       [&] { Bin::decode(D::nat, nat_cut); }, 1},
      {"string running past the end", [&] { Bin::decode(D::string, short_string); }, 1},
      {"string into a text, running past the end",
       [&] {
         std::string kept = "kept";
         Bin::decode(
             [&kept](D::State& st) {
               D::string_into(st, kept);
               return kept;
             },
             short_string);
       }, 1},
      {"bytes past the end",
       [&] { Bin::decode(D::pair(D::nat, [](D::State& st) { return D::bytes(st, 3); }), six); },
       1},
      {"bool at the end of the input", [&] { Bin::decode(D::bool_, std::string_view()); }, 0},
      {"bool byte 2", [&] { Bin::decode(D::pair(D::bool_, D::bool_), bad_bool); }, 1},
      {"option flag 2", [&] { Bin::decode(D::pair(D::nat, D::option(D::nat)), bad_bool); }, 1},
      {"num 0 5 on 6", [&] { Bin::decode(D::num(0, 5), six); }, 0},
      {"enum code not listed", [&] { Bin::decode(D::enum_(letters), enum_two); }, 0},
      {"nat32 negative", [&] { Bin::decode(D::nat32, nat32_neg); }, 0},
      {"nat64 negative", [&] { Bin::decode(D::nat64, nat64_neg); }, 0},
      {"interval on NaN", [&] { Bin::decode(D::interval(-1e300, 1e300), nan); }, 0},
      {"empty input", [&] { Bin::decode(D::nat, std::string_view()); }, 0},
      {"float cut short", [&] { Bin::decode(D::float_, short_float); }, 0},
      {"leftover byte", [&] { Bin::decode(D::nat, extra); }, 2},
      {"count beyond the input", [&] { Bin::decode(D::array(D::nat), huge_count); }, 0},
      {"map count beyond the input", [&] { Bin::decode(D::map(D::nat), huge_count); }, 0},
      {"nat beyond 63 bits", [&] { Bin::decode(D::nat, too_big); }, 0},
      {"explicit error", [&] {
         // The nat takes the byte 06 first, so the error is raised at 1. The lambda has no return
         // statement and relies on D::error not returning.
         Bin::decode(D::pair(D::nat, [](D::State& st) -> int { D::error(st); }), six);
       }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(fails_at(c.run), c.offset) << c.what;
}

TEST(BinDecode, AcceptedForms) {
  EXPECT_EQ(Bin::decode(D::nat, bytes({0x80, 0x00})), 0);
  // The first byte carries 127 and the other eleven add nothing, although their shifts go past bit
  // 63. Length alone is therefore no ground for refusal; only set bits that do not fit are.
  EXPECT_EQ(Bin::decode(D::nat, bytes({0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                       0x80, 0x80, 0x00})),
            127);  // any number of zero continuation groups
  EXPECT_EQ(Bin::decode(D::nat, Bin::encode(E::nat, std::numeric_limits<std::int64_t>::max())),
            std::numeric_limits<std::int64_t>::max());
  // These are the bytes nat16 wrote for 70000 above: 70000 - 65536 = 4464.
  EXPECT_EQ(Bin::decode(D::nat16, bytes({0x70, 0x11})), 4464);
  EXPECT_EQ(Bin::decode(D::int8, bytes({0x80})), -128);
  EXPECT_EQ(Bin::decode(D::nat8, bytes({0x80})), 128);
  EXPECT_EQ(Bin::decode(D::int32, bytes({0xFF, 0xFF, 0xFF, 0xFF})), -1);
  EXPECT_EQ(Bin::decode(D::enum_(letters), bytes({0x01})), Letter::B);
  EXPECT_NO_THROW(Bin::decode(D::unit, std::string_view()));
  EXPECT_TRUE(std::isinf(Bin::decode(D::float_, Bin::encode(E::float_, -HUGE_VAL))));
  // NaN differs from itself, so an equality check would fail even after a correct round trip.
  EXPECT_TRUE(std::isnan(Bin::decode(D::float_, Bin::encode(E::float_, std::nan("")))));
  // A string read into a text replaces what it held, longer or shorter.
  for (const std::string& text : {std::string(), std::string("ab"), std::string(40, 'x')}) {
    std::string kept = "a text long enough to live on the heap";
    const auto read = [&kept](D::State& st) {
      D::string_into(st, kept);
      return kept.size();
    };
    EXPECT_EQ(Bin::decode(read, Bin::encode(E::string, text)), text.size());
    EXPECT_EQ(kept, text);
  }
  // A text read into a new string takes the room it needs, not twice the inline room: a library
  // keeps a hundred thousand tracks' texts.
  for (std::size_t length = 16; length <= 40; ++length) {
    std::string fresh;
    const auto read = [&fresh](D::State& st) {
      D::string_into(st, fresh);
      return fresh.size();
    };
    Bin::decode(read, Bin::encode(E::string, std::string(length, 'y')));
    EXPECT_EQ(fresh.capacity(), length) << length;
  }
}

TEST(BinDecode, RoundTripOfEveryKind) {
  using Row = std::tuple<std::int64_t, std::string, std::vector<std::pair<std::string, double>>>;
  const auto enc = E::triple(E::int64, E::string, E::map(E::float_));
  const auto dec = D::triple(D::int64, D::string, D::map(D::float_));
  // The explicit length 3 keeps the zero byte inside the string; without it the text would end at
  // "x".
  const Row row{-5, std::string("x\0y", 3), {{"a", 1.5}, {"", -0.0}}};
  EXPECT_EQ(Bin::decode(dec, Bin::encode(enc, row)), row);

  // 127/128 and 16383/16384 are the steps from one to two and from two to three encoded bytes.
  const std::vector<std::int64_t> values{0, 1, 127, 128, 16383, 16384, 1LL << 40,
                                         std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(Bin::decode(D::list(D::nat), Bin::encode(E::list(E::nat), values)), values);
  // The factors keep each value within its width: v * 200 spans -25600 to 25400 for int16, and v
  // << 20 stays well inside int32.
  for (std::int64_t v : {-128LL, -1LL, 0LL, 127LL}) {
    EXPECT_EQ(Bin::decode(D::int8, Bin::encode(E::int8, v)), v);
    EXPECT_EQ(Bin::decode(D::int16, Bin::encode(E::int16, v * 200)), v * 200);
    EXPECT_EQ(Bin::decode(D::int32, Bin::encode(E::int32, v << 20)), v << 20);
  }
  // The largest nat32 that decodes; one more sets the top bit and is refused, as the nat32 failure
  // case shows.
  EXPECT_EQ(Bin::decode(D::nat32, Bin::encode(E::nat32, std::int64_t{0x7FFFFFFF})), 0x7FFFFFFF);

  const Bin::Iarray<std::string> words = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"one", "two"});
  // Both sides are dereferenced because comparing the shared pointers would compare addresses, not
  // contents.
  EXPECT_EQ(*Bin::decode(D::iarray(D::string), Bin::encode(E::iarray(E::string), words)), *words);
  // A null Iarray is written as a count of zero, just like an empty one.
  EXPECT_EQ(Bin::encode(E::iarray(E::string), Bin::Iarray<std::string>()), bytes({0x00}));

  const auto pair = std::pair<bool, std::optional<std::string>>(true, "p");
  EXPECT_EQ(Bin::decode(D::pair(D::bool_, D::option(D::string)),
                        Bin::encode(E::pair(E::bool_, E::option(E::string)), pair)),
            pair);
}

struct Point {
  std::int64_t x = 0;
  std::string label;
};

// The number of writers in the tuple becomes the field count in front of the record, here 2.
const auto point_enc = E::record([](const Point& p) {
  return std::tuple(E::writer(E::nat, p.x), E::writer(E::string, p.label));
});

// Taking the expected count as a parameter lets one decoder serve both the accepting and the
// refusing check.
auto point_dec(std::int64_t expected) {
  return D::record([expected](std::int64_t fields, D::State& st) {
    if (fields != expected) D::error(st);
    Point p;
    p.x = D::nat(st);
    p.label = D::string(st);
    return p;
  });
}

TEST(BinDecode, RecordFieldCount) {
  const std::string s = Bin::encode(point_enc, Point{7, "ab"});
  EXPECT_EQ(s, bytes({0x02, 0x07, 0x02, 'a', 'b'}));
  EXPECT_EQ(Bin::decode(point_dec(2), s).label, "ab");
  // The count byte has already been read when the lambda rejects it, so the offset is 1, not 0.
  EXPECT_EQ(fails_at([&] { Bin::decode(point_dec(7), s); }), 1);
}

TEST(BinDecode, VariantAndTuple) {
  // The function returns the tag and a writer for the payload. The writer runs after the function
  // has returned, so it captures x by value. For example, -300 gives tag 0 and then AC 02.
  const auto enc = E::variant([](const std::int64_t& x) {
    return std::pair<std::int64_t, std::function<void(Bin::Buffer&)>>(
        x < 0 ? 0 : 1, [x](Bin::Buffer& b) { E::nat(x < 0 ? -x : x, b); });
  });
  const auto dec = D::variant([](std::int64_t tag, D::State& st) -> std::int64_t {
    if (tag == 0) return -D::nat(st);
    if (tag == 1) return D::nat(st);
    D::error(st);
  });
  for (std::int64_t v : {-300, 0, 5}) EXPECT_EQ(Bin::decode(dec, Bin::encode(enc, v)), v);
  // Tag 2 is consumed before it is refused, and the payload byte is never read.
  EXPECT_EQ(fails_at([&] { Bin::decode(dec, bytes({0x02, 0x00})); }), 1);

  const auto tuple_enc = E::tuple([](const std::pair<std::int64_t, double>& x) {
    return std::tuple(E::writer(E::nat, x.first), E::writer(E::float_, x.second));
  });
  // A tuple has no count in front: one byte for the nat and eight for the float.
  EXPECT_EQ(Bin::encode(tuple_enc, std::pair<std::int64_t, double>(1, 0.0)).size(), 9u);
}

// A list whose items are themselves such lists: hostile nesting must end in a Decode_error,
// never in a stack overflow.
struct Nest {
  std::vector<Nest> inner;
};
// Each level reads two bytes, a field count of 1 and an item count, and then calls itself for each
// item. An item count of 0 ends the descent.
Nest decode_nest(D::State& st) {
  return D::record([](std::int64_t fields, D::State& st) {
    if (fields != 1) D::error(st);
    Nest n;
    n.inner = D::array(decode_nest)(st);
    return n;
  })(st);
}

TEST(BinDecode, DeepNestingIsBounded) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += bytes({0x01, 0x01});
  deep += bytes({0x01, 0x00});
  // The input is complete and well formed, so only its depth can make it fail. At two bytes a
  // level, this offset means max_depth levels were entered and the next one was refused.
  EXPECT_EQ(fails_at([&] { Bin::decode(decode_nest, deep); }), 2 * D::max_depth);

  std::string fine;
  // With the innermost list added below, this makes exactly max_depth levels, the deepest input
  // that still decodes.
  for (int i = 0; i < D::max_depth - 1; ++i) fine += bytes({0x01, 0x01});
  fine += bytes({0x01, 0x00});
  EXPECT_NO_THROW(Bin::decode(decode_nest, fine));
}

}  // namespace
