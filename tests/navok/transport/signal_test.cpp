// The generator and the decoder on their own, sample by sample.
#include <atomic>

#include "sim/kit/audio_jack.h"
#include "sim/kit/fixture.h"
#include "sim/navok/modem.h"
#include "tessaro/navok/audio/audio_controller.h"
#include "tessaro/navok/audio/player_and_recorder.h"

namespace tessaro::navok {
namespace {

using platform::StereoFrame;
using sim::hex;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::int16_t H = 32767;
constexpr std::int16_t L = -32768;
constexpr std::int16_t kSquare = 32760;

// At four samples a symbol, 2 is held low, 3 is held high and 0 changes from low to high halfway.
// In the square and standard modes the third argument is the number of samples wanted: 32 is the
// whole byte, while 10 stops halfway through the third bit.
TEST(Waveform, WritesEachCode) {
  // A5 is the symbols 2 3 2 3 0 2 3 2.
  EXPECT_EQ(buildWave(hex("A5"), 11025, 32, WaveMode::square),
            (Wave{L, L, L, L, H, H, H, H, L, L, L, L, H, H, H, H, L, L, H, H, L, L, L, L, H, H, H, H, L, L, L, L}));
  EXPECT_EQ(buildWave(hex("C0"), 11025, 10, WaveMode::standard), (Wave{0, -23170, L, -23170, 0, H, 0, L, 0, 23170}));

  // Eight bits at 3000 take 8 × 44100 / 3000 = 117.6 samples, and the fraction is dropped.
  ASSERT_EQ(waveLength(1, 3000), 117U);
  EXPECT_EQ(waveLength(1, 0), 0U);
  EXPECT_EQ(buildWave(hex("40"), 3000, 30, WaveMode::standard),
            (Wave{H, H, H, H, H, H, H, L, L, L, L, L, L, L, L, L, L, L, L, L, L, H, H, H, H, H, H, H, H, H}));

  Wave shifted{0, -28416, -28416, 0, 28160, 28160};
  for (int bit = 0; bit < 7; ++bit) shifted.insert(shifted.end(), {0, L, 0, H});
  // The set bit took one cycle of six samples and the seven others four each, 34 in all. The wave
  // still has room for eight long cycles, 8 × 6 = 48, so its end stays zero whatever count was
  // passed in.
  shifted.resize(48);
  EXPECT_EQ(buildWave(hex("80"), 11025, 1, WaveMode::fsk11025And7350), shifted);
  const Wave slow = buildWave(hex("40"), 11025, 1, WaveMode::fsk1837And1225);
  EXPECT_EQ(slow.size(), 288U);
  EXPECT_EQ(std::ranges::count(slow, L), 7 * 11 + 17);
  EXPECT_EQ(std::ranges::count(slow, H), 7 * 11 + 18);
}

struct GeneratorTest : testing::Test {
  // Runs the callback once on a buffer of `count` frames. The 0x11 filling makes untouched output
  // visible: OutputLayout::none has to leave frames of 0x1111.
  std::vector<StereoFrame> play(std::size_t count) {
    Bytes output(count * 4, 0x11);
    generator.playerCallbackHandler(output);
    std::vector<StereoFrame> frames(count);
    ByteReader reader(output);
    // Samples are big-endian, left before right. The braces guarantee the order of the two reads,
    // which function arguments would not.
    for (auto& frame : frames)
      frame = {static_cast<std::int16_t>(*reader.u16be()), static_cast<std::int16_t>(*reader.u16be())};
    return frames;
  }

  /// Begins 0, -23170.
  void armCommand(OutputLayout layout) {
    generator.setAudioCallbackCode(layout);
    generator.setCmdOutputFrequency(11025);
    generator.GenerateTone_Command(hex("80"), 32);
  }

  AE1_CommandGenerator generator;
};

TEST_F(GeneratorTest, EachLayoutPlacesCommandsAndTones) {
  struct Case {
    OutputLayout layout;
    StereoFrame command;
    StereoFrame tones;
  };
  // The second frame. A quarter of the sample rate is at its peak there, three quarters in its trough.
  const Case cases[] = {
      {OutputLayout::none, {0x1111, 0x1111}, {0x1111, 0x1111}},
      {OutputLayout::withPowerTone, {-kSquare, 0}, {-kSquare, 0}},
      {OutputLayout::plain, {-23170, -23170}, {-23170, -23170}},
      {OutputLayout::withTones, {-23170, -23170}, {kSquare, kSquare}},
      {OutputLayout::squared, {-kSquare, -kSquare}, {-kSquare, -kSquare}},
      {OutputLayout::splitChannels, {-kSquare, 0}, {0, kSquare}},
  };
  for (const Case& c : cases) {
    generator.GenerateTone_PlayZero();
    armCommand(c.layout);
    EXPECT_EQ(play(40)[1], c.command) << static_cast<int>(c.layout);
    // A positive second frame shows that the first of the two frequencies is heard first. In the
    // layouts withPowerTone, plain and squared the command's second frame is expected again, so
    // there this order starts the wave over.
    generator.GenerateTone_Frequency({11025, 1}, {33075, 1});
    EXPECT_EQ(play(40)[1], c.tones) << static_cast<int>(c.layout);
  }
}

TEST_F(GeneratorTest, ALeadInAndOneSilentFrameGoBeforeTheWaveOnce) {
  armCommand(OutputLayout::withTones);
  // Replaces the wave armed above before any of it is played. At 44100 frames a second, 0.1 s is a
  // lead-in of 4410 frames.
  generator.GenerateTone_FreqAndCommand({2000, 0.1}, hex("80"), 32);
  EXPECT_THAT(play(4410), Each(testing::Field(&StereoFrame::left, testing::AnyOf(kSquare, -kSquare))));
  EXPECT_THAT(play(3), ElementsAre(StereoFrame{}, StereoFrame{}, StereoFrame{-23170, -23170}));
  // Two of the wave's 32 samples have been played. These are the other 30, and silence must
  // follow, not a repeat.
  play(30);
  EXPECT_THAT(play(100), Each(StereoFrame{}));
  generator.GenerateTone_Command(hex("80"), 32);
  EXPECT_EQ(play(2)[1].left, -23170);
}

TEST_F(GeneratorTest, ThePowerToneStartsAgainInEveryBuffer) {
  generator.setAudioCallbackCode(OutputLayout::withPowerTone);
  generator.GenerateTone_PlayNonStopPowerFreq();
  const auto first = play(7);
  EXPECT_EQ(first[4], (StereoFrame{0, kSquare}));
  EXPECT_EQ(first[5], (StereoFrame{0, -kSquare}));
  // The position within the tone is not carried from one call to the next.
  EXPECT_EQ(play(7), first);
  generator.setAudioCallbackCode(OutputLayout::withTones);
  EXPECT_THAT(play(7), Each(StereoFrame{}));
}

TEST_F(GeneratorTest, WavesCanBeReplacedWhileTheyArePlayed) {
  generator.setAudioCallbackCode(OutputLayout::plain);
  std::atomic<bool> isDone = false;
  const platform::Thread orders("orders", [&] {
    for (int i = 0; i < 2000; ++i) {
      // This is 4704 samples, far more than the 64 frames of one buffer, so an order can arrive
      // while the previous wave is partly played.
      generator.GenerateTone_Command(Bytes(40, i), waveLength(40, 3000));
      if (i % 3 == 0) generator.GenerateTone_PlayZero();
    }
    isDone = true;
  });
  while (!isDone) {
    for (const StereoFrame frame : play(64)) ASSERT_TRUE(frame.left == H || frame.left == L || frame.left == 0);
  }
}

struct DecoderTest : testing::Test {
  DecoderTest() {
    player.SetDataRate(7350, 4000);
    player.setEndDetection(EndDetection::bySilence);
  }

  // The 500 zero samples are the pause that ends a packet when its end is found by silence. The
  // whole signal goes through one render() call, and tests read the result straight afterwards.
  void hear(sim::Samples samples) {
    samples.resize(samples.size() + 500);
    Bytes output(samples.size() * 4);
    player.render(samples, output, platform::AudioStatus::ok);
  }

  /// At 7350 bit/s, with only that many cycles of the preamble.
  void hearAfter(std::size_t cycles, ByteView frame) {
    const sim::Samples wave = sim::navokWave(frame);
    // The full preamble is 16 × 8 + 7 = 135 cycles of six samples. To keep 20, the first 115 × 6 =
    // 690 samples are skipped. `cycles` must not exceed 135, or the unsigned subtraction wraps.
    hear({wave.begin() + static_cast<std::ptrdiff_t>((16 * 8 + 7 - cycles) * 6), wave.end()});
  }

  sim::ConsoleCapture console;
  AE1_CommandGenerator generator;
  AE1_AudioPlayerAndRecorder player{generator, [] {}};
};

TEST_F(DecoderTest, OnlyBatchModeAcceptsAShortPreamble) {
  const Bytes frame = hex("C3 5A");
  hearAfter(20, frame);
  EXPECT_THAT(player.getSignalResult(), IsEmpty());
  player.setBatchMode(2);
  // The order matters: 20 cycles are refused until a packet with 35 has been taken, then accepted
  // once, which completes the batch of two, and then refused again.
  for (const auto& [cycles, isAccepted] : {std::pair{20, false}, {35, true}, {20, true}, {20, false}}) {
    hearAfter(cycles, frame);
    EXPECT_EQ(player.getSignalResult(), isAccepted ? frame : Bytes{}) << cycles;
  }
}

TEST_F(DecoderTest, TheLengthMethodReadsTheHeader) {
  player.setEndDetection(EndDetection::byLength);
  // The length is sent low byte first and leaves out the framing: 15 1000 means 16 + 4 = 20 bytes,
  // 55 99 0300 means 3 + 6 = 9 and F1 07 means 7 + 3 = 10. FF01 reads as 511, yet that packet ends
  // at 404. The header 1A yields no packet.
  const std::pair<const char*, std::size_t> cases[] = {{"15 1000", 20}, {"20 FF01", 404}, {"55 99 0300", 9},
                                                       {"F1 00", 3},    {"F1 07", 10},    {"1A 0100", 0}};
  for (const auto& [header, length] : cases) {
    Bytes sent = hex(header);
    // Longer than the longest expected packet, so the cut has to come from the header and not from
    // the end of the signal.
    sent.resize(450, 0x96);
    hear(sim::navokWave(sent));
    sent.resize(length);
    EXPECT_EQ(player.getSignalResult(), sent) << header;
  }
  hear(sim::navokWave(hex("15 1000 AB")));
  EXPECT_THAT(player.getSignalResult(), IsEmpty()) << "cut short";
}

TEST_F(DecoderTest, AnEndlessPacketIsCut) {
  hear(sim::navokWave(Bytes(2100, 0x96)));
  EXPECT_EQ(player.getSignalResult(), Bytes(2000, 0x96));
}

TEST_F(DecoderTest, SlowSignalsLoseTheirGlitches) {
  const Bytes frame = hex("00 FF 55 AA 0F 96");
  sim::Samples wave = sim::navokWave(frame, {.bitRate = 4000});
  // Starts behind the preamble, at about 11 samples a bit. Equal samples two places to either side
  // mean that no edge is near, so the inverted sample is a glitch inside a level and not a shifted
  // edge.
  for (std::size_t i = 17 * 8 * 11; i + 3 < wave.size(); i += 53) {
    if (wave[i - 2] == wave[i + 2]) wave[i] = static_cast<std::int16_t>(-wave[i]);
  }
  hear(wave);
  EXPECT_EQ(player.getSignalResult(), frame);
  EXPECT_EQ(player.getSignalFrequency(), 4000);
}

TEST_F(DecoderTest, AFourthUncollectedPacketOverwritesTheFirst) {
  for (std::uint8_t n = 1; n <= 4; ++n) hear(sim::navokWave(Bytes{n}));
  int ends = 0;
  while (const auto signal = player.nextSignal()) ends += signal == DecoderNotice::signalEnd ? 1 : 0;
  EXPECT_EQ(ends, 4);
  // The first read finds its packet gone and gives nothing, the next three return the survivors in
  // order, and the last finds nothing left. The notices are not lost with the bytes, hence four
  // ends above.
  for (const char* expected : {"", "02", "03", "04", ""}) EXPECT_EQ(player.getSignalResult(), hex(expected));
  EXPECT_THAT(console.lines(), ElementsAre("ERROR - AE index out of range 1", "ERROR - AE index out of range 6",
                                           "ERROR - AE index out of range 7"));
}

using AudioSessionTest = sim::SimulatedTest;

TEST_F(AudioSessionTest, NamesTheRouteAndTakesOnlyAHeadsetWithAnInputForAReader) {
  sim::AudioJack jack;
  const auto typeOf = [&](std::string name) {
    jack.changeRoute(platform::AudioRoute{.name = std::move(name)}, platform::RouteChangeReason::unknown);
    return AE1_AudioController::CheckAudioRouteType();
  };
  const std::pair<std::string, AudioRouteType> routes[] = {
      {"HeadsetInOut", AudioRouteType::headsetInOut},
      {"Receiver", AudioRouteType::receiver},
      {"ReceiverAndMicrophone", AudioRouteType::receiverAndMicrophone},
      {"SpeakerAndMicrophone", AudioRouteType::speakerAndMicrophone},
      {"HeadphonesAndMicrophone", AudioRouteType::headphonesAndMicrophone},
      {"Speaker", AudioRouteType::speaker},
      {"Headphone", AudioRouteType::unknown},
      {"headsetinout", AudioRouteType::unknown},
      {"", AudioRouteType::unknown},
  };
  for (const auto& [name, type] : routes) EXPECT_EQ(typeOf(name), type) << name;

  // Called for its effect, because the loop above ends on an empty route name.
  typeOf("HeadsetInOut");
  EXPECT_TRUE(AE1_AudioController::IsHeadSetPluggedIn());
  jack.setInputAvailable(false);
  EXPECT_FALSE(AE1_AudioController::IsHeadSetPluggedIn());
  // Restored so that the failing route read is the one reason for the answers below.
  jack.setInputAvailable(true);
  jack.fail(sim::AudioJack::Call::readRoute);
  EXPECT_EQ(AE1_AudioController::CheckAudioRouteType(), AudioRouteType::unknown);
  EXPECT_FALSE(AE1_AudioController::IsHeadSetPluggedIn());
}

}  // namespace
}  // namespace tessaro::navok
