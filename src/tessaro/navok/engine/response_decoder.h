// What the engine does about each valid message of the reader.
#pragma once

#include <cstdint>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/engine/answers.h"

namespace tessaro::navok {

class Engine;

class ResponseDecoder {
 public:
  explicit ResponseDecoder(Engine& engine) : engine_(engine) {}

  /// `isRepeat`: the reader marked the frame as a resend, and it equals the one before.
  void decodeTlvCommandFormat(std::uint16_t id, ByteView data, bool isRepeat);

 private:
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
};

}  // namespace tessaro::navok
