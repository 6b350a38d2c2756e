/*
 * Plays one command at a time to the reader and repeats it until an answer stops the timer or the
 * resends run out. A send stores the command in the session state, picks an output frequency on
 * the decode loop and schedules the playing. The first playing arms a timer; each silence then
 * plays the stored command again, and the last one ends in handleTimeout. Because resends read the
 * stored command, a new send replaces what would be repeated.
 */
#include "tessaro/navok/old_firmware/sender.h"

#include "tessaro/navok/old_firmware/session.h"

namespace tessaro::navok::old_firmware {
namespace {

constexpr int kSlowOutput = 3000;
constexpr int kFastOutput = 11025;
constexpr int kFastInput = 7350;
/// Long enough for an acknowledgement to be played to its end first.
constexpr auto kSendDelay = 120ms;
constexpr Delay kAcknowledgementDelay{0ms, 30ms};
constexpr int kPresenceResends = 2;
/// Audio is restarted when this many resends are left, in case the fault lies there.
constexpr int kResendsAfterRestart = 2;

}  // namespace

bool Sender::isFastReader() const { return static_cast<int>(session_.transport().receivedFrequency()) == kFastInput; }

platform::Duration Sender::getDelayByReceivedFrequency(Delay delay) const {
  return isFastReader() ? delay.fastReader : delay.slowReader;
}

void Sender::send(CommandId id, Bytes payload) {
  session_.state.currCmdID = id;
  session_.state.currCmdData = std::move(payload);
  session_.agenda.post(session_.decodeLoop(), [this] { prepareFirstSend(); });
}

void Sender::prepareFirstSend() {
  const auto& state = session_.state;
  const bool isFastExchange = state.currCmdID == CommandId::fastNfcExchange;
  const bool isFast = isFastExchange || state.currCmdID == CommandId::readFelica ||
                      (isFastReader() && !state.isDeviceRequireLowOutputFreq);
  session_.transport().setOutputFrequency(isFast ? kFastOutput : kSlowOutput);

  // Only a fast NFC exchange may skip the delay, and only once the last acknowledgement has had
  // its 120 ms. If that began 50 ms ago, the full delay applies.
  const bool goesAtOnce = isFastExchange && platform::now() >= acknowledgementEnd_;
  session_.later(Call::send, goesAtOnce ? 0ms : kSendDelay, [this] { play(false); });
}

void Sender::play(bool isResend) {
  auto& state = session_.state;
  if (!state.currCmdID) return;
  if (isResend) {
    // The flag outlasts this resend: later commands to a fast reader also go out at the slow rate,
    // except for the two NFC commands that prepareFirstSend always plays fast.
    state.isDeviceRequireLowOutputFreq = true;
    session_.transport().setOutputFrequency(kSlowOutput);
  } else {
    session_.watchBackground();
  }
  // A copy, because a transport that cannot play resets the engine from inside the call.
  const Bytes payload = state.currCmdData;
  // True only during the call below, which is how handleWaitingForResultCmd tells a first playing
  // from a resend or an acknowledgement and leaves the running timer alone for those.
  isFirstSend_ = !isResend;
  session_.transport().GenerateCommand(byteOf(*state.currCmdID), isResend, payload);
  isFirstSend_ = false;
}

// The returned number can be compared with lastAcknowledgementPlayed_ to learn whether this
// acknowledgement has been played yet.
std::uint64_t Sender::acknowledge(CommandId id) {
  const std::uint64_t number = ++acknowledgementsAsked_;
  const auto playAcknowledgement = [this, id, number] {
    session_.transport().GenerateCommand(byteOf(CommandId::ack), false, Bytes{byteOf(id), 0x00});
    acknowledgementEnd_ = platform::deadlineAfter(kSendDelay);
    lastAcknowledgementPlayed_ = number;
  };
  // Posted first, so that it outlives a reset that the acknowledged frame causes.
  session_.agenda.post(session_.decodeLoop(), [this, playAcknowledgement] {
    session_.later(Call::acknowledge, getDelayByReceivedFrequency(kAcknowledgementDelay), playAcknowledgement);
  });
  return number;
}

void Sender::handleWaitingForResultCmd() {
  const auto& state = session_.state;
  if (!isFirstSend_ || !state.currCmdID) return;
  WaitingRule rule = findCommand(*state.currCmdID)->waiting;
  if (state.isGettingProductInfo && state.currCmdID == CommandId::getDeviceInfo) rule.resends = kPresenceResends;
  // Where the rule asks for it, the signal's own length is added, so that a long command does not
  // use up the margin while it is still playing.
  const double playingTime = rule.addsPlayingTime ? session_.transport().getSignalPlayingTime() : 0;
  startTimer(rule.resends, platform::fromSeconds(playingTime) + rule.margin);
  session_.updateControllerState(ControllerState::waitingForResponse);
}

// Resets the count, which scheduleCheck must not do, because onSilence calls it again after every
// resend.
void Sender::startTimer(int resends, platform::Duration interval) {
  resentCmdCount_ = 0;
  scheduleCheck(resends, interval);
}

void Sender::scheduleCheck(int resends, platform::Duration interval) {
  session_.agenda.schedule(Call::checkTimeout, session_.transport().loop(Worker::timer), interval,
                           [this, resends, interval] { onSilence(resends, interval); });
}

void Sender::stopTimerInAllThread() {
  session_.agenda.cancel(Call::checkTimeout);
  session_.agenda.cancel(Call::resend);
  session_.agenda.cancelOnThisThread(Call::send);
  session_.agenda.cancelOnThisThread(Call::sendOnlineResultAgain);
}

void Sender::onSilence(int resends, platform::Duration interval) {
  if (resentCmdCount_ >= resends) {
    restartAudioAfterTimeout();
    return handleTimeout();
  }
  // With 5 resends the restart comes at the third, when 2 are left. With the 2 of a presence check
  // the count never matches, and audio restarts only on giving up.
  if (++resentCmdCount_ == resends - kResendsAfterRestart) restartAudioAfterTimeout();
  session_.later(Call::resend, kSendDelay, [this] { play(true); });
  scheduleCheck(resends, interval);
}

void Sender::restartAudioAfterTimeout() {
  Transport& transport = session_.transport();
  transport.forceResetIsStartedAudioPlayerAndRecorder();
  session_.agenda.post(transport.loop(Worker::timer), [&transport] { transport.startGA_GenericAudioController(); });
}

void Sender::handleTimeout() {
  auto& state = session_.state;
  // Copied first, so that the branches after the reset do not depend on what it leaves in the
  // state.
  const auto command = state.currCmdID;
  // The next transaction must not be charged this one's amount.
  state.clearPresetAmountData();
  // Silence is a valid outcome of the probe: it marks the reader as using the old format and is
  // not reported as an error.
  if (command == CommandId::formatProbe) return session_.requests.endProbe(CommandFormat::old);
  if (std::exchange(state.isGettingProductInfo, false)) {
    session_.idle();
    return session_.report(&Delegate::onDarEzude0DeviceHere, false);
  }
  session_.ResetTimerAndResetTempData();
  if (command == CommandId::cancelCheckCard)
    return session_.report(&Delegate::onDarEzude0ReturnCancelCheckCardResult, false);
  session_.reportError(GlobalEmvEnum::commError, "GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond");
}

}  // namespace tessaro::navok::old_firmware
