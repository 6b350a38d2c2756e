/*
 * Drives the shared accessory manager with a simulated reader and, in the last tests, with a real
 * pseudo-terminal. Tests open a session for a protocol, get a pair of streams and move bytes
 * through it, often by way of a StreamUser. Events and notices arrive through the main loop, so a
 * test runs the loop with settle(), runFor() or runUntil() before it looks at what was recorded.
 */
#include "sim/kit/accessory.h"

#include <fcntl.h>

#include <cstdlib>

#include "sim/kit/fixture.h"
#include "tests/platform/io/stream_user.h"

namespace tessaro::platform {
namespace {

using enum StreamEvent;
using sim::hex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Accessory kReader{.name = "Reader", .serialNumber = "1", .protocolStrings = {"first", "second"}};
constexpr std::size_t kMegabyte = 1 << 20;

AccessoryManager& manager() { return AccessoryManager::sharedInstance(); }

// Keeps connects and disconnects in one list, as "+name" and "-name", so that their order can be
// checked. The handlers capture this, so an instance must stay where it was made; the
// subscriptions are declared after the list and are therefore destroyed before it.
class Notices {
 public:
  std::vector<std::string> heard;

 private:
  Subscription connect_ = manager().observeConnect([this](const Accessory& a) { heard.push_back("+" + a.name); });
  Subscription disconnect_ = manager().observeDisconnect([this](const Accessory& a) { heard.push_back("-" + a.name); });
};

class AccessoryTest : public sim::SimulatedTest {
 protected:
  // The reader is connected before a test body starts, so a Notices made there hears nothing of
  // this first connection.
  AccessoryTest() { reader.plugIn(); }

  // Asks for the reader's description on each call, because plugging in again makes a new one and
  // the manager refuses the old. The result is empty when the session is refused.
  std::optional<StreamPair> session(std::string_view protocol = "first") {
    return manager().openSession(reader.description(), protocol);
  }

  sim::Accessory reader{kReader};
};

TEST_F(AccessoryTest, AMegabyteCrossesBothWaysSixtyFourBytesAtATime) {
  reader.limitWrites(64);
  reader.splitReads(64);
  // The reader echoes what it gets, so the message crosses both ways, in at least 1048576 / 64 =
  // 16384 pieces each way.
  reader.onReceive([&](const std::string&, ByteView bytes) {
    EXPECT_LE(bytes.size(), 64u);
    reader.send(bytes);
  });
  StreamUser user(*session());
  const Bytes message = pattern(kMegabyte);
  user.send(message);
  ASSERT_TRUE(runUntil([&] { return user.received.size() == message.size(); }));
  EXPECT_TRUE(user.received == message);
}

TEST_F(AccessoryTest, NoticesSayWhichAccessoryAndOnlyTellOfLaterChanges) {
  Notices notices;
  sim::Accessory other({.name = "Other"});
  other.plugIn();
  const Accessory before = reader.description();
  EXPECT_THAT(manager().connectedAccessories(), ElementsAre(before, other.description()));

  reader.unplug();
  // The reader is already unplugged, so this second removal must add no further "-Reader" to the
  // notices.
  manager().detach(before);
  reader.plugIn();
  settle();
  EXPECT_THAT(notices.heard, ElementsAre("+Other", "-Reader", "+Reader"));
  // The list is in order of connection, so the reader now comes after the other accessory. It also
  // counts as a new accessory, although its name and serial number are the same, which is why the
  // old description no longer works.
  EXPECT_THAT(manager().connectedAccessories(), ElementsAre(other.description(), reader.description()));
  EXPECT_FALSE(manager().isConnected(before));
  EXPECT_FALSE(manager().openSession(before, "first"));
}

TEST_F(AccessoryTest, EachProtocolHasOneSessionAtATimeAndMayBeRefused) {
  auto first = session();
  ASSERT_TRUE(first);
  EXPECT_FALSE(session());
  EXPECT_FALSE(session("third"));
  StreamUser second(*session("second"));
  reader.send(hex("01"), "first");
  reader.send(hex("02"), "second");
  settle();
  EXPECT_EQ(second.received, hex("02"));

  // Closing the input alone does not end the session, so the protocol stays taken until the pair
  // is released.
  first->input->close();
  EXPECT_FALSE(session());
  first.reset();
  EXPECT_FALSE(reader.hasSession("first"));
  reader.refuseSessionsOn("first");
  EXPECT_FALSE(session());
  reader.refuseSessionsOn("first", false);
  EXPECT_TRUE(session());
}

TEST_F(AccessoryTest, BytesAreAnnouncedAgainAfterAPartialReadAndNotWhileNobodyReads) {
  const StreamPair streams = *session();
  int announcements = 0;
  streams.input->schedule(RunLoop::main(), [&](Stream&, StreamEvent e) { announcements += e == hasBytesAvailable; });
  EXPECT_FALSE(streams.input->read(1));
  streams.open();
  EXPECT_TRUE(streams.input->isOpen());
  // One announcement covers the three bytes however long they lie unread. Reading two leaves one
  // over, which brings the second announcement; reading that one leaves nothing to announce.
  reader.send(hex("010203"));
  runFor(1s);
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(streams.input->read(2), hex("0102"));
  runFor(1s);
  EXPECT_EQ(announcements, 2);
  EXPECT_EQ(streams.input->read(2), hex("03"));
  runFor(1s);
  EXPECT_EQ(announcements, 2);
}

TEST_F(AccessoryTest, UnpluggingInMidSendDeliversWhatWasSentAndThenTheEnd) {
  Notices notices;
  StreamUser user(*session());
  settle();
  // The third byte is lost with the connection, but the two before it must be readable before the
  // end events come.
  reader.unplugAfterSending(2);
  reader.send(hex("010203"));
  settle();
  EXPECT_EQ(user.received, hex("0102"));
  EXPECT_THAT(user.milestones, ElementsAre("in open", "out open", "in end", "out end"));
  EXPECT_THAT(notices.heard, ElementsAre("-Reader"));
  EXPECT_EQ(user.streams.output->status(), StreamStatus::atEnd);
  // After the end a write fails, which differs from the zero that a full but open stream returns.
  EXPECT_FALSE(user.streams.output->write(hex("00")));
}

TEST_F(AccessoryTest, AnErrorTakesBothStreamsOutOfTheOpenStatus) {
  StreamUser user(*session());
  settle();
  reader.failSession();
  settle();
  EXPECT_THAT(user.milestones, ElementsAre("in open", "out open", "in error", "out error"));
  EXPECT_EQ(user.streams.input->status(), StreamStatus::error);
  EXPECT_EQ(user.streams.output->status(), StreamStatus::error);
  EXPECT_FALSE(user.streams.input->read(1));
}

TEST_F(AccessoryTest, AWaitEndsWithSpaceOrTheTimeOrACloseFromAnotherThread) {
  reader.limitWrites(0);
  const StreamPair streams = *session();
  streams.open();
  // The first wait runs from 0 to 10 s and times out. The second starts at 10 s and ends at 15 s,
  // when this thread makes room for a byte. The unlimited wait for input then lasts until the
  // close at 30 s.
  Thread other("other", [&] {
    sleepFor(15s);
    reader.limitWrites(1);
    sleepFor(15s);
    streams.close();
  });
  EXPECT_EQ(streams.output->write(hex("01")), 0u);
  EXPECT_FALSE(streams.output->waitForSpace(10s));
  EXPECT_TRUE(streams.output->waitForSpace(10s));
  EXPECT_EQ(elapsed(), 15s);
  EXPECT_FALSE(streams.input->waitForBytes(kForever));
  EXPECT_EQ(elapsed(), 30s);
}

TEST_F(AccessoryTest, AHandlerMayReleaseItsStreams) {
  auto streams = session();
  int events = 0;
  // The first event destroys the pair while one of its streams is still calling this handler. The
  // events that would follow, such as the other stream's opening, must then go unheard, so the
  // count stays at 1.
  streams->schedule(RunLoop::main(), [&](Stream&, StreamEvent) {
    ++events;
    streams.reset();
  });
  streams->open();
  reader.send(hex("01"));
  settle();
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(reader.hasSession());
}

TEST_F(AccessoryTest, ASilentAccessoryHearsButSendsNothing) {
  StreamUser user(*session());
  reader.setSilent(true);
  user.send(hex("01"));
  reader.sendGarbage(10);
  settle();
  EXPECT_EQ(reader.received(), hex("01"));
  EXPECT_THAT(user.received, IsEmpty());
}

TEST_F(AccessoryTest, ThePickerIsTheHostsAndCompletesOnTheMainLoop) {
  struct Picker : AccessoryPicker {
    void show(NameFilter filter, Completion completion) override {
      // Completes on a thread of its own, so the manager has to carry the result over to the main
      // loop. The join keeps the parameters alive for the thread, which uses them by reference.
      Thread("picker", [&] { completion(filter("Reader") ? Result<>{} : fail("Picker", 1)); }).join();
    }
  };
  std::optional<Result<>> outcome;
  const auto rejectAll = [](std::string_view) { return false; };
  const auto completion = [&](Result<> result) {
    EXPECT_TRUE(isMainThread());
    outcome = std::move(result);
  };
  EXPECT_FALSE(manager().showPicker(rejectAll, completion));
  manager().setPicker(std::make_shared<Picker>());
  // The filter turns down "Reader", so the picker reports a failure; showPicker() returning true
  // tells only that a picker was there to show.
  EXPECT_TRUE(manager().showPicker(rejectAll, completion));
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);
}

using SerialDeviceTest = sim::RealClockTest;

TEST_F(SerialDeviceTest, AMegabyteCrossesAPseudoTerminalAndHangingUpGivesOneNotice) {
  // This is the controlling side of the terminal; it must be unlocked before the device named by
  // ptsname() can be opened.
  FileDescriptor far(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_EQ(unlockpt(far.number()), 0);
  auto device = openSerialDevice(ptsname(far.number()));
  ASSERT_TRUE(device);
  std::vector<FileDescriptor> descriptors;
  descriptors.push_back(std::move(*device));
  Notices notices;
  const auto accessory =
      manager().attachDescriptors({.name = "Serial", .protocolStrings = {"first"}}, std::move(descriptors));
  // A session that ends leaves the line up for the next.
  ASSERT_TRUE(manager().openSession(accessory, "first"));

  StreamUser user(*manager().openSession(accessory, "first"));
  StreamUser peer(makeStreams(makeDescriptorChannel(std::move(far))));
  const Bytes message = pattern(kMegabyte);
  user.send(message);
  peer.send(message);
  // Both sides send at the same time, so neither direction may hold up the other.
  ASSERT_TRUE(runUntil([&] { return user.received.size() == kMegabyte && peer.received.size() == kMegabyte; }));
  EXPECT_TRUE(user.received == message);
  EXPECT_TRUE(peer.received == message);

  // Closing the controlling side hangs up the line. Both streams of the session end, yet the
  // accessory may be reported gone just once.
  peer.streams.close();
  ASSERT_TRUE(runUntil([&] { return notices.heard.size() >= 2 && user.milestones.size() >= 4; }));
  EXPECT_THAT(notices.heard, ElementsAre("+Serial", "-Serial"));
  EXPECT_THAT(user.milestones, ElementsAre("in open", "out open", "in end", "out end"));
  EXPECT_THAT(manager().connectedAccessories(), IsEmpty());
}

TEST_F(SerialDeviceTest, OnlyATerminalDeviceOpens) {
  EXPECT_EQ(openSerialDevice(sandbox.root() / "missing").error().code, ENOENT);
  // The path exists and can be opened, but it is no terminal, so the error differs from that of a
  // missing file.
  EXPECT_EQ(openSerialDevice("/dev/null").error().code, ENOTTY);
}

}  // namespace
}  // namespace tessaro::platform
