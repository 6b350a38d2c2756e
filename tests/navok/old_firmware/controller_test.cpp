// What the reader API never asks of the engine, or never passes on from it.

#include "tessaro/navok/old_firmware/dar_ezude0_controller.h"
#include "tests/navok/old_firmware/fixture.h"

namespace tessaro::navok {
namespace {

using old_firmware::CommandId;

// Writes each callback as a line that starts with a short word and goes on with the arguments,
// enums as numbers. An empty string leaves its space behind, hence the two spaces in "Nfc 206  0".
// The content of the device information is dropped.
struct Owner : Recorder, DarEzude0ControllerDelegate {
  void onDarEzude0Error(GlobalEmvEnum type, const std::string& message) override { note("Error", type, message); }
  void onDarEzude0NoDeviceDetected() override { note("NoDevice"); }
  void onDarEzude0DeviceUnplugged() override { note("Unplugged"); }
  void onDarEzude0ReturnDeviceInfo(const Value::Map&) override { note("DeviceInfo"); }
  void onDarEzude0RequestReferProcess(const std::string& referral) override { note("Referral", referral); }
  void onDarEzude0ReturnNfcDataResult(GlobalEmvEnum result, const std::string& data, int length) override {
    note("Nfc", result, data, length);
  }
  void onDarEzude0ReturnFelicaCardDataResult(GlobalEmvEnum result, const std::string& data) override {
    note("Felica", result, data);
  }
};

// Drives the old engine directly, without the reader API in front of it. The base class has
// plugged the reader in before the transport and the engine are made.
class OldControllerTest : public OldReaderFixture {
 protected:
  OldControllerTest() {
    locked([this] { controller.setDelegate(owner); });
    EXPECT_TRUE(transport->startGA_GenericAudioController());
    runFor(2s);
  }
  // The transport is shared, so the engine lets go of the audio here, while the members still
  // exist.
  ~OldControllerTest() override {
    locked([this] { controller.releaseAudioResource(); });
  }

  // Calls into the engine are made while holding the transport's lock.
  void locked(const std::function<void()>& call) {
    const std::lock_guard guard(transport->lock());
    call();
  }

  /// What the owner hears after the call.
  Lines after(const std::function<void()>& call, platform::Duration time = 2s) {
    // The lock is released again before time runs. Lines noted before the call but not yet taken
    // are returned too.
    locked(call);
    runFor(time);
    return owner->take();
  }

  const std::shared_ptr<Transport> transport = sharedTransport();
  const std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  DarEzude0Controller controller{transport, {}};
};

// A false return means that the request is held back: the engine sends command 50 first and then
// the waiting 08 by itself, so the caller need not ask again.
TEST_F(OldControllerTest, ProbesTheCommandFormatOnceAndThenSendsTheWaitingRequest) {
  const auto probe = [this] { EXPECT_FALSE(controller.isCheckedDeviceCommandFormat(CommandId::getDeviceInfo)); };
  EXPECT_THAT(after(probe), ElementsAre("DeviceInfo"));
  EXPECT_THAT(sent(), ElementsAre(::testing::StartsWith("50 "), "08 10"));
  locked([this] { EXPECT_TRUE(controller.isCheckedDeviceCommandFormat(CommandId::getDeviceInfo)); });
}

TEST_F(OldControllerTest, ContactlessAnswersAreToldApartFromTheReadersCodes) {
  const auto exchange = [this](const char* answer) {
    answerWith({{0x3B, hex(answer)}});
    return after([this] { controller.nfcDataExchange("0A", 1); }, 1s).at(0);
  };
  // The first two bytes count the data: 0003 is followed by AABBCC. With a count of one, the byte
  // 02 gives 206 and 01 gives 207.
  EXPECT_EQ(exchange("0003 AABBCC"), "Nfc 205 AABBCC 3");
  EXPECT_EQ(exchange("000102"), "Nfc 206  0");
  for (const char* noCard : {"000101", "00", ""}) EXPECT_EQ(exchange(noCard), "Nfc 207  0");
  EXPECT_EQ(exchange("01"), "Error 55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 3B");

  // Both frames answer the same command, and each is reported.
  answerWith({{0x3D, hex("000101C5")}, {0x3D, NavokOldReader::withSpecialCheck(hex("ABCD"))}});
  EXPECT_THAT(after([this] { controller.readFelicaCardData("0A"); }), ElementsAre("Felica 207 ", "Felica 205 ABCD"));
}

TEST_F(OldControllerTest, StartWithTheTimeAndAReferral) {
  answerWith({{0x0D, {}}});
  locked([this] { controller.startEmv(GlobalEmvEnum::emvOption1, "141231235959"); });
  // The script has to change between the two commands: the first is answered with 0D, which makes
  // the engine send 0C, and that one must meet 1D. Otherwise 0C would get 0D again and no referral
  // would come.
  ASSERT_TRUE(runUntil([this] { return reader.commands().size() == 1; }));
  answerWith({{0x1D, hex("0FF0")}});
  EXPECT_THAT(after([] {}), ElementsAre("Referral 00"));
  answerWith({});
  // A result outside the known ones is sent as 01.
  after([this] { controller.sendReferProcessResult(GlobalEmvEnum{99}); });
  EXPECT_THAT(sent(), ElementsAre("87 10010E0C1F173B3B00", "0C 00", "1C 01"));
}

TEST_F(OldControllerTest, RefusalsSendNothing) {
  const auto refuseTwice = [this] {
    EXPECT_FALSE(controller.setAmount(Value::Map{{"amount", "1"}, {"currencyCode", "84"}}));
    EXPECT_FALSE(controller.isAmountValid(Value::Map{{"amount", "1a"}, {"currencyCode", "840"}}));
  };
  // Both calls return false, but only the amount that isn't a number is also reported as an error.
  EXPECT_THAT(after(refuseTwice), ElementsAre("Error 47 GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric"));

  // With detection off the unplugging itself goes unreported, and the owner learns of it from its
  // next request.
  locked([this] { controller.setDetectDeviceChange(false); });
  reader.unplug();
  runFor(2s);
  EXPECT_THAT(after([this] { controller.getKsn(); }, 10s), ElementsAre("NoDevice"));
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace tessaro::navok
