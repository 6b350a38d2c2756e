/*
 * Checks how a manager session matches replies to waiting completions, reports events to its
 * delegate, and behaves when the reader goes away or the session is reopened. The fixture has
 * already plugged in the reader and opened a session on the shared manager, so tests that need
 * another state close it first. Incoming bytes are gathered into frames and chained frames into
 * one message. An event goes to the delegate, while a reply goes to the oldest queued completion.
 * Nothing of this, neither partial input nor old completions, may pass into the next session.
 */
#include "tessaro/platform/device/user_defaults.h"
#include "tests/melvo/session_fixture.h"

namespace tessaro::melvo {
namespace {

using MPICommandExecutor::abortWithCompletion;
using sim::hex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST_F(SessionTest, RepliesFindTheirCommandsThroughChainsEventsAndSingleBytes) {
  reader.splitReads(1, 1ms);
  // A frame with 22 data bytes has 4 more around them. At one byte per millisecond it takes 26 ms,
  // which is why 30 ms below falls inside the second frame.
  reader.chainReplies(22);
  reader.hold(mpi::kGetConfiguration);
  std::optional<SoftwareInfo> software;
  std::optional<VersionMap> versions;
  manager.getSoftwareInfoWithCompletion([&](auto info) {
    software = info;
    heard.emplace_back("software");
  });
  manager.getConfigurationWithCompletion([&](auto map) {
    versions = map;
    heard.emplace_back("configuration");
  });

  // The first of the reply's three frames has arrived by now, and the second has begun.
  runFor(30ms);
  ASSERT_THAT(heard, IsEmpty());
  manager.displayText("Hello", noteOutcome("display"));
  // The event arrives while three completions are waiting and must use up none of them. The held
  // configuration reply also keeps the later display reply behind it.
  reader.sendEvent(hex("48 02 03 00"));
  reader.release(mpi::kGetConfiguration);
  exchange();

  ASSERT_THAT(heard, ElementsAre("software", "card", "configuration", "display ok"));
  EXPECT_EQ(software->description(),
            "SoftwareInfo [serialNo=01000042, OSVersion=7-9, OSType=M000-OS, MPIVersion=1-41, MPIType=M000-MPI]");
  EXPECT_EQ(versions, (VersionMap{{"capkeys.cfg", "1.0"}, {"emv.cfg", "1.2"}}));
}

TEST_F(SessionTest, AMissingCompletionTakesItsReplyAndAStrayReplyGoesNowhere) {
  // No completion is waiting, so this reply has to be discarded and not kept for the next command.
  reader.send(mpi::frames({}));
  exchange();
  // The three replies differ: 6F01, one with a body, and a bare 9000. If an empty completion
  // failed to take its own, "last" would show the wrong status or a body.
  reader.answerNext(mpi::kAbort, {.status = 0x6F01});
  abortWithCompletion(nullptr);
  manager.getConfigurationWithCompletion(nullptr);
  abortWithCompletion(note("last"));
  exchange();
  EXPECT_THAT(heard, ElementsAre("last 9000"));
  EXPECT_THAT(lastReply.body, IsEmpty());
}

TEST_F(SessionTest, EachEventRaisesOneDelegateCall) {
  reader.chainReplies(4);
  reader.pressKey(13);
  reader.reportStatus(2, "PIN OK");
  reader.reportStatus(3);
  reader.reportBattery(255);
  reader.scanBarcode("5012345678900");
  // Two objects in one event still give one call. The card status is the one reported, and the
  // other object is passed over.
  reader.sendEvent(hex("DFA205 01 0D  48 01 03"));
  // An event with a failure status raises nothing, and neither does the next one, whose tag
  // matches no callback.
  reader.sendEvent(hex("DFA205 01 0D"), 0x6F00);
  reader.sendEvent(hex("50 01 41"));
  exchange();
  EXPECT_THAT(heard,
              ElementsAre("key 13", "status 2 PIN OK", "status 3 none", "battery 255", "scan 5012345678900", "card"));
  // The value is the single byte 03, whose two bits give isInserted and isEMV. The flags of the
  // absent second byte read as 0.
  EXPECT_EQ(events->card.cardStatus.description(),
            "CardStatus [isInserted=1, isEMV=1, isMSR=0, isTrack1=0, isTrack2=0, isTrack3=0]");
}

TEST_F(SessionTest, GarbageAndACutFrameLeaveNothingBehindForTheNextSession) {
  // Keeps the reply to "Lost" from coming, so its completion is still waiting when the reader is
  // unplugged.
  reader.hold(mpi::kDisplayText);
  reader.sendGarbage(2000);
  exchange();
  // Enough to end whatever frame the garbage began, then an open chain, then half a frame.
  reader.send(Bytes(260, 0x01));
  // The length FF promises 255 bytes and two follow. If these stayed in the buffer, the next
  // session's first reply would be swallowed as the rest of this frame.
  reader.send(hex("01 01 FF AA BB"));
  exchange();
  heard.clear();
  manager.displayText("Lost", noteOutcome("old"));
  reader.unplug();
  exchange();
  EXPECT_THAT(heard, ElementsAre("gone Melvo 042"));
  EXPECT_FALSE(manager.isConnected());
  EXPECT_FALSE(manager.deviceName());

  // With no session the command is dropped, and opening one later neither sends it nor calls its
  // completion.
  manager.displayText("Also lost", noteOutcome("unconnected"));
  reader.plugIn();
  ASSERT_TRUE(open());
  abortWithCompletion(note("new"));
  exchange();
  EXPECT_THAT(heard, ElementsAre("gone Melvo 042", "new 9000"));
  EXPECT_EQ(lastReply.raw, hex("01 00 02 90 00 93"));
}

TEST_F(SessionTest, AReplySentJustBeforeUnpluggingIsDelivered) {
  reader.hold(mpi::kAbort);
  abortWithCompletion(note("abort"));
  exchange();
  // The notice about another accessory must not be taken for the loss of this reader, so "gone" is
  // expected once.
  sim::Accessory other({.name = "Other"});
  other.plugIn();
  other.unplug();
  // Detaching before the bytes are written puts the notice ahead of the stream's event.
  platform::AccessoryManager::sharedInstance().detach(reader.description());
  // The manager has to read what is left in the stream before it announces the loss, or the
  // waiting completion would never run.
  reader.release(mpi::kAbort);
  exchange();
  EXPECT_THAT(heard, ElementsAre("abort 9000", "gone Melvo 042"));
}

TEST_F(SessionTest, ACompletionMayReopenTheSessionWithoutInheritingOldReplies) {
  // Closing and reopening happens inside a completion, while the manager is still working through
  // the bytes that held its reply.
  manager.queueSolicitedBlock([&](MelvoManager&, const MPIResponseData&) {
    manager.closeSession();
    ASSERT_TRUE(open());
    abortWithCompletion(note("new"));
  });
  manager.queueSolicitedBlock(note("old"));
  // Both replies go out in one piece, so the 6F00 is already there when the session is replaced.
  // It must reach neither "new" nor "old", which was dropped on reopening.
  reader.send(mpi::concat({mpi::frames({}), mpi::frames({.status = 0x6F00})}));
  exchange();
  EXPECT_THAT(heard, ElementsAre("new 9000"));
}

TEST_F(SessionTest, AManagerOfOnesOwnCallsBackOnTheLoopThatOpenedIt) {
  manager.closeSession();
  MelvoManager own;
  own.setDelegate(events);
  platform::LoopThread thread("till");
  // The session belongs to this loop because it is opened there. The completion records the name
  // of the thread it runs on, which must be "till" and not the test's own.
  thread.loop().postAndWait([&] {
    own.openSessionWithProtocolName(reader.description(), std::string(sim::kMelvoProtocol));
    own.displayText("Hello", [&](bool) { heard.push_back(platform::currentThreadName()); });
  });
  exchange();
  reader.unplug();
  exchange();
  EXPECT_THAT(heard, ElementsAre("till", "gone Melvo 042"));
}

TEST_F(SessionTest, OpeningKeepsAnOpenSessionAndOtherwiseDropsOldCompletions) {
  // An open session makes the call succeed at once. Neither the empty accessory nor the unknown
  // protocol is looked at.
  EXPECT_TRUE(manager.openSession(platform::Accessory{}, {"anything"}));
  EXPECT_EQ(manager.deviceName(), "Melvo 042");
  manager.closeSession();

  manager.queueSolicitedBlock(note("kept"));
  // An unknown serial number fails before any old state is cleared, so the waiting completion
  // survives.
  EXPECT_FALSE(manager.openSessionWithAccessorySerialNumber("unknown"));
  EXPECT_TRUE(manager.dequeueSolicitedBlock());
  manager.queueSolicitedBlock(note("dropped"));
  // Here the accessory is known and only the protocol is wrong. By then the old completions are
  // already gone, although the session fails to open.
  EXPECT_FALSE(manager.openSession(reader.description(), {"unsupported"}));
  EXPECT_FALSE(manager.dequeueSolicitedBlock());

  reader.refuseSessions(true);
  EXPECT_FALSE(open());
  EXPECT_FALSE(manager.isConnected());
}

TEST_F(SessionTest, ThePreferredReaderIsRememberedAndChosenAgainOnlyWhenItIsAway) {
  manager.closeSession();
  sim::MelvoReader second({.accessory = {.name = "Second", .serialNumber = "2", .protocolStrings = {"a", "b"}}});
  second.plugIn();
  MelvoManager later;
  EXPECT_FALSE(later.openSession());
  // The reader opened by the fixture was stored as the preferred one and is attached, so the
  // chooser must not be asked.
  EXPECT_TRUE(later.selectPriorityDevice([](const auto&) { FAIL(); }));
  EXPECT_EQ(later.priorityDeviceIdentify(), "01000042");
  EXPECT_THAT(later.allProtocolNames(), ElementsAre(sim::kMelvoProtocol, "a", "b"));

  reader.unplug();
  // Without a chooser the call succeeds but settles nothing: the next call still has to ask, and
  // returns false because its chooser sets no device.
  EXPECT_TRUE(later.selectPriorityDevice(nullptr));
  EXPECT_FALSE(later.openSession());
  EXPECT_FALSE(later.selectPriorityDevice([](const auto&) {}));
  EXPECT_TRUE(
      later.selectPriorityDevice([&](const auto& list) { later.setPriorityDeviceIdentify(list[0].serialNumber); }));
  EXPECT_EQ(platform::UserDefaults::get("MelvoSDK_priority_device_identify"), Value("2"));

  reader.plugIn();
  // The manager's order decides, not the accessory's. "c" is not offered, so "b" is used although
  // the second reader lists "a" first. The first reader supports none of the three and drops out
  // of the list.
  later.setProtocolNames({"c", "b", "a"});
  EXPECT_THAT(later.connectedAccessories(), SizeIs(1));
  EXPECT_TRUE(later.openSession());
  EXPECT_TRUE(second.hasSession("b"));
}

}  // namespace
}  // namespace tessaro::melvo
