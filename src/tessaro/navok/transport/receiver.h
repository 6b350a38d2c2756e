// Frames on their way from a decoder or a Bluetooth link, through their check, to the engine.
#pragma once

#include "tessaro/navok/transport/audio_link.h"

namespace tessaro::navok {

/// The stack's lock guards it.
class Receiver {
 public:
  Receiver(const Workers& workers, AudioLink& link) : workers_(workers), link_(link) {}

  /// Passes the audio thread's signal starts and ends to the thread on which the current client handles them.
  void dispatchSignals();
  void validateSignalResult(ByteView frame, bool isBTv2Data);
  /// Forgets the pieces of a frame that has not been checked.
  void reset();

  double receivedFrequency() const { return receivedFrequency_; }

 private:
  void onSignalEnd();
  void waitForMore(ByteView piece);
  void deliver(const Verdict& verdict);
  void reportFailure(TransportEvent event);

  const Workers& workers_;
  AudioLink& link_;
  double receivedFrequency_ = 0;
  /// The pieces of a C06 frame, which is checked once the classic link has fallen quiet.
  Bytes tempBTv2Data_;
  platform::ScopedTimer quietTimer_;
};

}  // namespace tessaro::navok
