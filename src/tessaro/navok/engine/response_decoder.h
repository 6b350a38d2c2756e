// What the engine does about each valid message of the reader.
#pragma once

#include <cstdint>
#include <deque>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/engine/answers.h"

namespace tessaro::navok {

class Engine;

class ResponseDecoder {
 public:
  explicit ResponseDecoder(Engine& engine) : engine_(engine) {}

  /// `isRepeat`: the reader marked the frame as a resend, and it equals the one before.
  void decodeTlvCommandFormat(std::uint16_t id, ByteView data, bool isRepeat);
  /// Raises now the outcomes that are still waiting out their delay. A reset calls it first: the reader has its
  /// acknowledgement and will not say them again.
  void deliverWaitingOutcomes();

 private:
  struct WaitingOutcome {
    std::uint64_t serial;
    Callback callback;
  };

  void raiseLater(Callback callback);
  void deliverWaitingOutcome(std::uint64_t serial);
  /// Acts on the message and gives the events that it causes.
  Callbacks dispatch(Command message, ByteView data, const TlvDict& items);
  void endTransactionIfLast(const TlvDict& items);
  Callbacks onDeviceInfo(const TlvDict& items);
  void onCardCheckStarted(const TlvDict& items);
  Callbacks onCardCheckResult(const TlvDict& items);
  Callback onEmvCardData(const TlvDict& items) const;
  Callbacks onLogRecord(CallbackName result, const TlvDict& items);
  Callback onPinRequest(const TlvDict& items) const;
  Callbacks onZoderAnswer(const TlvDict& items);
  Callbacks onPrintDataRequest(const TlvDict& items);

  Engine& engine_;
  /// In the order of their delays, which are all the same. Each is raised once, by its delay or by a reset.
  std::deque<WaitingOutcome> waitingOutcomes_;
  std::uint64_t lastSerial_ = 0;
};

}  // namespace tessaro::navok
