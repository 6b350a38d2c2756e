/*
 * Feeds raw bytes to the transport as classic (BTv2) and low-energy (BTv4) events and checks how
 * they are put together into frames, then sends commands and checks the bytes that reach the
 * links. The client code given to bind() selects the frame format, so it is set before any data
 * flows. Received frames are read from the recording delegate after settle() or some simulated
 * time, because they are not always delivered at once. Sending is tested through ConnectedLinks,
 * which plays both connected links and keeps what was written.
 */
#include "fixture.h"
#include "tessaro/navok/transport/bluetooth_framing.h"

namespace tessaro::navok {
namespace {

namespace wire = sim::navok_wire;
using sim::hex;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// The check byte covers all the given bytes, and stuffing or start and end marks are added around
// the result afterwards.
Bytes withCrc(std::string_view digits) { return ByteWriter{}.bytes(hex(digits)).u8(wire::crc(hex(digits))).take(); }

// AA opens a frame, BB closes it, and CC goes before any of the three inside it. A frame without a
// CC comes back from removeByteStuffing() with its marks still on. The C08 checksum brings the
// byte sum to zero: F0 + 02 + 10 + 20 = 122, and 22 + DE = 100.
TEST(BluetoothFraming, StuffsAndUnstuffs) {
  EXPECT_EQ(addByteStuffing(hex("01 AA 02")), hex("AA 01 CCAA 02 BB"));
  EXPECT_EQ(addByteStuffing({}), hex("AA BB"));
  EXPECT_EQ(removeByteStuffing(hex("AA CCBB 01 BB")), hex("BB 01"));
  EXPECT_EQ(removeByteStuffing(hex("AA 01 BB")), hex("AA 01 BB"));
  EXPECT_EQ(calculateC08_BleChecksum(hex("F0 02 10 20")), 0xDE);
}

class BluetoothTest : public TransportFixture {
 protected:
  using TransportFixture::TransportFixture;

  // One event per byte is the worst case for reassembly, since no frame boundary ever falls
  // together with an event of more than one byte.
  void receiveByteByByte(ByteView data) {
    for (const std::uint8_t byte : data) transport.lowEnergyEvents().onBTv4DataReceived({byte});
    settle();
  }

  void receiveClassic(const Bytes& data) {
    transport.classicEvents().onBTv2DataReceived(data);
    settle();
  }
};

// Four calls leave only three log lines, and none of them may report an audio state.
TEST_F(BluetoothTest, TheLinksThatComeWithTheLibrarySendNothing) {
  bind(ClientCode::currentFirmware);
  BluetoothTransport& bluetooth = transport.bluetooth();
  bluetooth.scanBTv2Device({}, {}, 1);
  bluetooth.sendBTv2Data({.apiCommandID = "8000"}, {});
  bluetooth.sendBTv4Data({.apiCommandID = "8000"}, {});
  bluetooth.sendBTv4Data(0x50, false, {});
  EXPECT_THAT(console.lines(), ElementsAre("BTv2 is disabled.", "BTv2 device has not yet been connected to the App.",
                                           "GALog_NotYetConnectBTv4"));
  EXPECT_THAT(delegate->states, IsEmpty());
}

TEST_F(BluetoothTest, ReassemblesChannelFrames) {
  bind(ClientCode::currentFirmware);
  const Bytes first = wire::encode(wire::Channel{hex("AABBCC")});
  const Bytes second = wire::encode(wire::Channel{hex("01")});
  receiveByteByByte(first);
  // One event holds two whole frames and the first four bytes of a third, whose length field 0100
  // promises 256 bytes that never follow.
  receiveClassic(ByteWriter{}.bytes(second).bytes(first).bytes(hex("0000 0100")).take());
  EXPECT_THAT(delegate->channelData, ElementsAre(hex("AABBCC"), hex("01"), hex("AABBCC")));
  EXPECT_EQ(delegate->thread, "cmdValidateThread");

  runFor(9s);  // The start of the frame that never came is given up.
  delegate->received.clear();
  // A stuffed frame of the old format is handed on as it came, marks and escapes included, so the
  // expected value is the stuffed one.
  const Bytes old = addByteStuffing(withCrc("51 00 0002 AA01"));
  receiveClassic(old);
  receiveClassic(hex("AA 6607003F000003E801BD"));
  EXPECT_THAT(delegate->received, ElementsAre(OldFirmwareFrame{old}, BluetoothStartUpResponse{}));
}

TEST_F(BluetoothTest, ReassemblesStuffedFrames) {
  bind(ClientCode{7});
  // Each of the four data bytes is a mark or an escape, so each needs a CC on the wire.
  const Bytes frame = addByteStuffing(withCrc("09 01 0004 BBAACCBB"));
  // The two bytes before the start mark belong to no frame and are skipped.
  receiveByteByByte(ByteWriter{}.bytes(hex("1234")).bytes(frame).view());
  EXPECT_THAT(takeLines(), ElementsAre("09 BBAACCBB 01"));

  // Between two good frames stands an empty one, which is logged as a length error, and at the end
  // a frame that has only begun. Neither may cost a good frame. On this path nothing is delivered
  // until some time has passed.
  receiveClassic(ByteWriter{}.bytes(frame).bytes(hex("AA BB")).bytes(frame).bytes(hex("AA 09")).take());
  EXPECT_THAT(takeLines(), IsEmpty());
  runFor(200ms);
  EXPECT_THAT(takeLines(), ElementsAre("09 BBAACCBB 01", "09 BBAACCBB 01"));
  EXPECT_THAT(console.lines(), ElementsAre("BTv4Log LenErr 0"));
}

TEST_F(BluetoothTest, ReassemblesLowEnergyPackets) {
  bind(ClientCode{11});
  transport.setSubProtocol(1);
  // Puts a leading 1 before the frame, cuts it into packets of the given size and delivers them
  // byte by byte. The size must not matter: 80 and 2 give the same line below.
  const auto receiveInPackets = [&](std::string_view frame, std::size_t size) {
    for (const Bytes& packet : repackageForC08_BLE_Array(ByteWriter{}.u8(1).bytes(withCrc(frame)).view(), size)) {
      receiveByteByByte(packet);
    }
  };
  // After a stray 77 comes a complete packet: type F1, length 1, data 07, and checksum 07, because
  // F1 + 01 + 07 + 07 = 100.
  receiveByteByByte(hex("77 F1 01 07 07"));
  receiveInPackets("31 03 F0F1F2", 80);
  receiveInPackets("31 03 F0F1F2", 2);
  receiveInPackets("D1 00 0003 010203", 6);
  EXPECT_THAT(takeLines(), ElementsAre("F1 07 00", "31 F0F1F2 00", "31 F0F1F2 00", "D1 010203 00"));

  bind(ClientCode{12});
  // These frames have no check byte. 0011 and 0015 are complete after four bytes, while 0023 goes
  // on with a length, 0002, and that many data bytes. The 99 00 in front is dropped.
  receiveByteByByte(hex("99 00 0011 0000  0015 0001  0023 0000 0002 ABCD"));
  EXPECT_THAT(takeLines(), ElementsAre("11 00110000 00", "15 00150001 00", "23 002300000002ABCD 00"));
}

// The check waits for about 250 ms without data: nothing is reported 240 ms after the last piece,
// and the frame is there 20 ms later. The pause of 200 ms between the pieces is too short to
// trigger it, and the stray piece in the middle is left out.
TEST_F(BluetoothTest, ChecksThePiecesOfAC06FrameOnceTheLinkIsQuiet) {
  bind(ClientCode{5});
  const Bytes frame = ByteWriter{}.u8(0x02).bytes(withCrc("31 00 0003 A1A2A3")).u8(0x03).take();
  receiveClassic({frame.begin(), frame.begin() + 6});
  runFor(200ms);
  receiveClassic(hex("0000 77"));
  receiveClassic({frame.begin() + 6, frame.end()});
  runFor(240ms);
  EXPECT_THAT(takeLines(), IsEmpty());
  runFor(20ms);
  EXPECT_THAT(takeLines(), ElementsAre("31 A1A2A3 00"));

  // Half a frame followed by silence is reported as event 14 instead of being kept for later data.
  receiveClassic({frame.begin(), frame.begin() + 6});
  runFor(1s);
  EXPECT_THAT(takeLines(), ElementsAre("event 14"));
}

// Stands in for both connected links and for the scan delegate. Writes and news are kept apart,
// and take() empties only the writes.
struct ConnectedLinks : GA_GenericBTv2Controller, GA_GenericBTv4Controller, GA_BTv4ScanAndConnectionDelegate {
  bool isConnectedBTv2Device() const override { return true; }
  bool isConnectedBTv2DeviceWithProtocolOfNAVOK() const override { return true; }
  bool isConnectedBTv4Device() const override { return true; }
  void sendBTv2Data(ByteView data, std::size_t) override { written.push_back(toBytes(data)); }
  void sendBTv4Data(ByteView data, std::optional<bool>) override { written.push_back(toBytes(data)); }
  void onBTv4DidWriteData() override { news.emplace_back("written"); }
  void onBTv4DeviceConnected() override { news.emplace_back("connected"); }
  void onBTv4DeviceDisconnectedWithDict(const Value&) override { news.emplace_back("disconnected"); }

  std::vector<Bytes> take() { return std::exchange(written, {}); }

  std::vector<Bytes> written;
  Lines news;
};

class ConnectedTest : public BluetoothTest {
 protected:
  // The default argument lets the test framework construct the fixture without arguments. The same
  // object serves as classic and low-energy link, so writes from both end up in one list in the
  // order they were made.
  explicit ConnectedTest(const std::shared_ptr<ConnectedLinks>& links = std::make_shared<ConnectedLinks>())
      : BluetoothTest(BluetoothLinks{links, links}), links(links) {
    bluetooth.setBTv4ScanAndConnectionDelegate(links);
  }

  std::shared_ptr<ConnectedLinks> links;
  BluetoothTransport& bluetooth = transport.bluetooth();
};

TEST_F(ConnectedTest, StuffsOnlyWhatHasNoChannelFrame) {
  bind(ClientCode::currentFirmware);
  bluetooth.sendBTv2Data({.apiCommandID = "8100", .apiCommandData = {1, 2, 3}}, {});
  bluetooth.sendBTv4Data({.apiCommandID = "55", .apiCommandData = hex("AA55")}, {});
  bluetooth.sendBTv4Data(0x50, false, hex("1003E8"));
  // The first command gets a channel frame whose length 0009 counts 8100 through DE, and no
  // stuffing. ID 55 goes out as bare data, even with an AA in it. ID 50 has no channel frame and
  // is stuffed.
  EXPECT_THAT(links->take(),
              ElementsAre(hex("00 00 0009 8100 00 0003 010203 DE 21"), hex("AA55"), hex("AA 50 80 0003 1003E8 4B BB")));
  EXPECT_THAT(delegate->states, ElementsAre(2, 2, 2));

  transport.lowEnergyEvents().onBTv4DeviceConnected();
  transport.lowEnergyEvents().onBTv4DeviceDisconnected(nullptr);
  // The events are not passed on from inside the call, so the news is still empty until settle()
  // has run.
  EXPECT_THAT(links->news, IsEmpty());
  settle();
  transport.lowEnergyEvents().onBTv4DeviceDisconnectedWithDict({});
  EXPECT_THAT(links->news, ElementsAre("connected", "disconnected"));
}

TEST_F(ConnectedTest, PacesLongClassicFrames) {
  bind(ClientCode{7});
  // Five bytes in blocks of two with a second between them: 0102 at once, 0304 after one second,
  // 05 after two. The history still holds a single entry for the whole command.
  bluetooth.sendBTv2Data_OldCmdFormat(0x55, false, hex("0102030405"), {.blockSize = 2, .sendNextBlockDelay = 1});
  runFor(1500ms);
  EXPECT_THAT(links->take(), ElementsAre(hex("0102"), hex("0304")));
  runFor(1s);
  EXPECT_THAT(links->take(), ElementsAre(hex("05")));
  EXPECT_THAT(transport.commandHistory(), ElementsAre(CommandHistoryEntry{0x55, false, false, false}));
}

// The first command makes four bytes, 31 01 10 and the check byte, so packets of three split it in
// two. The second command waits its turn as the third packet.
TEST_F(ConnectedTest, WaitsForEachPacketToBeConfirmed) {
  bind(ClientCode{11});
  bluetooth.selectWriteWithOrWithoutResponse(true);
  bluetooth.setBleSubDataSize(3);
  bluetooth.sendBTv4Data(0x31, false, hex("10"));
  bluetooth.sendBTv4Data(0xF1, false, hex("01"));
  const std::uint8_t crc = wire::crc(hex("31 01 10"));
  // Each packet ends with the byte that brings its sum to zero: F0 + 03 + 31 + 01 + 10 = 135, so
  // CB. For the second packet F0 + 01 + crc leaves 0F - crc.
  for (const Bytes& packet :
       {hex("F0 03 310110 CB"), Bytes{0xF0, 1, crc, std::uint8_t(0x0F - crc)}, hex("F1 01 01 0D")}) {
    // Exactly one packet is out at a time, and the next follows only after onBTv4DidWriteValue().
    // The delegate hears of the write once, after the last packet of both commands.
    EXPECT_THAT(links->take(), ElementsAre(packet));
    EXPECT_THAT(links->news, IsEmpty());
    transport.lowEnergyEvents().onBTv4DidWriteValue();
  }
  EXPECT_THAT(links->news, ElementsAre("written"));
}

TEST_F(BluetoothTest, TheLowEnergyVariantChecksFramesWithoutTouchingTheAudio) {
  // The fixture's own transport shares this jack, so the count is compared with its value from
  // before the second controller exists.
  const int setUps = jack.count(sim::AudioJack::Call::setCategory);
  GA_GenericBleController lowEnergy;
  lowEnergy.setDelegate(delegate);
  lowEnergy.setClientCode(ClientCode{12});
  EXPECT_FALSE(lowEnergy.startGA_GenericAudioController());
  lowEnergy.lowEnergyEvents().onBTv4DataReceived(hex("0011 0000"));
  settle();
  EXPECT_THAT(delegate->lines, Contains("11 00110000 00"));
  EXPECT_EQ(jack.count(sim::AudioJack::Call::setCategory), setUps);
}

}  // namespace
}  // namespace tessaro::navok
