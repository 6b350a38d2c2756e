// Finding out which reader is there, and handing it to the engine that speaks its firmware.
#pragma once

#include <memory>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {

class Engine;

class Identification {
 public:
  Identification(Engine& engine, OldFirmwareEngineFactory makeOldEngine)
      : engine_(engine), makeOldEngine_(std::move(makeOldEngine)) {}

  /// False if the send gate refused it.
  bool init0x50();
  /// Also drops the parked request and takes the transport back.
  void forgetReader();
  /// The old-firmware engine while the reader is its to serve, or else null.
  OldFirmwareEngine* servingOldEngine() const;

  // What a reader may say to Init, to the presence tones or to the Bluetooth start-up command.
  void onInitResult(const TlvDict& items);
  void onOldFirmwareFrame(ByteView frame);
  void onSwiperAnswer();
  void onStartUpAnswer();
  void onUnexpectedAnswer();
  void onUnusableAnswer();

 private:
  void sendInit();
  void switchToDarEzude0();
  void raiseBTv4Connected();
  void continuePreviousCommandAfterInit();

  Engine& engine_;
  const OldFirmwareEngineFactory makeOldEngine_;
  std::shared_ptr<OldFirmwareEngine> oldEngine_;
};

}  // namespace tessaro::navok
