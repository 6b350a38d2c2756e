/*
 * Exercises the library through its public facade, from plugging in the reader to connecting,
 * commands, swipes, timeouts, interruptions and audio faults. Each start returns a code at once,
 * while the outcome arrives later as notifications that the fixture collects and finish() hands
 * over and clears. The tests therefore compare three views: what was posted, what frames the
 * reader heard, and which tone it hears afterwards. Time is simulated, so waits of many seconds
 * can be checked closely.
 */
#include "tessaro/core/encoding.h"
#include "tessaro/platform/device/files.h"
#include "uvo_mag_fixture.h"

namespace tessaro::uvomag {
namespace {

using sim::hex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The frame that connecting sends, and also the one behind sendCommandResetBaudRate. Its last byte
// is the XOR of all before it: 02, 53, 41, 01, 35 and 03 give 27.
constexpr std::string_view kChannelCommand = "02534101350327";
constexpr std::string_view kTrack = ";4111111111111111=29122011000012345678?\r";

TEST_F(UvoMagTest, ConnectsAndAnswersACommandAndThenTheToneResumes) {
  // Plugs in by hand because attach() would clear the attachment notification expected below.
  jack.plug(reader);
  settle();
  ASSERT_EQ(mag->startUvoMag(true), UMRET_SUCCESS);
  EXPECT_THAT(finish(),
              ElementsAre(uvoMagAttachmentNotification, uvoMagPoweringNotification, uvoMagDidConnectNotification));
  EXPECT_THAT(reader.commands(), ElementsAre(hex(kChannelCommand)));
  EXPECT_EQ(steadyTone(), 2000);
  EXPECT_EQ(jack.state().mode, platform::AudioMode::measurement);

  ASSERT_EQ(mag->sendCommandGetSerialNumber(), UMRET_SUCCESS);
  EXPECT_EQ(mag->getRunningTask(), UmTask::command);
  EXPECT_THAT(finish(), ElementsAre(uvoMagCmdSendingNotification, uvoMagDidReceiveCmdNotification));
  EXPECT_EQ(lastBytes, sim::UvoMagReader::serialNumberReply());
  EXPECT_EQ(steadyTone(), 2000);

  mag->closeConnection();
  EXPECT_THAT(finish(), ElementsAre(uvoMagDidDisconnectNotification));
  EXPECT_EQ(steadyTone(), 0);
}

TEST_F(UvoMagTest, EveryCommandReachesTheReaderAsItsFrame) {
  // Each frame is 02, the body, 03 and the XOR of all these. The custom command is given just the
  // body: 52 22 becomes 02 52 22 03 71. Member pointers and lambdas both fit the function type, so
  // commands with arguments share the table.
  const std::pair<std::function<UmRet(uvoMag&)>, std::string_view> commands[] = {
      {&uvoMag::sendCommandGetVersion, "0252220371"},
      {&uvoMag::sendCommandGetSettings, "02521F034C"},
      {&uvoMag::sendCommandEnableTDES, "02534C0131032E"},
      {&uvoMag::sendCommandEnableAES, "02534C0132032D"},
      {&uvoMag::sendCommandDefaultGeneralSettings, "025318034A"},
      {&uvoMag::sendCommandGetSerialNumber, "02524E031D"},
      {&uvoMag::sendCommandGetNextKSN, "0252510302"},
      {&uvoMag::sendCommandEnableErrNotification, "0253190134037E"},
      {&uvoMag::sendCommandDisableErrNotification, "0253190130037A"},
      {&uvoMag::sendCommandEnableExpDate, "02535001310332"},
      {&uvoMag::sendCommandDisableExpDate, "02535001300333"},
      {&uvoMag::sendCommandEnableForceEncryption, "025384013303E4"},
      {&uvoMag::sendCommandDisableForceEncryption, "025384013003E7"},
      {&uvoMag::sendCommandResetBaudRate, kChannelCommand},
      {&uvoMag::getAuthentication, "02528003D3"},
      {[](uvoMag& mag) { return mag.sendCommandSetPrePAN(4); }, "0253490104031E"},
      {[](uvoMag& mag) { return mag.sendCommandSetPrePAN(6); }, "0253490106031C"},
      {[](uvoMag& mag) { return mag.sendCommandCustom(hex("5222")); }, "0252220371"},
  };
  connect();
  for (const auto& [send, frame] : commands) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(send(*mag), UMRET_SUCCESS);
    EXPECT_EQ(finish().back(), uvoMagDidReceiveCmdNotification);
    // The reader keeps all commands it has heard, so only the newest one is compared.
    EXPECT_EQ(toHexUpper(reader.commands().back()), frame);
  }
  // 4 and 6 are accepted above, so 3 and 7 lie just outside the range.
  EXPECT_EQ(mag->sendCommandSetPrePAN(3), UMRET_INVALID_ARG);
  EXPECT_EQ(mag->sendCommandSetPrePAN(7), UMRET_INVALID_ARG);
  EXPECT_EQ(mag->sendCommandCustom({}), UMRET_INVALID_ARG);
}

TEST_F(UvoMagTest, ClearingTheBufferSendsItsSecondFrameOnlyAfterAnAcknowledgement) {
  // The fourth byte is the length: 0x31 is 49, for the 30, 47 bytes of 55 and the closing 66. In
  // the second frame 0x10 is 16, for 0F, fourteen bytes of 55 and 66.
  const Bytes first = hex("0253D13130" + std::string(2 * 47, '5') + "6603B1");
  const Bytes second = hex("0253D1100F55555555555555555555555555556603FA");
  attach();
  ASSERT_EQ(mag->sendCommandClearBuffer(), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre(uvoMagCmdSendingNotification, uvoMagDidReceiveCmdNotification));
  EXPECT_THAT(reader.commands(), ElementsAre(first, second));

  // With 15 in place of an acknowledgement the command ends there: the reply is delivered and the
  // list grows by the first frame alone.
  reader.setReply(first, hex("15"));
  ASSERT_EQ(mag->sendCommandClearBuffer(), UMRET_SUCCESS);
  finish();
  EXPECT_EQ(lastBytes, hex("15"));
  EXPECT_THAT(reader.commands(), ElementsAre(first, second, first));
}

TEST_F(UvoMagTest, EachKindOfReaderConnectsInItsOwnPhase) {
  // What the reader answers to the channel command and to the power-up tone, and the tone expected
  // once the attempt is over. A tone of 0 means that the connection fails.
  struct Case {
    std::string toCommand;
    std::string toTone;
    int tone;
  };
  // The same name can count in one phase and not in the other: SPPMSR3 connects as a reply to the
  // command but not to the tone, and SPPMSR1 needs both. "\0069600!" is the byte 06 followed by
  // 9600!, as an octal escape takes at most three digits. The last string needs its explicit
  // length of 8, or it would end at its leading zero byte.
  const Case cases[] = {
      {"SPPMSR1", "SPPMSR1", 2400}, {"SPPMSR1", "?", 0},      {"SPPMSR3", "?", 2000},
      {"?", "SPPMSR3", 0},          {"?", "SPPMSR2", 2000},   {"\x15\x01", "?", 2000},
      {"\x06V", "?", 2000},         {"\0069600!", "?", 2000}, {std::string("\0SPPMSR2", 8), "?", 0},
  };
  attach();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toCommand + " / " + c.toTone);
    reader.setReply(hex(kChannelCommand), toBytes(c.toCommand));
    reader.setPowerUpReply(toBytes(c.toTone));
    ASSERT_EQ(mag->proceedPoweringUp(true), UMRET_SUCCESS);
    EXPECT_EQ(finish().back(), c.tone != 0 ? uvoMagDidConnectNotification : uvoMagTimeoutNotification);
    EXPECT_EQ(steadyTone(), c.tone);
    // Drops the connection, so that the next case starts from an unconnected reader.
    mag->startUvoMag(false);
  }
}

TEST_F(UvoMagTest, SwipePassesOverABadBlockAndDeliversTheGoodOneUnderNoise) {
  const Bytes good = sim::UvoMagReader::cardBlock(variedBytes(200));
  Bytes bad = good;
  // The next-to-last byte is the block's sum, so the length and the other check still hold and
  // only this one fails.
  ++bad[bad.size() - 2];
  connect();
  jack.setNoise(800);
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    reader.setInverted(inverted);
    ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
    EXPECT_EQ(mag->getRunningTask(), UmTask::swipe);
    runFor(1s);
    reader.swipe(bad, 0x11);
    reader.swipe(good, 0x22);
    EXPECT_THAT(finish(), ElementsAre(uvoMagSwipeNotification, uvoMagDataProcessingNotification,
                                      uvoMagDidReceiveDataNotification));
    // The bad block came first with flag 0x11; neither its bytes nor its flag may remain.
    EXPECT_EQ(lastBytes, good);
    EXPECT_EQ(mag->getFlagByte(), 0x22);
  }
  EXPECT_THAT(console.text(), HasSubstr("received invalid swipe data"));
  // 207 is the 200 data bytes, the six that frame them (start, two of length, two checks, end) and
  // the flag byte.
  EXPECT_THAT(console.text(), HasSubstr("[UM Info] RD: read 207 bytes\n"));
  EXPECT_THAT(console.text(), Not(HasSubstr(toHexUpper(variedBytes(4), " "))));
}

TEST_F(UvoMagTest, TrackTextStaysOutOfTheLogWhicheverTaskHearsIt) {
  connect();
  // Shows that harmless replies are logged as hex bytes, so the absence of track digits below
  // means something.
  EXPECT_THAT(console.text(), HasSubstr("RD: read 1 bytes: \n06"));
  // The reader leaves this command unanswered, so the swipe is what the command task hears.
  reader.setReply(hex("0252510302"), std::nullopt);
  // The shortened track has no closing carriage return, so text that is not a complete track has
  // to stay out of the log too.
  for (const std::string_view track : {kTrack, kTrack.substr(0, 20)}) {
    ASSERT_EQ(mag->sendCommandGetNextKSN(), UMRET_SUCCESS);
    reader.swipe(asBytes(track));
    EXPECT_EQ(finish().back(), uvoMagDidReceiveCmdNotification);
  }
  ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
  reader.swipe(asBytes(kTrack));
  finish();
  EXPECT_EQ(toText(lastBytes), kTrack);
  // Two digits 1 in a row would appear as 31 31 in a hex dump, and both tracks contain them.
  EXPECT_THAT(console.text(), Not(HasSubstr("31 31")));
}

TEST_F(UvoMagTest, SilenceAndNoiseEndEachTaskWithItsTimeOut) {
  // The start call is evaluated as an argument before the body runs, so the measured time begins
  // just after the task was started.
  const auto expectTimeOut = [&](UmRet started, std::string_view name, double seconds) {
    ASSERT_EQ(started, UMRET_SUCCESS);
    const auto start = elapsed();
    EXPECT_EQ(finish().back(), name);
    EXPECT_NEAR(platform::toSeconds(elapsed() - start), seconds, 0.35) << name;
  };
  connect();
  reader.setSilent(true);
  // Loud noise must not count as a swipe or prolong the wait.
  jack.setNoise(8000);
  expectTimeOut(mag->requestSwipe(), uvoMagTimeoutSwipe, 20);
  jack.setNoise(0);

  // Refused values leave the duration as it was, hence the 6 seconds measured next.
  EXPECT_FALSE(mag->setCmdTimeoutDuration(2));
  EXPECT_FALSE(mag->setCmdTimeoutDuration(31));
  expectTimeOut(mag->sendCommandGetVersion(), uvoMagCommandTimeout, 6);
  EXPECT_TRUE(mag->setCmdTimeoutDuration(10));
  expectTimeOut(mag->sendCommandGetVersion(), uvoMagCommandTimeout, 10);
  // Clearing the buffer keeps its own 3 seconds although the command duration is now 10.
  expectTimeOut(mag->sendCommandClearBuffer(), uvoMagCommandTimeout, 3);

  // A start while connected would be refused, so the connection is closed first.
  mag->closeConnection();
  expectTimeOut(mag->startUvoMag(true), uvoMagTimeoutNotification, 7.9);
  EXPECT_EQ(jack.state().playing + jack.state().recording, 0);
}

TEST_F(UvoMagTest, CancellingStraightAfterAStartFreesTheCoreAndPostsNoResult) {
  attach();
  // Repeated because a cancellation may land at different points of a task that is only beginning.
  // The core has to be free as soon as cancelTask returns, without letting time pass.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(mag->startUvoMag(true), UMRET_SUCCESS);
    mag->cancelTask();
    ASSERT_EQ(mag->getRunningTask(), UmTask::none);
  }
  EXPECT_THAT(finish(), testing::Each(uvoMagPoweringNotification));

  runFor(2s);
  connect();
  // Zero means no time limit: the task still runs after 60 seconds, well past the usual 20.
  mag->setSwipeTimeoutDuration(0);
  ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
  runFor(60s);
  EXPECT_EQ(mag->getRunningTask(), UmTask::swipe);
  mag->cancelSwipe();
  EXPECT_THAT(finish(), ElementsAre(uvoMagSwipeNotification));
}

TEST_F(UvoMagTest, OfStartsFromSeveralThreadsExactlyOneWins) {
  attach();
  std::vector<UmRet> codes(8);
  {
    std::vector<platform::Thread> threads;
    for (UmRet& code : codes) threads.emplace_back("starter", [this, &code] { code = mag->sendCommandGetVersion(); });
  }
  EXPECT_EQ(std::ranges::count(codes, UMRET_SUCCESS), 1);
  EXPECT_EQ(std::ranges::count(codes, UMRET_SDK_BUSY), 7);
}

TEST_F(UvoMagTest, StartsAreRefusedInTheirOwnOrder) {
  EXPECT_EQ(mag->startUvoMag(true), UMRET_NO_READER);
  EXPECT_EQ(mag->requestSwipe(), UMRET_NO_READER);
  EXPECT_EQ(mag->sendCommandGetVersion(), UMRET_NO_READER);
  EXPECT_THAT(console.text(), HasSubstr("[UM Warning] StartCmd: UMRET_NO_READER"));

  attach();
  // Both obstacles are present at once, so the code returned shows which is checked first: volume,
  // then mono audio once automatic adjustment removes the first.
  jack.setVolume(0.79F);
  jack.setMonoAudio(true);
  EXPECT_EQ(mag->startUvoMag(true), UMRET_LOW_VOLUME);
  mag->setAutoAdjustVolume(true);
  EXPECT_EQ(mag->startUvoMag(true), UMRET_MONO_AUDIO);
  EXPECT_EQ(mag->sendCommandGetVersion(), UMRET_MONO_AUDIO);
  // A start refused for another reason must not have raised the volume.
  EXPECT_EQ(mag->getVolumeLevel(), 0.79F);
  EXPECT_THAT(finish(), ElementsAre(uvoMagMonoAudioErrorNotification, uvoMagMonoAudioErrorNotification));

  jack.setVolume(0.78F);
  jack.setMonoAudio(false);
  EXPECT_EQ(mag->startUvoMag(true), UMRET_SUCCESS);
  EXPECT_EQ(mag->getVolumeLevel(), 1);
  EXPECT_EQ(mag->startUvoMag(true), UMRET_SDK_BUSY);
  // The connection attempt is still running, yet the answer is not UMRET_SDK_BUSY: for a swipe,
  // the connection is checked before the running task.
  EXPECT_EQ(mag->requestSwipe(), UMRET_NOT_CONNECTED);
  finish();
  EXPECT_EQ(mag->startUvoMag(true), UMRET_ALREADY_CONNECTED);
}

TEST_F(UvoMagTest, FollowsInterruptionsAndTheJack) {
  mag->setAutoConnect(true);
  mag->setDeferredActivateAudioSession(true);
  jack.plug(reader);
  settle();
  // With automatic connection the powering notification comes before the attachment one, the
  // reverse of a connection started by hand.
  EXPECT_THAT(finish(),
              ElementsAre(uvoMagPoweringNotification, uvoMagAttachmentNotification, uvoMagDidConnectNotification));
  EXPECT_TRUE(jack.state().remoteControlClaimed);

  ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
  jack.beginInterruption();
  // An interruption ends the swipe and the connection but not the attachment, so the unplugging
  // below posts just the detachment.
  EXPECT_THAT(finish(), ElementsAre(uvoMagSwipeNotification, uvoMagDidDisconnectNotification));
  EXPECT_TRUE(mag->isReaderAttached());
  jack.endInterruption();

  jack.unplug();
  settle();
  EXPECT_THAT(finish(), ElementsAre(uvoMagDetachmentNotification));
  runFor(1s);
  EXPECT_FALSE(jack.state().active || jack.state().remoteControlClaimed || jack.state().playing > 0);

  mag->promptForConnection(true);
  // The route is the speaker both times; it is the reason for the change that decides whether a
  // reader counts as attached. While prompting is on, the attachment does not activate the audio
  // session, although automatic connection is still set.
  jack.changeRoute(platform::AudioRoute::speaker(), platform::RouteChangeReason::categoryChange);
  settle();
  EXPECT_FALSE(mag->isReaderAttached());
  jack.changeRoute(platform::AudioRoute::speaker(), platform::RouteChangeReason::newDeviceAvailable);
  settle();
  EXPECT_TRUE(mag->isReaderAttached());
  EXPECT_FALSE(jack.state().active);
}

TEST_F(UvoMagTest, DestroyingAnyFacadeTearsTheCoreDownSilentlyUntilAnotherIsMade) {
  connect();
  ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
  { const uvoMag second; }
  EXPECT_THAT(finish(), ElementsAre(uvoMagSwipeNotification));
  EXPECT_EQ(steadyTone(), 0);
  EXPECT_EQ(mag->sendCommandGetVersion(), UMRET_NO_READER);

  // Making a new facade brings the core back, and it finds the plugged reader by itself.
  mag.emplace();
  EXPECT_THAT(finish(), ElementsAre(uvoMagAttachmentNotification));
  connect();
  // Setting the type to unknown keeps the connection, while setting it to shuttle drops it.
  mag->setReaderType(UmReader::unknown);
  EXPECT_TRUE(mag->getConnectionStatus());
  mag->setReaderType(UmReader::shuttle);
  EXPECT_FALSE(mag->getConnectionStatus());
}

TEST_F(UvoMagTest, AudioFaultsEndTheTask) {
  jack.fail(Call::openInput);
  jack.fail(Call::openOutput);
  jack.fail(Call::deactivate, 1, platform::AudioStatus::busy);
  attach();
  // The start still succeeds, because the faults strike later, while the task runs; it then ends
  // like an attempt that got no reply.
  ASSERT_EQ(mag->startUvoMag(true), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre(uvoMagPoweringNotification, uvoMagTimeoutNotification));
  EXPECT_THAT(console.text(), HasSubstr("[UM Error] rec: create audio queue failed (1)"));
  // A session that is busy when deactivated is not logged as a failure.
  EXPECT_THAT(console.text(), Not(HasSubstr("deactivate failed")));

  jack.setInputAvailable(false);
  ASSERT_EQ(mag->sendCommandGetVersion(), UMRET_SUCCESS);
  // Without an input the command is announced and the task ends, but neither a reply nor a timeout
  // is posted.
  EXPECT_THAT(finish(), ElementsAre(uvoMagCmdSendingNotification));
}

TEST_F(UvoMagTest, KeepsTheInputOnlyWhenGivenAPath) {
  mag->setWavePath(std::nullopt);
  connect();
  EXPECT_EQ(mag->getWave(), std::nullopt);

  ASSERT_TRUE(mag->setWavePath(sandbox.root() / "input.caf"));
  mag->setSwipeTimeoutDuration(1);
  ASSERT_EQ(mag->requestSwipe(), UMRET_SUCCESS);
  // The path cannot change while a task is running, so the recording still goes to the first one.
  EXPECT_FALSE(mag->setWavePath(sandbox.root() / "other"));
  finish();
  // The extension given above was caf; the file is written with wav in its place.
  const auto file = sandbox.root() / "input.wav";
  EXPECT_EQ(mag->getWave(), platform::readFile(file).value());
  EXPECT_EQ(sim::runCommand("soxi -r " + file.string()).output, "48000\n");
  // The length follows the swipe limit of one second, with some room for starting and stopping.
  EXPECT_NEAR(std::stod(sim::runCommand("soxi -D " + file.string()).output), 1.1, 0.11);
}

}  // namespace
}  // namespace tessaro::uvomag
