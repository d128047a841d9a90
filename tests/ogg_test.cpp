#include "ogg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_manifest.hpp"
#include "support/ogg_pages.hpp"

namespace File = Audio_file::File;
namespace Ogg = Audio_file::Ogg;
using Audio_file::warnings;

namespace {

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

// A page with the given lacing values and body; the body is padded or cut to what the lacing
// values say only by the caller.
std::string raw_page(std::uint64_t granule, const std::string& lacing, const std::string& body) {
  return "OggS" + std::string(2, '\0') + le(granule, 8) + std::string(12, '\0') +
         static_cast<char>(lacing.size()) + lacing + body;
}

// A page of one packet, with the lacing values of RFC 3533.
std::string page(std::uint64_t granule, const std::string& body) {
  std::string lacing(body.size() / 255, '\xff');
  lacing.push_back(static_cast<char>(body.size() % 255));
  return raw_page(granule, lacing, body);
}

std::string vorbis_id(std::uint32_t version, int channels, std::uint32_t rate, int block_sizes,
                      int framing) {
  return "\x01vorbis" + le(version, 4) + static_cast<char>(channels) + le(rate, 4) +
         le(0xFFFFFFFF, 4) + le(128000, 4) + le(0, 4) + static_cast<char>(block_sizes) +
         static_cast<char>(framing);
}

const std::string good_id = vorbis_id(0, 2, 44100, 0xB8, 1);
// The comment and set-up packets on one page.
const std::string comments =
    raw_page(0, "\x1b\x0a", "\x03vorbis" + std::string(20, '\0') + "\x05vorbis" + "set");

std::pair<Ogg::identification, warnings> read_from(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return Ogg::read_format_from(channel);
}

TEST(OggIdentification, ChecksInReverseOrder) {
  struct Case {
    std::uint32_t version;
    int block_sizes;
    int framing;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, 0xB8, 1, {}},
      {0, 0xB8, 0, {}},
      {0, 0x88, 1, {}},
      {1, 0xB8, 3, {"invalid framing flag", "invalid vorbis version"}},
      {0, 0x8B, 1, {"invalid block sizes"}},
      {7, 0x8B, 0x80, {"invalid framing flag", "invalid block sizes", "invalid vorbis version"}},
  };
  for (const auto& c : cases) {
    auto channel = File::In_channel::of_string(vorbis_id(c.version, 2, 44100, c.block_sizes, c.framing));
    EXPECT_EQ(Ogg::read_packet_header(channel), 1);
    const auto [id, ws] = Ogg::read_identification_header(channel);
    std::vector<std::string> messages;
    for (const auto& w : ws) {
      EXPECT_EQ(w.pos, 7);
      messages.push_back(w.message);
    }
    EXPECT_EQ(messages, c.want) << c.version << " " << c.block_sizes << " " << c.framing;
    EXPECT_EQ(id.channels, 2);
    EXPECT_EQ(id.rate, 44100);
    EXPECT_EQ(id.bitrate_max, 4294967295);  // read unsigned, as stored
    EXPECT_EQ(id.bitrate_nominal, 128000);
    EXPECT_EQ(channel.pos(), 30);
  }
  auto other = File::In_channel::of_string("\x01Vorbis");
  EXPECT_EQ(Ogg::read_packet_header(other), -1);
}

TEST(OggFormat, ReadsTheStream) {
  const std::string audio = page(1000, std::string(300, 'a')) + page(50000, std::string(40, 'b'));
  const std::string last = page(2646000, std::string(7, 'c'));
  const std::string head = page(0, good_id);
  const std::string other_stream = page(0, "\x7f" "FLAC" + std::string(40, 'f'));
  // The second page with lacing 100, eleven 255s and 195: two packets (comments and set-up),
  // 3100 bytes.
  const std::string long_second =
      raw_page(0, "\x64" + std::string(11, '\xff') + "\xc3", std::string(3100, 'x'));
  struct Case {
    std::string bytes;
    std::int64_t size;
  };
  const Case cases[] = {
      {head + comments + audio + last, static_cast<std::int64_t>(audio.size() + last.size())},
      {other_stream + head + comments + audio + last,
       static_cast<std::int64_t>(audio.size() + last.size())},
      {head + long_second + last, static_cast<std::int64_t>(last.size())},
  };
  for (const auto& c : cases) {
    const auto [id, ws] = read_from(c.bytes);
    EXPECT_EQ(id.samples, 2646000);
    EXPECT_EQ(id.size, c.size);
    EXPECT_EQ(id.rate, 44100);
    EXPECT_TRUE(ws.empty());
  }
}

TEST(OggFormat, TheLastWholePageGivesTheGranule) {
  // "OggS" inside the last page's body begins no whole page.
  const std::string stray = "OggS" + std::string(2, '\0') + le(777, 8) + "tail";
  const auto [id, ws] = read_from(page(0, good_id) + comments + page(5000, "xx" + stray));
  EXPECT_EQ(id.samples, 5000);
  // A granule position with its top bit set (all ones: no packet ends there) is not negative.
  const std::string last = page(~0ull, "x");
  const std::string bytes = page(0, good_id) + comments + last;
  const auto [big, big_ws] = read_from(bytes);
  EXPECT_EQ(big.samples, 0);
  EXPECT_EQ(big_ws, (warnings{{static_cast<std::int64_t>(bytes.size() - last.size()),
                               "invalid granule position"}}));
  auto channel = File::In_channel::of_string(page(123456, "x"));
  EXPECT_EQ(Ogg::read_samples(channel), 123456u);
}

// Pages with real checksums: the last page whose header and checksum check out counts.
TEST(OggFormat, TheLastCheckedPageGivesTheGranule) {
  Test_ogg::stream s;
  const std::string head = s.packet(good_id, 0, Test_ogg::first) +
                           s.page(0, "\x14\x0a", "\x03vorbis" + std::string(13, '\0') +
                                                       "\x05vorbis\x01\x02\x03");
  const std::string audio = s.page(1000, "\x64", std::string(100, 'a'));
  const std::string last = s.page(5000, "\x0c", "bb" + std::string("OggS\0\0", 6) + "cccc",
                                  Test_ogg::last);
  // A whole page inside the body of the last one, whose checksum is wrong.
  Test_ogg::stream inner;
  std::string hidden = inner.page(888, "\x02", "zz");
  hidden[22] ^= 1;
  const std::string last_with_page = s.page(6000, "\x30", "dd" + hidden + std::string(16, 'e'));
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t samples;
  };
  const Case cases[] = {
      {"whole", head + audio + last, 5000},
      {"cut in the last page's body", head + audio + last.substr(0, last.size() - 3), 1000},
      {"cut in the last page's header", head + audio + last.substr(0, 20), 1000},
      {"a damaged last page", head + audio + last.substr(0, 35) + "X" + last.substr(36), 1000},
      {"a page with a wrong checksum inside the last", head + audio + last_with_page, 6000},
      {"junk after the last page", head + audio + last + "OggS and no more", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [id, ws] = read_from(c.bytes);
    EXPECT_EQ(id.samples, c.samples) << c.name;
    EXPECT_EQ(id.size, static_cast<std::int64_t>(c.bytes.size() - head.size())) << c.name;
  }
}

// Header packets that go on over later pages (a large cover): the size counts what follows
// the page where the set-up packet ends, pages of other streams passed over.
TEST(OggFormat, HeaderPacketsOverSeveralPages) {
  Test_ogg::stream s, other;
  other.serial = 77;
  const std::string comment = "\x03vorbis" + std::string(2000, 'c');
  const std::string setup = "\x05vorbis" + std::string(300, 's');
  std::string head = s.packet(good_id, 0, Test_ogg::first);
  head += s.packet(comment, 0, 0, 3);  // 255 x 3 bytes a page
  head += other.page(0, "\x04", "skip");
  head += s.packet(setup, 0, 0, 1);
  const std::string audio = s.page(1000, "\x64", std::string(100, 'a')) +
                            s.page(44100, "\x05", "bbbbb", Test_ogg::last);
  const auto [id, ws] = read_from(head + audio);
  EXPECT_TRUE(ws.empty());
  EXPECT_EQ(id.size, static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(id.samples, 44100);

  // Header pages that the file does not hold to their end.
  const std::string cut = head.substr(0, head.size() - 100);
  const auto [short_id, short_ws] = read_from(cut);
  EXPECT_EQ(short_id.size, 0);
  ASSERT_EQ(short_ws.size(), 1u);
  EXPECT_EQ(short_ws[0].message, "header pages extend beyond the end of the file");
}

// A chained file: the samples are those of the last link, and so are the bytes.
TEST(OggFormat, ChainedLinksCountTheLastLink) {
  Test_ogg::stream a, b;
  b.serial = 2;
  auto link = [](Test_ogg::stream& s, std::size_t audio_bytes, std::uint64_t samples) {
    std::string head = s.packet(good_id, 0, Test_ogg::first) +
                       s.packet("\x03vorbis" + std::string(40, 'c')) +
                       s.packet("\x05vorbis" + std::string(40, 's'));
    return std::pair{head, s.page(samples, std::string(audio_bytes / 255, '\xff') +
                                               static_cast<char>(audio_bytes % 255),
                                  std::string(audio_bytes, 'a'), Test_ogg::last)};
  };
  const auto [head_a, audio_a] = link(a, 3000, 88200);
  const auto [head_b, audio_b] = link(b, 1000, 44100);
  const auto [id, ws] = read_from(head_a + audio_a + head_b + audio_b);
  EXPECT_TRUE(ws.empty());
  EXPECT_EQ(id.samples, 44100);
  EXPECT_EQ(id.size, static_cast<std::int64_t>(audio_b.size()));
  // A last page of a stream that never began with a Vorbis header: the first link's bytes.
  Test_ogg::stream c;
  c.serial = 3;
  const std::string foreign = c.page(7, "\x03", "xyz", Test_ogg::last);
  const auto [other, other_ws] = read_from(head_a + audio_a + foreign);
  EXPECT_EQ(other.samples, 7);
  EXPECT_EQ(other.size, static_cast<std::int64_t>(audio_a.size() + foreign.size()));
}

// Pages are passed over from blocks of bytes read at a time, forwards (the header pages, the
// comment page) and backwards (the last page, the start of the last link): hundreds of pages
// of another stream, of every length, put page headers and bodies across every block border.
TEST(OggFormat, ManyPagesAcrossReadBlocks) {
  Test_ogg::stream a, b, other;
  b.serial = 2;
  other.serial = 77;
  auto others = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      const std::size_t length = static_cast<std::size_t>(i * 37 % 700);
      std::string lacing(length / 255, '\xff');
      lacing.push_back(static_cast<char>(length % 255));
      out += other.page(0, lacing, std::string(length, 'o'));
    }
    return out;
  };
  auto head = [&](Test_ogg::stream& s) {
    return s.packet(good_id, 0, Test_ogg::first) + others(300) +
           s.packet("\x03vorbis" + std::string(20, '\0')) + others(150) +
           s.packet("\x05vorbis" + std::string(40, 's'));
  };
  const std::string head_a = head(a);
  const std::string audio_a = a.packet(std::string(60000, 'a'), 88200, Test_ogg::last);
  const auto [id, ws] = read_from(head_a + audio_a);
  EXPECT_TRUE(ws.empty());
  EXPECT_EQ(id.samples, 88200);
  EXPECT_EQ(id.size, static_cast<std::int64_t>(audio_a.size()));

  // A second link whose audio reaches far back from the end of the file.
  const std::string head_b = head(b);
  std::string audio_b = others(100);
  for (int i = 1; i <= 30; ++i) audio_b += b.packet(std::string(4000 + i, 'b'), 1000u * i);
  const std::string bytes = head_a + audio_a + head_b + audio_b;
  auto channel = File::In_channel::of_string(bytes);
  const auto [chained, chained_ws] = Ogg::analyze_from(channel);
  EXPECT_TRUE(chained_ws.empty());
  EXPECT_EQ(chained.info.samples, 30000);
  EXPECT_EQ(chained.info.size, static_cast<std::int64_t>(audio_b.size()));
  ASSERT_TRUE(chained.tag.has_value());
  EXPECT_EQ(chained.tag->pos, static_cast<std::int64_t>(head_a.find("\x03vorbis") + 3));
}

TEST(OggFormat, Failures) {
  struct Case {
    std::string bytes;
    bool failure;  // else the end-of-file error
  };
  const std::string empty_page = "OggS" + std::string(23, '\0');
  const std::string opus_head = page(0, "OpusHead" + std::string(11, '\1'));
  const Case cases[] = {
      {"RIFF" + std::string(100, '\0'), true},
      {empty_page + comments, true},
      {page(0, good_id) + "junk" + std::string(40, '\0'), true},  // no second page after it
      {page(0, good_id) + empty_page, true},
      {opus_head + page(0, "OpusTags" + std::string(8, '\0')) + page(960, "x"), false},
      {"", false},
      {"OggS", false},
      {page(0, good_id), false},
      {page(0, good_id.substr(0, 20)), false},
  };
  for (const auto& c : cases) {
    if (c.failure) {
      try {
        read_from(c.bytes);
        ADD_FAILURE() << c.bytes.size();
      } catch (const Audio_file::Failure& e) {
        EXPECT_STREQ(e.what(), "Ogg.read_format");
      }
    } else {
      EXPECT_THROW(read_from(c.bytes), File::End_of_file) << c.bytes.size();
    }
  }
}

TEST(OggFormat, ASecondPageBeyondTheEndGivesSizeZero) {
  const std::string second = raw_page(0, std::string(3, '\xff') + "\x10", "short");
  const std::string bytes = page(0, good_id) + second;
  const auto [id, ws] = read_from(bytes);
  EXPECT_EQ(id.size, 0);
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].message, "second page extends beyond the end of the file");
  EXPECT_EQ(id.samples, 0);
}

TEST(OggHostile, TruncatedAndScrambledInput) {
  const std::string whole = File::load(File::Mode::Bin, VESK_TEST_DATA "/ogg_vorbis_cover.ogg");
  std::uint32_t state = 99;
  for (std::size_t n = 0; n <= whole.size(); n += (n < 6000 ? 7 : 1001)) {
    std::string bytes = whole.substr(0, n);
    for (int k = 0; k < 3 && !bytes.empty() && n % 2 == 0; ++k) {
      state = state * 1664525u + 1013904223u;
      bytes[(state >> 8) % std::min<std::size_t>(bytes.size(), 200)] = static_cast<char>(state >> 24);
    }
    auto channel = File::In_channel::of_string(bytes);
    try {
      const auto [a, ws] = Ogg::analyze_from(channel);
      EXPECT_GE(a.info.size, 0);
      EXPECT_GE(a.info.samples, 0);
    } catch (const File::End_of_file&) {
    } catch (const Audio_file::Failure& e) {
      EXPECT_STREQ(e.what(), "Ogg.read_format");
    }
  }
}

TEST(OggFixtures, AgreeWithTheManifest) {
  for (const char* name :
       {"ogg_vorbis_cover.ogg", "ogg_vorbis_multipage_cover.ogg", "ogg_vorbis_rating.ogg"}) {
    SCOPED_TRACE(name);
    const auto& row = Fixture_manifest::lookup(name);
    const std::string path = std::string(VESK_TEST_DATA "/") + name;
    const auto id = Ogg::read_format(path);
    EXPECT_EQ(id.channels, Fixture_manifest::number(row, "channels"));
    EXPECT_EQ(id.rate, Fixture_manifest::number(row, "sample_rate"));
    EXPECT_EQ(id.bitrate_nominal, Fixture_manifest::number(row, "bit_rate_stream"));
    EXPECT_DOUBLE_EQ(static_cast<double>(id.samples) / static_cast<double>(id.rate),
                     Fixture_manifest::number(row, "duration_stream"));
    // The audio pages alone: not the header pages, which hold the cover.
    EXPECT_GT(id.size, 0);
    EXPECT_LT(id.size,
              Fixture_manifest::number(row, "size") - Fixture_manifest::number(row, "cover_bytes"));
    const auto [a, ws] = Ogg::analyze(path);
    EXPECT_TRUE(ws.empty());
    EXPECT_EQ(a.info, id);
    ASSERT_TRUE(a.tag);
    ASSERT_EQ(a.tag->pictures.size(), Fixture_manifest::number(row, "cover_count"));
    if (!a.tag->pictures.empty()) {
      EXPECT_EQ(a.tag->pictures[0].mime, row.at("cover_mime"));
    }
  }
  const auto& row = Fixture_manifest::lookup("ogg_vorbis_cover.ogg");
  EXPECT_EQ(Ogg::read_format(VESK_TEST_DATA "/ogg_vorbis_cover.ogg").samples,
            Fixture_manifest::number(row, "decoded_samples"));
}

// A real file cut inside its last page: the granule position of the page before, which is whole.
TEST(OggFixtures, CutFileTakesTheLastWholePage) {
  const std::string whole = File::load(File::Mode::Bin, VESK_TEST_DATA "/ogg_vorbis_cover.ogg");
  const std::size_t last = whole.rfind("OggS");
  ASSERT_NE(last, std::string::npos);
  const auto [full, full_ws] = read_from(whole);
  const auto [cut, cut_ws] = read_from(whole.substr(0, whole.size() - 10));
  EXPECT_EQ(full.samples, 88200);
  // The page before the last ends at granule position 72256.
  EXPECT_EQ(cut.samples, 72256);
  EXPECT_EQ(cut.size, full.size - 10);
}

TEST(OggFixtures, AnalyzeReportsJunkBeforeTheFirstPage) {
  const std::string whole = File::load(File::Mode::Bin, VESK_TEST_DATA "/ogg_vorbis_cover.ogg");
  auto channel = File::In_channel::of_string("ID3junk" + whole);
  const auto [a, ws] = Ogg::analyze_from(channel);
  EXPECT_EQ(a.info.rate, 44100);
  // The tag scan starts at 0 too, where it finds no page.
  EXPECT_EQ(ws, (warnings{{0, "junk before stream marker"}, {0, "malformed page header"}}));
}

}  // namespace
