// A reader that says anything at any time, between the application's requests. Once it falls silent, the engine
// must not be left waiting.
#include <cstdlib>

#include "sim/navok/wire.h"
#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/navok/engine/commands.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/time/simulated_clock.h"
#include "tests/navok/engine/fake_transport.h"

using namespace tessaro;
using namespace tessaro::navok;

namespace {

// Runs a script from the input against a controller and its engine. Each step makes a request as
// the application would, lets simulated time pass, or delivers a frame or an error through the
// fake transport. The step's first byte chooses the action, and the helpers read further bytes for
// the frame's fields, with zero for a missing byte and an empty field where the counted bytes are
// missing. After the last step the clock runs on, and a controller that is not idle by then aborts
// the process.
ByteView counted(ByteReader& input) { return input.bytes(input.u8().value_or(0)).value_or(ByteView()); }

/// A sound API frame with a known ID, so that the decoder is reached.
ChannelFrame message(ByteReader& input) {
  // Built on the first call and never destroyed, so later inputs share it and no destructor runs
  // at exit.
  static const auto& commands = *new CommandTable(GetCmdSetDict());
  // The remainder keeps the iterator inside the table, which must not be empty.
  const int id = std::next(commands.begin(), input.u8().value_or(0) % commands.size())->second;
  const std::uint8_t flags = input.u8().value_or(0);
  // The mask clears bits 4 and 5, and bit 4 marks a resend instead: 0x9F sends 0x8F in the API
  // frame and sets isResend.
  const sim::navok_wire::Api api{static_cast<std::uint16_t>(id), toBytes(counted(input)),
                                 static_cast<std::uint8_t>(flags & 0xCF)};
  return {.isResend = (flags & 0x10) != 0, .channelData = encode(api)};
}

ChannelFrame anyFrame(ByteReader& input) {
  const std::uint8_t header = input.u8().value_or(0);
  // The two halves are independent, so the current block may lie past the last one: 0x2F gives
  // block 15 of a highest index of 2.
  const std::uint8_t blocks = input.u8().value_or(0);
  return {.isResend = (header & 0x40) != 0,
          .maxBlockIndex = blocks >> 4,
          .currentBlockIndex = blocks & 0x0F,
          .channelStatus = header & 0x07,
          .channelData = toBytes(counted(input))};
}

// The caller must make sure that a byte is left, because the first read is dereferenced unchecked.
void takeStep(ByteReader& input, FakeTransport& transport, EmvDeviceController& engine) {
  const Value::List batchEntry{"1", "", "00"};
  switch (*input.u8() % 16) {
    case 0:
      return engine.isDeviceHere();
    case 1:
      return engine.checkCard({});
    case 2:
      return engine.startEmv({});
    case 3:
      return engine.sendPrintData(Bytes(700));
    case 4:
      return engine.zoderBatchExchangeApdu(Value::Map{{"1", batchEntry}, {"2", batchEntry}});
    case 5:
      // From 0 to 12.75 seconds, in steps of 50 ms.
      return platform::RunLoop::runFor(input.u8().value_or(0) * 50ms);
    case 6:
      return transport.receive(ChannelValidationError::crc);
    case 7:
      return transport.receive(
          ChannelFrame{.channelData = encode(sim::navok_wire::Api{0x5001, toBytes(counted(input))})});
    case 8:
    case 9:
      return transport.receive(anyFrame(input));
    // Values 10 to 15 land here, so six of the sixteen choices send a well-formed message.
    default:
      return transport.receive(message(input));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SimulatedClock::install();
  platform::console::setSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto transport = std::make_shared<FakeTransport>();
  const auto application = std::make_shared<DarEzudeControllerDelegate>();
  EmvDeviceController engine(transport);
  DarEzudeController api(engine);
  api.setDelegate(application);
  api.startAudio();

  // Each step reads at least one byte, so the loop ends with the input.
  for (ByteReader input(ByteView(data, size)); !input.atEnd();) takeStep(input, *transport, engine);
  // The check below relies on pending timeouts running out within this span.
  platform::RunLoop::runFor(200s);
  if (api.getDarEzudeControllerState() != DarEzudeControllerState::idle) std::abort();
  return 0;
}
