/*
 * Builds small Ogg Opus streams as byte strings, hands them to the readers under test through an
 * in-memory channel, and checks the returned values together with the list of warnings. The
 * builders nest: le writes the integers, opus_head makes the first packet, page wraps a packet,
 * and the tests join pages into a file. Damage ends in one of three ways, and the tests keep them
 * apart: a warning beside usable values, a Failure, or End_of_file. The last two tests turn to
 * fixture files on disk, one damaging a real file and one comparing with a manifest.
 */
#include "opus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_manifest.hpp"
#include "support/ogg_pages.hpp"

namespace File = Audio_file::File;
namespace Opus = Audio_file::Opus;
using Audio_file::warnings;

namespace {

// Writes the n lowest bytes of v, least significant first: le(0x0180, 2) gives 0x80, 0x01. n must
// not exceed 8, since a shift by 64 bits is undefined.
std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

// Lays out one Ogg page holding one complete packet. The lacing has a 0xff for each full 255 bytes
// and then the rest, so 500 bytes give 255 and 245. The rest is written even when it is 0, because
// a packet ends at the first lacing value below 255. The segment count is a single byte, which
// limits the body to 65024 bytes. The 12 zero bytes cover serial number, sequence number and
// checksum.
std::string page(std::uint64_t granule, const std::string& body) {
  std::string lacing(body.size() / 255, '\xff');
  lacing.push_back(static_cast<char>(body.size() % 255));
  return "OggS" + std::string(2, '\0') + le(granule, 8) + std::string(12, '\0') +
         static_cast<char>(lacing.size()) + lacing + body;
}

// The packet is 19 bytes long: 8 of magic, version, channels, 2 of pre-skip, 4 of rate, 2 of gain,
// and a zero mapping family. Other magics and versions can be passed to make a bad header.
std::string opus_head(const std::string& magic, int version, int channels, int pre_skip,
                      std::uint32_t rate, std::uint16_t gain) {
  return magic + static_cast<char>(version) + static_cast<char>(channels) + le(pre_skip, 2) +
         le(rate, 4) + le(gain, 2) + std::string(1, '\0');
}

// The eight zero bytes are an empty vendor string and a comment count of zero, the smallest
// complete comment packet.
const std::string tags_page = page(0, "OpusTags" + std::string(8, '\0'));

std::pair<Opus::identification, warnings> read_from(const std::string& bytes) {
  auto channel = File::In_channel::of_string(bytes);
  return Opus::read_format_from(channel);
}

TEST(OpusIdentification, ReadsFieldsAndChecksInReverseOrder) {
  struct Case {
    std::string head;
    std::vector<std::string> want;
    double gain;
  };
  // Gain is a signed 16-bit number divided by 256: 0x0180 is 384, so 1.5, and 0xFF00 is -256, so
  // -1.0. In the last case the version warning precedes the magic one although the magic comes
  // first in the bytes, as the newest warning heads the list.
  const Case cases[] = {
      {opus_head("OpusHead", 1, 2, 312, 44100, 0), {}, 0.0},
      {opus_head("OpusHead", 1, 2, 312, 44100, 0x0180), {}, 1.5},
      {opus_head("OpusHead", 1, 2, 312, 44100, 0xFF00), {}, -1.0},  // Q7.8, signed
      {opus_head("OpusHead", 2, 2, 312, 44100, 0), {"invalid opus version"}, 0.0},
      {opus_head("OpusTags", 0, 2, 312, 44100, 0), {"invalid opus version", "invalid magic signature"}, 0.0},
  };
  for (const auto& c : cases) {
    // The three bytes of padding tell a position in the file from an offset within the header:
    // warnings must report 3, where the header starts, and not 0.
    auto channel = File::In_channel::of_string("pad" + c.head);
    channel.seek(3);
    const auto [id, ws] = Opus::read_identification_header(channel);
    std::vector<std::string> messages;
    for (const auto& w : ws) {
      EXPECT_EQ(w.pos, 3);
      messages.push_back(w.message);
    }
    EXPECT_EQ(messages, c.want);
    EXPECT_EQ(id.channels, 2);
    EXPECT_EQ(id.pre_skip, 312);
    EXPECT_EQ(id.rate, 44100);
    EXPECT_DOUBLE_EQ(id.gain, c.gain);
  }
}

TEST(OpusFormat, ReadsTheStream) {
  const std::string head = page(0, opus_head("OpusHead", 1, 2, 312, 44100, 0));
  const std::string audio = page(48000, std::string(500, 'a')) + page(2646000, "b");
  const auto [id, ws] = read_from(head + tags_page + audio);
  EXPECT_TRUE(ws.empty());
  EXPECT_EQ(id.samples, 2646000);  // 55.125 s at 48 kHz, whatever the input rate
  // The size counts whole pages, headers and lacing included: 27 + 2 + 500 and 27 + 1 + 1 bytes,
  // 558 in all.
  EXPECT_EQ(id.size, static_cast<std::int64_t>(audio.size()));
  EXPECT_EQ(id.rate, 44100);
}

TEST(OpusFormat, AFirstPageThatIsNotAHeaderOnlyWarns) {
  // Only the magic is replaced by another one; reading goes on at the same offsets, so the second
  // 0x05 byte becomes the channel count. Warnings come newest first, which puts the one about the
  // magic last, at index 1.
  const auto [id, ws] = read_from(page(0, "OpusTags" + std::string(20, '\x05')) + tags_page +
                                  page(960, "x"));
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[1].message, "invalid magic signature");
  EXPECT_EQ(id.channels, 5);
  EXPECT_EQ(id.samples, 960);
}

TEST(OpusFormat, Failures) {
  const std::string head = page(0, opus_head("OpusHead", 1, 2, 312, 48000, 0));
  // A bare 27-byte page header whose segment count is zero, so it carries no packet at all.
  const std::string empty_page = "OggS" + std::string(23, '\0');
  for (const std::string& bytes : {"fLaC" + std::string(100, '\0'), empty_page + tags_page,
                                   head + "junk" + std::string(40, '\0'), head + empty_page}) {
    // These inputs are long enough to be read but have the wrong structure, in the first page or
    // in the second. The message is compared too, so a Failure raised under another name does not
    // pass.
    try {
      read_from(bytes);
      ADD_FAILURE() << bytes.size();
    } catch (const Audio_file::Failure& e) {
      EXPECT_STREQ(e.what(), "Opus.read_format");
    }
  }
  // Input that merely stops too early gives a different exception: nothing at all, a partial page
  // header, no second page, or an identification packet that ends after its magic.
  for (const std::string& bytes : {std::string(), std::string("OggS"), head, page(0, "OpusHead")})
    EXPECT_THROW(read_from(bytes), File::End_of_file) << bytes.size();
}

TEST(OpusFormat, NegativeValuesAreClampedWithAWarning) {
  const std::string head = page(0, opus_head("OpusHead", 1, 2, 312, 48000, 0));
  std::string cut_tags = tags_page;
  // The tags page is 27 + 1 + 16 = 44 bytes and 40 of them remain. Its end therefore lies 4 bytes
  // past the end of the file, and the audio size must come out as 0 and not as -4.
  cut_tags.resize(cut_tags.size() - 4);  // the file ends inside the second page
  const auto [short_id, short_ws] = read_from(head + cut_tags);
  EXPECT_EQ(short_id.size, 0);
  ASSERT_EQ(short_ws.size(), 1u);
  EXPECT_EQ(short_ws[0].message, "second page extends beyond the end of the file");

  // The top bit alone is set, which is negative when the granule position is taken as a signed
  // 64-bit number.
  const auto [big, big_ws] = read_from(head + tags_page + page(0x8000000000000000ull, "x"));
  EXPECT_EQ(big.samples, 0);
  ASSERT_EQ(big_ws.size(), 1u);
  EXPECT_EQ(big_ws[0].message, "invalid granule position");
}

// A chained file (two encodings one after the other): the granule position, and so the
// duration, is the last link's, and the bytes that make the bit rate are that link's too. A
// comment packet over several pages (a large cover) is not counted as audio either.
TEST(OpusFormat, ChainedLinksAndLongCommentPackets) {
  auto link = [](std::uint32_t serial, std::size_t tags_bytes, std::size_t audio_bytes) {
    Test_ogg::stream s;
    s.serial = serial;
    const std::string head = s.packet(opus_head("OpusHead", 1, 2, 312, 48000, 0), 0,
                                      Test_ogg::first) +
                             s.packet("OpusTags" + std::string(tags_bytes, 't'), 0, 0, 20);
    std::string audio;
    // Each page carries one segment of 200 bytes, for which 0xc8 is the lacing value. Only the
    // last page gets granule 96000, the others 960, so the expected sample count shows which page
    // the reader took as the last.
    for (std::size_t done = 0; done < audio_bytes; done += 200)
      audio += s.page(done + 200 >= audio_bytes ? 96000 : 960, "\xc8", std::string(200, 'a'));
    return std::pair{head, audio};
  };
  const auto [head_a, audio_a] = link(10, 100, 4000);
  const auto [head_b, audio_b] = link(20, 9000, 2000);  // tags over two pages
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t size;
  };
  // With two links the expected size is the second link's audio alone. Cutting that audio to 1500
  // bytes loses its final page, so the granule of an earlier page, 960, is what remains to be
  // found.
  const Case cases[] = {
      {"one link", head_a + audio_a, audio_a.size()},
      {"a long comment packet", head_b + audio_b, audio_b.size()},
      {"two links", head_a + audio_a + head_b + audio_b, audio_b.size()},
      {"the last link cut", head_a + audio_a + head_b + audio_b.substr(0, 1500), 1500},
  };
  for (const auto& c : cases) {
    const auto [id, ws] = read_from(c.bytes);
    EXPECT_TRUE(ws.empty()) << c.name;
    EXPECT_EQ(id.samples, c.name == std::string("the last link cut") ? 960 : 96000) << c.name;
    EXPECT_EQ(id.size, static_cast<std::int64_t>(c.size)) << c.name;
  }
}

TEST(OpusHostile, TruncatedAndScrambledInput) {
  const std::string whole = File::load(File::Mode::Bin, VESK_TEST_DATA "/opus_cover.opus");
  std::uint32_t state = 5;
  // Lengths grow by 3 up to 2000, where the headers are, and by 997 after that to keep the run
  // short. Both steps are odd, so the lengths alternate: even ones are only truncated, odd ones
  // also get three bytes overwritten.
  for (std::size_t n = 0; n <= whole.size(); n += (n < 2000 ? 3 : 997)) {
    std::string bytes = whole.substr(0, n);
    for (int k = 0; k < 3 && !bytes.empty() && n % 2 == 1; ++k) {
      // The unsigned arithmetic wraps around and the start value is fixed, so a failing input
      // comes back on the next run.
      state = state * 1664525u + 1013904223u;
      bytes[(state >> 8) % bytes.size()] = static_cast<char>(state >> 24);
    }
    auto channel = File::In_channel::of_string(bytes);
    // Either the values are not negative, or one of the two documented exceptions is thrown.
    // Another exception type escapes the handlers and fails the test.
    try {
      const auto [a, ws] = Opus::analyze_from(channel);
      EXPECT_GE(a.info.size, 0);
      EXPECT_GE(a.info.samples, 0);
    } catch (const File::End_of_file&) {
    } catch (const Audio_file::Failure& e) {
      EXPECT_STREQ(e.what(), "Opus.read_format");
    }
  }
}

TEST(OpusFixtures, AgreeWithTheManifest) {
  struct Case {
    const char* file;
    std::int64_t size;  // -1: only less than the file less its cover
  };
  // opus_chained.opus: two links (ogginfo), the second's header pages ending at byte 12854.
  const Case cases[] = {
      {"opus_cover.opus", -1},
      {"opus_multipage_cover.opus", -1},
      {"opus_chained.opus", 14668 - 12854},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto& row = Fixture_manifest::lookup(c.file);
    const std::string path = std::string(VESK_TEST_DATA "/") + c.file;
    const auto id = Opus::read_format(path);
    EXPECT_EQ(id.channels, Fixture_manifest::number(row, "channels"));
    EXPECT_EQ(id.rate, 48000);    // opusinfo: input_rate=48000
    EXPECT_EQ(id.pre_skip, 312);  // opusinfo: preskip=312
    EXPECT_EQ(id.gain, 0.0);
    // The stream duration counts the pre-skip, of the last link only.
    EXPECT_DOUBLE_EQ(static_cast<double>(id.samples) / 48000.0,
                     Fixture_manifest::number(row, "duration_stream"));
    EXPECT_GT(id.size, 0);
    if (c.size >= 0) {
      EXPECT_EQ(id.size, c.size);
    }
    // Holds for the -1 rows too: a cover counted as audio would push the size over this limit.
    EXPECT_LT(id.size,
              Fixture_manifest::number(row, "size") - Fixture_manifest::number(row, "cover_bytes"));
    const auto [a, ws] = Opus::analyze(path);
    EXPECT_TRUE(ws.empty());
    // Reading the format alone and analyzing the whole file must give equal identification values.
    EXPECT_EQ(a.info, id);
    ASSERT_TRUE(a.tag);
    EXPECT_EQ(a.tag->comments.at(1).value, row.at("artist"));  // after ENCODER
    ASSERT_EQ(a.tag->pictures.size(), Fixture_manifest::number(row, "cover_count"));
    if (a.tag->pictures.empty()) continue;
    EXPECT_EQ(a.tag->pictures[0].mime, row.at("cover_mime"));
    EXPECT_EQ(a.tag->pictures[0].data.size(), Fixture_manifest::number(row, "cover_bytes"));
  }
  // One link: the decoded samples are the granule position less the pre-skip.
  const auto& row = Fixture_manifest::lookup("opus_cover.opus");
  const auto id = Opus::read_format(VESK_TEST_DATA "/opus_cover.opus");
  EXPECT_EQ(id.samples - id.pre_skip, Fixture_manifest::number(row, "decoded_samples"));
}

}  // namespace
