/*
 * The archive tests fix the byte format of stored values and check that altered, cut or too deeply
 * nested data is refused. The compression tests compare CRC and gzip results with a published
 * check value and with the gzip program. Both halves meet in the checksum, since an archive ends
 * with the CRC that the second half verifies.
 */
#include "tessaro/platform/documents/archive.h"

#include "sim/kit/fixture.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/documents/compression.h"

namespace tessaro::platform {
namespace {

using ArchiveTest = sim::SimulatedTest;
using CompressionTest = sim::SimulatedTest;

// Frames a hand-written body with the tag and a big-endian CRC over tag and body. Because the
// checksum fits, a refusal must come from reading the body itself.
Bytes sealed(ByteView contents) {
  ByteWriter out;
  out.text("TKA1").bytes(contents);
  return out.u32be(crc32(out.view())).take();
}

TEST_F(ArchiveTest, KeepsEveryKindInAFixedFormat) {
  const Value value =
      Value::Map{{"a", Value::List{nullptr, false, true, -2, Decimal(5)}}, {"b", ""}, {"c", Bytes{0xFF}}};
  const Bytes stored = sealed(sim::hex("6D03 0161 6C05 6E 66 74 69FFFFFFFFFFFFFFFE 640135 0162 7300 0163 6201FF"));
  EXPECT_EQ(archive(value), stored);
  EXPECT_EQ(unarchive(stored), value);
  // 70,000 exceeds 65,535, so the length does not fit in two bytes.
  const Value large = std::string(70'000, 'x');
  EXPECT_EQ(unarchive(archive(large)), large);
}

TEST_F(ArchiveTest, RefusesDamage) {
  const Bytes whole = archive(Value::Map{{"amount", 1234}});
  // Each byte in turn has its lowest bit flipped, tag and checksum included, and each shorter
  // prefix is tried, from empty up to one byte missing.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    Bytes flipped = whole;
    flipped[i] ^= 1;
    EXPECT_FALSE(unarchive(flipped));
    EXPECT_FALSE(unarchive(ByteView(whole).first(i)));
  }
  // The bodies include an empty one, one with a second value after the first, a list whose count
  // far exceeds its data, and a text that claims five bytes but has one.
  for (const auto* contents : {"", "00", "6E 6E", "6C 84FFFFFFFF 6E", "73 05 61", "64 01 78"}) {
    EXPECT_FALSE(unarchive(sealed(sim::hex(contents)))) << contents;
  }
}

TEST_F(ArchiveTest, LimitsDepthBothWays) {
  Value deep;
  // Wraps null in exactly kArchiveMaxDepth lists; one more makes the writer throw.
  for (int i = 0; i < kArchiveMaxDepth; ++i) deep = Value::List(1, deep);
  EXPECT_EQ(unarchive(archive(deep)), deep);
  EXPECT_THROW(archive(Value::List(1, deep)), Exception);

  std::string bottomless;
  // Opens 200,000 one-element lists, so a reader that recursed without a limit could exhaust its
  // stack.
  for (int i = 0; i < 200'000; ++i) bottomless += "l\x01";
  EXPECT_FALSE(unarchive(sealed(asBytes(bottomless + "n"))));
}

TEST_F(CompressionTest, Crc32HasItsCheckValue) {
  EXPECT_EQ(crc32(asBytes("123456789")), 0xCBF43926);
  // The second argument is the CRC so far, so pieces give the same result as the whole, and an
  // empty piece changes nothing.
  EXPECT_EQ(crc32({}, crc32(asBytes("6789"), crc32(asBytes("12345")))), 0xCBF43926);
}

TEST_F(CompressionTest, AgreesWithTheGzipProgram) {
  std::string large;
  for (int i = 0; i < 30'000; ++i) large += std::to_string(i * 7919);
  for (const std::string& text : {std::string(), large}) {
    EXPECT_EQ(sim::runCommand("gzip -dc", asText(gzip(asBytes(text)))).output, text);
    EXPECT_EQ(gunzip(asBytes(sim::runCommand("gzip -c", text).output)), toBytes(text));
  }
}

TEST_F(CompressionTest, RefusesCutPaddedAndOversizedStreams) {
  Bytes packed = gzip(Bytes(100'000));
  EXPECT_TRUE(gunzip(packed, 100'000));
  // The size limit is inclusive: 100,000 bytes pass at 100,000 and fail at 99,999.
  EXPECT_FALSE(gunzip(packed, 99'999));
  EXPECT_FALSE(gunzip(ByteView(packed).first(packed.size() - 1)));
  EXPECT_FALSE(gunzip({}));
  packed.push_back(0);
  EXPECT_FALSE(gunzip(packed));
}

}  // namespace
}  // namespace tessaro::platform
