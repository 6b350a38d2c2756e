/*
 * Drives a bar code reader against a simulated terminal and compares the traffic it sends and the
 * events it reports with literal values. Calls on the reader go out as messages on the bar code
 * channel; what the scanner sends comes back through the delegate, which keeps it as text. Pending
 * work has to settle before frames are compared. Waits run on simulated time, so lost answers can
 * be checked to the second.
 */
#include <fmt/format.h>

#include "terminal_fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/ikor/barcode/barcode_reader.h"

namespace tessaro::ikor {
namespace {

using sim::IkorScanner;

constexpr auto kChannel = Terminal::kBarcode;
constexpr auto kSelectMarker = "4250C2000C636F6E6656657273696F6E00";

// Keeps callbacks of different kinds in one list, so a test checks their order too. Raw bytes are
// written as upper-case hex.
struct Till : ChannelListener, ICBarCodeReaderDelegate {
  void barcodeData(const BarcodeData& data, Symbology type) override {
    const auto* text = std::get_if<std::string>(&data);
    events.push_back(fmt::format("{} {}", text ? *text : toHexUpper(std::get<Bytes>(data)), int(type)));
  }
  void triggerPulled() override { events.emplace_back("pulled"); }
  void configurationRequest() override { events.emplace_back("configure"); }
};

class Barcode : public TerminalTest {
 protected:
  Barcode() { reader->setDelegate(till); }

  // Settles first, then empties the terminal's record, so consecutive calls return separate
  // stretches of traffic.
  std::vector<std::string> frames() {
    settle();
    return terminal.takeScannerFrames();
  }
  // A failed assertion leaves this helper but not the calling test, which then runs on with a
  // reader that is not ready.
  void powerOn() {
    ASSERT_EQ(reader->powerOn(), PowerOnResult::ready);
    frames();
    till->events.clear();
  }
  void scannerSends(const std::vector<Bytes>& all) {
    for (const Bytes& frame : all) terminal.sendScannerFrame(frame);
    settle();
  }

  std::shared_ptr<Till> till = std::make_shared<Till>();
  std::shared_ptr<ICBarCodeReader> reader = ICBarCodeReader::sharedICBarCodeReader();
};

TEST_F(Barcode, ANewScannerIsConfiguredOnlyOnce) {
  EXPECT_EQ(reader->powerOn(), PowerOnResult::ready);
  // The 4250C1 record goes out twice: with a zero value before the settings and with FFFF01FF
  // after them. Once it is stored, the next power-on stops after the first two frames.
  EXPECT_THAT(
      frames(),
      ElementsAre(kSelectMarker, "4350C2", "424002", "4250C10012636F6E6656657273696F6E00000400000000", "42504001",
                  "41614001734001734E01734901734A01734B0160C0000060C100004B5A004B5B004B5C007B5401704600", "42504000",
                  "41744201", "4250C10012636F6E6656657273696F6E000004FFFF01FF"));
  scannerSends({IkorScanner::extendedBarCode("café", "D1")});

  reader->powerOff();
  EXPECT_EQ(reader->powerOn(), PowerOnResult::ready);
  EXPECT_THAT(frames(), ElementsAre(kSelectMarker, "4350C2"));
  EXPECT_THAT(till->events, ElementsAre("configure", "café 41", "configure"));

  reader->softReset();
  EXPECT_THAT(frames(), ElementsAre("42204000", "423002", kSelectMarker, "4350C2"));
  EXPECT_EQ(elapsed(), 0s);
}

TEST_F(Barcode, WithoutAStartUpEventTheReadyTestDecides) {
  terminal.setScannerAnnouncesStartUp(false);
  terminal.ignoreNext(kChannel, 1);
  EXPECT_EQ(reader->powerOn(), PowerOnResult::noAnswer);
  // This value works as an error flag: 1 gives scannerNotReady and 0 gives ready.
  terminal.answer(kChannel, 0x6001000E, {Node::number(0x400021D0, 1)});
  EXPECT_EQ(reader->powerOn(), PowerOnResult::scannerNotReady);
  EXPECT_FALSE(reader->isAvailable());
  EXPECT_EQ(reader->getFirmwareVersion(), "N/A");
  terminal.answer(kChannel, 0x6001000E, {Node::number(0x400021D0, 0)});
  EXPECT_EQ(reader->powerOn(), PowerOnResult::ready);
  EXPECT_EQ(elapsed(), 4s);
}

TEST_F(Barcode, SettingsBecomeTheirFrames) {
  powerOn();
  const std::string block =
      "0020000101020003000400050007000900410000"
      "42013C8000080000000000000000";
  // Arguments reappear big-endian, so 300 becomes 012C and 2000 becomes 07D0. An empty list means
  // that the call must send nothing.
  const std::pair<std::function<void()>, std::vector<std::string>> cases[]{
      {[&] { reader->setScanTimeout(300); }, {"417080012C"}},
      {[&] { reader->setScanTimeout(4096); }, {}},
      {[&] { reader->enableSymbology(ICBarCode_AmesCode, true); }, {}},
      {[&] {
         reader->enableSymbologies(std::array{ICBarCode_EAN13, ICBarCode_Aztec});
       },
       {"424003", "414B4301534001"}},
      {[&] { reader->setBeep(true, 2000, 80); }, {"41728007D0", "4172810050", "41724101", "41724401"}},
      {[&] { reader->playBeep(440, 100, 1); }, {"4230C0000601B800640001"}},
      {[&] { reader->configureBarCodeReaderMode(0); }, {"41704601"}},
      {[&] { reader->startSnapshot(); }, {"42405001", "417340016AC1" + block + "6AC0" + block, "42204001", "7001"}},
      {[&] { reader->configureImagerMode(1); }, {}},
      {[&] { reader->hibernate(); }, {"423009"}},
  };
  for (const auto& [set, expected] : cases) {
    set();
    EXPECT_EQ(frames(), expected);
  }

  // Buffered settings stay back until unbufferSetupCommands. Sizes are doubled because frames are
  // hex text: 256 bytes is 1 + 85 * 3 and the rest is 1 + 26 * 3, so 111 three-byte settings
  // leave, 37 per round. Repeats are not merged.
  reader->bufferWriteCommands();
  for (int round = 0; round < 3; ++round) reader->enableSymbology(ICBarCode_AllSymbologies, false);
  EXPECT_THAT(frames(), IsEmpty());
  reader->unbufferSetupCommands();
  EXPECT_THAT(frames(), ElementsAre(testing::SizeIs(2 * 256), testing::SizeIs(2 * (1 + 26 * 3))));
}

TEST_F(Barcode, ReadsBackWhatTheScannerHolds) {
  powerOn();
  reader->setScanTimeout(300);
  reader->enableSymbology(ICBarCode_QRCode, true);
  reader->setPersistantData("shop", hex("010203"));
  EXPECT_EQ(reader->getScanTimeout(), 300);
  EXPECT_TRUE(reader->isSymbologyEnabled(ICBarCode_QRCode));
  EXPECT_FALSE(reader->isSymbologyEnabled(ICBarCode_MSI));
  EXPECT_EQ(reader->getPersistantData2("shop"), hex("010203"));
  EXPECT_EQ(reader->getFirmwareVersion(), "BF4_254F");
  EXPECT_EQ(reader->scannerModel(), "EA15 IMAGER");
  EXPECT_EQ(reader->readMRFS(), 2048);

  terminal.ignoreNext(kChannel, 1);
  EXPECT_TRUE(reader->aimerFlashing());
  EXPECT_EQ(elapsed(), 3s);
  EXPECT_FALSE(reader->aimerFlashing());
  EXPECT_EQ(elapsed(), 4s);
}

TEST_F(Barcode, AReaderGetsItsReplyEvenWithABarCodeRightBehindIt) {
  powerOn();
  terminal.onMessage(kChannel, 0x6001000C, [](const Node&) {
    // Reply and bar code leave together, and the getter must still find its own answer. The low
    // half comes first: 0001 0002 gives 0x00020001.
    return std::vector{Node::message(0x6101000C, {Node::bytes(0x400021A0, hex("507B42 0001 0002"))}),
                       Node::message(0x6101000C, {Node::bytes(0x400021A0, hex("600000 41"))})};
  });
  EXPECT_EQ(reader->lightingGoal(), 0x00020001);
}

TEST_F(Barcode, DeliversCodesAndPicturesAndDropsBrokenOnes) {
  powerOn();
  const Bytes plain = hex("600000 41");
  Bytes cutShort = IkorScanner::extendedBarCode("lost", "B1");
  cutShort.pop_back();
  scannerSends(
      {plain, plain, cutShort, IkorScanner::extendedBarCode("1", "F"), IkorScanner::extendedBarCode("2", "C8")});
  reader->configureBarCodeReaderMode(3);
  // In mode 3 a repeated code is held back until the trigger is pulled: the second equal code is
  // dropped and the third passes after "pulled".
  scannerSends({plain, plain, hex("613021"), plain});
  EXPECT_THAT(till->events, ElementsAre("A -1", "A -1", "1 1", "2 -1", "A -1", "pulled", "A -1"));

  till->events.clear();
  // Announces 3 bytes and carries the first, AA. Adding 010203 would make 4, so that picture is
  // dropped; the second start begins afresh, and BB and CC complete it.
  const Bytes start = ByteWriter{}.u8(0x72).u32be(0).u32be(3).fill(0, 16).u8(0xAA).take();
  scannerSends({hex("720000"), start, hex("72 010203"), start, hex("72 BB"), hex("72 CC")});
  EXPECT_THAT(till->events, ElementsAre("AABBCC -1"));
}

TEST_F(Barcode, TriggerAndTurboModeAreCachedUnlessRefused) {
  powerOn();
  EXPECT_TRUE(reader->enableTrigger(false));
  EXPECT_THAT(terminal.messages(kChannel), IsEmpty());
  EXPECT_TRUE(reader->enableTrigger(true));
  EXPECT_TRUE(reader->enableTurboMode(true));
  EXPECT_TRUE(reader->isTurboModeEnabled());
  EXPECT_THAT(terminal.takeMessages(kChannel), ElementsAre(Node::message(0x6001000D, {Node::number(0x400021B0, 1)}),
                                                           Node::message(0x6001000D, {Node::number(0x400021B1, 1)})));

  // A refusal leaves the cached value alone, and the ready test 0x6001000E follows it.
  terminal.answer(kChannel, 0x6001000D, {Node::number(0x400021C0, 1)});
  EXPECT_FALSE(reader->enableTurboMode(false));
  EXPECT_TRUE(reader->isTurboModeEnabled());
  EXPECT_EQ(terminal.messages(kChannel).back(), Node::message(0x6001000E));
}

TEST_F(Barcode, UnpluggingReleasesASettingThatWaitsInTheQueue) {
  powerOn();
  terminal.setSilent(true);
  // This scan gets no answer and keeps the queue busy, so the cashier's setting waits behind it.
  // Unplugging makes that call return false, and the message count of 1 shows it was never sent.
  reader->startScan();
  std::optional<bool> enabled;
  const platform::Thread cashier("cashier", [&] { enabled = reader->enableTrigger(true); });
  runFor(1s);
  terminal.unplug();
  EXPECT_TRUE(runUntil([&] { return enabled && !till->events.empty(); }, 5s));
  EXPECT_EQ(enabled, false);
  EXPECT_EQ(terminal.messages(kChannel).size(), 1U);

  terminal.plugIn();
  settle();
  EXPECT_THAT(till->events, ElementsAre("disconnect", "connect"));
  EXPECT_FALSE(reader->isAvailable());
}

}  // namespace
}  // namespace tessaro::ikor
