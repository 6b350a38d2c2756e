// The transport through its public operations, with real samples going both ways.
#include <random>

#include "fixture.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::navok {
namespace {

namespace wire = sim::navok_wire;
using sim::hex;
using Call = sim::AudioJack::Call;
using Kind = sim::NavokBurst::Kind;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Adds two helpers that advance time far enough for a sound to finish, and the messages the tests
// exchange. The fixture's modem plays the reader, and its delegate collects what the transport
// reports.
class TransportTest : public TransportFixture {
 protected:
  /// What the reader makes of all that has been played.
  std::vector<sim::NavokBurst> heard() {
    // Two seconds are enough for a short command to finish at 3000 bits per second, but not for
    // longCommand, which needs about 2.5. The list is cumulative, so a later call in the same test
    // also returns the earlier bursts.
    runFor(2s);
    return modem.heard();
  }

  /// Whether the answer, and nothing else, arrives.
  bool delivers(const sim::NavokSignal& signal) {
    modem.send(wire::encode(wire::Channel{answer}), signal);
    runFor(1s);
    // The exchange empties channelData, so each call judges its own signal alone. Comparing with a
    // list of exactly one element makes a duplicate delivery fail as well as a missing one.
    return std::exchange(delegate->channelData, {}) == std::vector<Bytes>{answer};
  }

  const ChannelCommand checkCard{.apiCommandID = "8100", .apiCommandData = {1, 2, 3}, .isAudioCommand = true};
  // 900 bytes are 7200 bits, at least 653 ms at 11025 bits per second and 2.4 s at 3000. Tests
  // that interrupt this command after 100 to 300 ms therefore still find it playing.
  const ChannelCommand longCommand{.apiCommandID = "8116", .apiCommandData = Bytes(900, 0x5A), .isAudioCommand = true};
  const Bytes answer = wire::encode(wire::Api{0x0102, hex("DF50 01 01  0000 FFFF 55AA 0F33 C4 08 476173FFFFFF0119")});
};

struct BufferSizeTest : TransportTest, testing::WithParamInterface<std::size_t> {};
// A buffer of one frame forces the modulator and the decoder to carry their state across every
// callback, while 1024 frames put many bits into one.
INSTANTIATE_TEST_SUITE_P(Frames, BufferSizeTest, testing::Values(1, 256, 1024));

TEST_P(BufferSizeTest, CommandAndAnswerTravelAsSound) {
  jack.setFramesPerBuffer(GetParam());
  bind(ClientCode::currentFirmware);
  transport.GenerateAudioCommand(checkCard);
  EXPECT_THAT(delegate->states, ElementsAre(2));
  // The burst expected below is 33 bytes long, 16 of them leading zeros, which makes 264 bits.
  // Divided by the bit rate that is about 24 ms.
  EXPECT_DOUBLE_EQ(transport.getSignalPlayingTime(), 264.0 / 11025);

  ASSERT_TRUE(runUntil([&] { return !modem.heard().empty(); }));
  const sim::NavokBurst burst = modem.heard().front();
  EXPECT_EQ(burst.bitRate, 11025);
  EXPECT_EQ(burst.bytes, hex("00000000000000000000000000000000 01 10 00 00 0009 8100 00 0003 010203 DE 5B 00"));

  for (const double rate : {7350, 4000}) {
    const Bytes frame = wire::encode(wire::Channel{answer, 1, 2, 5, /*isResend=*/true});
    // Cleared for each rate, because the wait below ends as soon as anything is in the list and
    // would otherwise be satisfied by the previous answer.
    delegate->received.clear();
    modem.send(frame, {.bitRate = rate});
    ASSERT_TRUE(runUntil([&] { return !delegate->received.empty(); }, 1s)) << rate;
    EXPECT_THAT(delegate->received, ElementsAre(ChannelFrame{0x45, true, false, 2, 1, 5, answer, frame}));
    EXPECT_EQ(transport.receivedFrequency(), rate);
    EXPECT_EQ(delegate->thread, "main");
  }
  // The command contributes the 2, and each of the two answers adds 3 and then 4.
  EXPECT_THAT(delegate->states, ElementsAre(2, 3, 4, 3, 4));
  EXPECT_THAT(transport.commandHistory(), IsEmpty());
}

TEST_F(TransportTest, DecodesPoorSignals) {
  start(ClientCode::currentFirmware);
  for (const double rate : {7350, 4000}) {
    EXPECT_TRUE(delivers({.bitRate = rate, .isInverted = true})) << rate;
    jack.setNoise(1000, 7);
    EXPECT_TRUE(delivers({.bitRate = rate})) << rate;
    jack.setNoise(0);
  }
  // These rates lie 5 percent to either side of the nominal 4000, so the decoder has to tolerate a
  // reader whose clock is off by that much.
  EXPECT_TRUE(delivers({.bitRate = 3800}));
  EXPECT_TRUE(delivers({.bitRate = 4200}));

  // The good signals above have filled this list, and delivers() empties only channelData. Without
  // the clearing, the last check could not show that the faint signals produced no frame of any
  // sort.
  delegate->received.clear();
  EXPECT_FALSE(delivers({.bitRate = 7350, .amplitude = 250}));
  EXPECT_FALSE(delivers({.bitRate = 4000, .amplitude = 250}));
  EXPECT_THAT(delegate->received, IsEmpty());
}

TEST_F(TransportTest, ApplyingUnchangedSettingsDoesNotDisturbAReception) {
  start(ClientCode::currentFirmware);
  modem.send(wire::encode(wire::Channel{answer}), {.bitRate = 4000});
  // The loop covers 200 ms. The 22 bytes of the answer alone take 44 ms at 4000 bits per second,
  // so the same settings are applied several times while the frame is still arriving. If that
  // restarted the decoder, the answer would be lost.
  for (int i = 0; i < 40; ++i) {
    runFor(5ms);
    transport.setClientCode(ClientCode::currentFirmware);
  }
  EXPECT_THAT(delegate->channelData, ElementsAre(answer));
}

TEST_F(TransportTest, PresenceTonesAreAnsweredAtTheOptionalRate) {
  start(ClientCode::currentFirmware);
  // Shows that 2000 is not decoded by default, so that the success further down can only come from
  // the optional rate set in between.
  EXPECT_FALSE(delivers({.bitRate = 2000}));
  transport.setClientCode(ClientCode::currentFirmware, {.decoderDataRate2 = 2000});
  transport.GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
  EXPECT_EQ(transport.getDebugHexString_SendByte(), "9000 + 5000");
  // heard() also lets the tone run out before the answer is sent.
  EXPECT_THAT(heard(), ElementsAre(testing::Field(&sim::NavokBurst::kind, Kind::tone)));
  EXPECT_TRUE(delivers({.bitRate = 2000}));
  EXPECT_EQ(transport.receivedFrequency(), 2000);
}

TEST_F(TransportTest, OldFirmwareTalksOnTheValidationThreadAndIntoTheHistory) {
  bind(ClientCode::oldFirmware);
  transport.GenerateAudioCommand(checkCard);
  // The channel command has no effect under this firmware: no state is reported, and the single
  // burst found below belongs to the one-byte command that follows.
  EXPECT_THAT(delegate->states, IsEmpty());
  transport.GenerateCommand(0x08, true, hex("10"));
  const auto bursts = heard();
  ASSERT_EQ(bursts.size(), 1U);
  EXPECT_EQ(bursts[0].bitRate, 3000);
  EXPECT_EQ(wire::parseOneByteId(bursts[0].frame), (wire::OneByteId{0x08, hex("10"), 0x01}));

  // Kept in a variable that can be changed, because the same frame is sent again with a damaged
  // bit at the end of the test.
  Bytes data = wire::encode(wire::OneByteId{0x09, hex("A1B2C3"), 0x81});
  modem.send(wire::encode(wire::OneByteId{0xF1, hex("0800")}), {.bitRate = 4000});
  modem.send(data, {.bitRate = 4000});
  runFor(1s);
  EXPECT_THAT(takeLines(), ElementsAre("F1 0800 00", "09 A1B2C3 81"));
  // The first test of this file sees its answers arrive on the main thread. Under the old firmware
  // the delegate is called from the validation thread instead.
  EXPECT_EQ(delegate->thread, "cmdValidateThread");
  // Sent commands and received answers share one history, in the order in which they happened.
  EXPECT_THAT(transport.commandHistory(),
              ElementsAre(CommandHistoryEntry{0x08, false, true}, CommandHistoryEntry{0xF1, true},
                          CommandHistoryEntry{0x09, true}));

  // A single flipped bit must turn the whole frame into an event. Had the damaged command been
  // passed on too, takeLines() would return a second line.
  data[5] ^= 0x10;
  modem.send(data, {.bitRate = 4000});
  runFor(1s);
  EXPECT_THAT(takeLines(), ElementsAre("event 12"));
}

TEST_F(TransportTest, HistoryKeepsItsNewerHalf) {
  bind(ClientCode::oldFirmware);
  // No time passes inside the loop, so the history is filled by the calls themselves and not by
  // the end of playing. Of the ids 0 to 199, 100 to 199 remain.
  for (int id = 0; id < 200; ++id) transport.GenerateCommand(id, false, {});
  ASSERT_EQ(transport.commandHistory().size(), 100U);
  EXPECT_EQ(transport.commandHistory().front().cCmdID, 100);
}

TEST_F(TransportTest, OnlyInitHasAOneByteIdUnderCurrentFirmware) {
  bind(ClientCode::currentFirmware);
  transport.setOutputFrequency(3000);
  transport.GenerateCommand(0x08, false, {});
  EXPECT_THAT(heard(), IsEmpty());
  transport.GenerateCommand(0x50, false, hex("1003E8"));
  EXPECT_EQ(heard().at(0).frame, hex("50 80 0003 1003E8 4B"));
  // Two states are expected for the two calls, although only the second of them made a sound.
  EXPECT_THAT(delegate->states, ElementsAre(2, 2));
}

TEST_F(TransportTest, ANewCommandCutsOffTheOneThatIsPlaying) {
  bind(ClientCode::currentFirmware);
  // Both equal and differing rates are tried, in each direction, since a change of rate between
  // two commands must not leave remains of the first in the second.
  for (const auto& [firstRate, secondRate] : {std::pair{11025, 11025}, {3000, 3000}, {3000, 11025}, {11025, 3000}}) {
    const std::size_t before = modem.heard().size();
    transport.setOutputFrequency(firstRate);
    transport.GenerateAudioCommand(longCommand);
    // After 200 ms the long command is still playing at either rate, so the next one really has to
    // cut it off.
    runFor(200ms);
    transport.setOutputFrequency(secondRate);
    transport.GenerateAudioCommand(checkCard);
    const auto bursts = heard();
    ASSERT_EQ(bursts.size(), before + 2);
    // The reader hears the cut command as a burst of its own that is damaged, and the new one
    // whole after it. The remainder of the first must not run into the second.
    EXPECT_EQ(bursts[before].kind, Kind::damaged);
    EXPECT_EQ(bursts.back().bitRate, secondRate);
    EXPECT_EQ(wire::parseApi(wire::parseChannel(bursts.back().frame).value().payload), (wire::Api{0x8100, {1, 2, 3}}));
  }
}

TEST_F(TransportTest, ALongCommandWithAPreambleInsideArrivesWhole) {
  bind(ClientCode::currentFirmware);
  ChannelCommand command = longCommand;
  // Twenty zero bytes followed by 01 look like the start of a frame, which the first test shows to
  // be 16 zero bytes and then 01. Payload bytes 100 to 120 hold this false start.
  std::fill_n(command.apiCommandData.begin() + 100, 20, 0);
  command.apiCommandData[120] = 0x01;
  for (const int rate : {11025, 3000}) {
    transport.setOutputFrequency(rate);
    transport.GenerateAudioCommand(command);
    // With the 30 bytes that the first test shows around a command's data, 930 bytes or 7440 bits
    // are played. That is 2.48 s at 3000 bits per second, so heard() with its two seconds would be
    // too short here.
    runFor(3s);
    EXPECT_EQ(wire::parseApi(wire::parseChannel(modem.heard().back().frame).value().payload).value().data,
              command.apiCommandData);
  }
  // One burst for each rate: the zeros inside the payload did not split a command in two.
  EXPECT_EQ(modem.heard().size(), 2U);
}

TEST_F(TransportTest, RecoversFromACutAnswerAndNoise) {
  start(ClientCode::currentFirmware);
  sim::Samples cut = sim::navokWave(wire::encode(wire::Channel{Bytes(80, 0x3C)}));
  // The wave stops in the middle of the frame, which leaves the decoder with an unfinished
  // reception when the noise begins.
  cut.resize(cut.size() / 2);
  jack.send(cut);
  // The fixed seed gives the same noise in every run, and the cast below keeps the low 16 bits, so
  // the samples span the full range.
  std::mt19937 random(1);
  sim::Samples noise(10 * sim::AudioJack::kRate);
  for (auto& sample : noise) sample = static_cast<std::int16_t>(random());
  jack.send(noise);
  runFor(11s);
  EXPECT_THAT(delegate->channelData, IsEmpty());
  EXPECT_TRUE(delivers({}));
}

TEST_F(TransportTest, PullingThePlugSilencesACommand) {
  bind(ClientCode::currentFirmware);
  transport.setOutputFrequency(3000);
  transport.GenerateAudioCommand(longCommand);
  // At 3000 bits per second the command needs more than two seconds, so the plug is pulled while
  // it is playing.
  runFor(300ms);
  modem.unplug();
  runFor(300ms);
  EXPECT_THAT(takeLines(), ElementsAre("unplugged"));
  transport.GenerateAudioCommand(checkCard);
  // With nothing plugged in, a command ends in an event instead of being played or kept for later.
  EXPECT_THAT(takeLines(), ElementsAre("event 0"));

  sim::JackRecorder recorder;
  jack.plug(recorder);
  runFor(1s);
  jack.detach(recorder);
  EXPECT_THAT(takeLines(), ElementsAre("plugged"));
  // Without a lower bound on the frames, the check for silence below would also pass on an empty
  // recording. One second holds about 44100 frames.
  EXPECT_GT(recorder.frames.size(), 40000U);
  EXPECT_EQ(std::ranges::count(recorder.frames, platform::StereoFrame{}), std::ssize(recorder.frames));
}

TEST_F(TransportTest, AnInterruptionStopsTheLinkUntilTheNextCommand) {
  start(ClientCode::currentFirmware);
  jack.beginInterruption();
  runFor(1s);
  EXPECT_THAT(takeLines(), ElementsAre("event 5"));
  EXPECT_THAT(delegate->states, ElementsAre(0));
  EXPECT_EQ(jack.state().recording, 0);
  jack.endInterruption();
  runFor(1s);
  transport.GenerateAudioCommand(checkCard);
  EXPECT_EQ(heard().size(), 1U);
  // The command brings the link back by itself, without a call to start and without another event.
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(TransportTest, AFailedStartSaysWhyAndCanBeRepeated) {
  bind(ClientCode::currentFirmware);
  struct Case {
    Call failing;
    bool isOtherAudioPlaying;
    std::string event;
  };
  for (const Case& c : {Case{Call::openDuplex, false, "event 1"}, Case{Call::startDuplex, false, "event 1"},
                        Case{Call::activate, false, "event 2"}, Case{Call::activate, true, "event 11"}}) {
    jack.setOtherAudioPlaying(c.isOtherAudioPlaying);
    // Without a count the call keeps failing until succeed(), so both the explicit start and the
    // one that the command attempts run into it. That is why the same event is expected twice.
    jack.fail(c.failing);
    EXPECT_FALSE(transport.startGA_GenericAudioController());
    transport.GenerateAudioCommand(checkCard);
    EXPECT_THAT(takeLines(), ElementsAre(c.event, c.event));
    jack.succeed(c.failing);
  }
  EXPECT_THAT(delegate->states, IsEmpty());
  EXPECT_GT(jack.count(Call::startOutput), 0) << "the recovery sound";
  EXPECT_TRUE(transport.startGA_GenericAudioController());
  EXPECT_TRUE(delivers({}));

  // Fails once only. Even so the transport must end in the stopped state, reporting the failure by
  // events and in the log.
  jack.fail(Call::deactivate, 1, platform::AudioStatus::notActive);
  transport.stopGA_GenericAudioController();
  EXPECT_THAT(takeLines(), ElementsAre("event 3", "event 8"));
  EXPECT_EQ(delegate->states.back(), static_cast<int>(AudioState::stopped));
  EXPECT_THAT(console.lines(), Contains("AELog - kAudioSessionNotActiveError"));
}

TEST_F(TransportTest, StartingTwiceOpensTheUnitOnceUnlessForced) {
  start(ClientCode::currentFirmware);
  EXPECT_TRUE(transport.startGA_GenericAudioController());
  EXPECT_EQ(jack.count(Call::startDuplex), 1);
  // Makes the transport forget that it has started, so the next start opens the unit again. The
  // recording count of 1 below shows that the new unit replaced the old one and does not run
  // beside it.
  transport.forceResetIsStartedAudioPlayerAndRecorder();
  EXPECT_TRUE(transport.startGA_GenericAudioController());
  EXPECT_EQ(jack.count(Call::startDuplex), 2);
  EXPECT_EQ(jack.state().recording, 1);
}

TEST_F(TransportTest, AnUnreadableRouteIsReportedOnceForEachReading) {
  start(ClientCode::currentFirmware);
  settle();
  jack.fail(Call::readRoute);
  EXPECT_FALSE(transport.isDevicePresent());
  EXPECT_THAT(takeLines(), ElementsAre("event 9"));
  runFor(250ms);
  // The poll reads the route every 100 ms, so 250 ms hold two readings. Both report the event, but
  // the loss of the device is announced just once, after the first.
  EXPECT_THAT(takeLines(), ElementsAre("event 9", "unplugged", "event 9"));
  jack.succeed(Call::readRoute);
  runFor(250ms);
  EXPECT_THAT(takeLines(), ElementsAre("plugged"));
}

TEST_F(TransportTest, NineReadingsOfMereHeadphonesLoseTheRoute) {
  transport.setDelegate(delegate);
  const auto read = [&](platform::AudioRoute route, int times) {
    jack.changeRoute(std::move(route), platform::RouteChangeReason::unknown);
    for (int i = 0; i < times; ++i) transport.isDevicePresent();
    return takeLines();
  };
  EXPECT_THAT(read(platform::AudioRoute::headphones(), 8), IsEmpty());
  // A single reading of a headset starts the count again. Otherwise the eight readings that follow
  // would pass the limit of nine.
  EXPECT_THAT(read(platform::AudioRoute::headset(), 1), IsEmpty());
  EXPECT_THAT(read(platform::AudioRoute::headphones(), 8), IsEmpty());
  // This is the ninth reading in a row. Announcing the same route again before it does not reset
  // the count.
  EXPECT_THAT(read(platform::AudioRoute::headphones(), 1), ElementsAre("event 9"));
}

TEST_F(TransportTest, AnUnreadableMicrophoneIsLoggedAndPasses) {
  start(ClientCode::currentFirmware);
  jack.fail(Call::readInput, 2, platform::AudioStatus::noHardware);
  runFor(1s);
  EXPECT_THAT(console.lines(), ElementsAre("AELog_Audio_AUR: 2", "AELog_Audio_AUR: 2"));
  EXPECT_TRUE(delivers({}));
}

TEST_F(TransportTest, HoldsTheVolumeWhileSendingAndGivesItBack) {
  jack.setVolume(0.3F);
  bind(ClientCode::currentFirmware);
  // The command is issued from a worker, so the volume has to be taken over correctly from a
  // thread other than the main one.
  transport.addToThread(Worker::sendAndDecode, [&] { transport.GenerateAudioCommand(checkCard); });
  runFor(300ms);
  EXPECT_FLOAT_EQ(jack.state().volume, 0.85F);
  EXPECT_TRUE(jack.state().volumeIndicatorHidden);

  // 0.8 and the held 0.85 share the first decimal, so the difference is not corrected.
  jack.setVolume(0.8F);
  runFor(1s);
  EXPECT_FLOAT_EQ(jack.state().volume, 0.8F) << "the same first decimal";
  platform::setApplicationState(platform::ApplicationState::background);
  // In the background even a clear difference is left to the user.
  jack.setVolume(0.5F);
  runFor(1s);
  EXPECT_FLOAT_EQ(jack.state().volume, 0.5F);

  platform::setApplicationState(platform::ApplicationState::active);
  transport.stopGA_GenericAudioController();
  runFor(1s);
  // What comes back is the volume from before the first command, not the 0.8 or 0.5 set in the
  // meantime.
  EXPECT_FLOAT_EQ(jack.state().volume, 0.3F);
  EXPECT_FALSE(jack.state().volumeIndicatorHidden);
  EXPECT_FALSE(jack.state().active);
}

TEST_F(TransportTest, DetectionFromSeveralThreadsKeepsOnePoll) {
  bind(ClientCode::currentFirmware);
  for (const Worker worker : {Worker::timer, Worker::sendAndDecode}) {
    transport.addToThread(worker, [&] { transport.setDetectDeviceChange(true); });
  }
  settle();
  const auto readingsInASecond = [&] {
    const int before = jack.count(Call::readRoute);
    // The extra 50 ms keep the end of the interval away from the moment of a reading. One poll
    // gives 10 readings in this time, two polls would give 20.
    runFor(1050ms);
    return jack.count(Call::readRoute) - before;
  };
  EXPECT_EQ(readingsInASecond(), 10);
  transport.setDetectDeviceChange(false);
  EXPECT_EQ(readingsInASecond(), 0);
}

TEST_F(TransportTest, AReleasedTransportRefusesUntilADelegateIsBound) {
  start(ClientCode::currentFirmware);
  transport.GenerateAudioCommand(longCommand);
  runFor(100ms);
  transport.releaseSharedController();
  transport.releaseAudioResource();
  // Binding an empty delegate does not revive the transport, as the refusals below show.
  transport.setDelegate({});
  EXPECT_TRUE(transport.isReleasedAudioResource());
  EXPECT_FALSE(transport.startGA_GenericAudioController());
  EXPECT_FALSE(transport.isDevicePresent());
  EXPECT_EQ(transport.getSignalPlayingTime(), 0);
  EXPECT_EQ(jack.state().playing, 0);
  EXPECT_FALSE(jack.state().volumeIndicatorHidden);

  // A real delegate ends the released state, but the client code is not restored. Until one is set
  // there is no bit rate, and a command has no playing time.
  transport.setDelegate(delegate);
  EXPECT_EQ(transport.objClientCode(), ClientCode::unbound);
  transport.GenerateCommand(0x08, false, {});
  EXPECT_EQ(transport.getSignalPlayingTime(), 0) << "no bit rate yet";
  transport.releaseAudioResource();
  transport.GenerateCommand(0x08, false, {});
  EXPECT_THAT(takeLines(), ElementsAre("event 7"));

  start(ClientCode::currentFirmware);
  EXPECT_TRUE(delivers({}));
}

TEST_F(TransportTest, TheDelegateMayReleaseItFromAnyCallback) {
  // Releases the transport from inside its own callbacks, while the code that called them is still
  // running and has yet to return into the transport.
  struct Releasing : GA_GenericAudioControllerDelegate {
    explicit Releasing(Transport& transport) : transport(transport) {}
    void onEvent(TransportEvent) override { transport.releaseAudioResource(); }
    void onAudioStateChange(AudioState state) override {
      if (state == AudioState::signalEnd) transport.releaseAudioResource();
    }
    void onDeviceUnplugged() override { transport.releaseAudioResource(); }
    Transport& transport;
  };
  const auto releasing = std::make_shared<Releasing>(transport);
  // The causes lead to the release by different routes: the end of a received signal, a failed
  // reading of the route, a pulled plug and an interruption.
  const std::function<void()> causes[] = {
      [&] { modem.send(wire::encode(wire::Channel{answer})); },
      [&] { jack.fail(Call::readRoute, 1); },
      [&] { modem.unplug(); },
      [&] { jack.beginInterruption(); },
  };
  for (const auto& cause : causes) {
    start(ClientCode::currentFirmware);
    // Set after start(), which has to bind a delegate first because the previous round left the
    // transport released.
    transport.setDelegate(releasing);
    cause();
    runFor(1s);
    EXPECT_TRUE(transport.isReleasedAudioResource());
    EXPECT_EQ(jack.state().recording, 0);
  }
}

TEST_F(TransportTest, WorkRunsOnItsThreadUnderTheLock) {
  Lines runs;
  // Names are matched by case: "TimerThread" runs nothing and leaves the one line in the log.
  for (const char* name : {"timerThread", "TimerThread", "sendAndDecodeThread", "cmdValidateThread"}) {
    transport.addToThread(name, [&] {
      // The work already runs under the lock, so this second acquisition on the same thread would
      // hang if the lock were not recursive.
      const std::lock_guard again(transport.lock());
      // Registered before the thread name is noted but recorded after it, because the action waits
      // until the outermost hold is given up.
      transport.lock().whenReleased([&] { runs.emplace_back(transport.lock().isHeld() ? "held" : "free"); });
      runs.push_back(platform::currentThreadName());
    });
    settle();
  }
  EXPECT_THAT(runs, ElementsAre("timerThread", "free", "sendAndDecodeThread", "free", "cmdValidateThread", "free"));
  EXPECT_THAT(console.lines(), ElementsAre("GALog_Err_Th"));
}

TEST_F(TransportTest, ClientsThatAnnounceALengthNeedNoSilence) {
  start(ClientCode{1});
  // The length 0200 has its low byte first and covers the two bytes ABCD.
  Bytes frame = hex("15 0200 ABCD");
  frame.push_back(wire::crc(frame));
  // Twenty further bytes follow the frame without a pause. The command must be cut at its
  // announced length, with none of them in it.
  modem.send(ByteWriter{}.bytes(frame).fill(0x99, 20).view());
  runFor(1s);
  EXPECT_THAT(delegate->received, ElementsAre(WholeCommand{0x15, hex("ABCD"), frame}));
}

TEST_F(TransportTest, EncryptsCommandFormat2WithTheCardDataKey) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  transport.setSettings({.cardDataKey = key});
  bind(ClientCode{0});
  transport.GenerateTone_FreqAndCommand({2000, 0.1}, 0x22, false, hex("A1A2"), 2);

  Bytes plain = hex("A1A2 FF 04 000000");
  // The check byte covers the seven bytes before it and completes a block of eight, which is what
  // -nopad requires.
  plain.push_back(wire::crc(plain));
  const auto block = sim::runCommand("openssl enc -des-ede-cbc -nopad -iv 0000000000000000 -K " + key, asText(plain));
  ASSERT_EQ(block.output.size(), 8U);
  EXPECT_THAT(transport.getDebugHexString_SendByte(),
              HasSubstr("22FF0000000A0002" + toHexUpper(asBytes(block.output))));
}

}  // namespace
}  // namespace tessaro::navok
