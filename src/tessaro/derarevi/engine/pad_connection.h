// Pairing with, checking and connecting the PIN pad.
#pragma once

#include "tessaro/derarevi/pinpad/pin_pad.h"

namespace tessaro::derarevi {

class DeraReviMobileImpl;

// pair returns nothing, so its result comes only through this delegate: whether it succeeded, and
// an error if there is one to pass on.
class PinPadPairingDelegate {
 public:
  virtual ~PinPadPairingDelegate() = default;
  virtual void pairingCompleted(bool success, const std::optional<Error>& error) = 0;
};

enum class BluetoothState { unsupported = 0, unauthorised = 1, poweredOff = 2, poweredOn = 3 };

class BluetoothStateUpdateDelegate {
 public:
  virtual ~BluetoothStateUpdateDelegate() = default;
  /// On a background thread.
  virtual void bluetoothStateUpdate(BluetoothState state) = 0;
};

namespace pad_connection {

std::vector<std::string> pairedAndConnectedPinPads();
bool isConfiguredPadPairedAndConnected();
void pair(std::shared_ptr<PinPadPairingDelegate> delegate);
// Takes a shared delegate, so the call can keep it alive by itself. connect and observeBluetooth
// take weak ones, which the caller must own.
[[nodiscard]] Result<> check(DeraReviMobileImpl& engine, std::shared_ptr<PinPadCheckDelegate> delegate);
[[nodiscard]] Result<> connect(DeraReviMobileImpl& engine, std::weak_ptr<PinPadConnectionDelegate> delegate);
/// Or `noOpenPinPad`.
[[nodiscard]] Result<std::shared_ptr<PinPad>> connectedPad(const DeraReviMobileImpl& engine);
// The weak pointer doesn't keep the delegate alive, so an observer that nobody else owns can get
// no updates.
void observeBluetooth(DeraReviMobileImpl& engine, std::weak_ptr<BluetoothStateUpdateDelegate> delegate);

}  // namespace pad_connection

}  // namespace tessaro::derarevi
