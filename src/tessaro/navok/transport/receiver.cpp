/*
 * Decoder signals and Bluetooth data share one path here. The task that dispatchSignals queues
 * ends in onSignalEnd, which hands the decoded packet to validateSignalResult; Bluetooth data
 * enters at that method directly. The verdict then goes to deliver, which turns it into delegate
 * calls or a failure event. A C06 frame that arrives in pieces is first collected in tempBTv2Data_
 * and goes through the same check again once it is joined.
 */
#include "tessaro/navok/transport/receiver.h"

#include <utility>

#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using Delegate = GA_GenericAudioControllerDelegate;

// Counted from the latest piece, not from the first, so a long frame may take longer than this in
// total.
constexpr auto kQuietTime = 250ms;

}  // namespace

void Receiver::dispatchSignals() {
  const auto engine = link_.engine();
  if (!engine) return;
  const platform::RunLoop loop =
      link_.clientCode() == ClientCode::oldFirmware ? workers_.loop(Worker::cmdValidate) : platform::RunLoop::main();
  while (const auto signal = engine->player.nextSignal()) {
    // The weak pointer keeps a queued task from prolonging the life of the engine whose signal it
    // carries.
    workers_.post(loop, [this, signal, source = std::weak_ptr(engine)] {
      if (link_.isReleased() || source.lock() != link_.engine()) return;
      if (signal == DecoderNotice::signalStart) {
        link_.reportAudioState(AudioState::signalStart);
      } else {
        onSignalEnd();
      }
    });
  }
}

void Receiver::onSignalEnd() {
  const auto engine = link_.engine();
  link_.reportAudioState(AudioState::signalEnd);
  const Bytes packet = engine->player.getSignalResult();
  // Stored before the check, so the frequency already belongs to this frame when the delegate
  // hears of it.
  receivedFrequency_ = engine->player.getSignalFrequency();
  validateSignalResult(packet, /*isBTv2Data=*/false);
}

void Receiver::validateSignalResult(ByteView frame, bool isBTv2Data) {
  const auto client = clientProfile(link_.clientCode());
  if (!client || link_.isReleased()) return;
  const Verdict verdict = link_.validator.validateSignalResult(frame, client->format, link_.builder.subProtocolVersion,
                                                               link_.settings.specialCheck);
  // The wrong shape may only mean that this is one piece of a frame. A Bluetooth piece waits for
  // the others; audio data, or a joined frame that still does not fit, is logged and dropped
  // without an event to the delegate.
  if (client->format == FrameFormat::c06 && verdict.state == ValidationState::wrongShape) {
    if (isBTv2Data) return waitForMore(frame);
    platform::console::write("GALog_DLNM_C06_2");
    reset();
  }
  deliver(verdict);
}

void Receiver::reset() {
  tempBTv2Data_.clear();
  quietTimer_.cancel();
}

void Receiver::waitForMore(ByteView piece) {
  append(tempBTv2Data_, piece);
  // The exchange empties the buffer before the check, so a later piece starts a new frame. Passing
  // false keeps the joined frame from being put back to wait.
  quietTimer_ = platform::RunLoop::current().postAfter(
      kQuietTime, workers_.guarded([this] { validateSignalResult(std::exchange(tempBTv2Data_, {}), false); }));
}

void Receiver::deliver(const Verdict& verdict) {
  if (verdict.state == ValidationState::silent) return;
  // Copies, because the delegate may have the next frame checked before it returns.
  const std::uint8_t cCmdID = link_.validator.cCmdID;
  const std::uint8_t cResendByte = link_.validator.cResendByte;
  // Failed frames are recorded too, under the ID the validator holds at this point; silent ones
  // have already left.
  link_.history.record({.cCmdID = cCmdID, .isReceived = true});

  const Bytes& data = verdict.commandDataResult;
  switch (verdict.state) {
    case ValidationState::accepted:
      link_.tellDelegate(&Delegate::onDataReceivedData, cCmdID, data);
      link_.tellDelegate(&Delegate::onDataReceivedResendByte, cCmdID, data, cResendByte);
      link_.tellDelegate(&Delegate::onDataReceivedCmdDataDict, cCmdID, data, verdict.commandDataResultDict);
      // An accepted frame also gets the dictionary callback, so the delegate hears of it four
      // times, from the plainest form to the fullest.
      [[fallthrough]];
    case ValidationState::dictionary:
      return link_.tellDelegate(&Delegate::onDataReceived, verdict.commandDataResultDict);
    case ValidationState::checksumMismatch:
      return reportFailure(TransportEvent::checksumError);
    case ValidationState::wrongLength:
      return reportFailure(TransportEvent::lengthError);
    // Includes the wrong shape in formats other than C06, which validateSignalResult has not
    // filtered out.
    default:
      return reportFailure(TransportEvent::formatError);
  }
}

void Receiver::reportFailure(TransportEvent event) {
  link_.tellDelegate(&Delegate::onEvent, event);
  link_.clearChildControllerTempData();
}

}  // namespace tessaro::navok
