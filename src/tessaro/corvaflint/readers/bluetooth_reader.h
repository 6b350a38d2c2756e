// The Bluetooth reader, a Melvo: its connection, its clock, its updates and its own events.
#pragma once

#include "tessaro/corvaflint/readers/bluetooth_flow.h"
#include "tessaro/platform/io/accessory.h"

namespace tessaro::corvaflint {

/// The attached accessories that are CorvaFlint readers, in the order in which they were attached.
std::vector<platform::Accessory> attachedBluetoothReaders();

/// There is one for the process, as there is one Melvo session. It belongs to the main loop.
class CFTBluetoothReader final : public BluetoothFlow {
 public:
  static CFTBluetoothReader& sharedInstance();

  /// Makes it the Melvo session's delegate.
  static void setUp();
  /// Connects the first attached reader and sets its clock. Answered by `readerConnected`.
  void connectReader();
  void disconnectReader();
  /// Kept after a disconnection.
  const std::optional<std::string>& connectedReaderName() const { return connectedReaderName_; }

  /// Sets the reader's clock to the gateway's.
  static void updateTerminalTime(std::function<void(bool success)> completion);
  static void updateSystemClockWithDate(std::optional<platform::WallTime> date,
                                        std::function<void(bool success)> completion);
  /// Either calls the completion, or raises `readerIsUpdating` and updates the reader without a further word.
  void checkVersionsWithCompletion(std::function<void()> completion);

 private:
  CFTBluetoothReader() = default;
  static const std::shared_ptr<CFTBluetoothReader>& instance();

  void noReaderFound();

  void accessoryDidDisconnect(melvo::MelvoManager& manager, const platform::Accessory& accessory) override;
  void keyPressed(melvo::MelvoManager& manager, std::uint64_t key) override;
  void deviceStatusChange(melvo::MelvoManager& manager, std::uint64_t status,
                          const std::optional<std::string>& text) override;
  void batteryStatusChange(melvo::MelvoManager& manager, std::uint64_t status) override;
  void barCodeScan(melvo::MelvoManager& manager, const std::string& code) override;

  std::optional<std::string> connectedReaderName_;
};

}  // namespace tessaro::corvaflint
