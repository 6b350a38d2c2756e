// A reader with old firmware that says anything at any time, inside and outside a transaction. Whatever it says, no
// approval is made up.
#include <cstdlib>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/old_firmware/answers.h"
#include "tessaro/navok/old_firmware/dar_ezude0_controller.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/time/simulated_clock.h"
#include "tests/navok/engine/fake_transport.h"

using namespace tessaro;
using namespace tessaro::navok;

namespace {

// Plays a script of requests and received frames against a DarEzude0Controller, over a transport
// that records both directions. Each step's first byte decides between request and frame and sets
// the pause after it, and the second is the request's choice or the frame's ID. The owner aborts
// the process if it is told of an approval before any frame has carried one. Two calls of the
// format 61 validator come first and need no engine.
constexpr std::uint8_t kAck = 0xF1;
constexpr std::uint8_t kTransactionResult = 0x11;

/// Keeps the history by which the engine tells strays and repeats.
class TransportWithHistory : public FakeTransport {
 public:
  void GenerateCommand(std::uint8_t id, bool isResend, ByteView data, int format) override {
    FakeTransport::GenerateCommand(id, isResend, data, format);
    history_.push_back({.cCmdID = id});
  }
  std::vector<CommandHistoryEntry> commandHistory() const override { return history_; }
  void clearCommandHistory() override { history_.clear(); }

  // The entry goes in before the report, so that the engine finds this frame in the history while
  // it handles it.
  void receiveFrame(std::uint8_t id, const Bytes& payload, std::uint8_t resendByte) {
    history_.push_back({.cCmdID = id, .isReceived = true});
    report(&GA_GenericAudioControllerDelegate::onDataReceivedResendByte, id, payload, resendByte);
  }

 private:
  std::vector<CommandHistoryEntry> history_;
};

// The flag is not reset, so after one approving frame later approvals pass as well. The check
// catches only an approval that nothing sent could explain.
struct Owner : DarEzude0ControllerDelegate {
  void onDarEzude0ReturnTransactionResult(GlobalEmvEnum result, const Value::Map&) override {
    if (result == GlobalEmvEnum::transactionApproved && !wasApprovalSent) std::abort();
  }

  bool wasApprovalSent = false;
};

// Arguments are fixed, so the input decides only which requests are made and when.
void makeRequest(std::uint8_t choice, DarEzude0Controller& engine) {
  switch (choice % 8) {
    case 0:
      return engine.startEmv(GlobalEmvEnum::emvOption0, "141231235959");
    case 1:
      return engine.checkCard();
    case 2:
      return engine.sendOnlineProcessResult("8A023030");
    case 3:
      return engine.getEmvCardNumber();
    case 4:
      return engine.encryptData(std::string(1000, 'A'));
    case 5:
      return engine.zoderBatchExchangeApdu({{"1", "1", "", "00A4"}, {"2", "1", "", "00B2"}});
    case 6:
      return engine.powerOnNfc("");
    default:
      return engine.isDeviceHere();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::console::setSink([](std::string_view) {});
  // A fixed starting time, so that the result does not depend on the day of the run.
  platform::SimulatedClock::install(platform::WallTime{});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView whole(data, size);
  old_firmware::validateFormat61(asText(whole));
  // Hex behind a fixed prefix gets further into the validator than arbitrary text is likely to.
  old_firmware::validateFormat61("FF61" + toHexUpper(whole));

  const auto transport = std::make_shared<TransportWithHistory>();
  const auto owner = std::make_shared<Owner>();
  DarEzude0Controller engine(transport, {});
  engine.setDelegate(owner);

  ByteReader input(whole);
  while (const auto step = input.u8()) {
    const std::uint8_t id = input.u8().value_or(0);
    if (*step % 4 == 0) {
      makeRequest(id, engine);
      platform::RunLoop::runFor(150ms);
      // Half of the requests get an acknowledgement after 150 ms. The others must do without one,
      // unless a later frame happens to bring it.
      if (*step % 8 == 0) transport->receiveFrame(kAck, {0, 0}, 0);
    } else {
      const Bytes payload = toBytes(input.bytes(input.u8().value_or(0)).value_or(ByteView()));
      // Set before the frame is delivered, because the owner may be called during delivery. An
      // approval is allowed from here on, but not demanded.
      if (id == kTransactionResult && !payload.empty() && payload.front() == 0) owner->wasApprovalSent = true;
      transport->receiveFrame(id, payload, *step & 0x80);
    }
    // The shift binds before the mask, so bits 3 to 6 give 0 to 1.5 seconds. Step 0x2C is a
    // request without acknowledgement and then a pause of 500 ms.
    platform::RunLoop::runFor((*step >> 3 & 0x0F) * 100ms);
  }
  // Lets late timers fire while the owner can still check what they report.
  platform::RunLoop::runFor(200s);
  return 0;
}
