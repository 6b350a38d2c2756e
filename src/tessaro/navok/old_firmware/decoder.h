// What the engine does with each frame from the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessaro/navok/engine/global_emv_enum.h"
#include "tessaro/navok/old_firmware/agenda.h"
#include "tessaro/navok/old_firmware/sender.h"

namespace tessaro::navok::old_firmware {

class Session;

struct Frame {
  CommandId id{};
  Bytes payload;
  std::uint8_t resendByte = 0;
};

/// Runs on `Worker::sendAndDecode`.
class Decoder {
 public:
  explicit Decoder(Session& session) : session_(session) {}

  void DarEzude0DecodeCommandData(const Frame& frame);
  /// Resets the engine. A transaction that this cuts short takes its amount with it.
  void abortExchange();
  /// Makes now the reports of results that still wait out their pause. A reset calls it first: once the reader has
  /// its acknowledgement it will not send that result again. A result not yet acknowledged is dropped, to come again.
  void deliverWaitingOutcomes();

 private:
  struct WaitingOutcome {
    Call call;
    std::uint64_t serial;
    /// The number of the frame's acknowledgement, or 0 when it needs none.
    std::uint64_t acknowledgement;
    platform::Task report;
  };

  // decoder.cpp: what all frames share, and the reader's acknowledgements.
  bool needsAcknowledgement(const Frame& frame) const;
  bool isAlreadyStartEMV() const;
  bool isStray(CommandId id) const;
  bool isReceivedDuplicatedCmd(const Frame& frame) const;
  void onUnknownFrame();
  void onStrayFrame();
  void onAcknowledgement(ByteView payload);
  void onAccepted();
  void onRefused(CommandId refused);
  void onCardCheckCancelled(bool isSuccess);
  void dispatch(const Frame& frame);
  void onPiece(const Frame& frame);
  /// Makes the report after a pause in which the acknowledgement is played, with the engine idle again.
  void deliver(Call call, Delay delay, platform::Task report);
  /// The same for a result that the reader hands over once.
  void deliverOutcome(Call call, Delay delay, platform::Task report);
  void fail(GlobalEmvEnum type, std::string_view message);
  void failOnLength(std::string_view detail);
  void failOnLength(CommandId id);
  void reportLengthError(std::string_view detail);

  // transaction_messages.cpp
  void onCheckCardResult(const Frame& frame);
  void onAmountRequest();
  void onTerminalTimeRequest();
  void onConnectivityRequest();
  void onApplicationPiece(const Frame& frame);
  void onLongMessage(CommandId id, ByteView message);
  void onOnlineRequest(CommandId id, ByteView message);
  void onOnlineRequestRepeated();
  void onDisplayMessage(ByteView payload);
  void onTransactionResult(ByteView payload);

  // device_answers.cpp
  void onDeviceInfo(ByteView payload);
  void onKsns(ByteView payload);
  void onEncryptedPin(ByteView payload);
  void onEncryptedData(ByteView payload);
  void onStatusAnswer(const Frame& frame);
  void onKeyPiece(const Frame& frame);

  // card_answers.cpp
  void onEmvCardData(ByteView data);
  void onApduResult(ByteView data);
  void onPowerOnIcc(ByteView payload);
  void onPowerOnNfc(ByteView payload);
  void onNfcExchange(ByteView payload);
  void onFelicaData(ByteView payload);
  void onZoderResult(ByteView payload);

  Session& session_;
  Frame previous_;
  /// That of the frame being decoded.
  std::uint64_t frameAcknowledgement_ = 0;
  /// In the order in which they were scheduled. Each is reported once, after its pause or by a reset.
  std::vector<WaitingOutcome> waitingOutcomes_;
  std::uint64_t lastOutcomeSerial_ = 0;
};

}  // namespace tessaro::navok::old_firmware
