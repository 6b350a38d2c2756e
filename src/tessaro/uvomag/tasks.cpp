/*
 * Holds the four everyday tasks as sequences of playing and listening. `TaskConnect` tries the
 * channel command, then the power tone, and marks the host connected at the first answer that
 * counts. `TaskCmd` and `TaskClearBuffer` silence the tone before sending, and their clean-up
 * restores it on every way out. `TaskSwipe` sends nothing and judges packets while the listening
 * goes on.
 */
#include "tessaro/uvomag/tasks.h"

#include "tessaro/uvomag/codes.h"
#include "tessaro/uvomag/commands.h"
#include "tessaro/uvomag/log.h"

namespace tessaro::uvomag {
namespace {

// If nothing is heard, connecting takes about 1.5 + 0.4 + 3 * (1.6 + 0.4) = 7.9 s.
constexpr int kToneAttempts = 3;
constexpr platform::Duration kChannelListening = 1500ms;
constexpr platform::Duration kToneListening = 1600ms;
/// Without power for this long, the reader starts afresh.
constexpr platform::Duration kRestBetweenAttempts = 400ms;
constexpr platform::Duration kGapBetweenTones = 2ms;
constexpr platform::Duration kClearBufferListening = 3s;

}  // namespace

TaskBase::Outcome TaskConnect::taskMain() {
  log::info("--connect Main >>");
  // This only makes the tone ready; it stays silent until `tryTone` resumes it.
  host().tone().setAs(ToneType::powerUp);
  Answer answer = tryChannelCommand();
  // An empty answer is unequal to `none`, so an aborted try ends the loop as well.
  for (int attempt = 1; attempt <= kToneAttempts && answer == PowerUpClass::none; ++attempt) answer = tryTone(attempt);

  // Must come before the next test, which an empty answer would pass and then be dereferenced.
  if (!answer) return std::nullopt;
  if (answer != PowerUpClass::none) return connect(*answer);
  log::info("Connect: timed out");
  return note(uvoMagTimeoutNotification);
}

TaskConnect::Answer TaskConnect::tryChannelCommand() {
  if (isCancelled()) return std::nullopt;
  log::info("Connect: set channel");
  playCmdBytes(commandFrame(Command::resetBaudRate));
  const Heard heard = recordDecode(kChannelListening);
  if (heard.isAborted()) return std::nullopt;

  // A first-generation reader counts only once it answers the tone that it will run on.
  const PowerUpClass answer = readPus(heard.packet);
  // After a time-out the packet is empty, which `readPus` reads as `none`.
  return answer == PowerUpClass::none || answer == PowerUpClass::firstGeneration ? rest() : answer;
}

TaskConnect::Answer TaskConnect::tryTone(int attempt) {
  if (isCancelled()) return std::nullopt;
  log::info("Connect: tone {}", attempt);
  host().tone().resume();
  const Heard heard = recordDecode(kToneListening);

  // A third-generation reader counts only if it has heard the channel command.
  const PowerUpClass answer = readPus(heard.packet);
  // Returning here leaves the tone playing, as `connect` expects for a first-generation reader.
  if (answer != PowerUpClass::none && answer != PowerUpClass::thirdGeneration) return answer;
  // Pausing precedes the abort check, so that a cancelled task does not leave the tone on.
  host().tone().pause();
  return heard.isAborted() ? std::nullopt : rest();
}

TaskConnect::Answer TaskConnect::rest() {
  platform::sleepFor(kRestBetweenAttempts);
  return isCancelled() ? std::nullopt : Answer(PowerUpClass::none);
}

TaskBase::Outcome TaskConnect::connect(PowerUpClass answer) {
  if (isCancelled()) {
    log::info("--connect Main cancelled7 <<");
    return std::nullopt;
  }
  host().markConnected();
  log::info("Connect: connected '{}'", logLabel(answer));

  // First-generation readers stay on the 2400 Hz power-up tone; the others change to the steady
  // 2000 Hz one.
  if (answer != PowerUpClass::firstGeneration) {
    host().tone().setAs(ToneType::steady);
    platform::sleepFor(kGapBetweenTones);
    // The connection may have been closed during the sleep, and the tone must not start again
    // then.
    if (!host().getConnectionStatus()) {
      log::info("--connect Main, isReaderConnected=NO <<");
      return std::nullopt;
    }
    host().tone().resume();
  }
  log::info("--connect Main <<");
  return note(uvoMagDidConnectNotification);
}

TaskBase::Outcome TaskCmd::taskMain() {
  umToneSaveAndStop();
  return commandOutcome(exchange(frame_, Trailer::command, limit_));
}

TaskBase::Outcome TaskClearBuffer::taskMain() {
  umToneSaveAndStop();
  playCmdBytes(firstClearBufferFrame());
  const Heard first = recordDecode(kClearBufferListening);
  // Only a bare ACK leads to the second frame. Any other reply, or a time-out, is already the
  // result.
  if (!isAcknowledgement(first.packet)) return commandOutcome(first);

  log::info("ClearBuffer: sending next");
  playCmdBytes(secondClearBufferFrame());
  return commandOutcome(recordDecode(kClearBufferListening));
}

TaskBase::Outcome TaskSwipe::taskMain() {
  if (isCancelled()) return std::nullopt;
  log::info("--recordDecode");
  const Heard heard = recordDecode(limit_);
  if (heard.isAborted()) return std::nullopt;
  if (heard.hasTimedOut()) {
    log::info("Swipe: timed-out. No swipe read");
    return note(uvoMagTimeoutSwipe);
  }
  // `verifyCardData` accepts nothing shorter than two bytes, so `front` exists. This status byte
  // goes to the host and the client gets the rest.
  host().setFlagByte(heard.packet.front());
  return note(uvoMagDidReceiveDataNotification, Bytes(heard.packet.begin() + 1, heard.packet.end()));
}

TaskBase::Verdict TaskSwipe::processParsedData(ByteView packet) {
  if (verifyCardData(packet)) {
    log::info("Swipe: received valid swipe data. stopping recording");
    return Verdict::accept;
  }
  log::info("Swipe: received invalid swipe data. continuing recording");
  return Verdict::keepLooking;
}

void TaskSwipe::soundDetected() {
  log::info("Swipe: data processing notification");
  host().postNote(note(uvoMagDataProcessingNotification));
}

}  // namespace tessaro::uvomag
