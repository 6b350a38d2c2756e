// The steps that every request takes, and the requests that the engine also makes of its own accord.
#pragma once

#include "tessaro/navok/engine/input.h"
#include "tessaro/navok/old_firmware/state.h"

namespace tessaro::navok::old_firmware {

class Session;

class Requests {
 public:
  explicit Requests(Session& session) : session_(session) {}

  /// Ends the wait for the previous command and claims the transport; or else reports why nothing can be sent.
  bool isPassedCheckingBeforeSendCommand();
  /// That check, and then the command.
  void perform(CommandId id, Bytes payload);

  void getDeviceInfo();
  void checkCard();
  void startEmv(GlobalEmvEnum option);
  void prepareCardCheck();
  void prepareTransaction();
  void sendOnlineProcessResultAgain();

  void upload(CommandId id, ByteView data);
  // Each does nothing when none is left.
  void sendNextPiece(CommandId id);
  void sendOneCommandFromBatch();

  bool isCheckedDeviceCommandFormat(CommandId command);
  void endProbe(CommandFormat format);

 private:
  Session& session_;
};

}  // namespace tessaro::navok::old_firmware
