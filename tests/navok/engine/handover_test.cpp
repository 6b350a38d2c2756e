// What lies beyond a reader of current firmware on the jack: old firmware, swipe-only readers and Bluetooth.

#include "tests/navok/engine/fake_transport.h"
#include "tests/navok/engine/fixture.h"

namespace tessaro::navok {
namespace {

using BTv2 = GA_BTv2ScanAndConnectionDelegate;
using BTv4 = GA_BTv4ScanAndConnectionDelegate;

// Stands in for the engine that serves old firmware. Each request is recorded as a line, name
// first and then the arguments, so a test can compare content and order in one list.
class OldEngineStandIn : public Recorder, public OldFirmwareEngine {
 public:
  explicit OldEngineStandIn(Transport& transport) : transport_(transport) {}

  void takeOverTransport() override { transport_.setClientCode(ClientCode::oldFirmware); }
  bool setAmount(const Value& amount) override {
    note("setAmount", amount);
    return true;
  }
  void abandonWork() override { note("abandonWork"); }
  void cancelSetAmount() override { note("cancelSetAmount"); }
  void getDeviceInfo() override { note("getDeviceInfo"); }
  void isDeviceHere() override { note("isDeviceHere"); }
  void getKsn() override { note("getKsn"); }
  void getEmvCardData() override { note("getEmvCardData"); }
  void getEmvCardNumber() override { note("getEmvCardNumber"); }
  void checkCard(const Value& data) override { note("checkCard", data); }
  void cancelCheckCard() override { note("cancelCheckCard"); }
  void startEmv(GlobalEmvEnum option) override { note("startEmv", option); }
  void startEmvWithData(const Value& data) override { note("startEmvWithData", data); }
  void sendTerminalTime(std::string_view digits) override { note("sendTerminalTime", std::string(digits)); }
  void selectApplication(int index) override { note("selectApplication", index); }
  void cancelSelectApplication() override { note("cancelSelectApplication"); }
  void sendPinEntryResult(std::string_view digits) override { note("sendPinEntryResult", std::string(digits)); }
  void cancelPinEntry() override { note("cancelPinEntry"); }
  void bypassPinEntry() override { note("bypassPinEntry"); }
  void sendVerifyIDResult(bool isVerified) override { note("sendVerifyIDResult", isVerified); }
  void sendFinalConfirmResult(bool isConfirmed) override { note("sendFinalConfirmResult", isConfirmed); }
  void sendServerConnectivity(bool isConnected) override { note("sendServerConnectivity", isConnected); }
  void sendOnlineProcessResult(std::string_view tlv) override { note("sendOnlineProcessResult", std::string(tlv)); }
  void powerOnIcc() override { note("powerOnIcc"); }
  void powerOffIcc() override { note("powerOffIcc"); }
  void sendApdu(std::string_view apdu, int apduLength) override { note("sendApdu", std::string(apdu), apduLength); }
  void sendApduWithPkcs7Padding(std::string_view apdu) override { note("sendApduWithPkcs7Padding", std::string(apdu)); }
  void powerOnNfc(std::string_view pollingData) override { note("powerOnNfc", std::string(pollingData)); }
  void powerOffNfc() override { note("powerOffNfc"); }
  void nfcDataExchange(std::string_view data, int dataLength) override {
    note("nfcDataExchange", std::string(data), dataLength);
  }
  void readFelicaCardData(std::string_view command) override { note("readFelicaCardData", std::string(command)); }
  void zoderExchangeApdu(std::string_view apdu) override { note("zoderExchangeApdu", std::string(apdu)); }
  // Just the first entry's command is recorded, and front() needs a batch that is not empty.
  void zoderBatchExchangeApdu(const std::vector<ZoderBatchEntry>& batch) override {
    note("zoderBatchExchangeApdu", batch.front().apdu);
  }
  void encryptPin(std::string_view pinDigits, std::string_view panDigits) override {
    note("encryptPin", std::string(pinDigits), std::string(panDigits));
  }
  void encryptData(std::string_view data) override { note("encryptData", std::string(data)); }
  void readTerminalSetting(std::string_view tags) override { note("readTerminalSetting", std::string(tags)); }
  void updateTerminalSetting(std::string_view tlv) override { note("updateTerminalSetting", std::string(tlv)); }
  void getCAPKList() override { note("getCAPKList"); }
  void getCAPKDetail(ByteView tlv) override { note("getCAPKDetail", toHexUpper(tlv)); }
  void findCAPKLocation(ByteView tlv) override { note("findCAPKLocation", toHexUpper(tlv)); }
  void updateCAPK(ByteView tlv) override { note("updateCAPK", toHexUpper(tlv)); }
  void getEmvReportList() override { note("getEmvReportList"); }
  void getEmvReport(ByteView tlv) override { note("getEmvReport", toHexUpper(tlv)); }

 private:
  // Held by reference, so the transport has to outlive this object; Handover declares it first and
  // therefore destroys it last.
  Transport& transport_;
};

// Puts the real engine between a fake transport, where the tests play the reader's part, and a
// recorder that stands for the application.
class Handover : public sim::SimulatedTest {
 protected:
  Handover() { engine.setDelegate(owner); }

  // Outstanding work is finished before the data arrives, so that an answer cannot overtake the
  // request it belongs to; the 200 ms afterwards give the engine time to act on it.
  void receive(const ReceivedData& data) {
    settle();
    transport->receive(data);
    runFor(200ms);
  }
  void receive(const Api& message) { receive(ChannelFrame{.channelData = encode(message)}); }
  Lines takeCalls() { return std::exchange(transport->calls, {}); }

  // The flag goes up before the event, so an engine that asks the transport from within the
  // callback finds the link connected.
  void connectBTv4() {
    transport->isBTv4Connected = true;
    transport->report(&BTv4::onBTv4DeviceConnected);
  }

  // The order of these members matters: the engine comes last because it is built from the
  // transport and its factory returns old, and being last it is destroyed before them.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<OldEngineStandIn> old = std::make_shared<OldEngineStandIn>(*transport);
  std::shared_ptr<EngineRecorder> owner = std::make_shared<EngineRecorder>();
  BluetoothDevice peripheral = std::make_shared<int>();
  EmvDeviceController engine{transport, [this](const auto&) { return old; }};
};

// Both requests are made before the reader has said what it is, so they wait. The old-firmware
// frame releases them, amount first, in the old engine's own values: transaction type 3 arrives as
// 92 and EMV option 1 as 34.
TEST_F(Handover, OldFirmwareGetsTheAmountThenTheParkedRequestAndKeepsTheTransport) {
  engine.startAudio();
  engine.setAmount(Value::Map{{"currencyCode", "840"}, {"transactionType", 3}});
  engine.startEmv(Value::Map{{"emvOption", 1}});
  receive(OldFirmwareFrame{hex("F150F1D2")});
  EXPECT_THAT(old->take(), ElementsAre("setAmount {currencyCode=840 transactionType=92}", "startEmv 34"));

  // None of these four calls may reach the old engine, whose next list starts with isDeviceHere. A
  // PIN of three digits is out of range, the card balance is not available with this firmware, and
  // the two printing calls together give a single error.
  engine.sendPinEntryResult("123");
  engine.getEmvCardBalance({});
  engine.startPrinting(1, 30);
  engine.sendPrintData(hex("1B40"));
  settle();
  EXPECT_EQ(transport->clientCode, ClientCode::oldFirmware);
  EXPECT_THAT(owner->take(),
              ElementsAre("Error 2 ErrorType_InvalidInput_InputValueOutOfRange",
                          "Error 9 ErrorType_CommandNotAvailable: Firmware do not support this function.",
                          "Error 9 ErrorType_CommandNotAvailable: DarEzude do not support printer function."));

  // Arguments are adapted on the way: a terminal time turns startEmv into startEmvWithData, the
  // blanks in PIN and PAN go, and location 07 is wrapped as an item. The odd-length APDU passes as
  // it is.
  engine.isDeviceHere();
  engine.getEmvCardNumber({});
  engine.startEmv(Value::Map{{"terminalTime", "231224153000"}});
  engine.sendServerConnectivity(true);
  engine.sendApdu({.apdu = "00A", .apduLength = 2});
  engine.encryptPin("12 34", "47 61");
  engine.getCAPKDetail(Value::Map{{"location", "07"}});
  engine.resetEmvDeviceController();
  EXPECT_THAT(old->take(),
              ElementsAre("isDeviceHere", "getEmvCardNumber", "startEmvWithData {terminalTime=231224153000}",
                          "sendServerConnectivity yes", "sendApdu 00A 2", "encryptPin 1234 4761",
                          "getCAPKDetail DF824A0107", "abandonWork"));
  EXPECT_EQ(transport->clientCode, ClientCode::currentFirmware);
  EXPECT_THAT(takeCalls(), ElementsAre("audio Init"));
}

TEST_F(Handover, ASwipeOnlyReaderAnswersTheTonesAndIsNotHere) {
  DarEzudeController api(engine);
  const auto app = std::make_shared<ApiRecorder>();
  api.setDelegate(app);
  api.startAudio();
  engine.isDeviceHere2();
  receive(SwiperCommand{});
  runFor(10s);
  EXPECT_THAT(takeCalls(), ElementsAre("tones"));
  EXPECT_THAT(app->lines, ElementsAre("DeviceHere no"));
}

TEST_F(Handover, TransportEventsBecomeErrors) {
  // Each event strikes while getKsn is waiting for its answer, and the lines are what the owner
  // hears in the next ten seconds. An empty list means that not even the missing answer is
  // reported.
  const std::vector<std::pair<TransportEvent, Lines>> cases{
      {TransportEvent::setupFailed, {"Error 13 EmvDeviceErrorType_AudioFailToStart: Initialization fail"}},
      {TransportEvent::resourceReleased, {"Error 7 EmvDeviceErrorType_AudioNotYetStarted: Err_FTS_3"}},
      {TransportEvent::checksumError, {"Error 8 EmvDeviceErrorType_CommError: CRC"}},
      {TransportEvent::deactivationFailed, {}},
      // These leave the timer running.
      {TransportEvent::lengthError,
       {"Error 8 EmvDeviceErrorType_CommError: Command format error 1.",
        "Error 8 EmvDeviceErrorType_CommError - DeviceNoRespond"}},
      {TransportEvent::routeLost, {"Error 8 EmvDeviceErrorType_CommError - DeviceNoRespond"}},
  };
  for (const auto& [event, expected] : cases) {
    // One engine serves all the cases, so the audio is started anew in case the event before ended
    // the session.
    engine.startAudio();
    engine.getKsn();
    settle();
    transport->report(&GA_GenericAudioControllerDelegate::onEvent, event);
    // Long enough for the timer to run out where the event left it running, which gives
    // lengthError its second line and routeLost its one.
    runFor(10s);
    EXPECT_EQ(owner->take(), expected) << static_cast<int>(event);
  }
}

TEST_F(Handover, AScanKeepsTheAudioOffAndTheAudioKeepsBluetoothOff) {
  engine.scanBTv4({"WP"});
  EXPECT_FALSE(engine.startAudio());
  transport->report(&BTv4::onBTv4DeviceListRefreshWithDict, BluetoothDevices{peripheral});
  transport->report(&BTv4::onBTv4ScanTimeout, BluetoothDevices(), std::vector<int>());
  EXPECT_TRUE(engine.startAudio());
  engine.scanBTv2({}, {}, 10);
  settle();
  EXPECT_THAT(owner->lines,
              ElementsAre("Error 18 EmvDeviceErrorType_InvalidFunctionInBTv4Mode", "BTv4DeviceListRefresh [device]",
                          "BTv4ScanTimeout", "Error 16 EmvDeviceErrorType_InvalidFunctionInAudioMode"));
}

TEST_F(Handover, ALowEnergySessionStartsUpServesInSmallBlocksAndEnds) {
  transport->knownPeripherals = {peripheral};
  // The requested 2 becomes 5, as the recorded connect shows. The second request below is refused
  // while this one is under way and adds no connect of its own.
  engine.connectBTv4withUUID("A1", 2);
  engine.connectBTv4(peripheral);
  connectBTv4();
  // The start-up has two steps, 55 and then Init. This answers the first; getKsn comes before the
  // Init answer and is refused, and BTv4Connected is reported once 5001 has arrived.
  receive(BluetoothStartUpResponse{});
  engine.getKsn();
  receive(Api{0x5001, hex("D3020100 DF3A020400")});
  EXPECT_THAT(owner->take(),
              ElementsAre("Error 6 EmvDeviceErrorType_IllegalStateException: Can only connect one BTv4 device.",
                          "Error 7 ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed.",
                          "BTv4Connected"));

  // 200 digits are 100 bytes, and the tag, length and framing push the message past one block of
  // 100. The test acknowledges nothing, and no second block is recorded.
  engine.sendOnlineProcessResult(std::string(200, '1'));
  settle();
  engine.disconnectBTv4();
  runFor(1s);
  transport->report(&BTv4::onBTv4DeviceDisconnectedWithDict, Value());
  runFor(10s);
  EXPECT_THAT(takeCalls(),
              ElementsAre("connect 5", "BTv4 55", "BTv4 Init", "BTv4 block of 100", "BTv4 802A", "BTv4 802A"));
  EXPECT_THAT(owner->lines, ElementsAre("BTv4Disconnected"));
  EXPECT_EQ(engine.getCurrentCommMode(), CommunicationMode::unknown);
  EXPECT_EQ(engine.getEmvDeviceControllerState(), ControllerState::commLinkUninitialized);
}

TEST_F(Handover, AConnectionIsRetriedEightTimesOrUntilItsWindowCloses) {
  engine.connectBTv4(peripheral);
  // The first attempt runs with 15 and its eight repeats with 10, so nine failures are needed to
  // use them all up. The pause after each failure lets the next attempt begin before it fails in
  // turn.
  for (int failure = 0; failure < 9; ++failure) {
    transport->report(&BTv4::onBTv4Error, 0);
    runFor(2100ms);
  }
  EXPECT_EQ(std::ranges::count(takeCalls(), "connect 10"), 8);
  EXPECT_THAT(owner->take(), ElementsAre("Error 15 EmvDeviceErrorType_BTv4FailToStart: Failed to connect (FIL1)."));

  engine.connectBTv4(peripheral);
  // The losses come 14 and 28 seconds after the start. The first is followed by one more attempt,
  // the second by none, and the whole ends in a single timeout.
  for (int loss = 0; loss < 2; ++loss) {
    runFor(14s);
    transport->report(&BTv4::onBTv4DeviceDisconnectedWithDict, Value());
  }
  runFor(10s);
  EXPECT_THAT(takeCalls(), ElementsAre("connect 15", "connect 10"));
  EXPECT_THAT(owner->take(), ElementsAre("BTv4ConnectTimeout"));
  EXPECT_TRUE(engine.startAudio());
}

TEST_F(Handover, AReaderThatIgnoresTheStartUpIsDisconnectedAndTheAudioWorksAfterwards) {
  transport->isBTv2Connected = true;
  transport->report(&BTv2::onBTv2DeviceConnected);
  // The link is up but 55 is not answered: it goes out four times, then the disconnection is
  // reported and after it the reason.
  runFor(10s);
  EXPECT_EQ(takeCalls(), Lines(4, "BTv2 55"));
  EXPECT_THAT(owner->take(), ElementsAre("BTv2Disconnected",
                                         "Error 14 EmvDeviceErrorType_BTv2FailToStart: Startup command no response"));

  ASSERT_TRUE(engine.startAudio());
  engine.getKsn();
  settle();
  EXPECT_THAT(takeCalls(), ElementsAre("audio Init"));
}

}  // namespace
}  // namespace tessaro::navok
