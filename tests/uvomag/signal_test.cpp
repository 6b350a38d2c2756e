/*
 * Checks the signal chain piece by piece, without running a task: commands turned into sound,
 * recordings turned back into packets, the queue that passes chunks between threads, and the
 * checks on card data. Recordings are unsigned 8-bit samples with 128 as the middle, built from
 * the simulated reader's signal. The sox program serves as an independent judge of tones and as a
 * source of distortion.
 */
#include "tessaro/platform/threads/thread.h"
#include "tessaro/uvomag/parser.h"
#include "tessaro/uvomag/recorder.h"
#include "tessaro/uvomag/replies.h"
#include "tessaro/uvomag/sounds.h"
#include "uvo_mag_fixture.h"

namespace tessaro::uvomag {
namespace {

using sim::hex;
using testing::ElementsAre;

// Refuses each packet with keepLooking, so one parser runs through the whole recording and
// everything it finds is gathered. An accepted packet would make parseWaveData return a value,
// which parse() reports as a failure.
struct Collector : ParserClient {
  Verdict processParsedData(ByteView packet) override {
    packets.push_back(toBytes(packet));
    return Verdict::keepLooking;
  }
  void soundDetected() override { ++sounds; }

  void parse(ByteView recording, std::size_t chunkSize = 9600) {
    Parser parser(*this);
    for (std::size_t at = 0; at < recording.size(); at += chunkSize) {
      EXPECT_EQ(parser.parseWaveData(recording.subspan(at, std::min(chunkSize, recording.size() - at))), std::nullopt);
    }
  }

  std::vector<Bytes> packets;
  int sounds = 0;
};

// Surrounds the signal with 500 samples of silence on both sides. Dividing by 256 brings 16-bit
// samples into the 8-bit range: 32767 becomes 127 and is stored as 255.
Bytes recordingOf(ByteView packet, bool inverted = false) {
  ByteWriter samples;
  samples.fill(128, 500);
  for (const int sample : sim::uvoMagSignal(packet, inverted)) samples.u8(128 + sample / 256);
  return samples.fill(128, 500).take();
}

TEST(UvoMagSounds, CommandSoundHasItsHeaderAndItsPeriods) {
  const Bytes sound = encodeUmCommand(hex("0252220371"), Trailer::command);
  // 41884 is the 44-byte header plus 41840 bytes of samples, the 70A30000 (little-endian) in the
  // data chunk. A frame is two bytes, one for each channel, and the channels are in opposite
  // phase.
  ASSERT_EQ(sound.size(), 41884U);
  EXPECT_TRUE(startsWith(sound, hex("52494646 94A30000 57415645 666D7420 10000000 0100 0200 C05D0000 80BB0000 0200 0800"
                                    "64617461 70A30000 8080 01FF 01FF 01FF 01FF 01FF 8080 FF01")));
  // After the lead-in and the preamble, the first two bits of STX are the tone of seven frames.
  const std::size_t firstQit = 44 + 720 * 24 + 12 * 10 * (12 + 20);
  EXPECT_TRUE(startsWith(ByteView(sound).subspan(firstQit), hex("8080 01FF 01FF 01FF 8080 FF01 FF01 8080 01FF")));
}

TEST(UvoMagSounds, SoxFindsThePowerTonesAtTheirFrequencies) {
  // stat writes its spectrum to the error stream, hence 2>&1; sorting by strength leaves the
  // strongest frequency last. remix 1 keeps one channel, since channels in opposite phase would
  // cancel when mixed.
  const std::string strongest = "sox -t wav - -n remix 1 stat -freq 2>&1 | grep '^[0-9]' | sort -gk2 | tail -1";
  const auto frequencyOf = [&](ToneType type) {
    return std::stod(sim::runCommand("export LC_ALL=C; " + strongest, asText(powerToneSound(type))).output);
  };
  EXPECT_NEAR(frequencyOf(ToneType::steady), 2000, 6);
  EXPECT_NEAR(frequencyOf(ToneType::powerUp), 2400, 6);
}

TEST(UvoMagParser, SilenceReadsAsHighAndARunOfMoreThanOneAndAHalfSymbolsAsTwo) {
  std::vector<Level> expected(16, 0);
  expected.resize(40, +1);
  EXPECT_EQ(LevelSlicer().slice(Bytes(40, 0x80)), expected);

  // Runs of 7.5, 8 and 5.5 samples, and one that ends the list.
  std::vector<Level> levels;
  // A zero counts half to each neighbour, so the second run is 0.5 + 7 + 0.5 = 8. With five
  // samples to a symbol the limit is 7.5: the first run stays one symbol, the second becomes two,
  // and even the run of 40 gives no more than two.
  for (const auto& [level, count] : {std::pair{1, 7}, {0, 1}, {-1, 7}, {0, 1}, {1, 5}, {-1, 40}}) {
    levels.insert(levels.end(), count, level);
  }
  EXPECT_THAT(SymbolCollector().collect(levels), ElementsAre(SymbolList{+1, -1, -1, +1, -1, -1}));
}

TEST(UvoMagParser, FindsEachSoundPacketAtAnyChunkSizeAndDropsOneWithABadFrame) {
  const Bytes first = variedBytes(60);
  Bytes broken = recordingOf(first);
  // Skips the leading silence and forces ten samples high in the middle of the signal, which must
  // cost the whole packet but not the inverted one after it.
  std::fill_n(broken.begin() + 500 + 30 * 100 + 5, 10, 228);
  const Bytes recording =
      ByteWriter{}.bytes(recordingOf(first)).bytes(broken).bytes(recordingOf(hex("0241"), true)).take();
  for (const std::size_t chunkSize : {1, 7, 333, 9600}) {
    SCOPED_TRACE(chunkSize);
    Collector client;
    client.parse(recording, chunkSize);
    EXPECT_THAT(client.packets, ElementsAre(first, hex("0241")));
    EXPECT_EQ(client.sounds, 1);
  }
}

TEST(UvoMagParser, CopesWithWhatALineDoesToTheSignal) {
  const Bytes packet = variedBytes(200);
  const auto decodedAfter = [&](const std::string& effect) {
    const std::string raw = " -t u8 -r 48000 -c 1 - ";
    Collector client;
    client.parse(asBytes(sim::runCommand("sox -V1 -D" + raw + raw + effect, asText(recordingOf(packet))).output));
    return client.packets;
  };
  // The changes in speed stretch or shrink each symbol by about three percent, and the filters
  // round its edges.
  for (const char* effect : {"vol 0.6", "speed 1.03", "speed 0.97", "lowpass 8000", "highpass 100"}) {
    EXPECT_THAT(decodedAfter(effect), ElementsAre(packet)) << effect;
  }
  EXPECT_THAT(decodedAfter("vol 0.3"), testing::IsEmpty());
}

using ChunkQueueTest = sim::SimulatedTest;

TEST_F(ChunkQueueTest, GivesTheChunksInTheirOrderAndWaitsForOneAtMostThreeTenthsOfASecond) {
  BQ queue;
  EXPECT_EQ(queue.take(), std::nullopt);
  EXPECT_EQ(elapsed(), 300ms);

  queue.put(hex("01"));
  queue.put(hex("0202"));
  EXPECT_EQ(queue.take(), hex("01"));
  EXPECT_EQ(queue.take(), hex("0202"));
  EXPECT_EQ(elapsed(), 300ms);

  platform::Thread recorder("recorder", [&] {
    platform::sleepFor(100ms);
    queue.put(hex("03"));
  });
  // The chunk arrives 100 ms into the wait, so the clock reads 300 + 100; sleeping out the full
  // wait would give 600.
  EXPECT_EQ(queue.take(), hex("03"));
  EXPECT_EQ(elapsed(), 400ms);
}

TEST(UvoMagReplies, CardDataIsTrackTextOrABlockWithBothChecks) {
  // In the block cases 0200 is the length 2, low byte first. For the data F0 31 the XOR is C1 and
  // the sum is 121, of which the low byte 21 is kept.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"00 3B 31 0D", true},
      {"00 25 0D", true},
      {"00 7F FF 0D", true},
      {"00 3B 31 3F", false},
      {"00 42 31 0D", false},
      {"00 02 0000 00 00", false},
      {"00 02 0000 00 00 03", true},
      {"00 02 0200 F0 31 C1 21 03", true},
      {"00 25 FFFF F0 31 C1 21 FF", true},
      {"00 02 0200 F0 31 C1 22 03", false},
      {"00 02 0200 F0 31 C0 21 03", false},
  };
  for (const auto& [packet, valid] : cases) EXPECT_EQ(verifyCardData(hex(packet)), valid) << packet;
}

}  // namespace
}  // namespace tessaro::uvomag
