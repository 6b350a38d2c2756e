/*
 * Takes an operation through the send gate, the input check and the choice of firmware, all under
 * the transport's lock. Current firmware is sent the payload, while old firmware is served through
 * its own engine. A parked operation comes back through perform from the start, so everything it
 * needs travels in the copy that the gate's callback holds.
 */
#include "tessaro/navok/engine/operation.h"

#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/tlv_writer.h"

namespace tessaro::navok {
namespace {

void sendPayload(Engine& engine, const Operation& operation) {
  if (!operation.payload) return;
  // Built only now, so an operation that was parked reads the engine's state as it is at sending.
  auto data = operation.payload();
  if (!data) return engine.report(data.error());
  engine.sender.send(operation.command, std::move(*data));
}

void reportUnavailable(Engine& engine, std::string_view message) {
  if (!message.empty()) engine.raiseError(GlobalEmvEnum::commandNotAvailable, message);
}

}  // namespace

void perform(Engine& engine, const Operation& operation) {
  const std::lock_guard guard(engine.transport().lock());
  const auto gate =
      engine.sender.isAllowToSendCommand(operation.command, [&engine, operation] { perform(engine, operation); });
  if (gate == Sender::Gate::refused) return;
  if (gate == Sender::Gate::open && !operation.input) return engine.report(operation.input.error());
  // A parked operation gets here even with faulty input; the fault is reported when it runs again
  // and finds the gate open.
  if (operation.onAccepted) operation.onAccepted();
  if (gate == Sender::Gate::parked) return;

  switch (engine.state.product.core()) {
    case ApiCore::current:
      return sendPayload(engine, operation);
    case ApiCore::oldFirmware:
      if (auto* old = engine.identification.servingOldEngine(); old && operation.forward) operation.forward(*old);
      return reportUnavailable(engine, operation.notOnOldFirmware);
    case ApiCore::vidaVar:
      return reportUnavailable(engine, operation.notOnVidaVar);
  }
}

Operation::Payload sends(Checked<Bytes> data) {
  return [data = std::move(data)] { return data; };
}

Operation::Forward forwardText(void (OldFirmwareEngine::*call)(std::string_view), std::string_view text) {
  return [call, text = std::string(text)](OldFirmwareEngine& old) { (old.*call)(text); };
}

Bytes cancelData(Command cancelled) { return TlvWriter{}.hex(tag::kCancelledCommand, commandID(cancelled)).take(); }

}  // namespace tessaro::navok
