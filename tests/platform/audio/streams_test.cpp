/*
 * Plays and records through the duplex unit, the queues and the WAV player, and compares the sound
 * sample by sample or by its measured tone. A recorder in the simulated jack collects what is
 * played, and the jack feeds in what is to be recorded. Callbacks run as simulated time advances,
 * so a test starts a stream, lets time pass and then inspects both ends. Buffer sizes, failures
 * and interruptions are set on the jack.
 */
#include "tessaro/platform/audio/streams.h"

#include "sim/kit/audio_jack.h"
#include "sim/kit/fixture.h"
#include "sim/kit/tones.h"
#include "tessaro/platform/audio/wav.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {
namespace {

using Call = sim::AudioJack::Call;
using sim::Samples;

/// Hands out a signal as output frames, with the right channel inverted.
struct Source {
  // A frame takes four bytes, two for each channel with the high byte first. When the signal ends
  // early, the rest of the output is left as it was handed in. A sample of -32768 must not occur,
  // since its inverse does not fit into 16 bits.
  void fill(std::span<std::uint8_t> output) {
    ByteWriter frames;
    while (frames.size() < output.size() && !atEnd()) {
      const std::int16_t sample = samples[next++];
      frames.u16be(sample).u16be(-sample);
    }
    std::ranges::copy(frames.view(), output.begin());
  }
  bool atEnd() const { return next == samples.size(); }

  Samples samples;
  std::size_t next = 0;
};

// Removes the silence that delay and buffering add around a signal, so that {0, 0, 5, 0, 7, 0}
// becomes {5, 0, 7}. Zeros inside stay, so a gap in the sound is still found. A signal compared
// this way must not itself begin or end with zero.
Samples withoutSilentEnds(Samples samples) {
  while (!samples.empty() && samples.back() == 0) samples.pop_back();
  samples.erase(samples.begin(), std::ranges::find_if(samples, [](int sample) { return sample != 0; }));
  return samples;
}

class AudioStreamsTest : public sim::SimulatedTest {
 protected:
  AudioStreamsTest() { jack.plug(heard); }

  sim::Tone heardTone() const { return sim::measureTone(sim::leftChannel(heard.frames)); }

  // Dithering is switched off by -D, so the same request gives the same samples. The file is
  // printed only if sox succeeded.
  static Bytes soxWav(const std::string& format, const std::string& sound) {
    const auto file = (temporaryFolder() / "sound.wav").string();
    return toBytes(sim::runCommand("sox -D -n " + format + " " + file + " synth " + sound + " && cat " + file).output);
  }

  // Declared before the jack and so destroyed after it, because the jack holds on to the recorder
  // it is plugged into.
  sim::JackRecorder heard;
  sim::AudioJack jack;
};

TEST_F(AudioStreamsTest, DuplexUnitCarriesEverySampleBothWaysAtAnyBufferSize) {
  // The two bytes of 0x1234 differ, so samples with swapped bytes would not compare equal.
  const Samples played = sim::squareWave(3000, 4410, 44100, 0x1234);
  const Samples sent = sim::squareWave(700, 8820);
  for (const std::size_t frames : {1, 256, 4096}) {
    SCOPED_TRACE(frames);
    jack.setFramesPerBuffer(frames);
    heard.frames.clear();
    Source source{played};
    Samples recorded;
    const auto unit = DuplexUnit::open([&](auto input, auto output, AudioStatus) {
                        EXPECT_EQ(input.size(), frames);
                        recorded.insert(recorded.end(), input.begin(), input.end());
                        source.fill(output);
                      }).value();
    ASSERT_TRUE(unit->start());
    // The 13 ms are about 573 frames, so the sound begins inside a buffer of 256 or 4096 frames
    // and not at its edge.
    jack.send(sent, 44100, 13ms);
    runFor(400ms);
    ASSERT_TRUE(unit->stop());

    EXPECT_EQ(withoutSilentEnds(sim::leftChannel(heard.frames)), played);
    EXPECT_TRUE(std::ranges::all_of(heard.frames, [](StereoFrame frame) { return frame.right == -frame.left; }));
    EXPECT_EQ(withoutSilentEnds(recorded), sent);
  }
}

TEST_F(AudioStreamsTest, TwoInputQueuesHearOneToneEachAtItsOwnRate) {
  Samples wide;
  Samples narrow;
  const auto wideQueue = InputQueue::openSigned16(44100, 882, [&](auto samples) {
                           wide.insert(wide.end(), samples.begin(), samples.end());
                         }).value();
  const auto narrowQueue = InputQueue::openUnsigned8(48000, 9600, [&](ByteView samples) {
                             // Silence is 128 in unsigned 8-bit samples.
                             for (const int sample : samples) narrow.push_back(sample - 128);
                           }).value();
  ASSERT_TRUE(wideQueue->start() && narrowQueue->start());
  // 24000 samples at 48000 are half a second. The amplitude of 100 * 256 becomes exactly 100 in 8
  // bits.
  jack.send(sim::squareWave(1200, 24000, 48000, 100 * 256), 48000, 100ms);
  // One second is 50 buffers of 882 samples, or 5 of 9600. The additional 10 ms let the last ones
  // arrive but are too short for another.
  runFor(1010ms);

  EXPECT_EQ(wide.size(), 44100U);
  EXPECT_EQ(narrow.size(), 48000U);
  for (const sim::Tone tone : {sim::measureTone(wide, 44100), sim::measureTone(narrow, 48000)}) {
    EXPECT_NEAR(tone.frequency, 1200, 1);
    EXPECT_NEAR(tone.seconds, 0.5, 0.001);
  }
  EXPECT_EQ(sim::measureTone(narrow).peak, 100);
}

TEST_F(AudioStreamsTest, OutputQueuePlaysAtItsVolumeAndDrainsWhenItsCallbackSaysSo) {
  Source source{sim::squareWave(500, 8820)};
  // Declared ahead of open() because the callback needs the queue in order to drain it.
  std::unique_ptr<OutputQueue> queue;
  queue = OutputQueue::open(44100, 1764, [&](auto output) {
            // 8820 samples fill exactly five buffers of 1764 frames. The fifth call drains the
            // queue, and a sixth would fail here.
            EXPECT_FALSE(source.atEnd());
            source.fill(output);
            if (source.atEnd()) queue->drain();
          }).value();
  queue->setVolume(0.5);
  ASSERT_TRUE(queue->start());

  ASSERT_TRUE(runUntil([&] { return !queue->isRunning(); }));
  EXPECT_NEAR(heardTone().frequency, 500, 1);
  EXPECT_DOUBLE_EQ(heardTone().seconds, 0.2);
  EXPECT_EQ(heardTone().peak, 8000);

  // A drained queue can be started again, but the source must be rewound first, or the callback
  // would find it at its end.
  source.next = 0;
  ASSERT_TRUE(queue->start());
  EXPECT_TRUE(runUntil([&] { return source.atEnd(); }));
}

TEST_F(AudioStreamsTest, DroppedPlayerPlaysToItsEndAndThenTheJackRests) {
  for (const char* format : {"-r 24000 -b 8 -c 2", "-r 44100 -b 16 -c 1"}) {
    SCOPED_TRACE(format);
    heard.frames.clear();
    // The player is a temporary and is gone after this statement, yet its sound must play to the
    // end.
    ASSERT_TRUE(WavPlayer::open(soxWav(format, "0.5 sine 2000")).value()->play());
    runFor(1h);
    EXPECT_NEAR(heardTone().frequency, 2000, 1);
    EXPECT_NEAR(heardTone().seconds, 0.5, 0.001);
    // An hour has passed, but less than a second of frames was heard, so the output stopped once
    // the sound was over.
    EXPECT_LT(heard.frames.size(), 44100U);
  }
}

TEST_F(AudioStreamsTest, PlayersMixAndOneThatRepeatsResumesWhereItWasPaused) {
  const WavFormat format{.sampleRate = 44100};
  auto repeating = WavPlayer::open(makeWav(format, Bytes{129, 130, 131, 132, 133}), WavPlayer::Repeat::forever).value();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(repeating->play());
    runFor(50ms);
    repeating->pause();
    runFor(100ms);
  }
  Samples sounded = sim::leftChannel(heard.frames);
  // Takes out the pauses. The pattern itself has no zeros, since 129 to 133 become 1 to 5 times
  // 256.
  std::erase(sounded, 0);
  ASSERT_GT(sounded.size(), 4410U);
  // The pattern must run on unbroken across both joins; a sample lost or repeated at a pause would
  // shift all that follow.
  for (std::size_t i = 0; i < sounded.size(); ++i) ASSERT_EQ(sounded[i], static_cast<int>(i % 5 + 1) * 256) << i;

  ASSERT_TRUE(repeating->play());
  ASSERT_TRUE(WavPlayer::open(makeWav(format, Bytes(100, 138))).value()->play());
  runFor(100ms);
  // The samples add up: 138 contributes 10 and the peak of the pattern 5.
  EXPECT_EQ(heardTone().peak, 15 * 256);
  // A repeating sound has no end of its own, so here, unlike above, dropping the player has to
  // stop it.
  repeating.reset();
  EXPECT_EQ(jack.state().playing, 0);
}

TEST_F(AudioStreamsTest, SoxReadsOurWavAndEveryTruncationIsRefused) {
  const Bytes wav = makeWav({24000, 2, 1}, Bytes{1, 2, 3, 4});
  EXPECT_EQ(wav, toBytes(sim::runCommand("sox -D -t wav - -t wav -", asText(wav)).output));
  for (std::size_t size = 0; size < wav.size(); ++size)
    EXPECT_FALSE(WavPlayer::open(ByteView(wav).first(size))) << size;
}

TEST_F(AudioStreamsTest, StopWaitsForARunningCallbackAndNoneFollows) {
  Semaphore entered;
  int finished = 0;
  const auto queue = InputQueue::openSigned16(44100, 100, [&](auto) {
                       entered.release();
                       sleepFor(1s);
                       ++finished;
                     }).value();
  ASSERT_TRUE(queue->start());
  // Returns once a callback is inside its sleep, so stop() is sure to meet a running one.
  entered.acquire();
  ASSERT_TRUE(queue->stop());
  EXPECT_EQ(finished, 1);
  runFor(5s);
  EXPECT_EQ(finished, 1);
}

TEST_F(AudioStreamsTest, FailuresReachTheCallerAndAnInterruptionHoldsBuffersBack) {
  std::vector<AudioStatus> turns;
  const auto render = [&](auto, auto, AudioStatus status) { turns.push_back(status); };
  jack.fail(Call::openDuplex, 1, AudioStatus::noHardware);
  EXPECT_EQ(audioStatus(DuplexUnit::open(render).error()), AudioStatus::noHardware);

  const auto unit = DuplexUnit::open(render).value();
  jack.fail(Call::startDuplex, 1);
  EXPECT_FALSE(unit->start());
  EXPECT_FALSE(unit->isRunning());

  // 882 frames are 20 ms, so the first turn falls within the 30 ms before the interruption.
  jack.setFramesPerBuffer(882);
  jack.fail(Call::readInput, 1);
  ASSERT_TRUE(unit->start());
  runFor(30ms);
  jack.beginInterruption();
  runFor(1s);
  jack.endInterruption();
  runFor(20ms);
  // One turn from before the interruption, with the failed input, and one from after it. The
  // second spent interrupted is not made up for.
  EXPECT_THAT(turns, testing::ElementsAre(AudioStatus::unspecified, AudioStatus::ok));

  jack.fail(Call::stopStream);
  // The failure is reported, but the stream must have stopped all the same.
  EXPECT_FALSE(unit->stop());
  EXPECT_EQ(jack.state().recording, 0);
}

TEST_F(AudioStreamsTest, TwoMinutesOfRecordingLoseNoBuffer) {
  // Plugs in without the recorder, which is not needed for counting buffers.
  jack.plug();
  int buffers = 0;
  const auto unit = DuplexUnit::open([&](auto, auto, AudioStatus) { ++buffers; }).value();
  ASSERT_TRUE(unit->start());
  runFor(120s + 10ms);
  // The integer division drops the unfinished last buffer: 5292000 frames give 10335.
  EXPECT_EQ(buffers, 120 * 44100 / 512);
}

}  // namespace
}  // namespace tessaro::platform
