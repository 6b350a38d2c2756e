// The way of commands and acknowledgements to the reader, and the timer that waits for its answer.
#pragma once

#include <cstdint>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/old_firmware/commands.h"

namespace tessaro::navok::old_firmware {

class Session;

/// A pause that depends on the bit rate at which the reader is heard: a slow one needs longer to turn round.
struct Delay {
  platform::Duration fastReader;
  platform::Duration slowReader;
};

inline constexpr Delay kRequestDelay{0ms, 180ms};
inline constexpr Delay kAnswerDelay{0ms, 250ms};
inline constexpr Delay kCardDelay{150ms, 180ms};
inline constexpr Delay kTransactionResultDelay{100ms, 200ms};

/// Frames are played on `Worker::sendAndDecode`; the timer runs on `Worker::timer`.
class Sender {
 public:
  explicit Sender(Session& session) : session_(session) {}

  /// Makes it the current command, and plays it after a pause.
  void send(CommandId id, Bytes payload);
  /// Gives the acknowledgement's number, which counts from 1.
  std::uint64_t acknowledge(CommandId id);
  /// Whether that acknowledgement, or a later one, has been handed to the transport.
  bool hasPlayedAcknowledgement(std::uint64_t number) const { return lastAcknowledgementPlayed_ >= number; }
  /// The transport has begun to play a frame.
  void handleWaitingForResultCmd();

  /// Times out after that long, without a resend.
  void wait(platform::Duration limit) { startTimer(0, limit); }
  /// A command that has not been played yet is dropped only if this is the thread that would play it.
  void stopTimerInAllThread();

  platform::Duration getDelayByReceivedFrequency(Delay delay) const;

 private:
  bool isFastReader() const;
  void prepareFirstSend();
  void play(bool isResend);
  void startTimer(int resends, platform::Duration interval);
  void scheduleCheck(int resends, platform::Duration interval);
  void onSilence(int resends, platform::Duration interval);
  void restartAudioAfterTimeout();
  void handleTimeout();

  Session& session_;
  int resentCmdCount_ = 0;
  /// While the transport is handed a command for the first time; resends and acknowledgements start no timer.
  bool isFirstSend_ = false;
  platform::Instant acknowledgementEnd_{};
  std::uint64_t acknowledgementsAsked_ = 0;
  std::uint64_t lastAcknowledgementPlayed_ = 0;
};

}  // namespace tessaro::navok::old_firmware
